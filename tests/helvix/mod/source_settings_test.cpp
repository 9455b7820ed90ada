/*
 * Checks the two stages by which modulation sources get their parameters. The *_settings functions
 * look keys up once and keep, for each parameter, a control index and a fallback constant. The
 * read_* functions then resolve those settings through a ValueChain, whose lists run from the most
 * local to the base values, and bring the result into range. Controls are indexed by their
 * position in the FakeControls list, so the value vectors must follow the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_controls.h"
#include "helvix/mod/source_settings.h"
#include "helvix/params/param_table.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaNf;

using test::FakeControls;

TEST(SourceSettings, MissingKeysFallBackToConstants) {
  FakeControls controls({{"lfo.5.shape", 0, 15, 0}});
  const LfoSettings s = lfo_settings(controls, "lfo.5");
  EXPECT_EQ(s.rate.index, kNoControl);
  EXPECT_EQ(s.rate.constant, 2.0f);
  EXPECT_EQ(s.shape.index, 0);
  // Envelope fallbacks depend on the prefix: the attack is 0.002 for a.aenv but 0.01 for env.2.
  const EnvelopeSettings amp = envelope_settings(controls, "a.aenv");
  EXPECT_EQ(amp.a.constant, 0.002f);
  EXPECT_EQ(amp.s.constant, 0.8f);
  const EnvelopeSettings mod = envelope_settings(controls, "env.2");
  EXPECT_EQ(mod.a.constant, 0.01f);
  // The number in the key counts from 1 and own_index from 0; cmb.0 stays at 0 instead of going
  // negative.
  EXPECT_EQ(combiner_settings(controls, "cmb.4").own_index, 3);
  EXPECT_EQ(combiner_settings(controls, "cmb.0").own_index, 0);
  const std::vector<float> base = controls.defaults();
  EXPECT_EQ(read_lfo_params(s, ValueChain{{}, {}, {}, base}).rate, 2.0f);
}

TEST(SourceSettings, ChainsReadTheMostLocalModulatedValue) {
  // Index 1 is looked up in each list in turn, and NaN means that the list has no value there. A
  // list too short to hold the index is passed over in the same way, and without a control the
  // constant 0.5 wins over every list.
  const Setting s{0.5f, 1};
  const std::vector<float> base = {0.0f, 0.2f};
  const std::vector<float> host = {kNaNf, kNaNf};
  const std::vector<float> sound = {kNaNf, 0.4f};
  const std::vector<float> voice = {kNaNf, 0.7f};
  EXPECT_EQ(setting_value(s, ValueChain{host, {}, {}, base}), 0.2f);
  EXPECT_EQ(setting_value(s, ValueChain{sound, host, {}, base}), 0.4f);
  EXPECT_EQ(setting_value(s, ValueChain{voice, sound, host, base}), 0.7f);
  EXPECT_EQ(setting_value(Setting{0.5f, kNoControl}, ValueChain{voice, sound, host, base}), 0.5f);
  const std::vector<float> short_list = {kNaNf};
  EXPECT_EQ(setting_value(s, ValueChain{short_list, {}, {}, base}), 0.2f);
}

TEST(SourceSettings, ReadersRoundClampAndRefuseLaterCombiners) {
  // The order here fixes the slots of v below: v[0] is the shape, v[3] the random type, v[5] the
  // combiner's first source and v[8] the quick length.
  FakeControls controls({{"lfo.1.shape"}, {"lfo.1.div"}, {"lfo.1.phase"}, {"rnd.1.type"}, {"rnd.1.steps"},
                         {"cmb.2.srca"}, {"cmb.2.op"}, {"cmb.2.srcb"}, {"qc.length"}});
  const LfoSettings lfo = lfo_settings(controls, "lfo.1");
  const RandomSettings rnd = random_settings(controls, "rnd.1");
  const CombinerSettings cmb = combiner_settings(controls, "cmb.2");
  auto chain = [](const std::vector<float>& v) { return ValueChain{{}, {}, {}, v}; };
  std::vector<float> v(9, 0.0f);
  v[0] = 12.0f;
  v[1] = 11.6f;
  // Phase comes in degrees and is returned as a fraction of a turn, wrapped both ways: 720 gives
  // 0, 450 gives 0.25 and -90 gives 0.75.
  v[2] = 720.0f;
  LfoParams p = read_lfo_params(lfo, chain(v));
  EXPECT_EQ(p.shape, 7);
  EXPECT_EQ(p.div, 11);
  EXPECT_EQ(p.phase, 0.0f);
  v[1] = -3.0f;
  v[2] = 359.9f;
  p = read_lfo_params(lfo, chain(v));
  EXPECT_EQ(p.div, 0);
  EXPECT_NEAR(p.phase, 0.99972f, 1e-5f);
  v[2] = 450.0f;
  EXPECT_NEAR(read_lfo_params(lfo, chain(v)).phase, 0.25f, 1e-6f);
  v[2] = -90.0f;
  EXPECT_NEAR(read_lfo_params(lfo, chain(v)).phase, 0.75f, 1e-6f);

  // The upper limit depends on the type: 40 steps are cut to 8 for type 4 but kept for type 3,
  // which ranges from 1 to 64.
  const struct {
    float type, steps;
    int expect;
  } steps[] = {{4, 40, 8}, {3, 40, 40}, {3, 0.2f, 1}, {3, 100, 64}};
  for (const auto& c : steps) {
    v[3] = c.type;
    v[4] = c.steps;
    EXPECT_EQ(read_random_params(rnd, chain(v)).steps, c.expect);
  }

  // A choice names the source one below it, so 19 gives 18. This combiner refuses 20 but accepts
  // 23, and 57 selects layer B under operation 9 only, not 8.
  const struct {
    float srca, op;
    CombinerInput kind;
    int source;
  } inputs[] = {{20, 1, CombinerInput::None, 0},   {19, 1, CombinerInput::Source, 18},
                {23, 1, CombinerInput::Source, 22}, {57, 9, CombinerInput::LayerB, 0},
                {57, 8, CombinerInput::None, 0},   {kNaNf, 1, CombinerInput::None, 0}};
  // The memo answers what a fresh read answers, also when the values come back after a change.
  CombinerParamsMemo memo;
  // source_a must match even when the input is not a source, and a NaN amount would never compare
  // equal.
  const auto same = [](const CombinerParams& x, const CombinerParams& y) {
    return x.amount == y.amount && x.input_a == y.input_a && x.source_a == y.source_a && x.has_b == y.has_b &&
           x.source_b == y.source_b && x.operation == y.operation;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : inputs) {
      v[5] = c.srca;
      v[6] = c.op;
      const CombinerParams cp = read_combiner_params(cmb, chain(v));
      EXPECT_EQ(cp.input_a, c.kind) << c.srca;
      if (c.kind == CombinerInput::Source) {
        EXPECT_EQ(cp.source_a, c.source);
      }
      // The first memo read meets values that have just changed, the second meets them unchanged.
      EXPECT_TRUE(same(read_combiner_params(cmb, chain(v), memo), cp)) << c.srca;
      EXPECT_TRUE(same(read_combiner_params(cmb, chain(v), memo), cp)) << c.srca;
    }
  }
  v[6] = 9;
  v[7] = 56;
  EXPECT_EQ(read_combiner_params(cmb, chain(v)).has_b, 0);

  const QuickSettings q = quick_settings(controls);
  v[8] = 10.0f;
  EXPECT_EQ(read_quick_params(q, chain(v)).length, 4.0f);
  v[8] = 0.0f;
  EXPECT_EQ(read_quick_params(q, chain(v)).length, 0.25f);
  EXPECT_EQ(q.tone.index, kNoControl);
}

TEST(SourceSettings, RouteAmountsResolveAgainstTheTable) {
  const auto& t = helvix_param_table();
  // Slots count from 0 and keys from 1, so both ends are checked: 0 against mod.1 and 63 against
  // mod.64.
  const auto amounts = route_amount_settings(t);
  EXPECT_EQ(amounts[0].index, t.index_of("mod.1.amount").index);
  EXPECT_EQ(amounts[63].index, t.index_of("mod.64.amount").index);
}

}  // namespace
}  // namespace vesk::helvix
