#include "host/samples/samples_commands.h"

#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "host/document/host_document.h"
#include "host/files/file_io.h"
#include "host/files/folder_grants.h"
#include "host/files/json_params.h"
#include "host/files/user_folders.h"
#include "host/samples/sample_kits.h"
#include "host/samples/sample_scan.h"
#include "host/samples/sample_search.h"
#include "host/samples/sample_tags.h"
#include "host/samples/wav_reader.h"

namespace vesk::host::samples {
namespace {

using Json = nlohmann::json;
using protocol::HostError;

constexpr std::size_t kStateTags = 80;
constexpr std::uint64_t kSearchRows = 200;
constexpr std::uint64_t kLastFileCap = 65536;

using files::json_bool_member;
using files::json_member;
using files::json_string_member;
using files::json_unsigned_member;

HostError invalid(std::string text) { return HostError::invalid(std::move(text)); }

Json tag_pairs(const SampleLibrary& library) {
  Json pairs = Json::array();
  const auto counts = tag_counts(library);
  for (std::size_t i = 0; i < counts.size() && i < kStateTags; ++i) pairs.push_back(Json::array({counts[i].first, counts[i].second}));
  return pairs;
}

Json kit_views(const SampleLibrary& library) {
  EntryLookup slots;
  for (const Kit& k : library.kits)
    for (const auto& s : k.slots)
      if (s) slots.want(*s);
  slots.run(library);
  Json kits = Json::array();
  for (const Kit& k : library.kits) kits.push_back(kit_view(k, slots));
  return kits;
}

Json state_view(const std::optional<SampleLibrary>& library, std::uint64_t bank) {
  if (!library) return Json{{"open", false}, {"bank", bank}};
  std::string name(files::path_last_component(library->root));
  if (name.empty()) name = "samples";
  return Json{{"open", true},
              {"name", files::path_text(name)},
              {"count", library->entries.size()},
              {"unsupported", library->unsupported.size()},
              {"tags", tag_pairs(*library)},
              {"kits", kit_views(*library)},
              {"bank", bank}};
}

Json progress_body(const ScanProgress& p) {
  return Json{{"scanning", true},
              {"phase", p.phase == ScanProgress::Phase::Walking ? "walking" : "reading"},
              {"files", p.files},
              {"bytes", p.bytes},
              {"toRead", p.to_read},
              {"done", p.done},
              {"filesDone", p.files_done},
              {"current", p.current}};
}

Json scan_body(Json state, const ScanReport& r) {
  state["scan"] = Json{{"found", r.found}, {"added", r.added}, {"changed", r.changed}, {"removed", r.removed}, {"truncated", r.truncated}};
  return state;
}

std::string last_file(const std::string& store) { return store + "/last.json"; }

// Folder picks are numbered across the process, and last.json names the newest one whose scan
// ended: a closed instance's scan, which runs to its end, never writes over a newer pick's folder.
std::atomic<std::uint64_t> g_picks{0};

void last_file_write(const std::string& store, std::uint64_t pick, const std::string& text) {
  static auto* mu = new std::mutex;  // never freed, as the file registry below
  static auto* written = new std::map<std::string, std::uint64_t>;
  std::lock_guard lock(*mu);
  std::uint64_t& newest = (*written)[store];
  if (pick < newest) return;
  newest = pick;
  (void)files::file_replace(last_file(store), text);
}

// Instances on one root share its library file. Reading what another saved, editing on top of it
// and saving must not interleave with another instance doing the same, or one of the two edits is
// lost (and two new kits can get one id). The lock is per file; the registry is never freed, so a
// scan worker ending late never meets a destroyed one.
std::mutex& library_file_mutex(const std::string& path) {
  static auto* registry_mu = new std::mutex;
  static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard lock(*registry_mu);
  auto& slot = (*registry)[path];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The library file held from reading it to saving it: the file's mutex against this process's other
// instances, then its edit lock against other processes' (a host may run each instance in a process
// of its own); the store folder is made first so that the lock file can be.
struct LibraryFileHold {
  explicit LibraryFileHold(const SampleLibrary& library)
      : path(library_file_path(library).value_or(std::string())),
        in_process(library_file_mutex(path)),
        across_processes((library.store && files::folders_make(*library.store)) ? path : std::string()) {
    // Every writer of the two files holds this lock: a temporary file of theirs still there was left
    // by a process that died between its write and its rename (a killed host), and only takes room.
    if (across_processes.held()) {
      (void)files::file_temporaries_remove(path);
      if (const auto index = index_file_path(library)) (void)files::file_temporaries_remove(*index);
    }
  }
  std::string path;
  std::lock_guard<std::mutex> in_process;
  files::FileEditLock across_processes;
};

}  // namespace

std::shared_ptr<InstanceSamples> instance_samples(HostDocument& instance) {
  return instance.samples_state([] { return std::make_shared<InstanceSamples>(); });
}

std::uint32_t rate_param(const Json& params) {
  const auto rate = json_unsigned_member(params, "rate");
  if (!rate) return 40000;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*rate, 8000, 192000));
}

