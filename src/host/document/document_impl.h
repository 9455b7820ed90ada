#pragma once
// Inside of HostDocument, shared by the .cpp files that build its operations. Not for use outside
// src/host/document.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/bounded_queue.h"
#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"
#include "host/document/rt_document.h"

namespace vesk::host {

using Json = nlohmann::json;

/// One host value sent from the host's threads to the document.
struct HostValue {
  std::uint32_t id = 0;
  double value = 0.0;
};

struct ListenerEntry {
  std::shared_ptr<DocListenerFn> fn;
  bool all_records = false;
};

struct HostDocument::Impl {
  explicit Impl(std::shared_ptr<const PluginDescriptor> d, PluginFormat f, std::vector<Preset> p);

  HostDocument* self = nullptr;

  // ---- identity (fixed) ----
  std::shared_ptr<const PluginDescriptor> descriptor;
  const PluginDescriptor& d;
  PluginFormat format;
  std::vector<Preset> presets;
  std::string instance_id;

  // ---- shared with the realtime side ----
  RtValues values;
  BoundedQueue<PatchMatrix> matrix_q{kMatrixChannel};
  BoundedQueue<std::shared_ptr<const Json>> doc_q{kDocValueChannel};
  BoundedQueue<HostValue> host_q{kHostParamChannel};
  BoundedQueue<std::uint32_t> note_q{kNoteChannel};
  // Newest host value per parameter, and the parameters whose value met a full channel: a drain
  // takes those from here, so the newest host value always reaches the document.
  std::unique_ptr<std::atomic<double>[]> host_latest;
  std::unique_ptr<std::atomic<std::uint64_t>[]> host_overflow;
  std::size_t host_words = 0;
  RtDocument rt;
  TransportSlot transport;
  std::vector<float> last_good;  // audio thread only
  std::atomic<std::uint64_t> revision{0};
  std::atomic<std::uint16_t> yoln_port{0};
  std::atomic<std::uint32_t> editors_open{0};

  // ---- the document state, under mu ----
  mutable std::mutex mu;
  DocumentStore store;
  std::map<std::string, double, std::less<>> live_values;
  std::map<std::string, double, std::less<>> gesture_starts;
  PatchMatrix last_matrix{};
  std::shared_ptr<const Json> last_doc_value;
  std::vector<std::shared_ptr<const Json>> doc_keep;  // every doc value the audio thread may hold
  History history;
  std::uint64_t seq = 0;

  // ---- listeners and delivery ----
  std::mutex listener_mu;
  std::vector<ListenerEntry> listeners;
  std::atomic<std::uint32_t> state_listeners{0};
  bool publishing = false;
  std::mutex delivery_mu;
  std::mutex pending_mu;
  std::vector<ChangeRecord> pending;

  // ---- separately locked ----
  std::mutex hook_mu;
  HostHookFn hook;
  mutable std::mutex name_mu;
  std::string host_name;
  std::mutex events_mu;
  std::vector<HostEvent> events;
  mutable std::mutex picker_mu;
  std::shared_ptr<FilePicker> picker;
  mutable TokenTable tokens;
  std::mutex samples_mu;
  std::shared_ptr<samples::InstanceSamples> samples;

  // ---- helpers; the _locked ones need mu held ----
  PluginState snapshot_locked() const;
  double current_value_locked(const ParamSpec& row) const;
  Result<std::uint64_t> record_locked(std::string_view type, bool reversible, Json payload, Source source);
  ChangeRecord commit_locked(Source source, std::optional<std::string> key);
  void compact_locked();
  void drop_host_values_locked() noexcept;
  /// RT: stores an already sanitised host value, publishes it and queues it for the document.
  void host_value_store(std::uint32_t id, double value) noexcept;
  void deliver(const ChangeRecord& record);
  void notify(const ChangeRecord& record);
  void hook_send(const HostEditEvent& event);
  void host_params_resync(const std::map<std::string, double>& before);
  Status journal_step(bool undo);
  Result<std::uint64_t> state_replace_host(PluginState restored);
};

/// Any: true when two values of a parameter sit at the same single-precision position.
inline bool same_param_value(const ParamSpec& row, double a, double b) noexcept {
  return host_param_position(row, a) == host_param_position(row, b);
}

/// CT: a state.replace row for a whole state, recorded under the host's name.
state::Command state_replace_command(const PluginState& state);

}  // namespace vesk::host
