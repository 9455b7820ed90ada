// A seeded probe of the Pelloran and Ulvet voices beside plain models of their laws: a Pelloran voice
// started and rendered under random operators, algorithms, feedback, envelopes, key scaling, LFO,
// wheel routing, glides, releases and live knob moves, sample for sample in bits; the Pelloran model
// played through the engine (voice stealing, mono retrigger and return, glide, the free LFO phase, the
// output level and its clip count); the Ulvet's wave data and cycles; an Ulvet voice in bits against
// a model of its envelopes, LFO, pitch, converter-stepped cutoff, oscillators, sub, noise, mix and
// ladder; the Ulvet model through the engine (round robin, mono, legato, hold); and the pitch, level
// and decay times of both against their formulas. A mismatch names its seed, round and step.
// VESK_PELLORAN_ULVET_PROBE_ROUNDS multiplies the rounds; VESK_PELLORAN_ULVET_PROBE_SEED picks the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/voices/pelloran/pelloran_model.h"
#include "engine/voices/ulvet/ulvet_model.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace pelloran_ulvet_probe {

using test::Dice;
using test::KeyboardRig;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994046;
constexpr double kVelocity = 100.0 / 127.0;  // what the engine's note entry gives these models

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_PELLORAN_ULVET_PROBE_ROUNDS"); }
// Each test passes a salt of its own, so the tests draw different sequences from one base seed.
// The seed a mismatch prints is the salted one.
std::uint64_t seed_of(std::uint64_t salt) {
  return vesk::test::probe_seed("VESK_PELLORAN_ULVET_PROBE_SEED", 0x9e110a5ull) ^ salt;
}
using vesk::test::probe_where;
// NaN equals nothing under ==, so two NaN samples are accepted here as agreeing. Zeros of opposite
// sign also count as the same.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
// A NaN passes through unchanged, since both comparisons are false for it.
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
double hz_of(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
double round_away(double x) { return std::round(x); }  // std::round rounds halves away from zero
// The state steps in 32-bit arithmetic that wraps, and its upper 24 bits divided by 2^24 give a
// value from 0 up to but not including 1. Each call moves the caller's state on, so the number and
// order of draws are part of what the models must reproduce.
double draw01(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return static_cast<double>(s >> 8) / 16777216.0;
}
// Notes at or below 0, and NaN, count as 0, so the conversion to unsigned gets no negative number.
// The products wrap at 32 bits, and of a long serial the lower 32 bits count.
std::uint32_t voice_seed(std::uint64_t serial, double note) {
  const double r = note > 0.0 ? round_away(note) : 0.0;
  return (static_cast<std::uint32_t>(serial) * 40503u) ^ 0x2545F491u ^ (static_cast<std::uint32_t>(r) * 0x9E3779B1u);
}
// A control's value as the voices read it: a key the design lacks reads 0.
double value_of(const ControlTable& t, const double* v, std::string_view key) { return v[t.index_of(key).value]; }

// --- The Pelloran voice, written from its description. ------------------------------------------------

// Routes as modulator-modulated digit pairs, carriers, feedback from and into.
struct Algorithm {
  const char* routes;
  const char* carriers;
  // Numbers here run from 1 to 6. The fourth entry feeds operator 4 back into operator 6, and the
  // sixth feeds 5 into 6; in the others an operator feeds itself.
  int from, into;
};
// In every route the modulator has the higher number, such as 2 into 1 for "21". The render relies
// on this: it computes operators from 6 down to 1, so a modulator's output is already that of the
// present sample. A route the other way would hear the previous sample.
constexpr Algorithm kAlgorithms[32] = {
    {"21 65 54 43", "13", 6, 6},    {"21 65 54 43", "13", 2, 2},    {"32 21 65 54", "14", 6, 6},
    {"32 21 65 54", "14", 4, 6},    {"21 43 65", "135", 6, 6},      {"21 43 65", "135", 5, 6},
    {"21 43 65 53", "13", 6, 6},    {"21 43 65 53", "13", 4, 4},    {"21 43 65 53", "13", 2, 2},
    {"32 21 54 64", "14", 3, 3},    {"32 21 54 64", "14", 6, 6},    {"21 43 53 63", "13", 2, 2},
    {"21 43 53 63", "13", 6, 6},    {"21 43 54 64", "13", 6, 6},    {"21 43 54 64", "13", 2, 2},
    {"21 31 43 51 65", "1", 6, 6},  {"21 31 43 51 65", "1", 2, 2},  {"21 31 41 54 65", "1", 3, 3},
    {"32 21 64 65", "145", 6, 6},   {"31 32 54 64", "124", 3, 3},   {"31 32 64 65", "1245", 3, 3},
    {"21 63 64 65", "1345", 6, 6},  {"32 64 65", "1245", 6, 6},     {"63 64 65", "12345", 6, 6},
    {"64 65", "12345", 6, 6},       {"32 54 64", "124", 6, 6},      {"32 54 64", "124", 3, 3},
    {"21 54 43", "136", 5, 5},      {"43 65", "1235", 6, 6},        {"54 43", "1236", 5, 5},
    {"65", "12345", 6, 6},          {"", "123456", 6, 6},
};

struct PelloranPlain {
  // cache_e and cache_l are the envelope and operator levels for which cache_g was computed.
  // last_g holds the gains at the end of the previous chunk, from which the next chunk ramps.
  // history holds the last two outputs of the feedback source, newest first.
  double level[6]{}, phase[6]{}, out[6]{}, history[2]{}, cache_e[6], cache_l[6], cache_g[6]{}, last_g[6]{};
  // Stages 0 to 2 move toward the first three levels, 3 holds the third, 4 moves toward the last
  // and 5 holds it. A release sets 4, whatever the stage was.
  std::uint64_t stage[6]{};
  double pitch_level = 0.0;
  std::uint64_t pitch_stage = 0;
  double note = 0.0, velocity = 0.0, rate = 44100.0;
  std::uint64_t serial = 0, counter = 0;
  double current = 0.0, target = 0.0, step = 0.0, last_h = 0.0, lfo = 0.0, hold_value = 0.0, fade = 1.0, peak = 0.0;
  std::uint32_t random = 0;
  bool held = true, gliding = false, fading = false, done = false;
};

// The table has one entry more than its 4096 steps, so that interpolation from the last step can
// read its right-hand neighbour without wrapping.
const std::array<double, 4097>& plain_sine() {
  static const std::array<double, 4097> t = [] {
    std::array<double, 4097> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(2.0 * kPi * static_cast<double>(i) / 4096.0);
    return s;
  }();
  return t;
}
// Subtracting the floor brings a negative phase into range as well: −0.25 becomes 0.75, which
// reads −1. For a tiny negative x the difference can round to exactly 1.0; the limit of 4095 then
// keeps j + 1 inside the table and the fraction becomes 1, which reads the last entry.
double sine_at(double x) {
  const std::array<double, 4097>& t = plain_sine();
  const double f = x - std::floor(x);
  const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(std::floor(4096.0 * f)), 4095);
  return t[j] + (t[j + 1] - t[j]) * (4096.0 * f - static_cast<double>(j));
}
// The time to sweep the level range at a rate: 20000^((99 − r) / 99) × 0.0015 s, counted in samples of
// the rate that the key's rate factor scales (the factor and the rate are multiplied first).
double sweep_step(double r, double factor, double rate) {
  // The result is in levels per sample. Rate 99 sweeps all 99 levels in 0.0015 s, which at 48000
  // Hz and a factor of 1 is 72 samples or 1.375 levels each; rate 0 takes 30 s. Rates beyond 0 to
  // 99 are held to the ends.
  return 99.0 / (std::pow(20000.0, (99.0 - clampd(r, 0.0, 99.0)) / 99.0) * 0.0015 * (rate * factor));
}
void eg_step(double& level, std::uint64_t& stage, const std::array<double, 4>& levels, const double* inc) {
  if (stage <= 2 || stage == 4) {
    const std::size_t j = stage == 4 ? 3 : stage;
    const double target = levels[j];
    // min and max stop the move at the target, so a large step cannot overshoot. A stage whose
    // target is already reached still uses up one sample before the next begins.
    level = level < target ? std::min(level + inc[j], target) : std::max(level - inc[j], target);
    if (std::fabs(level - target) <= 1e-9) {
      level = target;
      ++stage;
    }
  } else {
    // The held level is read from the parameters at every sample, so a knob that moves during the
    // sustain takes effect at once and not through a ramp.
    level = stage == 3 ? levels[2] : levels[3];
  }
}

PelloranPlain pelloran_start(const PelloranParams& p, std::uint64_t serial, double note, double rate, double velocity,
                             double lfo) {
  PelloranPlain v;
  v.random = voice_seed(serial, note);
  // With osc_sync the phases take no draws, so the hold value below comes from the first draw and
  // not the seventh. Changing the order here would change every later random value of the voice.
  for (double& ph : v.phase) ph = p.osc_sync ? 0.0 : draw01(v.random);
  v.hold_value = 2.0 * draw01(v.random) - 1.0;
  v.current = v.target = v.last_h = hz_of(note);
  for (int n = 0; n < 6; ++n) {
    v.level[n] = p.operators[n].levels[3];
    // NaN is not equal to itself, so the first comparison with the cache must fail and the gain
    // gets computed.
    v.cache_e[n] = v.cache_l[n] = std::nan("");
  }
  v.pitch_level = p.peg_levels[3];
  // Without lfo_sync the voice joins the phase that the caller's free-running LFO has reached.
  v.lfo = p.lfo_sync ? 0.0 : lfo;
  v.note = note, v.serial = serial, v.velocity = velocity, v.rate = rate;
  return v;
}

