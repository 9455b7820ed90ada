#pragma once
// Diode clipping stage solved by Newton-Raphson, with the half-band oversampler it runs inside:
// a resistor from the input to a node with two anti-parallel diode strings and a capacitor.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vesk::engine {

/// Diode counts and parts of one clipping stage, as a pedal model describes it.
struct DiodeStage {
  std::int32_t diode_type = 0;        ///< 0 → 0.6 V, 1 → 0.3 V, 2 → 0.25 V, 3 → 1.7 V, other → custom
  float custom_forward_voltage = 0.0f;
  float resistance = 0.0f;            ///< R in ohms
  float capacitance = 0.0f;           ///< C in farads
  std::uint32_t forward_diodes = 0;   ///< conducting for positive voltages
  std::uint32_t reverse_diodes = 0;   ///< conducting for negative voltages
};

/// 32-tap half-band interpolator (up by two): the last 31 inputs, oldest first (with the newest
/// input they make a window).
struct HalfbandUp {
  float history[31] = {};
};
/// Half-band decimator (down by two): the last 31 first-phase and 16 second-phase inputs, oldest
/// first.
struct HalfbandDown {
  float first[31] = {};
  float second[16] = {};
};

/// Factor 1, 2 or 4 and its four half-band filters.
struct Oversampler {
  std::uint32_t factor = 1;
  HalfbandUp up_a;
  HalfbandDown down_a;
  HalfbandUp up_b;
  HalfbandDown down_b;
};

/// Runtime state of one stage: saturation currents, voltage scales, R, the capacitor's conductance
/// at the oversampled rate, the last solution and the oversampler.
struct ClipperStage {
  double is1 = 0.0, is2 = 0.0, vt1 = 0.0, vt2 = 0.0, r = 1.0, cn = 0.0, v = 0.0;
  /// |v| between which v / vt1 and v / vt2 both lie in the solver's fast exp range (as built: none).
  double quotient_low = std::numeric_limits<double>::infinity(), quotient_high = 0.0;
  Oversampler oversampler;
};

/// Any: the 32 half-band taps (Blackman-windowed, odd offsets −31..31).
const double* halfband_taps() noexcept;

/// Any: requested 4 or more gives 4, below 2 gives 1, otherwise 2.
Oversampler engine_oversampler_new(std::uint32_t requested) noexcept;
/// RT: two samples at twice the rate.
void engine_halfband_up(HalfbandUp& f, float x, float& first, float& second) noexcept;
/// RT: one sample at the base rate from two.
float engine_halfband_down(HalfbandDown& f, float first, float second) noexcept;
/// RT: n inputs up by two: out gets 2n samples, each input's two in turn (n engine_halfband_up calls).
void engine_halfband_up_run(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept;
/// RT: n pairs (first, second in turn) down by two into n samples (n engine_halfband_down calls).
void engine_halfband_down_run(HalfbandDown& f, const float* in, std::size_t n, float* out) noexcept;

/// Any: forward voltage of a diode type.
double diode_forward_voltage(std::int32_t type, float custom) noexcept;
/// CT: a stage at a sample rate with an oversampler of `factor`.
ClipperStage clipper_stage_new(const DiodeStage& d, double sample_rate, std::uint32_t factor) noexcept;

/// RT: Newton solve of the node voltage for one input at the stage's oversampled rate (no
/// oversampling); updates the stored solution.
double analog_stage_newton(ClipperStage& s, double x) noexcept;
/// RT: one sample through the stage and its oversampler.
float engine_analog_stage_solve(ClipperStage& s, float x) noexcept;
/// RT: n samples through the stage in place (n engine_analog_stage_solve calls): the filters run
/// a few samples at a time, the solves one after another.
void engine_analog_stage_run(ClipperStage& s, float* x, std::size_t n) noexcept;

/// The longest run (base-rate samples) the stage's way up and down takes at once.
inline constexpr std::size_t kStageRun = 16;
/// The most stages whose solves run side by side (three stages for two channels).
inline constexpr std::size_t kStageLanes = 6;
/// RT: n (at most kStageRun) inputs up to the stage's rate: `run` gets factor x n samples, whose
/// count comes back.
std::size_t engine_analog_stage_up(ClipperStage& s, const float* x, std::size_t n, float* run) noexcept;
/// RT: the stage's run of n inputs (at most kStageRun) back down to n samples.
void engine_analog_stage_down(ClipperStage& s, const float* run, std::size_t n, float* x) noexcept;
/// RT: k stages' runs (at most kStageLanes) solved in place side by side, stage l over lens[l]
/// samples: the values of each stage's solves one after another.
void engine_analog_stage_solve_lanes(ClipperStage* const* s, float* const* runs, const std::size_t* lens,
                                     std::size_t k) noexcept;

}  // namespace vesk::engine