Json sample_view(const SampleLibrary& library, const Entry& e) {
  Json peaks = Json::array();
  for (const float p : e.peaks) {
    const float v = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
    peaks.push_back(static_cast<int>(std::lround(v * 100.0f)));
  }
  return Json{{"id", e.id},
              {"name", e.name},
              {"folder", e.folder},
              {"secs", std::round(e.secs * 1000.0) / 1000.0},
              {"rate", e.rate},
              {"ch", e.channels},
              {"bits", e.bits},
              {"peaks", std::move(peaks)},
              {"tags", entry_tags(library, e)},
              {"own", user_tags(library, e.id)},
              {"kits", kits_holding(library, e.id)}};
}

Json kit_view(const Kit& k, const EntryLookup& found) {
  Json slots = Json::array();
  Json names = Json::array();
  std::uint64_t filled = 0;
  for (const auto& s : k.slots) {
    if (!s) {
      slots.push_back(nullptr);
      names.push_back(nullptr);
      continue;
    }
    ++filled;
    slots.push_back(*s);
    const Entry* e = found.find(*s);
    names.push_back(e != nullptr ? Json(e->name) : Json(nullptr));
  }
  return Json{{"id", k.id}, {"name", k.name}, {"tags", k.tags}, {"slots", std::move(slots)}, {"filled", filled}, {"names", std::move(names)}};
}

InstanceSamples::InstanceSamples(std::optional<std::string> store)
    : store_(store ? std::move(*store) : files::samples_folder()) {}

// A running scan holds the state: it goes once no scan runs, and its last owner never waits for one.
InstanceSamples::~InstanceSamples() = default;

HostError InstanceSamples::no_folder() const { return invalid("no samples folder is open"); }

Json InstanceSamples::state() {
  std::lock_guard lock(mu_);
  return state_view(library_, bank_.version());
}

InstanceSamples::Outcome InstanceSamples::search(const Json& params) {
  std::lock_guard lock(mu_);
  if (!library_) return no_folder();
  const std::string q = json_string_member(params, "q").value_or("");
  const std::uint64_t limit = std::min(json_unsigned_member(params, "limit").value_or(kSearchRows), kSearchRows);
  const std::uint64_t offset = json_unsigned_member(params, "offset").value_or(0);
  const auto matches = library_search(*library_, q);
  Json rows = Json::array();
  for (std::uint64_t i = offset; i < matches.size() && rows.size() < limit; ++i) rows.push_back(sample_view(*library_, *matches[i]));
  return Json{{"total", matches.size()}, {"offset", offset}, {"rows", std::move(rows)}};
}

