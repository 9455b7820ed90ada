// The voice's material library.

#include "engine/voices/vesk58/material_library.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/home_folders.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "engine/voices/vesk58/material_registry.h"
#include "helvix/analysis/feature_vector.h"
#include "helvix/analysis/spectrum.h"
#include "helvix/cmd/material_target.h"
#include "helvix/dsp/series_math.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/sound/sound_names.h"

namespace vesk::engine::vesk58 {
namespace {

// Turns a file picked for a control target into a material that voices can look up, and keeps the
// folders and statuses that work relies on. material_pick is the main path: the target decides the
// load kind, the path is checked, a loader job reads the file, the result is registered with its
// analysis, and the generation moves on. The path check has to come before the load, because it
// also hands the loader the roots for that load. Statuses and granted folders each sit behind
// their own lock, and the loader is one process-wide object that every load here waits on.
constexpr std::uint64_t kWaitSeconds = 120;
// 1 MiB (1,048,576 bytes), compared with the file's size before a buffer of that size is
// allocated.
constexpr std::uint64_t kMaxLastJsonBytes = 1 << 20;

// Starts at 0 and only rises. The acquire load pairs with the increment, so a reader that sees a
// new number also sees what the advancing thread stored before it, such as a registry entry.
std::atomic<std::uint64_t> g_generation{0};

std::mutex g_status_lock;
// Returns the bare map, so the caller must hold g_status_lock for as long as it uses the
// reference. The map is never deleted, which keeps it usable while other statics are destroyed at
// exit.
std::map<helvix::MaterialHash, MaterialStatus>& status_map() {
  static auto* map = new std::map<helvix::MaterialHash, MaterialStatus>;
  return *map;
}

// A folder the user chose, pinned when it was chosen: its resolved path and the identity (device,
// inode) of the folder found there. A later folder or link at that path is not the folder chosen.
struct GrantedRoot {
  std::filesystem::path path;
  std::pair<std::uint64_t, std::uint64_t> identity;
  // Orders by path first, then identity, so two different folders chosen at the same path over
  // time are two entries; allowed_roots picks the one that matches what is there now.
  bool operator<(const GrantedRoot& o) const { return std::tie(path, identity) < std::tie(o.path, o.identity); }
};

// Guards granted_roots() only. The library folders are worked out afresh on each call and need no
// lock.
std::mutex g_roots_lock;
std::set<GrantedRoot>& granted_roots() {
  static auto* roots = new std::set<GrantedRoot>;
  return *roots;
}

// The library folders, then the granted folders that are still the folders chosen.
std::vector<std::filesystem::path> allowed_roots() {
  // Done before the lock is taken, since it reads last.json and looks at folders on disk.
  std::vector<std::filesystem::path> roots = material_folders();
  std::lock_guard g(g_roots_lock);
  // Identity is looked up again on every call. A folder replaced at the same path drops out of the
  // result, but its entry stays in the set and counts again if the chosen folder returns.
  for (const GrantedRoot& root : granted_roots())
    if (helvix::folder_identity(root.path) == root.identity) roots.push_back(root.path);
  return roots;
}

// The size test comes first because the subtraction is unsigned and would wrap for a short string.
// For "a.noi" and ".noi" it compares from position 5 - 4 = 1.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Folds ASCII capitals only, independent of the locale, so "Kit.SFZ" and "kit.sfz" both count.
bool is_sfz(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e == ".sfz";
}

// A neutral result for a material with no readable recording: a zero feature vector, with the
// other fields as constructed.
helvix::MaterialAnalysis analysis_without_audio() {
  helvix::MaterialAnalysis a;
  a.vector.fill(0.0f);
  return a;
}

}  // namespace

std::uint64_t material_generation() noexcept { return g_generation.load(std::memory_order_acquire); }
void material_generation_advance() noexcept { g_generation.fetch_add(1, std::memory_order_seq_cst); }

// Returns a copy, so the caller can read the text after the lock is released and another thread
// has replaced the entry.
std::optional<MaterialStatus> material_status_get(const helvix::MaterialHash& hash) {
  std::lock_guard g(g_status_lock);
  const auto it = status_map().find(hash);
  if (it == status_map().end()) return std::nullopt;
  return it->second;
}

void material_status_set(const helvix::MaterialHash& hash, MaterialStatus status) {
  std::lock_guard g(g_status_lock);
  status_map()[hash] = std::move(status);
}

void material_status_set_if_absent(const helvix::MaterialHash& hash, MaterialStatus status) {
  std::lock_guard g(g_status_lock);
  status_map().try_emplace(hash, std::move(status));
}

// Every failure on the way (no file, too large, not JSON, no "root" text, not a folder) gives
// none, so a missing or damaged last.json just means there is no sample library root.
std::optional<std::filesystem::path> material_sample_root() {
  // Where the editor's sample library writes it: the one samples folder of both sides.
  const std::filesystem::path file = std::filesystem::path(samples_folder()) / "last.json";
  Result<std::unique_ptr<helvix::ByteSource>> src = helvix::open_file_source(file);
  if (!src || (*src)->size() > kMaxLastJsonBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>((*src)->size()), '\0');
  const Result<std::size_t> got = helvix::read_full(**src, text.data(), text.size());
  if (!got) return std::nullopt;
  // The file may have become shorter since its size was read; cutting to the bytes actually read
  // keeps trailing NULs out of the parser.
  text.resize(*got);
  // With exceptions switched off, bad JSON gives a discarded value, which the is_object test then
  // rejects.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto root = doc.find("root");
  if (root == doc.end() || !root->is_string()) return std::nullopt;
  const std::filesystem::path folder(root->get<std::string>());
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// The order matters to callers: material requests look for relative paths under the first folder,
// which is the sample root whenever there is one.
std::vector<std::filesystem::path> material_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto root = material_sample_root()) folders.push_back(*root);
  if (const auto home = own_home_folder()) {
    const std::filesystem::path materials = std::filesystem::path(*home) / "Library/Application Support/Qorvel Helvix/Materials";
    std::error_code ec;
    if (std::filesystem::is_directory(materials, ec)) folders.push_back(materials);
  }
  return folders;
}

