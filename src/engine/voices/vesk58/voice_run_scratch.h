#pragma once
// The working rows of a run of frames of up to four voices rendered together by their own oscillators
// (their frames, filter coefficients and outside amplitudes; the Helvix path takes its groups' frames
// here too): one set per state, made with it, so that a run's rows live outside the audio thread's stack.

#include <cstddef>

#include "engine/voices/vesk58/voice_osc.h"

namespace vesk::engine::vesk58 {

/// One run's filter coefficients, the left and right channels' side by side per frame: h[2 j] is
/// frame j's left value, h[2 j + 1] its right one.
struct RunCoeffs {
  static_assert(kFrameRun % 4 == 0, "the coefficient kernels write whole vectors of up to four frames");
  double k[2] = {1, 1};
  alignas(32) double h[2 * kFrameRun], gh[2 * kFrameRun], ggh[2 * kFrameRun];
  /// RT: writes channel ch's frame 0 coefficients into every frame up to n.
  void spread(int ch, std::size_t n) noexcept {
    for (std::size_t j = 1; j < n; ++j) {
      h[2 * j + ch] = h[ch];
      gh[2 * j + ch] = gh[ch];
      ggh[2 * j + ch] = ggh[ch];
    }
  }
};

/// The most voices whose runs are rendered together.
inline constexpr std::size_t kRunVoices = 4;

/// A run's rows for up to kRunVoices voices.
struct VoiceRunScratch {
  VoiceFrames frames[kRunVoices];
  RunCoeffs coeffs[kRunVoices];
  double ext_amp[kRunVoices][kFrameRun];  ///< outside amplitudes per frame
  VoiceFramesWork frames_work;            ///< the group's working rows (vesk58_voice_frames_group's)
};

}  // namespace vesk::engine::vesk58
