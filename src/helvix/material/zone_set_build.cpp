// Building zone sets.

#include "helvix/material/zone_set_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "base/unicode.h"
#include "base/scalar_math.h"
#include "helvix/material/audio_reader.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_id.h"
#include "helvix/material/note_names.h"
#include "helvix/material/table_build.h"

namespace vesk::helvix {
namespace {

// Builds a Zone set from dropped files and folders, or from a single SFZ file. build_zoneset first
// gathers a list of entries, then probes every distinct file against the memory budget, and only
// then decodes them, keeping equal content once. Each entry becomes a zone: an SFZ region brings
// its own keys, velocities and loop, while plain files get theirs from assign_file_zones by name,
// folder, stored root or heard pitch. The paths in the entries are the keys that tie probe results
// and members back to zones. The zones are sorted before the digest is taken.
bool has_extension(const std::filesystem::path& p, std::string_view ext) {
  const std::string e = p.extension().string();
  // `ext` is given in lower case and without its dot, which the 1 stands for; only the file's side
  // is lowered.
  if (e.size() != ext.size() + 1) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = e[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

std::string lossy(const std::filesystem::path& p) { return utf8_lossy(p.string()); }

// A sum that wraps becomes the largest value, so it cannot pass for a small total in the budget
// check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return a + b < a ? UINT64_MAX : a + b; }

// What one walk shares across its recursion. `entries` refers to the caller's list, which must
// outlive it. build_zoneset uses one Walk for the whole drop, so a folder dropped twice, or
// dropped along with its parent, is listed once.
struct Walk {
  std::vector<ZoneEntry>& entries;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
  JobProgress* progress = nullptr;  ///< asked at every folder and entry: a big tree stops when told
};

// Adds the audio files below `folder` to the entries. The value is true even when depth or the
// file limit cut the walk short; only a stop or a folder that can't be listed is an error, and
// that ends the whole walk.
MaterialResult<bool> walk(Walk& w, const std::filesystem::path& folder, const std::optional<std::string>& label,
                          int depth) {
  const auto stopped = [&w] { return w.progress != nullptr && w.progress->should_stop(); };
  if (stopped()) return MaterialError{material_error::Cancelled{}};
  // From a start at 0, depths 0 to 6 are listed and deeper folders are passed over without an
  // error. This comes before the visited check so that a folder met too deep can still be walked
  // when reached by a shorter way.
  if (depth >= 7) return true;
  // Folders are recognised by identity and not by path, so a link back to a parent ends here.
  if (!w.visited.insert(folder_identity(folder)).second) return true;
  Result<std::vector<FolderEntry>> listed = list_folder(folder);
  if (!listed) return unreadable(listed.error());
  for (const FolderEntry& e : *listed) {
    if (stopped()) return MaterialError{material_error::Cancelled{}};
    // Files dropped directly count too, as they are in the same list. The callers up the recursion
    // meet the same test at their next entry and end as well.
    if (w.entries.size() >= kMaxWalkFiles) return true;
    const std::string name = e.path.filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (e.is_folder) {
      const std::string sub = utf8_lossy(name);
      // Labels are paths below the dropped folder, such as "soft" and then "soft/close". Files
      // lying directly in the dropped folder have none. assign_file_zones reads the labels to form
      // velocity layers.
      MaterialResult<bool> r = walk(w, e.path, label ? *label + "/" + sub : sub, depth + 1);
      if (!r) return r;
    } else {
      const std::string ext = e.path.extension().string();
      if (ext.size() > 1 && is_audio_extension(std::string_view(ext).substr(1))) w.entries.push_back({e.path, label, {}});
    }
  }
  return true;
}

// The folder name of a dropped folder path (a trailing separator ignored).
std::string folder_name(const std::filesystem::path& p) {
  std::filesystem::path n = p.lexically_normal();
  // A normalised path keeps its trailing separator, which leaves the last part empty: "Piano/" has
  // to step up to "Piano".
  if (n.filename().empty()) n = n.parent_path();
  return utf8_lossy(n.filename().string());
}

MaterialResult<std::string> read_sfz_text(const std::filesystem::path& path) {
  Result<std::unique_ptr<ByteSource>> src = open_file_source(path);
  if (!src) return unreadable(src.error());
  const std::uint64_t size = (*src)->size();
  // Tested before the buffer is allocated, so a huge file costs no memory.
  if (size > kMaxSfzBytes) return unreadable(lossy(path) + ": the SFZ file is larger than 16 MiB");
  std::string text(static_cast<std::size_t>(size), '\0');
  const Result<std::size_t> got = read_full(**src, text.data(), text.size());
  if (!got) return unreadable(lossy(path) + ": " + got.error());
  // A file rewritten or grown since it was opened would be read as a piece of itself.
  if (!(*src)->unchanged()) return unreadable(lossy(path) + ": the file changed while it was read");
  // A short read leaves zero bytes at the end of the buffer; they are cut off before the text is
  // made valid UTF-8.
  text.resize(*got);
  return utf8_lossy(text);
}

// Limits x to 0 up to `frames` while it is still a double, since converting a value too large for
// 32 bits would be undefined. `frames` itself is allowed because a loop end is exclusive.
std::uint32_t rounded_frame(double x, std::uint32_t frames) noexcept {
  const double r = x <= 0.0 ? 0.0 : round_half_away(x);
  return static_cast<std::uint32_t>(std::min<double>(r, frames));
}

}  // namespace

// Velocities of layer k out of d, together covering 1 to 127 without gap or overlap. Two layers
// give 1-63 and 64-127, three give 1-42, 43-84 and 85-127. It needs k < d and d <= 127, or a range
// could be empty or leave the scale.
std::pair<std::uint8_t, std::uint8_t> velocity_range(std::uint32_t k, std::uint32_t d) noexcept {
  if (d == 0) d = 1;
  return {static_cast<std::uint8_t>(k * 127 / d + 1), static_cast<std::uint8_t>((k * 127 + 127) / d)};
}

MaterialResult<bool> list_audio_folder(const std::filesystem::path& folder, const std::optional<std::string>& label,
                                       int depth, std::vector<ZoneEntry>& entries) {
  // No progress is set, so this walk can't be stopped, and folders seen in an earlier call are not
  // remembered.
  Walk w{entries, {}};
  return walk(w, folder, label, depth);
}

// Returns nothing when no pitch is heard, which leaves the fallback to the caller.
std::optional<float> detect_root_note(const Recording& recording) {
  const std::vector<float> mono = mono_signal(recording);
  const PitchEstimate p = detect_pitch(mono, recording.rate);
  if (!p.found) return std::nullopt;
  return note_of_frequency(p.f0);
}

// Works in three steps: a root and perhaps a velocity tag for each item, then a layer for each,
// then key ranges within each layer. Results keep the order of `items`.
std::vector<ZoneAssignment> assign_file_zones(std::span<const ZoneItem> items,
                                              const std::function<std::optional<float>(std::size_t)>& detect) {
  const std::size_t n = items.size();
  std::vector<ZoneAssignment> out(n);
  std::vector<std::optional<std::pair<VelocityKind, std::uint8_t>>> tags(n);
  bool any_tag = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FileNameTags t = parse_file_name_tags(items[i].name);
    // The name wins over the stored root, and `detect` is called only when both are missing, since
    // it has to analyse the audio. Middle C, 60, is the last resort.
    if (t.found) out[i].root = t.note;
    else if (items[i].stored_root) out[i].root = *items[i].stored_root;
    else if (auto heard = detect(i)) out[i].root = *heard;
    else out[i].root = 60.0f;
    if (t.kind != VelocityKind::None) {
      // A velocity in the file's own name goes before one in its folder label.
      tags[i] = std::make_pair(t.kind, t.value);
    } else if (items[i].folder_label) {
      const FileNameTags l = parse_file_name_tags(*items[i].folder_label);
      if (l.kind != VelocityKind::None) tags[i] = std::make_pair(l.kind, l.value);
    }
    any_tag = any_tag || tags[i].has_value();
  }
  std::vector<std::uint32_t> layer(n, 0);
  std::uint32_t layers = 1;
  // Folder labels form layers only when no item has a velocity tag. They are ranked by name:
  // "close" and "room" become layers 0 and 1, so velocities 1-63 and 64-127. Fewer than two
  // labels, or more than 127, leave everything in one layer, and files without a label go to layer
  // 0.
  if (!any_tag) {
    std::set<std::string> labels;
    for (const ZoneItem& it : items)
      if (it.folder_label) labels.insert(*it.folder_label);
    if (labels.size() >= 2 && labels.size() <= 127) {
      const std::vector<std::string> ordered(labels.begin(), labels.end());
      layers = static_cast<std::uint32_t>(ordered.size());
      for (std::size_t i = 0; i < n; ++i)
        if (items[i].folder_label)
          layer[i] = static_cast<std::uint32_t>(std::lower_bound(ordered.begin(), ordered.end(), *items[i].folder_label) -
                                                ordered.begin());
    }
  } else {
    // One tag anywhere switches to layers by tag, ordered by kind and then by value. Items without
    // a tag stay in layer 0 beside the lowest tag.
    std::set<std::pair<VelocityKind, std::uint8_t>> distinct;
    for (const auto& t : tags)
      if (t) distinct.insert(*t);
    const std::vector<std::pair<VelocityKind, std::uint8_t>> ordered(distinct.begin(), distinct.end());
    layers = static_cast<std::uint32_t>(ordered.size());
    for (std::size_t i = 0; i < n; ++i)
      if (tags[i])
        layer[i] = static_cast<std::uint32_t>(std::lower_bound(ordered.begin(), ordered.end(), *tags[i]) - ordered.begin());
  }
  // Tags can make more than 127 layers, but there are only 127 velocities. The extra layers then
  // share the last range through min(j, d - 1) below.
  const std::uint32_t d = std::clamp<std::uint32_t>(layers, 1, 127);
  for (std::uint32_t j = 0; j < layers; ++j) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < n; ++i)
      if (layer[i] == j) members.push_back(i);
    if (members.empty()) continue;
    // Roots are handed over in rising order, and ranges[k] is matched to members[k] afterwards, so
    // the two must not be reordered apart. Items with equal roots keep their given order.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return out[a].root < out[b].root; });
    std::vector<float> roots;
    for (std::size_t i : members) roots.push_back(out[i].root);
    const auto ranges = spread_key_ranges(roots);
    const auto vel = velocity_range(std::min(j, d - 1), d);
    for (std::size_t k = 0; k < members.size(); ++k) {
      ZoneAssignment& a = out[members[k]];
      a.lokey = ranges[k].first;
      a.hikey = ranges[k].second;
      a.lovel = vel.first;
      a.hivel = vel.second;
    }
  }
  return out;
}

