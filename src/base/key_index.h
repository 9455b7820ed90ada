#pragma once
// An open-addressing index from text keys to positions in a list the caller owns. Each slot keeps the
// key's position and the low half of its hash, so a probe reads one cache line of slots and compares
// key bytes only when the hashes agree. The first position recorded for a key answers for it.
//
// The caller keeps the keys (the index stores none) and passes `key_at(position)` to read them back.
// Lookups take a hash computed once (key_hash), so a caller that probes two tables hashes once.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk {

class KeyIndex {
 public:
  /// A position that is not in the index.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  /// CT: forgets every key and sizes the slots for up to `count` keys at load one half or less.
  void reset(std::size_t count);
  /// Any: how many keys fit before the caller must reset and re-insert (load one half).
  std::size_t room() const noexcept { return slots_.size() / 2; }

  /// CT: records `position` for `key` unless the key is already there; returns the position that
  /// answers for the key afterwards. The caller keeps the number of keys within room().
  template <class KeyAt>
  std::uint32_t insert(std::string_view key, std::uint64_t hash, std::uint32_t position, KeyAt&& key_at) {
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t s = static_cast<std::size_t>(hash >> 32) & mask_;; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.position == kNone) {
        slot = Slot{position, tag};
        return position;
      }
      if (slot.tag == tag && std::string_view(key_at(slot.position)) == key) return slot.position;
    }
  }

  /// RT: the position recorded for `key` (whose key_hash is `hash`), or kNone. Bounded by the probe run,
  /// allocates nothing.
  template <class KeyAt>
  std::uint32_t find(std::string_view key, std::uint64_t hash, KeyAt&& key_at) const noexcept {
    if (slots_.empty()) return kNone;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t s = static_cast<std::size_t>(hash >> 32) & mask_;; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.position == kNone) return kNone;
      if (slot.tag == tag && std::string_view(key_at(slot.position)) == key) return slot.position;
    }
  }

 private:
  struct Slot {
    std::uint32_t position = kNone;
    std::uint32_t tag = 0;  // low half of the key's hash; the high half picks the first slot
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace vesk
