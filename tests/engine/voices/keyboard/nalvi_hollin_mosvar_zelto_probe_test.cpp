// A seeded probe of the Hollin, Zelto, Mosvar and Nalvi voices beside plain models of what they should
// do. The Hollin, Zelto and Mosvar voices are rendered one record at a time, straight from their
// designs' key tables, under random controls (at and beyond their ends), rates, ageing figures, block
// lengths, releases, glides and live knob moves, sample for sample in bits against models of their
// oscillators, slop, poly-mod, sync, LFOs, bus, noise, mixers, drive, state-variable filters, effect
// lines and amplifiers in their per-frame order; the Nalvi is played through the engine with random
// keys, key modes, HOLD and blocks, and its voice list (slots, stamps, stealing, folding, glide, the
// six-stage envelopes) and both channels (square-stack feet, detune, ladder, chorus, width, reverb,
// delay, knee) are checked against a model of its keys and its block render. Pitch, levels and decay
// times are measured against their formulas. A mismatch names its seed, round and step.
// VESK_NHMZ_PROBE_ROUNDS multiplies the rounds; VESK_NHMZ_PROBE_SEED moves the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_counter.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/dsp/stereo_reverb.h"
#include "engine/generic/envelope.h"
#include "engine/render/control_set.h"
#include "engine/voices/hollin/hollin_voice.h"
#include "engine/voices/mosvar/mosvar_voice.h"
#include "engine/voices/nalvi/nalvi_model.h"
#include "engine/voices/zelto/zelto_voice.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
namespace nhmz_probe {

using test::Dice;
using test::HandValues;
using test::KeyboardRig;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994046;

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_NHMZ_PROBE_ROUNDS"); }
// The value from the environment is XORed into the test's own base, so tests that share one
// override still draw different streams. A failure prints this combined seed, not the number put
// in the variable.
std::uint64_t seed_of(std::uint64_t base) { return base ^ vesk::test::probe_seed("VESK_NHMZ_PROBE_SEED", 0); }
using vesk::test::probe_where;
// Two NaNs count as equal here, and so do +0 and -0. Rendered samples are held to a stricter test,
// on their bits, which tells the two zeros apart.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// The argument order decides the odd cases. A NaN x comes back as NaN, because both comparisons
// with it are false, and when lo lies above hi the answer is hi. The callers that need a number
// from a NaN test for it themselves.
double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
double held01(double x) { return clamp(x, 0.0, 1.0); }
bool on(double x) { return x >= 0.5; }
double hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
// The voices' generator: x × 1664525 + 1013904223, a draw (x >> 8) / 2^24 × 2 − 1.
double draw(std::uint32_t& x) {
  // The 32-bit product wraps, which is part of the generator. The top 24 bits give a value from -1
  // up to 1 - 2^-23, so +1 itself is not reached. The state moves by one step per call, so an
  // extra or missing call shifts every later draw of that voice.
  x = x * 1664525u + 1013904223u;
  return static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0;
}
// A state of zero would stay zero through all three shifts, so the caller has to start it from
// something else.
std::uint32_t xorshift(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
double rate_of(Dice& d) {
  // One rate is not a whole number, so line lengths taken from the rate must be floored or rounded
  // up in the model just as in the voice.
  static constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 384000.0, 32000.5};
  return kRates[d.below(static_cast<int>(std::size(kRates)))];
}
// A value of a range, often at an end, now and then beyond it.
double knob(Dice& d, double lo, double hi) {
  // Seven draws in ten fall inside the range, two on its ends and one a whole unit outside it: a
  // control from 0 to 1 can arrive as -1 or 2. The laws below must therefore clamp what they read.
  switch (d.below(10)) {
    case 0: return lo;
    case 1: return hi;
    case 2: return d.chance(50) ? lo - 1.0 : hi + 1.0;
    default: return d.uniform(lo, hi);
  }
}

// Every control of a design's table drawn at random; the values a voice reads by key.
struct Knobs {
  // The voice reads these same values through hand.data(), so a change made here reaches the voice
  // and its model together.
  HandValues hand;
  explicit Knobs(const Engine& e) : hand(e) {}
  double operator()(std::string_view key) const { return hand.values[hand.table.index_of(key).value]; }
  void set(std::string_view key, double v) { hand.set(key, v); }
  void draw_all(Dice& d) {
    for (std::size_t i = 0; i < hand.table.size(); ++i) {
      const ControlSpec& c = hand.table.controls()[i];
      // Written straight into the array, so a value beyond the control's range stays as it was
      // drawn.
      hand.values[i] = knob(d, c.min, c.max);
    }
  }
  void draw_some(Dice& d, int n) {
    // The same control can be picked twice, so n is the most that change, not the exact number.
    for (int k = 0; k < n; ++k) {
      const std::size_t i = static_cast<std::size_t>(d.below(static_cast<int>(hand.table.size())));
      const ControlSpec& c = hand.table.controls()[i];
      hand.values[i] = knob(d, c.min, c.max);
    }
  }
};

// The engine core's part of a generic voice record: the two envelopes started, the note, rate,
// velocity, glide, noise seed.
void start_record(Dice& d, VoiceRecord& v, double note, double r) {
  // Both envelopes are drawn by the same recipe but separately, with a zero first or last time now
  // and then so that the stages without length are met too.
  auto times = [&] {
    return envelope_with_times(d.chance(20) ? 0.0 : d.uniform(0.0, 0.02), d.uniform(0.0, 0.3), d.uniform(0.0, 1.0),
                               d.chance(10) ? 0.0 : d.uniform(0.0, 0.2), r);
  };
  v.envelope = times();
  v.envelope2 = times();
  v.note = note;
  v.sample_rate = r;
  // Reaches past 0 and 1 on both sides; the Hollin law clamps the velocity before using it.
  v.velocity_scale = d.uniform(-0.2, 1.2);
  v.noise_seed = static_cast<std::uint32_t>(d.next());
  // The pitch starts up to an octave from the note, and the step, in Hz a sample, has a sign drawn
  // without regard to the direction. A step that points away from the target lands at once: at 300
  // Hz with a target of 260 and a step of +2, 302 is already past 260 and the pitch becomes 260.
  v.current_hz = hz(note + d.uniform(-12.0, 12.0));
  v.glide_step = d.uniform(-3.0, 3.0);
  v.gliding = d.chance(50);
  v.lfo_phase = d.uniform(0.0, 1.0);
  // The Mosvar model copies these phases. The Hollin model starts its own at zero, and the Zelto
  // gets its phases from the driver.
  for (OscState* o : {&v.osc1, &v.osc2, &v.osc3}) o->phase = d.uniform(0.0, 1.0);
}

// Random wear of a voice (the classification's figures; no control trims).
VoiceAgeing ageing_of(Dice& d) {
  VoiceAgeing a;
  // Half the voices are unworn, with every figure at its default, so the paths that skip wear are
  // compared as well.
  if (d.chance(50)) return a;
  a.pitch_offset_cents = d.uniform(-30.0, 30.0);
  if (d.chance(50)) {
    a.wander_depth_cents = d.uniform(0.0, 20.0);
    a.wander_rate_hz = d.uniform(0.0, 8.0);
  }
  if (d.chance(40)) a.vca_bleed = d.uniform(0.0, 0.05);
  if (d.chance(50)) a.resonance_skew = d.uniform(0.0, 0.3);
  // The longest dropout, 5 ms, is shorter than the shortest period, 10 ms, so a worn voice still
  // sounds for part of each period.
  if (d.chance(25)) {
    a.dropout_period_s = d.uniform(0.01, 0.05);
    a.dropout_length_s = d.uniform(0.0, 0.005);
  }
  return a;
}

// The model's copy of what a voice record carries between samples.
struct RecordModel {
  // Copied from the record once, before the first block. After that the voice steps its record and
  // the model steps this copy, and nothing passes between them, so a difference that arises in one
  // block is still there at the check that follows it.
  Envelope amp, fenv;
  FourPoleFilter filter;
  std::uint32_t seed = 0;
  std::uint64_t count = 0, clips = 0;
  double current = 0.0, target = 0.0, step = 0.0, lfo = 0.0;
  bool gliding = false;
  explicit RecordModel(const VoiceRecord& v)
      : amp(v.envelope),
        fenv(v.envelope2),
        filter(v.filter),
        seed(v.noise_seed),
        count(v.sample_counter),
        clips(v.clip_count),
        current(v.current_hz),
        target(v.target_hz),
        step(v.glide_step),
        lfo(v.lfo_phase),
        gliding(v.gliding) {}
  // Sustain and release follow their knobs: a sustain that is not finite is 0, a release whose time
  // constant is not finite and positive is 0.
  static void follow(Envelope& e, double sustain, double release, double r) {
    e.sustain = std::isfinite(sustain) ? held01(sustain) : 0.0;
    // A release time is the time to fall to a tenth, so the time constant is that time divided by
    // ln 10. At 48000 Hz, 0.1 s gives 4800 / 2.3026 = 2084.6 samples, and e^(-4800 / 2084.6) is
    // 0.1.
    const double tau = r * release / kLn10;
    e.release_tau = std::isfinite(tau) && tau > 0.0 ? tau : 0.0;
    e.release_set = 1;
  }
  // A linear glide: on reaching or passing the target it stops there.
  void glide() {
    // With no glide running the pitch follows the target at once, including a target moved by the
    // bender or the tuning between blocks.
    if (!gliding) {
      current = target;
      return;
    }
    current += step;
    if (step < 0.0 ? current <= target : current >= target) {
      current = target;
      gliding = false;
    }
  }
  void check(const VoiceRecord& v, const std::string& at) const {
    // The counters and the seed come first because they tell most about a fault in the order of
    // work: a seed that differs means that one side drew noise more often than the other, even if
    // the samples still agree.
    ASSERT_EQ(v.sample_counter, count) << at;
    ASSERT_EQ(v.clip_count, clips) << at;
    ASSERT_EQ(v.noise_seed, seed) << at;
    ASSERT_TRUE(same(v.envelope.level, amp.level) && v.envelope.stage == amp.stage) << at;
    ASSERT_TRUE(same(v.envelope2.level, fenv.level) && v.envelope2.stage == fenv.stage) << at;
    ASSERT_TRUE(same(v.envelope.release_tau, amp.release_tau) && same(v.envelope.sustain, amp.sustain)) << at;
  }
};

float output_of(double y, std::uint64_t& clips) {
  // The count is taken before the limit is applied. Exactly 1.0 is not a clip, and a NaN is not
  // counted either, since its comparison is false; it goes out as silence.
  if (std::fabs(y) > 1.0) ++clips;
  return std::isnan(y) ? 0.0f : static_cast<float>(clamp(y, -1.0, 1.0));
}

// The trapezoidal state-variable filter of the Hollin and the Mosvar's high-pass: damping k.
struct Svf {
  double ic1 = 0.0, ic2 = 0.0;
  // Returns {u1 (band), u2 (low)}.
  std::pair<double, double> step(double x, double t, double k) {
    // The grouping of the products is part of the law. Floating-point multiplication is not
    // associative, and the output is compared in bits, so a tidier form of these lines could fail
    // in the last place.
    const double a1 = 1.0 / (t * (t + k) + 1.0);
    const double u1 = a1 * ic1 + t * a1 * (x - ic2);
    const double u2 = ic2 + t * a1 * ic1 + t * (t * a1) * (x - ic2);
    // Each state is reflected about the new output, the trapezoidal rule's update. Both outputs
    // must be computed from the old states before either state is written.
    ic1 = 2.0 * u1 - ic1;
    ic2 = 2.0 * u2 - ic2;
    return {u1, u2};
  }
};

// ---- Hollin ---------------------------------------------------------------------------------------

struct HollinModel {
  RecordModel rec;
  // Phases p1 and p2 belong to the two oscillators, d1 and d2 to their unison duplicates. The
  // value hold stays zero until the LFO first wraps, so the random LFO shape begins with a stretch
  // of silence.
  double p1 = 0, p2 = 0, d1 = 0, d2 = 0, sub = 0, lfo = 0, hold = 0, fx_lfo = 0, slop1 = 0, slop2 = 0;
  Svf hpf, lpf;
  std::vector<float> mod_line, echo_line;
  std::array<std::vector<float>, 3> combs;
  std::uint64_t mod_w = 0, echo_w = 0;
  std::array<std::uint64_t, 3> comb_w{};
  double fx_rate;
  // The effect lines are sized for at least 8000 Hz, and the same floored rate must be used for
  // reading them later, or delays and lengths would disagree.
  HollinModel(const VoiceRecord& v, double note, double r) : rec(v), fx_rate(std::max(r, 8000.0)) {
    const double R = fx_rate;
    // Holds 30 ms and a few samples more. The deepest sweep asks for 12 + 6 = 18 ms, so the
    // reading point stays inside the line; at 48000 Hz the line has 1448 samples and that delay is
    // 864.
    mod_line.assign(static_cast<std::size_t>(std::floor(0.03 * R)) + 8, 0.0f);
    echo_line.assign(std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.3 * R)), 1), 0.0f);
    const double lengths[3] = {1116, 1356, 1557};
    // The comb lengths are given at 44100 Hz and scaled to the rate: 1116 becomes floor(1214.69) +
    // 1 = 1215 samples at 48000 Hz.
    for (int i = 0; i < 3; ++i)
      combs[i].assign(static_cast<std::size_t>(std::floor(lengths[i] * R / 44100.0)) + 1, 0.0f);
    // A negative number must not be cast to an unsigned type, so notes at or below zero, and a
    // NaN, all use key 0. Fractional notes share the key they round to.
    const std::uint32_t key = note > 0.0 ? static_cast<std::uint32_t>(std::round(note)) : 0u;
    // A wrapping hash of the key, so a note has the same two offsets, each from -1 to just under
    // 1, every time it is played. Nothing is drawn from the noise generator for them, which would
    // shift the noise.
    const std::uint32_t a = (key ^ 0x5EEDu) * 0x9E3779B1u;
    slop1 = static_cast<double>((a + 0x9E37u) >> 8) / 16777216.0 * 2.0 - 1.0;
    slop2 = static_cast<double>((a + 0x13C6Eu) >> 8) / 16777216.0 * 2.0 - 1.0;
  }
};

