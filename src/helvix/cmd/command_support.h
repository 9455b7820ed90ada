#pragma once
// What the edit commands share: the default row players, the request readers, the body helpers
// (values, routes, member entries, route slots) and the error builders. Only the command sources
// include this header.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "helvix/cmd/sound_command.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/route_record.h"
#include "helvix/sound/sound_sections.h"

namespace vesk::helvix::cmd {

using nlohmann::json;

// ---- Errors and request readers ----------------------------------------------------------

/// CT: invalid params with the message.
CommandError invalid(std::string message);
/// CT: "the row's payload is malformed (<what>)".
CommandError malformed(std::string_view what);
/// CT: "the parameters are an object".
CommandError params_not_object();
/// Any: the request's field, or null when the request is no object or lacks it.
const json* field(const json& params, std::string_view key) noexcept;
/// Any: the member of an object, or null.
const json* member(const json& object, std::string_view key) noexcept;
/// CT: the optional "text" sentence: none, up to 128 characters not blank, or the refusal.
CommandResult<std::optional<std::string>> check_sentence(const json& params);
/// CT: a required finite number: "{} is required (a number)".
CommandResult<double> required_number(const json& params, std::string_view key);
/// CT: a required text: "{} is required (text)".
CommandResult<std::string> required_text(const json& params, std::string_view key);
/// CT: absent or null none, a flag as it is, else "{} is true or false".
CommandResult<std::optional<bool>> optional_bool(const json& params, std::string_view key);
/// Any: a whole number from `lo` to `hi`, else none.
std::optional<std::int64_t> whole_in(const json& value, std::int64_t lo, std::int64_t hi) noexcept;
/// Any: the layer's upper-case letter.
inline char upper(char layer) noexcept { return layer == 'b' ? 'B' : 'A'; }

// ---- Reading the Sound -------------------------------------------------------------------

/// CT: the edited copy a command works on: name, params and every member except "other".
SoundRecord edited_copy(const SoundRecord& body);
/// CT: the difference row of body and copy with the command's own keys merged in.
ChangeRow difference_row(const SoundRecord& body, const SoundRecord& copy, bool keep_other, json own);
/// CT: the member, or null.
const json* sound_member(const SoundRecord& body, std::string_view key);
/// CT: the default of a key: the row default, 0 for no parameter.
double key_default(const ParamSource& source, std::string_view key);
/// CT: the parameter's current value (its stored value, else its default).
double sound_param_value(const SoundRecord& body, const ParamSource& source, std::string_view key);
/// CT: whether layer B plays.
bool layer_b_on(const SoundRecord& body, const ParamSource& source);
/// CT: whether a locks value locks the parameter key.
bool key_is_locked(const json* locks, std::string_view key);
/// CT: the Sound's routes that read as route records, in order.
std::vector<Route> sound_route_records(const SoundRecord& body);
/// CT: sets (a value) or removes (none) one entry of a member object.
void set_member_entry(SoundRecord& body, std::string_view member_key, std::string_view key, std::optional<json> value);
/// CT: stores routes sorted stably by slot; an empty list removes the member.
void store_routes(SoundRecord& body, json routes);
/// Any: a route object's slot 1..64, or 0 when it has none.
int route_slot_of(const json& route) noexcept;
/// CT: flag i (1..64) set when route slot i is in use (routes and unknown routes).
std::array<bool, 65> used_route_slots(const SoundRecord& body);
/// CT: the free route slots in order of preference.
std::vector<int> route_slot_free(const SoundRecord& body, const ParamSource& source);
/// CT: copies of the routes without those whose slot is in the set; slotless routes stay.
json routes_without_slots(const json& routes, const std::set<int>& slots);
/// CT: the routes member as a list (empty when absent or no list).
json routes_list(const SoundRecord& body);
/// CT: the map's keys that belong to a prefix, in key order.
template <typename Map>
std::vector<std::string> keys_under_prefix(const Map& map, std::string_view prefix);
/// CT: removes a route's extras: its drawn curve "mod.N" and its kept fields.
void drop_route_side_data(SoundRecord& copy, int slot);
/// CT: frees a route slot of a removed route: its depth back to the default, its extras gone.
void release_route_slot(SoundRecord& copy, int slot, const ParamSource& source);
/// CT: the depth key "mod.{slot}.amount".
std::string depth_key(int slot);
/// Any: the slot of a depth key ("mod.N.amount", N 1..64 without sign or leading zero), or none.
std::optional<int> route_depth_slot(std::string_view key) noexcept;
/// CT: reads a layer field ("a", "B", "Layer A" ...): 'a' or 'b'.
CommandResult<char> read_layer_param(const json& params, std::string_view key);

/// CT: the polarity of a new route: bipolar for Macros, bend, MPE pitch and the pad, for a point's
/// "y", and for a destination whose range is symmetric around zero.
bool route_default_pol(std::string_view src, std::string_view dst, const ParamSource& source);

// ---- Default players ---------------------------------------------------------------------

/// CT: plays a generic change row forwards or backwards.
PlayResult play_change_row(SoundRecord& body, const ChangeRow& row, bool forward);
/// CT: the default redo.
PlayResult default_row_redo(SoundRecord& body, const ChangeRow& row, const ParamSource& source);
/// CT: the default undo.
PlayResult default_row_undo(SoundRecord& body, const ChangeRow& row, const ParamSource& source);

// ---- The commands' operations (one family per source file) --------------------------------
// CT, all of them: apply reads the Sound, redo and undo change the Sound they are given, describe
// reads the row.

#define VESK_SOUND_APPLY(name) ApplyResult name(const SoundRecord& body, const json& params, const ParamSource& source)
#define VESK_SOUND_PLAY(name) PlayResult name(SoundRecord& body, const ChangeRow& row, const ParamSource& source)
#define VESK_SOUND_DESCRIBE(name) std::string name(const ChangeRow& row, const ParamSource& source)

VESK_SOUND_APPLY(route_add_apply);
VESK_SOUND_APPLY(route_set_apply);
VESK_SOUND_APPLY(route_remove_apply);
VESK_SOUND_DESCRIBE(route_describe);
VESK_SOUND_APPLY(material_assign_apply);
VESK_SOUND_DESCRIBE(material_assign_describe);
VESK_SOUND_APPLY(lock_set_apply);
VESK_SOUND_DESCRIBE(lock_set_describe);
VESK_SOUND_APPLY(tip_set_apply);
VESK_SOUND_DESCRIBE(tip_set_describe);
VESK_SOUND_APPLY(sound_set_apply);
VESK_SOUND_DESCRIBE(sound_set_describe);
VESK_SOUND_APPLY(ab_select_apply);
VESK_SOUND_PLAY(ab_select_redo);
VESK_SOUND_PLAY(ab_select_undo);
VESK_SOUND_DESCRIBE(ab_select_describe);
VESK_SOUND_APPLY(ab_copy_apply);
VESK_SOUND_DESCRIBE(ab_copy_describe);
VESK_SOUND_APPLY(map_set_apply);
VESK_SOUND_APPLY(map_clear_apply);
VESK_SOUND_DESCRIBE(map_describe);
VESK_SOUND_APPLY(preset_load_apply);
VESK_SOUND_PLAY(preset_load_redo);
VESK_SOUND_PLAY(preset_load_undo);
VESK_SOUND_DESCRIBE(preset_load_describe);
VESK_SOUND_APPLY(alg_update_apply);
VESK_SOUND_DESCRIBE(alg_update_describe);
VESK_SOUND_APPLY(layer_init_apply);
VESK_SOUND_DESCRIBE(layer_init_describe);
VESK_SOUND_APPLY(layer_copy_apply);
VESK_SOUND_DESCRIBE(layer_copy_describe);
VESK_SOUND_APPLY(layer_print_apply);
VESK_SOUND_DESCRIBE(layer_print_describe);
VESK_SOUND_APPLY(section_paste_apply);
VESK_SOUND_DESCRIBE(section_paste_describe);
VESK_SOUND_APPLY(var_store_apply);
VESK_SOUND_PLAY(var_store_redo);
VESK_SOUND_PLAY(var_store_undo);
VESK_SOUND_DESCRIBE(var_store_describe);
VESK_SOUND_APPLY(var_recall_apply);
VESK_SOUND_PLAY(state_row_redo);
VESK_SOUND_PLAY(state_row_undo);
VESK_SOUND_DESCRIBE(var_recall_describe);
VESK_SOUND_APPLY(var_rebase_apply);
VESK_SOUND_PLAY(var_rebase_redo);
VESK_SOUND_PLAY(var_rebase_undo);
VESK_SOUND_DESCRIBE(var_rebase_describe);
VESK_SOUND_APPLY(rand_apply_apply);
VESK_SOUND_DESCRIBE(rand_apply_describe);
VESK_SOUND_APPLY(xy_dice_apply);
VESK_SOUND_DESCRIBE(xy_dice_describe);

#undef VESK_SOUND_APPLY
#undef VESK_SOUND_PLAY
#undef VESK_SOUND_DESCRIBE

// ---- Template definitions -------------------------------------------------------------------

template <typename Map>
std::vector<std::string> keys_under_prefix(const Map& map, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string& key = [&]() -> const std::string& {
      if constexpr (std::is_same_v<Map, json>) {
        return it.key();
      } else {
        return it->first;
      }
    }();
    if (key_has_prefix(key, prefix)) out.push_back(key);
  }
  return out;
}

}  // namespace vesk::helvix::cmd
