#pragma once
// Zone sets from dropped audio files and folders, or from one SFZ file: every file is probed and
// the whole import checked against the limits before anything is decoded; each distinct file is
// decoded once and equal content kept once; key and velocity ranges come from note names and
// dynamics in file and folder names, the files' root notes or the pitch heard, or the SFZ regions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "helvix/material/material.h"
#include "helvix/material/material_error.h"
#include "helvix/material/sfz_reader.h"

namespace vesk::helvix {

/// The loader's interning of a decoded Recording: the cache's equal material when it holds one,
/// else a new shared handle of the given one (nothing is inserted).
using MaterialIntern = std::function<MaterialHandle(Material material, const std::filesystem::path& path)>;

/// One file to import.
struct ZoneEntry {
  std::filesystem::path path;                ///< the audio file
  std::optional<std::string> folder_label;   ///< sub-folders between the dropped folder and the file
  std::optional<SfzRegion> region;           ///< for entries made from an SFZ file
};

/// One audio-file item of assign_file_zones.
struct ZoneItem {
  std::string name;                         ///< the file's stem
  std::optional<std::string> folder_label;  ///< its folder label
  std::optional<float> stored_root;         ///< root note from the file's header
};

/// Key range, velocity range and root of one item.
struct ZoneAssignment {
  std::uint8_t lokey = 0, hikey = 127, lovel = 1, hivel = 127;
  float root = 60.0f;
};

/// The largest SFZ file read (bytes); larger ones are refused.
inline constexpr std::uint64_t kMaxSfzBytes = 16u << 20;
/// The most audio files a folder walk gathers.
inline constexpr std::size_t kMaxWalkFiles = 200000;

/// CT: a ZoneSet material from dropped paths (loader thread). `roots` are the folders besides an
/// SFZ file's own that its sample paths may reach (the Materials folder, folders the user picked).
MaterialResult<Material> build_zoneset(std::span<const std::filesystem::path> paths, const MaterialLimits& limits,
                                       std::uint64_t held, JobProgress& progress, const MaterialIntern& intern,
                                       std::span<const std::filesystem::path> roots = {});
/// CT: appends the audio files of a folder tree (six levels deep at most, hidden names, links and
/// folders met twice left out, at most kMaxWalkFiles files).
MaterialResult<bool> list_audio_folder(const std::filesystem::path& folder, const std::optional<std::string>& label,
                                       int depth, std::vector<ZoneEntry>& entries);
/// CT: the root note heard in a Recording (mono mix), within 0..127.
std::optional<float> detect_root_note(const Recording& recording);
/// CT: key range, velocity range and root per item; `detect` gives the heard root of item i.
std::vector<ZoneAssignment> assign_file_zones(std::span<const ZoneItem> items,
                                              const std::function<std::optional<float>(std::size_t)>& detect);
/// Any: the velocity range of layer k of d layers.
std::pair<std::uint8_t, std::uint8_t> velocity_range(std::uint32_t k, std::uint32_t d) noexcept;

}  // namespace vesk::helvix
