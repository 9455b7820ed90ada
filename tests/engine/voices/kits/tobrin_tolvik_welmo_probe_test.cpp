// A seeded random probe of the Tobrin's, Tolvik's and Welmo's drums (their hats and cymbals have
// probes of their own): each part synth struck in a kit of its own beside a plain model written here
// and compared in bits at rates from 8 to 192 kHz with tunes, second tunes, attacks, decays and tones
// at and past their ends; parts struck with numbers not finite or huge still mix to finite frames;
// and through the engine, random panel values (huge ones included) give a lone strike's parameters by
// each kit's law and its mono output in bits: the Tobrin's volume and wired switch, the Tolvik's voice
// level, pitch, decay, tune, threshold, mix and output low-pass, the Welmo's pads, tones and source.
// Control values not a number or infinite leave every output frame finite.
// VESK_TTW_PROBE_ROUNDS multiplies the rounds and VESK_TTW_PROBE_SEED sets the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "kit_harness.h"
#include "kit_probe_support.h"
#include "probe_rounds.h"
#include "signals.h"

// Inside the kit probes' namespace: its plain signals hide the product names they share.
namespace vesk::engine::kit_probe::tobrin_tolvik_welmo_probe {
namespace {

using vesk::test::blep_step;

int rounds() { return vesk::test::probe_rounds("VESK_TTW_PROBE_ROUNDS"); }
std::uint64_t seed_of(std::uint64_t fallback) { return vesk::test::probe_seed("VESK_TTW_PROBE_SEED", fallback); }

double square(double p, double inc) {
  double sq = p < 0.5 ? 1.0 : -1.0;
  if (inc > 0.0) sq = sq + blep_step(p, inc) - blep_step(wrap(p + 0.5), inc);
  return sq;
}
double tri(double p) { return 1.0 - 4.0 * std::fabs(p - 0.5); }
double sine(Phase& ph, double f, double r) { return std::sin(kPi2 * ph(f, r)); }

/// The memories one part's model keeps (each synth takes what it needs).
struct Mem {
  std::uint32_t seed;
  Phase ph[3];
  Lp lp, lp2;
  Hp hp, hp2;
  Bp bp, bp2;
};

// --- the three kits' drums ---

enum Kit { kTobrin, kTolvik, kWelmo };
const char* const kKitNames[3] = {"tobrin", "tolvik", "welmo"};

/// One drum row: its kit, part index, id, note, base pitch, level, decay range and whether its third
/// parameter is a second tune (the Tobrin's toms).
struct Drum {
  Kit kit;
  int part;
  const char* id;
  double note, base, level, decay_min, decay_max;
  bool tune2;
};
constexpr Drum kDrums[] = {
    {kTobrin, 0, "bd", 36, 52, 0.8, 0.02, 2.0, false},    {kTobrin, 1, "sd", 38, 185, 0.75, 0.02, 1.0, false},
    {kTobrin, 2, "lt", 41, 98, 0.7, 0.02, 2.0, true},     {kTobrin, 3, "ht", 48, 165, 0.7, 0.02, 2.0, true},
    {kTobrin, 4, "cl", 40, 1000, 0.7, 0.02, 2.0, false},  {kTobrin, 7, "lc", 64, 190, 0.65, 0.02, 2.0, false},
    {kTobrin, 8, "hc", 63, 260, 0.65, 0.02, 2.0, false},  {kTobrin, 9, "rs", 37, 500, 0.6, 0.02, 2.0, false},
    {kTobrin, 13, "cb", 56, 587, 0.6, 0.02, 2.0, false},  {kTobrin, 14, "tb", 54, 1, 0.55, 0.02, 2.0, false},
    {kTobrin, 15, "hp", 39, 1500, 0.7, 0.02, 2.0, false}, {kTolvik, 0, "kick", 36, 52, 0.62, 0.02, 2.0, false},
    {kTolvik, 1, "snare", 38, 190, 0.64, 0.02, 2.0, false}, {kTolvik, 2, "tom", 45, 100, 0.55, 0.02, 2.0, false},
    {kTolvik, 3, "rim", 37, 800, 0.44, 0.02, 2.0, false},  {kTolvik, 4, "clap", 39, 1050, 0.6, 0.02, 2.0, false},
    {kTolvik, 7, "bell", 56, 540, 0.52, 0.02, 2.0, false}, {kTolvik, 10, "shaker", 54, 1, 0.5, 0.02, 2.0, false},
    {kTolvik, 11, "tom_mid", 47, 140, 0.5, 0.02, 2.0, false}, {kTolvik, 12, "tom_hi", 50, 190, 0.48, 0.02, 2.0, false},
    {kTolvik, 13, "conga", 64, 220, 0.5, 0.02, 2.0, false}, {kTolvik, 14, "cabasa", 69, 1, 0.46, 0.02, 2.0, false},
    {kWelmo, 0, "bass", 36, 52, 0.62, 0.04, 2.0, false},   {kWelmo, 1, "snare", 38, 190, 0.62, 0.04, 2.0, false},
    {kWelmo, 2, "tom", 45, 105, 0.58, 0.04, 2.0, false},   {kWelmo, 3, "clap", 39, 1050, 0.58, 0.04, 2.0, false},
};
constexpr int kDrumCount = static_cast<int>(std::size(kDrums));

/// One frame of drum `d` struck with `q` at rate `r`, t seconds after the strike.
double drum(const Drum& d, const PartParams& q, double r, Mem& m, double t) {
  const double ratio = std::exp2(q.tune / 12.0), b = d.base * ratio, P = q.third, dec = q.decay;
  const double e = env(t, dec);
  if (d.kit == kTobrin) switch (d.part) {
      case 0: {
        const double f = b * (1.0 + 1.9 * std::exp(-80.0 * t) + 0.25 * std::exp(-14.0 * t));
        const double body = std::tanh(1.6 * sine(m.ph[0], f, r)) * e;
        const double c = std::exp(-700.0 * t) * 0.3 * m.lp(4000.0, r, m.hp(1200.0, r, noise(m.seed)));
        return 1.25 * body + P * (0.25 * std::exp(-2500.0 * t) + c);
      }
      case 1: {
        const double f = b * (1.0 + 0.6 * std::exp(-90.0 * t));
        const double p1 = m.ph[0](f, r), p2 = m.ph[1](1.83 * f, r);
        const double tone = 0.9 * std::exp(-6.9078 * t / std::max(0.55 * dec, 0.03)) * (0.7 * tri(p1) + 0.45 * tri(p2));
        const double snap = 1.4 * env(t, 1.4 * dec) * m.hp(800.0, r, m.bp(2200.0, 0.8, r, noise(m.seed))) * (0.8 * P + 0.5);
        return std::tanh(tone + snap);
      }
      case 2:
      case 3: {
        const double g = 1.0 + 1.1 * std::exp(-45.0 * t);
        const double p1 = m.ph[0](g * b, r), p2 = m.ph[1](g * b * 1.5 * std::exp2(P / 12.0), r);
        const double tone = std::tanh(1.3 * (0.3 * std::sin(kPi2 * p2) + 0.8 * tri(p1)));
        const double nz = 0.35 * std::exp(-250.0 * t) * m.lp(2500.0, r, noise(m.seed));
        return 0.9 * (nz + tone * e);
      }
      case 4:
      case 15: {
        const bool big = d.part == 4;
        const double h = m.bp((big ? 1100.0 : 1600.0) * ratio, 1.6, r, noise(m.seed));
        const double sp = (big ? 0.011 : 0.007) * (1.4 - 0.8 * P);
        const double n = big ? 4.0 : 3.0;
        const double bursts = t < n * sp ? std::exp(-400.0 * std::fmod(t, sp)) : 0.0;
        const double tail = t >= (n - 1.0) * sp ? 0.8 * std::exp(-6.9078 * (t - (n - 1.0) * sp) / std::max(dec, 0.001)) : 0.0;
        return std::tanh(2.2 * h * (bursts + tail));
      }
      case 7:
      case 8: {
        const double p = m.ph[0](b * (1.0 + 0.5 * std::exp(-70.0 * t)), r);
        return std::tanh(1.2 * std::sin(kPi2 * p)) * e + 0.5 * P * std::exp(-500.0 * t) * m.bp(1800.0, 1.0, r, noise(m.seed));
      }
      case 9: {
        const double p1 = m.ph[0](b, r), p2 = m.ph[1](3.5 * b, r);
        const double v = 0.6 * tri(p1) + 0.6 * std::sin(kPi2 * p2);
        const double i = (0.6 * P + 0.4) * std::exp(-900.0 * t) * m.hp(2500.0, r, noise(m.seed));
        return 0.9 * (std::tanh(1.4 * v) * e + 0.6 * i);
      }
      case 13: {
        const double s = 0.5 * square(m.ph[0](b, r), b / r) + 0.5 * square(m.ph[1](1.44 * b, r), 1.44 * b / r);
        const double y = 0.3 * s + m.bp(1.2 * b, 1.4, r, s);
        return std::tanh(1.4 * (y + 0.05 * P * std::exp(-500.0 * t) * noise(m.seed))) * e;
      }
      default: {  // the tambourine
        const double w = sine(m.ph[0], 45.0 * ratio, r);
        const double x = noise(m.seed) * (1.0 + 0.8 * w);
        const double h = m.hp2(5500.0 * ratio, r, m.hp(5500.0 * ratio, r, x));
        const double y = m.lp(13000.0, r, h) + 0.5 * m.bp(7200.0 * ratio, 1.5, r, h);
        return 1.3 * y * (P * std::exp(-250.0 * t) + e);
      }
    }
  if (d.kit == kTolvik) switch (d.part) {
      case 0: {
        const double body = m.lp(420.0, r, std::sin(kPi2 * b * (t + (1.9 / 60.0) * (1.0 - std::exp(-60.0 * t)))));
        const double burst = 0.35 * std::exp(-500.0 * t) * m.hp(2200.0, r, noise(m.seed));
        return 1.1 * std::tanh(1.7 * body * e + burst);
      }
      case 1: {
        const double tone = 0.55 * sine(m.ph[0], b, r) + 0.28 * sine(m.ph[1], 1.48 * b, r);
        const double nz = m.bp(3200.0, 0.8, r, noise(m.seed));
        return 1.05 * std::tanh(1.25 * std::exp(-70.0 * t) * nz + tone * env(t, 0.55 * dec));
      }
      case 3: {
        const double h = m.bp(2400.0, 1.2, r, noise(m.seed));
        return std::tanh(2.0 * (1.7 * h + 0.25 * sine(m.ph[0], 2.0 * b, r)) * e);
      }
      case 4: {
        const double h = m.bp(1100.0 * ratio, 1.4, r, noise(m.seed));
        const double w = t < 0.03 ? std::exp(-600.0 * std::fmod(t, 0.01)) : 0.0;
        const double v = t >= 0.02 ? 0.6 * std::exp(-6.9078 * (t - 0.02) / std::max(dec, 0.001)) : 0.0;
        return std::tanh(2.6 * h * (w + v));
      }
      case 7: {
        const double s = 0.5 * square(m.ph[0](b, r), b / r) + 0.5 * square(m.ph[1](1.46 * b, r), 1.46 * b / r);
        return (0.2 * s + 1.5 * m.bp(1.3 * b, 2.2, r, s)) * e;
      }
      case 10: {
        const double l = m.bp(6800.0 * ratio, 0.8, r, noise(m.seed));
        return std::tanh(3.2 * e * l * (1.0 + 0.5 * sine(m.ph[0], 42.0, r)));
      }
      case 13: {
        const double tone = sine(m.ph[0], b * (1.0 + 1.1 * std::exp(-60.0 * t)), r);
        const double u = m.bp(1800.0, 1.0, r, noise(m.seed));
        return std::tanh(0.55 * std::exp(-160.0 * t) * u + 1.2 * tone * env(t, 0.8 * dec));
      }
      case 14: {
        const double g = m.bp(5200.0 * ratio, 0.9, r, noise(m.seed));
        return std::tanh(3.4 * e * (std::fmod(t, 0.012) < 0.0042 ? 1.0 : 0.18) * g);
      }
      default: {  // the three toms
        const double body = m.lp(900.0, r, 1.3 * sine(m.ph[0], b * (1.0 + 0.7 * std::exp(-45.0 * t)), r));
        const double nz = 0.3 * std::exp(-260.0 * t) * m.lp2(2600.0, r, noise(m.seed));
        return std::tanh(body * e + nz);
      }
    }
  const double k = std::clamp(q.seventh, 0.0, 1.0);
  switch (d.part) {
    case 0: {
      const double x = std::tanh(1.6 * e * std::sin(kPi2 * b * (t + (1.4 / 40.0) * (1.0 - std::exp(-40.0 * t)))));
      return m.lp(140.0 * std::pow(10.0, 2.2 * k), r, x);
    }
    case 1: {
      const double u = sine(m.ph[0], b, r) * e + 0.6 * sine(m.ph[1], 1.78 * b, r) * env(t, 0.85 * dec);
      return 0.6 * m.lp(420.0 * std::pow(10.0, 1.8 * k), r, u) +
             (0.5 * k + 0.3) * m.bp(1100.0 + 2200.0 * k, 1.0, r, noise(m.seed)) * env(t, 0.6 * dec);
    }
    case 2: {
      const double q0 = wrap(b * (t + (1.1 / 35.0) * (1.0 - std::exp(-35.0 * t))) + 0.25);
      return 0.95 * m.lp(220.0 * std::pow(10.0, 2.0 * k), r, tri(q0) * e);
    }
    default: return 1.7 * m.bp(800.0 + 1300.0 * k, 1.4, r, noise(m.seed)) * e;
  }
}

/// Drum `d` struck with `q` at `r` as the strike with this serial gives it.
struct DrumModel {
  const Drum& d;
  PartParams q;
  double r;
  Mem m;
  DrumModel(const Drum& dr, const PartParams& pq, double rate, std::uint64_t serial) : d(dr), q(pq), r(rate), m{} {
    m.seed = seed_for(serial);
  }
  double operator()(double t) { return drum(d, q, r, m, t); }
};

/// The kit table of a kit's engine (built once per kit).
const KitTable& table_of(Kit kit) {
  static std::unique_ptr<Engine> engines[3];
  if (!engines[kit]) engines[kit] = std::make_unique<Engine>(vesk::engine::test::kit_engine(kKitNames[kit]));
  return model_slot<KitSlot>(*engines[kit]).table;
}

std::string show(const Drum& d, const PartParams& q, double rate) {
  return std::string(kKitNames[d.kit]) + " " + d.id + " rate " + std::to_string(rate) + " level " +
         std::to_string(q.level) + " tune " + std::to_string(q.tune) + " third " + std::to_string(q.third) + " decay " +
         std::to_string(q.decay) + " velocity " + std::to_string(q.velocity) + " seventh " + std::to_string(q.seventh);
}

TEST(TobrinTolvikWelmoProbe, DrumsAreTheirOscillatorsNoisesFiltersAndDrivesAtTheirTunesDecaysAndTones) {
  const std::uint64_t seed = seed_of(0x7781);
  std::mt19937_64 g(seed);
  static DrumKit kit;  // large: kept off the stack
  const int n = 5 * kDrumCount * rounds();
  for (int round = 0; round < n; ++round) {
    const Drum& d = kDrums[round % kDrumCount];
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    // The Tobrin's ±12 semitones, the Tolvik's ±24; the Welmo has no tune.
    q.tune = d.kit == kWelmo ? 0.0 : edgy(g, d.kit == kTobrin ? -12.0 : -24.0, d.kit == kTobrin ? 12.0 : 24.0, 0.0);
    q.third = d.kit != kTobrin ? 0.0 : (d.tune2 ? edgy(g, -12.0, 12.0, 0.0) : edgy(g, 0.0, 1.0, 0.0));
    q.decay = edgy(g, d.decay_min, d.kit == kTobrin ? 2.0 : 4.0, d.decay_min - 0.005);
    q.velocity = 1.0;
    q.seventh = d.kit == kWelmo ? edgy(g, 0.0, 1.0, 0.5) : 0.5;
    kit = DrumKit{};
    obrel_trigger_part(kit, table_of(d.kit), static_cast<std::size_t>(d.part), q, rate);
    SoundingPart& p = kit.parts[0];
    DrumModel model(d, q, rate, 1);
    const std::size_t frames = static_cast<std::size_t>(std::min(1.3 * q.decay + 0.05, 0.08) * rate);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double want = model(t), got = p.render(p, p.params, t);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(got))
          << vesk::test::probe_where(seed, round, i) << " " << show(d, q, rate) << " want " << want << " got " << got;
    }
  }
}

