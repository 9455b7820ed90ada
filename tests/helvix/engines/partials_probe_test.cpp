// Seeded random probe of the harmonic and spectral engines' partials beside plain models of them:
// random settings in range, at the edges and far out of it (NaN, +-inf, +-1e30, 0, past every
// limit), random curves, analyses, notes, starts, renews, pitch tracks and chunks. The models work
// in doubles with the library's std:: maths and exact sines: the harmonic partial table, spectrum
// table and tilt gains; each partial's frequency (harmonic number times the pitch), its amplitude
// (table morph, parity, tilt, normalisation below Nyquist), phase and the partials silenced at
// Nyquist, on the wide kernels and the portable ones; the spectral picks, masks, curve tables and
// frames, and each voice's frame position, amplitudes, phases and output. No render may allocate.
// VESK_PARTIALS_PROBE_RUNS asks for more seeds, VESK_PARTIALS_PROBE_FIRST starts at a later run.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "base/wide_kernels.h"
#include "engine_harness.h"
#include "helvix/engines/harmonic_engine.h"
#include "helvix/engines/spectral_engine.h"
#include "helvix/engines/spectral_partials.h"

namespace vesk::helvix {
namespace {
namespace partials_probe {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kTwoPi = 6.283185307179586;

using Rng = test::ProbeRng;

std::size_t probe_runs(std::size_t fallback) { return test::probe_runs("VESK_PARTIALS_PROBE_RUNS", fallback); }
std::size_t probe_first() { return test::probe_first("VESK_PARTIALS_PROBE_FIRST"); }

float pick_of(Rng& rng, std::initializer_list<float> values) {
  return *(values.begin() + rng.pick(0, static_cast<int>(values.size()) - 1));
}

// 2^x with the exponent held to -1022..1023, NaN giving 0.
double exp2_held(double x) { return x != x ? 0.0 : std::exp2(std::clamp(x, -1022.0, 1023.0)); }

// The 64-bit finaliser the voice starts mix their seeds with.
std::uint64_t mix64(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ull;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// What an output sample holds: the value when finite and not below 1e-30, else 0.
double flushed(double x) {
  const float f = static_cast<float>(x);
  return std::isfinite(f) && std::fabs(f) >= 1e-30f ? x : 0.0;
}

// Semitones from A4 to a frequency ratio; a pitch that is not finite counts as far below hearing.
double ratio_of(float pitch) { return exp2_held((std::isfinite(pitch) ? pitch : -10000.0f) / 12.0); }

NoteStart random_note(Rng& rng) {
  NoteStart n;
  n.note = rng.wild(0.0f, 127.0f, 0.15);
  n.velocity = rng.wild(0.0f, 1.0f, 0.15);
  n.note_id = static_cast<std::uint32_t>(rng.next());
  n.seed = note_seed_word(n.note_id);
  n.seed_a = static_cast<std::uint8_t>(rng.next());
  n.seed_b = static_cast<std::uint8_t>(rng.next());
  n.start_mode = static_cast<std::uint8_t>(rng.chance(0.9) ? rng.pick(0, 3) : rng.pick(4, 255));
  return n;
}

PitchTrack random_pitch(Rng& rng) {
  PitchTrack p;
  p.start = rng.wild(-69.0f, 58.0f, 0.08);
  p.end = rng.chance(0.6) ? p.start : rng.chance(0.8) ? p.start + rng.in(-2.0f, 2.0f) : rng.wild(-69.0f, 58.0f, 0.2);
  if (rng.chance(0.2)) {
    p.mode = rng.chance(0.9) ? 1 : 2;
    for (float& v : p.values) v = rng.chance(0.5) ? p.start + rng.in(-1.0f, 1.0f) : rng.wild(-69.0f, 58.0f, 0.1);
  }
  return p;
}

std::size_t random_chunk(Rng& rng) { return rng.chance(0.8) ? 16 : static_cast<std::size_t>(rng.pick(0, 16)); }

float random_rate(Rng& rng) {
  return pick_of(rng, {44100.0f, 48000.0f, 96000.0f, 48000.0f, 8000.0f, 1.0f, 0.0f, -5.0f, kNan});
}

// Random drawn values for a curve: mostly in lo..hi, some far out.
std::vector<float> random_values(Rng& rng, std::size_t n, float lo, float hi, double p_wild) {
  std::vector<float> v(n);
  for (float& x : v) x = rng.wild(lo, hi, p_wild);
  return v;
}

// ---- Harmonic model: tables, counts, amplitudes and the partial sum. ----

std::array<double, 512> plain_partial_table(const CurveMap& curves, bool layer_b, int slot) {
  std::array<double, 512> t{};
  const auto found = curves.find(std::string(layer_b ? "b" : "a") + ".hm" + std::to_string(slot + 1));
  if (found == curves.end()) {
    t.fill(1.0);
    return t;
  }
  for (std::size_t i = 0; i < found->second.size() && i < 512; ++i) {
    const float v = found->second[i];
    t[i] = std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0;
  }
  return t;
}

std::array<double, 512> plain_spectrum_table(const std::vector<Partial>* partials, std::size_t& count) {
  std::array<double, 512> t{};
  count = 0;
  if (partials == nullptr) return t;
  count = std::min<std::size_t>(partials->size(), 512);
  double largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float a = (*partials)[i].amplitude;
    t[i] = std::isfinite(a) && a > 0 ? a : 0.0;
    largest = std::max(largest, t[i]);
  }
  // The table is kept as f32 (a quotient below its range is 0).
  if (largest > 0)
    for (std::size_t i = 0; i < count; ++i) t[i] = static_cast<float>(t[i] / largest);
  return t;
}

// 10^(t log2(h) / 20), the exponent held as 2^x holds it; h = 0 takes log2 as -1074.
double plain_tilt_gain(int h, double tilt) {
  const double l = h == 0 ? -1074.0 : std::log2(static_cast<double>(h));
  return exp2_held(l * tilt * 0.1660964047443681);
}

struct HarmonicModel {
  double rate = 1;
  std::array<double, 512> a{}, b{};
  std::array<float, 512> start{};
  std::size_t table_count = 0;
  std::uint8_t d = 0;
  double phase[8] = {};
  double drift[8] = {};  // how far a phase may have strayed from the engine's: its increments' roundings
  bool started[8] = {};

  HarmonicModel(const CurveMap& curves, int part, int slot, float r, const std::vector<Partial>* spectrum)
      : rate(r > 1.0f ? r : 1.0), d(static_cast<std::uint8_t>(slot)) {
    a = plain_partial_table(curves, part != 0, slot);
    b = plain_spectrum_table(spectrum, table_count);
    for (int i = 0; i < 512; ++i) start[i] = static_cast<float>(std::fmod((i + 1) * 0.6180339887498949, 1.0));
  }

  int count_of(const HarmonicParams& p, std::uint8_t quality) const {
    static constexpr int kCap[4] = {64, 256, 512, 0};
    int e = std::min<int>(kCap[quality % 4], p.limit);
    if (table_count != 0) e = std::min<int>(e, static_cast<int>(table_count));
    return std::max(e, 1);
  }

