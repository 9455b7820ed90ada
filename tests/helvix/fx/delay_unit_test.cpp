#include "helvix/fx/delay_unit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;

TEST(DelayUnit, TimesAndRepeats) {
  EXPECT_DOUBLE_EQ(delay_time(3, 0.1f, 120), 0.375);   // 1/8D at 120 BPM
  EXPECT_DOUBLE_EQ(delay_time(3, 0.1f, 0), 0.375);     // no tempo counts as 120
  EXPECT_DOUBLE_EQ(delay_time(1, 0.1f, 20), 2.0);      // 1/4 at 20 BPM is held at 2 s
  EXPECT_DOUBLE_EQ(delay_time(0, 0.25f, 120), 0.25f);  // free
  EXPECT_DOUBLE_EQ(delay_time(0, NAN, 120), 0.375);
  EXPECT_EQ(feedback_repeats(0.95f), 135u);
  EXPECT_EQ(feedback_repeats(0.0f), 0u);
}

struct DelayRig {
  TableValues t;
  std::unique_ptr<FxUnit> unit = delay_unit_new("delay1", helvix_param_table(), 48000.0f);
  UnitContext ctx{48000.0f, 120.0f, 1};
  std::vector<float> l = std::vector<float>(48000, 0.0f), r = std::vector<float>(48000, 0.0f);
  DelayRig() {
    t.set("delay1.sync", 0);
    t.set("delay1.time", 0.1f);
    t.set("delay1.mix", 1.0f);
    t.set("delay1.mod.depth", 0.0f);
    t.set("delay1.drive.amount", 0.0f);
    for (int i = 1; i <= 6; ++i) t.set("delay1.tap" + std::to_string(i) + ".level", i == 3 ? 1.0f : 0.0f);
  }
  void run() {
    for (std::size_t i = 0; i < l.size(); i += 16) unit->process(t.values(), ctx, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
  }
  std::size_t loudest(const std::vector<float>& x, std::size_t from, std::size_t to) const {
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i) best = std::fabs(x[i]) > std::fabs(x[best]) ? i : best;
    return best;
  }
};

// The same noise into both rigs' inputs.
void same_noise(DelayRig& a, DelayRig& b) {
  std::uint32_t noise = 777;
  for (std::size_t i = 0; i < a.l.size(); ++i) {
    a.l[i] = b.l[i] = static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f;
    a.r[i] = b.r[i] = static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f;
  }
}

TEST(DelayUnit, AnImpulseRepeatsAtTheLoopTime) {
  DelayRig rig;
  rig.t.set("delay1.fb", 0.5f);
  rig.l[0] = 1.0f;
  rig.run();
  for (const float x : rig.l) ASSERT_TRUE(std::isfinite(x));
  EXPECT_NEAR(static_cast<double>(rig.loudest(rig.l, 1, 7000)), 4800.0, 2.0);
  EXPECT_NEAR(static_cast<double>(rig.loudest(rig.l, 7000, 12000)), 9600.0, 2.0);
  EXPECT_LT(std::fabs(rig.l[rig.loudest(rig.l, 7000, 12000)]), std::fabs(rig.l[rig.loudest(rig.l, 1, 7000)]));
}

// The loop's tone filters at f: the cookbook high-pass then low-pass, both at Q 0.7071.
std::complex<double> loop_tone_response(double hp, double lp, double f) {
  const double pi = 3.141592653589793;
  const std::complex<double> z1 = std::polar(1.0, -2 * pi * f / 48000.0), z2 = z1 * z1;
  const auto section = [&](double f0, bool high) {
    const double w = 2 * pi * f0 / 48000.0, c = std::cos(w), alpha = std::sin(w) / (2 * 0.7071);
    const double b0 = high ? (1 + c) / 2 : (1 - c) / 2, b1 = high ? -(1 + c) : 1 - c;
    return (b0 + b1 * z1 + b0 * z2) / ((1 + alpha) - 2 * c * z1 + (1 - alpha) * z2);
  };
  return section(hp, true) * section(lp, false);
}

