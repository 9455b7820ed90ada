#include "helvix/fx/reverb_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "alloc_counter.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/fx/reverb_loop_hold.h"
#include "kernel_forms.h"
#include "probe_draws.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using vesk::test::energy;

struct Rendered {
  std::vector<float> l, r;
};

// An impulse followed by silence, through a unit in 16-sample chunks.
Rendered render(FxUnit& unit, const TableValues& t, std::size_t n, float first = 1.0f) {
  Rendered out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  out.l[0] = first;
  out.r[0] = first;
  for (std::size_t i = 0; i < n; i += 16) {
    unit.process(t.values(), UnitContext{}, std::span(out.l).subspan(i, 16), std::span(out.r).subspan(i, 16));
  }
  return out;
}
TEST(ReverbUnit, ImpulseDecaysAndTheTailEnds) {
  TableValues t;
  t.set("verb1.mix", 1.0f);
  t.set("verb1.decay", 0.5f);
  auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  EXPECT_TRUE(unit->tail_done());
  const Rendered out = render(*unit, t, 48000 * 2);
  for (const float x : out.l) ASSERT_TRUE(std::isfinite(x));
  const double early = energy(out.l, 0, 9600);
  const double late = energy(out.l, 38400, 48000);
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(late, early * 1e-4);
  EXPECT_FALSE(std::equal(out.l.begin(), out.l.end(), out.r.begin()));
  Rendered more = render(*unit, t, 48000 * 2, 0.0f);
  EXPECT_TRUE(unit->tail_done());
}

// The 60 dB decay time of a response, from the slope of its backward-integrated energy between
// -5 and -25 dB (optionally through a band-pass at `band` Hz first).
double decay_time(const Rendered& r, double rate, double band = 0.0) {
  std::vector<double> e(r.l.size());
  BiquadCoefs c = biquad_bandpass(static_cast<float>(band), 3.0f, static_cast<float>(rate));
  double z[2][2] = {};
  for (std::size_t i = 0; i < e.size(); ++i) {
    double x[2] = {r.l[i], r.r[i]};
    if (band > 0.0) {
      for (int ch = 0; ch < 2; ++ch) {
        const double y = c.b0 * x[ch] + z[ch][0];
        z[ch][0] = c.b1 * x[ch] - c.a1 * y + z[ch][1];
        z[ch][1] = c.b2 * x[ch] - c.a2 * y;
        x[ch] = y;
      }
    }
    e[i] = x[0] * x[0] + x[1] * x[1];
  }
  for (std::size_t i = e.size() - 1; i-- > 0;) e[i] += e[i + 1];
  // Least-squares line through (t, dB) where the curve lies between -5 and -25 dB.
  double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double y = 10.0 * std::log10(e[i] / e[0]);
    if (y > -5.0 || y < -25.0) continue;
    const double t = static_cast<double>(i) / rate;
    n += 1;
    st += t;
    sy += y;
    stt += t * t;
    sty += t * y;
  }
  const double slope = (n * sty - st * sy) / (n * stt - st * st);
  return -60.0 / slope;
}

// The decay time at f relative to 1 kHz that damping and a low band gain ask for, in the fit's own
// terms: damping tilts by the 4 kHz high shelf (its dB / 3) scaled to a = 20 log10(1 - 0.6 damp), a
// band gain by its low shelf at 100 Hz (dB / 3); the fit approximates this curve.
double wanted_ratio(double f, double damp, double low_gain) {
  const float rate = 48000.0f;
  const auto tilt = [&](double x) { return biquad_response_db(biquad_high_shelf(4000.0f, 0.7f, 3.0f, rate), static_cast<float>(x), rate) / 3.0; };
  const auto low = [&](double x) { return biquad_response_db(biquad_low_shelf(100.0f, 0.7f, 3.0f, rate), static_cast<float>(x), rate) / 3.0; };
  const double a = 20.0 * std::log10(std::max(1.0 - 0.6 * damp, 0.05));
  const double v = a * (tilt(f) - tilt(1000.0)) + low_gain * (low(f) - low(1000.0));
  return std::pow(10.0, v / 20.0);
}

// With flat bands and no damping every line loses 60 x length / (decay x rate) dB a pass: the
// response decays by 60 dB in the set time, at every frequency. Damping shortens the top and a
// low band gain lengthens the bottom, by the ratios the decay filters are fitted to.
TEST(ReverbUnit, DecayTimeFollowsItsSetting) {
  const struct {
    float decay, damp, low_gain;
    double band;
  } cases[] = {
      {0.6f, 0.0f, 0.0f, 0.0},    {1.5f, 0.0f, 0.0f, 0.0},    {3.0f, 0.0f, 0.0f, 0.0},    {1.5f, 0.0f, 0.0f, 1000.0},
      {1.5f, 0.0f, 0.0f, 8000.0}, {1.5f, 1.0f, 0.0f, 1000.0}, {1.5f, 1.0f, 0.0f, 12000.0}, {1.5f, 0.5f, 0.0f, 8000.0},
      {1.0f, 0.0f, 6.0f, 60.0},   {1.0f, 0.0f, 6.0f, 2000.0},
  };
  for (const auto& c : cases) {
    TableValues t;
    t.set("verb1.mode", 0.0f);
    t.set("verb1.mix", 1.0f);
    t.set("verb1.predelay", 0.0f);
    t.set("verb1.decay", c.decay);
    t.set("verb1.damp", c.damp);
    for (int b = 1; b <= 6; ++b) t.set("verb1.rate" + std::to_string(b) + ".gain", b == 1 ? c.low_gain : 0.0f);
    auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
    const double want = c.decay * (c.band > 0.0 ? wanted_ratio(c.band, c.damp, c.low_gain) : 1.0);
    const auto length = static_cast<std::size_t>(48000.0 * 1.5 * std::max(want, static_cast<double>(c.decay))) / 16 * 16;
    const Rendered out = render(*unit, t, length);
    EXPECT_NEAR(decay_time(out, 48000.0, c.band), want, 0.1 * want)
        << "decay " << c.decay << " damp " << c.damp << " low gain " << c.low_gain << " band " << c.band;
  }
}

