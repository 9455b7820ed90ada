#pragma once
// One plug-in instance's document: its state inside a command store, changed only by typed host
// commands that are recorded in the journal and committed one by one. Every commit raises the
// revision, refreshes the published parameter values, sends a changed patch matrix or "doc" value
// to the audio thread over bounded channels and delivers a change record to the listeners.
//
// Locking: the document lock is held by each operation from its first read of the state to the
// end of its commit, never by the audio thread, and never while listeners, the host hook or the
// delivery lock run. Deliveries of one document are serialised; a change that a listener makes
// on the delivering thread is queued and delivered after the current record.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "host/document/document_types.h"
#include "host/document/rt_document.h"
#include "host/document/state_half.h"

namespace vesk::host {

struct PluginState;
struct ChangeRecord;
class TokenTable;
namespace samples {
class InstanceSamples;
}
namespace protocol {
class Router;
}

/// Receives every committed change, on the thread that made it, after the document lock is released.
using DocListenerFn = std::function<void(const ChangeRecord&)>;
/// The format layer's hook for the host's begin, perform and end edit events.
using HostHookFn = std::function<void(const HostEditEvent&)>;
/// What a file pick asks for: the panel's kind, several files or one, a suggested file name.
struct PickRequest {
  enum class Kind : std::uint8_t { Sound, Material, Tuning, Folder, SaveSound, SaveMaterial };
  Kind kind = Kind::Sound;
  bool multiple = false;
  std::optional<std::string> name;  ///< at most 128 bytes
};
/// Called once, on any thread, with the paths the user chose, or with none when the pick was
/// cancelled.
using PickCompletion = std::function<void(std::optional<std::vector<std::string>>)>;
/// The editor window's panel object for file picks (held by the document, called by the editor
/// link). Paths come only from the user's own choice in the panel, never from a page.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  /// CT: shows the panel for `request` and calls `done` once when it ends. This base shows no
  /// panel and answers at once as cancelled.
  virtual void pick(const PickRequest& request, PickCompletion done);
};

/// Saved states above this many bytes are not restored; saves are kept under it too.
inline constexpr std::size_t kSavedStateLimit = 1048576;
/// The journal is compacted into one row once it holds this many rows.
inline constexpr std::size_t kJournalRowLimit = 4000;
/// Channel capacities.
inline constexpr std::size_t kMatrixChannel = 16;
inline constexpr std::size_t kDocValueChannel = 16;
inline constexpr std::size_t kHostParamChannel = 512;
inline constexpr std::size_t kNoteChannel = 1024;

class HostDocument : public std::enable_shared_from_this<HostDocument> {
 public:
  /// CT: a new instance document for the descriptor, the format and the instance's presets.
  static std::shared_ptr<HostDocument> create(std::shared_ptr<const PluginDescriptor> descriptor,
                                              PluginFormat format, std::vector<Preset> presets);
  ~HostDocument();
  HostDocument(const HostDocument&) = delete;
  HostDocument& operator=(const HostDocument&) = delete;

  // ---- identity ------------------------------------------------------------------------------
  /// Any: 26 lower-case characters, fixed at construction.
  const std::string& instance_id() const noexcept;
  /// Any: the format that created the instance.
  PluginFormat format() const noexcept;
  /// Any: the plug-in's descriptor.
  const PluginDescriptor& descriptor() const noexcept;
  /// Any: the presets handed in at construction.
  const std::vector<Preset>& presets() const noexcept;

