#pragma once
// The sample browser's methods for one instance: its open library (behind the instance's samples
// lock), its sample bank, its background scans, and the "plugin.samples" bodies they publish.
//
// Scans run on one worker thread per instance at most: a scan asked for while one runs is folded
// into a single follow-up, so any number of requests never piles up threads. A rescan works on a
// private copy of the library and swaps the new entries in under the lock, so the other methods
// stay answerable while it walks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/protocol/envelopes.h"
#include "host/samples/sample_bank.h"
#include "host/samples/sample_library.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::samples {

/// Sends one body as "plugin.samples" (the sender adds "seq").
using SamplesPublish = std::function<void(nlohmann::json body)>;

/// One instance's samples state.
class InstanceSamples : public std::enable_shared_from_this<InstanceSamples> {
 public:
  /// CT: empty: no library, an empty bank; libraries are kept in `store` (none: the user's samples folder).
  explicit InstanceSamples(std::optional<std::string> store = std::nullopt);
  InstanceSamples(const InstanceSamples&) = delete;
  InstanceSamples& operator=(const InstanceSamples&) = delete;
  ~InstanceSamples();

  SampleBank& bank() noexcept { return bank_; }
  /// Any: the folder the libraries' index files and last.json live in.
  const std::string& store() const noexcept { return store_; }

  /// CT: the state view (no library: {"open": false, "bank": n}).
  nlohmann::json state();
  using Outcome = std::variant<nlohmann::json, protocol::HostError>;
  /// CT: the methods; each fails only as its checks say.
  Outcome search(const nlohmann::json& params);
  Outcome tag(const nlohmann::json& params);
  Outcome kit(const nlohmann::json& params);
  Outcome slot(const nlohmann::json& params);
  Outcome audition(const nlohmann::json& params);
  Outcome load_kit(const nlohmann::json& params);
  /// CT: starts (or folds into the running one) a rescan of the open library; {"scanning": true},
  /// with "busy": true when a scan was already running; an internal error when no thread starts.
  Outcome rescan(SamplesPublish publish);
  /// CT: reopens the folder last.json names (no scan) and starts a rescan; true when one opened.
  bool open_last(SamplesPublish publish);
  /// CT: the end of a folder pick: none publishes {"cancelled": true}; a folder publishes
  /// {"scanning": true, "folder": …} and is opened and scanned by the worker.
  void pick_done(std::optional<std::vector<std::string>> paths, SamplesPublish publish);
  /// CT: the path of a sample of the open library, or none.
  std::optional<std::string> sample_path(std::string_view id);
  /// Any: scans started so far (each run of the worker's job).
  std::uint64_t scans_started() const noexcept { return scans_started_.load(std::memory_order_relaxed); }
  /// CT: waits until no scan runs or is waiting (tests).
  void scans_wait();
  // A scan runs to its end on a detached thread that holds the state, the waiting one after it:
  // a closed instance's folder is still saved and published, and the instance's drop never waits.

 private:
  // A folder pick waiting for the worker.
  struct PendingOpen {
    std::string folder;
    std::uint64_t pick = 0;  // its number among the process's picks
    SamplesPublish publish;
  };
  // Queues a job (an open replaces a waiting open, a rescan a waiting rescan) and starts the
  // worker when none runs; false when a job was already running or waiting. Throws when no
  // thread can be started.
  bool submit(std::optional<std::string> folder, SamplesPublish publish);
  void worker();
  void rescan_job(const SamplesPublish& publish);
  void open_job(const PendingOpen& job);
  protocol::HostError no_folder() const;
  Outcome bank_sample_for(std::string_view id, std::uint32_t rate, std::shared_ptr<const BankSample>& out);

  std::string store_;
  std::mutex mu_;  // the open library
  std::optional<SampleLibrary> library_;
  std::uint64_t generation_ = 0;  // raised when a library is installed
  SampleBank bank_;
  std::mutex jobs_mu_;
  std::condition_variable jobs_idle_;
  bool running_ = false;
  std::optional<PendingOpen> pending_open_;
  std::optional<SamplesPublish> pending_rescan_;
  std::atomic<std::uint64_t> scans_started_{0};
};

/// CT: the instance's samples state, made empty the first time it is asked for.
std::shared_ptr<InstanceSamples> instance_samples(HostDocument& instance);

/// Any: the rate parameter: a non-negative integer held to 8000..192000; anything else 40000.
std::uint32_t rate_param(const nlohmann::json& params);
/// CT: a sample's view as the page sees it.
nlohmann::json sample_view(const SampleLibrary& library, const Entry& entry);
/// CT: a kit's view, its slots' names from a lookup that has run over its slots' ids.
nlohmann::json kit_view(const Kit& kit, const EntryLookup& found);

}  // namespace vesk::host::samples
