#include "engine/voices/vesk58/effect_chain.h"
#include "engine/voices/vesk58/voice_osc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/dsp/dsp_math.h"
#include "engine/dsp/phase_steps.h"
#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr double kPi = std::numbers::pi;

float peak_of(StereoBus b, std::size_t n) noexcept {
  return std::max(dsp::peak_magnitude(b.left, n), dsp::peak_magnitude(b.right, n));
}

// A send stage runs while its input sounds and for one second (the rate in samples) after both its
// input and its output fell silent; a sleeping stage keeps its state. The pedal and the tape echo
// never fall below their own hiss and bias, so their output counts as silent below -60 dB (the
// spring, which has no noise of its own, below 1e-6); otherwise a stage that ran once would never
// sleep, and its hiss would never end.
constexpr float kSilentOut[3] = {0.001f, 0.000001f, 0.001f};

bool stage_awake(const Vesk58Fx& fx, int stage, float send_peak) noexcept {
  return send_peak > 0.0f || static_cast<double>(fx.silent[stage]) <= fx.sample_rate;
}
void stage_count(Vesk58Fx& fx, int stage, float send_peak, float out_peak, std::size_t n) noexcept {
  if (send_peak > 0.0f || out_peak > kSilentOut[stage]) fx.silent[stage] = 0;
  else fx.silent[stage] += n;
}

void apply_settings(Vesk58Fx& fx, const MasterFxSettings& s) noexcept {
  if (fx.applied && fx.cache == s) return;
  const FxControlValues v = fx_control_values(s);
  for (PedalUnit& d : fx.dist) {
    d.set_control("dist", v.dist);
    d.set_control("color_mix_h", v.color_mix_h);
    d.set_control("color_mix_l", v.color_mix_l);
    d.set_control("level", v.level);
  }
  const struct {
    const char* name;
    double value;
  } echo_controls[] = {{"mode_selector", 0.0},          {"repeat_rate", v.repeat_rate}, {"intensity", v.intensity},
                       {"echo_volume", v.echo_volume},  {"instrument_volume", 1.0},     {"mic_volume", 0.0},
                       {"mic_volume_2", 0.0}};
  for (const auto& c : echo_controls) {
    if (!std::isfinite(c.value)) continue;  // a control that is not a number keeps its value
    fx.echo.set_control(c.name, std::clamp(c.value, 0.0, 1.0));
    fx.echo.recompute();
  }
  fx.cache = s;
  fx.applied = true;
  ++fx.applies;
}

double master_lfo(MasterFilterState& m, const MasterFxSettings& s, double rate, bool want_value = true) noexcept {
  double v = 0.0;
  if (want_value) switch (s.g_lfo_wave) {
    case 0: v = std::sin(2.0 * kPi * m.lfo_phase); break;
    case 1: v = 1.0 - 4.0 * std::abs(m.lfo_phase - 0.5); break;
    case 2: v = 2.0 * m.lfo_phase - 1.0; break;
    case 3: v = m.lfo_phase < 0.5 ? 1.0 : -1.0; break;
    default: v = m.sh_value; break;
  }
  m.lfo_phase += s.g_lfo_rate / rate;
  if (m.lfo_phase >= 1.0) {
    m.lfo_phase -= 1.0;
    m.sh_state = xorshift32(m.sh_state);
    m.sh_value = unit_noise(m.sh_state);
  }
  return v;
}

void master_env(MasterFilterState& m, const MasterFxSettings& s, double rate, double dec, double rel) noexcept {
  switch (m.stage) {
    case 1:
      m.env += 1.0 / std::max(s.g_fenv_a * rate, 1.0);
      if (m.env >= 1.0) {
        m.env = 1.0;
        m.stage = 2;
      }
      break;
    case 2: m.env += (s.g_fenv_s - m.env) * dec; break;
    case 3:
      m.env -= m.env * rel;
      if (m.env < 0.00001) {
        m.env = 0.0;
        m.stage = 0;
      }
      break;
    default: break;
  }
}

