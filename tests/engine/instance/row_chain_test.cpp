/*
 * Checks two key lookups over chained control tables, one taking four tables and the other three,
 * with the same list of keys.
 */
#include "engine/instance/row_chain.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

constexpr ControlRow kFirst[] = {{"vec_x", "VECTOR X", "", 0, 1, 0.5, ""}};
constexpr ControlRow kSecond[] = {{"lfo_rate", "LFO RATE", "Hz", 0.1, 20, 5, ""}, {"lfo_depth", "LFO DEPTH", "", 0, 1, 0, ""}};
constexpr ControlRow kThird[] = {{"vcf_cut", "CUTOFF", "", 0, 1, 1, ""}};
constexpr ControlRow kFourth[] = {{"voice_mode", "VOICE MODE", "positions", 0, 2, 0, ""}};

TEST(RowChain, FindsAKeyInAnyTableOfTheChain) {
  // The two answers differ just for "voice_mode", because kFourth is passed to find_name_in_list
  // and not to skip_name_in_list.
  struct Case { const char* key; bool in_four; bool in_three; } cases[] = {
      {"vec_x", true, true}, {"lfo_depth", true, true}, {"vcf_cut", true, true},
      {"voice_mode", true, false},  // only in the fourth table
      {"VEC_X", false, false}, {"vec", false, false}, {"vec_x ", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    // Both functions return true for a key that is present, skip_name_in_list included.
    EXPECT_EQ(find_name_in_list(kFirst, kSecond, kThird, kFourth, c.key), c.in_four) << c.key;
    EXPECT_EQ(skip_name_in_list(kFirst, kSecond, kThird, c.key), c.in_three) << c.key;
  }
  EXPECT_FALSE(find_name_in_list({}, {}, {}, {}, "vec_x"));
}

}  // namespace
}  // namespace vesk::engine
