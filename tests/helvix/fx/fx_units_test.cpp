#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "helvix/fx/unit_factory.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"
#include "helvix/fx/utility_unit.h"
#include "kernel_forms.h"
#include "signals.h"
#include "test_sources.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;

TEST(FxUnit, ParamRefsBindRowsOrFallBack) {
  const ParamRef bound = unit_param_ref(helvix_param_table(), "util1", "gain", 5.0f);
  EXPECT_EQ(bound.tag, 1);
  testing::TestSource rows({{"util2.gain"}});
  const ParamRef missing = unit_param_ref(rows, "util2", "width", 1.0f);
  EXPECT_EQ(missing.tag, 0);
  EXPECT_EQ(missing.constant, 1.0f);
  TableValues t;
  t.modulated[bound.index] = NAN;
  t.set("util1.gain", -3.0f);
  EXPECT_EQ(param_ref_read(bound, t.values()), -3.0f);
  t.modulated[bound.index] = 2.0f;
  EXPECT_EQ(param_ref_read(bound, t.values()), 2.0f);
}

TEST(FxUnit, BeyondTheSlotsIsAPassThrough) {
  auto unit = fx_unit_new(25, helvix_param_table(), nullptr, 48000.0f);
  EXPECT_EQ(unit->kind(), UnitKind::Utility);
  EXPECT_TRUE(unit->tail_done());
  std::vector<float> l{0.5f}, r{0.25f};
  TableValues t;
  unit->process(t.values(), UnitContext{}, l, r);
  EXPECT_EQ(l[0], 0.5f);
  EXPECT_TRUE(unit->state(t.values()).is_null());
}

TEST(FxUnit, TapReadInterpolatesAndClamps) {
  TapRing ring = tap_ring_new(16);
  for (int i = 1; i <= 10; ++i) tap_push(ring, static_cast<float>(i));
  // The sample just written is 1 back; delays below 2 read at 2.
  EXPECT_EQ(tap_read(ring, 3.0, 12.0), 8.0f);
  EXPECT_EQ(tap_read(ring, 1.5, 12.0), 9.0f);
  EXPECT_EQ(tap_read(ring, 30.0, 5.0), 6.0f);
  EXPECT_NEAR(tap_read(ring, 3.5, 12.0), 7.5f, 1e-5);  // a straight ramp interpolates exactly
  tap_push(ring, NAN);
  EXPECT_EQ(tap_read(ring, 2.0, 12.0), 10.0f);
}

// A run's silence count at once is the count after counting its samples one by one: loud samples
// anywhere or nowhere, quiet ones after the last, a run of one, and a count near saturation.
TEST(FxUnit, SilenceCountOfARunMatchesCountingOneByOne) {
  const struct {
    std::vector<float> l, r;
  } runs[] = {{{0, 0, 0, 0}, {0, 0, 0, 0}},       {{0.5f, 0, 0, 0}, {0, 0, 0, 0}},
              {{0, 0, 0, 0}, {0, 0, 0, -0.5f}},   {{0, 1e-7f, 0, 0}, {0, 0, 2e-6f, 0}},
              {{NAN, 0, 0}, {0, 0, 0}},           {{0}, {0}},
              {{3}, {0}}};
  for (const auto& run : runs) {
    for (const std::uint32_t start : {0u, 7u, 4294967293u, 4294967295u}) {
      std::uint32_t one = start, at_once = start;
      for (std::size_t i = 0; i < run.l.size(); ++i) count_silence(one, run.l[i], run.r[i]);
      count_silence_run(at_once, run.l.data(), run.r.data(), run.l.size());
      EXPECT_EQ(at_once, one) << start << " " << run.l.size();
    }
  }
}

// A run pushed at once leaves the ring as pushing its samples one by one does: across the ring's end,
// with a run longer than the ring, and with NaN and infinities stored as 0.
TEST(FxUnit, TapPushRunMatchesPushesOneByOne) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> run = {1.5f, NAN, -2.0f, inf, 3.25f, -inf, 1e-38f, -0.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f};
  for (const std::size_t start : {0u, 3u, 6u}) {
    for (const std::size_t n : {0u, 1u, 4u, 7u, 13u}) {
      TapRing one = tap_ring_new(7), at_once = tap_ring_new(7);
      for (std::size_t i = 0; i < start; ++i) {
        tap_push(one, 0.5f);
        tap_push(at_once, 0.5f);
      }
      for (std::size_t i = 0; i < n; ++i) tap_push(one, run[i]);
      tap_push_run(at_once, run.data(), n);
      EXPECT_EQ(at_once.write, one.write) << start << " " << n;
      for (std::size_t i = 0; i < one.samples.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(at_once.samples[i]), std::bit_cast<std::uint32_t>(one.samples[i]))
            << start << " " << n << " " << i;
      }
    }
  }
}

