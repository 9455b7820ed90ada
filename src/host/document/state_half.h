#pragma once
// The engine state half: an object a plug-in registers once per process under its plug-in id and
// that knows the plug-in's parameters and state better than the generic document does (tapers and
// texts, saving and loading, journal limits, extra command types, the editor's extras). The
// registered `PluginEngine` makes one `EngineInstance` per document. Every document operation that
// can use the half asks first whether it is present and otherwise runs the generic path; this
// product registers none, so its documents always take the generic path.
//
// Threads: the table of registered halves is read under its reader-writer lock. The document calls
// `param_tapers` from the audio thread (host automation), so that table must be stable and never
// allocate; `limits`, `state_normalize`, `describe` and declared commands may run while the
// document lock is held and must not call back into the document.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/document/plugin_state.h"
#include "host/document/shared_status.h"
#include "host/protocol/envelopes.h"

namespace vesk::host {

class HostDocument;

/// A value or the host side's error value.
template <class T>
using HostResult = std::variant<T, protocol::HostError>;

/// The seven limits of a state half; without a half the document uses these defaults.
struct EngineLimits {
  std::uint64_t max_journal_bytes = 16777216;
  std::uint64_t max_journal_rows = 4000;
  std::uint64_t max_message_bytes = 60000;  ///< the largest state sent inline to a page
  std::uint64_t part_bytes = 45000;         ///< the part size of a state sent in parts
  std::uint64_t max_state_bytes = 1048576;  ///< bookmarks, group bytes, saved state
  std::uint64_t max_group_commands = 64;
  std::uint64_t push_interval_ms = 33;
};

/// One parameter's entry in the half's taper table, indexed by parameter id.
struct ParamTaper {
  std::uint8_t kind = 0;   ///< 0 linear, 1 log, 2 decibel, 3 and above log with an off step
  std::uint8_t flags = 0;  ///< bit 0 is passed on with the parameter's change notes; not automatable
  std::uint16_t position_count = 0;  ///< a stepped parameter's positions; 0 when not stepped
  std::uint16_t position_limit = 0;  ///< the positions a host may use; 0 for all
  std::uint8_t visibility = 0;       ///< odd: hidden; 2: automatable whatever the flags say
};

/// A command type the half declares; its functions change a working copy of the state.
struct DeclaredCommand {
  using Fn = std::function<Status(PluginState& state, const nlohmann::json& payload)>;
  std::string name;
  Fn apply;
  Fn revert;
  std::uint8_t flags = 0;  ///< bit 0: reversible (and so groupable)
};

/// What the half's instance is told about a change: one parameter, or the whole state (no key).
struct EngineChangeNote {
  std::optional<std::string> key;
  std::uint8_t flag = 0;
  friend bool operator==(const EngineChangeNote&, const EngineChangeNote&) = default;
};

/// A Sound the half loaded for a browse run or a plain load.
struct LoadedSound {
  std::string name;
  PluginState state;
  std::vector<std::string> texts;  ///< carried to the run and back to the caller, read by nobody
};

/// What a page asks the half to load: a Sound by name or by file path, as a browse step or not.
struct BrowseRequest {
  enum class From : std::uint8_t { Name, Path };
  From from = From::Name;
  std::string source;  ///< the name or the path
  bool preview = false;
};

/// A journal row as the half describes it.
struct JournalEntry {
  std::string type;
  nlohmann::json payload;
  std::uint64_t seq = 0;
  bool reversible = false;
  bool undone = false;
};

/// What `EngineInstance::call` answers besides a value or a HostError.
struct CallNotHandled {};
struct CallFailed {};
using CallOutcome = std::variant<nlohmann::json, CallNotHandled, CallFailed, protocol::HostError>;

/// Publishes "plugin.{name}" for the instance; given to the half's push tick.
using EngineEmitter = std::function<void(std::string_view name, nlohmann::json payload)>;

/// A seq and the revision of the commit that reported it.
struct SeqRevision {
  std::uint64_t seq = 0;
  std::uint64_t revision = 0;
};

/// What a bookmark jump did: "undo" or "redo" some steps along the journal, or "restore" its state.
struct JumpResult {
  std::string kind;
  std::uint64_t steps = 0;
  std::uint64_t seq = 0;
  std::uint64_t revision = 0;
};

/// What a Sound load did.
struct BrowseLoadResult {
  std::vector<std::string> texts;
  std::uint64_t seq = 0;
  std::uint64_t revision = 0;
  std::uint32_t count = 0;  ///< the run's count, or the recorded load's
  bool browse = false;
};

/// What keeping a browse run did (seq and revision only when it kept one).
struct KeepResult {
  bool kept = false;
  std::uint64_t seq = 0;
  std::uint64_t revision = 0;
};

/// An editor note for a half's engine (the audio thread takes it from the document).
struct EngineNoteEvent {
  std::uint8_t kind = 0;  ///< 0 on, 1 off
  std::uint8_t note = 0;
  std::int32_t voice = 0;  ///< -2 minus the note number
  float velocity = 0.0f;   ///< velocity / 127 for a note on, 0 for a note off
};


class EngineInstance;

/// The registered, process-wide half of one plug-in, shared by all its documents.
class PluginEngine {
 public:
  virtual ~PluginEngine() = default;
  /// CT: the editor's table hash.
  virtual std::string table_hash() const = 0;
  /// RT: the taper table, indexed by parameter id; stable for the half's life, never allocates.
  virtual std::span<const ParamTaper> param_tapers() const noexcept = 0;
  /// CT: the text of a value.
  virtual std::string value_to_text(std::uint32_t id, double value) const = 0;
  /// CT: the value a text stands for.
  virtual std::optional<double> text_to_value(std::uint32_t id, std::string_view text) const = 0;
  /// CT: the ext keys the half owns; a whole state keeps only these.
  virtual const std::vector<std::string>& owned_ext_keys() const = 0;
  /// CT: the half's command types.
  virtual std::vector<DeclaredCommand> declared_commands() const = 0;
  /// CT: the limits (may run under the document lock).
  virtual EngineLimits limits() const = 0;
  /// CT: the first state of a new document.
  virtual PluginState initial_state() const = 0;
  /// CT: a preset of the half's by name, or the reason there is none.
  virtual Result<PluginState> preset_resolve(std::string_view name) const = 0;
  /// CT: the half's own fitting of a whole state (runs under the document lock).
  virtual void state_normalize(PluginState& state) const = 0;
  /// CT: the saved-state bytes of a state.
  virtual std::string state_save(const PluginState& state) const = 0;
  /// CT: a state from saved bytes.
  virtual Result<PluginState> state_load(std::string_view bytes) const = 0;
  /// CT: the per-document instance, or none (the document then stays without a present half).
  virtual std::shared_ptr<EngineInstance> instance_new(const std::shared_ptr<HostDocument>& doc) = 0;
};

/// The half's per-document object. Every call gets a strong handle to the document, made just
/// before the call; a document being torn down is not called.
class EngineInstance {
 public:
  virtual ~EngineInstance() = default;
  /// CT: one change of the document (after the document lock is released).
  virtual void on_change(const std::shared_ptr<HostDocument>& doc, const EngineChangeNote& note) = 0;
  /// CT: an editor method the instance table does not list.
  virtual CallOutcome call(const std::shared_ptr<HostDocument>& doc, std::string_view method,
                           const nlohmann::json& params) = 0;
  /// CT: the editor link's push tick (every 33 ms while an editor is open or a stream is open).
  virtual void tick(const std::shared_ptr<HostDocument>& doc, const std::string& instance, const EngineEmitter& emit) = 0;
  /// CT: extra members for the hello reply (null: none).
  virtual nlohmann::json hello_extra(const std::shared_ptr<HostDocument>& doc) = 0;
  /// CT: a stream was opened or closed with these keys.
  virtual void stream(const std::shared_ptr<HostDocument>& doc, std::string_view name,
                      const std::vector<std::string>& keys, bool open) = 0;
  /// CT: loads a Sound for a browse run or a plain load.
  virtual HostResult<LoadedSound> preset_browse_load(const std::shared_ptr<HostDocument>& doc,
                                                     const BrowseRequest& request) = 0;
  /// CT: a journal row's description; its member "text" names the row (may run under the lock).
  virtual nlohmann::json describe(const std::shared_ptr<HostDocument>& doc, const JournalEntry& entry) = 0;
  /// CT: a page that held `name` ("~" taken off) went away.
  virtual void hold_released(const std::shared_ptr<HostDocument>& doc, std::string_view name) = 0;
};

/// CT: registers the half of a plug-in id, replacing an earlier one; documents built afterwards
/// use it.
void engine_register(std::string plugin_id, std::shared_ptr<PluginEngine> engine);
/// CT: removes the half of a plug-in id; true when there was one.
bool engine_unregister(std::string_view plugin_id);
/// CT: the half registered under a plug-in id, or none (read under the table's lock).
std::shared_ptr<PluginEngine> name_table_find(std::string_view plugin_id);

/// Any: the taper entry of a parameter id in a table, or null.
inline const ParamTaper* taper_at(std::span<const ParamTaper> tapers, std::uint32_t id) noexcept {
  return id < tapers.size() ? &tapers[id] : nullptr;
}

}  // namespace vesk::host
