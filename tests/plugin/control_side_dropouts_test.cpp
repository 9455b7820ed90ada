// The control side never silences blocks with work the blocks do not need it to hold the DSP slot
// for: a host's main thread that reads properties, or deactivates, while its automation moves the
// parameters every block, leaves the blocks playing (a deactivation's own reset may meet one block).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "au_test_host.h"
#include "vst3_test_host.h"

namespace {

using namespace vesk::testhost;
namespace au = vesk::platform::au;
namespace abi = vesk::platform::vst3;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 64;
// The parameters a host's automation moves at every block for the property reads (the first ones).
constexpr int kMoving = 32;
constexpr double kRate = 48000;
const auto kPeriod = std::chrono::nanoseconds(static_cast<long long>(1e9 * kFrames / kRate));

bool all_zero(const std::vector<float>& l, const std::vector<float>& r) {
  for (int i = 0; i < kFrames; ++i)
    if (l[i] != 0.0f || r[i] != 0.0f) return false;
  return true;
}

// Counts of a paced render loop: silent blocks and the longest run of them, from the first block
// that sounds on (a loaded machine may start the note late).
// The window counts are the main thread's to clear.
struct Silence {
  std::atomic<long> blocks{0}, silent{0}, longest{0};
  std::atomic<long> window_silent{0}, window_longest{0};
  std::atomic<bool> sounded{false};
  long run = 0;
  void block(bool silent_block, bool counted) {
    blocks.fetch_add(1);
    if (!silent_block) sounded.store(true);
    if (!counted || !sounded.load()) return;
    if (!silent_block) {
      run = 0;
      return;
    }
    silent.fetch_add(1);
    window_silent.fetch_add(1);
    if (++run > longest.load()) longest.store(run);
    if (run > window_longest.load()) window_longest.store(run);
  }
};

// The calling thread's involuntary context switches: a thread the machine took off its core while
// it held the slot silences the blocks of that time, which no code of ours can prevent.
long involuntary_switches() {
#ifdef RUSAGE_THREAD
  rusage u{};
  if (getrusage(RUSAGE_THREAD, &u) == 0) return u.ru_nivcsw;
#endif
  return 0;
}

// Keeps a render loop at the block rate; one that fell behind goes on from now, without a burst.
class Pacer {
 public:
  void wait() {
    next_ += kPeriod;
    const auto now = Clock::now();
    if (now > next_) next_ = now; else std::this_thread::sleep_until(next_);
  }

 private:
  Clock::time_point next_ = Clock::now();
};

// Waits (up to 10 s) until the render loop's note sounds.
void wait_until_sounding(const Silence& s) {
  for (int i = 0; i < 1000 && !s.sounded.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ControlSideDropouts, AuPropertyReadsWhileParametersMoveSilenceNoBlock) {
  std::string error;
  auto module = AuModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto unit = AuUnit::open(*module, &error);  // this thread is the instance's main thread
  ASSERT_TRUE(unit) << error;
  ASSERT_EQ(unit->prepare(kRate, 512), au::kNoErr);
  std::vector<au::ParameterId> ids;
  std::vector<float> base;
  for (au::ParameterId id = 0; id < kMoving; ++id) {
    float v = 0;
    if (unit->get_param(id, &v) == au::kNoErr) {
      ids.push_back(id);
      base.push_back(v);
    }
  }
  ASSERT_FALSE(ids.empty());
  ASSERT_EQ(unit->midi(0x90, 60, 100), au::kNoErr);  // held for the whole test
  Silence s;
  std::atomic<bool> stop{false}, counting{false};
  std::thread audio([&] {
    std::vector<float> l(kFrames), r(kFrames);
    Pacer pace;
    for (long k = 0; !stop.load(); ++k) {
      // The host's automation: every parameter moves a little at every block.
      for (std::size_t i = 0; i < ids.size(); ++i)
        (void)unit->set_param(ids[i], base[i] + (k % 2 == 1 ? 0.001f * (std::abs(base[i]) + 1.0f) : 0.0f));
      (void)unit->render(l.data(), r.data(), kFrames);
      s.block(all_zero(l, r), counting.load());
      pace.wait();
    }
  });
  wait_until_sounding(s);
  counting = true;
  // 100 reads, each while the blocks' changes wait for the store, however long a loaded machine
  // takes for them.
  const long first_block = s.blocks.load();
  long reads = 0;
  for (; reads < 100; ++reads) {
    double latency = 0;
    std::uint32_t size = sizeof latency;
    (void)unit->get(au::kPropLatency, au::kScopeGlobal, 0, &latency, &size);  // a host's display polls it
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  audio.join();
  ASSERT_GT(s.blocks.load() - first_block, 50);
  EXPECT_EQ(s.silent.load(), 0) << "of " << s.blocks.load() << " blocks over " << reads
                                << " property reads; longest run " << s.longest.load();
}

TEST(ControlSideDropouts, Vst3DeactivationWhileParametersMoveHoldsTheSlotOnlyForItsReset) {
  std::string error;
  auto module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto inst = Instance::create(*module, &error);
  ASSERT_TRUE(inst) << error;
  ASSERT_TRUE(inst->prepare(kRate, 512));
  abi::IEditController* c = inst->controller();
  std::vector<double> base;
  for (std::int32_t i = 0; i < c->vtbl->getParameterCount(c); ++i)  // every one: the deactivation's work
    base.push_back(c->vtbl->getParamNormalized(c, static_cast<abi::ParamID>(i)));
  Silence s;
  std::atomic<bool> stop{false}, counting{false};
  std::thread audio([&] {
    std::vector<float> l(kFrames), r(kFrames);
    Pacer pace;
    bool last_silent = true;
    for (long k = 0; !stop.load(); ++k) {
      std::vector<NoteEvent>& events = inst->block_events();
      events.clear();
      // A deactivation releases the note: the block after a silent one strikes it again. The blocks
      // decide it themselves, so a main thread descheduled right after its reset cannot silence a
      // second block.
      if (last_silent) events.push_back({0, abi::kNoteOnEvent, 60, 0.8f});
      std::vector<ParamPoint>& points = inst->block_points();
      points.clear();
      for (std::size_t i = 0; i < base.size(); ++i)
        points.push_back({static_cast<abi::ParamID>(i), 0, base[i] + (k % 2 == 1 ? (base[i] < 0.99 ? 0.002 : -0.002) : 0.0)});
      (void)inst->process_prepared(l.data(), r.data(), kFrames);
      last_silent = all_zero(l, r);
      s.block(last_silent, counting.load());
      pace.wait();
    }
  });
  wait_until_sounding(s);
  counting = true;
  // A reset of the voices takes microseconds: at most the one block that meets it is silent, unless
  // the machine took the main thread off its core during the deactivation.
  int undisturbed = 0;
  for (int reset = 0; reset < 15; ++reset) {
    s.window_silent = 0;
    s.window_longest = 0;
    const long switches = involuntary_switches();
    inst->component()->vtbl->setActive(inst->component(), 0);
    const bool disturbed = involuntary_switches() != switches;
    inst->component()->vtbl->setActive(inst->component(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (disturbed) continue;
    ++undisturbed;
    EXPECT_LE(s.window_silent.load(), 1) << "deactivation " << reset << ", longest run " << s.window_longest.load();
  }
  stop = true;
  audio.join();
  if (undisturbed == 0) GTEST_SKIP() << "the machine took every deactivation off its core";
}

}  // namespace
