// Commands of documents with a state half: one command replayed on a working copy (the group
// reducer, open groups and bookmarks build on it), the `group` reducer, the reducers that forward
// the half's own types, and the rules of what may stand in a group.
#include <algorithm>
#include <array>

#include "host/document/host_reducers.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;
using state::SealedCommand;

// Names a half cannot take over: register_half_commands skips a declared command that bears one of
// them.
constexpr std::array<std::string_view, 7> kHostOwnedNames = {kParamSet, kGroup, kPresetLoad, kPresetName,
                                                             kStateReplace, kCableConnect, kCableDisconnect};

// Accepts only whole numbers from zero up; negatives, fractions and other JSON types give nothing.
// Unsigned is tested first because the library also counts it as an integer, and a value above the
// signed range would turn negative if read as int64.
std::optional<std::size_t> index_of(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<std::size_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), SIZE_MAX));
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::size_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Puts the cable back where it was (or at the end); a patch already there is left alone.
Status cable_insert(PluginState& w, const Json& payload) {
  auto cable = cable_from_payload(payload);
  if (!cable) return fail(cable.error());
  if (cables_have_patch(w.cables, cable->from, cable->to)) return {};
  std::size_t at = w.cables.size();
  // Clamped because the list may be shorter now than when the index was noted: with 3 cables,
  // index 1 inserts second and index 7 appends at 3.
  if (const auto i = index_of(payload_member(payload, "index"))) at = std::min(*i, at);
  w.cables.insert(w.cables.begin() + static_cast<std::ptrdiff_t>(at), std::move(*cable));
  return {};
}

// Finds the cable by its two jacks alone; an index in the payload plays no part.
Status cable_take(PluginState& w, const Json& payload) {
  auto cable = cable_from_payload(payload);
  if (!cable) return fail(cable.error());
  cables_remove(w.cables, cable->from, cable->to);
  return {};
}

// Stops at the first op that fails and leaves the earlier ones applied to `w`, so callers must
// pass a working copy.
Status group_replay(const PluginDescriptor& d, const HalfTables& half, PluginState& w, const Json& payload,
                    ReplayDirection direction) {
  const Json& ops = payload_member(payload, "ops");
  if (!ops.is_array()) return fail("group needs ops");
  const auto one = [&](const Json& op) -> Status {
    const Json& type = payload_member(op, "type");
    if (!type.is_string()) return fail("group op needs a type");
    // Goes back through command_replay, so a group nested among the ops would be replayed in the
    // same direction.
    return command_replay(d, half, w, type.get_ref<const std::string&>(), payload_member(op, "payload"), direction);
  };
  if (direction == ReplayDirection::Apply) {
    for (const Json& op : ops)
      if (Status s = one(op); !s) return s;
  } else {
    // Reverting runs backwards because each prev holds the value just before its own op. For 1 to
    // 2 and then 2 to 3, the prevs are 1 and 2: backwards ends at 1, forwards would end at 2.
    for (auto it = ops.rbegin(); it != ops.rend(); ++it)
      if (Status s = one(*it); !s) return s;
  }
  return {};
}

// Replays on a copy and moves it into the document only when every op succeeded, so a failing
// group changes nothing.
class GroupReducer final : public state::Reducer<PluginState> {
 public:
  GroupReducer(const PluginDescriptor& d, HalfTables half) : d_(d), half_(std::move(half)) {}
  Status apply(PluginState& doc, const SealedCommand& c) override { return run(doc, c, ReplayDirection::Apply); }
  Status revert(PluginState& doc, const SealedCommand& c) override { return run(doc, c, ReplayDirection::Revert); }

 private:
  Status run(PluginState& doc, const SealedCommand& c, ReplayDirection direction) {
    PluginState w = doc;
    if (Status s = group_replay(d_, half_, w, c.command.payload, direction); !s) return s;
    doc = std::move(w);
    return {};
  }
  // Held by reference, so the descriptor must outlive the store that owns this reducer.
  const PluginDescriptor& d_;
  HalfTables half_;
};

// Runs the half's own function on a copy, so one that fails midway leaves the document as it was.
// A declaration lacking the needed step is an error, not a silent success.
class ForwardingReducer final : public state::Reducer<PluginState> {
 public:
  explicit ForwardingReducer(DeclaredCommand decl) : decl_(std::move(decl)) {}
  Status apply(PluginState& doc, const SealedCommand& c) override { return run(doc, c, decl_.apply); }
  Status revert(PluginState& doc, const SealedCommand& c) override { return run(doc, c, decl_.revert); }

