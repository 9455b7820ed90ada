// The lock-free handoff: its single-threaded rules and a stress run with a publisher, the audio
// side and two reclaimers (also built with ThreadSanitizer, see CMakeLists.txt).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "helvix/rt/handoff.h"

#include "intended_leaks.h"

namespace vesk::helvix {
namespace {

std::atomic<long> g_live{0};

struct Tracked {
  explicit Tracked(long v) : value(v), check(~v) { g_live.fetch_add(1, std::memory_order_relaxed); }
  ~Tracked() { g_live.fetch_sub(1, std::memory_order_relaxed); }
  long value;
  long check;
};

std::unique_ptr<Tracked> make(long v) { return std::make_unique<Tracked>(v); }

TEST(Handoff, CapacityRoundsUpToAPowerOfTwo) {
  const struct { std::uint64_t requested, capacity; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {8, 8}, {9, 16}};
  for (const auto& c : cases) {
    auto [control, audio] = handoff_new<Tracked>(c.requested);
    EXPECT_EQ(control.shared().capacity(), c.capacity) << c.requested;
  }
}

TEST(Handoff, TwoPublishesBeforeATakeKeepTheSecond) {
  auto [control, audio] = handoff_new<Tracked>(2);
  EXPECT_FALSE(audio.take());
  EXPECT_EQ(audio.current(), nullptr);
  control.publish(make(1));
  control.publish(make(2));
  EXPECT_EQ(control.shared().replaced(), 1u);
  EXPECT_EQ(g_live.load(), 1);
  ASSERT_TRUE(audio.take());
  EXPECT_EQ(audio.current()->value, 2);
  EXPECT_EQ(control.shared().queued(), 0u);  // the first take retires nothing
  EXPECT_FALSE(audio.take());
  EXPECT_EQ(audio.current()->value, 2);
}

TEST(Handoff, FullRingCountsOverflowAndKeepsTheObjectAllocated) {
  VESK_INTENDED_LEAKS_BEGIN();
  {
    auto [control, audio] = handoff_new<Tracked>(2);
    for (long v = 0; v < 4; ++v) {
      control.publish(make(v));
      ASSERT_TRUE(audio.take());
    }
    // Takes 2..4 retired objects 0, 1, 2; the ring of two holds 0 and 1, object 2 overflowed.
    EXPECT_EQ(control.shared().overflow(), 1u);
    EXPECT_EQ(control.shared().queued(), 2u);
    EXPECT_EQ(g_live.load(), 4);
    EXPECT_EQ(control.reclaim(), 2u);
    EXPECT_EQ(control.reclaim(), 0u);
    EXPECT_EQ(g_live.load(), 2);  // current (3) and the leaked 2
    control.publish(make(10));
    ASSERT_TRUE(audio.take());
    control.publish(make(11));
    ASSERT_TRUE(audio.take());
    EXPECT_EQ(control.shared().queued(), 2u);
    EXPECT_EQ(control.shared().overflow(), 1u);
  }
  EXPECT_EQ(g_live.load(), 1);  // only the overflowed object, left allocated for good
  g_live.store(0);
  VESK_INTENDED_LEAKS_END();
}

TEST(Handoff, ReleaseDestroysPendingAndQueuedObjects) {
  {
    auto [control, audio] = handoff_new<Tracked>(4);
    for (long v = 0; v < 3; ++v) {
      control.publish(make(v));
      ASSERT_TRUE(audio.take());
    }
    control.publish(make(9));
    EXPECT_EQ(g_live.load(), 4);  // two queued, one current, one pending
  }
  EXPECT_EQ(g_live.load(), 0);
}

long stress_count() {
  const char* env = std::getenv("VESK_HANDOFF_STRESS");
  return env != nullptr ? std::atol(env) : 20000;
}

// One publisher, the audio side taking and checking each object, and two reclaimers. Every
// object is destroyed exactly once (or left in place by an overflow, which is counted).
TEST(Handoff, StressPublishTakeAndConcurrentReclaim) {
  const long n = stress_count();
  g_live.store(0);
  VESK_INTENDED_LEAKS_BEGIN();  // overflowed objects stay allocated by design
  {
    auto [control, audio] = handoff_new<Tracked>(8);
    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::thread publisher([&, c = control]() mutable {
      VESK_INTENDED_LEAKS_BEGIN();  // the leak checker's switch is per thread
      for (long v = 1; v <= n; ++v) c.publish(make(v));
      VESK_INTENDED_LEAKS_END();
    });
    std::thread taker([&, a = std::move(audio)]() mutable {
      long last = 0;
      for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (a.take()) {
          const Tracked* t = a.current();
          if (t->check != ~t->value || t->value <= last) bad.fetch_add(1);
          last = t->value;
        } else if (finished) {
          break;
        }
      }
      if (last != n) bad.fetch_add(1);
    });
    auto reclaimer = [&, c = control]() mutable {
      while (!done.load(std::memory_order_acquire)) c.reclaim();
      c.reclaim();
    };
    std::thread r1(reclaimer), r2(reclaimer);
    publisher.join();
    done.store(true, std::memory_order_release);
    taker.join();
    r1.join();
    r2.join();
    control.reclaim();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(control.shared().queued(), 0u);
    EXPECT_EQ(g_live.load(), static_cast<long>(control.shared().overflow()));
  }
  g_live.store(0);
  VESK_INTENDED_LEAKS_END();
}

}  // namespace
}  // namespace vesk::helvix