double svf_tick(double x, double g, double k, double& s1, double& s2, std::uint32_t type) noexcept {
  const double h = 1.0 / (1.0 + g * (k + g));
  const double band = h * s1 + g * h * (x - s2);
  const double low = s2 + g * h * s1 + g * g * h * (x - s2);
  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  return type == 0 ? low : type == 1 ? band : x - k * band - low;
}

double master_decay_share(double seconds, double rate) noexcept {
  return 1.0 - std::exp(-4.6 / std::max(seconds * rate, 1.0));
}

// A transparent master filter still runs its envelope and LFO (their phases carry on), but it
// filters nothing and keeps no state. An idle envelope leaves only the LFO's phase steps.
void master_steps(MasterFilterState& m, const MasterFxSettings& s, double rate, std::size_t n) noexcept {
  std::size_t i = 0;
  if (m.stage != 0) {
    const double dec = master_decay_share(s.g_fenv_d, rate), rel = master_decay_share(s.g_fenv_r, rate);
    for (; i < n; ++i) {
      const std::uint64_t before = std::bit_cast<std::uint64_t>(m.env);
      const bool sustained = m.stage == 2;
      master_env(m, s, rate, dec, rel);
      master_lfo(m, s, rate, false);
      // An envelope that has ended, or a sustained one whose step no longer changes it (the same sum
      // every sample), stays as it is: the rest of the block moves the LFO's phase alone.
      if (m.stage == 0 || (sustained && std::bit_cast<std::uint64_t>(m.env) == before)) {
        ++i;
        break;
      }
    }
  }
  if (i < n) {
    const double inc = s.g_lfo_rate / rate;  // the step master_lfo takes, the same quotient each time
    std::uint32_t wraps = 0;
    m.lfo_phase = dsp::phase_steps(m.lfo_phase, inc, n - i, wraps);
    // Each wrap draws the next sample-and-hold value; only the last one drawn is held.
    for (std::uint32_t w = 0; w < wraps; ++w) {
      m.sh_state = xorshift32(m.sh_state);
      m.sh_value = unit_noise(m.sh_state);
    }
  }
  m.s1[0] = m.s1[1] = m.s2[0] = m.s2[1] = 0.0;
}

bool master_transparent(const MasterFxSettings& s, double rate) noexcept {
  return s.g_fenv_amt == 0.0 && s.g_lfo_amt == 0.0 && master_filter_transparent(s, rate);
}

void master_filter(Vesk58Fx& fx, const MasterFxSettings& s, StereoBus out, std::size_t n) noexcept {
  MasterFilterState& m = fx.master;
  const double rate = fx.sample_rate;
  if (master_transparent(s, rate)) {
    master_steps(m, s, rate, n);
    return;
  }
  const double dec = master_decay_share(s.g_fenv_d, rate), rel = master_decay_share(s.g_fenv_r, rate);
  const double res = std::clamp(s.g_f_res, 0.0, 1.0);
  const double q = std::clamp(0.7071067811865476 + 3.2928932188134525 * res * res, 0.5, 10.0);
  const double k = 1.0 / q;
  const double top = std::min(0.45 * rate, 20000.0);
  const double spread_up = std::exp2(s.g_f_spread), spread_down = std::exp2(-s.g_f_spread);
  for (std::size_t i = 0; i < n; ++i) {
    master_env(m, s, rate, dec, rel);
    const double lfo = master_lfo(m, s, rate);
    const double mult = std::exp2(s.g_fenv_amt * m.env + s.g_lfo_amt * lfo);
    const double cut[2] = {dsp::clamp_tolerant(s.g_f_cutoff * spread_up * mult, 20.0, top),
                           dsp::clamp_tolerant(s.g_f_cutoff * spread_down * mult, 20.0, top)};
    double w = 1.0;
    if (s.g_f_type == 0) {
      const double sl = std::clamp(std::log2(18000.0 / std::max(std::min(cut[0], cut[1]), 1.0)), 0.0, 1.0);
      w = sl * sl * (3.0 - 2.0 * sl);
    }
    float* ch[2] = {out.left, out.right};
    for (int c = 0; c < 2; ++c) {
      const double g = prewarp(dsp::clamp_tolerant(cut[c], 5.0, 0.45 * rate), rate);
      const double x = ch[c][i];
      const double y = svf_tick(x, g, k, m.s1[c], m.s2[c], s.g_f_type);
      ch[c][i] = static_cast<float>(w * y + (1.0 - w) * x);
    }
  }
}

}  // namespace