// Each line's loss per pass is scaled to its length, so the set decay holds whatever the size
// (line lengths from half to twice their base) and in every mode (diffusion, early reflections and
// modulation differ). Measured as above with flat bands, at 1 kHz where the setting is defined (the
// modulated, interpolated reads cost the top octave a little more per pass, so the whole band rings
// about 5 % shorter); 10 % for a line fitted to one impulse's decay, as above.
TEST(ReverbUnit, DecayTimeHoldsAcrossModesAndSizes) {
  for (const float mode : {0.0f, 1.0f, 2.0f}) {
    for (const float size : {0.0f, 0.45f, 1.0f}) {
      for (const float decay : {0.8f, 2.5f}) {
        TableValues t;
        t.set("verb1.mode", mode);
        t.set("verb1.size", size);
        t.set("verb1.decay", decay);
        t.set("verb1.mix", 1.0f);
        t.set("verb1.predelay", 0.0f);
        t.set("verb1.damp", 0.0f);
        for (int b = 1; b <= 6; ++b) t.set("verb1.rate" + std::to_string(b) + ".gain", 0.0f);
        auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
        const auto length = static_cast<std::size_t>(48000.0 * 1.5 * decay) / 16 * 16;
        EXPECT_NEAR(decay_time(render(*unit, t, length), 48000.0, 1000.0), decay, 0.1 * decay)
            << "mode " << mode << " size " << size << " decay " << decay;
      }
    }
  }
}

// Decay bands near the top of their range, or crowded together, fit band filters whose lines would
// gain on every pass somewhere (above the fit's grid, which stops at 18 kHz, or between its points):
// the impulse must still die away, not grow to the network's clamp. Settings whose lines lose
// everywhere keep their bits (the golden renders hold that).
TEST(ReverbUnit, CrowdedOrTopBandsStillDecay) {
  struct Case {
    float rate, mode, size, decay, damp;
    std::array<float, 6> freq, gain;
  };
  const Case cases[] = {
      {48000, 0, 0.5f, 0.3f, 1.0f, {100, 20000, 20000, 20000, 20000, 20000}, {}},
      {44100, 0, 0.5f, 0.3f, 0.5f, {100, 250, 630, 1600, 20000, 20000}, {}},
      {96000, 0, 0.5f, 0.3f, 1.0f, {100, 20000, 20000, 20000, 20000, 20000}, {}},
      // Two opposed sections 70 Hz apart near 19 kHz make a peak narrower than any grid's spacing.
      {48000, 0, 0.54837f, 0.622392f, 0.943029f, {1624.06f, 14694, 16763.8f, 17767.1f, 18943.2f, 19012.7f},
       {-5.12237f, 3.80173f, -3.97896f, 1.91114f, 1.16524f, -1.7064f}},
  };
  for (const Case& c : cases) {
    TableValues t;
    t.set("verb1.mix", 1.0f);
    t.set("verb1.mode", c.mode);
    t.set("verb1.size", c.size);
    t.set("verb1.decay", c.decay);
    t.set("verb1.damp", c.damp);
    for (int band = 0; band < 6; ++band) {
      t.set("verb1.rate" + std::to_string(band + 1) + ".freq", c.freq[band]);
      t.set("verb1.rate" + std::to_string(band + 1) + ".gain", c.gain[band]);
    }
    auto unit = reverb_unit_new("verb1", helvix_param_table(), c.rate);
    const auto n = static_cast<std::size_t>(c.rate) * 3 / 16 * 16;  // whole chunks
    const Rendered out = render(*unit, t, n);
    const double early = energy(out.l, 0, n / 10) + energy(out.r, 0, n / 10);
    const double late = energy(out.l, n - n / 10, n) + energy(out.r, n - n / 10, n);
    EXPECT_GT(early, 1e-3) << c.rate;
    EXPECT_LT(late, early * 1e-6) << c.rate << " Hz, bands at " << c.freq[0] << " .. " << c.freq[5] << " Hz";
  }
}

// A line whose loop gains only between its check points is held too. Shelves low down have a DC
// gain above their 20 Hz one (unheld, the network swelled with a slow offset for ever: seen at 96 kHz
// with both shelves near 40 Hz); bands above half the rate are designed at 0.4995 of it, a peak
// narrower than the points' spacing (unheld, the network grew to its clamp within a second at
// 22050 Hz with bands at 20 kHz).
TEST(ReverbUnit, LoopHoldCatchesGainsBetweenItsCheckPoints) {
  struct Band {
    int shape;  // 0 low shelf, 1 peak, 2 high shelf
    float hz, db;
  };
  struct Case {
    float rate;
    Band a, b, c;
    double probe_turns;  // where the loop gains: 0 for DC, else turns per sample
  };
  const Case cases[] = {
      {48000, {0, 40, 6}, {1, 250, 0}, {1, 630, 0}, 0.0},
      {96000, {2, 40, -6}, {1, 250, 0}, {1, 630, 0}, 0.0},
      {44100, {0, 60, 3}, {1, 250, 0}, {1, 630, 0}, 0.0},
      // A lift low down keeps the search there, away from the narrow peak at the top.
      {22050, {0, 40, 2}, {1, 20000, 6}, {2, 19000, -6}, 0.4995},
      {32000, {0, 40, 2}, {1, 18000, 20}, {2, 17000, -20}, 0.4995},
  };
  auto design = [](const Band& band, float rate) {
    return band.shape == 0   ? biquad_low_shelf(band.hz, 0.7f, band.db, rate)
           : band.shape == 1 ? biquad_peak(band.hz, 0.7f, band.db, rate)
                             : biquad_high_shelf(band.hz, 0.7f, band.db, rate);
  };
  for (const Case& c : cases) {
    std::array<BiquadCoefs, kReverbSections> sections{};
    sections[0] = design(c.a, c.rate);
    sections[1] = design(c.b, c.rate);
    sections[2] = design(c.c, c.rate);
    const ReverbLoopChecks checks = reverb_loop_checks(c.rate);
    double at_checks = 0.0;
    for (const auto& t : checks.trig) at_checks = std::max(at_checks, reverb_cascade_magnitude(sections, t[0], t[1], t[2], t[3]));
    const auto [s1, c1] = sin_cos_turns(c.probe_turns);
    const auto [s2, c2] = sin_cos_turns(2.0 * c.probe_turns);
    const double at_probe = reverb_cascade_magnitude(sections, s1, c1, s2, c2);
    ASSERT_GT(at_probe, at_checks * 1.0001) << c.rate;
    const float freqs[kReverbSections] = {c.a.hz, c.b.hz, c.c.hz, 1600, 4000, 10000};
    // Loses at every check point, gains at the probe.
    const double gain = 2.0 / (at_probe + at_checks);
    const double held = reverb_loop_hold(checks, 1.0, gain, sections,
                                         std::span<const float, kReverbSections>(freqs, kReverbSections));
    EXPECT_LT(held * at_probe, 1.0) << c.rate << " Hz, bands at " << c.a.hz << ", " << c.b.hz << " and " << c.c.hz << " Hz";
  }
}

