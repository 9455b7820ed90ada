// The KR-20 sections, one frame at a time: the keyboard, the modulation generator, the two VCOs, the
// noise, the mixer, the two envelope generators, the sample-and-hold, the high- and low-pass filters,
// the VCA, the external signal processor and the output. A section reads the others through the
// frame's bus; a cord into one of its jacks replaces the internal connection.
#include <algorithm>
#include <cmath>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/modular/module_step.h"

namespace vesk::engine {
namespace {

double white(std::uint32_t& seed) noexcept { return dsp::lcg_white(dsp::lcg_next(seed)); }

double decibel_gain(double db) noexcept { return dsp::db_gain_above(db, -59.5); }

// Gain of a filter integrator for a cutoff f. The upper clamp stays short of half the rate, where
// the tangent would run to infinity; at 0.49 it is about 31.8.
double tuned(double f, double rate) noexcept { return std::tan(dsp::kPi * std::clamp(f / rate, 1e-5, 0.49)); }

void kr20_keyboard(NodeFrame& n, const PatchFrame& f) noexcept {
  NodeState& s = n.state;
  const double pedal = n.connected[0] ? n.in[0] : 0.0;
  const double porta = n.control(0);
  // The gliding pitch lives in kv[0] and the last pedal level in kv[1].
  double& memory = s.kv[0];
  if (porta > 0.0) {
    // Time constant of a quarter of the portamento control in seconds: 12000 frames for 1 at 48000
    // Hz. The lower limit of 1 keeps the step from passing the target.
    memory += (f.bus.note_cv - memory) / std::fmax(f.rate * porta * 0.25, 1.0);
    if (std::fabs(f.bus.note_cv - memory) < 1e-7) memory = f.bus.note_cv;
  } else {
    memory = f.bus.note_cv;
  }
  // A pedal press restarts the two-frame trigger. In this section seed is a countdown, not a noise
  // seed; module_state_start also sets it to 2.
  if (pedal > 0.5 && s.kv[1] <= 0.5) s.seed = 2;  // the trigger counter
  s.kv[1] = pedal;
  n.out[0] = memory;
  n.out[1] = s.seed > 0 ? 1.0 : 0.0;
  if (s.seed > 0) --s.seed;
  n.out[2] = std::fmax(pedal, f.bus.patch_gate) > 0.5 ? 1.0 : 0.0;
}

void modulation(NodeFrame& n, const PatchFrame& f) noexcept {
  NodeState& s = n.state;
  // The input bends the rate in octaves, and the result stays between 0.01 and 200 Hz.
  const double hz = std::clamp(std::fmax(n.control(0), 0.01) * std::exp2(n.in[0]), 0.01, 200.0);
  double& phase = s.kv[0];
  phase += hz / f.rate;
  if (phase >= 1.0) {
    phase -= std::floor(phase);
    // Drawn once per cycle, at the wrap, and held until the next.
    s.kv[1] = white(s.seed);  // a stepped random wave
  }
  n.out[0] = 1.0 - 4.0 * std::fabs(phase - 0.5);
  n.out[1] = phase < 0.5 ? 1.0 : -1.0;
  const double w = std::round(n.control(1));
  // Selects saw, triangle or square for 0, 1 and 2; other values give the stepped random wave.
  n.out[2] = w == 0.0 ? 2.0 * phase - 1.0 : (w == 1.0 ? n.out[0] : (w == 2.0 ? n.out[1] : s.kv[1]));
}

// Serves both oscillators. Only the second has sync and ring modulation, both fed by the first
// through the bus, and only the first has pulse width control.
void vco(NodeFrame& n, const PatchFrame& f, bool second) noexcept {
  enum { kMgmod, kEgmod, kPitch, kFreq, kSync, kPw, kPwm, kWave, kRing };
  NodeState& s = n.state;
  const Kr20Bus& b = f.bus;
  // All terms are octaves: master tune comes in cents, full modulation adds up to half an octave
  // and a full envelope two.
  double e = b.key_cv + b.master_tune / 1200.0 + 0.5 * b.modulation * n.control(kMgmod) + 2.0 * b.eg1 * n.control(kEgmod);
  if (n.connected[0]) e += n.in[0];
  // The second oscillator is tuned in semitones around middle C, while the first takes its
  // frequency from a control in Hz.
  const double base = second ? 261.6256 * std::exp2(n.control(kPitch) / 12.0)
                             : std::fmax(n.control(kFreq), 1.0) * 0.9985709923664123;
  const double hz = dsp::clamp_tolerant(base * f.pitch_factor * std::exp2(e), 0.0, 0.45 * f.rate);
  const double inc = std::fmin(hz / f.rate, 0.5);
  double& phase = s.kv[0];
  // Sync clears the phase before the increment, so it reads inc on that frame. It does not set
  // this oscillator's own wrap output.
  if (second && n.control(kSync) >= 0.5 && b.vco1_wrap > 0.5) phase = 0.0;
  phase += inc;
  double wrap = 0.0;
  if (phase >= 1.0) {
    phase -= std::floor(phase);
    wrap = 1.0;
  }
  // With the width at 0.5, full modulation of -1 to 1 sweeps it from 0.05 to 0.95.
  const double pw = second ? 0.5 : std::clamp(n.control(kPw) + 0.45 * n.control(kPwm) * b.modulation, 0.05, 0.95);
  const double w = std::round(n.control(kWave));
  double wave;
  if (w == 0.0) {
    wave = 1.0 - 4.0 * std::fabs(phase - 0.5);
  } else if (w == 1.0) {
    wave = (2.0 * phase - 1.0) - polyblep(phase, inc);
  } else if (w == 2.0) {
    // The pulse has two jumps to smooth, one up at phase 0 and one down at pw. The second call
    // gets the phase counted from the falling edge: with pw 0.3, phase 0.4 becomes 0.1.
    wave = (pw > phase ? 1.0 : -1.0) + polyblep(phase, inc) - polyblep(dsp::frac(phase + 1.0 - pw), inc);
  } else {
    wave = white(s.seed);
  }
  n.out[0] = wave;
  n.out[1] = second ? wave * b.vco1_out : 0.0;
  n.out[2] = wrap;
  // The feed carries the ring product in place of the plain wave when the switch is on.
  n.out[3] = second && n.control(kRing) >= 0.5 ? wave * b.vco1_out : wave;
}

// Both generators share these stages. The first goes through delay and attack, then stays at its
// peak until release; the second goes through attack, hold, decay and sustain.
void envelope(NodeFrame& n, const PatchFrame& f, bool second) noexcept {
  enum { kDelay, kAttack, kHold, kDecay, kRelease, kSustain };
  enum : std::uint8_t { kIdle, kDelayStage, kAttackStage, kHoldStage, kDecayStage, kSustainStage, kReleaseStage };
  NodeState& s = n.state;
  double& level = s.kv[0];
  double& timer = s.kv[1];
  double& previous = s.kv[2];
  const double g = n.connected[0] ? n.in[0] : f.bus.key_gate;
  if (g <= 0.5) {
    // A falling gate releases from any active stage, even from the delay or a half-finished
    // attack.
    if (previous > 0.5 && s.stage != kIdle) {
      s.stage = kReleaseStage;
      timer = 0.0;
    }
  } else if (previous <= 0.5) {
    // The level is not cleared, so a new gate during a release climbs from where the level stands.
    s.stage = !second && n.control(kDelay) > 0.0 ? kDelayStage : kAttackStage;
    timer = 0.0;
  }
  previous = g;
  const double dt = 1.0 / f.rate;
  switch (s.stage) {
    case kDelayStage:
      timer += dt;
      if (n.control(kDelay) <= timer) {
        s.stage = kAttackStage;
        timer = 0.0;
      }
      break;
    case kAttackStage:
      // Linear rise: 0.01 seconds at 48000 Hz adds 1/480 per frame. The minimum time avoids a
      // division by zero.
      level += dt / std::fmax(n.control(kAttack), 0.001);
      if (level >= 1.0) {
        level = 1.0;
        timer = 0.0;
        s.stage = second ? kHoldStage : kSustainStage;
      }
      break;
    case kHoldStage:
      timer += dt;
      if (n.control(kHold) <= timer) s.stage = kDecayStage;
      break;
    case kDecayStage: {
      const double sus = std::clamp(n.control(kSustain), 0.0, 1.0);
      // exp(-6.9078) is about 0.001, so the distance to the sustain shrinks to a thousandth within
      // the decay time. The snap below ends an approach that would otherwise only creep closer.
      level = sus + (level - sus) * std::exp(-6.9078 / (f.rate * std::fmax(n.control(kDecay) * f.wear->decay_time_scale, 0.005)));
      if (std::fabs(level - sus) < 1e-4) {
        level = sus;
        s.stage = kSustainStage;
      }
      break;
    }
    case kSustainStage:
      // The second generator follows its sustain control while the gate is held; the first keeps
      // the 1.0 left by the attack.
      if (second) level = std::clamp(n.control(kSustain), 0.0, 1.0);
      break;
    case kReleaseStage:
      level *= std::exp(-6.9078 / (f.rate * std::fmax(n.control(kRelease), 0.005)));
      if (level < 1e-4) {
        level = 0.0;
        s.stage = kIdle;
      }
      break;
    default: break;
  }
  n.out[0] = level;
}

// One state-variable stage with damping k: band and low outputs, the memories saturating near
// self-oscillation.
struct SvfOut {
  double band, low;
};
// g comes from tuned. s1 and s2 are the caller's memories and must belong to one stage only, since
// each call advances them by a frame.
SvfOut svf(double& s1, double& s2, double x, double g, double k) noexcept {
  const double a1 = 1.0 / (g * (g + k) + 1.0);
  const double a2 = g * a1;
  const double d = x - s2;
  const double b = a1 * s1 + a2 * d;
  const double l = s2 + a2 * s1 + g * a2 * d;
  s1 = 2.0 * b - s1;
  s2 = 2.0 * l - s2;
  // With damping this low or negative the memories could grow without end; tanh holds them within
  // -1 to 1.
  if (k < 0.05) {
    s1 = std::tanh(s1);
    s2 = std::tanh(s2);
  }
  return {b, l};
}

void filters(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kHpcut, kLpcut, kHppeak, kLppeak, kEgint, kHpmg, kLpmg, kKbd };
  NodeState& s = n.state;
  const Kr20Bus& b = f.bus;
  // The trace of noise gives a self-oscillating filter something to start from, as zero input on
  // zero memories would stay zero for good.
  const double x = (n.connected[0] ? n.in[0] : b.mixer) + white(s.seed) * 1e-6;
  const double env = 4.0 * n.control(kEgint) * b.eg1;
  // Keyboard tracking moves only the high-pass cutoff, while the envelope moves both by the same
  // number of octaves.
  const double hp = dsp::clamp_tolerant(
      n.control(kHpcut) * std::exp2(env + n.control(kKbd) * b.key_cv + 2.0 * n.control(kHpmg) * b.modulation + 2.0 * n.in[1]),
      10.0, 0.45 * f.rate);
  const double lp = dsp::clamp_tolerant(
      n.control(kLpcut) * std::exp2(env + 2.0 * n.control(kLpmg) * b.modulation + 2.0 * n.in[2]), 10.0, 0.45 * f.rate);
  const auto damping = [&](double peak) {
    const double p = std::clamp(peak * (1.0 - f.wear->resonance_skew), 0.0, 1.0);
    // Peak 0 gives damping 1.4 and 0.96 gives 0. Full peak works out at about -0.058 and is held
    // at -0.03, slightly negative, so the stage oscillates and relies on the tanh in svf.
    return std::fmax((1.0 - p / 0.96) * 1.4, -0.03);
  };
  const double khp = damping(n.control(kHppeak)), klp = damping(n.control(kLppeak));
  const SvfOut h = svf(s.kv[0], s.kv[1], x, tuned(hp, f.rate), khp);
  // The input minus the damped band and the low output is the high-pass signal; it feeds the
  // low-pass stage, so h has to be computed first.
  const SvfOut l = svf(s.kv[2], s.kv[3], x - khp * h.band - h.low, tuned(lp, f.rate), klp);
  n.out[0] = l.low;
}

void processor(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kLevel, kThresh, kFreq, kExt };
  NodeState& s = n.state;
  const double gain = decibel_gain(n.control(kLevel));
  // Without a cord, the switch feeds the instrument's last output back into the processor;
  // otherwise the input is silent.
  const double in = n.connected[0] ? gain * n.in[0] : (n.control(kExt) >= 0.5 ? gain * f.bus.last_output : 0.0);
  const SvfOut bp = svf(s.kv[0], s.kv[1], in, tuned(std::clamp(n.control(kFreq), 50.0, 12000.0), f.rate), 1.0);
  double& e = s.kv[2];
  // The follower rises with a time of 2 ms and falls with 60 ms.
  const double t = std::fabs(bp.band) > e ? 0.002 : 0.06;
  e += (std::fabs(bp.band) - e) * dsp::smoothing_coefficient(t, f.rate);
  const double th = decibel_gain(n.control(kThresh));
  // The gate opens above the threshold and closes only below 0.8 of it, so a level hovering near
  // it does not chatter: for 0.1 it closes under 0.08. The 1e-5 floor keeps it shut in silence
  // even at the lowest threshold.
  if (th < e && e > 1e-5) {
    s.flag = 1;
  } else if (e < 0.8 * th || e <= 1e-5) {
    s.flag = 0;
  }
  // Pitch to voltage: the period between rising zero crossings of the band while the gate is on.
  double& count = s.kv[4];
  double& pitch = s.kv[5];
  count += 1.0;
  if (bp.band > 0.0 && s.kv[3] <= 0.0 && count > 1.0 && s.flag != 0) {
    const double r = f.rate / count;
    // Each period moves the pitch halfway to the measured octave, with middle C as 0: from 0, a
    // tone an octave above gives 0.5, then 0.75. Rates of 20 Hz or less are dropped, such as a
    // first period that spans the silence before the gate opened.
    if (r > 20.0 && std::isfinite(r)) pitch += (std::clamp(std::log2(r / 261.6256), -5.0, 5.0) - pitch) * 0.5;
    count = 0.0;
  }
  s.kv[3] = bp.band;
  if (s.flag == 0) pitch *= 0.999;
  n.out[0] = std::fmin(e, 1.0);
  n.out[1] = s.flag != 0 ? pitch : 0.0;
  n.out[2] = s.flag != 0 ? 1.0 : 0.0;
}

}  // namespace

