/*
 * Checks has_tag lookups by name against a small tag table and against an empty span.
 */
#include "engine/instance/model_tag.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(ModelTags, OnlyAPresentTagOfTheExactNameCounts) {
  // The absent "filter" entry comes first, so a lookup that stopped at the first matching name
  // would return false.
  const ModelTag tags[] = {{false, 0, "filter", "no filter", std::nullopt},
                           {true, 3, "filter", "found", std::string("VCF")},
                           {false, 0, "vesk58", "not this design", std::nullopt}};
  EXPECT_TRUE(has_tag(tags, "filter"));
  EXPECT_FALSE(has_tag(tags, "vesk58"));
  EXPECT_FALSE(has_tag(tags, "Filter"));
  EXPECT_FALSE(has_tag(tags, "filt"));
  EXPECT_FALSE(has_tag(std::span<const ModelTag>{}, "filter"));
}

}  // namespace
}  // namespace vesk::engine
