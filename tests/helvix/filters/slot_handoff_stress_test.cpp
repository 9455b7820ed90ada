// Filters handed to a slot from a control thread while the audio side takes and processes blocks:
// every filter is installed or retired and reclaimed, never freed twice, and the audio output
// stays finite. Also built with ThreadSanitizer (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "intended_leaks.h"
#include "helvix/filters/filter_slot.h"

namespace vesk::helvix {
namespace {

TEST(FilterSlotHandoff, StressPublishWhileTheAudioSideTakesAndProcesses) {
  const char* env = std::getenv("VESK_HANDOFF_STRESS");
  const int n = env != nullptr ? std::atoi(env) / 10 : 400;
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  HandoffControl<FilterCore> control(slot.handoff);
  std::atomic<bool> done{false};
  VESK_INTENDED_LEAKS_BEGIN();
  std::thread publisher([&] {
    VESK_INTENDED_LEAKS_BEGIN();
    const FilterType types[4] = {filter_type::kLowPass, filter_type::kComb, filter_type::kLadder, filter_type::kPhaser};
    for (int i = 0; i < n; ++i) {
      control.publish(filter_build(types[i % 4], 48000.0f));
      if (i % 3 == 0) control.reclaim();
      std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    VESK_INTENDED_LEAKS_END();
  });
  std::vector<float> block(64);
  FilterSettings s;
  bool finite = true;
  for (int b = 0; !done.load(std::memory_order_acquire) || b % 64 != 0; ++b) {
    s.variant = (b / 4) % 2 == 0 ? 0.2f : 0.8f;
    filter_slot_take(slot, s, static_cast<FilterType>(b % 3 == 0 ? filter_type::kComb : filter_type::kLowPass));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(std::sin(0.01 * (b * 64 + i)));
    filter_slot_process(slot, block, {});
    for (const float v : block) finite = finite && std::isfinite(v);
  }
  publisher.join();
  control.reclaim();
  EXPECT_TRUE(finite);
  EXPECT_EQ(slot.handoff->queued(), 0u);
  VESK_INTENDED_LEAKS_END();
}

}  // namespace
}  // namespace vesk::helvix
