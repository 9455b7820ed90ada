// Reading a layer's filter section from the parameter table's rows.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helvix/filters/layer_filter_params.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

// Checks how a layer's filter section is read from parameter rows into block values: key lookup,
// clamping, rounding, unit conversion, fallback constants and the final cutoff. Each test builds a
// Fixture, which fills base with every row's default and resolves the indices for layer 0, then
// overwrites a few rows by key and reads the section back. base is indexed by table row, so it
// must keep one value per row in table order. The second span of BlockValues stays empty except in
// the last check, which supplies modulated values.
struct Fixture {
  const HelvixParamTable& table = helvix_param_table();
  std::vector<float> base;
  LayerFilterIndices indices;
  Fixture() {
    for (std::size_t i = 0; i < table.count(); ++i) base.push_back(table.default_value(static_cast<std::uint16_t>(i)));
    indices = filter_param_indices(table, 0);
  }
  // The lookup's tag is not checked here, so the key must be one the table has.
  void set(const char* key, float v) { base[table.index_of(key).index] = v; }
  LayerFilterValues read(std::uint32_t os = 1, std::uint8_t quality = 1) const {
    return filter_params_read(indices, BlockValues{base, {}}, os, quality, 48000.0f);
  }
};

TEST(LayerFilterParams, ResolvesEveryKeyOfTheLayer) {
  Fixture fx;
  const ParamRef* refs = &fx.indices.filter1.on;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(refs[i].tag, 1) << i;
  EXPECT_EQ(fx.indices.blend.tag, 1);
  EXPECT_EQ(fx.indices.slot1_engine.tag, 1);
  const LayerFilterValues v = fx.read();
  EXPECT_EQ(v.type1, filter_type::kMorphSvf);  // the rows' default pair is (4, 0)
  EXPECT_EQ(v.type2, filter_type::kLadder);
}

TEST(LayerFilterParams, ClampsRoundsAndConverts) {
  Fixture fx;
  // 17.6 rounds to 18 and is held at 17, the last type number; -3 is held at 0.
  fx.set("a.f1.type", 17.6f);
  fx.set("a.f2.type", -3.0f);
  // Levels are decibels: 10^(6/20) is about 1.995. At -144 the formula would still give about
  // 6e-8, so the exact zero expected below shows that the bottom of the range means silence.
  fx.set("a.f1.lvl", 6.0f);
  fx.set("a.f2.lvl", -144.0f);
  fx.set("a.hp.cut", 5000.0f);
  fx.set("a.f1.fm", 0.5f);
  fx.set("a.ana.onset", 2.4f);
  // Oversampling by 2 doubles the 48000 Hz rate the filters see, and quality 0 turns the solver
  // off.
  const LayerFilterValues v = fx.read(2, 0);
  EXPECT_EQ(v.type1, 17);
  EXPECT_EQ(v.type2, 0);
  EXPECT_NEAR(v.level1, 1.995f, 1e-3f);
  EXPECT_EQ(v.level2, 0.0f);
  EXPECT_EQ(v.highpass, 2000.0f);
  EXPECT_EQ(v.settings1.sample_rate, 96000.0f);
  EXPECT_EQ(v.settings2.sample_rate, 96000.0f);
  EXPECT_EQ(v.settings1.solver_on, 0);
  EXPECT_EQ(v.settings1.solver_tolerance, 0.0f);
  EXPECT_EQ(v.fm1, 2.0f);
  EXPECT_EQ(v.onset, 2);
  // Engine 0 silences the FM depth even though its row still holds 0.5.
  fx.set("a.s1.engine", 0.0f);
  EXPECT_EQ(fx.read().fm1, 0.0f);
  // Oversampling is held to 1..4.
  EXPECT_EQ(fx.read(9).oversampling, 4u);
  EXPECT_EQ(fx.read(0).oversampling, 1u);
}

