/*
 * Joins a prefix and a part number into control names and looks up their indices in the table; the
 * noexcept readers then fetch a part's values through those indices alone, with no string work.
 */
#include "engine/voices/belvo/belvo_part_readers.h"

#include <string>

namespace vesk::engine {

BelvoOscillatorKeys belvo_oscillator_keys(const ControlTable& t, int n) {
  const std::string p = "osc" + std::to_string(n);
  return {prefixed_index(t, p, "_wave"), prefixed_index(t, p, "_pw"), prefixed_index(t, p, "_pwm"),
          prefixed_index(t, p, "_coarse"), prefixed_index(t, p, "_fine")};
}

BelvoLfoKeys belvo_lfo_keys(const ControlTable& t, int n) {
  const std::string p = "lfo" + std::to_string(n);
  return {prefixed_index(t, p, "_wave"),  prefixed_index(t, p, "_rate"),   prefixed_index(t, p, "_fade"),
          prefixed_index(t, p, "_sync"),  prefixed_index(t, p, "_pitch"),  prefixed_index(t, p, "_filter"),
          prefixed_index(t, p, "_amp")};
}

BelvoOscillator belvo_read_oscillator(const BelvoOscillatorKeys& k, const double* v) noexcept {
  return {read_position(v, k.wave, 0.0, 6.0), read(v, k.pw), read(v, k.pwm), read(v, k.coarse), read(v, k.fine)};
}

BelvoLfo belvo_read_lfo(const BelvoLfoKeys& k, const double* v) noexcept {
  // The braces fill BelvoLfo by position, and there sync comes last although BelvoLfoKeys holds it
  // fourth.
  return {read_position(v, k.wave, 0.0, 4.0), read(v, k.rate),  read(v, k.fade), read(v, k.pitch),
          read(v, k.filter),                   read(v, k.amp),   read_on(v, k.sync)};
}

// Only the decay is stretched: 0.4 as read with a scale of 1.5 gives 0.6.
Adsr belvo_read_envelope(const AdsrKeys& k, const double* v, double decay_scale) noexcept {
  return {read(v, k.a), read(v, k.d) * decay_scale, read_held(v, k.s, 0.0, 1.0), read(v, k.r)};
}

}  // namespace vesk::engine
