// The material loader thread and its jobs.

#include "helvix/material/material_loader.h"


#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "base/thread_name.h"
#include "base/unicode.h"
#include "helvix/material/audio_reader.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/decode.h"
#include "base/invariant.h"
#include "helvix/material/table_build.h"
#include "helvix/material/zone_set_build.h"

namespace vesk::helvix {

// The result cell of one job, shared by its slot and the running job.
struct JobCell {
  // Moves from Queued to Running and then to Done, Failed or Cancelled. A queued job may go
  // straight to Cancelled, and one refused by submit straight to Failed.
  std::atomic<std::uint8_t> state{static_cast<std::uint8_t>(JobState::Queued)};
  // Only a request: a running job notices it through should_stop, and the loader thread then sets
  // the final state.
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> progress{0};  // an f32's bits
  // Set once, before the state turns Done or Failed (the release of the state publishes it).
  std::weak_ptr<const Material> outcome;
  // Plain fields, so other threads may read them only after now() has returned Done or Failed.
  bool outcome_material = false;
  std::string outcome_text;
  std::mutex hold_lock;
  // Keeps a finished material from eviction until the first poll, or a cancel, takes it. After
  // that only the weak outcome is left.
  MaterialHandle hold;
  std::atomic<bool> held{false};

  // Cancel and the loader thread may race for a queued job; the compare-and-swap lets just one of
  // them move it on.
  bool advance(JobState from, JobState to) {
    auto expected = static_cast<std::uint8_t>(from);
    return state.compare_exchange_strong(expected, static_cast<std::uint8_t>(to), std::memory_order_acq_rel);
  }
  JobState now() const { return static_cast<JobState>(state.load(std::memory_order_acquire)); }
  void set_progress(float f) { progress.store(std::bit_cast<std::uint32_t>(f), std::memory_order_relaxed); }
  MaterialHandle take_hold() {
    // A cheap test that skips the lock once the handle is gone. Two callers may both pass it, but
    // the second then moves from an emptied handle and gets null.
    if (!held.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard g(hold_lock);
    held.store(false, std::memory_order_release);
    return std::move(hold);
  }
};

namespace {

constexpr int kBuckets = 24;
// The capacity of all 24 buckets together, bucket i having 16 * 2^i slots.
constexpr std::uint64_t kLastId = 268435440;  // 16 x (2^24 - 1)

struct Message {
  // Stop is the default kind, so a bare Message{} ends the thread.
  enum class Kind { Job, Release, Stop } kind = Kind::Stop;
  JobRequest request;
  // Not owned: the cell belongs to the bucket table and lives until LoaderShared is destroyed.
  JobCell* cell = nullptr;
  MaterialHandle released;
};

}  // namespace

// Shared by the MaterialLoader and its thread, and freed by whichever lets go last. Buckets are
// never moved or freed before that, so slot pointers and cells stay valid without a lock.
class LoaderShared {
 public:
  explicit LoaderShared(MaterialCache& c) : cache(c), limits(default_material_limits()) {
    for (auto& b : buckets) b.store(nullptr, std::memory_order_relaxed);
  }
  ~LoaderShared() {
    for (int i = 0; i < kBuckets; ++i) {
      std::atomic<JobCell*>* b = buckets[i].load(std::memory_order_acquire);
      if (b == nullptr) continue;
      // Unused slots hold null, which delete accepts.
      for (std::uint64_t s = 0; s < (std::uint64_t{16} << i); ++s) delete b[s].load(std::memory_order_acquire);
      delete[] b;
    }
  }

  // The slot of a job id, creating its bucket when asked; null beyond the table.
  std::atomic<JobCell*>* slot(std::uint64_t id, bool create) {
    if (id == 0 || id > kLastId) return nullptr;
    // Bucket i starts at id 16 * (2^i - 1) + 1. Id 16 gives q = 1, bucket 0, index 15; id 17 gives
    // q = 2, bucket 1, index 0; id 48 gives q = 3, bucket 1, index 31.
    const std::uint64_t q = (id - 1) / 16 + 1;
    const int i = 63 - std::countl_zero(q);
    std::atomic<JobCell*>* b = buckets[i].load(std::memory_order_acquire);
    if (b == nullptr) {
      if (!create) return nullptr;
      const std::uint64_t n = std::uint64_t{16} << i;
      auto* fresh = new std::atomic<JobCell*>[n];
      for (std::uint64_t s = 0; s < n; ++s) fresh[s].store(nullptr, std::memory_order_relaxed);
      // Two threads may build the same bucket. The loser's exchange loads the winner's pointer
      // into b, and its own array is deleted.
      if (buckets[i].compare_exchange_strong(b, fresh, std::memory_order_acq_rel)) b = fresh;
      else delete[] fresh;
    }
    return &b[id - 1 - 16 * ((std::uint64_t{1} << i) - 1)];
  }

