#pragma once
// Snapshots of a Sound (every Sound parameter, the routes by slot, the Material assignments) and
// their JSON form, the state row. Variations, the XY morph, Dice, Randomise and recall compare and
// exchange Sounds in this form.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helvix/params/param_row.h"

namespace vesk::helvix {

struct SoundRecord;

/// The part of a Sound that Variations capture.
struct SoundSnapshot {
  std::map<std::string, double> params;           ///< every covered parameter
  std::map<std::uint8_t, nlohmann::json> routes;  ///< route objects by slot, as read
  std::map<std::string, std::string> assign;      ///< owner to Material id

  bool operator==(const SoundSnapshot&) const = default;
};

/// Any: the rows snapshots cover the table with: the published control list when set, else the
/// table (instance-only rows are skipped by every operation).
std::span<const HelvixParamRow> snapshot_rows() noexcept;
/// CT: the covered row with this key, or null.
const HelvixParamRow* snapshot_row(std::string_view key) noexcept;
/// CT: the covered rows in key order, one per key (the row snapshot_row finds), so that a walk
/// along them meets a snapshot's params in the same order.
std::span<const HelvixParamRow* const> snapshot_rows_by_key();

/// CT: every covered row at its default, no routes, no assign.
SoundSnapshot default_snapshot();
/// CT: the snapshot of a record.
SoundSnapshot sound_state_snapshot(const SoundRecord& record);
/// CT: the snapshot a state row describes (anything malformed is passed over).
SoundSnapshot read_state_row(const nlohmann::json& value);
/// CT: the state row of a snapshot.
nlohmann::json state_to_json(const SoundSnapshot& snapshot);
/// CT: the value under a key, else the covered row's default, else 0.
double sound_control_default(const std::map<std::string, double>& params, std::string_view key);
/// CT: copies "xy.x", "xy.y" and "xy.mode" from source to target where the source holds them.
void xy_state(std::map<std::string, double>& target, const std::map<std::string, double>& source);
/// CT: a routes array read by slot ({"slot": n} alone marks an emptied slot and is skipped).
std::map<std::uint8_t, nlohmann::json> routes_by_slot(const nlohmann::json& value);
/// CT: the text members of an assign object.
std::map<std::string, std::string> assign_entries(const nlohmann::json& value);

}  // namespace vesk::helvix