// Strikes with any one number a synth reads not finite or huge: every part of the three kits still
// mixes to finite frames within full scale, and beside a number not finite the other part sounds on.
TEST(TobrinTolvikWelmoProbe, PartsStruckWithNumbersNotFiniteOrHugeMixToFiniteFramesWithinFullScale) {
  constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  constexpr std::size_t kFrames = 64;
  static DrumKit kit;
  std::vector<float> lanes(kMaxKitLanes * kFrames);
  for (Kit k : {kTobrin, kTolvik, kWelmo}) {
    const KitTable& table = table_of(k);
    for (std::size_t field : {1, 2, 3, 6})
      for (double odd : kOdd)
        for (std::size_t part = 0; part < table.rows.size(); ++part) {
          kit = DrumKit{};
          PartParams q, sane;
          q.level = sane.level = 0.5;
          q.decay = sane.decay = 0.2;
          q.velocity = sane.velocity = 1.0;
          (&q.level)[field] = odd;
          const std::size_t other = (part + 1) % table.rows.size();
          obrel_trigger_part(kit, table, other, sane, 48000.0);
          obrel_trigger_part(kit, table, part, q, 48000.0);
          double low = 0.0;
          obrel_render_parts(kit, table, {}, [&](const KitEvent&) { return sane; },
                             KitMix{table.rows.size(), 1.0, k == kTolvik ? &low : nullptr, 0.5}, lanes, kFrames);
          double sum = 0.0;
          for (std::size_t i = 0; i < kFrames; ++i) {
            double mix = 0.0;
            for (std::size_t lane = 0; lane < table.rows.size(); ++lane) mix += lanes[lane * kFrames + i];
            ASSERT_TRUE(std::isfinite(mix) && std::fabs(mix) <= 1.0 + 1e-6)
                << kKitNames[k] << " part " << part << " field " << field << " value " << odd << " frame " << i
                << " gives " << mix;
            sum += std::fabs(lanes[other * kFrames + i]);
          }
          if (!std::isfinite(odd)) {
            EXPECT_GT(sum, 0.0) << kKitNames[k] << " part " << other << " beside " << part << " field " << field;
          }
        }
  }
}

