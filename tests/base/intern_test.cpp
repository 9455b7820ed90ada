#include "base/intern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(Intern, KeepsOneStableCopyPerTextAcrossThreads) {
  const std::size_t before = interned_count();
  std::vector<std::string_view> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) intern_key("intern_test_" + std::to_string(i));
      seen[static_cast<std::size_t>(t)] = intern_key(std::string("intern_test_7"));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(interned_count() - before, 1000u);
  for (auto v : seen) EXPECT_EQ(v.data(), seen[0].data());
  EXPECT_EQ(seen[0], "intern_test_7");
}

}  // namespace
}  // namespace vesk
