#pragma once
// One voice on the Helvix path: its own oscillators sample by sample as the part's input, then the
// part's Helvix render sixteen frames at a time, scaled by the voice's amplitude and the part gains.

#include <cstddef>
#include <span>

#include "engine/voices/vesk58/helvix_part.h"
#include "engine/voices/vesk58/voice_render.h"
#include "engine/voices/vesk58/voice_run_scratch.h"

namespace vesk::engine::vesk58 {

/// RT: renders frames [lo, hi) of a voice through its HelvixPart, adding into the part channels;
/// returns the largest magnitude it added (after gains). With `amp_ramp` (16 values of the grid step
/// whose frame `phase` is frame lo) the amplitude follows those values instead of the own envelope.
double render_voice_helvix(Vesk58Voice& voice, HelvixPart& hp, const PartSettings& settings,
                           const PartDerived& derived, const HelvixPartSettings& helvix, const Filter1Drive& drive,
                           PartGains gains, float* left, float* right, std::size_t lo, std::size_t hi,
                           const float* amp_ramp = nullptr, std::size_t phase = 0) noexcept;

/// One voice of a part on the Helvix path, with the settings it renders by.
struct HelvixVoiceJob {
  Vesk58Voice* voice = nullptr;
  HelvixPart* part = nullptr;
  const PartSettings* settings = nullptr;
  const PartDerived* derived = nullptr;
  const HelvixPartSettings* helvix = nullptr;
  const float* amp_ramp = nullptr;  ///< the grid step's 16 amp values it follows; null: its own envelope
};

/// Voices of one part a group renders together at most (eight voices' ladders step side by side in
/// sixteen lanes).
inline constexpr std::size_t kHelvixGroup = 8;

/// RT: render_voice_helvix of up to kHelvixGroup voices of one part (more are ignored), each with its
/// job's amp ramp (frame lo is the grid step's frame `phase`), their own oscillators' frames four at a
/// time in `scratch` and their filters side by side where they can; the same output as one call after
/// the other (the voices' frames are added in their order). peaks[i] is voice i's largest magnitude.
void render_voices_helvix_group(std::span<const HelvixVoiceJob> jobs, const Filter1Drive& drive, PartGains gains,
                                float* left, float* right, std::size_t lo, std::size_t hi, double* peaks,
                                VoiceRunScratch& scratch, std::size_t phase = 0) noexcept;

/// RT: the filter-1 control of a sub-block: the part's filter with the first frame's cutoff offset.
VoiceFilterControl voice_filter_control(const PartSettings& settings, const Filter1Drive& drive,
                                        double cutoff_offset, double sample_rate) noexcept;

}  // namespace vesk::engine::vesk58