  // ---- counters and reads --------------------------------------------------------------------
  /// CT: the seq of the last recorded command (0 at start).
  std::uint64_t seq() const;
  /// Any: the number of commits so far.
  std::uint64_t revision() const noexcept;
  /// CT: the undo status.
  History doc_history() const;
  /// CT: the current state with live values laid over the params (takes queued host values first).
  PluginState doc_state_snapshot();
  /// CT: a committed change's state as compact JSON text (its object form), written once for the
  /// change's revision and shared: the change's event and the replies of that revision carry it.
  std::shared_ptr<const std::string> state_text(const ChangeRecord& record);
  /// CT: the current state's text as above (queued host values taken first, like the snapshot).
  std::shared_ptr<const std::string> state_text_now();
  /// CT: the ext value "doc" of the current state, or null.
  nlohmann::json doc_get();
  /// CT: every parameter's current value, by key.
  std::map<std::string, double> param_values_by_key();
  /// CT: the rows of the journal, newest first, at most min(limit, 200).
  nlohmann::json journal_list(std::uint64_t limit) const;
  /// CT: the number of rows in the journal.
  std::size_t journal_rows() const;

  // ---- editor and host changes ---------------------------------------------------------------
  /// CT: sets a parameter (made legal first); records it unless it is host automation or a move
  /// inside an open gesture. Returns the seq to report, or "unknown param {}" / a recording error.
  Result<std::uint64_t> param_set(std::string_view key, double value, Source source);
  /// CT: opens a gesture on the key; true when this call opened it.
  Result<bool> param_begin(std::string_view key);
  /// CT: closes the gesture and records one change from its start value to its last value.
  Status param_end(std::string_view key);
  /// CT: ends every open gesture, in key order.
  void editor_closed();
  /// CT: loads the first preset of that name.
  Result<std::uint64_t> preset_load(std::string_view name);
  /// CT: patches a cable.
  Result<std::uint64_t> cable_connect(std::string_view from, std::string_view to, std::uint8_t c, Source source);
  /// CT: removes the first cable on that patch.
  Result<std::uint64_t> cable_disconnect(std::string_view from, std::string_view to, Source source);
  /// CT: sets several parameters and the editor's "doc" value as one undoable step.
  Result<std::uint64_t> doc_apply(const std::map<std::string, double>& set, const nlohmann::json& doc,
                                  std::string_view label, Source source);
  /// CT: undoes one step; "no command in undo stack" when there is none.
  Status doc_undo();
  /// CT: redoes one step; "no command in redo stack" when there is none.
  Status doc_redo();

  // ---- host parameter access -----------------------------------------------------------------
  /// CT: the value a typed text stands for, made legal; nothing for an unknown id or text.
  std::optional<double> param_text_to_value(std::uint32_t id, std::string_view text) const;
  /// CT: the text of a value; empty for an unknown id.
  std::string param_value_to_text(std::uint32_t id, double value) const;
  /// Any: the 0..1 position of a value; 0 for an unknown id.
  double param_normalized(std::uint32_t id, double value) const noexcept;
  /// Any: the value at a 0..1 position (clamped; non-finite is 0); 0 for an unknown id.
  double param_from_normalized(std::uint32_t id, double position) const noexcept;
  /// RT: stores a plain value from the host (made legal here, where it enters), publishes it and
  /// queues it for the document.
  void param_value_store(std::uint32_t id, double value) noexcept;
  /// RT: the same for a value given as a position; returns the legal value stored (NaN for an
  /// unknown id, which stores nothing).
  double param_set_host(std::uint32_t id, double position) noexcept;
  /// CT: takes the queued host values into the document (one change per parameter, newest value).
  void host_changes_drain();
  /// CT: tells the host which parameters moved between two states: begin, perform and end edits for
  /// up to four of them, else one host event of kind 0 (re-read every value).
  void host_params_announce(const PluginState& before, const PluginState& after);
  /// CT: sends the editor's note to the audio thread (dropped when the channel is full).
  void note_event(std::uint8_t note, bool on, std::uint8_t velocity) noexcept;

