/*
 * Synthesises the drum parts one sample at a time, each from the time since its strike, its
 * parameters and the memory kept in its sounding part. Most combine swept tones, metallic squares
 * or filtered noise with a decay envelope, and the third parameter shapes attack, noise or tuning
 * as each part chooses. The table at the end ties each function to its part by position.
 */
#include "engine/voices/tobrin/tobrin_synths.h"

#include <cmath>

#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

double pitch(const SoundingPart& p) noexcept { return p.base_pitch * p.pitch_ratio; }

// The pitch starts at 3.15 times its resting value and drops in two stages: a 50 Hz part begins at
// 157.5 Hz and is near 58 Hz after 50 ms. The third parameter scales only the click, not the body.
double bd(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double f = pitch(p) * (1.0 + 1.9 * std::exp(-80.0 * t) + 0.25 * std::exp(-14.0 * t));
  const double body = std::tanh(1.6 * s.sine(f)) * part_env(t, q.decay);
  const double c = std::exp(-700.0 * t) * 0.3 * s.lp(4000.0, s.hp(1200.0, s.noise()));
  return 1.25 * body + q.third * (0.25 * std::exp(-2500.0 * t) + c);
}

double sd(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double g = pitch(p) * (1.0 + 0.6 * std::exp(-90.0 * t));
  const double p1 = s.phase(g), p2 = s.phase(1.83 * g);
  // 6.9078 is ln 1000, so the tone falls by 60 dB in 0.55 of the decay: 0.11 s for a decay of 0.2.
  // The 0.03 floor keeps very short decays from shrinking the divisor towards zero.
  const double tone = 0.9 * std::exp(-6.9078 * t / std::fmax(0.55 * q.decay, 0.03)) * (0.7 * part_tri(p1) + 0.45 * part_tri(p2));
  const double snap = 1.4 * part_env(t, 1.4 * q.decay) * s.hp(800.0, s.bp(2200.0, 0.8, s.noise())) * (0.8 * q.third + 0.5);
  return std::tanh(tone + snap);
}

double tom(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double g = 1.0 + 1.1 * std::exp(-45.0 * t);
  const double p1 = s.phase(g * pitch(p));
  // The second partial sits a fifth above the first, and the third parameter shifts it in
  // semitones: 12 doubles the ratio from 1.5 to 3. Both partials share the sweep g.
  const double p2 = s.phase(g * pitch(p) * 1.5 * std::exp2(q.third / 12.0));
  const double tone = std::tanh(1.3 * (0.3 * std::sin(dsp::kTwoPi * p2) + 0.8 * part_tri(p1)));
  const double noise = 0.35 * std::exp(-250.0 * t) * s.lp(2500.0, s.noise());
  return 0.9 * (noise + tone * part_env(t, q.decay));
}

// The clap and the hand clap: noise bursts at a spacing the third parameter tightens, then a tail.
double clap_like(SoundingPart& p, const PartParams& q, double t, double band, double spacing, double bursts) noexcept {
  PartSignals s(p);
  const double h = s.bp(band * p.pitch_ratio, 1.6, s.noise());
  // A third parameter of 0.5 keeps the given spacing; 0 widens it to 1.4 times and 1 tightens it
  // to 0.6.
  const double sp = spacing * (1.4 - 0.8 * q.third);
  const double b = t < bursts * sp ? std::exp(-400.0 * std::fmod(t, sp)) : 0.0;
  // The tail starts with the last burst, not after it: four bursts 11 ms apart end at 44 ms, and
  // the tail enters at 33 ms.
  const double tail = t >= (bursts - 1.0) * sp ? 0.8 * part_env(t - (bursts - 1.0) * sp, q.decay) : 0.0;
  return std::tanh(2.2 * h * (b + tail));
}
double cl(SoundingPart& p, const PartParams& q, double t) noexcept { return clap_like(p, q, t, 1100.0, 0.011, 4.0); }
double hp(SoundingPart& p, const PartParams& q, double t) noexcept { return clap_like(p, q, t, 1600.0, 0.007, 3.0); }

double ch(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double metal = obrel_metallic_squares(p, p.pitch_ratio);
  // One noise draw feeds both the steady hiss and the attack; the high-pass is run twice for a
  // steeper cut.
  const double n = s.noise();
  const double h = s.hp(8000.0, s.hp(8000.0, metal + 0.06 * n + 0.12 * q.third * std::exp(-600.0 * t) * n));
  return 5.0 * (h + 0.5 * s.bp(10500.0, 1.2, h)) * part_env(t, q.decay);
}

