#include "manual_model/stated_value.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "base/number_text.h"

namespace vesk::manual_model {
namespace {

constexpr std::string_view kSelectorUnit = "positions";
// Selectors with more positions than this are summarised by their count and their ends.
constexpr std::size_t kListedPositions = 12;

// Matches a key against a pattern in which '?' stands for any one character and '#' for a run of
// one or more digits.
bool matches(std::string_view key, std::string_view pattern) {
  std::size_t k = 0;
  for (char p : pattern) {
    if (p == '#') {
      const std::size_t start = k;
      while (k < key.size() && is_ascii_digit(key[k])) ++k;
      if (k == start) return false;
    } else if (k >= key.size() || (p != '?' && p != key[k])) {
      return false;
    } else {
      ++k;
    }
  }
  return k == key.size();
}

// The Helvix rows that declare their lower end as a whole 0 rather than 0.0: the times that may
// start at nothing (envelope stages, LFO fade and smoothing, grain spray, glide, arpeggio strum),
// the analogue core's high-pass and the utility's mono-below frequency.
constexpr std::string_view kBareLowerEnds[] = {
    "env_#_a",       "env_#_d",   "env_#_r",  "lfo_#_fade", "lfo_#_smooth",
    "?_smp#_gspray", "vox_glide", "?_hp_cut", "util#_mono", "?_pat_strum",
};

// The Vesk58's own rows write a whole number without a fraction ("-24 to 24 st"); the rows that
// mirror Helvix parameters write their numbers as the Helvix table declares them, as floats
// ("0.0 to 1.0 %"), but for the bare lower ends above.
std::string range_value(const engine::ControlRow& row, bool helvix) {
  const bool bare_low = !helvix || (row.min == 0.0 && lower_end_written_bare(row.key));
  std::string text = bare_low ? number_text(row.min) : json_float_text(row.min);
  text += " to ";
  text += helvix ? json_float_text(row.max) : number_text(row.max);
  if (!row.unit.empty()) {
    text += ' ';
    text += row.unit;
  }
  return text;
}

std::string positions_value(std::span<const std::string_view> names) {
  std::string text;
  if (names.size() <= kListedPositions) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += " / ";
      text += names[i];
    }
    return text;
  }
  return fmt::format("{} stops: {}, {}, {} ... {}", names.size(), names[0], names[1], names[2], names.back());
}

}  // namespace

bool lower_end_written_bare(std::string_view key) {
  for (std::string_view pattern : kBareLowerEnds)
    if (matches(key, pattern)) return true;
  return false;
}

std::string value_name(std::string_view label) {
  for (std::string_view part : {"A", "B"}) {
    const std::string prefix = fmt::format("PART {} ", part);
    if (label.starts_with(prefix)) return fmt::format("{} (part {})", label.substr(prefix.size()), part);
  }
  return std::string(label);
}

Result<std::vector<std::string_view>> position_names(std::string_view help, std::size_t count) {
  constexpr std::string_view kOpen = "positions (";
  if (!help.starts_with(kOpen) || count == 0) return fail("the help does not begin with its positions list");
  std::vector<std::string_view> names;
  names.reserve(count);
  std::size_t pos = kOpen.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string index = fmt::format("{}, ", i);
    if (help.substr(pos, index.size()) != index) return fail(fmt::format("position {} is not listed in order", i));
    pos += index.size();
    std::size_t end = std::string_view::npos;
    if (i + 1 < count) {
      end = help.find(fmt::format("; {}, ", i + 1), pos);
    } else {
      // The list closes at the first ")" that ends the help or is followed by "; ".
      for (std::size_t p = help.find(')', pos); p != std::string_view::npos; p = help.find(')', p + 1)) {
        if (p + 1 == help.size() || help.substr(p + 1, 2) == "; ") {
          end = p;
          break;
        }
      }
    }
    if (end == std::string_view::npos) return fail(fmt::format("the positions list ends before position {}", i));
    names.push_back(help.substr(pos, end - pos));
    pos = end + (i + 1 < count ? 2 : 0);
  }
  return names;
}

Result<StatedValue> stated_value_of(const engine::Vesk58Row& entry) {
  const engine::ControlRow& row = entry.row;
  const std::optional<ValueSection> section = value_section_of(row.key);
  if (!section) return fail(fmt::format("control `{}` belongs to no section of the instrument", row.key));
  StatedValue stated{value_name(row.label), {}, {}, *section, row.key};
  if (row.unit != kSelectorUnit) {
    stated.unit = std::string(row.unit);
    stated.value = range_value(row, entry.mirror);
    return stated;
  }
  const double span = row.max - row.min;
  if (!(row.min == 0.0) || !(span >= 0.0) || span != std::floor(span) || span > 100000.0)
    return fail(fmt::format("selector `{}` does not count its positions from 0", row.key));
  auto names = position_names(row.help, static_cast<std::size_t>(span) + 1);
  if (!names) return fail(fmt::format("selector `{}`: {}", row.key, names.error()));
  stated.value = positions_value(names.value());
  return stated;
}

}  // namespace vesk::manual_model
