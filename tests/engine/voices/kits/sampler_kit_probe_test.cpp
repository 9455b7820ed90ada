// A seeded random probe of the sampler and of the kits' shared part machinery.
//
// The sampler runs through the engine's entries: random notes (root notes, transposed ones, halves
// that round away from zero), note offs, all notes off and resets that must leave its one-shot hits
// alone, panel changes of every sound's start, pitch, level and decay, of "voice" and "out_level",
// new output rates and blocks of 1 to 2048 frames. A plain model of the hits (their sound, read
// position, step, gain, decay, age and low-pass sections) replays every block from the built-in
// samples and is compared with the block and with the engine's list of hits after every operation.
//
// The machinery runs over a small table of its own whose synths are plain functions of their state,
// with random strikes (rates that are no rate among them), blocks with events inside and beyond
// them, lane counts below the table's size and random gains. A model of the sounding list (serials,
// fades, counters, the 32-part cap, the gates) and of the lanes and the soft-clipped mix is compared
// after every strike and every block. Neither path may allocate once warm.
//
// VESK_SAMPLER_KIT_PROBE_SEEDS asks for a longer run (that many seeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/controls/drum_parts.h"
#include "engine/controls/sampler_sounds.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/render/note_entry.h"
#include "engine/voices/hestel/hestel_model.h"
#include "engine/voices/kits/kit_machinery.h"
#include "kit_harness.h"
#include "seeded_rng.h"

namespace vesk::engine {
namespace {
namespace sampler_kit_probe {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::size_t seed_count() {
  const char* v = std::getenv("VESK_SAMPLER_KIT_PROBE_SEEDS");
  const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

double uniform(vesk::test::SeededRng& g) { return static_cast<double>(g.next()) / 4294967296.0; }

// A float that is neither subnormal nor not finite.
bool plain(float x) { return std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL; }

// ---------------------------------------------------------------------------------------------
// The sampler's model.

struct Section {
  double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
};

struct Hit {
  std::size_t sound;
  double position, step, gain, decay;
  std::uint64_t frames = 0;
  double rate;
  std::array<Section, 3> sections;
};

constexpr std::array<int, 12> kRoots = {36, 38, 41, 48, 37, 39, 56, 42, 46, 64, 63, 70};
constexpr std::array<const char*, 12> kIds = {"v01", "v02", "v03", "v04", "v05", "v06",
                                              "v07", "v08", "v09", "v10", "v11", "v12"};

struct SamplerModel {
  Engine& e;
  std::vector<Hit> hits;

  double control(const std::string& key) const {
    return engine_control_values(e)[e.instance.controls.index_of(key).value];
  }

  // A note's sound and its transposition in semitones.
  std::pair<std::size_t, double> sound_of(double note) const {
    const double n = std::round(note);
    for (std::size_t k = 0; k < 12; ++k)
      if (n == kRoots[k]) return {k, 0.0};
    const auto sound = static_cast<std::size_t>(std::clamp(std::round(control("voice")), 1.0, 12.0)) - 1;
    return {sound, std::clamp(n - kRoots[sound], -48.0, 48.0)};
  }

  // The pitch law: the sound's base frequency moved by the note and the sound's own tuning.
  double hz(double note) const {
    const auto [sound, offset] = sound_of(note);
    const double pitch = control(std::string(kIds[sound]) + "_pitch");
    return sampler_sounds()[sound].base_hz * std::pow(2.0, (offset + pitch) / 12.0);
  }

  void strike(double note, double rate) {
    const auto [sound, offset] = sound_of(note);
    const std::string id = kIds[sound];
    const double r = rate > 0.0 && std::isfinite(rate) ? rate : 44100.0;
    const double length = static_cast<double>(hestel_sound_set()[sound].size());
    const double start = std::clamp(control(id + "_start") / 9999.0, 0.0, 1.0);
    const double ratio = std::pow(2.0, (offset + control(id + "_pitch")) / 12.0);
    const double fc = std::clamp(std::min(ratio * 40000.0 * 0.4, r * 0.45) / r, 0.0001, 0.49);
    const double w = kTwoPi * fc;
    std::erase_if(hits, [&](const Hit& h) { return h.sound == sound; });
    Hit h{sound, start * 0.5 * length, ratio * 40000.0 / r, control(id + "_level"), control(id + "_decay"), 0, r, {}};
    const double d[3] = {1.035276, 1.414214, 3.863704};
    for (std::size_t k = 0; k < 3; ++k) {
      const double alpha = std::sin(w) / d[k], c = std::cos(w);
      h.sections[k] = {(1 - c) / 2 / (1 + alpha), (1 - c) / (1 + alpha), (1 - c) / 2 / (1 + alpha),
                       -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha), 0.0, 0.0};
    }
    hits.push_back(h);
  }

