#pragma once
// Test harness: plays notes through source slots like a part voice does, and measures signals.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "base/splitmix.h"
#include "helvix/dsp/fft.h"
#include "helvix/engines/engine_slot.h"
#include "signals.h"

namespace vesk::helvix::test {

/// The rate the engine tests run at.
inline constexpr float kRate = 48000.0f;

/// The run count a probe's environment variable `name` asks for, else `fallback`.
inline std::size_t probe_runs(const char* name, std::size_t fallback) {
  const char* env = std::getenv(name);
  return env ? static_cast<std::size_t>(std::strtoul(env, nullptr, 10)) : fallback;
}

/// The first run a probe's environment variable `name` asks for (to start at a failing seed), else 0.
inline std::size_t probe_first(const char* name) { return probe_runs(name, 0); }

/// The random probes' own stream (SplitMix64), deterministic on every platform.
struct ProbeRng {
  std::uint64_t s;
  std::uint64_t next() { return splitmix64(s += kSplitMixGamma); }
  int pick(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  float in(float lo, float hi) { return lo + static_cast<float>(unit()) * (hi - lo); }
  /// A value in lo..hi most of the time, else an edge or something far outside.
  float wild(float lo, float hi, double p_wild) {
    if (!chance(p_wild)) return in(lo, hi);
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    const float edges[] = {lo, hi, 0.0f, -1.0f, kNan, kInf, -kInf, 1e30f, -1e30f, hi * 3 + 1, lo - 5, 1e-38f};
    return edges[pick(0, 11)];
  }
};

/// Draws a note's id, seed words and start mode (the seed 1 now and then), as the engines take them.
inline void random_note_seeds(ProbeRng& rng, NoteStart& n) {
  n.note_id = static_cast<std::uint32_t>(rng.next());
  n.seed = rng.chance(0.2) ? 1u : note_seed_word(n.note_id);
  n.seed_a = static_cast<std::uint8_t>(rng.next());
  n.seed_b = static_cast<std::uint8_t>(rng.next());
  n.start_mode = static_cast<std::uint8_t>(rng.pick(0, 4));
}

using vesk::test::all_finite;
using vesk::test::cents;
using vesk::test::measure_period;
using vesk::test::rms;

/// Slot settings for an engine family with one voice, level 1, centred.
inline SlotParams slot_settings(std::uint32_t family, std::uint8_t voices = 1, std::uint32_t factor_code = 1) {
  SlotParams p;
  p.engine.tag = family;
  p.unison.voices = voices;
  p.unison.detune = 20.0f;
  p.unison.spread = voices > 1 ? 0.5f : 0.0f;
  p.level = 1.0f;
  p.factor_code = factor_code;
  p.engine.analogue.voices = voices;
  p.engine.wavetable.voices = voices;
  p.engine.sample.voices = voices;
  p.engine.harmonic.voices = voices;
  p.engine.modal.voices = voices;
  return p;
}

/// A steady pitch track at `note`.
inline PitchTrack steady_pitch(float note) {
  PitchTrack p;
  p.start = p.end = note - 69.0f;
  return p;
}

/// Renders one voice of an engine for `samples` samples in chunks of 16, as a slot does.
inline std::vector<float> render_engine_voice(SoundEngine& engine, std::uint32_t v, const EngineParams& e, float note,
                                              std::size_t samples) {
  std::vector<float> out(samples, 0.0f);
  for (std::size_t at = 0; at < samples; at += 16)
    engine.process(v, e, steady_pitch(note), {}, out.data() + at, std::min<std::size_t>(16, samples - at));
  return out;
}

inline NoteStart note_start(float note, std::uint32_t id = 7) {
  NoteStart n;
  n.note = note;
  n.velocity = 1.0f;
  n.note_id = id;
  n.seed = note_seed_word(id);
  n.seed_a = 3;
  n.seed_b = 5;
  return n;
}

/// A one-second looped recording at 48 kHz of a 220 Hz tone (root note 57): partials 0.6 and 0.3.
inline Recording tone_220_recording() {
  Recording r;
  r.rate = 48000;
  r.root_note = 57.0f;
  for (int i = 0; i < 48000; ++i) {
    const double ph = i * 220.0 / 48000;
    r.samples.push_back(static_cast<float>(0.6 * std::sin(2 * M_PI * ph) + 0.3 * std::sin(4 * M_PI * ph)));
  }
  r.loop_range = std::pair<std::uint32_t, std::uint32_t>{0, 48000};
  return r;
}

/// A one-second 220 Hz tone (root note 57) at 48 kHz, looped, with an analysis as the analyser
/// would attach it: partials at 220 Hz (0.6) and 440 Hz (0.3) and `frames` steady spectrum frames.
inline MaterialHandle analysed_tone(std::size_t frames = 64) {
  Recording r = tone_220_recording();
  auto analysis = std::make_shared<MaterialAnalysis>();
  analysis->partials = {{220.0f, 0.6f, 0.0f}, {440.0f, 0.3f, 0.0f}};
  analysis->pitch_hz = 220.0f;
  std::vector<float> frame(1025, 0.0f);
  frame[9] = 0.6f;   // 220 Hz x 2048 / 48000 = bin 9.4
  frame[19] = 0.3f;  // 440 Hz: bin 18.8
  analysis->spectra.assign(frames, frame);
  auto m = std::make_shared<Material>(*material_from_recording(std::move(r), "analysed tone"));
  m->analysis = std::move(analysis);
  return m;
}

/// Renders `frames` base-rate samples of one slot playing `note` (left channel at the output rate).
struct SlotPlayer {
  std::unique_ptr<SourceSlot> slot;
  ChainBuffers chain;
  std::vector<float> left, right;

  void start(float note) {
    engine_slot_reset(*slot, note_start(note));
  }
  void render(const SlotParams& settings, float note, std::size_t frames, std::size_t chunk = 16) {
    PitchTrack pitch;
    pitch.start = pitch.end = note - 69.0f;
    SlotOutput out;
    for (std::size_t done = 0; done < frames; done += chunk) {
      const std::size_t n = std::min(chunk, frames - done);
      const CrossSources sources = chain_cross_sources(chain, slot->slot);
      engine_render_block(*slot, settings, pitch, sources, n, out);
      left.insert(left.end(), out.left, out.left + out.length);
      right.insert(right.end(), out.right, out.right + out.length);
    }
  }
};

/// Energy (dB relative to the total) of everything that is not a harmonic of f0 below `band` Hz.
inline double folded_energy_db(const std::vector<float>& x, std::size_t from, double rate, double f0, double band) {
  const std::size_t n = 16384;
  const FftPlan64 plan = fft_plan_new(n);
  std::vector<double> re(n), im(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // 4-term Blackman-Harris: side lobes below -92 dB, so leakage does not mask folded energy.
    const double a = 2 * M_PI * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    re[i] = x[from + i] * w;
  }
  fft_forward(plan, re, im);
  double total = 0, folded = 0;
  for (std::size_t b = 2; b < n / 2; ++b) {
    const double hz = b * rate / n;
    const double e = re[b] * re[b] + im[b] * im[b];
    total += e;
    if (hz > band || b <= 8) continue;  // the DC's window lobe is not folding
    const double h = hz / f0;
    const double nearest = std::round(h);
    if (nearest >= 1 && std::fabs(hz - nearest * f0) <= 8 * rate / n) continue;
    folded += e;
  }
  return 10 * std::log10(folded / total + 1e-30);
}

}  // namespace vesk::helvix::test