// --- through the engine ---

/// A kit's engine driven through the panel and its note entry, a lone strike at a time.
struct Desk {
  std::mt19937_64& g;
  double rate;
  Engine e;
  double low = 0.0;  ///< the Tolvik's output low-pass, as the model hears it
  Desk(Kit kit, std::mt19937_64& gen) : g(gen), rate(rate_of(gen)), e(vesk::engine::test::kit_engine(kKitNames[kit], rate)) {}
  double cv(const std::string& key) { return panel_value(e, key); }
  void set(const std::string& key, double v) { panel_try(e, key, v); }
  double value(double lo, double hi, double past) { return wild(g, lo, hi, past); }
  /// Strikes drum `d` alone, checks its parameters against `q` and `blocks` blocks of the mono output
  /// against the model through the mix: level × velocity, the gain, the soft clip, then (when `a` is
  /// not negative) the output low-pass with coefficient `a`, the clamp, the lane factor and the sum
  /// of the lanes, lane 0 first; all silence when `silent`. The part ends when t > 1.3 × decay + 0.05.
  void check(const Drum& d, const PartParams& q, double gain, double a, bool silent, const std::string& where,
             int blocks = 6) {
    KitSlot& slot = model_slot<KitSlot>(e);
    slot.kit.count = 0;  // earlier parts do not sound
    const std::uint64_t serial = slot.kit.serial + 1;
    note_on(e, pick(g, 2) == 0, d.note, rate);  // the kits strike an accented note as any other
    ASSERT_EQ(kit_state(e).count, 1u) << where;
    const PartParams& got = kit_state(e).parts[0].params;
    ASSERT_TRUE(same_part_params(got, q))
        << where << " want " << show(d, q, rate) << " got " << show(d, got, rate);
    DrumModel model(d, q, rate, serial);
    const std::size_t lanes = slot.table.rows.size();
    std::vector<float> left(512), right(512);
    std::size_t frame = 0;
    bool ended = false;
    for (int b = 0; b < blocks; ++b) {
      render_block(e, left, right);
      for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
        const double t = static_cast<double>(frame) / rate;
        const double v = ended ? 0.0 : model(t) * q.level * q.velocity;
        ended = ended || t > 1.3 * q.decay + 0.05;
        double y = gain * v;
        if (std::fabs(y) > 0.7) y = std::copysign(0.7 + 0.3 * std::tanh((std::fabs(y) - 0.7) / 0.3), y);
        if (a >= 0.0) y = low += (1.0 - a) * (y - low);
        y = std::clamp(y, -1.0, 1.0);
        const double f = std::fabs(v) > 1e-12 ? y / v : gain;
        float want = 0.0f;
        for (std::size_t lane = 0; lane < lanes; ++lane)
          want += lane == static_cast<std::size_t>(d.part) ? static_cast<float>(f * v) : 0.0f;
        if (silent) want = 0.0f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want), std::bit_cast<std::uint32_t>(left[i]))
            << where << " frame " << frame << " " << show(d, q, rate) << " gain " << gain << " want " << want
            << " got " << left[i];
      }
    }
  }
};

