/*
 * Builds the parameter table once and answers lookups by index and by key. The section builders
 * append rows in a fixed order, help texts are attached to the finished list, and the table then
 * takes over both and hashes the keys. Index accessors go through row(), which stops the program
 * on a bad index, while an unknown key is an ordinary result. After construction nothing here
 * changes the table.
 */
#include "helvix/params/param_table.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/invariant.h"
#include "base/text_hash.h"
#include "helvix/params/help_docs.h"
#include "helvix/params/section_rows.h"
#include "helvix/params/table_builder.h"

namespace vesk::helvix {
namespace {

[[noreturn]] void index_out_of_range(std::size_t i, std::size_t count) {
  broken_invariant("a Helvix parameter index is beyond the table",
                   "index " + std::to_string(i) + " of " + std::to_string(count) + " rows");
}

const HelvixParamTable* build_table() {
  TableBuilder builder;
  builder.rows.reserve(kHelvixParamCount);
  sound_rows(builder);
  // Must be set before the rows are pushed, as the key prefix depends on it. Layer a then fills
  // 251 to 468 and layer b starts at 251 + 218 = 469.
  builder.layer = 0;
  layer_rows(builder, 0);
  builder.layer = 1;
  layer_rows(builder, 1);
  builder.layer = 2;
  unit_rows(builder);
  builder.group.clear();
  // Rows hold views into these strings. A deque keeps its elements in place when it grows at the
  // end and when it is move-constructed, so the views survive the handover to the table.
  std::deque<std::string> texts;
  attach_help(builder.rows, texts);
  return new HelvixParamTable(std::move(builder.rows), std::move(texts));
}

}  // namespace

HelvixParamTable::HelvixParamTable(std::vector<HelvixParamRow> rows, std::deque<std::string> texts)
    : rows_(std::move(rows)), texts_(std::move(texts)) {
  // Reads rows_, not the parameter, which has already been moved from.
  index_.reset(rows_.size());
  for (std::uint32_t i = 0; i < rows_.size(); ++i)  // the first row of a key wins
    index_.insert(rows_[i].key, key_hash(rows_[i].key), i, [this](std::uint32_t p) -> const std::string& { return rows_[p].key; });
}

const HelvixParamRow& HelvixParamTable::row(std::size_t i) const noexcept {
  if (i >= rows_.size()) index_out_of_range(i, rows_.size());
  return rows_[i];
}

const HelvixParamRow* HelvixParamTable::find(std::string_view key) const noexcept {
  const ParamIndex at = param_table_find(*this, key);
  return at.found ? &rows_[at.index] : nullptr;
}

ParamIndex HelvixParamTable::index_of(std::string_view key) const noexcept {
  return param_table_find(*this, key);
}

std::string_view HelvixParamTable::key(std::uint16_t i) const noexcept { return row(i).key; }

ParamRange HelvixParamTable::range(std::uint16_t i) const noexcept {
  const HelvixParamRow& r = row(i);
  return ParamRange{static_cast<float>(r.min), static_cast<float>(r.max)};
}

float HelvixParamTable::default_value(std::uint16_t i) const noexcept {
  return static_cast<float>(row(i).default_value);
}

TaperKind HelvixParamTable::taper(std::uint16_t i) const noexcept { return row(i).taper; }

std::uint16_t HelvixParamTable::flags(std::uint16_t i) const noexcept { return row(i).flags; }

ParamStyle HelvixParamTable::scale(std::uint16_t i) const noexcept { return row(i).style; }

// Counts labels: a.s1.engine gives 6 although it has 16 steps.
std::uint16_t HelvixParamTable::choice_count(std::uint16_t i) const noexcept {
  return static_cast<std::uint16_t>(row(i).choices.size());
}

const HelvixParamTable& helvix_param_table() {
  // Built under the language's one-time initialisation and deliberately never destroyed, so that
  // no thread can see it torn down at exit.
  static const HelvixParamTable* const table = build_table();
  return *table;
}

ParamIndex param_table_find(const HelvixParamTable& table, std::string_view key) noexcept {
  // The hash must come from the same key_hash as at insertion. The narrowing below loses nothing
  // with 1123 rows.
  const std::uint32_t i = table.index_.find(
      key, key_hash(key), [&table](std::uint32_t p) -> const std::string& { return table.rows_[p].key; });
  return i == KeyIndex::kNone ? ParamIndex{} : ParamIndex{true, static_cast<std::uint16_t>(i)};
}

// "a.s1.lvl" gives LayerA and "s1.lvl"; "amp.vel" gives Sound, because its second character is not
// a dot. `rest` points into the caller's key and stays empty for Sound, so such callers go on
// using the whole key.
KeySection split_section_key(std::string_view key) noexcept {
  if (key.size() >= 2 && key[1] == '.') {
    if (key[0] == 'a') return KeySection{KeySectionKind::LayerA, key.substr(2)};
    if (key[0] == 'b') return KeySection{KeySectionKind::LayerB, key.substr(2)};
  }
  return KeySection{};
}

}  // namespace vesk::helvix
