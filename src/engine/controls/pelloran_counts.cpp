/*
 * Picks whole-number counts out of the manual's stated quantities by matching words in their
 * names. A quantity must pass both the name test and the number test to count; the first to do so
 * supplies the number, and each one that passes adds its pages.
 */
#include "engine/controls/pelloran_counts.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// A whole number of at least 1 that fits the count; fractions and anything else do not qualify.
std::optional<std::uint64_t> whole_count(std::string_view value) {
  const std::optional<double> v = parse_stated_number(value);
  // The finite test precedes the floor test, and the upper bound is 2 to the power 64, the first
  // double too large for the cast, which would be undefined from there on. "32" passes; 0 and 2.5
  // don't.
  if (!v || !std::isfinite(*v) || *v < 1.0 || std::floor(*v) != *v || *v >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

bool holds_every_word(std::string_view name, WordList words) {
  const std::string folded = fold_for_match(name);
  for (std::string_view w : words)
    if (folded.find(fold_for_match(w)) == std::string::npos) return false;
  return true;
}

}  // namespace

std::optional<StatedCount> stated_count(std::span<const StatedQuantity> quantities, WordList words) {
  std::optional<StatedCount> out;
  for (const StatedQuantity& q : quantities) {
    if (!holds_every_word(q.name, words)) continue;
    const std::optional<std::uint64_t> n = whole_count(q.value);
    if (!n) continue;
    if (!out) out = StatedCount{*n, {}};
    // Later matches add pages even when their number differs: 6 on page 2 and then 8 on page 9
    // give a count of 6 with pages 2 and 9.
    out->pages.insert(out->pages.end(), q.pages.begin(), q.pages.end());
  }
  if (out) {
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(out->pages.begin(), out->pages.end());
    out->pages.erase(std::unique(out->pages.begin(), out->pages.end()), out->pages.end());
  }
  return out;
}

PelloranCounts pelloran_stated_counts(std::span<const StatedQuantity> quantities) {
  PelloranCounts c;
  c.operators = stated_count(quantities, {"operator", "count"});
  c.algorithms = stated_count(quantities, {"algorithm", "count"});
  // The second wording is tried only when the first finds nothing, so pages of the two never mix.
  if (!c.algorithms) c.algorithms = stated_count(quantities, {"algorithm", "combinations"});
  c.sounds = stated_count(quantities, {"simultaneous", "sounds"});
  return c;
}

}  // namespace vesk::engine
