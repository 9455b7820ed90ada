#pragma once
// The one error type of the material code, with the sentence each failure shows the user, and
// the byte-size texts those sentences use.

#include <cstdint>
#include <string>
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

/// Any: the sentence shown to the user.
std::string material_error_text(const MaterialError& error);
/// Any: the diagnostic form: the variant name and its fields by name.
std::string material_error_debug(const MaterialError& error);
/// Any: bytes as "1023 B", "1.5 KiB", "256 MiB", "1.5 GiB".
std::string byte_size_text(std::uint64_t bytes);
/// Any: value with the given decimals, trailing zeros and then a bare point removed.
std::string trimmed_decimal(double value, int decimals);

}  // namespace vesk::helvix
