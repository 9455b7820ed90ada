// Seeded random probe of the wavetable engine's rendered output beside a plain model of it, sample by
// sample: the unison place and frame target, the frame glide and morph (Smooth and Stepped), the
// level choice (the chunk's highest frequency, the warps' stretch, FM headroom, the interpolation),
// the table read (linear, cubic and fifth-order, wrapped indices), the phase with its start and the
// corrections' delay, the warp stages and FM offsets, and the step and slope corrections at wraps and
// breakpoints. Tables are drawn at random (1..256 frames, 1..10 levels, odd frame lengths) besides the
// built-in one; settings in range, at the edges and far out of it (NaN, +-inf, +-1e30); chunks of
// 0..16 samples and past it, notes, resets and renewals, on the portable and the wide kernels; no
// render may allocate. VESK_WAVETABLE_PROBE_RUNS asks for more seeds, VESK_WAVETABLE_PROBE_FIRST starts at
// a later run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "base/splitmix.h"
#include "base/wide_kernels.h"
#include "engine_harness.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/blep_table.h"
#include "helvix/engines/wavetable_engine.h"
#include "osc_models.h"

namespace vesk::helvix {
namespace {
namespace wavetable_probe {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kUnwritten = 7.25f;  // what the caller's buffer holds before a call

using Rng = test::ProbeRng;
using test::Corrections;
using test::ModelWarp;
using test::model_warp;
using test::warp_of;

std::size_t probe_runs(std::size_t fallback) { return test::probe_runs("VESK_WAVETABLE_PROBE_RUNS", fallback); }

float finite_or(float x, float fallback) { return std::isfinite(x) ? x : fallback; }
float flush(double x) {
  const float f = static_cast<float>(x);
  return !std::isfinite(f) || std::fabs(f) < 1e-30f ? 0.0f : f;
}
double frac(double x) { return x - std::floor(x); }

// ---- The table read, from its description: Lagrange through the neighbours, frames blended. ----

struct ModelLevel {
  const float* data = nullptr;
  std::size_t frames = 1, samples = 1;
};

double interpolate(const ModelLevel& lv, std::size_t frame, double x, int interp) {
  const long N = static_cast<long>(lv.samples);
  double xp = frac(x) * static_cast<double>(N);
  if (!std::isfinite(xp)) return 0.0;
  if (xp >= static_cast<double>(N)) xp -= static_cast<double>(N);
  const long i = std::min(static_cast<long>(std::floor(xp)), N - 1);
  const double d = xp - static_cast<double>(i);
  const int lo = interp == 0 ? 0 : interp == 1 ? -1 : -2, hi = interp == 0 ? 1 : interp == 1 ? 2 : 3;
  double r = 0;
  for (int m = lo; m <= hi; ++m) {
    double w = 1;
    for (int q = lo; q <= hi; ++q)
      if (q != m) w *= (d - q) / (m - q);
    const long k = ((i + m) % N + N) % N;
    r += w * lv.data[frame * lv.samples + static_cast<std::size_t>(k)];
  }
  // A frame's read is a sample value, an f32 like the table's (its "not finite" is past the f32 range):
  // rounded here, before a Smooth blend, or a blend of two frames would carry their unrounded reads
  // into the slopes at a wrap, each then more than one rounding from the engine's.
  const double a = std::fabs(r);
  return std::isfinite(r) && a >= 1e-30 && a <= std::numeric_limits<float>::max() ? static_cast<float>(r) : 0.0;
}

float table_read(const ModelLevel& lv, double P, bool stepped, int interp, double x) {
  const double last = static_cast<double>(lv.frames - 1);
  if (stepped) return static_cast<float>(interpolate(lv, static_cast<std::size_t>(std::clamp(std::floor(P + 0.5), 0.0, last)), x, interp));
  const auto f = static_cast<std::size_t>(std::clamp(std::floor(P), 0.0, last));
  const double y = interpolate(lv, f, x, interp);
  const double t = P - static_cast<double>(f);
  if (f + 1 < lv.frames && t > 0) return static_cast<float>(y + t * (interpolate(lv, f + 1, x, interp) - y));
  return static_cast<float>(y);
}

double stretch_of(const ModelWarp& w) {
  double s = 1;
  for (const test::ModelStage& st : w.st) {
    if (st.kind == 1) s *= std::fabs(st.k - std::round(st.k)) <= 1e-9 ? st.k : 2 * st.k;
    if (st.kind == 2) s *= std::max(std::sqrt(1 / std::max(st.k, 1e-6)), 1.0);
    if (st.kind == 3) s *= st.k;
    if (st.kind == 4 || st.kind == 5) s *= std::max(st.a, st.b);
  }
  return std::clamp(s, 1.0, 16.0);
}

// 2^(pitch / 12), a pitch that is not finite counting as -10000; the exponent is held to the doubles'
// normal range, so a pitch far below hearing still moves its phase (by a least normal ratio).
double ratio(float pitch) {
  return std::exp2(std::clamp((std::isfinite(pitch) ? pitch : -10000.0f) / 12.0, -1022.0, 1023.0));
}

// ---- The engine run plainly: one voice's state and its corrections by absolute sample. ----

struct ModelVoice {
  double phase = 0, fm_prev = 0;
  float frame_start = 0, frame_reached = 0;
  float frame_target = 0;  // the target a finished glide stands on (NaN while it glides)
  float shape_start[2] = {}, shape_reached[2] = {};
  bool running = false, seeded = false, first_chunk = true;
  std::size_t at = 0;  // samples rendered since the engine was built
  explicit ModelVoice(const BlepTables& t) : corr(t, 0.0), slack(t, 0.0) {}
  Corrections corr;   // placed exactly the table's delay after their events
  Corrections slack;  // how far each correction may stray: its reads' roundings, placed alike
};

struct Model {
  const Table* table;
  double rate;
  std::uint8_t slot;
  const BlepTables& bt = blep_tables();
  std::vector<ModelVoice> voices;
  double seen_value[16] = {}, seen_x[16] = {}, seen_inc[16] = {}, seen_P[16] = {};  // for failure messages