  void voice_start(std::uint32_t v, const NoteStart& n) {
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    if (!started[vi] || n.start_mode == 1 || n.start_mode == 3) {
      const std::uint64_t seed = mix64(mix64(0x9e3779b97f4a7c15ull ^ n.note_id) ^ 0xbbf50763bb047b15ull);
      const std::uint64_t word =
          vi | std::uint64_t{n.seed_a} << 3 | std::uint64_t{n.seed_b} << 32 | std::uint64_t{d} << 40;
      const std::uint64_t u = mix64(mix64(seed ^ word) + 0x9e3779b97f4a7c15ull);
      phase[vi] = static_cast<double>(u >> 40) * 0x1.0p-24;
      drift[vi] = 0;
    }
    started[vi] = true;
  }

  void renew() {
    std::fill(std::begin(phase), std::end(phase), 0.0);
    std::fill(std::begin(drift), std::end(drift), 0.0);
    std::fill(std::begin(started), std::end(started), false);
  }

  // Expected samples with their tolerances; a sample whose partial count or normalisation sits on
  // the Nyquist edge within rounding is not judged (known false).
  struct Sample {
    double value = 0, tol = 0;
    bool known = true;
  };

  void process(std::uint32_t v, const EngineParams& e, const PitchTrack& pitch, std::size_t n, Sample* out) {
    if (n == 0) return;
    if (e.tag != engine_family::kHarmonic) {
      for (std::size_t i = 0; i < n; ++i) out[i] = {};
      return;
    }
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    const HarmonicParams& p = e.harmonic;
    const int count = count_of(p, p.quality);
    const double w = p.voices >= 2 ? 2.0 * vi / (p.voices - 1) - 1.0 : 0.0;
    const double a4 = std::isfinite(p.a4) ? std::clamp(static_cast<double>(p.a4), 1.0, 20000.0) : 440.0;
    // With per-sample pitches the engine normalises below Nyquist at the first sample's pitch.
    const double f0 = ratio_of(pitch.mode == 1 ? pitch.values[0] : pitch.start) * a4, f1 = ratio_of(pitch.end) * a4;
    double h = p.tilt + (p.width * w + p.width_offset * w) * 0.25 * 24;
    h = std::isfinite(h) ? std::clamp(h, -12.0, 12.0) : 0.0;
    const double nyq = rate / 2;
    int nq = 0;
    bool edge = false;
    if (nyq > f0 && f0 > 0)
      for (int k = 1; k <= count; ++k) {
        if (std::fabs(k * f0 - nyq) <= 1e-9 * nyq) edge = true;
        if (k * f0 < nyq) nq = k;
      }
    const double morph = std::isfinite(p.morph) ? std::clamp(static_cast<double>(p.morph), 0.0, 1.0) : 0.0;
    const double par = std::isfinite(p.parity) ? std::clamp(static_cast<double>(p.parity), -1.0, 1.0) : 0.0;
    const double att = std::pow(10.0, -100.0 * par * par / 20.0);
    double amp[512] = {}, size[512] = {};  // size: the terms' magnitude, for the f32 mix's rounding
    double s = 0;
    for (int i = 0; i < count; ++i) {
      // The mix is a table of f32 worked from f32 tables and morph, so in f32 steps: where it nearly
      // cancels (morph near 1, a small B), rounding (B - A) x morph leaves a relative error far above
      // an f32's in it, and through the normaliser s in every amplitude; an exactly rounded mix would
      // put that error in the tolerance. The amplitudes are kept as f32 too (a product below their
      // range is 0).
      const double mix = static_cast<float>(a[i]) + (static_cast<float>(b[i]) - static_cast<float>(a[i])) *
                                                         static_cast<float>(morph);
      double weight = 1;
      if (par > 0 && i % 2 == 1) weight = att;            // harmonics 2, 4, 6, ...
      if (par < 0 && i >= 1 && i % 2 == 0) weight = att;  // harmonics 3, 5, 7, ...
      const double gain = std::pow(10.0, h * std::log2(i + 1.0) / 20.0);
      amp[i] = static_cast<float>(mix * weight * gain);
      size[i] = (a[i] + std::fabs(b[i] - a[i])) * weight * gain;
      if (i < nq) s += std::fabs(amp[i]);
    }
    if (s > 0)
      for (int i = 0; i < count; ++i) amp[i] /= s, size[i] /= s;
    // The amplitudes are kept as f32: one past its range is infinite.
    for (int i = 0; i < count; ++i)
      if (std::fabs(amp[i]) > std::numeric_limits<float>::max()) amp[i] = amp[i] * kInf;
    double ph = phase[vi];
    for (std::size_t i = 0; i < n; ++i) {
      const double F = pitch.mode == 1 ? ratio_of(pitch.values[std::min<std::size_t>(i, 15)]) * a4
                                       : f0 + (f1 - f0) * static_cast<double>(i) / static_cast<double>(n);
      // An increment that is not a number (an infinite pitch) stops no partial but leaves the phase.
      const double inc = F / rate;
      if (std::isfinite(inc)) {
        ph += inc;
        ph -= std::floor(ph);
        // The engine's increment and the model's each carry a few roundings of the frequencies behind
        // them (a series 2^x beside std::exp2, the ramp, the rate): some eight of 2^-52 between them,
        // and one of the sum. Far above one turn a sample (a rate of 1 Hz) that moves the phase.
        const double behind = (pitch.mode == 1 ? F : std::fabs(f0) + std::fabs(f1)) / rate;
        if (behind < 0x1.0p53) drift[vi] = std::min(drift[vi] + 2e-15 * (behind + 1), 1.0);
      }
      double sum = 0, scale = 0, turns = 0;
      bool on_edge = edge;
      for (int j = 0; j < count; ++j) {
        if (std::fabs((j + 1) * F - nyq) <= 1e-9 * nyq) on_edge = true;
        if (!((j + 1) * F < nyq)) break;
        double x = ph * (j + 1) + start[j];
        x -= std::floor(x);
        sum += amp[j] * std::sin(kTwoPi * x);
        scale += std::fabs(amp[j]) + size[j];
        turns += std::fabs(amp[j]) * (j + 1);  // a phase off by e turns moves partial j by 2 pi (j + 1) e
      }
      out[i].known = !on_edge;
      out[i].value = flushed(sum);
      out[i].tol = std::isfinite(scale + sum) ? 1e-6 * (scale + std::fabs(sum)) + kTwoPi * turns * drift[vi] + 1e-30 : 0.0;
    }
    phase[vi] = ph;
  }
};

HarmonicParams random_harmonic(Rng& rng) {
  HarmonicParams h;
  h.tilt = rng.wild(-12.0f, 12.0f, 0.12);
  h.morph = rng.chance(0.2) ? pick_of(rng, {0.0f, 1.0f}) : rng.wild(0.0f, 1.0f, 0.1);
  h.parity = rng.chance(0.2) ? pick_of(rng, {-1.0f, 0.0f, 1.0f}) : rng.wild(-1.0f, 1.0f, 0.1);
  h.a4 = rng.wild(300.0f, 600.0f, 0.1);
  h.width = rng.wild(0.0f, 1.0f, 0.1);
  h.width_offset = rng.wild(-1.0f, 1.0f, 0.1);
  const int limits[] = {0, 1, 2, 7, 64, 256, 512, 513, 65535};
  h.limit = static_cast<std::uint16_t>(rng.chance(0.5) ? limits[rng.pick(0, 8)] : rng.pick(1, 512));
  h.voices = static_cast<std::uint8_t>(rng.chance(0.9) ? rng.pick(0, 8) : 255);
  // Mostly the cheaper qualities, so that a default run stays short.
  h.quality = static_cast<std::uint8_t>(rng.chance(0.7) ? rng.pick(0, 0) : rng.chance(0.9) ? rng.pick(1, 3) : 255);
  return h;
}

// A spectrum material for table B: a recording with an analysis of `count` partials.
MaterialHandle spectrum_material(Rng& rng, std::size_t count) {
  Recording r;
  r.samples.assign(64, 0.0f);
  auto m = std::make_shared<Material>(*material_from_recording(std::move(r), "spectrum"));
  auto analysis = std::make_shared<MaterialAnalysis>();
  for (std::size_t i = 0; i < count; ++i)
    analysis->partials.push_back({100.0f * static_cast<float>(i + 1), rng.wild(0.0f, 1.0f, 0.08), 0.0f});
  m->analysis = std::move(analysis);
  return m;
}

void harmonic_tables_run(std::uint64_t seed) {
  Rng rng{seed};
  const std::string where = "harmonic tables seed " + std::to_string(seed);
  // The partial table of a random layer and slot, with decoys under the neighbouring keys.
  CurveMap curves;
  const int layer = rng.pick(0, 1), slot = rng.pick(0, 3);
  const std::string own = std::string(layer ? "b" : "a") + ".hm" + std::to_string(slot + 1);
  if (rng.chance(0.7)) curves[own] = random_values(rng, static_cast<std::size_t>(rng.pick(0, 700)), 0.0f, 1.0f, 0.2);
  curves[std::string(layer ? "a" : "b") + ".hm" + std::to_string(slot + 1)] = {0.25f};
  curves[own + "0"] = {0.5f};
  curves[std::string(layer ? "b" : "a") + ".smp" + std::to_string(slot + 1)] = {0.75f};
  const std::array<float, 512> table = harmonic_partial_table(curves, layer != 0, static_cast<std::uint8_t>(slot));
  const std::array<double, 512> want = plain_partial_table(curves, layer != 0, slot);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(static_cast<double>(table[i]), want[i]) << where << " entry " << i;

  // The spectrum table: amplitudes held to 0 and above, divided by the largest.
  const MaterialHandle m = spectrum_material(rng, static_cast<std::size_t>(rng.chance(0.1) ? 0 : rng.pick(1, 600)));
  std::uint16_t count = 0;
  std::size_t want_count = 0;
  const std::array<float, 512> spectrum = harmonic_spectrum_table(m.get(), count);
  const std::array<double, 512> want_spectrum = plain_spectrum_table(&m->analysis->partials, want_count);
  ASSERT_EQ(count, want_count) << where;
  for (int i = 0; i < 512; ++i)
    ASSERT_NEAR(spectrum[i], want_spectrum[i], 1e-7 * want_spectrum[i] + 1e-44) << where << " " << i;

  // Tilt gains, one at a time and as a series.
  const float tilt = rng.wild(-12.0f, 12.0f, 0.1);
  float gains[512];
  const std::size_t n = static_cast<std::size_t>(rng.pick(0, 520));
  harmonic_tilt_gains(tilt, n, gains);
  for (std::size_t k = 0; k < std::min<std::size_t>(n, 512); ++k) {
    const double g = plain_tilt_gain(static_cast<int>(k + 1), tilt);
    if (std::isfinite(static_cast<float>(g)))
      ASSERT_NEAR(gains[k], g, 1e-6 * g + 1e-44) << where << " tilt " << tilt << " harmonic " << k + 1;
    else
      ASSERT_EQ(gains[k], static_cast<float>(g)) << where << " tilt " << tilt << " harmonic " << k + 1;
  }
  for (int k = 0; k < 8; ++k) {
    const int hn = rng.chance(0.1) ? pick_of(rng, {0.0f, 1.0f, 65535.0f}) : rng.pick(1, 600);
    const double g = plain_tilt_gain(hn, tilt);
    const float got = harmonic_tilt_gain(static_cast<std::uint16_t>(hn), tilt);
    if (std::isfinite(static_cast<float>(g)))
      ASSERT_NEAR(got, g, 1e-6 * g + 1e-44) << where << " tilt " << tilt << " harmonic " << hn;
    else
      ASSERT_EQ(got, static_cast<float>(g)) << where << " tilt " << tilt << " harmonic " << hn;
  }
}

void harmonic_voices_run(std::uint64_t seed) {
  Rng rng{seed};
  const float rate = random_rate(rng);
  CurveMap curves;
  const int part = rng.pick(0, 1), slot = rng.pick(0, 2);
  if (rng.chance(0.6))
    curves[std::string(part ? "b" : "a") + ".hm" + std::to_string(slot + 1)] =
        random_values(rng, static_cast<std::size_t>(rng.pick(0, 600)), 0.0f, 1.0f, 0.1);
  const MaterialHandle spectrum =
      rng.chance(0.4) ? spectrum_material(rng, static_cast<std::size_t>(rng.pick(0, 600))) : nullptr;
  HarmonicEngine engine(0x51u, curves, static_cast<std::uint8_t>(part), static_cast<std::uint8_t>(slot), rate,
                        spectrum.get());
  HarmonicModel model(curves, part, slot, rate, spectrum ? &spectrum->analysis->partials : nullptr);
  const std::string where = "harmonic seed " + std::to_string(seed) + " rate " + std::to_string(rate);

  EngineParams e;
  e.tag = engine_family::kHarmonic;
  e.harmonic = random_harmonic(rng);
  float got[16];
  HarmonicModel::Sample want[16];
  for (int op = 0; op < 70; ++op) {
    const int k = rng.pick(0, 11);
    const std::uint32_t v = static_cast<std::uint32_t>(rng.chance(0.9) ? rng.pick(0, 7) : rng.pick(8, 40));
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine.reset_voice(v, n);
      model.voice_start(v, n);
      continue;
    }
    if (k == 1) {
      e.harmonic = random_harmonic(rng);
      e.tag = rng.chance(0.9) ? engine_family::kHarmonic : static_cast<std::uint32_t>(rng.pick(0, 6));
      continue;
    }
    if (k == 2 && rng.chance(0.2)) {
      engine.renew();
      model.renew();
      continue;
    }
    if (k == 3) {
      const std::uint8_t q = static_cast<std::uint8_t>(rng.pick(0, 255));
      const float want_cost =
          e.tag == engine_family::kHarmonic ? 3.5f * static_cast<float>(model.count_of(e.harmonic, q)) : 0.0f;
      ASSERT_EQ(engine.cost(e, q), want_cost) << where << " op " << op << " quality " << int{q};
      continue;
    }
    const PitchTrack pitch = random_pitch(rng);
    const std::size_t n = random_chunk(rng);
    std::fill(got, got + 16, 12345.0f);
    std::size_t allocations = 0;
    {
      vesk::test::AllocationScope scope;
      engine.process(v, e, pitch, {}, got, n);
      allocations = scope.count();
    }
    ASSERT_EQ(allocations, 0u) << where << " op " << op;
    model.process(v, e, pitch, n, want);
    for (std::size_t i = 0; i < n; ++i) {
      if (!want[i].known) continue;
      ASSERT_NEAR(got[i], want[i].value, want[i].tol)
          << where << " op " << op << " voice " << v << " sample " << i << " of " << n << " pitch " << pitch.start
          << ".." << pitch.end << " mode " << pitch.mode << " (" << pitch.values[std::min<std::size_t>(i, 15)]
          << ") tilt " << e.harmonic.tilt << " morph " << e.harmonic.morph << " parity " << e.harmonic.parity << " a4 "
          << e.harmonic.a4 << " limit " << e.harmonic.limit << " quality " << int{e.harmonic.quality};
    }
    for (std::size_t i = n; i < 16; ++i)
      ASSERT_EQ(got[i], 12345.0f) << where << " op " << op << " wrote past the chunk";
  }
}

// ---- Spectral model: picks, masks, curve tables, frames and the voices. ----

// The curve at x; `size`, when given, gets the magnitude of the terms the value is summed from.
double plain_curve(const std::vector<CurvePoint>& pts, double x, double* size = nullptr) {
  double unused = 0;
  double& terms = size != nullptr ? *size : unused;
  if (pts.empty()) {
    terms = std::fabs(2 * x - 1);
    return 2 * x - 1;
  }
  terms = std::fabs(pts.front().y);
  if (x <= pts.front().x) return pts.front().y;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (!(x <= pts[i].x)) continue;
    const CurvePoint& a = pts[i - 1];
    const CurvePoint& b = pts[i];
    const double span = static_cast<double>(b.x) - a.x;
    const double f = span > 0 ? (x - a.x) / span : 1.0;
    const double dy = static_cast<double>(b.y) - a.y;
    if (f > 0 && f < 1 && a.shape != 0.0f) {
      const double shape = a.shape != a.shape ? a.shape : std::clamp(static_cast<double>(a.shape), -1.0, 1.0);
      const double bend = std::pow(f, exp2_held(2 * shape));
      terms = std::fabs(a.y) + std::fabs(dy * bend);
      return a.y + dy * bend;
    }
    terms = std::fabs(a.y) + std::fabs(dy * std::clamp(f, 0.0, 1.0));
    return a.y + dy * std::clamp(f, 0.0, 1.0);
  }
  terms = std::fabs(pts.back().y);
  return pts.back().y;
}

bool near_or_same(double got, double want, double tol) {
  if (want != want) return got != got;
  if (std::isinf(want)) return got == want;
  return std::fabs(got - want) <= tol;
}

std::vector<CurvePoint> random_points(Rng& rng, double p_wild) {
  std::vector<CurvePoint> pts(static_cast<std::size_t>(rng.pick(0, 7)));
  float x = rng.chance(0.3) ? 0.0f : rng.in(-0.2f, 0.5f);
  for (CurvePoint& p : pts) {
    p.x = rng.chance(p_wild) ? rng.wild(0.0f, 1.0f, 1.0) : x;
    p.y = rng.wild(-1.0f, 1.0f, p_wild);
    p.shape = rng.chance(0.3) ? 0.0f : rng.wild(-1.0f, 1.0f, p_wild);
    x += rng.chance(0.15) ? 0.0f : rng.in(0.0f, 0.4f);  // some steps: two points at one x
  }
  return pts;
}

std::vector<float> triples_of(const std::vector<CurvePoint>& pts) {
  std::vector<float> t;
  for (const CurvePoint& p : pts) t.insert(t.end(), {p.x, p.y, p.shape});
  return t;
}

// Louder first; an amplitude that is not a number is no amplitude, after every number.
bool louder(float a, float b) { return a > b || (std::isnan(b) && !std::isnan(a)); }

// The expected picks: loudest first (ties in order), skipping frequencies not above 0 or not finite.
std::vector<SpectralPartial> plain_pick(const MaterialAnalysis& a, double rate) {
  auto bin_of = [&](double f) {
    const double b = std::round(f * 2048 / rate);
    return static_cast<std::uint32_t>(b != b ? 0.0 : std::clamp(b, 0.0, 1024.0));
  };
  std::vector<SpectralPartial> out;
  std::vector<std::size_t> order;
  if (!a.partials.empty()) {
    for (std::size_t i = 0; i < a.partials.size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return louder(a.partials[x].amplitude, a.partials[y].amplitude);
    });
    for (std::size_t i : order) {
      if (out.size() >= 64) break;
      const Partial& p = a.partials[i];
      if (!(p.freq_hz > 0) || !std::isfinite(p.freq_hz)) continue;
      out.push_back({p.freq_hz, p.phase / kTwoPi, bin_of(p.freq_hz), p.amplitude, 1.0f});
    }
  } else if (!a.spectra.empty() && a.spectra.front().size() >= 2) {
    const std::vector<float>& mag = a.spectra.front();
    for (std::size_t b = 1; b < std::min<std::size_t>(mag.size(), 1025); ++b) order.push_back(b);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return louder(mag[x], mag[y]); });
    for (std::size_t b : order) {
      if (out.size() >= 64) break;
      const double f = rate * static_cast<double>(b) / 2048;
      if (!(f > 0)) continue;
      out.push_back({f, 0.0, static_cast<std::uint32_t>(b), mag[b], 1.0f});
    }
  }
  return out;
}

