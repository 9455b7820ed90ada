#pragma once
// The Sound's "curves" member in the typed form the modulation compiler reads: the drawn shapes of
// LFOs, routes and combiners, and the stage envelopes.

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "helvix/mod/mod_plan.h"

namespace vesk::helvix {

/// CT: LFO, route and combiner curves ("pts") and envelopes ("st", "pk", "sus", "loop") of a
/// Sound's curves by name. Entries of other kinds and points or stages that do not read are
/// passed over (the Sound's checks have refused such entries already).
ModCurves mod_curves_from_json(const std::map<std::string, nlohmann::json>& curves);

}  // namespace vesk::helvix