FxControlValues fx_control_values(const MasterFxSettings& s) noexcept {
  const double drive = std::clamp(s.fx_dist_drive, 0.0, 10.0), tone = std::clamp(s.fx_dist_tone, 0.0, 10.0);
  return {drive / 10.0,
          tone / 10.0,
          (10.0 - tone) / 10.0,
          0.5,
          (10.0 - s.fx_delay_time) / 10.0,
          s.fx_delay_feedback / 10.0,
          s.fx_delay_mix};
}

std::unique_ptr<Vesk58Fx> vesk58_fx_setup(double sample_rate) {
  const double rate = (std::isfinite(sample_rate) && sample_rate > 0.0) ? sample_rate : 44100.0;
  auto fx = std::make_unique<Vesk58Fx>();
  fx->sample_rate = rate;
  fx->echo.build(static_cast<float>(rate));
  for (PedalUnit& d : fx->dist) d.build(static_cast<float>(rate));
  fx->spring = spring_tank_new(rate);
  // The stages start asleep: a send that was never used costs nothing and adds no hiss.
  for (std::size_t& c : fx->silent) c = static_cast<std::size_t>(rate) + 1;
  return fx;
}

bool master_filter_transparent(const MasterFxSettings& s, double rate) noexcept {
  if (s.g_f_type != 0 || s.g_fenv_amt != 0.0 || s.g_lfo_amt != 0.0) return false;
  const double top = std::min(0.45 * rate, 20000.0);
  const double up = dsp::clamp_tolerant(s.g_f_cutoff * std::exp2(s.g_f_spread), 20.0, top);
  const double down = dsp::clamp_tolerant(s.g_f_cutoff * std::exp2(-s.g_f_spread), 20.0, top);
  return up >= 18000.0 && down >= 18000.0;
}

