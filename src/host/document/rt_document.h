#pragma once
// What the audio thread shares with an instance's document: the published parameter values (one
// word per parameter, rewritten under a sequence counter so that a reader can take a consistent
// set without waiting), the realtime status the DSP object reports (levels, voices, step, status
// and the scope ring), the transport slot that the audio thread only ever tries to take, and the
// record handed to each block. Nothing here allocates after construction or waits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/document/document_types.h"

namespace vesk::host {

/// The parameter values as the DSP object reads them during a block.
class RtValues {
 public:
  /// CT: one slot per parameter, holding `initial`.
  explicit RtValues(std::span<const double> initial);
  RtValues(const RtValues&) = delete;
  RtValues& operator=(const RtValues&) = delete;

  /// Any: the number of slots.
  std::size_t size() const noexcept { return size_; }
  /// Any: values[index], or 0.0 out of range.
  double rt_param_value_at(std::size_t index) const noexcept {
    return index < size_ ? slots_[index].load(std::memory_order_relaxed) : 0.0;
  }
  /// Any: stores one slot and marks it changed (no effect out of range).
  void store(std::size_t index, double v) noexcept {
    if (index >= size_) return;
    slots_[index].store(v, std::memory_order_release);
    changed_[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_release);
  }
  /// Any: stores one slot only while it still holds `expected` (the same bits) and marks it changed;
  /// false when it held another value, or out of range.
  bool replace(std::size_t index, double expected, double v) noexcept {
    if (index >= size_) return false;
    if (!slots_[index].compare_exchange_strong(expected, v, std::memory_order_acq_rel, std::memory_order_relaxed))
      return false;
    changed_[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_release);
    return true;
  }
  /// Any: the number of 64-slot words of change marks.
  std::size_t change_words() const noexcept { return (size_ + 63) / 64; }
  /// RT: takes the change marks of slots 64w..64w+63 stored since the last take (bit i: slot 64w+i).
  /// One reader (the DSP object that holds the instance's slot) takes them.
  std::uint64_t take_changed(std::size_t w) noexcept {
    if (w >= change_words()) return 0;
    // A word without marks (most blocks) is only read: a mark stored after the read is taken next time.
    if (changed_[w].load(std::memory_order_relaxed) == 0) return 0;
    return changed_[w].exchange(0, std::memory_order_acq_rel);
  }
  /// CT: opens a rewrite of several slots (the counter turns odd); one writer at a time.
  void begin_rewrite() noexcept;
  /// CT: closes the rewrite (the counter turns even again).
  void end_rewrite() noexcept;
  /// RT: copies a consistent set into dst (at most four tries); false when every try met a rewrite.
  bool try_read_consistent(std::span<float> dst) const noexcept;

 private:
  std::size_t size_;
  std::unique_ptr<std::atomic<double>[]> slots_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> changed_;
  std::atomic<std::uint64_t> counter_{0};
};

/// The document as the DSP object's instance document during a block.
class RtDocument {
 public:
  static constexpr std::size_t kScopeRing = 4096;
  static constexpr std::size_t kScopeWindow = 2048;

  RtDocument();
  RtDocument(const RtDocument&) = delete;
  RtDocument& operator=(const RtDocument&) = delete;

  /// RT: stores both levels.
  void rt_set_levels(float in, float out) noexcept;
  /// RT: appends samples to the scope ring and publishes the write counter.
  void rt_push_scope(std::span<const float> samples) noexcept;
  /// RT: the sequencer step (0xFFFFFFFF: none).
  void rt_set_step(std::uint32_t step) noexcept { step_.store(step, std::memory_order_relaxed); }
  /// RT: one status byte.
  void rt_set_status(std::uint8_t flag) noexcept { status_.store(flag, std::memory_order_relaxed); }
  /// RT: the active voice count (kept as count + 1; 0xFFFFFFFF kept as it is).
  void rt_set_voices(std::uint32_t count) noexcept {
    voices_.store(count == 0xFFFFFFFFu ? count : count + 1, std::memory_order_relaxed);
  }

  /// Any: the levels.
  float input_level() const noexcept { return in_.load(std::memory_order_relaxed); }
  float output_level() const noexcept { return out_.load(std::memory_order_relaxed); }
  /// Any: voices + 1, or 0 when never reported.
  std::uint32_t voices_field() const noexcept { return voices_.load(std::memory_order_relaxed); }
  /// Any: the sequencer step.
  std::uint32_t step() const noexcept { return step_.load(std::memory_order_relaxed); }
  /// Any: the status byte.
  std::uint8_t status() const noexcept { return status_.load(std::memory_order_relaxed); }
  /// Any: the scope write counter.
  std::uint64_t scope_counter() const noexcept { return counter_.load(std::memory_order_acquire); }
  /// CT: the newest 2048 samples of the ring, oldest first.
  std::vector<float> scope_window() const;

 private:
  std::atomic<float> in_{0.0f};
  std::atomic<float> out_{0.0f};
  std::atomic<std::uint32_t> voices_{0};
  std::atomic<std::uint32_t> step_{0xFFFFFFFFu};
  std::atomic<std::uint8_t> status_{0};
  std::unique_ptr<std::atomic<float>[]> ring_;
  std::atomic<std::uint64_t> counter_{0};  // samples ever written; 64 bits so it never wraps
  std::uint64_t zero_run_ = kScopeRing;    // the ring's newest samples that are +0 (at most all); audio thread only
};

/// The transport snapshot: the audio thread stores only when it gets the slot at once.
class TransportSlot {
 public:
  /// RT: stores the record unless a reader holds the slot; true when stored.
  bool try_store(const TransportRecord& record) noexcept;
  /// CT: a copy, waiting (briefly) for a store in progress.
  TransportRecord read() const noexcept;

 private:
  mutable std::atomic<bool> busy_{false};
  TransportRecord record_{};
};

/// The document's share of one block.
struct RtBlockInput {
  bool matrix_arrived = false;  ///< a patch matrix was waiting
  PatchMatrix matrix{};         ///< the newest waiting matrix (when arrived)
  TransportRecord transport;    ///< as given
  /// The newest waiting "doc" value; null pointer: none arrived; a JSON null: the value went away.
  /// The document keeps every value it sent alive, so dropping this never frees on the audio thread.
  std::shared_ptr<const nlohmann::json> doc_value;
  std::uint8_t flag = 0;                ///< as given
  RtValues* values = nullptr;           ///< the published values with their change marks
  RtDocument* document = nullptr;       ///< where the DSP object reports
};

}  // namespace vesk::host
