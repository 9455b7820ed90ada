/*
 * Checks how the quick controls rewrite a block of parameter values: tone scales filter cutoffs,
 * length scales amp envelope times, and space scales layer sends and the mixes of placed effects.
 * Each test sets base values by key in a QuickRig, runs apply, and reads the output at the same
 * indices. The last test builds its map from a two-control fake table instead, to cover controls
 * that don't resolve.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_controls.h"
#include "helvix/mod/quick_controls.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

struct QuickRig {
  const HelvixParamTable& t = helvix_param_table();
  // Built from t, so it must stay declared after it: members initialise in declaration order.
  QuickControlMap map = quick_controls_map(t);
  std::vector<float> base;
  QuickRig() {
    // Pushed in row order, because at() indexes base by table index.
    for (const HelvixParamRow& r : t.rows()) base.push_back(static_cast<float>(r.default_value));
  }
  std::uint16_t at(std::string_view key) const { return t.index_of(key).index; }
  float& operator[](std::string_view key) { return base[at(key)]; }
  std::vector<float> apply() const {
    // Prefilled with -1 so a test can tell an index that was never written from one that was
    // copied.
    std::vector<float> out(base.size(), -1.0f);
    quick_controls_apply(map, base, {}, out);
    return out;
  }
};

TEST(QuickControls, MapResolvesTheUnitsAndControls) {
  QuickRig r;
  EXPECT_EQ(r.map.mixes[0].unit, 9.0f);
  EXPECT_EQ(r.map.mixes[3].unit, 12.0f);
  EXPECT_EQ(r.map.mixes[1].mix, r.at("verb2.mix"));
  EXPECT_EQ(r.map.cutoffs[2].index, r.at("b.f1.cut"));
  EXPECT_EQ(r.map.times[5].index, r.at("b.aenv.r"));
  EXPECT_EQ(r.map.slots[8], r.at("fxm.slot3"));
  EXPECT_EQ(fx_mix_target(r.t, "nope").unit, -1.0f);
}

TEST(QuickControls, ToneScalesCutoffsWithinTheirRange) {
  QuickRig r;
  const struct {
    float tone, cut, expect;
  } cases[] = {{0.5f, 8000, 16000}, {0.5f, 15000, 20000}, {-1.0f, 8000, 2000}, {-1.0f, 40, 20}, {0.0f, 1234, 1234}};
  for (const auto& c : cases) {
    r["qc.tone"] = c.tone;
    r["a.f1.cut"] = c.cut;
    r["b.f2.cut"] = c.cut;
    const auto out = r.apply();
    EXPECT_FLOAT_EQ(out[r.at("a.f1.cut")], c.expect) << c.tone << " " << c.cut;
    EXPECT_FLOAT_EQ(out[r.at("b.f2.cut")], c.expect);
  }
  EXPECT_EQ(r.apply()[r.at("a.f1.res")], -1.0f);  // only the map's indices are written
}

TEST(QuickControls, LengthScalesAmpTimes) {
  QuickRig r;
  r["qc.length"] = 2.0f;
  r["a.aenv.a"] = 0.002f;
  r["b.aenv.r"] = 15.0f;
  auto out = r.apply();
  EXPECT_FLOAT_EQ(out[r.at("a.aenv.a")], 0.004f);
  // 15 doubled would be 30; the result stops at 20.
  EXPECT_FLOAT_EQ(out[r.at("b.aenv.r")], 20.0f);
  r["qc.length"] = 0.5f;
  r["a.aenv.d"] = 0.0f;
  out = r.apply();
  EXPECT_EQ(out[r.at("a.aenv.d")], 0.0f);
  r["qc.length"] = 1.0f;
  out = r.apply();
  EXPECT_EQ(out[r.at("b.aenv.r")], 15.0f);
}

TEST(QuickControls, SpaceScalesSendsAndPlacedMixes) {
  QuickRig r;
  r["qc.space"] = 0.0f;
  r["a.lay.send"] = 0.5f;
  r["fxb.slot2"] = 9.0f;  // Reverb 1 in layer B's rack
  r["fxx.slot1"] = 10.0f;  // Reverb 2 only in the aux rack
  auto out = r.apply();
  EXPECT_EQ(out[r.at("a.lay.send")], 0.0f);
  EXPECT_EQ(out[r.at("verb1.mix")], 0.0f);
  // The aux rack doesn't count as placed, so this mix is copied unscaled.
  EXPECT_EQ(out[r.at("verb2.mix")], r["verb2.mix"]);
  r["qc.space"] = 2.0f;
  r["b.lay.send"] = 0.7f;
  r["fxm.slot1"] = 12.0f;
  r["delay2.mix"] = 0.3f;
  out = r.apply();
  // 0.7 doubled is 1.4, held to 1.
  EXPECT_EQ(out[r.at("b.lay.send")], 1.0f);
  EXPECT_FLOAT_EQ(out[r.at("delay2.mix")], 0.6f);
  r["qc.space"] = 1.0f;
  r["qc.motion"] = 1.0f;
  out = r.apply();
  EXPECT_EQ(out[r.at("b.lay.send")], 0.7f);
  EXPECT_EQ(out[r.at("delay2.mix")], 0.3f);
}

TEST(QuickControls, MissingToneCopiesTheCutoffs) {
  const test::FakeControls c({{"a.f1.cut", 20, 20000, 8000}, {"qc.length", 0.25f, 4, 1}});
  const QuickControlMap map = quick_controls_map(c);
  EXPECT_EQ(map.settings.tone.index, kNoControl);
  EXPECT_EQ(map.cutoffs[1].index, kNoControl);
  std::vector<float> base = {5000.0f, 1.0f}, out = {0.0f, 0.0f};
  quick_controls_apply(map, base, {}, out);
  EXPECT_EQ(out[0], 5000.0f);
  // qc.length is read as a control but is no target, so its own slot stays untouched.
  EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
}  // namespace vesk::helvix