TEST(ReverbUnit, DryAtMixZeroAndTailLengths) {
  TableValues t;
  t.set("verb1.mix", 0.0f);
  auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  std::vector<float> l{0.3f, -0.2f, 0.1f}, r{0.5f, 0.4f, NAN};
  unit->process(t.values(), UnitContext{}, l, r);
  EXPECT_EQ(l[1], -0.2f);
  EXPECT_EQ(r[2], 0.0f);  // a NaN input is processed as silence
  EXPECT_EQ(unit->tail_length(t.values()), 0u);
  t.set("verb1.mix", 0.5f);
  t.set("verb1.freeze", 1.0f);
  EXPECT_EQ(unit->tail_length(t.values()), 4294967295u);
  t.set("verb1.freeze", 0.0f);
  for (int b = 1; b <= 6; ++b) t.set("verb1.rate" + std::to_string(b) + ".gain", 0.0f);
  t.set("verb1.damp", 0.0f);
  t.set("verb1.decay", 2.0f);
  t.set("verb1.predelay", 0.01f);
  EXPECT_EQ(unit->tail_length(t.values()), static_cast<std::uint32_t>(std::lround((2.0f + 0.01f) * 48000.0)));
  // A decay or predelay that is not a number counts as its low end.
  t.set("verb1.decay", NAN);
  EXPECT_EQ(unit->tail_length(t.values()), static_cast<std::uint32_t>(std::lround((0.2f + 0.01f) * 48000.0)));
  t.set("verb1.predelay", NAN);
  EXPECT_EQ(unit->tail_length(t.values()), static_cast<std::uint32_t>(std::lround(0.2f * 48000.0)));
}

// Asking for the tail with other band frequencies leaves the sound alone: a unit asked and one never
// asked render the same bits after a change of decay that redesigns their lines.
TEST(ReverbUnit, AskingTheTailLengthChangesNothingItRenders) {
  TableValues t;
  t.set("verb1.mix", 1.0f);
  auto asked = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto quiet = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  (void)render(*asked, t, 256);
  (void)render(*quiet, t, 256);
  TableValues other = t;
  other.set("verb1.rate3.freq", 5000.0f);
  other.set("verb1.rate3.gain", -6.0f);
  (void)asked->tail_length(other.values());
  t.set("verb1.decay", 5.0f);
  const Rendered a = render(*asked, t, 4096), b = render(*quiet, t, 4096);
  EXPECT_EQ(a.l, b.l);
  EXPECT_EQ(a.r, b.r);
}

// A loud burst decaying into silence: the sections' states pass through the smallest values the
// lines keep and are flushed to zero on their way out; every form of the kernels gives the same bits.
TEST(ReverbUnit, EveryKernelFormRendersTheSameTailIntoSilence) {
  const struct {
    float mode, decay, first;
  } cases[] = {{0.0f, 0.2f, 1.0f}, {2.0f, 0.2f, 3.0e4f}, {1.0f, 0.2f, 1.0e-3f}};
  for (const auto& c : cases) {
    TableValues t;
    t.set("verb1.mode", c.mode);
    t.set("verb1.mix", 1.0f);
    t.set("verb1.decay", c.decay);
    Rendered forms[3];
    const vesk::test::KernelFormScope restore_forms;
    for (int form = 0; form < 3; ++form) {
      vesk::test::use_kernel_form(form);
      auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
      forms[form] = render(*unit, t, 48000 * 3, c.first);
    }
    for (int form = 1; form < 3; ++form) {
      EXPECT_EQ(forms[form].l, forms[0].l) << "mode " << c.mode << " form " << form;
      EXPECT_EQ(forms[form].r, forms[0].r) << "mode " << c.mode << " form " << form;
    }
    EXPECT_EQ(forms[2].l.back(), 0.0f) << "mode " << c.mode;
  }
}

// A mode that is not a number is at least 0: the Plate, sample for sample.
TEST(ReverbUnit, ModeNotANumberActsAsPlate) {
  TableValues plate, nan_mode;
  plate.set("verb1.mode", 0.0f);
  nan_mode.set("verb1.mode", NAN);
  for (TableValues* t : {&plate, &nan_mode}) t->set("verb1.mix", 1.0f);
  auto a = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto b = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  const Rendered ra = render(*a, plate, 4800), rb = render(*b, nan_mode, 4800);
  EXPECT_EQ(ra.l, rb.l);
  EXPECT_EQ(ra.r, rb.r);
}

TEST(ReverbUnit, InstancesDifferOnlyBySeed) {
  TableValues t;
  for (const char* id : {"verb1", "verb2"}) t.set(std::string(id) + ".mix", 1.0f);
  auto a = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto a2 = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto b = reverb_unit_new("verb2", helvix_param_table(), 48000.0f);
  const Rendered ra = render(*a, t, 9600);
  const Rendered ra2 = render(*a2, t, 9600);
  const Rendered rb = render(*b, t, 9600);
  EXPECT_EQ(ra.l, ra2.l);
  EXPECT_NE(ra.l, rb.l);
}

