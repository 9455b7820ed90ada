/*
 * Finds parameter rows by key, gives their defaults and brings values into the form a row stores,
 * against any parameter source. The process-wide table is recognised by its address and answers
 * from its own index, while other sources use their own lookup or a map built here. Defaults and
 * settling both go through one pairing helper, which prefers the table's row when the source's row
 * at the same index has the same key. The published control list is written once and read through
 * an atomic pointer, so readers take no lock.
 */
#include "helvix/sound/control_lookup.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/invariant.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {

bool is_global_table(const ParamSource& source) noexcept {
  return &source == static_cast<const ParamSource*>(&helvix_param_table());
}

ParamIndex sound_find_control(const ParamSource& source, std::string_view key) noexcept {
  if (is_global_table(source)) return sound_static_index_lookup(key);
  return source.index_of(key);
}

ParamIndex sound_static_index_lookup(std::string_view key) noexcept {
  const HelvixParamTable& table = helvix_param_table();
  return param_table_find(table, key);
}

namespace {

// The table row with the same index and key as the source's row, or null.
const HelvixParamRow* same_table_row(const ParamSource& source, std::uint16_t row) noexcept {
  const HelvixParamTable& table = helvix_param_table();
  if (row >= table.count() || row >= source.count()) return nullptr;
  const HelvixParamRow& table_row = table.row(row);
  // An equal index proves nothing for another source, which may number its rows differently, so
  // the keys must match too.
  if (&source != static_cast<const ParamSource*>(&table) && source.key(row) != table_row.key) return nullptr;
  return &table_row;
}

}  // namespace

double control_default(const ParamSource& source, std::uint16_t row) noexcept {
  if (const HelvixParamRow* table_row = same_table_row(source, row)) return table_row->default_value;
  return static_cast<double>(source.default_value(row));
}

double settle_control_value(const ParamSource& source, std::uint16_t row, double x) {
  if (const HelvixParamRow* table_row = same_table_row(source, row)) return param_row_clamp(*table_row, x);
  // NaN has to be caught before the clamp: both comparisons there are false for it, and it would
  // come back unchanged.
  if (std::isnan(x)) return control_default(source, row);
  const std::uint16_t flags = source.flags(row);
  const ParamRange range = source.range(row);
  const double min = range.min;
  const double max = range.max;
  if (std::isnan(min) || std::isnan(max) || min > max) broken_range_invariant(min, max);
  if (flags & ParamFlag::TOGGLE) return x >= 0.5 ? 1.0 : 0.0;
  if (flags & ParamFlag::CHOICE) {
    // Halves round away from zero. With max 3, 1.5 settles to 2, and 3.7 rounds to 4 and is then
    // held at 3.
    double r = std::round(x);
    if (r < 0.0) r = 0.0;
    if (r > max) r = max;
    return r;
  }
  // This must precede the clamp, which would lift the off value 0 up to min. With min 20, -5 gives
  // 0 while 3 gives 20.
  if (x <= 0.0 && source.taper(row) == TaperKind::LogOff) return 0.0;
  return x < min ? min : (x > max ? max : x);
}

std::optional<std::int64_t> sound_whole_number(const nlohmann::json& value) noexcept {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(u);
    return std::nullopt;  // 2^63 and more, taken as a float, is at least 9e15
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double f = value.get<double>();
    // The bound 9e15 lies just under 2^53, so the cast below is exact and cannot overflow: 3.0
    // gives 3, 3.5 gives nothing.
    if (!std::isfinite(f) || std::trunc(f) != f || std::fabs(f) >= 9e15) return std::nullopt;
    return static_cast<std::int64_t>(f);
  }
  return std::nullopt;
}

std::unordered_map<std::string, std::uint16_t> sound_key_index(const ParamSource& source, std::size_t first,
                                                               std::size_t end) {
  std::unordered_map<std::string, std::uint16_t> index;
  // The test keeps the unsigned subtraction from wrapping to a huge reservation when end lies
  // before first.
  index.reserve(end > first ? end - first : 0);
  for (std::size_t i = first; i < end; ++i) {
    const auto row = static_cast<std::uint16_t>(i);
    index.insert_or_assign(std::string(source.key(row)), row);
  }
  return index;
}

SoundKeyIndex::SoundKeyIndex(const ParamSource& source) : global_(is_global_table(source)) {
  if (!global_) own_ = sound_key_index(source, 0, source.count());
}

ParamIndex SoundKeyIndex::find(std::string_view key) const noexcept {
  if (global_) return sound_static_index_lookup(key);
  // Heterogeneous lookup needs C++20 transparent hashing; a short-lived string is fine here.
  const auto it = own_.find(std::string(key));
  if (it == own_.end()) return {};
  return {true, it->second};
}

namespace {
std::once_flag g_published_once;
std::atomic<const std::vector<HelvixParamRow>*> g_published{nullptr};
}  // namespace

void publish_control_list(std::vector<HelvixParamRow> rows) {
  std::call_once(g_published_once, [&] {
    const HelvixParamTable& table = helvix_param_table();
    auto* list = new std::vector<HelvixParamRow>(table.rows().begin(), table.rows().end());
    for (HelvixParamRow& row : rows) list->push_back(std::move(row));
    // The release store pairs with the acquire load in published_control_list, so a reader that
    // sees the pointer also sees the finished rows.
    g_published.store(list, std::memory_order_release);  // lives for the process
  });
}

const std::vector<HelvixParamRow>* published_control_list() noexcept {
  return g_published.load(std::memory_order_acquire);
}

}  // namespace vesk::helvix
