/*
 * Turns the free text of stated quantities into numbers, ranges, knob positions and lists that
 * controls can be built from. Most readers walk the quantities in list order, pass over those
 * whose name, unit or text does not fit, and return the first that can be read, so list order
 * decides between rivals. The time span reader instead merges all the matches it can read. Nothing
 * found is an empty optional or a null pointer, and numeric results mostly carry the pages and
 * source sentence of their quantity.
 */
#include "engine/controls/stated_readers.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "engine/controls/control_rows.h"
#include "base/ascii_text.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// A quantity passes when its folded unit (empty when absent) contains a folded unit word; no unit
// words means no gate.
bool passes_unit_gate(const StatedQuantity& q, WordList unit_words) {
  if (unit_words.empty()) return true;
  const std::string unit = fold_for_match(q.unit.value_or(std::string{}));
  return std::any_of(unit_words.begin(), unit_words.end(),
                     [&](std::string_view word) { return text_contains(unit, fold_for_match(word)); });
}

void sort_unique(std::vector<std::uint32_t>& pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}

// The start of the character that ends at `end` (a lead byte, or the first byte of a broken run).
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  // Needs end > 0, or the subtraction wraps around. The walk back over UTF-8 continuation bytes
  // stops after four bytes, the longest encoding of one character.
  std::size_t b = end - 1;
  while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80 && end - b < 4) --b;
  return b;
}

// The number written right before an occurrence of the unit word in the lower-cased text: white
// space may stand between them, and only the digits and points before it count (no sign).
std::optional<double> number_before_unit(std::string_view t, std::string_view unit) {
  // Example: in "120 bpm" the unit is found at 4, e steps back over the space to 3, s runs back to
  // 0, and "120" is parsed.
  std::size_t from = 0;
  while (from <= t.size()) {
    const std::size_t at = t.find(unit, from);
    if (at == std::string_view::npos) break;
    // Moves on by at least one, so that an empty unit word cannot loop forever.
    from = at + std::max<std::size_t>(unit.size(), 1);
    std::size_t e = at;
    while (e > 0) {
      const std::size_t b = previous_char_start(t, e);
      std::size_t p = b;
      // The decoded character must also end exactly at e; otherwise the step back landed on broken
      // UTF-8 and the scan stops there.
      if (!is_white_space(next_char(t, p)) || p != e) break;
      e = b;
    }
    if (e == 0) continue;
    // No number stands before this occurrence, so the next one is tried. This also rejects a unit
    // found inside a longer one: "s" in "5 ms" has an "m" before it.
    if (!is_ascii_digit(t[e - 1]) && t[e - 1] != '.') continue;
    std::size_t s = e;
    while (s > 0 && (is_ascii_digit(t[s - 1]) || t[s - 1] == '.')) --s;
    if (auto n = parse_stated_number(t.substr(s, e - s))) return n;
  }
  return std::nullopt;
}

// Gives the position as a share of the knob's travel, 0 to 1. The ends are tested before the
// middle, so a text that names both counts as the end.
std::optional<double> knob_position_of(std::string_view value) {
  const std::string t = ascii_lower(value);
  if (text_contains(t, "full counterclockwise") || text_contains(t, "counter clockwise")) return 0.0;
  if (text_contains(t, "full clockwise")) return 1.0;
  if (text_contains(t, "center") || text_contains(t, "centre") || text_contains(t, "middle")) return 0.5;
  return std::nullopt;
}

std::vector<std::string> split_trimmed(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes text.size() so that the last piece is handled too; start then becomes
  // size + 1 and ends the loop. Empty pieces are dropped.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<StatedRange> first_stated_range(std::span<const StatedQuantity> quantities, WordList words,
                                              WordList unit_words) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words) || !passes_unit_gate(q, unit_words)) continue;
    // A quantity that matches but holds no readable range does not end the search; a later one may
    // still supply it.
    if (const auto r = parse_stated_range(q.value)) return StatedRange{q.pages, r->low, r->high, stated_source_text(q)};
  }
  return std::nullopt;
}

std::optional<StatedNumber> first_stated_quantity(std::span<const StatedQuantity> quantities, WordList words,
                                                  WordList unit_words) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words) || !passes_unit_gate(q, unit_words)) continue;
    const std::string t = ascii_lower(q.value);
    std::optional<double> number;
    // Unit words are tried in the order given, so the caller's order is a preference. For "4
    // beats, 120 bpm" and the word "bpm" this finds 120, not the 4 that comes first.
    for (std::string_view unit : unit_words) {
      number = number_before_unit(t, ascii_lower(unit));
      if (number) break;
    }
    // Reached when no unit word has a number right before it in the value, as when the unit stands
    // only in the unit field.
    if (!number) number = parse_stated_number(q.value);
    if (number) return StatedNumber{q.pages, *number, stated_source_text(q)};
  }
  return std::nullopt;
}

