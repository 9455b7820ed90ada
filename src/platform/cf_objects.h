#pragma once
// A small reference-counted object layer for what the Audio Unit interface passes by reference:
// texts, numbers, byte blocks, arrays, dictionaries and URLs (the saved state, parameter names and
// texts, presets, the view's location). Where the platform's own object layer is missing (Linux),
// this is ours: every object starts with its class, whose destroy function lives in the module that
// made the object, so a host and a plug-in built from this same source may each release what the
// other made. Objects are immutable once made; counts are atomic.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::platform::cf {

/// An object reference (null: none).
using Ref = const void*;

enum class Type : std::uint32_t { None = 0, String = 1, Data = 2, Number = 3, Array = 4, Dictionary = 5, Url = 6 };

/// Any: one more reference; returns `r` (null stays null).
Ref retain(Ref r) noexcept;
/// Any: one reference less (null does nothing); the last is OFF, as it frees the object.
void release(Ref r) noexcept;
/// Any: the object's type (None for null).
Type type_of(Ref r) noexcept;
/// Any: the reference count (0 for null).
std::int64_t count_of(Ref r) noexcept;

/// CT: a text (UTF-8) with one reference.
Ref string_make(std::string_view utf8);
/// Any: the text of a string object; empty for anything else.
std::string_view string_view_of(Ref r) noexcept;
/// CT: the text as an owned string (empty for anything else).
std::string string_text(Ref r);

/// CT: a copy of `size` bytes with one reference.
Ref data_make(const void* bytes, std::size_t size);
/// Any: the bytes of a data object; empty for anything else.
std::span<const unsigned char> data_bytes(Ref r) noexcept;

/// CT: a number with one reference.
Ref number_make(std::int64_t value);
Ref number_make(double value);
/// Any: the number as an integer (a real one truncated), or nothing when `r` is not a number.
std::optional<std::int64_t> number_int(Ref r) noexcept;
/// Any: the number as a real, or nothing when `r` is not a number.
std::optional<double> number_real(Ref r) noexcept;

/// CT: an array of objects, each retained by the array.
Ref array_make(std::span<const Ref> items);
/// CT: an array of `count` fixed-size records copied into a block the array owns; `refs` are the
/// objects the records name, retained by the array and released with it.
Ref array_make_records(const void* records, std::size_t record_size, std::size_t count, std::span<const Ref> refs);
/// Any: the number of items (0 for anything else).
std::size_t array_count(Ref r) noexcept;
/// Any: item i (an object, or a record's address for an array of records); null past the end.
const void* array_at(Ref r, std::size_t i) noexcept;

/// CT: a dictionary of text keys; keys and values retained by it.
Ref dictionary_make(std::span<const std::string_view> keys, std::span<const Ref> values);
/// Any: the value of a key, or null.
Ref dictionary_get(Ref r, std::string_view key) noexcept;

/// CT: a file URL of a folder or file path.
Ref url_make(std::string_view path);
/// Any: the URL's path (empty for anything else).
std::string_view url_path(Ref r) noexcept;

/// Holds one reference and releases it.
class Owned {
 public:
  Owned() = default;
  explicit Owned(Ref r) noexcept : r_(r) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      release(r_);
      r_ = o.r_;
      o.r_ = nullptr;
    }
    return *this;
  }
  ~Owned() { release(r_); }
  Ref get() const noexcept { return r_; }
  /// Gives the reference away.
  Ref take() noexcept {
    Ref r = r_;
    r_ = nullptr;
    return r;
  }

 private:
  Ref r_ = nullptr;
};

}  // namespace vesk::platform::cf
