#include "helvix/fx/reverb_unit.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "helvix/dsp/biquad.h"
#include "kernel_forms.h"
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

}  // namespace
}  // namespace vesk::helvix
