#pragma once
// Wavetable Tables from audio: one Recording cut into frames (pitch-synchronous when its
// fundamental is found, else equal slices, or 2048-sample frames as they are), or several
// Recordings a frame each; frames are evened out in level and turned into ten band-limited levels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "helvix/material/material.h"
#include "helvix/material/material_error.h"

namespace vesk::helvix {

/// Samples a Table frame holds.
inline constexpr std::size_t kTableFrame = 2048;
/// Bytes one frame of a Table costs over its ten levels.
inline constexpr std::uint64_t kTableFrameBytes = 44032;

/// Frames cut from a Recording.
struct CutFrames {
  std::vector<std::vector<float>> frames;  ///< 2048 samples each
  std::optional<double> fundamental_hz;    ///< when the cut followed the fundamental
};

/// CT: a Recording's frames by mode (0 pitch-synchronous when possible, 1 equal slices, 2 as they
/// are) and requested count (0 as 1, above 256 as 256); Cancelled once `progress` says stop.
MaterialResult<CutFrames> frames_from_recording(const Recording& recording, std::uint8_t mode, std::uint64_t frame_count,
                                                const JobProgress& progress = no_progress());
/// CT: a slice resampled cyclically to 2048 samples; empty once `progress` says stop (an output
/// sample takes 24 taps for each 2048 samples of the slice, so a long slice takes a while).
std::vector<float> frame_to_2048(std::span<const float> slice, const JobProgress& progress = no_progress());
/// CT: scales frames to the median deviation, then below a peak of 1.
void normalise_frames(std::vector<std::vector<float>>& frames);
/// CT: the ten levels of the frames.
std::vector<std::vector<float>> table_levels(const std::vector<std::vector<float>>& frames);
/// CT: a Table material of the frames (id of its first level).
Material table_material(const std::vector<std::vector<float>>& frames, std::string name, std::string note);
/// CT: a Table from one Recording; `note` is the source's description ("Imported from x"). Both
/// builders end Cancelled once `progress` says stop.
MaterialResult<Material> table_from_recording(const Recording& recording, std::uint8_t mode, std::uint64_t frame_count,
                                              std::string name, const std::string& note, std::uint64_t held,
                                              std::uint64_t max_bytes, const JobProgress& progress = no_progress());
/// CT: a Table of one frame per Recording.
MaterialResult<Material> table_from_recordings(std::span<const std::shared_ptr<const Recording>> recordings,
                                               std::string name, std::string note, std::uint64_t held,
                                               std::uint64_t max_bytes, const JobProgress& progress = no_progress());
/// CT: a Recording's mono signal (stereo as the mean of its two channels).
std::vector<float> mono_signal(const Recording& recording);

}  // namespace vesk::helvix
