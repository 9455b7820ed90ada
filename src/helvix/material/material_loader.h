#pragma once
// The background loader: one thread ("helvix-material-loader") takes jobs from an unbounded queue
// one at a time - imports, table and zone-set builds, relinks and analyses - runs them against the
// material cache, and leaves each outcome in a result cell that submitters poll by job id without
// blocking. Dropping the loader stops its thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "helvix/material/material.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_error.h"
#include "helvix/material/material_locate.h"

namespace vesk::helvix {

/// The states of a job, moving only forward.
enum class JobState : std::uint8_t { Queued = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

/// What a build makes.
namespace build_kind {
struct RecordingFromFile {};
struct ZoneSetFromFiles {};
struct TableFromFile {
  std::uint8_t mode = 0;          ///< 0 pitch-synchronous, 1 equal slices, 2 frames as they are
  std::uint64_t frame_count = 0;  ///< frames asked for
};
struct TableFromFiles {};
}  // namespace build_kind
using BuildKind = std::variant<build_kind::RecordingFromFile, build_kind::ZoneSetFromFiles, build_kind::TableFromFile,
                               build_kind::TableFromFiles>;

/// What a job asks for.
namespace job_request {
struct ImportFile {
  std::filesystem::path path;
};
struct Analyse {
  MaterialHash hash{};
};
struct Relocate {
  std::string name;
  MaterialHash hash{};
};
struct Relink {
  std::optional<std::uint64_t> expected_frames;
  std::string name;
  MaterialHash hash{};
  std::uint8_t kind = 255;  ///< 0 asks for a Table
  std::vector<std::filesystem::path> folders;
};
struct Build {
  BuildKind kind;
  std::vector<std::filesystem::path> files;
  std::uint64_t held_bytes = 0;
};
}  // namespace job_request
using JobRequest = std::variant<job_request::ImportFile, job_request::Analyse, job_request::Relocate,
                                job_request::Relink, job_request::Build>;

/// What polling a job answers.
struct JobPoll {
  enum class Kind : std::uint8_t { Pending, Running, Ready, Cancelled, Failed } kind = Kind::Failed;
  float progress = 0.0f;     ///< Running
  MaterialHandle material;   ///< Ready
  std::string text;          ///< Failed
};

/// The analyser the loader runs for analysis jobs.
using AnalyserFn = std::function<MaterialAnalysis(const Material&)>;

/// The id no poll knows (a submission beyond the last job slot).
inline constexpr std::uint64_t kNoJob = UINT64_MAX;

/// Any: the loader's limits: 256 MiB, 256 zones, 600 s.
MaterialLimits default_material_limits() noexcept;

class LoaderShared;

/// The loader handle.
class MaterialLoader {
 public:
  /// CT: starts the thread over a cache (which must outlive the loader).
  explicit MaterialLoader(MaterialCache& cache);
  /// CT: stops the thread: a running job ends Cancelled, queued ones too, later ones never run.
  ~MaterialLoader();
  MaterialLoader(const MaterialLoader&) = delete;
  MaterialLoader& operator=(const MaterialLoader&) = delete;

  /// CT: replaces the analyser.
  void set_analyser(AnalyserFn analyser);
  /// CT: replaces the folders relocation searches.
  void set_folders(std::vector<std::filesystem::path> folders);
  /// CT: replaces the folders (besides an SFZ file's own) that SFZ sample paths may reach.
  void set_roots(std::vector<std::filesystem::path> roots);
  /// CT: queues a job; its id (kNoJob beyond the last slot). Allocates and locks.
  std::uint64_t submit(JobRequest request);
  /// CT: the job's state now, never waiting for the job (it takes short locks and copies text).
  JobPoll poll(std::uint64_t id);
  /// CT: polls every 2 ms (sleeping between) until the job ends or the timeout passes; the last answer.
  JobPoll wait(std::uint64_t id, std::uint64_t seconds, std::uint32_t nanoseconds);
  /// CT: cancels a queued or running job; a finished one gives back its held material. Locks.
  void cancel(std::uint64_t id);
  /// Any: release messages handled so far.
  std::uint64_t released() const noexcept;
  /// CT: stops the thread (also done when dropped); stopping twice joins once.
  void stop();

 private:
  std::shared_ptr<LoaderShared> shared_;
  std::mutex join_lock_;
  std::thread thread_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace vesk::helvix
