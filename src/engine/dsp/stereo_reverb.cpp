#include "engine/dsp/stereo_reverb.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::engine {

namespace {
constexpr double kCombBase[4] = {1116, 1188, 1277, 1356};
constexpr double kAllPassBase[2] = {556, 441};

double run_channel(ReverbChannel& ch, double x, double decay, double sr) noexcept {
  const double xin = 0.25 * x;
  double s = 0.0;
  for (CombLine& c : ch.combs) {
    const std::uint64_t len = c.buffer.size();
    const double out = c.buffer[c.index];
    c.damping = 0.75 * out + 0.25 * c.damping;
    const double g = std::fmin(0.998, std::pow(10.0, -3.0 * static_cast<double>(len) / (sr * decay)));
    c.buffer[c.index] = static_cast<float>(xin + g * c.damping);
    if (++c.index == len) c.index = 0;
    s += out;
  }
  double y = s;
  for (AllPassLine& a : ch.allpasses) {
    const double o = a.buffer[a.index];
    a.buffer[a.index] = static_cast<float>(y + 0.5 * o);
    const double next = o - 0.5 * y;
    if (++a.index == a.buffer.size()) a.index = 0;
    y = next;
  }
  return y;
}
}  // namespace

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
  for (ReverbChannel* c : {&r.left, &r.right}) {
    for (CombLine& comb : c->combs) {
      std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
      comb.index = 0;
      comb.damping = 0.0;
    }
    for (AllPassLine& a : c->allpasses) {
      std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
      a.index = 0;
    }
  }
}

void engine_reverb_reserve(StereoReverb& r, double most_rate) {
  for (auto [c, spread] : {std::pair{&r.left, std::uint64_t{0}}, std::pair{&r.right, std::uint64_t{23}}}) {
    for (int i = 0; i < 4; ++i) c->combs[i].buffer.reserve(reverb_line_length(kCombBase[i], spread, most_rate));
    for (int i = 0; i < 2; ++i) c->allpasses[i].buffer.reserve(reverb_line_length(kAllPassBase[i], spread, most_rate));
  }
}

bool engine_reverb_restart(StereoReverb& r, double sample_rate) noexcept {
  bool room = true;
  for (auto [c, spread] : {std::pair{&r.left, std::uint64_t{0}}, std::pair{&r.right, std::uint64_t{23}}}) {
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
  engine_reverb_clear(r);
  return room;
}

std::pair<double, double> engine_reverb_process(StereoReverb& r, double x, double decay_s) noexcept {
  const double t = std::fmax(decay_s, 0.05);
  const double l = run_channel(r.left, x, t, r.sample_rate);
  const double rr = run_channel(r.right, x, t, r.sample_rate);
  return {l, rr};
}

}  // namespace vesk::engine