// Reads of runs of samples, slot by slot, give tap_read_many's bits: whole delays shared by four
// samples and not, the ring's wrap inside a run, clamps at both ends (delays below 2 too), NaN and a
// ring shorter than the longest delay; with a limit inside the rings and one far beyond them. Each
// slot reads one ring, so the runs are also read with the rings given once per slot.
TEST(FxUnit, TapReadsOfRunsMatchSingleReads) {
  std::uint32_t noise = 12345;
  TapRing a = tap_ring_new(40), b = tap_ring_new(23);
  for (int i = 0; i < 57; ++i) {
    tap_push(a, static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f);
    tap_push(b, static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f);
  }
  constexpr std::size_t kPer = 3;
  const TapRing* const slot_rings[kPer] = {&a, &b, &a};
  const double starts[] = {-1.5, 1.25, 2.0, 7.25, 19.5, 31.0, 35.75};
  // Thirteen samples (a group of eight or two of four, then five), sixteen (two of eight), nineteen.
  for (const std::size_t count : {std::size_t{13}, std::size_t{16}, std::size_t{19}}) {
    for (const double start : starts) {
      std::vector<const TapRing*> rings;
      std::vector<double> spots;
      std::vector<std::uint32_t> ahead;
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < kPer; ++j) {
          rings.push_back(slot_rings[j]);
          double d = start + 0.001 * static_cast<double>(i) + 0.1 * static_cast<double>(j);
          if (j == 2) d += 0.3 * static_cast<double>(i % 3);  // whole delays that differ inside a four
          if (i == 5 && j == 0) d = NAN;
          spots.push_back(d);
          ahead.push_back(static_cast<std::uint32_t>(i));
        }
      }
      // The portable kernels, the wide ones with 16 registers, and with 32 where the processor has them
      // (sixteen samples on one whole delay a group).
      const vesk::test::KernelFormScope restore_forms;
      for (const int form : {0, 1, 2}) {
        vesk::test::use_kernel_form(form);
        for (const double most : {36.0, 3.0e9}) {
          std::vector<float> one(spots.size()), runs(spots.size()), slots(spots.size());
          tap_read_many(rings.data(), spots.data(), spots.size(), most, one.data(), ahead.data());
          tap_read_runs(rings.data(), spots.data(), kPer, count, most, runs.data());
          tap_read_runs_slots(slot_rings, spots.data(), kPer, count, most, slots.data());
          for (std::size_t r = 0; r < spots.size(); ++r) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(runs[r]), std::bit_cast<std::uint32_t>(one[r]))
                << start << " " << most << " read " << r << " form " << form;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(slots[r]), std::bit_cast<std::uint32_t>(one[r]))
                << start << " " << most << " slot read " << r << " form " << form;
          }
        }
      }
    }
  }
}

// Reads of runs from a pair of rings give the bits of the same runs with each spot listed once per
// ring: the same delays as above, from rings of two lengths, of one length and write position (as
// the delay's lines are), and long ones with runs of more groups of eight than the wide kernels'
// first pass keeps track of (all holding flushed samples, as pairs ask).
TEST(FxUnit, TapReadsOfRunPairsMatchRunsPerRing) {
  struct Case {
    std::size_t length_a, length_b;
    std::vector<std::size_t> counts;
  };
  // Thirteen samples (a group of eight or two of four, then five), sixteen (two of eight), nineteen;
  // two hundred (25 groups of eight a spot, 75 in all).
  const Case cases[] = {{40, 23, {13, 16, 19}}, {40, 40, {13, 16, 19}}, {300, 300, {200}}};
  for (const Case& c : cases) {
    std::uint32_t noise = 54321;
    TapRing a = tap_ring_new(c.length_a), b = tap_ring_new(c.length_b);
    for (int i = 0; i < 57; ++i) {
      tap_push(a, static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f);
      tap_push(b, static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f);
    }
    const TapRing* const both[2] = {&a, &b};
    constexpr std::size_t kPer = 3;
    const double starts[] = {-1.5, 1.25, 2.0, 7.25, 19.5, 31.0, 35.75};
    for (const std::size_t count : c.counts) {
      for (const double start : starts) {
        std::vector<const TapRing*> rings;
        std::vector<double> spots, listed;
        for (std::size_t i = 0; i < count; ++i) {
          for (std::size_t j = 0; j < kPer; ++j) {
            double d = start + 0.001 * static_cast<double>(i) + 0.1 * static_cast<double>(j);
            if (j == 2) d += 0.3 * static_cast<double>(i % 3);
            if (i == 5 && j == 0) d = NAN;
            spots.push_back(d);
            for (const TapRing* ring : both) {
              rings.push_back(ring);
              listed.push_back(d);
            }
          }
        }
        // The pair takes its delays spot by spot: spot j of sample i at j * count + i.
        std::vector<double> by_spot(spots.size());
        for (std::size_t i = 0; i < count; ++i) {
          for (std::size_t j = 0; j < kPer; ++j) by_spot[j * count + i] = spots[i * kPer + j];
        }
        // The portable kernels, the wide ones with 16 registers, and with 32 where the processor has them
        // (sixteen samples on one whole delay a group).
        const vesk::test::KernelFormScope restore_forms;
        for (const int form : {0, 1, 2}) {
          const char* const name = vesk::test::use_kernel_form(form).name;
          for (const double most : {36.0, 3.0e9}) {
            std::vector<float> per_ring(listed.size()), pairs(listed.size());
            tap_read_runs(rings.data(), listed.data(), 2 * kPer, count, most, per_ring.data());
            tap_read_runs_pair(both, by_spot.data(), kPer, count, most, pairs.data());
            // Read r = (i * kPer + j) * 2 + line of sample i's list lies at (j * 2 + line) * count + i of the pair's.
            for (std::size_t r = 0; r < listed.size(); ++r) {
              const std::size_t i = r / (2 * kPer), j = r / 2 % kPer, line = r % 2;
              ASSERT_EQ(std::bit_cast<std::uint32_t>(pairs[(j * 2 + line) * count + i]),
                        std::bit_cast<std::uint32_t>(per_ring[r]))
                  << c.length_a << "/" << c.length_b << " " << start << " " << most << " read " << r
                  << " " << name;
            }
          }
        }
      }
    }
  }
}

