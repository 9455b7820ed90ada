#include "engine/controls/control_value_map.h"

#include "base/text_hash.h"

namespace vesk::engine {

ControlValueMap::ControlValueMap(std::initializer_list<std::pair<std::string_view, double>> pairs) {
  for (const auto& [key, value] : pairs) (*this)[key] = value;
}

ControlValueMap::ControlValueMap(const ControlValueMap& other)
    : entries_(other.entries_), hashes_(other.hashes_) {
  reindex();
}

ControlValueMap& ControlValueMap::operator=(const ControlValueMap& other) {
  if (this != &other) {
    entries_ = other.entries_;
    hashes_ = other.hashes_;
    reindex();
  }
  return *this;
}

double& ControlValueMap::operator[](std::string_view key) {
  const std::uint64_t hash = key_hash(key);
  const auto at = static_cast<const ControlValueMap&>(*this).find(key, hash);
  if (at != end()) return entries_[static_cast<std::size_t>(at - begin())].second;
  entries_.emplace_back(std::string(key), 0.0);
  hashes_.push_back(hash);
  if (entries_.size() > index_.room()) {
    reindex();
  } else {
    index_.insert(key, hash, static_cast<std::uint32_t>(entries_.size() - 1),
                  [this](std::uint32_t i) -> const std::string& { return entries_[i].first; });
  }
  return entries_.back().second;
}

std::size_t ControlValueMap::erase(std::string_view key) {
  const auto at = find(key);
  if (at == end()) return 0;
  const auto i = static_cast<std::size_t>(at - begin());
  if (i + 1 != entries_.size()) {
    entries_[i] = std::move(entries_.back());
    hashes_[i] = hashes_.back();
  }
  entries_.pop_back();
  hashes_.pop_back();
  reindex();
  return 1;
}

void ControlValueMap::clear() {
  entries_.clear();
  hashes_.clear();
  reindex();
}

ControlValueMap::const_iterator ControlValueMap::find(std::string_view key) const noexcept {
  return find(key, key_hash(key));
}

ControlValueMap::const_iterator ControlValueMap::find(std::string_view key, std::uint64_t hash) const noexcept {
  const std::uint32_t i =
      index_.find(key, hash, [this](std::uint32_t p) -> const std::string& { return entries_[p].first; });
  return i == KeyIndex::kNone ? end() : begin() + i;
}

void ControlValueMap::reindex() {
  index_.reset(entries_.size() < 8 ? 8 : entries_.size() * 2);
  for (std::uint32_t i = 0; i < entries_.size(); ++i)
    index_.insert(entries_[i].first, hashes_[i], i,
                  [this](std::uint32_t p) -> const std::string& { return entries_[p].first; });
}

}  // namespace vesk::engine