  void send(Message m) {
    {
      std::lock_guard g(queue_lock);
      queue.push_back(std::move(m));
    }
    queue_wake.notify_one();
  }

  // Held by reference, so the cache must outlive the loader and its thread.
  MaterialCache& cache;
  std::atomic<std::atomic<JobCell*>*> buckets[kBuckets];
  // Each lock guards the field of its name. Jobs copy the value out under the shared lock, so a
  // setter does not wait for a long job and a running job keeps the value it copied.
  std::shared_mutex folders_lock, limits_lock, analyser_lock, roots_lock;
  std::vector<std::filesystem::path> folders, roots;
  MaterialLimits limits;
  std::uint64_t held_bytes = 0;
  AnalyserFn analyser;
  // Counts the Release messages the loader thread has handled.
  std::atomic<std::uint64_t> released{0};
  std::atomic<bool> stopping{false};

  std::mutex queue_lock;
  std::condition_variable queue_wake;
  std::deque<Message> queue;
  bool closed = false;  // under queue_lock: the thread has ended
};

namespace {

// The progress object of one job.
class CellProgress final : public JobProgress {
 public:
  CellProgress(JobCell& cell, const LoaderShared& shared) : cell_(cell), shared_(shared) {}
  // True for a cancel of this job or a stop of the whole loader. Nothing interrupts a job by
  // force; it ends where the code asks this.
  bool should_stop() const noexcept override {
    return cell_.cancel.load(std::memory_order_acquire) || shared_.stopping.load(std::memory_order_acquire);
  }
  // NaN is replaced first, because std::clamp would let it through.
  void set_progress(float f) noexcept override { cell_.set_progress(std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f)); }

