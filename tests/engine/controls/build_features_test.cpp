/*
 * Checks feature_switched_on, which tells whether a named feature is on in a 32-bit word: names in
 * the table answer to their own bit, while "pages" and "views" answer to the bits of several
 * features.
 */
#include "engine/controls/build_features.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(BuildFeatures, EachNameAsksItsOwnBit) {
  for (std::size_t bit = 0; bit < kBuildFeatureNames.size(); ++bit) {
    const auto word = std::uint32_t{1} << bit;
    // Asking each name against a word with a single bit set also catches a name that answers to a
    // neighbour's bit, not just one that misses its own.
    for (std::size_t other = 0; other < kBuildFeatureNames.size(); ++other)
      EXPECT_EQ(feature_switched_on(word, kBuildFeatureNames[other]), bit == other)
          << kBuildFeatureNames[other] << " with bit " << bit;
  }
}

TEST(BuildFeatures, TheProductWordSwitchesOnVoiceModesAndArpOnly) {
  struct Case { const char* name; bool on; } cases[] = {
      {"arp", true}, {"voice_modes", true}, {"sound", false}, {"views", false}, {"pages", false},
      {"ears", false}, {"Arp", false}, {"arps", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(feature_switched_on(kProductBuildFeatures, c.name), c.on) << c.name;
}

TEST(BuildFeatures, PagesAndViewsFollowTheirFeatures) {
  // The last word, 0xFFFFF800, sets bits 11 to 31 and leaves bits 0 to 10 clear.
  struct Case { std::uint32_t word; bool pages; bool views; } cases[] = {
      {0, false, false},
      {1u << 2, true, false},   // sources
      {1u << 3, true, false},   // core
      {1u << 5, false, true},   // modulation
      {1u << 7, false, true},   // racks
      {1u << 10, false, true},  // sound
      {0xFFFFF800u, false, false},  // bits beyond the table name nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feature_switched_on(c.word, "pages"), c.pages) << c.word;
    EXPECT_EQ(feature_switched_on(c.word, "views"), c.views) << c.word;
  }
}

}  // namespace
}  // namespace vesk::engine
