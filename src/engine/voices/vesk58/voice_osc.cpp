#include "engine/voices/vesk58/voice_osc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine::vesk58 {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double frac(double x) noexcept { return x - std::floor(x); }

double decay_share(double sr, double seconds) noexcept { return 1.0 - std::exp(-4.6 / std::max(sr * seconds, 1.0)); }

void step_envelope(double& value, std::uint8_t& stage, double att, double dec, double sustain, double rel) noexcept {
  switch (stage) {
    case kAttack:
      value += att;
      if (value >= 1.0) {
        value = 1.0;
        stage = kDecaySustain;
      }
      break;
    case kDecaySustain: value += (sustain - value) * dec; break;
    case kRelease:
      value -= value * rel;
      if (value < 0.0001) {
        value = 0.0;
        stage = kIdle;
      }
      break;
    default: break;
  }
}

double next_noise(std::uint32_t& state) noexcept {
  state = xorshift32(state);
  return unit_noise(state);
}

}  // namespace

std::uint32_t xorshift32(std::uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

double poly_blep(double t, double d) noexcept {
  if (d <= 0.0) return 0.0;
  if (t < d) {
    const double x = t / d;
    return 2.0 * x - x * x - 1.0;
  }
  if (t > 1.0 - d) {
    const double u = (t - 1.0) / d;
    return u * u + 2.0 * u + 1.0;
  }
  return 0.0;
}

PartDerived derive_part(const PartSettings& s, double sr) noexcept {
  PartDerived d;
  d.sr = sr;
  d.fenv_att = 1.0 / std::max(sr * s.fenv_a, 1.0);
  d.fenv_dec = decay_share(sr, s.fenv_d);
  d.fenv_rel = decay_share(sr, s.fenv_r);
  d.aenv_att = 1.0 / std::max(sr * s.aenv_a, 1.0);
  d.aenv_dec = decay_share(sr, s.aenv_d);
  d.aenv_rel = decay_share(sr, s.aenv_r);
  for (int i = 0; i < kSupersawCount; ++i) {
    const double t = kSupersawTable[static_cast<std::size_t>(i)];
    d.ss_ratio[static_cast<std::size_t>(i)] = std::exp2(t * s.osc1_ss_detune * 45.0 / 1200.0);
    const double k = t * s.osc1_ss_spread;
    d.ss_left[static_cast<std::size_t>(i)] = (1.0 - std::max(k, 0.0)) / 12.0;
    d.ss_right[static_cast<std::size_t>(i)] = (1.0 + std::min(k, 0.0)) / 12.0;
  }
  d.pw = std::clamp(s.osc1_pw, 0.05, 0.95);
  d.lfo_inc = s.lfo_rate / sr;
  d.fine1 = s.osc1_fine / 100.0;
  d.fine2 = s.osc2_fine / 100.0;
  d.mix_norm = 1.0 / std::max(s.mix_osc1 + s.mix_osc2 + s.mix_noise, 1.0);
  d.lfo_used = s.lfo_pitch != 0.0 || s.lfo_filter != 0.0 || s.lfo_amp != 0.0;
  return d;
}

VoiceSampleOut vesk58_voice_sample(VoiceOscState& v, const PartSettings& s, const PartDerived& d) noexcept {
  const double sr = d.sr;
  // 1. LFO: the phase steps first; a wrap draws a new sample-and-hold value. Its value only matters
  // when some amount uses it (it is finite, so times 0 it adds nothing).
  v.lfo_phase += d.lfo_inc;
  if (v.lfo_phase >= 1.0) {
    v.lfo_phase -= 1.0;
    v.sh_state = xorshift32(v.sh_state);
    v.sh_value = unit_noise(v.sh_state);
  }
  double lfo = 0.0;
  if (d.lfo_used) {
    const double ph = v.lfo_phase;
    switch (s.lfo_wave) {
      case 0: lfo = std::sin(kTwoPi * ph); break;
      case 1: lfo = 1.0 - 4.0 * std::abs(frac(ph + 0.25) - 0.5); break;
      case 2: lfo = 2.0 * ph - 1.0; break;
      case 3: lfo = ph < 0.5 ? 1.0 : -1.0; break;
      default: lfo = v.sh_value; break;
    }
  }
  // 2. Envelopes.
  step_envelope(v.fenv_value, v.fenv_stage, d.fenv_att, d.fenv_dec, s.fenv_s, d.fenv_rel);
  step_envelope(v.aenv_value, v.aenv_stage, d.aenv_att, d.aenv_dec, s.aenv_s, d.aenv_rel);

  // 3. Pitch and increments.
  const double lfo_pitch = lfo * s.lfo_pitch * 2.0 + v.detune_cents / 100.0;
  const double base = s.tuning_offset + v.pitch + lfo_pitch - 69.0;
  const double e1 = base + s.osc1_coarse + d.fine1;
  const double e2 = base + s.osc2_coarse + d.fine2;
  if (e1 != v.key1 || e2 != v.key2 || sr != v.key_sr) {
    v.key1 = e1;
    v.key2 = e2;
    v.key_sr = sr;
    v.dt1 = std::clamp(440.0 * std::exp2(e1 / 12.0) / sr, 0.0, 0.45);
    v.dt2 = std::clamp(440.0 * std::exp2(e2 / 12.0) / sr, 0.0, 0.45);
  }
  const double dt1 = v.dt1, dt2 = v.dt2;

  // 4. Oscillator 1.
  const double fm = s.osc2_link == 3 ? s.osc2_depth * 0.5 * v.osc2_last : 0.0;
  double left1 = 0.0, right1 = 0.0;
  const double t = frac(v.osc1_phase + fm);
  switch (s.osc1_wave) {
    case 0: left1 = 2.0 * t - 1.0 - poly_blep(t, dt1); break;
    case 1:
    case 2: {
      const double w = s.osc1_wave == 2 ? 0.5 : d.pw;
      left1 = (t < w ? 1.0 : -1.0) + poly_blep(t, dt1) - poly_blep(frac(t + 1.0 - w), dt1);
      break;
    }
    case 3: left1 = 1.0 - 4.0 * std::abs(t - 0.5); break;
    case 4: left1 = std::sin(kTwoPi * (v.osc1_phase + fm)); break;
    case 5: left1 = next_noise(v.noise_state); break;
    default: {
      // The twelve saws side by side (branch-free, so the compiler can run them as vectors); their sum
      // is taken in table order afterwards.
      std::array<double, kSupersawCount> pos;
      if (fm == 0.0) {
        pos = v.supersaw_phases;
      } else {
        for (std::size_t i = 0; i < kSupersawCount; ++i) pos[i] = frac(fm + v.supersaw_phases[i]);
      }
      if (dt1 != v.ss_dt || s.osc1_ss_detune != v.ss_detune) {
        v.ss_dt = dt1;
        v.ss_detune = s.osc1_ss_detune;
        for (std::size_t i = 0; i < kSupersawCount; ++i) {
          v.ss_inc[i] = std::min(std::max(dt1 * d.ss_ratio[i], 0.0), 0.45);
          v.ss_inv[i] = v.ss_inc[i] > 0.0 ? 1.0 / v.ss_inc[i] : 0.0;
        }
      }
      std::array<double, kSupersawCount> saw;
      for (std::size_t i = 0; i < kSupersawCount; ++i) {
        const double di = v.ss_inc[i];
        const double ss = pos[i];
        const double x = ss * v.ss_inv[i], u = (ss - 1.0) * v.ss_inv[i];
        const double head = 2.0 * x - x * x - 1.0, tail = u * u + 2.0 * u + 1.0;
        // At most one edge applies (an increment stays below 0.5); a zero increment has no edge.
        const double blep = (ss < di ? head : 0.0) + (ss > 1.0 - di ? tail : 0.0);
        saw[i] = 2.0 * ss - 1.0 - blep;  // the 1/12 is in the pan weights
        const double next = v.supersaw_phases[i] + di;
        v.supersaw_phases[i] = next >= 1.0 ? next - 1.0 : next;
      }
      // Left and right sums side by side, as four partial sums of three saws each (short chains).
      using V2 = double __attribute__((vector_size(16)));
      V2 part[4] = {};
      for (std::size_t i = 0; i < kSupersawCount; ++i) part[i % 4] += V2{d.ss_left[i], d.ss_right[i]} * saw[i];
      const V2 sum = (part[0] + part[1]) + (part[2] + part[3]);
      left1 = sum[0];
      right1 = sum[1];
      break;
    }
  }
  if (s.osc1_wave != 6) right1 = left1;
  double p1 = v.osc1_phase + dt1;
  const bool wrapped = p1 >= 1.0;
  if (wrapped) p1 -= 1.0;
  v.osc1_phase = p1;
  if (wrapped && s.osc2_link == 1) v.osc2_phase = 0.0;

  // 5. Oscillator 2.
  const double t2 = v.osc2_phase;
  double o2 = 0.0;
  switch (s.osc2_wave) {
    case 0: o2 = 2.0 * t2 - 1.0 - poly_blep(t2, dt2); break;
    case 1: o2 = (t2 < 0.5 ? 1.0 : -1.0) + poly_blep(t2, dt2) - poly_blep(frac(t2 + 0.5), dt2); break;
    case 2: o2 = 1.0 - 4.0 * std::abs(t2 - 0.5); break;
    case 3: o2 = std::sin(kTwoPi * t2); break;
    default: o2 = next_noise(v.noise_state); break;
  }
  double p2 = t2 + dt2;
  if (p2 >= 1.0) p2 -= 1.0;
  v.osc2_phase = p2;
  v.osc2_last = o2;

  // 6. Link, 7. noise, 8. mixer.
  if (s.osc2_link == 2) {
    const double depth = s.osc2_depth;
    o2 = (1.0 - depth) * o2 + (left1 + right1) * 0.5 * o2 * 1.5 * depth;
  }
  const double n = s.mix_noise > 0.0 ? next_noise(v.noise_state) : 0.0;
  VoiceSampleOut out;
  out.left = (left1 * s.mix_osc1 + o2 * s.mix_osc2 + n * s.mix_noise) * d.mix_norm;
  out.right = (right1 * s.mix_osc1 + o2 * s.mix_osc2 + n * s.mix_noise) * d.mix_norm;

  // 9. Results.
  out.cutoff_offset = v.fenv_value * s.f_env * 5.0 + (v.pitch - 60.0) * (1.0 / 12.0) * s.f_key + lfo * s.lfo_filter * 2.0;
  const double env = s.amp_mode ? (v.gate ? 1.0 : 0.0) : v.has_ext_amp ? v.ext_amp : v.aenv_value;
  out.amplitude = (1.0 - s.amp_vel + s.amp_vel * v.velocity) * env * (1.0 - s.lfo_amp * 0.25 * (1.0 - lfo));
  out.pitch = v.pitch + lfo_pitch + s.tuning_offset;
  return out;
}

}  // namespace vesk::engine::vesk58
