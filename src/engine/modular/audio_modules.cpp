// The general module kinds that make and shape sound, one frame at a time.
#include <algorithm>
#include <cmath>

#include "engine/dsp/biquad_design.h"
#include "engine/dsp/dsp_math.h"
#include "engine/modular/module_step.h"

namespace vesk::engine {
namespace {

// Pitch terms are added as octaves and turned into a frequency by one exp2; the phase runs from 0
// to 1 and all waves are computed from it.
void oscillator(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kFreq, kRange, kFine, kFm, kPrange, kPw, kWave };
  NodeState& s = n.state;
  const double cv = n.connected[0] ? n.in[0] : f.default_pitch;
  const double fm = n.in[1] * n.control(kFm);
  // Switch positions 0, 1 and 2 shift by -2, 0 and +2 octaves.
  const double shift = n.has(kPrange) ? (std::round(n.control(kPrange)) - 1.0) * 2.0 : 0.0;
  const double hz = dsp::clamp_tolerant(
      f.pitch_factor * n.control(kFreq) * std::exp2(fm + cv + shift + n.control(kRange) + n.control(kFine) / 1200.0), 0.0,
      0.45 * f.rate);
  const double inc = hz / f.rate;
  // A sync edge sets the phase to one increment, as if it had been zero a frame earlier.
  s.phase = rising(s.prev_sync, n.in[2]) ? inc : s.phase + inc;
  if (s.phase >= 1.0) s.phase -= std::floor(s.phase);
  s.prev_sync = n.in[2];
  const double p = s.phase;
  const double pw = std::clamp(n.control(kPw), 0.05, 0.95);
  // The order is the numbering of the wave control: sine, triangle, saw, square, pulse.
  const double waves[5] = {std::sin(dsp::kTwoPi * p), 4.0 * std::fabs(p - 0.5) - 1.0, 2.0 * p - 1.0, p < 0.5 ? 1.0 : -1.0,
                           p < pw ? 1.0 : -1.0};
  n.out[0] = waves[0];
  n.out[1] = waves[1];
  n.out[2] = waves[2];
  n.out[3] = waves[3];
  // The saw jack carries the selected wave (the sine without a wave control) unless the wave is the saw.
  const double w = std::round(n.control(kWave));
  // The range test guards the array index: a wave number outside 0 to 4, or not a number, leaves
  // the saw.
  if (!(n.has(kWave) && w == 2.0)) n.out[2] = !n.has(kWave) ? waves[0] : (w >= 0.0 && w <= 4.0 ? waves[static_cast<int>(w)] : waves[2]);
}

void noise(NodeFrame& n) noexcept {
  NodeState& s = n.state;
  const double white = dsp::lcg_white(dsp::lcg_next(s.seed));
  // A one-pole low-pass that moves 5 % of the way to the new white value each frame; the colour
  // control fades from white to this.
  s.memory += (white - s.memory) * 0.05;
  const double c = std::clamp(n.control(0), 0.0, 1.0);
  n.out[0] = n.control(1) * (white * (1.0 - c) + c * 4.0 * s.memory);
}

void filter_bank(NodeFrame& n) noexcept {
  // The end bands share a frequency with their neighbours but use design kinds 0 and 2 instead of
  // 1.
  static constexpr double kBands[10] = {125, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 16000};
  double sum = 0.0;
  for (std::size_t i = 0; i < 10; ++i) {
    BiquadStage& b = n.state.biquads[i];
    // The rate comes from the node, not the frame, so module_state_start must have run first.
    engine_biquad_design(b.c, i == 0 ? 0 : (i == 9 ? 2 : 1), kBands[i], 2.0, n.state.rate);
    sum += biquad_stage_step(b, n.in[0]) * n.control(i);
  }
  n.out[0] = sum;
}

void filter(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kCut, kRange, kEnv, kCv, kKey, kEmph, kMode };
  const double x = n.in[0] + n.in[1];
  // Exponent in octaves: an envelope input of 0.5 at full depth adds 2, which takes a 1000 Hz
  // cutoff to 4000 Hz.
  const double e = n.control(kRange) + 4.0 * n.control(kEnv) * n.in[2] + 4.0 * n.control(kCv) * n.in[3] +
                   n.control(kKey) * n.in[4];
  const double fc = dsp::clamp_tolerant(n.control(kCut) * std::exp2(e), 10.0, 0.45 * f.rate);
  const double q = resonance_law_q((1.0 - f.wear->resonance_skew) * n.control(kEmph));
  // fmax turns a mode that is not a number into 0, which keeps the integer cast below defined;
  // mode 4 wraps to 1.
  const double m = std::fmax(std::round(n.control(kMode)), 0.0);
  const auto mode = static_cast<std::uint64_t>(std::fmod(m, 3.0));
  BiquadStage& a = n.state.biquads[0];
  BiquadStage& b = n.state.biquads[1];
  engine_biquad_design(a.c, mode, fc, q, f.rate);
  // Both stages share coefficients but keep their own memory; in series they double the slope of
  // one.
  b.c = a.c;
  n.out[0] = biquad_stage_step(b, biquad_stage_step(a, x));
}

