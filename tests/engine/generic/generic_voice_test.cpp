#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/generic/envelope.h"
#include "engine/generic/generic_lfo.h"
#include "engine/generic/generic_render.h"
#include "engine/generic/generic_voices.h"
#include "references.h"
#include "generic_fixture.h"
#include "signals.h"

namespace vesk::engine {
namespace {

using test::GenericFixture;
using test::Row;

std::vector<Row> synth_rows() {
  return {{"volume", 0, 1, 0.8},   {"cutoff", 0, 1, 0.6}, {"resonance", 0, 1, 0.2}, {"env_mod", 0, 1, 0.1},
          {"attack", 0, 10, 0.005}, {"decay", 0, 10, 0.3}, {"sustain", 0, 1, 0.6},  {"release", 0, 10, 0.05},
          {"waveform_position", 0, 2, 0}, {"voices", 1, 16, 4}};
}

TEST(GenericVoice, ANoteSoundsAtItsPitchThenReleasesAndIsPruned) {
  GenericFixture d(synth_rows(), test::full_tags());
  GenericVoices voices;
  voices.prepare(18, 48000.0, 512);
  const GenericReads r = d.reads();
  generic_note_on(voices, r, false, 57.0, 48000.0);  // 220 Hz
  std::vector<float> out(48000);
  auto render = [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); };
  for (std::size_t p = 0; p < out.size(); p += 480) voices.mix(std::span<float>(out).subspan(p, 480), render);
  double rms = 0.0;
  for (float s : out) {
    ASSERT_TRUE(std::isfinite(s));
    rms += s * s;
  }
  rms = std::sqrt(rms / out.size());
  EXPECT_GT(rms, 0.05);
  EXPECT_NEAR(vesk::test::zero_crossing_hz(std::vector<float>(out.begin() + 4800, out.end()), 48000.0), 220.0, 0.5);

