/*
 * Checks how an instance id such as delay2 splits into a known type, a display name and a number,
 * and that the listed instances all pass that split.
 */
#include "helvix/params/unit_types.h"

#include <gtest/gtest.h>

namespace vesk::helvix {
namespace {

TEST(UnitTypes, InstanceIdsNameTheirType) {
  struct Case {
    std::string_view id;
    std::string_view type;
    std::string_view display;
    std::uint32_t number;
  };
  // filt12 shows that the whole run of digits is read, not just the last one.
  const Case cases[] = {
      {"eq1", "eq", "EQ", 1},
      {"delay2", "delay", "Delay", 2},
      {"filt12", "filt", "Filter", 12},
      {"shift1", "shift", "Frequency shifter", 1},
      {"eq99999999999", "eq", "EQ", 0},  // digits beyond 32 bits read as 0
  };
  for (const Case& c : cases) {
    const auto named = unit_type_name(c.id);
    ASSERT_TRUE(named.has_value()) << c.id;
    EXPECT_EQ(named->type_id, c.type);
    EXPECT_EQ(named->display_name, c.display);
    EXPECT_EQ(named->number, c.number);
  }
}

TEST(UnitTypes, RejectsIdsWithoutNumberOrKnownType) {
  // The type must match in lower case and digits must follow it to the end, so a trailing letter,
  // a dot or a missing part gives no value.
  for (std::string_view id : {"eq", "12", "", "xyz1", "eq1a", "EQ1", "eq.1"}) {
    EXPECT_FALSE(unit_type_name(id).has_value()) << id;
  }
}

TEST(UnitTypes, EveryInstanceIsOfAKnownType) {
  EXPECT_EQ(unit_types().size(), 17u);
  ASSERT_EQ(unit_instance_ids().size(), 25u);
  for (std::string_view id : unit_instance_ids()) EXPECT_TRUE(unit_type_name(id)) << id;
  EXPECT_EQ(unit_instance_ids().front(), "eq1");
  EXPECT_EQ(unit_instance_ids().back(), "util2");
}

}  // namespace
}  // namespace vesk::helvix