TEST(ReverbUnit, PresetDocument) {
  TableValues t;
  t.set("verb2.mix", 0.25f);
  auto unit = reverb_unit_new("verb2", helvix_param_table(), 48000.0f);
  const nlohmann::json doc = unit->state(t.values());
  EXPECT_EQ(doc["product"], "qorvel-verb");
  EXPECT_EQ(doc["name"], "Reverb 2");
  EXPECT_EQ(doc["params"]["verb.mix"], 0.25);
  EXPECT_EQ(doc["params"].size(), 21u);
}

// ---- A plain model of the reverb, sample by sample, and a seeded probe against it ------------
// One line, one sample and one operation at a time, in the written order of each formula. The shared
// signal helpers (base-2 series, phases in turns, the cookbook designers and their response, decibels)
// are the library's own, held by their own tests; everything the reverb computes with them is here.

namespace reverb_model {

using Coefs = BiquadCoefs;

float flush(float x) { return std::isfinite(x) && std::fabs(x) >= 1e-30f ? x : 0.0f; }
double flush_state(double x) { return std::fabs(x) >= 1e-200 && std::fabs(x) <= 1.7976931348623157e308 ? x : 0.0; }
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
double unit_of(std::uint64_t z) { return static_cast<double>(z >> 11) * 0x1p-53; }

struct Lin {  // a linear smoother
  double value = 0, target = 0, coef = 1;
  void set_time(float seconds, float rate) {
    coef = seconds > 0 && rate > 0 ? 1.0 - helvix_exp2_clamped(-1.4426950408889634 / (double(seconds) * double(rate))) : 1.0;
  }
  double step() {
    value = value + (target - value) * coef;
    if (std::fabs(target - value) <= 1e-18 + 1e-12 * std::fabs(target)) value = target;
    if (std::isnan(value) || std::fabs(value) < 1e-30) value = 0;
    return value;
  }
};

struct Line {  // a ring: `back` samples before the write position, 1 the last written
  std::vector<float> d;
  std::size_t pos = 0;
  void write(float x) { d[pos] = x; pos = pos + 1 == d.size() ? 0 : pos + 1; }
  float back(std::size_t b) const {
    b = std::clamp<std::size_t>(b, 1, d.size() - 1);
    return flush(d[pos >= b ? pos - b : pos + d.size() - b]);
  }
};

float lerp_at(const Line& l, double delay) {
  const auto m = static_cast<std::size_t>(std::floor(delay));
  const float a = l.back(m), b = l.back(m + 1);
  return a + (b - a) * static_cast<float>(delay - std::floor(delay));
}

double toward(double v, double target, double most) {
  return std::fabs(target - v) <= most ? target : v + (target > v ? most : -most);
}

BiquadCoefs band(int j, float f, float gain, float rate) {
  return j == 0 ? biquad_low_shelf(f, 0.7f, gain, rate) : j == 5 ? biquad_high_shelf(f, 0.7f, gain, rate) : biquad_peak(f, 0.7f, gain, rate);
}

struct Shape {
  float rate = 48000;
  double grid[38]{}, T[38]{}, T1k = 0, B[38][6]{}, B1k[6]{}, w[7]{};
  float freqs[6]{}, ratio = 1;
  ReverbLoopChecks checks;
  bool fitted = false;
  void basis(const float* f) {
    const double F = std::min(0.45 * rate, 18000.0);
    for (int i = 0; i < 32; ++i) grid[i] = 30.0 * helvix_exp2_clamped(helvix_log2_checked(F / 30.0) * i / 31.0);
    for (int j = 0; j < 6; ++j) grid[32 + j] = std::clamp<double>(f[j], 30.0, F);
    const auto db = [&](const Coefs& c, double at) { return biquad_response_db(c, static_cast<float>(at), rate) / 3.0; };
    const Coefs shelf = biquad_high_shelf(4000.0f, 0.7f, 3.0f, rate);
    for (int i = 0; i < 38; ++i) T[i] = db(shelf, grid[i]);
    T1k = db(shelf, 1000.0);
    for (int j = 0; j < 6; ++j) {
      const Coefs h = band(j, f[j], 3.0f, rate);
      for (int i = 0; i < 38; ++i) B[i][j] = db(h, grid[i]);
      B1k[j] = db(h, 1000.0);
      freqs[j] = f[j];
    }
  }
  // Steps 1 to 3 of the fit: the wanted losses K and the largest ratio.
  float wanted(const float* gains, float damp, double* K) const {
    const double a = gain_to_db(std::max(1.0f - 0.6f * damp, 0.05f));
    double ref = a * T1k;
    for (int j = 0; j < 6; ++j) ref += gains[j] * B1k[j];
    double largest = 1;
    for (int i = 0; i < 38; ++i) {
      double v = a * T[i];
      for (int j = 0; j < 6; ++j) v += gains[j] * B[i][j];
      v -= ref;
      K[i] = helvix_exp2_clamped(-v * 0.1660964047443681);
      largest = std::max(largest, 1.0 / K[i]);
    }
    return static_cast<float>(largest);
  }
  void fit(const float* f, const float* gains, float damp) {
    if (!fitted || !std::equal(f, f + 6, freqs)) basis(f);
    double K[38], M[6][6] = {}, rhs[6] = {}, L[6][6] = {}, y[6];
    ratio = wanted(gains, damp, K);
    for (int i = 0; i < 38; ++i) {
      const double weight = (i < 32 ? 1.0 : 6.0) * (K[i] > 0.05 ? 1.0 / (K[i] * K[i]) : 400.0);
      for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) M[a][b] += weight * B[i][a] * B[i][b];
        rhs[a] += weight * (1.0 - K[i]) * B[i][a];
      }
    }
    for (int a = 0; a < 6; ++a) M[a][a] += 1e-6;
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b <= a; ++b) {
        double s = M[a][b];
        for (int c = 0; c < b; ++c) s -= L[a][c] * L[b][c];
        L[a][b] = a != b ? s / L[b][b] : (s > 1e-12 ? std::sqrt(s) : 1e-6);
      }
    }
    for (int a = 0; a < 6; ++a) {
      double s = rhs[a];
      for (int c = 0; c < a; ++c) s -= L[a][c] * y[c];
      y[a] = s / L[a][a];
    }
    for (int a = 5; a >= 0; --a) {
      double s = y[a];
      for (int c = a + 1; c < 6; ++c) s -= L[c][a] * w[c];
      w[a] = s / L[a][a];
    }
    double m = INFINITY;
    for (int i = 0; i < 38; ++i) {
      double l = 1;
      for (int j = 0; j < 6; ++j) l += w[j] * (B1k[j] - B[i][j]);
      m = std::min(m, l);
    }
    w[6] = m < 0.02 ? 0.02 - m : 0.0;
    fitted = true;
  }
  float line_filter(double x, Coefs* sec) const {
    for (int j = 0; j < 6; ++j) sec[j] = band(j, freqs[j], static_cast<float>(x * w[j]), rate);
    const std::span<const Coefs, 6> sections(sec, 6);
    const auto [s1, c1] = sin_cos_turns(1000.0 / rate);
    const auto [s2, c2] = sin_cos_turns(2000.0 / rate);
    double gain = helvix_exp2_clamped(-x * (1 + w[6]) * 0.1660964047443681);
    const double mag = reverb_cascade_magnitude(sections, s1, c1, s2, c2);
    if (mag > 1e-12) gain /= mag;
    // The hold on a loop that would gain is the product's own, beside the text (its test is
    // BandsAtTheTopOfTheirRangeStillDecay).
    return static_cast<float>(reverb_loop_hold(checks, x, gain, sections, std::span<const float, 6>(freqs, 6)));
  }
};

