/*
 * Pins the defaults a controls snapshot yields when the test itself sets no values on the rig.
 */
#include <gtest/gtest.h>

#include "engine/voices/vesk58/settings.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

TEST(Vesk58Settings, EmptyValuesReadTableDefaults) {
  Vesk58Rig rig;
  const ControlsSnapshot s = read_controls_snapshot(rig.panel(), rig.values());
  EXPECT_EQ(s.parts[0].osc1_wave, 6u);
  // Part 0 expects 6 and part 1 expects 0, so applying one part's default to both fails here.
  EXPECT_EQ(s.parts[1].osc1_wave, 0u);
  EXPECT_EQ(s.parts[1].osc2_fine, 6.0);
  EXPECT_EQ(s.global.mode, 1u);
  EXPECT_EQ(s.parts[0].tuning_offset, 0.0);
}
}  // namespace
}  // namespace vesk::test
