#pragma once
// Delay-based states that other voices process themselves: the per-voice room of the design with
// oscillator slop and an arpeggiator, and one line set of the product voice's spring reverb.
// Only their construction lives here.

#include <cstdint>
#include <vector>

namespace vesk::engine {

/// Per-voice room: an early line, a long line, three comb lines, two seeded random values.
struct RoomState {
  std::vector<float> early;
  std::vector<float> long_line;
  std::vector<float> combs[3];
  std::uint64_t index[5] = {};
  double filter[5] = {};
  double random[2] = {};
  double rate = 8000.0;
};

/// One spring: sixteen lines of N samples in one buffer, all-pass and damping states, line gains.
struct SpringLineSet {
  std::uint64_t n = 0;
  std::uint64_t mask = 0;
  std::vector<float> buffer;             ///< 16 × n samples, sample i of line k at i × 16 + k
  std::vector<double> allpass;           ///< 160 states, ten per line: section k of line j at k × 16 + j
  double damping[16] = {};
  double gain[16] = {};
  double target_gain[16] = {};
  std::uint64_t write_index = 0;
  double feedback = 0.0;
  double read_delay = 300.0;
  double allpass_coefficient = -0.6;
  double damping_coefficient = 0.5;
  std::uint64_t allpass_sections = 7;
  double output_gain = 1.0;
};

/// CT: a room for a voice, seeded with round(note) XOR 0x5eed by the caller.
RoomState engine_reverb_state_new(std::uint32_t seed, double sample_rate);
/// CT: one spring line set: N = the smallest power of two ≥ trunc(rate × 0.01875) + 64.
SpringLineSet engine_spring_line_new(double sample_rate);

}  // namespace vesk::engine