// A random analysis: partials, or only spectra, or nothing; `tame` keeps every amplitude a number.
std::shared_ptr<MaterialAnalysis> random_analysis(Rng& rng, bool tame, float rate) {
  auto a = std::make_shared<MaterialAnalysis>();
  const int kind = rng.pick(0, 3);
  const float hostile = tame ? 0.0f : 0.08f;
  if (kind <= 1) {
    const int n = rng.chance(0.3) ? rng.pick(0, 70) : rng.pick(60, 200);
    for (int i = 0; i < n; ++i) {
      Partial p;
      p.freq_hz = rng.chance(0.1) ? pick_of(rng, {0.0f, -50.0f, kInf, -kInf, kNan, 1e30f}) : rng.in(20.0f, rate * 0.6f);
      // Ties are common (the amplitudes come from a short list), so the order of equals is tested.
      p.amplitude = rng.chance(0.3) ? pick_of(rng, {0.25f, 0.5f, 0.0f}) : rng.wild(0.0f, 1.0f, hostile);
      if (tame && p.amplitude != p.amplitude) p.amplitude = 0.125f;
      p.phase = rng.wild(-3.2f, 3.2f, 0.05);
      a->partials.push_back(p);
    }
  }
  if (kind >= 1) {
    const int frames = rng.chance(0.1) ? 0 : rng.pick(1, 12);
    for (int j = 0; j < frames; ++j) {
      const std::size_t bins = rng.chance(0.7) ? 1025 : static_cast<std::size_t>(rng.pick(0, 1100));
      std::vector<float> frame(bins);
      for (float& m : frame) m = rng.chance(0.2) ? pick_of(rng, {0.0f, 0.5f}) : rng.wild(0.0f, 1.0f, hostile);
      if (tame)
        for (float& m : frame)
          if (m != m) m = 0.0f;
      a->spectra.push_back(std::move(frame));
    }
  }
  return a;
}

