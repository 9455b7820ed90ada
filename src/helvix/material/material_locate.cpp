// Locating moved material files.

#include "helvix/material/material_locate.h"

#include <set>

#include "base/unicode.h"
#include "helvix/material/audio_reader.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/decode.h"
#include "helvix/material/resampler.h"

namespace vesk::helvix {
namespace {

// Finds a moved audio file by comparing content ids, in two ways. The quick way tries one stored
// path under up to two base folders. The search gathers files from folder trees, splits them by
// name key, probes them to drop wrong lengths, and hashes the remainder until one matches,
// same-name files first. Gather carries what the recursive walk shares: the output list, the
// identities of folders already entered, and the job's progress, which can end the walk early.
struct Gather {
  std::vector<std::filesystem::path>& files;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
  JobProgress& progress;
};

// Walks a folder tree; links are never listed and a folder met twice is skipped, so the walk ends.
void gather(Gather& g, const std::filesystem::path& folder, int depth) {
  if (depth > kLocateDepth || g.files.size() >= kMaxLocateFiles || g.progress.should_stop()) return;
  // The set spans all folders of one search, so a folder that lies inside another listed one is
  // not listed twice.
  if (!g.visited.insert(folder_identity(folder)).second) return;
  Result<std::vector<FolderEntry>> listed = list_folder(folder);
  if (!listed) return;
  for (const FolderEntry& e : *listed) {
    if (g.files.size() >= kMaxLocateFiles || g.progress.should_stop()) return;
    const std::string name = e.path.filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (e.is_folder) {
      gather(g, e.path, depth + 1);
    } else {
      const std::string ext = e.path.extension().string();
      // extension() keeps its dot, so ".wav" is tested as "wav" and a lone "." is rejected by the
      // size check.
      if (ext.size() > 1 && is_audio_extension(std::string_view(ext).substr(1))) g.files.push_back(e.path);
    }
  }
}

// Compares whole components: "a/../b" is caught, while a file named "a..b" passes.
bool has_dot_dot(const std::filesystem::path& p) {
  for (const auto& c : p)
    if (c == "..") return true;
  return false;
}

}  // namespace

// Only an audio extension is cut, so a stem such as "Snare.01" keeps its number and becomes
// "snare.01".
std::string name_key(std::string_view text) {
  std::string_view last = text;
  const std::size_t slash = last.find_last_of('/');
  if (slash != std::string_view::npos) last = last.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  if (dot != std::string_view::npos && is_audio_extension(last.substr(dot + 1))) last = last.substr(0, dot);
  return to_lower(last);
}

RelocateResult material_relocate(const std::filesystem::path& base, const std::optional<std::filesystem::path>& second,
                                 std::string_view stored_text, const MaterialHash& hash, const MaterialLimits& limits) {
  const std::filesystem::path stored(stored_text);
  std::vector<std::filesystem::path> bases;
  if (!base.empty()) bases.push_back(base);
  if (second && !second->empty()) bases.push_back(*second);
  std::vector<std::filesystem::path> candidates;
  if (stored.is_absolute()) {
    // A path from a document reaches only files inside the base folders.
    if (!has_dot_dot(stored) && path_within_roots(stored, bases)) candidates.push_back(stored);
  } else if (!has_dot_dot(stored)) {
    for (const auto& b : bases) candidates.push_back(b / stored);
  }
  // The first mismatch is only remembered, because the second base may still hold the right file;
  // it is reported once every candidate has failed.
  std::optional<RelocateDifferent> different;
  for (const std::filesystem::path& c : candidates) {
    if (!is_regular_file_path(c) || !path_within_roots(c, bases)) continue;
    MaterialResult<MaterialHash> id = file_content_hash(c, limits, no_progress());
    // A file that cannot be hashed counts as absent, not as different.
    if (!id) continue;
    if (id.value() == hash) return RelocateFound{c};
    if (!different) different = RelocateDifferent{c, id.value()};
  }
  if (different) return *different;
  return RelocateMissing{};
}

// When stopped, returns the counts and near misses so far with found left empty.
LocateResult locate_in_folders(std::span<const std::filesystem::path> folders, const LocateRequest& request,
                               const MaterialLimits& limits, JobProgress& progress) {
  LocateResult result;
  std::vector<std::filesystem::path> files;
  Gather g{files, {}, progress};
  for (const std::filesystem::path& f : folders) {
    if (is_regular_file_path(f)) files.push_back(f);
    else gather(g, f, 0);
  }
  const std::string wanted = name_key(request.name);
  std::vector<std::filesystem::path> same, others;
  for (const auto& f : files) (name_key(utf8_lossy(f.stem().string())) == wanted ? same : others).push_back(f);

  struct Queued {
    std::filesystem::path path;
    bool same_name;
  };
  std::vector<Queued> queue;
  // The probe counts frames at the file's own rate, but the expected length is in stored frames,
  // so it is converted before comparing.
  const auto stored_frames = [](const AudioInfo& info) -> std::optional<std::uint64_t> {
    if (!info.frames) return std::nullopt;
    return stored_frame_count(*info.frames, info.sample_rate, stored_rate_for(info.sample_rate));
  };
  for (const auto& f : same) {
    if (progress.should_stop()) return result;
    ++result.examined;
    MaterialResult<AudioInfo> info = probe_audio_file(f);
    if (!info) continue;
    const std::optional<std::uint64_t> frames = stored_frames(info.value());
    // A same-name file is dropped only when both lengths are known and differ; otherwise its hash
    // decides.
    if (frames && request.expected_frames && *frames != *request.expected_frames) {
      result.near_misses.push_back({NearMiss::Kind::LengthDiffers, *frames, *request.expected_frames, f});
      continue;
    }
    queue.push_back({f, true});
  }
  // Without an expected length nothing cheap singles out renamed files, so they are not probed at
  // all.
  if (request.expected_frames) {
    for (const auto& f : others) {
      if (progress.should_stop()) return result;
      ++result.examined;
      MaterialResult<AudioInfo> info = probe_audio_file(f);
      if (!info) continue;
      const std::optional<std::uint64_t> frames = stored_frames(info.value());
      if (frames && *frames == *request.expected_frames) queue.push_back({f, false});
    }
  }
  // Hashing is the costly step. With 3 same-name files, one of the wrong length, and 500 others,
  // two of the right length, 503 are examined and at most 4 hashed.
  for (const Queued& q : queue) {
    if (progress.should_stop()) return result;
    ++result.hashed;
    MaterialResult<MaterialHash> id = file_content_hash(q.path, limits, progress);
    if (!id) continue;
    if (id.value() == request.hash) {
      result.found = q.path;
      return result;
    }
    // A renamed file of equal length is probably coincidence, so its mismatch is not reported.
    if (q.same_name) result.near_misses.push_back({NearMiss::Kind::ContentDiffers, 0, 0, q.path});
  }
  return result;
}

}  // namespace vesk::helvix
