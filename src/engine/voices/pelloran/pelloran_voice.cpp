/*
 * Renders one six-operator voice in which operators shift each other's phase along one of 32
 * routings. The routings are written as text and parsed at compile time into bit masks.
 * pelloran_voice_new sets a voice's starting state, and pelloran_voice_render then adds its sound
 * to a buffer, carrying phases, envelopes, feedback and glide in the voice from call to call.
 * Pitch, LFO and gains are worked out once per chunk of at most 16 samples and interpolated
 * between chunks. A released voice ends by setting done, after which the model drops it.
 */
#include "engine/voices/pelloran/pelloran_voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string_view>

#include "base/invariant.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

namespace {

// The algorithms as written: routes "modulator>modulated", the carriers, the feedback pair.
struct AlgorithmText {
  std::string_view routes;
  std::string_view carriers;
  // Operator numbers from 1, taken down to indices in the render.
  std::uint8_t feedback_from, feedback_into;
};

// Row i is algorithm i + 1. Every route runs from a higher operator to a lower one, and the render
// relies on this: it computes operator 6 first, so a modulator's output is ready before it is
// used. Only feedback pairs may point upward, such as 4 into 6.
constexpr AlgorithmText kAlgorithmText[32] = {
    {"2>1, 6>5, 5>4, 4>3", "1,3", 6, 6},
    {"2>1, 6>5, 5>4, 4>3", "1,3", 2, 2},
    {"3>2, 2>1, 6>5, 5>4", "1,4", 6, 6},
    {"3>2, 2>1, 6>5, 5>4", "1,4", 4, 6},
    {"2>1, 4>3, 6>5", "1,3,5", 6, 6},
    {"2>1, 4>3, 6>5", "1,3,5", 5, 6},
    {"2>1, 4>3, 6>5, 5>3", "1,3", 6, 6},
    {"2>1, 4>3, 6>5, 5>3", "1,3", 4, 4},
    {"2>1, 4>3, 6>5, 5>3", "1,3", 2, 2},
    {"3>2, 2>1, 5>4, 6>4", "1,4", 3, 3},
    {"3>2, 2>1, 5>4, 6>4", "1,4", 6, 6},
    {"2>1, 4>3, 5>3, 6>3", "1,3", 2, 2},
    {"2>1, 4>3, 5>3, 6>3", "1,3", 6, 6},
    {"2>1, 4>3, 5>4, 6>4", "1,3", 6, 6},
    {"2>1, 4>3, 5>4, 6>4", "1,3", 2, 2},
    {"2>1, 3>1, 4>3, 5>1, 6>5", "1", 6, 6},
    {"2>1, 3>1, 4>3, 5>1, 6>5", "1", 2, 2},
    {"2>1, 3>1, 4>1, 5>4, 6>5", "1", 3, 3},
    {"3>2, 2>1, 6>4, 6>5", "1,4,5", 6, 6},
    {"3>1, 3>2, 5>4, 6>4", "1,2,4", 3, 3},
    {"3>1, 3>2, 6>4, 6>5", "1,2,4,5", 3, 3},
    {"2>1, 6>3, 6>4, 6>5", "1,3,4,5", 6, 6},
    {"3>2, 6>4, 6>5", "1,2,4,5", 6, 6},
    {"6>3, 6>4, 6>5", "1,2,3,4,5", 6, 6},
    {"6>4, 6>5", "1,2,3,4,5", 6, 6},
    {"3>2, 5>4, 6>4", "1,2,4", 6, 6},
    {"3>2, 5>4, 6>4", "1,2,4", 3, 3},
    {"2>1, 5>4, 4>3", "1,3,6", 5, 5},
    {"4>3, 6>5", "1,2,3,5", 6, 6},
    {"5>4, 4>3", "1,2,3,6", 5, 5},
    {"6>5", "1,2,3,4,5", 6, 6},
    {"", "1,2,3,4,5,6", 6, 6},
};

// Looks for a '>' with a digit on either side and sets the modulator's bit in the modulated
// operator's mask. "2>1, 3>1, 4>3, 5>1, 6>5" gives operator 1 the bits for 2, 3 and 5, which is 2
// + 4 + 16 = 22. Writing the bound as i + 2 < size keeps an empty route list from underflowing.
constexpr PelloranAlgorithm parse(const AlgorithmText& t) {
  PelloranAlgorithm a;
  for (std::size_t i = 0; i + 2 < t.routes.size(); ++i) {
    if (t.routes[i + 1] != '>') continue;
    const int from = t.routes[i] - '1';
    const int to = t.routes[i + 2] - '1';
    a.modulators[static_cast<std::size_t>(to)] = static_cast<std::uint8_t>(a.modulators[static_cast<std::size_t>(to)] | (1u << from));
  }
  for (char c : t.carriers)
    if (c >= '1' && c <= '6') a.carriers = static_cast<std::uint8_t>(a.carriers | (1u << (c - '1')));
  a.feedback_from = t.feedback_from;
  a.feedback_into = t.feedback_into;
  return a;
}

constexpr std::array<PelloranAlgorithm, 32> parse_all() {
  std::array<PelloranAlgorithm, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = parse(kAlgorithmText[i]);
  return out;
}

constexpr std::array<PelloranAlgorithm, 32> kAlgorithms = parse_all();

// The time to sweep the whole level range at a rate 0..99: 1.5 ms at 99, 30 s at 0.
constexpr std::array<std::uint64_t, 4> kEveryStage{0, 1, 2, 3};

// A multiple of the shortest sweep, 1.5 ms: 1 at rate 99, about 141 at 49.5 (some 0.21 s) and
// 20000 at 0.
double sweep_factor(double rate) noexcept { return std::pow(20000.0, (99.0 - dsp::clamp_tolerant(rate, 0.0, 99.0)) / 99.0); }

// One sample of an envelope toward its levels by its increments.
void envelope_sample(PelloranEnvelope& e, const std::array<double, 4>& levels, const std::array<double, 4>& steps) noexcept {
  // Stages 0 to 2 move to the first three levels, 3 holds the third until release sets stage 4, 4
  // moves to the fourth level and 5 rests there. The step is cut off at the target, so a level
  // never overshoots.
  if (e.stage <= 2 || e.stage == 4) {
    const std::size_t j = e.stage == 4 ? 3 : e.stage;
    const double target = levels[j];
    e.level = e.level < target ? std::min(e.level + steps[j], target) : std::max(e.level - steps[j], target);
    if (std::fabs(e.level - target) <= 1e-9) {
      e.level = target;
      ++e.stage;
    }
  } else if (e.stage == 3) {
    e.level = levels[2];
  } else {
    e.level = levels[3];
  }
}

// The shared table read with linear interpolation at the fractional part of x.
double table_sine(const std::array<double, 4097>& table, double x) noexcept {
  const double f = x - std::floor(x);
  const double scaled = 4096.0 * f;
  // For a tiny negative x the subtraction can round f up to 1.0; the cap at 4095 then keeps j + 1
  // inside the table.
  const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(scaled), 4095);
  return table[j] + (table[j + 1] - table[j]) * (scaled - static_cast<double>(j));
}