void expect_same_partial(const SpectralPartial& got, const SpectralPartial& want, const std::string& where) {
  EXPECT_EQ(got.frequency, want.frequency) << where;
  EXPECT_TRUE(near_or_same(got.phase, want.phase, 1e-12)) << where << " phase " << got.phase << " want " << want.phase;
  EXPECT_EQ(got.bin, want.bin) << where << " frequency " << want.frequency;
  EXPECT_TRUE(got.amplitude == want.amplitude || (got.amplitude != got.amplitude && want.amplitude != want.amplitude))
      << where;
}

void spectral_picks_run(std::uint64_t seed) {
  Rng rng{seed};
  const std::string where = "spectral picks seed " + std::to_string(seed);
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
  const float rate = rates[rng.pick(0, 3)];

  // Drawn curves against the plain evaluation, and their tables.
  const std::vector<CurvePoint> pts = random_points(rng, 0.1);
  for (int k = 0; k < 24; ++k) {
    const double x = rng.chance(0.1) ? pick_of(rng, {-1.0f, 0.0f, 1.0f, 2.0f, kNan, kInf}) : rng.unit() * 1.2 - 0.1;
    double size = 0;
    const double got = drawn_curve_eval(pts, x), want = plain_curve(pts, x, &size);
    // Measured against the segment's terms a.y and (b.y - a.y) f^k rather than the result: where they
    // cancel (a far-out y beside a small one) a rounding of f^k, 2^(k log2 f) beside the library's
    // pow, is as large against the terms as ever but not against what is left of them.
    ASSERT_TRUE(near_or_same(got, want, 1e-12 * (1 + size)))
        << where << " x " << x << " got " << got << " want " << want;
  }
  const std::array<float, 1025> table = curve_table(pts);
  for (int i = 0; i <= 1024; i += rng.pick(1, 40)) {
    double want = pts.size() < 2 ? 2.0 * i / 1024 - 1 : plain_curve(pts, i / 1024.0);
    want = want != want ? 0.0 : std::clamp(want, -1.0, 1.0);
    ASSERT_NEAR(table[i], want, 1e-7) << where << " table entry " << i;
  }
  ASSERT_EQ(table[1024], pts.size() < 2 ? 1.0f : table[1024]) << where;

  // The mask of a layer's slot: ".mask" before the plain key; none without either.
  CurveMap curves;
  const int layer = rng.pick(0, 1), slot = rng.pick(0, 3);
  const std::string key = std::string(layer ? "b" : "a") + ".smp" + std::to_string(slot + 1);
  const std::vector<CurvePoint> mask = random_points(rng, 0.0);
  const std::vector<CurvePoint> other = random_points(rng, 0.0);
  const int where_mask = rng.pick(0, 3);  // 0 none, 1 ".mask", 2 plain, 3 both
  if (where_mask & 1) curves[key + ".mask"] = triples_of(mask);
  if (where_mask & 2) curves[key] = triples_of(where_mask == 3 ? other : mask);
  curves[std::string(layer ? "a" : "b") + ".smp" + std::to_string(slot + 1) + ".mask"] = triples_of(other);
  const std::vector<CurvePoint> looked =
      curve_lookup(curves, static_cast<std::uint8_t>(layer), static_cast<std::uint8_t>(slot));
  const std::vector<CurvePoint> want_mask = where_mask == 0 ? std::vector<CurvePoint>{} : mask;
  ASSERT_EQ(looked.size(), want_mask.size()) << where << " mask placement " << where_mask;
  for (std::size_t i = 0; i < looked.size(); ++i)
    ASSERT_TRUE(looked[i].x == want_mask[i].x && looked[i].y == want_mask[i].y && looked[i].shape == want_mask[i].shape)
        << where;

  // Picks and weights of a material's analysis; the rate is the recording's own when it has one.
  const bool tame = rng.chance(0.6);
  Recording rec;
  rec.rate = rng.chance(0.8) ? rate : pick_of(rng, {1.0f, 0.5f, 0.0f, kNan});
  rec.samples.assign(32, 0.0f);
  const float used_rate = rec.rate > 1.0f ? rec.rate : 48000.0f;
  auto material = std::make_shared<Material>(*material_from_recording(std::move(rec), "picks"));
  material->analysis = random_analysis(rng, tame, used_rate);
  const MaterialHandle materials[] = {material, nullptr};
  const std::vector<PartialList> lists = spectral_partial_lists(materials, curves, static_cast<std::uint8_t>(layer),
                                                                static_cast<std::uint8_t>(slot), 48000.0f);
  ASSERT_EQ(lists.size(), 2u) << where;
  EXPECT_TRUE(lists[1].partials.empty() && !lists[1].analysis) << where;
  ASSERT_EQ(lists[0].analysis.get(), material->analysis.get()) << where;
  const std::vector<SpectralPartial>& picked = lists[0].partials;
  const std::vector<SpectralPartial> want = plain_pick(*material->analysis, used_rate);
  ASSERT_EQ(picked.size(), want.size()) << where;
  for (std::size_t i = 0; i < picked.size(); ++i)
    expect_same_partial(picked[i], want[i], where + " pick " + std::to_string(i));
  for (std::size_t i = 0; i < picked.size(); ++i) {
    const double t = std::clamp(picked[i].frequency / (used_rate / 2.0), 0.0, 1.0);
    double w = want_mask.empty() ? t : (plain_curve(want_mask, t) + 1) / 2;
    w = std::clamp(w, 0.0, 1.0);
    ASSERT_NEAR(picked[i].weight, w, 1e-6) << where << " weight of pick " << i << " at t " << t;
    ASSERT_TRUE(picked[i].weight >= 0.0f && picked[i].weight <= 1.0f) << where << " weight " << picked[i].weight;
  }

  // The engine's sets: one per recording, the k-th pick on track k, frames read at the picks' bins.
  const std::uint16_t limit = static_cast<std::uint16_t>(rng.chance(0.3) ? 0 : rng.pick(1, 8));
  const SampleSource view = sample_source_new(material);
  const std::vector<PartialSet> sets = spectral_partials_build(view, material, curves, static_cast<std::uint8_t>(layer),
                                                               static_cast<std::uint8_t>(slot), 48000.0f, limit);
  ASSERT_EQ(sets.size(), 1u) << where;
  const PartialSet& set = sets[0];
  ASSERT_EQ(set.partials.size(), picked.size()) << where;
  const auto& spectra = material->analysis->spectra;
  ASSERT_EQ(set.frames.size(), limit == 0 ? spectra.size() : std::min<std::size_t>(spectra.size(), limit)) << where;
  for (std::size_t k = 0; k < set.partials.size(); ++k) {
    ASSERT_EQ(set.partials[k].track, k) << where;
    ASSERT_EQ(set.partials[k].frequency, picked[k].frequency) << where;
    ASSERT_EQ(set.partials[k].mask_weight, picked[k].weight) << where;
    for (std::size_t j = 0; j < set.frames.size(); ++j) {
      const float a = picked[k].bin < spectra[j].size() ? spectra[j][picked[k].bin] : 0.0f;
      ASSERT_TRUE(set.frames[j][k] == a || (a != a && set.frames[j][k] != set.frames[j][k])) << where << " frame " << j;
    }
  }
}

