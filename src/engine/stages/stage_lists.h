#pragma once
// The per-model stage lists that model_stages tries in its fixed order. A list decides first and pushes
// afterwards: when it answers none, it has appended nothing to the netlist.

#include <optional>
#include <vector>

#include "engine/stages/model_stage.h"

namespace vesk::engine {

/// CT: the first voice model whose detection holds answers its stages; none when no model holds.
std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual);

/// CT: the product's ten stages (six always, four by block groups); none unless the blocks voice-pool,
/// filter-left and filter-right are all present.
std::optional<std::vector<ModelStage>> vesk58_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// CT: the generic stages of a design whose manual names oscillators, a filter and envelopes.
std::vector<ModelStage> generic_stages(Ir& ir, const ManualModel& manual);
/// CT: the partials voice's stages, the last word when nothing else answered (possibly empty).
std::vector<ModelStage> partials_stage_list(Ir& ir, const ManualModel& manual);

}  // namespace vesk::engine