void pelloran_plain_render(PelloranPlain& v, const PelloranParams& p, float* out, std::size_t frames) {
  if (v.done) return;
  const double sr = v.rate;
  // Algorithm 0 counts as 1 and anything above 32 as 32, so the index stays within the table
  // whatever the parameters hold.
  const Algorithm& a = kAlgorithms[std::clamp<std::uint64_t>(p.algorithm == 0 ? 1 : p.algorithm, 1, 32) - 1];
  bool carrier[6] = {}, mod[6][6] = {};
  int carriers = 0;
  for (const char* c = a.carriers; *c; ++c) carrier[*c - '1'] = true, ++carriers;
  // A pair moves the pointer by two, once here and once in the loop, and a space moves it by one.
  // "21 65" therefore sets mod[0][1] and mod[4][5]: the modulated operator is the row and its
  // modulator the column.
  for (const char* r = a.routes; *r; ++r)
    if (r[0] != ' ') mod[r[1] - '1'][r[0] - '1'] = true, ++r;
  // The carriers are averaged, so algorithm 32 with six of them scales each by 1/6. The lower
  // limit of one guards the division.
  const double scale = 1.0 / std::max(carriers, 1);
  // Feedback 7 gives π/2 and each step below halves it, down to π/128 at 1. Zero is a case of its
  // own, because the power law would still leave a little feedback there.
  const double fb = p.feedback > 0.0 ? 0.5 * kPi * std::exp2(p.feedback - 7.0) : 0.0;
  const double w = clampd(p.mod * p.modw_range / 99.0, 0.0, 1.0);
  double factor[6], level[6], inc[6][4], pitch_inc[4];
  for (int n = 0; n < 6; ++n) {
    const PelloranOperator& o = p.operators[n];
    factor[n] = o.ratio * std::exp2(2.0 * o.detune / 1200.0);
    // The break value counts from note 21, so a break of 39 is note 60. A positive depth works
    // above the break and a negative one below it, and both lower the level. With depth 40, a note
    // 18 above the break is half way to the full effect at 36: −20 levels, or −10 with the squared
    // curve.
    const double d = v.note - (o.ks_break + 21.0);
    double ks = 0.0;
    if ((o.ks_depth > 0.0 && d > 0.0) || (o.ks_depth < 0.0 && d < 0.0)) {
      double x = std::min(std::fabs(d) / 36.0, 1.0);
      if (o.ks_curve) x *= x;
      ks = -std::fabs(o.ks_depth) * x;
    }
    const double bias = p.modw_bias ? (o.ams / 3.0) * w * 45.0 : 0.0;
    // At a velocity sensitivity of 7, a velocity of 0.5 takes off 20 levels; velocities above 1
    // add nothing. The wheel's bias can raise a level, even from 0, but the sum is held to 0 to
    // 99.
    level[n] = clampd(o.level + ks + (o.vel / -7.0) * 40.0 * std::max(1.0 - v.velocity, 0.0) + bias, 0.0, 99.0);
    // Notes above 48 shorten the sweeps: with ks_rate 7 the factor halves for each octave, so note
    // 60 runs its envelopes in half the time. Lower notes keep a factor of 1. The pitch envelope
    // below has no such factor.
    const double rf = std::exp2(-o.ks_rate * std::max((v.note - 48.0) / 12.0, 0.0) / 7.0);
    for (int j = 0; j < 4; ++j) inc[n][j] = sweep_step(o.rates[j], rf, sr);
  }
  for (int j = 0; j < 4; ++j)
    pitch_inc[j] = 99.0 / (std::pow(20000.0, (99.0 - clampd(p.peg_rates[j], 0.0, 99.0)) / 99.0) * 0.0015 * sr);
  // Speed 0 gives 0.06 Hz and speed 99 gives 47 Hz, here as cycles per sample.
  const double lfo_inc = 0.06 * std::pow(2350.0 / 3.0, p.lfo_speed / 99.0) / sr;
  const double delay = p.lfo_delay / 99.0 * 4.0;
  const double pdepth = clampd(p.lfo_pmd / 99.0 + (p.modw_pitch ? w : 0.0), 0.0, 1.0);
  const double adepth = clampd(p.lfo_amd / 99.0 + (p.modw_amp ? w : 0.0), 0.0, 1.0);
  const double sens = p.pms / 7.0;
  const double cents = p.master_tune + p.bend * p.bend_range * 100.0 + p.transpose * 100.0;
  // The fade lasts 30 ms, 1440 samples at 48000 Hz. The limit of one sample keeps the division
  // finite at very low rates.
  const double fade_step = 1.0 / std::max(0.03 * sr, 1.0);
  double peak = 0.0, recent = 0.0;
  // LFO, gains and pitch are worked out once per chunk of up to 16 samples. Chunks are counted
  // from the start of the block, so 100 frames make six of 16 and one of 4; the model and the
  // voice therefore agree only if both are given blocks of the same lengths.
  for (std::size_t start = 0; start < frames && !v.done; start += 16) {
    const std::size_t n = std::min<std::size_t>(16, frames - start);
    const double dn = static_cast<double>(n);
    // The step is per sample but is applied for the whole chunk, so the pitch can pass its target.
    // It is then set to the target exactly and the glide ends.
    if (v.gliding) {
      v.current += v.step * dn;
      if ((v.step >= 0.0 && v.current >= v.target) || (v.step < 0.0 && v.current <= v.target)) {
        v.current = v.target;
        v.gliding = false;
      }
    }
    v.lfo += lfo_inc * dn;
    if (v.lfo >= 1.0) {
      v.lfo -= std::floor(v.lfo);
      // A new hold value is drawn for wave 5 alone. A draw at the other waves would shift the
      // voice's random sequence and show up in the comparison of its state.
      if (p.lfo_wave == 5) v.hold_value = 2.0 * draw01(v.random) - 1.0;
    }
    // The delay is a straight fade-in from the start of the note, measured at the end of the
    // chunk. A delay of 0 has its own case, which avoids a division by zero.
    const double e = delay <= 0.0 ? 1.0 : std::min(((static_cast<double>(v.counter) + dn) / sr) / delay, 1.0);
    const double ph = v.lfo;
    const double shapes[6] = {ph < 0.25 ? 4.0 * ph : (ph < 0.75 ? 2.0 - 4.0 * ph : 4.0 * ph - 4.0),
                              1.0 - 2.0 * ph, 2.0 * ph - 1.0, ph < 0.5 ? 1.0 : -1.0, std::sin(2.0 * kPi * ph),
                              v.hold_value};
    const double lfo = shapes[std::min<std::uint64_t>(p.lfo_wave, 5)] * e;
    const double u = (lfo + 1.0) / 2.0;
    // The envelope moves once per sample, though its level is used once per chunk. A single step
    // of n samples could not change stage in the middle of a chunk.
    for (std::size_t k = 0; k < n; ++k) eg_step(v.pitch_level, v.pitch_stage, p.peg_levels, pitch_inc);
    double g[6];
    for (int op = 0; op < 6; ++op) {
      const PelloranOperator& o = p.operators[op];
      // This runs before the test of the switch and level, so the envelope of a silent operator
      // keeps moving. An operator switched on in the middle of a note comes in where its envelope
      // has got to.
      for (std::size_t k = 0; k < n; ++k) eg_step(v.level[op], v.stage[op], o.levels, inc[op]);
      const double el = v.level[op];
      g[op] = 0.0;
      if (!o.on || !(el > 0.0) || !(level[op] > 0.0)) continue;
      if (el == v.cache_e[op] && level[op] == v.cache_l[op]) {
        g[op] = v.cache_g[op];
      } else {
        // Each level below 99 costs 0.75 dB on both scales. With a full envelope, an operator
        // level of 90 gives −6.75 dB, a gain of about 0.46.
        g[op] = std::pow(10.0, -0.75 * ((99.0 - el) + (99.0 - level[op])) / 20.0);
        v.cache_e[op] = el, v.cache_l[op] = level[op], v.cache_g[op] = g[op];
      }
      // The tremolo multiplies after the cache is filled, so cache_g stays free of the LFO. At
      // full depth with ams 3 the swing reaches 45 levels, or −33.75 dB.
      if (adepth > 0.0 && o.ams > 0.0) g[op] *= std::pow(10.0, -0.75 * (u * adepth * (o.ams / 3.0) * 45.0) / 20.0);
    }
    // A pitch envelope level of 50 leaves the pitch alone; 0 lowers it by 2400 cents and 99 raises
    // it by 2352. The LFO moves it by up to 200 cents at pms 7 and full depth.
    const double h =
        v.current * std::exp2((sens * pdepth * lfo * 200.0 + cents + (v.pitch_level - 50.0) / 50.0 * 2400.0) / 1200.0);
    // A note's first chunk has nothing to ramp from, so it starts at its own pitch and gains. A
    // mono retrigger sets the counter to 0 and so lands here too.
    const bool first = v.counter == 0;
    const double h0 = first ? h : v.last_h;
    double g0[6];
    for (int op = 0; op < 6; ++op) g0[op] = first ? g[op] : v.last_g[op];
    for (std::size_t i = 0; i < n; ++i) {
      if (v.fading) {
        // The gain falls before the sample is made. On the sample where it reaches 0 nothing is
        // written and the counter stays as it was, so a voice that ends is compared with the count
        // of samples it really gave.
        v.fade -= fade_step;
        if (v.fade <= 0.0) {
          v.done = true;
          break;
        }
      }
      // t runs from 1/n to 1, so the last sample of a chunk lies exactly on the new pitch and
      // gains, and the next chunk ramps on from there.
      const double t = static_cast<double>(i + 1) / dn;
      const double f = h0 + (h - h0) * t;
      const double step = f / sr;
      double sum = 0.0;
      // Operators run from 6 down to 1 so that each modulator is ready before the operators it
      // drives. The feedback target is reached no later than its source, so it reads the source's
      // outputs of the two samples before.
      for (int op = 5; op >= 0; --op) {
        double m = 0.0;
        for (int s = 0; s < 6; ++s)
          if (mod[op][s]) m += v.out[s];
        double theta = 4.0 * kPi * m;
        if (fb != 0.0 && op == a.into - 1) theta += fb * (v.history[0] + v.history[1]);
        v.phase[op] += step * factor[op];
        if (v.phase[op] >= 1.0) v.phase[op] -= std::floor(v.phase[op]);
        const double gain = g0[op] + (g[op] - g0[op]) * t;
        // An operator without gain gives exactly 0, yet its phase has already moved on. theta is
        // in radians and the table reads cycles, so a modulator at full output shifts the phase by
        // two cycles.
        v.out[op] = gain <= 0.0 ? 0.0 : gain * sine_at(v.phase[op] + theta / (2.0 * kPi));
        if (op == a.from - 1) v.history[1] = v.history[0], v.history[0] = v.out[op];
        if (carrier[op]) sum += v.out[op];
      }
      const double y = scale * sum * (v.fading ? v.fade : 1.0);
      out[start + i] += static_cast<float>(y);
      peak = std::max(peak, std::fabs(y));
      // This covers the last 64 samples of the block, or all of a shorter one, and decides below
      // how a finished voice ends.
      if (start + i + 64 >= frames) recent = std::max(recent, std::fabs(y));
      ++v.counter;
    }
    for (int op = 0; op < 6; ++op) v.last_g[op] = g[op];
    v.last_h = h;
  }
  v.peak = peak;
  if (v.held || v.fading || v.done) return;
  // A released voice goes on while any switched-on carrier is still in its release with a level
  // above 0. Modulators do not count, since they are not heard by themselves.
  for (int op = 0; op < 6; ++op)
    if (carrier[op] && p.operators[op].on && v.stage[op] <= 4 && level[op] > 0.0) return;
  // If the end of the block was practically silent the voice ends at once. Otherwise a carrier was
  // cut off while sounding, and the fade over the next blocks avoids a jump.
  if (recent < 0.00001) v.done = true;
  else v.fading = true;
}