// A steady sine through the loop: each line holds W = X / (1 - fb H z^-D), H the tone filters and D
// the loop time in samples, and each tap adds level x z^-(ratio D) W. Measured as the complex ratio
// of output to input tone, so the repeats' gain, their filtering and the loop and tap times (as phase)
// are all checked. The times, as f32 seconds, land within 1e-5 of a sample of whole delays, where the
// cubic read is off by about that share; at 1e-4 of full scale the loop's tanh departs from a straight
// line by under 1e-7; with f32 rounding, all raised at most tenfold by the loop, that is 1e-4 of the
// response. The loop runs 150 times before the measure, by
// which a loop gain of 0.9 has left 1e-7 of the start.
TEST(DelayUnit, SteadyToneFollowsTheFeedbackLoopAndItsTaps) {
  struct Tap {
    int index;
    float ratio, level;
  };
  struct Case {
    const char* note;
    float time, fb, hp, lp;
    std::vector<Tap> taps;
  };
  const Case cases[] = {
      {"one pass", 0.01f, 0, 120, 5200, {{3, 1, 1}}},
      {"half feedback, default tone", 0.01f, 0.5f, 120, 5200, {{3, 1, 1}}},
      {"strong feedback, nearly flat tone", 0.0125f, 0.9f, 20, 20000, {{3, 1, 1}}},
      {"strong feedback, dark and thin", 0.01f, 0.9f, 1000, 800, {{3, 1, 1}}},
      {"several taps", 0.01f, 0.6f, 120, 5200, {{1, 0.5f, 0.7f}, {3, 1, 1}, {4, 1.5f, 0.4f}, {6, 3, 0.25f}}},
  };
  for (const Case& c : cases) {
    for (const double hz : {100.0, 470.0, 1000.0, 3330.0}) {
      TableValues t;
      t.set("delay1.sync", 0);
      t.set("delay1.time", c.time);
      t.set("delay1.fb", c.fb);
      t.set("delay1.tone.hp", c.hp);
      t.set("delay1.tone.lp", c.lp);
      t.set("delay1.mix", 1);
      t.set("delay1.mod.depth", 0);
      t.set("delay1.drive.amount", 0);
      for (int i = 1; i <= 6; ++i) t.set("delay1.tap" + std::to_string(i) + ".level", 0);
      for (const Tap& tap : c.taps) {
        t.set("delay1.tap" + std::to_string(tap.index) + ".ratio", tap.ratio);
        t.set("delay1.tap" + std::to_string(tap.index) + ".level", tap.level);
      }
      auto unit = delay_unit_new("delay1", helvix_param_table(), kRate);
      const double d = std::round(c.time * kRate);
      const auto n = static_cast<std::size_t>(150 * d + 4800);
      const std::vector<float> in = vesk::test::sine(static_cast<float>(hz), 1e-4f, n);
      std::vector<float> l = in, r = in;
      for (std::size_t i = 0; i + 16 <= n; i += 16)
        unit->process(t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
      const std::complex<double> z1 = std::polar(1.0, -2 * 3.141592653589793 * hz / kRate);
      std::complex<double> taps = 0;
      for (const Tap& tap : c.taps) taps += static_cast<double>(tap.level) * std::pow(z1, std::round(tap.ratio * d));
      const std::complex<double> want = taps / (1.0 - static_cast<double>(c.fb) * loop_tone_response(c.hp, c.lp, hz) * std::pow(z1, d));
      const std::size_t from = n - 4800;
      const std::complex<double> ref = vesk::test::tone_of(in, hz, from, kRate);
      for (const auto* out : {&l, &r}) {
        const std::complex<double> got = vesk::test::tone_of(*out, hz, from, kRate) / ref;
        EXPECT_LT(std::abs(got - want), 1e-4 * std::max(1.0, std::abs(want))) << c.note << " at " << hz << " Hz: got " << got << " want " << want;
      }
    }
  }
}

// Ducking scales the taps by 1 - duck x min(4 e, 1), e following the input's peak level with a 10 ms
// attack and a 250 ms release: a steady level p held for a second, then silence, while a 0.5 s tap
// still plays the level back. The follower runs in f32: each step rounds by up to 6e-8 of e, which
// the release's slow pole (8.3e-5 a step) can add up to at most 7e-4 of e, so the output is held to
// p x 4 x duck x 1e-3.
TEST(DelayUnit, DuckingFollowsTheInputLevelWithItsAttackAndRelease) {
  struct Case {
    float duck, level;
  };
  const Case cases[] = {{1, 0.1f}, {0.5f, 0.2f}, {1, 0.05f}, {0.8f, 0.4f}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("delay1.sync", 0);
    t.set("delay1.time", 0.5f);
    t.set("delay1.fb", 0);
    t.set("delay1.mix", 1);
    t.set("delay1.duck", c.duck);
    t.set("delay1.mod.depth", 0);
    t.set("delay1.drive.amount", 0);
    for (int i = 1; i <= 6; ++i) t.set("delay1.tap" + std::to_string(i) + ".level", i == 3 ? 1.0f : 0.0f);
    t.set("delay1.tap3.ratio", 1);
    auto unit = delay_unit_new("delay1", helvix_param_table(), kRate);
    const std::size_t on = 48000, delay = 24000, n = on + delay;
    std::vector<float> l(n, 0.0f);
    std::fill(l.begin(), l.begin() + on, c.level);
    std::vector<float> r = l;
    for (std::size_t i = 0; i < n; i += 16)
      unit->process(t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
    const double a = 1 - std::exp(-1 / (0.01 * kRate)), rel = 1 - std::exp(-1 / (0.25 * kRate));
    const double held = c.level * (1 - std::pow(1 - a, static_cast<double>(on)));
    const double tolerance = 4 * c.duck * c.level * 1e-3;
    for (std::size_t i = delay; i < n; ++i) {
      const double e = i < on ? c.level * (1 - std::pow(1 - a, static_cast<double>(i + 1)))
                              : held * std::pow(1 - rel, static_cast<double>(i - on + 1));
      const double want = c.level * (1 - c.duck * std::min(4 * e, 1.0));
      ASSERT_NEAR(l[i], want, tolerance) << c.duck << " / " << c.level << " at " << i;
    }
  }
}

// A tap falling silent inside a run (its level gliding past the point where it stops being read) and
// one starting at a run's edge: runs of 16 give the bits of one sample at a time.
TEST(DelayUnit, TapsThatStopInsideARunReadAsOneByOne) {
  DelayRig runs, single;
  same_noise(runs, single);
  for (DelayRig* rig : {&runs, &single}) {
    rig->t.set("delay1.fb", 0.4f);
    for (int i = 2; i <= 5; ++i) rig->t.set("delay1.tap" + std::to_string(i) + ".level", 0.7f);
  }
  const auto step = [](DelayRig& rig, std::size_t from, std::size_t to, std::size_t m) {
    for (std::size_t i = from; i < to; i += m) {
      rig.unit->process(rig.t.values(), rig.ctx, std::span(rig.l).subspan(i, m), std::span(rig.r).subspan(i, m));
    }
  };
  for (const std::size_t at : {std::size_t{0}, std::size_t{4000}, std::size_t{9008}}) {
    const std::size_t to = at == 9008 ? runs.l.size() : (at == 0 ? 4000 : 9008);
    if (at == 4000) {
      for (DelayRig* rig : {&runs, &single}) {
        rig->t.set("delay1.tap4.level", 0.0f);
        rig->t.set("delay1.tap1.level", 0.5f);
      }
    }
    if (at == 9008) {
      for (DelayRig* rig : {&runs, &single}) rig->t.set("delay1.tap2.level", 0.0f);
    }
    step(runs, at, to, 16);
    step(single, at, to, 1);
  }
  for (std::size_t i = 0; i < runs.l.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(runs.l[i]), std::bit_cast<std::uint32_t>(single.l[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(runs.r[i]), std::bit_cast<std::uint32_t>(single.r[i])) << i;
  }
}

// Calls with the same settings as the last reuse its setup: against a rig whose tone high-pass moves
// below its coefficients' threshold every call (so every call sets up in full), each single change of a
// setting or the tempo, held, undone and across a reset, gives the same bits.
TEST(DelayUnit, RepeatedSettingsAgreeWithAFullSetupEachCall) {
  struct Change {
    const char* key;  // empty: the tempo
    float value;
  };
  const Change changes[] = {{"sync", 0},         {"sync", 3},          {"", 97.0f},          {"fb", 0.8f},
                            {"mix", 0.4f},       {"spread", 0.1f},     {"tap2.ratio", 1.7f}, {"tap5.level", 0.6f},
                            {"tap3.level", 0.0f}, {"drive.amount", 0.9f}, {"tone.lp", 900},    {"mod.depth", 0.5f},
                            {"mod.rate", 4.0f},  {"duck", 0.7f},       {"freeze", 1},        {"routing", 2},
                            {"glide", 1}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.key[0] != 0 ? change.key : "tempo");
    DelayRig reused, full;
    same_noise(reused, full);
    for (DelayRig* rig : {&reused, &full}) {
      rig->t.set("delay1.fb", 0.4f);
      rig->t.set("delay1.sync", 4);  // 1/16: the first repeats come while a change holds
      rig->t.set("delay1.tap5.level", 0.3f);
      rig->t.set("delay1.tone.hp", 120);
    }
    const std::string key = std::string("delay1.") + change.key;
    const float before =
        change.key[0] != 0 ? reused.t.base[helvix_param_table().index_of(key).index] : reused.ctx.tempo;
    const auto set = [&](float value) {
      for (DelayRig* rig : {&reused, &full}) (change.key[0] != 0 ? rig->t.set(key, value) : void(rig->ctx.tempo = value));
    };
    for (std::size_t call = 0; call * 16 < reused.l.size(); ++call) {
      if (call == 300) set(change.value);
      if (call == 1200) set(before);
      if (call == 1800) {
        reused.unit->reset();
        full.unit->reset();
      }
      full.t.set("delay1.tone.hp", call % 2 == 0 ? 120.0f : 120.0001f);
      for (DelayRig* rig : {&reused, &full}) {
        rig->unit->process(rig->t.values(), rig->ctx, std::span(rig->l).subspan(call * 16, 16),
                           std::span(rig->r).subspan(call * 16, 16));
      }
    }
    for (std::size_t i = 0; i < reused.l.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(reused.l[i]), std::bit_cast<std::uint32_t>(full.l[i])) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(reused.r[i]), std::bit_cast<std::uint32_t>(full.r[i])) << i;
    }
  }
}

