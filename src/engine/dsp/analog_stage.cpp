#include "engine/dsp/analog_stage.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

constexpr double kDiodeScale = 0.0465336;  // voltage scale of one diode

struct Taps {
  double c[32];
  Taps() noexcept {
    for (int k = 0; k < 32; ++k) {
      const double x = 2.0 * k - 31.0;
      const double w = 0.42 + 0.5 * std::cos(dsp::kPi * x / 32.0) + 0.08 * std::cos(dsp::kTwoPi * x / 32.0);
      c[k] = w * std::sin(dsp::kPi * x / 2.0) / (dsp::kPi * x);
    }
  }
};

const Taps& taps() noexcept {
  static const Taps t;
  return t;
}

}  // namespace

const double* halfband_taps() noexcept { return taps().c; }

Oversampler engine_oversampler_new(std::uint32_t requested) noexcept {
  Oversampler o;
  o.factor = requested >= 4 ? 4 : requested < 2 ? 1 : 2;
  return o;
}

void engine_halfband_up(HalfbandUp& f, float x, float& first, float& second) noexcept {
  f.history.push(x);
  const float* h = f.history.run();
  const double* c = taps().c;
  double sum = 0.0;
  for (int k = 0; k < 32; ++k) sum += c[k] * h[k];
  first = h[16];
  second = static_cast<float>(2.0 * sum);
}

float engine_halfband_down(HalfbandDown& f, float first, float second) noexcept {
  f.first.push(first);
  f.second.push(second);
  const float* h = f.first.run();
  const double* c = taps().c;
  double sum = 0.5 * f.second.run()[16];
  for (int k = 0; k < 32; ++k) sum += c[k] * h[k];
  return static_cast<float>(sum);
}

double diode_forward_voltage(std::int32_t type, float custom) noexcept {
  switch (type) {
    case 0: return 0.6;
    case 1: return 0.3;
    case 2: return 0.25;
    case 3: return 1.7;
    default: return custom;
  }
}

ClipperStage clipper_stage_new(const DiodeStage& d, double sample_rate, std::uint32_t factor) noexcept {
  ClipperStage s;
  const double vf = diode_forward_voltage(d.diode_type, d.custom_forward_voltage);
  const double is = 0.001 / (std::exp(vf / kDiodeScale) - 1.0);
  // A string of n diodes: saturation current is and voltage scale n × one diode's; none conducts nothing.
  auto string_of = [is](std::uint32_t n, double& current, double& scale) {
    current = n > 0 ? is : 0.0;
    scale = n > 0 ? n * kDiodeScale : kDiodeScale;
  };
  string_of(d.forward_diodes, s.is1, s.vt1);
  string_of(d.reverse_diodes, s.is2, s.vt2);
  s.r = d.resistance;
  s.oversampler = engine_oversampler_new(factor);
  s.cn = static_cast<double>(d.capacitance) * sample_rate * s.oversampler.factor;
  s.v = 0.0;
  return s;
}

double analog_stage_newton(ClipperStage& s, double x) noexcept {
  const double vref = s.v;
  double v = s.v;
  for (int it = 0; it < 8; ++it) {
    const double e1 = std::exp(std::clamp(v / s.vt1, -60.0, 60.0));
    const double e2 = std::exp(std::clamp(-v / s.vt2, -60.0, 60.0));
    const double f = (x - v) / s.r - s.is1 * (e1 - 1.0) + s.is2 * (e2 - 1.0) - s.cn * (v - vref);
    const double fp = -1.0 / s.r - s.is1 * e1 / s.vt1 - s.is2 * e2 / s.vt2 - s.cn;
    const double delta = f / fp;
    v -= dsp::clamp_tolerant(delta, -0.5, 0.5);
    if (std::fabs(delta) < 1e-9) break;
  }
  if (!std::isfinite(v)) v = 0.0;
  s.v = v;
  return v;
}

float engine_analog_stage_solve(ClipperStage& s, float x) noexcept {
  Oversampler& o = s.oversampler;
  switch (o.factor) {
    case 1:
      return static_cast<float>(analog_stage_newton(s, x));
    case 2: {
      float a, b;
      engine_halfband_up(o.up_a, x, a, b);
      const float sa = static_cast<float>(analog_stage_newton(s, a));
      const float sb = static_cast<float>(analog_stage_newton(s, b));
      return engine_halfband_down(o.down_a, sa, sb);
    }
    default: {
      float a, b, c, d, e, f;
      engine_halfband_up(o.up_a, x, a, b);
      engine_halfband_up(o.up_b, a, c, d);
      engine_halfband_up(o.up_b, b, e, f);
      const float sc = static_cast<float>(analog_stage_newton(s, c));
      const float sd = static_cast<float>(analog_stage_newton(s, d));
      const float se = static_cast<float>(analog_stage_newton(s, e));
      const float sf = static_cast<float>(analog_stage_newton(s, f));
      const float lo = engine_halfband_down(o.down_b, sc, sd);
      const float hi = engine_halfband_down(o.down_b, se, sf);
      return engine_halfband_down(o.down_a, lo, hi);
    }
  }
}

}  // namespace vesk::engine