struct SpectralModel {
  struct Voice {
    double phase[64] = {};
    double amp[64] = {};
    double drift[64] = {};
    double size[64] = {};  // the magnitude of the terms behind an amplitude, for its f32 rounding  // how far a phase
                           // may have drifted: rounding of steps far above one turn
    double position = 0;
    std::int64_t f = -1, g = -1;
    double m = -1;
    double root = 60, tune = 0, gain = 1;
    std::uint32_t set = 0;
    float note = 60;
    std::uint8_t velocity = 127;
    bool pending = false, silent = false;
  };
  SampleSource view;
  std::vector<PartialSet> sets;
  double rate = 1;
  std::array<double, 1024> sine{};
  Voice voices[8];

  SpectralModel(const MaterialHandle& material, std::vector<PartialSet> s, float r)
      : view(sample_source_new(material)), sets(std::move(s)), rate(r > 1.0f ? r : 1.0) {
    for (PartialSet& set : sets)
      if (set.partials.size() > 64) set.partials.resize(64);
    for (int i = 0; i < 1024; ++i) sine[i] = std::sin(kTwoPi * i / 1024);
  }

  void reset(std::uint32_t v, const NoteStart& n) {
    Voice& voice = voices[std::min<std::uint32_t>(v, 7)];
    voice.pending = true;
    voice.note = n.note;
    const double vel = std::isfinite(n.velocity) ? std::round(n.velocity * 127.0) : 0.0;
    voice.velocity = static_cast<std::uint8_t>(std::clamp(vel, 0.0, 127.0));
  }