// The blended oscillator of one Hollin oscillator n.
struct HollinOsc {
  bool saw, pulse, tri;
  double shape, pw;
  // Reads the waveform without moving the phase. The caller steps the phase afterwards, so a
  // sample belongs to the phase before its step.
  double at(double phase, double dt) const { return engine_blep_osc_sample(saw, pulse, tri, shape, pw, phase, dt); }
};
HollinOsc hollin_osc(const Knobs& k, const std::string& p) {
  return {on(k(p + "_saw")), on(k(p + "_pulse")), on(k(p + "_tri")), held01(k(p + "_shape")), k(p + "_pw")};
}
// The unison duplicate: nine cents up. Its step is held to 0.5 like its oscillator's, a guard the
// voice keeps at the top of the band.
constexpr double kNineCents = 1.005212140041476;

// Steps a phase and tells whether it wrapped, which the sync and the held random value depend on.
// Taking off the whole part, not just 1, also brings back a phase that a fast LFO moved by several
// cycles in one sample.
bool keep_phase(double& p, double dt) {
  p += dt;
  if (p < 1.0) return false;
  p -= std::floor(p);
  return true;
}

void hollin_model_block(HollinModel& m, const Knobs& k, double note, double vel, double r, std::vector<float>& out) {
  RecordModel& rec = m.rec;
  RecordModel::follow(rec.amp, k("sustain"), k("release"), r);
  RecordModel::follow(rec.fenv, k("envelope2_sustain"), k("envelope2_release"), r);
  // The bend is in semitones and the tuning in cents: a full bend of 2 semitones with 50 cents
  // gives 2^(2/12 + 50/1200) = 1.155.
  const double b = std::exp2(clamp(k("bend"), -1.0, 1.0) * k("bend_pitch_depth") / 12.0 + k("tuning") / 1200.0);
  const double P = hz(note) * b;
  // The target is recorded, but the oscillators take P directly and the glide is not run here.
  // That is why the driver compares only target_hz for this voice.
  rec.target = P;
  // Full slop is 0.15 semitone, so the offset drawn for the note moves an oscillator by at most 15
  // cents either way.
  const double slop = held01(k("slop")) * 0.15;
  // An oscillator 1 cut off from the keys stands at note 60, yet still follows the bender and the
  // tuning through b.
  const double base1 = on(k("osc1_key")) ? P : hz(60.0) * b;
  const double f1 = base1 * std::exp2((k("osc1_freq") + k("osc1_fine") / 100.0 + slop * m.slop1) / 12.0);
  const double f2 = P * std::exp2((k("osc2_freq") + k("osc2_fine") / 100.0 + slop * m.slop2) / 12.0);
  const HollinOsc o1 = hollin_osc(k, "osc1"), o2 = hollin_osc(k, "osc2");
  const double mix1 = held01(k("mix_osc1")), mix2 = held01(k("mix_osc2")), mixs = held01(k("mix_sub"));
  const double noise_level = held01(k("noise_level"));
  // Scales the mix down only when the levels add up to more than one: 0.8 + 0.6 + 0.3 + 0.3 = 2
  // gives 0.5, while a sum of 0.5 leaves the mix alone and no louder.
  const double n = 1.0 / std::max(mix1 + mix2 + mixs + noise_level, 1.0);
  const bool ring = on(k("mix_ring")), sync = on(k("osc2_sync")), unison = on(k("unison")), pole4 = on(k("pole4"));
  const bool fx = on(k("fx_on")), phase = on(k("fx_phase")), flange = on(k("fx_flange"));
  const double drive = held01(k("mix_drive")), g = 7.0 * drive + 1.0;
  // The high-pass runs from 20 Hz to 5000 Hz over the knob, with about 316 Hz at the middle.
  const double H = 20.0 * std::pow(250.0, held01(k("hpf_cut")));
  // The damping is one over Q. Resonance moves Q from 0.7 to 6.7, so the damping falls from about
  // 1.43 to 0.15.
  const double hk = 1.0 / clamp(6.0 * held01(k("hpf_res")) + 0.7, 0.5, 10.0);
  const double hpf_env = held01(k("hpf_env")), hpf_key = held01(k("hpf_key"));
  const double C = 20.0 * std::pow(1000.0, held01(k("cutoff")));
  const double res = held01(k("resonance"));
  const double lk = 1.0 / clamp(6.0 * res + 0.7, 0.5, 10.0);
  const double env_mod = held01(k("env_mod")), key_track = held01(k("filter_key_track"));
  const double vcf_audio = held01(k("vcf_audio"));
  const double o = (note - 60.0) / 12.0, hp_key = o * hpf_key, lp_key = o * key_track;
  const double pf = held01(k("pmod_fenv")), po = held01(k("pmod_osc2"));
  const double v = held01(vel), av_amt = held01(k("amp_velocity")), fv_amt = held01(k("fenv_velocity"));
  // The amount blends between no effect and the velocity itself: at 0.5 with a velocity of 0.4 the
  // gain is 1 - 0.5 + 0.2 = 0.7. With the amount at zero the velocity does not matter.
  const double av = 1.0 - av_amt + av_amt * v, fv = 1.0 - fv_amt + fv_amt * v;
  const double lfo_rate = k("lfo_rate"), L = held01(k("lfo_amount") + k("lfo_depth"));
  // This selector is rounded, so 1.6 picks shape 2. The Zelto and the Mosvar cut the fraction off
  // in position(), where 1.6 picks 1.
  const double shape = clamp(std::round(k("lfo_shape")), 0.0, 4.0);
  const double V = held01(k("volume"));
  const double fx_mix = held01(k("fx_mix")), fx_delay = held01(k("fx_delay")), fx_reverb = held01(k("fx_reverb"));
  // The three effects are one modulated delay with different figures, and phase wins when both
  // switches are on. The delays swing around 1, 2 or 12 ms by at most 0.8, 1.5 or 6 ms, so the
  // swing never reaches below zero.
  const double feedback = phase ? -0.5 : flange ? 0.5 : 0.0;
  const double base = phase ? 0.001 : flange ? 0.002 : 0.012;
  const double depth = (phase ? 0.0008 : flange ? 0.0015 : 0.006) * held01(k("fx_p2"));
  const double sweep_rate = 0.1 * std::pow(50.0, held01(k("fx_p1")));
  for (float& s : out) {
    ++rec.count;
    // The LFO moves before it is read. Its random value is drawn on each wrap, whatever shape is
    // chosen, from the same generator as the noise, so it must come before the noise draw further
    // down to keep the sequence.
    if (keep_phase(m.lfo, lfo_rate / r)) m.hold = draw(rec.seed);
    const double p = m.lfo;
    const double w = shape == 0   ? 4.0 * std::fabs(p - 0.5) - 1.0
                     : shape == 1 ? 2.0 * p - 1.0
                     : shape == 2 ? 1.0 - 2.0 * p
                     : shape == 3 ? (p < 0.5 ? 1.0 : -1.0)
                                  : m.hold;
    // One figure serves two units. Divided by 12 it moves the pitch by up to 2 semitones; added
    // whole to the cutoff's exponent it moves the filter by up to 2 octaves.
    const double mv = 2.0 * L * w;
    const double ef = envelope_step(rec.fenv);
    // Oscillator 2 goes first because this frame's oscillator 1 needs both its output, for the
    // pitch modulation and the ring product, and its wrap, for the sync.
    const double dt2 = clamp(f2 * std::exp2(mv / 12.0) / r, 0.0, 0.5);
    double z = o2.at(m.p2, dt2);
    const bool wrapped = keep_phase(m.p2, dt2);
    if (unison) {
      const double dup = std::min(dt2 * kNineCents, 0.5);
      z = (z + o2.at(m.d2, dup)) / 2.0;
      keep_phase(m.d2, dup);
    }
    // The reset comes before oscillator 1 is read, so the sync is heard in the same frame. The
    // unison duplicate and the sub keep their phases.
    if (sync && wrapped) m.p1 = 0.0;
    // The contour can raise the pitch by 24 semitones and oscillator 2 can move it by 12 either
    // way. The step is held to half a cycle a sample, which the oscillator would otherwise exceed
    // at low rates.
    const double dt1 = clamp(f1 * std::exp2((mv + 24.0 * pf * fv * ef + 12.0 * po * z) / 12.0) / r, 0.0, 0.5);
    double y = o1.at(m.p1, dt1);
    keep_phase(m.p1, dt1);
    if (unison) {
      const double dup = std::min(dt1 * kNineCents, 0.5);
      y = (y + o1.at(m.d1, dup)) / 2.0;
      keep_phase(m.d1, dup);
    }
    // Half of oscillator 1's step, modulation included, makes a square one octave below it.
    keep_phase(m.sub, dt1 / 2.0);
    const double sub = m.sub < 0.5 ? mixs : -mixs;
    // Drawn even when the noise level is zero. Skipping it would leave the seed behind the voice's
    // as soon as the noise was turned up.
    const double noise = draw(rec.seed);
    double x = n * (mix2 * z + mix1 * (ring ? z * y : y) + sub + noise_level * noise);
    // Dividing by tanh(g) keeps an input of 1 at 1 for every drive. At zero drive the shaper is
    // left out altogether, since g = 1 would still bend the signal.
    if (drive > 0.0) x = std::tanh(g * x) / std::tanh(g);
    // With no envelope on it and its cutoff at the bottom, the high-pass is passed by and its two
    // states stay as they are until it is used again.
    if (hpf_env > 0.0 || H > 20.2) {
      const double c = clamp(H * std::exp2(hp_key + 4.0 * hpf_env * fv * ef), 20.0, 0.45 * r);
      const auto [u1, u2] = m.hpf.step(x, std::tan(kPi * std::max(c, 5.0) / r), hk);
      x = x - hk * u1 - u2;
    }
    const double c = clamp(C * std::exp2(lp_key + 6.0 * env_mod * fv * ef + 3.0 * vcf_audio * z + mv), 20.0, 0.45 * r);
    // Only the chosen filter is stepped. The other keeps its old state, and a switch of pole4
    // between blocks takes up from there.
    const double yf = pole4 ? engine_resonance_law(rec.filter, x, c, res, r)
                            : m.lpf.step(x, std::tan(kPi * std::max(c, 5.0) / r), lk).second;
    const double ea = envelope_step(rec.amp);
    double y_out = V * yf * av * ea * 0.5;
    // While the effects are off their lines, positions and sweep stand still, so old sound is
    // still in the lines when they come on again.
    if (fx) {
      const double R = m.fx_rate;
      keep_phase(m.fx_lfo, sweep_rate / R);
      const double N = static_cast<double>(m.mod_line.size());
      // The delay is kept between 1 sample and two short of the line, so the two samples read are
      // ones already written. With N = 1448, the writing place at 10 and a delay of 576, the
      // reading place is 882.
      const double D = std::min(std::max(R * (base + depth * std::sin(2.0 * kPi * m.fx_lfo)), 1.0), N - 2.0);
      double q = std::fmod(N + static_cast<double>(m.mod_w) - D, N);
      if (q < 0.0) q += N;
      const std::size_t i = static_cast<std::size_t>(std::floor(q)) % m.mod_line.size();
      const std::size_t j = i + 1 == m.mod_line.size() ? 0 : i + 1;
      const double fr = q - std::floor(q);
      const double tap = (1.0 - fr) * m.mod_line[i] + fr * m.mod_line[j];
      // The tap is read before this write. The feedback is negative for phase, positive for flange
      // and absent otherwise.
      m.mod_line[m.mod_w] = static_cast<float>(y_out + feedback * tap);
      m.mod_w = (m.mod_w + 1) % m.mod_line.size();
      // The slot about to be overwritten holds the oldest sample, so reading it first gives a
      // delay of the whole line. The combs below work the same way.
      const double e = m.echo_line[m.echo_w];
      m.echo_line[m.echo_w] = static_cast<float>(y_out + 0.4 * e);
      m.echo_w = (m.echo_w + 1) % m.echo_line.size();
      double cs[3];
      for (int ci = 0; ci < 3; ++ci) {
        cs[ci] = m.combs[ci][m.comb_w[ci]];
        m.combs[ci][m.comb_w[ci]] = static_cast<float>(y_out + 0.78 * cs[ci]);
        m.comb_w[ci] = (m.comb_w[ci] + 1) % m.combs[ci].size();
      }
      // The dry signal stays at full level and the effects are added to it; the mix does not fade
      // one into the other.
      y_out += fx_mix * (tap + fx_delay * e + fx_reverb * (cs[0] / 3.0 + cs[1] / 3.0 + cs[2] / 3.0));
    }
    s = output_of(y_out, rec.clips);
  }
}

