/*
 * Hands resolved control values from one writer to one reader through three buffers. Changes
 * collect in a staged array, publish() copies it whole into the writer's buffer and swaps that
 * with the middle one, and acquire() swaps the middle one with the reader's.
 */
#include "engine/controls/control_reads.h"

#include <algorithm>

namespace vesk::engine {

// Nine controls give a count of 10 and a stride of 16; storage_ is sized from stride_, so stride_
// must stay declared before it.
PublishedControls::PublishedControls(const ControlTable& table)
    : table_(&table),
      count_(table.size() + 1),
      stride_((table.size() + 1 + 7) / 8 * 8),
      staged_(new double[table.size() + 1]),
      storage_(new double[stride_ * 3]) {
  const auto controls = table.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) staged_[i] = controls[i].default_value;
  staged_[controls.size()] = 0.0;
  // Filling all three buffers lets acquire() give defaults before the first publish().
  for (std::uint32_t b = 0; b < 3; ++b) std::copy_n(staged_.get(), count_, buffer(b));
}

void PublishedControls::set(ControlIndex i, double set) noexcept {
  // The "no control" index equals size(), so this test also keeps its slot at 0.0.
  if (i.value >= table_->size()) return;
  staged_[i.value] = resolve_control_value(table_->bounds(i), set);
}

void PublishedControls::clear(ControlIndex i) noexcept {
  if (i.value >= table_->size()) return;
  staged_[i.value] = table_->bounds(i).default_value;
}

void PublishedControls::assign(const ControlValueMap& values) noexcept {
  const auto controls = table_->controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const auto it = values.find(controls[i].key);
    const ControlBounds& bounds = table_->bounds(ControlIndex{static_cast<std::uint32_t>(i)});
    staged_[i] = it == values.end() ? bounds.default_value : resolve_control_value(bounds, it->second);
  }
}

void PublishedControls::publish() noexcept {
  std::copy_n(staged_.get(), count_, buffer(back_));
  // Release: the reader that takes this buffer sees the values just written.
  back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

ControlView PublishedControls::acquire() noexcept {
  // Without the fresh test, a second acquire() with nothing published would swap the reader back
  // to an older buffer.
  if (middle_.load(std::memory_order_relaxed) & kFresh)
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
  return ControlView(buffer(front_));
}

}  // namespace vesk::engine