  void start(Voice& voice, std::uint32_t vi, const SampleParams& p) {
    const float key = std::isfinite(voice.note) ? std::clamp(std::round(voice.note), 0.0f, 127.0f) : 60.0f;
    const ZonePick z = zone_pick(view, static_cast<std::uint8_t>(key), voice.velocity);
    voice.silent = !z.found;
    voice.set = z.recording;
    voice.root = z.root;
    voice.tune = z.tune;
    voice.gain = std::pow(10.0, z.volume / 20.0);
    std::fill(std::begin(voice.phase), std::end(voice.phase), 0.0);
    std::fill(std::begin(voice.amp), std::end(voice.amp), 0.0);
    std::fill(std::begin(voice.drift), std::end(voice.drift), 0.0);
    std::size_t frames = 0;
    if (voice.set < sets.size()) {
      const PartialSet& set = sets[voice.set];
      for (std::size_t k = 0; k < set.partials.size(); ++k) {
        const double sp = set.partials[k].start_phase;
        voice.phase[k] = std::isfinite(sp) ? sp - std::floor(sp) : 0.0;
        voice.amp[k] = set.partials[k].start_amplitude;
      }
      frames = set.frames.size();
    }
    const std::uint32_t c = std::clamp<std::uint32_t>(p.voices, 1, 8);
    const double u = c > 1 ? 2.0 * vi / (c - 1) - 1.0 : 0.0;
    const double at = std::clamp(p.position + 0.25 * (p.width * u + p.width_offset * u), 0.0, 1.0);
    voice.position = (frames == 0 ? 0.0 : static_cast<double>(frames - 1)) * (at != at ? 0.0 : at);
    voice.f = voice.g = -1;
    voice.m = -1;
    voice.pending = false;
  }

  // Expected samples and tolerances; returns false when the chunk is left untouched.
  bool process(std::uint32_t v, const EngineParams& e, const PitchTrack& pitch, std::size_t n, double* out,
               double* tol) {
    if (e.tag != engine_family::kSample || n == 0) return false;
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    Voice& voice = voices[vi];
    const SampleParams& p = e.sample;
    if (voice.pending) start(voice, vi, p);
    if (voice.silent || voice.set >= sets.size() || sets[voice.set].partials.empty() ||
        sets[voice.set].frames.empty()) {
      for (std::size_t i = 0; i < n; ++i) out[i] = tol[i] = 0;
      return true;
    }
    const PartialSet& set = sets[voice.set];
    const std::size_t count = set.partials.size(), frames = set.frames.size();
    const double c = exp2_held((pitch.start + 69.0 - voice.root + voice.tune * 0.01) / 12.0);
    const double a = (std::isfinite(p.a4) ? p.a4 : 440.0) / 440.0;
    const double hop = p.quality == 0 ? 1024 : p.quality == 1 ? 512 : 256;
    const double m = std::isfinite(p.mask) ? std::clamp(static_cast<double>(p.mask), 0.0, 1.0) : 0.0;
    const double norm = voice.gain / std::sqrt(static_cast<double>(count));
    for (std::size_t i = 0; i < n; ++i) {
      if (!p.freeze) voice.position += 1.0 / hop;
      const double fp = std::floor(voice.position);
      if (!(fp < static_cast<double>(frames))) {
        out[i] = tol[i] = 0;
        continue;
      }
      const auto f = static_cast<std::int64_t>(fp);
      const std::int64_t g = std::min<std::int64_t>(f + 1, static_cast<std::int64_t>(frames) - 1);
      if (f != voice.f || g != voice.g || m != voice.m) {
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint32_t t = set.partials[k].track;
          const auto& ff = set.frames[static_cast<std::size_t>(f)];
          const auto& fg = set.frames[static_cast<std::size_t>(g)];
          const double af = t < ff.size() ? ff[t] : 0.0, ag = t < fg.size() ? fg[t] : 0.0;
          const double wk = set.partials[k].mask_weight;
          voice.amp[k] = (af + (ag - af) * (voice.position - fp)) * (1 - m * (1 - wk));
          voice.size[k] = (std::fabs(af) + std::fabs(ag)) * (1 + m * (1 + std::fabs(wk)));
        }
        voice.f = f;
        voice.g = g;
        voice.m = m;
      }
      double sum = 0, scale = 0;
      for (std::size_t k = 0; k < count; ++k) {
        // The step as c x A / rate per Hz, so that a step far above one turn wraps as the engine's does.
        const double d = c * a / rate * set.partials[k].frequency;
        voice.phase[k] += std::isfinite(d) ? d - std::floor(d) : 0.0;
        voice.phase[k] -= std::floor(voice.phase[k]);
        // A step of 2^53 turns or more is whole, so no rounding moves the phase. Below that the engine's
        // step (a series 2^x within about three roundings, then four products and quotients) and the
        // model's (std::exp2 and four more) may differ by some eight roundings of 2^-52 of the step:
        // 2e-15 of it, and one rounding of the sum.
        if (std::fabs(d) < 0x1.0p53) voice.drift[k] = std::min(voice.drift[k] + 2e-15 * (std::fabs(d) + 1), 1.0);
        const double x = voice.phase[k] * 1024;
        const std::size_t j = static_cast<std::size_t>(x) & 1023;
        const double s = sine[j] + (sine[(j + 1) & 1023] - sine[j]) * (x - std::floor(x));
        sum += voice.amp[k] * s;
        scale += (std::fabs(voice.amp[k]) + voice.size[k]) * (1 + 2e6 * voice.drift[k]);
      }
      out[i] = flushed(norm * sum);
      // An amplitude that is not finite makes the sum so, and the sample 0.
      tol[i] = std::isfinite(scale * norm) ? 4e-6 * std::fabs(norm) * scale + 1e-30 : 0.0;
    }
    return true;
  }
};