struct UtilityRig {
  TableValues t;
  UtilityUnit unit{helvix_param_table(), "util1", 48000.0f};
  std::vector<float> l = std::vector<float>(16, 0.8f);
  std::vector<float> r = std::vector<float>(16, 0.2f);
  void run() { unit.process(t.values(), UnitContext{}, l, r); }
};

TEST(UtilityUnit, WidthPanAndGain) {
  {
    UtilityRig rig;
    rig.t.set("util1.width", 0.0f);
    rig.run();
    EXPECT_FLOAT_EQ(rig.l[3], 0.5f);
    EXPECT_FLOAT_EQ(rig.r[3], 0.5f);
  }
  {
    UtilityRig rig;
    rig.t.set("util1.width", 2.0f);
    rig.run();
    EXPECT_FLOAT_EQ(rig.l[3], 1.1f);
    EXPECT_FLOAT_EQ(rig.r[3], -0.1f);
  }
  {
    UtilityRig rig;
    rig.t.set("util1.pan", 1.0f);
    rig.run();
    EXPECT_EQ(rig.l[3], 0.0f);
    EXPECT_EQ(rig.r[3], 0.2f);
  }
  {
    // The first block starts at the target gain; a change glides with a 2 ms time constant.
    UtilityRig rig;
    rig.t.set("util1.gain", -6.0f);
    rig.run();
    EXPECT_NEAR(rig.l[0], 0.8f * std::pow(10.0f, -6.0f / 20.0f), 1e-3);
    rig.t.set("util1.gain", 0.0f);
    std::fill(rig.l.begin(), rig.l.end(), 1.0f);
    rig.run();
    EXPECT_GT(rig.l[15], rig.l[0]);
    EXPECT_LT(rig.l[15], 1.0f);
  }
}

// Width, pan and gain together on a steady pair (L 0.8, R 0.2), against the chain in its order:
// the side (L - R) / 2 is scaled by the width, then each side is panned by min(1 -+ p, 1), then both
// take the gain. The first block starts at every target, so each sample is exact but for f32
// rounding of a few products.
TEST(UtilityUnit, WidthThenPanThenGainOnEverySample) {
  struct Case {
    float width, pan, gain_db;
  };
  const Case cases[] = {{0.5f, 0, 0},    {1.5f, 0, 0},      {1, 0.5f, 0},    {1, -0.25f, 0},  {1, 0, -12},
                        {0.25f, 0.75f, 6}, {2, -1, -3},     {1.75f, -0.4f, 12}, {0, 0.3f, -18}};
  for (const Case& c : cases) {
    UtilityRig rig;
    rig.t.set("util1.width", c.width);
    rig.t.set("util1.pan", c.pan);
    rig.t.set("util1.gain", c.gain_db);
    rig.run();
    const double side = (0.8 - 0.2) / 2 * (c.width - 1);
    const double g = std::pow(10.0, c.gain_db / 20);
    const double want_l = (0.8 + side) * std::min(1.0 - c.pan, 1.0) * g;
    const double want_r = (0.2 - side) * std::min(1.0 + c.pan, 1.0) * g;
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_NEAR(rig.l[i], want_l, 1e-6) << c.width << " " << c.pan << " " << c.gain_db << " at " << i;
      EXPECT_NEAR(rig.r[i], want_r, 1e-6) << c.width << " " << c.pan << " " << c.gain_db << " at " << i;
    }
  }
}

