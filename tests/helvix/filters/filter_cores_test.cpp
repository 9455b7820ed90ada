// The analogue cores' shared machinery (ramps, solver counts, modulation, guards) and each core's
// worked values.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "filter_test_support.h"
#include "helvix/filters/filter_core.h"
#include "helvix/filters/ladder_core.h"
#include "kernel_forms.h"

namespace vesk::helvix {
namespace {

using test::settings_at;
using test::tan_pi;

RampedCore& ramped(FilterPtr& f) { return dynamic_cast<RampedCore&>(*f); }


TEST(FilterCores, RampLengthFollowsTheIntervalBetweenPrepares) {
  FilterPtr f = filter_build(filter_type::kLadder, 48000.0f);
  RampedCore& core = ramped(f);
  f->prepare(settings_at(1, 48000.0f, 500.0f, 0.0f, 0.0f));
  EXPECT_EQ(core.ramp_remaining(), 0u);  // the owner's first prepare jumps
  EXPECT_NEAR(core.coefficients()[0], tan_pi(500, 48000) * std::sqrt(2.0), 1e-12);
  f->prepare(settings_at(1, 48000.0f, 2000.0f, 0.0f, 0.0f));
  EXPECT_EQ(core.ramp_remaining(), 16u);  // no process since: the last length, 16 after building
  f->prepare(settings_at(1, 48000.0f, 3000.0f, 0.0f, 0.0f));
  EXPECT_EQ(core.ramp_remaining(), 16u);
  std::vector<float> block(10000, 0.0f);
  f->process(block, {});
  f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f));
  EXPECT_EQ(core.ramp_remaining(), 4096u);
  EXPECT_EQ(core.ramp_length(), 4096u);
  f->reset();  // jumps to the end of the ramp
  EXPECT_EQ(core.ramp_remaining(), 0u);
  EXPECT_NEAR(core.coefficients()[0], tan_pi(1000, 48000) * std::sqrt(2.0), 1e-12);
  // Targets equal to the present coefficients: no ramp, coefficients unchanged bit for bit.
  const double before = core.coefficients()[0];
  f->process(std::span<float>(block.data(), 64), {});
  f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f));
  EXPECT_EQ(core.ramp_remaining(), 0u);
  EXPECT_EQ(core.coefficients()[0], before);
}

TEST(FilterCores, CoefficientWorkedValues) {
  const double gt = tan_pi(1000, 48000);
  FilterPtr ladder = filter_build(filter_type::kLadder, 48000.0f);
  ladder->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 0.0f));
  EXPECT_NEAR(ramped(ladder).coefficients()[0], gt * std::sqrt(2.0) / std::pow(4.2, 0.25), 1e-12);
  EXPECT_DOUBLE_EQ(ramped(ladder).coefficients()[1], 4.2);
  FilterPtr sk = filter_build(filter_type::kSallenKey, 48000.0f);
  sk->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 0.0f, 2.0f));  // drive 2 acts as 1
  EXPECT_NEAR(ramped(sk).coefficients()[0], gt, 1e-12);
  EXPECT_DOUBLE_EQ(ramped(sk).coefficients()[1], 3.1);
  EXPECT_DOUBLE_EQ(ramped(sk).coefficients()[2], 32.0 / 15.0);
  EXPECT_DOUBLE_EQ(ramped(sk).coefficients()[3], 15.0 / 32.0);
  FilterPtr neg = filter_build(filter_type::kSallenKey, 48000.0f);
  neg->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f, -1.0f));
  EXPECT_DOUBLE_EQ(ramped(neg).coefficients()[2], 8.0 / 15.0);
  EXPECT_DOUBLE_EQ(ramped(neg).coefficients()[3], 15.0 / 8.0);
  FilterPtr diode = filter_build(filter_type::kDiode, 48000.0f);
  diode->prepare(settings_at(1, 48000.0f, 1000.0f, 0.5f, 0.0f));
  EXPECT_NEAR(ramped(diode).coefficients()[0], gt / 1.1951983915069504, 1e-12);
  FilterPtr morph = filter_build(filter_type::kMorphSvf, 48000.0f);
  for (const auto& [r, k] : {std::pair{0.0f, 2.5}, {0.9f, 0.835}, {1.0f, 0.35}}) {
    morph->prepare(settings_at(1, 48000.0f, 1000.0f, r, 0.0f));
    morph->reset();
    EXPECT_NEAR(ramped(morph).coefficients()[1], k, 1e-6) << r;
  }
  // A cutoff above 0.45 fs is held there.
  FilterPtr high = filter_build(filter_type::kSallenKey, 48000.0f);
  high->prepare(settings_at(1, 48000.0f, 30000.0f, 0.0f, 0.0f));
  EXPECT_NEAR(ramped(high).coefficients()[0], std::tan(0.45 * 3.141592653589793), 1e-9);
}

// The morph passes low-pass at 0 and 1, low plus high (a notch) at 0.25, high-pass at 0.5.
TEST(FilterCores, MorphSvfWeights) {
  const struct {
    float variant;
    double lp, bp, hp;
  } cases[] = {{0.0f, 1, 0, 0}, {0.25f, 1, 0, 1}, {0.5f, 0, 0, 1}, {0.75f, 0, 1, 0}, {1.0f, 1, 0, 0}, {-0.1f, 1, 0, 0}};
  for (const auto& c : cases) {
    FilterPtr f = filter_build(filter_type::kMorphSvf, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, c.variant));
    const double* k = ramped(f).coefficients();
    EXPECT_DOUBLE_EQ(k[3], c.lp * 15.0 / 8.0) << c.variant;
    EXPECT_DOUBLE_EQ(k[4], c.bp * 15.0 / 8.0) << c.variant;
    EXPECT_DOUBLE_EQ(k[5], c.hp * 15.0 / 8.0) << c.variant;
  }
}

