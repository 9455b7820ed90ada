#include "engine/stages/stage_lists.h"

namespace vesk::engine {

std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual) {
  // The models are tried in a fixed order; the first whose detection holds answers.
  if (auto s = varnik_stage_list(ir, manual.blocks)) return s;
  if (auto s = tobrin_stage_list(ir, manual.blocks)) return s;
  if (auto s = ostrel_stage_list(ir, manual.blocks)) return s;
  if (auto s = tolvik_stage_list(ir, manual.blocks)) return s;
  if (auto s = merrant_stage_list(ir, manual.blocks)) return s;
  if (auto s = welmo_stage_list(ir, manual.blocks)) return s;
  if (auto s = pellik_stage_list(ir, manual.blocks)) return s;
  if (auto s = gaskel_stage_list(ir, manual.blocks)) return s;
  if (auto s = hestel_stage_list(ir, manual)) return s;
  if (auto s = mosvar_stage_list(ir, manual)) return s;
  if (auto s = durvel_stage_list(ir, manual)) return s;
  if (auto s = yavrik_stage_list(ir, manual)) return s;
  if (auto s = parsek_stage_list(ir, manual)) return s;
  if (auto s = pelloran_stage_list(ir, manual)) return s;
  if (auto s = tassik_stage_list(ir, manual)) return s;
  if (auto s = belvo_stage_list(ir, manual)) return s;
  if (auto s = kestro_stage_list(ir, manual)) return s;
  if (auto s = fyrnel_stage_list(ir, manual)) return s;
  if (auto s = vesk58_stage_list(ir, manual.blocks)) return s;
  if (auto s = fennok_stage_list(ir, manual)) return s;
  if (auto s = nalvi_stage_list(ir, manual)) return s;
  if (auto s = lindqar_stage_list(ir, manual)) return s;
  if (auto s = zelto_stage_list(ir, manual)) return s;
  if (auto s = ulvet_stage_list(ir, manual)) return s;
  if (auto s = gorrin_stage_list(ir, manual)) return s;
  if (auto s = acid_sequencer_stage_list(ir, manual.blocks)) return s;
  if (auto s = orlem_stage_list(ir, manual.blocks)) return s;
  return std::nullopt;
}

}  // namespace vesk::engine