InstanceSamples::Outcome InstanceSamples::tag(const Json& params) {
  std::lock_guard lock(mu_);
  if (!library_) return no_folder();
  const auto tag_text = json_string_member(params, "tag");
  if (!tag_text) return invalid("tag: expected a string");
  std::vector<std::string> ids;
  if (const Json* list = json_member(params, "ids"); list != nullptr && list->is_array()) {
    for (const Json& v : *list)
      if (v.is_string()) ids.push_back(v.get<std::string>());
  } else if (auto one = json_string_member(params, "id")) {
    ids.push_back(std::move(*one));
  }
  const bool on = json_bool_member(params, "on", true);
  const LibraryFileHold file_lock(*library_);
  // Another instance on this root may have saved since: the edit goes on top of what it saved.
  (void)library_refresh(*library_);
  const std::uint64_t changed = on ? tag_samples(*library_, ids, *tag_text) : untag_samples(*library_, ids, *tag_text);
  if (changed > 0) (void)library_save(*library_);
  const EntryLookup found = EntryLookup::of(*library_, ids);
  Json rows = Json::array();
  for (const std::string& id : ids)
    if (const Entry* e = found.find(id)) rows.push_back(sample_view(*library_, *e));
  return Json{{"changed", changed}, {"rows", std::move(rows)}, {"tags", tag_pairs(*library_)}};
}

InstanceSamples::Outcome InstanceSamples::kit(const Json& params) {
  std::lock_guard lock(mu_);
  if (!library_) return no_folder();
  const auto op = json_string_member(params, "op");
  if (!op) return invalid("op: expected create, rename, delete, slot or tag");
  const std::string id = json_string_member(params, "id").value_or("");
  SampleLibrary& lib = *library_;
  const LibraryFileHold file_lock(lib);
  (void)library_refresh(lib);  // as a tag edit does
  if (*op == "create") {
    const std::string created =
        kit_create(lib, json_string_member(params, "name").value_or(""), json_unsigned_member(params, "slots").value_or(12));
    (void)library_save(lib);
    return Json{{"id", created}, {"kits", kit_views(lib)}};
  }
  bool done = false;
  if (*op == "rename") {
    done = kit_rename(lib, id, json_string_member(params, "name").value_or(""));
  } else if (*op == "delete") {
    done = kit_delete(lib, id);
  } else if (*op == "slot") {
    const auto slot = json_unsigned_member(params, "slot");
    if (!slot) return invalid("slot: expected a slot number");
    done = kit_set_slot(lib, id, *slot, json_string_member(params, "sample"));
  } else if (*op == "tag") {
    done = kit_tag(lib, id, json_string_member(params, "tag").value_or(""), json_bool_member(params, "on", true));
  } else {
    return invalid("op: unknown kit operation " + *op);
  }
  if (!done) return invalid("the kit, the slot or the sample is not there");
  (void)library_save(lib);
  return Json{{"kits", kit_views(lib)}};
}

InstanceSamples::Outcome InstanceSamples::bank_sample_for(std::string_view id, std::uint32_t rate,
                                                          std::shared_ptr<const BankSample>& out) {
  const Entry* e = find_entry(*library_, id);
  std::string name = e != nullptr ? e->name : std::string();
  auto audio = load_sample(*library_, id);
  if (!audio) return invalid(audio.error());
  out = std::make_shared<const BankSample>(bank_sample_from(std::move(name), *audio, rate));
  return Json(nullptr);
}

InstanceSamples::Outcome InstanceSamples::slot(const Json& params) {
  const auto slot_number = json_unsigned_member(params, "slot");
  // The bank has as many slots as a kit; a larger number would only grow the list.
  if (!slot_number || *slot_number >= kKitSlotCap) return invalid("slot: expected a voice number");
  std::shared_ptr<const BankSample> sample;
  if (const auto id = json_string_member(params, "sample")) {
    std::lock_guard lock(mu_);
    if (!library_) return no_folder();
    auto built = bank_sample_for(*id, rate_param(params), sample);
    if (std::holds_alternative<HostError>(built)) return built;
  }
  bank_.set_slot(*slot_number, std::move(sample));
  return Json{{"bank", bank_.version()}};
}