// A short time under deep modulation sweeps the reads to within a run of the write point, so runs of
// 16 take the sample-by-sample reads. They agree with one-sample calls to rounding: the modulation's
// phasor is scaled to unit length once per call, so the calls' lengths move its last bits.
TEST(DelayUnit, ReadsNearTheWritePointAgreeWithOneSampleCalls) {
  DelayRig runs, single;
  same_noise(runs, single);
  for (DelayRig* rig : {&runs, &single}) {
    rig->t.set("delay1.time", 0.001f);
    rig->t.set("delay1.fb", 0.3f);
    rig->t.set("delay1.mod.depth", 1.0f);
    rig->t.set("delay1.mod.rate", 7.0f);
  }
  const auto step = [](DelayRig& rig, std::size_t m) {
    for (std::size_t i = 0; i < rig.l.size(); i += m) {
      rig.unit->process(rig.t.values(), rig.ctx, std::span(rig.l).subspan(i, m), std::span(rig.r).subspan(i, m));
    }
  };
  step(runs, 16);
  step(single, 1);
  for (std::size_t i = 0; i < runs.l.size(); ++i) {
    ASSERT_NEAR(runs.l[i], single.l[i], 1e-6f) << i;
    ASSERT_NEAR(runs.r[i], single.r[i], 1e-6f) << i;
  }
}