// `held` is what is already in memory and counts against limits.max_bytes. One file that fails
// ends the whole import with its error; there is no partial set.
MaterialResult<Material> build_zoneset(std::span<const std::filesystem::path> paths, const MaterialLimits& limits,
                                       std::uint64_t held, JobProgress& progress, const MaterialIntern& intern,
                                       std::span<const std::filesystem::path> roots) {
  // Classify the drop.
  std::vector<ZoneEntry> entries;
  std::vector<std::filesystem::path> sfz_files;
  std::optional<std::string> name;
  bool folder_met = false;
  Walk w{entries, {}, &progress};
  for (const std::filesystem::path& p : paths) {
    if (is_folder_path(p)) {
      // The first folder names the set, even when files were dropped before it.
      if (!folder_met) name = folder_name(p);
      folder_met = true;
      MaterialResult<bool> r = walk(w, p, std::nullopt, 0);
      if (!r) return std::move(r).error();
    } else if (has_extension(p, "sfz")) {
      sfz_files.push_back(p);
    } else {
      // Files dropped directly are taken whatever their extension; probing decides later whether
      // they can be read.
      entries.push_back({p, std::nullopt, std::nullopt});
    }
  }
  // One SFZ file, on its own.
  const bool from_sfz = !sfz_files.empty();
  if (from_sfz) {
    if (sfz_files.size() != 1 || !entries.empty())
      return unreadable("an SFZ is imported on its own: drop one .sfz file at a time");
    const std::filesystem::path& sfz = sfz_files[0];
    MaterialResult<std::string> text = read_sfz_text(sfz);
    if (!text) return std::move(text).error();
    const std::vector<SfzRegion> regions = parse_sfz(text.value());
    if (regions.empty()) return unreadable("the SFZ file has no regions with a sample");
    // A bare file name has no parent path, so its samples are looked up from the current folder.
    const std::filesystem::path folder = sfz.has_parent_path() ? sfz.parent_path() : std::filesystem::path(".");
    // Sample paths stay inside the SFZ's folder or the allowed roots: no absolute path and no
    // escape by ".." reaches other files.
    std::vector<std::filesystem::path> allowed{folder};
    allowed.insert(allowed.end(), roots.begin(), roots.end());
    for (const SfzRegion& r : regions) {
      const std::filesystem::path sample(r.sample);
      // The absolute test has to come first in meaning too: joining a folder with an absolute path
      // drops the folder.
      if (sample.is_absolute() || !path_within_roots(folder / sample, allowed))
        return unreadable(r.sample + ": a sample path must stay inside the SFZ's folder or the Materials folder");
      // Every region gets an entry, even when several name the same sample; that file is still
      // decoded once.
      entries.push_back({folder / sample, std::nullopt, r});
    }
    const std::string stem = utf8_lossy(sfz.stem().string());
    name = stem.empty() ? std::nullopt : std::optional<std::string>(stem);
  }
  // At least one file, and no more than the limit allows.
  if (entries.empty()) return unreadable("no audio files to make a Zone set from");
  // Counts entries and not distinct files, because each entry becomes a zone.
  if (entries.size() > limits.max_zones) return MaterialError{material_error::Zones{entries.size(), limits.max_zones}};
  // Probe every distinct file and check the whole import before decoding.
  std::map<std::filesystem::path, AudioInfo> infos;
  std::vector<std::filesystem::path> distinct;
  std::uint64_t total = held;
  for (const ZoneEntry& e : entries) {
    // Paths are compared as written. One file reached by two spellings is probed and decoded
    // twice, and merged by its hash afterwards.
    if (infos.count(e.path) != 0) continue;
    MaterialResult<AudioInfo> info = probe_audio_file(e.path);
    if (!info) return std::move(info).error();
    // The plan is given 0 held bytes since the sum over all files is kept here in `total`. A plan
    // without stored_bytes adds nothing to it.
    MaterialResult<DecodePlan> plan = decode_plan(info.value(), limits, 0);
    if (!plan) return std::move(plan).error();
    if (plan.value().stored_bytes) total = saturating_add(total, *plan.value().stored_bytes);
    if (total > limits.max_bytes) return MaterialError{material_error::Size{total, total - held, limits.max_bytes}};
    infos.emplace(e.path, info.value());
    distinct.push_back(e.path);
  }
  // Decode each distinct file once; equal content is one member.
  std::vector<MaterialHandle> members;
  std::map<std::filesystem::path, std::uint32_t> member_of;
  std::map<MaterialHash, std::uint32_t> by_hash;
  const float count = static_cast<float>(std::max<std::size_t>(distinct.size(), 1));
  std::uint64_t bytes = held;
  std::size_t done = 0;
  for (const std::filesystem::path& p : distinct) {
    if (progress.should_stop()) return MaterialError{material_error::Cancelled{}};
    // Each file gets an equal share of the bar: the second of four covers 0.25 to 0.5.
    ProgressShare share(progress, static_cast<float>(done) / count, 1.0f / count);
    // `bytes` is held plus the members kept so far, so each decode sees the budget that is really
    // left.
    MaterialResult<Material> decoded = decode_file(p, limits, bytes, share);
    if (!decoded) return std::move(decoded).error();
    MaterialHandle handle = intern(std::move(decoded).value(), p);
    const auto known = by_hash.find(handle->hash);
    if (known != by_hash.end()) {
      // Equal content points to the member already kept and adds nothing to `bytes`.
      member_of[p] = known->second;
    } else {
      const auto index = static_cast<std::uint32_t>(members.size());
      by_hash.emplace(handle->hash, index);
      member_of[p] = index;
      // The size is read before the handle is moved into `members`.
      bytes = saturating_add(bytes, material_byte_size(*handle));
      members.push_back(std::move(handle));
    }
    ++done;
  }
  const auto member_frames = [&](std::uint32_t m) -> std::uint32_t {
    const Recording* r = material_recording(members[m].get());
    return r != nullptr ? static_cast<std::uint32_t>(std::min<std::size_t>(r->frames(), 0xFFFFFFFFu)) : 0;
  };
  std::vector<Zone> zones;
  zones.reserve(entries.size());
  if (from_sfz) {
    // A zone per region.
    for (const ZoneEntry& e : entries) {
      // Always set here: an SFZ import is refused when other entries exist, so each entry came
      // from a region.
      const SfzRegion& r = *e.region;
      const std::uint32_t m = member_of.at(e.path);
      const Recording* rec = material_recording(members[m].get());
      Zone z;
      z.member = m;
      z.frames = member_frames(m);
      if (r.pitch_keycenter) z.root = *r.pitch_keycenter;
      else if (rec != nullptr && rec->root_note) z.root = *rec->root_note;
      else if (auto heard = rec != nullptr ? detect_root_note(*rec) : std::nullopt) z.root = *heard;
      else z.root = 60.0f;
      // The member's own loop, the region's (converted to the member's rate), or none.
      std::uint32_t loop_start = 0, loop_end = 0;
      const bool loops = r.loop_mode && (*r.loop_mode == "loop_sustain" || *r.loop_mode == "loop_continuous");
      // The member's own loop applies when the region gives no loop_mode, or asks for a loop
      // without a usable start and end. Any mode other than the two looping ones turns the loop
      // off.
      const bool own = !r.loop_mode || (loops && !(r.loop_start && r.loop_end && *r.loop_end >= *r.loop_start));
      if (own && rec != nullptr && rec->loop_range) {
        loop_start = rec->loop_range->first;
        loop_end = rec->loop_range->second;
      } else if (loops && !own) {
        const double file_rate = infos.at(e.path).sample_rate;
        // Region loops count frames of the sample file, while the member may have another rate. A
        // loop of 100 to 199 in a 48000 Hz file becomes 50 to 100 in a member at 24000 Hz; the 1
        // added below turns the inclusive end into an exclusive one.
        const double ratio = (rec != nullptr ? rec->rate : 1.0) / (file_rate < 2.0 ? 1.0 : file_rate);
        loop_start = rounded_frame(ratio * *r.loop_start, z.frames);
        loop_end = rounded_frame(ratio * (static_cast<double>(*r.loop_end) + 1.0), z.frames);
      }
      // A loop past the end has both points limited to z.frames and so comes out empty; it is left
      // off.
      if (loop_end > loop_start) {
        z.loop_on = 1;
        z.loop_start = loop_start;
        z.loop_end = loop_end;
      }
      z.tune = r.tune;
      z.volume = r.volume;
      // Reversed ranges shrink to a single value: keys 60 to 48 become 48 to 48, and velocities 80
      // to 20 become 80 to 80. Velocity 0 is raised to 1, the lowest that velocity_range gives
      // too.
      z.lokey = std::min(r.lokey, r.hikey);
      z.hikey = r.hikey;
      z.lovel = std::max<std::uint8_t>(r.lovel, 1);
      z.hivel = std::max(r.hivel, z.lovel);
      zones.push_back(z);
    }
  } else {
    // Zones from the files' names, folders, stored roots and heard pitch.
    std::vector<ZoneItem> items;
    // `items`, `assigned` and `entries` share one index, which the callback below relies on to
    // find the audio of item i.
    for (const ZoneEntry& e : entries) {
      const Recording* rec = material_recording(members[member_of.at(e.path)].get());
      items.push_back({utf8_lossy(e.path.stem().string()), e.folder_label, rec != nullptr ? rec->root_note : std::nullopt});
    }
    const std::vector<ZoneAssignment> assigned = assign_file_zones(items, [&](std::size_t i) -> std::optional<float> {
      const Recording* rec = material_recording(members[member_of.at(entries[i].path)].get());
      return rec != nullptr ? detect_root_note(*rec) : std::nullopt;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t m = member_of.at(entries[i].path);
      const Recording* rec = material_recording(members[m].get());
      Zone z;
      z.member = m;
      z.frames = member_frames(m);
      z.root = assigned[i].root;
      if (rec != nullptr && rec->loop_range) {
        z.loop_on = 1;
        z.loop_start = rec->loop_range->first;
        z.loop_end = rec->loop_range->second;
      }
      z.lokey = assigned[i].lokey;
      z.hikey = assigned[i].hikey;
      z.lovel = assigned[i].lovel;
      z.hivel = assigned[i].hivel;
      zones.push_back(z);
    }
  }
  // Sort by velocity, key and root.
  std::stable_sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) {
    if (a.lovel != b.lovel) return a.lovel < b.lovel;
    if (a.lokey != b.lokey) return a.lokey < b.lokey;
    // For roots of 0 and above the bits sort like the numbers, 60.0 before 60.5, and comparing
    // integers stays a strict order even for a NaN. Zones equal in all three keep the order of
    // their entries.
    return std::bit_cast<std::uint32_t>(a.root) < std::bit_cast<std::uint32_t>(b.root);
  });
  // The name (the drop's, else the first file's stem) and the note.
  if (!name) {
    const std::string stem = utf8_lossy(entries[0].path.stem().string());
    name = stem.empty() ? std::string("Zones") : stem;
  }
  const std::string note =
      from_sfz ? "Imported from " + *name + ".sfz: " + std::to_string(zones.size()) + " zones over " +
                     std::to_string(members.size()) + " Recordings"
               : "Imported " + std::to_string(entries.size()) + " files as a Zone set of " +
                     std::to_string(zones.size()) + " zones";
  progress.set_progress(1.0f);
  Material m;
  // Taken after the sort and before the moves below, as it needs both lists whole and the zones in
  // their final order.
  m.hash = zoneset_digest(zones, members);
  m.name = std::move(*name);
  m.note = cut_note(note);
  m.payload = ZoneSet{std::move(zones), std::move(members)};
  return m;
}

}  // namespace vesk::helvix