// ---- Zelto ----------------------------------------------------------------------------------------

double footage(double x) {
  // Position 3 is the written pitch, with an octave for each step around it, except that position
  // 0 drops to six octaves down. Fractions are cut off, and a NaN fails the comparison and lands
  // on position 0.
  static constexpr double kF[6] = {1.0 / 64.0, 0.25, 0.5, 1.0, 2.0, 4.0};
  const double t = std::trunc(clamp(x, 0.0, 5.0));
  return kF[t > 0.0 ? static_cast<int>(t) : 0];
}
std::uint64_t position(double x, double top) {
  const double t = std::trunc(clamp(x, 0.0, top));
  return t > 0.0 ? static_cast<std::uint64_t>(t) : 0;
}
// A taper of 255 means that the key has none, and the value is used as it is.
double shaped(const ShapedKey& key, double x) { return key.taper == 255 ? x : apply_control_taper(key.taper, x); }
double cutoff_hz(const ShapedKey& key, double x) { return 20.0 * std::pow(800.0, held01(shaped(key, x))); }
double wander(const VoiceAgeing& a, double n, double r) {
  // The sine is taken from the sample count and not from a running phase, so it keeps its place
  // through silent blocks, which still advance the count.
  return a.wander_depth_cents > 0.0
             ? std::exp2(a.wander_depth_cents * std::sin(2.0 * kPi * a.wander_rate_hz * n / r) / 1200.0)
             : 1.0;
}
double amplified(double y, double gain, const VoiceAgeing& a) {
  // The bleed is added outside the envelope's gain, so some of the filter's output is heard even
  // when the contour is at zero.
  const double o = gain * y;
  return a.vca_bleed > 0.0 ? o + y * a.vca_bleed : o;
}
bool dropped(const VoiceAgeing& a, double n, double r) {
  // The gap opens each period, so a voice starts in one: with 3 ms in every 20 ms, frames from 0
  // to about 143 are silent at 48000 Hz.
  return a.dropout_length_s > 0.0 && std::fmod(n / r, a.dropout_period_s) < a.dropout_length_s;
}
bool mix_on(const Knobs& k, int n) {
  const std::string p = "mix_osc" + std::to_string(n);
  return on(k(p + "_on")) && k(p) > 0.0;
}
double mix_level(const Knobs& k, int n) {
  const std::string p = "mix_osc" + std::to_string(n);
  return on(k(p + "_on")) ? held01(k(p)) : 0.0;
}

struct ZeltoModel {
  RecordModel rec;
  std::array<double, 3> phase{};
  // The value phones is the last output times its level. It lives across blocks because the first
  // frame of the next block feeds it back into the mixer.
  double peak = 0.0, phones = 0.0;
  explicit ZeltoModel(const VoiceRecord& v) : rec(v) {}
};

void zelto_model_block(ZeltoModel& m, const Knobs& k, const ZeltoKeys& keys, const VoiceAgeing& age, double note,
                       double r, std::vector<float>& out) {
  RecordModel& rec = m.rec;
  // The external input alone does not wake the voice. A silent block advances only the sample
  // count and clears the peak; envelopes, phases, noise, glide and target all wait, which the
  // checks after the block confirm.
  const bool silent = !on(k("main_on")) || !(mix_on(k, 1) || mix_on(k, 2) || mix_on(k, 3) ||
                                             (on(k("mix_noise_on")) && k("noise_level") > 0.0));
  if (silent) {
    std::fill(out.begin(), out.end(), 0.0f);
    rec.count += out.size();
    m.peak = 0.0;
    return;
  }
  // The release follows the decay knob: this contour has a single time for both.
  RecordModel::follow(rec.amp, k("sustain"), k("decay"), r);
  RecordModel::follow(rec.fenv, k("envelope2_sustain"), k("envelope2_decay"), r);
  rec.target =
      hz(note) *
      std::exp2((clamp(k("bend"), -1.0, 1.0) * k("bend_pitch_depth") * 100.0 + k("tuning") + age.pitch_offset_cents) /
                1200.0);
  const double F1 = footage(k("osc1_octave")), F2 = footage(k("osc2_octave")), F3 = footage(k("osc3_octave"));
  const double T2 = std::exp2(k("osc2_tune") / 1200.0), T3 = std::exp2(k("osc3_tune") / 1200.0);
  // An oscillator 3 cut off from the keys has the note divided out, which leaves it at note 60. It
  // still shares the glide, bend and wander carried by f.
  const double K3 = on(k("osc3_key")) ? 1.0 : hz(60.0) / hz(note);
  const std::uint64_t W1 = position(k("osc1_wave"), 5), W2 = position(k("osc2_wave"), 5),
                      W3 = position(k("osc3_wave"), 5);
  const double L1 = mix_level(k, 1), L2 = mix_level(k, 2), L3 = mix_level(k, 3);
  const double Ln = on(k("mix_noise_on")) ? held01(k("noise_level")) : 0.0;
  const double Le = on(k("mix_ext_on")) && on(k("ext_patch")) ? held01(k("mix_ext")) : 0.0;
  const double H = held01(k("phones"));
  // The external input is not counted in the divisor. It is added later, through the tanh.
  const double D = std::max(L1 + L2 + L3 + Ln, 1.0);
  const double base = cutoff_hz(keys.cutoff, k("cutoff"));
  // The two switches add a third and two thirds, so with both on the cutoff rises an octave for
  // each octave of the keyboard.
  const double track = (on(k("filter_kbd_1")) ? 1.0 / 3.0 : 0.0) + (on(k("filter_kbd_2")) ? 2.0 / 3.0 : 0.0);
  const double R = held01(shaped(keys.resonance, k("resonance"))), E = held01(shaped(keys.env_mod, k("env_mod")));
  const double V = held01(k("volume")), mm = held01(k("mod_mix")), w = held01(k("mod_wheel"));
  const double Wp = on(k("osc_mod_on")) ? w : 0.0, Wf = on(k("filter_mod_on")) ? w : 0.0;
  const bool glide = on(k("porta"));
  double peak = 0.0;
  for (float& s : out) {
    const double n = static_cast<double>(rec.count++);
    if (glide)
      rec.glide();
    else
      rec.current = rec.target;
    const double f = rec.current * wander(age, n, r);
    const double white = draw(rec.seed);
    // Oscillator 3 is sounded before the others because it is part of the modulation that moves
    // them in this same frame. Its own pitch is not modulated.
    const double dt3 = clamp(F3 * T3 * K3 * f / r, 0.0, 0.5);
    const double o3 = engine_polyblep_step(W3, m.phase[2], dt3);
    m.phase[2] = m.phase[2] + dt3 - std::floor(m.phase[2] + dt3);
    const double M = mm * white + (1.0 - mm) * o3;
    // With the wheel up and the modulation at 1, the pitch of oscillators 1 and 2 moves by 200
    // cents.
    const double Q = std::exp2(Wp * M * 200.0 / 1200.0);
    const double dt1 = clamp(F1 * f * Q / r, 0.0, 0.5), dt2 = clamp(F2 * T2 * f * Q / r, 0.0, 0.5);
    const double o1 = engine_polyblep_step(W1, m.phase[0], dt1), o2 = engine_polyblep_step(W2, m.phase[1], dt2);
    m.phase[0] = m.phase[0] + dt1 - std::floor(m.phase[0] + dt1);
    m.phase[1] = m.phase[1] + dt2 - std::floor(m.phase[1] + dt2);
    // The terms are summed in this order on purpose: another order can round differently and break
    // the comparison in bits.
    double x = (Ln * white + L3 * o3 + L1 * o1 + L2 * o2) / D;
    // The feedback uses the output of the frame before, since this frame's is not known yet. The
    // tanh bounds the mix, so the loop cannot grow without limit.
    if (Le > 0.0) x = std::tanh(x + 6.0 * Le * m.phones);
    const double c2 = envelope_step(rec.fenv);
    const double c1 = envelope_step(rec.amp);
    const double c =
        clamp(base * std::exp2(2.0 * Wf * M + track * (note - 60.0) / 12.0 + 5.0 * E * c2), 20.0, 0.45 * r);
    const double y = engine_resonance_law(rec.filter, x, c, R * (1.0 - age.resonance_skew), r);
    double o = amplified(y, V * c1, age);
    // The gap is cut after the filter and the envelopes have been stepped, so the sound resumes
    // where it would have been, not where it stopped.
    if (dropped(age, n, r)) o = 0.0;
    s = output_of(o, rec.clips);
    // Taken from the limited and rounded float, not from o, so a clipped sample feeds back
    // clipped.
    m.phones = H * static_cast<double>(s);
    peak = std::max(peak, std::min(std::fabs(o), 1.0));
  }
  m.peak = peak;
}

