/*
 * Checks the two stages that turn parameter table rows into engine settings: resolvers look up row
 * indices for a layer and slot, and readers use those indices to pick values out of a block. Each
 * reader test builds its own Values, overwrites some rows, then hands its block to a reader and
 * compares the converted fields. The expected numbers pin down clamping, unit conversion and the
 * fallback from modulation to base. One death test covers a row whose range is not ordered.
 */
#include "helvix/engines/engine_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helvix/params/param_table.h"
#include "test_sources.h"

namespace vesk::helvix {
namespace {

// Block values of the Helvix table at its defaults, with rows set by key.
struct Values {
  const HelvixParamTable& table = helvix_param_table();
  // Parallel arrays indexed by table row, so an index from a resolver addresses the same parameter
  // in both.
  std::vector<float> base, modulated;
  Values() {
    for (std::size_t i = 0; i < table.count(); ++i) base.push_back(table.default_value(static_cast<std::uint16_t>(i)));
    // NaN marks a row without modulation, for which readers take the base value.
    modulated.assign(base.size(), NAN);
  }
  // A fatal assertion leaves only this method: with an unknown key the test is marked failed but
  // carries on with the row unset.
  void set(const char* key, float v) {
    const ParamIndex i = table.index_of(key);
    ASSERT_TRUE(i.found) << key;
    base[i.index] = v;
  }
  void modulate(const char* key, float v) { modulated[table.index_of(key).index] = v; }
  BlockValues block() const { return {base, modulated}; }
};

TEST(EngineParams, ResolversFindEveryRowOfBothLayers) {
  const HelvixParamTable& t = helvix_param_table();
  for (bool b : {false, true}) {
    for (int s = 1; s <= 3; ++s) {
      EXPECT_TRUE(slot_param_indices(t, b, s)) << s;
      EXPECT_TRUE(sample_param_indices(t, b, s));
      EXPECT_TRUE(harmonic_param_indices(t, b, s));
      EXPECT_TRUE(modal_param_indices(t, b, s));
    }
    EXPECT_TRUE(sub_param_indices(t, b));
    EXPECT_TRUE(noise_param_indices(t, b));
  }
  // Slot numbers here run from 1 to 3, so both neighbours of that range must give an empty result.
  EXPECT_FALSE(slot_param_indices(t, false, 0));
  EXPECT_FALSE(slot_param_indices(t, false, 4));
  EXPECT_FALSE(sample_param_indices(t, true, 4));
  const SlotIndices a1 = *slot_param_indices(t, false, 1);
  EXPECT_EQ(t.key(a1.engine), "a.s1.engine");
  EXPECT_EQ(t.key(slot_param_indices(t, true, 3)->analogue.amount), "b.ana.amt");
  // Comparing addresses proves that repeated calls return one object, not a rebuilt copy.
  EXPECT_EQ(&layer_engine_indices(true), &layer_engine_indices(true));
}

TEST(EngineParamsDeathTest, HarmonicResolverStopsOnAnUnorderedLimitRange) {
  // Only the rows the harmonic resolver looks up, with the limit row's range as given.
  const auto source = [](float min, float max) {
    return testing::TestSource({{"a.hm1.limit", min, max, 5},
                                {"a.hm1.tilt", -12, 12},
                                {"a.hm1.morph"},
                                {"a.hm1.parity", -1, 1},
                                {"tun.a4", 300, 600, 440},
                                {"out.quality", 0, 2}});
  };
  const auto ordered = harmonic_param_indices(source(1, 256), false, 1);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->limit_range.min, 1.0f);
  EXPECT_EQ(ordered->limit_range.max, 256.0f);
  // Equal bounds are a valid range: only min > max is refused.
  EXPECT_TRUE(harmonic_param_indices(source(5, 5), false, 1));
  // NaN is tried on each side because every ordered comparison with it is false, so a plain min >
  // max test would let it through.
  const struct { float min, max; } broken[] = {{10, 5}, {NAN, 5}, {5, NAN}};
  for (const auto& b : broken) {
    // Built outside the death statement, so that the expected abort can come only from the
    // resolver.
    const testing::TestSource s = source(b.min, b.max);
    EXPECT_DEATH((void)harmonic_param_indices(s, false, 1), "broken invariant: min > max, or either was NaN")
        << b.min << " " << b.max;
  }
}

TEST(EngineParams, EngineKindFromTheEngineAndModeChoices) {
  Values v;
  // The resolved array counts from 0, so slots[0] is the slot that the resolvers and keys call 1.
  const SlotIndices& idx = layer_engine_indices(false).slots[0];
  struct Case { float engine, mode; std::uint8_t kind; };
  // The mode matters for engine 3, where it picks among the sample kinds. Out-of-range choices
  // land on the last kind: mode 7 gives spectral, engine 9 gives modal.
  const Case cases[] = {{0, 0, engine_kind::kNone}, {1, 0, engine_kind::kAnalogue}, {2, 0, engine_kind::kWavetable},
                        {3, 0, engine_kind::kSamplePlay}, {3, 1, engine_kind::kGranular}, {3, 7, engine_kind::kSpectral},
                        {4, 0, engine_kind::kHarmonic}, {5, 0, engine_kind::kModal}, {9, 0, engine_kind::kModal}};
  for (const Case& c : cases) {
    v.base[idx.engine] = c.engine;
    v.base[idx.smp_mode] = c.mode;
    EXPECT_EQ(slot_engine_kind(idx, v.block()), c.kind) << c.engine << " " << c.mode;
  }
}

TEST(EngineParams, ReadersClampAndConvert) {
  Values v;
  v.set("a.s1.engine", 5);
  // Above the voice limit: 12.4 ends as 8, and the modal engine receives the same count.
  v.set("a.s1.uni", 12.4f);
  // Balance is stored as 0..1 and read as -1..1: 0 becomes -1, and 0.5 further down becomes 0.
  v.set("a.s1.bal", 0.0f);
  v.set("key.scale", 1);
  v.set("a.md1.exc", 3);  // "S2"
  v.set("a.md1.modes", 3);
  v.set("a.smp1.glimit", 0);
  v.set("a.an1.pw", 0);
  v.set("a.sub.oct", 0);
  v.modulate("a.s1.lvl", NAN);
  std::uint8_t kind = 0;
  const LayerEngineIndices& layer = layer_engine_indices(false);
  SlotParams p = slot_settings_for_block(layer, 0, v.block(), kind);
  EXPECT_EQ(kind, engine_kind::kModal);
  EXPECT_EQ(p.unison.voices, 8);
  EXPECT_FLOAT_EQ(p.balance, -1.0f);
  // Bits 0, 2, 4, 5, 7, 9 and 11 are set, the semitones of a major scale.
  EXPECT_EQ(p.unison.scale_mask, 0xAB5);
  // The source is a zero-based slot index, so "S2" reads as 1.
  EXPECT_EQ(p.exciter_source, 1);
  EXPECT_EQ(p.engine.tag, engine_family::kModal);
  EXPECT_EQ(p.engine.modal.modes, 8);
  EXPECT_EQ(p.engine.modal.voices, 8);
  EXPECT_FLOAT_EQ(p.level, v.base[layer.slots[0].lvl]);  // NaN modulation falls back

  v.set("a.md1.exc", 7);  // "Sidechain"
  EXPECT_EQ(slot_settings_for_block(layer, 0, v.block(), kind).exciter_source, shape_source::kNone);
  // A scale choice this high yields an empty mask.
  v.set("key.scale", 17);
  v.set("a.s1.bal", 0.5f);
  v.set("a.s1.uni", 0);
  p = slot_settings_for_block(layer, 0, v.block(), kind);
  EXPECT_EQ(p.unison.scale_mask, 0);
  EXPECT_FLOAT_EQ(p.balance, 0.0f);
  EXPECT_EQ(p.unison.voices, 1);

  EXPECT_EQ(sample_params_read(layer.samples[0], v.block(), 0, 0, 0).grain_limit, 1);
  EXPECT_EQ(sample_params_read(layer.samples[0], v.block(), 0, 0, 0).voices, 1);
  const ShapeSettings shapes[2];
  EXPECT_FLOAT_EQ(analogue_params_read(layer.slots[0].analogue, v.block(), shapes, 1, 0, 0).pulse_width, 0.05f);
  // The frame blend's first choice blends the frames, its second steps between them.
  EXPECT_FALSE(wavetable_params_read(layer.slots[0].wavetable, v.block(), shapes, 1, 0, 0).stepped);  // "Smooth"
  v.set("a.wt1.interp", 1);
  EXPECT_TRUE(wavetable_params_read(layer.slots[0].wavetable, v.block(), shapes, 1, 0, 0).stepped);  // "Stepped"
  // The octave is the choice minus 2: 0 gives -2, and 1 gives -1.
  EXPECT_EQ(sub_params_read(layer.sub, v.block()).octave, -2);
  v.set("a.sub.oct", 1);
  EXPECT_EQ(sub_params_read(layer.sub, v.block()).octave, -1);
}

TEST(EngineParams, OverridesGiveOffsetsAndShapesAreCarried) {
  Values v;
  v.set("a.s2.engine", 1);
  v.set("a.s2.detune", 10);
  v.set("a.s2.sh1type", 6);  // FM: carried
  v.set("a.s2.sh2type", 7);  // Fold: the slot's
  v.set("a.s2.sh1amt", 0.25f);
  const SlotIndices& idx = layer_engine_indices(false).slots[1];
  // Each override pairs a value with a row index. Detune appears twice to show that the first
  // entry wins: 30, not 40.
  const ParamOverride overrides[] = {{30.0f, idx.detune}, {40.0f, idx.detune}, {0.5f, idx.lvl}};
  const SlotParams p = slot_params_read(idx, v.block(), overrides, nullptr);
  // Detune passes on the override itself, not its distance from the base of 10, whereas level
  // passes on the difference from its base.
  EXPECT_FLOAT_EQ(p.unison.detune_mod, 30.0f);
  EXPECT_FLOAT_EQ(p.level_offset, 0.5f - v.base[idx.lvl]);
  EXPECT_EQ(p.engine.analogue.shapes[0].type, shape_type::kFm);
  EXPECT_FLOAT_EQ(p.engine.analogue.shapes[0].amount.value, 0.25f);
  // A shape goes to one place only: Fold stays with the slot, so the engine sees its second shape
  // as off.
  EXPECT_EQ(p.engine.analogue.shapes[1].type, shape_type::kOff);
  EXPECT_EQ(p.shapes[1].type, shape_type::kFold);
  EXPECT_EQ(slot_params_read_default(idx, v.block(), {}).unison.detune_mod, 0.0f);
}

}  // namespace
}  // namespace vesk::helvix
