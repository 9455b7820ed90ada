/*
 * Checks that interning gives one lasting copy per text, shared by threads, and that keys from
 * outside are limited in length and in number. The table outlives a single test, so counts are
 * compared with an earlier reading instead of with zero.
 */
#include "base/intern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(Intern, KeepsOneStableCopyPerTextAcrossThreads) {
  const std::size_t before = interned_count();
  // Sized before the threads start, so each writes its own slot without a lock and the vector
  // never reallocates.
  std::vector<std::string_view> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) intern_key("intern_test_" + std::to_string(i));
      // The temporary string dies with this statement, so the view must point into the table's own
      // copy.
      seen[static_cast<std::size_t>(t)] = intern_key(std::string("intern_test_7"));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(interned_count() - before, 1000u);
  // Comparing addresses, not text, proves that the four threads got the same copy.
  for (auto v : seen) EXPECT_EQ(v.data(), seen[0].data());
  EXPECT_EQ(seen[0], "intern_test_7");
}

TEST(Intern, OutsideKeysAreBoundedAndShareTheProgramsCopies) {
  const std::string_view own = intern_key("intern_test_own");
  EXPECT_EQ(intern_outside_key("intern_test_own")->data(), own.data());
  EXPECT_FALSE(intern_outside_key(std::string(kMaxOutsideKeyBytes + 1, 'k')));
  // Fill the outside allowance: later new texts are refused, known ones still answer.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kMaxOutsideKeys + 10; ++i)
    if (intern_outside_key("intern_test_outside_" + std::to_string(i))) ++kept;
  EXPECT_LE(kept, kMaxOutsideKeys);
  EXPECT_FALSE(intern_outside_key("intern_test_outside_new"));
  EXPECT_TRUE(intern_outside_key("intern_test_outside_0"));
  // The allowance is used up by now, so the hundred refused texts below must leave the count as it
  // is.
  const std::size_t count = interned_count();
  for (int i = 0; i < 100; ++i) intern_outside_key("intern_test_outside_again_" + std::to_string(i));
  EXPECT_EQ(interned_count(), count);
}

}  // namespace
}  // namespace vesk