  // ---- host state save and restore -----------------------------------------------------------
  /// CT: the saved-state bytes (state with the editor session under ext "session").
  std::string state_save();
  /// CT: the saved-state bytes of a state taken with doc_state_snapshot, for a caller that reports
  /// other members of the same state beside them.
  std::string state_save(PluginState state);
  /// CT: replaces the whole state from saved bytes; the restore cannot be undone.
  Result<std::uint64_t> state_restore(std::string_view bytes);
  /// CT: renames the current preset on the host's behalf.
  Result<std::uint64_t> preset_name_host(std::string_view name);
  /// CT: the host application's name.
  void host_name_set(std::string_view name);
  /// CT: the host name given so far (empty at start).
  std::string doc_host_name() const;
  /// CT: installs the host hook, replacing any earlier one.
  void pump_attach(HostHookFn hook);
  /// CT: removes the host hook.
  void doc_close();
  /// CT: the patch matrix last sent to the audio thread.
  PatchMatrix last_matrix_copy() const;

  // ---- host events and file picker -----------------------------------------------------------
  /// CT: queues a host event (one per kind between takes; a later one replaces the earlier).
  void host_event_post(const HostEvent& event);
  /// CT: whether host events wait to be taken (the pumps' cheap check, under the events' lock).
  bool host_events_waiting() const;
  /// CT: takes every queued host event, in posting order.
  std::vector<HostEvent> host_events_take();
  /// CT: installs the editor window's file picker, dropping any earlier one.
  void file_picker_install(std::shared_ptr<FilePicker> picker);
  /// CT: the installed file picker, if any.
  std::shared_ptr<FilePicker> file_picker_get() const;

  // ---- user files ----------------------------------------------------------------------------
  /// Any: the instance's file tokens (picked and dropped files), made with the document.
  TokenTable& file_tokens() const noexcept;
  /// CT: the instance's sample library state and sample bank, made by `make` the first time it is
  /// asked for and kept for the document's life.
  std::shared_ptr<samples::InstanceSamples> samples_state(
      const std::function<std::shared_ptr<samples::InstanceSamples>()>& make);

  // ---- listeners -----------------------------------------------------------------------------
  /// CT: adds a listener; `all_records` asks also for records without the full state.
  void listen(DocListenerFn listener, bool all_records = false);
  /// CT: as listen, once for each owner however often it is asked (a socket registering the
  /// instance again); false when the owner's listener is in place. Listeners of owners gone are
  /// dropped here.
  bool listen_for(const std::shared_ptr<const void>& owner, DocListenerFn listener);
  /// CT: installs the listener that publishes each change as "plugin.state" on the router's
  /// events; a document gets it once however often it is registered. True when installed now.
  bool listen_publish(std::shared_ptr<protocol::Router> router);
  /// Any: how many listeners ask only for records with the full state.
  std::uint32_t state_listener_count() const noexcept;

  // ---- hello ---------------------------------------------------------------------------------
  /// CT: the editor socket's port, stored when the instance registers.
  void set_yoln_port(std::uint16_t port) noexcept;
  /// Any: the port stored (0 before the instance registers).
  std::uint16_t yoln_port() const noexcept;
  /// Any: how many editor windows of the instance are open (meters are pushed only then).
  std::uint32_t editors_open() const noexcept;
  /// CT: an editor window opened.
  void editor_opened() noexcept;
  /// CT: an editor window closed: lowers the count (never below 0); the last one ends open gestures.
  void editor_window_closed();
  /// CT: everything an editor page needs at once.
  nlohmann::json hello_build();
  /// CT: the members every hello reply shares: who the instance is, its jacks and presets, the
  /// transport, the meters, the sequencer's step and the editor's size.
  nlohmann::json hello_common();
  /// CT: the transport for the editor.
  nlohmann::json transport_snapshot() const;
  /// CT: levels and voices for the editor.
  nlohmann::json meter_snapshot() const;
  /// CT: at most `count` scope samples, starting at the first rising zero crossing.
  std::vector<float> scope_snapshot(std::size_t count) const;
  /// CT: a copy of the transport snapshot.
  TransportRecord transport_read() const noexcept;

