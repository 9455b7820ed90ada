// Audio Unit parameter sets from several host threads at once: whatever order the threads' stores
// land in, once they stop, the value the DSP object reads (GetParameter reads the same slot) is the
// value the saved state carries.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "au_test_host.h"
#include "platform/cf_objects.h"
#include "vst3_test_host.h"

namespace {

using namespace vesk::testhost;
using namespace vesk::platform::au;
namespace cf = vesk::platform::cf;

// Two threads set the same parameters to values of their own; the main thread then reads the saved
// state and restores it into a second unit, whose values are the saved state's.
TEST(AuParamThreads, TwoHostThreadsSettingOneParameterLeaveTheDspAndTheSavedStateAlike) {
  std::string error;
  auto module = AuModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  std::vector<ParameterId> ids;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    auto unit = AuUnit::open(*module, &error);
    ASSERT_TRUE(unit) << error;
    ASSERT_EQ(unit->prepare(48000, 512), kNoErr);
    if (round == 0) {
      for (ParameterId id = 100; id < 124; ++id) {  // the last parameters of the list
        float v = 0;
        if (unit->get_param(id, &v) == kNoErr) ids.push_back(id);
      }
    }
    ASSERT_FALSE(ids.empty());
    std::atomic<bool> stop{false};
    // Both setters on one core: the scheduler then cuts each store at points of its own choosing,
    // which is where the stores of two threads interleave.
    auto setter = [&](float a, float b) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(core, &one);
      (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      for (std::uint64_t k = 0; !stop.load(std::memory_order_relaxed); ++k)
        for (ParameterId id : ids) (void)unit->set_param(id, k % 2 == 0 ? a : b);
    };
    std::thread first(setter, 0.2f, 0.3f);
    std::thread second(setter, 0.7f, 0.8f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    first.join();
    second.join();

    cf::Ref saved = nullptr;
    ASSERT_EQ(unit->read(kPropClassInfo, saved), kNoErr);  // takes the host's values into the document
    cf::release(saved);
    saved = nullptr;
    ASSERT_EQ(unit->read(kPropClassInfo, saved), kNoErr);
    auto restored = AuUnit::open(*module, &error);
    ASSERT_TRUE(restored) << error;
    ASSERT_EQ(restored->write(kPropClassInfo, saved), kNoErr);
    cf::release(saved);
    for (ParameterId id : ids) {
      float played = -1, kept = -2;
      ASSERT_EQ(unit->get_param(id, &played), kNoErr);
      ASSERT_EQ(restored->get_param(id, &kept), kNoErr);
      ASSERT_EQ(played, kept) << "round " << round << ", parameter " << id
                              << ": the DSP reads one value, the saved state holds another";
    }
  }
}

}  // namespace
