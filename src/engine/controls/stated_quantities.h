#pragma once
// The quantities the manual model states, as one flat list (behaviour parameters first, then the
// stated values), and how builders pick them: by the ASCII letters and digits of their names,
// with a provenance sentence for each.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/manual_model.h"

namespace vesk::engine {

/// One parameter or value that the manual model states.
struct StatedQuantity {
  std::string name;                   ///< the parameter's or value's name ("OSC1 COARSE (part A)")
  std::string value;                  ///< the stated value as written ("-24 to 24 st")
  std::vector<std::uint32_t> pages;   ///< the manual's pages that state it
  std::string behaviour_id;           ///< the behaviour's id; empty for a stated value
  std::string behaviour_block;        ///< the behaviour's block; empty for a stated value
  std::string behaviour_kind;         ///< the behaviour's kind; empty for a stated value
  std::optional<std::string> unit;    ///< unit word, absent when the document has none
  std::string_view origin;            ///< "behaviour parameter" or "stated value"
};

/// References into a quantity list, in list order.
using QuantityRefs = std::vector<const StatedQuantity*>;

/// A list of words, given in place ({"tempo", "bpm"}), as an array or as a span. It views, never
/// owns: use it as a parameter type only, never keep one made from a braced list.
class WordList {
 public:
  WordList(std::initializer_list<std::string_view> words) noexcept : words_(words.begin(), words.size()) {}
  WordList(std::span<const std::string_view> words) noexcept : words_(words) {}
  WordList(const std::vector<std::string_view>& words) noexcept : words_(words) {}
  template <std::size_t N>
  WordList(const std::string_view (&words)[N]) noexcept : words_(words) {}
  auto begin() const noexcept { return words_.begin(); }
  auto end() const noexcept { return words_.end(); }
  bool empty() const noexcept { return words_.empty(); }

 private:
  std::span<const std::string_view> words_;
};

/// CT: the text's ASCII letters and digits with A to Z lower-cased ("Master Tune Range" gives "mastertunerange").
std::string fold_for_match(std::string_view text);

/// CT: the model's behaviour parameters in document order, then its stated values.
std::vector<StatedQuantity> stated_quantities(const ManualModel& model);

/// CT: whether the folded name contains a folded word; never for a unit naming a serial or assembly number.
bool stated_name_matches(const StatedQuantity& quantity, WordList words);

/// CT: the quantities the words name, in list order.
QuantityRefs stated_quantities_named(std::span<const StatedQuantity> quantities, WordList words);

/// CT: the provenance sentence: manual-model/model.json — behaviour "{id}"[ (block "{block}")]
/// parameter "{name}" = {value}[ {unit}], page(s) {pages}.
std::string stated_source_text(const StatedQuantity& quantity);

/// CT: the pages of all the quantities, ascending, without repeats.
std::vector<std::uint32_t> pages_union(std::span<const StatedQuantity* const> quantities);

/// CT: "positions (0, A; 1, B)": each name with its index from 0, joined by "; ".
std::string positions_text(std::span<const std::string> names);

}  // namespace vesk::engine
