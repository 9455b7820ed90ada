// The bundle in a host at its limit of threads: every thread the plug-in asks for while the host
// sets it up is refused, and the instance still plays.
#include <gtest/gtest.h>

#include <vector>

#include "bundle_test.h"
#include "refused_threads.h"
#include "signals.h"

namespace vesk::testhost {
namespace {

using RefusedThreadTest = BundleTest;

TEST_F(RefusedThreadTest, AnInstanceSetUpWithoutThreadsStillPlays) {
  auto inst = instance();
  ASSERT_TRUE(inst);
  {
    const vesk::test::RefusedThreads refused;
    ASSERT_TRUE(inst->prepare(48000, 512));
  }
  std::vector<float> left(512), right(512);
  float loudest = 0;
  for (int block = 0; block < 40; ++block) {
    std::vector<NoteEvent> events;
    if (block == 0) events.push_back(NoteEvent{});
    ASSERT_EQ(inst->process(left.data(), right.data(), 512, events), abi::kResultOk);
    loudest = std::max(loudest, vesk::test::peak(left));
  }
  EXPECT_GT(loudest, 1e-3f);
  inst.reset();  // the instance without its threads goes as any other
}

}  // namespace
}  // namespace vesk::testhost
