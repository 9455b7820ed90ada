/*
 * Reads lock records leniently and answers whether a parameter key is protected. parse_locks
 * copies the lists and flags out of the JSON, and locks_keep tests a key against that copy. The
 * group functions work from a group index instead: they gather the prefixes of the matching
 * sections and pair them with a label, ready to be sent as lock parameters.
 */
#include "helvix/sound/sound_locks.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "helvix/sound/sound_sections.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// Indexed by lock group, so the order must match the cases in group_kinds.
constexpr std::string_view kLabels[kLockGroupCount] = {"Sources", "Filters", "Amp", "Modulators", "Routes",
                                                       "Effects", "Pattern", "Macros", "Voice"};

std::vector<std::string> texts(const json& locks, const char* key) {
  std::vector<std::string> out;
  const auto it = locks.find(key);
  if (it == locks.end() || !it->is_array()) return out;
  for (const json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A missing member counts as false, and so does a value such as 1 or "true" that is not a JSON
// boolean.
bool flag(const json& locks, const char* key) {
  const auto it = locks.find(key);
  return it != locks.end() && it->is_boolean() && it->get<bool>();
}

// The section kinds each lock group collects (the Routes group collects none).
std::span<const SectionKind> group_kinds(std::size_t group) {
  using K = SectionKind;
  // These arrays are static because the returned span points into them after the call ends.
  static constexpr K kSources[] = {K::LayerMixer, K::SourceSlot, K::Sub, K::Noise};
  static constexpr K kFilters[] = {K::Core, K::Filter};
  static constexpr K kAmp[] = {K::Amp};
  static constexpr K kModulators[] = {K::ModEnvelope, K::Lfo, K::Random, K::Combiner};
  static constexpr K kEffects[] = {K::Rack, K::Unit};
  static constexpr K kPatternKinds[] = {K::Pattern};
  static constexpr K kMacros[] = {K::Macros, K::QuickControls, K::XyPad};
  static constexpr K kVoice[] = {K::Voice, K::Zone};
  switch (group) {
    case 0: return kSources;
    case 1: return kFilters;
    case 2: return kAmp;
    case 3: return kModulators;
    case 4: return {};
    case 5: return kEffects;
    case 6: return kPatternKinds;
    case 7: return kMacros;
    default: return kVoice;
  }
}

}  // namespace

LockSet parse_locks(const json* value) {
  LockSet locks;
  if (value == nullptr || !value->is_object()) return locks;
  locks.prefixes = texts(*value, "prefixes");
  locks.keys = texts(*value, "keys");
  locks.never = texts(*value, "never");
  locks.routes = flag(*value, "routes");
  locks.tuning = flag(*value, "tuning");
  locks.mpe = flag(*value, "mpe");
  return locks;
}

LockSet sound_locks(const SoundRecord& record) {
  const auto it = record.ext.find("locks");
  return parse_locks(it == record.ext.end() ? nullptr : &it->second);
}

// Does not consult the never list or the routes flag, so a caller that cares about those must test
// them itself. The two mpe keys are compared whole because "vox.mpebend" does not lie below
// "vox.mpe".
bool locks_keep(const LockSet& locks, std::string_view key) noexcept {
  for (const std::string& k : locks.keys) {
    if (k == key) return true;
  }
  for (const std::string& p : locks.prefixes) {
    if (key_has_prefix(key, p)) return true;
  }
  if (locks.mpe && (key == "vox.mpe" || key == "vox.mpebend")) return true;
  if (locks.tuning && key_has_prefix(key, "tun")) return true;
  return false;
}

// Prefixes keep the order of the section list, and one shared by several sections is added once.
std::vector<std::string> lock_group_prefixes(std::size_t group) {
  if (group == 4) return {"routes"};
  std::vector<std::string> out;
  const std::span<const SectionKind> kinds = group_kinds(group);
  for (const Section& section : section_id_lists()) {
    if (std::find(kinds.begin(), kinds.end(), section.kind) == kinds.end()) continue;
    for (const std::string& prefix : section.prefixes) {
      if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(prefix);
    }
  }
  // Uses the same bound as the default case of group_kinds, so an index of 8 or more gets the
  // Voice sections and these two layer prefixes together.
  if (group >= 8) {
    out.emplace_back("a.lay.voice");
    out.emplace_back("b.lay.voice");
  }
  return out;
}

std::string_view lock_group_label(std::size_t group) noexcept { return kLabels[std::min(group, kLockGroupCount - 1)]; }

json lock_group_params(std::size_t group, bool on) {
  return json{{"prefixes", lock_group_prefixes(group)}, {"on", on}, {"label", lock_group_label(group)}};
}

}  // namespace vesk::helvix