// Each unit below 99 in either argument costs 0.75 dB: 99 and 99 give 1, while 99 and 91 give -6
// dB, about 0.5.
double gain_of(double envelope, double level) noexcept {
  return std::pow(10.0, -0.75 * ((99.0 - envelope) + (99.0 - level)) / 20.0);
}

}  // namespace

const std::array<PelloranAlgorithm, 32>& pelloran_algorithms() noexcept { return kAlgorithms; }

// In radians: a quarter cycle (pi/2) at 7, halved for each step down, and exactly 0 at 0 instead
// of the small value the power would give.
double pelloran_feedback_amount(double feedback) noexcept {
  return feedback > 0.0 ? 0.5 * std::numbers::pi * std::exp2(feedback - 7.0) : 0.0;
}

// Level 75 is one octave up (1200 cents) and level 0 two octaves down.
double pelloran_pitch_env_cents(double level) noexcept { return (level - 50.0) / 50.0 * 2400.0; }

double pelloran_output_level(const PelloranOperator& o, double note, double velocity, double wheel, bool bias) noexcept {
  const double d = note - (o.ks_break + 21.0);
  double ks = 0.0;
  // The sign of the depth picks the side of the break point, and on either side scaling only
  // lowers the level. With the break at note 60, depth 20 and note 78, x is 0.5: 10 units off, or
  // 5 with the squared curve.
  if ((o.ks_depth > 0.0 && d > 0.0) || (o.ks_depth < 0.0 && d < 0.0)) {
    double x = std::min(std::fabs(d) / 36.0, 1.0);
    if (o.ks_curve) x = x * x;
    ks = -std::fabs(o.ks_depth) * x;
  }
  const double b = bias ? (o.ams / 3.0) * wheel * 45.0 : 0.0;
  // With vel 7, a velocity of 0.5 takes off 20 units. A velocity above 1 adds nothing.
  return dsp::clamp_tolerant(o.level + ks + (o.vel / -7.0) * 40.0 * std::max(1.0 - velocity, 0.0) + b, 0.0, 99.0);
}

