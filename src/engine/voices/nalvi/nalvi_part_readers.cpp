/*
 * Builds control names from a part's number and looks them up once, so that the readers can fetch
 * an oscillator group or envelope generator by index alone.
 */
#include "engine/voices/nalvi/nalvi_part_readers.h"

#include <string>

#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

NalviDcoKeys nalvi_dco_keys(const ControlTable& t, int n) {
  // With n = 2 the prefix is "dco2", and the octave control is "dco2_octave".
  const std::string p = "dco" + std::to_string(n);
  return {prefixed_index(t, p, "_octave"), prefixed_index(t, p, "_wave"), prefixed_index(t, p, "_level")};
}

NalviDegKeys nalvi_deg_keys(const ControlTable& t, int n) {
  const std::string p = "deg" + std::to_string(n);
  return {prefixed_index(t, p, "_attack"), prefixed_index(t, p, "_decay"),   prefixed_index(t, p, "_break"),
          prefixed_index(t, p, "_slope"),  prefixed_index(t, p, "_sustain"), prefixed_index(t, p, "_release")};
}

NalviDco nalvi_read_dco(const NalviDcoKeys& k, const double* v) noexcept {
  return {read_position(v, k.octave, 0.0, 3.0), read_position(v, k.wave, 0.0, 1.0), read_held(v, k.level, 0.0, 1.0)};
}

// The times pass through without limits; nalvi_envelope_step puts a floor under them before
// dividing.
NalviDeg nalvi_read_deg(const NalviDegKeys& k, const double* v) noexcept {
  return {read(v, k.attack),  read(v, k.decay), read_held(v, k.breakpoint, 0.0, 1.0), read(v, k.slope),
          read_held(v, k.sustain, 0.0, 1.0), read(v, k.release)};
}

}  // namespace vesk::engine