TEST(FilterCores, SolverCountsByQuality) {
  test::Noise noise;
  std::vector<float> hot(2048);
  for (float& v : hot) v = 4.0f * noise.next();
  for (int type = 0; type < 6; ++type) {
    FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
    f->prepare(settings_at(0, 48000.0f, 3000.0f, 1.0f, 0.0f, 1.0f));
    std::vector<float> block = hot;
    f->process(block, {});
    EXPECT_EQ(f->take_count(), 0u) << "Draft never counts, type " << type;
    f->prepare(settings_at(2, 48000.0f, 3000.0f, 1.0f, 0.0f, 1.0f));
    block = hot;
    f->process(block, {});
    f->reset();
    EXPECT_EQ(f->take_count(), 0u) << "reset zeroes the count, type " << type;
  }
  // The diode with the solver on but one iteration keeps its secant solve and counts every sample.
  FilterPtr diode = filter_build(filter_type::kDiode, 48000.0f);
  FilterSettings s = settings_at(1, 48000.0f, 1000.0f, 0.5f, 0.0f);
  s.solver_iterations = 1;
  diode->prepare(s);
  std::vector<float> block(100, 0.1f);
  diode->process(block, {});
  EXPECT_EQ(diode->take_count(), 100u);
  EXPECT_EQ(diode->take_count(), 0u);
}

// The ladder lanes' step limit splits the scalar convergence test exactly: at the limit and the
// doubles beside it, and at steps of every size, over tolerances of every kind (the qualities' own,
// subnormal, huge, infinite, zero, negative and NaN).
TEST(FilterCores, LadderStepLimitSplitsTheConvergenceTest) {
  const auto passes = [](double d, double tolerance) { return 1.0 * 4.0 * d * d < tolerance; };
  const double inf = std::numeric_limits<double>::infinity(), most = std::numeric_limits<double>::max();
  const double tolerances[] = {static_cast<double>(1e-4f), static_cast<double>(1e-7f), 1e-12, 1.0, 3.0, 1e-300,
                               std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                               1e300, most, inf, 0.0, -0.0, -1.0, -inf, std::nan("")};
  const double steps[] = {0.0, 4.9e-324, 1e-300, 1e-10, 1e-3, 0.5, 1.0, 1e150, 1e300, most, inf};
  for (const double t : tolerances) {
    const double limit = ladder_step_limit(t);
    EXPECT_FALSE(passes(limit, t)) << t;
    double below = limit, above = limit;
    for (int i = 0; i < 64; ++i) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, inf);
      EXPECT_EQ(passes(below, t), below < limit) << t << " " << below;
      EXPECT_EQ(passes(above, t), above < limit) << t << " " << above;
    }
    for (const double d : steps) EXPECT_EQ(passes(d, t), d < limit) << t << " " << d;
  }
}

// Ladders in lanes whose solver's tolerance changes from run to run (the lanes keep a limit for the
// tolerance they last saw) give each ladder's own bits and failure counts.
TEST(FilterCores, LaddersInLanesFollowAChangeOfTolerance) {
  const float tolerances[] = {1e-4f, 1e-2f, 1e-7f, 1e-2f, 0.3f, 1e-4f};
  FilterPtr lanes[4], alone[4];
  for (int l = 0; l < 4; ++l) {
    lanes[l] = filter_build(filter_type::kLadder, 96000.0f);
    alone[l] = filter_build(filter_type::kLadder, 96000.0f);
  }
  test::Noise noise(911u);
  for (int block = 0; block < 18; ++block) {
    for (int l = 0; l < 4; ++l) {
      FilterSettings s = settings_at(2, 96000.0f, 400.0f * static_cast<float>(1 + l), 0.3f * l, 0.2f, 0.5f);
      s.solver_tolerance = tolerances[block % 6];
      lanes[l]->prepare(s);
      alone[l]->prepare(s);
    }
    float a[4][64], b[4][64];
    FilterLane run[4];
    for (int l = 0; l < 4; ++l) {
      for (int i = 0; i < 64; ++i) a[l][i] = b[l][i] = 5.0f * noise.next();
      run[l] = {lanes[l].get(), a[l], {}};
    }
    ASSERT_TRUE(lanes[0]->process_lanes(run));
    for (int l = 0; l < 4; ++l) {
      alone[l]->process(b[l], {});
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[l][i]), std::bit_cast<std::uint32_t>(b[l][i]))
            << "block " << block << " lane " << l << " sample " << i;
    }
  }
  for (int l = 0; l < 4; ++l) EXPECT_EQ(lanes[l]->take_count(), alone[l]->take_count()) << l;
}

TEST(FilterCores, NonFiniteInputGivesZeroAndSilenceFromRest) {
  for (int type = 0; type < 6; ++type) {
    FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.9f, 0.0f));
    std::vector<float> block(64, 0.5f);
    f->process(block, {});
    std::vector<float> tail(64, 0.0f);
    tail[0] = INFINITY;
    f->process(tail, {});
    for (const float v : tail) EXPECT_EQ(v, 0.0f) << type;
  }
}

