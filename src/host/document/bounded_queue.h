#pragma once
// A bounded queue for many senders and many receivers whose every operation returns at once: a
// send to a full queue and a receive from an empty one simply fail. Slots are allocated when the
// queue is made, so sending and receiving never allocate (a value type that does not allocate on
// move stays allocation-free). Each slot carries a turn counter (the classic bounded MPMC ring).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "base/invariant.h"

namespace vesk::host {

template <class T>
class BoundedQueue {
 public:
  /// CT: a queue of `capacity` slots (a power of two).
  explicit BoundedQueue(std::size_t capacity) : mask_(capacity - 1), cells_(new Cell[capacity]) {
    if (capacity < 2 || (capacity & (capacity - 1)) != 0) broken_invariant("a bounded queue's capacity is a power of two of at least 2");
    for (std::size_t i = 0; i < capacity; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  /// Any: the number of slots.
  std::size_t capacity() const noexcept { return mask_ + 1; }

  /// RT: moves `value` in; false (value untouched) when the queue is full.
  bool try_push(T& value) noexcept {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
      cell = &cells_[pos & mask_];
      const std::size_t turn = cell->turn.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
    cell->value = std::move(value);
    cell->turn.store(pos + 1, std::memory_order_release);
    return true;
  }
  /// RT: try_push of a copy.
  bool try_push_copy(const T& value) noexcept {
    T copy = value;
    return try_push(copy);
  }

  /// RT: moves the oldest value into `out`; false when the queue is empty.
  bool try_pop(T& out) noexcept {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
      cell = &cells_[pos & mask_];
      const std::size_t turn = cell->turn.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
    out = std::move(cell->value);
    cell->value = T{};
    cell->turn.store(pos + mask_ + 1, std::memory_order_release);
    return true;
  }

 private:
  struct Cell {
    std::atomic<std::size_t> turn{0};
    T value{};
  };
  static constexpr std::size_t kLine = 64;

  const std::size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  alignas(kLine) std::atomic<std::size_t> tail_{0};
  alignas(kLine) std::atomic<std::size_t> head_{0};
};

}  // namespace vesk::host
