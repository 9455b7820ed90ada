#pragma once
// One audio file into a Recording: opened through the readers, checked against the limits before
// and while decoding, lowered to 44100 or 48000 Hz when its rate is higher, hashed, and named. The
// same pass into a hashing sink gives a file's content id without keeping its samples.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "helvix/material/audio_reader.h"
#include "helvix/material/material.h"
#include "helvix/material/material_error.h"

namespace vesk::helvix {

/// What is known of a file before decoding.
struct DecodePlan {
  std::optional<std::uint64_t> frames;         ///< frame count, when known
  std::optional<std::uint64_t> stored_frames;  ///< frames after resampling (known count only)
  std::optional<std::uint64_t> stored_bytes;   ///< 4 x channels x stored frames (known count only)
  double seconds = 0.0;                        ///< duration (0 when unknown)
  std::uint32_t source_rate = 0;               ///< the file's rate
  std::uint32_t stored_rate = 0;               ///< the kept rate
  std::uint16_t channels = 0;                  ///< 1 or 2
};

/// Any: frames at the stored rate for frames at the source rate (the ceiling, exact).
std::uint64_t stored_frame_count(std::uint64_t frames, std::uint32_t source_rate, std::uint32_t stored_rate) noexcept;
/// CT: the plan of a file's header facts against the limits and the bytes already held.
MaterialResult<DecodePlan> decode_plan(const AudioInfo& info, const MaterialLimits& limits, std::uint64_t held);
/// CT: a file as a Recording material (loader thread).
MaterialResult<Material> decode_file(const std::filesystem::path& path, const MaterialLimits& limits, std::uint64_t held,
                                     JobProgress& progress);
/// CT: an opened reader as a Recording material named after `path` (tests and fuzzing).
MaterialResult<Material> decode_reader(std::unique_ptr<AudioReader> reader, const std::filesystem::path& path,
                                       const MaterialLimits& limits, std::uint64_t held, JobProgress& progress);
/// CT: the content id the file would get as a Recording, keeping no samples.
MaterialResult<MaterialHash> file_content_hash(const std::filesystem::path& path, const MaterialLimits& limits,
                                               JobProgress& progress);
/// CT: the first 280 characters of a text.
std::string cut_note(std::string text);

}  // namespace vesk::helvix
