#pragma once
// Room for a few objects on a hot path that every use makes whole before reading: left uncleared,
// since the defaults of an array of them are stores on every call (for a few, a string store).

#include <cstddef>
#include <new>
#include <type_traits>

namespace vesk {

/// Any: storage for N objects of T, not cleared. Each object is made in place before it is read and
/// never ended, so T is trivially destructible.
template <class T, std::size_t N>
class UnclearedRoom {
  static_assert(std::is_trivially_destructible_v<T>, "objects in uncleared room are never ended");

 public:
  /// Any: the first object's place.
  T* data() noexcept { return std::launder(reinterpret_cast<T*>(bytes_)); }
  /// Any: the first object's place, to read.
  const T* data() const noexcept { return std::launder(reinterpret_cast<const T*>(bytes_)); }

 private:
  alignas(T) unsigned char bytes_[N * sizeof(T)];
};

}  // namespace vesk
