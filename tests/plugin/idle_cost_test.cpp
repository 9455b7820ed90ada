// An instance that renders no block keeps its own threads nearly asleep: the journal thread looks
// about ten times a second, and a busy thread on the same processor must not multiply that.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vst3_test_host.h"

namespace {

using namespace vesk::testhost;

std::set<int> task_ids() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

long context_switches(int tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(status, line))
    if (line.find("ctxt_switches") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
  return total;
}

// The process's processors, given back when the test ends however it ends.
class AffinityKept {
 public:
  AffinityKept() { sched_getaffinity(0, sizeof mine_, &mine_); }
  ~AffinityKept() { sched_setaffinity(0, sizeof mine_, &mine_); }
  const cpu_set_t& mine() const { return mine_; }

 private:
  cpu_set_t mine_{};
};

TEST(IdleCost, ThreadsOfAnInstanceWithoutBlocksWakeRarelyBesideABusyThread) {
  // One processor, shared with a thread that never sleeps, as on a loaded machine.
  const AffinityKept kept;
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &kept.mine())) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

  std::string error;
  auto module = LoadedModule::load(built_bundle_path(), &error);
  ASSERT_TRUE(module) << error;
  auto instance = Instance::create(*module, &error);
  ASSERT_TRUE(instance) << error;
  const auto before = task_ids();
  ASSERT_TRUE(instance->prepare(48000, 512));
  const auto after = task_ids();
  std::vector<float> left(512), right(512);
  for (int i = 0; i < 4; ++i) instance->process(left.data(), right.data(), 512);

  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  // A thread that waits through the whole measurement: whatever switches it shows were made by
  // something outside the instance (the process stopped and continued by a debugger, a profiler or
  // a freezer, which switches every thread out and in again), and are taken off the others' counts.
  std::mutex still_mu;
  std::condition_variable still_cv;
  bool still_done = false;
  std::atomic<int> still_tid{0};
  std::thread still([&] {
    still_tid.store(static_cast<int>(::gettid()));
    std::unique_lock lock(still_mu);
    still_cv.wait(lock, [&] { return still_done; });
  });
  while (still_tid.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the journal thread goes to rest
  std::map<int, long> start;
  for (const int tid : after)
    if (!before.count(tid)) start[tid] = context_switches(tid);
  const long still_start = context_switches(still_tid.load());
  constexpr int kSeconds = 3;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  std::map<int, long> woke;
  for (const auto& [tid, count] : start) woke[tid] = context_switches(tid) - count;
  const long imposed = context_switches(still_tid.load()) - still_start;
  {
    std::lock_guard lock(still_mu);
    still_done = true;
  }
  still_cv.notify_one();
  still.join();
  stop.store(true);
  busy.join();
  ASSERT_FALSE(start.empty());
  for (const auto& [tid, n] : woke)
    EXPECT_LE(n - imposed, 15 * kSeconds) << "thread " << tid << " woke " << n << " times in " << kSeconds
                                          << " s, " << imposed << " of them imposed from outside";
}

}  // namespace
