// A seeded probe of the Orlem, Morvah and Fyrnel voices beside plain models of their laws. Each voice
// is rendered straight from a values array set by hand (controls at their edges and beyond their
// ranges, the design's tapers drawn, the ageing figures drawn), at random rates, notes, velocities,
// block lengths and releases, and every sample must match its model in bits: the Morvah's two layers
// (weights, unison copies, blep waves, sub, ring, high-pass, tilt, four-stage low-pass, envelopes,
// touch, vibrato, tremolo, bender), the Orlem's matrix, oscillators, noise, ring, shaper, resonant
// low-pass, output filter, pan and tanks, and the Fyrnel's waves, band levels, lookup, LFO, mixer,
// drive and biquads; the Morvah's layer reader and weights field by field; the Orlem's pin weights,
// source limits, tanks, keys and silence note, and the Fyrnel's. Pitch is measured from zero crossings
// against the key's frequency law; each design is played through the engine with random keys and
// knobs, and each voice under hostile values, staying finite, inside ±1 and allocation-free. A
// mismatch names its seed, round and step.
// VESK_OMF_PROBE_ROUNDS multiplies the rounds; VESK_OMF_PROBE_SEED picks another seed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_counter.h"
#include "engine/generic/envelope.h"
#include "engine/voices/fyrnel/fyrnel_model.h"
#include "engine/voices/morvah/morvah_model.h"
#include "engine/voices/orlem/orlem_model.h"
#include "keyboard_rig.h"
#include "orlem_tank_model.h"
#include "probe_rounds.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace omf_probe {

using test::Dice;
using test::HandValues;
using test::KeyboardRig;

// Runs each voice renderer against a plainly written double of its arithmetic on the same random
// input. A test draws controls into Values, renders a block with the voice, renders it again with
// the model and compares. MvModel, OrModel and FyModel carry phases, filters, envelopes and
// counters between blocks, so they must see the same blocks, values and gate in the same order as
// the voice. Matches are exact, so the order of sums and noise draws counts as much as the
// formulas. One Dice feeds a test, so an added draw shifts the later ones.
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994046;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_OMF_PROBE_ROUNDS"); }
// The salt gives every test its own stream from one base seed. Failure messages print the salted
// result, so XOR the printed number with the test's salt to get back to the base.
std::uint64_t probe_seed(std::uint64_t salt) {
  return vesk::test::probe_seed("VESK_OMF_PROBE_SEED", 0x4f4d4601ull) ^ salt;
}
using vesk::test::probe_where;

// NaN fails both comparisons and comes out unchanged, so callers that need a number must test for
// NaN themselves. Infinities land on the bounds.
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Floor, unlike truncation, wraps negative phases upwards: -0.25 gives 0.75. An infinite input
// gives NaN, since infinity minus infinity has no value.
double fracd(double x) { return x - std::floor(x); }
double hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
// The NaN test has to come before the clamp, which would let NaN through. An infinite sample
// becomes plus or minus 1.
float out_f32(double y) { return std::isnan(y) ? 0.0f : static_cast<float>(clampd(y, -1.0, 1.0)); }
// Both sides are limited and narrowed to float before they are averaged, and that order shows in
// the result: 1.5 and 0 give (1 + 0) / 2 = 0.5, where averaging first would give 0.75.
float mono(double l, double r) {
  return static_cast<float>((static_cast<double>(out_f32(l)) + static_cast<double>(out_f32(r))) * 0.5);
}
// An oscillator that stands still has no jump to smooth, so a zero increment adds no correction
// and blep_step is not asked about a zero-width step.
double blep(double t, double dt) { return dt > 0.0 ? vesk::test::blep_step(t, dt) : 0.0; }
// Steps a 32-bit generator that wraps on overflow and maps its upper 24 bits to -1 up to just
// under 1. The state moves on by one at every call, so the models must call it exactly as often,
// and in the same order, as the voices draw noise.
double white(std::uint32_t& g) {
  g = g * 1664525u + 1013904223u;
  return 2.0 * static_cast<double>(g >> 8) / 16777216.0 - 1.0;
}
// The low rates matter for the filter limits: at 22050 Hz the bound of 0.45 times the rate is
// 9922.5 Hz, below the top of the cutoff knobs, while at 192000 Hz the bound is out of their
// reach.
double rate_of(Dice& d) {
  static constexpr double kRates[] = {22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0};
  return kRates[d.below(6)];
}
// A value of a range, often at an edge or a little beyond it.
double edge(Dice& d, double lo, double hi) {
  // Of eight equal cases two sit exactly on the ends, two go beyond them by up to half the range,
  // and the other four fall inside. A 0 to 1 control therefore sees values from -0.5 to 1.5, which
  // exercises the voices' own clamps.
  switch (d.below(8)) {
    case 0: return lo;
    case 1: return hi;
    case 2: return lo - (hi - lo) * d.uniform(0.0, 0.5);
    case 3: return hi + (hi - lo) * d.uniform(0.0, 0.5);
    default: return d.uniform(lo, hi);
  }
}