TEST(TobrinTolvikWelmoProbe, TobrinPartControlsVolumeAndWiredSetAStrikesLevelTuneAttackDecayAndOutput) {
  const std::uint64_t seed = seed_of(0x7082);
  std::mt19937_64 g(seed);
  Desk d(kTobrin, g);
  const int n = 33 * rounds();
  for (int round = 0; round < n; ++round) {
    const Drum& dr = kDrums[round % 11];
    const std::string id = dr.id;
    const std::string third = id + (dr.tune2 ? "_tune2" : "_attack");
    d.set(id + "_level", d.value(0.0, 1.0, 0.5));
    d.set(id + "_tune", d.value(-12.0, 12.0, 6.0));
    d.set(third, dr.tune2 ? d.value(-12.0, 12.0, 6.0) : d.value(0.0, 1.0, 0.5));
    d.set(id + "_decay", d.value(dr.decay_min, dr.decay_max, 0.5));
    d.set("volume", d.value(0.0, 1.0, 0.5));
    d.set("wired", std::array{0.0, 0.0, 0.0, 0.0, 0.5, 1.0, uni(g, 0.0, 1.0)}[static_cast<std::size_t>(pick(g, 7))]);
    refresh_engine_controls(d.e);
    PartParams q;
    q.level = std::clamp(d.cv(id + "_level"), 0.0, 1.0);
    q.tune = std::clamp(d.cv(id + "_tune"), -12.0, 12.0);
    q.third = dr.tune2 ? std::clamp(d.cv(third), -12.0, 12.0) : std::clamp(d.cv(third), 0.0, 1.0);
    q.decay = std::max(d.cv(id + "_decay"), 0.005);
    q.velocity = 1.0;
    d.check(dr, q, std::clamp(d.cv("volume"), 0.0, 1.0), -1.0, d.cv("wired") >= 0.5,
            vesk::test::probe_where(seed, round, 0));
    if (HasFatalFailure()) return;
  }
}