// Two channels run side by side give each channel's own process bits: the ladder at every quality (the
// Newton solver off, short and long) and the multimode types in both forms, with different inputs and
// settings per channel, a ramp in flight, modulation (which the multimode filters leave to the one by
// one path), a hot passage where the ladder's lanes converge at different iterations, and a non-finite
// sample on one channel only; failure counts stay per channel.
TEST(FilterCores, PairedChannelsMatchSeparateProcessing) {
  const FilterType types[] = {filter_type::kLadder, filter_type::kLowPass, filter_type::kHighPass,
                              filter_type::kBandPass, filter_type::kNotch, filter_type::kPeak, filter_type::kAllPass};
  for (const FilterType type : types) {
    for (std::uint8_t quality = 0; quality < 3; ++quality) {
      FilterPtr pair[2] = {filter_build(type, 96000.0f), filter_build(type, 96000.0f)};
      FilterPtr alone[2] = {filter_build(type, 96000.0f), filter_build(type, 96000.0f)};
      test::Noise noise(77u + quality);
      std::vector<float> mod(64);
      for (float& m : mod) m = 2.0f * noise.next();
      for (int block = 0; block < 24; ++block) {
        float in[2][64];
        for (int c = 0; c < 2; ++c)
          for (float& v : in[c]) v = (block % 3 == 2 ? 6.0f : 0.6f) * noise.next() * (c == 0 ? 1.0f : 0.7f);
        if (block == 9) in[1][5] = std::nanf("");
        const float cutoff = 300.0f * static_cast<float>(1 + block % 5);
        for (int c = 0; c < 2; ++c) {
          const FilterSettings s = settings_at(quality, 96000.0f, cutoff * (c == 0 ? 1.0f : 1.5f), 0.3f * c + 0.6f,
                                               block % 4 == 3 ? 0.7f : 0.2f, 0.5f * c);
          pair[c]->prepare(s);
          alone[c]->prepare(s);
        }
        const bool modulated = block % 2 == 0;
        const std::span<const float> m = modulated ? std::span<const float>(mod).first(40) : std::span<const float>();
        float a[2][64], b[2][64];
        std::copy(std::begin(in[0]), std::end(in[0]), a[0]);
        std::copy(std::begin(in[1]), std::end(in[1]), a[1]);
        std::copy(std::begin(in[0]), std::end(in[0]), b[0]);
        std::copy(std::begin(in[1]), std::end(in[1]), b[1]);
        if (pair[0]->process_pair(*pair[1], a[0], a[1], m)) {
          EXPECT_TRUE(type == filter_type::kLadder || !modulated);
        } else {
          ASSERT_TRUE(type != filter_type::kLadder && modulated) << int(type);
          pair[0]->process(a[0], m);
          pair[1]->process(a[1], m);
        }
        alone[0]->process(b[0], m);
        alone[1]->process(b[1], m);
        for (int c = 0; c < 2; ++c)
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a[c][i]), std::bit_cast<std::uint32_t>(b[c][i]))
                << "type " << int(type) << " quality " << int(quality) << " block " << block << " channel " << c
                << " sample " << i;
      }
      for (int c = 0; c < 2; ++c) EXPECT_EQ(pair[c]->take_count(), alone[c]->take_count()) << int(quality);
    }
  }
  // Filters of another kind, or of other solver settings, are left to run one by one.
  FilterPtr ladder = filter_build(filter_type::kLadder, 48000.0f), svf = filter_build(filter_type::kLowPass, 48000.0f);
  FilterPtr draft = filter_build(filter_type::kLadder, 48000.0f);
  FilterPtr notch = filter_build(filter_type::kNotch, 48000.0f);
  draft->prepare(settings_at(0, 48000.0f, 1000.0f, 0.0f, 0.0f));
  std::vector<float> x(16, 0.5f), y = x;
  EXPECT_FALSE(ladder->process_pair(*svf, x, y, {}));
  EXPECT_FALSE(ladder->process_pair(*draft, x, y, {}));
  EXPECT_FALSE(svf->process_pair(*notch, x, y, {}));
  EXPECT_FALSE(svf->process_pair(*ladder, x, y, {}));
  EXPECT_EQ(x, y);
}

