/*
 * Finds an oscillator's controls by name from its letter, "a" leading to "osc_a_wave", and later
 * reads them by index; coarse and fine are passed on without limits, unlike wave and level.
 */
#include "engine/voices/kestro/kestro_part_readers.h"

#include <cmath>
#include <string>

namespace vesk::engine {

KestroOscillatorKeys kestro_oscillator_keys(const ControlTable& t, std::string_view letter) {
  const std::string p = "osc_" + std::string(letter);
  return {prefixed_index(t, p, "_wave"), prefixed_index(t, p, "_coarse"), prefixed_index(t, p, "_fine"),
          prefixed_index(t, p, "_level")};
}

KestroOscillator kestro_read_oscillator(const KestroOscillatorKeys& k, const double* v) noexcept {
  return {read_position(v, k.wave, 0.0, 31.0), std::round(read(v, k.coarse)), read(v, k.fine),
          read_held(v, k.level, 0.0, 1.0)};
}

}  // namespace vesk::engine
