#pragma once
// Control reads on the audio path.
//
// How to use (engine and voice code):
//   1. When an engine or a voice is built (control thread), resolve every key it reads once:
//        const ControlIndex cutoff = table.index_of("a_f_cutoff");   // unknown keys read 0.0
//   2. The engine owns one PublishedControls per ControlTable (the table must outlive it). The control
//      side (one writer thread) changes values and publishes them:
//        published.set(cutoff, 440.0);          // or set("a_f_cutoff", 440.0), or assign(value_map)
//        published.publish();                   // hands the whole array over, lock-free
//   3. The audio thread (one reader) takes the newest array once per block and reads by index:
//        const ControlView v = published.acquire();   // RT, wait-free
//        const double hz = v[cutoff];                 // one load, no hash, no allocation
//      A view stays valid until the reader's next acquire().
// Every value read is exactly what control_value(table, key, map) answers for the same set values:
// 0.0 for an unknown key, the default when nothing finite is set, else the set value clamped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// A read-only view of one published array of resolved control values.
class ControlView {
 public:
  ControlView() = default;
  /// RT: the resolved value at a dense index of the view's table (the "no control" index reads 0.0).
  double operator[](ControlIndex i) const noexcept { return values_[i.value]; }
  /// RT: the array itself: size()+1 values of the table, the last always 0.0.
  const double* data() const noexcept { return values_; }

 private:
  friend class PublishedControls;
  explicit ControlView(const double* values) noexcept : values_(values) {}
  const double* values_ = nullptr;
};

/// The resolved values of one ControlTable, changed by one writer and read by one reader through a
/// triple buffer: publish() and acquire() never wait for each other, never lock and never allocate.
/// The writer is usually the control side and the reader the audio thread; the engine, which lives
/// on one thread, is both (values set by index on the audio thread are published there).
class PublishedControls {
 public:
  /// CT: every control at its default, already published; `table` must outlive this object.
  explicit PublishedControls(const ControlTable& table);
  PublishedControls(const PublishedControls&) = delete;
  PublishedControls& operator=(const PublishedControls&) = delete;

  /// Any: the table the indices belong to.
  const ControlTable& table() const noexcept { return *table_; }
  /// Any (the writer): follows the table to where it moved (the same records; an owner that moves its
  /// table with this object calls it); a table of another size is ignored.
  void follow(const ControlTable& moved) noexcept {
    if (moved.size() + 1 == count_) table_ = &moved;
  }

  /// Any (the writer): stages `set` as the set value of the control at `i` (resolved: clamped, or the
  /// default when not finite); the "no control" index and indices beyond the table are ignored.
  void set(ControlIndex i, double set) noexcept;
  /// Any (the writer): as set(index_of(key), set).
  void set(std::string_view key, double set) noexcept { this->set(table_->index_of(key), set); }
  /// Any (the writer): stages the control at `i` back at its default.
  void clear(ControlIndex i) noexcept;
  /// Any (the writer): stages every control as `values` sets it (the rest at their defaults).
  void assign(const ControlValueMap& values) noexcept;
  /// Any (the writer): the staged value at `i`, as the reader will see it after the next publish().
  double staged(ControlIndex i) const noexcept { return staged_[i.value]; }
  /// Any (the writer): hands the staged values to the reader; copies the array, allocates nothing.
  void publish() noexcept;

  /// Any (the reader): the newest published values (taking them over if any arrived since the last call).
  ControlView acquire() noexcept;

 private:
  double* buffer(std::uint32_t b) noexcept { return storage_.get() + static_cast<std::size_t>(b) * stride_; }

  static constexpr std::uint32_t kFresh = 4;  // set in middle_ when the middle buffer is newer than front_
  const ControlTable* table_;
  std::size_t count_;    // records + the "no control" slot
  std::size_t stride_;   // count_ rounded up to a cache line of doubles
  std::unique_ptr<double[]> staged_;
  std::unique_ptr<double[]> storage_;  // three buffers of stride_ values
  std::uint32_t back_ = 0;             // writer's buffer
  alignas(64) std::atomic<std::uint32_t> middle_{1};  // buffer index | kFresh
  alignas(64) std::uint32_t front_ = 2;               // reader's buffer
};

}  // namespace vesk::engine
