#pragma once
// Finding moved material files again by content: candidates are decoded only as far as their
// content id, and a file whose id equals the wanted one is the material wherever it now is. A quick
// look at a stored path under one or two base folders, and a ranked search of folder trees.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helvix/material/material.h"

namespace vesk::helvix {

/// What a quick relocation found.
struct RelocateFound {
  std::filesystem::path path;
};
struct RelocateDifferent {
  std::filesystem::path path;
  MaterialHash hash{};
};
struct RelocateMissing {};
using RelocateResult = std::variant<RelocateFound, RelocateDifferent, RelocateMissing>;

/// What a search looks for (the fields of a relink job).
struct LocateRequest {
  std::optional<std::uint64_t> expected_frames;  ///< stored frames the file must have
  std::string name;                              ///< file name recorded for the material
  MaterialHash hash{};                           ///< wanted content id
  std::uint8_t kind = 255;                       ///< 0 makes a Table of the found file
};

/// A file that nearly matched.
struct NearMiss {
  enum class Kind : std::uint8_t { LengthDiffers, ContentDiffers } kind = Kind::ContentDiffers;
  std::uint64_t frames = 0, expected = 0;  ///< LengthDiffers only
  std::filesystem::path path;
};

/// What a search found.
struct LocateResult {
  std::optional<std::filesystem::path> found;
  std::vector<NearMiss> near_misses;
  std::uint64_t examined = 0;  ///< files probed
  std::uint64_t hashed = 0;    ///< files whose content id was computed
};

/// The most files a search gathers.
inline constexpr std::size_t kMaxLocateFiles = 200000;
/// The most folder levels below a listed folder that a search walks.
inline constexpr int kLocateDepth = 8;

/// CT: the stored path under the base folders: its content must equal the wanted id. An absolute
/// stored path is a candidate only inside a base folder; a relative one with ".." has none.
RelocateResult material_relocate(const std::filesystem::path& base, const std::optional<std::filesystem::path>& second,
                                 std::string_view stored, const MaterialHash& hash, const MaterialLimits& limits);
/// CT: searches files and folder trees for the request, same-name files first.
LocateResult locate_in_folders(std::span<const std::filesystem::path> folders, const LocateRequest& request,
                               const MaterialLimits& limits, JobProgress& progress);
/// CT: the last path component without one audio extension, lower-cased.
std::string name_key(std::string_view text);

}  // namespace vesk::helvix
