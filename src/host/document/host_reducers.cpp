/*
 * Applies and reverts the host's commands on a PluginState, covering its parameters, preset name,
 * cables and ext. register_host_commands ties each command type to a reducer, which reads its JSON
 * payload through payload_member and checks it before writing, so a refusal leaves the document as
 * it was. Reducers remember nothing between calls: what an undo needs, such as prev, prevDoc or
 * index, must already be in the payload. Whole states and presets are rebuilt against the
 * descriptor by params_from_loaded and cables_sanitize. The text functions near the end turn store
 * errors into the host's wording.
 */
#include "host/document/host_reducers.h"

#include <cmath>
#include <memory>

#include "base/json_reader.h"
#include "base/json_value_record.h"
#include "helvix/params/value_taper.h"
#include "host/document/patch_matrix.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;
using state::SealedCommand;

const Json& member(const Json& payload, std::string_view key) { return payload_member(payload, key); }

Failure refuse(std::string text) { return fail(std::move(text)); }

bool is_jack(const std::vector<std::string>& jacks, std::string_view name) {
  for (const std::string& j : jacks)
    if (j == name) return true;
  return false;
}

// One entry that is not a number rejects the whole map. A missing member arrives here as null and
// is refused too, so preset.load cannot omit params, though it may pass an empty object.
Result<std::map<std::string, double>> read_number_map(const Json& v) {
  if (!v.is_object()) return fail("invalid type: " + json::describe_value(v) + ", expected a map");
  std::map<std::string, double> out;
  for (const auto& [k, x] : v.items()) {
    if (!x.is_number()) return fail("invalid type: " + json::describe_value(x) + ", expected f64");
    out[k] = x.get<double>();
  }
  return out;
}

// Replaces params, cables, preset and ext from a whole state, as a restore or a preset undo does.
void replace_from(PluginState& doc, const PluginDescriptor& d, PluginState from, TaperTable tapers = {}) {
  // The map is rebuilt, not merged: keys the descriptor does not know are dropped, and rows absent
  // from the loaded state go to their defaults.
  doc.params = params_from_loaded(d, from.params, tapers);
  doc.cables = cables_sanitize(d, from.cables);
  doc.preset = std::move(from.preset);
  doc.ext = std::move(from.ext);
}

// Apply and revert are the same write fed from different payload fields, so undo restores the
// recorded prev whatever value the document holds now.
class ParamSetReducer final : public state::Reducer<PluginState> {
 public:
  ParamSetReducer(const PluginDescriptor& d, TaperTable tapers) : d_(d), tapers_(tapers) {}
  Status apply(PluginState& doc, const SealedCommand& c) override { return set(doc, c, "value", "param.set needs a numeric value"); }
  Status revert(PluginState& doc, const SealedCommand& c) override { return set(doc, c, "prev", "param.set has no prev to undo to"); }

 private:
  Status set(PluginState& doc, const SealedCommand& c, std::string_view field, std::string_view missing) {
    const Json& p = c.command.payload;
    const Json& key = member(p, "key");
    if (!key.is_string()) return refuse("param.set needs key");
    const std::string& k = key.get_ref<const std::string&>();
    const ParamSpec* row = d_.find_param(k);
    if (!row) return refuse("unknown param " + k);
    const Json& v = member(p, field);
    if (!v.is_number()) return refuse(std::string(missing));
    // The stored number can differ from the one in the payload: with a taper of kind 2, a request
    // for -200 is stored as -144.
    doc.params[k] = host_param_value(*row, v.get<double>(), tapers_);
    return {};
  }
  // Held by reference, and the taper table is a span that owns nothing, so the descriptor and the
  // taper entries must both outlive the store that holds this reducer.
  const PluginDescriptor& d_;
  TaperTable tapers_;
};

class PresetLoadReducer final : public state::Reducer<PluginState> {
 public:
  PresetLoadReducer(const PluginDescriptor& d, TaperTable tapers) : d_(d), tapers_(tapers) {}
  Status apply(PluginState& doc, const SealedCommand& c) override {
    return preset_load_apply(d_, tapers_, doc, c.command.payload);
  }
  Status revert(PluginState& doc, const SealedCommand& c) override {
    return preset_load_revert(d_, tapers_, doc, c.command.payload);
  }

 private:
  const PluginDescriptor& d_;
  TaperTable tapers_;
};