// ---- Mosvar ---------------------------------------------------------------------------------------

struct MosvarModel {
  RecordModel rec;
  std::array<double, 3> phase{};
  double hp_s1 = 0.0, hp_s2 = 0.0, sh = 0.0, tone = 0.0, peak = 0.0, last = 0.0;
  std::uint32_t rng = 0;
  bool pending = false;
  MosvarModel(const VoiceRecord& v, double note) : rec(v) {
    phase = {v.osc1.phase, v.osc2.phase, v.osc3.phase};
    // Note 0 starts the generator from the XOR constant and not from zero, where xorshift would
    // stick. The held LFO value comes from this generator, so it is the same at each start of a
    // key and leaves the noise seed untouched.
    const std::uint32_t key = note > 0.0 ? static_cast<std::uint32_t>(std::round(note)) : 0u;
    rng = (key * 2654435761u) ^ 2654435769u;
    xorshift(rng);
    sh = 2.0 * rng / 4294967295.0 - 1.0;
  }
};

double mosvar_lfo(std::uint64_t wave, double p, double sh) {
  switch (wave) {
    // This triangle starts at its lowest point and peaks at half the cycle, the reverse of the
    // Hollin's.
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: return 1.0 - 2.0 * p;
    case 2: return 2.0 * p - 1.0;
    case 3: return p < 0.5 ? 1.0 : -1.0;
    default: return sh;
  }
}

void mosvar_model_block(MosvarModel& m, const Knobs& k, const MosvarKeys& keys, const VoiceAgeing& age, double note,
                        double r, std::vector<float>& out) {
  RecordModel& rec = m.rec;
  // The tuning tone keeps the voice awake with all sources off. The silent way out comes before
  // the pending glide is taken up, so a legato move made in silence waits for the next sounding
  // block.
  if (!(mix_on(k, 1) || mix_on(k, 2) || mix_on(k, 3) || (on(k("mix_noise_on")) && k("noise_level") > 0.0) ||
        on(k("tuning_tone")))) {
    std::fill(out.begin(), out.end(), 0.0f);
    rec.count += out.size();
    m.peak = 0.0;
    return;
  }
  rec.target =
      hz(note) *
      std::exp2((clamp(k("bend"), -1.0, 1.0) * k("bend_pitch_depth") * 100.0 + k("tuning") + age.pitch_offset_cents) /
                1200.0);
  const bool porta = on(k("porta"));
  // The target above must be set first, since the step is measured to it. Going from 220 to 440 Hz
  // in 0.1 s at 48000 Hz takes 220 / 4800 = 0.0458 Hz a sample. A time that is zero, negative or
  // NaN leaves the glide off.
  if (m.pending) {
    const double g = std::isnan(k("glide")) ? 0.0 : std::max(k("glide"), 0.0);
    rec.step = (rec.target - rec.current) / std::max(r * g, 1.0);
    rec.gliding = g > 0.0 && porta;
    m.pending = false;
  }
  // Waves: 0 triangle, 1 saw, 2 square, 3 wide pulse, 4 narrow pulse (kind 0 saw, 1 pulse, 2 triangle).
  static constexpr int kKind[5] = {2, 0, 1, 1, 1};
  static constexpr double kWidth[5] = {0.5, 0.5, 0.5, 0.75, 0.15};
  std::array<double, 3> factor{}, level{};
  std::array<std::uint64_t, 3> wave{};
  for (int i = 0; i < 3; ++i) {
    const std::string p = "osc" + std::to_string(i + 1);
    factor[i] = footage(k(p + "_octave")) * std::exp2(k(p + "_tune") / 1200.0) *
                (on(k(p + "_key")) ? 1.0 : hz(60.0) / hz(note));
    wave[i] = position(k(p + "_wave"), 4);
    level[i] = mix_level(k, i + 1);
  }
  const bool sync2 = on(k("osc2_sync")), sync3 = on(k("osc3_sync"));
  const double Ln = on(k("mix_noise_on")) ? held01(k("noise_level")) : 0.0;
  const double Le = on(k("mix_ext_on")) && on(k("ext_patch")) ? held01(k("mix_ext")) : 0.0;
  const double D = std::max(level[0] + level[1] + level[2] + Ln, 1.0);
  const bool lp = on(k("filter_lp_on")), hp = on(k("filter_hp_on")), link = on(k("filter_link"));
  const double base = cutoff_hz(keys.cutoff, k("cutoff")), track = held01(k("filter_key_track"));
  const double R = held01(shaped(keys.resonance, k("resonance"))), E = held01(shaped(keys.env_mod, k("env_mod")));
  // The distance between the two cutoffs in octaves, with 4 as the middle: a setting of 5 puts the
  // high-pass an octave above the knob's frequency.
  const double S = std::exp2(k("filter_space") - 4.0);
  const double V = held01(k("volume")), lfo_rate = k("lfo_rate"), A = held01(k("lfo_depth"));
  const std::uint64_t lfo_wave = position(k("lfo_wave"), 4);
  const double Wm = held01(k("mod_wheel")) * held01(k("mod_amount"));
  const double X = held01(k("pad_x")) * held01(k("pad_x_amount")), Y = held01(k("pad_y")) * held01(k("pad_y_amount"));
  auto bus = [&](const char* key) { return on(k(key)) ? 1.0 : 0.0; };
  const double lp_b = bus("bus_lfo_pitch"), lf_b = bus("bus_lfo_filter"), lw_b = bus("bus_lfo_wave");
  const double wp_b = bus("bus_wheel_pitch"), wf_b = bus("bus_wheel_filter"), ww_b = bus("bus_wheel_wave");
  const double pp_b = bus("bus_pad_pitch"), pf_b = bus("bus_pad_filter"), pw_b = bus("bus_pad_wave");
  const bool tone = on(k("tuning_tone"));
  // The high-pass damping, one over a Q of 0.70710678, which is why it is not quite the square
  // root of two. A neater constant would change the bits that are compared.
  constexpr double K = 1.41421356474619;
  double peak = 0.0;
  for (float& s : out) {
    const double n = static_cast<double>(rec.count++);
    // Turning the portamento off in mid-glide jumps to the target but leaves the gliding flag set,
    // and the driver compares that flag.
    if (porta && rec.gliding)
      rec.glide();
    else
      rec.current = rec.target;
    // The phase moves before the LFO is read, and a new held value is drawn on each wrap, whether
    // or not the held wave is selected.
    rec.lfo += lfo_rate / r;
    if (rec.lfo >= 1.0) {
      rec.lfo -= std::floor(rec.lfo);
      m.sh = 2.0 * xorshift(m.rng) / 4294967295.0 - 1.0;
    }
    const double w = mosvar_lfo(lfo_wave, rec.lfo, m.sh), l = A * w, mw = Wm * w;
    const double f =
        rec.current * std::exp2((200.0 * X * pp_b + 100.0 * l * lp_b + 100.0 * mw * wp_b) / 1200.0) * wander(age, n, r);
    // The pad counts as the mean of its two axes. With all three sources up the width could move
    // by 1.2, so it is held between 0.05 and 0.95 where it is used.
    const double q = 0.4 * (0.5 * (X + Y) * pw_b + l * lw_b + mw * ww_b);
    std::array<double, 3> o{};
    bool wrapped = false;
    for (int i = 0; i < 3; ++i) {
      // Oscillator 1 has to be the first in the loop, since its wrap resets the others in the same
      // frame. The reset comes before their own step, so a synced oscillator is read one step past
      // zero.
      if (i > 0 && wrapped && (i == 1 ? sync2 : sync3)) m.phase[i] = 0.0;
      double fi = factor[i] * f;
      // Pitch stops at a quarter of the rate, and a frequency that is not finite leaves the phase
      // where it is.
      fi = std::isfinite(fi) ? clamp(fi, 0.0, r / 4.0) : 0.0;
      // Stepped first and read afterwards, unlike the oscillators of the Hollin and the Zelto.
      // Swapping the two would shift every waveform by a sample.
      m.phase[i] += fi / r;
      const bool wr = m.phase[i] >= 1.0;
      if (wr) m.phase[i] -= std::floor(m.phase[i]);
      if (i == 0) wrapped = wr;
      const double p = m.phase[i];
      // Only the pulse waves, 2 and up, take the modulation: the narrow pulse at 0.15 moved by
      // -0.4 stops at 0.05.
      const double width = wave[i] >= 2 ? clamp(kWidth[wave[i]] + q, 0.05, 0.95) : kWidth[wave[i]];
      o[i] = kKind[wave[i]] == 0   ? 2.0 * p - 1.0
             : kKind[wave[i]] == 1 ? (p < width ? 1.0 : -1.0)
                                   : 4.0 * std::fabs(p - 0.5) - 1.0;
    }
    const double white = draw(rec.seed);
    double x = (level[0] * o[0] + level[1] * o[1] + level[2] * o[2] + Ln * white) / D;
    if (Le > 0.0) x = std::tanh(x + 6.0 * Le * m.last);
    const double c2 = envelope_step(rec.fenv);
    // One factor, in octaves, for both filters: up to 3 from the pad, 2 each from the LFO and the
    // wheel, 5 from the contour, and the key tracking.
    const double C =
        std::exp2(3.0 * Y * pf_b + 2.0 * l * lf_b + 2.0 * mw * wf_b + track * (note - 60.0) / 12.0 + 5.0 * E * c2);
    // The high-pass feeds the low-pass. It follows the modulation only when linked; otherwise it
    // stays at the knob's frequency moved by the spacing.
    if (hp) {
      const double fh = clamp(S * (link ? base * C : base), 5.0, 0.45 * r);
      const double g = std::tan(kPi * fh / r);
      const double a1 = 1.0 / (g * (g + K) + 1.0), a2 = g * a1;
      const double band = a1 * m.hp_s1 + a2 * (x - m.hp_s2);
      const double low = m.hp_s2 + a2 * m.hp_s1 + g * a2 * (x - m.hp_s2);
      m.hp_s1 = 2.0 * band - m.hp_s1;
      m.hp_s2 = 2.0 * low - m.hp_s2;
      x = x - K * band - low;
    }
    if (lp) x = engine_resonance_law(rec.filter, x, base * C, R * (1.0 - age.resonance_skew), r);
    const double c1 = envelope_step(rec.amp);
    double y = amplified(x, V * c1, age);
    if (dropped(age, n, r)) y = 0.0;
    // The tone replaces the voice instead of being added, and comes after the envelope and the
    // dropout, so neither touches it. The oscillators, filters and envelopes have still been
    // stepped and carry on when it is switched off.
    if (tone) {
      m.tone += 440.0 / r;
      if (m.tone >= 1.0) m.tone -= std::floor(m.tone);
      y = 0.5 * V * std::sin(2.0 * kPi * m.tone);
    }
    // Kept as the limited double, before rounding to float, where the Zelto feeds back the float
    // itself.
    m.last = clamp(y, -1.0, 1.0);
    s = output_of(y, rec.clips);
    peak = std::max(peak, std::min(std::fabs(y), 1.0));
  }
  m.peak = peak;
}

