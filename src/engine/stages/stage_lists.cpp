#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

using StageList = std::optional<std::vector<ModelStage>> (*)(Ir&, const ManualModel&);

// A list that reads only the manual's blocks, taking the whole manual like the others.
template <std::optional<std::vector<ModelStage>> (*List)(Ir&, std::span<const ModelBlock>)>
std::optional<std::vector<ModelStage>> on_blocks(Ir& ir, const ManualModel& manual) {
  return List(ir, manual.blocks);
}

// The models in the fixed order they are tried in.
constexpr StageList kLists[] = {
    on_blocks<varnik_stage_list>, on_blocks<tobrin_stage_list>, on_blocks<ostrel_stage_list>,
    on_blocks<tolvik_stage_list>, on_blocks<merrant_stage_list>, on_blocks<welmo_stage_list>,
    on_blocks<pellik_stage_list>, on_blocks<gaskel_stage_list>, hestel_stage_list,
    mosvar_stage_list,            durvel_stage_list,             yavrik_stage_list,
    parsek_stage_list,            pelloran_stage_list,           tassik_stage_list,
    belvo_stage_list,             kestro_stage_list,             fyrnel_stage_list,
    on_blocks<vesk58_stage_list>, fennok_stage_list,             nalvi_stage_list,
    lindqar_stage_list,           zelto_stage_list,              ulvet_stage_list,
    gorrin_stage_list,            on_blocks<acid_sequencer_stage_list>, on_blocks<orlem_stage_list>,
};

}  // namespace

std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual) {
  // The first model whose detection holds answers.
  for (StageList list : kLists)
    if (auto s = list(ir, manual)) return s;
  return std::nullopt;
}

}  // namespace vesk::engine