// Changes the label alone. Parameters and cables stay put, and the name is not compared with the
// built-in presets, so a string of any content is accepted.
class PresetNameReducer final : public state::Reducer<PluginState> {
 public:
  Status apply(PluginState& doc, const SealedCommand& c) override {
    const Json& name = member(c.command.payload, "name");
    if (!name.is_string()) return refuse("preset.name needs name");
    doc.preset = name.get<std::string>();
    return {};
  }
  Status revert(PluginState& doc, const SealedCommand& c) override {
    const Json& prev = member(c.command.payload, "prev");
    if (!prev.is_string()) return refuse("preset.name has no prev");
    doc.preset = prev.get<std::string>();
    return {};
  }
};

// Its revert refuses without touching the document, in step with the false passed for this type in
// register_host_commands. Change both together if the command ever becomes reversible.
class StateReplaceReducer final : public state::Reducer<PluginState> {
 public:
  StateReplaceReducer(const PluginDescriptor& d, TaperTable tapers) : d_(d), tapers_(tapers) {}
  Status apply(PluginState& doc, const SealedCommand& c) override {
    // Parsing builds a separate state, so a payload that fails to parse is refused before the
    // document is written.
    auto s = plugin_state_from_json(member(c.command.payload, "state"));
    if (!s) return refuse("state.replace: " + s.error());
    replace_from(doc, d_, std::move(*s), tapers_);
    return {};
  }
  Status revert(PluginState&, const SealedCommand&) override {
    return refuse("state.replace is a host restore and is not reversible");
  }

 private:
  const PluginDescriptor& d_;
  TaperTable tapers_;
};

class CableConnectReducer final : public state::Reducer<PluginState> {
 public:
  explicit CableConnectReducer(const PluginDescriptor& d) : d_(d) {}
  Status apply(PluginState& doc, const SealedCommand& c) override {
    auto cable = cable_from_payload(c.command.payload);
    if (!cable) return refuse(cable.error());
    if (!cable_jacks_known(d_, *cable)) return refuse("no such jacks: " + cable->from + " -> " + cable->to);
    // Refusing a repeated patch also protects undo: revert removes every cable on the pair, which
    // is then just the one added here.
    if (cables_have_patch(doc.cables, cable->from, cable->to))
      return refuse(cable_patched_text(*cable));
    doc.cables.push_back(std::move(*cable));
    return {};
  }
  Status revert(PluginState& doc, const SealedCommand& c) override {
    auto cable = cable_from_payload(c.command.payload);
    if (!cable) return refuse(cable.error());
    // The result is ignored on purpose of the contract: undoing a connect whose cable is already
    // gone still succeeds.
    cables_remove(doc.cables, cable->from, cable->to);
    return {};
  }

 private:
  const PluginDescriptor& d_;
};

class CableDisconnectReducer final : public state::Reducer<PluginState> {
 public:
  Status apply(PluginState& doc, const SealedCommand& c) override {
    auto cable = cable_from_payload(c.command.payload);
    if (!cable) return refuse(cable.error());
    if (!cables_remove(doc.cables, cable->from, cable->to))
      return refuse(cable->from + " -> " + cable->to + " is not patched");
    return {};
  }
  Status revert(PluginState& doc, const SealedCommand& c) override {
    auto cable = cable_from_payload(c.command.payload);
    if (!cable) return refuse(cable.error());
    // A pair that is already patched counts as restored, so revert never adds a second cable on
    // it.
    if (cables_have_patch(doc.cables, cable->from, cable->to)) return {};
    // The end of the list is the fallback position. With three cables left, index 1 inserts before
    // the second, while index 9, a negative index or a missing one appends at position 3.
    std::size_t at = doc.cables.size();
    const Json& index = member(c.command.payload, "index");
    // The clamp runs in 64 bits before the value becomes an iterator offset, so a huge index
    // cannot wrap or reach past the end.
    if (index.is_number_unsigned()) at = std::min<std::uint64_t>(index.get<std::uint64_t>(), at);
    else if (index.is_number_integer() && index.get<std::int64_t>() >= 0)
      at = std::min<std::uint64_t>(static_cast<std::uint64_t>(index.get<std::int64_t>()), at);
    doc.cables.insert(doc.cables.begin() + static_cast<std::ptrdiff_t>(at), std::move(*cable));
    return {};
  }
};

// Sets several parameters and the ext entry "doc" as one command. Revert runs the same code on the
// mirrored fields prev and prevDoc.
class DocApplyReducer final : public state::Reducer<PluginState> {
 public:
  explicit DocApplyReducer(const PluginDescriptor& d) : d_(d) {}
  Status apply(PluginState& doc, const SealedCommand& c) override { return run(doc, c, "set", "doc"); }
  Status revert(PluginState& doc, const SealedCommand& c) override { return run(doc, c, "prev", "prevDoc"); }

