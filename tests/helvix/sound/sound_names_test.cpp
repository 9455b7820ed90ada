/*
 * Checks the parsers that split dotted keys into curves, control points and material targets, and
 * the functions that turn such keys and amounts into display text. The parsers answer 255 or an
 * empty result for a key they refuse, whereas the name functions hand an unknown key back
 * unchanged.
 */
#include "helvix/sound/sound_names.h"

#include <gtest/gtest.h>

#include "helvix/model/command_error.h"

namespace vesk::helvix {
namespace {

// The number 255 means the key names no drawn curve. Indexes start at 1 and take neither a leading
// zero nor a sign, so "env.01" and "lfo.+3" fail where "env.4" passes.
TEST(SoundNames, DrawnCurveKinds) {
  const std::pair<const char*, int> cases[] = {
      {"lfo.8", 0},     {"lfo.9", 255},   {"mod.64", 2},  {"mod.65", 255}, {"env.01", 255}, {"a.f3", 255},
      {"a.f1", 6},      {"b.s3.sh2", 3},  {"a.s4.sh1", 255}, {"a.s1.sh3", 255}, {"c.aenv", 255}, {"lfo", 255},
      {"b.aenv", 1},    {"env.4", 1},     {"a.smp3", 4},  {"b.hm1", 7},    {"cmb.4", 8},    {"a.amp.vel", 5},
      {"lfo.+3", 255},  {"lfo.0", 255}};
  for (const auto& [key, kind] : cases) EXPECT_EQ(parse_drawn_key(key), kind) << key;
}

TEST(SoundNames, DrawnPointKeys) {
  EXPECT_TRUE(resolve_control("lfo.2.pt64y"));
  const auto stage = resolve_control("a.aenv.st1t");
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->curve, "a.aenv");
  EXPECT_FALSE(stage->point);
  // Being a drawn curve is not enough: "mod.3" has the form of one, yet it offers no point
  // controls, and an lfo has points but no stages. Point numbers end at 64.
  for (const char* bad : {"lfo.2.pt65y", "lfo.2.st1t", "env.1.pt1x", "mod.3.pt1x", "lfo.2.pt1z", "lfo.2.ptx",
                          "lfo.2.pt1\xc3\xa9"})
    EXPECT_FALSE(resolve_control(bad)) << bad;
}

TEST(SoundNames, MaterialTargets) {
  EXPECT_EQ(parse_source_target("conv2").kind, 3);
  EXPECT_EQ(parse_source_target("conv2").index, 2);
  for (const char* bad : {"conv3", "conv0", "conv02", "a.s12", "a.hm2.a"}) EXPECT_EQ(parse_source_target(bad).kind, 255) << bad;
  EXPECT_EQ(parse_source_target("a.hm2.b").kind, 1);
  EXPECT_EQ(parse_source_target("b.noi").layer, 1);
}

TEST(SoundNames, DisplayNames) {
  EXPECT_EQ(mod_source_name("perf.cca"), "CC A");
  EXPECT_EQ(mod_source_name("rnd.3"), "Random 3");
  EXPECT_EQ(mod_source_name("vox.mode"), "vox.mode");
  // The same key can be named by one function and not by the other: "rnd.3" is "Random 3" as a
  // modulation source but comes back raw here.
  EXPECT_EQ(source_display_name("rnd.3"), "rnd.3");
  EXPECT_EQ(source_display_name("perf.key"), "perf.key");
  EXPECT_EQ(source_display_name("lfo.3"), "LFO 3");
  EXPECT_EQ(source_display_name("xy.y"), "XY Y");
  EXPECT_EQ(source_display_name("a.s2.sh1"), "Layer A S2 Shape 1");
  EXPECT_EQ(source_display_name("b.pat"), "Layer B Pattern");
  // The flag adds the layer name for layer A; layer B is named even when it is false.
  EXPECT_EQ(control_display_name("a.f1.cut", false), "Filter 1 cutoff");
  EXPECT_EQ(control_display_name("a.f1.cut", true), "Layer A Filter 1 cutoff");
  EXPECT_EQ(control_display_name("b.f1.cut", false), "Layer B Filter 1 cutoff");
  EXPECT_EQ(control_display_name("env.2.st3l", false), "Mod 2 stage 3 level");
  EXPECT_EQ(control_display_name("lfo.3.pt2y", false), "LFO 3 point 2 level");
  EXPECT_EQ(control_display_name("nothing.here", false), "nothing.here");
  EXPECT_EQ(section_display_name("a.f1"), "Layer A Filter 1");
  EXPECT_EQ(section_display_name("fxb"), "Layer B rack");
  EXPECT_EQ(section_display_name("vox"), "Voices");
  EXPECT_EQ(section_display_name("eq1"), "eq1");
  EXPECT_EQ(section_display_name("b"), "Layer B");
}

TEST(SoundNames, MissingTipError) {
  const CommandError error = tip_not_found_error("b.f1.cut", false);
  EXPECT_EQ(error.kind, "not-found");
  EXPECT_EQ(error.code, -32023);
  EXPECT_EQ(error.message, "Layer B Filter 1 cutoff has no Tip");
}

TEST(SoundNames, AmountTexts) {
  EXPECT_EQ(sound_unit_text("a.f1.cut", 0.5), "+4.98 oct");
  EXPECT_EQ(sound_unit_text("a.f1.cut", -0.5), "-4.98 oct");
  // The result rounds to zero at two decimals, and a zero is shown without a sign.
  EXPECT_EQ(sound_unit_text("a.f1.cut", 0.0001), "0.00 oct");
  EXPECT_EQ(sound_unit_text("a.sub.on", 0.25), "+25%");
  // 0.125 is an exact tie in binary and rounds up to 0.13, while 0.995 is stored slightly below
  // its decimal value and so gives 0.99.
  EXPECT_EQ(amount_text(0.125, 2, ""), "+0.13");
  EXPECT_EQ(amount_text(0.995, 2, ""), "+0.99");
  EXPECT_EQ(amount_text(9.96, 1, " dB"), "+10.0 dB");
}

}  // namespace
}  // namespace vesk::helvix
