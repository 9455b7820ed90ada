#pragma once
// The small readers and finishers every "plugin" method shares: request parameters read with
// fixed error texts, replies shaped the same way everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/document/document_types.h"
#include "host/protocol/envelopes.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

/// CT: the member as text; InvalidParams "missing string param `{key}`" otherwise.
std::variant<std::string, protocol::RouterError> param_string(const nlohmann::json& params, std::string_view key);
/// CT: `value` as a number (true 1.0, false 0.0); InvalidParams "missing numeric param `value`".
std::variant<double, protocol::RouterError> param_value(const nlohmann::json& params);
/// Any: the member when it is written as an unsigned integer (no sign, fraction or exponent).
std::optional<std::uint64_t> param_unsigned(const nlohmann::json& params, std::string_view key);
/// Any: true for the boolean true or a number other than 0.
bool param_flag(const nlohmann::json& params, std::string_view key);
/// CT: the member when it is a whole number at least 0 (3.0 included); InvalidParams
/// "missing whole-number param `{key}`" otherwise.
std::variant<nlohmann::json, protocol::RouterError> param_whole(const nlohmann::json& params, std::string_view key);

/// CT: the undo status as JSON with the defaults a page may rely on.
nlohmann::json history_json(const History& history);
/// CT: an object (a non-object becomes {}) given `seq`, `revision` and optionally `history`
/// where it has none.
nlohmann::json reply_fill_position(HostDocument& doc, nlohmann::json value, bool with_history);
/// CT: null becomes {"ok": true}; begin methods get `opened` true unless they say otherwise.
nlohmann::json reply_normalise(std::string_view method, nlohmann::json value);
/// CT: {"revision": …, "seq": …}.
nlohmann::json seq_revision_json(std::uint64_t seq, std::uint64_t revision);
/// CT: the NotBuilt error of a preset-load that only the engine's state half serves (a Sound by path,
/// by token or as a browse run).
protocol::RouterError preset_load_not_built();

}  // namespace vesk::host::editor
