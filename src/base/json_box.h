#pragma once
// A JSON value held behind a pointer, so that a record carrying one (a command's payload, document
// members kept as read) needs only the forward declaration of the JSON type in its header. It
// behaves as the value it holds: copies copy it, == compares it, and it converts to a reference.

#include <memory>
#include <span>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

class JsonBox {
 public:
  /// CT: holds null.
  JsonBox();
  /// CT: holds the value.
  JsonBox(nlohmann::json value);  // NOLINT: implicit, so a JSON value assigns as it did
  /// CT: copies the held value.
  JsonBox(const JsonBox& other);
  /// Any: takes the other's value; the other then holds null.
  JsonBox(JsonBox&& other) noexcept;
  /// CT: copies the held value.
  JsonBox& operator=(const JsonBox& other);
  /// CT: takes the other's value (freeing the one held); the other then holds null.
  JsonBox& operator=(JsonBox&& other) noexcept;
  /// CT: holds the value (also from a braced JSON initializer, as a JSON value assigns).
  JsonBox& operator=(nlohmann::json value);
  ~JsonBox();

  /// CT: the held value (a moved-from box first gets a fresh null).
  nlohmann::json& get() noexcept;
  /// Any: the held value.
  const nlohmann::json& get() const noexcept;
  nlohmann::json& operator*() noexcept { return get(); }
  const nlohmann::json& operator*() const noexcept { return get(); }
  nlohmann::json* operator->() noexcept { return &get(); }
  const nlohmann::json* operator->() const noexcept { return &get(); }
  /// Any: the elements when the held value is an array, else none.
  std::span<const nlohmann::json> elements() const noexcept;
  operator nlohmann::json&() noexcept { return get(); }
  operator const nlohmann::json&() const noexcept { return get(); }

  /// CT: the held values are equal.
  friend bool operator==(const JsonBox& a, const JsonBox& b);
  /// CT: the held value equals the value.
  friend bool operator==(const JsonBox& a, const nlohmann::json& b);

 private:
  std::unique_ptr<nlohmann::json> value_;  // null only after a move: reads as JSON null
};

}  // namespace vesk