  Model(const Table* t, float r, std::uint8_t s) : table(t), rate(r > 1.0f ? r : 1.0), slot(s) { renew(); }
  void renew() {
    std::vector<std::size_t> at;
    for (const ModelVoice& v : voices) at.push_back(v.at);
    voices.clear();
    for (int i = 0; i < 8; ++i) voices.push_back(ModelVoice(bt));
    for (std::size_t i = 0; i < at.size(); ++i) voices[i].at = at[i];
  }

  void reset(std::uint32_t v, const NoteStart& n) {
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    ModelVoice& m = voices[vi];
    if (!m.seeded || n.start_mode == 1 || n.start_mode == 3) {
      std::uint64_t z = splitmix64(n.seed ^ 0x9e3779b97f4a7c15ull) ^ 0xbbf50763bb047b15ull;
      z = splitmix64(z) ^ (static_cast<std::uint64_t>(slot) << 40 | static_cast<std::uint64_t>(n.seed_b) << 32 |
                           static_cast<std::uint64_t>(n.seed_a) << 3 | vi);
      z = splitmix64(z) + 0x9e3779b97f4a7c15ull;
      m.phase = static_cast<double>(splitmix64(z) >> 40) / 16777216.0;
    }
    m.first_chunk = true;
    m.seeded = true;
    m.running = false;
    m.corr.clear_from(m.at);
    m.slack.clear_from(m.at);
  }

