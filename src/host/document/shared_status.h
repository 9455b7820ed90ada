#pragma once
// What an instance's audio side shares with the threads that tell the host about it: the block
// counter, the newest transport, the latency and tail the engine side reports, and the counters of
// work dropped at a limit. One writer (the audio thread) for the transport; the other fields are
// atomics. Readers never wait and never make the writer wait.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "host/document/document_types.h"

namespace vesk::host {

/// A tail that never ends.
inline constexpr std::uint32_t kEndlessTail = 0xFFFFFFFFu;

struct SharedStatus {
  SharedStatus() noexcept {
    const TransportRecord none{};
    std::uint64_t words[kWords] = {};
    std::memcpy(words, &none, sizeof none);
    for (Slot& slot : slots_) {
      for (std::size_t i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_relaxed);
    }
  }
  SharedStatus(const SharedStatus&) = delete;
  SharedStatus& operator=(const SharedStatus&) = delete;

  std::atomic<std::uint64_t> blocks{0};    ///< blocks run through the realtime bridge
  std::atomic<std::uint32_t> latency{0};   ///< samples, reported by the engine side
  std::atomic<std::uint32_t> tail{0};      ///< samples; kEndlessTail: endless
  std::atomic<std::uint32_t> dropped{0};   ///< events and parameter points dropped at a limit
  std::atomic<std::uint8_t> offline{0};    ///< the host rendered the last block offline

  /// RT (one writer): publishes a transport: the counter turns odd, the slot of the next even value
  /// is written, the counter turns even again. The words are stored with release (and read with
  /// acquire) rather than ordered by fences: plain moves on x86, and ThreadSanitizer, which
  /// does not model fences, then checks the lock as it is.
  void transport_publish(const TransportRecord& t) noexcept {
    const std::uint64_t s = transport_seq_.load(std::memory_order_relaxed);
    transport_seq_.store(s + 1, std::memory_order_relaxed);
    Slot& slot = slots_[((s / 2) + 1) % 2];
    std::uint64_t words[kWords] = {};
    std::memcpy(words, &t, sizeof t);
    // A reader that sees any of these words also sees the odd counter, so it tries again.
    for (std::size_t i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_release);
    transport_seq_.store(s + 2, std::memory_order_release);
  }
  /// Any: the newest complete transport (retries while a publish moves the counter).
  TransportRecord transport_read() const noexcept {
    for (;;) {
      const std::uint64_t s = transport_seq_.load(std::memory_order_acquire);
      if (s % 2 != 0) continue;
      std::uint64_t words[kWords];
      const Slot& slot = slots_[(s / 2) % 2];
      // Acquire keeps the counter's second look after every word.
      for (std::size_t i = 0; i < kWords; ++i) words[i] = slot.words[i].load(std::memory_order_acquire);
      if (transport_seq_.load(std::memory_order_relaxed) != s) continue;
      TransportRecord t;
      std::memcpy(&t, words, sizeof t);
      return t;
    }
  }
  /// Any: the transport counter (even when stable).
  std::uint64_t transport_seq() const noexcept { return transport_seq_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kWords = (sizeof(TransportRecord) + 7) / 8;
  struct Slot {
    std::atomic<std::uint64_t> words[kWords] = {};
  };
  Slot slots_[2];
  std::atomic<std::uint64_t> transport_seq_{0};
};

}  // namespace vesk::host
