/*
 * Resolves an oscillator's control indices from its number, then reads its pitch offset and tone
 * through those indices.
 */
#include "engine/voices/hollin/hollin_readers.h"

#include <string>

#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

HollinOscKeys hollin_osc_keys(const ControlTable& t, std::uint64_t n) {
  // Number 2 with "_freq" gives "osc2_freq"; numbering starts at 1 in the Hollin's keys.
  const std::string prefix = "osc" + std::to_string(n);
  auto key = [&](std::string_view k) { return prefixed_index(t, prefix, k); };
  return {key("_freq"), key("_fine"), key("_saw"), key("_pulse"), key("_tri"), key("_shape"), key("_pw")};
}

double hollin_osc_pitch(const HollinOscKeys& k, const double* values) noexcept {
  // A freq of 7 and a fine of −50 give 6.5 semitones.
  return read(values, k.freq) + read(values, k.fine) / 100.0;
}

HollinOscTimbre hollin_osc_timbre(const HollinOscKeys& k, const double* switch_values,
                                  const double* shape_values) noexcept {
  HollinOscTimbre t;
  t.saw_on = read_on(switch_values, k.saw);
  t.pulse_on = read_on(switch_values, k.pulse);
  t.triangle_on = read_on(switch_values, k.tri);
  // Only the shape is limited here; the width passes through as read.
  t.shape = read_held(shape_values, k.shape, 0.0, 1.0);
  t.pulse_width = read(shape_values, k.pw);
  return t;
}

}  // namespace vesk::engine