// The levels are left alone, so each release starts from wherever its envelope stands, even in the
// middle of the attack.
void pelloran_release(PelloranPlain& v) {
  v.held = false;
  for (std::uint64_t& s : v.stage) s = 4;
  v.pitch_stage = 4;
}

// The reader's laws over the values the engine publishes.
PelloranParams pelloran_plain_read(const ControlTable& t, const double* v) {
  auto at = [&](const std::string& k) { return value_of(t, v, k); };
  // Values at or below 0 and NaN give 0. The rounding comes before the limit, so 32.6 becomes 33
  // and then 32.
  auto count = [](double x, double most) { return x > 0.0 ? std::min(round_away(x), most) : 0.0; };
  PelloranParams p;
  for (int s = 0; s < 4; ++s) {
    p.peg_rates[s] = at("peg_r" + std::to_string(s + 1));
    p.peg_levels[s] = at("peg_l" + std::to_string(s + 1));
  }
  const double alg = count(at("algorithm"), 32.0);
  // Anything that rounds to 0, a missing key included, selects algorithm 1.
  p.algorithm = alg == 0.0 ? 1 : static_cast<std::uint64_t>(alg);
  p.feedback = clampd(round_away(at("feedback")), 0.0, 7.0);
  p.volume = at("volume"), p.master_tune = at("master_tune"), p.transpose = round_away(at("transpose"));
  p.glide_time = at("glide_time"), p.bend = at("bend"), p.bend_range = at("bend_range"), p.mod = at("mod");
  p.lfo_wave = static_cast<std::uint64_t>(count(at("lfo_wave"), 5.0));
  p.lfo_speed = at("lfo_speed"), p.lfo_delay = at("lfo_delay"), p.lfo_pmd = at("lfo_pmd"), p.lfo_amd = at("lfo_amd");
  p.pms = round_away(at("pms")), p.modw_range = at("modw_range");
  for (int n = 0; n < 6; ++n) {
    const std::string op = "op" + std::to_string(n + 1);
    PelloranOperator& o = p.operators[n];
    for (int s = 0; s < 4; ++s) {
      o.rates[s] = at(op + "_eg_r" + std::to_string(s + 1));
      o.levels[s] = at(op + "_eg_l" + std::to_string(s + 1));
    }
    o.ratio = at(op + "_ratio"), o.detune = round_away(at(op + "_detune")), o.level = at(op + "_level");
    o.vel = at(op + "_vel"), o.ks_break = at(op + "_ks_break"), o.ks_depth = at(op + "_ks_depth");
    o.ks_rate = at(op + "_ks_rate"), o.ams = at(op + "_ams");
    o.on = at(op + "_on") >= 0.5, o.ks_curve = at(op + "_ks_curve") >= 0.5;
  }
  p.mono = at("mono") >= 0.5, p.lfo_sync = at("lfo_sync") >= 0.5, p.osc_sync = at("osc_sync") >= 0.5;
  p.modw_pitch = at("modw_pitch") >= 0.5, p.modw_amp = at("modw_amp") >= 0.5, p.modw_bias = at("modw_bias") >= 0.5;
  return p;
}

// Random settings, often at and beyond the ends of their ranges.
double pick(Dice& d, double lo, double hi) {
  // Two of the eight outcomes are the exact ends, so about a quarter of the draws test a limit.
  const int k = d.below(8);
  return k == 0 ? lo : (k == 1 ? hi : d.uniform(lo, hi));
}
PelloranParams pelloran_draw(Dice& d) {
  PelloranParams p;
  for (int s = 0; s < 4; ++s) {
    p.peg_rates[s] = pick(d, -5.0, 110.0);
    // Half of the pitch levels are 50, the level that leaves the pitch unchanged, so many rounds
    // stay near the played note.
    p.peg_levels[s] = d.chance(50) ? 50.0 : pick(d, 0.0, 99.0);
  }
  p.algorithm = static_cast<std::uint64_t>(d.below(34));  // 0 and 33 are held again by the voice
  p.feedback = static_cast<double>(d.below(8));
  p.master_tune = pick(d, -150.0, 150.0), p.transpose = static_cast<double>(d.below(49) - 24);
  p.bend = pick(d, -1.0, 1.0), p.bend_range = pick(d, 0.0, 12.0), p.mod = pick(d, 0.0, 1.0);
  p.lfo_wave = static_cast<std::uint64_t>(d.below(6));
  p.lfo_speed = pick(d, d.chance(50) ? 70.0 : 0.0, 99.0), p.lfo_delay = d.chance(40) ? 0.0 : pick(d, 0.0, 99.0);
  p.lfo_pmd = pick(d, 0.0, 99.0), p.lfo_amd = pick(d, 0.0, 99.0), p.pms = static_cast<double>(d.below(8));
  p.modw_range = pick(d, 0.0, 99.0);
  for (PelloranOperator& o : p.operators) {
    for (int s = 0; s < 4; ++s) {
      o.rates[s] = pick(d, 40.0, 120.0);
      o.levels[s] = pick(d, 0.0, 99.0);
    }
    // Envelopes start at their last level, so a 0 there makes a note that begins and ends in
    // silence; other values start with sound.
    if (d.chance(30)) o.levels[3] = 0.0;
    o.ratio = d.chance(50) ? static_cast<double>(d.below(5)) + 0.5 * d.below(2) : pick(d, 0.0, 8.0);
    o.detune = static_cast<double>(d.below(15) - 7);
    o.level = pick(d, 0.0, 110.0), o.vel = pick(d, 0.0, 7.0), o.ks_break = pick(d, 0.0, 99.0);
    o.ks_depth = pick(d, -99.0, 99.0), o.ks_rate = pick(d, 0.0, 7.0), o.ams = pick(d, 0.0, 3.0);
    o.on = d.chance(80), o.ks_curve = d.chance(50);
  }
  p.lfo_sync = d.chance(50), p.osc_sync = d.chance(30);
  p.modw_pitch = d.chance(50), p.modw_amp = d.chance(50), p.modw_bias = d.chance(50);
  return p;
}

// The result is empty when the states agree, which lets the tests compare it with "" and print the
// difference. All comparisons are exact. The glide step counts only during a glide, as it may hold
// an old value otherwise.
std::string pelloran_differs(const PelloranVoice& v, const PelloranPlain& m) {
  std::ostringstream s;
  for (int n = 0; n < 6; ++n) {
    if (v.envelopes[n].level != m.level[n] || v.envelopes[n].stage != m.stage[n])
      s << " envelope " << n + 1 << " (" << v.envelopes[n].level << "/" << v.envelopes[n].stage << " against "
        << m.level[n] << "/" << m.stage[n] << ")";
    if (v.phases[n] != m.phase[n]) s << " phase " << n + 1;
  }
  if (v.pitch_envelope.level != m.pitch_level || v.pitch_envelope.stage != m.pitch_stage) s << " pitch envelope";
  if (v.counter != m.counter || v.lfo_phase != m.lfo || v.sample_hold != m.hold_value || v.random != m.random)
    s << " counter/lfo/random";
  if (v.current_hz != m.current || v.gliding != m.gliding || v.last_chunk_hz != m.last_h ||
      (v.gliding && v.glide_step != m.step))
    s << " pitch (" << v.current_hz << " " << v.gliding << " " << v.glide_step << " " << v.last_chunk_hz << " against "
      << m.current << " " << m.gliding << " " << m.step << " " << m.last_h << ")";
  if (v.done != m.done || v.fading != m.fading || v.fade_gain != m.fade || v.peak != m.peak) s << " end";
  return s.str();
}

TEST(PelloranUlvetProbe, PelloranVoiceMatchesItsModelSampleForSample) {
  const std::uint64_t seed = seed_of(0x11);
  Dice d{seed};
  for (int round = 0; round < rounds(60); ++round) {
    PelloranParams p = pelloran_draw(d);
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0};
    const double rate = rates[d.below(4)], note = d.chance(70) ? d.below(128) : d.uniform(0.0, 127.0);
    const double velocity = pick(d, 0.0, 1.0), lfo = d.uniform(0.0, 1.0);
    const std::uint64_t serial = d.next() % 100000;
    PelloranVoice v = pelloran_voice_new(p, serial, note, rate, velocity, lfo);
    PelloranPlain m = pelloran_start(p, serial, note, rate, velocity, lfo);
    ASSERT_EQ(pelloran_differs(v, m), "") << probe_where(seed, round, 0);
    std::vector<float> got, want;
    for (std::size_t step = 1; step <= 14 && !m.done; ++step) {
      // The parameters are passed to each render and not kept by the voice, so replacing p between
      // blocks is all a knob move takes.
      if (d.chance(25)) p = pelloran_draw(d);  // a knob moves between blocks
      // Together with the release below this reaches both endings. Where no wheel bias lifts the
      // levels, the gains fall to 0 within the first 16 samples. In a block of 80 to 89 frames the
      // last 64 samples are then silent and the voice ends; in one of 40 to 79 they include part
      // of the ramp, so a fade may follow.
      const bool silenced = d.chance(12);      // every output level down: the gains ramp to nothing
      if (silenced)
        for (PelloranOperator& o : p.operators) o.level = 0.0;
      if (d.chance(15)) {                      // a glide, as the note entries start one
        v.target_hz = m.target = hz_of(d.uniform(20.0, 110.0));
        // The step is the distance divided by the glide's samples, at least one, so a glide time
        // of 0 arrives within a single sample.
        v.glide_step = m.step = (m.target - m.current) / std::max(rate * d.uniform(0.0, 0.3), 1.0);
        v.gliding = m.gliding = true;
      }
      if (m.held && (silenced || d.chance(20))) {
        v.held = false;
        for (PelloranEnvelope& e : v.envelopes) e.stage = 4;
        v.pitch_envelope.stage = 4;
        pelloran_release(m);
      }
      const std::size_t frames = static_cast<std::size_t>(silenced ? 40 + d.below(50)
                                                          : (d.chance(20) ? d.below(100) : 16 + d.below(900)));
      got.assign(frames, 0.0f);
      // Both buffers start with the same noise. A render that overwrote the buffer would lose it
      // and differ from the model, which adds.
      for (float& x : got) x = static_cast<float>(d.uniform(-0.5, 0.5));  // the render adds into it
      want = got;
      {
        // The scope counts memory allocations during the render alone. One would make the voice
        // unfit for the audio thread, so the count must be 0.
        vesk::test::AllocationScope scope;
        pelloran_voice_render(v, p, got);
        ASSERT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      pelloran_plain_render(m, p, want.data(), frames);
      for (std::size_t i = 0; i < frames; ++i)
        ASSERT_TRUE(same(got[i], want[i])) << probe_where(seed, round, step) << " sample " << i << " got " << got[i]
                                           << " want " << want[i] << " algorithm " << p.algorithm;
      ASSERT_EQ(pelloran_differs(v, m), "") << probe_where(seed, round, step);
    }
  }
}

