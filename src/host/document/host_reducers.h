#pragma once
// The host's command types and their reducers over the plug-in state, the value rules they share
// with the document's operations, the document's first state and the texts of the store's errors.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/document/plugin_state.h"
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

/// CT: declares the seven host types on the store and registers their reducers, in table order.
void register_host_commands(DocumentStore& store, const PluginDescriptor& descriptor);

/// Any: the single-precision 0..1 position of a value.
float host_param_position(const ParamSpec& row, double v) noexcept;
/// CT: ids of the parameters whose positions differ between two parameter maps (a missing key
/// counts as the default).
std::vector<std::uint32_t> changed_param_indices(const PluginDescriptor& d, const std::map<std::string, double>& a,
                                                 const std::map<std::string, double>& b);
/// CT: one entry per parameter of the table: the loaded value or the default, made legal.
std::map<std::string, double> params_from_loaded(const PluginDescriptor& d, const std::map<std::string, double>& loaded);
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
    return d ? host::initial_plugin_state(*d) : host::PluginState{};
  }
};
}  // namespace vesk::state