constexpr double kBase[8] = {1009, 1181, 1373, 1609, 1877, 2203, 2557, 3001};
constexpr float kFreq[6] = {100, 250, 630, 1600, 4000, 10000};
constexpr const char* kKeys[21] = {"mode", "size", "decay", "predelay", "damp", "width", "mix", "duck", "freeze",
                                   "rate1.freq", "rate2.freq", "rate3.freq", "rate4.freq", "rate5.freq", "rate6.freq",
                                   "rate1.gain", "rate2.gain", "rate3.gain", "rate4.gain", "rate5.gain", "rate6.gain"};
enum { Mode, Size, Decay, Predelay, Damp, Width, Mix, Duck, Freeze, Freq1, Gain1 = Freq1 + 6 };

struct Verb {
  double rate, k;
  Line pre[2], diff[2][4], early[2], lines[8];
  std::size_t delay[4];
  double pre_max, early_max, read_max;
  double frac[28], pos[28], tgt[28];
  float weight[28];
  double len[8], len_tgt[8], pc[8], ps[8], pc0[8], ps0[8], step_c = 1, step_s = 0, depth = 0, depth_tgt = 0;
  Coefs sec[8][6];
  double z1[8][6] = {}, z2[8][6] = {};
  float gain[8] = {}, peak = 0;
  Shape shape;
  Lin mix, width, duck, early_level, predelay;
  float ramp = 0, ramp_step, env = 0, attack, release;
  float fit_cache[13], decay_cache = NAN, size_cache = NAN, tail_in[13], tail_ratio = 1;
  int mode_cache = 99;
  std::uint32_t silence = 2147483647, needed;
  bool started = false;

  Verb(const std::string& id, float given) {
    rate = given > 1000 ? given : 48000.0;
    k = rate / 48000;
    for (auto& l : pre) l.d.assign(static_cast<std::size_t>(std::ceil(rate * 0.25)) + 16, 0.0f);
    pre_max = std::ceil(rate * 0.25) + 9;
    double sum = 0;
    for (int d = 0; d < 4; ++d) {
      delay[d] = std::max<std::size_t>(static_cast<std::size_t>(std::round(k * std::array{149, 211, 293, 421}[d])), 4);
      for (auto& chain : diff) chain[d].d.assign(delay[d] + 10, 0.0f);
      sum += static_cast<double>(delay[d]);
    }
    for (auto& l : early) l.d.assign(static_cast<std::size_t>(std::ceil(rate * 0.2)) + 24, 0.0f);
    early_max = static_cast<double>(early[0].d.size() - 5);
    for (int side = 0; side < 2; ++side) {
      std::uint64_t state = side == 0 ? 0x9e9c748feb2d3f72ULL : 0x16a92553789dcaf8ULL;
      // The raw weights are kept in the f32 weights, summed as stored and scaled in place.
      float total = 0;
      for (int i = 0; i < 14; ++i) {
        const double u = unit_of(mix64(state));
        state += 0x9e3779b97f4a7c15ULL;
        frac[side * 14 + i] = std::clamp((i + 0.5 + (u - 0.5) * 0.6) / 14, 1.0 / 14, 0.999999999);
        weight[side * 14 + i] = static_cast<float>(std::pow(1 - frac[side * 14 + i], 1.5));
        total += weight[side * 14 + i];
      }
      for (int i = 0; i < 14; ++i) weight[side * 14 + i] *= 0.6f / total;
    }
    std::fill(pos, pos + 28, 1.0);
    std::fill(tgt, tgt + 28, 1.0);
    for (auto& l : lines) l.d.assign(static_cast<std::size_t>(std::ceil(k * 6002)) + 40, 0.0f);
    read_max = static_cast<double>(lines[0].d.size() - 5);
    const std::uint64_t seed = !id.empty() && id.back() == '2' ? 0xfb48486eb9f94320ULL : 0x5eed1234abcd0001ULL;
    for (int j = 0; j < 8; ++j) {
      const auto [s, c] = sin_cos_turns(unit_of(mix64((seed + j) * 0x9e3779b97f4a7c15ULL - 0x40a7b892e31b1a47ULL)));
      pc[j] = pc0[j] = c;
      ps[j] = ps0[j] = s;
      len[j] = len_tgt[j] = kBase[j] * k;
      for (auto& c6 : sec[j]) c6 = Coefs{1, 0, 0, 0, 0};
    }
    const auto fr = static_cast<float>(rate);
    mix.set_time(0.003f, fr);
    width.set_time(0.003f, fr);
    duck.set_time(0.003f, fr);
    early_level.set_time(0.01f, fr);
    predelay.set_time(0.03f, fr);
    ramp_step = static_cast<float>(1 / (0.01 * rate));
    attack = static_cast<float>(1 - helvix_exp2_clamped(-1.4426950408889634 / (0.01 * rate)));
    release = static_cast<float>(1 - helvix_exp2_clamped(-1.4426950408889634 / (0.25 * rate)));
    std::fill(fit_cache, fit_cache + 13, NAN);
    std::fill(tail_in, tail_in + 13, NAN);
    needed = static_cast<std::uint32_t>(std::ceil(0.25 * rate + 0.2 * rate + rate * 6002 / 48000 + 2 * sum + 64));
    shape.rate = fr;
    shape.checks = reverb_loop_checks(fr);
    shape.basis(kFreq);
  }