InstanceSamples::Outcome InstanceSamples::audition(const Json& params) {
  const auto id = json_string_member(params, "id");
  if (!id) return invalid("id: expected a sample id");
  std::shared_ptr<const BankSample> sample;
  {
    std::lock_guard lock(mu_);
    if (!library_) return no_folder();
    auto built = bank_sample_for(*id, rate_param(params), sample);
    if (std::holds_alternative<HostError>(built)) return built;
  }
  bank_.set_audition(std::move(sample));
  return Json{{"ok", true}};
}

InstanceSamples::Outcome InstanceSamples::load_kit(const Json& params) {
  std::vector<std::shared_ptr<const BankSample>> slots;
  std::string name;
  std::uint64_t loaded = 0;
  {
    std::lock_guard lock(mu_);
    if (!library_) return no_folder();
    const auto id = json_string_member(params, "id");
    if (!id) return invalid("id: expected a kit id");
    const Kit* k = find_kit(std::as_const(*library_), *id);
    if (k == nullptr) return invalid("no such kit");
    name = k->name;
    const std::uint32_t rate = rate_param(params);
    for (const auto& s : k->slots) {
      // The bank keeps the first kKitSlotCap slots: a kit of a file edited by hand may list far more,
      // and decoding those only to drop them could take more memory than the host has.
      if (slots.size() == kKitSlotCap) break;
      std::shared_ptr<const BankSample> sample;
      if (s) {
        auto built = bank_sample_for(*s, rate, sample);
        if (std::holds_alternative<HostError>(built)) return built;
        ++loaded;
      }
      slots.push_back(std::move(sample));
    }
  }
  bank_.replace_slots(std::move(slots));
  return Json{{"kit", name}, {"loaded", loaded}, {"bank", bank_.version()}};
}

std::optional<std::string> InstanceSamples::sample_path(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!library_) return std::nullopt;
  return samples::sample_path(*library_, id);
}

// ---- scans ---------------------------------------------------------------------------------

bool InstanceSamples::submit(std::optional<std::string> folder, SamplesPublish publish) {
  std::unique_lock lock(jobs_mu_);
  const bool was_busy = running_;
  if (folder) pending_open_ = PendingOpen{std::move(*folder), g_picks.fetch_add(1, std::memory_order_relaxed) + 1, std::move(publish)};
  else pending_rescan_ = std::move(publish);
  if (running_) return false;
  running_ = true;
  try {
    // The worker holds the state: a scan runs to its end on its own thread, and whoever drops the
    // state (the host's thread, at an instance's release) never waits for a walk, a save or the
    // library file's lock that another process holds.
    std::thread([self = shared_from_this()] { self->worker(); }).detach();
  } catch (...) {
    running_ = false;
    pending_open_.reset();
    pending_rescan_.reset();
    jobs_idle_.notify_all();
    throw;
  }
  return !was_busy;
}

void InstanceSamples::worker() {
  for (;;) {
    std::optional<PendingOpen> open;
    std::optional<SamplesPublish> rescan;
    {
      std::lock_guard lock(jobs_mu_);
      if (pending_open_) {
        open = std::move(pending_open_);
        pending_open_.reset();
      } else if (pending_rescan_) {
        rescan = std::move(pending_rescan_);
        pending_rescan_.reset();
      } else {
        running_ = false;
        jobs_idle_.notify_all();
        return;
      }
    }
    scans_started_.fetch_add(1, std::memory_order_relaxed);
    try {
      if (open) open_job(*open);
      else rescan_job(*rescan);
    } catch (const std::exception&) {
      // A job that fails publishes nothing; the worker goes on with the next one.
    }
  }
}

void InstanceSamples::scans_wait() {
  std::unique_lock lock(jobs_mu_);
  jobs_idle_.wait(lock, [&] { return !running_; });
}