const std::array<double, 4097>& pelloran_sine_table() {
  static const std::array<double, 4097> table = [] {
    std::array<double, 4097> t{};
    // The 4097th entry closes the cycle, so interpolation from the last interval needs no wrap.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::sin(dsp::kTwoPi * static_cast<double>(i) / 4096.0);
    return t;
  }();
  return table;
}

std::array<double, 4> pelloran_eg_rates(const std::array<std::uint64_t, 4>& stages, const std::array<double, 4>& rates,
                                        double sample_rate) noexcept {
  std::array<double, 4> steps{};
  for (std::size_t j = 0; j < 4; ++j) {
    if (stages[j] > 3) broken_invariant("an envelope stage index within 0..3");
    // Level units per sample: rate 99 at 48000 Hz gives 99 / 72 = 1.375.
    steps[j] = 99.0 / (sweep_factor(rates[stages[j]]) * 0.0015 * sample_rate);
  }
  return steps;
}

std::array<double, 4> pelloran_pitch_env_steps(const PelloranParams& p, double sample_rate) noexcept {
  return pelloran_eg_rates(kEveryStage, p.peg_rates, sample_rate);
}

PelloranVoice pelloran_voice_new(const PelloranParams& p, std::uint64_t serial, double note, double sample_rate,
                                 double velocity, double lfo_phase) noexcept {
  PelloranVoice v;
  // The seed comes from the serial and the note alone, so the same pair under the same controls
  // starts the same way.
  v.random = (static_cast<std::uint32_t>(serial) * 40503u) ^ 0x2545F491u ^
             (static_cast<std::uint32_t>(dsp::round_count(note)) * 0x9E3779B1u);
  if (!p.osc_sync)
    for (double& phase : v.phases) phase = lcg_unit(lcg_next(v.random));
  v.sample_hold = 2.0 * lcg_unit(lcg_next(v.random)) - 1.0;
  v.current_hz = v.target_hz = v.last_chunk_hz = dsp::note_to_hz(note);
  for (std::size_t n = 0; n < 6; ++n) {
    v.envelopes[n] = {p.operators[n].levels[3], 0};
    // NaN equals nothing, so the first cache comparison fails and the gain is computed.
    v.gain_cache[n] = {std::nan(""), std::nan(""), 0.0};
  }
  v.pitch_envelope = {p.peg_levels[3], 0};
  v.lfo_phase = p.lfo_sync ? 0.0 : lfo_phase;
  v.note = note;
  v.serial = serial;
  v.velocity = velocity;
  v.sample_rate = sample_rate;
  return v;
}