// Width 0 is mono: the two channels carry the same bits, the mean of the pair, for every pair (the
// side's two updates l + d and r - d would round apart by an ulp on some).
TEST(UtilityUnit, WidthZeroGivesBothChannelsTheSameBits) {
  UtilityRig rig;
  rig.t.set("util1.width", 0.0f);
  std::size_t differ = 0;
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; b += 16) {
      for (std::size_t i = 0; i < 16; ++i) {
        rig.l[i] = -1.0f + static_cast<float>(a) * 0.0317f;
        rig.r[i] = 0.9f - static_cast<float>(b + static_cast<int>(i)) * 0.0291f;
      }
      rig.run();
      for (std::size_t i = 0; i < 16; ++i)
        differ += std::bit_cast<std::uint32_t>(rig.l[i]) != std::bit_cast<std::uint32_t>(rig.r[i]);
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(UtilityUnit, NeutralSettingsPassSamplesAndZeroNonFiniteOnes) {
  struct Case {
    float in;
    float out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{0.8f, 0.8f}, {-0.0f, -0.0f}, {1e-40f, 1e-40f}, {-3.4028235e38f, -3.4028235e38f},
                        {vesk::test::kNaNf, 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {0.25f, 0.25f}};
  // At rest from the start, then back at rest after a glide away from the neutral gain.
  for (const bool glided : {false, true}) {
    UtilityRig rig;
    if (glided) {
      rig.t.set("util1.gain", -6.0f);
      rig.run();
      rig.t.set("util1.gain", 0.0f);
      for (int block = 0; block < 400; ++block) rig.run();
    }
    for (std::size_t i = 0; i < 16; ++i) {
      rig.l[i] = cases[i % std::size(cases)].in;
      rig.r[i] = cases[(i + 3) % std::size(cases)].in;
    }
    rig.run();
    for (std::size_t i = 0; i < 16; ++i) {
      const float want_l = cases[i % std::size(cases)].out, want_r = cases[(i + 3) % std::size(cases)].out;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(rig.l[i]), std::bit_cast<std::uint32_t>(want_l)) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(rig.r[i]), std::bit_cast<std::uint32_t>(want_r)) << i;
    }
  }
}

TEST(UtilityUnit, BassMonoSumsTheLowsOnly) {
  UtilityRig rig;
  rig.t.set("util1.mono", 120.0f);
  const float rate = 48000.0f;
  std::vector<float> l(4800), r(4800);
  double side_low = 0, side_high = 0;
  for (const float freq : {30.0f, 5000.0f}) {
    rig.unit.reset();
    for (std::size_t i = 0; i < l.size(); ++i) {
      const float s = std::sin(2.0f * 3.14159265f * freq * static_cast<float>(i) / rate);
      l[i] = s;
      r[i] = -s;
    }
    for (std::size_t i = 0; i < l.size(); i += 16) {
      rig.unit.process(rig.t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
    }
    double side = 0;
    for (std::size_t i = 2400; i < l.size(); ++i) side += std::fabs(l[i] - r[i]) / 2;
    (freq < 100 ? side_low : side_high) = side / 2400;
  }
  // A sine's mean magnitude is 2/pi: the highs keep all their side signal, the lows lose most of it.
  EXPECT_NEAR(side_high, 2.0 / 3.14159265, 0.01);
  EXPECT_LT(side_low, 0.5 * side_high);
}

TEST(UnitPreset, DocumentsNameTheirInstanceAndRecordTheHeardValues) {
  TableValues t;
  const PresetParam params[] = {{"mix", ParamRef{0, 0, 0.25f}}, {"size", ParamRef{0, 0, 0.1f}}};
  const nlohmann::json doc = fx_unit_state_json("qorvel-verb", "verb2", params, t.values());
  EXPECT_EQ(doc["name"], "Reverb 2");
  EXPECT_EQ(doc["product"], "qorvel-verb");
  EXPECT_EQ(doc["params"]["verb.mix"], 0.25);
  EXPECT_EQ(doc["params"]["verb.size"].get<double>(), 0.10000000149011612);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(typed_state_json("qorvel-eq", "EQ", "eq1", params, t.values())["name"], "EQ 1");
  EXPECT_EQ(unit_display_name("delay2"), "Delay 2");
  EXPECT_EQ(unit_display_name("sat1"), "sat 1");
}

}  // namespace
}  // namespace vesk::helvix