void material_allow_root(const std::filesystem::path& folder) {
  std::error_code ec;
  // Links and dot parts are resolved before the identity is taken, so the stored path and identity
  // describe the same folder.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec || resolved.empty()) return;
  const auto identity = helvix::folder_identity(resolved);
  // A pair of zeros is taken as no identity. Stored, it would match in allowed_roots whenever a
  // later lookup gave zeros too.
  if (identity == std::pair<std::uint64_t, std::uint64_t>{0, 0}) return;
  // The same folder picked again is kept once; every load is checked first, and the check hands the
  // loader the roots it judged by.
  std::lock_guard g(g_roots_lock);
  granted_roots().insert(GrantedRoot{resolved, identity});
}

bool material_path_allowed(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  // Compares whole path components: "/a/../b" is refused, while a file named "b..c" passes. A
  // refusal here or above leaves the loader's roots as they were.
  for (const auto& c : path)
    if (c == "..") return false;
  std::vector<std::filesystem::path> roots = allowed_roots();
  // Must be judged before the vector is moved into the loader below. The loader gets the fresh
  // roots even when the answer is no.
  const bool allowed = helvix::path_within_roots(path, roots);
  // The loads that follow a check (a Zone set's members) see the same roots.
  material_loader().set_roots(std::move(roots));
  return allowed;
}

helvix::MaterialLoader& material_loader() {
  // The static initialiser runs once even with several threads calling, and the loader is fully
  // set up before anyone gets a reference to submit to. The folders are given once here, while
  // each later path check that reaches the roots replaces them.
  static helvix::MaterialLoader* loader = [] {
    auto* l = new helvix::MaterialLoader(helvix::material_cache());  // lives as long as the process
    l->set_analyser(material_analyse);
    l->set_folders(material_folders());
    l->set_roots(allowed_roots());
    return l;
  }();
  return *loader;
}

// Blocks the calling thread until the job ends or the time is up, so each fallback that calls this
// again can add another full wait.
Result<helvix::MaterialHandle> material_load_wait(helvix::JobRequest request) {
  helvix::MaterialLoader& loader = material_loader();
  const std::uint64_t id = loader.submit(std::move(request));
  const helvix::JobPoll p = loader.wait(id, kWaitSeconds, 0);
  switch (p.kind) {
    case helvix::JobPoll::Kind::Ready: return p.material;
    case helvix::JobPoll::Kind::Failed: return fail(p.text);
    case helvix::JobPoll::Kind::Cancelled: return fail("cancelled: nothing was kept");
    // The wait returned with the job unfinished, so control leaves the switch to cancel it;
    // without that the job could go on with nobody waiting for its result.
    case helvix::JobPoll::Kind::Pending:
    case helvix::JobPoll::Kind::Running: break;
  }
  loader.cancel(id);
  return fail("the load took too long and was stopped");
}