 private:
  Status run(PluginState& doc, const SealedCommand& c, std::string_view set_key, std::string_view doc_key) {
    const Json& p = c.command.payload;
    const Json& set = member(p, set_key);
    // Values are collected first and written after the loop, so an unknown key or a non-number
    // late in the set cannot leave earlier parameters changed. The row pointers refer to the
    // descriptor, not to the document.
    std::vector<std::pair<const ParamSpec*, double>> values;
    // A set that is missing or not an object means no parameter changes; it is not refused.
    if (set.is_object()) {
      for (const auto& [k, v] : set.items()) {
        const ParamSpec* row = d_.find_param(k);
        if (!row) return refuse("unknown param " + k);
        if (!v.is_number()) return refuse("doc.apply: " + k + " needs a number");
        values.emplace_back(row, v.get<double>());
      }
    }
    for (const auto& [row, v] : values) doc.params[row->key] = param_sanitize(*row, v);
    const Json& value = member(p, doc_key);
    // Null and missing look the same here, and both remove the entry. An undo to a document that
    // had no "doc" therefore needs no special marker, but a payload meant to change parameters
    // alone must still carry the current doc.
    if (value.is_null()) doc.ext.erase("doc");
    else doc.ext["doc"] = value;
    return {};
  }
  const PluginDescriptor& d_;
};

void declare(DocumentStore& store, std::string_view type, bool reversible) {
  store.register_command(state::CommandSpec{std::string(type), reversible, false});
}

std::string command_type_form(std::string_view type) {
  return "CommandType(" + json::quoted_for_message(type) + ")";
}

constexpr std::string_view kReducerFailedPrefix = "reducer failed: ";

// Removes the prefix at most once and leaves text without it unchanged. The result is a view into
// the caller's text, so that text must stay alive while it is used.
std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

const Json& payload_member(const Json& payload, std::string_view key) {
  // One shared null lets the function return a reference when a key is missing, so callers can
  // test the type directly. A found member is a reference into the payload and lives no longer
  // than it does.
  static const Json null_value;
  if (!payload.is_object()) return null_value;
  const auto it = payload.find(key);
  return it == payload.end() ? null_value : *it;
}

// Direction matters: from is looked up among the outputs and to among the inputs, so a cable given
// backwards is unknown unless both lists hold both names.
bool cable_jacks_known(const PluginDescriptor& d, const Cable& cable) {
  return is_jack(d.outputs, cable.from) && is_jack(d.inputs, cable.to);
}

std::string cable_patched_text(const Cable& cable) { return cable.from + " -> " + cable.to + " is already patched"; }

// Two cables are the same patch when both ends match exactly; their c values are not compared.
bool cables_have_patch(const std::vector<Cable>& cables, std::string_view from, std::string_view to) {
  for (const Cable& c : cables)
    if (c.from == from && c.to == to) return true;
  return false;
}

// Every check comes before the first write, which is what keeps a refused load from leaving a
// half-loaded preset. The parameters are required, while cables and ext are optional and keep
// their current content when absent or null.
Status preset_load_apply(const PluginDescriptor& d, TaperTable tapers, PluginState& doc, const Json& p) {
  const Json& name = member(p, "name");
  if (!name.is_string()) return refuse("preset.load needs name");
  auto params = read_number_map(member(p, "params"));
  if (!params) return refuse("preset.load params: " + params.error());
  // The optional separates no cables member, which keeps the current patch, from an empty array,
  // which clears it.
  std::optional<std::vector<Cable>> cables;
  if (const Json& cv = member(p, "cables"); !cv.is_null()) {
    if (!cv.is_array()) return refuse("preset.load cables: invalid type: " + json::describe_value(cv) + ", expected a sequence");
    cables.emplace();
    for (const Json& e : cv) {
      auto cable = cable_from_json(e);
      if (!cable) return refuse("preset.load cables: " + cable.error());
      cables->push_back(std::move(*cable));
    }
  }
  const Json& ext = member(p, "ext");
  if (!ext.is_null() && !ext.is_object())
    return refuse("preset.load ext: invalid type: " + json::describe_value(ext) + ", expected a map");
  // Parameters the preset leaves out go to their defaults and do not keep their current values. If
  // the descriptor has gain and pan and the preset holds only gain, pan is reset.
  doc.params = params_from_loaded(d, *params, tapers);
  if (cables) doc.cables = cables_sanitize(d, *cables);
  if (ext.is_object()) {
    // A given ext replaces the old one whole, including a "doc" entry that the new one lacks.
    doc.ext.clear();
    for (const auto& [k, v] : ext.items()) doc.ext[k] = v;
  }
  doc.preset = name.get<std::string>();
  return {};
}