void vesk58_fx_process(Vesk58Fx& fx, const MasterFxSettings& s, StereoBus dry, StereoBus const sends[3],
                       StereoBus out, std::size_t n) noexcept {
  apply_settings(fx, s);
  std::copy(dry.left, dry.left + n, out.left);
  std::copy(dry.right, dry.right + n, out.right);

  // Distortion: the processed send goes into the dry-bus buffer's place in the send itself.
  {
    const StereoBus send = sends[0];
    const float in_peak = peak_of(send, n);
    if (stage_awake(fx, 0, in_peak)) {
      PedalUnit::process_pair(fx.dist[0], send.left, fx.dist[1], send.right, n);
      const float mix = static_cast<float>(s.fx_dist_mix * 3.5);
      for (std::size_t i = 0; i < n; ++i) {
        out.left[i] += send.left[i] * mix;
        out.right[i] += send.right[i] * mix;
      }
      stage_count(fx, 0, in_peak, peak_of(send, n), n);
    } else {
      for (PedalUnit& d : fx.dist) d.glide(n);  // asleep, the knobs still reach their set places
    }
  }
  // Spring.
  {
    const StereoBus send = sends[1];
    const float in_peak = peak_of(send, n);
    if (stage_awake(fx, 1, in_peak)) {
      const double drive = std::pow(10.0, s.fx_spring_drive / 20.0);
      const double mix = std::clamp(s.fx_spring_mix, 0.0, 1.0);
      // The pressure holds over the block: a retuning happens before its first sample or not at all.
      if (n > 0 && std::abs(s.fx_spring_pressure - fx.spring.last_pressure) > 1e-9)
        spring_tank_tune(fx.spring, s.fx_spring_pressure);
      const double out_peak = spring_tank_mix(fx.spring, drive, mix, send.left, send.right, out.left, out.right, n);
      stage_count(fx, 1, in_peak, static_cast<float>(out_peak), n);
    }
  }
  // Tape echo, mono.
  {
    const StereoBus send = sends[2];
    const float in_peak = peak_of(send, n);
    if (stage_awake(fx, 2, in_peak)) {
      float out_peak = 0.0f;
      constexpr std::size_t kChunk = 64;
      float mono[kChunk], wet[kChunk];
      for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t m = std::min(kChunk, n - at);
        for (std::size_t i = 0; i < m; ++i) mono[i] = (send.left[at + i] + send.right[at + i]) * 0.5f;
        fx.echo.process_run(mono, wet, m);
        // The peak apart from the sums (the largest magnitude is the same in any order), so that both
        // run in vector lanes instead of a compare chained through every sample.
        out_peak = std::max(out_peak, dsp::peak_magnitude(wet, m));
        for (std::size_t i = 0; i < m; ++i) {
          out.left[at + i] += wet[i];
          out.right[at + i] += wet[i];
        }
      }
      stage_count(fx, 2, in_peak, out_peak, n);
    } else {
      fx.echo.glide_heads(n);  // asleep, the heads still reach the set time before the next echo
    }
  }
  master_filter(fx, s, out, n);
}

bool vesk58_fx_idle(Vesk58Fx& fx, const MasterFxSettings& s, std::size_t n) noexcept {
  for (int stage = 0; stage < 3; ++stage)
    if (stage_awake(fx, stage, 0.0f)) return false;
  // A closed filter whose integrators hold nothing gives 0 for 0 as a transparent one does. After a
  // tail they do not reach 0 but circle at the bottom of the double range (about 1e-307), far below
  // anything the float output, or a later float input, can carry: the idle steps clear them.
  constexpr double kAtRest = 1e-300;
  const MasterFilterState& m = fx.master;
  const bool at_rest = std::abs(m.s1[0]) < kAtRest && std::abs(m.s1[1]) < kAtRest && std::abs(m.s2[0]) < kAtRest &&
                       std::abs(m.s2[1]) < kAtRest;
  if (!at_rest && !master_transparent(s, fx.sample_rate)) return false;
  apply_settings(fx, s);
  for (PedalUnit& d : fx.dist) d.glide(n);
  fx.echo.glide_heads(n);
  master_steps(fx.master, s, fx.sample_rate, n);
  return true;
}

void bus_sum(const PartChannels& p, StereoBus out, std::size_t lo, std::size_t hi) noexcept {
  for (std::size_t i = lo; i < hi; ++i) {
    out.left[i] = p.a_left[i] + p.b_left[i];
    out.right[i] = p.a_right[i] + p.b_right[i];
  }
}

void bus_weighted_sum(const PartChannels& p, float ga, float gb, StereoBus out, std::size_t lo,
                      std::size_t hi) noexcept {
  for (std::size_t i = lo; i < hi; ++i) {
    out.left[i] = p.a_left[i] * ga + p.b_left[i] * gb;
    out.right[i] = p.a_right[i] * ga + p.b_right[i] * gb;
  }
}

void send_bus(const PartChannels& p, const ControlsSnapshot& snap, int n, StereoBus out, std::size_t lo,
              std::size_t hi) noexcept {
  auto level = [n](const PartSettings& s) {
    return static_cast<float>(n == 0 ? s.send_dist : n == 1 ? s.send_spring : s.send_delay);
  };
  bus_weighted_sum(p, level(snap.parts[0]), level(snap.parts[1]), out, lo, hi);
}

}  // namespace vesk::engine::vesk58
