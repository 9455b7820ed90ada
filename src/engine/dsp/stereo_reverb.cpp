/*
 * Runs one mono input through two banks of combs and all-passes whose line lengths differ by a
 * fixed spread, which is what sets left apart from right. Construction, reserve and restart take
 * their lengths from the same function, so they agree on each line's size. To change rate without
 * allocating, reserve for the highest rate first, then restart.
 */
#include "engine/dsp/stereo_reverb.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::engine {

namespace {
constexpr double kCombBase[4] = {1116, 1188, 1277, 1356};
constexpr double kAllPassBase[2] = {556, 441};

// A comb's gain makes its loop fall by 60 dB in decay seconds: 1116 samples at 44100 Hz and 1 s
// give 10^-0.0759, about 0.84. The cap keeps very long decays below unity feedback.
double run_channel(ReverbChannel& ch, double x, double decay, double sr) noexcept {
  const auto gain = [decay, sr](std::size_t length) noexcept {
    return std::fmin(0.998, std::pow(10.0, -3.0 * static_cast<double>(length) / (sr * decay)));
  };
  return comb_allpass_step(ch, 0.25 * x, 0.75, 0.25, gain, 0.5);
}
}  // namespace

// At 48000 Hz, base 1116 gives 1215 and, with spread 23, 1240. A NaN rate counts as 1.
std::uint64_t reverb_line_length(double base, std::uint64_t spread, double sample_rate) noexcept {
  const double r = std::fmax(sample_rate, 1.0) / 44100.0;
  const double len = std::round((base + static_cast<double>(spread)) * r);
  return len < 2.0 ? 2 : static_cast<std::uint64_t>(len);
}

ReverbChannel engine_reverb_buffers(double sample_rate, std::uint64_t spread) {
  ReverbChannel ch;
  for (int i = 0; i < 4; ++i) ch.combs[i].buffer.assign(reverb_line_length(kCombBase[i], spread, sample_rate), 0.0f);
  for (int i = 0; i < 2; ++i)
    ch.allpasses[i].buffer.assign(reverb_line_length(kAllPassBase[i], spread, sample_rate), 0.0f);
  return ch;
}

StereoReverb engine_reverb_new(double sample_rate) {
  StereoReverb r;
  r.left = engine_reverb_buffers(sample_rate, 0);
  r.right = engine_reverb_buffers(sample_rate, 23);
  r.sample_rate = sample_rate;
  return r;
}

void engine_reverb_clear(StereoReverb& r) noexcept {
  comb_allpass_clear(r.left);
  comb_allpass_clear(r.right);
}

// The spreads 0 and 23 must match those in engine_reverb_new, or restart would build different
// lines.
void engine_reverb_reserve(StereoReverb& r, double most_rate) {
  for (auto [c, spread] : {std::pair{&r.left, std::uint64_t{0}}, std::pair{&r.right, std::uint64_t{23}}}) {
    for (int i = 0; i < 4; ++i) c->combs[i].buffer.reserve(reverb_line_length(kCombBase[i], spread, most_rate));
    for (int i = 0; i < 2; ++i) c->allpasses[i].buffer.reserve(reverb_line_length(kAllPassBase[i], spread, most_rate));
  }
}

bool engine_reverb_restart(StereoReverb& r, double sample_rate) noexcept {
  bool room = true;
  for (auto [c, spread] : {std::pair{&r.left, std::uint64_t{0}}, std::pair{&r.right, std::uint64_t{23}}}) {
    // Every line is checked before one is resized, so a refusal leaves lengths and rate matching
    // each other.
    for (int i = 0; i < 4; ++i) room = room && reverb_line_length(kCombBase[i], spread, sample_rate) <= c->combs[i].buffer.capacity();
    for (int i = 0; i < 2; ++i)
      room = room && reverb_line_length(kAllPassBase[i], spread, sample_rate) <= c->allpasses[i].buffer.capacity();
  }
  if (room) {
    for (auto [c, spread] : {std::pair{&r.left, std::uint64_t{0}}, std::pair{&r.right, std::uint64_t{23}}}) {
      for (int i = 0; i < 4; ++i) c->combs[i].buffer.resize(reverb_line_length(kCombBase[i], spread, sample_rate));
      for (int i = 0; i < 2; ++i) c->allpasses[i].buffer.resize(reverb_line_length(kAllPassBase[i], spread, sample_rate));
    }
    r.sample_rate = sample_rate;
  }
  // Needed on both paths: resize keeps old samples, and a position could lie past a shortened
  // line's end.
  engine_reverb_clear(r);
  return room;
}

std::pair<double, double> engine_reverb_process(StereoReverb& r, double x, double decay_s) noexcept {
  // The floor also keeps a zero or NaN decay out of the gain's division.
  const double t = std::fmax(decay_s, 0.05);
  const double l = run_channel(r.left, x, t, r.sample_rate);
  const double rr = run_channel(r.right, x, t, r.sample_rate);
  return {l, rr};
}

}  // namespace vesk::engine