// Adds to the buffer, so the caller clears it before the first voice.
void pelloran_voice_render(PelloranVoice& v, const PelloranParams& p, std::span<float> out) noexcept {
  if (v.done) return;
  const std::array<double, 4097>& table = pelloran_sine_table();
  const std::size_t frames = out.size();
  const double sr = v.sample_rate;
  const std::uint64_t number = std::clamp<std::uint64_t>(p.algorithm, 1, 32);
  const PelloranAlgorithm& algorithm = kAlgorithms[number - 1];
  // The floor of 1 keeps the division below defined if a mask had no carriers.
  const int carriers = std::max(std::popcount(algorithm.carriers), 1);
  const double carrier_scale = 1.0 / carriers;
  const bool has_feedback = p.feedback > 0.0;
  const double feedback = pelloran_feedback_amount(p.feedback);
  const std::size_t fb_from = algorithm.feedback_from - 1u, fb_into = algorithm.feedback_into - 1u;
  const double wheel = dsp::clamp_tolerant(p.mod * p.modw_range / 99.0, 0.0, 1.0);
  std::array<double, 6> factor{}, level{};
  std::array<std::array<double, 4>, 6> steps{};
  for (std::size_t n = 0; n < 6; ++n) {
    const PelloranOperator& o = p.operators[n];
    factor[n] = o.ratio * std::exp2(2.0 * o.detune / 1200.0);
    level[n] = pelloran_output_level(o, v.note, v.velocity, wheel, p.modw_bias);
    // Key rate scaling stretches every stage's time by the same factor.
    const double rate_factor = std::exp2(-o.ks_rate * std::max((v.note - 48.0) / 12.0, 0.0) / 7.0);
    // Shortening the sample rate makes the steps larger. Note 84 with ks_rate 7 gives a factor of
    // 1/8, so stages run eight times as fast; notes up to 48 are unchanged.
    steps[n] = pelloran_eg_rates(kEveryStage, o.rates, sr * rate_factor);
  }
  const std::array<double, 4> pitch_steps = pelloran_pitch_env_steps(p, sr);
  // From 0.06 Hz at speed 0 to 47 Hz at 99. The model advances its free-running phase by the same
  // formula, so change both together or new voices start out of step.
  const double lfo_hz = 0.06 * std::pow(2350.0 / 3.0, p.lfo_speed / 99.0);
  const double lfo_inc = lfo_hz / sr;
  const double delay = p.lfo_delay / 99.0 * 4.0;
  const double pitch_depth = dsp::clamp_tolerant(p.lfo_pmd / 99.0 + (p.modw_pitch ? wheel : 0.0), 0.0, 1.0);
  const double amp_depth = dsp::clamp_tolerant(p.lfo_amd / 99.0 + (p.modw_amp ? wheel : 0.0), 0.0, 1.0);
  const double sensitivity = p.pms / 7.0;
  const double offset = p.master_tune + p.bend * p.bend_range * 100.0 + p.transpose * 100.0;
  const double fade_step = 1.0 / std::max(0.03 * sr, 1.0);

  double peak = 0.0, recent_peak = 0.0;
  for (std::size_t start = 0; start < frames && !v.done;) {
    const std::size_t n = std::min<std::size_t>(16, frames - start);
    const double dn = static_cast<double>(n);
    if (v.gliding) {
      v.current_hz += v.glide_step * dn;
      // The direction decides the test, and landing on the target removes any overshoot from a
      // whole chunk's step.
      if ((v.glide_step >= 0.0 && v.current_hz >= v.target_hz) || (v.glide_step < 0.0 && v.current_hz <= v.target_hz)) {
        v.current_hz = v.target_hz;
        v.gliding = false;
      }
    }
    v.lfo_phase += lfo_inc * dn;
    if (v.lfo_phase >= 1.0) {
      v.lfo_phase -= std::floor(v.lfo_phase);
      if (p.lfo_wave == 5) v.sample_hold = 2.0 * lcg_unit(lcg_next(v.random)) - 1.0;
    }
    // The LFO's depth rises linearly from the note's start: with lfo_delay 99 (4 s) it is a
    // quarter after 1 s. A mono retrigger resets the counter and so restarts the rise.
    const double fade_in = delay <= 0.0 ? 1.0 : std::min(((static_cast<double>(v.counter) + dn) / sr) / delay, 1.0);
    const double ph = v.lfo_phase;
    double wave;
    switch (p.lfo_wave) {
      case 0: wave = ph < 0.25 ? 4.0 * ph : (ph < 0.75 ? 2.0 - 4.0 * ph : 4.0 * ph - 4.0); break;
      case 1: wave = 1.0 - 2.0 * ph; break;
      case 2: wave = 2.0 * ph - 1.0; break;
      case 3: wave = ph < 0.5 ? 1.0 : -1.0; break;
      case 4: wave = std::sin(dsp::kTwoPi * ph); break;
      default: wave = v.sample_hold; break;
    }
    const double lfo = wave * fade_in;
    const double unipolar = (lfo + 1.0) / 2.0;
    for (std::size_t k = 0; k < n; ++k) envelope_sample(v.pitch_envelope, p.peg_levels, pitch_steps);
    std::array<double, 6> gains{};
    for (std::size_t op = 0; op < 6; ++op) {
      const PelloranOperator& o = p.operators[op];
      // Envelopes advance even for an operator that is off, so one switched on mid-note joins at
      // its proper stage.
      for (std::size_t k = 0; k < n; ++k) envelope_sample(v.envelopes[op], o.levels, steps[op]);
      const double e = v.envelopes[op].level;
      double g = 0.0;
      if (o.on && e > 0.0 && level[op] > 0.0) {
        std::array<double, 3>& cache = v.gain_cache[op];
        // Skips the power function while the envelope rests. Amplitude modulation is applied after
        // the store, so the cached gain stays free of the LFO.
        if (e == cache[0] && level[op] == cache[1]) {
          g = cache[2];
        } else {
          g = gain_of(e, level[op]);
          cache = {e, level[op], g};
        }
        if (amp_depth > 0.0 && o.ams > 0.0)
          g *= std::pow(10.0, -0.75 * (unipolar * amp_depth * (o.ams / 3.0) * 45.0) / 20.0);
      }
      gains[op] = g;
    }
    const double chunk_hz =
        v.current_hz *
        std::exp2((sensitivity * pitch_depth * lfo * 200.0 + offset + pelloran_pitch_env_cents(v.pitch_envelope.level)) /
                  1200.0);
    // A new or retriggered voice has no earlier chunk to ramp from, so pitch and gains start at
    // this chunk's values.
    const bool first = v.counter == 0;
    const double start_hz = first ? chunk_hz : v.last_chunk_hz;
    const std::array<double, 6> start_gains = first ? gains : v.last_gains;
    for (std::size_t i = 0; i < n; ++i) {
      if (v.fading) {
        v.fade_gain -= fade_step;
        if (v.fade_gain <= 0.0) {
          v.done = true;
          break;
        }
      }
      // Runs from 1/n to exactly 1, so the last sample meets the values the next chunk starts
      // from.
      const double t = static_cast<double>(i + 1) / dn;
      const double hz = start_hz + (chunk_hz - start_hz) * t;
      const double inc = hz / sr;
      double sum = 0.0;
      for (std::size_t op = 6; op-- > 0;) {
        double m = 0.0;
        for (std::size_t src = 0; src < 6; ++src)
          if ((algorithm.modulators[op] >> src) & 1u) m += v.outputs[src];
        // A modulator output of 1 shifts the phase by two full cycles.
        double theta = 4.0 * std::numbers::pi * m;
        if (has_feedback && op == fb_into) theta += feedback * (v.feedback[0] + v.feedback[1]);
        v.phases[op] += inc * factor[op];
        if (v.phases[op] >= 1.0) v.phases[op] -= std::floor(v.phases[op]);
        const double gain = start_gains[op] + (gains[op] - start_gains[op]) * t;
        // A silent operator skips the table, but its phase has already moved on, so it returns in
        // step.
        const double y = gain <= 0.0 ? 0.0 : gain * table_sine(table, v.phases[op] + theta / (2.0 * std::numbers::pi));
        v.outputs[op] = y;
        // Stored after use, so feedback always works from earlier samples; the sum of the last two
        // is what shifts the phase.
        if (op == fb_from) {
          v.feedback[1] = v.feedback[0];
          v.feedback[0] = y;
        }
        if ((algorithm.carriers >> op) & 1u) sum += y;
      }
      const double y = carrier_scale * sum * (v.fading ? v.fade_gain : 1.0);
      out[start + i] += static_cast<float>(y);
      peak = std::max(peak, std::fabs(y));
      // Covers the block's last 64 samples, or all of a shorter block.
      if (start + i + 64 >= frames) recent_peak = std::max(recent_peak, std::fabs(y));
      ++v.counter;
    }
    v.last_gains = gains;
    v.last_chunk_hz = chunk_hz;
    start += n;
  }
  v.peak = peak;
  if (v.held || v.fading || v.done) return;
  // Only carriers that are on with a level above 0 keep a released voice alive, and only until
  // their release stage ends.
  bool sounding = false;
  for (std::size_t op = 0; op < 6; ++op)
    if (((algorithm.carriers >> op) & 1u) && p.operators[op].on && v.envelopes[op].stage <= 4 && level[op] > 0.0)
      sounding = true;
  if (sounding) return;
  // Below -100 dB the voice can stop at once. Otherwise, for example when a fourth level above 0
  // leaves a steady tone, it fades over 30 ms from the next call, which avoids a click.
  if (recent_peak < 0.00001) v.done = true;
  else v.fading = true;
}

}  // namespace vesk::engine