// --- The Pelloran model's entries through the engine. -----------------------------------------------

struct PelloranModelPlain {
  std::vector<PelloranPlain> voices;
  // Keys are kept in the order they were pressed, each once, so the last entry is the key a mono
  // voice returns to.
  std::vector<double> held;
  bool has_last = false;
  double last_hz = 0.0, rate = 0.0, lfo = 0.0;
  std::uint64_t serial = 0, clips = 0;
  double working_rate() const { return rate > 0.0 ? rate : 44100.0; }

  // A glide needs a finite starting pitch above 0. Without one the voice jumps to the target, and
  // the old step stays in place unused.
  void aim(PelloranPlain& v, double from, double to, bool glide, double glide_time) const {
    v.target = to;
    if (glide && from > 0.0 && std::isfinite(from)) {
      v.current = from, v.gliding = true, v.step = (to - from) / std::max(working_rate() * glide_time, 1.0);
    } else {
      v.current = to, v.gliding = false;
    }
  }
  void on(const PelloranParams& p, double note, double r, std::size_t limit) {
    if (r > 0.0 && std::isfinite(r)) rate = r;
    // This is read before the list changes, so pressing a key that is already down counts as
    // playing over a held key.
    const bool was_held = !held.empty();
    held.erase(std::remove(held.begin(), held.end(), note), held.end());
    held.push_back(note);
    const double hz = hz_of(note);
    const bool glide = p.mono && p.glide_time > 0.0 && was_held && has_last;
    auto gated = std::find_if(voices.begin(), voices.end(), [](const PelloranPlain& v) { return v.held; });
    // Mono play over a held voice keeps that voice with its phases and serial, and no random
    // numbers are drawn. The envelopes go back to their starting levels, and the counter at 0
    // restarts the LFO delay and skips the ramp from the old gains. The glide starts from the last
    // note's pitch, even if an earlier glide had not arrived.
    if (p.mono && gated != voices.end()) {
      gated->note = note, gated->velocity = kVelocity, gated->counter = 0;
      for (int n = 0; n < 6; ++n) gated->level[n] = p.operators[n].levels[3], gated->stage[n] = 0;
      gated->pitch_level = p.peg_levels[3], gated->pitch_stage = 0;
      aim(*gated, last_hz, hz, glide, p.glide_time);
    } else {
      if (p.mono) limit = 1;
      // The released voice with the lowest serial goes first; if every voice is held, the oldest
      // of all goes. With serials 3 held, 5 released and 7 released, 5 is removed. In mono the
      // limit is 1, so a voice still in its release makes way for the new note.
      while (!voices.empty() && voices.size() >= limit) {
        auto victim = voices.end();
        for (auto it = voices.begin(); it != voices.end(); ++it)
          if (!it->held && (victim == voices.end() || it->serial < victim->serial)) victim = it;
        if (victim == voices.end())
          for (auto it = voices.begin(); it != voices.end(); ++it)
            if (victim == voices.end() || it->serial < victim->serial) victim = it;
        voices.erase(victim);
      }
      PelloranPlain v = pelloran_start(p, ++serial, note, working_rate(), kVelocity, lfo);
      aim(v, last_hz, hz, glide, p.glide_time);
      voices.push_back(v);
    }
    has_last = true, last_hz = hz;
  }
  void off(const PelloranParams& p, double note) {
    held.erase(std::remove(held.begin(), held.end(), note), held.end());
    // With other keys down, the voice moves to the last key still held and its envelopes run on.
    // Letting go of a key the voice is not playing changes the list alone. Unlike a new note, this
    // glide starts from the pitch the voice has reached.
    if (p.mono && !held.empty()) {
      for (PelloranPlain& v : voices) {
        if (!v.held || v.note != note) continue;
        const double hz = hz_of(held.back());
        v.note = held.back();
        if (p.glide_time > 0.0 && v.current > 0.0 && std::isfinite(v.current)) {
          v.target = hz, v.gliding = true, v.step = (hz - v.current) / std::max(working_rate() * p.glide_time, 1.0);
        } else {
          v.current = v.target = hz, v.gliding = false;
        }
        last_hz = hz;
      }
      return;
    }
    for (PelloranPlain& v : voices)
      if (v.held && v.note == note) pelloran_release(v);
  }
  void render(const PelloranParams& p, double volume_floor, std::vector<float>& out) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (PelloranPlain& v : voices) pelloran_plain_render(v, p, out.data(), out.size());
    // Finished voices leave after the whole block is mixed, so their last samples are heard, and
    // the order of the others is kept.
    voices.erase(std::remove_if(voices.begin(), voices.end(), [](const PelloranPlain& v) { return v.done; }),
                 voices.end());
    // The free LFO moves by the whole block even with no voices, so the phase a new note gets
    // depends on the time passed and not on the notes before it.
    lfo += 0.06 * std::pow(783.3333333333334, p.lfo_speed / 99.0) * static_cast<double>(out.size()) / working_rate();
    lfo -= std::floor(lfo);
    // The lowest volume of the control's range means silence and not a small gain. At 0 dB the
    // gain is 0.5, so an output of 1 needs a voice sum of 2.
    const double gain = p.volume <= volume_floor ? 0.0 : 0.5 * std::pow(10.0, p.volume / 20.0);
    for (float& x : out) {
      const double y = gain * x;
      // Samples are counted before they are held to ±1; one at exactly 1 does not count.
      if (std::fabs(y) > 1.0) ++clips;
      x = static_cast<float>(clampd(y, -1.0, 1.0));
    }
  }
};

// Sets a key to a value of its range (its ends often) through the panel.
void set_drawn(KeyboardRig& r, Dice& d, const std::string& key) {
  const ControlTable& t = r.e.instance.controls;
  const ControlIndex i = t.index_of(key);
  // A key the design does not have is skipped.
  if (i == t.no_control()) return;
  const ControlBounds& b = t.bounds(i);
  r.set(key, pick(d, b.min, b.max));
}
void set_random(KeyboardRig& r, Dice& d, const std::vector<std::string>& keys) {
  set_drawn(r, d, keys[static_cast<std::size_t>(d.below(static_cast<int>(keys.size())))]);
}

TEST(PelloranUlvetProbe, PelloranModelMatchesItsEntriesThroughTheEngine) {
  const std::uint64_t seed = seed_of(0x12);
  Dice d{seed};
  std::vector<std::string> keys = {"algorithm", "feedback", "volume",   "master_tune", "transpose", "mono",
                                   "glide_time", "bend",    "bend_range", "mod",       "lfo_wave",  "lfo_speed",
                                   "lfo_delay", "lfo_pmd",  "lfo_amd",  "lfo_sync",    "pms",       "osc_sync",
                                   "modw_range", "modw_pitch", "modw_amp", "modw_bias"};
  for (int n = 1; n <= 6; ++n)
    for (const char* s : {"_on", "_vel", "_ams", "_ratio", "_level", "_detune", "_eg_r1", "_eg_r2", "_eg_r3", "_eg_r4",
                          "_eg_l1", "_eg_l2", "_eg_l3", "_eg_l4", "_ks_rate", "_ks_break", "_ks_depth", "_ks_curve"})
      keys.push_back("op" + std::to_string(n) + s);
  for (const char* s : {"peg_r1", "peg_r2", "peg_r3", "peg_r4", "peg_l1", "peg_l2", "peg_l3", "peg_l4"})
    keys.push_back(s);
  for (int round = 0; round < rounds(4); ++round) {
    const double rates[] = {44100.0, 48000.0};
    KeyboardRig r("pelloran", rates[d.below(2)]);
    const ControlTable& t = r.e.instance.controls;
    ASSERT_EQ(pelloran_engine_keys(r.e).voice_count, 16u);  // the fixture states no count of sounds
    const double volume_floor = t.bounds(t.index_of("volume")).min;
    for (const std::string& k : keys) set_drawn(r, d, k);
    // These settings come after the random ones and replace them. Without them many rounds would
    // compare silence with silence.
    for (int n = 1; n <= 6; ++n) {  // mostly sounding operators, so that the blocks carry sound
      const std::string op = "op" + std::to_string(n);
      r.set(op + "_on", d.chance(85));
      r.set(op + "_level", d.uniform(60.0, 99.0));
      r.set(op + "_eg_l3", d.uniform(50.0, 99.0));
    }
    r.set("volume", d.uniform(-20.0, 6.0));
    r.set("mono", round % 2);
    r.set("glide_time", d.chance(70) ? d.uniform(0.001, 0.2) : 0.0);
    PelloranModelPlain m;
    std::vector<float> got, want;
    for (std::size_t step = 0; step < 80; ++step) {
      // The parameters are read anew at each step, before its action, so the model sees the knob
      // moves of the steps before.
      const PelloranParams p = pelloran_plain_read(t, r.values());
      const int what = d.below(10);
      if (what < 3) {  // one key, or a handful at once, so that voices are taken from older ones
        // Two bursts of nine notes pass the limit of 16 voices, so voices have to be stolen. With
        // no key down, a drawn release falls through to a knob move.
        for (int k = d.chance(25) ? 9 : 1; k > 0; --k) {
          const double note = 36.0 + d.below(48);
          r.on(note);
          m.on(p, note, r.rate, 16);
        }
      } else if (what < 5 && !m.held.empty()) {
        const double note = m.held[static_cast<std::size_t>(d.below(static_cast<int>(m.held.size())))];
        r.off(note);
        m.off(p, note);
      } else if (what < 7) {
        set_random(r, d, keys);
        if (d.chance(20)) r.set("mono", d.below(2));
      } else {
        // A block of 0 frames is possible and must leave both sides alike.
        const std::size_t frames = static_cast<std::size_t>(d.below(1500));
        got.assign(frames, 0.0f);
        want.assign(frames, 0.0f);
        render_block(r.e, got);
        m.render(p, volume_floor, want);
        for (std::size_t i = 0; i < frames; ++i)
          ASSERT_TRUE(same(got[i], want[i]))
              << probe_where(seed, round, step) << " sample " << i << " got " << got[i] << " want " << want[i];
      }
      const std::span<const PelloranVoice> vs = pelloran_engine_voices(r.e);
      ASSERT_EQ(vs.size(), m.voices.size()) << probe_where(seed, round, step);
      for (std::size_t k = 0; k < vs.size(); ++k) {
        ASSERT_EQ(vs[k].note, m.voices[k].note) << probe_where(seed, round, step) << " voice " << k;
        // Note and target pitch are checked here because pelloran_differs does not look at them.
        // Voices are compared by position, so their order in the list has to match too.
        ASSERT_EQ(vs[k].target_hz, m.voices[k].target) << probe_where(seed, round, step) << " voice " << k;
        ASSERT_EQ(pelloran_differs(vs[k], m.voices[k]), "") << probe_where(seed, round, step) << " voice " << k;
      }
      ASSERT_EQ(pelloran_clip_count(r.e), m.clips) << probe_where(seed, round, step);
    }
  }
}