 private:
  JobCell& cell_;
  const LoaderShared& shared_;
};

using Outcome = MaterialResult<MaterialHandle>;
MaterialError cancelled() { return material_error::Cancelled{}; }

std::string stem_or(const std::filesystem::path& p, const char* fallback) {
  std::filesystem::path n = p.lexically_normal();
  // A path with a trailing slash has an empty filename: "/music/drums/" steps up to "/music/drums"
  // and yields "drums". A bare root still yields nothing and takes the fallback.
  if (n.filename().empty()) n = n.parent_path();
  const std::string s = utf8_lossy(n.stem().string());
  return s.empty() ? fallback : s;
}

Outcome relink_job(LoaderShared& sh, JobProgress& progress, const MaterialLimits& limits, const LocateRequest& request,
                   const std::vector<std::filesystem::path>& folders) {
  const LocateResult located = locate_in_folders(folders, request, limits, progress);
  // Asked before the result is looked at, so a search cut short reports cancelled and not a
  // missing file.
  if (progress.should_stop()) return cancelled();
  if (!located.found)
    return unreadable(request.name + " was not found in the folders searched (" +
                      std::to_string(located.near_misses.size()) + " near misses offered)");
  // Taken before decoding, so that insert can tell whether the file was replaced while it was
  // read.
  const std::optional<FileStamp> read_as = file_stamp(*located.found);
  MaterialResult<Material> decoded = decode_file(*located.found, limits, 0, progress);
  if (!decoded) return std::move(decoded).error();
  Material m = std::move(decoded).value();
  // Kind 0 wants a Table, so the decoded Recording is converted; other kinds keep the Recording.
  // The pointer rec looks into m, so m may be overwritten only once the table is built.
  if (request.kind == 0) {
    const Recording* rec = material_recording(&m);
    if (rec == nullptr) return unreadable("that is not a Recording");
    MaterialResult<Material> table =
        table_from_recording(*rec, 2, 0, m.name, "Relocated from a file", 0, limits.max_bytes, progress);
    if (!table) return std::move(table).error();
    m = std::move(table).value();
  }
  // The last check before the cache is touched: a job cancelled up to here stores nothing.
  if (progress.should_stop()) return cancelled();
  return sh.cache.insert_file(std::move(m), *located.found, read_as);
}

Outcome run_build(LoaderShared& sh, JobProgress& progress, const MaterialLimits& limits, const job_request::Build& b) {
  // Must come before files.front(), which is undefined on an empty list.
  if (b.files.empty()) return unreadable("nothing to import");
  const std::filesystem::path& first = b.files.front();
  const std::optional<FileStamp> read_as = file_stamp(first);  // before the file is read
  if (std::holds_alternative<build_kind::RecordingFromFile>(b.kind)) {
    MaterialResult<Material> m = decode_file(first, limits, b.held_bytes, progress);
    if (!m) return std::move(m).error();
    if (progress.should_stop()) return cancelled();
    return sh.cache.insert_file(std::move(m).value(), first, read_as);
  }
  if (std::holds_alternative<build_kind::ZoneSetFromFiles>(b.kind)) {
    std::vector<std::filesystem::path> roots;
    {
      std::shared_lock g(sh.roots_lock);
      roots = sh.roots;
    }
    // Reuses a cached member of the same id but does not store new ones. They become entries only
    // when insert takes the finished set, so a failed or cancelled build leaves no stray members
    // behind.
    const MaterialIntern intern = [&sh](Material material, const std::filesystem::path&) -> MaterialHandle {
      if (MaterialHandle cached = sh.cache.get(material.hash)) return cached;
      return std::make_shared<const Material>(std::move(material));
    };
    MaterialResult<Material> m = build_zoneset(b.files, limits, b.held_bytes, progress, intern, roots);
    if (!m) return std::move(m).error();
    if (progress.should_stop()) return cancelled();
    // No path is given, since the set comes from several files.
    return sh.cache.insert(std::move(m).value(), std::nullopt, false);
  }
  if (const auto* t = std::get_if<build_kind::TableFromFile>(&b.kind)) {
    MaterialResult<Material> m = decode_file(first, limits, b.held_bytes, progress);
    if (!m) return std::move(m).error();
    // Points into m, which therefore has to stay alive until the table is built.
    const Recording* rec = material_recording(&m.value());
    if (rec == nullptr) return unreadable("that is not a Recording");
    MaterialResult<Material> table = table_from_recording(*rec, t->mode, t->frame_count, m.value().name,
                                                          "Imported from " + m.value().name, b.held_bytes, limits.max_bytes,
                                                          progress);
    if (!table) return std::move(table).error();
    if (progress.should_stop()) return cancelled();
    return sh.cache.insert_file(std::move(table).value(), first, read_as);
  }
  // A Table of one frame per file; a folder stands for the audio files directly inside it. Every
  // file is counted, so the refusal names the true total, but no more than a Table's 256 are kept.
  std::vector<std::filesystem::path> files;
  std::size_t named = 0;
  const auto take = [&files, &named](const std::filesystem::path& f) {
    if (++named <= 256) files.push_back(f);
  };
  for (const std::filesystem::path& p : b.files) {
    if (!is_folder_path(p)) {
      take(p);
      continue;
    }
    Result<std::vector<FolderEntry>> listed = list_folder(p);
    if (!listed) return unreadable(listed.error());
    for (const FolderEntry& e : *listed) {
      // The extension carries its dot: ".wav" is tested as "wav", while an empty one or a lone dot
      // is skipped.
      const std::string ext = e.path.extension().string();
      if (!e.is_folder && ext.size() > 1 && is_audio_extension(std::string_view(ext).substr(1))) take(e.path);
    }
  }
  // Refused before any file is decoded; exactly 256 files still pass.
  if (named > 256)
    return MaterialError{material_error::OverLimit{std::to_string(named) + " files is over the 256 frames of a Table"}};
  std::vector<std::shared_ptr<const Recording>> recordings;
  std::uint64_t bytes = b.held_bytes;
  for (const std::filesystem::path& f : files) {
    MaterialResult<Material> m = decode_file(f, limits, bytes, progress);
    if (!m) return std::move(m).error();
    // Each decoded file raises the count the next one is checked against: with 0 held and two
    // files of 10 MiB done, the third starts at 20 MiB. The Table itself is checked from
    // held_bytes alone.
    bytes += material_byte_size(m.value());
    // The shared pointer is copied, so the samples outlive m.
    recordings.push_back(std::get<std::shared_ptr<const Recording>>(m.value().payload));
  }
  MaterialResult<Material> table = table_from_recordings(
      recordings, stem_or(first, "Table"),
      "Imported " + std::to_string(files.size()) + " files as a Table, a file a frame", b.held_bytes, limits.max_bytes,
      progress);
  if (!table) return std::move(table).error();
  if (progress.should_stop()) return cancelled();
  return sh.cache.insert(std::move(table).value(), std::nullopt, false);
}

Outcome run_request(LoaderShared& sh, JobCell& cell, const JobRequest& request) {
  CellProgress progress(cell, sh);
  MaterialLimits limits;
  {
    std::shared_lock g(sh.limits_lock);
    // Copied once, so the whole job runs under one set of limits.
    limits = sh.limits;
  }
  return std::visit(
      [&](const auto& r) -> Outcome {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, job_request::ImportFile>) {
          // An unchanged file whose material is still cached is answered without decoding.
          MaterialHandle known = sh.cache.lookup_file(r.path);
          if (known) {
            if (progress.should_stop()) return cancelled();
            return known;
          }
          const std::optional<FileStamp> read_as = file_stamp(r.path);  // before the file is read
          MaterialResult<Material> m = decode_file(r.path, limits, sh.held_bytes, progress);
          if (!m) return std::move(m).error();
          if (progress.should_stop()) return cancelled();
          return sh.cache.insert_file(std::move(m).value(), r.path, read_as);
        } else if constexpr (std::is_same_v<R, job_request::Analyse>) {
          // This handle also pins the entry: its use count stays above 1, so it cannot be evicted
          // during the analysis and attach_analysis still finds it.
          MaterialHandle m = sh.cache.get(r.hash);
          if (!m) return unreadable("that Material is not in the cache");
          AnalyserFn analyser;
          {
            std::shared_lock g(sh.analyser_lock);
            analyser = sh.analyser;
          }
          if (!analyser) return unreadable("no analyser is installed");
          progress.set_progress(0.05f);
          // The analyser is given no progress object, so a cancel during it is seen only
          // afterwards, and the finished analysis is then dropped.
          auto analysis = std::make_shared<const MaterialAnalysis>(analyser(*m));
          if (progress.should_stop()) return cancelled();
          sh.cache.attach_analysis(r.hash, std::move(analysis));
          progress.set_progress(1.0f);
          return m;
        } else if constexpr (std::is_same_v<R, job_request::Relocate>) {
          std::vector<std::filesystem::path> folders;
          {
            std::shared_lock g(sh.folders_lock);
            folders = sh.folders;
          }
          // Searches the loader's own folders with no expected frame count. Kind 255 is not 0, so
          // the result stays a Recording.
          return relink_job(sh, progress, limits, LocateRequest{std::nullopt, r.name, r.hash, 255}, folders);
        } else if constexpr (std::is_same_v<R, job_request::Relink>) {
          return relink_job(sh, progress, limits, LocateRequest{r.expected_frames, r.name, r.hash, r.kind}, r.folders);
        } else {
          // Takes the remaining alternative, Build; another request type added without a branch
          // would not compile here.
          return run_build(sh, progress, limits, r);
        }
      },
      request);
}

void complete(JobCell& cell, Outcome outcome) {
  if (outcome.ok()) {
    MaterialHandle m = std::move(outcome).value();
    // The weak copy is made before the strong handle moves into hold, and both are in place before
    // the state turns Done.
    cell.outcome = m;
    cell.outcome_material = true;
    {
      std::lock_guard g(cell.hold_lock);
      cell.hold = std::move(m);
      cell.held.store(true, std::memory_order_release);
    }
    cell.set_progress(1.0f);
    // A plain store is enough: once a job runs, only the loader thread changes its state, as
    // cancel can move only a queued one.
    cell.state.store(static_cast<std::uint8_t>(JobState::Done), std::memory_order_release);
    return;
  }
  const MaterialError& e = outcome.error();
  if (std::holds_alternative<material_error::Cancelled>(e)) {
    cell.state.store(static_cast<std::uint8_t>(JobState::Cancelled), std::memory_order_release);
    return;
  }
  cell.outcome_text = material_error_text(e);
  cell.state.store(static_cast<std::uint8_t>(JobState::Failed), std::memory_order_release);
}

// Takes its own shared_ptr, so the queue and cells last as long as the thread does.
void loader_thread(std::shared_ptr<LoaderShared> sh) {
  name_this_thread("helvix-material-loader");
  for (;;) {
    Message m;
    {
      std::unique_lock g(sh->queue_lock);
      // The predicate covers spurious wake-ups and messages queued before the wait began.
      sh->queue_wake.wait(g, [&] { return !sh->queue.empty(); });
      m = std::move(sh->queue.front());
      sh->queue.pop_front();
    }
    // No job can sit behind the Stop message: submit tests the stopping flag under the queue lock,
    // and stop sets it before sending. Jobs ahead of it still get their turn, with should_stop
    // already true.
    if (m.kind == Message::Kind::Stop) break;
    if (m.kind == Message::Kind::Release) {
      // The handle must go before trim, since an entry can be evicted only when the cache is its
      // last owner.
      m.released.reset();
      sh->released.fetch_add(1, std::memory_order_relaxed);
      sh->cache.trim();
      continue;
    }
    JobCell& cell = *m.cell;
    // Fails when the job was cancelled while queued; it is then skipped.
    if (!cell.advance(JobState::Queued, JobState::Running)) continue;
    std::optional<Outcome> outcome;
    try {
      outcome.emplace(run_request(*sh, cell, m.request));
    } catch (...) {
      outcome.reset();
    }
    if (!outcome) {
      cell.outcome_text = "the job panicked";
      cell.state.store(static_cast<std::uint8_t>(JobState::Failed), std::memory_order_release);
      sh->cache.trim();
      continue;
    }
    complete(cell, std::move(*outcome));
    // Handles let go during the job may have made entries evictable, and dropping a handle does
    // not evict by itself. The new result stays, pinned by the cell's hold.
    sh->cache.trim();
  }
  std::lock_guard g(sh->queue_lock);
  // From here submit fails new jobs and cancel no longer queues handles, as nobody would read
  // them.
  sh->closed = true;
}

}  // namespace