// The design's taper of a knob (255 none), then the resonance law and the cutoff law on it.
double taper(std::uint8_t kind, double v) {
  // With no taper the value goes through as it is, out of range or not finite, so whoever uses the
  // result has to clamp it. The tapered kinds clamp first and read a non-finite value as 0.
  if (kind == 255) return v;
  const double p = std::isfinite(v) ? clampd(v, 0.0, 1.0) : 0.0;
  if (kind == 0) return p;
  // A knob at half way gives (10 - 1) / 99, about 0.09, so most of the travel covers small values.
  // The ends still map to exactly 0 and 1.
  if (kind == 1) return (std::pow(10.0, 2.0 * p) - 1.0) / 99.0;
  // The mirror image of the kind above: half way gives 1 - 9 / 99, about 0.91.
  return 1.0 - (std::pow(10.0, 2.0 * (1.0 - p)) - 1.0) / 99.0;
}
// Then the wear of the knob, when the ageing figures hold one for it.
double shaped(std::uint8_t kind, const ControlCorrections& trims, const char* key, double v) {
  // The taper comes before the wear, so scale and offset act on the tapered value. With scale 1.2,
  // offset 0.1 and health 0.8, a tapered 0.5 becomes (0.6 + 0.1) * 0.8 = 0.56. A knob without an
  // entry skips the final clamp as well.
  v = taper(kind, v);
  const auto it = trims.find(key);
  return it == trims.end() ? v : clampd((v * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
}
// Equal turns give equal ratios: 0 is 20 Hz, 0.5 about 566 Hz and 1 is 16000 Hz. The inner clamp
// covers an untapered, unworn knob, which shaped returns as it came.
double cutoff_hz(std::uint8_t kind, const ControlCorrections& trims, double v) {
  return 20.0 * std::pow(800.0, clampd(shaped(kind, trims, "cutoff", v), 0.0, 1.0));
}
// A knob left out of the map has no wear at all, which is a different path in shaped from an entry
// with neutral figures. The braces fix the order of the three draws from left to right, so a seed
// gives the same figures with every compiler.
ControlCorrections draw_trims(Dice& d, std::initializer_list<const char*> keys) {
  ControlCorrections t;
  for (const char* k : keys)
    if (d.chance(30)) t[k] = ControlCorrection{d.uniform(0.7, 1.2), d.uniform(-0.1, 0.1), d.uniform(0.6, 1.0)};
  return t;
}
// Goes from 0.707 at 0, a response without a peak, through about 1.68 at 0.5 to 4 at 1. A
// non-finite knob reads as no resonance.
double law_q(double r) { return std::isfinite(r) ? 0.70710678 * std::pow(5.65685425898476, clampd(r, 0.0, 1.0)) : 0.70710678; }

// A biquad low-pass, designed afresh for each sample, in direct form I.
struct Biquad {
  // The state is plain past inputs and outputs, independent of the coefficients, so lowpass can
  // replace the coefficients between any two samples without converting the history.
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  void lowpass(double f, double q, double rate) {
    // Keeps the corner below half the sample rate, where the sine and cosine design would fold
    // over, and q away from zero, which alpha divides by.
    f = clampd(f, 1.0, 0.45 * rate);
    q = clampd(q, 0.5, 8.0);
    const double w = 2.0 * kPi * f / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha, na1 = -2.0 * c, na2 = 1.0 - alpha;
    double nb0 = (1.0 - c) / 2.0, nb1 = 1.0 - c, nb2 = (1.0 - c) / 2.0;
    // The gain at zero frequency. On paper it is already 1, as both sums come to 2 - 2c, so the
    // division removes only rounding. It changes the last bits of the coefficients, so an exact
    // match needs it. At a tiny gain the division is skipped.
    const double g = (nb0 + nb1 + nb2) / (a0 + na1 + na2);
    if (std::abs(g) > 1e-12) nb0 /= g, nb1 /= g, nb2 /= g;
    b0 = nb0 / a0, b1 = nb1 / a0, b2 = nb2 / a0, a1 = na1 / a0, a2 = na2 / a0;
  }
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older values must be moved before the newer ones overwrite them, and y has to be
    // computed before either.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// The design's values by key, as the voices read them (a key the table lacks reads 0).
struct Values {
  // Both sides read this one array: the voice through hand.data(), the model through the call
  // operator by name. A change made with set therefore reaches both.
  HandValues hand;
  explicit Values(const Engine& e) : hand(e) {}
  double operator()(std::string_view key) const { return hand.values[hand.table.index_of(key).value]; }
  void set(std::string_view key, double v) {
    const ControlIndex i = hand.table.index_of(key);
    // A key the design lacks is dropped without an error, so one list of settings can serve all
    // three designs. The write has to be refused, because unknown keys read from that shared slot
    // and would no longer give 0.
    if (i != hand.table.no_control()) hand.values[i.value] = v;
  }
};

AgeingFigures draw_ageing(Dice& d) {
  AgeingFigures a;
  // Half of the draws return the default figures, so the paths of an unaged voice are tested as
  // well.
  if (d.chance(50)) return a;
  a.pitch_offset_cents = d.uniform(-30.0, 30.0);
  if (d.chance(50)) a.wander_depth_cents = d.uniform(0.0, 20.0), a.wander_rate_hz = d.uniform(0.1, 8.0);
  if (d.chance(30)) a.vca_bleed = d.uniform(0.0, 0.05);
  a.resonance_skew = d.uniform(0.0, 0.4);
  // The period is at least 10 ms and the gap at most 5 ms, so a gap fills no more than half of its
  // cycle and the voice stays audible.
  if (d.chance(25)) a.dropout_period_s = d.uniform(0.01, 0.2), a.dropout_length_s = d.uniform(0.0, 0.005);
  a.decay_time_scale = d.uniform(0.5, 1.5);
  return a;
}
// A pitch factor taken straight from the sample number, with no phase to keep. A depth of 20 cents
// peaks at 2^(20/1200), about 1.0116. Without depth the factor is exactly 1 and leaves the
// frequency's bits alone.
double wobble(const AgeingFigures& a, double n, double rate) {
  return a.wander_depth_cents > 0.0 ? std::exp2(a.wander_depth_cents * std::sin(2.0 * kPi * a.wander_rate_hz * n / rate) / 1200.0)
                                    : 1.0;
}
// The gap sits at the start of every period, so an affected voice begins inside one. With period
// 0.1 s and length 0.004 s, time 0.203 s leaves 0.003 and is dropped, while 0.205 s is heard.
bool dropped(const AgeingFigures& a, double n, double rate) {
  return a.dropout_length_s > 0.0 && std::fmod(n / rate, a.dropout_period_s) < a.dropout_length_s;
}

// How much of a probe's output is heard, so that a probe of silence fails.
struct Heard {
  std::size_t loud = 0, total = 0;
  void add(const std::vector<float>& s) {
    // A level of 0.001 counts as heard. The tests ask for more than a fifth of all samples above
    // it, since a voice and model that are both silent would agree without proving anything.
    for (float x : s) loud += std::abs(x) > 1e-3f ? 1 : 0;
    total += s.size();
  }
};

VoiceRecord record(double note, double rate, double velocity, std::unique_ptr<VoiceModelState> state) {
  VoiceRecord v;
  v.note = note;
  v.sample_rate = rate;
  v.velocity_scale = velocity;
  // The state is started before it is moved into the record, after which the local pointer is
  // null. The record then owns it. Fields not set here keep their defaults, and tests that need
  // envelopes or a glide fill them in afterwards.
  state->start(note, rate);
  v.model_state = std::move(state);
  return v;
}

// ---- The Morvah --------------------------------------------------------------------------------------

struct MvLayer {
  // The order of these fields is the order of the braced list in mv_read, so a field added or
  // moved here must move there too. Cutoffs are in hertz and envelope times in seconds, already
  // converted from the knobs.
  double saw, sqr, pw, pwm_depth, det, brill, hpf, hpf_res, lpf, lpf_res, fil, fal, fat, fde, fre, ail, aal, aat,
      ade, are, level;
  bool pwm, sub, vib, trm, rng, bnd;
};
MvLayer mv_read(const Values& v, int layer) {
  const std::string p = "l" + std::to_string(layer) + "_";
  const auto at = [&](const char* k) { return v(p + k); };
  // A switch is on from 0.5 upwards, so 0.49 is off. NaN fails the comparison and reads as off.
  const auto on = [&](const char* k) { return at(k) >= 0.5; };
  // 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20000 Hz.
  const auto cut = [&](const char* k) { return 20.0 * std::pow(1000.0, clampd(at(k), 0.0, 1.0)); };
  // 0 gives 1 ms, 0.5 about 0.14 s and 1 gives 20 s.
  const auto time = [&](const char* k) { return 0.001 * std::pow(20000.0, clampd(at(k), 0.0, 1.0)); };
  // The pulse-width depth, both resonances and the envelopes' initial and attack levels stay raw
  // here, because the test compares them field by field with the voice's reader. mv_render later
  // bounds the resonances and the finished pulse width.
  return {on("saw") ? 1.0 : 0.0, on("sqr") ? 1.0 : 0.0, clampd(at("pw"), 0.05, 0.95), at("pwm_depth"),
          clampd(at("det"), 0.0, 1.0), clampd(at("brill"), 0.0, 1.0), cut("hpf_cut"), at("hpf_res"), cut("lpf_cut"),
          at("lpf_res"), at("vcf_il"), at("vcf_al"), time("vcf_atk"), time("vcf_dec"), time("vcf_rel"), at("amp_il"),
          at("amp_al"), time("amp_atk"), time("amp_dec"), time("amp_rel"), clampd(at("level"), 0.0, 1.0),
          on("pwm"), on("sub"), on("vib"), on("trm"), on("rng"), on("bnd")};
}

struct MvLayerState {
  std::array<double, 4> lp{};
  double hp_low = 0, hp_band = 0, fenv = 0, aenv = 0;
  // Stage 0 is the attack, 1 the decay towards the resting level and 2 the release.
  int fstage = 0, astage = 0;
  // Phases of the three unison copies: the centre one, the one tuned up and the one tuned down.
  std::array<double, 3> osc{};
  double sub = 0, pwm = 0, ring = 0, tone = 0;
};
// What lasts from block to block. The ring and touch gains start at 1 and fade from the start of
// the note, and initialised makes sure the envelopes are seeded once. The counter and clip count
// are compared with the voice's own after every block.
struct MvModel {
  std::array<MvLayerState, 2> layers;
  double vib = 0, trem = 0, ring_gain = 1, touch_env = 1;
  bool initialised = false;
  std::uint64_t counter = 0, clips = 0;
};

void mv_env(double& level, int& stage, bool gate, double il, double al, double at, double de, double re, double rate) {
  // A closed gate sends any stage to the release, and nothing in here leads back from it.
  if (!gate) stage = 2;
  if (stage == 0) {
    const double n = std::max(at * rate, 1.0);
    if (level <= al) {
      // The climb is a straight line: from 0 to 1 in 10 ms at 48000 Hz is 480 steps of 1/480. The
      // floor of 0.0001 keeps the level moving when the two levels are equal but a control change
      // has left the envelope below them, where a zero step would hold it in the attack for good.
      level += std::max(std::abs(al - il), 0.0001) / n;
      if (level >= al) level = al, stage = 1;
    } else {
      // A level above its target glides down instead, by a share of the remaining distance. Such
      // an approach does not land exactly, so the stage ends within 0.001 of the target.
      level += std::min(3.0 / n, 1.0) * (al - level);
      if (std::abs(level - al) < 0.001) stage = 1;
    }
  } else if (stage == 1) {
    // Rests half way between the initial and the attack level: 0.2 and 1.0 settle at 0.6. As
    // e^-2.3 is about 0.1, nine tenths of the way is covered in the decay time.
    level += (1.0 - std::exp(-2.3 / std::max(de * rate, 1.0))) * ((il + al) / 2.0 - level);
  } else {
    // Falls to about a tenth in the release time and approaches 0 without a final stage.
    level -= (1.0 - std::exp(-2.3 / std::max(re * rate, 1.0))) * level;
  }
}

struct MvBlock {
  // Besides the samples, the block returns the figures that the test checks against the voice
  // record and the weights function.
  std::vector<float> out;
  double target_hz = 0, release_tau = 0;
  std::array<double, 2> weights{};
};
MvBlock mv_render(MvModel& m, const Values& v, bool has_octave, double note, double rate, double velocity, bool gate,
                  std::size_t frames) {
  MvBlock b;
  // Tuning is in cents. The octave is rounded to a whole number, so 1.5 counts as 2 and multiplies
  // the pitch by 4. A design without the control keeps a factor of exactly 1.
  const double f = hz(note) * std::exp2(v("tuning") / 1200.0) * (has_octave ? std::exp2(std::round(v("octave"))) : 1.0);
  b.target_hz = f;
  const double bal = clampd(v("mix_bal"), 0.0, 1.0);
  // Both layers are at full weight in the middle, and moving away from it fades only the opposite
  // one: balance 0.75 gives 0.5 and 1, and balance 1 silences the first layer.
  const double w1 = 1.0 - 2.0 * std::max(bal - 0.5, 0.0), w2 = 1.0 - 2.0 * std::max(0.5 - bal, 0.0);
  const double mode = std::round(v("layer_mode"));
  std::array<double, 2> w = {w1, w2};
  if (mode == 1.0) w = {w1, 0.0};
  if (mode == 2.0) w = {0.0, w2};
  // A split at note 60: lower notes sound the first layer, 60 and above the second. A mode other
  // than 1, 2 or 3 leaves both layers playing.
  if (mode == 3.0) w = note < 60.0 ? std::array<double, 2>{w1, 0.0} : std::array<double, 2>{0.0, w2};
  b.weights = w;
  const double u = std::round(v("voice_mode")) == 1.0 ? 0.9 : 0.0;
  const double vib_rate = 0.5 * std::pow(20.0, clampd(v("vib_spd"), 0.0, 1.0)), depth = clampd(v("vib_depth"), 0.0, 1.0);
  const double delay = 2.0 * clampd(v("vib_dly"), 0.0, 1.0);
  const double trem_rate = 0.5 * std::pow(24.0, clampd(v("trem_spd"), 0.0, 1.0)), trem = clampd(v("trem_depth"), 0.0, 1.0);
  const double ring_hz = 20.0 * std::pow(100.0, clampd(v("ring_frq"), 0.0, 1.0)), ring = clampd(v("ring_lvl"), 0.0, 1.0);
  // The factor for one sample of a fade from the start of the note. At full setting the ring
  // effect drops by e in 25 ms, and at 0 the factor is 1 and it stays.
  const double ring_decay = std::exp(-40.0 * clampd(v("ring_env"), 0.0, 1.0) / rate);
  const double sub = clampd(v("sub_lvl"), 0.0, 1.0), divider = v("sub_oct") >= 0.5 ? 4.0 : 2.0;
  const double a = v("touch_on") >= 0.5 ? clampd(v("touch_amt"), 0.0, 1.0) : 0.0, vel = clampd(velocity, 0.0, 1.0);
  // Pitch touch is in semitones and grows with velocity from nothing. Brightness touch is centred
  // on velocity 0.5, so softer notes are darker and harder ones brighter.
  const double tp = a * v("touch_pit") * vel, tb = (vel - 0.5) * a * v("touch_brl");
  const double tc = 4.0 * (vel - 0.5) * a * v("touch_brl");
  // Neutral at velocity 0.7. With both touch controls at 1, velocity 1 gives 1.45 and velocity 0
  // gives -0.05, which the floor turns into silence instead of an inverted signal.
  const double tg = std::max(1.0 + 1.5 * (vel - 0.7) * a * v("touch_lvl"), 0.0);
  const double bend_pitch = v("bend_on") >= 0.5 ? v("bend") * v("bend_pitch_depth") : 0.0;
  const double ribbon = (v("ribbon") - 0.5) * 24.0;
  // In octaves. The absolute value means that bending either way moves the cutoff in the same
  // direction.
  const double bend_cut = 3.0 * clampd(v("stick_cut"), 0.0, 1.0) + 2.0 * v("bend_filter_depth") * std::abs(v("bend"));
  const double volume = clampd(v("volume"), 0.0, 1.0);
  const std::array<MvLayer, 2> p = {mv_read(v, 1), mv_read(v, 2)};
  double longest = 0.0;
  for (int l = 0; l < 2; ++l)
    if (w[l] > 0.0) longest = std::max(longest, p[l].are);
  // A time constant in samples, set so that the level falls to a tenth in 2.5 times the longest
  // release. With the floor of 0.05 s at 48000 Hz it is 48000 * 0.125 / 2.3026, about 2606.
  const double tau = rate * 2.5 * std::max(longest, 0.05) / kLn10;
  b.release_tau = tau > 0.0 && std::isfinite(tau) ? tau : 0.0;
  if (!m.initialised) {
    // Done at the first render and not when the model is made, because the initial levels come
    // from the control values of that block. Both layers are seeded, the muted one too.
    for (int l = 0; l < 2; ++l) m.layers[l].fenv = p[l].fil, m.layers[l].aenv = p[l].ail;
    m.initialised = true;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const double n = static_cast<double>(m.counter++);
    // The vibrato and tremolo phases move on before they are read, so the first sample of a note
    // is already one step in.
    m.vib = fracd(m.vib + vib_rate / rate);
    m.trem = fracd(m.trem + trem_rate / rate);
    m.touch_env *= std::exp(-1.0 / (0.1 * rate));
    m.ring_gain *= ring_decay;
    // Counts from 1 so that the last sample of the delay reaches full depth. A delay of 0 skips
    // the division and gives full vibrato at once.
    const double fade = delay > 0.0 ? std::min((n + 1.0) / rate / delay, 1.0) : 1.0;
    const double vibrato = depth * std::sin(2.0 * kPi * m.vib) * fade;
    // Swings between 1 and 1 - depth, so tremolo takes level away and does not add any.
    const double tremolo = 1.0 - 0.5 * trem * (std::sin(2.0 * kPi * m.trem) + 1.0);
    double sum = 0.0;
    for (int l = 0; l < 2; ++l) {
      const MvLayer& q = p[l];
      MvLayerState& s = m.layers[l];
      // The envelopes run before the muted layer is skipped, so a layer that returns through a
      // change of balance or mode is at the right stage. Its oscillators and filters stand still
      // until then.
      mv_env(s.fenv, s.fstage, gate, q.fil, q.fal, q.fat, q.fde, q.fre, rate);
      mv_env(s.aenv, s.astage, gate, q.ail, q.aal, q.aat, q.ade, q.are, rate);
      if (!(w[l] > 0.0)) continue;
      const double pm = std::exp2((ribbon + tp * m.touch_env + (q.vib ? vibrato : 0.0) + (q.bnd ? bend_pitch : 0.0)) / 12.0);
      // Detune 0.25 without unison gives the side copies weight 0.3 at 12 cents up and down.
      // Unison at detune 0 gives 0.9 at 6 cents.
      const double side = clampd(u + 1.2 * q.det, 0.0, 1.0), c = 6.0 + 24.0 * q.det;
      const double ratio[3] = {1.0, std::exp2(c / 1200.0), std::exp2(-c / 1200.0)}, cw[3] = {1.0, side, side};
      s.pwm = fracd(s.pwm + (l == 0 ? 0.7 : 0.55) / rate);
      const double pw = clampd(q.pw + (q.pwm ? 0.4 * q.pwm_depth * std::sin(2.0 * kPi * s.pwm) : 0.0), 0.05, 0.95);
      double acc = 0.0, weights = 0.0;
      for (int k = 0; k < 3; ++k) {
        // A copy without weight keeps its phase where it was, so it resumes from there if the
        // detune rises later.
        if (!(cw[k] > 0.0)) continue;
        const double dt = clampd(f * pm * ratio[k] / rate, 0.0, 0.45), ph = fracd(s.osc[k]);
        const double saw = 2.0 * ph - 1.0 - blep(ph, dt);
        // The pulse jumps up at phase 0 and down at the pulse width, and each jump needs its own
        // correction. Shifting the phase by 1 - pw makes the second one start where the phase
        // equals pw.
        const double sq = (ph < pw ? 1.0 : -1.0) + blep(ph, dt) - blep(fracd(ph + 1.0 - pw), dt);
        acc += cw[k] * (q.saw * saw + q.sqr * sq);
        weights += cw[k];
        s.osc[k] = fracd(ph + dt);
      }
      // Divides by the total weight of the copies and the number of waves switched on, so adding
      // them does not raise the level: weights 1, 0.9 and 0.9 with both waves divide by 2.8 * 2 =
      // 5.6. With no wave on, the floor of 1 avoids dividing by 0.
      double osc = weights > 0.0 ? (acc * 0.5) / (weights * std::max(q.saw + q.sqr, 1.0)) : 0.0;
      if (q.sub) {
        // The sub steps before it is read, while the copies above are read first and then stepped.
        // Swapping either order shifts that wave by a sample and breaks the match.
        s.sub = fracd(s.sub + clampd(f * pm / divider / rate, 0.0, 0.45));
        osc += s.sub < 0.5 ? 0.5 * sub : -0.5 * sub;
      }
      if (ring > 0.0 && q.rng) {
        s.ring = fracd(s.ring + ring_hz / rate);
        const double r = ring * m.ring_gain;
        // A crossfade from the plain signal to its product with the ring sine. As the ring gain
        // decays, the plain signal comes back.
        osc = osc * (1.0 - r) + r * osc * std::sin(2.0 * kPi * s.ring);
      }
      const double fh = clampd(q.hpf, 20.0, 0.45 * rate);
      const double g = clampd(2.0 * std::sin(kPi * fh / rate), 0.0, 1.2), hq = clampd(q.hpf_res, 0.0, 1.0);
      // The order is part of the filter: the low state takes the old band, the high output uses
      // the new low, and the band then takes the new high. More resonance reduces the damping from
      // 1.4 to 0.15.
      s.hp_low += g * s.hp_band;
      const double high = osc - s.hp_low - (1.4 - 1.25 * hq) * s.hp_band;
      s.hp_band += g * high;
      if (!std::isfinite(s.hp_low) || !std::isfinite(s.hp_band)) s.hp_low = s.hp_band = 0.0;
      // A one-pole low-pass at 2000 Hz splits the signal for the tilt, so tone is the dark part
      // and high - tone the bright part.
      s.tone += (1.0 - std::exp(-2.0 * kPi * 2000.0 / rate)) * (high - s.tone);
      const double bright = clampd(tb + q.brill, 0.0, 1.0);
      // The bright part is scaled by 0.25 to 1.75, and brilliance 0.5 gives exactly 1, a flat
      // tilt. The feedback uses the last stage's output from the previous sample, as this sample's
      // is not known yet.
      const double x = clampd(s.tone + (high - s.tone) * (1.5 * bright + 0.25) - 3.6 * clampd(q.lpf_res, 0.0, 1.0) * s.lp[3],
                              -4.0, 4.0);
      const double y = std::tanh(x);
      // The filter envelope is neutral at 0.5 and moves the cutoff four octaves at 0 or 1. The
      // bender adds its octaves just to layers that have it switched on.
      const double fl = clampd(q.lpf * std::exp2(tc + 8.0 * (s.fenv - 0.5) + (q.bnd ? bend_cut : 0.0)), 20.0, 0.45 * rate);
      const double gl = clampd(1.0 - std::exp(-2.0 * kPi * fl / rate), 0.0, 0.92);
      // Every stage takes the value its predecessor has just been given, so the signal passes all
      // four within one sample. Using the old values would add delay to the loop and change the
      // resonance.
      s.lp[0] += gl * (y - s.lp[0]);
      s.lp[1] += gl * (s.lp[0] - s.lp[1]);
      s.lp[2] += gl * (s.lp[1] - s.lp[2]);
      s.lp[3] += gl * (s.lp[2] - s.lp[3]);
      // Checking the last stage is enough for NaN, because one in an earlier stage reaches it
      // within the same sample. All four are cleared together, or the bad value would come back.
      if (!std::isfinite(s.lp[3])) s.lp = {};
      sum += w[l] * (q.trm ? tremolo : 1.0) * tg * s.aenv * s.lp[3] * q.level;
    }
    const double y = volume * sum;
    // Counted before the limiter, which would hide the overshoot. A sample of exactly 1 is not a
    // clip.
    if (std::abs(y) > 1.0) ++m.clips;
    b.out.push_back(out_f32(y));
  }
  return b;
}

void draw_morvah(Dice& d, Values& v) {
  v.set("tuning", edge(d, -100.0, 100.0));
  // The added half lands on the rounding edge of the octave control.
  v.set("octave", static_cast<double>(d.below(5) - 2) + (d.chance(20) ? 0.5 : 0.0));
  v.set("mix_bal", edge(d, 0.0, 1.0));
  // The jitter stays under a half, so it tests the rounding without changing the mode. Mode 4
  // matches none of the special cases and plays both layers.
  v.set("layer_mode", static_cast<double>(d.below(5)) + (d.chance(20) ? d.uniform(-0.49, 0.49) : 0.0));
  v.set("voice_mode", static_cast<double>(d.below(3)));
  for (const char* k : {"vib_spd", "vib_depth", "vib_dly", "trem_spd", "trem_depth", "ring_frq", "ring_lvl", "ring_env",
                        "sub_lvl", "touch_amt", "touch_pit", "touch_brl", "touch_lvl", "stick_cut", "ribbon"})
    v.set(k, edge(d, 0.0, 1.0));
  v.set("volume", d.chance(80) ? d.uniform(0.5, 1.0) : edge(d, 0.0, 1.0));
  for (const char* k : {"sub_oct", "touch_on", "bend_on"}) v.set(k, d.chance(50) ? 1.0 : 0.0);
  v.set("bend", edge(d, -1.0, 1.0));
  v.set("bend_pitch_depth", edge(d, 0.0, 12.0));
  v.set("bend_filter_depth", edge(d, 0.0, 1.0));
  // An edge draw would seldom leave the ribbon in its middle, the one position where it adds no
  // pitch.
  if (d.chance(50)) v.set("ribbon", 0.5);
  for (const char* l : {"l1_", "l2_"}) {
    const std::string p = l;
    // Off is written as 0.49 and half of the other draws as exactly 0.5, so the threshold is
    // tested from both sides.
    for (const char* k : {"saw", "sqr", "pwm", "sub", "vib", "trm", "rng", "bnd"})
      v.set(p + k, d.chance(50) ? 1.0 : (d.chance(50) ? 0.49 : 0.5));
    for (const char* k : {"pw", "pwm_depth", "det", "brill", "hpf_res", "lpf_res", "vcf_il", "vcf_al", "amp_il"})
      v.set(p + k, edge(d, 0.0, 1.0));
    // Mostly heard: an open low-pass, a loud attack level and layer.
    for (const char* k : {"lpf_cut", "amp_al", "level"}) v.set(p + k, d.chance(80) ? d.uniform(0.5, 1.0) : edge(d, 0.0, 1.0));
    // Times come from the lower half of the knob, where 0.5 is about 0.14 s, because four short
    // blocks would not get past a long attack.
    for (const char* k : {"vcf_atk", "vcf_dec", "vcf_rel", "amp_atk", "amp_dec", "amp_rel"}) v.set(p + k, edge(d, 0.0, 0.5));
    v.set(p + "hpf_cut", d.chance(50) ? 0.0 : edge(d, 0.0, 1.0));
  }
}

TEST(OrlemMorvahFyrnelProbe, MorvahVoiceFollowsItsLayersLawsSampleForSample) {
  const std::uint64_t seed = probe_seed(0x6d76);
  Dice d{seed};
  KeyboardRig rig("morvah");
  const MorvahKeys& keys = morvah_engine_keys(rig.e);
  Heard heard;
  for (int round = 0; round < rounds(40); ++round) {
    // Notes run from 36 to 83, so both sides of the keyboard split at 60 occur.
    const double rate = rate_of(d), note = static_cast<double>(36 + d.below(48)), vel = edge(d, 0.0, 1.0);
    Values v(rig.e);
    draw_morvah(d, v);
    VoiceRecord voice = record(note, rate, vel, std::make_unique<MorvahVoiceState>());
    MvModel m;
    std::size_t step = 0;
    // Block 0 may be drawn, and then the voice is released before its first sample and the
    // envelopes go straight to the release from their initial levels.
    const int release_block = d.below(4);
    for (int block = 0; block < 4; ++block) {
      if (block == release_block) voice.held = false;
      // New values in the middle of a note show whether the state carried over from earlier blocks
      // is treated alike on both sides.
      if (d.chance(30)) draw_morvah(d, v);
      std::vector<float> got(1 + static_cast<std::size_t>(d.below(700)));
      {
        // The scope covers the render call alone. The output vector is made before it and the
        // model's vectors after it, as those allocations would be counted.
        vesk::test::AllocationScope scope;
        morvah_render_voice(keys, v.hand.data(), voice, got);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      for (int l = 0; l < 2; ++l) {
        // The gain is just handed through the reader, so a random number proves that it arrives
        // unchanged.
        const double gain = d.uniform(0.0, 1.0);
        const MorvahLayer r = morvah_read_layer(keys.layers[l], v.hand.data(), gain);
        const MvLayer w = mv_read(v, l + 1);
        const std::array<double, 22> have = {r.gain, r.saw_level, r.square_level, r.pulse_width, r.pwm_depth, r.detune,
                                             r.brilliance, r.hpf_cutoff_hz, r.hpf_resonance, r.lpf_cutoff_hz,
                                             r.lpf_resonance, r.filter_initial_level, r.filter_attack_level,
                                             r.filter_attack_s, r.filter_decay_s, r.filter_release_s, r.amp_initial_level,
                                             r.amp_attack_level, r.amp_attack_s, r.amp_decay_s, r.amp_release_s, r.level};
        const std::array<double, 22> wanted = {gain, w.saw, w.sqr, w.pw, w.pwm_depth, w.det, w.brill, w.hpf, w.hpf_res,
                                               w.lpf, w.lpf_res, w.fil, w.fal, w.fat, w.fde, w.fre, w.ail, w.aal, w.aat,
                                               w.ade, w.are, w.level};
        ASSERT_EQ(have, wanted) << probe_where(seed, round, step) << " layer " << l + 1;
        ASSERT_EQ((std::array<bool, 6>{r.pwm_on, r.sub_on, r.vibrato_on, r.tremolo_on, r.ring_on, r.bend_on}),
                  (std::array<bool, 6>{w.pwm, w.sub, w.vib, w.trm, w.rng, w.bnd}))
            << probe_where(seed, round, step) << " layer " << l + 1;
      }
      // The model gets the gate as the voice had it for this block and takes the block length from
      // the voice's output, so the two stay in step.
      const MvBlock want = mv_render(m, v, keys.has_octave, note, rate, vel, voice.held, got.size());
      ASSERT_EQ(voice.target_hz, want.target_hz) << probe_where(seed, round, step);
      ASSERT_EQ(morvah_layer_weights(keys, v.hand.data(), note), want.weights) << probe_where(seed, round, step);
      ASSERT_EQ(voice.envelope.release_tau, want.release_tau) << probe_where(seed, round, step);
      ASSERT_EQ(voice.envelope.sustain, 1.0) << probe_where(seed, round, step);
      heard.add(got);
      // The step runs on across the blocks of a round, so a failure message gives the sample's
      // place in the note and not in the block.
      for (std::size_t i = 0; i < got.size(); ++i, ++step)
        ASSERT_EQ(got[i], want.out[i]) << probe_where(seed, round, step) << " rate " << rate << " note " << note;
      ASSERT_EQ(voice.sample_counter, m.counter) << probe_where(seed, round, step);
      ASSERT_EQ(voice.clip_count, m.clips) << probe_where(seed, round, step);
    }
  }
  EXPECT_GT(heard.loud * 5, heard.total) << "seed " << seed << ": the probe heard too little";
}

// ---- The Orlem ---------------------------------------------------------------------------------------

using Tank = test::OrlemTankModel;

// Writes source and destination as two digits each, so source 10 into destination 2 is pm1002.
std::string pin(int s, int d) {
  std::string k = "pm";
  for (int x : {s, d}) k += static_cast<char>('0' + x / 10), k += static_cast<char>('0' + x % 10);
  return k;
}

struct OrModel {
  Tank tl, tr;
  double env = 0, timer = 0;
  // Stage 1 is the attack, 2 the hold, 3 the decay, 4 the pause and 0 at rest. A new voice starts
  // in the attack.
  int stage = 1;
  std::array<double, 3> ph{};
  double red = 0, out_lp = 0, last_l = 0, last_r = 0;
  // The matrix sources as they stood at the end of the previous sample. Pins read these, so a loop
  // through the matrix has a delay of one sample and does not depend on the order in which the
  // modules run.
  std::array<double, 16> src{};
  bool gate_was = true;
  std::uint32_t seed;
  Biquad f1, f2;
  std::uint64_t counter = 0, clips = 0;
  // The left and right tanks differ in their first argument, 0 and 23, so the two returns are not
  // the same signal.
  OrModel(double rate, std::uint32_t s) : tl(0.0, rate), tr(23.0, rate), seed(s) {}
};

// The taper kinds and wear used by the model. The test writes the same kinds into the voice's keys
// and points its ageing at these trims, so both sides shape a knob alike.
struct OrTapers {
  std::uint8_t width, cutoff, resonance, env_mod;
  ControlCorrections trims;
};

std::vector<float> or_render(OrModel& m, const Values& v, const OrTapers& tp, const AgeingFigures& age, double note,
                             double rate, bool gate, std::size_t frames, double& target) {
  std::vector<float> out;
  bool silent = true;
  for (const char* k : {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse", "noise_amount", "ring_level"})
    if (v(k) > 0.0) silent = false;
  // Letting go ends an attack or hold early. A decay already under way goes on, and the edge test
  // makes this happen once. It comes before the silent branch, so a release during silence is not
  // lost.
  if (m.gate_was && !gate && (m.stage == 1 || m.stage == 2)) m.stage = 3;
  m.gate_was = gate;
  // The knobs give the frequency at note 45, so the key factor is 1 there and 2 an octave higher.
  // The tuning and the ageing offset are added in cents.
  const double t = std::exp2((v("tuning") + age.pitch_offset_cents) / 1200.0), key = std::exp2((note - 45.0) / 12.0);
  const double f1 = key * v("osc1_freq") * t, f2 = key * v("osc2_freq") * t;
  target = f1;
  // A two-way switch read by truncation: anything below 1 is a factor of 1, and from 1 upwards the
  // pitch goes up three octaves, a factor of 8.
  const auto range = [&](const char* k) { return std::exp2(3.0 * clampd(std::trunc(v(k)), 0.0, 1.0)); };
  const double r1 = range("osc1_range"), r2 = range("osc2_range"), r3 = range("osc3_range");
  const double pw1 = clampd(0.1 + 0.8 * clampd(shaped(tp.width, tp.trims, "width", v("width")), 0.0, 1.0), 0.05, 0.95);
  const double pw2 = clampd(0.1 + 0.8 * clampd(v("osc2_shape"), 0.0, 1.0), 0.05, 0.95);
  const double s1 = clampd(v("osc1_sym"), 0.02, 0.98), s2 = clampd(v("osc2_sym"), 0.02, 0.98);
  const int shape3 = static_cast<int>(clampd(std::trunc(v("osc3_shape")), 0.0, 3.0));
  const double l3 = clampd(v("osc3_level"), 0.0, 1.0);
  std::array<double, 6> mix;
  double div = 0.0;
  const char* mk[6] = {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse"};
  // The divisor is the sum of all levels but at least 1. Levels adding up to 3 are divided by 3,
  // while a single source at 0.4 stays at 0.4 and is not boosted.
  for (int i = 0; i < 6; ++i) div += (mix[i] = clampd(v(mk[i]), 0.0, 1.0));
  const double noise_l = clampd(v("noise_amount"), 0.0, 1.0), colour = clampd(v("noise_colour"), 0.0, 1.0);
  const double ring_l = clampd(v("ring_level"), 0.0, 1.0);
  div = std::max(div + noise_l + ring_l, 1.0);
  const double base = cutoff_hz(tp.cutoff, tp.trims, v("cutoff"));
  const double r0 = clampd(shaped(tp.resonance, tp.trims, "resonance", v("resonance")), 0.0, 1.0);
  const double em = clampd(shaped(tp.env_mod, tp.trims, "env_mod", v("env_mod")), 0.0, 1.0);
  const double sx = clampd(v("stick_x"), -1.0, 1.0) * clampd(v("stick_range1"), 0.0, 1.0);
  const double sy = clampd(v("stick_y"), -1.0, 1.0) * clampd(v("stick_range2"), 0.0, 1.0);
  const auto unit = [&](const char* k) { return clampd(v(k), 0.0, 1.0); };
  const double vcf = unit("vcf_level"), vol = unit("volume"), of = unit("out_filter"), rev_level = unit("rev_level");
  const double rev_mix = unit("rev_mix"), in1 = unit("in_level1"), in2 = unit("in_level2");
  // The feedback coefficient of a one-pole low-pass whose corner runs from 200 Hz to 20000 Hz.
  const double c = std::exp(-2.0 * kPi * 200.0 * std::pow(100.0, of) / rate);
  // An angle from 0, hard left, to half pi, hard right. In the middle the cosine and sine times
  // the square root of 2 are both 1, so a centred voice keeps its level.
  const double th = (clampd(v("out_centre"), -1.0, 1.0) + 1.0) * kPi / 4.0;
  struct Pin {
    int s, d;
    double w;
  };
  std::vector<Pin> pins;
  std::array<bool, 16> reached{};
  for (int s = 0; s < 16; ++s)
    for (int d = 0; d < 16; ++d) {
      // Truncation makes 2.7 a pin of strength 2 and weight 0.5, and values below 1 or from 5
      // upwards are no pin. The source order of the list is the order of the sums in dst, which
      // affects the rounding.
      const double tv = std::trunc(v(pin(s, d)));
      if (tv >= 1.0 && tv <= 4.0) pins.push_back({s, d, 0.25 * tv}), reached[d] = true;
    }
  const double attack = std::max(v("attack"), 0.001), on = v("env_on"), off = v("env_off"), decay = v("decay");
  const bool repeat = v("env_trig") >= 0.5, ext = v("ext_patch") >= 0.5;
  for (std::size_t i = 0; i < frames; ++i) {
    const double n = static_cast<double>(m.counter++);
    // Time goes on in a silent block, but the noise generator, phases, envelope and tanks stand
    // still. The test compares the noise seed too, so a draw in here would show.
    if (silent) {
      out.push_back(0.0f);
      continue;
    }
    std::array<double, 16> dst{};
    for (const Pin& p : pins) dst[p.d] += p.w * m.src[p.s];
    // Drawn for every sounding sample, even with the noise level at 0, so the random sequence does
    // not depend on the mix.
    const double wn = white(m.seed);
    // A slow average of the white noise gives the dark colour. Averaging makes it quieter, hence
    // the gain of 3.5 and the clamp in the next step.
    m.red += 0.05 * (wn - m.red);
    const double noise = (1.0 - colour) * wn + colour * clampd(3.5 * m.red, -1.0, 1.0);
    const double p3 = fracd(m.ph[2]);
    const double w3 = shape3 == 0 ? std::sin(2.0 * kPi * p3)
                      : shape3 == 1 ? 1.0 - 4.0 * std::abs(p3 - 0.5)
                      : shape3 == 2 ? 2.0 * p3 - 1.0
                                    : (p3 < 0.5 ? 1.0 : -1.0);
    // The third oscillator's wave was read before this step, while the two matrix sources made
    // from the same phase further down are read after it.
    m.ph[2] = fracd(m.ph[2] + v("osc3_rate") * r3 * std::exp2(clampd(dst[9], -4.0, 4.0)) / rate);
    // The stick and the third oscillator shift the pitch by up to an octave each way. Both
    // oscillators share this factor, and each has its own matrix input on top.
    const double m3 = l3 * w3, pitch = std::exp2(sx + m3), wob = wobble(age, n, rate);
    const double g1 = f1 * r1 * pitch * std::exp2(clampd(dst[7], -4.0, 4.0)) * wob;
    const double g2 = f2 * r2 * pitch * std::exp2(clampd(dst[8], -4.0, 4.0)) * wob;
    const double dt1 = clampd(g1 / rate, 0.0, 0.5), dt2 = clampd(g2 / rate, 0.0, 0.5);
    struct W {
      double sine, saw, pulse;
    };
    const auto osc = [](double phase, double dt, double s, double pw) {
      const double p = fracd(phase);
      // Bends the phase so that the first half of the sine fills the share s of the cycle: with s
      // = 0.25, phase 0.125 reads the sine at 0.25 and phase 0.25 at 0.5. The earlier limits of
      // 0.02 and 0.98 keep both divisors above 0.
      const double q = p < s ? 0.5 * p / s : 0.5 + 0.5 * (p - s) / (1.0 - s);
      return W{std::sin(2.0 * kPi * q), 2.0 * p - 1.0 - blep(p, dt),
               (p < pw ? 1.0 : -1.0) + blep(p, dt) - blep(fracd(p + 1.0 - pw), dt)};
    };
    const W o1 = osc(m.ph[0], dt1, s1, clampd(pw1 + 0.4 * dst[10], 0.05, 0.95));
    const W o2 = osc(m.ph[1], dt2, s2, clampd(pw2 + 0.4 * dst[11], 0.05, 0.95));
    m.ph[0] = fracd(m.ph[0] + dt1);
    m.ph[1] = fracd(m.ph[1] + dt2);
    // A pin into destination 3 or 4 replaces the sine wired there by default. What counts is that
    // the pin exists, so a pinned source that is silent silences the ring modulator.
    const double ring = (reached[3] ? dst[3] : o1.sine) * (reached[4] ? dst[4] : o2.sine);
    // The matrix input is added outside the divisor, so a pin into the mixer does not turn the
    // other sources down.
    const double x = clampd(0.5 * dst[2] + (0.5 / div) * (ring_l * ring + noise_l * noise + mix[0] * o1.sine + mix[1] * o1.saw +
                                                           mix[2] * o1.pulse + mix[3] * o2.sine + mix[4] * o2.saw +
                                                           mix[5] * o2.pulse),
                            -2.0, 2.0);
    const double tick = 1.0 / rate;
    if (m.stage == 1) {
      m.env += tick / attack;
      if (m.env >= 1.0) m.env = 1.0, m.timer = 0.0, m.stage = 2;
    } else if (m.stage == 2) {
      m.timer += tick;
      if (m.timer >= on) m.stage = 3;
    } else if (m.stage == 3) {
      const double dd = std::max(decay * age.decay_time_scale * std::exp2(clampd(dst[14], -3.0, 3.0)), 0.001);
      // Falls by a factor of ten per decay time. The envelope is cut off below 0.001, so a full
      // decay lasts about three decay times.
      m.env *= std::pow(10.0, -tick / dd);
      if (m.env < 0.001) m.env = 0.0, m.timer = 0.0, m.stage = 4;
    } else if (m.stage == 4) {
      m.timer += tick;
      // The cycle repeats just while the key is held and the trigger switch is on. Otherwise it
      // goes to stage 0, which no branch leaves.
      if (m.timer >= off) m.stage = repeat && gate ? 1 : 0;
    }
    // The shifts are added in octaves: three from the stick, two from the third oscillator, five
    // from the envelope and up to nine from a pin, whose value is limited to 3 before it is
    // tripled. The last clamp brings the sum back under 0.45 of the rate.
    const double cut = clampd(base * std::exp2(3.0 * sy + 2.0 * m3 + 5.0 * em * m.env + 3.0 * clampd(dst[12], -3.0, 3.0)),
                              20.0, 0.45 * rate);
    const double res = clampd(r0 * (1.0 - age.resonance_skew) + 0.5 * dst[13], 0.0, 1.0);
    m.f1.lowpass(cut, law_q(res), rate);
    m.f2.lowpass(cut, law_q(res), rate);
    double y = vcf * m.f2.step(m.f1.step(x));
    // Written as a negated comparison so that NaN is caught along with levels of 64 and more.
    // Clearing both filters drops the bad history, which would otherwise feed back into later
    // samples.
    if (!(std::abs(y) < 64.0)) m.f1 = Biquad{}, m.f2 = Biquad{}, y = 0.0;
    // No pin leaves the volume as it is, -1 closes it, and +1 doubles it up to the limit of 1.
    const double g = clampd(vol * clampd(dst[15] + 1.0, 0.0, 2.0), 0.0, 1.0);
    // The shaper's level and the gain scale the filter's output together.
    double a = m.env * g * y;
    // The bleed bypasses the envelope and the volume, so an aged voice can still be heard with its
    // envelope closed.
    if (age.vca_bleed > 0.0) a += y * age.vca_bleed;
    if (dropped(age, n, rate)) a = 0.0;
    // Placed after the dropout, so the filter rounds off the edges of a gap. Near the top of the
    // knob the filter is skipped and its state is left standing.
    if (of < 0.999) m.out_lp += (1.0 - c) * (a - m.out_lp), a = m.out_lp;
    const double in = clampd(rev_level * a + 0.5 * dst[5], -2.0, 2.0);
    const double rl = m.tl.step(in), rr = m.tr.step(in);
    // The panned signal, the tank's return and a direct matrix input are added per side. The tanks
    // are not panned, and the direct inputs follow the volume but not the envelope.
    double L = std::sqrt(2.0) * std::cos(th) * a + rev_mix * rl + g * dst[0];
    double R = std::sqrt(2.0) * std::sin(th) * a + rev_mix * rr + g * dst[1];
    const double e = reached[6] ? m.env * dst[6] : 0.0;
    // The external inputs hear the voice's own previous output. They are read before last_l and
    // last_r are overwritten below, which keeps a one-sample delay in that loop.
    const double i1 = ext ? std::tanh(4.0 * in1 * m.last_l) : 0.0, i2 = ext ? std::tanh(4.0 * in2 * m.last_r) : 0.0;
    m.last_l = clampd(L, -1.0, 1.0);
    m.last_r = clampd(R, -1.0, 1.0);
    const double np = fracd(m.ph[2]);
    // The place in this list is the source number used in the pin names, so reordering it would
    // rewire every patch. Source 10, for example, is the filter's output.
    m.src = {i1, i2, o1.sine, o1.pulse, o2.sine, o2.pulse, 2.0 * np - 1.0, np < 0.5 ? 1.0 : -1.0, noise, ring, y,
             (rl + rr) / 2.0, e, m.env, sx, sy};
    // Limits whatever goes round the matrix to plus or minus 4, so a loop with gain cannot run
    // away and a non-finite value does not reach the next sample.
    for (double& s : m.src) s = std::isfinite(s) ? clampd(s, -4.0, 4.0) : 0.0;
    if (!std::isfinite(L)) L = 0.0;
    if (!std::isfinite(R)) R = 0.0;
    // One count per sample, even if both sides are over.
    if (std::abs(L) > 1.0 || std::abs(R) > 1.0) ++m.clips;
    out.push_back(mono(L, R));
  }
  return out;
}

void draw_orlem(Dice& d, Values& v) {
  // Some twenty of the 256 pins get a value, and a part of those lies outside the range that makes
  // a pin, so a patch has a handful of live connections and feedback loops turn up by themselves.
  for (int s = 0; s < 16; ++s)
    for (int k = 0; k < 16; ++k) v.set(pin(s, k), d.chance(8) ? d.uniform(-1.0, 5.5) : 0.0);
  for (const char* k : {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse", "noise_amount",
                        "noise_colour", "ring_level", "osc1_sym", "osc2_sym", "osc2_shape", "osc3_level", "width", "cutoff",
                        "resonance", "env_mod", "stick_range1", "stick_range2", "vcf_level", "volume", "out_filter",
                        "rev_level", "rev_mix", "in_level1", "in_level2"})
    v.set(k, edge(d, 0.0, 1.0));
  for (const char* k : {"stick_x", "stick_y", "out_centre"}) v.set(k, edge(d, -1.0, 1.0));
  for (const char* k : {"osc1_range", "osc2_range", "osc3_range", "env_trig", "ext_patch"}) v.set(k, edge(d, 0.0, 1.0));
  // The upper end stays below 4 so that truncation can reach all four shapes inside the range.
  v.set("osc3_shape", edge(d, 0.0, 3.99));
  v.set("osc3_rate", edge(d, 0.0, 30.0));
  v.set("osc1_freq", edge(d, 20.0, 2000.0));
  v.set("osc2_freq", edge(d, 20.0, 2000.0));
  v.set("tuning", edge(d, -100.0, 100.0));
  // Times of a few milliseconds let the envelope pass through attack, hold, decay and pause, and
  // even repeat, within five short blocks.
  v.set("attack", edge(d, 0.0, 0.01));
  v.set("env_on", edge(d, 0.0, 0.01));
  v.set("env_off", edge(d, 0.0, 0.01));
  v.set("decay", edge(d, 0.0, 0.05));
  // Independent draws would almost never put all eight sources at 0 together, so the silent path
  // is forced now and then.
  if (d.chance(10))
    for (const char* k : {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse", "noise_amount", "ring_level"})
      v.set(k, 0.0);
}

TEST(OrlemMorvahFyrnelProbe, OrlemVoiceFollowsItsMatrixAndFixedPathsSampleForSample) {
  const std::uint64_t seed = probe_seed(0x6f72);
  Dice d{seed};
  KeyboardRig rig("orlem");
  // A copy and not a reference, because the round below overwrites the taper kinds in it.
  OrlemKeys keys = orlem_engine_keys(rig.e);
  ASSERT_TRUE(keys.has_oscillator);
  Heard heard;
  for (int round = 0; round < rounds(40); ++round) {
    const double rate = rate_of(d), note = static_cast<double>(30 + d.below(50));
    Values v(rig.e);
    draw_orlem(d, v);
    OrTapers tp{};
    // Writes one random kind into both the voice's key and the model's taper, so the two cannot
    // differ.
    for (auto [shaped, t] : {std::pair{&keys.width, &tp.width}, {&keys.cutoff, &tp.cutoff}, {&keys.resonance, &tp.resonance},
                             {&keys.env_mod, &tp.env_mod}})
      *t = shaped->taper = static_cast<std::uint8_t>(d.chance(40) ? 255 : d.below(3));
    tp.trims = draw_trims(d, {"width", "cutoff", "resonance", "env_mod"});
    const AgeingFigures figures = draw_ageing(d);
    VoiceAgeing age;
    // Copies the drawn figures into the base part of the voice's ageing. The trims pointer is set
    // apart from them and refers to tp, which has to live as long as the voice is rendered.
    static_cast<AgeingFigures&>(age) = figures;
    age.trims = &tp.trims;
    const std::uint32_t noise_seed = static_cast<std::uint32_t>(d.next());
    VoiceRecord voice = record(note, rate, 1.0, std::make_unique<OrlemVoiceState>(rate));
    voice.noise_seed = noise_seed;
    OrModel m(rate, noise_seed);
    std::size_t step = 0;
    const int release_block = d.below(5);
    for (int block = 0; block < 5; ++block) {
      if (block == release_block) voice.held = false;
      if (d.chance(25)) draw_orlem(d, v);
      std::vector<float> got(1 + static_cast<std::size_t>(d.below(600)));
      {
        vesk::test::AllocationScope scope;
        orlem_render_voice(keys, v.hand.data(), age, voice, got);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      double target = 0.0;
      const std::vector<float> want = or_render(m, v, tp, figures, note, rate, voice.held, got.size(), target);
      ASSERT_EQ(voice.target_hz, target) << probe_where(seed, round, step);
      heard.add(got);
      for (std::size_t i = 0; i < got.size(); ++i, ++step)
        ASSERT_EQ(got[i], want[i]) << probe_where(seed, round, step) << " rate " << rate << " note " << note;
      ASSERT_EQ(voice.sample_counter, m.counter) << probe_where(seed, round, step);
      ASSERT_EQ(voice.clip_count, m.clips) << probe_where(seed, round, step);
      // Equal seeds after the block mean that both sides drew noise equally often, which the
      // samples alone would not show when the noise is mixed out.
      ASSERT_EQ(voice.noise_seed, m.seed) << probe_where(seed, round, step);
    }
  }
  EXPECT_GT(heard.loud * 5, heard.total) << "seed " << seed << ": the probe heard too little";
}

TEST(OrlemMorvahFyrnelProbe, OrlemPinsSourcesTanksKeysAndSilenceFollowTheirLaws) {
  const std::uint64_t seed = probe_seed(0x6f75);
  Dice d{seed};
  // Includes both limits and a value just past 4. The same list serves the pin weights, where
  // 4.0000001 truncates to a valid 4, and the source limits, where it is cut to 4.
  const double kHostile[] = {kNaN, kInf, -kInf, 1e300, -1e300, 4.0, -4.0, 4.0000001, -0.0};
  for (int s = 0; s < 16; ++s)
    for (int k = 0; k < 16; ++k) ASSERT_EQ(orlem_matrix_key(s, k), pin(s, k));
  for (int i = 0; i < rounds(400); ++i) {
    const double x = d.chance(20) ? kHostile[d.below(9)] : d.uniform(-3.0, 7.0);
    const double t = std::trunc(x);
    // NaN fails both comparisons and weighs 0, like any value outside the pin range. A value of
    // 2.9 gives 0.5.
    ASSERT_EQ(orlem_pin_weight(x), t >= 1.0 && t <= 4.0 ? 0.25 * t : 0.0) << "seed " << seed << " value " << x;
  }
  for (int i = 0; i < rounds(50); ++i) {
    std::array<double, 16> in;
    for (double& x : in) x = d.chance(20) ? kHostile[d.below(9)] : d.uniform(-6.0, 6.0);
    const std::array<double, 16> got = orlem_sanitise_sources(in);
    for (int k = 0; k < 16; ++k)
      ASSERT_EQ(got[k], std::isfinite(in[k]) ? clampd(in[k], -4.0, 4.0) : 0.0) << "seed " << seed << " " << in[k];
  }
  for (int round = 0; round < rounds(4); ++round) {
    const double rate = rate_of(d);
    OrlemVoiceState state(rate);
    state.start(60.0, rate);
    // The same two offsets that OrModel uses, here fed directly, so a fault in a tank shows
    // without the rest of the voice around it.
    Tank left(0.0, rate), right(23.0, rate);
    const double level = d.uniform(0.0, 2.0);
    for (std::size_t step = 0; step < 3000; ++step) {
      const double x = d.chance(2) ? 0.0 : d.uniform(-level, level);
      ASSERT_EQ(orlem_tank_step(state.tank_l, x), left.step(x)) << probe_where(seed, round, step);
      ASSERT_EQ(orlem_tank_step(state.tank_r, x), right.step(x)) << probe_where(seed, round, step);
    }
  }
  KeyboardRig rig("orlem");
  const OrlemKeys& keys = orlem_engine_keys(rig.e);
  const char* sources[] = {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse", "noise_amount", "ring_level"};
  for (int i = 0; i < rounds(40); ++i) {
    Values v(rig.e);
    bool heard = false;
    for (const char* k : sources) {
      // Negative levels count as no sound, so they are drawn as often as plain zeros. All eight
      // sources are off in about 6 rounds of 100 (0.7 to the eighth power), which gives both
      // answers over the run.
      const double x = d.chance(70) ? (d.chance(50) ? 0.0 : -d.uniform(0.0, 1.0)) : d.uniform(0.0, 1.0);
      v.set(k, x);
      heard = heard || x > 0.0;
    }
    const std::optional<std::string> note = orlem_silence_note(rig.e.instance, keys, v.hand.data());
    ASSERT_EQ(note.has_value(), !heard) << "seed " << seed;
    if (note) {
      ASSERT_EQ(*note, "every source is at nothing in the mix: the two oscillators' sines, ramps and pulses, the noise and "
                       "the ring modulator, so the voice is silent");
    }
  }
}

// ---- The Fyrnel --------------------------------------------------------------------------------------

const std::array<float, 2048>& sine_table() {
  // Built once at the first call. The entries are narrowed to float on purpose: build_wave adds up
  // these rounded values, and full doubles would give other bits.
  static const std::array<float, 2048> t = [] {
    std::array<float, 2048> s{};
    for (int i = 0; i < 2048; ++i) s[i] = static_cast<float>(std::sin(2.0 * kPi * i / 2048.0));
    return s;
  }();
  return t;
}
// Four neighbouring tables share a count: tables 0 to 3 have 11 harmonics, 4 to 7 have 16, and 28
// to 31 have 46.
std::uint64_t harmonics(std::uint64_t a) { return (std::min<std::uint64_t>(a, 31) / 4) * 5 + 11; }

std::vector<float> build_wave(std::uint64_t a, std::uint64_t b, std::uint64_t limit, double gain) {
  const std::uint64_t m = std::min<std::uint64_t>(a, 31), dn = harmonics(m);
  const double d = static_cast<double>(dn), e = static_cast<double>(std::min<std::uint64_t>(b, 63)) / 63.0;
  // The wave number moves the centre f of the spectrum from harmonic 1 up to half the table's
  // count plus 1. With 11 harmonics the last wave is centred on 6.5. The width g grows with the
  // square root of the count.
  const double f = e * d * 0.5 + 1.0, g = 4.5 * std::sqrt(d / 11.0), h = 2.0 * g, l = f + g;
  std::vector<double> sum(2048, 0.0);
  // The limit is how a band level is made: the same spectrum with its upper harmonics left out.
  for (std::uint64_t k = 1; k <= std::min(limit, dn); ++k) {
    const double n = static_cast<double>(k);
    double amp = 0.0, phase = 0.0;
    // The table number modulo 4 picks the kind of spectrum: a bell around f with phases that grow
    // with the square of the harmonic, the same bell with odd harmonics only, a sawtooth slope
    // with a soft upper edge, or a wider bell whose phases shift with the wave number.
    if (m % 4 == 0) {
      amp = std::exp(-(n - f) * (n - f) / g) / std::pow(n, 0.55), phase = 0.45 * n * n;
    } else if (m % 4 == 1) {
      amp = k % 2 == 1 ? std::exp(-(n - f) * (n - f) / g) / std::pow(n, 0.55) : 0.0;
    } else if (m % 4 == 2) {
      const double u = clampd((l - n) / h, 0.0, 1.0);
      // A smooth step: full level up to harmonic f - g, none from f + g on, on top of the 1/n
      // slope of a sawtooth.
      amp = u * u * (3.0 - 2.0 * u) / n;
    } else {
      amp = std::pow(n, -0.8) * std::exp(-(n - f) * (n - f) / h), phase = e * 2.0 * kPi * std::pow(n, 1.5) * 0.125;
    }
    if (std::abs(amp) < 1e-12) continue;
    // The phase becomes a whole number of table steps, so every harmonic is read from sine_table
    // without interpolation. All phases here are at least 0, which the unsigned cast relies on.
    const auto off = static_cast<std::uint64_t>(std::round(phase / (2.0 * kPi) * 2048.0));
    for (std::uint64_t i = 0; i < 2048; ++i) sum[i] += amp * sine_table()[(off + k * i) % 2048];
  }
  std::vector<float> out(2048);
  for (int i = 0; i < 2048; ++i) out[i] = static_cast<float>(sum[i] * gain);
  return out;
}

struct WaveModel {
  std::int64_t table = -1;
  // 64 waves at 7 band levels each, indexed level + 7 * wave. An empty slot has not been built
  // yet.
  std::array<std::vector<float>, 448> slots;
  std::array<double, 64> gains{};
  const std::vector<float>& ensure(std::uint64_t a, std::uint64_t w, std::uint64_t level) {
    // The slots hold one table at a time. A change of table must clear the gains too, as they
    // belong to the old table's waves.
    if (table != static_cast<std::int64_t>(a)) {
      for (auto& s : slots) s.clear();
      gains.fill(0.0);
      table = static_cast<std::int64_t>(a);
    }
    std::vector<float>& s = slots[level + 7 * w];
    if (!s.empty()) return s;
    // The gain comes from the peak of the full wave and is then used for all of its band levels,
    // so moving to a higher note does not change the loudness of the harmonics that remain. A gain
    // of 0 means not yet measured.
    if (gains[w] == 0.0) {
      std::vector<float> full = build_wave(a, w, 64, 1.0);
      double peak = 0.0;
      for (float x : full) peak = std::max(peak, std::abs(static_cast<double>(x)));
      gains[w] = peak > 1e-9 ? 1.0 / peak : 1.0;
      // The full wave is rounded to float before the gain and again after it, while the other
      // levels apply the gain to the double sum. The two ways can differ in the last bit, so they
      // are kept apart.
      for (float& x : full) x = static_cast<float>(static_cast<double>(x) * gains[w]);
      slots[7 * w] = std::move(full);
      if (level == 0) return slots[7 * w];
    }
    // Level 0 allows 64 harmonics, level 1 allows 32, and so on down to a single one at level 6.
    return s = build_wave(a, w, std::uint64_t{64} >> level, gains[w]);
  }
  double sample(std::uint64_t a, double position, double phase, double inc) {
    std::uint64_t level = 0;
    if (inc > 0.0) {
      // k is how many harmonics fit below 0.45 of the sample rate. At increment 0.01 that is 45: a
      // table of 11 harmonics uses its full wave, one of 46 does not fit and drops to level 1. An
      // increment of 0 skips this and uses the full wave.
      const double k = std::floor(0.45 / inc), d = static_cast<double>(harmonics(a));
      level = k >= d ? 0 : k >= 32 ? 1 : k >= std::min(d, 16.0) ? 2 : k >= 8 ? 3 : k >= 4 ? 4 : k >= 2 ? 5 : 6;
    }
    // A NaN position and a non-finite phase read as 0.
    const double x = std::isnan(position) ? 0.0 : clampd(position, 0.0, 63.0), w0 = std::floor(x), t = x - w0;
    const auto i0 = static_cast<std::uint64_t>(w0), i1 = std::min<std::uint64_t>(i0 + 1, 63);
    const double p = std::isfinite(phase) ? fracd(phase) * 2048.0 : 0.0, u = p - std::floor(p);
    const auto i = static_cast<std::size_t>(std::floor(p)) % 2048, j = (i + 1) % 2048;
    const std::vector<float>& W0 = ensure(a, i0, level);
    const double s0 = (1.0 - u) * W0[i] + u * W0[j];
    // A whole position needs no second wave and does not build one.
    if (!(t > 0.0) || i1 == i0) return s0;
    // The first wave was read before this call. The table is the same, so nothing is cleared here.
    const std::vector<float>& W1 = ensure(a, i1, level);
    return (1.0 - t) * s0 + t * ((1.0 - u) * W1[i] + u * W1[j]);
  }
};

TEST(OrlemMorvahFyrnelProbe, FyrnelWavesAndTheirBandLevelsFollowTheirSpectraInBits) {
  const std::uint64_t seed = probe_seed(0x7776);
  Dice d{seed};
  FyrnelWaveCache cache = fyrnel_wave_cache_new();
  WaveModel model;
  std::size_t step = 0;
  for (int round = 0; round < rounds(10); ++round) {
    // A new table per round and then many lookups in it, so slots are both built and reused before
    // the next change of table clears them.
    const std::uint64_t table = static_cast<std::uint64_t>(d.below(32));
    for (int i = 0; i < 24; ++i, ++step) {
      const double hostile[] = {kNaN, kInf, -kInf};
      const double position = d.chance(5)    ? hostile[d.below(3)]
                              : d.chance(15) ? std::floor(d.uniform(-3.0, 67.0))
                                             : d.uniform(-3.0, 67.0);
      const double phase = d.chance(5) ? hostile[d.below(3)] : d.chance(10) ? d.uniform(-3.0, 0.0) : d.uniform(0.0, 1.0);
      // Often beside the band levels' edges: as many harmonics fit as the table has, 32, 16, ... 1.
      const double edges[] = {static_cast<double>(harmonics(table)), 32.0, 31.0, 16.0, 8.0, 4.0, 2.0, 1.0};
      // Puts the count of fitting harmonics just above or below the edges in half of the draws, as
      // a random increment would rarely hit the change from one level to the next.
      const double inc = d.chance(10)   ? 0.0
                         : d.chance(50) ? 0.45 / (edges[d.below(8)] + d.uniform(-0.6, 0.6))
                                        : std::exp2(d.uniform(-12.0, -1.0));
      const double got = fyrnel_wave_sample(cache, table, position, phase, inc);
      ASSERT_EQ(got, model.sample(table, position, phase, inc))
          << probe_where(seed, round, step) << " table " << table << " position " << position << " inc " << inc;
    }
    // Waves past 63 and limits past the table's harmonics are drawn on purpose, to test that both
    // are cut back.
    const std::uint64_t wave = static_cast<std::uint64_t>(d.below(70)), limit = static_cast<std::uint64_t>(1 + d.below(70));
    // Tables beyond the last read as the last.
    const std::uint64_t asked = table + 32 * static_cast<std::uint64_t>(d.below(2));
    std::vector<float> got(2048);
    fyrnel_build_wave(fyrnel_sine(), asked, wave, limit, 0.75, got);
    ASSERT_EQ(got, build_wave(asked, wave, limit, 0.75)) << probe_where(seed, round, step) << " wave " << wave;
  }
}

// A broken value upstream must not become an index: a NaN position reads as wave 0 and a phase that
// is not finite as phase 0 (casting either to an index was undefined and read wave 63 or NaN).
TEST(OrlemMorvahFyrnelProbe, FyrnelWaveLookupReadsANaNPositionAndANonFinitePhaseAsZero) {
  FyrnelWaveCache cache = fyrnel_wave_cache_new();
  const struct {
    double position, phase, as_position, as_phase;
  } cases[] = {{kNaN, 0.3, 0.0, 0.3}, {kNaN, 0.77, 0.0, 0.77}, {12.5, kNaN, 12.5, 0.0}, {40.0, kInf, 40.0, 0.0},
               {7.25, -kInf, 7.25, 0.0}, {kNaN, kNaN, 0.0, 0.0}};
  for (const auto& c : cases) {
    // Compares the bad input with the plain value it should stand for, so the test holds whatever
    // the wave looks like.
    const double got = fyrnel_wave_sample(cache, 5, c.position, c.phase, 0.01);
    EXPECT_EQ(got, fyrnel_wave_sample(cache, 5, c.as_position, c.as_phase, 0.01)) << c.position << " " << c.phase;
    EXPECT_TRUE(std::isfinite(got)) << c.position << " " << c.phase;
  }
}

struct FyModel {
  // These step through the engine's shared envelope functions. What the model restates is the
  // voice around them: when they are set, followed, released and applied.
  Envelope amp, fil, wenv;
  std::array<double, 3> ph{};
  double lfo = 0.37, hold = 0.0, current = 0.0;
  std::uint32_t g = 0;
  // Filters 0 and 1 run in series on the left side, 2 and 3 on the right.
  std::array<Biquad, 4> bq;
  bool released = false, setup = false, gliding = false;
  double glide_step = 0.0;
  std::uint64_t counter = 0, clips = 0;
  double peak = 0.0;
  WaveModel waves;
};

std::vector<float> fy_render(FyModel& m, const Values& v, std::uint8_t ctaper, std::uint8_t rtaper, const ControlCorrections& trims,
                             const AgeingFigures& age, const VoiceRecord& voice, std::size_t frames) {
  std::vector<float> out(frames, 0.0f);
  const double rate = voice.sample_rate;
  // Returns before anything but the counter has moved, so the wave envelope is not set up or
  // released and the last peak stays until a block with sound. Written as negated comparisons, a
  // NaN level counts as silent.
  if (!(v("mix_dco1") > 0.0) && !(v("mix_dco2") > 0.0) && !(v("mix_dco3") > 0.0) && !(v("noise_level") > 0.0)) {
    m.counter += frames;
    return out;
  }
  // Happens at the first block that sounds, with the values of that block. A key-synchronised LFO
  // starts at phase 0 and a free one at 0.37.
  if (!m.setup) {
    m.wenv = envelope_with_times(v("wenv_attack"), v("wenv_decay"), v("wenv_sustain"), v("wenv_release"), rate);
    m.lfo = v("lfo_key") >= 0.5 ? 0.0 : 0.37;
    m.setup = true;
  }
  envelope_follow(m.amp, v("sustain"), v("release"), rate);
  envelope_follow(m.fil, v("envelope2_sustain"), v("envelope2_release"), rate);
  envelope_follow(m.wenv, v("wenv_sustain"), v("wenv_release"), rate);
  // The flag makes the release happen once instead of at every block after the key is let go. The
  // other two envelopes belong to the voice record, and the test releases them on both sides.
  if (!voice.held && !m.released) envelope_release(m.wenv), m.released = true;
  const double target = hz(voice.note) * std::exp2((v("tuning") + age.pitch_offset_cents) / 1200.0);
  const auto table = static_cast<std::uint64_t>(std::max(clampd(std::round(v("table")), 0.0, 31.0), 0.0));
  const double base = clampd(v("wave_pos"), 0.0, 63.0), wenv_amt = clampd(v("wave_env"), -1.0, 1.0);
  const double wlfo = clampd(v("wave_lfo"), 0.0, 1.0), detune = std::exp2(v("detune") / 1200.0);
  const double mix1 = clampd(v("mix_dco1"), 0.0, 1.0), mix2 = clampd(v("mix_dco2"), 0.0, 1.0);
  const double mix3 = clampd(v("mix_dco3"), 0.0, 1.0), nl = clampd(v("noise_level"), 0.0, 1.0);
  const double spread = clampd(v("spread"), 0.0, 1.0), pan = clampd(v("pan"), -1.0, 1.0);
  const double cbase = cutoff_hz(ctaper, trims, v("cutoff")), fenv_amt = clampd(v("filter_env"), -1.0, 1.0);
  const double fkey = clampd(v("filter_key"), 0.0, 1.0), drive = clampd(v("filter_drive"), 0.0, 1.0);
  const double volume = clampd(v("volume"), 0.0, 1.0);
  const bool slope24 = v("filter_slope") >= 0.5;
  const int lwave = static_cast<int>(std::max(clampd(std::round(v("lfo_wave")), 0.0, 3.0), 0.0));
  const double lrate = v("lfo_rate"), ldepth = clampd(v("lfo_depth"), 0.0, 1.0), ldelay = std::max(v("lfo_delay"), 0.0);
  double res = shaped(rtaper, trims, "resonance", v("resonance"));
  // Ageing takes away part of the resonance after the knob's own shaping: 0.8 with a skew of 0.25
  // becomes 0.6.
  res = clampd(res * (1.0 - age.resonance_skew), 0.0, 1.0);
  const double q = law_q(res);
  // The cosine of half pi comes out as about 6e-17 and not 0. Snapping it makes an oscillator at
  // full spread truly absent from the far side.
  const auto side = [](double x) { return x < 1e-12 ? 0.0 : x; };
  // Spread turns the second oscillator to the right and the third to the left. At 0 both are
  // centred, at 1 they are hard on opposite sides.
  const double t2 = (spread + 1.0) * kPi / 4.0, t3 = (1.0 - spread) * kPi / 4.0;
  const double l2 = side(std::cos(t2)), r2 = side(std::sin(t2)), l3 = side(std::cos(t3)), r3 = side(std::sin(t3));
  double pl = 1.0, pr = 1.0;
  // The centre is left at exactly 1, since the square root of 2 times the cosine of a quarter pi
  // may be off by a last bit.
  if (pan != 0.0) {
    const double th = (pan + 1.0) * kPi / 4.0;
    pl = std::sqrt(2.0) * std::cos(th), pr = std::sqrt(2.0) * std::sin(th);
  }
  const double norm = 1.0 / std::max(mix1 + mix2 + mix3 + nl, 1.0), half = std::sqrt(0.5), k = 1.0 + 4.0 * drive;
  double peak = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double n = static_cast<double>(m.counter++), t = n / rate;
    if (m.gliding) {
      m.current += m.glide_step;
      // The direction of the step decides which side counts as arrived, so the glide cannot
      // overshoot and stops on the exact target.
      if ((m.glide_step >= 0.0 && m.current >= target) || (m.glide_step < 0.0 && m.current <= target))
        m.current = target, m.gliding = false;
    } else {
      m.current = target;
    }
    const double noise = white(m.g);
    m.lfo += lrate / rate;
    // The hold value takes an extra draw from the same generator as the noise, after this sample's
    // noise. Both the moment and the order are needed to keep the two random sequences equal.
    if (m.lfo >= 1.0) m.lfo -= std::floor(m.lfo), m.hold = white(m.g);
    // Nothing during the delay, then a rise that takes as long again: with a delay of 0.02 s the
    // LFO is at half depth at 0.03 s.
    const double fade = !(ldelay > 0.0) ? 1.0 : (t < ldelay ? 0.0 : std::min((t - ldelay) / ldelay, 1.0));
    const double p = m.lfo;
    const double lfo = lwave == 0   ? std::sin(2.0 * kPi * p)
                       : lwave == 1 ? (p < 0.25 ? 4.0 * p : (p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0))
                       : lwave == 2 ? 2.0 * fracd(p + 0.5) - 1.0
                                    : m.hold;
    const double we = envelope_step(m.wenv);
    // The LFO moves the position by up to half of the 63 steps and the envelope by up to all of
    // them. The clamp stops at the first and last wave, without wrapping.
    const double pos = clampd(base + wlfo * 31.5 * fade * lfo + wenv_amt * 63.0 * we, 0.0, 63.0);
    double f = m.current * wobble(age, n, rate);
    // Full depth swings the pitch by 100 cents, one semitone, either way.
    f *= std::exp2(ldepth * fade * lfo * 100.0 / 1200.0);
    // The second oscillator is detuned and the third runs an octave below. Limiting the increments
    // also feeds the lookup's choice of band level.
    const double inc[3] = {clampd(f / rate, 0.0, 0.5), clampd(detune * f / rate, 0.0, 0.5), clampd(0.5 * f / rate, 0.0, 0.5)};
    double s[3];
    for (int o = 0; o < 3; ++o) s[o] = m.waves.sample(table, pos, m.ph[o], inc[o]), m.ph[o] = fracd(m.ph[o] + inc[o]);
    const double fe = envelope_step(m.fil);
    // Key tracking turns around note 60, where it adds nothing, and at full setting it follows the
    // keyboard octave for octave. The envelope moves the cutoff by up to five octaves in either
    // direction.
    const double cut = clampd(cbase * std::exp2(fkey * (voice.note - 60.0) / 12.0 + 5.0 * fenv_amt * fe), 20.0, 0.45 * rate);
    const double a = envelope_step(m.amp);
    double xl = norm * (half * nl * noise + half * mix1 * s[0] + l2 * mix2 * s[1] + l3 * mix3 * s[2]);
    double xr = norm * (half * nl * noise + half * mix1 * s[0] + r2 * mix2 * s[1] + r3 * mix3 * s[2]);
    // Mixes the plain signal with a saturated one that is scaled so that 1 still maps to 1. Quiet
    // signals are raised and loud ones are held.
    xl = (1.0 - drive) * xl + drive * std::tanh(k * xl) / std::tanh(k);
    xr = (1.0 - drive) * xr + drive * std::tanh(k * xr) / std::tanh(k);
    for (Biquad& b : m.bq) b.lowpass(cut, q, rate);
    // The second filters run even when the gentler slope is chosen, so their history is current if
    // the slope switch changes during the note.
    const double y1l = m.bq[0].step(xl), y2l = m.bq[1].step(y1l), y1r = m.bq[2].step(xr), y2r = m.bq[3].step(y1r);
    const double yl = slope24 ? y2l : y1l, yr = slope24 ? y2r : y1r;
    double L = pl * volume * a * yl, R = pr * volume * a * yr;
    // The bleed is added after pan, volume and envelope and follows none of them. The dropout on
    // the next line silences it as well.
    if (age.vca_bleed > 0.0) L += age.vca_bleed * yl, R += age.vca_bleed * yr;
    if (dropped(age, n, rate)) L = R = 0.0;
    if (std::abs(L) > 1.0 || std::abs(R) > 1.0) ++m.clips;
    // The peak is taken from the limited levels, so it does not exceed 1 even in a block that
    // clips.
    peak = std::max(peak, std::max(std::min(std::abs(L), 1.0), std::min(std::abs(R), 1.0)));
    out[i] = mono(L, R);
  }
  m.peak = peak;
  return out;
}

void draw_fyrnel(Dice& d, Values& v) {
  v.set("table", edge(d, 0.0, 31.0));
  v.set("wave_pos", edge(d, 0.0, 63.0));
  for (const char* k : {"wave_env", "filter_env", "pan"}) v.set(k, d.chance(30) ? 0.0 : edge(d, -1.0, 1.0));
  for (const char* k : {"wave_lfo", "mix_dco1", "mix_dco2", "mix_dco3", "noise_level", "spread", "filter_key", "filter_drive",
                        "volume", "lfo_depth", "cutoff", "resonance", "filter_slope", "lfo_key", "sustain",
                        "envelope2_sustain", "wenv_sustain"})
    v.set(k, edge(d, 0.0, 1.0));
  v.set("detune", edge(d, -50.0, 50.0));
  v.set("tuning", edge(d, -100.0, 100.0));
  v.set("lfo_wave", edge(d, 0.0, 3.0));
  v.set("lfo_rate", edge(d, 0.0, 40.0));
  v.set("lfo_delay", d.chance(50) ? 0.0 : edge(d, 0.0, 0.02));
  for (const char* k : {"release", "envelope2_release", "wenv_attack", "wenv_decay", "wenv_release"}) v.set(k, edge(d, 0.0, 0.05));
  // Forces the silent path, which four independent draws would seldom reach together.
  if (d.chance(8))
    for (const char* k : {"mix_dco1", "mix_dco2", "mix_dco3", "noise_level"}) v.set(k, 0.0);
}

TEST(OrlemMorvahFyrnelProbe, FyrnelVoiceFollowsItsOscillatorsMixerDriveAndFilterSampleForSample) {
  const std::uint64_t seed = probe_seed(0x6679);
  Dice d{seed};
  KeyboardRig rig("fyrnel");
  FyrnelKeys keys = fyrnel_engine_keys(rig.e);
  // This cache lives through all rounds while the model starts every round with empty waves, so
  // waves left over from earlier notes must give the same bits as freshly built ones.
  FyrnelWaveCache cache = fyrnel_wave_cache_new();
  Heard heard;
  for (int round = 0; round < rounds(30); ++round) {
    const double rate = rate_of(d), note = static_cast<double>(24 + d.below(80)) + (d.chance(20) ? 0.4 : 0.0);
    Values v(rig.e);
    draw_fyrnel(d, v);
    const auto ct = static_cast<std::uint8_t>(d.chance(40) ? 255 : d.below(3));
    const auto rt = static_cast<std::uint8_t>(d.chance(40) ? 255 : d.below(3));
    keys.cutoff.taper = ct;
    keys.resonance.taper = rt;
    const ControlCorrections trims = draw_trims(d, {"cutoff", "resonance"});
    const AgeingFigures figures = draw_ageing(d);
    VoiceAgeing age;
    static_cast<AgeingFigures&>(age) = figures;
    age.trims = &trims;
    VoiceRecord voice = record(note, rate, 1.0, std::make_unique<FyrnelVoiceState>());
    voice.envelope = envelope_with_times(d.uniform(0.0, 0.01), d.uniform(0.0, 0.02), 0.5, 0.02, rate);
    voice.envelope2 = envelope_with_times(d.uniform(0.0, 0.01), d.uniform(0.0, 0.02), 0.5, 0.02, rate);
    if (d.chance(40)) {
      voice.gliding = true;
      voice.current_hz = hz(note + d.uniform(-12.0, 12.0));
      // The step aims at the untuned frequency, while the voice's target also carries tuning and
      // ageing. The glide can therefore end sooner or later than the drawn number of samples,
      // which tests the stop on the target.
      voice.glide_step = (hz(note) - voice.current_hz) / d.uniform(50.0, 2000.0);
    }
    FyModel m;
    // Copied from the record after the envelopes and the glide are in place, so both sides start
    // from the same state.
    m.amp = voice.envelope, m.fil = voice.envelope2, m.current = voice.current_hz;
    m.gliding = voice.gliding, m.glide_step = voice.glide_step;
    // The noise depends on the rounded key, so 60.4 and 60 start alike. The generator is stepped
    // once, and the first hold value is read from that state without a further draw.
    const auto key = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::round(note)));
    m.g = (key ^ 0x9E3779B9u) * 1664525u + 1013904223u;
    m.hold = 2.0 * static_cast<double>(m.g >> 8) / 16777216.0 - 1.0;
    std::size_t step = 0;
    const int release_block = d.below(4);
    for (int block = 0; block < 4; ++block) {
      // The record's own envelopes are released here, as the render call does not do it for them,
      // and the model's copies must go in the same block.
      if (block == release_block) voice.held = false, envelope_release(voice.envelope), envelope_release(voice.envelope2),
                                  envelope_release(m.amp), envelope_release(m.fil);
      if (d.chance(25)) draw_fyrnel(d, v);
      std::vector<float> got(1 + static_cast<std::size_t>(d.below(500)));
      {
        vesk::test::AllocationScope scope;
        fyrnel_render(keys, v.hand.data(), age, cache, voice, got);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      const std::vector<float> want = fy_render(m, v, ct, rt, trims, figures, voice, got.size());
      heard.add(got);
      for (std::size_t i = 0; i < got.size(); ++i, ++step)
        ASSERT_EQ(got[i], want[i]) << probe_where(seed, round, step) << " rate " << rate << " note " << note;
      ASSERT_EQ(voice.sample_counter, m.counter) << probe_where(seed, round, step);
      ASSERT_EQ(voice.clip_count, m.clips) << probe_where(seed, round, step);
      const auto* s = dynamic_cast<const FyrnelVoiceState*>(voice.model_state.get());
      ASSERT_EQ(s->block_peak, m.peak) << probe_where(seed, round, step);
    }
  }
  EXPECT_GT(heard.loud * 5, heard.total) << "seed " << seed << ": the probe heard too little";
}

TEST(OrlemMorvahFyrnelProbe, FyrnelIsSilentWithEverySourceOutOfTheMix) {
  const std::uint64_t seed = probe_seed(0x6673);
  Dice d{seed};
  KeyboardRig rig("fyrnel");
  const FyrnelKeys& keys = fyrnel_engine_keys(rig.e);
  for (int i = 0; i < rounds(40); ++i) {
    Values v(rig.e);
    bool heard = false;
    for (const char* k : {"mix_dco1", "mix_dco2", "mix_dco3", "noise_level"}) {
      // Three in four levels are zero or negative, so all four sources are off in about a third of
      // the rounds.
      const double x = d.chance(75) ? (d.chance(50) ? 0.0 : -d.uniform(0.0, 1.0)) : d.uniform(0.0, 1.0);
      v.set(k, x);
      heard = heard || x > 0.0;
    }
    const std::optional<std::string> note = fyrnel_silence_note(rig.e.instance, keys, v.hand.data());
    ASSERT_EQ(note.has_value(), !heard) << "seed " << seed;
    if (note) {
      ASSERT_EQ(*note, "every source is out of the mix: the three oscillators and the noise are at nothing in the mixer, so "
                       "the voice is silent");
    }
  }
}

// Each voice's pitch, measured from its rising zero crossings, on the frequency law of its key: the
// Morvah's note × tuning × octave, the Orlem's oscillator 1 from its knob, the key's factor from A
// and its range, the Fyrnel's note × tuning.
TEST(OrlemMorvahFyrnelProbe, EachVoiceSoundsItsKeysFrequencyLaw) {
  constexpr double kRate = 48000.0;
  struct Case {
    const char* fixture;
    double note;
    std::vector<std::pair<const char*, double>> settings;
    double hz;
  };
  // Worked by hand where that is easy: note 33 lies an octave below 45 and halves 50 Hz, and the
  // range switch multiplies by 8, giving 200 Hz. The Morvah's octave of 1.5 rounds to 2, hence the
  // factor 4.
  const std::vector<Case> cases = {
      {"morvah", 57, {{"tuning", 0}, {"octave", 0}}, 220.0},
      {"morvah", 64, {{"tuning", 50}, {"octave", -1}}, hz(64) * std::exp2(50.0 / 1200.0) / 2.0},
      {"morvah", 45, {{"tuning", -30}, {"octave", 1.5}}, hz(45) * std::exp2(-30.0 / 1200.0) * 4.0},
      {"orlem", 45, {{"osc1_freq", 220}, {"tuning", 0}}, 220.0},
      {"orlem", 52, {{"osc1_freq", 110}, {"tuning", 25}}, 110.0 * std::exp2(7.0 / 12.0 + 25.0 / 1200.0)},
      {"orlem", 33, {{"osc1_freq", 50}, {"osc1_range", 1}}, 50.0 * 0.5 * 8.0},
      {"fyrnel", 57, {{"tuning", 0}}, 220.0},
      {"fyrnel", 70, {{"tuning", -40}}, hz(70) * std::exp2(-40.0 / 1200.0)},
  };
  // One list for all three designs, since Values::set ignores keys that a design does not have.
  const std::vector<std::pair<const char*, double>> plain = {
      // Morvah: layer I's saw alone through open filters at full level.
      {"layer_mode", 1}, {"mix_bal", 0.5}, {"voice_mode", 0}, {"touch_on", 0}, {"ribbon", 0.5}, {"bend_on", 0},
      {"ring_lvl", 0}, {"volume", 1}, {"l1_saw", 1}, {"l1_sqr", 0}, {"l1_sub", 0}, {"l1_vib", 0}, {"l1_trm", 0},
      {"l1_bnd", 0}, {"l1_det", 0}, {"l1_hpf_cut", 0}, {"l1_lpf_cut", 1}, {"l1_lpf_res", 0}, {"l1_vcf_il", 0.5},
      {"l1_vcf_al", 0.5}, {"l1_amp_il", 1}, {"l1_amp_al", 1}, {"l1_level", 1},
      // Orlem: oscillator 1's ramp alone, nothing pinned, the shaper held open.
      {"osc1_sine", 0}, {"osc1_saw", 1}, {"osc1_pulse", 0}, {"osc2_sine", 0}, {"osc2_saw", 0}, {"osc2_pulse", 0},
      {"noise_amount", 0}, {"ring_level", 0}, {"osc3_level", 0}, {"stick_x", 0}, {"stick_y", 0}, {"cutoff", 1},
      {"resonance", 0}, {"env_mod", 0}, {"vcf_level", 1}, {"attack", 0.001}, {"env_on", 20}, {"out_filter", 1},
      {"rev_mix", 0}, {"rev_level", 0}, {"ext_patch", 0}, {"pm0002", 0},
      // Fyrnel: DCO 1 alone on the first wave of the first table, nothing moving it.
      {"mix_dco1", 1}, {"mix_dco2", 0}, {"mix_dco3", 0}, {"noise_level", 0}, {"table", 0}, {"wave_pos", 0},
      {"wave_env", 0}, {"wave_lfo", 0}, {"lfo_depth", 0}, {"filter_env", 0}, {"filter_key", 0}, {"filter_drive", 0}};
  for (const Case& c : cases) {
    KeyboardRig rig(c.fixture, kRate);
    Values v(rig.e);
    for (const auto& [k, x] : plain) v.set(k, x);
    // Applied after the plain settings so that a case can override them.
    for (const auto& [k, x] : c.settings) v.set(k, x);
    const std::string name = c.fixture;
    VoiceRecord voice;
    if (name == "morvah") voice = record(c.note, kRate, 1.0, std::make_unique<MorvahVoiceState>());
    if (name == "orlem") voice = record(c.note, kRate, 1.0, std::make_unique<OrlemVoiceState>(kRate));
    if (name == "fyrnel") {
      voice = record(c.note, kRate, 1.0, std::make_unique<FyrnelVoiceState>());
      // Sustain at 1 keeps the level steady for the whole measurement. The Fyrnel reads its
      // envelopes from the record, so they have to be set here.
      voice.envelope = envelope_with_times(0.0, 0.1, 1.0, 0.1, kRate);
      voice.envelope2 = voice.envelope;
    }
    std::vector<float> out(24000);
    FyrnelWaveCache cache = fyrnel_wave_cache_new();
    // Half a second in blocks of 10 ms, so the pitch is also checked across block borders.
    for (std::size_t p = 0; p < out.size(); p += 480) {
      const std::span<float> block = std::span<float>(out).subspan(p, 480);
      if (name == "morvah") morvah_render_voice(morvah_engine_keys(rig.e), v.hand.data(), voice, block);
      if (name == "orlem") orlem_render_voice(orlem_engine_keys(rig.e), v.hand.data(), VoiceAgeing{}, voice, block);
      if (name == "fyrnel") fyrnel_render(fyrnel_engine_keys(rig.e), v.hand.data(), VoiceAgeing{}, cache, voice, block);
    }
    // Leaves out the first 0.1 s, where the attack and the filters settle. The level check makes
    // sure that there is a real tone to measure.
    EXPECT_GT(test::peak_of(out, 4800), 0.05) << name << " " << c.note;
    EXPECT_NEAR(test::cents(test::crossing_hz(out, kRate, 4800), c.hz), 0.0, 0.5) << name << " " << c.note;
  }
}

// The three designs played as a host plays them: random keys held and let go, block lengths, rates
// and knobs at and beyond their ends; every block finite, inside ±1 and allocation-free.
TEST(OrlemMorvahFyrnelProbe, EachDesignPlaysRandomKeysAndKnobsFiniteBoundedAndAllocationFree) {
  const std::uint64_t seed = probe_seed(0x656e);
  Dice d{seed};
  const std::vector<std::pair<const char*, std::vector<const char*>>> designs = {
      {"morvah", {"mix_bal", "layer_mode", "l1_lpf_cut", "l2_lpf_res", "ring_lvl", "l1_det", "voice_mode", "volume"}},
      {"orlem", {"cutoff", "resonance", "pm1002", "pm0907", "rev_mix", "osc3_level", "noise_amount", "ext_patch"}},
      {"fyrnel", {"table", "wave_pos", "wave_env", "cutoff", "resonance", "filter_drive", "lfo_depth", "spread"}}};
  for (const auto& [fixture, knobs] : designs) {
    for (int round = 0; round < rounds(2); ++round) {
      KeyboardRig rig(fixture, rate_of(d));
      std::vector<double> held;
      std::vector<float> block(1024);
      for (int step = 0; step < 24; ++step) {
        // A key is pressed whenever none is held, so the engine has something to play. The same
        // note may be pressed twice, and then it stands in the list twice.
        if (d.chance(40) || held.empty()) {
          held.push_back(static_cast<double>(24 + d.below(84)));
          rig.on(held.back());
        } else if (d.chance(60)) {
          const std::size_t i = static_cast<std::size_t>(d.below(static_cast<int>(held.size())));
          rig.off(held[i]);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (d.chance(30)) {
          const char* k = knobs[static_cast<std::size_t>(d.below(static_cast<int>(knobs.size())))];
          const ControlSpec* row = rig.e.instance.controls.find(k);
          // The ends come from the control's own row, so the test follows the design if a range
          // changes. A key the design lacks is skipped.
          if (row != nullptr) rig.set(k, d.chance(50) ? row->min : row->max);
        }
        const std::span<float> out = std::span<float>(block).first(1 + static_cast<std::size_t>(d.below(1024)));
        {
          // Just the rendering has to be free of allocations. Keys and knobs are handled outside
          // the scope.
          vesk::test::AllocationScope scope;
          render_block(rig.e, out);
          EXPECT_EQ(scope.count(), 0u) << fixture << " " << probe_where(seed, round, static_cast<std::size_t>(step));
        }
        for (float x : out) ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f) << fixture << " " << probe_where(seed, round, static_cast<std::size_t>(step));
      }
    }
  }
}

// Every control of each design at a hostile value in turn (NaN, infinities, huge, tiny): the voice
// renders silence or sound, never a non-finite or out-of-range sample.
TEST(OrlemMorvahFyrnelProbe, EachVoiceStaysFiniteAndInRangeUnderHostileValues) {
  const std::uint64_t seed = probe_seed(0x686f);
  Dice d{seed};
  // Has infinities, values that overflow once multiplied or raised to a power, and the smallest
  // positive double, which is greater than 0 but vanishes in most sums.
  const double kHostile[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e9, -1e9, 5e-324};
  for (const char* fixture : {"morvah", "orlem", "fyrnel"}) {
    KeyboardRig rig(fixture, 48000.0);
    const std::string name = fixture;
    FyrnelWaveCache cache = name == "fyrnel" ? fyrnel_wave_cache_new() : FyrnelWaveCache{};
    const ControlTable& table = rig.e.instance.controls;
    for (int round = 0; round < rounds(3); ++round) {
      for (std::size_t c = 0; c < table.size(); ++c) {
        Values v(rig.e);
        v.hand.values[c] = kHostile[d.below(8)];
        // A second bad value at times, to reach failures that need two controls together, such as
        // infinity minus infinity.
        if (d.chance(30)) v.hand.values[static_cast<std::size_t>(d.below(static_cast<int>(table.size())))] = kHostile[d.below(8)];
        VoiceRecord voice;
        if (name == "morvah") voice = record(60.0, 48000.0, 1.0, std::make_unique<MorvahVoiceState>());
        if (name == "orlem") voice = record(60.0, 48000.0, 1.0, std::make_unique<OrlemVoiceState>(48000.0));
        if (name == "fyrnel") {
          voice = record(60.0, 48000.0, 1.0, std::make_unique<FyrnelVoiceState>());
          voice.envelope = voice.envelope2 = envelope_with_times(0.001, 0.1, 0.7, 0.1, 48000.0);
        }
        std::vector<float> out(64);
        for (int block = 0; block < 3; ++block) {
          // The last block is rendered after the key is let go, so the release is tested with
          // state that the bad value has already passed through.
          if (block == 2) voice.held = false;
          if (name == "morvah") morvah_render_voice(morvah_engine_keys(rig.e), v.hand.data(), voice, out);
          if (name == "orlem") orlem_render_voice(orlem_engine_keys(rig.e), v.hand.data(), VoiceAgeing{}, voice, out);
          if (name == "fyrnel") fyrnel_render(fyrnel_engine_keys(rig.e), v.hand.data(), VoiceAgeing{}, cache, voice, out);
          for (float x : out)
            ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f)
                << name << " " << table.controls()[c].key << " = " << v.hand.values[c] << " " << probe_where(seed, round, c);
        }
      }
    }
  }
}

}  // namespace omf_probe
}  // namespace
}  // namespace vesk::engine