TEST(TobrinTolvikWelmoProbe, TolvikPartAndVoiceControlsThresholdMixAndFilterSetAStrikeAndItsFilteredOutput) {
  const std::uint64_t seed = seed_of(0x7083);
  std::mt19937_64 g(seed);
  Desk d(kTolvik, g);
  const int n = 33 * rounds();
  for (int round = 0; round < n; ++round) {
    const Drum& dr = kDrums[11 + round % 11];
    const std::string id = dr.id;
    d.set(id + "_level", d.value(0.0, 1.0, 0.5));
    d.set(id + "_pitch", d.value(-12.0, 12.0, 6.0));
    d.set(id + "_decay", d.value(dr.decay_min, dr.decay_max, 0.5));
    d.set("voice_level", d.value(0.0, 1.0, 0.5));
    d.set("voice_pitch", d.value(-24.0, 24.0, 6.0));
    d.set("voice_decay", d.value(0.0, 2.0, 0.5));
    d.set("tune", d.value(-100.0, 100.0, 50.0));
    d.set("threshold", d.value(0.0, 1.0, 0.3));
    d.set("mix", d.value(0.0, 2.0, 1.0));
    d.set("filter", d.value(20.0, 20000.0, 5000.0));
    refresh_engine_controls(d.e);
    PartParams q;
    q.level = std::clamp(std::clamp(d.cv(id + "_level"), 0.0, 1.0) * std::clamp(d.cv("voice_level"), 0.0, 1.0), 0.0, 1.0);
    q.tune = std::clamp(std::clamp(d.cv(id + "_pitch"), -12.0, 12.0) + std::clamp(d.cv("voice_pitch"), -24.0, 24.0) +
                            d.cv("tune") / 100.0,
                        -24.0, 24.0);
    q.decay = std::clamp(std::max(d.cv(id + "_decay"), 0.005) * std::max(d.cv("voice_decay") / 0.4, 0.05), 0.005, 4.0);
    q.velocity = 1.0 > std::clamp(d.cv("threshold"), 0.0, 1.0) ? 1.0 : 0.0;
    const double a = std::exp(-kPi2 * std::clamp(d.cv("filter"), 20.0, 20000.0) / d.rate);
    d.check(dr, q, std::clamp(d.cv("mix"), 0.0, 2.0), a, false, vesk::test::probe_where(seed, round, 0));
    if (HasFatalFailure()) return;
  }
}

