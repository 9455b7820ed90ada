// alg.update: writes the Sound with raised algorithm versions into the other comparison slot,
// leaving the live Sound as it is.

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix::cmd {

namespace {

// Used when the request names no versions. Each module is then asked for version 1, which is also
// what a module without an entry counts as, so such a module gets its entry without being listed
// as changed.
constexpr std::string_view kModules[] = {"osc", "table", "grain", "spectral", "partial", "modal", "zdf", "iir", "vector"};

}  // namespace

// The versions are raised in a state built from body, and that state is written only to the copy's
// "other" member. The parameters, members and slot of the live Sound go into the copy unchanged.
ApplyResult alg_update_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  std::vector<std::pair<std::string, std::uint32_t>> versions;
  if (const json* current = field(params, "current")) {
    if (!current->is_object()) return invalid("current is an object of module versions");
    for (auto it = current->begin(); it != current->end(); ++it) {
      // Versions are kept as unsigned 32-bit numbers: a larger one is refused rather than cut.
      const auto v = whole_in(*it, 1, 4294967295LL);
      if (!v) return invalid("a version is a whole number from 1");
      versions.emplace_back(it.key(), static_cast<std::uint32_t>(*v));
    }
  } else {
    for (const std::string_view m : kModules) versions.emplace_back(std::string(m), 1);
  }
  SoundState state = sound_to_state(body, source).state;
  json changed = json::array();
  for (const auto& [module, version] : versions) {
    const auto it = state.alg.find(module);
    const std::uint32_t old = it != state.alg.end() ? it->second : 1;
    if (old < version) changed.push_back(fmt::format("{} {} → {}", module, old, version));
    // Taking the larger number means that a version is never lowered: a module at 3 with 2
    // requested stays at 3 and is not listed, while one at 1 with 3 requested becomes 3 and is
    // listed as "1 → 3".
    state.alg[module] = std::max(old, version);
  }
  const json* slot = sound_member(body, "slot");
  const bool live_b = slot != nullptr && slot->is_string() && slot->get_ref<const std::string&>() == "B";
  SoundRecord copy = edited_copy(body);
  // edited_copy has left out the former "other", so the updated Sound replaces that slot as a
  // whole and nothing is merged.
  copy.ext["other"] = state_to_sound(state, source);
  // The slot named here is the one written to, not the live one: with B live it is "A".
  json what{{"name", body.name}, {"slot", live_b ? "A" : "B"}, {"changed", std::move(changed)}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string alg_update_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const json* name = what != nullptr ? member(*what, "name") : nullptr;
  return fmt::format("Update algorithms · {}", name != nullptr && name->is_string() ? name->get<std::string>() : "?");
}

}  // namespace vesk::helvix::cmd
