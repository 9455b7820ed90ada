/*
 * Checks how control keys map to catalogue sections and when a section or an engine's controls
 * count as in use. The fixture holds a default state and a route list, and each call to usage()
 * works the answer out afresh, so a test edits values or routes and simply asks again. Later steps
 * build on the values left by earlier ones within the same test, so their order matters.
 */
#include "helvix/sound/sound_sections.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

struct UsageFixture {
  SoundState state = init_sound(helvix_param_table());
  json routes = json::array();
  // Writes the number as given, without settling it, which lets the tests store slot values such
  // as 31 or 0.4.
  void set(const char* key, double v) { state.params[helvix_param_table().index_of(key).index] = v; }
  SoundUsage usage() const { return sound_usage(state.params, routes); }
};

// Throws on an unknown id, so a mistyped section name ends the test instead of comparing against
// the wrong entry.
const Section& section(std::string_view id) {
  for (const Section& s : section_id_lists()) {
    if (s.id == id) return s;
  }
  throw std::runtime_error("no section");
}

TEST(SoundSections, CatalogueAndKeyIndex) {
  EXPECT_EQ(section_id_lists().size(), kSectionCount);
  const std::pair<const char*, const char*> cases[] = {{"a.s2.engine", "a.s2"}, {"a.an2.wave", "a.s2"}, {"a.drv.amt", "a.core"},
                                                       {"a.f1.on", "a.f1"},     {"vox.mode", "vox"},    {"zone.mode", "zone"},
                                                       {"fxm.slot1", "fxm"}};
  for (const auto& [key, id] : cases) {
    const Section* s = find_key_section(key);
    ASSERT_NE(s, nullptr) << key;
    EXPECT_EQ(s->id, id) << key;
  }
  EXPECT_EQ(find_key_section("vox.mode")->name, "Voices");
  EXPECT_EQ(find_key_section("zone.mode")->name, "Layer mode");
  EXPECT_EQ(find_key_section("fxm.slot1")->name, "Master rack");
  EXPECT_EQ(find_key_section("not.a.key"), nullptr);
  // A prefix has to end at a dot or at the end of the key, so a.f1 must not claim a.f10.
  EXPECT_FALSE(key_has_prefix("a.f10", "a.f1"));
}

TEST(SoundSections, UsageFollowsLayersRoutesCombinersAndRacks) {
  UsageFixture f;
  f.set("b.lay.on", 0);
  f.set("b.f1.on", 1);
  EXPECT_FALSE(section_in_use(f.usage(), section("b.f1")));
  f.set("b.lay.on", 1);
  EXPECT_TRUE(section_in_use(f.usage(), section("b.f1")));

  f.set("cmb.2.srca", 9);  // source 9 is lfo.3
  f.routes = json::array({json{{"slot", 1}, {"src", "cmb.2"}, {"dst", "a.f1.cut"}}});
  EXPECT_TRUE(section_in_use(f.usage(), section("lfo.3")));
  EXPECT_TRUE(section_in_use(f.usage(), section("cmb.2")));
  // Muting the one route takes away the combiner's only user, and with it the use of the
  // combiner's own input lfo.3.
  f.routes[0]["mute"] = true;
  EXPECT_FALSE(section_in_use(f.usage(), section("lfo.3")));
  EXPECT_FALSE(section_in_use(f.usage(), section("cmb.2")));

  f.set("fxm.slot1", 9);  // verb1
  EXPECT_TRUE(section_in_use(f.usage(), section("verb1")));
  f.set("fxm.on", 0);
  EXPECT_FALSE(section_in_use(f.usage(), section("verb1")));

  // Slot values 26..31 name the last unit, as the racks play them; a value rounding to 0 names none.
  f.set("fxm.on", 1);
  ASSERT_EQ(kRackUnitIds[24], "util2");
  for (const double v : {25.0, 30.0, 31.0}) {
    f.set("fxm.slot1", v);
    EXPECT_TRUE(section_in_use(f.usage(), section("util2"))) << v;
  }
  // 0.4 rounds to 0, which places no unit, so the verb1 and util2 placements from the earlier
  // steps must both be gone.
  f.set("fxm.slot1", 0.4);
  EXPECT_FALSE(section_in_use(f.usage(), section("util2")));
  EXPECT_FALSE(section_in_use(f.usage(), section("verb1")));
}

TEST(SoundSections, EngineKeysAreLiveForTheSelectedEngine) {
  UsageFixture f;
  f.set("a.s1.engine", 1);
  EXPECT_TRUE(key_engine_live(f.usage(), "a.an1.wave"));
  f.set("a.s1.engine", 2);
  EXPECT_FALSE(key_engine_live(f.usage(), "a.an1.wave"));
  EXPECT_TRUE(key_engine_live(f.usage(), "a.lay.vol"));
  EXPECT_TRUE(key_engine_live(f.usage(), "vox.mode"));
}

}  // namespace
}  // namespace vesk::helvix