SampleParams random_sample_params(Rng& rng) {
  SampleParams s;
  s.mode = 2;
  s.position = rng.chance(0.2) ? pick_of(rng, {0.0f, 1.0f}) : rng.wild(0.0f, 1.0f, 0.1);
  s.mask = rng.chance(0.2) ? pick_of(rng, {0.0f, 1.0f}) : rng.wild(0.0f, 1.0f, 0.1);
  s.a4 = rng.wild(300.0f, 600.0f, 0.08);
  s.width = rng.wild(0.0f, 1.0f, 0.1);
  s.width_offset = rng.wild(0.0f, 1.0f, 0.1);
  s.voices = static_cast<std::uint8_t>(rng.chance(0.9) ? rng.pick(0, 8) : 200);
  s.quality = static_cast<std::uint8_t>(rng.chance(0.9) ? rng.pick(0, 2) : rng.pick(3, 255));
  s.freeze = static_cast<std::uint8_t>(rng.chance(0.25) ? rng.pick(1, 3) : 0);
  return s;
}

// Prepared partial sets: random frequencies, start phases, tracks (some past the frames' length),
// start amplitudes, weights and frames of random lengths.
std::vector<PartialSet> random_sets(Rng& rng, float rate) {
  std::vector<PartialSet> sets(static_cast<std::size_t>(rng.chance(0.1) ? rng.pick(0, 2) : 1));
  for (PartialSet& set : sets) {
    const int count = rng.chance(0.1) ? rng.pick(0, 1) : rng.pick(1, rng.chance(0.1) ? 80 : 64);
    for (int k = 0; k < count; ++k) {
      PartialTrack t;
      t.frequency = rng.chance(0.05) ? pick_of(rng, {0.0f, -100.0f, 1e30f, kNan}) : rng.in(20.0f, rate * 0.45f);
      t.start_phase = rng.wild(0.0f, 1.0f, 0.1);
      t.track = static_cast<std::uint32_t>(rng.chance(0.9) ? k : rng.pick(0, 90));
      t.start_amplitude = rng.in(0.0f, 1.0f);
      t.mask_weight = rng.in(0.0f, 1.0f);
      set.partials.push_back(t);
    }
    const int frames = rng.chance(0.1) ? rng.pick(0, 2) : rng.pick(1, 6);
    for (int j = 0; j < frames; ++j) {
      const std::size_t len =
          rng.chance(0.8) ? static_cast<std::size_t>(count) : static_cast<std::size_t>(rng.pick(0, 90));
      std::vector<float> f(len);
      for (float& a : f) a = rng.chance(0.02) ? pick_of(rng, {kNan, kInf, 1e30f}) : rng.in(0.0f, 1.0f);
      set.frames.push_back(std::move(f));
    }
  }
  return sets;
}

void spectral_voices_run(std::uint64_t seed) {
  Rng rng{seed};
  const float rate = random_rate(rng);
  Recording rec;
  rec.rate = 48000.0f;
  rec.samples.assign(128, 0.0f);
  if (rng.chance(0.8))
    rec.root_note = rng.chance(0.9) ? static_cast<float>(rng.pick(30, 90)) : rng.wild(0.0f, 127.0f, 0.5);
  MaterialHandle material = material_from_recording(std::move(rec), "spectral probe");
  std::vector<PartialSet> sets;
  std::unique_ptr<SpectralEngine> engine;
  if (rng.chance(0.3)) {
    // Through the builder: the sets of an analysed material, checked by the picks run.
    auto analysed = std::make_shared<Material>(*material);
    analysed->analysis = random_analysis(rng, true, 48000.0f);
    material = analysed;
    CurveMap curves;
    if (rng.chance(0.5)) curves["a.smp1"] = triples_of(random_points(rng, 0.0));
    engine = std::make_unique<SpectralEngine>(0x33u, material, curves, 0, 0, rate,
                                              static_cast<std::uint16_t>(rng.pick(0, 8)));
    sets = engine->sets();
  } else {
    sets = random_sets(rng, rate > 1.0f && std::isfinite(rate) ? rate : 48000.0f);
    engine = std::make_unique<SpectralEngine>(0x33u, material, sets, rate);
  }
  SpectralModel model(material, sets, rate);
  const std::string where = "spectral seed " + std::to_string(seed) + " rate " + std::to_string(rate);

  EngineParams e;
  e.tag = engine_family::kSample;
  e.sample = random_sample_params(rng);
  float got[16];
  double want[16], tol[16];
  for (int op = 0; op < 140; ++op) {
    const int k = rng.pick(0, 11);
    const std::uint32_t v = static_cast<std::uint32_t>(rng.chance(0.9) ? rng.pick(0, 7) : rng.pick(8, 40));
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine->reset_voice(v, n);
      model.reset(v, n);
      continue;
    }
    if (k == 1) {
      e.sample = random_sample_params(rng);
      e.tag = rng.chance(0.9) ? engine_family::kSample : static_cast<std::uint32_t>(rng.pick(0, 6));
      continue;
    }
    if (k == 2 && rng.chance(0.2)) {
      engine->renew();
      for (auto& voice : model.voices) voice = SpectralModel::Voice{};
      continue;
    }
    if (k == 3) e.sample.freeze = static_cast<std::uint8_t>(!e.sample.freeze);
    if (k == 4) e.sample.mask = rng.wild(0.0f, 1.0f, 0.1);  // amplitudes follow the mask amount at once
    const PitchTrack pitch = random_pitch(rng);
    const std::size_t n = random_chunk(rng);
    std::fill(got, got + 16, 12345.0f);
    std::size_t allocations = 0;
    {
      vesk::test::AllocationScope scope;
      engine->process(v, e, pitch, {}, got, n);
      allocations = scope.count();
    }
    ASSERT_EQ(allocations, 0u) << where << " op " << op;
    const bool written = model.process(v, e, pitch, n, want, tol);
    const SpectralVoice& voice = engine->voice(v);
    const SpectralModel::Voice& mv = model.voices[std::min<std::uint32_t>(v, 7)];
    if (written) {
      ASSERT_EQ(voice.position, mv.position) << where << " op " << op << " frame position";
      ASSERT_EQ(voice.set, mv.set) << where << " op " << op;
      // Each partial's phase and amplitude after the chunk, as the model has them.
      const std::size_t count =
          mv.set < model.sets.size() ? std::min<std::size_t>(model.sets[mv.set].partials.size(), 64) : 0;
      for (std::size_t j = 0; j < count; ++j) {
        const double turn = std::fabs(voice.phase[j] - mv.phase[j]);
        ASSERT_LE(std::min(turn, 1.0 - turn), 1e-12 + mv.drift[j])
            << where << " op " << op << " phase of partial " << j;
        ASSERT_TRUE(near_or_same(voice.amplitude[j], mv.amp[j], 1e-6 * mv.size[j] + 1e-37))
            << where << " op " << op << " amplitude of partial " << j << ": " << voice.amplitude[j] << " want "
            << mv.amp[j];
      }
    }
    for (std::size_t i = 0; i < 16; ++i) {
      if (!written || i >= n) {
        ASSERT_EQ(got[i], 12345.0f) << where << " op " << op << " sample " << i << " written";
        continue;
      }
      ASSERT_NEAR(got[i], want[i], tol[i])
          << where << " op " << op << " voice " << v << " sample " << i << " of " << n << " position " << mv.position
          << " pitch " << pitch.start << " a4 " << e.sample.a4 << " mask " << e.sample.mask << " quality "
          << int{e.sample.quality};
    }
  }
}

}  // namespace partials_probe