// Four, eight or sixteen filters (two, four or eight voices' channel pairs) in the lanes of vectors give
// each filter's own process bits, with each kernel form (the portable one, the wide one in 16 registers
// and in 32 where the processor has them): the ladder at every quality and the multimode types, other settings per lane, ramps
// in flight, tiny inputs from silence, modulation of some voices only with other lengths (which the multimode filters refuse),
// hot passages where the ladder's lanes converge at different iterations, and non-finite samples in one
// lane, during a ramp and after; failure counts stay per lane. Filters of another kind, a filter twice
// or other solver settings are refused, and a refusal leaves the filters free to run side by side.
TEST(FilterCores, FiltersInLanesMatchSeparateProcessing) {
  const FilterType types[] = {filter_type::kLadder, filter_type::kLowPass, filter_type::kHighPass,
                              filter_type::kBandPass, filter_type::kNotch, filter_type::kPeak, filter_type::kAllPass};
  // loud_last: the input level rises with the lane instead of falling, so that the second vector's
  // Newton steps outlast the first's (and with the solver on, eight ladders in two fours then take
  // their cores in another order in the next run). kernels: the form of the kernels, 0 to 2.
  struct Form {
    int lanes, kernels;
    bool loud_last = false;
  };
  const Form forms[] = {{4, 2}, {4, 0}, {8, 2}, {8, 1}, {8, 2, true}, {8, 0}, {16, 2}, {16, 1}, {16, 2, true}, {16, 0}};
  for (const Form form : forms) {
    // Put back at each form's end: the refusals below run on the default kernels.
    const vesk::test::KernelFormScope restore_forms;
    const vesk::test::KernelForm& kernels = vesk::test::use_kernel_form(form.kernels);
    const int count = form.lanes;
    for (const FilterType type : types) {
      for (std::uint8_t quality = 0; quality < 3; ++quality) {
        FilterPtr lanes[16], alone[16];
        for (int l = 0; l < count; ++l) {
          lanes[l] = filter_build(type, 192000.0f);
          alone[l] = filter_build(type, 192000.0f);
        }
        test::Noise noise(301u + quality);
        std::vector<float> mod_a(64), mod_b(64);
        for (float& m : mod_a) m = 2.0f * noise.next();
        for (float& m : mod_b) m = 1.5f * noise.next();
        for (int block = 0; block < 24; ++block) {
          float in[16][64];
          for (int l = 0; l < count; ++l) {
            const int quieter = form.loud_last ? count - 1 - l : l;
            for (float& v : in[l]) v = (block % 3 == 2 ? 7.0f : 0.5f) * noise.next() * (1.0f - 0.1f * quieter);
          }
          // Tiny inputs while the memories are still zero: flushed to zero (so the first outputs are
          // exact zeros), a negative zero as well.
          if (block == 0)
            for (int l = 0; l < count; ++l) {
              in[l][0] = l % 2 == 0 ? 1e-31f : -3e-35f;
              in[l][1] = -0.0f;
            }
          if (block == 11) in[2][7] = std::nanf("");
          if (block == 13) in[count - 3][0] = INFINITY;
          if (block == 17) in[count - 1][40] = -INFINITY;
          // Every fourth block keeps the settings, so the ramps have ended and the settled loop runs.
          for (int l = 0; l < count && block % 4 != 1; ++l) {
            const float cutoff = 200.0f * static_cast<float>(1 + (block + l) % 6);
            // The ladder's output tap may differ per lane; the multimode filters pair one form only.
            const int step = type == filter_type::kLadder ? block + l + l / 4 : block;
            const FilterSettings s = settings_at(quality, 192000.0f, cutoff, 0.25f * l + 0.2f,
                                                 step % 4 == 3 ? 0.7f : 0.2f, 0.3f * (l % 2));
            lanes[l]->prepare(s);
            alone[l]->prepare(s);
          }
          const std::span<const float> ma = block % 2 == 0 ? std::span<const float>(mod_a).first(40) : std::span<const float>();
          const std::span<const float> mb = block % 3 == 0 ? std::span<const float>(mod_b).first(64) : std::span<const float>();
          // Voices 0 and 1 as before; voice 2 unmodulated; voice 3 with the first voice's modulation; the
          // next four mixed likewise.
          const std::span<const float> voice_mods[8] = {ma, mb, {}, ma, {}, mb, ma, {}};
          std::span<const float> mods[16];
          float a[16][64], b[16][64];
          FilterLane run[16];
          for (int l = 0; l < count; ++l) {
            mods[l] = voice_mods[l / 2];
            std::copy(std::begin(in[l]), std::end(in[l]), a[l]);
            std::copy(std::begin(in[l]), std::end(in[l]), b[l]);
            run[l] = {lanes[l].get(), a[l], mods[l]};
          }
          const bool modulated = !ma.empty() || !mb.empty();
          // Now and then a length that is not a multiple of four leaves a tail of single samples.
          const std::size_t n = block % 5 == 4 ? 61 : 64;
          for (int l = 0; l < count; ++l) run[l].data = std::span<float>(a[l], n);
          if (lanes[0]->process_lanes(std::span<const FilterLane>(run, static_cast<std::size_t>(count)))) {
            EXPECT_TRUE(type == filter_type::kLadder || !modulated);
          } else {
            ASSERT_TRUE(type != filter_type::kLadder && (modulated || count >= 8)) << int(type);
            for (int l = 0; l < count; ++l) lanes[l]->process(std::span<float>(a[l], n), mods[l]);
          }
          for (int l = 0; l < count; ++l) alone[l]->process(std::span<float>(b[l], n), mods[l]);
          for (int l = 0; l < count; ++l)
            for (std::size_t i = 0; i < n; ++i)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(a[l][i]), std::bit_cast<std::uint32_t>(b[l][i]))
                  << "lanes " << count << " wide " << kernels.wide << " registers " << kernels.registers << " type "
                  << int(type) << " quality " << int(quality) << " block " << block << " lane " << l << " sample "
                  << i;
        }
        for (int l = 0; l < count; ++l) EXPECT_EQ(lanes[l]->take_count(), alone[l]->take_count()) << int(quality);
      }
    }
  }
  FilterPtr f[5] = {filter_build(filter_type::kLadder, 48000.0f), filter_build(filter_type::kLadder, 48000.0f),
                    filter_build(filter_type::kLadder, 48000.0f), filter_build(filter_type::kLowPass, 48000.0f),
                    filter_build(filter_type::kLadder, 48000.0f)};
  std::vector<float> x(16, 0.5f), y = x;
  const FilterLane mixed[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[2].get(), x, {}}, {f[3].get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(mixed));
  const FilterLane twice[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[0].get(), x, {}}, {f[2].get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(twice));
  const FilterLane three[3] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[2].get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(three));
  f[2]->prepare(settings_at(0, 48000.0f, 1000.0f, 0.0f, 0.0f));
  const FilterLane solver[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[4].get(), x, {}}, {f[2].get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(solver));
  EXPECT_EQ(x, y);
  // A refusal leaves nothing behind: the same filters, each once, run side by side next.
  FilterPtr fifth = filter_build(filter_type::kLadder, 48000.0f);
  const FilterLane fine[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[4].get(), x, {}}, {fifth.get(), x, {}}};
  EXPECT_TRUE(f[0]->process_lanes(fine));
}

// The multimode filters likewise: a filter given twice, or one of another kind among them, is refused,
// and a refusal leaves the filters free to run side by side next.
TEST(FilterCores, MultimodeLanesRefuseAFilterTwiceAndLeaveNothingBehind) {
  FilterPtr f[4] = {filter_build(filter_type::kLowPass, 48000.0f), filter_build(filter_type::kLowPass, 48000.0f),
                    filter_build(filter_type::kLowPass, 48000.0f), filter_build(filter_type::kLowPass, 48000.0f)};
  const FilterPtr ladder = filter_build(filter_type::kLadder, 48000.0f);
  std::vector<float> x(16, 0.5f);
  const std::vector<float> y = x;
  const FilterLane twice[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[2].get(), x, {}}, {f[1].get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(twice));
  const FilterLane mixed[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[2].get(), x, {}}, {ladder.get(), x, {}}};
  EXPECT_FALSE(f[0]->process_lanes(mixed));
  EXPECT_EQ(x, y);
  const FilterLane fine[4] = {{f[0].get(), x, {}}, {f[1].get(), x, {}}, {f[2].get(), x, {}}, {f[3].get(), x, {}}};
  EXPECT_TRUE(f[0]->process_lanes(fine));
}