  // ---- engine state half (none in this product; everything below answers without it) --------
  /// Any: the half registered for the plug-in when the document was built, or none.
  const std::shared_ptr<PluginEngine>& engine() const noexcept;
  /// Any: the half's instance for this document once attached, or none.
  std::shared_ptr<EngineInstance> engine_instance() const noexcept;
  /// Any: the half is present: registered, and its instance made (one acquire load).
  bool state_half_present() const noexcept;
  /// CT: the half's limits, or the defaults without one.
  EngineLimits engine_limits() const;
  /// Any: what the audio side shares with the pumps (blocks, transport, latency, tail, drops).
  SharedStatus& shared_status() noexcept;
  /// CT: hands each note to the half's instance (nothing without a present half).
  void engine_notify_changes(const std::vector<EngineChangeNote>& notes);
  /// CT: a page that held `name` went away; "group" abandons the open group first.
  void hold_release(std::string_view name);
  /// CT: records one command for the half (its declared types or a host type) with the source,
  /// commits and delivers it; an open group takes groupable types instead.
  HostResult<std::uint64_t> command_record(std::string_view type, nlohmann::json payload, bool reversible,
                                           Source source);
  /// RT: one waiting editor note for the half's engine.
  bool engine_event_take_rt(EngineNoteEvent& event) noexcept;

  /// CT: opens a command group; false when one is already open.
  HostResult<bool> group_begin(std::optional<std::string_view> label);
  /// CT: ends the open group as one journal row.
  HostResult<SeqRevision> group_end();
  /// CT: whether a group is open.
  bool group_is_open() const;
  /// CT: drops the open group's commands and returns to the committed state; false when none.
  bool group_abandon();
  /// CT: delivers the records an overflowing group left behind.
  void group_pending_publish();

  /// CT: marks the state at a journal row.
  HostResult<std::monostate> bookmark_set(std::uint64_t seq, std::optional<std::string_view> name);
  /// CT: returns to a bookmarked state (along the journal when it can, else by restoring it).
  HostResult<JumpResult> bookmark_jump(std::uint64_t seq);
  /// CT: removes every bookmark at the row.
  void bookmark_clear(std::uint64_t seq);
  /// CT: the saved branches, oldest first.
  std::vector<BranchRow> branch_list() const;
  /// CT: restores a branch's state as one undoable load and removes the branch.
  HostResult<SeqRevision> branch_restore(std::uint64_t id);

  /// CT: loads a Sound through the half (a browse step when `preview`).
  HostResult<BrowseLoadResult> browse_preset_load(const BrowseRequest& request);
  /// CT: records the open browse run as one load.
  HostResult<KeepResult> browse_keep();
  /// CT: ends the open browse run without recording it; false when none was open.
  bool browse_cancel();
  /// CT: the open browse run's name and count.
  std::optional<BrowseHistory> browse_history() const;

  /// CT: undoes (or redoes) up to `steps` steps along the journal.
  Status journal_step(bool undo, std::uint64_t steps);
  /// CT: the newest journal rows (at most `limit`), each as the half describes it; empty without a
  /// present half.
  nlohmann::json journal_rows_newest(std::uint64_t limit);
  /// CT: the state with the revision it belongs to.
  std::pair<std::uint64_t, PluginState> consistent_snapshot();

  // ---- realtime side -------------------------------------------------------------------------
  /// RT: what the control side sent since the last block: the newest matrix and doc value.
  RtBlockInput pending_take_rt(const TransportRecord& transport, std::uint8_t flag) noexcept;
  /// RT: stores the block's transport unless the editor is reading it.
  void transport_store_rt(const TransportRecord& transport) noexcept;
  /// RT: a consistent copy of the published values, or the last consistent one.
  void ext_values_read_rt(std::span<float> dst) noexcept;
  /// RT: one waiting packed note word (bits 0-7 on 0/off 1, 8-15 note, 16-23 velocity).
  bool note_take_rt(std::uint32_t& word) noexcept;
  /// Any: the published parameter values.
  const RtValues& values() const noexcept;
  /// Any: where the DSP object reports levels, voices, step and scope.
  RtDocument& rt() noexcept;

  struct Impl;

 private:
  HostDocument();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::host
