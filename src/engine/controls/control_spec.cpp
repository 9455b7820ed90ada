/*
 * Keeps control records in a table with hashed key lookup, resolves set values against their
 * bounds, and edits plain lists of records. A read goes from the key to its record, then to the
 * bounds at the same position, then through the value map to the clamp. The table and the value
 * map are searched with the same key hash, so it is computed once per read. The list editors keep
 * the remaining records in their order.
 */
#include "engine/controls/control_spec.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {
namespace {

double resolve(const ControlBounds* bounds, std::string_view key, std::uint64_t hash,
               const ControlValueMap& values) noexcept {
  // Two different fallbacks: a missing control reads 0.0, while a known control with no set value
  // reads its default.
  if (bounds == nullptr) return 0.0;
  if (values.empty()) return bounds->default_value;
  const auto it = values.find(key, hash);
  if (it == values.end()) return bounds->default_value;
  return resolve_control_value(*bounds, it->second);
}

template <class Pred>
void remove_if_key(std::vector<ControlSpec>& controls, Pred matches) {
  controls.erase(std::remove_if(controls.begin(), controls.end(),
                                [&](const ControlSpec& c) { return matches(c.key); }),
                 controls.end());
}

}  // namespace

double resolve_control_value(const ControlBounds& bounds, double set) noexcept {
  // Infinity also gives the default, not the nearest bound; with bounds 20 to 2000, a set value of
  // 5000 gives 2000 but +infinity gives the default.
  if (!std::isfinite(set)) return bounds.default_value;
  // No builder makes a broken range; if one did, the default is safer than a wrong clamp.
  if (!(bounds.min <= bounds.max)) return bounds.default_value;
  // std::clamp is undefined when the low bound exceeds the high one, so the range test must come
  // first; its negated form also catches a NaN bound.
  return std::clamp(set, bounds.min, bounds.max);
}

ControlTable::ControlTable(std::vector<ControlSpec> controls) : controls_(std::move(controls)) {
  key_starts_.reserve(controls_.size() + 1);
  bounds_.reserve(controls_.size());
  for (const ControlSpec& c : controls_) {
    // One entry is pushed per record, duplicates included, so a position in controls_ is also
    // valid in bounds_.
    bounds_.push_back(ControlBounds{c.min, c.max, c.default_value});
    // The start is taken before the key is appended: keys "ab" and "cde" give the text "abcde" and
    // the starts 0, 2, 5, the last being the end pushed after the loop.
    key_starts_.push_back(static_cast<std::uint32_t>(key_text_.size()));
    key_text_ += c.key;
  }
  key_starts_.push_back(static_cast<std::uint32_t>(key_text_.size()));
  index_.reset(controls_.size());
  for (std::uint32_t i = 0; i < controls_.size(); ++i)  // the first record of a key wins
    index_.insert(controls_[i].key, key_hash(controls_[i].key), i, [this](std::uint32_t p) { return key_at(p); });
}

// The hash must be key_hash(key), because the constructor inserted the keys under that hash.
const ControlSpec* ControlTable::find(std::string_view key, std::uint64_t hash) const noexcept {
  const std::uint32_t i = index_.find(key, hash, [this](std::uint32_t p) { return key_at(p); });
  return i == KeyIndex::kNone ? nullptr : &controls_[i];
}

ControlIndex ControlTable::index_of(std::string_view key) const noexcept {
  const ControlSpec* spec = find(key);
  // The record lies inside controls_, which is contiguous, so subtracting its start gives the
  // dense index; an unknown key gives the "no control" index.
  return spec == nullptr ? no_control() : ControlIndex{static_cast<std::uint32_t>(spec - controls_.data())};
}

double control_value(const ControlTable& controls, std::string_view key, const ControlValueMap& values) noexcept {
  const std::uint64_t hash = key_hash(key);
  const ControlSpec* spec = controls.find(key, hash);
  if (spec == nullptr) return 0.0;
  return resolve(&controls.bounds(ControlIndex{static_cast<std::uint32_t>(spec - controls.controls().data())}), key,
                 hash, values);
}

double control_value(std::span<const ControlSpec> controls, std::string_view key,
                     const ControlValueMap& values) noexcept {
  // A linear scan for lists that have no table; stopping at the first match agrees with the table
  // when a key is repeated.
  for (const ControlSpec& c : controls)
    if (c.key == key) {
      const ControlBounds bounds{c.min, c.max, c.default_value};
      return resolve(&bounds, key, key_hash(key), values);
    }
  return 0.0;
}

void remove_controls_by_key(std::vector<ControlSpec>& controls, std::span<const std::string_view> keys) {
  if (keys.empty()) return;
  remove_if_key(controls, [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); });
}

void remove_controls_by_key(std::vector<ControlSpec>& controls, std::initializer_list<std::string_view> keys) {
  // The span borrows the initializer list's array, which lasts until the caller's full expression
  // ends, long enough for this call.
  remove_controls_by_key(controls, std::span<const std::string_view>(keys.begin(), keys.size()));
}

void remove_controls_like(std::vector<ControlSpec>& controls, std::span<const ControlSpec> others) {
  if (others.empty()) return;
  remove_if_key(controls, [&](std::string_view k) {
    return std::any_of(others.begin(), others.end(), [&](const ControlSpec& o) { return o.key == k; });
  });
}

void remove_controls_like_except(std::vector<ControlSpec>& controls, std::span<const ControlSpec> others,
                                 std::span<const std::string_view, 12> kept) {
  if (others.empty()) return;
  remove_if_key(controls, [&](std::string_view k) {
    // Kept keys are tested first, so a key in both lists stays; the span's fixed extent makes
    // callers pass exactly 12 keys.
    if (std::find(kept.begin(), kept.end(), k) != kept.end()) return false;
    return std::any_of(others.begin(), others.end(), [&](const ControlSpec& o) { return o.key == k; });
  });
}

void remove_pitch_bend_control(std::vector<ControlSpec>& controls) {
  remove_if_key(controls, [](std::string_view k) { return k == "pitch_bend"; });
}

void merge_controls(std::vector<ControlSpec>& controls, std::vector<ControlSpec> added) {
  // Removal must come before the insert, or it would delete the added records too. Merging b and c
  // into a and b gives a, b, c, with b taken from the added list and moved to its place there.
  // Keys repeated within the added list all stay.
  remove_controls_like(controls, added);
  controls.insert(controls.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace vesk::engine
