#pragma once
// A circulating tape with up to four playback heads, wow and flutter, record pre-emphasis and
// playback de-emphasis, tape saturation, a speed-following tone roll-off and hiss.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/deferred_flushes.h"
#include "engine/dsp/gliding_biquad.h"

namespace vesk::engine {

/// A playback head: delays in samples, glide coefficient and gain (0 = off).
struct TapeHead {
  double current = 0.1;
  double target = 0.1;
  double glide = 0.0;
  double gain = 0.0;
};

/// Wow or flutter: a low-rate modulator with random-ramp shapes.
struct TapeModulator {
  double phase = 0.0;
  double increment = 0.0;
  double sample_rate = 44100.0;
  std::uint32_t random = 0;
  double last = 0.0;
  double next = 0.0;
  std::uint8_t shape = 0;  ///< 0 sine, 1 triangle, 2 square, other: ramp between random values
};

/// The tape and everything that colours it.
struct TapeDelay {
  std::vector<float> tape;
  std::uint64_t write_index = 0;
  TapeHead heads[4];
  TapeModulator wow;
  TapeModulator flutter;
  double wow_depth_s = 0.0;
  double flutter_depth_s = 0.0;
  GlidingBiquad pre_emphasis;
  GlidingBiquad de_emphasis;
  double tone_lp[2] = {0.0, 0.0};
  double tone_k = 0.0;
  double tone_current_hz = 5000.0;
  double tone_target_hz = 5000.0;
  double tone_smoothing = 0.0;
  /// (1 - tone_smoothing)^16 and the smoothing it was made for, and the cutoff tone_k was made from
  /// (NaN before the first): the same inputs give the same values, made once.
  double tone_decay = 0.0, tone_decay_for = NAN, tone_k_for = NAN;
  std::uint64_t counter = 0;
  double hiss_level = 0.0;
  std::uint32_t hiss_random = 1592621726u;
  double previous_output = 0.0;
  /// Which runs put their filters' flushes off.
  DeferredFlushes flushes;
  double saturation = 1.0;
  double sample_rate = 44100.0;
};

/// CT: a tape of trunc(rate × tape seconds) + 20 samples (allocates it).
TapeDelay engine_tape_delay_new(double sample_rate, double tape_seconds, double head_glide_ms,
                                double pitch_deviation, double hiss_level);
/// RT: one sample from the heads for an input and a feedback amount.
float engine_tape_delay_step(TapeDelay& delay, float input, float feedback) noexcept;
/// RT: n samples, the values of n steps (input[i], feedback[i] in, out[i] out); runs whose reads all
/// lie behind their own writes (heads further back than a run: the usual case) take their
/// saturations side by side.
void engine_tape_delay_run(TapeDelay& delay, const float* input, const float* feedback, float* out,
                           std::size_t n) noexcept;
/// RT: the heads' delays glide on by n samples as n steps would move them, the tape left as it is;
/// a head at rest (a step leaves it where it is) takes no steps.
void engine_tape_delay_glide(TapeDelay& delay, std::size_t n) noexcept;
/// RT: Catmull-Rom read between delays floor(d) and floor(d) + 1; d clamped to [1, N − 5].
float engine_delay_read_cubic(const TapeDelay& delay, float delay_samples) noexcept;
/// Any: the largest head delay in samples the modulation leaves room for.
double tape_head_delay_limit(const TapeDelay& delay) noexcept;

}  // namespace vesk::engine