// Picks Table forms by their index in kTableForms, so reordering that array changes what is loaded
// here: 0 is frames as they are, 1 is the 64-frame cut, 2 is the single cycle.
Result<helvix::MaterialHandle> material_load(const MaterialLoadKind& kind, const std::filesystem::path& path) {
  using namespace helvix;
  using K = MaterialLoadKind::Kind;
  switch (kind.kind) {
    case K::Recording: return material_load_wait(job_request::ImportFile{path});
    case K::ZoneSet: return material_load_wait(job_request::Build{build_kind::ZoneSetFromFiles{}, {path}, 0});
    case K::TableFromFolder: return material_load_wait(job_request::Build{build_kind::TableFromFiles{}, {path}, 0});
    case K::TableFromFile: break;
  }
  // A spectrum B reads one cycle; a wavetable takes a file of whole 2048-sample frames as it is,
  // and otherwise cuts 64 frames from the sound.
  if (kind.spectrum_b)
    return material_load_wait(job_request::Build{build_kind::TableFromFile{kTableForms[2].mode, kTableForms[2].frames}, {path}, 0});
  Result<MaterialHandle> as_is =
      material_load_wait(job_request::Build{build_kind::TableFromFile{kTableForms[0].mode, kTableForms[0].frames}, {path}, 0});
  // The end of the error text is the signal to try the next form. Other failures, such as an
  // unreadable file, are returned at once; if the loader's wording changes, the 64-frame fallback
  // no longer happens.
  if (as_is || !ends_with(as_is.error(), "2,048-sample frames")) return as_is;
  return material_load_wait(job_request::Build{build_kind::TableFromFile{kTableForms[1].mode, kTableForms[1].frames}, {path}, 0});
}

// Tests the fixed targets first (conv1, noise, spectrum B), then the source engines, whose answer
// depends on the engine the controls currently select. Refusals are returned as text and nothing
// is loaded.
std::variant<MaterialLoadKind, std::string> material_target_check(const ControlValues& controls, std::string_view target,
                                                                  std::string_view path_text) {
  using K = MaterialLoadKind::Kind;
  const std::filesystem::path path(path_text);
  std::error_code ec;
  // A path that cannot be examined gives false rather than an exception, so it is handled as a
  // file and left to the later steps.
  const bool folder = std::filesystem::is_directory(path, ec);
  const bool sfz = is_sfz(path);
  const std::string label = helvix::material_target_label(target);
  const std::string no_material = std::string(target) +
                                  " reads no Material (a.s1 to b.s3, a spectrum B such as a.hm1.b, a.noi, b.noi or conv1)";
  if (target == "conv1" || ends_with(target, ".noi")) {
    if (folder || sfz) return "wrong-kind (-32020): " + label + " reads one Recording: drop one audio file";
    return MaterialLoadKind{K::Recording, false, false};
  }
  // Both parts are needed: "a.hm1.b" has ".hm" and ends in ".b".
  if (target.find(".hm") != std::string_view::npos && ends_with(target, ".b")) {
    if (folder || sfz) return std::string("wrong-kind (-32020): a spectrum B reads one Table: drop one audio file");
    return MaterialLoadKind{K::TableFromFile, true, false};
  }
  // Characters 0 and 3 are read next, so shorter targets have to leave here.
  if (target.size() < 4) return no_material;
  // Builds the control's name from the target: "a.s1" gives 'a' and '1', hence "a_s1_engine". A
  // target that names no source gives a key the controls lack and is refused as reading no
  // Material.
  const std::string control = std::string(1, target[0]) + "_s" + std::string(1, target[3]) + "_engine";
  const auto it = controls.find(control);
  if (it == controls.end()) return no_material;
  const float choice = vesk58_engine_choice(it->second);
  static constexpr const char* kEngines[] = {"Off", "Analogue", "Wavetable", "Sample", "Harmonic", "Modal"};
  const int engine = static_cast<int>(choice);
  // Accepts whole numbers from 0 to 5 only, with the range tested before the array is indexed: 2.0
  // is "Wavetable", while 2.5 truncates to 2, differs from the choice and becomes "nothing".
  const std::string engine_name = (engine >= 0 && engine <= 5 && static_cast<float>(engine) == choice) ? kEngines[engine] : "nothing";
  const std::string who(target);
  if (engine_name == "Wavetable") {
    if (sfz)
      return "wrong-kind (-32020): " + who +
             " is on Wavetable, which reads a Table: an SFZ is a Zone set (a Sample source reads it)";
    return MaterialLoadKind{folder ? K::TableFromFolder : K::TableFromFile, false, true};
  }
  // Folders and SFZ files both describe several zones; any other path is taken as a single
  // recording.
  if (engine_name == "Sample") return MaterialLoadKind{folder || sfz ? K::ZoneSet : K::Recording, false, false};
  if (engine_name == "Harmonic")
    return "wrong-kind (-32020): " + who + " is on Harmonic, which reads a spectrum, not a Material: give its spectrum B a file";
  return "wrong-kind (-32020): " + who + " is on " + engine_name + ", which reads no Material";
}

