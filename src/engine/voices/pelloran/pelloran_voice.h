#pragma once
// One Pelloran voice: six sine operators joined by one of 32 fixed algorithms with one feedback loop,
// each with an envelope of four rates and four levels, key scaling and velocity; a pitch envelope;
// an LFO with six waves and a delay; mod-wheel routing; glide. Control-rate work runs every 16
// samples and the frequency and gains are ramped across each chunk.

#include <array>
#include <cstdint>
#include <span>

#include "engine/voices/pelloran/pelloran_params.h"

namespace vesk::engine {

/// One algorithm: which operators modulate which, the carriers and the feedback pair (1-based).
struct PelloranAlgorithm {
  std::array<std::uint8_t, 6> modulators{};  ///< by operator − 1: a bit per modulating operator − 1
  std::uint8_t carriers = 0;                  ///< a bit per carrier − 1
  std::uint8_t feedback_from = 6, feedback_into = 6;
};

/// Any: the 32 algorithms (index algorithm − 1).
const std::array<PelloranAlgorithm, 32>& pelloran_algorithms() noexcept;

/// Any: the shared sine table, 4097 values sin(2π i / 4096), made once per process.
const std::array<double, 4097>& pelloran_sine_table();

/// An envelope of four levels: its level (0..99) and stage (0..5).
struct PelloranEnvelope {
  double level = 0.0;
  std::uint64_t stage = 0;
};

/// One sounding voice.
struct PelloranVoice {
  std::array<PelloranEnvelope, 6> envelopes{};
  std::array<double, 6> phases{};
  std::array<double, 6> outputs{};
  std::array<double, 2> feedback{};          ///< the "from" operator's last and previous output
  std::array<std::array<double, 3>, 6> gain_cache{};  ///< envelope level, output level, gain
  std::array<double, 6> last_gains{};
  PelloranEnvelope pitch_envelope;
  double note = 0.0;
  std::uint64_t serial = 0;
  double velocity = 0.0;
  double sample_rate = 44100.0;
  std::uint64_t counter = 0;
  double current_hz = 0.0, target_hz = 0.0, glide_step = 0.0, last_chunk_hz = 0.0;
  double lfo_phase = 0.0;
  double sample_hold = 0.0;
  double fade_gain = 1.0;
  double peak = 0.0;
  std::uint32_t random = 0;
  bool held = true, gliding = false, fading = false, done = false;
};

/// Any: the feedback loop's amount: 0.5 × π × 2^(feedback − 7), and 0 (no loop) at 0.
double pelloran_feedback_amount(double feedback) noexcept;
/// Any: the pitch envelope's shift in cents at a level: 50 none, 99 +2352, 0 −2400.
double pelloran_pitch_env_cents(double level) noexcept;
/// Any: an operator's output level for a note and velocity, with its key scaling and the wheel's bias
/// (wheel 0..1, `bias` the mod-wheel bias switch), held to 0..99.
double pelloran_output_level(const PelloranOperator& op, double note, double velocity, double wheel,
                             bool bias) noexcept;

/// Any: the per-sample level steps of four envelope stages, each picking one of four rates (0..99,
/// clamped) by its index 0..3: 99 level units over 20000^((99 − rate) / 99) × 1.5 ms. An index
/// above 3 is a broken invariant.
std::array<double, 4> pelloran_eg_rates(const std::array<std::uint64_t, 4>& stages, const std::array<double, 4>& rates,
                                        double sample_rate) noexcept;
/// Any: the per-sample increments of the pitch envelope's four stages at a rate.
std::array<double, 4> pelloran_pitch_env_steps(const PelloranParams& params, double sample_rate) noexcept;

/// RT: a new voice for a note: seeded from the serial and the note, its phases drawn (or 0 with
/// oscillator sync), its envelopes at their fourth levels, held.
PelloranVoice pelloran_voice_new(const PelloranParams& params, std::uint64_t serial, double note, double sample_rate,
                                 double velocity, double lfo_phase) noexcept;

/// RT: adds out.size() samples of the voice into `out`; a voice that is done adds nothing. Marks the
/// voice done once it has died away.
void pelloran_voice_render(PelloranVoice& voice, const PelloranParams& params, std::span<float> out) noexcept;

}  // namespace vesk::engine