  // A second note moves the first into the list; releasing it lets the block render drop it.
  generic_note_on(voices, r, false, 64.0, 48000.0);
  EXPECT_EQ(voices.active(), 2u);
  generic_note_off(voices, 57.0);
  std::vector<float> block(512);
  int blocks = 0;
  while (voices.list_size() > 0 && blocks < 200) voices.mix(block, render), ++blocks;
  EXPECT_EQ(voices.list_size(), 0u);
  EXPECT_GT(blocks, 5);  // the 50 ms release takes several blocks at 48 kHz before the level falls below 1e-4
  EXPECT_EQ(voices.active(), 1u);
}

TEST(GenericVoice, StagesFollowTheTags) {
  // Without an oscillator: zeros, and only the counter moves.
  GenericFixture none({{"volume", 0, 1, 1}}, GenericTags{});
  VoiceRecord v;
  reset_generic_voice(v, none.reads(), 60, 48000);
  std::vector<float> out(64, 1.0f);
  render_generic_voice(none.reads(), v, out);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(v.sample_counter, 64u);

  // Amplifier without envelope: level × accent while held, silent once released.
  GenericTags amp;
  amp.oscillator = amp.amplifier = true;
  GenericFixture a({{"volume", 0, 1, 0.5}, {"accent", 0, 1, 0.5}, {"waveform_position", 0, 2, 1}}, amp);
  reset_generic_voice(v, a.reads(), 69, 48000);
  v.accent = true;
  render_generic_voice(a.reads(), v, out);
  EXPECT_NEAR(v.last_gain, 0.5 * 1.5, 1e-12);
  EXPECT_NEAR(std::fabs(out[10]), 0.75, 1e-6);
  release_generic_voice(v);
  render_generic_voice(a.reads(), v, out);
  for (float s : out) EXPECT_EQ(s, 0.0f);

  // A sample the amplifier takes to 1.3 comes out as 1.0 and counts a clip.
  GenericFixture loud({{"volume", 0, 2, 1.3}, {"waveform_position", 0, 2, 1}}, amp);
  reset_generic_voice(v, loud.reads(), 69, 48000);
  render_generic_voice(loud.reads(), v, std::span<float>(out).first(1));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(v.clip_count, 1u);
}

TEST(GenericVoice, ControlReadings) {
  GenericTags t = test::full_tags();
  GenericFixture d({{"waveform_position", 0, 3, 2.5}, {"width", 0, 1, 0}, {"octave", -2, 2, -1}, {"tuning", -100, 100, 0},
                    {"cutoff", 0, 1, 0}, {"env_mod", 0, 1, 0}},
                   t);
  VoiceRecord v;
  reset_generic_voice(v, d.reads(), 69, 48000);
  std::vector<float> out(8);
  render_generic_voice(d.reads(), v, out);
  EXPECT_EQ(v.osc1.waveform, 0u);  // 2.5 rounds to 3, modulo 3: saw
  EXPECT_DOUBLE_EQ(v.osc1.pulse_width, 0.1);
  EXPECT_DOUBLE_EQ(v.target_hz, 220.0);
  EXPECT_DOUBLE_EQ(generic_cutoff_hz(d.reads(), 0.0), 20.0);
  EXPECT_DOUBLE_EQ(generic_cutoff_hz(d.reads(), 1.0), 16000.0);
  d.set("width", 1.0);
  d.set("tuning", 100.0);
  render_generic_voice(d.reads(), v, out);
  EXPECT_DOUBLE_EQ(v.osc1.pulse_width, 0.9);
  EXPECT_NEAR(v.target_hz, 220.0 * std::exp2(1.0 / 12.0), 1e-9);
}

TEST(GenericVoice, GlideReachesItsTargetExactly) {
  GenericFixture d({{"volume", 0, 1, 1}}, test::full_tags());
  VoiceRecord v;
  reset_generic_voice(v, d.reads(), 57, 48000);  // 220 Hz target
  v.current_hz = 440.0;
  v.gliding = true;
  v.glide_step = -1.0;
  std::vector<float> out(219);
  render_generic_voice(d.reads(), v, out);
  EXPECT_TRUE(v.gliding);
  EXPECT_DOUBLE_EQ(v.current_hz, 221.0);
  render_generic_voice(d.reads(), v, std::span<float>(out).first(1));
  EXPECT_FALSE(v.gliding);
  EXPECT_EQ(v.current_hz, 220.0);
}

TEST(Envelope, StageEdges) {
  Envelope e;
  e.stage = kEnvelopeAttack;
  e.attack_samples = 0;
  EXPECT_EQ(envelope_step(e), 1.0);  // full level on the first step
  EXPECT_EQ(e.stage, kEnvelopeDecay);
  e.sustain = 0.5;
  e.decay_tau = 1000.0;
  e.counter = 0;
  for (int i = 0; i < 999; ++i) envelope_step(e);
  EXPECT_NEAR(envelope_step(e), 0.5 + 0.5 * std::exp(-1.0), 1e-15);
  e.decay_tau = 0.0;
  EXPECT_EQ(envelope_step(e), 0.5);  // lands on the sustain at once

  Envelope a;  // no release: a note off during the attack moves to the decay and holds the sustain
  a.stage = kEnvelopeAttack;
  a.attack_samples = 100;
  a.sustain = 0.3;
  a.decay_tau = 10.0;
  for (int i = 0; i < 10; ++i) envelope_step(a);
  envelope_release(a);
  EXPECT_EQ(a.stage, kEnvelopeDecay);
  for (int i = 0; i < 1000; ++i) envelope_step(a);
  EXPECT_NEAR(a.level, 0.3, 1e-12);

  Envelope r;  // a release without time drops to 0 at once
  r.release_set = 1;
  r.stage = kEnvelopeDecay;
  r.level = 0.7;
  envelope_release(r);
  EXPECT_EQ(r.release_start, 0.7);
  EXPECT_EQ(envelope_step(r), 0.0);
  Envelope idle;
  idle.release_set = 1;
  envelope_release(idle);
  EXPECT_EQ(idle.stage, kEnvelopeIdle);
  EXPECT_EQ(time_constant_samples(1.0, 44100.0), 44100.0 / 2.302585092994046);
  EXPECT_EQ(attack_length_samples(0.005, 44100.0), 221u);  // 220.5 rounds away from zero
}

TEST(GenericLfo, DestinationsDelayAndDepth) {
  GenericTags t = test::full_tags();
  t.lfo = true;
  const std::string note = "the LFO's target; positions off, vcf, pitch; from the manual";
  GenericFixture d({{"lfo_rate", 0, 20, 5}, {"lfo_depth", 0, 1, 1}, {"lfo_delay", 0, 10, 2},
                    {"lfo_destination", 0, 9, 0, note}},
                   t);
  struct Case {
    double position;
    std::uint8_t destination;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}};
  for (const Case& c : cases) {
    d.set("lfo_destination", c.position);
    EXPECT_EQ(read_generic_lfo(d.reads()).destination, c.destination) << c.position;
  }
  // Every name of a long list counts, the last as much as the first.
  std::string many = "positions ";
  for (int k = 0; k < 16; ++k) many += "pitch " + std::to_string(k + 1) + ", ";
  many += "vcf sweep, lfo off; more";
  GenericFixture longer({{"lfo_rate", 0, 20, 5}, {"lfo_destination", 0, 20, 0, many}}, t);
  const Case long_cases[] = {{0, 2}, {15, 2}, {16, 1}, {17, 0}, {18, 2}, {20, 2}};
  for (const Case& c : long_cases) {
    longer.set("lfo_destination", c.position);
    EXPECT_EQ(read_generic_lfo(longer.reads()).destination, c.destination) << c.position;
  }
  GenericFixture plain({{"lfo_rate", 0, 20, 5}, {"lfo_destination", 0, 9, 0, "no names here"}}, t);
  EXPECT_EQ(read_generic_lfo(plain.reads()).destination, 2);
  GenericFixture off({{"lfo_rate", 0, 20, 5}}, test::full_tags());  // no "lfo" tag
  EXPECT_EQ(read_generic_lfo(off.reads()).destination, 255);

