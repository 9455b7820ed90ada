/*
 * Keeps the JSON value on the heap and lets reads treat a missing one, left by a move, as null.
 * Copies and comparisons go through the const get(), so they accept a moved-from box too.
 */
#include "base/json_box.h"

#include <nlohmann/json.hpp>

namespace vesk {

namespace {
const nlohmann::json& null_json() noexcept {
  static const nlohmann::json null_value;
  return null_value;
}
}  // namespace

JsonBox::JsonBox() : value_(std::make_unique<nlohmann::json>()) {}
JsonBox::JsonBox(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<nlohmann::json>(other.get())) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
// The copy is made before the old value is freed, so a throwing copy leaves the box as it was.
// References got earlier from get() end here.
JsonBox& JsonBox::operator=(const JsonBox& other) {
  if (this != &other) value_ = std::make_unique<nlohmann::json>(other.get());
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
// Assigns in place, so references to the held value itself stay valid.
JsonBox& JsonBox::operator=(nlohmann::json value) {
  get() = std::move(value);
  return *this;
}
JsonBox::~JsonBox() = default;

nlohmann::json& JsonBox::get() noexcept {
  // A moved-from box is given a fresh null on its next write; reading it allocates nothing.
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

const nlohmann::json& JsonBox::get() const noexcept { return value_ ? *value_ : null_json(); }

std::span<const nlohmann::json> JsonBox::elements() const noexcept {
  const nlohmann::json& v = get();
  if (!v.is_array()) return {};
  // The span points into the held array and ends when that array changes.
  const auto& items = v.get_ref<const nlohmann::json::array_t&>();
  return {items.data(), items.size()};
}

bool operator==(const JsonBox& a, const JsonBox& b) { return a.get() == b.get(); }
bool operator==(const JsonBox& a, const nlohmann::json& b) { return a.get() == b; }

}  // namespace vesk
