#pragma once
// Change rows that take a Sound to a snapshot and back (state differences), and snapshot patches
// (the form a Variation stores its difference from the base in).

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "helvix/model/command_error.h"
#include "helvix/sound/state_rows.h"

namespace vesk::helvix {

struct SoundRecord;

/// A change row: a JSON object whose "old" sides are the Sound before and "new" sides after.
using ChangeRow = nlohmann::json;

/// Which side of a change row to play.
enum class PlayDirection : bool { Backward = false, Forward = true };

/// CT: the row from a record to a snapshot.
ChangeRow state_delta(const SoundRecord& record, const SoundSnapshot& snapshot);
/// CT: plays a row on a record. All or nothing: on a malformed entry the record is left as it was.
std::optional<CommandError> play_state_row(SoundRecord& record, const ChangeRow& row, PlayDirection direction);
/// CT: the patch from snapshot a to snapshot b.
nlohmann::json state_delta_b(const SoundSnapshot& a, const SoundSnapshot& b);
/// CT: a new snapshot: the patch applied to a copy of the given one.
SoundSnapshot apply_state(const SoundSnapshot& snapshot, const nlohmann::json& patch);
/// Any: equality where numbers compare by value (1 equals 1.0).
bool sound_json_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept;
/// CT: the keys of two maps, ascending, without repeats.
template <typename A, typename B>
std::set<std::string> sorted_key_union(const A& a, const B& b) {
  std::set<std::string> keys;
  for (const auto& [k, v] : a) keys.insert(k);
  for (const auto& [k, v] : b) keys.insert(k);
  return keys;
}
/// CT: an owner's Pattern slots list in a record, creating what is missing.
nlohmann::json& owner_step_slots(SoundRecord& record, const std::string& owner);

}  // namespace vesk::helvix
