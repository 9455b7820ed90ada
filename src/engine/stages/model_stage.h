#pragma once
// Documented stages of a voice model: what the engine plays that the netlist does not draw (a section
// the manual names, a drum voice on a kit board, a stage the engine adds of its own accord). Each
// stage is recorded with where its figures come from, and is added to the netlist as a block so that
// the instantiation meets it like a drawn component.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controls/pelloran_counts.h"
#include "engine/ir/ir.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// One documented stage.
struct ModelStage {
  std::string component;                   ///< id of the stage's netlist component (MODEL_VESK58_ROUTER)
  std::string label;                       ///< display label in capitals
  std::string stage;                       ///< stage slug ("router-vesk58")
  std::string from;                        ///< "manual model", "the engine's own" or "manual model, not modelled"
  std::vector<std::uint32_t> pages;        ///< the block's pages; empty without a block
  std::string note;                        ///< what the manual states and what the engine does
  std::optional<std::string> model_block;  ///< id of the block the stage stands for

  friend bool operator==(const ModelStage&, const ModelStage&) = default;
};

inline constexpr std::string_view kFromManual = "manual model";
inline constexpr std::string_view kFromEngine = "the engine's own";
inline constexpr std::string_view kFromNotModelled = "manual model, not modelled";
/// Any: where a stage comes from: the manual model when its block was found, else the engine's own.
inline std::string_view from_of(const ModelBlock* b) noexcept { return b ? kFromManual : kFromEngine; }

/// CT: the netlist component that stands for a stage: stereotypes "Block", the kind, "ManualModelStage";
/// the note as its "source" attribute.
IrComponent stage_component(std::string_view component, std::string_view label, std::string_view kind,
                            std::string_view note);
/// CT: appends the stage's component to the netlist and its record to the list (pages and block id
/// follow the block whenever one is given).
void push_stage(std::vector<ModelStage>& stages, Ir& ir, std::string_view component, std::string_view label,
                std::string_view kind, std::string_view stage, std::string_view from, const ModelBlock* block,
                std::string note);
/// CT: appends a record for a part the engine does not model when the block with `block_id` exists;
/// no netlist component.
void push_not_modelled_stage(std::span<const ModelBlock> blocks, std::vector<ModelStage>& stages,
                             std::string_view stage, std::string_view label, std::string_view block_id,
                             std::string note);

/// CT: ASCII letters and digits only, lower-cased ("hi-hat" gives "hihat").
std::string normalise_words(std::string_view text);

/// CT: the first block whose normalised name, an alias or the id contains one of the words.
const ModelBlock* find_block_by_words(std::span<const ModelBlock> blocks, std::span<const std::string_view> words);
/// CT: find_block_by_words over a written list of words.
inline const ModelBlock* find_block_by_words(std::span<const ModelBlock> blocks,
                                             std::initializer_list<std::string_view> words) {
  return find_block_by_words(blocks, std::span<const std::string_view>(words.begin(), words.size()));
}
/// CT: as find_block_by_words, also trying the block's role.
const ModelBlock* find_block_by_words_or_role(std::span<const ModelBlock> blocks,
                                              std::span<const std::string_view> words);
/// CT: the first block whose normalised name contains one of the words.
const ModelBlock* find_block_by_name(std::span<const ModelBlock> blocks, std::span<const std::string_view> words);
/// CT: the first block whose normalised name equals the normalised text.
const ModelBlock* find_block_named(std::span<const ModelBlock> blocks, std::string_view name);
/// CT: the first block whose id is exactly `id`.
const ModelBlock* find_block_by_id(std::span<const ModelBlock> blocks, std::string_view id);

/// CT: "no page", "page 4", "pages 4 and 25", "pages 4, 25 and 37".
std::string pages_phrase(const ModelBlock* block);
/// CT: "no page", "page 12", "pages 3, 4, 7".
std::string pages_list(const ModelBlock* block);
/// CT: pages_phrase of the block with exactly this id ("no page" without one).
std::string pages_phrase_by_id(std::span<const ModelBlock> blocks, std::string_view id);
/// CT: "; the compiled IR draws it as the block {name}, and the stage block stands for it".
std::string drawn_as_clause(std::string_view name);
/// CT: "; the compiled IR draws it as the block {}, and the stage block stands for it" for the first
/// name holding the words, or empty.
std::string drawn_as_phrase(std::span<const std::string> names, std::string_view words);
/// CT: "; the compiled IR draws the block(s) {} ({}), and the stage record stands for it/them" for the
/// candidates the netlist draws, or empty.
std::string drawn_blocks_phrase(const Ir& ir, std::span<const std::string_view> candidates);
/// CT: "6 operators (pages 3, 4)" or "no count of operators".
std::string count_phrase(const std::optional<StatedCount>& count, std::string_view what);

/// CT: true when a non-part component's normalised label (or id) equals or begins with one of the
/// words, or its stereotypes carry the kind.
bool ir_has_kind(std::span<const IrComponent> components, std::uint8_t kind, std::string_view w1,
                 std::string_view w2);

/// CT: the stages of the voice model the documents describe, each appended to the netlist as a
/// component. Never fails; an unrecognised design gives an empty list.
std::vector<ModelStage> model_stages(Ir& ir, const ManualModel& manual);

}  // namespace vesk::engine
