// The Morvah's layer I against its laws: the amplifier envelope's straight attack and its decay and
// release falling by e^-2.3 in their times, the tremolo's gain and the vibrato's pitch at their rates.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "keyboard_rig.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace morvah_signals {

using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// Layer I alone, a square through filters that do not move: the filter envelope held at its middle
// (where it leaves the cutoff alone), its release so long that it barely leaves it, and the bender's
// three octaves keeping the low-pass at its top coefficient either way.
const std::vector<Setting> kSteadyLayer = {
    {"mix_bal", 0},      {"voice_mode", 0},    {"l1_saw", 0},     {"l1_sqr", 1},       {"l1_pw", 0.5},
    {"l1_det", 0},       {"l1_pwm", 0},        {"l1_sub", 0},     {"l1_rng", 0},       {"l1_vib", 0},
    {"l1_trm", 0},       {"l1_bnd", 1},        {"stick_cut", 1},  {"bend", 0},         {"l1_lpf_cut", 1},
    {"l1_lpf_res", 0},   {"l1_hpf_cut", 0},    {"l1_vcf_il", 0.5}, {"l1_vcf_al", 0.5}, {"l1_vcf_rel", 1},
    {"touch_on", 0},     {"ribbon", 0.5},      {"volume", 1}};

std::vector<float> play(const std::vector<Setting>& extra, std::size_t held, std::size_t tail) {
  KeyboardRig r("morvah");
  for (const auto& [k, v] : kSteadyLayer) r.set(k, v);
  for (const auto& [k, v] : extra) r.set(k, v);
  r.on(57);
  std::vector<float> out = r.render(held);
  if (tail > 0) {
    r.off(57);
    const std::vector<float> t = r.render(tail);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

// The sample with the largest reference near t, so that f32 rounding is small beside it.
std::size_t loud_sample_near(const std::vector<float>& ref, double t_s) {
  const auto centre = static_cast<std::size_t>(t_s * kRate);
  std::size_t n = centre;
  for (std::size_t i = centre - 100; i <= centre + 100; ++i)
    if (std::fabs(ref[i]) > std::fabs(ref[n])) n = i;
  EXPECT_GT(std::fabs(ref[n]), 0.05);
  return n;
}

TEST(MorvahLayerEnvelope, RisesInAStraightLineThenFallsByEToTheMinus2Point3InItsDecayAndReleaseTimes) {
  // Times are 0.001 × 20000^x s: x = 0.5 gives 141.4 ms.
  const double t = 0.001 * std::sqrt(20000.0), steps = t * kRate;
  constexpr std::size_t kHeld = 40 * 512, kTail = 12000;
  // The same layer with both levels at one: its envelope sits at one, so the ratio of the two
  // renders is the envelope itself.
  std::vector<float> ref = play({{"l1_amp_il", 1}, {"l1_amp_al", 1}, {"l1_amp_rel", 1}}, kHeld + kTail, 0);
  const std::vector<float> out =
      play({{"l1_amp_il", 0}, {"l1_amp_al", 1}, {"l1_amp_atk", 0.5}, {"l1_amp_dec", 0.5}, {"l1_amp_rel", 0.5}},
           kHeld, kTail);
  // After sample n the envelope has stepped n + 1 times: up by 1 / steps until it reaches 1, then
  // towards the middle of its two levels (0.5) and, from the key's release, towards 0, each step
  // taking 1 − e^(−2.3 / steps) of the distance: half way up at half the attack, a tenth (e^−2.3) of
  // the way left one decay or release time on.
  const double top = std::ceil(steps) - 1.0, fall = std::exp(-2.3 / steps);
  const auto held_law = [&](double n) {
    return n < top ? (n + 1.0) / steps : 0.5 + 0.5 * std::pow(fall, n - top);
  };
  const double at_key_up = held_law(static_cast<double>(kHeld) - 1.0);
  const auto law = [&](double n) {
    return n < static_cast<double>(kHeld) ? held_law(n) : at_key_up * std::pow(fall, n - kHeld + 1.0);
  };
  for (const double at : {0.5 * t, t, 2.0 * t, kHeld / kRate + t}) {
    const std::size_t n = loud_sample_near(ref, at);
    // f32 renders: a few parts in 10^7 of the reference sample.
    EXPECT_NEAR(out[n] / ref[n], law(static_cast<double>(n)), 5e-6) << "at " << at << " s, sample " << n;
  }
}

TEST(MorvahLayerModulation, TheTremoloGainAndTheVibratoPitchFollowTheirSinesAtTheirRates) {
  constexpr std::size_t kFrames = 48000;
  const std::vector<Setting> level_one = {{"l1_amp_il", 1}, {"l1_amp_al", 1}};
  std::vector<Setting> plain = level_one, tremolo = level_one, vibrato = level_one;
  tremolo.insert(tremolo.end(), {{"l1_trm", 1}, {"trem_spd", 0.5}, {"trem_depth", 0.8}});
  vibrato.insert(vibrato.end(), {{"l1_vib", 1}, {"vib_spd", 0.5}, {"vib_depth", 0.6}, {"vib_dly", 0}});
  const std::vector<float> ref = play(plain, kFrames, 0);

  // Tremolo: gain 1 − 0.5 × depth × (sin(2π·phase) + 1), the phase n + 1 steps of 0.5 × 24^x / rate.
  const double trem_hz = 0.5 * std::pow(24.0, 0.5);
  const std::vector<float> trem = play(tremolo, kFrames, 0);
  for (const double at : {0.05, 0.1, 0.2, 0.3, 0.55, 0.9}) {
    const std::size_t n = loud_sample_near(ref, at);
    const double gain = 1.0 - 0.5 * 0.8 * (std::sin(2.0 * kPi * trem_hz * static_cast<double>(n + 1) / kRate) + 1.0);
    EXPECT_NEAR(trem[n] / ref[n], gain, 5e-6) << "at " << at << " s";
  }

  // Vibrato: the pitch times 2^(depth × sin(2π·phase) / 12) at 0.5 × 20^x Hz. Between two rising
  // crossings the phase grows by one cycle, so the frequency over a span is the pitch's mean over it.
  const double vib_hz = 0.5 * std::pow(20.0, 0.5);
  const std::vector<float> vib = play(vibrato, kFrames, 0);
  for (const double at : {0.25 / vib_hz, 0.5 / vib_hz, 0.75 / vib_hz, 1.25 / vib_hz}) {
    const test::Crossings span = test::crossings_in(vib, kRate, static_cast<std::size_t>((at - 0.02) * kRate),
                                                    static_cast<std::size_t>((at + 0.02) * kRate));
    ASSERT_GE(span.count, 3);
    const double measured = span.hz, first = span.first, last = span.last;
    double mean = 0.0;
    constexpr int kSteps = 4000;
    for (int s = 0; s < kSteps; ++s) {
      const double n = first + (last - first) * (s + 0.5) / kSteps;
      mean += test::plain_hz(57) * std::exp2(0.6 * std::sin(2.0 * kPi * vib_hz * (n + 1.0) / kRate) / 12.0);
    }
    mean /= kSteps;
    // The filters' group delay moves the crossings by well under a sample: a small fraction of a cent.
    EXPECT_NEAR(test::cents(measured, mean), 0.0, 0.3) << "at " << at << " s";
  }
}

}  // namespace morvah_signals
}  // namespace
}  // namespace vesk::engine
