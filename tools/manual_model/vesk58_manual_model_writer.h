#pragma once
// Writes the Vesk58's manual model: the instrument, its 36 blocks, one stated value for every row
// of the control table but the sounding-voices report, two facts no control carries, the 13
// stated behaviours, the five open points and no disputes. The library carries the result as
// src/engine/model/data/vesk58_manual_model.json.

#include <span>
#include <string>

#include "base/result.h"
#include "engine/controls/vesk58_own_rows.h"

namespace vesk::manual_model {

/// CT: the manual model's text made from the control table (rows in table order), or the reason a
/// row cannot be restated.
Result<std::string> write_vesk58_manual_model(std::span<const engine::Vesk58Row> rows);

}  // namespace vesk::manual_model
