#pragma once
// A run's length handed to its loop as a compile-time constant where it is one of the usual
// sub-block lengths: a fixed count compiles to straight stores and sums, where a variable one first
// works out its vector and leftover counts, which cost more than a short run's work.

#include <cstddef>
#include <type_traits>

namespace vesk {

/// Any: calls body(std::integral_constant<std::size_t, L>{}) when n is one of Fixed, else body(n).
/// The body takes its length as `auto`; both forms convert to std::size_t.
template <std::size_t... Fixed, class Body>
[[gnu::always_inline]] inline void with_run_length(std::size_t n, Body&& body) noexcept {
  const bool fixed = ((n == Fixed && (body(std::integral_constant<std::size_t, Fixed>{}), true)) || ...);
  if (!fixed) body(n);
}

}  // namespace vesk