// Undo takes a complete earlier state from prev, so it also puts back cables and ext, even where
// the load itself left them alone.
Status preset_load_revert(const PluginDescriptor& d, TaperTable tapers, PluginState& doc, const Json& p) {
  auto prev = plugin_state_from_json(member(p, "prev"));
  if (!prev) return refuse("preset.load prev: " + prev.error());
  replace_from(doc, d, std::move(*prev), tapers);
  return {};
}

// The declared commands go into a shared vector that the tables keep alive, whereas the tapers
// remain a borrowed span. An engine without commands still yields a non-null, empty list; a null
// list means there is no engine.
HalfTables half_tables_of(const PluginEngine* engine) {
  if (!engine) return {};
  return {engine->param_tapers(), std::make_shared<const std::vector<DeclaredCommand>>(engine->declared_commands())};
}

void register_host_commands(DocumentStore& store, const PluginDescriptor& d, const HalfTables& half) {
  const TaperTable tapers = half.tapers;
  declare(store, kParamSet, true);
  declare(store, kPresetLoad, true);
  declare(store, kPresetName, true);
  declare(store, kStateReplace, false);
  declare(store, kCableConnect, true);
  declare(store, kCableDisconnect, true);
  declare(store, kDocApply, true);
  store.register_reducer(std::string(kParamSet), std::make_unique<ParamSetReducer>(d, tapers));
  store.register_reducer(std::string(kPresetLoad), std::make_unique<PresetLoadReducer>(d, tapers));
  store.register_reducer(std::string(kPresetName), std::make_unique<PresetNameReducer>());
  store.register_reducer(std::string(kStateReplace), std::make_unique<StateReplaceReducer>(d, tapers));
  store.register_reducer(std::string(kCableConnect), std::make_unique<CableConnectReducer>(d));
  store.register_reducer(std::string(kCableDisconnect), std::make_unique<CableDisconnectReducer>());
  store.register_reducer(std::string(kDocApply), std::make_unique<DocApplyReducer>(d));
  // The test is on the pointer, not on the list's size, so a half that declares no commands is
  // still registered.
  if (half.declared) register_half_commands(store, d, half);
}

// The off values are returned before param_sanitize, so the row's own range is not applied to
// them. For kind 3, -0.5 gives 0, while 0.2 goes on to param_sanitize. NaN and infinities skip
// these shortcuts and are left to param_sanitize as well.
double host_param_value(const ParamSpec& row, double v, TaperTable tapers) noexcept {
  if (const ParamTaper* t = taper_at(tapers, row.id); t != nullptr && std::isfinite(v)) {
    if (t->kind == 2 && v <= -144.0) return -144.0;
    if (t->kind >= 3 && v <= 0.0) return 0.0;
  }
  return param_sanitize(row, v);
}

// With a taper, the value is made legal first so that taper_normalize sees what the document would
// store. Without one, the raw value goes straight to param_normalize.
float host_param_position(const ParamSpec& row, double v, TaperTable tapers) noexcept {
  if (const ParamTaper* t = taper_at(tapers, row.id))
    return static_cast<float>(helvix::taper_normalize(static_cast<helvix::TaperKind>(t->kind),
                                                      host_param_value(row, v, tapers), row.min, row.max));
  return static_cast<float>(param_normalize(row, v));
}

// Compares single-precision positions rather than stored values, so a difference too small to move
// the position is not reported. Ids come out in the descriptor's row order, and keys outside the
// descriptor are ignored.
std::vector<std::uint32_t> changed_param_indices(const PluginDescriptor& d, const std::map<std::string, double>& a,
                                                 const std::map<std::string, double>& b, TaperTable tapers) {
  std::vector<std::uint32_t> out;
  for (const ParamSpec& row : d.params) {
    const auto ia = a.find(row.key);
    const auto ib = b.find(row.key);
    // Filling in the default on either side means that a missing key and a key stored at its
    // default count as equal.
    const double va = ia == a.end() ? row.default_value : ia->second;
    const double vb = ib == b.end() ? row.default_value : ib->second;
    if (host_param_position(row, va, tapers) != host_param_position(row, vb, tapers)) out.push_back(row.id);
  }
  return out;
}

