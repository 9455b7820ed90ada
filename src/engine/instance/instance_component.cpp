/*
 * Builds the record of one netlist component by joining its own data with what the manual says
 * about it. A model stage that stands for the component decides which block documents it; only
 * without a stage is a block sought by the component's display name. The block then supplies
 * pages, role and aliases, while the first kind supplies the descriptive texts.
 */
#include "engine/instance/instance_component.h"

#include "engine/components/component_kinds.h"
#include "engine/stages/model_stage.h"
#include "engine/stages/stage_notes.h"

namespace vesk::engine {

InstanceComponent classify_component(const Ir& ir, const IrIndex& index, const ManualModel& manual,
                                     std::span<const ModelStage> stages, std::size_t component) {
  // The index is not checked, so it must be below the number of components.
  const IrComponent& c = ir.components[component];
  InstanceComponent out;
  out.id = c.id;
  out.display_name = std::string(display_name(c));
  out.kinds = stereotype_kinds(c.stereotypes);
  const std::uint8_t kind = out.kinds.empty() ? std::uint8_t{kKindInert} : out.kinds.front();
  out.nets = component_net_names(ir, index, component);

  const ModelStage* stage = nullptr;
  for (const ModelStage& s : stages)
    if (s.component == c.id) {
      stage = &s;
      break;
    }
  const ModelBlock* block = nullptr;
  if (stage) {
    // If no block matches the stage's text, the record still carries that text as its block but
    // gets no pages.
    if (stage->model_block)
      for (const ModelBlock& b : manual.blocks)
        if (b.id == *stage->model_block || b.name == *stage->model_block) {
          block = &b;
          break;
        }
    out.readings.push_back(stage->from + ": " + stage->note);
    out.block = stage->model_block;
  } else {
    for (const ModelBlock& b : manual.blocks)
      if (b.id == out.display_name || b.name == out.display_name) {
        block = &b;
        break;
      }
    // Folded names are tried only after all blocks failed the exact comparison, so an exact match
    // late in the manual beats a looser one before it.
    if (!block) {
      const std::string folded = fold_name(out.display_name);
      for (const ModelBlock& b : manual.blocks)
        if (fold_name(b.id) == folded || fold_name(b.name) == folded) {
          block = &b;
          break;
        }
    }
  }
  if (block) {
    // With a stage, the stage's own wording is kept, which may be the block's name instead of its
    // id.
    if (!stage) out.block = block->id;
    out.pages = block->pages;
    if (!block->role.empty()) out.readings.push_back(block->role);
    if (!block->aliases.empty()) {
      std::string also = "also named ";
      for (std::size_t i = 0; i < block->aliases.size(); ++i) {
        if (i) also += ", ";
        also += block->aliases[i];
      }
      out.readings.push_back(std::move(also));
    }
  }
  out.kind = std::string(component_kind_name(kind));
  out.description = std::string(component_kind_description(kind));
  out.notes = component_kind_note(kind);
  out.index = component;
  out.port_count = c.ports.size();
  return out;
}

}  // namespace vesk::engine