MaterialLimits default_material_limits() noexcept { return MaterialLimits{268435456, 256, 600.0f}; }

MaterialLoader::MaterialLoader(MaterialCache& cache) : shared_(std::make_shared<LoaderShared>(cache)) {
  try {
    thread_ = std::thread(loader_thread, shared_);
  } catch (const std::exception& e) {
    broken_invariant("the loader thread could not be started", e.what());
  }
}

MaterialLoader::~MaterialLoader() { stop(); }

void MaterialLoader::stop() {
  // Set before the Stop message, so the running job can end early and submit refuses new work. The
  // join lock makes a second caller wait until the thread has ended and then find nothing to join,
  // so the destructor may repeat the call.
  shared_->stopping.store(true, std::memory_order_release);
  std::lock_guard g(join_lock_);
  if (!thread_.joinable()) return;
  shared_->send(Message{});
  thread_.join();
}

void MaterialLoader::set_analyser(AnalyserFn analyser) {
  // Waits only for a job copying the analyser, not for a running analysis, which finishes with the
  // old one.
  std::unique_lock g(shared_->analyser_lock);
  shared_->analyser = std::move(analyser);
}

void MaterialLoader::set_folders(std::vector<std::filesystem::path> folders) {
  std::unique_lock g(shared_->folders_lock);
  shared_->folders = std::move(folders);
}

