/*
 * Runs dry stereo sums through a modulated chorus, a cross-fed delay and a soft-limited output,
 * one sample at a time. fennok_effects_reserve sets the ring capacity, and fennok_effects_restart
 * must then size the rings and set the rate before fennok_effects_step, which divides by that rate
 * and wraps on the ring lengths. fennok_effect_block gives delays in samples, so it needs the same
 * rate as the restart.
 */
#include "engine/voices/fennok/fennok_effects.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/voices/fennok/fennok_voice.h"

namespace vesk::engine {
namespace {

std::size_t chorus_size(double r) noexcept { return static_cast<std::size_t>(std::floor(0.03 * r)) + 8; }
// The longest delay target is 0.693 r, which leaves about 0.01 r for the swing.
std::size_t delay_size(double r) noexcept { return static_cast<std::size_t>(std::floor(0.703 * r)) + 8; }

// A tap d samples behind the last written sample (position w − 1), interpolated toward the older one.
double tap(const std::vector<float>& ring, std::uint64_t w, double d) noexcept {
  const std::size_t n = ring.size();
  if (!std::isfinite(d)) d = 1.0;
  // The upper limit keeps the older neighbour inside the ring: at d = n − 2 it lands on w, the
  // oldest sample, so a tap must be read before w is overwritten.
  d = dsp::clamp_tolerant(d, 1.0, static_cast<double>(n) - 2.0);
  const double fl = std::floor(d);
  const std::size_t whole = static_cast<std::size_t>(fl);
  const double f = d - fl;
  // Adding n first keeps the unsigned index from wrapping below zero. With n = 10, w = 3 and d =
  // 2.25, a is 0, b is 9 and the weights are 0.75 and 0.25.
  const std::size_t a = (w + n - 1 - whole) % n;
  const std::size_t b = (w + 2 * n - 2 - whole) % n;
  return (1.0 - f) * ring[a] + f * ring[b];
}

}  // namespace

void fennok_effects_reserve(FennokEffects& f, double most_rate) {
  f.chorus.reserve(chorus_size(most_rate));
  f.delay_left.reserve(delay_size(most_rate));
  f.delay_right.reserve(delay_size(most_rate));
}

bool fennok_effects_restart(FennokEffects& f, double r) noexcept {
  const bool room = chorus_size(r) <= f.chorus.capacity() && delay_size(r) <= f.delay_left.capacity() &&
                    delay_size(r) <= f.delay_right.capacity();
  // At least 3 samples, so that tap's limits 1 and n − 2 stay in order.
  f.chorus.assign(room ? chorus_size(r) : std::max<std::size_t>(f.chorus.size(), 3), 0.0f);
  f.delay_left.assign(room ? delay_size(r) : std::max<std::size_t>(f.delay_left.size(), 3), 0.0f);
  // Both delay lines share one write index, so their lengths must match.
  f.delay_right.assign(f.delay_left.size(), 0.0f);
  f.rate = r;
  f.chorus_write = f.delay_write = 0;
  f.chorus_phase = f.delay_phase = f.delay_smooth = 0.0;
  return room;
}

FennokEffectBlock fennok_effect_block(const FennokParams& p, double r) noexcept {
  return {dsp::clamp_tolerant(r * p.delay_time, 1.0, 0.693 * r), 0.007 * r, 0.004 * r * p.chorus_depth,
          0.002 * r * p.delay_depth};
}

std::pair<double, double> fennok_effects_step(FennokEffects& f, const FennokParams& p, const FennokEffectBlock& b,
                                              double ld, double rd) noexcept {
  const double r = f.rate;
  f.chorus_phase += p.chorus_rate / r;
  f.chorus_phase -= std::floor(f.chorus_phase);
  const double a = dsp::kTwoPi * f.chorus_phase;
  // One mono ring feeds both sides; sine and cosine put their sweeps a quarter cycle apart. At
  // 48000 Hz and depth 1 the delay runs from 144 to 528 samples.
  const double cl = tap(f.chorus, f.chorus_write, b.chorus_base + b.chorus_swing * std::sin(a));
  const double cr = tap(f.chorus, f.chorus_write, b.chorus_base + b.chorus_swing * std::cos(a));
  // Only the left tap feeds back, and the clamp bounds what the loop can store.
  f.chorus[f.chorus_write] = static_cast<float>(dsp::clamp_tolerant((ld + rd) / 2.0 + cl * p.chorus_feedback, -4.0, 4.0));
  f.chorus_write = (f.chorus_write + 1) % f.chorus.size();
  const double m = p.chorus_mix;
  const double l = cl * m + ld * (1.0 - m);
  const double rr = cr * m + rd * (1.0 - m);
  if (f.delay_smooth <= 0.0) f.delay_smooth = b.delay_target;
  // Glides by 0.05 percent of the gap per sample, so a changed delay time leaves about 37 percent
  // of the gap after 2000 samples.
  f.delay_smooth += (b.delay_target - f.delay_smooth) * 0.0005;
  f.delay_phase += p.delay_rate / r;
  f.delay_phase -= std::floor(f.delay_phase);
  const double d = f.delay_smooth + b.delay_swing * std::sin(dsp::kTwoPi * f.delay_phase);
  const double dl = tap(f.delay_left, f.delay_write, d);
  const double dr = tap(f.delay_right, f.delay_write, d);
  // Each line stores the other's tap, so echoes change sides; both taps are read before either
  // write.
  f.delay_left[f.delay_write] = static_cast<float>(dsp::clamp_tolerant(l * p.delay_send + dr * p.delay_feedback, -4.0, 4.0));
  f.delay_right[f.delay_write] = static_cast<float>(dsp::clamp_tolerant(rr * p.delay_send + dl * p.delay_feedback, -4.0, 4.0));
  f.delay_write = (f.delay_write + 1) % f.delay_left.size();
  return {dsp::soft_knee((l + dl) * p.volume, 0.6, 0.37), dsp::soft_knee((rr + dr) * p.volume, 0.6, 0.37)};
}

}  // namespace vesk::engine
