#pragma once
// Lock-free handoff of heap objects from control threads to the audio thread. The control side
// publishes a boxed object; the audio side takes it with one atomic exchange and sends the object
// it replaces back through a bounded retire ring, from which control threads reclaim (destroy)
// it. The audio side never allocates, frees or waits: a full ring leaves the retired object
// allocated for good and counts it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace vesk::helvix {

/// One published or retired object: a separately allocated cell carrying its owning handle, so
/// one atomic pointer can carry it. The handle may be empty. Destroying the box destroys it.
template <typename T>
struct HandoffBox {
  std::unique_ptr<T> object;  ///< the object, or empty
};

/// The block both handles share: the retire ring, the pending box and the counters.
template <typename T>
class HandoffShared {
 public:
  using Box = HandoffBox<T>;

  /// CT: capacity is the smallest power of two not below max(requested, 2). Allocates.
  explicit HandoffShared(std::uint64_t requested)
      : capacity_(round_capacity(requested)), ring_(new std::atomic<Box*>[capacity_]) {
    for (std::uint64_t i = 0; i < capacity_; ++i) ring_[i].store(nullptr, std::memory_order_relaxed);
  }
  HandoffShared(const HandoffShared&) = delete;
  HandoffShared& operator=(const HandoffShared&) = delete;

  /// CT (last handle, at teardown): destroys the pending box and every queued entry. Nobody else
  /// holds the block any more, so no ordering is needed.
  ~HandoffShared() {
    delete pending_.load(std::memory_order_relaxed);
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    for (std::uint64_t v = read_.load(std::memory_order_relaxed); v != w; ++v) {
      delete ring_[v & (capacity_ - 1)].load(std::memory_order_relaxed);
    }
  }

  /// Any: the smallest power of two not below max(requested, 2).
  static std::uint64_t round_capacity(std::uint64_t requested) noexcept {
    std::uint64_t c = 2;
    while (c < requested) c <<= 1;
    return c;
  }

  /// CT: boxes the object and makes it pending; an untaken earlier object is destroyed here and
  /// counted as replaced. Allocates the box.
  void publish(std::unique_ptr<T> object) {
    Box* box = new Box{std::move(object)};
    Box* old = pending_.exchange(box, std::memory_order_acq_rel);
    if (old != nullptr) {
      replaced_.fetch_add(1, std::memory_order_relaxed);
      delete old;
    }
  }

  /// RT: takes the pending box (empty when nothing was published since the last call).
  Box* exchange_pending() noexcept { return pending_.exchange(nullptr, std::memory_order_acq_rel); }
  /// RT: whether a box looks published (a cheap load; exchange_pending takes it).
  bool has_pending() const noexcept { return pending_.load(std::memory_order_relaxed) != nullptr; }
  /// Any: where has_pending looks (to ask the cache for it ahead).
  const void* pending_address() const noexcept { return &pending_; }

  /// RT (single audio thread): queues a box for the control side. When the ring is full the box
  /// is neither queued nor destroyed (it stays allocated) and the overflow is counted; returns
  /// whether it was queued.
  bool retire(Box* box) noexcept {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    if (w - r > capacity_ - 1) {
      overflow_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    ring_[w & (capacity_ - 1)].store(box, std::memory_order_release);
    write_.store(w + 1, std::memory_order_release);
    return true;
  }

  /// CT: destroys every retired box queued so far; safe from several threads at once (each
  /// entry is consumed exactly once). Returns how many this call destroyed.
  std::uint64_t reclaim() noexcept {
    std::uint64_t destroyed = 0;
    for (;;) {
      std::uint64_t r = read_.load(std::memory_order_acquire);
      const std::uint64_t w = write_.load(std::memory_order_acquire);
      if (r == w) return destroyed;
      Box* entry = ring_[r & (capacity_ - 1)].load(std::memory_order_acquire);
      if (!read_.compare_exchange_strong(r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        continue;
      }
      delete entry;
      ++destroyed;
    }
  }

  /// Any: ring size.
  std::uint64_t capacity() const noexcept { return capacity_; }
  /// Any: publishes that overwrote an untaken object.
  std::uint64_t replaced() const noexcept { return replaced_.load(std::memory_order_relaxed); }
  /// Any: retired boxes that found the ring full (and stay allocated).
  std::uint64_t overflow() const noexcept { return overflow_.load(std::memory_order_relaxed); }
  /// Any: entries queued and not yet reclaimed.
  std::uint64_t queued() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

 private:
  std::uint64_t capacity_;
  std::unique_ptr<std::atomic<Box*>[]> ring_;
  std::atomic<Box*> pending_{nullptr};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> replaced_{0};
  std::atomic<std::uint64_t> overflow_{0};
};

/// Control-side handle: publishes and reclaims.
template <typename T>
class HandoffControl {
 public:
  HandoffControl() = default;
  explicit HandoffControl(std::shared_ptr<HandoffShared<T>> shared) : shared_(std::move(shared)) {}
  /// CT: hands a new object to the audio side.
  void publish(std::unique_ptr<T> object) { shared_->publish(std::move(object)); }
  /// CT: destroys the retired objects queued so far; returns how many.
  std::uint64_t reclaim() noexcept { return shared_->reclaim(); }
  /// Any: the shared block.
  HandoffShared<T>& shared() const noexcept { return *shared_; }

 private:
  std::shared_ptr<HandoffShared<T>> shared_;
};

/// Audio-side handle: the shared block and the current object (absent before the first take).
/// The current object stays in the box it arrived in, so retiring it needs no allocation.
template <typename T>
class HandoffAudio {
 public:
  HandoffAudio() = default;
  explicit HandoffAudio(std::shared_ptr<HandoffShared<T>> shared) : shared_(std::move(shared)) {}
  HandoffAudio(HandoffAudio&& other) noexcept
      : shared_(std::move(other.shared_)), current_(std::exchange(other.current_, nullptr)) {}
  HandoffAudio& operator=(HandoffAudio&& other) noexcept {
    if (this != &other) {
      delete current_;
      shared_ = std::move(other.shared_);
      current_ = std::exchange(other.current_, nullptr);
    }
    return *this;
  }
  ~HandoffAudio() { delete current_; }

  /// RT: makes a newly published object current and retires the previous one; false (and no
  /// change at all) when nothing is pending.
  bool take() noexcept {
    // Nearly every block finds nothing: a plain load says so without the locked exchange, and a
    // box published just after it is taken by the next call.
    if (!shared_->has_pending()) return false;
    HandoffBox<T>* box = shared_->exchange_pending();
    if (box == nullptr) return false;
    if (current_ != nullptr) shared_->retire(current_);
    current_ = box;
    return true;
  }
  /// RT: the current object, or null before the first take.
  T* current() const noexcept { return current_ != nullptr ? current_->object.get() : nullptr; }
  /// Any: the shared block.
  HandoffShared<T>& shared() const noexcept { return *shared_; }

 private:
  std::shared_ptr<HandoffShared<T>> shared_;
  HandoffBox<T>* current_ = nullptr;
};

/// CT: a new handoff with its two handles; capacity as HandoffShared. Allocates.
template <typename T>
std::pair<HandoffControl<T>, HandoffAudio<T>> handoff_new(std::uint64_t requested_capacity) {
  auto shared = std::make_shared<HandoffShared<T>>(requested_capacity);
  return {HandoffControl<T>(shared), HandoffAudio<T>(shared)};
}

}  // namespace vesk::helvix