  // A 2 s delay at 48 kHz: half depth at t = 48000.
  const GenericLfo lfo{12000.0, 1.0, 2.0, 1};
  double phase = 0.0;  // a quarter cycle per sample: sin = 1 after one step
  const auto [pitch, cutoff] = generic_lfo_step(lfo, phase, 48000, 48000.0);
  EXPECT_EQ(pitch, 1.0);
  EXPECT_NEAR(cutoff, std::exp2(0.5), 1e-12);
  double p2 = 0.0;
  EXPECT_NEAR(generic_lfo_step({12000.0, 1.0, 0.0, 2}, p2, 0, 48000.0).first, std::exp2(50.0 / 1200.0), 1e-12);
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

TEST(GenericMix, ListVoicesAreClampedIntoTheSumTheMonoVoiceIsNot) {
  test::GenericFixture d({{"voices", 1, 16, 4}}, test::full_tags());
  GenericVoices voices;
  voices.prepare(6, 48000.0, 512);
  std::vector<float> out(4);
  generic_note_on(voices, d.reads(), false, 60, 48000);
  auto constant = [](float mono, float listed) {
    return [=](VoiceRecord& v, std::span<float> s) {
      for (float& x : s) x = v.note == 60 ? listed : mono;
    };
  };
  voices.mix(out, constant(1.7f, 0.8f));  // only the mono voice (note 60): passes unchanged
  EXPECT_EQ(out[0], 0.8f);
  generic_note_on(voices, d.reads(), false, 62, 48000);
  voices.mix(out, constant(0.8f, 0.8f));
  EXPECT_EQ(out[0], 1.0f);  // 0.8 + 0.8 clamped
  voices.mix(out, constant(1.7f, -0.2f));
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // 1.7 unclamped, then 1.5 clamped
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

TEST(GenericVoiceGolden, FilteredSawWithEnvelopeLfoAndGlide) {
  GenericTags t = test::full_tags();
  t.lfo = true;
  test::GenericFixture d({{"volume", 0, 1, 0.7}, {"cutoff", 0, 1, 0.45}, {"resonance", 0, 1, 0.6}, {"env_mod", 0, 1, 0.2},
                          {"attack", 0, 1, 0.003}, {"decay", 0, 2, 0.2}, {"sustain", 0, 1, 0.4}, {"release", 0, 1, 0.1},
                          {"lfo_rate", 0, 20, 5.5}, {"lfo_depth", 0, 1, 0.5}, {"waveform_position", 0, 2, 1},
                          {"width", 0, 1, 0.3}, {"glide", 0, 1, 0.01}, {"voices", 1, 4, 1}},
                         t);
  GenericVoices voices;
  voices.prepare(4, 48000.0, 256);
  const GenericReads r = d.reads();
  generic_note_on(voices, r, true, 45.0, 48000.0);
  generic_note_on(voices, r, false, 52.0, 48000.0);  // glides from 110 Hz
  std::vector<float> block(256);
  std::vector<double> got;
  for (int b = 0; b < 12; ++b) {
    if (b == 8) generic_note_off(voices, 52.0);
    voices.mix(block, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); });
    got.push_back(block[17]);
    got.push_back(block[200]);
  }
  vesk::test::expect_golden("generic_voice", got, std::vector<double>/*GOLDEN:generic_voice*/{0.16007781028747559, -0.69579583406448364, -0.68711477518081665, 0.66978669166564941, -0.6470029354095459, 0.68877506256103516, -0.85399770736694336, 0.28672486543655396, 0.61827534437179565, -0.60407447814941406, 0.58367139101028442, -0.58478057384490967, 0.64819127321243286, -0.56674247980117798, -0.56164860725402832, -0.54915010929107666, -0.54132336378097534, -0.43382352590560913, -0.4788520336151123, 0.096025660634040833, -0.42491352558135986, 0.38533934950828552, -0.39161866903305054, 0.31062588095664978}, 1e-6);
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// Renders n samples of a fresh voice of `note` at `rate`.
std::vector<float> render_note(const test::GenericFixture& d, double note, double rate, std::size_t n) {
  VoiceRecord v;
  reset_generic_voice(v, d.reads(), note, rate);
  std::vector<float> out(n);
  render_generic_voice(d.reads(), v, out);
  return out;
}

// The oscillator sounds at the note's frequency × 2^((tuning + ageing offset) / 1200) × 2^round(octave),
// held below a quarter of the rate, at the volume: a pulse of ±volume high for 0.1 + 0.8 × width of
// each cycle, a saw or a triangle at volume / √3 RMS.
TEST(GenericVoice, OscillatorPlaysItsPitchAtItsLevel) {
  GenericTags amp;
  amp.oscillator = amp.amplifier = true;
  struct Case {
    double waveform, note, octave, tuning, offset_cents, volume, width, rate, hz;
  } cases[] = {
      {0, 69, 0, 0, 0, 0.5, 0, 48000, 440.0},
      {1, 57, 1, 50, 0, 0.8, 0.25, 48000, 440.0 * std::exp2(50.0 / 1200.0)},
      {2, 60, -1, -30, 0, 1.0, 0, 44100, 261.6255653005986 / 2 * std::exp2(-30.0 / 1200.0)},
      {1, 45, 0.4, 0, 25, 0.3, 1.0, 96000, 110.0 * std::exp2(25.0 / 1200.0)},  // octave rounds to 0
      {2, 81, 1.6, 0, -40, 0.6, 0, 48000, 880.0 * 4 * std::exp2(-40.0 / 1200.0)},
      {0, 127, 0, 0, 0, 0.7, 0, 48000, 12000.0},  // 12.5 kHz held at a quarter of the rate
  };
  for (const Case& c : cases) {
    test::GenericFixture d({{"volume", 0, 1, c.volume}, {"waveform_position", 0, 2, c.waveform}, {"width", 0, 1, c.width},
                            {"octave", -2, 2, c.octave}, {"tuning", -100, 100, c.tuning}},
                           amp);
    d.ageing.pitch_offset_cents = c.offset_cents;
    const std::size_t n = static_cast<std::size_t>(c.rate);
    const std::vector<float> out = render_note(d, c.note, c.rate, n);
    const double period = c.rate / c.hz;
    // Each end of the crossing span is off by under a sample.
    const double span = static_cast<double>(n) - 2 * period;
    EXPECT_LT(std::abs(vesk::test::cents(vesk::test::zero_crossing_hz(out, c.rate), c.hz)),
              1200 * std::log2(1 + 2 / span))
        << "case " << &c - cases;
    if (c.waveform == 1) {
      EXPECT_FLOAT_EQ(vesk::test::peak(out), static_cast<float>(c.volume)) << "case " << &c - cases;
      const double high = static_cast<double>(std::count_if(out.begin(), out.end(), [](float s) { return s > 0; }));
      // Each cycle's count of high samples is within one of its share; the last cycle is partial.
      EXPECT_NEAR(high / static_cast<double>(n), 0.1 + 0.8 * c.width, 1 / period + period / static_cast<double>(n))
          << "case " << &c - cases;
    } else {
      // The samples fall within one step of any point of a ramp, and the last cycle is partial.
      EXPECT_NEAR(vesk::test::rms(out) / (c.volume / std::sqrt(3.0)), 1.0, 2 / period + period / static_cast<double>(n))
          << "case " << &c - cases;
    }
  }
}

// The voice's filter is two identical cascaded biquads at 20 × 800^cutoff + 2 × 7990 × env mod Hz (the
// env mod raises the base and, with a held envelope-less voice at e = 1, sweeps it again), with
// Q = 0.7071 × 5.6569^(resonance × (1 − ageing skew)). A saw of exactly 100 samples a cycle is
// periodic, so over whole cycles each harmonic of the filtered voice is the unfiltered one's times the
// cascade's response there, aliases and all.
TEST(GenericVoice, FilterIsTheBiquadCascadeAtTheVoicesCutoffAndResonance) {
  GenericTags raw, filtered;
  raw.oscillator = filtered.oscillator = filtered.filter = true;
  raw.amplifier = filtered.amplifier = true;  // a quiet voice: resonant peaks stay clear of the clamp
  struct Case {
    double mode, cutoff, env_mod, resonance, skew;
  } cases[] = {
      {0, 0.6, 0.0, 0.0, 0.0}, {0, 0.45, 0.02, 0.8, 0.0}, {1, 0.5, 0.05, 0.5, 0.0},
      {2, 0.4, 0.0, 1.0, 0.0}, {4, 0.55, 0.0, 1.0, 0.5},  // mode 4 is a band-pass
      {2, 0.7, 0.1, 0.3, 0.2},
  };
  const double rate = 44000, f0 = 440;  // note 69
  for (const Case& c : cases) {
    const std::vector<test::Row> rows = {{"cutoff", 0, 1, c.cutoff},       {"env_mod", 0, 1, c.env_mod},
                                         {"resonance", 0, 1, c.resonance}, {"filter_mode", 0, 4, c.mode},
                                         {"waveform_position", 0, 2, 0}, {"volume", 0, 1, 0.04}};
    test::GenericFixture plain(rows, raw), with(rows, filtered);
    with.ageing.resonance_skew = c.skew;
    const std::size_t settle = 22000, n = settle + 44000;
    const std::vector<float> x = render_note(plain, 69, rate, n), y = render_note(with, 69, rate, n);
    const double fc = 20 * std::pow(800.0, c.cutoff) + 2 * 7990 * c.env_mod;
    const double q = 0.70710678 * std::pow(5.65685425898476, c.resonance * (1 - c.skew));
    for (int k : {1, 2, 3, 5, 8, 13, 21}) {
      const double f = k * f0;
      // The three-mode biquad design is the prototype's bilinear transform, Q held to 0.5 .. 8.
      const vesk::test::SecondOrder p = vesk::test::second_order_bilinear(f, fc, 1 / std::clamp(q, 0.5, 8.0), rate);
      const int mode = static_cast<int>(c.mode) % 3;
      const std::complex<double> h = mode == 0 ? p.low : mode == 1 ? p.band : p.high;
      const std::complex<double> want = h * h;
      const std::complex<double> got = vesk::test::tone_of(y, f, settle, rate) / vesk::test::tone_of(x, f, settle, rate);
      // Both voices are carried in f32: a harmonic of 1/k over a second keeps far better than 1e-5.
      EXPECT_LT(std::abs(got - want), 1e-5 * std::fmax(std::abs(want), 1.0))
          << "case " << &c - cases << " harmonic " << k << " fc " << fc;
    }
  }
}

// Through a voice with a pulse (|x| = 1 throughout), the output is volume × envelope: the attack
// reaches full level in round(attack × rate) samples, the decay closes 90% of its way to the
// sustain in its time (a time constant of time / ln 10), and the release falls to a tenth of where it
// started in its time; the decay time is scaled by the ageing's decay scale.
TEST(GenericVoice, EnvelopeSegmentsTakeTheirTimes) {
  GenericTags t;
  t.oscillator = t.envelope = t.amplifier = true;
  struct Case {
    double attack, decay, sustain, release, decay_scale, rate;
  } cases[] = {
      {0.01, 0.2, 0.5, 0.1, 1.0, 48000}, {0.0, 0.05, 0.0, 0.3, 1.0, 44100},
      {0.1, 0.5, 0.8, 0.02, 1.0, 96000}, {0.005, 0.1, 0.3, 0.5, 1.5, 48000},
  };
  for (const Case& c : cases) {
    test::GenericFixture d({{"volume", 0, 1, 1}, {"waveform_position", 0, 2, 1}, {"attack", 0, 10, c.attack},
                            {"decay", 0, 10, c.decay}, {"sustain", 0, 1, c.sustain}, {"release", 0, 10, c.release}},
                           t);
    d.ageing.decay_time_scale = c.decay_scale;
    VoiceRecord v;
    reset_generic_voice(v, d.reads(), 60, c.rate);
    const double decay_samples = c.decay * c.decay_scale * c.rate;
    std::vector<float> out(static_cast<std::size_t>(c.attack * c.rate + 3 * decay_samples) + 1);
    render_generic_voice(d.reads(), v, out);
    release_generic_voice(v);
    const double start = v.envelope.level;
    std::vector<float> tail(static_cast<std::size_t>(3 * c.release * c.rate));
    render_generic_voice(d.reads(), v, tail);
    const vesk::test::EnvelopeStages got = vesk::test::envelope_stages(out, c.sustain, tail, start);
    EXPECT_EQ(got.attack, std::max(std::round(c.attack * c.rate), 1.0)) << "case " << &c - cases;
    // The level crosses between whole samples, and the f32 output may tip the crossing by one.
    EXPECT_NEAR(got.decay, decay_samples, 1.5) << "case " << &c - cases;
    EXPECT_NEAR(got.release, c.release * c.rate, 1.5) << "case " << &c - cases;
  }
}

}  // namespace
}  // namespace vesk::engine