// Runs one frame of one section. second_vco matters to the oscillator kind alone.
void kr20_section_step(ModuleKind kind, bool second_vco, NodeFrame& n, const PatchFrame& f) noexcept {
  const Kr20Bus& b = f.bus;
  switch (kind) {
    case ModuleKind::kKr20Keyboard: kr20_keyboard(n, f); break;
    case ModuleKind::kKr20Mg: modulation(n, f); break;
    case ModuleKind::kKr20Vco: vco(n, f, second_vco); break;
    case ModuleKind::kKr20Noise: n.out[0] = white(n.state.seed); break;
    case ModuleKind::kKr20Mixer: n.out[0] = 0.6 * (b.vco1_feed * n.control(0) + b.vco2_feed * n.control(1)); break;
    case ModuleKind::kKr20Eg1: envelope(n, f, false); break;
    case ModuleKind::kKr20Eg2: envelope(n, f, true); break;
    case ModuleKind::kKr20Sh:
      // Samples on the rising edge of the modulation square; kv[1] holds its last level and kv[0]
      // the sample. The noise is the source when no cord is plugged in.
      if (b.modulation_square > 0.5 && n.state.kv[1] <= 0.5) n.state.kv[0] = n.connected[0] ? n.in[0] : b.noise;
      n.state.kv[1] = b.modulation_square;
      n.out[0] = n.state.kv[0];
      break;
    case ModuleKind::kKr20Filters: filters(n, f); break;
    case ModuleKind::kKr20Vca: {
      double m = n.control(0) + n.control(1) * b.eg2;
      if (n.connected[1]) m += 0.2 * n.in[1];
      // Modulation scales the level instead of adding to it: at full depth and -1 the factor is 0,
      // and at +1 it doubles, up to the limit of 1.
      const double a = std::clamp(std::fmax(m, 0.0) * (n.control(2) * b.modulation + 1.0), 0.0, 1.0);
      n.out[0] = (n.connected[0] ? n.in[0] : b.vcf) * (f.wear->vca_bleed + a);
      break;
    }
    case ModuleKind::kKr20Esp: processor(n, f); break;
    case ModuleKind::kKr20Output: {
      double y = decibel_gain(n.control(0)) * b.vca;
      constexpr double r = 1.0 - 0.8;  // 0.19999999999999996 in f64, as the limiter's knee is written
      // Soft limiter: up to 0.8 the signal passes unchanged, beyond it bends towards 1 with its
      // sign kept. An input of 1.0 gives 0.8 + 0.2 * tanh(1), about 0.952.
      if (std::fabs(y) > 0.8) y = std::copysign(0.8 + r * std::tanh((std::fabs(y) - 0.8) / r), y);
      // Here dropout silences the output jack as well as the patch's sample.
      n.out[0] = f.dropout ? 0.0 : y;
      *f.sample = n.out[0];
      break;
    }
    default: break;
  }
}

}  // namespace vesk::engine