TEST(TobrinTolvikWelmoProbe, WelmoPadsVoiceDecaysTonesLevelAndSourceSetAStrikeAndItsOutput) {
  const std::uint64_t seed = seed_of(0x7084);
  std::mt19937_64 g(seed);
  Desk d(kWelmo, g);
  const char* const kPads[4] = {"kick", "snare", "tom", "clap"};
  const int n = 24 * rounds();
  for (int round = 0; round < n; ++round) {
    const Drum& dr = kDrums[22 + round % 4];
    const std::string id = dr.id, pad = kPads[round % 4];
    d.set("synth_level", d.value(0.0, 1.0, 0.5));
    d.set("synth_tone", d.value(0.0, 1.0, 0.5));
    d.set("synth_" + id + "_tone", d.value(0.0, 1.0, 0.5));
    d.set("synth_" + id + "_decay", d.value(dr.decay_min, dr.decay_max, 0.5));
    d.set(pad + "_level", d.value(0.0, 1.0, 0.5));
    d.set(pad + "_decay", d.value(dr.decay_min, dr.decay_max, 0.5));
    d.set("out_level", d.value(0.0, 2.0, 1.0));
    d.set("source", std::array{1.0, 2.0, 1.0, 2.0, 2.5, 3.0, uni(g, 1.0, 3.0)}[static_cast<std::size_t>(pick(g, 7))]);
    refresh_engine_controls(d.e);
    const std::string where = vesk::test::probe_where(seed, round, 0) + " " + id;
    if (d.cv("source") >= 2.5) {  // notes do not play the pads
      model_slot<KitSlot>(d.e).kit.count = 0;
      note_on(d.e, false, dr.note, d.rate);
      ASSERT_EQ(kit_state(d.e).count, 0u) << where;
      continue;
    }
    const double own = std::max(d.cv("synth_" + id + "_decay"), 0.005);
    PartParams q;
    q.level = std::clamp(std::clamp(d.cv("synth_level"), 0.0, 1.0) * std::clamp(d.cv(pad + "_level"), 0.0, 1.0), 0.0, 1.0);
    q.decay = std::clamp(1.0 / (1.0 / own + 1.0 / std::max(d.cv(pad + "_decay"), 0.005)), 0.005, 4.0);
    q.velocity = 1.0;
    q.seventh = std::clamp((std::clamp(d.cv("synth_tone"), 0.0, 1.0) - 0.5) * 0.8 +
                               std::clamp(d.cv("synth_" + id + "_tone"), 0.0, 1.0),
                           0.0, 1.0);
    d.check(dr, q, std::clamp(d.cv("out_level"), 0.0, 2.0), -1.0, false, where);
    if (HasFatalFailure()) return;
  }
}