  // The expected output of a call (n already limited to 16) and each sample's tolerance; false when
  // the call writes nothing.
  bool process(std::uint32_t v, const EngineParams& e, const PitchTrack& pitch, CrossSource cross, std::size_t n,
               float* want, double* tol) {
    if (e.tag != engine_family::kWavetable || n == 0) return false;
    ModelVoice& m = voices[std::min<std::uint32_t>(v, 7)];
    const std::size_t F = table->frames;
    if (F == 0 || table->levels.empty() || F > table->levels[0].size()) {
      for (std::size_t i = 0; i < n; ++i) want[i] = 0.0f, tol[i] = 0.0;
      return true;
    }
    const WavetableParams& p = e.wavetable;
    const std::uint32_t c = p.voices == 0 ? 1 : std::min<std::uint32_t>(p.voices, 8);
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    const float u = c < 2 ? 0.0f : 2.0f * static_cast<float>(vi) / static_cast<float>(c - 1) - 1.0f;
    const float Ff = static_cast<float>(F);
    // A position that is not a number counts as 0 (a frame before the first), the widths still counted.
    float target = (finite_or(p.position, 0.0f) - 1.0f) +
                   (Ff - 1.0f) * 0.25f * (finite_or(p.width, 0.0f) * u + finite_or(p.width_offset, 0.0f) * u);
    target = std::clamp(finite_or(target, 0.0f), 0.0f, Ff - 1.0f);
    const double a4 = std::isfinite(p.a4) ? std::clamp<double>(p.a4, 1, 20000) : 440.0;
    const ShapeSettings* shapes = p.shapes;
    if (m.first_chunk) {
      m.frame_start = m.frame_reached = target;
      for (int s = 0; s < 2; ++s)
        m.shape_start[s] = m.shape_reached[s] =
            finite_or(shapes[s].amount.mode == 1 ? shapes[s].amount.values[0] : shapes[s].amount.value, 0.0f);
      m.first_chunk = false;
    }
    const std::uint32_t S = p.ramp_pos, L = p.ramp_len;
    if (S == 0 || L == 0) {
      m.frame_start = m.frame_reached;
      m.shape_start[0] = m.shape_reached[0];
      m.shape_start[1] = m.shape_reached[1];
    }
    // The chunk's highest frequency.
    double f_max = std::max(a4 * ratio(pitch.start), a4 * ratio(pitch.end));
    if (pitch.mode == 1)
      for (float x : pitch.values) f_max = std::max(f_max, a4 * ratio(x));
    const std::uint8_t types[2] = {shapes[0].type, shapes[1].type};
    const bool shaped = types[0] != 0 || types[1] != 0;
    double stretch = 1;
    if (shaped) {
      float largest[2];
      for (int s = 0; s < 2; ++s) {
        const ValueTrack& t = shapes[s].amount;
        largest[s] = std::max(finite_or(m.shape_start[s], 0), finite_or(t.value, 0));
        if (t.mode == 1)
          for (float x : t.values) largest[s] = std::max(largest[s], finite_or(x, 0));
      }
      stretch = stretch_of(model_warp(types, largest, 0.0));
    }
    const int fm_shape = types[0] == shape_type::kFm ? 0 : types[1] == shape_type::kFm ? 1 : -1;
    const bool fm = cross.data != nullptr && fm_shape >= 0;
    double f = f_max * stretch * (fm ? 2 : 1);
    if (!(f >= 0.001)) f = 0.001;
    std::size_t level = 9;
    for (std::size_t j = 0; j <= 8; ++j)
      if (rate / 2 > f * ((1 << (10 - j)) - 1)) {
        level = j;
        break;
      }
    const int interp = std::min<int>(p.quality, 2);
    if (interp == 0) ++level;
    level = std::min(level, table->levels.size() - 1);
    // A level holding fewer samples than frames has no whole frame to read: the fuller one below plays.
    while (level > 0 && table->levels[level].size() < F) --level;
    ModelLevel lv{table->levels[level].data(), F, std::max<std::size_t>(table->levels[level].size() / F, 1)};
    const double N = static_cast<double>(lv.samples), J = bt.delay;
    const auto read = [&](double P, double x) { return table_read(lv, P, p.stepped, interp, x); };
    // The larger magnitude of the two reads a slope at x takes.
    double P_now = 0;
    const auto sa_reads = [&](double x) {
      return std::max(std::fabs(read(P_now, x + 1 / N)), std::fabs(read(P_now, x - 1 / N)));
    };

    for (std::size_t i = 0; i < n; ++i) {
      const float fr = L > 0 ? std::min(static_cast<float>(S + 1 + i) / static_cast<float>(L), 1.0f)
                             : static_cast<float>(i + 1) / static_cast<float>(n);
      const double freq = pitch.mode == 1 ? a4 * ratio(pitch.values[std::min<std::size_t>(i, 15)])
                                          : a4 * (ratio(pitch.start) + (ratio(pitch.end) - ratio(pitch.start)) *
                                                                           static_cast<double>(i) / static_cast<double>(n));
      double inc = freq / rate;
      inc = std::isnan(inc) ? 0.0 : std::clamp(inc, 0.0, 0.5);
      float amounts[2];
      for (int s = 0; s < 2; ++s) {
        const ValueTrack& t = shapes[s].amount;
        amounts[s] = finite_or(t.mode == 1 ? t.values[std::min<std::size_t>(i, 15)]
                                           : m.shape_start[s] + (t.value - m.shape_start[s]) * fr,
                               0.0f);
      }
      const ModelWarp w = shaped ? model_warp(types, amounts, inc) : ModelWarp{};
      double o = 0;
      if (fm) {
        const float s = i < cross.count ? finite_or(cross.data[i], 0.0f) : 0.0f;
        o = amounts[fm_shape] * 8.0 * s / (2 * M_PI);
      }
      const double P = m.frame_start + (target - m.frame_start) * fr;
      P_now = P;
      double read_phase;
      const std::size_t at = m.at + i;
      if (!m.running) {
        m.running = true;
        read_phase = m.phase;
        m.phase = frac(m.phase + inc * J);
      } else {
        const double prev = m.phase;
        double p1 = prev + inc;
        const bool wrapped = p1 >= 1;
        if (wrapped) {
          p1 -= 1;
          if (p1 >= 1) p1 = 0;
          const double t = inc > 0 ? std::clamp((1 - prev) / inc, 0.0, 1.0) : 1.0;
          const double ow = m.fm_prev + (o - m.fm_prev) * t;
          const double before = warp_of(w, kAlmostOne) + ow, after = warp_of(w, 0.0) + ow;
          const float vb = read(P, before), va = read(P, after);
          if (std::fabs(static_cast<double>(va) - vb) > 1e-6) {
            m.corr.add(at, t, static_cast<float>(va - vb), false);
            m.slack.add(at, t, 1.2e-7 * (std::fabs(va) + std::fabs(vb)), false);
          }
          const double sb = (read(P, before + 1 / N) - read(P, before - 1 / N)) / (2 / N);
          const double sa = (read(P, after + 1 / N) - read(P, after - 1 / N)) / (2 / N);
          const double wb = (warp_of(w, kAlmostOne) - warp_of(w, kAlmostOne - 1e-6)) / 1e-6;
          const double wa = (warp_of(w, 1e-6) - warp_of(w, 0.0)) / 1e-6;
          const double a = (sa * wa - sb * wb) * inc;
          if (std::fabs(a) > 1e-6) {
            m.corr.add(at, t, static_cast<float>(std::clamp(a, -2.0, 2.0)), true);
            // Each slope is a difference of two reads over 2 / N, each read within a rounding.
            m.slack.add(at, t, 6e-8 * N * inc * (std::fabs(wa) * std::fabs(sa_reads(after)) + std::fabs(wb) * std::fabs(sa_reads(before))), true);
          }
        }
        // A lone breakpoint crossed during the sample (past the wrap or before it).
        if (w.has_break && ((!wrapped && prev < w.break_x && w.break_x <= p1) ||
                            (wrapped && (prev < w.break_x || w.break_x <= p1)))) {
          const double cross_at = w.break_x >= prev ? w.break_x : w.break_x + 1;
          const double t = inc > 0 ? std::clamp((cross_at - prev) / inc, 0.0, 1.0) : 0.0;
          const double xb = warp_of(w, w.break_x) + o;
          const double slope = (read(P, xb + 1 / N) - read(P, xb - 1 / N)) * N / 2;
          const double a = slope * w.break_change * inc;
          if (std::fabs(a) > 1e-6) {
            m.corr.add(at, t, static_cast<float>(std::clamp(a, -2.0, 2.0)), true);
            m.slack.add(at, t, 6e-8 * N * inc * std::fabs(w.break_change) * sa_reads(xb), true);
          }
        }
        m.phase = p1;
        read_phase = frac(p1 - inc * J);
        read_phase = std::min(read_phase, kAlmostOne);
      }
      m.fm_prev = o;
      const float value = read(P, warp_of(w, read_phase) + o);
      want[i] = flush(value + m.corr.take(at));
      seen_value[i] = value, seen_x[i] = warp_of(w, read_phase) + o, seen_inc[i] = inc, seen_P[i] = P;
      // Two roundings of the value, the corrections' f32 sum, and the slopes' differences of reads a
      // table sample apart (a read may round the other way than the model's).
      tol[i] = m.corr.tolerance(at) + (at < m.slack.size.size() ? m.slack.size[at] : 0.0) + 2.5e-7 * std::fabs(value) +
               1e-6;
    }
    const float W = L > 0 ? std::min(static_cast<float>(S + n) / static_cast<float>(L), 1.0f) : 1.0f;
    // A finished glide stands on its target itself (start + 1 x (target - start) may miss it).
    const auto reached = [W](float start, float to) { return W >= 1 ? to : start + W * (to - start); };
    m.frame_reached = reached(m.frame_start, target);
    m.frame_target = W >= 1 ? target : std::numeric_limits<float>::quiet_NaN();
    for (int s = 0; s < 2; ++s) {
      const ValueTrack& t = shapes[s].amount;
      const float r = t.mode == 1 ? t.values[std::min<std::size_t>(n - 1, 15)] : reached(m.shape_start[s], t.value);
      m.shape_reached[s] = finite_or(r, 0.0f);
    }
    m.at += n;
    return true;
  }
};

// ---- Random tables, settings, pitches and sources. ----

std::shared_ptr<Material> random_table(Rng& rng) {
  Table t;
  const int shape = rng.pick(0, 9);
  t.frames = static_cast<std::uint32_t>(shape < 3 ? 1 : shape < 7 ? rng.pick(2, 12) : rng.pick(13, 256));
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 31, 64, 100, 256, 2048};
  const int count = rng.pick(1, 10);
  const std::size_t budget = 300000 / t.frames;  // samples a frame may hold over all levels
  std::size_t used = 0;
  for (int j = 0; j < count; ++j) {
    std::size_t len = lengths[rng.pick(0, 13)];
    if (used + len > budget) len = std::max<std::size_t>(1, budget > used ? budget - used : 1);
    used += len;
    // A level may hold a few samples past its last whole frame.
    std::vector<float> level(len * t.frames + static_cast<std::size_t>(rng.pick(0, 2)) * rng.pick(0, static_cast<int>(t.frames) - 1));
    const int kind = rng.pick(0, 3);
    for (std::size_t k = 0; k < level.size(); ++k) {
      const double ph = static_cast<double>(k % len) / static_cast<double>(len);
      level[k] = kind == 0   ? static_cast<float>(std::sin(2 * M_PI * ph) * (1 + 0.01 * static_cast<double>(k / len)))
                 : kind == 1 ? static_cast<float>(2 * ph - 1)
                 : kind == 2 ? rng.in(-1.0f, 1.0f)
                             : (rng.chance(0.1) ? rng.in(-1e-31f, 1e-31f) : rng.in(-1.5f, 1.5f));
    }
    t.levels.push_back(std::move(level));
  }
  auto m = std::make_shared<Material>();
  m->payload = std::move(t);
  m->name = "probe table";
  return m;
}

// A table the engine must not play as it is: no frames, no levels, more frames than its first level
// holds samples, or a later level with fewer samples than frames (none, or part of one each).
std::shared_ptr<Material> hostile_table(Rng& rng) {
  std::shared_ptr<Material> m = random_table(rng);
  Table& t = std::get<Table>(m->payload);
  switch (rng.pick(0, 3)) {
    case 0: t.frames = 0; break;
    case 1: t.levels.clear(); break;
    case 2: t.frames = static_cast<std::uint32_t>(t.levels[0].size() + static_cast<std::size_t>(rng.pick(1, 3))); break;
    default:
      if (t.frames < 2) t.frames = 2, t.levels[0].resize(std::max<std::size_t>(t.levels[0].size(), 2));
      t.levels.resize(std::max<std::size_t>(t.levels.size(), 2) + static_cast<std::size_t>(rng.pick(0, 3)));
      for (std::size_t j = 1; j < t.levels.size(); ++j)
        if (rng.chance(0.5) || j == 1) t.levels[j].assign(static_cast<std::size_t>(rng.pick(0, static_cast<int>(t.frames) - 1)), 0.5f);
      break;
  }
  return m;
}

void random_track(Rng& rng, ValueTrack& t, double p_wild) {
  t.mode = rng.chance(0.25) ? 1 : rng.chance(0.05) ? static_cast<std::uint32_t>(rng.pick(2, 9)) : 0;
  t.value = rng.chance(0.2) ? 0.0f : rng.wild(0.0f, 1.0f, p_wild);
  const float base = rng.in(0.0f, 1.0f);
  for (float& x : t.values) x = rng.chance(0.03) ? rng.wild(0.0f, 1.0f, 1.0) : std::clamp(base + rng.in(-0.1f, 0.1f), 0.0f, 1.0f);
}

void random_settings(Rng& rng, WavetableParams& p, double p_wild) {
  p.position = rng.chance(0.1) ? static_cast<float>(rng.pick(1, 3)) : rng.wild(1.0f, 256.0f, p_wild);
  p.width = rng.chance(0.4) ? 0.0f : rng.wild(0.0f, 1.0f, p_wild);
  p.width_offset = rng.chance(0.5) ? 0.0f : rng.wild(-1.0f, 1.0f, p_wild);
  p.a4 = rng.chance(0.5) ? 440.0f : rng.wild(300.0f, 600.0f, p_wild);
  p.voices = static_cast<std::uint8_t>(rng.chance(0.05) ? rng.pick(9, 255) : rng.pick(0, 8));
  p.quality = static_cast<std::uint8_t>(rng.chance(0.05) ? rng.pick(3, 255) : rng.pick(0, 2));
  p.stepped = rng.chance(0.5);
  p.ramp_len = static_cast<std::uint16_t>(rng.chance(0.4) ? 0 : rng.pick(1, 512));
  for (ShapeSettings& s : p.shapes) {
    s.type = static_cast<std::uint8_t>(rng.chance(0.35) ? 0 : rng.chance(0.05) ? rng.pick(7, 255) : rng.pick(1, 6));
    s.source = static_cast<std::uint8_t>(rng.pick(0, 5));
    random_track(rng, s.amount, p_wild);
  }
}

PitchTrack random_pitch(Rng& rng, float base, double p_wild) {
  PitchTrack t;
  t.mode = rng.chance(0.2) ? 1 : 0;
  t.start = rng.chance(0.5) ? base : base + rng.in(-2.0f, 2.0f);
  t.end = rng.chance(0.6) ? t.start : base + rng.in(-2.0f, 2.0f);
  if (rng.chance(p_wild)) t.start = rng.wild(-69.0f, 58.0f, 1.0);
  if (rng.chance(p_wild)) t.end = rng.wild(-69.0f, 58.0f, 1.0);
  for (float& x : t.values) x = rng.chance(0.02) ? rng.wild(-69.0f, 58.0f, 1.0) : base + rng.in(-1.0f, 1.0f);
  return t;
}

NoteStart random_note(Rng& rng) {
  NoteStart n;
  test::random_note_seeds(rng, n);
  return n;
}

void wavetable_run(std::uint64_t seed) {
  Rng rng{seed};
  const bool wide = seed % 2 == 0;
  use_wide_kernels(wide);
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 8000.0f, 192000.0f, 1.0f, 0.0f, kNan, kInf, 1e9f};
  const float rate = rng.chance(0.85) ? rates[rng.pick(0, 2)] : rates[rng.pick(3, 9)];
  const std::uint8_t slot = static_cast<std::uint8_t>(rng.pick(0, 2));
  // The built-in table for a slot without a table material, or for one of another kind.
  const int source = rng.pick(0, 9);
  std::shared_ptr<Material> material;
  if (source >= 3) material = source == 9 && rng.chance(0.5) ? hostile_table(rng) : random_table(rng);
  if (source == 2) material = std::make_shared<Material>(*material_from_recording(test::tone_220_recording(), "tone"));
  WavetableEngine engine(1, material, 0, slot, rate);
  const Table* table = material && material->kind() == MaterialKind::Table ? &std::get<Table>(material->payload)
                                                                          : &std::get<Table>(default_wavetable().payload);
  Model model(table, rate, slot);
  const double p_wild = rng.chance(0.3) ? 0.15 : 0.02;
  EngineParams e;
  e.tag = engine_family::kWavetable;
  random_settings(rng, e.wavetable, p_wild);
  float base = rng.in(-40.0f, 30.0f);
  float src[16];
  const std::string where = "wavetable seed " + std::to_string(seed) + (wide ? " wide" : " portable") + " rate " +
                            std::to_string(rate) + " frames " + std::to_string(table->frames) + " levels " +
                            std::to_string(table->levels.size());
  for (int op = 0; op < 160; ++op) {
    const int k = rng.pick(0, 19);
    const auto v = static_cast<std::uint32_t>(rng.chance(0.05) ? rng.pick(8, 1000) : rng.pick(0, 7));
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine.reset_voice(v, n);
      model.reset(v, n);
      base = rng.in(-60.0f, 50.0f);
      continue;
    }
    if (k == 1 && rng.chance(0.2)) {
      engine.renew();
      model.renew();
      continue;
    }
    if (k <= 3) {
      random_settings(rng, e.wavetable, p_wild);
      continue;
    }
    if (k == 4) e.tag = rng.chance(0.8) ? engine_family::kWavetable : static_cast<std::uint32_t>(rng.pick(0, 9));
    std::size_t n = static_cast<std::size_t>(rng.chance(0.6) ? 16 : rng.pick(0, 16));
    if (rng.chance(0.03)) n = static_cast<std::size_t>(rng.pick(17, 40));
    e.wavetable.ramp_pos = static_cast<std::uint16_t>(rng.chance(0.3) ? 0 : rng.pick(0, 600));
    const PitchTrack pitch = random_pitch(rng, base, p_wild);
    CrossSource cross;
    if (rng.chance(0.5)) {
      for (float& x : src) x = rng.wild(-1.0f, 1.0f, p_wild);
      cross.data = src;
      cross.count = static_cast<std::size_t>(rng.chance(0.8) ? 16 : rng.pick(0, 16));
    }
    float out[48], want[16];
    double tol[16];
    std::fill(std::begin(out), std::end(out), kUnwritten);
    {
      vesk::test::AllocationScope scope;
      engine.process(v, e, pitch, cross, out, n);
      ASSERT_EQ(scope.count(), 0u) << where;
    }
    const std::size_t done = std::min<std::size_t>(n, 16);  // a call renders at most a sub-block
    const bool wrote = model.process(v, e, pitch, cross, done, want, tol);
    const std::string at = where + " op " + std::to_string(op) + " voice " + std::to_string(v) + " n " +
                           std::to_string(n);
    if (std::getenv("VESK_WAVETABLE_PROBE_TRACE"))
      for (std::size_t i = 0; i < done; ++i)
        std::printf("op %d v %u i %zu got %.9g want %.9g x %.17g inc %.17g P %.9g\n", op, v, i, out[i], want[i], model.seen_x[i], model.seen_inc[i], model.seen_P[i]);
    for (std::size_t i = 0; i < 48; ++i) {
      if (!wrote || i >= done) {
        ASSERT_EQ(out[i], kUnwritten) << at << " sample " << i;
        continue;
      }
      ASSERT_NEAR(out[i], want[i], tol[i]) << at << " sample " << i << " position " << e.wavetable.position
                                           << " types " << int(e.wavetable.shapes[0].type) << ","
                                           << int(e.wavetable.shapes[1].type) << " quality "
                                           << int(e.wavetable.quality) << " stepped " << e.wavetable.stepped << " value " << model.seen_value[i]
                                           << " x " << model.seen_x[i] << " inc " << model.seen_inc[i] << " P "
                                           << model.seen_P[i];
    }
    if (!wrote) continue;
    const WavetableVoice& got = engine.voice(v);
    ModelVoice& m = model.voices[std::min<std::uint32_t>(v, 7)];
    if (table->frames == 0 || table->levels.empty() || table->frames > table->levels[0].size()) continue;
    // Phases add up in double; frame positions and amounts ramp in float.
    ASSERT_NEAR(got.phase, m.phase, 1e-12) << at;
    ASSERT_NEAR(got.frame_reached, m.frame_reached, 1e-4f * (1 + std::fabs(m.frame_reached))) << at;
    // A finished glide stands on the target exactly, so the next block holds it rather than glide again.
    if (m.frame_reached == m.frame_target) {
      ASSERT_EQ(got.frame_reached, m.frame_target) << at;
    }
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(got.shape_reached[s], m.shape_reached[s], 1e-6f * (1 + std::fabs(m.shape_reached[s]))) << at;
    m.phase = got.phase;
    m.frame_reached = got.frame_reached;
    m.shape_reached[0] = got.shape_reached[0];
    m.shape_reached[1] = got.shape_reached[1];
  }
}