std::optional<StatedRange> stated_time_span(std::span<const StatedQuantity> quantities, WordList words) {
  // The ends start reversed at the infinities, so the first span read replaces both. Spans 2 to 5
  // and 1 to 3 merge into 1 to 5.
  StatedRange out{{}, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), {}};
  bool taken = false;
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words)) continue;
    // The 1.0 is only a probe: what matters here is whether the unit converts as a time at all.
    const bool unit_is_time = q.unit && time_unit_of(*q.unit, 1.0).has_value();
    std::optional<NumberSpan> span = parse_stated_times(q.value);
    // With a time unit in the unit field, the value is read as plain numbers and that unit is
    // applied to both ends, replacing whatever parse_stated_times found.
    if (!span || unit_is_time) {
      span = parse_stated_range(q.value);
      if (!span) {
        const auto x = parse_stated_number(q.value);
        if (!x) continue;
        // A single number counts as a span whose ends are equal.
        span = NumberSpan{*x, *x};
      }
      // Plain numbers without a time unit cannot be placed on a time scale, so the quantity adds
      // neither pages nor source.
      if (!unit_is_time) continue;
      span = NumberSpan{*time_unit_of(*q.unit, span->low), *time_unit_of(*q.unit, span->high)};
    }
    out.pages.insert(out.pages.end(), q.pages.begin(), q.pages.end());
    if (!out.source.empty()) out.source += "; and ";
    out.source += stated_source_text(q);
    // A NaN end is ignored: the comparisons are false for it.
    if (span->low < out.low) out.low = span->low;
    if (span->high > out.high) out.high = span->high;
    taken = true;
  }
  if (!taken) return std::nullopt;
  sort_unique(out.pages);
  return out;
}

std::optional<StatedNumber> stated_knob_position(std::span<const StatedQuantity> quantities, WordList words) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words)) continue;
    if (const auto p = knob_position_of(q.value)) return StatedNumber{q.pages, *p, stated_source_text(q)};
  }
  return std::nullopt;
}

// The spaces around "and" matter: they keep words such as "band" from making a value look like a
// list.
bool is_list_like(std::string_view value) {
  return text_contains(value, ",") || text_contains(ascii_lower(value), " and ");
}

// Turns each " and " into a comma, then splits on commas. "saw, square and pulse" gives three
// names; in "a, and b" the doubled comma leaves an empty piece, which split_trimmed drops.
std::vector<std::string> split_stated_list(std::string_view value) {
  std::string joined;
  std::size_t start = 0;
  for (std::size_t at; (at = value.find(" and ", start)) != std::string_view::npos; start = at + 5) {
    joined.append(value.substr(start, at - start));
    joined += ", ";
  }
  joined.append(value.substr(start));
  return split_trimmed(joined, ",");
}

// The result points to an entry of the list the references came from, so it is valid only as long
// as that list.
const StatedQuantity* articulator_modes_record(std::span<const StatedQuantity* const> quantities) {
  for (const StatedQuantity* q : quantities)
    if (text_contains(fold_for_match(q->behaviour_block), "articulat") && is_list_like(q->value)) return q;
  return nullptr;
}

// The id is compared exactly, without folding. Stated values have an empty id, so an empty
// behaviour_id would select among them.
const StatedQuantity* destinations_record(std::span<const StatedQuantity* const> quantities,
                                          std::string_view behaviour_id) {
  for (const StatedQuantity* q : quantities)
    if (q->behaviour_id == behaviour_id && is_list_like(q->value)) return q;
  return nullptr;
}

const StatedQuantity* list_like_record(std::span<const StatedQuantity* const> quantities) {
  for (const StatedQuantity* q : quantities)
    if (is_list_like(q->value)) return q;
  return nullptr;
}

const StatedQuantity* polyphonic_record(std::span<const StatedQuantity* const> quantities) {
  for (const StatedQuantity* q : quantities)
    if (text_contains(ascii_lower(q->value), "polyphonic")) return q;
  return nullptr;
}

std::optional<StatedNumber> first_stated_number(std::span<const StatedQuantity* const> quantities) {
  for (const StatedQuantity* q : quantities)
    if (const auto x = parse_stated_number(q->value)) return StatedNumber{q->pages, *x, stated_source_text(*q)};
  return std::nullopt;
}