// --- The Ulvet's waves. ---------------------------------------------------------------------------

// The partial laws the tables are built from: amplitude and phase of harmonic h at morph x.
std::pair<double, double> partial(int t, int h, double x) {
  const double hd = h;
  switch (t) {
    case 0: return {1.0 / hd, 0.0};
    case 1: return {h % 2 == 1 ? 1.0 / hd : 0.0, 0.0};
    case 2: return {std::pow(hd, -0.5), 0.0};
    case 3: return {std::pow(hd, -0.8) * (0.55 * std::sin(6.5 * x + 1.4 * hd) + 1.0), 1.6 * hd * x};
    case 4: {
      if (h == 1) return {1.0, 0.0};
      const int hs[] = {2, 3, 4, 6, 8, 10, 12};
      // Table 4 brings its harmonics in one after another as x rises, each over a seventh of the
      // range on a smooth curve. At x = 0.25, 7x is 1.75: harmonic 2 has its full 0.8, harmonic 3
      // is at u = 0.75 and gives 0.6 × 0.84375, about 0.506, and harmonic 4 has not begun.
      const double amp[] = {0.8, 0.6, 0.7, 0.4, 0.5, 0.3, 0.3};
      for (int a = 0; a < 7; ++a)
        if (hs[a] == h) {
          const double u = clampd(7.0 * x - a, 0.0, 1.0);
          return {amp[a] * u * u * (3.0 - 2.0 * u), 0.0};
        }
      return {0.0, 0.0};
    }
    case 5: {
      // The two bumps are centred on harmonics 5x + 2 and 12x + 5, so the peaks move from 2 and 5
      // up to 7 and 17 across the table. The 0.05 keeps the other harmonics from vanishing.
      const double a = (hd - (5.0 * x + 2.0)) / 1.5, b = 0.5 * (hd - (12.0 * x + 5.0));
      return {(std::exp(-a * a) + 0.7 * std::exp(-b * b) + 0.05) / hd, 0.0};
    }
    case 6:
      return {std::pow(hd, -0.7) * (h % 3 == 1 ? 1.0 : 0.3) * (0.4 * std::sin(3.0 * x + 2.1 * hd) + 1.0), 0.9 * hd * x};
    default: {
      // h & (h − 1) is 0 exactly for powers of two, so harmonics 1, 2, 4, 8, 16 and 32 are five
      // times as strong as their neighbours would be.
      const bool two = (h & (h - 1)) == 0;
      // The product wraps at 32 bits, which scatters the harmonics' phases over one cycle once it
      // is divided by 2^32. At x = 0 they are all 0.
      const double scatter = static_cast<double>(static_cast<std::uint32_t>(h) * 0x9E3779B1u);
      return {two ? std::pow(hd, -0.5) : 0.2 * std::pow(hd, -0.5), x * 2.0 * kPi * scatter / 4294967296.0};
    }
  }
}
int harmonics_of(int t, int w) {
  const double most[8] = {31, 31, 14, 10, 0, 28, 23, 31};
  // The count grows with the wave number from 1 to one more than the table's entry: table 2 has 1
  // harmonic at wave 0, round(6.89) + 1 = 8 at wave 31 and 15 at wave 63. Table 4 has 12
  // throughout.
  return t == 4 ? 12 : static_cast<int>(round_away(most[t] * w / 63.0)) + 1;
}

// One cycle from the bank, morphing the coefficients of the two neighbouring waves.
void cycle_plain(UlvetCycle& out, std::uint64_t table, double position, std::uint64_t limit) {
  const UlvetWaveData& d = ulvet_wave_data();
  const double x = clampd(position, 0.0, 63.0);
  // At position 63 both waves are 63 and the fraction is 0, so no wave beyond the last is read.
  const int w0 = static_cast<int>(std::floor(x)), w1 = std::min(w0 + 1, 63);
  const double f = x - w0;
  const std::size_t t = std::min<std::uint64_t>(table, 7);
  // The larger count of the two waves is used, so that the harmonics of the richer one can fade
  // in. A limit of 0 gives a silent cycle.
  const std::uint64_t n = std::min<std::uint64_t>({limit, std::max(d.harmonics[t][w0], d.harmonics[t][w1]), 32});
  double sum[256] = {};
  for (std::uint64_t k = 1; k <= n; ++k) {
    const double c = (1.0 - f) * d.sine_parts[t][w0][k - 1] + f * d.sine_parts[t][w1][k - 1];
    const double s = (1.0 - f) * d.cosine_parts[t][w0][k - 1] + f * d.cosine_parts[t][w1][k - 1];
    if (c == 0.0 && s == 0.0) continue;
    // Harmonic k walks through the sine table k entries at a time, wrapped at 256. An offset of 64
    // entries is a quarter of a cycle, which turns the sine into a cosine.
    for (std::uint64_t i = 0; i < 256; ++i) sum[i] += c * d.sine[(k * i) % 256] + s * d.sine[(k * i + 64) % 256];
  }
  for (int i = 0; i < 256; ++i) out[i] = static_cast<float>(sum[i]);
  // The extra entry repeats the first, so interpolation at the end of the cycle meets its start
  // without a wrap.
  out[256] = out[0];
}

TEST(PelloranUlvetProbe, UlvetWaveDataAndCyclesFollowTheirLaws) {
  const UlvetWaveData& d = ulvet_wave_data();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d.sine[i], static_cast<float>(std::sin(2.0 * kPi * i / 256.0))) << i;
  for (int t = 0; t < 8; ++t)
    for (int w = 0; w < 64; ++w) {
      const int n = harmonics_of(t, w);
      ASSERT_EQ(d.harmonics[t][w], n) << "table " << t << " wave " << w;
      double c[32] = {}, s[32] = {}, peak = 0.0;
      for (int h = 1; h <= n; ++h) {
        const auto [a, phi] = partial(t, h, w / 63.0);
        c[h - 1] = a * std::cos(phi), s[h - 1] = a * std::sin(phi);
      }
      for (int i = 0; i < 256; ++i) {
        double v = 0.0;
        for (int h = 1; h <= n; ++h)
          v += c[h - 1] * std::sin(2.0 * kPi * h * i / 256.0) + s[h - 1] * std::cos(2.0 * kPi * h * i / 256.0);
        peak = std::max(peak, std::fabs(v));
      }
      // Each wave is scaled so that the largest of its 256 samples is 1. Harmonics past the count
      // are still 0 in c and s, so the loop below also checks that the bank holds nothing there.
      const double scale = peak > 0.0 ? 1.0 / peak : 1.0;
      for (int h = 0; h < 32; ++h) {
        ASSERT_NEAR(d.sine_parts[t][w][h], c[h] * scale, 2e-6) << "table " << t << " wave " << w << " h " << h + 1;
        ASSERT_NEAR(d.cosine_parts[t][w][h], s[h] * scale, 2e-6) << "table " << t << " wave " << w << " h " << h + 1;
      }
    }
  const std::uint64_t seed = seed_of(0x13);
  Dice g{seed};
  UlvetCycle got{}, want{};
  for (int round = 0; round < rounds(300); ++round) {
    // Tables 8 and 9, positions outside 0 to 63 and limits of 0 and above 32 are included on
    // purpose, to compare how both sides hold them.
    const std::uint64_t table = static_cast<std::uint64_t>(g.below(10));
    const double position = g.chance(30) ? g.below(64) : pick(g, -4.0, 68.0);
    const std::uint64_t limit = static_cast<std::uint64_t>(g.below(40));
    ulvet_wave_cycle(got, table, position, limit);
    cycle_plain(want, table, position, limit);
    for (int i = 0; i < 257; ++i)
      ASSERT_EQ(got[i], want[i]) << probe_where(seed, round, 0) << " table " << table << " position " << position
                                 << " i " << i;
  }
  // A limit of one is a sine at the fundamental; 62.5 lies half way between waves 62 and 63.
  ulvet_wave_cycle(got, 0, 62.5, 1);
  const double fundamental = 0.5 * d.sine_parts[0][62][0] + 0.5 * d.sine_parts[0][63][0];
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(got[i], std::sin(2.0 * kPi * i / 256.0) * fundamental, 1e-6);
}

// --- The Ulvet voice, written from its description. ---------------------------------------------------

struct PlainEnvelope {
  // Stage 0 is idle, 1 the attack, 2 the decay with its sustain, and 3 the release.
  int stage = 1;
  std::uint64_t counter = 0, attack = 0;
  double level = 0.0, decay = 0.0, sustain = 0.0, release = 0.0, release_start = 0.0, attack_start = 0.0;
};
// The stated time is that of a fall to a tenth: after r × t samples the factor is exp(−ln 10) =
// 0.1. Times of 0 or below and times that are not finite give 0, which the envelope treats as a
// jump.
double tau_of(double t, double r) { return t > 0.0 && std::isfinite(t) ? r * t / kLn10 : 0.0; }
double sustain_of(double s) { return std::isfinite(s) ? clampd(s, 0.0, 1.0) : 0.0; }
PlainEnvelope envelope_start(const Adsr& a, double r) {
  PlainEnvelope e;
  e.release = tau_of(a.release, r);
  e.attack = a.attack > 0.0 && std::isfinite(a.attack) ? static_cast<std::uint64_t>(round_away(r * a.attack)) : 0;
  e.decay = tau_of(a.decay, r);
  e.sustain = sustain_of(a.sustain);
  return e;
}
double envelope_next(PlainEnvelope& e) {
  if (e.stage == 0) return e.level = 0.0;
  ++e.counter;
  const double k = static_cast<double>(e.counter);
  // The counter has already moved, so an attack of 4 samples gives 0.25, 0.5, 0.75 and 1. An
  // attack of 0 gives 1 on the very first sample. The counter then starts again for the decay.
  if (e.stage == 1) {
    if (e.counter >= e.attack) e.stage = 2, e.counter = 0, e.level = 1.0;
    else e.level = e.attack_start + (1.0 - e.attack_start) * k / static_cast<double>(e.attack);
  } else if (e.stage == 2) {
    e.level = e.decay > 0.0 ? e.sustain + (1.0 - e.sustain) * std::exp(-k / e.decay) : e.sustain;
  } else {
    e.level = e.release > 0.0 ? e.release_start * std::exp(-k / e.release) : 0.0;
  }
  return e.level;
}
void envelope_let_go(PlainEnvelope& e) {
  if (e.stage == 0) return;
  // The release falls from the present level, so a note let go during its attack does not jump to
  // the top first.
  e.stage = 3, e.counter = 0, e.release_start = e.level > 0.0 ? e.level : 0.0;
}

