#pragma once
// Inside of HostDocument, shared by the .cpp files that build its operations. Not for use outside
// src/host/document.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/bounded_queue.h"
#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"
#include "host/document/rt_document.h"
#include "host/document/state_half.h"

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
  bool owned = false;              ///< installed once for `owner` (listen_for)
  std::weak_ptr<const void> owner{};
};

/// A reversible command recorded through the state half: its journal row and its payload's size.
struct JournalMark {
  std::uint64_t seq = 0;
  std::uint64_t bytes = 0;
};

/// The open command group.
struct OpenGroup {
  std::string label;
  PluginState shadow;  // the committed state at begin with every accepted op replayed on it
  // Values from the realtime side meanwhile, the newest per key: a group held open under automation
  // must not grow with every block.
  std::map<std::string, double, std::less<>> received_values;
  std::vector<Json> ops;  // {"type","payload"}
  std::map<std::string, double, std::less<>> live_values_at_begin;
  std::uint64_t bytes = 0;
  bool over = false;  // overflowed: accepts nothing more
  bool committed_moved = false;  // a command outside the group (a load) changed the committed state
};

/// The open browse run.
struct BrowseRun {
  PluginState base;     // the visible state when the run began
  PluginState current;  // the latest step's Sound
  std::string name;
  std::vector<std::string> texts;
  std::uint32_t count = 0;
};

struct Bookmark {
  std::string label;
  std::string text;  // the state as canonical compact text
  std::uint64_t seq = 0;
};

struct Branch {
  std::string label;
  std::string text;  // the abandoned line's tip state as canonical compact text
  std::uint64_t id = 0;
  std::uint64_t rows = 0;
  std::uint64_t at_seq = 0;
};

/// Set at most once, then read with one acquire load.
class InstanceCell {
 public:
  /// Any: whether the cell has been set (to an instance or to nothing).
  bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }
  /// Any: the instance; null while unset or when set to nothing.
  const std::shared_ptr<EngineInstance>& get() const noexcept {
    static const std::shared_ptr<EngineInstance> none;
    return is_set() ? value_ : none;
  }
  /// CT: sets the cell unless it is set already (the value is then dropped).
  void set_once(std::shared_ptr<EngineInstance> value) {
    std::lock_guard lock(setting_);
    if (set_.load(std::memory_order_relaxed)) return;
    value_ = std::move(value);
    set_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> set_{false};
  std::mutex setting_;
  std::shared_ptr<EngineInstance> value_;
};