TEST(DelayUnit, PingPongAlternatesAndSpreadPans) {
  DelayRig rig;
  rig.t.set("delay1.routing", 1);
  rig.t.set("delay1.fb", 0.8f);
  rig.l[0] = 1.0f;
  rig.run();
  // The first repeat is on the left, the next one on the right.
  EXPECT_GT(std::fabs(rig.l[rig.loudest(rig.l, 1, 7000)]), 0.1f);
  EXPECT_LT(std::fabs(rig.r[rig.loudest(rig.r, 1, 7000)]), 1e-3f);
  EXPECT_GT(std::fabs(rig.r[rig.loudest(rig.r, 7000, 12000)]), 0.05f);

  DelayRig spread;
  spread.t.set("delay1.routing", 2);
  spread.t.set("delay1.spread", 1.0f);
  spread.t.set("delay1.fb", 0.0f);
  spread.l[0] = spread.r[0] = 1.0f;
  spread.run();
  EXPECT_GT(std::fabs(spread.l[spread.loudest(spread.l, 1, 7000)]), 0.5f);  // tap 3 leans left
  EXPECT_LT(std::fabs(spread.r[spread.loudest(spread.r, 1, 7000)]), 1e-6f);
}

// With no feedback the lines hold only the input: loud samples at the start, inside and at the end of
// runs, one just loud enough and one just too quiet to count, the last loud one at each place of its
// run in turn; after every run the tail is done or not alike whether the unit took the run at once or
// sample by sample.
TEST(DelayUnit, SilenceCountOverARunMatchesSampleBySample) {
  for (std::size_t last = 300; last < 316; ++last) {
    DelayRig runs, samples;
    for (DelayRig* rig : {&runs, &samples}) {
      rig->t.set("delay1.fb", 0.0f);
      for (const std::size_t at : {0u, 5u, 15u, 16u, 47u}) rig->l[at] = 0.5f;
      rig->r[200] = 1e-6f;
      rig->r[last] = 0.25f;
      rig->l[last + 40] = 9e-7f;
    }
    std::size_t done = 0;
    for (std::size_t i = 0; i < 6400; i += 16) {
      runs.unit->process(runs.t.values(), runs.ctx, std::span(runs.l).subspan(i, 16), std::span(runs.r).subspan(i, 16));
      for (std::size_t j = i; j < i + 16; ++j) {
        samples.unit->process(samples.t.values(), samples.ctx, std::span(samples.l).subspan(j, 1),
                              std::span(samples.r).subspan(j, 1));
      }
      ASSERT_EQ(runs.unit->tail_done(), samples.unit->tail_done()) << last << " " << i;
      done += runs.unit->tail_done() ? 1 : 0;
    }
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, 400u);
  }
}