// ---- the per-record driver ----------------------------------------------------------------------

enum class Design { hollin, zelto, mosvar };

struct DesignCase {
  const char* name;
  Design design;
  std::uint64_t seed;
};

void probe_record_voice(const DesignCase& dc) {
  const std::uint64_t seed = seed_of(dc.seed);
  Dice d{seed * 0x9E3779B97F4A7C15ull + 17};
  KeyboardRig rig(dc.name);
  // Only the design under test has its keys looked up in the instance; the other two stay empty
  // and are not used.
  const HollinKeys hk = dc.design == Design::hollin ? hollin_keys(rig.e.instance) : HollinKeys{};
  const ZeltoKeys zk = dc.design == Design::zelto ? zelto_keys(rig.e.instance) : ZeltoKeys{};
  const MosvarKeys mk = dc.design == Design::mosvar ? mosvar_keys(rig.e.instance) : MosvarKeys{};
  std::size_t step = 0;
  for (int round = 0; round < rounds(80); ++round) {
    const double r = rate_of(d);
    // One round in ten uses a note that need not be whole and may lie below zero, which reaches
    // the guard in the key hashes.
    const double note = d.chance(10) ? d.uniform(-5.0, 140.0) : std::round(d.uniform(24.0, 100.0));
    Knobs k(rig.e);
    k.draw_all(d);
    // Most rounds get an audible volume, since with the volume at zero almost any difference would
    // be hidden.
    if (d.chance(70)) k.set("volume", d.uniform(0.3, 1.0));
    if (dc.design == Design::zelto) k.set("main_on", d.chance(85) ? 1.0 : 0.0);
    const VoiceAgeing age = dc.design == Design::hollin ? VoiceAgeing{} : ageing_of(d);
    VoiceRecord v;
    // The record has to be complete, and its state started, before a model is built, because the
    // models copy their starting values from it.
    start_record(d, v, note, r);
    std::unique_ptr<HollinModel> hm;
    std::unique_ptr<ZeltoModel> zm;
    std::unique_ptr<MosvarModel> mm;
    if (dc.design == Design::hollin) {
      v.model_state = std::make_unique<HollinVoiceState>(r);
      v.model_state->start(note, r);
      hm = std::make_unique<HollinModel>(v, note, r);
    } else if (dc.design == Design::zelto) {
      v.model_state = std::make_unique<ZeltoVoiceState>();
      v.model_state->start(note, r);
      zm = std::make_unique<ZeltoModel>(v);
      for (int i = 0; i < 3; ++i)
        zm->phase[i] = static_cast<ZeltoVoiceState&>(*v.model_state).osc_phase[i] = d.uniform(0.0, 1.0);
    } else {
      v.model_state = std::make_unique<MosvarVoiceState>();
      v.model_state->start(note, r);
      mm = std::make_unique<MosvarModel>(v, note);
    }
    RecordModel& rec = hm ? hm->rec : zm ? zm->rec : mm->rec;
    const int blocks = 2 + d.below(4);
    // Can equal the number of blocks, in which case the key stays down for the whole round; at 0
    // it goes up before the first sample.
    const int release_at = d.below(blocks + 1);
    for (int block = 0; block < blocks; ++block) {
      if (block == release_at)  // the key goes up: the engine core releases both envelopes
        for (Envelope* env : {&v.envelope, &v.envelope2, &rec.amp, &rec.fenv}) envelope_release(*env);
      if (block > 0) k.draw_some(d, 1 + d.below(6));
      // The voice is told of a legato move and the model sets its own flag. Both work out the step
      // only when the next block gives them the target.
      if (mm && d.chance(25)) {
        v.model_state->legato_moved(true);
        mm->pending = true;
      }
      // One block in five has 1 to 4 frames and the others up to 700, so state carried over a
      // block's edge is tested at very short spacing too.
      const std::size_t frames = 1 + static_cast<std::size_t>(d.below(d.chance(20) ? 4 : 700));
      std::vector<float> got(frames), want(frames);
      {
        // The buffers are allocated before the scope opens, so what it counts is the voice's
        // render alone, which must not allocate.
        vesk::test::AllocationScope scope;
        if (hm)
          hollin_render_voice(hk, k.hand.data(), v, got);
        else if (zm)
          zelto_render_voice(zk, k.hand.data(), age, v, got);
        else
          mosvar_render_voice(mk, k.hand.data(), age, v, got);
        ASSERT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      if (hm)
        hollin_model_block(*hm, k, note, v.velocity_scale, r, want);
      else if (zm)
        zelto_model_block(*zm, k, zk, age, note, r, want);
      else
        mosvar_model_block(*mm, k, mk, age, note, r, want);
      // Compared as bits, so a difference in the last place or in the sign of a zero fails. The
      // step runs on over all rounds, which makes it a unique place in the run.
      for (std::size_t i = 0; i < frames; ++i, ++step)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << dc.name << " " << probe_where(seed, round, step) << " block " << block << " frame " << i << " rate " << r
            << " note " << note << " got " << got[i] << " want " << want[i];
      rec.check(v, dc.name + std::string(" ") + probe_where(seed, round, step));
      // The Hollin is left out because its model does not advance the current pitch.
      if (zm || mm) {
        ASSERT_EQ(v.target_hz, rec.target) << probe_where(seed, round, step);
        ASSERT_EQ(v.current_hz, rec.current) << probe_where(seed, round, step);
      }
      if (zm) {
        const auto& s = static_cast<const ZeltoVoiceState&>(*v.model_state);
        ASSERT_TRUE(s.block_peak == zm->peak && same(s.phones_out, zm->phones)) << probe_where(seed, round, step);
      }
      if (mm) {
        const auto& s = static_cast<const MosvarVoiceState&>(*v.model_state);
        ASSERT_TRUE(s.block_peak == mm->peak && same(s.last_out, mm->last) && s.sh_level == mm->sh)
            << probe_where(seed, round, step);
        ASSERT_EQ(v.gliding, rec.gliding) << probe_where(seed, round, step);
      }
      if (hm) {
        ASSERT_EQ(v.target_hz, rec.target) << probe_where(seed, round, step);
      }
    }
  }
}

TEST(NalviHollinMosvarZeltoProbe, HollinVoiceFollowsItsLawSampleForSample) {
  probe_record_voice({"hollin", Design::hollin, 0x484f4c4c});
}
TEST(NalviHollinMosvarZeltoProbe, ZeltoVoiceFollowsItsLawSampleForSample) {
  probe_record_voice({"zelto", Design::zelto, 0x5a454c54});
}
TEST(NalviHollinMosvarZeltoProbe, MosvarVoiceFollowsItsLawSampleForSample) {
  probe_record_voice({"mosvar", Design::mosvar, 0x4d4f5356});
}

// ---- Nalvi ----------------------------------------------------------------------------------------

struct NVoice {
  // The key as played, and the same key folded into the range that sounds. Keys are matched by the
  // first and pitched by the second, so two keys an octave apart can sound alike and still be
  // released separately.
  double note = 0, folded = 0;
  std::uint64_t slot = 0, stamp = 0;
  double phase = 0, pitch = 0, step = 0, level = 0, from = 0;
  // Stages run 0 attack, 1 decay, 2 slope, 3 sustain, 4 release, 5 finished. The gate falls with
  // the key, while the stage says how far the sound has got.
  int stage = 0, gate = 1;
};
struct NDeg {
  double a, d, brk, sl, s, rel;
};
struct NParams {
  double volume, tuning, split, glide, bend, bend_range, kb_octave, width, mg_rate, chorus_rate, chorus_depth, noise;
  int key_mode, detune, mg_dco, mg_vcf;
  bool hold, chorus_on, vcf_slope, reverb_on, delay_on;
  std::array<int, 2> octave, wave;
  std::array<double, 2> level;
  std::array<NDeg, 3> deg;
  double cutoff, resonance, eg_int, kbd_track, reverb_level, delay_level, delay_time, delay_feedback, fx_mix;
};
// Round half away from zero, negatives to 0, then the upper bound.
int rounded(double x, int top) {
  return static_cast<int>(std::min(std::max(std::round(x), 0.0), static_cast<double>(top)));
}

NParams nalvi_params(const double* v, const ControlTable& t) {
  auto k = [&](std::string_view key) { return v[t.index_of(key).value]; };
  NParams p{};
  p.volume = held01(k("volume")), p.tuning = k("tuning"), p.key_mode = rounded(k("key_mode"), 2);
  p.split = k("split_point"), p.glide = std::max(k("glide_time"), 0.0), p.bend = clamp(k("bend"), -1.0, 1.0);
  // The three positions become -1, 0 and +1 octave.
  p.bend_range = k("bend_range"), p.kb_octave = rounded(k("kb_octave"), 2) - 1.0, p.hold = on(k("hold"));
  p.width = held01(k("width")), p.detune = rounded(k("detune"), 3), p.mg_rate = std::max(k("mg_rate"), 0.0);
  p.mg_dco = rounded(k("mg_dco"), 15), p.mg_vcf = rounded(k("mg_vcf"), 15), p.chorus_on = on(k("chorus_on"));
  p.chorus_rate = k("chorus_rate"), p.chorus_depth = held01(k("chorus_depth")), p.noise = held01(k("noise_level"));
  for (int g = 0; g < 2; ++g) {
    const std::string d = "dco" + std::to_string(g + 1);
    p.octave[g] = rounded(k(d + "_octave"), 3), p.wave[g] = rounded(k(d + "_wave"), 1),
    p.level[g] = held01(k(d + "_level"));
  }
  for (int g = 0; g < 3; ++g) {
    const std::string d = "deg" + std::to_string(g + 1) + "_";
    p.deg[g] = {k(d + "attack"), k(d + "decay"),           held01(k(d + "break")),
                k(d + "slope"),  held01(k(d + "sustain")), k(d + "release")};
  }
  p.cutoff = k("cutoff"), p.resonance = held01(k("resonance")), p.eg_int = held01(k("eg_int"));
  p.kbd_track = held01(k("kbd_track")), p.vcf_slope = on(k("vcf_slope")), p.reverb_on = on(k("reverb_on"));
  p.reverb_level = held01(k("reverb_level")), p.delay_on = on(k("delay_on")), p.delay_level = held01(k("delay_level"));
  // Held below one, so that the echoes die away.
  p.delay_time = k("delay_time"), p.delay_feedback = clamp(k("delay_feedback"), 0.0, 0.95),
  p.fx_mix = held01(k("fx_mix"));
  return p;
}

// One step of a six-stage envelope of straight lines.
void deg_step(double& l, int& stage, double from, const NDeg& g, double r) {
  // The break point is a share of the way from the sustain to the top: a sustain of 0.4 and a
  // break of 0.5 put it at 0.7. It can therefore never lie below the sustain.
  const double S = g.s, b = S + (1.0 - S) * g.brk;
  switch (stage) {
    case 0:
      // The slope is that of a full rise, so an attack that starts from 0.6 needs only four tenths
      // of its time. Times below 0.5 ms count as 0.5 ms, which also avoids a division by zero.
      l += 1.0 / (r * std::max(g.a, 0.0005));
      if (l >= 1.0) {
        l = 1.0;
        stage = 1;
      }
      break;
    case 1:
      // With nothing to fall through, the stage is passed in one frame without moving the level.
      // That frame is part of the timing being compared.
      if (1.0 - b <= 1e-9) {
        stage = 2;
        break;
      }
      l -= (1.0 - b) / (r * std::max(g.d, 0.0005));
      if (l <= b) {
        l = b;
        stage = 2;
      }
      break;
    case 2:
      if (b - S <= 1e-9 || l <= S) {
        stage = 3;
        break;
      }
      l -= (b - S) / (r * std::max(g.sl, 0.0005));
      if (l <= S) {
        l = S;
        stage = 3;
      }
      break;
    case 3: {
      // A sustain moved while the key is down is followed by at most a full scale in 2 ms, 1/96 a
      // frame at 48000 Hz, so the level does not jump.
      const double most = 1.0 / (0.002 * r);
      l = l < S ? std::min(l + most, S) : std::max(l - most, S);
      break;
    }
    case 4:
      // The fall is measured by the level at the release, so it takes the same time from any
      // height.
      l -= from / (r * std::max(g.rel, 0.0005));
      if (from <= 1e-9 || l <= 0.0) {
        l = 0.0;
        stage = 5;
      }
      break;
    default: break;
  }
}

struct NalviModel {
  bool has_last = false;
  double last_note = 0;
  std::vector<NVoice> voices;
  // Keys that are down, and keys let go while HOLD was on. The second list is what has to be
  // released when HOLD goes off.
  std::vector<double> held, kept;
  double fenv = 0, fenv_from = 0;
  int fenv_stage = 5;
  std::uint64_t counter = 0;
  double track = 60, rate = 0, mg = 0;
  std::uint32_t noise = 0x2545F491u;
  bool fx_built = false;
  double fx_rate = 0;
  ChorusLine chorus;
  StereoReverb reverb;
  std::vector<float> dl, dr;
  std::uint64_t wl = 0, wr = 0;
  double s[4] = {0, 0, 0, 0}, smooth = 0;

  // Until a note brings a valid rate, 44100 Hz stands in.
  double r() const { return rate > 0.0 ? rate : 44100.0; }
  static void unlist(std::vector<double>& l, double x) { l.erase(std::remove(l.begin(), l.end(), x), l.end()); }
  static void release(NVoice& v) {
    v.gate = 0;
    // A voice already falling is left alone. Taking its lower level as a new start would make the
    // fall slower and longer.
    if (v.stage != 4 && v.stage != 5) {
      v.from = v.level;
      v.stage = 4;
    }
  }
  void release_note(double x) {
    for (NVoice& v : voices)
      if (v.gate != 0 && v.note == x) release(v);
  }
  // Moves by whole octaves into 36 to 84: 100 becomes 88 and then 76, and 20 becomes 32 and then
  // 44. Infinity has to be caught first, because taking 12 from it would never end the loop.
  static double fold(double x) {
    if (!std::isfinite(x)) return 36.0;
    double j = x;
    while (j > 84.0) j -= 12.0;
    while (j < 36.0) j += 12.0;
    return j;
  }
  void start(const NParams& p, const std::vector<std::uint64_t>& pool, double x, double J) {
    auto in_pool = [&](std::uint64_t m) { return std::find(pool.begin(), pool.end(), m) != pool.end(); };
    // The slot is sought in four passes, each used only if the one before found nothing: one
    // already playing this key, the first free one in the pool's order, the oldest released voice,
    // and last the oldest with its key still down.
    std::int64_t m = -1;
    for (const NVoice& v : voices)
      if (in_pool(v.slot) && v.note == x) {
        m = static_cast<std::int64_t>(v.slot);
        break;
      }
    if (m < 0)
      for (std::uint64_t c : pool)
        if (std::none_of(voices.begin(), voices.end(), [&](const NVoice& v) { return v.slot == c; })) {
          m = static_cast<std::int64_t>(c);
          break;
        }
    // Two passes over the same search: the first looks at released voices only, the second at all
    // of them. The lowest stamp is the oldest.
    for (int gated_too = 0; m < 0 && gated_too < 2; ++gated_too) {
      const NVoice* oldest = nullptr;
      for (const NVoice& v : voices)
        if (in_pool(v.slot) && (gated_too || v.gate == 0) && (!oldest || v.stamp < oldest->stamp)) oldest = &v;
      if (oldest) m = static_cast<std::int64_t>(oldest->slot);
    }
    ++counter;
    double from = J, step = 0.0;
    // The glide starts from the last folded note and takes a fixed time whatever the interval: 12
    // semitones in 0.05 s at 48000 Hz is 0.005 semitone a sample. The first note of all has
    // nowhere to glide from.
    if (p.glide > 0.0) {
      from = has_last ? last_note : J;
      step = std::fabs(J - from) > 1e-9 ? (J - from) / std::max(r() * p.glide, 1.0) : 0.0;
    }
    NVoice v;
    const auto slot = static_cast<std::uint64_t>(m);
    auto it =
        std::find_if(voices.begin(), voices.end(), [&](const NVoice& o) { return o.slot == slot && o.note == x; });
    // The same key struck again keeps its phase and level, so the attack goes on from where the
    // sound is. Another key's voice in the slot is dropped and the new one starts from zero.
    // Either way the voice goes to the end of the list, whose order is checked.
    if (it != voices.end()) {
      v.phase = it->phase, v.level = it->level, v.from = it->from;
      voices.erase(it);
    } else {
      voices.erase(std::remove_if(voices.begin(), voices.end(), [&](const NVoice& o) { return o.slot == slot; }),
                   voices.end());
    }
    v.note = x, v.folded = J, v.slot = slot, v.stamp = counter, v.pitch = from, v.step = step, v.stage = 0, v.gate = 1;
    voices.push_back(v);
  }
  void note_on(const NParams& p, double x, double rt) {
    // A rate that is zero, negative or not finite is ignored and the last good one stays. A valid
    // one applies to the voices already sounding as well.
    if (rt > 0.0 && std::isfinite(rt)) rate = rt;
    // A key struck again is no longer one that HOLD keeps, so turning HOLD off will not release
    // it. Removing it from held first prevents a duplicate.
    unlist(kept, x), unlist(held, x), held.push_back(x);
    const double J = fold(x);
    // The pool's order spreads the keys over slots 0 to 3 and 4 to 7 in turn. The split mode gives
    // each side of the keyboard four slots, and the last mode starts a voice in each half for one
    // key.
    if (p.key_mode == 0)
      start(p, {0, 4, 1, 5, 2, 6, 3, 7}, x, J);
    else if (p.key_mode == 1)
      start(p, x < p.split ? std::vector<std::uint64_t>{0, 1, 2, 3} : std::vector<std::uint64_t>{4, 5, 6, 7}, x, J);
    else
      start(p, {0, 1, 2, 3}, x, J), start(p, {4, 5, 6, 7}, x, J);
    // There is one filter envelope for all voices. Each new note starts its attack again from the
    // present level, and the cutoff tracks the newest note.
    has_last = true, last_note = J, track = J, fenv_stage = 0;
  }
  void note_off(const NParams& p, double x) {
    unlist(held, x);
    if (p.hold) {
      if (std::find(kept.begin(), kept.end(), x) == kept.end()) kept.push_back(x);
    } else {
      release_note(x);
    }
  }
  void all_off(const NParams& p) {
    // Copied before the list is cleared, since the loop below still needs the keys. With HOLD on
    // they pass to the kept list and go on sounding.
    const std::vector<double> was = held;
    held.clear();
    for (double x : was)
      if (p.hold) {
        if (std::find(kept.begin(), kept.end(), x) == kept.end()) kept.push_back(x);
      } else {
        release_note(x);
      }
    if (!p.hold) {
      const std::vector<double> k = kept;
      kept.clear();
      for (double x : k) release_note(x);
    }
  }
  double tap(const std::vector<float>& ring, std::uint64_t w, double d) const {
    const double N = static_cast<double>(ring.size()), pos = N + static_cast<double>(w) - d, fl = std::floor(pos);
    const auto i = static_cast<std::size_t>(fl), n = ring.size();
    return (1.0 - (pos - fl)) * ring[i % n] + (pos - fl) * ring[(i + 1) % n];
  }
  static double knee(double x) {
    // Straight up to 0.7, then bent so that the output approaches 1 without passing it: an input
    // of 1 gives 0.7 + 0.3 × tanh(1) = 0.929.
    const double a = std::fabs(x);
    return a > 0.7 ? std::copysign(0.7 + 0.3 * std::tanh((a - 0.7) / 0.3), x) : x;
  }
  void render(const NParams& p, std::vector<float>& L, std::vector<float>& R) {
    const double r = this->r();
    // HOLD going off is noticed at the next block and not when the control moves, so the voices
    // keep their gates until then.
    if (!p.hold && !kept.empty()) {
      const std::vector<double> k = kept;
      kept.clear();
      for (double x : k)
        if (std::find(held.begin(), held.end(), x) == held.end()) release_note(x);
    }
    // The shared filter envelope is released only when the last gate has fallen, and only once:
    // the stage test prevents a second start from a lower level.
    if (std::none_of(voices.begin(), voices.end(), [](const NVoice& v) { return v.gate != 0; }) && fenv_stage != 4 &&
        fenv_stage != 5)
      fenv_from = fenv, fenv_stage = 4;
    // Built on the first block and again when the rate has moved by more than 1 Hz. Building
    // clears the echoes, the reverb and the ladder's states, but not the voices.
    if (!fx_built || std::fabs(fx_rate - r) > 1.0) {
      fx_built = true, fx_rate = r;
      chorus = chorus_line_new(static_cast<std::size_t>(std::ceil(std::max(r, 1.0) * 0.0057)) + 4);
      reverb = engine_reverb_new(r);
      dl.assign(static_cast<std::size_t>(std::ceil(1.05 * r)) + 4, 0.0f), dr = dl, wl = wr = 0;
      s[0] = s[1] = s[2] = s[3] = 0.0, smooth = 0.0;
    }
    static constexpr double kCents[4] = {0, 7, 14, 28};
    // Detune lowers the second group only, by 7, 14 or 28 cents, and leaves the first in tune.
    const double G = std::exp2(-kCents[p.detune] / 1200.0);
    // The factor of 2 makes a mix of one half give the level as set.
    const double gr = p.reverb_on ? 2.0 * p.reverb_level * p.fx_mix : 0.0;
    const double gd = p.delay_on ? 2.0 * p.delay_level * p.fx_mix : 0.0;
    const double D = clamp(r * p.delay_time, 1.0, 1.05 * r);
    // Resonance takes the feedback up to 3.6, and M raises the output by up to 2.8 times along
    // with it.
    const double k = 3.6 * p.resonance, M = 1.0 + 1.8 * p.resonance;
    const double P = p.tuning / 100.0 + p.bend * p.bend_range + 12.0 * p.kb_octave;
    // At the top setting of 15 the modulation moves the pitch by 1 semitone and the cutoff by 2
    // octaves.
    const double a = p.mg_dco / 15.0, b = 2.0 * p.mg_vcf / 15.0;
    const double K = p.kbd_track * (12.0 * p.kb_octave + track - 60.0) / 12.0, E = 5.0 * p.eg_int;
    for (std::size_t i = 0; i < L.size(); ++i) {
      mg += p.mg_rate / r;
      mg -= std::floor(mg);
      const double m = std::sin(2.0 * kPi * mg);
      double sum = 0.0, U = 0.0;
      for (NVoice& v : voices) {
        // A step of zero means no glide. Landing exactly on the folded note avoids the error built
        // up by repeated adding.
        if (v.step != 0.0) {
          v.pitch += v.step;
          if (v.step > 0.0 ? v.pitch >= v.folded : v.pitch <= v.folded) {
            v.pitch = v.folded;
            v.step = 0.0;
          }
        }
        // The slot settles which oscillator settings and which envelope a voice uses: 0 to 3 the
        // first group, 4 to 7 the second.
        const std::size_t g = v.slot / 4;
        double f = 440.0 * std::exp2((a * m + P + v.pitch - 69.0) / 12.0) * std::exp2(p.octave[g] - 1.0);
        if (g == 1) f *= G;
        const double e = std::min(f / r, 0.45);
        deg_step(v.level, v.stage, v.from, p.deg[g], r);
        double osc = 0.0;
        // Up to four squares an octave apart, each fading out as it nears the top of the band.
        // With e = 0.1 the steps are 0.1, 0.2 and 0.4 with gains of 1, 1 and 0.67, and the fourth,
        // at 0.8, is left out.
        for (int j = 0; j < 4 && std::exp2(j) * e < 0.48; ++j) {
          const double mult = std::exp2(j), fade = clamp((0.48 - mult * e) / 0.12, 0.0, 1.0);
          // Equal weights give the stacked squares; halving the weight with each octave brings the
          // sum close to a sawtooth.
          const double w = p.wave[g] == 0 ? 1.0 : 1.0 / mult;
          const double ph = mult * v.phase - std::floor(mult * v.phase);
          osc += fade * w * engine_polyblep_pulse(3, ph, mult * e, 0.5);
        }
        v.phase += e;
        if (v.phase >= 1.0) v.phase -= 1.0;
        sum += v.level * osc * (p.wave[g] == 0 ? 0.3 : 0.52) * p.level[g];
        // The noise is shared by all voices and follows the loudest envelope, so more keys do not
        // make more noise.
        U = std::max(U, v.level);
      }
      noise = noise * 1664525u + 1013904223u;
      const double n = static_cast<double>((noise >> 8) % 16777216u) * 0x1p-23 - 1.0;
      deg_step(fenv, fenv_stage, fenv_from, p.deg[2], r);
      const double x = (sum + U * p.noise * n) * 0.2;
      const double fc = clamp(p.cutoff * std::exp2(b * m + K + E * fenv), 20.0, 0.45 * r);
      const double t = std::tan(kPi * fc / r), c = t / (1.0 + t);
      // The part of the output that comes from the stored states alone. With it the feedback can
      // be solved for this same frame by the division below, with no sample of delay in the loop.
      // The tanh then limits what enters the ladder.
      const double S = (c * c * c * s[0] + c * c * s[1] + c * s[2] + s[3]) / (1.0 + t);
      double in = std::tanh((x - k * S) / (1.0 + k * (c * c * c * c)));
      double y[4];
      for (int st = 0; st < 4; ++st) {
        const double dl4 = c * (in - s[st]);
        y[st] = s[st] + dl4;
        s[st] = y[st] + dl4;
        in = y[st];
      }
      const double out = (p.vcf_slope ? y[3] : y[1]) * 2.0 * M;
      double l = out, q = out;
      if (p.chorus_on) std::tie(l, q) = engine_chorus_step(chorus, out, p.chorus_rate, p.chorus_depth, r);
      // A width of one half leaves the chorus as it is, 0 makes it mono and 1 doubles the
      // difference between the channels.
      const double mid = (l + q) / 2.0, side = 2.0 * p.width * (l - q) / 2.0;
      l = mid + side, q = mid - side;
      double oL = l, oR = q;
      if (gr > 0.0) {
        const auto [A, B] = engine_reverb_process(reverb, (l + q) / 2.0, 1.8);
        oL = l + gr * A, oR = q + gr * B;
      }
      if (gd > 0.0) {
        // The first use starts at the wanted delay. After that the delay closes 0.05 % of the
        // distance a frame, so a moved knob slides over some 2000 frames instead of jumping.
        if (smooth <= 0.0) smooth = D;
        smooth += (D - smooth) * 0.0005;
        const double d = clamp(smooth, 1.0, static_cast<double>(dl.size()) - 2.0);
        // Both taps are read before the new samples are written, and the feedback is taken from
        // them.
        const double tL = tap(dl, wl, d), tR = tap(dr, wr, d);
        dl[wl] = static_cast<float>(l + p.delay_feedback * tL), dr[wr] = static_cast<float>(q + p.delay_feedback * tR);
        wl = (wl + 1) % dl.size(), wr = (wr + 1) % dr.size();
        oL += gd * tL, oR += gd * tR;
      }
      L[i] = static_cast<float>(knee(p.volume * oL)), R[i] = static_cast<float>(knee(p.volume * oR));
    }
    // Finished voices leave only after the whole block, so their slots stay taken until then. A
    // release that has fallen to 1e-5 is ended as well.
    voices.erase(std::remove_if(voices.begin(), voices.end(),
                                [](const NVoice& v) {
                                  return v.gate == 0 && (v.stage == 5 || (v.stage == 4 && v.level <= 1e-5));
                                }),
                 voices.end());
  }
  void check(const Engine& e, const std::string& at) const {
    const std::span<const NalviVoice> got = nalvi_engine_voices(e);
    ASSERT_EQ(got.size(), voices.size()) << at;
    // Compared by place in the list, so the order in which voices started is checked along with
    // their contents.
    for (std::size_t i = 0; i < got.size(); ++i) {
      const NalviVoice& g = got[i];
      const NVoice& w = voices[i];
      ASSERT_TRUE(same(g.note, w.note) && g.folded == w.folded && g.slot == w.slot && g.stamp == w.stamp &&
                  g.dco_phase == w.phase && g.pitch == w.pitch && g.glide_step == w.step && g.level == w.level &&
                  g.release_from == w.from && g.stage == w.stage && g.gate == w.gate)
          << at << " voice " << i << " slot " << g.slot << "/" << w.slot << " stamp " << g.stamp << "/" << w.stamp
          << " level " << g.level << "/" << w.level << " stage " << int(g.stage) << "/" << w.stage << " pitch "
          << g.pitch << "/" << w.pitch;
    }
    const auto [level, stage] = nalvi_engine_filter_envelope(e);
    ASSERT_TRUE(level == fenv && stage == fenv_stage) << at << " filter envelope " << level << "/" << fenv;
  }
};

// Draws the Nalvi's controls through the engine (clamped into their ranges there), with the
// envelope times short enough to be heard through their stages.
void nalvi_draw(Dice& d, Engine& e, bool all) {
  const ControlTable& t = e.instance.controls;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!all && !d.chance(8)) continue;
    const ControlSpec& c = t.controls()[i];
    double v = knob(d, c.min, c.max);
    const std::string_view key = c.key;
    // Envelope times stay within 50 ms, because a block has at most 900 frames and longer stages
    // would seldom be finished in a round.
    if (key.starts_with("deg") && !key.ends_with("break") && !key.ends_with("sustain"))
      v = d.chance(15) ? 0.0 : d.uniform(0.0, 0.05);
    if (key == "volume") v = d.uniform(0.3, 1.0);
    if (key == "hold") v = d.chance(20) ? 1.0 : 0.0;
    if (key == "glide_time") v = d.chance(50) ? 0.0 : d.uniform(0.0, 0.05);
    if (key == "split_point") v = std::round(d.uniform(40.0, 80.0));
    engine_control_set(e, ControlIndex{static_cast<std::uint32_t>(i)}, v);
  }
}

