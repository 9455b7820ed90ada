// The keyboard voices recognised by their block ids: one table walk serves all fifteen, each table
// saying which values of the design fill its notes.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "engine/components/component_kinds.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/pelloran_counts.h"
#include "engine/stages/keyboard_stage_table.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

// The views borrow from values, which must outlive the call; callers pass a local or a temporary
// that does.
std::string fill_note(std::string_view note, const std::vector<std::string>& values) {
  const std::vector<std::string_view> views(values.begin(), values.end());
  return fill_placeholders(note, views);
}

// The name, pages and readings of the first dispute whose normalised name holds the word, in the
// table's template; empty when no dispute does. Members of the wrong type are passed over.
std::string dispute_clause(const ManualModel& manual, std::string_view word, std::string_view text) {
  const std::string w = normalise_words(word);
  for (const nlohmann::json& d : manual.disputes.elements()) {
    if (!d.is_object()) continue;
    const auto name = d.find("name");
    if (name == d.end() || !name->is_string()) continue;
    const std::string& n = name->get_ref<const std::string&>();
    // A substring test on normalised text, so a short word can match inside a longer name. The
    // first match in document order wins, and later disputes are not looked at.
    if (normalise_words(n).find(w) == std::string::npos) continue;
    std::vector<std::string> readings, pages;
    if (const auto r = d.find("readings"); r != d.end() && r->is_array())
      readings = reading_texts(r->get_ref<const nlohmann::json::array_t&>());
    if (const auto p = d.find("pages"); p != d.end() && p->is_array())
      for (const nlohmann::json& e : *p) {
        // The JSON library keeps unsigned and signed integers as separate kinds, so a non-negative
        // page may arrive as either. Negative numbers, fractions and strings are left out.
        if (e.is_number_unsigned()) pages.push_back(std::to_string(e.get<std::uint64_t>()));
        else if (e.is_number_integer() && e.get<std::int64_t>() >= 0) pages.push_back(std::to_string(e.get<std::int64_t>()));
      }
    // The order is fixed by the template: name, pages, readings. Pages 3 and 7 come out as "3, 7".
    return fill_note(text, {n, join_text(pages, ", "), join_text(readings, " / ")});
  }
  return {};
}

}  // namespace

// The stereotype has to match as a whole, while the id only has to contain the part. A component
// with several matching stereotypes counts once, because any_of gives one answer per component.
std::uint64_t count_components_of_kind(std::span<const IrComponent> components, std::string_view stereotype,
                                       std::string_view id_part) {
  const std::string word = normalise_words(stereotype);
  const std::string part = normalise_words(id_part);
  std::uint64_t n = 0;
  for (const IrComponent& c : components) {
    const bool has = std::any_of(c.stereotypes.begin(), c.stereotypes.end(),
                                 [&](const std::string& s) { return normalise_words(s) == word; });
    if (has && normalise_words(c.id).find(part) != std::string::npos) ++n;
  }
  return n;
}