struct UlvetPlain {
  struct Osc {
    bool has = false;
    std::uint64_t table = 0, harmonics = 0;
    double position = 0.0, phase = 0.0;
    UlvetCycle cycle{};
  } osc[2];
  PlainEnvelope env[3];  // amplifier, filter, wave
  double note = 0.0, velocity = 0.0, rate = 0.0;
  std::uint64_t counter = 0;
  // f1, f2 and g keep their values between the updates made every eighth sample. s holds the four
  // states of the ladder, and amp the last amplifier level, from which the model decides when a
  // slot is free.
  double sub = 0.0, lfo = 0.0, hold_value = 0.0, s[4]{}, g = 0.0, f1 = 0.0, f2 = 0.0, amp = 0.0;
  std::uint32_t noise = 0;
  bool held = true;
};

UlvetPlain ulvet_start(const UlvetParams& p, double note, double rate, double velocity, std::uint64_t serial) {
  UlvetPlain v;
  v.env[0] = envelope_start(p.amp, rate), v.env[1] = envelope_start(p.filter, rate);
  v.env[2] = envelope_start(p.wave_env, rate);
  v.note = note, v.velocity = velocity, v.rate = rate;
  v.noise = voice_seed(serial, note);
  // The hold value takes the first draw, so the noise starts with the second. Noise and
  // sample-and-hold share one state, which makes the order of their draws part of the sound.
  v.hold_value = draw01(v.noise) * 2.0 - 1.0;
  return v;
}

float osc_sample(UlvetPlain::Osc& o, double f, std::uint64_t k, std::uint64_t table, double position, double top,
                 double r) {
  if (f < 0.0) f = 0.0;
  // The cycle is reconsidered at samples 1, 65, 129 and so on. Changes of table, position or pitch
  // in between wait for the next check.
  if (!o.has || k % 64 == 1) {
    // Harmonics are limited to those below 0.45 of the sample rate: at 48000 Hz a note of 1000 Hz
    // gets 21. There is at least one, however high the note, and at most 32.
    const double most = std::floor(top / std::max(f, 1.0));
    const std::uint64_t h = most < 1.0 ? 1 : (most > 32.0 ? 32 : static_cast<std::uint64_t>(most));
    // Building a cycle is costly, so it is done again only if one of its inputs has changed.
    if (!o.has || o.table != table || o.position != position || o.harmonics != h) {
      cycle_plain(o.cycle, table, position, h);
      o.has = true, o.table = table, o.position = position, o.harmonics = h;
    }
  }
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(o.phase * 256.0)), 255);
  const float t = static_cast<float>(o.phase * 256.0 - static_cast<double>(i));
  const float y = o.cycle[i] * (1.0f - t) + o.cycle[i + 1] * t;
  // The phase moves after the sample is read, so a note begins at the start of its cycle. The
  // Pelloran's operators move first and read afterwards.
  o.phase += f / r;
  if (o.phase >= 1.0) o.phase -= std::floor(o.phase);
  return y;
}

void ulvet_plain_render(UlvetPlain& v, const UlvetParams& p, float* out, std::size_t frames) {
  const double r = v.rate;
  const Adsr* adsr[3] = {&p.amp, &p.filter, &p.wave_env};
  // Sustain and release follow the knobs from block to block. Attack and decay keep the lengths
  // they had when the note began.
  for (int k = 0; k < 3; ++k)
    v.env[k].sustain = sustain_of(adsr[k]->sustain), v.env[k].release = tau_of(adsr[k]->release, r);
  const double d = clampd(p.lfo_depth + p.mod_wheel, 0.0, 1.0);
  // The bender has a dead zone of 0.06 on each side, and the rest is stretched so that full travel
  // still gives 1. A bend of 0.53 becomes 0.47 / 0.94 = 0.5.
  const double bent = std::min((std::fabs(p.bend) - 0.06) / 0.94, 1.0);
  const double b = std::fabs(p.bend) <= 0.06 ? 0.0 : std::copysign(bent, p.bend);
  const double bend_cents = b * p.bend_range * 100.0;
  // Levels that add up to more than 1 are scaled down to 1; smaller sums are left as they are and
  // not raised.
  const double n = 1.0 / std::max(p.osc_level + p.sub_level + p.noise_level, 1.0);
  // The envelope moves the cutoff by up to 5 octaves either way. Below, key follow adds up to one
  // octave per octave from note 60, and velocity up to 2 octaves either side of 0.5.
  const double e = 5.0 * (p.env_inverted ? -p.filter_env : p.filter_env);
  const double key = p.key_follow * (v.note - 60.0) / 12.0, vel = 4.0 * p.vel_cutoff * (v.velocity - 0.5);
  const double makeup = 1.0 + 1.95 * p.resonance, drive = 1.0 + 3.0 * p.drive, top = 0.45 * r;
  const double lfo_inc = std::max(p.lfo_rate, 0.0) / r, tuning = p.reference_pitch / 440.0;
  for (std::size_t j = 0; j < frames; ++j) {
    // The counter starts at 1 for the first sample, so the tests for a remainder of 1 are met at
    // once. Pitch, cutoff and cycles are thus set before anything reads them.
    const std::uint64_t k = ++v.counter;
    v.lfo += lfo_inc;
    // A wrap draws a new value whatever the shape, so the noise sequence does not depend on the
    // chosen shape.
    if (v.lfo >= 1.0) v.lfo -= 1.0, v.hold_value = draw01(v.noise) * 2.0 - 1.0;
    const double ph = v.lfo;
    double lfo = p.lfo_shape == 0 ? 1.0 - 4.0 * std::fabs(ph - 0.5)
                 : p.lfo_shape == 1 ? (ph < 0.5 ? 1.0 : -1.0)
                 : p.lfo_shape == 2 ? 2.0 * ph - 1.0
                                    : v.hold_value;
    // The LFO stays at 0 for the delay and then rises to full depth over 50 ms.
    if (p.lfo_delay > 0.0) lfo *= clampd((static_cast<double>(k) / r - p.lfo_delay) / 0.05, 0.0, 1.0);
    const double a = envelope_next(v.env[0]), fe = envelope_next(v.env[1]), we = envelope_next(v.env[2]);
    if (k % 8 == 1) {
      const double c = bend_cents + d * 100.0 * lfo;
      v.f1 = tuning * hz_of(v.note) * std::exp2((p.tune + c) / 1200.0);
      v.f2 = tuning * hz_of(v.note) * std::exp2((p.tune + p.detune + c) / 1200.0);
      double cutoff = clampd(p.cutoff * std::exp2(e * fe + key + vel), 20.0, top);
      // The cutoff is placed on a logarithmic scale from 20 Hz to 20000 Hz and rounded to the
      // converter's steps. With 2 levels it can be one end or the other and nothing between; 4096
      // levels give 4095 steps.
      double x = clampd(std::log(cutoff / 20.0) / std::log(1000.0), 0.0, 1.0);
      x = std::round(x * (p.converter_levels - 1.0)) / (p.converter_levels - 1.0);
      // The rounding can lift the cutoff above the limit again, up to 20000 Hz where the rate of
      // 22050 Hz allows 9922.5, so it is held once more. That keeps the tangent below finite and
      // positive.
      cutoff = std::min(20.0 * std::pow(1000.0, x), top);
      v.g = std::tan(kPi * cutoff / r);
    }
    const double pos = clampd(p.wave + p.wave_env_depth * we * 63.0 + p.wave_lfo * lfo * 31.0, 0.0, 63.0);
    const double w1 = osc_sample(v.osc[0], v.f1, k, p.table, pos, top, r);
    const double w2 = osc_sample(v.osc[1], v.f2, k, p.table, pos, top, r);
    const double sub = std::sin(2.0 * kPi * v.sub);
    v.sub += v.f1 / 2.0 / r;
    if (v.sub >= 1.0) v.sub -= std::floor(v.sub);
    // The draw is made even when the noise level is 0, so turning that knob does not change the
    // sequence.
    const double noise = draw01(v.noise) * 2.0 - 1.0;
    const double x = n * (p.sub_level * sub + p.osc_level / 2.0 * (w1 + w2) + p.noise_level * noise);
    const double kfb = 3.9 * clampd(p.resonance + p.res_env * fe, 0.0, 1.0);
    const double u0 = x * drive * 0.35, G = v.g / (1.0 + v.g);
    // S is what the four stored states alone put at the ladder's output. Dividing by 1 + kfb × G^4
    // solves the feedback loop within the same sample; using the last output instead would delay
    // the feedback by one sample.
    const double S = (G * G * G * v.s[0] + G * G * v.s[1] + G * v.s[2] + v.s[3]) / (1.0 + v.g);
    double in = std::tanh((u0 - kfb * S) / (1.0 + kfb * (G * G * G * G))), y2 = 0.0;
    // Each stage is a trapezoidal one-pole, whose new state is its output plus the same change
    // once more. After the loop, in is the fourth stage's output and y2 the second's, which serves
    // the gentler slope.
    for (int st = 0; st < 4; ++st) {
      const double dv = G * (in - v.s[st]), y = v.s[st] + dv;
      v.s[st] = y + dv;
      in = y;
      if (st == 1) y2 = y;
    }
    // The division by 0.35 undoes the scaling in front of the tanh, which is there to set how hard
    // the signal drives it.
    const double voice = a * 0.45 * makeup * (p.four_pole ? in : y2) / 0.35;
    v.amp = a;
    out[j] += static_cast<float>(voice);
  }
}

UlvetParams ulvet_plain_read(const ControlTable& t, const double* v, double stated_voices, double stated_bits) {
  auto at = [&](const char* k) { return value_of(t, v, k); };
  auto held = [&](const char* k, double lo, double hi) { return clampd(at(k), lo, hi); };
  auto adsr = [&](const std::string& pre) {
    return Adsr{value_of(t, v, pre + "_a"), value_of(t, v, pre + "_d"), clampd(value_of(t, v, pre + "_s"), 0.0, 1.0),
                value_of(t, v, pre + "_r")};
  };
  UlvetParams p;
  p.amp = adsr("amp"), p.filter = adsr("filt"), p.wave_env = adsr("wave");
  p.wave = held("wave", 0.0, 63.0), p.table = static_cast<std::uint64_t>(clampd(round_away(at("table")), 0.0, 7.0));
  p.detune = at("detune"), p.tune = at("tune");
  p.osc_level = held("osc_level", 0, 1), p.sub_level = held("sub_level", 0, 1);
  p.noise_level = held("noise_level", 0, 1);
  p.wave_env_depth = held("wave_env", -1, 1), p.wave_lfo = held("wave_lfo", 0, 1);
  p.cutoff = at("cutoff"), p.resonance = held("resonance", 0, 1), p.filter_env = held("filter_env", -1, 1);
  p.key_follow = held("key_follow", 0, 1), p.vel_cutoff = held("vel_cutoff", 0, 1), p.drive = held("drive", 0, 1);
  p.res_env = held("res_env", -1, 1);
  p.lfo_rate = at("lfo_rate"), p.lfo_depth = held("lfo_depth", 0, 1), p.lfo_delay = at("lfo_delay");
  p.lfo_shape = static_cast<std::uint64_t>(clampd(round_away(at("lfo_shape")), 0.0, 3.0));
  p.bend = held("bend", -1, 1), p.bend_range = at("bend_range"), p.mod_wheel = held("mod_wheel", 0, 1);
  p.volume = at("volume"), p.reference_pitch = at("reference_pitch");
  // Voices and converter bits come from the design's stated values and not from controls. The
  // count is held to 1 to 16, so the round robin can divide by it, and 12 bits give 4096 levels.
  const double voices = round_away(stated_voices);
  p.voice_count = static_cast<std::uint64_t>(clampd(voices, 1.0, 16.0));
  p.converter_levels = std::exp2(clampd(stated_bits, 1.0, 24.0));
  p.mono = round_away(at("voice_mode")) >= 1.0, p.legato = at("legato") >= 0.5, p.hold = at("hold") >= 0.5;
  p.four_pole = at("slope") >= 0.5, p.env_inverted = at("env_invert") >= 0.5;
  return p;
}

