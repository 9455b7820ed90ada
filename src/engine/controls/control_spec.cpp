#include "engine/controls/control_spec.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {
namespace {

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// FNV-1a: short keys, no allocation, good spread for snake-case texts.
std::size_t hash_key(std::string_view key) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

double resolve(const ControlSpec* spec, std::string_view key, const ControlValueMap& values) noexcept {
  if (spec == nullptr) return 0.0;
  if (values.empty()) return spec->default_value;
  const auto it = values.find(key);
  if (it == values.end() || !std::isfinite(it->second)) return spec->default_value;
  // No builder makes a broken range; if one did, the default is safer than a wrong clamp.
  if (!(spec->min <= spec->max)) return spec->default_value;
  return std::clamp(it->second, spec->min, spec->max);
}

template <class Pred>
void remove_if_key(std::vector<ControlSpec>& controls, Pred matches) {
  controls.erase(std::remove_if(controls.begin(), controls.end(),
                                [&](const ControlSpec& c) { return matches(c.key); }),
                 controls.end());
}

}  // namespace

std::size_t KeyHash::operator()(std::string_view key) const noexcept { return hash_key(key); }

ControlTable::ControlTable(std::vector<ControlSpec> controls) : controls_(std::move(controls)) {
  std::size_t capacity = 16;
  while (capacity < controls_.size() * 2) capacity *= 2;
  slots_.assign(capacity, kEmpty);
  mask_ = capacity - 1;
  for (std::uint32_t i = 0; i < controls_.size(); ++i) {
    std::size_t s = hash_key(controls_[i].key) & mask_;
    bool seen = false;
    while (slots_[s] != kEmpty) {
      if (controls_[slots_[s]].key == controls_[i].key) { seen = true; break; }  // first record wins
      s = (s + 1) & mask_;
    }
    if (!seen) slots_[s] = i;
  }
}

const ControlSpec* ControlTable::find(std::string_view key) const noexcept {
  if (slots_.empty()) return nullptr;
  for (std::size_t s = hash_key(key) & mask_;; s = (s + 1) & mask_) {
    const std::uint32_t i = slots_[s];
    if (i == kEmpty) return nullptr;
    if (controls_[i].key == key) return &controls_[i];
  }
}

double control_value(const ControlTable& controls, std::string_view key, const ControlValueMap& values) noexcept {
  return resolve(controls.find(key), key, values);
}

double control_value(std::span<const ControlSpec> controls, std::string_view key,
                     const ControlValueMap& values) noexcept {
  for (const ControlSpec& c : controls)
    if (c.key == key) return resolve(&c, key, values);
  return 0.0;
}

void remove_controls_by_key(std::vector<ControlSpec>& controls, std::span<const std::string_view> keys) {
  if (keys.empty()) return;
  remove_if_key(controls, [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); });
}

void remove_controls_by_key(std::vector<ControlSpec>& controls, std::initializer_list<std::string_view> keys) {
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
    if (std::find(kept.begin(), kept.end(), k) != kept.end()) return false;
    return std::any_of(others.begin(), others.end(), [&](const ControlSpec& o) { return o.key == k; });
  });
}

void remove_pitch_bend_control(std::vector<ControlSpec>& controls) {
  remove_if_key(controls, [](std::string_view k) { return k == "pitch_bend"; });
}

void merge_controls(std::vector<ControlSpec>& controls, std::vector<ControlSpec> added) {
  remove_controls_like(controls, added);
  controls.insert(controls.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace vesk::engine