TEST(NalviHollinMosvarZeltoProbe, NalviKeysVoicesAndBothChannelsFollowTheirLaw) {
  const std::uint64_t seed = seed_of(0x4e414c56);
  Dice d{seed * 0xD1B54A32D192ED03ull + 5};
  std::size_t step = 0;
  for (int round = 0; round < rounds(8); ++round) {
    const double r = rate_of(d);
    KeyboardRig rig("nalvi", r);
    Engine& e = rig.e;
    const ControlTable& t = e.instance.controls;
    NalviModel m;
    nalvi_draw(d, e, true);
    const std::size_t most = std::max<std::size_t>(e.sound.max_frames, 1);
    for (int event = 0; event < 40; ++event) {
      const std::string at = probe_where(seed, round, step) + " event " + std::to_string(event);
      // Read before the event, so the keys are handled with the controls as they stood. The render
      // below reads them again, since the event may have moved them.
      const NParams p = nalvi_params(engine_control_values(e), t);
      const int what = d.below(100);
      const double key = d.chance(5) ? d.uniform(0.0, 127.0) : std::round(d.uniform(24.0, 100.0));
      if (what < 45) {
        // Now and then a note brings another rate (the effects are built again for it) or one
        // that is not a rate at all (kept out).
        static constexpr double kOdd[] = {
            0.0,     -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            22050.0, 96000.0};
        const double rt = d.chance(90) ? r : kOdd[d.below(static_cast<int>(std::size(kOdd)))];
        note_on_entry(e, false, key, rt);
        m.note_on(p, key, rt);
      } else if (what < 70 && !m.held.empty()) {
        // Only keys that are down are let go. When none is, a draw in this band falls through to
        // the next branch and becomes an all-notes-off.
        const double x = m.held[static_cast<std::size_t>(d.below(static_cast<int>(m.held.size())))];
        note_off(e, x);
        m.note_off(p, x);
      } else if (what < 74) {
        all_notes_off(e);
        m.all_off(p);
      } else if (what < 88) {
        nalvi_draw(d, e, false);
      } else if (what < 96) {  // HOLD moved: kept keys let go at the next block
        engine_control_set(e, engine_control_index(e, "hold"), p.hold ? 0.0 : 1.0);
      }
      // Checked once after the event and once after the block, which separates a mistake in
      // handling keys from one in rendering.
      m.check(e, at);
      const std::size_t frames =
          1 + static_cast<std::size_t>(d.below(static_cast<int>(std::min<std::size_t>(most, 900))));
      std::vector<float> gl(frames), gr(frames), wl(frames), wr(frames);
      {
        vesk::test::AllocationScope scope;
        render_block(e, gl, gr);
        EXPECT_EQ(scope.count(), 0u) << at;
      }
      m.render(nalvi_params(engine_control_values(e), t), wl, wr);
      for (std::size_t i = 0; i < frames; ++i, ++step)
        ASSERT_TRUE(std::bit_cast<std::uint32_t>(gl[i]) == std::bit_cast<std::uint32_t>(wl[i]) &&
                    std::bit_cast<std::uint32_t>(gr[i]) == std::bit_cast<std::uint32_t>(wr[i]))
            << probe_where(seed, round, step) << " frame " << i << " rate " << r << " got " << gl[i] << "," << gr[i]
            << " want " << wl[i] << "," << wr[i];
      m.check(e, at + " after the block");
    }
  }
}