// The result holds exactly the descriptor's keys, and defaults pass through host_param_value just
// like loaded values.
std::map<std::string, double> params_from_loaded(const PluginDescriptor& d, const std::map<std::string, double>& loaded,
                                                 TaperTable tapers) {
  std::map<std::string, double> out;
  for (const ParamSpec& row : d.params) {
    const auto it = loaded.find(row.key);
    out[row.key] = host_param_value(row, it == loaded.end() ? row.default_value : it->second, tapers);
  }
  return out;
}

// Keeps the order, and of several cables on one pair keeps the first: a to b with c 1, then a to b
// with c 2, leaves the one with c 1.
std::vector<Cable> cables_sanitize(const PluginDescriptor& d, const std::vector<Cable>& cables) {
  std::vector<Cable> out;
  if (d.outputs.empty() || d.inputs.empty()) return out;
  for (const Cable& c : cables)
    if (is_jack(d.outputs, c.from) && is_jack(d.inputs, c.to) && !cables_have_patch(out, c.from, c.to)) out.push_back(c);
  return out;
}

Result<Cable> cable_from_payload(const Json& payload) {
  const Json& from = member(payload, "from");
  if (!from.is_string()) return fail("cable needs from");
  const Json& to = member(payload, "to");
  if (!to.is_string()) return fail("cable needs to");
  Cable cable{from.get<std::string>(), to.get<std::string>(), 0};
  const Json& c = member(payload, "c");
  // The JSON library reports unsigned numbers as integers too, so the unsigned test comes first
  // and the signed branch sees the rest. Clamping before the cast makes 300 into 255 instead of
  // wrapping to 44; negative, fractional or missing values leave c at 0.
  if (c.is_number_unsigned()) cable.c = static_cast<std::uint8_t>(std::min<std::uint64_t>(c.get<std::uint64_t>(), 255));
  else if (c.is_number_integer() && c.get<std::int64_t>() > 0)
    cable.c = static_cast<std::uint8_t>(std::min<std::int64_t>(c.get<std::int64_t>(), 255));
  return cable;
}

bool cables_remove(std::vector<Cable>& cables, std::string_view from, std::string_view to) {
  const auto before = cables.size();
  std::erase_if(cables, [&](const Cable& c) { return c.from == from && c.to == to; });
  return cables.size() != before;
}

// Takes only the name from the first built-in preset; the values come from the rows' defaults.
PluginState initial_plugin_state(const PluginDescriptor& d) {
  PluginState s;
  for (const ParamSpec& row : d.params) s.params[row.key] = row.default_value;
  s.preset = d.builtin_presets.empty() ? std::string("Init") : d.builtin_presets.front().name;
  s.cables = d.default_cables;
  return s;
}

std::string journal_error_text(const state::JournalError& e) {
  using K = state::JournalError::Kind;
  switch (e.kind) {
    case K::UnknownCommandType: return "UnknownCommandType(" + command_type_form(e.type) + ")";
    case K::NoReducerRegistered: return "NoReducerRegistered(" + command_type_form(e.type) + ")";
    case K::ReservedJournalSyntax: return "ReservedJournalSyntax(" + command_type_form(e.type) + ")";
    // The inner prefix is stripped before quoting, so "reducer failed: param.set needs key" is
    // reported with the reason "param.set needs key".
    case K::ReducerRefused:
      return "ReducerRefused { type_: " + command_type_form(e.type) +
             ", reason: " + json::quoted_for_message(strip_prefix(e.reason, kReducerFailedPrefix)) + " }";
  }
  return {};
}

// Keeps the outer prefix and drops the inner one: "reducer error: reducer failed: cable needs to"
// becomes "reducer error: cable needs to". Text without the outer prefix is returned as it is.
std::string history_error_text(std::string_view store_text) {
  constexpr std::string_view kReducerError = "reducer error: ";
  if (store_text.substr(0, kReducerError.size()) != kReducerError) return std::string(store_text);
  return std::string(kReducerError) + std::string(strip_prefix(store_text.substr(kReducerError.size()), kReducerFailedPrefix));
}

// Returns the pointer by reference so that a builder can set it. Each thread has its own slot, so
// it must be set on the thread that creates the document; elsewhere InitialState reads null and
// starts from an empty state.
const PluginDescriptor*& building_descriptor_slot() noexcept {
  thread_local const PluginDescriptor* slot = nullptr;
  return slot;
}

}  // namespace vesk::host