void InstanceSamples::rescan_job(const SamplesPublish& publish) {
  SampleLibrary copy;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (!library_) return;  // nothing open: the job ends without an event
    copy.root = library_->root;
    copy.entries = library_->entries;
    generation = generation_;
  }
  const ScanReport report = library_scan(copy, [&](const ScanProgress& p) { if (publish) publish(progress_body(p)); });
  Json body;
  {
    std::lock_guard lock(mu_);
    // Kits and tags edited during the walk stay: only the scan's own fields are swapped in, and
    // only into the library that was scanned.
    if (!library_ || generation_ != generation) return;
    library_->entries = std::move(copy.entries);
    library_->unsupported = std::move(copy.unsupported);
    const LibraryFileHold file_lock(*library_);
    (void)library_refresh(*library_);  // the kits and tags another instance saved meanwhile stay too
    (void)library_save(*library_);
    body = scan_body(state_view(library_, bank_.version()), report);
  }
  if (publish) publish(std::move(body));
}

void InstanceSamples::open_job(const PendingOpen& job) {
  const std::string& folder = job.folder;
  const SamplesPublish& publish = job.publish;
  SampleLibrary library = library_open(folder, store_);
  const ScanReport report = library_scan(library, [&](const ScanProgress& p) { if (publish) publish(progress_body(p)); });
  {
    const LibraryFileHold file_lock(library);
    (void)library_refresh(library);  // a long walk: another instance may have saved kits or tags meanwhile
    (void)library_save(library);
  }
  if (files::folders_make(store_)) {
    std::string text = "{\"root\":";
    append_json_string(text, files::path_text(folder));
    text += "}";
    last_file_write(store_, job.pick, text);
  }
  Json body;
  {
    std::lock_guard lock(mu_);
    library_ = std::move(library);
    ++generation_;
    body = scan_body(state_view(library_, bank_.version()), report);
  }
  if (publish) publish(std::move(body));
}

InstanceSamples::Outcome InstanceSamples::rescan(SamplesPublish publish) {
  try {
    const bool started = submit(std::nullopt, std::move(publish));
    if (started) return Json{{"scanning", true}};
    return Json{{"scanning", true}, {"busy", true}};
  } catch (const std::exception& e) {
    return HostError::internal(std::string("cannot start a scan: ") + e.what());
  }
}

bool InstanceSamples::open_last(SamplesPublish publish) {
  auto text = files::file_read_regular(last_file(store_), kLastFileCap);
  const auto* bytes = std::get_if<std::string>(&text);
  if (bytes == nullptr) return false;
  const Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object() || !doc.contains("root") || !doc["root"].is_string()) return false;
  const std::string root = doc["root"].get<std::string>();
  if (!files::folder_exists(root)) return false;
  files::folders_grant({root});  // picked by the user in an earlier session
  {
    SampleLibrary library = library_open(root, store_);
    std::lock_guard lock(mu_);
    library_ = std::move(library);
    ++generation_;
  }
  try {
    (void)submit(std::nullopt, std::move(publish));
  } catch (const std::exception&) {
    // The library is open; only its rescan did not start.
  }
  return true;
}

void InstanceSamples::pick_done(std::optional<std::vector<std::string>> paths, SamplesPublish publish) {
  if (!paths || paths->empty()) {
    if (publish) publish(Json{{"cancelled", true}});
    return;
  }
  const std::string folder = paths->front();
  files::folders_grant({folder});  // the voice may read materials in the library the user picked
  if (publish) publish(Json{{"scanning", true}, {"folder", files::path_text(folder)}});
  try {
    (void)submit(folder, publish);
  } catch (const std::exception&) {
    // No thread: the page is told the scan ended with nothing, instead of waiting on "scanning".
    if (publish) publish(Json{{"scanning", false}, {"folder", files::path_text(folder)}, {"error", "cannot start a scan"}});
  }
}

}  // namespace vesk::host::samples