UlvetParams ulvet_draw(Dice& d) {
  UlvetParams p;
  // Times of exactly 0 are drawn more often than the range alone would give, since they take the
  // jump branches. Negative attacks have to behave like 0.
  for (Adsr* a : {&p.amp, &p.filter, &p.wave_env})
    *a = Adsr{d.chance(15) ? 0.0 : pick(d, -0.01, 0.05), d.chance(15) ? 0.0 : pick(d, 0.0, 0.3), pick(d, 0.0, 1.0),
              d.chance(15) ? 0.0 : pick(d, 0.0, 0.2)};
  p.wave = pick(d, 0.0, 63.0), p.table = static_cast<std::uint64_t>(d.below(8));
  p.detune = pick(d, -50.0, 50.0), p.tune = pick(d, -100.0, 100.0);
  p.osc_level = pick(d, 0.0, 1.0), p.sub_level = pick(d, 0.0, 1.0), p.noise_level = pick(d, 0.0, 1.0);
  p.wave_env_depth = pick(d, -1.0, 1.0), p.wave_lfo = pick(d, 0.0, 1.0);
  p.cutoff = pick(d, 5.0, 30000.0), p.resonance = pick(d, 0.0, 1.0), p.filter_env = pick(d, -1.0, 1.0);
  p.key_follow = pick(d, 0.0, 1.0), p.vel_cutoff = pick(d, 0.0, 1.0), p.drive = pick(d, 0.0, 1.0);
  p.res_env = pick(d, -1.0, 1.0);
  // A negative rate must act as a standing LFO. Likewise the cutoffs above run from 5 to 30000 Hz,
  // past both ends of the filter's range.
  p.lfo_rate = pick(d, -2.0, 40.0), p.lfo_depth = pick(d, 0.0, 1.0);
  p.lfo_delay = d.chance(40) ? 0.0 : pick(d, 0.0, 0.05);
  p.lfo_shape = static_cast<std::uint64_t>(d.below(4));
  p.bend = pick(d, -1.0, 1.0), p.bend_range = pick(d, 0.0, 12.0), p.mod_wheel = pick(d, 0.0, 1.0);
  p.reference_pitch = pick(d, 415.0, 466.0);
  const double bits[] = {1.0, 4.0, 12.0, 24.0};
  p.converter_levels = std::exp2(bits[d.below(4)]);
  p.four_pole = d.chance(50), p.env_inverted = d.chance(50);
  return p;
}

std::string ulvet_differs(const UlvetVoiceState& v, const UlvetPlain& m) {
  std::ostringstream s;
  const Envelope* env[3] = {&v.amp, &v.filter, &v.wave};
  for (int k = 0; k < 3; ++k)
    if (env[k]->level != m.env[k].level || env[k]->stage != m.env[k].stage || env[k]->counter != m.env[k].counter)
      s << " envelope " << k;
  for (int k = 0; k < 2; ++k)
    if (v.oscillators[k].phase != m.osc[k].phase || v.oscillators[k].harmonics != m.osc[k].harmonics) s << " osc " << k;
  if (v.counter != m.counter || v.noise != m.noise || v.sample_hold != m.hold_value || v.lfo_phase != m.lfo)
    s << " lfo";
  if (v.f1 != m.f1 || v.f2 != m.f2 || v.g != m.g || v.sub_phase != m.sub || v.amp_level != m.amp) s << " pitch/filter";
  for (int k = 0; k < 4; ++k)
    if (v.ladder[k] != m.s[k]) s << " ladder " << k;
  return s.str();
}

TEST(PelloranUlvetProbe, UlvetVoiceMatchesItsModelSampleForSample) {
  const std::uint64_t seed = seed_of(0x14);
  Dice d{seed};
  for (int round = 0; round < rounds(16); ++round) {
    UlvetParams p = ulvet_draw(d);
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0};
    const double rate = rates[d.below(4)], note = d.chance(70) ? d.below(128) : d.uniform(-3.0, 127.0);
    const double velocity = pick(d, 0.0, 1.0);
    const std::uint64_t serial = d.next() % 100000;
    UlvetVoiceState v = ulvet_voice_init(p, note, rate, velocity, serial);
    UlvetPlain m = ulvet_start(p, note, rate, velocity, serial);
    ASSERT_EQ(ulvet_differs(v, m), "") << probe_where(seed, round, 0);
    std::vector<float> got, want;
    for (std::size_t step = 1; step <= 8; ++step) {
      if (d.chance(25)) p = ulvet_draw(d);
      // The voice is released through the engine's own envelopes and the model through its copy.
      // Nothing frees a voice here, so the tail is compared right to the last step.
      if (m.held && d.chance(25)) {
        v.held = m.held = false;
        envelope_release(v.amp), envelope_release(v.filter), envelope_release(v.wave);
        for (PlainEnvelope& e : m.env) envelope_let_go(e);
      }
      const std::size_t frames = static_cast<std::size_t>(d.below(700));
      got.assign(frames, 0.0f);
      for (float& x : got) x = static_cast<float>(d.uniform(-0.5, 0.5));
      want = got;
      {
        vesk::test::AllocationScope scope;
        ulvet_render_voice(v, p, got);
        ASSERT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      ulvet_plain_render(m, p, want.data(), frames);
      for (std::size_t i = 0; i < frames; ++i)
        ASSERT_TRUE(same(got[i], want[i])) << probe_where(seed, round, step) << " sample " << i << " got " << got[i]
                                           << " want " << want[i];
      ASSERT_EQ(ulvet_differs(v, m), "") << probe_where(seed, round, step);
    }
  }
}

// --- The Ulvet model's entries through the engine. ----------------------------------------------------

struct UlvetModelPlain {
  std::array<std::optional<UlvetPlain>, 16> slots;
  std::uint64_t count = 0, next = 0, serial = 0, clips = 0;
  // held lists the keys that are down, in order of pressing. kept lists the notes whose keys went
  // up while hold was on.
  std::vector<double> held, kept;
  double rate = 0.0;

  static void unlist(std::vector<double>& l, double n) { l.erase(std::remove(l.begin(), l.end(), n), l.end()); }
  static bool listed(const std::vector<double>& l, double n) { return std::find(l.begin(), l.end(), n) != l.end(); }
  // When the count changes, slots beyond the new limit are cut off at once and the next position
  // is brought back into range. An unchanged count costs nothing, so this can run at every note
  // and block.
  void upkeep(std::uint64_t limit) {
    if (limit == count) return;
    for (std::uint64_t i = limit; i < 16; ++i) slots[i].reset();
    count = limit, next %= std::max<std::uint64_t>(limit, 1);
  }
  // The attack begins again from 0 and not from the present level. Phases, filter states and the
  // lengths taken at the note's start stay as they are.
  static void restart(UlvetPlain& v) {
    for (PlainEnvelope& e : v.env) e.stage = 1, e.counter = 0, e.attack_start = 0.0;
  }
  void release(double note) {
    for (auto& s : slots)
      if (s && s->held && s->note == note) {
        s->held = false;
        for (PlainEnvelope& e : s->env) envelope_let_go(e);
      }
  }
  void on(const UlvetParams& p, double note, double r) {
    if (r > 0.0 && std::isfinite(r)) rate = r;
    const double wr = rate > 0.0 ? rate : 44100.0;
    upkeep(p.voice_count);
    unlist(kept, note), unlist(held, note);
    // The list is read after the note's own entry is removed, so striking the same key again is
    // not legato. The Pelloran's list is read before that step.
    const bool others = !held.empty();
    held.push_back(note);
    // The serial counts every note, also a mono one that reuses its voice, because later voices
    // take their random seed from it.
    ++serial;
    if (p.mono) {
      if (slots[0] && slots[0]->held) {
        slots[0]->note = note, slots[0]->velocity = kVelocity;
        // Both actions belong to the condition: a legato note changes pitch and velocity alone,
        // while any other also restarts the envelopes and, through the counter, the LFO delay.
        if (!(p.legato && others)) restart(*slots[0]), slots[0]->counter = 0;
      } else {
        slots[0] = ulvet_start(p, note, wr, kVelocity, serial);
      }
      return;
    }
    // The next slot is taken whether it is free or still sounding, so a held note can be cut off
    // while other slots are empty.
    const std::uint64_t at = next;
    next = (at + 1) % count;
    slots[at] = ulvet_start(p, note, wr, kVelocity, serial);
  }
  void off(const UlvetParams& p, double note) {
    unlist(held, note);
    if (p.hold) {
      if (!listed(kept, note)) kept.push_back(note);
    } else if (!p.mono || held.empty()) {
      release(note);
    } else {
      // The voice goes back to the last key still down. It then no longer carries the released
      // note, so the release below passes it by. The counter is left alone here, unlike at a new
      // note.
      if (slots[0] && slots[0]->held && slots[0]->note == note) {
        slots[0]->note = held.back();
        if (!p.legato) restart(*slots[0]);
      }
      release(note);
    }
  }
  void all_off(const UlvetParams& p) {
    // The list is copied because it is cleared before the loop. With hold on, the keys join the
    // kept notes and sound on; otherwise both lists are released.
    const std::vector<double> keys = held;
    held.clear();
    for (double n : keys) {
      if (!p.hold) release(n);
      else if (!listed(kept, n)) kept.push_back(n);
    }
    if (p.hold) return;
    for (double n : kept) release(n);
    kept.clear();
  }
  void render(const UlvetParams& p, std::vector<float>& out) {
    upkeep(p.voice_count);
    // Turning hold off takes effect at the next block: kept notes stop unless their key is down
    // again.
    if (!p.hold) {
      for (double n : kept)
        if (!listed(held, n)) release(n);
      kept.clear();
    }
    std::fill(out.begin(), out.end(), 0.0f);
    for (auto& s : slots) {
      if (!s) continue;
      ulvet_plain_render(*s, p, out.data(), out.size());
      // A slot is freed after the block once its voice is released, below −80 dB and more than 63
      // samples old. The age is needed because a voice let go early may have an amplifier level
      // near 0 from the start.
      if (!s->held && s->amp <= 1e-4 && s->counter > 63) s.reset();
    }
    const double gain = p.volume <= -60.0 ? 0.0 : std::pow(10.0, p.volume / 20.0);
    for (float& x : out) {
      const double y = gain * x;
      if (std::fabs(y) > 1.0) ++clips;
      x = static_cast<float>(clampd(y, -1.0, 1.0));
    }
  }
};