void MaterialLoader::set_roots(std::vector<std::filesystem::path> roots) {
  std::unique_lock g(shared_->roots_lock);
  shared_->roots = std::move(roots);
}

std::uint64_t MaterialLoader::submit(JobRequest request) {
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  // Ids are never reused. Once the table is used up, no cell is made and kNoJob is returned.
  std::atomic<JobCell*>* slot = shared_->slot(id, true);
  if (slot == nullptr) return kNoJob;
  auto* cell = new JobCell;
  // Stored in the table before the job is queued, so a poll of the returned id finds the cell; the
  // table owns it from here.
  slot->store(cell, std::memory_order_release);
  {
    std::lock_guard g(shared_->queue_lock);
    if (!shared_->closed && !shared_->stopping.load(std::memory_order_acquire)) {
      Message m;
      m.kind = Message::Kind::Job;
      m.request = std::move(request);
      m.cell = cell;
      shared_->queue.push_back(std::move(m));
      shared_->queue_wake.notify_one();
      return id;
    }
  }
  // The cell was never queued, so nothing else writes to it. The caller still gets a usable id,
  // whose poll tells the reason.
  cell->outcome_text = "the loader has stopped";
  cell->state.store(static_cast<std::uint8_t>(JobState::Failed), std::memory_order_release);
  return id;
}