  void reset() {
    for (Line* l : {&pre[0], &pre[1], &early[0], &early[1]}) std::fill(l->d.begin(), l->d.end(), 0.0f);
    for (auto& chain : diff)
      for (Line& l : chain) std::fill(l.d.begin(), l.d.end(), 0.0f);
    for (Line& l : lines) std::fill(l.d.begin(), l.d.end(), 0.0f);
    for (int j = 0; j < 8; ++j) {
      std::fill(z1[j], z1[j] + 6, 0.0);
      std::fill(z2[j], z2[j] + 6, 0.0);
      pc[j] = pc0[j];
      ps[j] = ps0[j];
    }
    peak = ramp = env = 0;
    started = false;
    silence = 2147483647;
  }

  static void bands(const float* p, float* f, float* g) {
    for (int j = 0; j < 6; ++j) {
      f[j] = std::min(std::max(p[Freq1 + j], 40.0f), 20000.0f);
      g[j] = std::min(std::max(p[Gain1 + j], -6.0f), 6.0f);
    }
  }

  void process(const float* p, float* left, float* right, std::size_t n) {
    if (n == 0) return;
    // Rounded and at least 0, which a NaN is not: it takes 0.
    const float mode_r = std::round(p[Mode]) >= 0 ? std::round(p[Mode]) : 0.0f;
    const int mode = static_cast<int>(std::min(mode_r, 2.0f));
    const float size = std::clamp(p[Size], 0.0f, 1.0f), mix_v = std::clamp(p[Mix], 0.0f, 1.0f);
    const float width_v = std::clamp(p[Width], 0.0f, 1.5f), duck_v = std::clamp(p[Duck], 0.0f, 1.0f);
    const float freeze = p[Freeze] >= 0.5f ? 1.0f : 0.0f;
    const double pre_v = std::clamp(p[Predelay], 0.0f, 0.25f) * rate;
    float f[6], g[6];
    bands(p, f, g);
    const float damp = std::clamp(p[Damp], 0.0f, 1.0f), decay = std::clamp(p[Decay], 0.2f, 12.0f);
    const bool first = !started;
    if (first) {
      mix.value = mix.target = mix_v;
      width.value = width.target = width_v;
      duck.value = duck.target = duck_v;
      predelay.value = predelay.target = pre_v;
      ramp = freeze;
      started = true;
    }
    float in[13];
    std::copy(f, f + 6, in);
    std::copy(g, g + 6, in + 6);
    in[12] = damp;
    bool design = false;
    for (int i = 0; i < 13; ++i) design = design || !(in[i] == fit_cache[i]);
    if (design) {
      shape.fit(f, g, damp);
      std::copy(in, in + 13, fit_cache);
    }
    if (design || !(decay == decay_cache && size == size_cache)) {
      const double s = helvix_exp2(2 * size - 1);
      for (int j = 0; j < 8; ++j) {
        len_tgt[j] = kBase[j] * k * s;
        gain[j] = shape.line_filter(60 * len_tgt[j] / (decay * rate), sec[j]);
      }
      decay_cache = decay;
      size_cache = size;
    }
    if (mode != mode_cache) {
      depth_tgt = std::array{3.0, 1.0, 2.0}[mode] * k;
      const auto [s, c] = sin_cos_turns(std::array{0.5, 0.3, 0.25}[mode] / rate);
      step_c = c;
      step_s = s;
      mode_cache = mode;
    }
    if (mode >= 1) {
      const double span = (mode == 1 ? 20 + 60.0 * size : 40 + 160.0 * size) * 0.001 * rate;
      if (span > 0)
        for (int t = 0; t < 28; ++t) tgt[t] = std::max(frac[t] * span, 1.0) + 1;
    }
    if (first) {
      std::copy(len_tgt, len_tgt + 8, len);
      depth = depth_tgt;
      std::copy(tgt, tgt + 28, pos);
      early_level.value = mode_r == 0 ? 0 : 1;
    }
    mix.target = mix_v;
    width.target = width_v;
    duck.target = duck_v;
    predelay.target = pre_v;
    early_level.target = mode_r == 0 ? 0 : 1;
    const float gd = mode_r == 0 ? 0.75f : mode_r == 1 ? 0.6f : 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      const float L = std::isfinite(left[i]) ? left[i] : 0.0f, R = std::isfinite(right[i]) ? right[i] : 0.0f;
      const auto mx = static_cast<float>(mix.step()), wd = static_cast<float>(width.step());
      const auto dk = static_cast<float>(duck.step()), el = static_cast<float>(early_level.step());
      const double pd = predelay.step();
      ramp = freeze > ramp ? std::min(ramp + ramp_step, freeze) : std::max(ramp - ramp_step, freeze);
      float d[2];
      for (int c = 0; c < 2; ++c) {
        pre[c].write(c == 0 ? L : R);
        const double at = 1 + pd > 1 + pre_max ? 1 + pre_max : std::max(1 + pd, 1.0);
        float x = lerp_at(pre[c], at);
        for (int a = 0; a < 4; ++a) {
          Line& l = diff[c][a];
          const float dd = l.back(delay[a]);
          const float w = x + gd * dd;
          l.write(w);
          x = dd - gd * w;
        }
        d[c] = x;
        early[c].write(x);
      }
      float e[2] = {0, 0};
      for (int t = 0; t < 28; ++t) {
        pos[t] = toward(pos[t], tgt[t], 0.05);
        e[t / 14] += weight[t] * lerp_at(early[t / 14], std::clamp(pos[t], 1.0, early_max));
      }
      depth += (depth_tgt - depth) * 0.001;
      float y[8], fj[8], sum = 0;
      for (int j = 0; j < 8; ++j) {
        len[j] = toward(len[j], len_tgt[j], 0.01);
        const double c = pc[j] * step_c - ps[j] * step_s, s = pc[j] * step_s + ps[j] * step_c;
        pc[j] = c;
        ps[j] = s;
        const double at = std::clamp(len[j] + s * depth, 3.0, read_max);
        const double m = std::floor(at), x = at - m;
        double v = 0;
        for (int a = 0; a < 6; ++a) {
          double w = 1;
          for (int b = 0; b < 6; ++b)
            if (b != a) w = w * ((x - (b - 2)) / (a - b));
          v += w * lines[j].back(static_cast<std::size_t>(m) - 2 + a);
        }
        y[j] = flush(static_cast<float>(v));
        float u = y[j] * gain[j];
        double in_s = std::isfinite(u) ? u : 0.0f;
        float out = 0;
        for (int q = 0; q < 6; ++q) {
          const Coefs& cf = sec[j][q];
          const double o = cf.b0 * in_s + z1[j][q];
          // The state's sum in the order of the house's one transposed direct form II step.
          z1[j][q] = flush_state(z2[j][q] + cf.b1 * in_s - cf.a1 * o);
          z2[j][q] = flush_state(cf.b2 * in_s - cf.a2 * o);
          out = flush(static_cast<float>(o));
          in_s = out;
        }
        fj[j] = out * (1 - ramp) + y[j] * ramp;
        sum += fj[j];
      }
      const float a = 0.35f * (1 - ramp), iL = d[0] * a, iR = d[1] * a;
      const float ins[4] = {iL + iR, iR - iL, iL - iR, -iL - iR};
      const float S = 0.25f * sum;
      peak = 0;
      for (int j = 0; j < 8; ++j) {
        float v = std::clamp(fj[j] - S + ins[j % 4], -10000.0f, 10000.0f);
        if (std::isnan(v) || std::fabs(v) < 1e-30f) v = 0;
        lines[j].write(v);
        peak = std::max(peak, std::fabs(v));
      }
      float wl = 0, wr = 0;
      for (int j = 0; j < 8; ++j) {
        wl += (j % 2 == 0 ? 1.0f : -1.0f) * y[j];
        wr += (j % 4 < 2 ? 1.0f : -1.0f) * y[j];
      }
      wl = 0.3535534f * wl + e[0] * el;
      wr = 0.3535534f * wr + e[1] * el;
      const float loud = std::max(std::fabs(L), std::fabs(R));
      env = flush(env + (loud - env) * (loud > env ? attack : release));
      const float dg = 1 - dk * std::min(4 * env, 1.0f);
      const float mid = (wl + wr) / 2, side = wd * (wl - wr) / 2;
      left[i] = mx * (mid + side) * dg + L * (1 - mx);
      right[i] = mx * (mid - side) * dg + R * (1 - mx);
      if (peak < 1e-6f && std::max({loud, std::fabs(d[0]), std::fabs(d[1])}) < 1e-6f) {
        if (silence < 4294967295u) ++silence;
      } else {
        silence = 0;
      }
    }
  }

  std::uint32_t tail(const float* p) {
    if (p[Freeze] >= 0.5f) return 4294967295u;
    if (!(p[Mix] > 0)) return 0;
    float in[13];
    bands(p, in, in + 6);
    in[12] = std::clamp(p[Damp], 0.0f, 1.0f);
    bool changed = false;
    for (int i = 0; i < 13; ++i) changed = changed || !(in[i] == tail_in[i]);
    if (changed) {
      double K[38];
      // Band frequencies the lines were not yet fitted to are asked on a basis built for them (the
      // unit answers for the settings asked, not for the last fit's frequencies).
      Shape asked = shape;
      if (!std::equal(in, in + 6, shape.freqs)) asked.basis(in);
      tail_ratio = asked.wanted(in + 6, in[12], K);
      std::copy(in, in + 13, tail_in);
    }
    // The seconds are a sum of f32 settings and the f32 ratio, taken in f32.
    // (A NaN decay or predelay takes its low end, so that the count has a value.)
    const float seconds = tail_ratio * (p[Decay] > 0.2f ? std::min(p[Decay], 12.0f) : 0.2f) + (p[Predelay] > 0 ? std::min(p[Predelay], 0.25f) : 0.0f);
    const double samples = std::round(seconds * rate);
    return samples >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(samples);
  }
  bool tail_done() const { return silence >= needed; }
};

}  // namespace reverb_model

