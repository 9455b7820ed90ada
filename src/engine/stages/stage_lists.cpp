#include "engine/stages/stage_lists.h"

namespace vesk::engine {

std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual) {
  // The models are tried in a fixed order; the first whose detection holds answers. Lists of the
  // voice models this build does not carry yet answer none and are passed over.
  if (auto s = vesk58_stage_list(ir, manual.blocks)) return s;
  return std::nullopt;
}

std::vector<ModelStage> generic_stages(Ir&, const ManualModel&) { return {}; }

std::vector<ModelStage> partials_stage_list(Ir&, const ManualModel&) { return {}; }

}  // namespace vesk::engine