// Works in a fixed order: detection, counts over the drawn netlist, one stage for each row, page
// merges, then the parts not modelled. Detection returns before anything is added to the netlist,
// so a table that does not match has no side effect and another can be tried.
std::optional<std::vector<ModelStage>> keyboard_stage_list(const KeyboardStageTable& table, Ir& ir,
                                                           const ManualModel& manual) {
  const std::span<const ModelBlock> blocks = manual.blocks;
  if (blocks.empty()) return std::nullopt;
  for (std::string_view id : table.detection)
    if (!find_block_by_id(blocks, id)) return std::nullopt;

  // Names and counts are of the netlist as the list found it, before its own stages join it.
  const std::size_t drawn = ir.components.size();
  // The span is built afresh on each call because adding components can reallocate the vector, and
  // a stored span would then dangle. The size taken above keeps the rows' own components out of
  // names and counts.
  const auto drawn_components = [&] { return std::span<const IrComponent>(ir.components.data(), drawn); };
  const auto is_ir_name = [&](std::string_view name) {
    const auto d = drawn_components();
    return std::any_of(d.begin(), d.end(), [&](const IrComponent& c) { return display_name(c) == name; });
  };
  std::string count_text;
  if (!table.count_text.empty()) {
    std::vector<std::string> counts;
    for (const auto& [kind, id_part] : table.count_specs)
      counts.push_back(std::to_string(count_components_of_kind(drawn_components(), kind, id_part)));
    count_text = fill_note(table.count_text, counts);
  }
  // Filled on the first kStatedCount and reused for later ones, so a table without such a fill
  // never pays for reading the stated quantities.
  std::optional<PelloranCounts> stated;

  const auto value_of = [&](const NoteFillSpec& f) -> std::string {
    // A missing argument reads as an empty view, so a short args list never indexes out of range.
    const auto arg = [&](std::size_t i) { return i < f.args.size() ? f.args[i] : std::string_view{}; };
    switch (f.fill) {
      case NoteFill::kPagesPhrase: return pages_phrase_by_id(blocks, arg(0));
      case NoteFill::kPagesList: return pages_list(find_block_by_id(blocks, arg(0)));
      case NoteFill::kIrNameClause: return is_ir_name(arg(0)) ? drawn_as_clause(arg(0)) : std::string();
      case NoteFill::kIrPairClause:
        if (!is_ir_name(arg(0)) || !is_ir_name(arg(1))) return {};
        return "; the compiled IR draws the pair as the blocks " + std::string(arg(0)) + " and " + std::string(arg(1)) +
               ", and the stage block stands for them";
      case NoteFill::kDrawnBlocks: return drawn_blocks_phrase(ir, f.args);
      case NoteFill::kStatedCount: {
        if (!stated) stated = pelloran_stated_counts(stated_quantities(manual));
        const std::string_view what = arg(0);
        // Whatever is neither "operators" nor "algorithms" takes the count of sounds, including a
        // misspelt word.
        const std::optional<StatedCount>& c =
            what == "operators" ? stated->operators : what == "algorithms" ? stated->algorithms : stated->sounds;
        return count_phrase(c, what);
      }
      case NoteFill::kIrCountText: return count_text;
      case NoteFill::kIrCount: return std::to_string(count_components_of_kind(drawn_components(), arg(0), arg(1)));
      case NoteFill::kDcoBlockCount:
        // A prefix test on the raw id: for "dco", the blocks "dco-1" and "dco-2" give 2, and
        // "main-dco" is not counted.
        return std::to_string(std::count_if(blocks.begin(), blocks.end(),
                                            [&](const ModelBlock& b) { return b.id.starts_with(arg(0)); }));
      case NoteFill::kDisputeClause: return dispute_clause(manual, arg(0), table.dispute_text);
    }
    return {};
  };

  std::vector<ModelStage> stages;
  for (const KeyboardStageRow& row : table.rows) {
    const ModelBlock* block = row.block.empty() ? nullptr : find_block_by_id(blocks, row.block);
    // The second id is tried only when the first finds nothing. If both fail, the row is still
    // pushed with a null block.
    if (!block && !row.block_else.empty()) block = find_block_by_id(blocks, row.block_else);
    std::vector<std::string> values;
    // Values are gathered in the order of the fills, which has to match the order of the "{}" in
    // the note.
    for (const NoteFillSpec& f : row.fills) values.push_back(value_of(f));
    push_stage(stages, ir, row.component, row.label, row.kind, row.stage, row.from, block, fill_note(row.note, values));
  }
  // Replaces the pages of each stage with this label, so it must run after the rows have been
  // pushed. Blocks that are missing contribute nothing.
  for (const PageMerge& merge : table.page_merges)
    for (ModelStage& s : stages) {
      if (s.label != merge.label) continue;
      std::vector<std::uint32_t> pages;
      for (std::string_view id : merge.blocks)
        if (const ModelBlock* b = find_block_by_id(blocks, id)) pages.insert(pages.end(), b->pages.begin(), b->pages.end());
      // unique drops only neighbouring repeats, so the sort must come first: pages 3, 5 and 2, 5
      // become 2, 3, 5, 5 and then 2, 3, 5.
      std::sort(pages.begin(), pages.end());
      pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      s.pages = std::move(pages);
    }
  // Runs after the merges, so a part listed here keeps its own pages even if it shares a label
  // with a merge. The netlist is not passed, so no component is added.
  for (const NotModelledRow& row : table.not_modelled)
    push_not_modelled_stage(blocks, stages, row.stage, row.label, row.block, std::string(row.note));
  return stages;
}

// Gives each table a function of the same shape, so a new voice needs a table, a line here and a
// declaration.
#define VESK_KEYBOARD_STAGE_LIST(fn, table) \
  std::optional<std::vector<ModelStage>> fn(Ir& ir, const ManualModel& manual) { \
    return keyboard_stage_list(table, ir, manual); \
  }
VESK_KEYBOARD_STAGE_LIST(yavrik_stage_list, kYavrikStages)
VESK_KEYBOARD_STAGE_LIST(zelto_stage_list, kZeltoStages)
VESK_KEYBOARD_STAGE_LIST(fyrnel_stage_list, kFyrnelStages)
VESK_KEYBOARD_STAGE_LIST(durvel_stage_list, kDurvelStages)
VESK_KEYBOARD_STAGE_LIST(mosvar_stage_list, kMosvarStages)
VESK_KEYBOARD_STAGE_LIST(parsek_stage_list, kParsekStages)
VESK_KEYBOARD_STAGE_LIST(nalvi_stage_list, kNalviStages)
VESK_KEYBOARD_STAGE_LIST(tassik_stage_list, kTassikStages)
VESK_KEYBOARD_STAGE_LIST(belvo_stage_list, kBelvoStages)
VESK_KEYBOARD_STAGE_LIST(gorrin_stage_list, kGorrinStages)
VESK_KEYBOARD_STAGE_LIST(ulvet_stage_list, kUlvetStages)
VESK_KEYBOARD_STAGE_LIST(fennok_stage_list, kFennokStages)
VESK_KEYBOARD_STAGE_LIST(kestro_stage_list, kKestroStages)
VESK_KEYBOARD_STAGE_LIST(lindqar_stage_list, kLindqarStages)
VESK_KEYBOARD_STAGE_LIST(pelloran_stage_list, kPelloranStages)
#undef VESK_KEYBOARD_STAGE_LIST

}  // namespace vesk::engine