// The lane counts and kernel forms of the tests of channel pairs alike: the portable form, the wide one in
// 16 registers and in 32 where the processor has them.
struct PairForm {
  int lanes;
  int kernels;  ///< the form of the kernels, 0 to 2
};
constexpr PairForm kPairForms[] = {{4, 2}, {4, 0}, {8, 2}, {8, 1}, {8, 0}, {16, 2}, {16, 1}, {16, 0}};

// A block of inputs for count lanes, each pair's second channel a copy of its first: quiet or hot by block,
// tiny values and a negative zero at block 0, a NaN in the first pair at block 3 and an infinity in the last
// at block 5 (in both channels), the second pair parted by one sample at block 7 and the first by the last
// sample of a 61-sample run at block 19.
void alike_pair_inputs(test::Noise& noise, int block, int count, float (&in)[16][64]) {
  for (int p = 0; p < count / 2; ++p) {
    for (float& v : in[2 * p]) v = (block % 3 == 2 ? 7.0f : 0.5f) * noise.next() * (1.0f - 0.1f * p);
    std::copy(std::begin(in[2 * p]), std::end(in[2 * p]), in[2 * p + 1]);
  }
  if (block == 0)
    for (int l = 0; l < count; ++l) {
      in[l][0] = l / 2 % 2 == 0 ? 1e-31f : -3e-35f;
      in[l][1] = -0.0f;
    }
  if (block == 3) in[0][9] = in[1][9] = std::nanf("");
  if (block == 5) in[count - 2][3] = in[count - 1][3] = INFINITY;
  if (block == 7) in[3][20] += 1e-3f;
  if (block == 19) in[1][60] += 4.0f;
}

// The first n samples of in through count filters side by side (lanes[0] runs them) and through each of
// alone by itself, with the same modulation: whether every output has the same bits.
::testing::AssertionResult lanes_match_alone(FilterPtr* lanes, FilterPtr* alone, const float (&in)[16][64],
                                             const std::span<const float>* mods, int count, std::size_t n) {
  float a[16][64], b[16][64];
  FilterLane run[16];
  for (int l = 0; l < count; ++l) {
    std::copy(std::begin(in[l]), std::end(in[l]), a[l]);
    std::copy(std::begin(in[l]), std::end(in[l]), b[l]);
    run[l] = {lanes[l].get(), std::span<float>(a[l], n), mods[l]};
  }
  if (!lanes[0]->process_lanes(std::span<const FilterLane>(run, static_cast<std::size_t>(count))))
    return ::testing::AssertionFailure() << "the filters did not run side by side";
  for (int l = 0; l < count; ++l) alone[l]->process(std::span<float>(b[l], n), mods[l]);
  for (int l = 0; l < count; ++l)
    for (std::size_t i = 0; i < n; ++i)
      if (std::bit_cast<std::uint32_t>(a[l][i]) != std::bit_cast<std::uint32_t>(b[l][i]))
        return ::testing::AssertionFailure() << "lane " << l << " sample " << i << ": " << a[l][i] << " against "
                                             << b[l][i];
  return ::testing::AssertionSuccess();
}

// Ladders in lanes whose channel pairs are alike (one input, modulation and set of settings, as a stereo
// layer fed in mono gives them) give each ladder's own process bits, with each kernel form: at every
// quality, ramps in flight and settled, failures counted, tiny and non-finite inputs in both channels,
// modulation given as one span or as two of the same values; and where a pair parts (an input sample, the
// modulation's values, the output tap, the resonance, the memories after a different input or
// modulation) and comes together again after a reset.
TEST(FilterCores, LaddersAlikeInPairsMatchSeparateProcessing) {
  const vesk::test::KernelFormScope restore_forms;
  for (const PairForm form : kPairForms) {
    const vesk::test::KernelForm& kernels = vesk::test::use_kernel_form(form.kernels);
    const int count = form.lanes;
    for (std::uint8_t quality = 0; quality < 3; ++quality) {
      FilterPtr lanes[16], alone[16];
      for (int l = 0; l < count; ++l) {
        lanes[l] = filter_build(filter_type::kLadder, 192000.0f);
        alone[l] = filter_build(filter_type::kLadder, 192000.0f);
      }
      test::Noise noise(517u + quality);
      std::vector<float> mod(64), mod_copy(64), mod_other(64);
      for (float& m : mod) m = 2.0f * noise.next();
      mod_copy = mod;
      mod_other = mod;
      mod_other[30] += 0.25f;
      for (int block = 0; block < 30; ++block) {
        if (block == 10 || block == 18 || block == 29)
          for (int l = 0; l < count; ++l) {
            lanes[l]->reset();
            alone[l]->reset();
          }
        float in[16][64];
        alike_pair_inputs(noise, block, count, in);
        for (int l = 0; l < count && block % 4 != 1; ++l) {
          // Once the first channel keeps its settings while the second ramps to new ones.
          if (block == 22 && l == 0) continue;
          const int p = l / 2;
          const float cutoff = 200.0f * static_cast<float>(1 + (block + p) % 6);
          const float variant = block == 14 && l == 1 ? 0.7f : 0.2f;
          const float resonance = 0.25f * p + 0.2f + (block >= 26 && l == count - 1 ? 0.01f : 0.0f);
          FilterSettings s = settings_at(quality, 192000.0f, cutoff, resonance, variant, 0.3f * (p % 2));
          // Two Newton steps seldom fall short of the usual tolerance; of this one they often do.
          if (quality == 1) s.solver_tolerance = 1e-12f;
          lanes[l]->prepare(s);
          alone[l]->prepare(s);
        }
        const std::span<const float> one =
            block % 2 == 0 ? std::span<const float>(mod).first(40) : std::span<const float>();
        std::span<const float> mods[16];
        for (int l = 0; l < count; ++l) mods[l] = one;
        // The last pair's second channel: the same values from another buffer, or other values once.
        if (!one.empty())
          mods[count - 1] = std::span<const float>(block == 16 ? mod_other : mod_copy).first(40);
        const std::size_t n = block % 5 == 4 ? 61 : 64;
        ASSERT_TRUE(lanes_match_alone(lanes, alone, in, mods, count, n))
            << "lanes " << count << " wide " << kernels.wide << " registers " << kernels.registers << " quality "
            << int(quality) << " block " << block;
        if (block == 9 || block == 17 || block == 25 || block == 29) {
          for (int l = 0; l < count; ++l) ASSERT_EQ(lanes[l]->take_count(), alone[l]->take_count()) << block;
        }
      }
    }
  }
}