helvix::MaterialRef material_record(const helvix::Material& material, std::string_view path) {
  static constexpr const char* kKinds[] = {"table", "recording", "zoneset"};
  helvix::MaterialRef r;
  // The short id is only the first 12 hex digits of the hash. The full content id goes into the
  // hash field, which is the one that requests and statuses look materials up by.
  r.id = "m" + helvix::hex_lower(material.hash).substr(0, 12);
  // Indexed by the value of MaterialKind, so the names must stay in that enum's order. Material
  // requests compare these same texts when they reload a Sound.
  r.kind = kKinds[static_cast<int>(material.kind())];
  r.hash = helvix::material_id_text(material.hash);
  r.name = material.name;
  r.path = std::string(path);
  return r;
}

std::variant<PickedMaterial, std::string> material_pick(const ControlValues& controls, std::string_view target,
                                                        std::string_view path_text) {
  std::variant<MaterialLoadKind, std::string> kind = material_target_check(controls, target, path_text);
  // Refuses an unsuitable target before the path check and before any load job is queued.
  if (auto* refused = std::get_if<std::string>(&kind)) return *refused;
  const std::filesystem::path path(path_text);
  if (!material_path_allowed(path))
    return "not-found (-32023): " + std::string(path_text) +
           " is neither in a folder the user picked nor in the Materials folder";
  Result<helvix::MaterialHandle> loaded = material_load(std::get<MaterialLoadKind>(kind), path);
  if (!loaded) return loaded.error();
  // Recordings for conv1 and the noise targets are returned to the caller without being put in the
  // registry.
  if (target != "conv1" && !ends_with(target, ".noi")) material_register(*loaded);
  // Comes after registration, so whoever reacts to the new number can already find the registered
  // material.
  material_generation_advance();
  return PickedMaterial{*loaded, material_record(**loaded, path_text)};
}

void material_register(const helvix::MaterialHandle& material) {
  // Already registered means already analysed, because an entry is only added below once its
  // analysis exists.
  if (!material || material_registry_get(material->hash)) return;
  helvix::MaterialCache& cache = helvix::material_cache();
  std::shared_ptr<const helvix::MaterialAnalysis> analysis = cache.get_secondary(material->hash);
  if (!analysis) {
    (void)material_load_wait(helvix::job_request::Analyse{material->hash});
    // The job's own result is ignored; whether the analysis is now in the cache is what decides.
    analysis = cache.get_secondary(material->hash);
  }
  // Without an analysis the material stays unregistered, and a later call tries again.
  if (!analysis) return;
  // Works on a copy, since the handle is shared and other holders must not see the material change
  // under them.
  auto registered = std::make_shared<helvix::Material>(*material);
  registered->analysis = std::move(analysis);
  material_registry().add(std::move(registered), cache.path(material->hash).value_or(std::string()));
}

