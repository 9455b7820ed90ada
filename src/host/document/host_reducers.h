#pragma once
// The host's command types and their reducers over the plug-in state, the value rules they share
// with the document's operations, the document's first state and the texts of the store's errors.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/document/plugin_state.h"
#include "host/document/state_half.h"
#include "state/initial_state.h"
#include "state/state_store.h"
#include "state/store_errors.h"

namespace vesk::host {

using DocumentStore = state::StateStore<PluginState>;

/// Command type names.
inline constexpr std::string_view kParamSet = "param.set";
inline constexpr std::string_view kPresetLoad = "preset.load";
inline constexpr std::string_view kPresetName = "preset.name";
inline constexpr std::string_view kStateReplace = "state.replace";
inline constexpr std::string_view kCableConnect = "cable.connect";
inline constexpr std::string_view kCableDisconnect = "cable.disconnect";
inline constexpr std::string_view kDocApply = "doc.apply";
inline constexpr std::string_view kGroup = "group";

/// A state half's taper table (empty: no half, or no entries).
using TaperTable = std::span<const ParamTaper>;

/// What the reducers and replays need of a state half, asked of it once, when a document is built:
/// its taper table and its declared commands.
struct HalfTables {
  TaperTable tapers;
  std::shared_ptr<const std::vector<DeclaredCommand>> declared;
};
/// CT: the tables of a half (empty without one).
HalfTables half_tables_of(const PluginEngine* engine);

/// CT: declares the seven host types on the store and registers their reducers, in table order;
/// with a state half (`half` set) also its declared types and `group`.
void register_host_commands(DocumentStore& store, const PluginDescriptor& descriptor, const HalfTables& half = {});

/// Any: the value the document stores: with a taper entry, a decibel value at or below -144 is
/// -144 and a log-with-off value at or below 0 is 0; everything else is made legal.
double host_param_value(const ParamSpec& row, double v, TaperTable tapers = {}) noexcept;
/// Any: the single-precision 0..1 position of a value (through the half's taper when it has one).
float host_param_position(const ParamSpec& row, double v, TaperTable tapers = {}) noexcept;
/// CT: ids of the parameters whose positions differ between two parameter maps (a missing key
/// counts as the default).
std::vector<std::uint32_t> changed_param_indices(const PluginDescriptor& d, const std::map<std::string, double>& a,
                                                 const std::map<std::string, double>& b, TaperTable tapers = {});
/// CT: one entry per parameter of the table: the loaded value or the default, made legal.
std::map<std::string, double> params_from_loaded(const PluginDescriptor& d, const std::map<std::string, double>& loaded,
                                                 TaperTable tapers = {});
/// Any: a payload's member (null when missing or when the payload is not an object).
const nlohmann::json& payload_member(const nlohmann::json& payload, std::string_view key);
/// Any: whether a cable on the patch (from, to) is in the list.
bool cables_have_patch(const std::vector<Cable>& cables, std::string_view from, std::string_view to);
/// Any: whether the cable runs from one of the descriptor's output jacks to one of its input jacks.
bool cable_jacks_known(const PluginDescriptor& d, const Cable& cable);
/// CT: the refusal of a connect whose patch is made already.
std::string cable_patched_text(const Cable& cable);
/// CT: the apply and the revert of `preset.load` on a document (refusals leave it unchanged).
Status preset_load_apply(const PluginDescriptor& d, TaperTable tapers, PluginState& doc, const nlohmann::json& payload);
Status preset_load_revert(const PluginDescriptor& d, TaperTable tapers, PluginState& doc, const nlohmann::json& payload);

/// CT: declares the half's command types (forwarding to its functions) and `group`.
void register_half_commands(DocumentStore& store, const PluginDescriptor& d, const HalfTables& half);
/// Which way a command is replayed.
enum class ReplayDirection : std::uint8_t { Apply, Revert };
/// CT: applies or reverts one command on a working copy (which the caller drops on a refusal);
/// types the host does not know go to the half's declared commands.
Status command_replay(const PluginDescriptor& d, const HalfTables& half, PluginState& w, std::string_view type,
                      const nlohmann::json& payload, ReplayDirection direction);
/// CT: whether commands of the type go into an open group.
bool groupable_command_type(const HalfTables& half, std::string_view type);
/// Any: whether a command does not count towards a group's command limit.
bool group_count_exempt(std::string_view type, const nlohmann::json& payload);
/// CT: the first state of a new document of the descriptor: the half's when one is registered.
PluginState initial_document_state(const PluginDescriptor& d);
/// CT: the cables between known jacks, without repeated patches.
std::vector<Cable> cables_sanitize(const PluginDescriptor& d, const std::vector<Cable>& cables);
/// CT: from, to and c of a payload; "cable needs from" or "cable needs to".
Result<Cable> cable_from_payload(const nlohmann::json& payload);
/// CT: removes every cable on the patch (from, to); true when one was removed.
bool cables_remove(std::vector<Cable>& cables, std::string_view from, std::string_view to);
/// CT: the plug-in's first state: defaults, the first preset's name or "Init", default cables.
PluginState initial_plugin_state(const PluginDescriptor& d);

/// CT: the store's refusal as the host reports it, such as
/// ReducerRefused { type_: CommandType("param.set"), reason: "param.set needs key" }.
std::string journal_error_text(const state::JournalError& error);
/// CT: a failed undo or redo step's text: "no command in undo stack", "reducer error: {}"...
std::string history_error_text(std::string_view store_text);

/// CT: the descriptor whose document is being built on this thread, or null.
const PluginDescriptor*& building_descriptor_slot() noexcept;

}  // namespace vesk::host

namespace vesk::state {
/// A new plug-in document starts from the descriptor being built on this thread, or empty.
template <>
struct InitialState<host::PluginState> {
  static host::PluginState make() {
    const host::PluginDescriptor* d = host::building_descriptor_slot();
    return d ? host::initial_document_state(*d) : host::PluginState{};
  }
};
}  // namespace vesk::state
