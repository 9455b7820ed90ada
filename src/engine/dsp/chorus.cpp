/*
 * Mixes an input with copies of itself read from a ring at a slowly moving, fractional delay. The
 * two chorus steps write and advance their line before reading, whereas the ensemble writes, reads
 * its taps and advances last, so each has its own reader with a different idea of where the newest
 * sample lies. Delays are clamped before a read so that both interpolated samples stay within the
 * ring. LFO phases live in the caller's state and move once per processed sample.
 */
#include "engine/dsp/chorus.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// A write-then-advance ring: delay d ≥ 1 reads between i = floor(d) and i + 1 steps before the newest.
double read_chorus(const ChorusLine& line, double d) noexcept {
  const std::uint64_t len = line.buffer.size();
  // The index already points past the newest sample; adding len before subtracting keeps the
  // unsigned value from going below zero when index is 0.
  const std::uint64_t newest = (line.index + len - 1) % len;
  const double fi = std::floor(d);
  const double f = d - fi;
  // A NaN delay (a NaN depth or rate) weighs whatever it reads by NaN: read at 0 rather than convert it.
  const std::uint64_t i = std::isnan(fi) ? 0 : static_cast<std::uint64_t>(fi);
  // With len 4, newest 1 and i 3 this reads (1 + 4 − 3) % 4 = 2, the oldest sample.
  const double a = line.buffer[(newest + len - i % len) % len];
  const double b = line.buffer[(newest + len - (i + 1) % len) % len];
  return (1.0 - f) * a + f * b;
}

void write_chorus(ChorusLine& line, double x) noexcept {
  line.buffer[line.index] = static_cast<float>(x);
  if (++line.index == line.buffer.size()) line.index = 0;
}

double read_ensemble(const EnsembleState& s, double d) noexcept {
  const double fi = std::floor(d);
  const double f = d - fi;
  const std::uint64_t i = std::isnan(fi) ? 0 : static_cast<std::uint64_t>(fi);  // as read_chorus
  // The index still marks the sample just written, and the mask folds an unsigned subtraction that
  // passes zero back into the 8192 slots.
  const double a = s.buffer[(s.index - i) & 8191u];
  const double b = s.buffer[(s.index - i - 1) & 8191u];
  return (1.0 - f) * a + f * b;
}

// Maps a phase to a triangle between 0 and 1: 0 gives 0, 0.25 gives 0.5 and 0.5 gives 1.
double sweep(double p) noexcept {
  const double tri = 1.0 - 4.0 * std::fabs(dsp::frac(p) - 0.5);
  return tri * 0.5 + 0.5;
}

}  // namespace

ChorusLine chorus_line_new(std::size_t length) {
  ChorusLine c;
  // Four samples at least keep the upper delay limit, len − 2, above the lower limit of 1.
  c.buffer.assign(std::max<std::size_t>(length, 4), 0.0f);
  return c;
}

std::pair<double, double> engine_chorus_step(ChorusLine& line, double x, double rate_hz, double depth,
                                             double sr) noexcept {
  write_chorus(line, x);
  line.phase = dsp::frac(line.phase + std::fmax(rate_hz, 0.0) / sr);
  const double len = static_cast<double>(line.buffer.size());
  // At 44100 Hz and full depth the delay swings between 1.3 and 5.7 ms, about 57 to 251 samples.
  const double d = clamp_tolerant(
      sr * (clamp_tolerant(depth, 0.0, 1.0) * 0.0022 * std::sin(dsp::kTwoPi * line.phase) + 0.0035), 1.0, len - 2.0);
  const double v = read_chorus(line, d);
  // The delayed signal enters the two sides with opposite signs, so it cancels when they are
  // summed to mono.
  return {(x + v) * 0.70710678, (x - v) * 0.70710678};
}

std::pair<double, double> engine_chorus_mod_step(ChorusLine& line, bool lfo1, bool lfo2, double x,
                                                 double sr) noexcept {
  write_chorus(line, x);
  if (!lfo1 && !lfo2) return {x, x};
  // Both phases advance even if one LFO is off, so switching it on later joins a running cycle.
  line.phase = dsp::frac(line.phase + 0.513 / sr);
  line.phase2 = dsp::frac(line.phase2 + 0.863 / sr);
  double g = 0.0;
  int h = 0;
  if (lfo1) g += std::sin(dsp::kTwoPi * line.phase), ++h;
  if (lfo2) g += std::sin(dsp::kTwoPi * line.phase2), ++h;
  const double len = static_cast<double>(line.buffer.size());
  // Dividing by the number of active LFOs holds the swing to 1.1 ms either way, with one or both
  // on.
  const double d = clamp_tolerant(sr * (g * 0.0011 / h + 0.0035), 1.0, len - 2.0);
  const double v = read_chorus(line, d);
  return {(x + v) * 0.70710678, (x - v) * 0.70710678};
}

EnsembleOut engine_ensemble_step(EnsembleState& s, std::uint64_t mode, float input, double amount) noexcept {
  // Returns before touching the ring or phases, so they keep their contents while the effect is
  // bypassed.
  if (mode < 1 || mode > 3) return {input, 0.0};
  const double a = clamp_tolerant(amount, 0.0, 1.0);
  const double sr = s.sample_rate;
  s.buffer[s.index & 8191u] = input;
  auto tap = [&](double lo, double hi, double phase) {
    // The cap of 8190 lets the second interpolation point reach 8191 steps back, the oldest slot.
    return read_ensemble(s, clamp_tolerant(sr * (lo + (hi - lo) * sweep(phase)), 1.0, 8190.0));
  };
  double wet = 0.0;
  if (mode == 1) {
    const double rate = 3.7 * a + 0.3;
    s.phase[0] = dsp::frac(s.phase[0] + rate / sr);
    s.phase[1] = dsp::frac(s.phase[1] + 2.0 * rate / sr);
    wet = (tap(s.mode1_lo, s.mode1_hi, s.phase[0]) + tap(s.mode1_lo, s.mode1_hi, s.phase[1])) / 2.0;
  } else if (mode == 2) {
    s.phase[0] = dsp::frac(s.phase[0] + 0.4 / sr);
    const double lo = s.mode2_a_lo + (s.mode2_b_lo - s.mode2_a_lo) * a;
    const double hi = s.mode2_a_hi + (s.mode2_b_hi - s.mode2_a_hi) * a;
    wet = tap(lo, hi, s.phase[0]);
  } else {
    const double rate = 3.25 * a + 0.25;
    // One common rate preserves whatever offsets the three phases have on entry.
    for (double& p : s.phase) p = dsp::frac(p + rate / sr);
    wet = (tap(s.mode3_lo, s.mode3_hi, s.phase[0]) + tap(s.mode3_lo, s.mode3_hi, s.phase[1]) +
           tap(s.mode3_lo, s.mode3_hi, s.phase[2])) / 3.0;
  }
  s.index = (s.index + 1) & 8191u;
  return {static_cast<float>(input * 0.5 + wet * 0.5), wet * 0.5};
}

}  // namespace vesk::engine
