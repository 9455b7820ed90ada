// A result asked for what it does not hold is a broken invariant in every build type: it stops
// through the one helper, with its message, instead of throwing or answering an empty text.
#include "base/result.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ResultDeathTest, AskedForWhatItDoesNotHoldStopsThroughTheInvariantHelper) {
  EXPECT_DEATH(
      {
        Result<int> r = fail("no value");
        (void)r.value();
      },
      "broken invariant: Result::value\\(\\) of a failure");
  EXPECT_DEATH(
      {
        Result<int> r = 3;
        (void)r.error();
      },
      "broken invariant: Result::error\\(\\) of a value");
  EXPECT_DEATH(
      {
        Result<void> r;
        (void)r.error();
      },
      "broken invariant: Result::error\\(\\) of a success");
}

}  // namespace
}  // namespace vesk