helvix::MaterialAnalysis material_analyse(const helvix::Material& material) {
  using namespace helvix;
  switch (material.kind()) {
    case MaterialKind::Recording: {
      const Recording* rec = material_recording(&material);
      return rec != nullptr ? analyse_vector(*rec) : analysis_without_audio();
    }
    // A Zone set is described by its first member alone; an empty set or a first member that is no
    // recording gets the zero vector.
    case MaterialKind::ZoneSet: {
      const ZoneSet& set = std::get<ZoneSet>(material.payload);
      const Recording* first = set.members.empty() ? nullptr : material_recording(set.members.front().get());
      return first != nullptr ? analyse_vector(*first) : analysis_without_audio();
    }
    case MaterialKind::Table: break;
  }
  // A Table's first frame, one cycle at 48000 Hz.
  const Table& table = std::get<Table>(material.payload);
  Recording cycle;
  cycle.rate = 48000.0f;
  cycle.channels = 1;
  if (!table.levels.empty()) {
    const std::vector<float>& level = table.levels.front();
    cycle.samples.assign(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(level.size(), 2048)));
  }
  MaterialAnalysis a = analyse_vector(cycle);
  const std::size_t n = cycle.samples.size();
  // Only used when the general analysis found no partials. Below 8 samples there are too few
  // harmonics to be worth summing.
  if (a.partials.empty() && n >= 8) {
    // The harmonics of the cycle by a direct Fourier sum.
    struct H {
      float freq, amp, phase;
    };
    std::vector<H> harmonics;
    float largest = 0.0f;
    // Stays under half the sample count and at most 512 harmonics: 2048 samples give min(1023,
    // 512) = 512, and 8 samples give 3.
    const std::size_t top = std::min<std::size_t>(n / 2 - 1, 512);
    for (std::size_t k = 1; k <= top; ++k) {
      double re = 0.0, im = 0.0;
      for (std::size_t m = 0; m < n; ++m) {
        // The product is reduced in integers first, so the angle stays below one turn and keeps
        // its precision: k = 3, m = 1000, n = 2048 gives 3000 % 2048 = 952, or 0.46484375 turns.
        const double turns = static_cast<double>((k * m) % n) / static_cast<double>(n);
        // A quarter turn added to the sine makes it a cosine, so re and im are the two parts of
        // the Fourier sum.
        re += cycle.samples[m] * helvix::sin_turns_f64(turns + 0.25);
        im -= cycle.samples[m] * helvix::sin_turns_f64(turns);
      }
      // A cosine of amplitude 1 sums to n / 2, so the factor 2 / n brings it back to 1.
      const float amp = static_cast<float>(2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n));
      harmonics.push_back({static_cast<float>(static_cast<double>(k) * 48000.0 / static_cast<double>(n)), amp,
                           static_cast<float>(analysis_atan2(im, re))});
      largest = std::max(largest, amp);
    }
    // Drops harmonics 80 dB or more below the largest. The comparison is strict, so a silent
    // cycle, where the largest is 0, keeps none.
    for (const H& h : harmonics)
      if (h.amp > 1e-4f * largest) a.partials.push_back({h.freq, h.amp, h.phase});
  }
  // 48000 / 2048, the pitch of one 2048-sample cycle at that rate; it replaces whatever pitch the
  // analysis arrived at.
  a.pitch_hz = 23.4375f;
  return a;
}

std::string material_status(const nlohmann::json& sound) {
  std::map<helvix::MaterialHash, MaterialStatus> statuses;
  {
    // Copies the map so the lock is not held during the cache lookups and JSON building below.
    std::lock_guard g(g_status_lock);
    statuses = status_map();
  }
  nlohmann::json out = nlohmann::json::array();
  const auto list = sound.is_object() ? sound.find("materials") : sound.end();
  if (!sound.is_object() || list == sound.end() || !list->is_array()) return out.dump();
  for (const nlohmann::json& record : *list) {
    nlohmann::json entry = nlohmann::json::object();
    // Fields the record lacks become null, so each entry has all three keys, even for a record
    // that is not an object.
    for (const char* key : {"id", "name", "kind"}) {
      const auto v = record.is_object() ? record.find(key) : record.end();
      entry[key] = (record.is_object() && v != record.end()) ? *v : nlohmann::json(nullptr);
    }
    const auto h = record.is_object() ? record.find("hash") : record.end();
    const std::optional<helvix::MaterialHash> hash =
        (record.is_object() && h != record.end() && h->is_string()) ? helvix::parse_material_id(h->get<std::string>())
                                                                     : std::nullopt;
    // Falls back to end() without a hash; `known` must be true before the iterator is
    // dereferenced.
    const auto status = hash ? statuses.find(*hash) : statuses.end();
    const bool known = hash && status != statuses.end();
    // The cache outranks the kept status: a cached material reads as loaded even if it was once
    // marked missing. One that is not cached and not marked missing reads as loading, including
    // when its kept status is Loaded or Located.
    if (!hash) {
      entry["state"] = "missing";
    } else if (helvix::material_cache().get(*hash)) {
      if (known && status->second.state == MaterialStatus::State::Located) {
        entry["state"] = "located";
        entry["path"] = status->second.text;
      } else {
        entry["state"] = "loaded";
      }
    } else if (known && status->second.state == MaterialStatus::State::Missing) {
      entry["state"] = "missing";
      if (!status->second.text.empty()) entry["why"] = status->second.text;
    } else {
      entry["state"] = "loading";
    }
    out.push_back(std::move(entry));
  }
  return out.dump();
}

}  // namespace vesk::engine::vesk58
