#pragma once
// Set values by control key, as a control-side document or a test holds them; a control without an
// entry is at its default. The audio thread does not read this map: it reads the flat array that
// control_reads.h publishes from it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/key_index.h"

namespace vesk::engine {

/// A map from control key to set value with the look of std::unordered_map (operator[], find, end,
/// iteration over pairs), kept as a dense list plus an open-addressing index so that a lookup with a
/// precomputed hash costs one probe run.
class ControlValueMap {
 public:
  using value_type = std::pair<std::string, double>;
  using const_iterator = const value_type*;
  using iterator = value_type*;

  ControlValueMap() = default;
  /// CT: the map of these pairs; a later pair of the same key overwrites an earlier one.
  ControlValueMap(std::initializer_list<std::pair<std::string_view, double>> pairs);
  ControlValueMap(const ControlValueMap& other);
  ControlValueMap& operator=(const ControlValueMap& other);
  ControlValueMap(ControlValueMap&&) noexcept = default;
  ControlValueMap& operator=(ControlValueMap&&) noexcept = default;

  /// CT: the value of `key`, inserted as 0.0 when missing (may allocate).
  double& operator[](std::string_view key);
  /// CT: sets `key` to `value`.
  void insert_or_assign(std::string_view key, double value) { (*this)[key] = value; }
  /// CT: removes `key`; returns how many entries went (0 or 1).
  std::size_t erase(std::string_view key);
  /// CT: removes every entry.
  void clear();

  /// Any: the entry of `key`, or end(). Allocates nothing.
  const_iterator find(std::string_view key) const noexcept;
  /// Any: the entry of `key` whose key_hash is `hash`, or end(). Allocates nothing.
  const_iterator find(std::string_view key, std::uint64_t hash) const noexcept;
  /// Any: 1 when `key` has an entry.
  std::size_t count(std::string_view key) const noexcept { return find(key) == end() ? 0 : 1; }

  /// Any: entries in insertion order (an erase moves the last entry into the gap).
  const_iterator begin() const noexcept { return entries_.data(); }
  const_iterator end() const noexcept { return entries_.data() + entries_.size(); }
  iterator begin() noexcept { return entries_.data(); }
  iterator end() noexcept { return entries_.data() + entries_.size(); }
  /// Any: number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  /// Any: true when nothing is set.
  bool empty() const noexcept { return entries_.empty(); }

 private:
  void reindex();
  void append_key(std::string_view key);
  std::string_view key_at(std::uint32_t i) const noexcept {
    return std::string_view(key_text_).substr(key_starts_[i], key_starts_[i + 1] - key_starts_[i]);
  }

  std::vector<value_type> entries_;
  std::vector<std::uint64_t> hashes_;     // key_hash of each entry's key
  std::string key_text_;                  // the keys again, back to back: probes compare in one block
  std::vector<std::uint32_t> key_starts_{0};  // size()+1 offsets into key_text_
  KeyIndex index_;
};

}  // namespace vesk::engine
