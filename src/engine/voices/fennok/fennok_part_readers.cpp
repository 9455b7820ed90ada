/*
 * Reads the repeated parts of the Fennok's controls in two stages. The key functions build control
 * names from a part number and look up their indices, which allocates strings and belongs to
 * setup; the readers then use those indices on the value array and hold the results to their
 * ranges. Results are filled by position, so their order has to match the fields of the structs.
 */
#include "engine/voices/fennok/fennok_part_readers.h"

#include <cmath>
#include <string>

#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

namespace {
// A time: at least 0, a value that is not a number counting 0.
double at_least_zero(double v) noexcept { return v > 0.0 ? v : 0.0; }
}  // namespace

FennokOscillatorKeys fennok_oscillator_keys(const ControlTable& t, int n) {
  const std::string p = "osc" + std::to_string(n);
  return {prefixed_index(t, p, "_shape"), prefixed_index(t, p, "_wave"), prefixed_index(t, p, "_pw"),
          prefixed_index(t, p, "_semitone"), prefixed_index(t, p, "_keyfollow")};
}

FennokFilterKeys fennok_filter_keys(const ControlTable& t, int n) {
  const std::string s = std::to_string(n);
  return {prefixed_index(t, "filter_res_", s), prefixed_index(t, "filter_env_", s),
          prefixed_index(t, "filter_key_", s), prefixed_index(t, "filter_mode_", s)};
}

FennokEnvelopeKeys fennok_envelope_keys(const ControlTable& t, int n) {
  const std::string p = "env" + std::to_string(n);
  return {prefixed_index(t, p, "_attack"), prefixed_index(t, p, "_decay"), prefixed_index(t, p, "_sustain"),
          prefixed_index(t, p, "_time"), prefixed_index(t, p, "_release")};
}

// The semitone is rounded, so 6.6 plays 7. The wave's lower limit of 1 matters: the voice indexes
// its tables with wave - 1.
FennokOscillator fennok_read_oscillator(const FennokOscillatorKeys& k, const double* v) noexcept {
  return {read_held(v, k.shape, -1.0, 1.0), read_position(v, k.wave, 1.0, 64.0), read_held(v, k.pw, 0.0, 1.0),
          std::round(read(v, k.semitone)), read_held(v, k.keyfollow, 0.0, 2.0)};
}

// The caller reads the cutoff because its range differs: 0..1 for filter 1, -1..1 for filter 2,
// where it is an offset.
FennokFilter fennok_read_filter(const FennokFilterKeys& k, const double* v, double cutoff) noexcept {
  return {cutoff, read_held(v, k.resonance, 0.0, 1.0), read_held(v, k.env, 0.0, 1.0), read_held(v, k.key, -1.0, 1.0),
          read_position(v, k.mode, 0.0, 3.0)};
}

FennokEnvelope fennok_read_envelope(const FennokEnvelopeKeys& k, const double* v) noexcept {
  return {at_least_zero(read(v, k.attack)), at_least_zero(read(v, k.decay)), read_held(v, k.sustain, 0.0, 1.0),
          read_held(v, k.time, -1.0, 1.0), at_least_zero(read(v, k.release))};
}

}  // namespace vesk::engine
