#pragma once
// The keyboard voices' stage tables: each voice is recognised by block ids that must all be present,
// then documents its stages in table order. Notes carry "{}" where a value of the design goes; the
// row's fills say which value, in order.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::engine {

/// What fills one "{}" of a note.
enum class NoteFill : std::uint8_t {
  kPagesPhrase,     ///< pages_phrase of the block with id args[0] ("no page" without one)
  kPagesList,       ///< pages_list of the block with id args[0]
  kIrNameClause,    ///< "; the compiled IR draws it as the block {}, ..." when an IR name is exactly args[0]
  kIrPairClause,    ///< the pair clause when args[0] and args[1] are both IR names
  kDrawnBlocks,     ///< drawn_blocks_phrase of the IR and args
  kStatedCount,     ///< count_phrase of the stated count args[0] names ("operators", "algorithms", ...)
  kIrCountText,     ///< the table's count_text filled with the counts of its count_specs
  kIrCount,         ///< components with the stereotype args[0] whose id holds args[1]
  kDcoBlockCount,   ///< blocks whose id begins with args[0]
  kDisputeClause,   ///< the table's dispute_text for the first dispute whose name holds args[0]
};

struct NoteFillSpec {
  NoteFill fill;
  std::vector<std::string_view> args;
};

/// One documented stage.
struct KeyboardStageRow {
  std::string_view component, label, kind, stage, from;
  std::string_view block;       ///< block id; empty: none
  std::string_view block_else;  ///< tried when `block` is missing; empty: none
  std::string_view note;
  std::vector<NoteFillSpec> fills;
};

/// Records whose pages are replaced by the merged pages of several blocks.
struct PageMerge {
  std::string_view label;
  std::vector<std::string_view> blocks;
};

/// A part of the instrument the engine does not model: a record without a netlist component.
struct NotModelledRow {
  std::string_view component, label, stage, block, note;
};

struct KeyboardStageTable {
  std::string_view codename;
  std::vector<std::string_view> detection;  ///< block ids that must all be present
  std::vector<KeyboardStageRow> rows;
  std::string_view count_text = {};          ///< template of kIrCountText
  std::vector<std::pair<std::string_view, std::string_view>> count_specs = {};  ///< (stereotype, id part)
  std::string_view dispute_text = {};        ///< template of kDisputeClause: name, pages, readings
  std::vector<PageMerge> page_merges = {};
  std::vector<NotModelledRow> not_modelled = {};
};

extern const KeyboardStageTable kYavrikStages, kZeltoStages, kFyrnelStages, kDurvelStages, kMosvarStages,
    kParsekStages, kNalviStages, kTassikStages, kBelvoStages, kGorrinStages, kUlvetStages, kFennokStages,
    kKestroStages, kLindqarStages, kPelloranStages;

}  // namespace vesk::engine