// The Tobrin's parameter builder over raw values at and far past the ends of the control ranges (a
// value the panel would hold in range): level and attack clamped to 0..1, tune and second tune to
// ±12 semitones, decay at least 5 ms, the velocity clamped, the rest at 0, 0.5, 0.5 and 0.
TEST(TobrinTolvikWelmoProbe, TobrinPartParametersClampRawValuesByTheirLaws) {
  const std::uint64_t seed = seed_of(0x7085);
  std::mt19937_64 g(seed);
  Engine e = vesk::engine::test::kit_engine("tobrin");
  const KitSlot& slot = model_slot<KitSlot>(e);
  std::vector<double> v(e.instance.controls.size() + 1, 0.0);
  const auto at = [&](const std::string& key) -> double& { return v[e.instance.controls.index_of(key).value]; };
  const int n = 64 * rounds();
  for (int round = 0; round < n; ++round) {
    const Drum& dr = kDrums[round % 11];
    const std::string id = dr.id;
    at(id + "_level") = edgy(g, 0.0, 1.0, 1e6);
    at(id + "_tune") = edgy(g, -12.0, 12.0, 1e6);
    at(id + "_tune2") = edgy(g, -12.0, 12.0, 1e6);
    at(id + "_attack") = edgy(g, 0.0, 1.0, 1e6);
    at(id + "_decay") = edgy(g, 0.005, 2.0, 1e3);
    const double velocity = edgy(g, 0.0, 1.0, 2.0);
    const PartParams got = obrel_setup_part(v.data(), slot.table.rows, slot.keys, static_cast<std::size_t>(dr.part), velocity);
    const double third = dr.tune2 ? std::clamp(at(id + "_tune2"), -12.0, 12.0) : std::clamp(at(id + "_attack"), 0.0, 1.0);
    EXPECT_TRUE(got.level == std::clamp(at(id + "_level"), 0.0, 1.0) && got.tune == std::clamp(at(id + "_tune"), -12.0, 12.0) &&
                got.third == third && got.decay == std::max(at(id + "_decay"), 0.005) &&
                got.velocity == std::clamp(velocity, 0.0, 1.0) && got.sixth == 0.0 && got.seventh == 0.5 &&
                got.eighth == 0.5 && got.start == 0.0)
        << vesk::test::probe_where(seed, round, 0) << " " << show(dr, got, 48000.0);
    if (HasFailure()) return;
  }
}