// Zero, negative and NaN numbers fail the > 0.0 test and the search goes on, unlike in
// first_stated_number, which takes any number it can parse.
std::optional<double> stated_unit_number(std::span<const StatedQuantity* const> quantities,
                                         std::string_view unit_word) {
  const std::string word = fold_for_match(unit_word);
  for (const StatedQuantity* q : quantities) {
    if (!text_contains(fold_for_match(q->unit.value_or(std::string{})), word)) continue;
    const auto x = read_decimal_run(first_number_text(q->value));
    if (x && *x > 0.0) return x;
  }
  return std::nullopt;
}

std::optional<std::pair<double, std::vector<std::uint32_t>>> first_stated_number_pages(
    std::span<const StatedQuantity> quantities, WordList words) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words)) continue;
    if (const auto x = parse_stated_number(q.value)) return std::pair{*x, q.pages};
  }
  return std::nullopt;
}

// Keeps three cases apart: no number or an unsuitable unit gives nothing, a bare number gives a
// value without scale, and a known unit gives both. As Frequency, "2 kHz" gives 2 with scale 1000,
// "20" gives 20 without scale, and "20 ms" gives nothing.
std::optional<ScaledNumber> number_with_unit_scale(std::string_view text, UnitKind kind) {
  const auto v = parse_stated_number(text);
  if (!v) return std::nullopt;
  // Everything after the number must equal the unit, so further words behind it make the text
  // unreadable here.
  const std::string after = text_after_first_number(ascii_lower(trim_white_space(text)));
  const std::string_view u = trim_white_space(after);
  if (u.empty()) return ScaledNumber{*v, std::nullopt};
  switch (kind) {
    case UnitKind::Frequency:
      if (u == "hz") return ScaledNumber{*v, 1.0};
      if (u == "khz") return ScaledNumber{*v, 1000.0};
      break;
    case UnitKind::Time:
      if (u == "s" || u == "sec") return ScaledNumber{*v, 1.0};
      if (u == "ms" || u == "msec") return ScaledNumber{*v, 0.001};
      break;
    case UnitKind::Share:
      if (u == "%") return ScaledNumber{*v, 0.01};
      break;
  }
  return std::nullopt;
}

std::optional<StatedRange> stated_tilde_span(std::span<const StatedQuantity> quantities, WordList words,
                                             UnitKind kind) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, words)) continue;
    // Only the first tilde can decide: a quantity whose first tilde gives no span is given up.
    const std::size_t tilde = q.value.find('~');
    if (tilde == std::string::npos) continue;
    const std::string_view value = q.value;
    const auto l = number_with_unit_scale(value.substr(0, tilde), kind);
    const auto r = number_with_unit_scale(value.substr(tilde + 1), kind);
    // One side may lack its unit, but not both, since then nothing tells the scale.
    if (!l || !r || (!l->scale && !r->scale)) continue;
    // A bare side borrows the other's scale: "1 ~ 10 kHz" gives 1000 to 10000, while "20 Hz ~ 20
    // kHz" keeps its own scales and gives 20 to 20000. The final 1.0 is never used, because the
    // check above ensures one scale.
    const double a = l->value * l->scale.value_or(r->scale.value_or(1.0));
    const double b = r->value * r->scale.value_or(l->scale.value_or(1.0));
    return StatedRange{q.pages, std::min(a, b), std::max(a, b), stated_source_text(q)};
  }
  return std::nullopt;
}

// The count is the test of a fitting list: "(saw/square/pulse)" is taken for 3 and passed over for
// 4. Outer parentheses are stripped first so they do not stick to the first and last names.
std::optional<std::vector<std::string>> stated_list_of_count(std::span<const StatedQuantity> quantities,
                                                             std::string_view word, std::size_t count) {
  for (const StatedQuantity& q : quantities) {
    if (!stated_name_matches(q, {word})) continue;
    std::string_view v = trim_white_space(q.value);
    while (v.starts_with('(')) v.remove_prefix(1);
    while (v.ends_with(')')) v.remove_suffix(1);
    auto pieces = split_trimmed(v, "/,");
    if (pieces.size() == count) return pieces;
  }
  return std::nullopt;
}

std::optional<UnknownEntry> unknown_named(const ManualModel& model, std::string_view word) {
  const std::string w = ascii_lower(word);
  for (const nlohmann::json& entry : model.unknowns.elements()) {
    // get_ref throws on a value of another type, so entries that are not objects or have no string
    // name are skipped before it.
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const std::string& text = name->get_ref<const std::string&>();
    if (!text_contains(ascii_lower(text), w)) continue;
    // The name is returned as written; lower case serves only the comparison. The pages come from
    // this one entry, passed as a span of length 1.
    return UnknownEntry{text, json_page_numbers(std::span(&entry, 1))};
  }
  return std::nullopt;
}

}  // namespace vesk::engine
