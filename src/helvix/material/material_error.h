#pragma once
// The one error type of the material code, with the sentence each failure shows the user, and
// the byte-size texts those sentences use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vesk::helvix {

/// Variants of a material error, in order.
namespace material_error {
struct NotBuilt {};
struct Unreadable {
  std::string text;  ///< what could not be read
};
struct OverLimit {
  std::string text;  ///< which limit
};
struct Duration {
  double seconds = 0.0;  ///< length of the recording
  float limit = 0.0f;    ///< limit in seconds
};
struct Size {
  std::uint64_t bytes = 0;   ///< total the import would reach
  std::uint64_t adding = 0;  ///< what it adds
  std::uint64_t limit = 0;   ///< byte limit
};
struct Zones {
  std::uint64_t zones = 0;  ///< zones of the set
  std::uint64_t limit = 0;  ///< most zones allowed
};
struct Cancelled {};
}  // namespace material_error

/// A material failure.
using MaterialError = std::variant<material_error::NotBuilt, material_error::Unreadable, material_error::OverLimit,
                                   material_error::Duration, material_error::Size, material_error::Zones,
                                   material_error::Cancelled>;

/// Any: an Unreadable error with its text.
inline MaterialError unreadable(std::string text) { return material_error::Unreadable{std::move(text)}; }

/// A value of T or a material error.
template <class T>
class [[nodiscard]] MaterialResult {
 public:
  MaterialResult(T value) : value_(std::move(value)) {}
  MaterialResult(MaterialError error) : error_(std::make_unique<MaterialError>(std::move(error))) {}
  /// Any: true when a value is held.
  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  /// Any: the value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  /// Any: the error; only when !ok().
  const MaterialError& error() const& { return *error_; }
  MaterialError&& error() && { return std::move(*error_); }

 private:
  // The error lives on the heap: failures are rare, and a nested variant of texts trips the
  // compiler's uninitialised-use analysis.
  std::optional<T> value_;
  std::unique_ptr<MaterialError> error_;
};

/// CT: the sentence shown to the user.
std::string material_error_text(const MaterialError& error);
/// CT: the diagnostic form: the variant name and its fields by name.
std::string material_error_debug(const MaterialError& error);
/// CT: bytes as "1023 B", "1.5 KiB", "256 MiB", "1.5 GiB".
std::string byte_size_text(std::uint64_t bytes);
/// CT: value with the given decimals, trailing zeros and then a bare point removed.
std::string trimmed_decimal(double value, int decimals);

}  // namespace vesk::helvix