/// Capacity of the channel of editor notes for a half's engine.
inline constexpr std::size_t kEngineQueue = 1024;
/// The most bookmarks, branches and branch bytes a document keeps.
inline constexpr std::size_t kBookmarkLimit = 16;
inline constexpr std::size_t kBranchLimit = 8;
inline constexpr std::uint64_t kBranchTextLimit = 1048576;
inline constexpr std::uint64_t kBranchBytesLimit = 8388608;
/// Labels of groups and bookmarks keep this many characters.
inline constexpr std::size_t kLabelChars = 64;
/// A preset name is kept to this many characters, whoever gives it.
inline constexpr std::size_t kPresetNameChars = 256;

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
  // How many values the host stored per parameter (raised after each store), and, under mu, that
  // count as the last change of the document to the parameter published it: a host value the
  // count already held when the document changed the parameter is older than that change.
  std::unique_ptr<std::atomic<std::uint64_t>[]> host_stamp;
  std::vector<std::uint64_t> doc_stamp;
  std::size_t host_words = 0;
  RtDocument rt;
  TransportSlot transport;
  std::vector<float> last_good;  // audio thread only
  std::atomic<std::uint64_t> revision{0};
  std::atomic<std::uint16_t> yoln_port{0};
  std::atomic<std::uint32_t> editors_open{0};

  // ---- the engine state half (fixed at construction unless stated) ----
  std::shared_ptr<PluginEngine> engine;
  HalfTables half;                     // the half's tapers and declared commands, asked once
  std::span<const ParamTaper> tapers;  // half.tapers
  InstanceCell engine_instance;        // set once, when the document is complete
  std::unique_ptr<std::atomic<std::uint64_t>[]> changed_bits;  // parameters the host moved (with a half)
  BoundedQueue<EngineNoteEvent> engine_queue{kEngineQueue};
  SharedStatus status;

  // One drain of the host's values at a time, taken before mu: a value one drain has taken off the
  // channel and not yet committed would be missed by another (a save right after a block would keep
  // the older value).
  std::mutex drain_mu;

  // ---- the document state, under mu ----
  mutable std::mutex mu;
  DocumentStore store;
  std::map<std::string, double, std::less<>> live_values;
  std::map<std::string, double, std::less<>> gesture_starts;
  PatchMatrix last_matrix{};
  std::vector<double> published;  // by parameter id: the value the last commit published for it
  std::shared_ptr<const Json> last_doc_value;
  std::vector<std::shared_ptr<const Json>> doc_keep;  // every doc value the audio thread may hold
  History history;
  std::uint64_t seq = 0;
  // with a state half:
  std::optional<OpenGroup> group;
  std::vector<ChangeRecord> group_pending_records;
  std::optional<BrowseRun> browse;
  std::vector<Bookmark> bookmarks;
  std::vector<Branch> branches;
  std::uint64_t branch_counter = 0;
  std::vector<JournalMark> undo_marks;  // oldest first; the last is undone next
  std::vector<JournalMark> redo_marks;  // the last is redone next
  std::optional<PluginState> tip_state;
  std::uint64_t journal_bytes = 0;
  bool compacted = false;

  // ---- the state's text, written once per revision ----
  std::mutex state_text_mu;
  std::uint64_t state_text_revision = 0;
  std::shared_ptr<const std::string> state_text;  // null until written
  /// The state text of a revision when it was written, else null.
  std::shared_ptr<const std::string> text_cached(std::uint64_t revision);
  /// Writes a state's text for a revision and keeps it unless a newer one is kept.
  std::shared_ptr<const std::string> text_write(const PluginState& state, std::uint64_t revision);

  // ---- listeners and delivery ----
  std::mutex listener_mu;
  std::vector<ListenerEntry> listeners;
  std::atomic<std::uint32_t> state_listeners{0};
  std::mutex delivery_mu;
  std::mutex pending_mu;
  std::vector<ChangeRecord> pending;

  // ---- separately locked ----
  std::mutex hook_mu;
  HostHookFn hook;
  std::vector<std::uint64_t> perform_revisions;  // by parameter id: the revision of its last value sent (hook_mu)
  mutable std::mutex name_mu;
  std::string host_name;
  mutable std::mutex events_mu;
  std::vector<HostEvent> events;
  mutable std::mutex picker_mu;
  std::shared_ptr<FilePicker> picker;
  mutable TokenTable tokens;
  std::mutex samples_mu;
  std::shared_ptr<samples::InstanceSamples> samples;

  // ---- helpers; the _locked ones need mu held ----
  /// The state every read sees: the open group's shadow, else the browse run's Sound, else the store's.
  const PluginState& visible_locked() const;
  PluginState snapshot_locked() const;
  double current_value_locked(const ParamSpec& row) const;
  Result<std::uint64_t> record_locked(std::string_view type, bool reversible, Json payload, Source source);
  /// Which published values a commit writes: the one changed parameter or those the change moved
  /// (a host value stored since keeps its slot), every one (a restored state replaces them all), or
  /// none (a host value taken into the document: its slot already holds it).
  enum class Publish : std::uint8_t { Moved, All, Held };
  ChangeRecord commit_locked(Source source, std::optional<std::string> key, Publish publish = Publish::Moved);
  void compact_locked();
  void drop_host_values_locked() noexcept;
  /// CT: the ids of the parameters the host stored since the last take (queued or past a full
  /// queue), ascending.
  std::vector<std::uint32_t> host_ids_take();
  /// CT: takes the newest value the host stored for a parameter into the document, unless a change
  /// of the document made after it (a page, a preset, undo, the host's own main thread) has
  /// superseded it, or an open gesture holds the parameter (then the gesture's value is published
  /// again). The change it made, for the caller to deliver.
  std::optional<ChangeRecord> host_value_take(const ParamSpec& row);
  /// Drops what the host and the realtime side reported but the document has not taken yet.
  void discard_pending_values_locked() noexcept;

  // ---- with a state half ----
  bool present() const noexcept { return engine && engine_instance.get(); }
  std::shared_ptr<HostDocument> strong() const;
  EngineLimits limits() const;
  std::uint8_t note_flag(std::uint32_t id) const noexcept;
  HostResult<std::uint64_t> record_engine_locked(std::string_view type, bool reversible, Json payload, Source source);
  std::optional<protocol::HostError> group_add_locked(std::string_view type, const Json& payload);
  /// The ops of a group without the cable ops that would change nothing on the committed state.
  std::vector<Json> cable_ops_that_move_locked(std::vector<Json> ops) const;
  ChangeRecord commit_engine_locked(Source source, std::optional<std::string> key, bool refresh_all);
  std::vector<std::pair<std::string, std::uint8_t>> realtime_changes_take_locked();
  void state_normalise(PluginState& state) const;
  void journal_compact_engine_locked(std::uint64_t reserve);
  void journal_budget_enforce_locked(std::uint64_t budget);
  std::uint64_t stored_bytes_locked() const;
  History history_build_locked() const;
  void branch_save_locked();
  std::optional<protocol::HostError> browse_settle_locked();
  HostResult<std::uint64_t> browse_journal_locked(const BrowseRun& run);
  std::optional<JournalEntry> journal_row_at(std::uint64_t seq, bool undone) const;
  Status journal_step_engine(bool undo, std::uint64_t steps);
  HostResult<BrowseLoadResult> browse_load(LoadedSound loaded, bool browse_step);
  HostResult<SeqRevision> restore_state(PluginState state, const Json& extra);
  /// RT: stores an already sanitised host value, publishes it and queues it for the document.
  void host_value_store(std::uint32_t id, double value) noexcept;
  void deliver(const ChangeRecord& record);
  void notify(const ChangeRecord& record);
  void notify_listeners(const ChangeRecord& record);
  /// CT: hands an edit event to the format layer's hook. A value (Perform) carries the revision that
  /// made it: one older than the last sent for its parameter is dropped, since a change made on
  /// another thread can overtake it on its way here, and the host's last value must be the newest.
  void hook_send(const HostEditEvent& event, std::uint64_t made_at = 0);
  void host_params_resync(const std::map<std::string, double>& before);
  Status journal_step_doc(bool undo);
  Result<std::uint64_t> state_replace_host(PluginState restored);
};

/// Any: true when two values of a parameter sit at the same single-precision position.
inline bool same_param_value(const ParamSpec& row, double a, double b, TaperTable tapers = {}) noexcept {
  return host_param_position(row, a, tapers) == host_param_position(row, b, tapers);
}

/// Sends to a channel whose receiver wants only the newest message: a full channel loses its
/// oldest message and the send is tried once more.
template <class T>
void send_newest(BoundedQueue<T>& q, T value) {
  if (q.try_push(value)) return;
  T dropped{};
  (void)q.try_pop(dropped);
  (void)q.try_push(value);
}

/// CT: a new command of the type, recorded under the participant the source names.
state::Command host_command(std::string_view type, bool reversible, Json payload, Source source);
/// CT: a state.replace row for a whole state, recorded under the host's name.
state::Command state_replace_command(const PluginState& state);
/// CT: the first `count` characters of a text.
std::string first_chars(const std::string& text, std::size_t count);

}  // namespace vesk::host