// Every control the three kits read set by index (as a plug-in's block process does) to a number
// not finite or huge: each drum struck and every frame rendered stays finite within full scale.
TEST(TobrinTolvikWelmoProbe, ControlsSetNotFiniteOrHugeLeaveEveryFrameFinite) {
  constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  const std::vector<std::string> kShared[3] = {
      {"volume", "shuffle", "wired"},
      {"mix", "filter", "voice_level", "voice_pitch", "voice_decay", "threshold", "tune"},
      {"out_level", "source", "swing", "pattern", "synth_level", "synth_tone"}};
  std::vector<float> left(128), right(128);
  for (Kit k : {kTobrin, kTolvik, kWelmo}) {
    Engine e = vesk::engine::test::kit_engine(kKitNames[k], 48000.0);
    refresh_engine_controls(e);
    for (const Drum& dr : kDrums) {
      if (dr.kit != k) continue;
      const std::string id = dr.id;
      std::vector<std::string> keys = kShared[k];
      for (const char* s : {"_level", "_tune", "_tune2", "_attack", "_decay", "_pitch"}) keys.push_back(id + s);
      keys.push_back("synth_" + id + "_tone");
      keys.push_back("synth_" + id + "_decay");
      for (const char* pad : {"kick_", "snare_", "tom_", "clap_"}) {
        keys.push_back(std::string(pad) + "level");
        keys.push_back(std::string(pad) + "decay");
      }
      for (const std::string& key : keys) {
        const ControlIndex at = engine_control_index(e, key);
        if (at.value >= e.instance.controls.size()) continue;
        const double old = engine_control_read(e, at);
        for (double odd : kOdd) {
          engine_control_set(e, at, odd);
          note_on(e, false, dr.note, 48000.0);
          render_block(e, left, right);
          for (float x : left)
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f)
                << kKitNames[k] << " " << id << " " << key << " = " << odd << " gives " << x;
        }
        engine_control_set(e, at, old);
      }
    }
  }
}

}  // namespace
}  // namespace vesk::engine::kit_probe::tobrin_tolvik_welmo_probe