using namespace partials_probe;

TEST(PartialsProbe, HarmonicPartialTableSpectrumTableAndTiltGainsFollowTheirFormulas) {
  const std::size_t runs = probe_runs(200);
  for (std::size_t r = probe_first(); r < runs; ++r) {
    harmonic_tables_run(0x6a09e667f3bcc908ull + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The kernels in use while it lives, then the ones in use before.
struct KernelChoice {
  bool before = wide_kernels_in_use();
  explicit KernelChoice(bool wide) { use_wide_kernels(wide); }
  ~KernelChoice() { use_wide_kernels(before); }
};

TEST(PartialsProbe, HarmonicVoicesFollowTheirPartialsAmplitudesPhasesAndNyquistUnderRandomUse) {
  const std::size_t runs = probe_runs(120);
  for (std::size_t r = probe_first(); r < runs; ++r) {
    // Every other run on the portable kernels: the partial sums have a wide build of their own.
    const KernelChoice kernels(r % 2 == 0);
    harmonic_voices_run(0xbb67ae8584caa73bull + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(PartialsProbe, HarmonicVoiceSoundsOnAfterAChunkWhosePitchOverflowsTheFrequency) {
  // A pitch far above hearing (finite, but 2^(pitch / 12) x A4 beyond a double) sounds no partial;
  // the voice's phase must not be lost to it, or the voice stays silent on every later note.
  HarmonicEngine engine(0x51u, CurveMap{}, 0, 0, test::kRate);
  EngineParams e;
  e.tag = engine_family::kHarmonic;
  NoteStart start = test::note_start(57.0f);
  start.start_mode = 0;  // "Free": later starts keep the phase
  engine.reset_voice(0, start);
  float out[16] = {};
  for (const float pitch : {1e30f, 1e5f}) {
    PitchTrack high;
    high.start = high.end = pitch;
    engine.process(0, e, high, {}, out, 16);
    for (float x : out) ASSERT_EQ(x, 0.0f) << pitch;
    engine.reset_voice(0, start);
    // 64 equal partials normalised to a sum of 1: an RMS of sqrt(32) / 64, about 0.088.
    const std::vector<float> a3 = test::render_engine_voice(engine, 0, e, 57.0f, 512);
    EXPECT_GT(test::rms(a3), 0.08) << "after a chunk at pitch " << pitch;
  }
}

TEST(PartialsProbe, SpectralPicksOrderAmplitudesThatAreNotNumbersAfterEveryNumber) {
  // An analysis of a recording holding NaN samples may carry NaN amplitudes; the loudest numbers
  // still come first, and a NaN is taken only when no number is left.
  const float amps[] = {0.1f, kNan, 0.9f, 0.5f, 0.7f, kNan, 0.3f, 0.95f};
  MaterialAnalysis a, s;
  s.spectra.assign(1, std::vector<float>(9, 0.0f));
  for (int i = 0; i < 8; ++i) {
    a.partials.push_back({100.0f * static_cast<float>(i + 1), amps[i], 0.0f});
    s.spectra[0][i + 1] = amps[i];
  }
  const struct {
    const MaterialAnalysis* analysis;
    std::size_t most;
    std::vector<float> want;  // amplitudes in pick order
  } cases[] = {
      {&a, 4, {0.95f, 0.9f, 0.7f, 0.5f}},
      {&s, 4, {0.95f, 0.9f, 0.7f, 0.5f}},
      {&a, 7, {0.95f, 0.9f, 0.7f, 0.5f, 0.3f, 0.1f, kNan}},
  };
  for (const auto& c : cases) {
    const std::vector<SpectralPartial> picked = partials_pick(c.analysis, c.most, test::kRate);
    ASSERT_EQ(picked.size(), c.want.size());
    for (std::size_t i = 0; i < picked.size(); ++i)
      EXPECT_TRUE(picked[i].amplitude == c.want[i] ||
                  (picked[i].amplitude != picked[i].amplitude && c.want[i] != c.want[i]))
          << (c.analysis == &a ? "partials" : "spectrum") << " pick " << i << ": " << picked[i].amplitude;
  }
}

TEST(PartialsProbe, SpectralPicksMasksCurveTablesAndFramesFollowTheAnalysis) {
  const std::size_t runs = probe_runs(150);
  for (std::size_t r = probe_first(); r < runs; ++r) {
    spectral_picks_run(0x3c6ef372fe94f82bull + r);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
  }
}

TEST(PartialsProbe, SpectralVoicesFollowFramesMaskPhasesAndPitchUnderRandomUse) {
  const std::size_t runs = probe_runs(80);
  for (std::size_t r = probe_first(); r < runs; ++r) {
    spectral_voices_run(0xa54ff53a5f1d36f1ull + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vesk::helvix
