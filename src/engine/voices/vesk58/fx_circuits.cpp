#include "engine/voices/vesk58/fx_circuits.h"

#include <algorithm>
#include <cmath>

// Until the engine's shared pedal and tape-echo circuits are merged in, these adapters run a small
// circuit of their own with the same controls and the same bounds (pedal output saturates, the echo
// limits above 2), so the chain around them is complete and testable.

namespace vesk::engine::vesk58 {
namespace {
bool usable(double v) noexcept { return std::isfinite(v); }
float unit(double v) noexcept { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }
}  // namespace

void PedalUnit::build(float sample_rate) {
  rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
  *this = PedalUnit{};
  rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
}

void PedalUnit::set_control(std::string_view name, double value) noexcept {
  if (!usable(value)) return;
  if (name == "dist") dist_ = unit(value);
  else if (name == "color_mix_h") high_ = unit(value);
  else if (name == "color_mix_l") low_ = unit(value);
  else if (name == "level") level_ = unit(value);
}

void PedalUnit::process(const float* in, float* out, std::size_t n) noexcept {
  const float lp_coef = 1.0f - std::exp(-2.0f * 3.14159265f * 1200.0f / rate_);
  const float dc_coef = 1.0f - 2.0f * 3.14159265f * 20.0f / rate_;
  for (std::size_t i = 0; i < n; ++i) {
    smooth_dist_ += (dist_ - smooth_dist_) * 0.002f;
    const float gain = 1.0f + 80.0f * smooth_dist_ * smooth_dist_;
    const float clipped = std::tanh(gain * in[i]);
    lp_ += lp_coef * (clipped - lp_);
    const float tone = low_ * lp_ + high_ * (clipped - lp_);
    // DC blocker: the clipper's asymmetry must not leave an offset.
    const float y = tone - dc_in_ + dc_coef * dc_out_;
    dc_in_ = tone;
    dc_out_ = y;
    out[i] = std::tanh(2.0f * level_ * y);
  }
}

void TapeEchoUnit::build(float sample_rate) {
  rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
  std::size_t len = 1;
  while (len < static_cast<std::size_t>(rate_ * 0.7f) + 4) len <<= 1;
  line_.assign(len, 0.0f);
  mask_ = len - 1;
  write_ = 0;
  recompute();
  delay_ = delay_target_;
  echo_level_ = echo_volume_;
  dry_level_ = instrument_volume_;
}

void TapeEchoUnit::set_control(std::string_view name, double value) noexcept {
  if (!usable(value)) return;
  if (name == "repeat_rate") repeat_rate_ = unit(value);
  else if (name == "intensity") intensity_ = unit(value);
  else if (name == "echo_volume") echo_volume_ = unit(value);
  else if (name == "instrument_volume") instrument_volume_ = unit(value);
  else if (name == "mic_volume" || name == "mic_volume_2") mic_volume_ = unit(value);
}

void TapeEchoUnit::recompute() noexcept {
  // A faster repeat rate shortens the head distance: 0.6 s at 0, 0.06 s at 1.
  delay_target_ = rate_ * (0.6f - 0.54f * repeat_rate_);
  feedback_ = 0.95f * intensity_;
  tone_ = 1.0f - std::exp(-2.0f * 3.14159265f * 3500.0f / rate_);
}

float TapeEchoUnit::process(float input, float mic) noexcept {
  if (line_.empty()) return 0.0f;
  delay_ += (delay_target_ - delay_) * 0.0005f;
  echo_level_ += (echo_volume_ - echo_level_) * 0.001f;
  dry_level_ += (instrument_volume_ - dry_level_) * 0.001f;
  const float pos = static_cast<float>(write_) - delay_;
  const float fl = std::floor(pos);
  const float fr = pos - fl;
  const auto i0 = static_cast<std::size_t>(static_cast<long long>(fl)) & mask_;
  const float echo = line_[i0] + fr * (line_[(i0 + 1) & mask_] - line_[i0]);
  float fed = input + mic * mic_volume_ + feedback_ * std::tanh(echo);
  if (std::abs(fed) < 1e-18f) fed = 0.0f;
  line_[write_] = fed;
  write_ = (write_ + 1) & mask_;
  tone_state_ += tone_ * (echo - tone_state_);
  float y = input * dry_level_ + tone_state_ * echo_level_;
  const float m = std::abs(y);
  if (m > 2.0f) y = std::copysign(2.0f + std::tanh(m - 2.0f), y);
  return y;
}

}  // namespace vesk::engine::vesk58