// Multimode filters in lanes whose channel pairs are alike (one input and one set of settings) give each
// filter's own process bits, with each kernel form, every type in one and two stages: tiny and non-finite
// inputs in both channels, and where a pair parts (an input sample, the memories after it, the resonance
// of one channel, the cutoff of one channel while the memories are alike) and comes together after a reset.
TEST(FilterCores, MultimodeAlikeInPairsMatchSeparateProcessing) {
  const FilterType types[] = {filter_type::kLowPass, filter_type::kHighPass, filter_type::kBandPass,
                              filter_type::kNotch,   filter_type::kPeak,     filter_type::kAllPass};
  const vesk::test::KernelFormScope restore_forms;
  for (const PairForm form : kPairForms) {
    const vesk::test::KernelForm& kernels = vesk::test::use_kernel_form(form.kernels);
    const int count = form.lanes;
    for (const FilterType type : types) {
      for (const float variant : {0.2f, 0.7f}) {
        FilterPtr lanes[16], alone[16];
        for (int l = 0; l < count; ++l) {
          lanes[l] = filter_build(type, 192000.0f);
          alone[l] = filter_build(type, 192000.0f);
        }
        test::Noise noise(611u + type);
        for (int block = 0; block < 24; ++block) {
          if (block == 10 || block == 18 || block == 21)
            for (int l = 0; l < count; ++l) {
              lanes[l]->reset();
              alone[l]->reset();
            }
          float in[16][64];
          alike_pair_inputs(noise, block, count, in);
          for (int l = 0; l < count; ++l) {
            const int p = l / 2;
            const float cutoff =
                200.0f * static_cast<float>(1 + (block + p) % 6) * (block == 21 && l == 1 ? 1.5f : 1.0f);
            const float resonance = 0.25f * p + 0.2f + (block == 14 && l == count - 1 ? 0.01f : 0.0f);
            const FilterSettings s = settings_at(0, 192000.0f, cutoff, resonance, variant, 0.3f * (p % 2));
            lanes[l]->prepare(s);
            alone[l]->prepare(s);
          }
          const std::span<const float> unmodulated[16] = {};
          const std::size_t n = block % 5 == 4 ? 61 : 64;
          ASSERT_TRUE(lanes_match_alone(lanes, alone, in, unmodulated, count, n))
              << "lanes " << count << " wide " << kernels.wide << " registers " << kernels.registers << " type "
              << int(type) << " variant " << variant << " block " << block;
        }
      }
    }
  }
}

// A core prepared like a twin gives what prepare alone gives, whatever the twin worked out: the same
// settings, others (cutoff, variant, rate) and a twin of another type, block after block.
TEST(FilterCores, PreparedLikeATwinMatchesPreparedAlone) {
  const FilterType types[] = {filter_type::kLadder,   filter_type::kCascade, filter_type::kDiode,
                              filter_type::kSallenKey, filter_type::kMorphSvf, filter_type::kOta,
                              filter_type::kLowPass,  filter_type::kNotch,   filter_type::kPeak};
  for (const FilterType type : types) {
    FilterPtr twin = filter_build(type, 96000.0f), like = filter_build(type, 96000.0f), alone = filter_build(type, 96000.0f);
    FilterPtr stranger = filter_build(type == filter_type::kLadder ? filter_type::kCascade : filter_type::kLadder, 96000.0f);
    test::Noise noise(5u + type);
    for (int block = 0; block < 16; ++block) {
      // Block 13 changes the rate alone (its cutoff, resonance and variant are block 12's).
      const float rate = block == 9 || block == 13 ? 48000.0f : 96000.0f;
      const FilterSettings mine = settings_at(1, rate, 500.0f + 100.0f * static_cast<float>(block / 3), 0.6f,
                                              block % 5 < 2 ? 0.2f : 0.8f, 0.3f);
      FilterSettings theirs = mine;
      if (block % 4 == 1) theirs.cutoff *= 1.5f;
      if (block % 4 == 2) theirs.variant = 1.0f - theirs.variant;
      twin->prepare(theirs);
      stranger->prepare(mine);
      like->prepare_like(mine, block % 4 == 3 ? *stranger : *twin);
      alone->prepare(mine);
      float a[64], b[64];
      for (int i = 0; i < 64; ++i) a[i] = b[i] = 2.0f * noise.next();
      like->process(a, {});
      alone->process(b, {});
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
            << "type " << int(type) << " block " << block << " sample " << i;
    }
  }
}

