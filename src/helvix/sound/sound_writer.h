#pragma once
// Writing a checked Sound back as JSON: as a whole document, or as the record the edit commands
// hold. What the reader set aside is put back, so reading and writing again loses nothing.

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

/// CT: the state as a Sound document (kind "preset"), set-aside material merged back.
nlohmann::json state_to_sound(const SoundState& state, const ParamSource& source);
/// CT: the state's members besides name and params, in document order, each left out when empty
/// ("seed" always).
std::vector<std::pair<std::string, nlohmann::json>> state_member_values(const SoundState& state);
/// CT: the record the edit commands hold, made from a state.
SoundRecord state_members_value(const SoundState& state, const ParamSource& source);
/// CT: a record read into a state and written back as a document.
nlohmann::json normalise_sound(const SoundRecord& record, const ParamSource& source);
/// CT: a Material as a JSON object with all five members.
nlohmann::json material_entry_value(const MaterialRef& material);
/// CT: the Pattern under an owner of a steps object, inserting {"slots": []} first when absent.
nlohmann::json& slots_rows_value(nlohmann::json& steps, std::string_view owner);

}  // namespace vesk::helvix