JobPoll MaterialLoader::poll(std::uint64_t id) {
  JobPoll p;
  std::atomic<JobCell*>* slot = shared_->slot(id, false);
  JobCell* cell = slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
  if (cell == nullptr) {
    p.text = "unknown job";
    return p;
  }
  switch (cell->now()) {
    case JobState::Queued: p.kind = JobPoll::Kind::Pending; break;
    case JobState::Running:
      p.kind = JobPoll::Kind::Running;
      p.progress = std::bit_cast<float>(cell->progress.load(std::memory_order_relaxed));
      break;
    case JobState::Cancelled: p.kind = JobPoll::Kind::Cancelled; break;
    // The first poll takes the strong handle, and later ones succeed only while the cache or
    // another holder keeps the material alive.
    case JobState::Done:
      if (!cell->outcome_material) {
        p.text = "lost result";
      } else if (MaterialHandle h = cell->take_hold()) {
        p.kind = JobPoll::Kind::Ready;
        p.material = std::move(h);
      } else if (MaterialHandle w = cell->outcome.lock()) {
        p.kind = JobPoll::Kind::Ready;
        p.material = std::move(w);
      } else {
        p.text = "the Material has since been dropped from the cache";
      }
      break;
    case JobState::Failed: p.text = cell->outcome_text.empty() ? "failed" : cell->outcome_text; break;
  }
  return p;
}

JobPoll MaterialLoader::wait(std::uint64_t id, std::uint64_t seconds, std::uint32_t nanoseconds) {
  const auto start = std::chrono::steady_clock::now();
  // The cap of 2^30 seconds is about 1.07e18 nanoseconds, which fits the signed 64-bit count the
  // sum is converted to.
  const auto timeout = std::chrono::seconds(std::min<std::uint64_t>(seconds, 1u << 30)) + std::chrono::nanoseconds(nanoseconds);
  for (;;) {
    JobPoll p = poll(id);
    const bool open = p.kind == JobPoll::Kind::Pending || p.kind == JobPoll::Kind::Running;
    // The poll comes before the clock test, so a zero timeout still polls once. That poll may take
    // the held material, which is handed on in p.
    if (!open || std::chrono::steady_clock::now() - start >= timeout) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void MaterialLoader::cancel(std::uint64_t id) {
  std::atomic<JobCell*>* slot = shared_->slot(id, false);
  JobCell* cell = slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
  if (cell == nullptr) return;
  // Set first, so a job the loader thread has just started still sees the request. If it is still
  // queued, the next line ends it at once.
  cell->cancel.store(true, std::memory_order_release);
  cell->advance(JobState::Queued, JobState::Cancelled);
  if (cell->now() == JobState::Done) {
    if (MaterialHandle h = cell->take_hold()) {
      Message m;
      // The handle is dropped on the loader thread, so freeing the material and evicting do not
      // burden the caller.
      m.kind = Message::Kind::Release;
      m.released = std::move(h);
      // Declared after m, so if the loader has closed, the handle is dropped only once the lock is
      // released.
      std::lock_guard g(shared_->queue_lock);
      if (!shared_->closed) {
        shared_->queue.push_back(std::move(m));
        shared_->queue_wake.notify_one();
      }
    }
  }
}

std::uint64_t MaterialLoader::released() const noexcept { return shared_->released.load(std::memory_order_relaxed); }

}  // namespace vesk::helvix