TEST(PelloranUlvetProbe, UlvetModelMatchesItsEntriesThroughTheEngine) {
  const std::uint64_t seed = seed_of(0x15);
  Dice d{seed};
  const std::vector<std::string> keys = {
      "voice_mode", "legato", "hold", "wave", "table", "detune", "tune", "osc_level", "sub_level", "noise_level",
      "wave_env", "wave_lfo", "cutoff", "resonance", "filter_env", "key_follow", "vel_cutoff", "drive", "res_env",
      "slope", "env_invert", "lfo_rate", "lfo_depth", "lfo_delay", "lfo_shape", "bend", "bend_range", "mod_wheel",
      "volume", "reference_pitch", "amp_a", "amp_d", "amp_s", "amp_r", "filt_a", "filt_d", "filt_s", "filt_r",
      "wave_a", "wave_d", "wave_s", "wave_r"};
  for (int round = 0; round < rounds(3); ++round) {
    KeyboardRig r("ulvet", round % 2 == 0 ? 48000.0 : 44100.0);
    const ControlTable& t = r.e.instance.controls;
    const UlvetKeys& stated = ulvet_engine_keys(r.e);
    for (const std::string& k : keys) set_drawn(r, d, k);
    for (const char* k : {"amp_r", "filt_r", "wave_r"}) r.set(k, 0.05);  // short tails, so slots free up
    UlvetModelPlain m;
    std::vector<float> got, want;
    for (std::size_t step = 0; step < 80; ++step) {
      // The voice count and converter bits are handed in beside the control values, as the
      // engine's keys state them.
      const UlvetParams p = ulvet_plain_read(t, r.values(), stated.stated_voices, stated.stated_bits);
      // Of the twelve outcomes three press a key, two release one, one releases all, two move a
      // knob and four render. With no key down, a release becomes a knob move.
      const int what = d.below(12);
      if (what < 3) {
        const double note = 36.0 + d.below(48);
        r.on(note);
        m.on(p, note, r.rate);
      } else if (what < 5 && !m.held.empty()) {
        const double note = m.held[static_cast<std::size_t>(d.below(static_cast<int>(m.held.size())))];
        r.off(note);
        m.off(p, note);
      } else if (what == 5) {
        all_notes_off(r.e);
        m.all_off(p);
      } else if (what < 8) {
        set_random(r, d, keys);
        if (d.chance(30)) r.set(d.chance(50) ? "voice_mode" : (d.chance(50) ? "hold" : "legato"), d.below(2));
      } else {
        const std::size_t frames = static_cast<std::size_t>(d.below(1200));
        got.assign(frames, 0.0f);
        want.assign(frames, 0.0f);
        render_block(r.e, got);
        m.render(p, want);
        for (std::size_t i = 0; i < frames; ++i)
          ASSERT_TRUE(same(got[i], want[i]))
              << probe_where(seed, round, step) << " sample " << i << " got " << got[i] << " want " << want[i];
      }
      for (std::size_t k = 0; k < 16; ++k) {
        const UlvetVoiceState* v = ulvet_engine_voice(r.e, k);
        // An empty slot must match an empty slot: a voice freed one block early or late fails here
        // before its state is looked at.
        ASSERT_EQ(v != nullptr, m.slots[k].has_value()) << probe_where(seed, round, step) << " slot " << k;
        if (v == nullptr) continue;
        ASSERT_EQ(v->note, m.slots[k]->note) << probe_where(seed, round, step) << " slot " << k;
        ASSERT_EQ(v->held, m.slots[k]->held) << probe_where(seed, round, step) << " slot " << k;
        ASSERT_EQ(ulvet_differs(*v, *m.slots[k]), "") << probe_where(seed, round, step) << " slot " << k;
      }
      ASSERT_EQ(ulvet_clip_count(r.e), m.clips) << probe_where(seed, round, step);
    }
  }
}

// --- Pitch, level and decay measured against the formulas. ---------------------------------------------

TEST(PelloranUlvetProbe, PitchLevelAndDecayFollowTheFormulas) {
  // Pelloran: one carrier (algorithm 32) of ratio 2 and detune +3 at a level of 90, the others off.
  PelloranParams p;
  p.algorithm = 32;
  for (PelloranOperator& o : p.operators) o.rates = {99, 99, 99, 30}, o.levels = {99, 99, 99, 0};
  p.peg_levels = {50, 50, 50, 50};
  p.operators[0].on = true, p.operators[0].ratio = 2.0, p.operators[0].detune = 3.0, p.operators[0].level = 90.0;
  p.operators[0].vel = 0.0;
  p.master_tune = 10.0, p.osc_sync = true;
  const double rate = 48000.0;
  PelloranVoice v = pelloran_voice_new(p, 1, 57.0, rate, 1.0, 0.0);
  std::vector<float> out(9600, 0.0f);
  pelloran_voice_render(v, p, out);
  // The pitch is 440 Hz raised by 6 cents of detune, 2 for each step, and 10 of master tune, about
  // 444.08 Hz.
  const double want_hz = 220.0 * 2.0 * std::exp2((6.0 + 10.0) / 1200.0);
  EXPECT_NEAR(test::cents(test::crossing_hz(out, rate, 480), want_hz), 0.0, 0.05);
  // Nine levels below 99 cost 6.75 dB, and with six carriers each counts a sixth, also when the
  // other five are off: 0.4597 / 6 is about 0.0766.
  const double want_peak = std::pow(10.0, -0.75 * 9.0 / 20.0) / 6.0;  // level 90 under a full envelope, of six
  EXPECT_NEAR(test::peak_of(out, 480), want_peak, want_peak * 1e-3);
  // Released at rate 30 toward 0: the level sweeps 99 units in 0.0015 × 20000^(69/99) s, 0.75 dB each.
  v.held = false;
  for (PelloranEnvelope& e : v.envelopes) e.stage = 4;
  // The sweep takes about 1.49 s. The tail is rendered for 1.2 times as long, so that the release
  // runs out within it and the voice can end.
  const double sweep = 0.0015 * std::pow(20000.0, 69.0 / 99.0);
  std::vector<float> tail(static_cast<std::size_t>(sweep * rate * 1.2), 0.0f);
  pelloran_voice_render(v, p, tail);
  const auto at = [&](double seconds) {
    const std::size_t c = static_cast<std::size_t>(seconds * rate);
    // The window of 110 samples is just longer than one period, about 108 samples at this pitch,
    // so it contains a peak.
    return test::peak_of(tail, c - 55, c + 55);
  };
  const double half = sweep / 2.0;  // 49.5 levels down: −37.125 dB
  EXPECT_NEAR(20.0 * std::log10(at(half) / want_peak), -0.75 * 49.5, 0.3);
  EXPECT_TRUE(v.done || v.fading);

  // Ulvet: the sub-oscillator alone sounds an octave below the tuned note, the filter wide open.
  UlvetParams u;
  u.amp = {0.0, 0.0, 1.0, 0.1}, u.sub_level = 1.0, u.cutoff = 20000.0, u.tune = 30.0, u.reference_pitch = 432.0;
  u.converter_levels = 4096.0;
  UlvetVoiceState s = ulvet_voice_init(u, 69.0, rate, 1.0, 1);
  std::vector<float> sub(24000, 0.0f);
  ulvet_render_voice(s, u, sub);
  // The note of 432 Hz raised by 30 cents is about 439.55 Hz, and the sub-oscillator runs at half
  // of that.
  EXPECT_NEAR(test::cents(test::crossing_hz(sub, rate, 2400), 432.0 * std::exp2(30.0 / 1200.0) / 2.0), 0.0, 0.1);
  // The two wave oscillators on wave 0 (one harmonic) sound the tuned note itself.
  u.sub_level = 0.0, u.osc_level = 1.0, u.detune = 0.0;
  UlvetVoiceState w = ulvet_voice_init(u, 69.0, rate, 1.0, 1);
  // The buffer still holds the sub-oscillator, and the render adds to it. This pass lets the new
  // voice settle; the buffer is then cleared and filled with its steady tone.
  ulvet_render_voice(w, u, sub);
  std::fill(sub.begin(), sub.end(), 0.0f);
  ulvet_render_voice(w, u, sub);
  EXPECT_NEAR(test::cents(test::crossing_hz(sub, rate, 0), 432.0 * std::exp2(30.0 / 1200.0)), 0.0, 0.1);
  // Released, the amplifier falls to a tenth of its level in the release time.
  const double before = test::peak_of(sub, sub.size() - 2400);
  w.held = false;
  envelope_release(w.amp);
  std::vector<float> fall(9600, 0.0f);
  ulvet_render_voice(w, u, fall);
  // The release of 0.1 s is 4800 samples at this rate, where the level should have fallen by 20
  // dB. The window again spans about one period.
  const double after = test::peak_of(fall, 4800 - 55, 4800 + 55);
  EXPECT_NEAR(20.0 * std::log10(after / before), -20.0, 0.4);
}

TEST(PelloranUlvetProbe, UlvetFreesASilentReleasedSlotOnlyAfter63Samples) {
  const struct {
    bool released;
    std::size_t frames;
    bool occupied;
  } cases[] = {{true, 63, true}, {true, 64, false}, {false, 2000, true}};
  // The silent voice has run 63 samples in the first case and stays, since the count must be above
  // 63; with 64 it goes. The third voice is just as silent after its decay, but its key is down,
  // so it keeps the slot.
  for (const auto& c : cases) {
    KeyboardRig r("ulvet");
    r.set_all({{"amp_a", 0.001}, {"amp_d", 0.001}, {"amp_s", 0.0}});  // a key down decays to silence
    r.on(60);
    if (c.released) r.off(60);  // released at level 0: silent from the first sample
    std::vector<float> out(c.frames);
    render_block(r.e, out);
    EXPECT_EQ(ulvet_engine_voice(r.e, 0) != nullptr, c.occupied) << c.frames;
  }
}

}  // namespace pelloran_ulvet_probe
}  // namespace
}  // namespace vesk::engine