// ---- measured against the formulas ---------------------------------------------------------------

// A voice of a design rendered on its own at 48 kHz with every other control at its default.
struct Heard {
  KeyboardRig rig;
  Knobs k;
  VoiceRecord v;
  double r = 48000.0;
  Heard(const char* design, double note, std::initializer_list<test::Setting> settings) : rig(design), k(rig.e) {
    for (const auto& [key, value] : settings) k.set(key, value);
    v.note = note, v.sample_rate = r, v.gliding = false;
    // No state is set here, because its type differs by design; the caller must put one in before
    // play().
    v.envelope = envelope_with_times(0.0, 0.1, 1.0, 0.1, r);
    v.envelope2 = envelope_with_times(0.0, 0.1, 1.0, 0.1, r);
  }
  std::vector<float> play(std::size_t frames) {
    std::vector<float> out(frames);
    const VoiceAgeing age;
    // The kind of state picks the renderer, and anything that is neither Hollin nor Zelto goes to
    // the Mosvar. The record is kept between calls, so a second call goes on where the first
    // stopped.
    if (dynamic_cast<HollinVoiceState*>(v.model_state.get()))
      hollin_render_voice(hollin_keys(rig.e.instance), k.hand.data(), v, out);
    else if (dynamic_cast<ZeltoVoiceState*>(v.model_state.get()))
      zelto_render_voice(zelto_keys(rig.e.instance), k.hand.data(), age, v, out);
    else
      mosvar_render_voice(mosvar_keys(rig.e.instance), k.hand.data(), age, v, out);
    return out;
  }
};

