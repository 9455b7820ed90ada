#pragma once
// The per-model stage lists that model_stages tries in its fixed order. A list decides first and pushes
// afterwards: when it answers none, it has appended nothing to the netlist.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "engine/stages/model_stage.h"

namespace vesk::engine {

/// CT: the first voice model whose detection holds answers its stages; none when no model holds.
std::optional<std::vector<ModelStage>> voice_model_stage_lists(Ir& ir, const ManualModel& manual);

/// CT: the product's ten stages (six always, four by block groups); none unless the blocks voice-pool,
/// filter-left and filter-right are all present.
std::optional<std::vector<ModelStage>> vesk58_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// One voice of a kit's voice table, a constant row written in the source.
struct KitVoice {
  std::string_view code;                            ///< lower case ("bd", "tom_mid")
  std::string_view label;                           ///< capitals
  std::initializer_list<std::string_view> words;    ///< alternatives the block search takes (none finds none)
  std::string_view sound;                           ///< how the engine makes the voice
};
/// How a kit's voices are looked up and named when not found.
struct KitVoiceRule {
  bool lower_label = true;  ///< the not-found note names the label in lower case (else as written)
  bool with_role = false;   ///< the search also reads the blocks' roles
};
/// CT: one stage per voice: MODEL_{CODENAME}_{CODE}, "voice-{code}", the block its words find; the note
/// fills `found` with the block's name, role and the sound, or `not_found` with the lower-cased label and
/// the sound.
void push_kit_voices(std::vector<ModelStage>& stages, Ir& ir, std::span<const ModelBlock> blocks,
                     std::string_view codename, std::span<const KitVoice> voices, std::string_view found,
                     std::string_view not_found, KitVoiceRule rule);
/// CT: the Tobrin kit's stages (kit, sixteen voices, sequencer, output); none unless the manual has
/// analog and digital voice generators and at least three of the kit's instruments.
std::optional<std::vector<ModelStage>> tobrin_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// CT: the Ostrel kit's 21 stages; none without blocks for "common trigger" and "voice trigger gates".
std::optional<std::vector<ModelStage>> ostrel_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the Tolvik kit's 19 stages; none without blocks for "drum sound generator" and "mux drums".
std::optional<std::vector<ModelStage>> tolvik_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// CT: the Merrant kit's 15 stages (voices on the voice-cards block).
std::optional<std::vector<ModelStage>> merrant_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the Welmo module's 10 stages (voices on the module block).
std::optional<std::vector<ModelStage>> welmo_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the Pellik's 8 stages (three bands on the kinesthetic input port).
std::optional<std::vector<ModelStage>> pellik_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the Gaskel sampler's 9 section stages.
std::optional<std::vector<ModelStage>> gaskel_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// CT: the Hestel sampler's three stages (an instrument named a sampler, no oscillator block).
std::optional<std::vector<ModelStage>> hestel_stage_list(Ir& ir, const ManualModel& manual);
/// CT: the acid sequencer's one stage on its processor block.
std::optional<std::vector<ModelStage>> acid_sequencer_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the Orlem's three stages (oscillator bank, envelope shaper, the engine's amplifier).
std::optional<std::vector<ModelStage>> orlem_stage_list(Ir& ir, std::span<const ModelBlock> blocks);

/// CT: the Varnik's five stages (all the engine's own); none unless its five block ids are present.
std::optional<std::vector<ModelStage>> varnik_stage_list(Ir& ir, std::span<const ModelBlock> blocks);
/// CT: the distinct (kind word, number) pairs the text names, such as "OSC 1" and "OSC 2".
std::uint64_t count_numbered_kinds(std::string_view text, std::initializer_list<std::string_view> kinds);

struct KeyboardStageTable;
/// CT: a keyboard voice's stages from its table: none unless every detection block is present; then
/// every row in order, notes filled from the design, and the table's page merges and records of the
/// parts the engine does not model.
std::optional<std::vector<ModelStage>> keyboard_stage_list(const KeyboardStageTable& table, Ir& ir,
                                                           const ManualModel& manual);
/// CT: the components with the stereotype (normalised) whose normalised id holds the id part.
std::uint64_t count_components_of_kind(std::span<const IrComponent> components, std::string_view stereotype,
                                       std::string_view id_part);

/// CT: the keyboard voices' lists, each none unless all its detection blocks are present.
std::optional<std::vector<ModelStage>> yavrik_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> zelto_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> fyrnel_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> durvel_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> mosvar_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> parsek_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> nalvi_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> tassik_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> belvo_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> gorrin_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> ulvet_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> fennok_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> kestro_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> lindqar_stage_list(Ir& ir, const ManualModel& manual);
std::optional<std::vector<ModelStage>> pelloran_stage_list(Ir& ir, const ManualModel& manual);

/// CT: the generic stages of a design whose manual names oscillators, a filter and envelopes.
std::vector<ModelStage> generic_stages(Ir& ir, const ManualModel& manual);
/// CT: the partials voice's stages, the last word when nothing else answered (possibly empty).
std::vector<ModelStage> partials_stage_list(Ir& ir, const ManualModel& manual);

}  // namespace vesk::engine