TEST(LayerFilterParams, ChoicesRoundTheValueItselfHalfAwayFromZero) {
  // The largest f32 below a half: adding 0.5 to it rounds up to 1 in f32, rounding it gives 0.
  const float below_half = std::nextafter(0.5f, 0.0f);
  // Each row changes one key; the other columns show what the remaining rows give, such as the
  // default type 4 for filter 1. NaN reads as 0, and 1e30 must be limited before any integer
  // conversion, which would be undefined for it. 2.5 giving 3 tells half away from zero from half
  // to even, which would give 2.
  const struct {
    const char* key;
    float value;
    int type1, type2, onset;
    float fm1;
  } cases[] = {
      {"a.f1.type", below_half, 0, 0, 0, 2.0f},
      {"a.f2.type", below_half, 4, 0, 0, 2.0f},
      {"a.f1.type", 0.5f, 1, 0, 0, 2.0f},
      {"a.f1.type", std::nanf(""), 0, 0, 0, 2.0f},
      {"a.f1.type", 1e30f, 17, 0, 0, 2.0f},
      {"a.ana.onset", below_half, 4, 0, 0, 2.0f},
      {"a.ana.onset", std::nextafter(2.5f, 0.0f), 4, 0, 2, 2.0f},
      {"a.ana.onset", 2.5f, 4, 0, 3, 2.0f},
      {"a.s1.engine", below_half, 4, 0, 0, 0.0f},  // reads as Off: no FM
      {"a.s1.engine", 0.5f, 4, 0, 0, 2.0f},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // Set before the case's own key, so that an onset case replaces the zero. The FM amount of 0.5
    // makes the engine choice visible as 2.0 or 0.0.
    fx.set("a.f1.fm", 0.5f);
    fx.set("a.ana.onset", 0.0f);
    fx.set(c.key, c.value);
    const LayerFilterValues v = fx.read();
    EXPECT_EQ(v.type1, c.type1) << c.key << " " << c.value;
    EXPECT_EQ(v.type2, c.type2) << c.key << " " << c.value;
    EXPECT_EQ(v.onset, c.onset) << c.key << " " << c.value;
    EXPECT_EQ(v.fm1, c.fm1) << c.key << " " << c.value;
  }
}

TEST(LayerFilterParams, MissingKeysReadTheirConstants) {
  // A source without filter 2's cutoff and the section's engine row.
  class Partial final : public ParamSource {
   public:
    explicit Partial(const ParamSource& t) : t_(t) {}
    std::size_t count() const noexcept override { return t_.count(); }
    ParamIndex index_of(std::string_view key) const noexcept override {
      // A default ParamIndex reports the key as not found. Rows keep their numbers, so the other
      // indices still match fx.base.
      if (key == "a.f2.cut" || key == "a.s1.engine") return {};
      return t_.index_of(key);
    }
    std::string_view key(std::uint16_t i) const noexcept override { return t_.key(i); }
    ParamRange range(std::uint16_t i) const noexcept override { return t_.range(i); }
    float default_value(std::uint16_t i) const noexcept override { return t_.default_value(i); }
    TaperKind taper(std::uint16_t i) const noexcept override { return t_.taper(i); }
    std::uint16_t flags(std::uint16_t i) const noexcept override { return t_.flags(i); }
    ParamStyle scale(std::uint16_t i) const noexcept override { return t_.scale(i); }
    std::uint16_t choice_count(std::uint16_t i) const noexcept override { return t_.choice_count(i); }

   private:
    const ParamSource& t_;
  };
  Fixture fx;
  const Partial partial(fx.table);
  const LayerFilterIndices idx = filter_param_indices(partial, 0);
  EXPECT_EQ(idx.slot1_engine.constant, 1.0f);
  fx.set("a.f1.fm", 1.0f);
  const LayerFilterValues v = filter_params_read(idx, BlockValues{fx.base, {}}, 1, 1, 48000.0f);
  EXPECT_EQ(v.settings2.cutoff, 20.0f);
  EXPECT_EQ(v.fm1, 4.0f);  // the constant 1.0 counts as an engine
}

TEST(LayerFilterParams, KeyTrackingAndAnalogueFactors) {
  Fixture fx;
  fx.set("a.f1.cut", 1000.0f);
  fx.set("a.f1.key", 1.0f);
  const BlockValues bv{fx.base, {}};
  // Note 72 is twelve semitones above 60, so full key tracking doubles 1000 Hz.
  EXPECT_NEAR(filter_cutoff_value(fx.indices, bv, 0, std::nullopt, 72.0f, 0.0f), 2000.0f, 1e-2f);
  // Note 60 adds no tracking. The factor 1.5 at amount 0.5 blends linearly: 1 + 0.5 * (1.5 - 1) =
  // 1.25, hence 1250 Hz.
  EXPECT_NEAR(filter_cutoff_value(fx.indices, bv, 0, std::make_pair(1.5f, 1.0f), 60.0f, 0.5f), 1250.0f, 1e-2f);
  // Modulated values win over the base when they are numbers.
  std::vector<float> mod(fx.base.size(), std::nanf(""));
  // The key tracking row stays NaN in mod and so falls back to base; using the NaN would spoil the
  // result.
  mod[fx.table.index_of("a.f1.cut").index] = 500.0f;
  EXPECT_NEAR(filter_cutoff_value(fx.indices, BlockValues{fx.base, mod}, 0, std::nullopt, 60.0f, 0.0f), 500.0f, 1e-3f);
}

}  // namespace
}  // namespace vesk::helvix
