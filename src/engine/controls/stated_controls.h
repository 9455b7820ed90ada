#pragma once
// The engine's generic controls made from what the manual model states (tempo, tuning, reference
// pitch, gate width, decay, the panel knobs, ... and those the manual states enough for), each
// saying where its range and starting value come from, together with the stated-quantity list.

#include <optional>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/controls/stated_quantities.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// The stated-value controls and the list of stated quantities they were read from.
struct StatedControls {
  std::vector<ControlSpec> controls;          ///< the controls, in build order; voice builders edit it
  std::vector<StatedQuantity> quantities;     ///< the model's stated quantities; never changed
};

/// CT: the stated-value controls of a design: thirteen always (from the engine's own values when
/// the manual states nothing), up to twelve more when the manual states what they need. Never fails.
StatedControls manual_stated_controls(const ManualModel& model);

/// CT: the first positive number stated by a quantity named by `name_word` whose unit names `unit_word`.
std::optional<double> stated_value_mentions(const StatedControls& stated, std::string_view name_word,
                                            std::string_view unit_word);

}  // namespace vesk::engine