// The unit beside the model above, from a seed: random settings (in range, at and beyond their ends,
// huge and infinite, as base or modulated values), block lengths (0, uneven sides, beyond a chunk),
// resets, units built at other rates and under each kernel form, and signals (noise of every scale,
// impulses, silence, huge, non-finite and subnormal samples). Every output sample, the tail length
// and the tail's end must match the model bit for bit.
// VESK_REVERB_MODEL_ROUNDS multiplies the rounds; VESK_REVERB_MODEL_SEED picks the seed.
TEST(ReverbUnit, MatchesItsPlainModelSampleForSample) {
  const int rounds = 9 * test::probe_rounds("VESK_REVERB_MODEL_ROUNDS");
  const std::uint64_t seed = test::probe_seed("VESK_REVERB_MODEL_SEED", 0x7e7b);
  test::ProbeDraws draw(seed, 0x5eb);
  test::ProbeReport report{seed};
  struct Range {
    float lo, hi;
  };
  constexpr Range kRange[21] = {{0, 2},      {0, 1},      {0.2f, 12},  {0, 0.25f},  {0, 1},     {0, 1.5f}, {0, 1},
                                {0, 1},      {0, 1},      {40, 20000}, {40, 20000}, {40, 20000}, {40, 20000}, {40, 20000},
                                {40, 20000}, {-6, 6},     {-6, 6},     {-6, 6},     {-6, 6},     {-6, 6},    {-6, 6}};
  const float kRates[] = {48000, 44100, 96000, 22050, 32000, 192000, 500, NAN}, kLowRates[] = {22050, 24000};
  const float kHuge[] = {1e30f, -1e30f, INFINITY, -INFINITY, NAN};
  const float kOdd[] = {1e30f, -1e30f, INFINITY, NAN, 1e-40f, -3e-39f};
  const double kScales[] = {1.0, 1e-3, 1e-7, 2e4};
  const vesk::test::KernelFormScope restore_forms;
  int ends = 0;
  for (int round = 0; round < rounds && report.failures == 0; ++round) {
    report.round = round;
    vesk::test::use_kernel_form(round % 3);
    const std::string id = draw.chance(50) ? "verb1" : "verb2";
    // A round that ends in a long silence runs at a low rate, where the silence costs less.
    const bool quiet_round = round % 3 == (round / 3) % 3;  // under each kernel form in turn
    const float rate = quiet_round ? draw.of(kLowRates) : draw.of(kRates);
    TableValues t;
    std::size_t row[21];
    for (int i = 0; i < 21; ++i) row[i] = helvix_param_table().index_of(id + "." + reverb_model::kKeys[i]).index;
    auto unit = reverb_unit_new(id, helvix_param_table(), rate);
    reverb_model::Verb model(id, rate);
    const auto read = [&](float* p) {
      for (int i = 0; i < 21; ++i) p[i] = std::isnan(t.modulated[row[i]]) ? t.base[row[i]] : t.modulated[row[i]];
    };
    float p[21];
    bool silenced = false;
    for (std::size_t step = 0; step < 200 && report.failures == 0; ++step) {
      report.step = step;
      // A third of the rounds end in an impulse and up to five seconds of silence after it (in
      // pieces, until the tail ends), with a short decay and flat bands at their usual frequencies:
      // tails end beside the model's.
      const bool quiet = quiet_round && step >= 150 && static_cast<double>(step - 150) * 4096 < 5 * rate && !silenced;
      if (quiet && step == 150) {
        unit->reset();  // from a known level: an impulse (below) into silence
        model.reset();
        using namespace reverb_model;
        for (int key = Decay; key < 21; ++key) {
          t.base[row[key]] = key == Decay ? static_cast<float>(draw.uni(0.2, 0.4)) : key >= Gain1 || key == Freeze ? 0.0f : key >= Freq1 ? kFreq[key - Freq1] : t.base[row[key]];
          t.modulated[row[key]] = NAN;
        }
      }
      for (int c = quiet ? 0 : draw.below(4); c-- > 0;) {
        const int key = draw.below(21);
        const Range r = kRange[key];
        const int how = draw.below(20);
        const float v = how < 12  ? static_cast<float>(draw.uni(r.lo, r.hi))
                        : how < 14 ? r.lo
                        : how < 16 ? r.hi
                        : how < 17 ? r.lo - 1.0f - static_cast<float>(draw.uni(0, 100))
                        : how < 18 ? r.hi * 3.0f + 1.0f
                                   : draw.of(kHuge);
        (draw.chance(20) ? t.modulated : t.base)[row[key]] = v;
        if (draw.chance(10)) t.modulated[row[key]] = NAN;
      }
      if (!quiet && draw.chance(4)) {
        unit->reset();
        model.reset();
      }
      const std::size_t n = quiet ? 4096
                            : draw.chance(5) ? 0
                                             : static_cast<std::size_t>(draw.chance(15) ? 17 + draw.below(60) : 1 + draw.below(16));
      const std::size_t nl = n + (draw.chance(10) ? static_cast<std::size_t>(draw.below(3)) : 0), nr = n;
      std::vector<float> l(nl), r(nr);
      const int kind = quiet ? (step == 150 ? 3 : 7) : draw.below(8);
      const double scale = draw.of(kScales);
      for (std::size_t i = 0; i < nl; ++i) {
        for (std::vector<float>* side : {&l, &r}) {
          if (i >= side->size()) continue;
          float x = kind < 3 ? static_cast<float>(draw.uni(-scale, scale)) : kind == 3 && i == 0 ? 1.0f : 0.0f;
          if (kind == 4 && draw.chance(20)) x = draw.of(kOdd);
          (*side)[i] = x;
        }
      }
      std::vector<float> ml = l, mr = r;
      read(p);
      {
        test::AllocationScope scope;
        unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
        if (scope.count() != 0) report.fail("process allocated");
      }
      model.process(p, ml.data(), mr.data(), std::min(nl, nr));
      for (std::size_t i = 0; i < std::min(nl, nr) && report.failures == 0; ++i) {
        if (std::memcmp(&l[i], &ml[i], 4) != 0 || std::memcmp(&r[i], &mr[i], 4) != 0) {
          char text[200];
          std::snprintf(text, sizeof text, "sample %zu of %zu: (%.9g, %.9g), model (%.9g, %.9g)", i, n, l[i], r[i], ml[i], mr[i]);
          report.fail(text);
        }
      }
      if (unit->tail_done() != model.tail_done()) report.fail("tail done " + std::to_string(unit->tail_done()));
      if (quiet && model.tail_done()) {
        silenced = true;
        ++ends;
      }
      const std::uint32_t tail = unit->tail_length(t.values()), want = model.tail(p);
      if (tail != want) report.fail("tail length " + std::to_string(tail) + ", model " + std::to_string(want));
    }
  }
  if (report.failures == 0) {
    EXPECT_GT(ends, 0) << "no tail ended in a long silence";
  }
}

}  // namespace
}  // namespace vesk::helvix
