// A seeded random probe of the handoff beside a small model written from its description:
// publish, take, retire (by take), reclaim and release in random order and at random capacities,
// compared after every operation: the current object, the counters, the queued entries and which
// objects have been destroyed (each at most once, and only where the description says).

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "helvix/rt/handoff.h"
#include "intended_leaks.h"
#include "probe_rounds.h"

namespace vesk::helvix {
namespace {

struct Witnessed {
  int id;
  std::vector<int>* destroyed;
  explicit Witnessed(int i, std::vector<int>* d) : id(i), destroyed(d) {}
  ~Witnessed() { destroyed->push_back(id); }
};

struct Model {
  std::uint64_t capacity = 2;
  std::optional<int> pending;   // object id, or -1 for an empty box
  std::optional<int> current;   // likewise
  std::deque<int> ring;         // queued retired objects, oldest first
  std::set<int> leaked;         // retired into a full ring: allocated for good
  std::uint64_t replaced = 0, overflow = 0;
  std::multiset<int> destroyed;

  void publish(int id) {
    if (pending) { ++replaced; if (*pending >= 0) destroyed.insert(*pending); }
    pending = id;
  }
  bool take() {
    if (!pending) return false;
    if (current) {
      if (ring.size() > capacity - 1) { ++overflow; if (*current >= 0) leaked.insert(*current); }
      else ring.push_back(*current);
    }
    current = pending;
    pending.reset();
    return true;
  }
  std::uint64_t reclaim() {
    const std::uint64_t n = ring.size();
    for (int id : ring) if (id >= 0) destroyed.insert(id);
    ring.clear();
    return n;
  }
  void release_all() {
    if (pending && *pending >= 0) destroyed.insert(*pending);
    for (int id : ring) if (id >= 0) destroyed.insert(id);
    if (current && *current >= 0) destroyed.insert(*current);  // the audio handle owns it
  }
};

std::uint64_t model_capacity(std::uint64_t requested) {
  std::uint64_t want = requested < 2 ? 2 : requested;
  std::uint64_t c = 1;
  while (c < want) c *= 2;
  return c;
}

void run_seed(std::uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  std::vector<int> destroyed;
  const std::uint64_t requested = static_cast<std::uint64_t>(pick(18));
  std::vector<std::string> log{"new " + std::to_string(requested)};
  auto dump = [&] {
    std::string s;
    for (const auto& l : log) s += "\n  " + l;
    return s;
  };
  Model m;
  m.capacity = model_capacity(requested);
  {
    auto [control, audio] = handoff_new<Witnessed>(requested);
    ASSERT_EQ(control.shared().capacity(), m.capacity) << "requested " << requested;
    int next_id = 0;
    for (int step = 0; step < ops; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const int what = pick(10);
      if (what < 4) {
        const bool empty = pick(8) == 0;  // an empty box travels too
        const int id = empty ? -1 : next_id++;
        log.push_back("publish " + std::to_string(id));
        m.publish(id);
        control.publish(empty ? nullptr : std::make_unique<Witnessed>(id, &destroyed));
      } else if (what < 8) {
        log.push_back("take");
        const bool want = m.take();
        ASSERT_EQ(audio.take(), want) << where << dump();
      } else {
        log.push_back("reclaim");
        const std::uint64_t want = m.reclaim();
        ASSERT_EQ(control.reclaim(), want) << where << dump();
      }
      const Witnessed* cur = audio.current();
      const int want_cur = m.current ? *m.current : -1;
      ASSERT_EQ(cur != nullptr ? cur->id : -1, want_cur) << where << dump();
      ASSERT_EQ(control.shared().replaced(), m.replaced) << where << dump();
      ASSERT_EQ(control.shared().overflow(), m.overflow) << where << dump();
      ASSERT_EQ(control.shared().queued(), m.ring.size()) << where << dump();
      ASSERT_EQ(control.shared().has_pending(), m.pending.has_value()) << where << dump();
      ASSERT_EQ(std::multiset<int>(destroyed.begin(), destroyed.end()), m.destroyed) << where << dump();
    }
    m.release_all();
  }
  // Released: everything pending, queued or current is gone, each once; the leaked stay.
  std::multiset<int> got(destroyed.begin(), destroyed.end());
  ASSERT_EQ(got, m.destroyed) << "seed " << seed << " after release" << dump();
  for (int id : m.leaked) ASSERT_EQ(got.count(id), 0u) << "seed " << seed << " leaked " << id;
  // Objects retired into a full ring stay allocated for good, as the handoff promises.
}

TEST(HandoffModelProbe, RandomPublishTakeReclaimAgreeWithTheModel) {
  // Objects retired into a full ring stay allocated by design.
  struct IntendedLeaks {
    IntendedLeaks() { VESK_INTENDED_LEAKS_BEGIN(); }
    ~IntendedLeaks() { VESK_INTENDED_LEAKS_END(); }
  } intended;
  const int seeds = 50 * vesk::test::probe_rounds("VESK_HANDOFF_PROBE_ROUNDS");
  for (int s = 1; s <= seeds; ++s) {
    ASSERT_NO_FATAL_FAILURE(run_seed(static_cast<std::uint64_t>(s) * 0x9E3779B97F4A7C15ull, 2000));
  }
}

}  // namespace
}  // namespace vesk::helvix