// A prepare repeated with the same settings and nothing run between changes nothing, while running,
// a reset or a fresh build in between still count: each script's ramp is the one its prepares ask
// for, and a core given every prepare twice sounds the same, bit for bit.
TEST(FilterCores, RepeatedPrepareKeepsTheRampOfTheLastInterval) {
  enum Op { kPrepareA, kPrepareB, kPrepareBuilt, kRun64, kRun20, kRun30, kReset };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::uint32_t remaining, length;
  };
  const Case cases[] = {
      {"same settings mid-ramp ramp over the interval since", {kPrepareA, kRun64, kPrepareB, kRun20, kPrepareB}, 20, 20},
      {"same settings with nothing run hold the ramp", {kPrepareA, kRun64, kPrepareB, kPrepareB}, 64, 64},
      {"settled, the same settings again do not ramp", {kPrepareA, kRun64, kPrepareA, kRun30, kPrepareA}, 0, 30},
      {"after a reset the same settings do not ramp", {kPrepareA, kRun64, kPrepareB, kReset, kPrepareB}, 0, 64},
      {"the build's own settings still jump first", {kPrepareBuilt, kPrepareB}, 16, 16},
  };
  const FilterType types[] = {filter_type::kLadder, filter_type::kCascade, filter_type::kDiode,
                              filter_type::kSallenKey, filter_type::kMorphSvf, filter_type::kOta};
  const float rate = 96000.0f;
  const FilterSettings a = settings_at(1, rate, 500.0f, 0.6f, 0.2f), b = settings_at(1, rate, 3000.0f, 0.4f, 0.2f);
  for (const Case& c : cases) {
    for (const FilterType type : types) {
      FilterPtr once = filter_build(type, rate), twice = filter_build(type, rate);
      test::Noise noise(11u + type);
      auto run = [&](std::size_t n) {
        float x[64], y[64];
        for (std::size_t i = 0; i < n; ++i) x[i] = y[i] = 2.0f * noise.next();
        once->process(std::span<float>(x, n), {});
        twice->process(std::span<float>(y, n), {});
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(y[i]))
              << c.name << ", type " << int(type) << ", sample " << i;
      };
      for (const Op op : c.ops) {
        if (op == kPrepareA || op == kPrepareB || op == kPrepareBuilt) {
          const FilterSettings s = op == kPrepareA ? a : op == kPrepareB ? b : filter_construction_settings(rate);
          once->prepare(s);
          twice->prepare(s);
          twice->prepare(s);
        } else if (op == kReset) {
          once->reset();
          twice->reset();
        } else {
          run(op == kRun64 ? 64 : op == kRun20 ? 20 : 30);
        }
      }
      EXPECT_EQ(ramped(once).ramp_remaining(), c.remaining) << c.name << ", type " << int(type);
      EXPECT_EQ(ramped(once).ramp_length(), c.length) << c.name << ", type " << int(type);
      EXPECT_EQ(ramped(twice).ramp_remaining(), c.remaining) << c.name << ", type " << int(type);
      run(64);
    }
  }
}

// A core is prepared before every chunk, mostly with the settings it already holds: held settings
// over equal and unequal chunks, a reset, ramps starting and ending, a loud passage decaying into
// silence chunk by chunk, ladders side by side in lanes. Every output and each prepare's ramp are hashed, pinned
// from a tree that worked out every prepare in full.
TEST(FilterCores, PreparesWithHeldSettingsEveryChunkGiveThePinnedBits) {
  enum Op { kA, kB, kRun16, kRun7, kRun64, kLoud, kQuiet, kReset, kFade };
  const Op script[] = {kA,     kRun16, kA,     kRun16, kA,     kRun16, kA,    kRun7, kA,     kRun7,  kA,
                       kRun16, kA,     kReset, kA,     kRun16, kB,     kRun7, kB,    kRun16, kB,     kRun16,
                       kB,     kRun16, kB,     kRun64, kB,     kLoud,  kB,    kQuiet, kB,    kQuiet, kB,
                       kRun16, kA,     kRun16, kA,     kRun16, kA,     kRun16, kLoud, kA,    kFade};
  struct Case {
    FilterType type;
    std::uint8_t quality;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {filter_type::kLadder, 0, 15297101698959297318ULL},   {filter_type::kLadder, 2, 2037248196221670925ULL},
      {filter_type::kCascade, 1, 16191596825850105685ULL},   {filter_type::kDiode, 1, 3115175940854187752ULL},
      {filter_type::kSallenKey, 1, 6145633155549787575ULL}, {filter_type::kMorphSvf, 1, 16946559164771704102ULL},
      {filter_type::kOta, 1, 14471666699056285167ULL},
  };
  const float rate = 96000.0f;
  constexpr int kLanes = 4;
  for (const Case& c : cases) {
    const FilterSettings a = settings_at(c.quality, rate, 700.0f, 0.7f, 0.2f), b = settings_at(c.quality, rate, 2500.0f, 0.4f, 0.2f);
    FilterPtr f[kLanes];
    for (FilterPtr& p : f) p = filter_build(c.type, rate);
    test::Noise noise(29u + c.type);
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&](std::uint32_t v) {
      hash ^= v;
      hash *= 1099511628211ULL;
    };
    for (const Op op : script) {
      if (op == kA || op == kB) {
        for (FilterPtr& p : f) {
          p->prepare(op == kA ? a : b);
          mix(ramped(p).ramp_remaining());
          mix(ramped(p).ramp_length());
        }
        continue;
      }
      if (op == kReset) {
        for (FilterPtr& p : f) p->reset();
        continue;
      }
      if (op == kFade) {
        // Silence in chunks, each prepared: the memories decay until the prepares flush them.
        for (int chunk = 0; chunk < 3000; ++chunk) {
          float x[kLanes][16] = {};
          for (int l = 0; l < kLanes; ++l) {
            f[l]->prepare(a);
            f[l]->process(std::span<float>(x[l], 16), {});
            for (const float v : x[l]) mix(std::bit_cast<std::uint32_t>(v));
          }
        }
        continue;
      }
      const std::size_t n = op == kRun16 ? 16 : op == kRun7 ? 7 : 64;
      float x[kLanes][64];
      for (int l = 0; l < kLanes; ++l)
        for (std::size_t i = 0; i < n; ++i) x[l][i] = op == kQuiet ? 0.0f : (op == kLoud ? 8.0f : 2.0f) * noise.next();
      FilterLane lanes[kLanes];
      for (int l = 0; l < kLanes; ++l) lanes[l] = {f[l].get(), std::span<float>(x[l], n), {}};
      if (!f[0]->process_lanes(lanes))
        for (int l = 0; l < kLanes; ++l) f[l]->process(std::span<float>(x[l], n), {});
      for (int l = 0; l < kLanes; ++l)
        for (std::size_t i = 0; i < n; ++i) mix(std::bit_cast<std::uint32_t>(x[l][i]));
    }
    EXPECT_EQ(hash, c.hash) << "type " << int(c.type) << " quality " << int(c.quality);
  }
}

