#pragma once
// Modulated-delay effects of the keyboard voices: a single-LFO stereo chorus, a fixed-rate chorus
// with two switchable LFOs (0.513 Hz and 0.863 Hz), and a three-mode mono ensemble.

#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

/// A chorus delay ring (length ≥ 4, chosen by the voice), write index and LFO phases.
struct ChorusLine {
  std::vector<float> buffer;
  std::uint64_t index = 0;
  double phase = 0.0;   ///< the single LFO, or LFO 1
  double phase2 = 0.0;  ///< LFO 2 of the dual chorus
};

/// The ensemble's 8192-sample ring, three LFO phases and the delay ranges (seconds) of its modes.
struct EnsembleState {
  std::vector<float> buffer = std::vector<float>(8192, 0.0f);
  std::uint64_t index = 0;
  double phase[3] = {0.0, 1.0 / 3.0, 2.0 / 3.0};
  double sample_rate = 44100.0;
  double mode1_lo = 0.0, mode1_hi = 0.0;
  double mode3_lo = 0.0, mode3_hi = 0.0;
  double mode2_a_lo = 0.0, mode2_a_hi = 0.0, mode2_b_lo = 0.0, mode2_b_hi = 0.0;
};

/// CT: a chorus line of `length` samples (at least 4).
ChorusLine chorus_line_new(std::size_t length);

/// RT: single-LFO chorus: 3.5 ms centre delay swept by depth × 2.2 ms; (x + v, x − v) × 1/√2.
std::pair<double, double> engine_chorus_step(ChorusLine& line, double x, double rate_hz, double depth,
                                             double sample_rate) noexcept;
/// RT: dual fixed-rate chorus; both off returns (x, x) but still records x.
std::pair<double, double> engine_chorus_mod_step(ChorusLine& line, bool lfo1, bool lfo2, double x,
                                                 double sample_rate) noexcept;

/// Mixed sample and the wet half.
struct EnsembleOut {
  float mixed = 0.0f;
  double wet_half = 0.0;
};
/// RT: modes 1 (two taps), 2 (one tap, range by amount), 3 (three taps); other modes return the
/// input untouched.
EnsembleOut engine_ensemble_step(EnsembleState& state, std::uint64_t mode, float input, double amount) noexcept;

}  // namespace vesk::engine