 private:
  static Status run(PluginState& doc, const SealedCommand& c, const DeclaredCommand::Fn& fn) {
    if (!fn) return fail("the command has no such step");
    PluginState w = doc;
    if (Status s = fn(w, c.command.payload); !s) return s;
    doc = std::move(w);
    return {};
  }
  DeclaredCommand decl_;
};

}  // namespace

// Changes `w` in place and, on failure, may leave it half changed. Host types are matched first,
// then the half's table.
Status command_replay(const PluginDescriptor& d, const HalfTables& half, PluginState& w, std::string_view type,
                      const Json& payload, ReplayDirection direction) {
  const bool apply = direction == ReplayDirection::Apply;
  if (type == kParamSet) {
    const Json& key = payload_member(payload, "key");
    if (!key.is_string()) return fail("param.set needs key");
    const std::string& k = key.get_ref<const std::string&>();
    const ParamSpec* row = d.find_param(k);
    if (!row) return fail("unknown param " + k);
    // One payload serves both directions: applying reads value, reverting reads prev, and either
    // must be a number.
    const Json& v = payload_member(payload, apply ? "value" : "prev");
    if (!v.is_number()) return fail(apply ? "param.set needs a numeric value" : "param.set needs a numeric prev");
    w.params[k] = host_param_value(*row, v.get<double>(), half.tapers);
    return {};
  }
  if (type == kPresetLoad)
    return apply ? preset_load_apply(d, half.tapers, w, payload) : preset_load_revert(d, half.tapers, w, payload);
  if (type == kPresetName) {
    const Json& name = payload_member(payload, apply ? "name" : "prev");
    if (!name.is_string()) return fail(apply ? "preset.name needs name" : "preset.name needs prev");
    w.preset = name.get<std::string>();
    return {};
  }
  if (type == kCableConnect) return apply ? cable_insert(w, payload) : cable_take(w, payload);
  // The mirror image of connect: undoing a disconnect inserts the cable again, at its recorded
  // index if the payload has one.
  if (type == kCableDisconnect) return apply ? cable_take(w, payload) : cable_insert(w, payload);
  if (type == kGroup) return group_replay(d, half, w, payload, direction);
  if (half.declared)
    for (const DeclaredCommand& decl : *half.declared)
      if (decl.name == type) {
        const DeclaredCommand::Fn& fn = apply ? decl.apply : decl.revert;
        // A declared command without this step falls through to the unknown command error.
        if (!fn) break;
        return fn(w, payload);
      }
  return fail("unknown command " + std::string(type));
}

// Host types are settled by name before the flags are read, so a half cannot make a whole-state
// load or a nested group groupable by declaring it so.
bool groupable_command_type(const HalfTables& half, std::string_view type) {
  if (type == kParamSet || type == kPresetName || type == kCableConnect || type == kCableDisconnect) return true;
  if (type == kPresetLoad || type == kStateReplace || type == kDocApply || type == kGroup || !half.declared) return false;
  // The lowest bit decides: flags 3 allows grouping, flags 2 does not. An undeclared type is
  // refused.
  for (const DeclaredCommand& decl : *half.declared)
    if (decl.name == type) return (decl.flags & 1) != 0;
  return false;
}

// Waives only the limit on the number of commands; group_add_locked still applies the byte limit
// to these.
bool group_count_exempt(std::string_view type, const Json& payload) {
  static constexpr std::array<std::string_view, 5> kExempt = {"layer.copy", "layer.init", "layer.print",
                                                              "section.paste", "xy.dice"};
  if (std::find(kExempt.begin(), kExempt.end(), type) != kExempt.end()) return true;
  const Json& set = payload_member(payload, "set");
  // A set of one key with an empty prev object qualifies; an empty set, or a prev that is not an
  // object, does not.
  return set.is_object() && !set.empty() && payload_member(payload, "prev").is_object();
}

// Call only with half.declared set, as it is dereferenced at once.
void register_half_commands(DocumentStore& store, const PluginDescriptor& d, const HalfTables& half) {
  for (const DeclaredCommand& decl : *half.declared) {
    if (std::find(kHostOwnedNames.begin(), kHostOwnedNames.end(), decl.name) != kHostOwnedNames.end()) continue;
    store.register_command(state::CommandSpec{decl.name, (decl.flags & 1) != 0, false});
    store.register_reducer(decl.name, std::make_unique<ForwardingReducer>(decl));
  }
  // The group command is registered here along with the half's, since its reducer needs the half's
  // tables to replay their ops.
  store.register_command(state::CommandSpec{std::string(kGroup), true, false});
  store.register_reducer(std::string(kGroup), std::make_unique<GroupReducer>(d, half));
}

}  // namespace vesk::host