TEST(NalviHollinMosvarZeltoProbe, PitchLevelsAndDecayTimesMeetTheirFormulas) {
  const std::uint64_t seed = seed_of(0x4d454153);
  Dice d{seed + 3};
  for (int round = 0; round < rounds(2); ++round) {
    const std::string at = probe_where(seed, round, 0);
    {  // The Mosvar's tuning tone: 440 Hz at half the volume, whatever the key.
      const double V = d.uniform(0.2, 1.0);
      Heard h("mosvar", std::round(d.uniform(30.0, 90.0)), {{"tuning_tone", 1.0}, {"volume", V}});
      h.v.model_state = std::make_unique<MosvarVoiceState>();
      h.v.model_state->start(h.v.note, h.r);
      const std::vector<float> out = h.play(24000);
      EXPECT_NEAR(test::cents(test::crossing_hz(out, h.r), 440.0), 0.0, 0.05) << at;
      EXPECT_NEAR(test::peak_of(out), 0.5 * V, 1e-4) << at;
    }
    {  // The Zelto's oscillator 1 at 8' sounds the key, moved by the tuning in cents; the loudness
       // contour's release falls tenfold in the decay time.
      const double note = std::round(d.uniform(48.0, 72.0)), cents = d.uniform(-50.0, 50.0);
      const double decay = d.uniform(0.05, 0.4), V = d.uniform(0.3, 1.0);
      Heard h("zelto", note,
              {{"main_on", 1},     {"osc1_wave", 3},   {"osc1_octave", 3},  {"mix_osc1_on", 1},   {"mix_osc1", 1},
               {"mix_osc2_on", 0}, {"mix_osc3_on", 0}, {"mix_noise_on", 0}, {"mix_ext_on", 0},    {"cutoff", 1},
               {"resonance", 0},   {"env_mod", 0},     {"osc_mod_on", 0},   {"filter_mod_on", 0}, {"porta", 0},
               {"tuning", cents},  {"bend", 0},        {"sustain", 1},      {"decay", decay},     {"volume", V}});
      h.v.model_state = std::make_unique<ZeltoVoiceState>();
      const std::vector<float> out = h.play(24000);
      EXPECT_NEAR(test::cents(test::crossing_hz(out, h.r, 480), hz(note) * std::exp2(cents / 1200.0)), 0.0, 0.2) << at;
      // With full sustain and no attack the last gain is the volume itself, so the ratio taken
      // after the release below is the envelope alone.
      EXPECT_NEAR(h.v.last_gain, V, 1e-12) << at;
      envelope_release(h.v.envelope);
      // Runs for exactly one decay time after the release, when a tenth of the level should be
      // left.
      h.play(static_cast<std::size_t>(std::llround(decay * h.r)));
      EXPECT_NEAR(h.v.last_gain / V, 0.1, 1e-3) << at << " decay " << decay;
    }
    {  // The Hollin's slop moves each oscillator by 0.15 semitone times its note's fixed offset.
      const double note = std::round(d.uniform(48.0, 72.0)), slop = d.chance(50) ? 1.0 : d.uniform(0.0, 1.0);
      Heard h("hollin", note,
              {{"slop", slop},     {"osc1_key", 1},   {"osc1_freq", 0}, {"osc1_fine", 0}, {"osc1_saw", 0},
               {"osc1_pulse", 0},  {"osc1_tri", 1},   {"mix_osc1", 1},  {"mix_osc2", 0},  {"mix_sub", 0},
               {"noise_level", 0}, {"mix_ring", 0},   {"osc2_sync", 0}, {"unison", 0},    {"pmod_fenv", 0},
               {"pmod_osc2", 0},   {"lfo_amount", 0}, {"lfo_depth", 0}, {"cutoff", 1},    {"pole4", 0},
               {"hpf_cut", 0},     {"hpf_env", 0},    {"env_mod", 0},   {"vcf_audio", 0}, {"mix_drive", 0},
               {"fx_on", 0},       {"bend", 0},       {"tuning", 0},    {"sustain", 1},   {"volume", 1},
               {"amp_velocity", 0}});
      h.v.model_state = std::make_unique<HollinVoiceState>(h.r);
      h.v.model_state->start(note, h.r);
      // The same hash as in the model, so the expected shift can be worked out from the note: at
      // full slop an offset of 0.4 gives 6 cents.
      const std::uint32_t a = (static_cast<std::uint32_t>(note) ^ 0x5EEDu) * 0x9E3779B1u;
      const double slop1 = static_cast<double>((a + 0x9E37u) >> 8) / 16777216.0 * 2.0 - 1.0;
      const std::vector<float> out = h.play(48000);
      EXPECT_NEAR(test::cents(test::crossing_hz(out, h.r, 480), hz(note)), 15.0 * slop * slop1, 0.2) << at;
    }
    {  // The Nalvi's envelope: the attack reaches the top in its time, the release takes its time
       // from any level.
      KeyboardRig rig("nalvi");
      // A break of zero puts the break point on the sustain, so the decay goes straight there and
      // the slope stage has nothing to do.
      const double A = d.uniform(0.002, 0.01), Rl = d.uniform(0.002, 0.01), S = d.uniform(0.2, 0.9);
      for (const auto& [key, value] : std::initializer_list<test::Setting>{{"key_mode", 0},
                                                                           {"hold", 0},
                                                                           {"glide_time", 0},
                                                                           {"deg1_attack", A},
                                                                           {"deg1_decay", 0.001},
                                                                           {"deg1_break", 0},
                                                                           {"deg1_sustain", S},
                                                                           {"deg1_release", Rl}})
        engine_control_set(rig.e, engine_control_index(rig.e, key), value);
      rig.on(60.0);
      std::vector<float> one(1);
      auto frames_until = [&](std::uint8_t stage) {
        std::size_t n = 0;
        // Blocks of one frame count the length of a stage exactly. A finished voice is removed in
        // the same block, so an empty list ends the count too, and the limit of 100000 keeps a
        // stuck stage from hanging the test.
        while (!nalvi_engine_voices(rig.e).empty() && nalvi_engine_voices(rig.e)[0].stage < stage && n < 100000)
          render_block(rig.e, std::span<float>(one)), ++n;
        return n;
      };
      EXPECT_NEAR(static_cast<double>(frames_until(kNalviDecay)), A * rig.rate, 1.0) << at;
      frames_until(kNalviSustain);
      rig.render(200);
      EXPECT_NEAR(nalvi_engine_voices(rig.e)[0].level, S, 1e-12) << at;
      rig.off(60.0);
      // The release starts from S and not from the top, and still has to take the whole time Rl.
      EXPECT_NEAR(static_cast<double>(frames_until(kNalviFinished)), Rl * rig.rate, 1.0) << at;
    }
  }
}

}  // namespace nhmz_probe
}  // namespace
}  // namespace vesk::engine
