#pragma once
// Readers of stated quantities: each picks quantities by words (and sometimes a unit) and pulls out
// a range, a number, a span of times, a knob position or a list of names, with the pages and the
// provenance of what it read. None fails: "not found" is an empty result.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/controls/stated_quantities.h"

namespace vesk::engine {

/// A range read from stated quantities, with its pages and provenance.
struct StatedRange {
  std::vector<std::uint32_t> pages;
  double low = 0.0;
  double high = 0.0;
  std::string source;
};

/// A number read from a stated quantity, with its pages and provenance.
struct StatedNumber {
  std::vector<std::uint32_t> pages;
  double value = 0.0;
  std::string source;
};

/// A number with the scale its unit gives (none when no unit follows it).
struct ScaledNumber {
  double value = 0.0;
  std::optional<double> scale;
};

/// What kind of unit `number_with_unit_scale` accepts.
enum class UnitKind { Frequency = 0, Time = 1, Share = 2 };

/// An unknown of the manual model: its name as written and its pages.
struct UnknownEntry {
  std::string name;
  std::vector<std::uint32_t> pages;
};

/// CT: the first named quantity that passes the unit gate and states a range.
std::optional<StatedRange> first_stated_range(std::span<const StatedQuantity> quantities, WordList words,
                                              WordList unit_words);
/// CT: the first named quantity that passes the unit gate and states a number (preferably the one
/// written right before a unit word).
std::optional<StatedNumber> first_stated_quantity(std::span<const StatedQuantity> quantities, WordList words,
                                                  WordList unit_words);
/// CT: the union of the time spans the named quantities state, in seconds, with all their pages and sources.
std::optional<StatedRange> stated_time_span(std::span<const StatedQuantity> quantities, WordList words);
/// CT: the first knob position a named quantity states: 0 counter-clockwise, 1 clockwise, 0.5 centre.
std::optional<StatedNumber> stated_knob_position(std::span<const StatedQuantity> quantities, WordList words);

/// CT: true when the value lists names: it holds a comma or " and " (letters compared in ASCII lower case).
bool is_list_like(std::string_view value);
/// CT: the position names of a list-like value: " and " becomes ", ", split at commas, trimmed, empty pieces dropped.
std::vector<std::string> split_stated_list(std::string_view value);

/// CT: the first whose behaviour block folds to a text with "articulat" and whose value is list-like.
const StatedQuantity* articulator_modes_record(std::span<const StatedQuantity* const> quantities);
/// CT: the first of behaviour `behaviour_id` (exactly) whose value is list-like.
const StatedQuantity* destinations_record(std::span<const StatedQuantity* const> quantities,
                                          std::string_view behaviour_id);
/// CT: the first whose value is list-like.
const StatedQuantity* list_like_record(std::span<const StatedQuantity* const> quantities);
/// CT: the first whose value mentions "polyphonic".
const StatedQuantity* polyphonic_record(std::span<const StatedQuantity* const> quantities);

/// CT: the first that states a number.
std::optional<StatedNumber> first_stated_number(std::span<const StatedQuantity* const> quantities);
/// CT: the first positive number run of a quantity whose folded unit contains the folded unit word.
std::optional<double> stated_unit_number(std::span<const StatedQuantity* const> quantities, std::string_view unit_word);
/// CT: the first number a named quantity states, with a copy of its pages.
std::optional<std::pair<double, std::vector<std::uint32_t>>> first_stated_number_pages(
    std::span<const StatedQuantity> quantities, WordList words);

/// CT: the text's first number and the scale of the unit after it ("20 kHz" gives 20 and 1000); none
/// when there is no number or the unit is not one of the kind's.
std::optional<ScaledNumber> number_with_unit_scale(std::string_view text, UnitKind kind);
/// CT: the span of the first named quantity written "a ~ b" with a unit on at least one side.
std::optional<StatedRange> stated_tilde_span(std::span<const StatedQuantity> quantities, WordList words,
                                             UnitKind kind);
/// CT: the names of the first quantity named by `word` whose value lists exactly `count` names
/// (split at "/" and ",", outer brackets removed).
std::optional<std::vector<std::string>> stated_list_of_count(std::span<const StatedQuantity> quantities,
                                                             std::string_view word, std::size_t count);
/// CT: the first unknown of the model whose name contains the word (ASCII case ignored).
std::optional<UnknownEntry> unknown_named(const ManualModel& model, std::string_view word);

}  // namespace vesk::engine
