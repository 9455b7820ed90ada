#pragma once
// A value or the system's own failure sentence. Failures are values, never exceptions, at every
// public boundary.

#include <string>
#include <utility>
#include <variant>

#include "base/invariant.h"

namespace vesk {

/// The failure half of a Result: one English sentence.
struct Failure {
  std::string message;
};

/// CT: builds a failure from its message.
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

/// A value of T or a failure message.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure.message)) {}

  /// True when a value is held.
  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  /// The value; only when has_value().
  T& value() & { held(); return *std::get_if<0>(&v_); }
  const T& value() const& { held(); return *std::get_if<0>(&v_); }
  T&& value() && { held(); return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The failure message; only when !has_value().
  const std::string& error() const& {
    if (has_value()) broken_invariant("Result::error() of a value");
    return *std::get_if<1>(&v_);
  }

 private:
  void held() const noexcept {
    if (!has_value()) broken_invariant("Result::value() of a failure", *std::get_if<1>(&v_));
  }
  std::variant<T, std::string> v_;
};

/// Success or a failure message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& error() const& {
    if (!failed_) broken_invariant("Result::error() of a success");
    return error_;
  }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vesk