double oh(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double metal = obrel_metallic_squares(p, 1.045 * p.pitch_ratio);
  const double h = s.hp(6000.0, s.hp(6000.0, 0.8 * metal + (0.1 * q.third + 0.14) * s.noise()));
  // Mixing in an envelope with 1.6 times the decay gives the open hat a longer tail than its decay
  // setting alone.
  return 4.0 * (h + 0.4 * s.bp(9000.0, 1.0, h)) * (0.7 * part_env(t, q.decay) + 0.3 * part_env(t, 1.6 * q.decay));
}

double conga(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double tone = std::tanh(1.2 * s.sine(pitch(p) * (1.0 + 0.5 * std::exp(-70.0 * t)))) * part_env(t, q.decay);
  return tone + 0.5 * q.third * std::exp(-500.0 * t) * s.bp(1800.0, 1.0, s.noise());
}

double rs(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double p1 = s.phase(pitch(p));
  const double v = 0.6 * part_tri(p1) + 0.6 * s.sine(3.5 * pitch(p));
  const double i = (0.6 * q.third + 0.4) * std::exp(-900.0 * t) * s.hp(2500.0, s.noise());
  return 0.9 * (std::tanh(1.4 * v) * part_env(t, q.decay) + 0.6 * i);
}

double ri(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double metal = obrel_metallic_squares(p, 1.31 * p.pitch_ratio);
  // These partials scale with pitch_ratio only, so the part's base pitch does not move them.
  const double sines = 0.25 * s.sine(1240.0 * p.pitch_ratio) + 0.1 * s.sine(2938.8 * p.pitch_ratio);
  const double n = s.noise();
  const double x = metal + sines + 0.05 * n;
  double& x1 = s.take();
  double& n1 = s.take();
  double& h1 = s.take();
  const double k = pole(5000.0, p.rate) * (x1 + n - n1);
  const double h = pole(3000.0, p.rate) * (h1 + x - k);
  x1 = x;
  n1 = n;
  h1 = h;
  const double y = h + 0.3 * s.bp(6500.0, 0.9, h);
  return 0.7 * q.third * std::exp(-1500.0 * t) * k + y * (0.5 * part_env(t, q.decay) + 0.5 * part_env(t, 0.25 * q.decay));
}

double cr(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double metal = obrel_metallic_squares(p, 1.17 * p.pitch_ratio);
  const double n = s.noise();
  const double strike = 0.8 * q.third * std::exp(-900.0 * t) * s.hp(6000.0, n);
  const double h = s.hp(2500.0, 0.7 * metal + 0.5 * n);
  const double y = s.lp(12000.0, h) + 0.3 * s.bp(5000.0, 0.8, h);
  return 1.7 * (strike + y * (0.6 * part_env(t, q.decay) + 0.4 * part_env(t, 0.3 * q.decay)));
}

double rv(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double metal = obrel_metallic_squares(p, 1.17 * p.pitch_ratio);
  const double y = s.lp(12000.0, s.hp(2500.0, 0.7 * metal + (0.35 * q.third + 0.15) * s.noise()));
  const double d = q.decay;
  // A reversed swell: it rises as a square up to the decay time, then closes linearly in 5 ms.
  // With a decay of 0.4 s the level is 0.25 at 0.2 s, 1 at 0.4 s and 0.5 at 0.4025 s.
  const double shape = t < d ? (t / d) * (t / d) : std::fmax(1.0 - (t - d) / 0.005, 0.0);
  return 1.5 * y * shape;
}

double cb(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  const double sq = 0.5 * part_square(s, b) + 0.5 * part_square(s, 1.44 * b);
  const double y = 0.3 * sq + s.bp(1.2 * b, 1.4, sq);
  return std::tanh(1.4 * (y + 0.05 * q.third * std::exp(-500.0 * t) * s.noise())) * part_env(t, q.decay);
}

double tb(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  // A 45 Hz tremor on the noise, scaled by the pitch ratio, swings its level between 0.2 and 1.8
  // before the filters.
  const double wobble = s.sine(45.0 * p.pitch_ratio);
  const double h = s.hp(5500.0 * p.pitch_ratio, s.hp(5500.0 * p.pitch_ratio, s.noise() * (1.0 + 0.8 * wobble)));
  const double y = s.lp(13000.0, h) + 0.5 * s.bp(7200.0 * p.pitch_ratio, 1.5, h);
  return 1.3 * y * (q.third * std::exp(-250.0 * t) + part_env(t, q.decay));
}

// Order is the contract with the parts table; the two toms and the two congas share a function and
// differ through their part's pitch and parameters.
constexpr PartSynth kSynths[] = {bd, sd, tom, tom, cl, ch, oh, conga, conga, rs, ri, cr, rv, cb, tb, hp};

}  // namespace

std::span<const PartSynth> tobrin_part_synths() { return kSynths; }

}  // namespace vesk::engine