// The floor of -60 dB means the lowest gain is 0.001, not silence; -20 dB gives 0.1.
double decibels(double db) noexcept { return std::pow(10.0, std::fmax(db, -60.0) / 20.0); }

void plate_lpg(NodeFrame& n, const PatchFrame& f) noexcept {
  enum { kCv, kResp, kMode, kCut };
  NodeState& s = n.state;
  double v = std::clamp(n.in[1] * n.control(kCv) * 2.0, 0.0, 1.0);
  const double resp = n.control(kResp);
  // Only falls are slowed, a rise is taken at once. resp is the time constant in seconds: at 48000
  // Hz and 0.5 the gap shrinks to 1/e in 24000 frames.
  if (resp > 0.0 && v < s.level) v += std::exp(-1.0 / (std::fmax(f.rate, 1.0) * resp)) * (s.level - v);  // a slow fall
  s.level = v;
  const double mode = std::round(n.control(kMode));
  // Mode 0 parks the cutoff at the top so that only the level acts; in other modes a full control
  // opens the filter by three octaves.
  double fc = mode != 0.0 ? dsp::clamp_tolerant(n.control(kCut) * std::exp2(3.0 * v), 10.0, 0.45 * f.rate) : 0.45 * f.rate;
  fc = std::fmax(fc, 1.0);
  const double w = dsp::kTwoPi * std::fmin(fc, 0.45 * f.rate) / f.rate;
  const double alpha = std::sin(w) / 1.41421356;
  const double c = std::cos(w);
  const double b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
  // Both sums equal 2 - 2c, so k differs from 1 only by rounding; the threshold below avoids
  // dividing by a vanishing k.
  const double k = (b0 + b1 + b0) / (a0 + a1 + a2);  // unity gain at DC
  const double norm = std::fabs(k) > 1e-12 ? 1.0 / k : 1.0;
  BiquadStage& first = s.biquads[0];
  first.c = BiquadCoefs{b0 / a0 * norm, b1 / a0 * norm, b0 / a0 * norm, a1 / a0, a2 / a0};
  s.biquads[1].c = first.c;
  const double y = biquad_stage_step(s.biquads[1], biquad_stage_step(first, n.in[0]));
  // Mode 2 leaves the level out and is a pure filter; mode 0 is a pure amplifier, and the others
  // do both.
  n.out[0] = mode == 2.0 ? y : y * v;
}

}  // namespace

// Runs one frame of one node and writes its outputs; a kind not listed leaves the frame untouched.
void audio_module_step(ModuleKind kind, NodeFrame& n, const PatchFrame& f) noexcept {
  switch (kind) {
    case ModuleKind::kOscillator: oscillator(n, f); break;
    case ModuleKind::kNoise: noise(n); break;
    case ModuleKind::kRing: {
      // b fades from the first input alone at 0 to the product of both at 1.
      const double x = n.in[0] * n.control(0), y = n.in[1] * n.control(1), b = std::clamp(n.control(2), 0.0, 1.0);
      n.out[0] = b * x * y + (1.0 - b) * x;
      break;
    }
    case ModuleKind::kFilterBank: filter_bank(n); break;
    case ModuleKind::kMult:
      for (std::size_t k = 0; k < 4; ++k) {
        n.out[k] = n.in[0];
        n.out[4 + k] = n.in[1];
      }
      break;
    case ModuleKind::kMixer: {
      double sum = 0.0;
      for (std::size_t k = 0; k < 4; ++k) sum += n.in[k] * n.control(k);
      n.out[0] = n.control(4) * sum;
      n.out[1] = -n.out[0];
      break;
    }
    case ModuleKind::kFilter: filter(n, f); break;
    case ModuleKind::kVca: {
      const double g = n.has(0) ? decibels(n.control(0)) : 1.0;
      // Without a cord in the control jack the amplifier is fully open. With one, vca_bleed still
      // lets some signal through when the control is 0.
      const double c = n.connected[1] ? std::clamp(n.in[1] * n.control(1), 0.0, 4.0) : 1.0;
      n.out[0] = n.in[0] * g * (f.wear->vca_bleed + c);
      break;
    }
    case ModuleKind::kOutput: {
      // An unplugged right jack copies the left. Dropout silences the patch's sample only, while
      // the output jacks keep their signal.
      const double r = n.connected[1] ? n.in[1] : n.in[0];
      const double g = n.has(0) ? decibels(n.control(0)) : 1.0;
      n.out[0] = n.in[0] * g;
      n.out[1] = r * g;
      n.out[2] = (n.in[0] + r) * 0.5 * n.control(1);
      *f.sample = f.dropout ? 0.0 : (n.out[0] + n.out[1]) * 0.5;
      break;
    }
    case ModuleKind::kPlateLpg: plate_lpg(n, f); break;
    default: break;
  }
}

}  // namespace vesk::engine
