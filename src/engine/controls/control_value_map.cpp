/*
 * Stores entries densely and finds them through an index of positions. entries_, hashes_ and the
 * key texts run in parallel, and the index compares keys through key_at, so a position has to be
 * filled in all of them before it is indexed. Insertion appends and indexes one position; copying,
 * erasing and clearing rebuild the index through reindex.
 */
#include "engine/controls/control_value_map.h"

#include "base/text_hash.h"

namespace vesk::engine {

ControlValueMap::ControlValueMap(std::initializer_list<std::pair<std::string_view, double>> pairs) {
  for (const auto& [key, value] : pairs) (*this)[key] = value;
}

ControlValueMap::ControlValueMap(const ControlValueMap& other)
    : entries_(other.entries_), hashes_(other.hashes_), key_text_(other.key_text_), key_starts_(other.key_starts_) {
  reindex();
}

ControlValueMap& ControlValueMap::operator=(const ControlValueMap& other) {
  if (this != &other) {
    entries_ = other.entries_;
    hashes_ = other.hashes_;
    key_text_ = other.key_text_;
    key_starts_ = other.key_starts_;
    reindex();
  }
  return *this;
}

void ControlValueMap::append_key(std::string_view key) {
  if (key_starts_.empty()) key_starts_.push_back(0);  // a moved-from map starts over
  key_text_.append(key);
  key_starts_.push_back(static_cast<std::uint32_t>(key_text_.size()));
}

double& ControlValueMap::operator[](std::string_view key) {
  const std::uint64_t hash = key_hash(key);
  const auto at = static_cast<const ControlValueMap&>(*this).find(key, hash);
  if (at != end()) return entries_[static_cast<std::size_t>(at - begin())].second;
  // The reference returned below points into entries_, so a later insertion or erase can leave it
  // dangling.
  entries_.emplace_back(std::string(key), 0.0);
  hashes_.push_back(hash);
  append_key(key);
  // When the index is out of room, reindex takes in the new entry too, so the insert belongs only
  // in the other branch.
  if (entries_.size() > index_.room()) {
    reindex();
  } else {
    index_.insert(key, hash, static_cast<std::uint32_t>(entries_.size() - 1),
                  [this](std::uint32_t i) { return key_at(i); });
  }
  return entries_.back().second;
}

std::size_t ControlValueMap::erase(std::string_view key) {
  const auto at = find(key);
  if (at == end()) return 0;
  const auto i = static_cast<std::size_t>(at - begin());
  // The last entry fills the gap unless it is itself the one being erased, which would be moved
  // onto itself.
  if (i + 1 != entries_.size()) {
    entries_[i] = std::move(entries_.back());
    hashes_[i] = hashes_.back();
  }
  entries_.pop_back();
  hashes_.pop_back();
  // The texts are packed with no gaps, so the changed order means writing them all again.
  key_text_.clear();
  key_starts_.assign(1, 0);
  for (const value_type& e : entries_) append_key(e.first);
  reindex();
  return 1;
}

void ControlValueMap::clear() {
  entries_.clear();
  hashes_.clear();
  key_text_.clear();
  key_starts_.assign(1, 0);
  reindex();
}

ControlValueMap::const_iterator ControlValueMap::find(std::string_view key) const noexcept {
  return find(key, key_hash(key));
}

ControlValueMap::const_iterator ControlValueMap::find(std::string_view key, std::uint64_t hash) const noexcept {
  const std::uint32_t i = index_.find(key, hash, [this](std::uint32_t p) { return key_at(p); });
  return i == KeyIndex::kNone ? end() : begin() + i;
}

// With 20 entries it asks for room for 30; below 8 entries it asks for 8.
void ControlValueMap::reindex() {
  // Room for half as many again before the next rebuild.
  index_.reset(entries_.size() < 8 ? 8 : entries_.size() + entries_.size() / 2);
  for (std::uint32_t i = 0; i < entries_.size(); ++i)
    index_.insert(key_at(i), hashes_[i], i, [this](std::uint32_t p) { return key_at(p); });
}

}  // namespace vesk::engine
