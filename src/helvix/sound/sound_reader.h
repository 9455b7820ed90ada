#pragma once
// Reading a Sound document into the checked state. The reader never refuses a Sound: what can be
// made legal is made legal, everything else goes into the set-aside bag, and each decision is
// recorded as a load note.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/load_note.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

/// Document mode reads a Sound from outside; state mode reads what the edit commands hold.
enum class ReadMode : std::uint8_t { Document, State };

/// A state with the notes made while reading it.
struct ReadSound {
  SoundState state;  ///< the checked Sound
  LoadNotes notes;   ///< the decisions, in the order they were made
};

/// CT: reads a document object into a state against a source; never refuses.
ReadSound convert_sound(const nlohmann::json& document, std::string_view name, const ParamSource& source,
                        const SoundKeyIndex& keys, ReadMode mode);
/// CT: reads a record the edit commands hold (state mode).
ReadSound sound_to_state(const SoundRecord& record, const ParamSource& source);
/// CT: one element of a Sound's materials, or nothing.
std::optional<MaterialRef> read_material_ref(const nlohmann::json& value);
/// CT: stores value under key in the object bag[member] (created when absent).
void set_aside_entry(nlohmann::json& bag, std::string_view member, std::string_view key, nlohmann::json value);
/// CT: appends value to the list bag[member] (created when absent).
void set_aside_push(nlohmann::json& bag, std::string_view member, nlohmann::json value);
/// CT: true when a route_fields entry matches no route of the state (by slot, src and dst).
bool stale_route_field(std::string_view key, const nlohmann::json& entry, const std::vector<Route>& routes);
/// Any: JSON equality that keeps integers and floats apart (an unsigned 1 is not a float 1.0) but
/// takes a signed and an unsigned integer of the same value as equal.
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept;
/// CT: which top-level members a change row compares: every key but "routes"; "other" only when
/// the flag is off or the new Sound has it.
bool change_row_key_filter(std::string_view key, bool flag, const std::map<std::string, nlohmann::json>& new_ext);

}  // namespace vesk::helvix
