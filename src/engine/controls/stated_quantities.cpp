/*
 * Flattens a manual model into one list of quantities and lets builders select from it and cite
 * the entries. Names and units are compared only after folding, so case, spaces and punctuation
 * play no part. A selection holds pointers into the caller's list, and the page helper then works
 * on such a selection.
 */
#include "engine/controls/stated_quantities.h"

#include <algorithm>

#include "base/number_text.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/control_rows.h"
#include "base/ascii_text.h"

namespace vesk::engine {
namespace {

constexpr std::string_view kBehaviourParameter = "behaviour parameter";
constexpr std::string_view kStatedValue = "stated value";

}  // namespace

std::string fold_for_match(std::string_view text) { return fold_ascii_alnum(text); }

std::vector<StatedQuantity> stated_quantities(const ManualModel& model) {
  std::vector<StatedQuantity> out;
  for (const ModelBehaviour& behaviour : model.behaviours)
    for (const ModelParameter& p : behaviour.parameters)
      out.push_back({p.name, p.value, p.pages, behaviour.id, behaviour.block, behaviour.kind, p.unit,
                     kBehaviourParameter});
  // A stated value has no behaviour, so id, block and kind stay empty. The braces follow the field
  // order of StatedQuantity and must change together with it.
  for (const ModelValue& v : model.values) out.push_back({v.name, v.value, v.pages, {}, {}, {}, v.unit, kStatedValue});
  return out;
}

bool stated_name_matches(const StatedQuantity& quantity, WordList words) {
  const std::string unit = fold_for_match(quantity.unit.value_or(std::string{}));
  // The unit is folded first, so "Serial Number" becomes "serialnumber" and is refused whatever
  // the name says.
  if (text_contains(unit, "serialnumber") || text_contains(unit, "assemblynumber")) return false;
  const std::string name = fold_for_match(quantity.name);
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text_contains(name, fold_for_match(word)); });
}

// The pointers refer into the caller's list, which must outlive the result and not reallocate
// meanwhile.
QuantityRefs stated_quantities_named(std::span<const StatedQuantity> quantities, WordList words) {
  QuantityRefs out;
  for (const StatedQuantity& q : quantities)
    if (stated_name_matches(q, words)) out.push_back(&q);
  return out;
}

std::string stated_source_text(const StatedQuantity& q) {
  std::string out = "manual-model/model.json \u2014 behaviour \"";
  out += q.behaviour_id;
  out += '"';
  if (!q.behaviour_block.empty()) {
    out += " (block \"";
    out += q.behaviour_block;
    out += "\")";
  }
  out += " parameter \"";
  out += q.name;
  out += "\" = ";
  out += q.value;
  if (q.unit) {
    out += ' ';
    out += *q.unit;
  }
  out += ", page(s) ";
  out += pages_list_text(q.pages);
  return out;
}

std::vector<std::uint32_t> pages_union(std::span<const StatedQuantity* const> quantities) {
  std::vector<std::uint32_t> pages;
  for (const StatedQuantity* q : quantities) pages.insert(pages.end(), q->pages.begin(), q->pages.end());
  std::sort(pages.begin(), pages.end());
  // std::unique drops only adjacent repeats, hence the sort before it: 12, 7, 12 becomes 7, 12, 12
  // and then 7, 12.
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::string positions_text(std::span<const std::string> names) {
  std::string out = "positions (";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += "; ";
    out += std::to_string(k);
    out += ", ";
    out += names[k];
  }
  out += ')';
  return out;
}

}  // namespace vesk::engine
