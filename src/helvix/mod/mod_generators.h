#pragma once
// The modulation sources that move by themselves: stage envelopes, LFOs, random generators and
// combiners. Each is a step function over a small state record; all randomness comes from
// SplitMix64 streams the evaluator seeds.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "helvix/mod/mod_plan.h"
#include "helvix/mod/source_settings.h"

namespace vesk::helvix {

/// Offsets routes give to the points of one LFO's drawn shape.
struct LfoPointOffsets {
  std::array<float, kMaxShapePoints> x{};  ///< x offsets by point
  std::array<float, kMaxShapePoints> y{};  ///< y offsets by point
  std::uint8_t changed = 0;                ///< bit 0: written in this evaluation
};
/// Offsets routes give to the stages of one envelope.
struct EnvelopeStageOffsets {
  std::array<float, kMaxEnvStages> time{};   ///< time offsets (positions) by stage
  std::array<float, kMaxEnvStages> level{};  ///< level offsets by stage
  std::uint8_t changed = 0;                  ///< bit 0: written in this evaluation
};

/// Running state of one LFO.
struct LfoState {
  double phase = 0.0;                                           ///< cycles
  double elapsed = 0.0;                                         ///< seconds since start
  std::int64_t cycle = 0;                                       ///< cycle of the held random pair
  double end_phase = std::numeric_limits<double>::infinity();   ///< stop phase after a release
  std::uint64_t stream = 0;                                     ///< random stream
  float random_prev = 0.0f;                                     ///< this cycle's random value
  float random_next = 0.0f;                                     ///< next cycle's random value
  float last_output = 0.0f;                                     ///< previous value
  std::uint8_t released = 0;                                    ///< key released
  std::uint8_t started = 0;                                     ///< 0 until the first call
};
/// RT: makes an LFO start afresh at its next call (stream kept).
void lfo_restart(LfoState& s) noexcept;
/// RT: tells an LFO its key was released.
void lfo_release(LfoState& s) noexcept;

/// What one LFO call reads besides its state.
struct LfoInputs {
  LfoParams params;                             ///< settings of this block
  double rate = 0.0;                            ///< cycles per second
  double bar_clock = 0.0;                       ///< seconds since the bar start
  double free_clock = 0.0;                      ///< seconds since the sample count's origin
  const LfoShape* shape = nullptr;              ///< drawn shape, or null
  const LfoPointOffsets* offsets = nullptr;     ///< point offsets, or null
};
/// RT: advances an LFO by dt seconds and gives its value, -1..1.
float lfo_step(LfoState& state, const LfoInputs& in, double dt) noexcept;
/// RT: lfo_step of n separate LFOs (states[k] moved on by dt[k]) on the same inputs into out; the
/// same values, with the sines made side by side.
void lfo_step_many(LfoState* const* states, const LfoInputs& in, const double* dt, float* out,
                   std::size_t n) noexcept;
/// RT: lfo_step_many up to its sines: states[k] moved on by dt[k], the place its shape reads into
/// places[k] and, for a shape other than the sine, its value into out[k]; starting[k] says whether
/// call k started the LFO. lfo_finish_many completes the calls once out holds sin_turns of the places.
void lfo_advance_many(LfoState* const* states, const LfoInputs& in, const double* dt, float* places, bool* starting,
                      float* out, std::size_t n) noexcept;
/// RT: lfo_step_many after its sines: each value of out faded in and smoothed.
void lfo_finish_many(LfoState* const* states, const LfoInputs& in, const double* dt, const bool* starting,
                     float* out, std::size_t n) noexcept;
/// RT: lfo_step of n separate LFOs, each on its own inputs (inputs[k]) and by dt[k], into out; the
/// same values, with the sines made side by side.
void lfo_step_each(LfoState* const* states, const LfoInputs* inputs, const double* dt, float* out,
                   std::size_t n) noexcept;
/// RT: n more calls of `step` seconds each into out, the clocks in `in` moved on by k steps at call
/// k (1..n); the same values as n lfo_step calls, with the sines made side by side.
void lfo_ramp(LfoState& state, LfoInputs in, double step, float* out, std::size_t n) noexcept;
/// RT: lfo_step by dt into out[0] and, on a copy of the state moved on from there, n - 1 more calls
/// of `step` seconds as lfo_ramp makes them into out[1..n); the same values, with all n sines made
/// side by side.
void lfo_step_ramp(LfoState& state, LfoInputs in, double dt, double step, float* out, std::size_t n) noexcept;

/// A ramp of up to sixteen calls between its places and its finish: what lfo_step_ramp keeps while
/// the sines of several ramps are made together.
struct LfoRampWork {
  std::array<float, 16> places{};
  std::array<double, 16> elapsed{};
  std::array<bool, 16> starting{};
  LfoState copy;    ///< the state the ramp's later calls move on
  bool sine = false;  ///< the places wait for their sines (shape 0); else out holds the values
};
/// RT: lfo_step_ramp's first half for n <= 16: the state moved on and the places into work (other
/// shapes' values into out). lfo_ramp_finish completes it once out holds sin_turns of the places.
void lfo_ramp_places(LfoState& state, const LfoInputs& in, double dt, double step, float* out, std::size_t n,
                     LfoRampWork& work) noexcept;
/// RT: lfo_step_ramp's second half: the fades and smoothing of out[0..n).
void lfo_ramp_finish(LfoState& state, const LfoInputs& in, double dt, double step, float* out, std::size_t n,
                     LfoRampWork& work) noexcept;

/// Running state of one stage envelope.
struct EnvelopeState {
  double progress = 0.0;           ///< 0..1 through the stage
  float start_level = 0.0f;        ///< level the stage started from
  float output = 0.0f;             ///< current value
  std::uint8_t phase = 3;          ///< 0 running, 1 sustain, 2 release, 3 done
  std::uint8_t stage = 0;          ///< stage index; 255 the final release ramp
  std::uint8_t release_request = 0;  ///< set on key release; taken by the next call
  float cached_z = -1.0f;            ///< curvature whose segment denominator is cached
  float cached_denominator = 1.0f;   ///< 1 - 2^(-1.442695 z) of cached_z
};
/// One stage's target as the envelope runs it.
struct StagePoint {
  float level = 0.0f;     ///< target level
  float duration = 0.0f;  ///< seconds
  float z = 0.0f;         ///< curvature 0..20
};
/// RT: the target, duration and curvature of stage i.
StagePoint envelope_stage_point(const EnvelopeShape& shape, const EnvelopeParams& params,
                                const EnvelopeStageOffsets* offsets, std::uint8_t i) noexcept;
/// RT: advances an envelope by dt seconds; its value is state.output.
void envelope_step(EnvelopeState& state, const EnvelopeShape& shape, const EnvelopeParams& params,
                   const EnvelopeStageOffsets* offsets, double dt) noexcept;
/// RT: envelope_step of n envelopes of one shape and settings, each by its own dt; the same values
/// as one at a time, with their exponentials made side by side.
void envelope_step_many(EnvelopeState* const* states, const EnvelopeShape& shape, const EnvelopeParams& params,
                        const EnvelopeStageOffsets* offsets, const double* dt, std::size_t n) noexcept;
/// RT: the segment shape at progress q with curvature z (0..1).
float envelope_segment(double q, float z) noexcept;
/// RT: the outputs of n further envelope_step calls of dt seconds each on a copy of `from` (which
/// stays as it is); the same values as those calls, with the exponentials of a run that stays
/// inside one stage made side by side.
void envelope_ramp(const EnvelopeState& from, const EnvelopeShape& shape, const EnvelopeParams& params,
                   const EnvelopeStageOffsets* offsets, double dt, float* out, std::size_t n) noexcept;

/// Running state of one combiner.
struct CombinerState {
  float held = 0.0f;            ///< Lag and Follower memory
  std::uint8_t initialised = 0; ///< set by the first call
};
/// What one combiner call reads besides its state.
struct CombinerInputs {
  float amount = 0.0f;                         ///< m, 0..1
  std::uint8_t operation = 0;                  ///< 0..9
  float a = 0.0f;                              ///< input A
  float b = 0.0f;                              ///< input B
  bool a_bipolar = false;                      ///< A lies in -1..1
  const std::vector<ShapePoint>* curve = nullptr;  ///< Remap curve, or null
};
/// RT: one combiner value, -1..1.
float combiner_step(CombinerState& state, const CombinerInputs& in, float dt) noexcept;

/// One Drift layer.
struct DriftLayer {
  double position = 0.0;
  std::int64_t counter = 0;
  float prev = 0.0f;
  float next = 0.0f;
};
/// Running state of one random generator.
struct RandomState {
  std::array<float, 64> reg{};  ///< the Turing register
  std::uint64_t stream = 0;     ///< random stream
  double position = 0.0;        ///< steps since start
  std::int64_t counter = 0;     ///< whole steps handled
  std::array<DriftLayer, 3> drift{};  ///< Drift layers
  float prev = 0.0f;            ///< previous step's value
  float cur = 0.0f;             ///< current step's value
  float voice_value = 0.0f;     ///< Voice step value
  std::uint8_t index = 0;       ///< Turing index
  std::uint8_t started = 0;     ///< 0 until the first call
};
/// RT: advances a random generator by dt seconds and gives its value.
float random_step(RandomState& state, const RandomParams& params, std::uint64_t source_stream,
                  std::uint32_t start_number, double dt) noexcept;

/// RT: std::floor(x), the same value, by truncation where x is positive and below 2^63 (exact both
/// ways); zeros of either sign, negatives and the rest go to the library.
inline double floor_by_truncation(double x) noexcept {
  return x > 0.0 && x < 9223372036854775808.0 ? static_cast<double>(static_cast<std::int64_t>(x)) : std::floor(x);
}
/// RT: one draw: advances the stream and gives u in [0, 1).
float stream_draw(std::uint64_t& stream) noexcept;
/// RT: one bipolar draw in [-1, 1).
float stream_draw_bipolar(std::uint64_t& stream) noexcept;

}  // namespace vesk::helvix
