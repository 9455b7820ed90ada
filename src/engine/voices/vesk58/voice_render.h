#pragma once
// Rendering one voice into its part's pair of channels: the own-oscillator path (oscillators, the
// per-voice stereo state-variable filter, amplifier, part gains), and the Helvix filter-1 type code.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/vesk58_state.h"
#include "engine/voices/vesk58/voice_osc.h"
#include "engine/voices/vesk58/voice_run_scratch.h"

namespace vesk::engine::vesk58 {

/// One channel's filter inputs for a sample.
struct SvfContext {
  const PartSettings* settings;
  double cutoff_offset;  ///< octaves, from the voice
  double sample_rate;
  double* states;        ///< the voice's 8 filter states
};

/// RT: one sample through the voice filter of channel 0 (left) or 1 (right), with the channel's
/// cutoff offset (octaves) and resonance offset; four poles when f_slope is set.
double voice_svf_channel(const SvfContext& ctx, int channel, double input, double cut_offset,
                         double res_offset) noexcept;

/// Left and right gain of a part.
struct PartGains {
  float left = 0, right = 0;
};
/// RT: the part gains from mute, solo, balance, level and pan (0.35 headroom per part).
void part_gains(const ControlsSnapshot& snapshot, PartGains out[2]) noexcept;

/// RT: renders frames [lo, hi) of one voice by its own oscillators, adding into the part channels (its
/// run's rows in `scratch`); returns the largest magnitude it added (after gains). With `amp_ramp` (16
/// values of the grid step whose frame `phase` is frame lo) the amplitude follows those values instead
/// of the own envelope.
double render_voice_own(Vesk58Voice& voice, const PartSettings& settings, const PartDerived& derived,
                        PartGains gains, float* left, float* right, std::size_t lo, std::size_t hi,
                        VoiceRunScratch& scratch, const float* amp_ramp = nullptr, std::size_t phase = 0) noexcept;

/// RT: renders frames [lo, hi) of `count` voices of one part by their own oscillators, adding into the
/// part channels exactly what render_voice_own of each voice in turn adds (their filters run side by
/// side, four voices at a time); gives each voice's peak.
void render_voices_own(Vesk58Voice* const* voices, std::size_t count, const PartSettings& settings,
                       const PartDerived& derived, PartGains gains, float* left, float* right, std::size_t lo,
                       std::size_t hi, double* peaks, VoiceRunScratch& scratch) noexcept;

/// One voice rendered by its own oscillators, with the settings it renders by and, when its amplitude
/// follows a grid step's values (16, whose frame `phase` is frame lo), those values. No member
/// initialisers: the render's arrays of jobs are filled as they are used, never cleared.
struct OwnVoiceJob {
  Vesk58Voice* voice;
  const PartSettings* settings;
  const PartDerived* derived;
  const float* amp_ramp;  ///< null: the voice's own envelope
};

/// RT: renders frames [lo, hi) of one part's voices by their own oscillators, each by its own settings,
/// adding into the part channels exactly what render_voice_own of each job in turn adds (the filters of
/// neighbouring voices of one filter type and slope run side by side, four at a time); peaks[i] is job
/// i's peak.
void render_voice_jobs_own(std::span<const OwnVoiceJob> jobs, PartGains gains, float* left, float* right,
                           std::size_t lo, std::size_t hi, std::size_t phase, double* peaks,
                           VoiceRunScratch& scratch) noexcept;

/// Any: the Helvix filter-1 type code of a part filter type (LP 6, BP 8, HP 7, 3.. onto 0..17).
std::uint8_t helvix_filter_code(std::uint32_t f_type) noexcept;

}  // namespace vesk::engine::vesk58
