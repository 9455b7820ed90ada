#include "helvix/params/param_table.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "helvix/params/help_docs.h"
#include "helvix/params/section_rows.h"
#include "helvix/params/table_builder.h"

namespace vesk::helvix {
namespace {

// FNV-1a over the bytes, then the length.
std::uint64_t key_hash(std::string_view key) noexcept {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return (h ^ key.size()) * 1099511628211ULL;
}

[[noreturn]] void index_out_of_range(std::size_t i, std::size_t count) {
  std::fprintf(stderr, "helvix parameter index %zu is beyond the table's %zu rows\n", i, count);
  std::abort();
}

const HelvixParamTable* build_table() {
  TableBuilder builder;
  builder.rows.reserve(kHelvixParamCount);
  sound_rows(builder);
  builder.layer = 0;
  layer_rows(builder, 0);
  builder.layer = 1;
  layer_rows(builder, 1);
  builder.layer = 2;
  unit_rows(builder);
  builder.group.clear();
  std::deque<std::string> texts;
  attach_help(builder.rows, texts);
  return new HelvixParamTable(std::move(builder.rows), std::move(texts));
}

}  // namespace

HelvixParamTable::HelvixParamTable(std::vector<HelvixParamRow> rows, std::deque<std::string> texts)
    : rows_(std::move(rows)), texts_(std::move(texts)) {
  key_hashes_.reserve(rows_.size());
  for (const HelvixParamRow& row : rows_) key_hashes_.push_back(key_hash(row.key));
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
  // A scan in row order, so the first equal row wins; the hash (which folds in the length) spares
  // a byte comparison with every row.
  const std::uint64_t hash = key_hash(key);
  const std::vector<std::uint64_t>& hashes = table.key_hashes_;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (hashes[i] != hash) continue;
    const std::string& k = table.rows_[i].key;
    if (k.size() == key.size() && k == key) return ParamIndex{true, static_cast<std::uint16_t>(i)};
  }
  return ParamIndex{};
}

KeySection split_section_key(std::string_view key) noexcept {
  if (key.size() >= 2 && key[1] == '.') {
    if (key[0] == 'a') return KeySection{KeySectionKind::LayerA, key.substr(2)};
    if (key[0] == 'b') return KeySection{KeySectionKind::LayerB, key.substr(2)};
  }
  return KeySection{};
}

}  // namespace vesk::helvix
