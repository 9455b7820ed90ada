/*
 * Finds stated quantities and manual entries by name and writes page lists as text. The name
 * lookups fold both sides before comparing, so callers may pass words as they are written. Two of
 * them accept a word contained in the name, while the entry lookup needs the whole folded name to
 * match. The quantity lookups return pointers into the caller's span, which must outlive the
 * result.
 */
#include "engine/controls/builder_helpers.h"

#include <algorithm>

#include "base/ascii_text.h"
#include "base/unicode.h"

namespace vesk::engine {

const StatedQuantity* first_stated_named(std::span<const StatedQuantity> quantities, std::string_view text) {
  const std::string word = fold_for_match(text);
  for (const StatedQuantity& q : quantities)
    if (text_contains(fold_for_match(q.name), word)) return &q;
  return nullptr;
}

std::optional<StatedEntry> stated_entry_named(const ManualModel& model, std::string_view text) {
  const std::string word = fold_for_match(text);
  // A stated value wins over a behaviour parameter of the same folded name, because all values are
  // searched first.
  for (const ModelValue& v : model.values)
    if (fold_for_match(v.name) == word) return StatedEntry{v.name, v.value, v.pages, v.unit, v.applies_to};
  for (const ModelBehaviour& b : model.behaviours)
    for (const ModelParameter& p : b.parameters)
      if (fold_for_match(p.name) == word) return StatedEntry{p.name, p.value, p.pages, p.unit, b.block};
  return std::nullopt;
}

QuantityRefs quantities_for_words(std::span<const StatedQuantity> quantities, std::span<const std::string_view> words) {
  QuantityRefs out;
  for (std::string_view w : words) {
    const std::string word = fold_for_match(w);
    bool any = false;
    for (const StatedQuantity& q : quantities) {
      if (!text_contains(fold_for_match(q.name), word)) continue;
      any = true;
      // One quantity can match several words; a repeat is judged on the unfolded name and value,
      // so the same name with another value is kept.
      const bool held = std::any_of(out.begin(), out.end(), [&](const StatedQuantity* h) {
        return h->name == q.name && h->value == q.value;
      });
      if (!held) out.push_back(&q);
    }
    // One unmatched word discards what earlier words collected, so a non-empty result means that
    // every word matched.
    if (!any) return {};
  }
  return out;
}

std::string pages_list_text(std::span<const std::uint32_t> pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(pages[i]);
  }
  return out;
}

std::string pages_phrase(std::span<const std::uint32_t> pages) {
  if (pages.empty()) return "no page";
  if (pages.size() == 1) return "page " + std::to_string(pages[0]);
  return "pages " + pages_list_text(pages.first(pages.size() - 1)) + " and " + std::to_string(pages.back());
}

std::size_t list_item_count(std::string_view text) {
  // A comma anywhere makes slashes part of the items: "1/2, 3/4" counts 2, and "a,,b" also counts
  // 2.
  const std::string_view separator = text_contains(text, ",") ? "," : "/";
  std::size_t n = 0;
  for (std::string_view piece : split_text(text, separator))
    if (!trim_white_space(piece).empty()) ++n;
  return n;
}

}  // namespace vesk::engine
