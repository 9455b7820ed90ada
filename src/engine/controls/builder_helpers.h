#pragma once
// Helpers the voice builders share: quantities and stated entries found by folded words, and the
// page and item texts their sources and notes are written with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controls/stated_quantities.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// A stated value or behaviour parameter the manual model names exactly.
struct StatedEntry {
  std::string name;
  std::string value;
  std::vector<std::uint32_t> pages;
  std::optional<std::string> unit;
  std::optional<std::string> scope;  ///< the value's block, or the behaviour's block
};

/// CT: the first quantity whose folded name contains the folded text (an empty text names the first).
const StatedQuantity* first_stated_named(std::span<const StatedQuantity> quantities, std::string_view text);
/// CT: the first stated value, else the first behaviour parameter, whose folded name equals the folded text.
std::optional<StatedEntry> stated_entry_named(const ManualModel& model, std::string_view text);
/// CT: for each word in turn the quantities whose folded name contains it, without repeats (same
/// name and value); empty as soon as one word names nothing.
QuantityRefs quantities_for_words(std::span<const StatedQuantity> quantities, std::span<const std::string_view> words);

/// CT: the pages in decimal joined by ", " ("2, 10, 11"); empty for no pages.
std::string pages_list_text(std::span<const std::uint32_t> pages);
/// CT: "no page", "page 16", "pages 4 and 9", "pages 2, 10 and 11".
std::string pages_phrase(std::span<const std::uint32_t> pages);
/// CT: the items of a list written with commas (or, without a comma, with slashes) that are not
/// blank; 0 for a blank text.
std::size_t list_item_count(std::string_view text);

}  // namespace vesk::engine
