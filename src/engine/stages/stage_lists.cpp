#include "engine/stages/stage_lists.h"

namespace vesk::engine {

std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual) {
  // The models are tried in a fixed order; the first whose detection holds answers. Lists of the
  // voice models this build does not carry yet answer none and are passed over.
  if (auto s = varnik_stage_list(ir, manual.blocks)) return s;
  if (auto s = tobrin_stage_list(ir, manual.blocks)) return s;
  if (auto s = ostrel_stage_list(ir, manual.blocks)) return s;
  if (auto s = tolvik_stage_list(ir, manual.blocks)) return s;
  if (auto s = merrant_stage_list(ir, manual.blocks)) return s;
  if (auto s = welmo_stage_list(ir, manual.blocks)) return s;
  if (auto s = pellik_stage_list(ir, manual.blocks)) return s;
  if (auto s = gaskel_stage_list(ir, manual.blocks)) return s;
  if (auto s = vesk58_stage_list(ir, manual.blocks)) return s;
  return std::nullopt;
}


}  // namespace vesk::engine