// Repeats decaying into silence under ducking: the tone's states fall through the flushes' threshold,
// so runs of 16 are made again with their flushes, and the ducking envelope, which steps once per
// sample whichever way the run is made, gives the bits of one sample at a time.
TEST(DelayUnit, RepeatsDecayingUnderDuckingReadAsOneByOne) {
  DelayRig runs, single;
  same_noise(runs, single);
  for (DelayRig* rig : {&runs, &single}) {
    std::fill(rig->l.begin() + 2400, rig->l.end(), 0.0f);
    std::fill(rig->r.begin() + 2400, rig->r.end(), 0.0f);
    rig->t.set("delay1.time", 0.01f);
    rig->t.set("delay1.fb", 0.3f);
    rig->t.set("delay1.duck", 0.7f);
    rig->t.set("delay1.tone.hp", 120);
    rig->t.set("delay1.tone.lp", 900);
  }
  for (std::size_t i = 0; i < runs.l.size(); i += 16) {
    runs.unit->process(runs.t.values(), runs.ctx, std::span(runs.l).subspan(i, 16), std::span(runs.r).subspan(i, 16));
    for (std::size_t j = i; j < i + 16; ++j) {
      single.unit->process(single.t.values(), single.ctx, std::span(single.l).subspan(j, 1),
                           std::span(single.r).subspan(j, 1));
    }
  }
  for (std::size_t i = 0; i < runs.l.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(runs.l[i]), std::bit_cast<std::uint32_t>(single.l[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(runs.r[i]), std::bit_cast<std::uint32_t>(single.r[i])) << i;
  }
  EXPECT_EQ(runs.l.back(), 0.0f);
}

TEST(DelayUnit, TailLengthsAndFreeze) {
  DelayRig rig;
  rig.t.set("delay1.fb", 0.0f);
  EXPECT_EQ(rig.unit->tail_length(rig.t.values()), 4800u);
  // 0.95 takes ceil(log(0.001) / log(0.95)) = 135 repeats of the 0.1 s time to fall by 60 dB.
  rig.t.set("delay1.fb", 0.95f);
  EXPECT_EQ(rig.unit->tail_length(rig.t.values()), 4800u + 4800u * 135u);
  rig.t.set("delay1.tap3.level", 0.0f);  // no tap sounds: no tail
  EXPECT_EQ(rig.unit->tail_length(rig.t.values()), 0u);
  rig.t.set("delay1.tap3.level", 1.0f);
  rig.t.set("delay1.mix", 0.0f);
  EXPECT_EQ(rig.unit->tail_length(rig.t.values()), 0u);
  rig.t.set("delay1.mix", 1.0f);
  rig.t.set("delay1.freeze", 1.0f);
  EXPECT_EQ(rig.unit->tail_length(rig.t.values()), 4294967295u);
  EXPECT_TRUE(rig.unit->tail_done());
  EXPECT_EQ(rig.unit->state(rig.t.values())["product"], "qorvel-delay");
}

TEST(DelayUnit, DigiTimeChangeCrossfades) {
  DelayRig rig;
  rig.t.set("delay1.glide", 1);
  rig.l.assign(4800, 0.5f);
  rig.r.assign(4800, 0.5f);
  rig.run();
  rig.t.set("delay1.time", 0.2f);
  EXPECT_EQ(rig.unit->cost(rig.t.values()), 210.0f);
  rig.run();
  for (const float x : rig.l) ASSERT_TRUE(std::isfinite(x));
  EXPECT_EQ(rig.unit->cost(rig.t.values()), 140.0f);
}

}  // namespace
}  // namespace vesk::helvix
