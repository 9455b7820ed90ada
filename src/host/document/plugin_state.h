#pragma once
// The state document of one plug-in instance and the change record its listeners receive, with
// both written forms: JSON object values (members sorted by key, the form of replies and events)
// and the canonical compact text of a state (declaration order, the form of saved bytes).
// Numbers are written in the shortest text that reads back exactly; a whole double keeps ".0".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/document/document_types.h"

namespace vesk::json {
class Reader;
}  // namespace vesk::json

namespace vesk::host {

/// An instance's whole state.
struct PluginState {
  std::map<std::string, double> params;        ///< value by parameter key, keys ascending by bytes
  std::string preset;                          ///< name of the preset the state stands for
  std::vector<Cable> cables;                   ///< in the order they were added
  std::map<std::string, nlohmann::json> ext;   ///< extension values; "doc" is the editor's document

  friend bool operator==(const PluginState& a, const PluginState& b);
};

/// The open browse run at a commit (only with an engine state half).
struct BrowseHistory {
  std::uint32_t count = 0;
  std::string name;
};

/// One committed change.
struct ChangeRecord {
  std::string instance;
  std::uint64_t seq = 0;
  std::uint64_t revision = 0;
  Source source = Source::Ui;
  std::optional<std::string> changed;  ///< the one parameter a set or gesture end changed
  PluginState state;
  History history;
  std::optional<BrowseHistory> browse;
  bool deliver_to_all = true;  ///< not part of the JSON form
};

/// Any: true when both values are equal and every number has the same representation (3 is not
/// 3.0; an integer and an unsigned integer of one value are the same).
bool json_same(const nlohmann::json& a, const nlohmann::json& b);

/// CT: the state as a JSON object value ("cables", "ext" when not empty, "params", "preset").
nlohmann::json plugin_state_to_json(const PluginState& state);
/// CT: appends the compact text of that object value, written straight from the state.
void plugin_state_object_write(const PluginState& state, std::string& out);
/// Any: how many times a state was written in a JSON form (value or text) since the process began;
/// the tests count the writes one request makes.
std::uint64_t plugin_state_writes() noexcept;
/// CT: appends the canonical compact text ("params", "preset", "cables", then "ext" when not empty).
void plugin_state_write(const PluginState& state, std::string& out);
/// CT: the length of the canonical compact text, counted without building it.
std::uint64_t plugin_state_encoded_len(const PluginState& state);
/// CT: reads a state from JSON text (exactly one document; a repeated top-level key fails).
Result<PluginState> plugin_state_from_text(std::string_view text);
/// CT: reads a state from a JSON value (object or array form).
Result<PluginState> plugin_state_from_json(const nlohmann::json& value);
/// CT: reads one cable from a JSON value (object or array form; "c" 0..255).
Result<Cable> cable_from_json(const nlohmann::json& value);
/// CT: reads one cable from JSON text at the reader (object or array form; "c" 0..255; a key
/// given twice fails as in a state's text). Failures are thrown as the reader's errors.
Cable cable_read(json::Reader& reader);

/// CT: {"c","from","to"}.
nlohmann::json cable_to_json(const Cable& cable);
/// CT: {"redo","undo"} or with "compacted", "oldest_seq" and "pinned_at_risk" too.
nlohmann::json history_to_json(const History& history);
/// CT: the twelve members of a parameter row.
nlohmann::json param_descriptor_to_json(const ParamSpec& row);
/// CT: the record with "changed" null when absent and "browse" only when present.
nlohmann::json change_record_to_json(const ChangeRecord& record);
/// CT: appends the compact text of that value with the record's state given as its text already
/// written (plugin_state_object_write), so the state is not written again.
void change_record_write(const ChangeRecord& record, std::string_view state_text, std::string& out);
/// CT: appends the compact text of an object value followed by one more member, `name`, whose value
/// is `text` written beforehand; the name sorts after every name of the object, so the text is the
/// one the whole object would give. A head that is not an object is a broken invariant.
void append_object_with_member(const nlohmann::json& head, std::string_view name, std::string_view text,
                               std::string& out);
/// CT: {"count","name"}.
nlohmann::json browse_history_to_json(const BrowseHistory& browse);
/// CT: {"at_seq","bytes","id","label","rows"}.
nlohmann::json branch_row_to_json(const BranchRow& row);

/// CT: the length in bytes of a value's compact JSON text as the system's writer writes it.
std::uint64_t json_text_len(const nlohmann::json& value);

/// A request's target: a panel id, or every panel.
struct PanelTarget {
  std::optional<std::string> panel;  ///< none: broadcast
  friend bool operator==(const PanelTarget&, const PanelTarget&) = default;
};
/// CT: a string is a panel id, null is broadcast, anything else fails with
/// "data did not match any variant of untagged enum PanelTarget".
Result<PanelTarget> panel_target_from_json(const nlohmann::json& value);

}  // namespace vesk::host