TEST(WavetableProbe, RenderedSamplesFollowTheTableReadWarpsLevelsAndCorrectionsUnderRandomUse) {
  const bool wide_before = wide_kernels_in_use();
  const std::size_t runs = probe_runs(24);
  for (std::size_t r = test::probe_first("VESK_WAVETABLE_PROBE_FIRST"); r < runs; ++r) {
    wavetable_run(0xa100 + r);
    if (::testing::Test::HasFatalFailure()) break;
  }
  use_wide_kernels(wide_before);
}

// A table whose second level holds fewer samples than frames (no whole frame) plays its first level
// where the level choice would take the second, as the same table without that level does.
TEST(WavetableProbe, LevelWithFewerSamplesThanFramesPlaysTheFullerLevelBelow) {
  Table full;
  full.frames = 4;
  full.levels.emplace_back(4 * 8);
  for (std::size_t k = 0; k < full.levels[0].size(); ++k)
    full.levels[0][k] = static_cast<float>(std::sin(2 * M_PI * static_cast<double>(k % 8) / 8) * (1 + k / 8));
  Table shorter = full;
  shorter.levels.emplace_back(2, 0.5f);
  const auto material = [](const Table& t) {
    auto m = std::make_shared<Material>();
    m->payload = t;
    return m;
  };
  WavetableEngine plain(1, material(full), 0, 0, 48000.0f), cut(1, material(shorter), 0, 0, 48000.0f);
  // Linear reads (quality 0) choose at least level 1.
  ASSERT_EQ(cut.level_for(440.0, 1.0, false, 0), 0u);
  EngineParams e;
  e.tag = engine_family::kWavetable;
  e.wavetable.quality = 0;
  e.wavetable.position = 2.5f;
  PitchTrack pitch;
  for (int chunk = 0; chunk < 8; ++chunk) {
    float a[16] = {}, b[16] = {};
    plain.process(0, e, pitch, {}, a, 16);
    cut.process(0, e, pitch, {}, b, 16);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(b[i], a[i]) << "chunk " << chunk << " sample " << i;
  }
}

}  // namespace wavetable_probe
}  // namespace
}  // namespace vesk::helvix