  std::vector<float> render(std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    const double level = std::clamp(control("out_level"), 0.0, 1.0);
    for (Hit& h : hits) {
      const std::vector<std::int16_t>& v = hestel_sound_set()[h.sound];
      const double length = static_cast<double>(v.size());
      for (std::size_t i = 0; i < frames; ++i) {
        const double j = std::floor(h.position);
        double x = 0.0;
        if (j + 1 < length) {
          const double tau = std::max(h.decay, 0.0) * std::max(h.decay, 0.0) * 1.5 + 0.02;
          const double env =
              h.decay >= 0.999 || !std::isfinite(tau) ? 1.0 : std::exp(-(static_cast<double>(h.frames) / h.rate) / tau);
          const double f = h.position - j;
          const auto at = static_cast<std::size_t>(j);
          x = env * ((1 - f) * v[at] + f * v[at + 1]) / 2047.0 * h.gain;
        }
        for (Section& s : h.sections) {
          const double y = s.b0 * x + s.s1;
          s.s1 = s.b1 * x - s.a1 * y + s.s2;
          s.s2 = s.b2 * x - s.a2 * y;
          x = y;
        }
        out[i] += static_cast<float>(level * x);
        h.position += h.step;
        ++h.frames;
      }
    }
    std::erase_if(hits, [](const Hit& h) {
      return std::floor(h.position) >= static_cast<double>(hestel_sound_set()[h.sound].size()) + 2048.0;
    });
    for (float& x : out) x = std::clamp(x, -1.0f, 1.0f);
    return out;
  }
};

// The engine's hits against the model's, field by field.
void expect_same_hits(const Engine& e, const SamplerModel& m, const std::string& where) {
  const std::span<const HestelVoice> got = hestel_voices(e);
  ASSERT_EQ(got.size(), m.hits.size()) << where;
  ASSERT_EQ(voices_active(e), m.hits.size()) << where;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const Hit& h = m.hits[k];
    const HestelVoice& g = got[k];
    ASSERT_EQ(g.sound, h.sound) << where << " hit " << k;
    ASSERT_NEAR(g.position, h.position, 1e-9 * std::max(1.0, h.position)) << where << " hit " << k;
    ASSERT_NEAR(g.step, h.step, 1e-12 * h.step) << where << " hit " << k;
    ASSERT_EQ(g.gain, h.gain) << where << " hit " << k;
    ASSERT_EQ(g.decay, h.decay) << where << " hit " << k;
    ASSERT_EQ(g.frames, h.frames) << where << " hit " << k;
    ASSERT_EQ(g.rate, h.rate) << where << " hit " << k;
    for (std::size_t s = 0; s < 3; ++s) {
      ASSERT_NEAR(g.sections[s].b0, h.sections[s].b0, 1e-12) << where << " hit " << k;
      ASSERT_NEAR(g.sections[s].a1, h.sections[s].a1, 1e-12) << where << " hit " << k;
      ASSERT_NEAR(g.sections[s].a2, h.sections[s].a2, 1e-12) << where << " hit " << k;
    }
  }
}

std::size_t block_size(vesk::test::SeededRng& g) {
  static constexpr std::size_t kSizes[] = {1, 2, 3, 17, 64, 128, 256, 441, 480, 512, 1024, 2048};
  if (g.below(40) == 0) return 0;  // an empty block still prunes
  return g.below(3) == 0 ? 1 + static_cast<std::size_t>(g.below(2048)) : kSizes[g.below(12)];
}

void run_sampler(std::uint64_t seed) {
  vesk::test::SeededRng g{seed * 0x9E3779B97F4A7C15ull + 17};
  double rate = 48000.0;
  Engine e = test::kit_engine("hestel", rate);
  ASSERT_EQ(e.model->name, "hestel");
  SamplerModel m{e, {}};
  std::vector<float> left(2048), right(2048);
  static constexpr const char* kSuffixes[] = {"_start", "_pitch", "_level", "_decay"};
  for (int op = 0; op < 260; ++op) {
    const std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
    const int kind = g.below(100);
    if (kind < 34) {
      // A note: a root note, one near the roots, a half that rounds away, or anywhere.
      double note = 0.0;
      switch (g.below(4)) {
        case 0: note = kRoots[g.below(12)]; break;
        case 1: note = kRoots[g.below(12)] + g.below(5) - 2; break;
        case 2: note = g.below(128) + (g.below(2) == 0 ? 0.5 : -0.5); break;
        default: note = g.below(128) + uniform(g) - 0.5; break;
      }
      static constexpr double kOdd[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 22050.0};
      const double given = g.below(8) == 0 ? kOdd[g.below(4)] : rate;
      vesk::test::AllocationScope allocs;
      note_on_entry(e, g.below(4) == 0, note, given);
      ASSERT_EQ(allocs.count(), 0u) << where << " note on";
      m.strike(note, given);
      expect_same_hits(e, m, where + " note " + std::to_string(note));
      ASSERT_NEAR(note_to_hz(e.instance, note), m.hz(note), 1e-12 * m.hz(note)) << where << " pitch law";
    } else if (kind < 40) {
      // One-shots: no note off, all notes off or reset ends a hit.
      switch (g.below(3)) {
        case 0: note_off(e, kRoots[g.below(12)]); break;
        case 1: all_notes_off(e); break;
        default: reset_voices_entry(e); break;
      }
      expect_same_hits(e, m, where + " off/reset");
    } else if (kind < 58) {
      std::string key;
      double value = 0.0;
      switch (g.below(6)) {
        case 0:
          key = "voice";
          value = 1 + g.below(12);
          if (value < 12 && g.below(3) == 0) value += 0.5;  // a half rounds up
          break;
        case 1: key = "out_level", value = std::round(uniform(g) * 20) / 20; break;
        default: {
          const std::size_t s = static_cast<std::size_t>(g.below(12));
          const int which = g.below(4);
          key = std::string(kIds[s]) + kSuffixes[which];
          const double u = g.below(5) == 0 ? static_cast<double>(g.below(2)) : uniform(g);
          value = which == 0   ? std::round(u * 9999)
                  : which == 1 ? std::round(u * 24 - 12)
                               : std::round(u * 1000) / 1000;
          static constexpr double kDecayEdges[] = {0.0, 0.998, 0.999, 1.0};  // around "no decay"
          if (which == 3 && g.below(3) == 0) value = kDecayEdges[g.below(4)];
          break;
        }
      }
      test::panel(e, key, value);
      expect_same_hits(e, m, where + " panel " + key);
    } else if (kind < 62) {
      // A new output rate: the hits keep the rates they were struck at.
      static constexpr double kRates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 8000.0};
      rate = kRates[g.below(6)];
      set_sample_rate(e, rate);
      expect_same_hits(e, m, where + " rate");
    } else {
      std::size_t n = block_size(g);
      if (!m.hits.empty() && g.below(5) == 0) {
        // A block that ends where a hit's read-out has just passed its sample by 2048 frames, or one
        // frame short of it: the edges of its pruning.
        const Hit& h = m.hits[static_cast<std::size_t>(g.below(static_cast<int>(m.hits.size())))];
        const double left_over = static_cast<double>(hestel_sound_set()[h.sound].size()) + 2048.0 - h.position;
        const double to_edge = std::ceil(left_over / h.step) - static_cast<double>(g.below(2));
        n = static_cast<std::size_t>(std::clamp(to_edge, 1.0, 2048.0));
      }
      const std::span<float> l = std::span<float>(left).first(n), r = std::span<float>(right).first(n);
      vesk::test::AllocationScope allocs;
      render_block(e, l, r);
      ASSERT_EQ(allocs.count(), 0u) << where << " render";
      const std::vector<float> want = m.render(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The decay's tail reaches the f32 subnormals by its own arithmetic (e^(−90) after 1.8 s of a
        // 20 ms fade); the host's float mode flushes those. Any other subnormal is the sampler's.
        ASSERT_TRUE(plain(l[i]) || (std::isfinite(l[i]) && std::fabs(want[i]) < 2e-38f))
            << where << " frame " << i << " = " << l[i];
        // Sums of f32 terms: the model adds the same terms in the same order; a few ulps of slack.
        ASSERT_NEAR(l[i], want[i], 1e-6) << where << " frame " << i << " of " << n;
        ASSERT_EQ(l[i], r[i]) << where << " frame " << i;
      }
      expect_same_hits(e, m, where + " render " + std::to_string(n));
    }
  }
}

TEST(SamplerProbe, RandomNotesControlsRatesAndBlocksFollowTheHitModel) {
  for (std::uint64_t seed = 1; seed <= seed_count(); ++seed) {
    run_sampler(seed);
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// The machinery's model, over a table of its own.

// A sine whose phase lives in synth state 0: a wrong rate, pitch or a state not zeroed at the strike
// shows in its samples.
double sine(SoundingPart& p, const PartParams& params, double) noexcept {
  const double y = 0.6 * std::sin(kTwoPi * p.synth[0]) + 0.2 * params.seventh;
  p.synth[0] += p.base_pitch * p.pitch_ratio / p.rate;
  return y;
}
// Not a number on every third frame of its life.
double flaky(SoundingPart& p, const PartParams&, double) noexcept {
  p.synth[1] += 1.0;
  return std::fmod(p.synth[1], 3.0) == 0.0 ? std::numeric_limits<double>::quiet_NaN() : 0.4;
}

// A pair that cancels exactly: alone together, their mix is 0 while their lanes are not.
double up(SoundingPart&, const PartParams&, double) noexcept { return 0.5; }
double down(SoundingPart&, const PartParams&, double) noexcept { return -0.5; }

const DrumPart kRows[] = {
    {"kick", "BD", "KICK", "Kick", {}, {"level", "decay"}, 60, 1, 0, 0, 0.1, 0.01, 2, 0, PartGate::kScaled, 36, false},
    {"chat", "CH", "CLOSED", "Closed", {"ohat"}, {"level"}, 900, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kScaled, 42,
     false},
    {"ohat", "OH", "OPEN", "Open", {"chat"}, {"level"}, 700, 1, 0, 0, 0.2, 0.01, 2, 0, PartGate::kScaled, 46, false},
    {"rev", "RV", "REVERSE", "Reverse", {}, {"level"}, 300, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kPlain, 50, false},
    {"conga", "CG", "CONGA", "Conga", {}, {"level"}, 200, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kFloored, 64, false},
    {"crash", "CR", "CRASH", "Crash", {"ride"}, {"level"}, 500, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kFlooredLong, 49,
     false},
    {"ride", "RD", "RIDE", "Ride", {}, {"level"}, 450, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kScaled, 51, false},
    {"nan", "NN", "NAN", "Nan", {}, {"level"}, 1, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kPlain, 52, false},
    {"up", "UP", "UP", "Up", {}, {"level"}, 1, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kScaled, 53, false},
    {"down", "DN", "DOWN", "Down", {}, {"level"}, 1, 1, 0, 0, 0.05, 0.01, 2, 0, PartGate::kScaled, 54, false},
};
constexpr PartSynth kSynths[] = {sine, sine, sine, sine, sine, sine, sine, flaky, up, down};
const KitTable kTable{kRows, kSynths};
constexpr std::size_t kParts = std::size(kRows);

struct Part {
  std::size_t index;
  std::uint64_t serial;
  double rate, ratio, phase = 0.0, calls = 0.0;
  PartParams params;
  const StoredSample* sample = nullptr;  ///< read instead of the synth when set
  double m1 = 0.0, m2 = 0.0;
  std::uint64_t counter = 0;
  std::uint32_t fade_remaining = 0, fade_length = 0;
  bool alive = true;
};

bool chokes(std::size_t a, std::size_t b) {
  const auto holds = [](const DrumPart& r, std::string_view id) {
    return std::find(r.chokes.begin(), r.chokes.end(), id) != r.chokes.end();
  };
  return kRows[a].id == kRows[b].id || holds(kRows[a], kRows[b].id) || holds(kRows[b], kRows[a].id);
}

bool ended(PartGate gate, double d, double t) {
  switch (gate) {
    case PartGate::kScaled: return t > 1.3 * d + 0.05;
    case PartGate::kPlain: return t > d + 0.01;
    case PartGate::kFloored: return t > 1.3 * (std::isnan(d) ? 0.14 : std::max(d, 0.14)) + 0.05;
    case PartGate::kFlooredLong: return t > 1.3 * (std::isnan(d) ? 0.77 : std::max(d, 0.77)) + 0.05;
  }
  return true;
}

// The stored-sample read-out of a part at t seconds; `ended` when its length or its sound has run out.
double stored(Part& s, double t, bool& ended) {
  const double dur = std::clamp(s.params.decay, 0.005, 2.0);
  const auto length = static_cast<double>(s.sample->words.size());
  ended = true;
  if (t >= dur) return 0.0;
  const double step = std::pow(2.0, s.params.tune / 12.0) * 26040.0;
  const double pos = std::max(s.params.start, 0.0) + t * step;
  if (pos >= length) return 0.0;
  ended = false;
  const double x = std::clamp(s.sample->words[static_cast<std::size_t>(std::floor(pos))] / 2047.0, -1.0, 1.0);
  const double a = std::exp(-kTwoPi * 9000.0 / s.rate);
  s.m1 += (1 - a) * (x - s.m1);
  s.m2 += (1 - a) * (s.m1 - s.m2);
  const double e1 = dur - t < 0.008 ? std::clamp((dur - t) / 0.008, 0.0, 1.0) : 1.0;
  const double e2 = std::clamp((length - pos) / (step * 0.008), 0.0, 1.0);
  return std::clamp(s.params.level, 0.0, 1.0) * s.m2 * e1 * e2;
}

struct KitModel {
  std::vector<Part> parts;
  std::vector<std::shared_ptr<const StoredSample>> samples;  ///< the kit's, by part index
  std::uint64_t serial = 0;
  double rate = 0.0;
  std::array<std::uint8_t, kMaxKitLanes> flags{};
  double block_peak = 0.0;

  void strike(std::size_t index, const PartParams& p, double given) {
    double r = given;
    if (std::isfinite(given) && given > 0.0) {
      rate = given;
    } else {
      r = rate;
    }
    const std::uint32_t fade = r > 0.0 ? static_cast<std::uint32_t>(std::max(1.0, std::round(r * 0.004))) : 176u;
    for (Part& s : parts)
      if (s.fade_length == 0 && chokes(s.index, index)) s.fade_length = s.fade_remaining = fade;
    ++serial;
    const double part_rate = r > 0.0 ? r : 44100.0;
    const StoredSample* sound = index < samples.size() ? samples[index].get() : nullptr;
    parts.push_back(Part{index, serial, part_rate, std::pow(2.0, p.tune / 12.0), 0.0, 0.0, p, sound, 0.0, 0.0, 0, 0, 0,
                         true});
    while (parts.size() > 32) parts.erase(parts.begin());
  }

  // The lanes (lane-major) of one block.
  std::vector<double> render(std::span<const KitEvent> events, const std::vector<PartParams>& built, std::size_t lanes,
                             double gain, std::size_t frames) {
    std::vector<double> out(lanes * frames, 0.0);
    flags.fill(0);
    block_peak = 0.0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      for (; next < events.size() && events[next].frame <= i; ++next)
        if (events[next].part < lanes) strike(events[next].part, built[next], rate > 0.0 ? rate : 44100.0);
      std::vector<double> sums(lanes, 0.0);
      double total = 0.0;
      for (Part& s : parts) {
        if (!s.alive) continue;
        const double t = static_cast<double>(s.counter) / s.rate;
        ++s.counter;
        double o;
        bool sound_ended = false;
        if (s.sample != nullptr) {
          o = stored(s, t, sound_ended);
        } else if (s.index == 7) {
          s.calls += 1.0;
          o = std::fmod(s.calls, 3.0) == 0.0 ? std::numeric_limits<double>::quiet_NaN() : 0.4;
        } else if (s.index >= 8) {
          o = s.index == 8 ? 0.5 : -0.5;
        } else {
          o = 0.6 * std::sin(kTwoPi * s.phase) + 0.2 * s.params.seventh;
          s.phase += kRows[s.index].base_pitch * s.ratio / s.rate;
        }
        double v = std::isfinite(o) ? o * s.params.level * s.params.velocity : 0.0;
        if (s.fade_length != 0) {
          v *= static_cast<double>(s.fade_remaining) / s.fade_length;
          const bool last = s.fade_remaining < 2;
          if (s.fade_remaining != 0) --s.fade_remaining;
          if (last) s.alive = false;
        }
        if (s.sample != nullptr ? sound_ended : ended(kRows[s.index].gate, s.params.decay, t)) s.alive = false;
        sums[std::min(s.index, lanes - 1)] += v;
        total += v;
        if (s.index < lanes) flags[s.index] = 1;
      }
      double y = gain * total;
      if (std::fabs(y) > 0.7) y = std::copysign(0.7 + 0.3 * std::tanh((std::fabs(y) - 0.7) / 0.3), y);
      y = std::clamp(y, -1.0, 1.0);
      const double f = std::fabs(total) > 1e-12 ? y / total : gain;
      for (std::size_t l = 0; l < lanes; ++l) out[l * frames + i] = f * sums[l];
      block_peak = std::max(block_peak, std::fabs(y));
    }
    std::erase_if(parts, [](const Part& s) { return !s.alive; });
    return out;
  }
};

void expect_same_parts(const DrumKit& kit, const KitModel& m, const std::string& where) {
  ASSERT_EQ(kit.count, m.parts.size()) << where;
  ASSERT_EQ(kit.serial, m.serial) << where;
  ASSERT_EQ(kit.rate, m.rate) << where;
  for (std::size_t k = 0; k < kit.count; ++k) {
    const SoundingPart& s = kit.parts[k];
    const Part& p = m.parts[k];
    const std::string at = where + " part " + std::to_string(k);
    ASSERT_EQ(s.part, p.index) << at;
    ASSERT_EQ(s.serial, p.serial) << at;
    ASSERT_EQ(s.rate, p.rate) << at;
    ASSERT_EQ(s.counter, p.counter) << at;
    ASSERT_EQ(s.fade_length, p.fade_length) << at;
    ASSERT_EQ(s.fade_remaining, p.fade_remaining) << at;
    ASSERT_EQ(s.alive, p.alive) << at;
    ASSERT_EQ(s.seed, static_cast<std::uint32_t>(p.serial * 0x9E3779B1u) ^ 0x2545F491u) << at;
    ASSERT_EQ(s.base_pitch, kRows[p.index].base_pitch) << at;
    ASSERT_NEAR(s.pitch_ratio, p.ratio, 1e-14 * p.ratio) << at;
    ASSERT_EQ(s.sample.get(), p.sample) << at;
  }
}

void run_kit(std::uint64_t seed) {
  vesk::test::SeededRng g{seed * 0xD1B54A32D192ED03ull + 5};
  DrumKit kit;
  KitModel m;
  // Odd seeds give two parts stored sounds (words past the 12-bit scale among them, which clip).
  if (seed % 2 == 1) {
    kit.samples.resize(kParts);
    for (const std::size_t k : {3u, 6u}) {
      auto sound = std::make_shared<StoredSample>();
      sound->words.resize(200 + static_cast<std::size_t>(g.below(3000)));
      for (std::int16_t& w : sound->words) w = static_cast<std::int16_t>(g.below(6001) - 3000);
      kit.samples[k] = sound;
    }
    m.samples = kit.samples;
  }
  // The per-part decays, changed now and then between blocks as a kit's controls would be.
  std::array<double, kParts> decay{};
  const auto fresh_decay = [&](std::size_t k) {
    const int pick = g.below(10);
    decay[k] = pick == 0 ? std::numeric_limits<double>::quiet_NaN() : pick == 1 ? 0.0 : 0.002 + uniform(g) * 0.06;
    if (k >= 8) decay[k] = 0.2 + uniform(g) * 0.2;  // the pair outlives the others
    // Not a number only where the floored gates read it as their floor; elsewhere it never ends.
    if (std::isnan(decay[k]) && kRows[k].gate != PartGate::kFloored && kRows[k].gate != PartGate::kFlooredLong)
      decay[k] = 0.01;
  };
  for (std::size_t k = 0; k < kParts; ++k) fresh_decay(k);
  const auto build = [&](const KitEvent& ev) {
    PartParams p;
    const bool pair = ev.part >= 8;
    p.level = pair ? 0.5 : 0.25 + 0.1 * static_cast<double>(ev.part);
    p.tune = std::round((ev.value - 0.5) * 24);
    p.decay = decay[ev.part];
    p.velocity = pair ? 1.0 : ev.value;
    p.seventh = ev.value * 0.5;
    p.start = (ev.value - 0.2) * 500.0;  // read only by the stored sounds; below 0 reads from 0
    return p;
  };
  std::vector<float> lanes(kParts * 2048);
  KitEvents events;
  for (int op = 0; op < 300; ++op) {
    const std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
    const int kind = g.below(100);
    if (kind < 40) {
      static constexpr double kRates[] = {44100.0, 48000.0, 32000.0, 96000.0, 0.0, -3.0, 100.0};
      double given = kRates[g.below(7)];
      if (g.below(12) == 0) given = g.below(2) == 0 ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
      // Now and then the cancelling pair together.
      const bool pair = g.below(5) == 0;
      for (int k = 0; k < (pair ? 2 : 1); ++k) {
        const auto part = static_cast<std::uint32_t>(pair ? 8 + k : g.below(static_cast<int>(kParts)));
        const KitEvent ev{0, part, uniform(g) * 1.2};
        const PartParams p = build(ev);
        vesk::test::AllocationScope allocs;
        obrel_trigger_part(kit, kTable, ev.part, p, given);
        ASSERT_EQ(allocs.count(), 0u) << where << " strike";
        m.strike(ev.part, p, given);
        expect_same_parts(kit, m, where + " strike " + std::to_string(ev.part) + " at " + std::to_string(given));
      }
    } else if (kind < 48) {
      fresh_decay(static_cast<std::size_t>(g.below(static_cast<int>(kParts))));
    } else {
      // Short blocks mostly (the parts live a few thousand frames), an empty one now and then.
      const std::size_t frames = g.below(4) == 0 ? static_cast<std::size_t>(g.below(5)) : block_size(g) / 4 + 1;
      const std::size_t lane_count = 1 + static_cast<std::size_t>(g.below(static_cast<int>(kParts)));
      const double gain = g.below(3) != 0 ? uniform(g) * 4.0 : 1.0;
      events.clear();
      const int n = g.below(3) == 0 ? g.below(40) : g.below(5);
      std::vector<std::uint32_t> at;
      for (int k = 0; k < n; ++k) at.push_back(static_cast<std::uint32_t>(g.below(static_cast<int>(frames) + 3)));
      std::sort(at.begin(), at.end());
      std::vector<PartParams> built;
      for (std::uint32_t f : at) {
        events.add(f, static_cast<std::uint32_t>(g.below(static_cast<int>(kParts))), uniform(g) * 1.2);
        built.push_back(build(events.events().back()));
      }
      std::vector<double> want = m.render(events.events(), built, lane_count, gain, frames);
      vesk::test::AllocationScope allocs;
      obrel_render_parts(kit, kTable, events.events(), build, KitMix{lane_count, gain}, lanes, frames);
      ASSERT_EQ(allocs.count(), 0u) << where << " render";
      const std::string block = where + " block of " + std::to_string(frames) + " in " + std::to_string(lane_count);
      for (std::size_t i = 0; i < lane_count * frames; ++i) {
        ASSERT_TRUE(plain(lanes[i])) << block << " value " << i;
        // f32 lanes of f64 sums: one rounding of values within ±1, plus the model's own sum order.
        ASSERT_NEAR(lanes[i], want[i], 2e-7 + 1e-6 * std::fabs(want[i])) << block << " lane " << i / frames
                                                                          << " frame " << i % frames;
      }
      for (std::size_t l = 0; l < kMaxKitLanes; ++l)
        ASSERT_EQ(kit.lane_active[l], m.flags[l]) << block << " flag " << l;
      ASSERT_NEAR(kit.block_peak, m.block_peak, 1e-12) << block;
      ASSERT_EQ(kit.block_peak2, kit.block_peak) << block;
      expect_same_parts(kit, m, block);
    }
  }
}

TEST(KitMachineryProbe, RandomStrikesBlocksAndLanesFollowThePartModel) {
  for (std::uint64_t seed = 1; seed <= seed_count(); ++seed) {
    run_kit(seed);
    if (HasFatalFailure()) return;
  }
}

// The sixteen-row parameter builder over rows of every shape: random control values, in range and
// out of it, against the laws of each parameter.
const DrumPart kShapes[] = {
    {"a", "A", "A", "A", {}, {"level", "tune", "decay"}, 1, 1, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 1, false},
    {"b", "B", "B", "B", {}, {"level", "tune", "attack", "snap"}, 1, 1, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 2,
     false},
    {"c", "C", "C", "C", {}, {"level", "tune", "tune2", "attack", "decay"}, 1, 1, 0, 0, 0.3, 0.01, 2, 0,
     PartGate::kScaled, 3, true},
    {"d", "D", "D", "D", {}, {"level"}, 1, 1, 0, 0, 0.42, 0.01, 2, 0, PartGate::kScaled, 4, false},
    {"e", "E", "E", "E", {}, {"level", "attack", "decay", "snap"}, 1, 1, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 5,
     false},
    {"f", "F", "F", "F", {}, {"level", "snap"}, 1, 1, 0, 0, 0.3, 0.01, 2, 0, PartGate::kScaled, 6, false},
};

bool has(const DrumPart& row, std::string_view name) {
  return std::find(row.params.begin(), row.params.end(), name) != row.params.end();
}

TEST(KitMachineryProbe, TheSixteenRowBuilderFollowsEachParametersLaw) {
  vesk::test::SeededRng g{77};
  // Every row reads its own seven places of one value array.
  std::vector<PartKeys> keys;
  for (std::uint32_t k = 0; k < std::size(kShapes); ++k) {
    const auto at = [k](std::uint32_t j) { return ControlIndex{k * 7 + j}; };
    keys.push_back(PartKeys{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(6), at(6)});
  }
  std::vector<double> v(std::size(kShapes) * 7);
  for (int round = 0; round < 200 * static_cast<int>(seed_count()); ++round) {
    for (double& x : v) x = (uniform(g) - 0.3) * (g.below(2) == 0 ? 3.0 : 40.0);
    const auto index = static_cast<std::size_t>(g.below(static_cast<int>(std::size(kShapes))));
    const double velocity = uniform(g) * 3.0 - 1.0;
    const PartParams p = obrel_setup_part(v.data(), kShapes, keys, index, velocity);
    const DrumPart& row = kShapes[index];
    const double* c = v.data() + index * 7;  // level, tune, tune2, attack, decay, snap
    const std::string where = "round " + std::to_string(round) + " row " + std::string(row.id);
    EXPECT_EQ(p.level, std::clamp(c[0], 0.0, 1.0)) << where;
    EXPECT_EQ(p.tune, has(row, "tune") ? std::clamp(c[1], -12.0, 12.0) : 0.0) << where;
    const double third = row.second_tone ? std::clamp(c[2], -12.0, 12.0)
                         : has(row, "attack") ? std::clamp(c[3], 0.0, 1.0)
                                              : 0.0;
    EXPECT_EQ(p.third, third) << where;
    const double decay = has(row, "decay")  ? std::max(c[4], 0.005)
                         : has(row, "snap") ? std::max(c[5], 0.005)
                                            : row.decay;
    EXPECT_EQ(p.decay, decay) << where;
    EXPECT_EQ(p.velocity, std::clamp(velocity, 0.0, 1.0)) << where;
    EXPECT_EQ(p.sixth, 0.0) << where;
    EXPECT_EQ(p.seventh, 0.5) << where;
    EXPECT_EQ(p.eighth, 0.5) << where;
    EXPECT_EQ(p.start, 0.0) << where;
    if (HasFailure()) return;
  }
}

}  // namespace sampler_kit_probe
}  // namespace
}  // namespace vesk::engine