// A core at rest on held settings takes a change of any one of them: the solver's switch, the rate, the
// cutoff, the resonance or the drive alone, after the same settings twice, changes what it gives against
// the same core kept on the held settings.
TEST(FilterCores, HeldSettingsTakeAChangeOfOneField) {
  const FilterType types[] = {filter_type::kLadder, filter_type::kCascade, filter_type::kDiode,
                              filter_type::kSallenKey, filter_type::kOta};
  const float rate = 96000.0f;
  const FilterSettings held = settings_at(1, rate, 900.0f, 0.6f, 0.2f, 0.3f);
  struct Change {
    const char* name;
    FilterSettings to;
  };
  std::vector<Change> changes;
  auto change = [&](const char* name, auto edit) {
    FilterSettings s = held;
    edit(s);
    changes.push_back({name, s});
  };
  change("solver", [](FilterSettings& s) { s.solver_on = 0; });
  change("rate", [](FilterSettings& s) { s.sample_rate = 48000.0f; });
  change("cutoff", [](FilterSettings& s) { s.cutoff = 1400.0f; });
  change("resonance", [](FilterSettings& s) { s.resonance = 0.9f; });
  change("drive", [](FilterSettings& s) { s.drive = 0.9f; });
  for (const FilterType type : types) {
    for (const Change& c : changes) {
      // The Sallen-Key's output here is the same with its solver off (its first estimate holds).
      if (type == filter_type::kSallenKey && std::string_view(c.name) == "solver") continue;
      FilterPtr moved = filter_build(type, rate), kept = filter_build(type, rate);
      test::Noise noise(41u + type);
      std::uint64_t differ = 0;
      for (int chunk = 0; chunk < 6; ++chunk) {
        moved->prepare(chunk < 3 ? held : c.to);
        kept->prepare(held);
        float a[16], b[16];
        for (int i = 0; i < 16; ++i) a[i] = b[i] = 6.0f * noise.next();
        moved->process(a, {});
        kept->process(b, {});
        for (int i = 0; i < 16; ++i) differ |= std::bit_cast<std::uint32_t>(a[i]) ^ std::bit_cast<std::uint32_t>(b[i]);
        if (chunk < 3) {
          ASSERT_EQ(differ, 0u) << "type " << int(type) << ", " << c.name;
        }
      }
      EXPECT_NE(differ, 0u) << "type " << int(type) << ", " << c.name << " alone was not taken";
    }
  }
}

TEST(FilterCores, SallenKeyVariantSwitchClearsStateResonanceDoesNot) {
  for (const bool switch_variant : {true, false}) {
    FilterPtr f = filter_build(filter_type::kSallenKey, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.5f, 0.4f));
    std::vector<float> block(256, 0.7f);
    f->process(block, {});
    f->prepare(settings_at(1, 48000.0f, 1000.0f, switch_variant ? 0.5f : 0.8f, switch_variant ? 0.6f : 0.4f));
    std::vector<float> zeros(8, 0.0f);
    f->process(zeros, {});
    EXPECT_EQ(zeros[0] == 0.0f, switch_variant);
  }
}

TEST(FilterCores, ModulationIsHeldToSevenOctavesAndOnlyWhereGiven) {
  test::Noise noise;
  std::vector<float> input(128);
  for (float& v : input) v = noise.next();
  for (int type = 0; type < 6; ++type) {
    auto run = [&](std::vector<float> mod) {
      FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
      f->prepare(settings_at(1, 48000.0f, 100.0f, 0.5f, 0.0f));
      std::vector<float> data = input;
      f->process(data, mod);
      return data;
    };
    EXPECT_EQ(run(std::vector<float>(128, 10.0f)), run(std::vector<float>(128, 7.0f))) << type;
    EXPECT_EQ(run(std::vector<float>(128, -20.0f)), run(std::vector<float>(128, -7.0f))) << type;
    // A short modulation block leaves the rest unmodulated: the first 32 samples match a fully
    // modulated run, the rest differ from it.
    const auto short_mod = run(std::vector<float>(32, 2.0f));
    const auto full_mod = run(std::vector<float>(128, 2.0f));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(short_mod[i], full_mod[i]);
    EXPECT_NE(short_mod[100], full_mod[100]);
  }
}

TEST(FilterCores, SilenceAfterALoudPassageFlushesToExactZeros) {
  for (int type = 0; type < 6; ++type) {
    FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 2000.0f, 0.2f, 0.0f));
    std::vector<float> loud(512, 1.0f), quiet(48000, 0.0f);
    f->process(loud, {});
    f->process(quiet, {});
    f->prepare(settings_at(1, 48000.0f, 2000.0f, 0.2f, 0.0f));
    std::vector<float> after(64, 0.0f);
    f->process(after, {});
    for (const float v : after) EXPECT_EQ(v, 0.0f) << type;
  }
}

// A filter built at rate 0 computes for 48000 until a rate arrives.
TEST(FilterCores, BuiltAtRateZeroWorksAt48k) {
  for (int type = 0; type < 18; ++type) {
    FilterPtr zero = filter_build(static_cast<FilterType>(type), 0.0f);
    FilterPtr ref = filter_build(static_cast<FilterType>(type), 48000.0f);
    zero->prepare(settings_at(1, 0.0f, 1500.0f, 0.5f, 0.2f));
    ref->prepare(settings_at(1, 48000.0f, 1500.0f, 0.5f, 0.2f));
    test::Noise n1, n2;
    std::vector<float> a(256), b(256);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = n1.next();
    (void)n2;
    std::vector<float> mod(256, 0.5f);
    zero->process(a, mod);
    ref->process(b, mod);
    EXPECT_EQ(a, b) << type;
  }
}

}  // namespace
}  // namespace vesk::helvix
