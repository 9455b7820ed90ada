// A seeded random probe of the step-sequenced kits (Tobrin, Merrant, Vintor, Cadrel): random step
// switches, rhythms, swing, accent, holds, fills, pads, stored notes, pattern starts and resets, host
// transports that play, stop, vanish, jump and loop, tempos and block sizes from 1 to 2048 frames.
// After every block the kit's strikes (frame, part and the level, tune or velocity they carry) and
// its reported step are compared with a plain model of the sequencer written here.
//
// The strikes are read exactly: the kit's synths are swapped for silent recorders, and a silent part
// that never ends sits first in the kit and counts the block's frames, so each new part's first call
// tells the frame it was struck at, even when it ends or is choked within the block. The sounding
// parts are cleared before every block (the sequencers keep no state in them).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controls/drum_parts.h"
#include "engine/core/engine_clock.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "kit_harness.h"

namespace vesk::engine {
namespace {
namespace kit_sequencer_probe {

constexpr double kAny = std::numeric_limits<double>::quiet_NaN();  // a number the probe does not check

/// One strike as the probe sees it; a NaN number is not compared.
struct Hit {
  std::int64_t frame = 0;
  std::uint32_t part = 0;
  double level = kAny, tune = kAny, velocity = kAny;
};

bool near(double want, double got) {
  return std::isnan(want) || std::fabs(want - got) <= 1e-9 * (1.0 + std::fabs(want));
}
bool same(const Hit& want, const Hit& got) {
  return want.frame == got.frame && want.part == got.part && near(want.level, got.level) && near(want.tune, got.tune) &&
         near(want.velocity, got.velocity);
}
std::string show(const std::vector<Hit>& hits) {
  std::ostringstream o;
  for (const Hit& h : hits)
    o << "(" << h.frame << " p" << h.part << " l" << h.level << " t" << h.tune << " v" << h.velocity << ") ";
  return o.str();
}

// --- the recorders ---

std::int64_t g_base = 0;   // the frame the block starts at, counted from the run's first
std::int64_t g_frame = 0;  // frames of the block begun so far
std::vector<Hit> g_hits;

double clock_synth(SoundingPart&, const PartParams&, double) noexcept {
  ++g_frame;
  return 0.0;
}
double record_synth(SoundingPart& p, const PartParams& q, double) noexcept {
  if (p.counter == 1) g_hits.push_back({g_base + g_frame - 1, p.part, q.level, q.tune, q.velocity});
  return 0.0;
}
const DrumPart kClockRow{"probe_clock", "", "", "", {}, {}, 0, 0, 0, 0, 0, 0, 0, 0, PartGate::kScaled, 0, false};
const std::array<PartSynth, kMaxKitLanes> kRecorders = [] {
  std::array<PartSynth, kMaxKitLanes> a{};
  a.fill(record_synth);
  return a;
}();

/// A kit's engine with its strikes recorded, driven block by block.
struct Rig {
  Engine e;
  double rate;
  std::int64_t done = 0;

  Rig(std::string_view fixture, double r) : e(test::kit_engine(fixture, r)), rate(r) {
    model_slot<KitSlot>(e).table.synths = std::span<const PartSynth>(kRecorders);
  }
  double cv(const std::string& key) { return kit_values(e)[e.instance.controls.index_of(key).value]; }
  /// Sets a panel control; a value the panel refuses leaves the old one (the model reads it back).
  void set(const std::string& key, double value, bool refresh = true) {
    (void)apply_command_json(
        e, R"({"type":"panel.set","payload":{"key":")" + key + R"(","value":)" + std::to_string(value) + "}}",
        host_participant());
    if (refresh) refresh_engine_controls(e);
  }
  /// Starts the kit's pattern, mostly at the rate it has, sometimes at another (which prepares the
  /// engine anew); answers whether the start succeeded.
  bool start(std::mt19937& g) {
    static constexpr double kRates[] = {8000.0, 32768.0, 44100.0, 48000.0, 96000.0};
    if (std::uniform_int_distribution<int>(0, 4)(g) == 0) rate = kRates[std::uniform_int_distribution<int>(0, 4)(g)];
    return static_cast<bool>(play_pattern(e, rate));
  }
  std::size_t max_frames() const { return std::max<std::size_t>(e.sound.max_frames, 1); }
  /// Clears the sounding parts and puts the frame counter first; call before the block's notes.
  void begin() {
    DrumKit& k = model_slot<KitSlot>(e).kit;
    k.count = 0;
    SoundingPart& c = k.parts[k.count++];
    c = SoundingPart{};
    c.row = &kClockRow;
    c.render = clock_synth;
    c.rate = rate;
    c.params.decay = 1e300;
    c.alive = true;
    g_base = done;
    g_frame = 0;
    g_hits.clear();
  }
  /// Renders one block (call begin() first) and answers the block's strikes, notes included.
  std::vector<Hit> render(std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    render_block(e, l, r);
    const DrumKit& k = kit_state(e);
    EXPECT_TRUE(k.count > 0 && k.parts[0].row == &kClockRow) << "more than 31 strikes in one block";
    EXPECT_EQ(g_frame, static_cast<std::int64_t>(frames));
    done += static_cast<std::int64_t>(frames);
    return g_hits;
  }
};

/// The block's span of beats from the host's record, as the host gives it.
struct Span {
  bool playing = false;
  double b = 0.0, a = 0.0;
};
Span host_span(const Rig& r, std::size_t frames) {
  if (!r.e.host_transport || !r.e.host_transport->playing) return {};
  const HostTransport& h = *r.e.host_transport;
  const double per_frame = std::fmax(h.tempo, 0.0) / 60.0 / r.e.sample_rate;
  return {true, h.position, h.position + per_frame * static_cast<double>(frames)};
}
// Frames from the block's start to a beat, whole within a millionth of a frame (a beat on a frame
// comes out a rounding beside it, by an amount that depends on where the blocks were cut).
double frames_to(double time, const Span& s, std::size_t frames) {
  const double q = (time - s.b) / ((s.a - s.b) / static_cast<double>(frames));
  return std::fabs(q - std::round(q)) < 1e-6 ? std::round(q) : q;
}
std::uint32_t frame_of(double time, const Span& s, std::size_t frames) {
  if (time <= s.b) return 0;
  const double f = std::floor(frames_to(time, s, frames));
  return static_cast<std::uint32_t>(std::min(f, static_cast<double>(frames - 1)));
}
// A beat before the block's end sounds in it unless it lands on the next block's first frame.
bool in_block(double time, const Span& s, std::size_t frames) {
  return time < s.a && frames_to(time, s, frames) < static_cast<double>(frames);
}
std::int64_t mod(std::int64_t n, std::int64_t m) { return ((n % m) + m) % m; }

std::uint64_t seeds_and_blocks(std::uint64_t fallback) {
  if (const char* env = std::getenv("VESK_KIT_SEQ_PROBE_BLOCKS")) return std::strtoull(env, nullptr, 10);
  return fallback;
}

/// The host's record for the next block: mostly playing on from where it is, sometimes a stop, no
/// host at all, a jump back or forward (within a beat or beyond), a pre-roll or a tempo change.
void move_host(Rig& r, std::mt19937& g) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int roll = pick(g);
  HostTransport h = r.e.host_transport.value_or(HostTransport{120.0, 0.0, true});
  const double tempos[] = {0.0, 45.0, 120.0, 133.3, 180.0, 240.0, 300.0};
  if (roll < 3) {
    r.e.host_transport.reset();
    return;
  }
  if (roll < 6)
    h.playing = false;
  else if (roll < 24)
    h.playing = true;
  if (roll >= 24 && roll < 26) h.position -= std::uniform_real_distribution<double>(0.0, 8.0)(g);
  if (roll >= 26 && roll < 28) h.position += std::uniform_real_distribution<double>(0.0, 0.99)(g);
  if (roll >= 28 && roll < 31) h.position += std::uniform_real_distribution<double>(1.01, 40.0)(g);
  if (roll >= 31 && roll < 33) h.position = std::uniform_real_distribution<double>(-2.0, 0.0)(g);
  if (roll >= 33 && roll < 37) h.tempo = tempos[std::uniform_int_distribution<int>(0, 6)(g)];
  // Records a host should not give, but may: no position, far-off positions, a tempo below zero or none.
  if (roll == 37) h.position = std::numeric_limits<double>::quiet_NaN();
  if (roll == 38) h.position = std::uniform_real_distribution<double>(1e12, 1e15)(g);
  if (roll == 39)
    h.tempo = std::uniform_int_distribution<int>(0, 1)(g) ? -60.0 : std::numeric_limits<double>::quiet_NaN();
  if (roll >= 40 && roll < 42) h.position = std::uniform_real_distribution<double>(0.0, 64.0)(g);
  r.e.host_transport = h;
}

std::size_t block_frames(const Rig& r, std::mt19937& g) {
  // Mostly host-sized blocks; a few of one to seven frames, where steps fall on a block's edges.
  static constexpr std::size_t kSizes[] = {1, 2, 3, 7, 64, 100, 128, 256, 333, 512, 512, 1000, 1024, 1024, 2048, 2048};
  std::size_t n = kSizes[std::uniform_int_distribution<std::size_t>(0, std::size(kSizes) - 1)(g)];
  if (n < 8 && std::uniform_int_distribution<int>(0, 1)(g) == 0) n = 2048;
  return std::min(n, r.max_frames());
}

/// The block's length, and its model prediction: the drawn length, halved while the model counts more
/// strikes than the recorder can follow in one block (31); a block of one frame that still has more
/// (a jump within a beat that replays several full steps at once) is played with the host stopped: a
/// record without a position, under which a kit plays no host step (the Tobrin then runs on the
/// engine's own clock, of which one frame strikes at most a step).
template <class Model, class Predict>
std::size_t fit_block(Rig& r, std::mt19937& g, Model& m, std::vector<Hit>& want, Span& t, const Predict& predict) {
  std::size_t frames = block_frames(r, g);
  for (;;) {
    Model mm = m;
    std::vector<Hit> w = want;
    Span tt;
    predict(mm, frames, w, tt);
    const bool stopped = r.e.host_transport && !r.e.host_transport->playing;
    if (w.size() <= 31 || (frames == 1 && stopped)) {
      m = mm;
      want = std::move(w);
      t = tt;
      return frames;
    }
    if (frames > 1) {
      frames /= 2;
    } else if (r.e.host_transport) {
      r.e.host_transport->playing = false;
    } else {
      r.e.host_transport = HostTransport{120.0, 0.0, false};
    }
  }
}

/// The reported step and the status text agree with the model: running while prepared and started,
/// the lanes flag, the step (-1: none known).
void expect_status(Rig& r, bool running, std::int32_t step, const std::string& where) {
  EXPECT_EQ(sequencer_step(r.e), step) << where;
  const nlohmann::json s = nlohmann::json::parse(sequencer_status_json(r.e));
  EXPECT_EQ(s["running"], r.e.prepared && running) << where << " " << s.dump();
  EXPECT_EQ(s["lanes"], running) << where << " " << s.dump();
  if (step >= 0) {
    EXPECT_EQ(s["step"], step) << where << " " << s.dump();
  } else {
    EXPECT_TRUE(s["step"].is_null()) << where << " " << s.dump();
  }
}

void expect_block(const std::vector<Hit>& want, const std::vector<Hit>& got, const std::string& where) {
  bool ok = want.size() == got.size();
  for (std::size_t i = 0; ok && i < want.size(); ++i) ok = same(want[i], got[i]);
  EXPECT_TRUE(ok) << where << "\n  model:   " << show(want) << "\n  product: " << show(got);
}

/// Renders the block and checks its strikes against the model's; answers the strikes seen. `where`
/// names the block in a failure's message.
std::size_t render_and_check(Rig& r, const std::vector<Hit>& want, std::size_t frames, const std::string& where) {
  const std::vector<Hit> got = r.render(frames);
  expect_block(want, got, where);
  return got.size();
}

std::string block_where(std::string_view kit, std::uint32_t seed, std::size_t b, std::size_t frames, const Span& span) {
  std::ostringstream where;
  where << kit << " seed " << seed << " block " << b << " frames " << frames << " span " << span.playing << " "
        << span.b << ".." << span.a;
  return where.str();
}

/// Each seed's run strikes plenty (a probe that saw no strikes would prove nothing); the first
/// difference is the one to read.
void expect_runs(std::size_t (*run)(std::uint32_t, std::size_t), std::initializer_list<std::uint32_t> seeds,
                 std::size_t blocks) {
  for (std::uint32_t seed : seeds) {
    if (::testing::Test::HasFailure()) break;
    EXPECT_GT(run(seed, blocks), 40u) << seed;
  }
}

// ===================================================================== Tobrin

struct TobrinModel {
  std::optional<std::int64_t> last;
  std::optional<double> end;
  bool running = false;
};

constexpr const char* kTobrinIds[16] = {"bd", "sd", "lt", "ht", "cl", "ch", "oh", "lc",
                                        "hc", "rs", "ri", "cr", "rv", "cb", "tb", "hp"};
constexpr std::uint32_t kTobrinLanes[16] = {0, 1, 5, 4, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kTobrinNotes[16] = {36, 38, 41, 48, 40, 42, 46, 64, 63, 37, 51, 49, 52, 56, 54, 39};

Hit tobrin_hit(Rig& r, std::int64_t frame, std::uint32_t part) {
  const std::string id = kTobrinIds[part];
  return {frame, part, std::clamp(r.cv(id + "_level"), 0.0, 1.0), std::clamp(r.cv(id + "_tune"), -12.0, 12.0), 1.0};
}

std::size_t tobrin_run(std::uint32_t seed, std::size_t blocks) {
  std::size_t seen = 0;
  std::mt19937 g(seed);
  const double rates[] = {8000.0, 32768.0, 44100.0, 48000.0, 96000.0};
  Rig r("tobrin", rates[seed % 5]);
  TobrinModel st;
  std::uniform_int_distribution<int> pick(0, 99);
  r.e.host_transport = HostTransport{120.0, 0.0, true};
  for (std::size_t b = 0; b < blocks; ++b) {
    r.begin();
    std::vector<Hit> hits;
    const int n_ops = pick(g) % 4;
    for (int o = 0; o < n_ops; ++o) {
      const int op = pick(g);
      if (op < 45) {
        r.set(std::string(kTobrinIds[pick(g) % 16]) + "_step_" + std::to_string(1 + pick(g) % 16),
              pick(g) < 35 ? 1 : 0);
      } else if (op < 52) {
        r.set("shuffle", pick(g) % 2);
      } else if (op < 58) {
        r.set(std::string(kTobrinIds[pick(g) % 16]) + "_level", (pick(g) % 11) / 10.0);
      } else if (op < 64) {
        r.set(std::string(kTobrinIds[pick(g) % 16]) + "_tune", (pick(g) % 25) - 12.0);
      } else if (op < 76) {
        // A note strikes the part its rounded note names, at the block's first frame.
        const double note = 35.0 + (pick(g) % 32) + (pick(g) % 4) * 0.25;
        const double rounded = std::round(note);
        note_on_entry(r.e, false, note, r.rate);
        for (std::uint32_t p = 0; p < 16; ++p)
          if (std::fabs(kTobrinNotes[p] - rounded) < 0.5) {
            hits.push_back(tobrin_hit(r, r.done, p));
            break;
          }
      } else if (op < 80) {
        EXPECT_TRUE(r.start(g));
        st.running = true;
      } else if (op < 82) {
        reset_voices(r.e);
        st = TobrinModel{};
      } else {
        move_host(r, g);
      }
    }
    if (pick(g) < 30) move_host(r, g);
    Span span;
    const std::size_t nf =
        fit_block(r, g, st, hits, span, [&](TobrinModel& m, std::size_t frames, std::vector<Hit>& want, Span& t) {
          // The host's transport while it gives a position; the engine's own clock otherwise, a
          // stopped host's record included.
          t = host_span(r, frames);
          if (!t.playing && r.e.prepared) {
            double tempo = tempo_source(r.e).tempo;
            if (std::isnan(tempo)) tempo = 0.0;
            const double bps = std::fmax(tempo, 0.0) / 60.0 / r.rate;
            t = {true, r.e.beats_rendered, r.e.beats_rendered + bps * static_cast<double>(frames)};
          }
          if (m.running && t.playing && t.a > t.b) {
            if (m.end && !(t.b >= *m.end - 0.000001 && t.b <= *m.end + 1.0)) m.last.reset();
            m.end = t.a;
            const bool shuffle = r.cv("shuffle") >= 0.5;
            std::int64_t k = m.last ? *m.last + 1 : static_cast<std::int64_t>(std::floor(t.b * 4.0));
            const auto time = [&](std::int64_t n) {
              return (static_cast<double>(n) + (shuffle && mod(n, 2) == 1 ? 1.0 / 3.0 : 0.0)) / 4.0;
            };
            for (; in_block(time(k), t, frames); ++k) {
              const std::int64_t frame = r.done + frame_of(time(k), t, frames);
              for (std::uint32_t lane = 0; lane < 16; ++lane) {
                const std::uint32_t part = kTobrinLanes[lane];
                if (r.cv(std::string(kTobrinIds[part]) + "_step_" + std::to_string(mod(k, 16) + 1)) >= 0.5)
                  want.push_back(tobrin_hit(r, frame, part));
              }
              m.last = k;
            }
          }
        });
    const std::string where = block_where("tobrin", seed, b, nf, span);
    seen += render_and_check(r, hits, nf, where);
    expect_status(r, st.running, st.running && st.last ? static_cast<std::int32_t>(mod(*st.last, 16)) : -1, where);
    if (::testing::Test::HasFailure()) return seen;
  }
  return seen;
}

TEST(KitSequencerProbe, TobrinStepsFollowTheHostsSixteenthsWithShuffleJumpsAndRestarts) {
  expect_runs(tobrin_run, {1u, 2u, 3u, 4u, 5u}, seeds_and_blocks(250));
}

// ===================================================================== Merrant

struct MerrantModel {
  bool known = false;
  double last_end = 0.0;
  bool valid = false;
  std::int64_t last = 0;
  bool latched = false;
  std::int64_t latch = 0;
  double last_pad = 0.0;
  bool running = false;
};

std::size_t merrant_run(std::uint32_t seed, std::size_t blocks) {
  std::size_t seen = 0;
  std::mt19937 g(seed);
  const double rates[] = {32768.0, 44100.0, 48000.0, 96000.0, 8000.0};
  Rig r("merrant", rates[seed % 5]);
  MerrantModel st;
  std::vector<double> stored;
  std::uniform_int_distribution<int> pick(0, 99);
  const std::span<const DrumPart> rows = merrant_parts();
  r.e.host_transport = HostTransport{120.0, 0.0, true};
  for (std::size_t b = 0; b < blocks; ++b) {
    r.begin();
    std::vector<Hit> hits;
    const int n_ops = pick(g) % 4;
    for (int o = 0; o < n_ops; ++o) {
      const int op = pick(g);
      if (op < 40) {
        r.set(std::string(rows[pick(g) % 12].id) + "_step_" + std::to_string(1 + pick(g) % 16), pick(g) % 2);
      } else if (op < 50) {
        r.set("pattern_hold", pick(g) < 60 ? 0 : 1);
      } else if (op < 54) {
        r.set("pattern_fill", pick(g) < 70 ? 0 : 1);
      } else if (op < 62) {
        r.set("pad_strike", (pick(g) % 15) - 1 + (pick(g) % 3) * 0.3);
      } else if (op < 66) {
        r.set("kit_snap", (pick(g) % 11) / 10.0);
      } else if (op < 72) {
        std::string steps;
        stored.clear();
        for (int n = pick(g) % 5; n > 0; --n) {
          stored.push_back(30.0 + pick(g) % 30 + (pick(g) % 3) * 0.25);
          steps += (steps.empty() ? "" : ",") + std::string(R"({"note":)") + std::to_string(stored.back()) + "}";
        }
        (void)apply_command_json(r.e, R"({"type":"sequence.set","payload":{"steps":[)" + steps + "]}}",
                                 host_participant());
        refresh_engine_controls(r.e);
        stored.clear();
        for (const StoredStep& s : r.e.instance.store.store.state().sequence) stored.push_back(s.note);
      } else if (op < 76) {
        EXPECT_TRUE(r.start(g));
        st.running = true;
      } else if (op < 78) {
        reset_voices(r.e);
        st.running = st.known = st.valid = st.latched = false;
      } else {
        move_host(r, g);
      }
    }
    if (pick(g) < 30) move_host(r, g);
    Span span;
    const std::size_t nf =
        fit_block(r, g, st, hits, span, [&](MerrantModel& m, std::size_t frames, std::vector<Hit>& want, Span& t) {
          // The host's transport while it gives a position; the engine's own clock otherwise, a
          // stopped host's record included.
          t = host_span(r, frames);
          if (!t.playing && r.e.prepared) {
            double tempo = tempo_source(r.e).tempo;
            if (std::isnan(tempo)) tempo = 0.0;
            const double bps = std::fmax(tempo, 0.0) / 60.0 / r.rate;
            t = {true, r.e.beats_rendered, r.e.beats_rendered + bps * static_cast<double>(frames)};
          }
          const double velocity = std::clamp(r.cv("kit_snap"), 0.0, 1.0);
          const double p = std::round(r.cv("pad_strike"));
          if (p >= 1 && p <= 12 && p != m.last_pad)
            want.push_back({r.done, static_cast<std::uint32_t>(p) - 1, kAny, kAny, velocity});
          m.last_pad = p;
          const bool hold = r.cv("pattern_hold") >= 0.5;
          if (t.playing && t.a > t.b && m.running) {
            if (m.known && (t.b < m.last_end - 0.000001 || t.b > m.last_end + 1)) m.valid = false;
            m.known = true;
            m.last_end = t.a;
            std::int64_t c = m.valid ? m.last + 1 : static_cast<std::int64_t>(std::floor(4.0 * t.b));
            const bool fill = r.cv("pattern_fill") >= 0.5;
            for (double e = static_cast<double>(c) / 4.0; in_block(e, t, frames); e = static_cast<double>(c) / 4.0) {
              const std::int64_t j = r.done + frame_of(e, t, frames);
              if (hold && !m.latched) {
                m.latched = true;
                m.latch = mod(c, 16);
              }
              if (!hold) m.latched = false;
              if (fill) {
                const std::uint32_t run[4] = {4, 3, 2, 1};
                want.push_back({j, run[mod(c, 4)], kAny, kAny, velocity});
              } else {
                const std::int64_t s = hold ? m.latch : mod(c, 16);
                const auto on = [&](std::size_t row) {
                  return r.cv(std::string(rows[row].id) + "_step_" + std::to_string(s + 1)) >= 0.5;
                };
                for (std::uint32_t row = 0; row < 12; ++row)
                  if (on(row)) want.push_back({j, row, kAny, kAny, velocity});
                if (!stored.empty()) {
                  const double note = std::round(stored[static_cast<std::size_t>(s) % stored.size()]);
                  for (std::uint32_t row = 0; row < 12; ++row)
                    if (std::fabs(rows[row].note - note) < 0.5) {
                      if (!on(row)) want.push_back({j, row, kAny, kAny, velocity});
                      break;
                    }
                }
              }
              m.valid = true;
              m.last = c;
              ++c;
            }
          } else {
            m.valid = false;
            if (!hold) m.latched = false;
          }
        });
    const std::string where = block_where("merrant", seed, b, nf, span);
    seen += render_and_check(r, hits, nf, where);
    expect_status(r, st.running, st.running && st.valid ? static_cast<std::int32_t>(mod(st.last, 16)) : -1, where);
    if (::testing::Test::HasFailure()) return seen;
  }
  return seen;
}

TEST(KitSequencerProbe, MerrantPatternPadHoldFillAndStoredNotesFollowTheHostOrTheEngineClock) {
  expect_runs(merrant_run, {11u, 12u, 13u, 14u, 15u}, seeds_and_blocks(250));
}

// ===================================================================== Vintor

struct VintorRhythm {
  int length;
  std::vector<int> voice[4];  // bass, snare, rim, clap: 1-based steps
  std::vector<int> accent;
};
const std::vector<int> kEven = {2, 4, 6, 8, 10, 12, 14, 16};
const VintorRhythm kVintor[21] = {
    {12, {{1, 5, 9}, {5, 9}, {3, 7, 11}, {2, 4, 6, 8, 10, 12}}, {1}},
    {16, {{1, 7, 10}, {5, 13}, {3, 11}, kEven}, {13}},
    {16, {{1, 8}, {5, 13}, {3, 7, 11, 15}, kEven}, {5}},
    {16, {{1, 8}, {5, 13}, {3, 11}, kEven}, {1, 13}},
    {16, {{1, 8, 11}, {5, 13}, {3, 7}, kEven}, {1}},
    {16, {{1, 8, 11}, {4, 12}, {3, 7}, {2, 6, 10, 14}}, {8}},
    {16, {{1, 4, 8, 11}, {5, 13}, {7, 15}, {2, 6, 10, 14}}, {1}},
    {16, {{1, 8}, {1, 5, 9, 13}, {3, 11}, kEven}, {1, 9}},
    {16, {{1, 7, 11}, {4, 12}, {2, 6, 10, 14}, {3, 5, 9, 13, 15}}, {1}},
    {16, {{1, 7, 11}, {3, 7, 11, 15}, {2, 6, 10, 14}, {4, 8, 12, 16}}, {1, 11}},
    {16, {{1, 7}, {5, 13}, {3, 11}, kEven}, {1}},
    {16, {{1, 7, 11}, {4, 12}, {2, 6, 10, 14}, {3, 5, 9, 13, 15}}, {4}},
    {16, {{1, 11}, {5, 13}, {3, 7}, kEven}, {1}},
    {16, {{1, 8}, {3, 10, 13}, {6, 11}, kEven}, {1, 13}},
    {16, {{1, 8}, {5, 13}, {4, 12}, {2, 6, 10, 14}}, {5, 13}},
    {16, {{1, 8, 11}, {5, 13}, {4, 12}, {2, 6, 10, 14}}, {1}},
    {16, {{1, 8, 11}, {5, 13}, {3, 7, 15}, kEven}, {11}},
    {16, {{1, 8, 11}, {4, 12}, {3, 7, 15}, kEven}, {8}},
    {16, {{1, 8}, {5, 13}, {4, 12}, {2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16}}, {1}},
    {16, {{1, 4, 8, 12}, {5, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}}, {1, 9}},
    {16, {{1, 7, 13}, {4, 8, 12, 16}, {2, 6, 10, 14}, {3, 5, 9, 11, 15}}, {13, 16}},
};
bool holds(const std::vector<int>& list, int step) { return std::find(list.begin(), list.end(), step) != list.end(); }

std::size_t vintor_run(std::uint32_t seed, std::size_t blocks) {
  std::size_t seen = 0;
  std::mt19937 g(seed);
  const double rates[] = {44100.0, 32768.0, 48000.0, 96000.0, 8000.0};
  Rig r("vintor", rates[seed % 5]);
  std::uniform_int_distribution<int> pick(0, 99);
  constexpr const char* kVoices[4] = {"voice_bass", "voice_snare", "voice_rim", "voice_clap"};
  constexpr double kLevels[4] = {0.4, 0.4, 0.8, 0.4};
  r.e.host_transport = HostTransport{120.0, 0.0, true};
  for (std::size_t b = 0; b < blocks; ++b) {
    r.begin();
    const int n_ops = pick(g) % 3;
    for (int o = 0; o < n_ops; ++o) {
      const int op = pick(g);
      if (op < 30)
        r.set("pattern", (pick(g) % 25) - 1 + (pick(g) % 2) * 0.7);
      else if (op < 45)
        r.set("accent", (pick(g) % 11) + (pick(g) % 2) * 0.5);
      else if (op < 55)
        r.set(kVoices[pick(g) % 4], pick(g) % 11);
      else
        move_host(r, g);
    }
    if (pick(g) < 30) move_host(r, g);
    Span span;
    std::vector<Hit> hits;
    int none = 0;
    const std::size_t nf =
        fit_block(r, g, none, hits, span, [&](int&, std::size_t frames, std::vector<Hit>& want, Span& t) {
          t = host_span(r, frames);
          if (t.playing && t.b < t.a) {
            const double accent = 1.0 + std::clamp(r.cv("accent"), 0.0, 10.0) / 10.0;
            const VintorRhythm& p =
                kVintor[static_cast<std::size_t>(std::clamp(std::trunc(r.cv("pattern")) - 1.0, 0.0, 20.0))];
            // A sixteenth sounds in the block its time falls in, both edges taken a rounding error
            // (1e-9 beat) early, so one at an edge sounds in one block only.
            std::int64_t i = static_cast<std::int64_t>(std::floor(4.0 * t.b));
            if (static_cast<double>(i) / 4.0 < t.b - 1e-9) ++i;
            for (; static_cast<double>(i) / 4.0 < t.a - 1e-9 && in_block(static_cast<double>(i) / 4.0, t, frames); ++i) {
              const int step = static_cast<int>(mod(i, p.length)) + 1;
              const double strength = holds(p.accent, step) ? accent : 1.0;
              for (std::uint32_t lane = 0; lane < 4; ++lane)
                if (holds(p.voice[lane], step))
                  want.push_back({r.done + frame_of(static_cast<double>(i) / 4.0, t, frames), lane,
                                  std::clamp(strength, 0.0, 4.0) * kLevels[lane] *
                                      std::clamp(r.cv(kVoices[lane]), 0.0, 10.0) / 10.0,
                                  0.0, 1.0});
            }
          }
        });
    seen += render_and_check(r, hits, nf, block_where("vintor", seed, b, nf, span) + " pattern " +
                                              std::to_string(r.cv("pattern")));
    if (::testing::Test::HasFailure()) return seen;
  }
  return seen;
}

TEST(KitSequencerProbe, VintorRhythmsAndAccentsFollowTheHostsSixteenths) {
  expect_runs(vintor_run, {21u, 22u, 23u, 24u, 25u}, seeds_and_blocks(800));
}

// ===================================================================== Cadrel

struct CadrelModel {
  bool valid = false;
  std::int64_t last = 0;
  bool known = false;
  double last_end = 0.0;
  bool key_set = false;
  double root = 0.0;
  double clock = 0.0;
  bool running = true;  // the engine's rate was set when it was built
  void restart() { valid = known = false, clock = 0.0; }
};

struct CadrelRhythm {
  const char *bass, *drum, *chord;
};
constexpr CadrelRhythm kCadrel[11] = {
    {"10001001001", "10010010010", "10001000100"}, {"10010010010", "10100100100", "10001000001"},
    {"10010100101", "10101001010", "10001010000"}, {"10000100100", "10010010001", "10000010010"},
    {"10101010100", "10010010010", "10001000101"}, {"10010010010", "10100101001", "10001000100"},
    {"10110100110", "11011010110", "10010010010"}, {"10001000100", "10010001000", "00010000001"},
    {"10010010010", "10101010101", "10001000100"}, {"10101010101", "10101010101", "10010010010"},
    {"10001000100", "10010010010", "10001000100"},
};
enum : std::uint32_t { kBd, kSd, kCp, kHh, kLt, kMt, kHt, kCb, kBass, kChord };
constexpr double kCadrelLevels[10] = {0.9, 0.8, 0.75, 0.6, 0.75, 0.75, 0.75, 0.6, 0.9, 0.7};
constexpr const char* kCadrelLines[4] = {"drum", "bass", "chord", "acc"};

std::size_t cadrel_run(std::uint32_t seed, std::size_t blocks) {
  std::size_t seen = 0;
  std::mt19937 g(seed);
  const double rates[] = {48000.0, 32768.0, 44100.0, 96000.0, 8000.0};
  Rig r("cadrel", rates[seed % 5]);
  CadrelModel st;
  std::uniform_int_distribution<int> pick(0, 99);
  const auto mix = [&](std::uint32_t part, bool pattern) {
    const char* key = part == kBass ? "mix_bass" : part == kChord ? "mix_chord" : "mix_drum";
    if (pattern && (part == kCp || part == kCb)) key = "mix_acc";
    return kCadrelLevels[part] * std::clamp(r.cv(key), 0.0, 1.0);
  };
  r.e.host_transport = HostTransport{120.0, 0.0, true};
  for (std::size_t b = 0; b < blocks; ++b) {
    r.begin();
    std::vector<Hit> hits;
    const int n_ops = pick(g) % 4;
    for (int o = 0; o < n_ops; ++o) {
      const int op = pick(g);
      const std::string line = kCadrelLines[pick(g) % 4];
      if (op < 25) {
        r.set("arr_" + line + "_" + std::to_string(1 + pick(g) % 11), pick(g) % 2);
      } else if (op < 32) {
        r.set("part_" + line, pick(g) < 75 ? 1 : 0);
      } else if (op < 38) {
        r.set("rhythm", (pick(g) % 13) - 1 + (pick(g) % 2) * 0.4);
      } else if (op < 42) {
        r.set("swing", (pick(g) % 9) / 10.0);
      } else if (op < 48) {
        r.set("run", pick(g) % 2);
      } else if (op < 49) {
        r.set("tempo", pick(g) % 4 == 0 ? 0.0 : 30.0 + pick(g) * 3);
      } else if (op < 52) {
        r.set("root", pick(g) % 12);
      } else if (op < 54) {
        r.set("sound", (pick(g) % 10) - 1);
      } else if (op < 58) {
        r.set(std::string("mix_") + (line == "drum" ? "drum" : line), (pick(g) % 11) / 10.0);
      } else if (op < 68) {
        // Keys at 48 and up set the root and play the chosen sound; lower ones the mapped drums.
        const double x = 34.0 + pick(g) % 40 + (pick(g) % 4) * 0.25;
        note_on_entry(r.e, false, x, r.rate);
        std::optional<std::uint32_t> part;
        double offset = 0.0;
        if (x >= 48.0) {
          st.key_set = true;
          st.root = static_cast<double>(mod(static_cast<std::int64_t>(std::round(x)), 12));
          part = static_cast<std::uint32_t>(std::clamp(std::round(r.cv("sound")), 0.0, 7.0));
          offset = x - 60.0;
        } else {
          const int notes[8] = {36, 38, 39, 42, 41, 43, 45, 47};
          for (std::uint32_t p = 0; p < 8; ++p)
            if (notes[p] == std::round(x)) part = p;
        }
        if (part) hits.push_back({r.done, *part, mix(*part, false), std::clamp(offset, -36.0, 36.0), 1.0});
      } else if (op < 71) {
        EXPECT_TRUE(r.start(g));
        st.restart();
        st.running = true;
      } else if (op < 72) {
        reset_voices(r.e);
        st.restart();
        st.running = false;
      } else {
        move_host(r, g);
      }
    }
    if (pick(g) < 30) move_host(r, g);
    Span span;
    const std::size_t nf =
        fit_block(r, g, st, hits, span, [&](CadrelModel& m, std::size_t frames, std::vector<Hit>& want, Span& t) {
          t = host_span(r, frames);
          const bool run = r.cv("run") >= 0.5;
          bool steps = false;
          if (t.playing) {
            steps = run || m.running;
          } else if (run) {
            t.b = m.clock;
            t.a = t.b + (std::fmax(r.cv("tempo"), 1.0) / 60.0 / r.rate) * static_cast<double>(frames);
            m.clock = t.a;
            t.playing = steps = true;
          }
          if (steps && t.a > t.b) {
            if (m.known && (t.b < m.last_end - 0.000001 || t.b > m.last_end + 1)) m.valid = false;
            m.known = true;
            m.last_end = t.a;
            const double w = std::clamp(r.cv("swing"), 0.0, 0.7);
            const auto time = [&](std::int64_t n) {
              return (mod(n, 2) == 1 ? static_cast<double>(n) + 0.5 * w : static_cast<double>(n)) * 0.5;
            };
            std::int64_t n = m.valid ? m.last + 1 : static_cast<std::int64_t>(std::trunc(t.b * 2.0));
            const CadrelRhythm& rh =
                kCadrel[static_cast<std::size_t>(std::clamp(std::round(r.cv("rhythm")), 0.0, 10.0))];
            const double root = m.key_set ? m.root : std::clamp(std::round(r.cv("root")), 0.0, 11.0);
            for (; in_block(time(n), t, frames); ++n) {
              const std::int64_t j = r.done + frame_of(time(n), t, frames);
              m.valid = true;
              m.last = n;
              const std::int64_t s = mod(static_cast<std::int64_t>(std::floor(static_cast<double>(n) / 11.0)), 11);
              const std::int64_t q = mod(n, 11);
              const auto playing = [&](const char* l) {
                return r.cv(std::string("part_") + l) >= 0.5 &&
                       r.cv(std::string("arr_") + l + "_" + std::to_string(s + 1)) >= 0.5;
              };
              const bool drum = rh.drum[q] == '1', low = rh.bass[q] == '1';
              const auto add = [&](std::uint32_t part, double value) {
                want.push_back({j, part, mix(part, true), std::clamp(value, -36.0, 36.0), 1.0});
              };
              if (playing("drum") && drum) add(q % 4 == 0 ? kBd : q % 4 == 2 ? kSd : kHh, 0.0);
              if (playing("bass") && low) add(kBass, root + 12.0 + (q % 3 == 2 ? 7.0 : 0.0));
              if (playing("chord") && rh.chord[q] == '1') add(kChord, root);
              if (playing("acc") && low && drum) {
                add(kCp, 0.0);
                add(kCb, 0.0);
              }
            }
          }
        });
    const std::string where = block_where("cadrel", seed, b, nf, span);
    seen += render_and_check(r, hits, nf, where);
    expect_status(r, st.running, st.valid ? static_cast<std::int32_t>(mod(st.last, 11)) : -1, where);
    if (::testing::Test::HasFailure()) return seen;
  }
  return seen;
}

TEST(KitSequencerProbe, CadrelRhythmsSectionsKeysAndOwnClockFollowTheirSteps) {
  expect_runs(cadrel_run, {31u, 32u, 33u, 34u, 35u}, seeds_and_blocks(500));
}

// ===================================================================== block partitions

/// The strikes of a steady host over `total` frames in blocks of random lengths (1 to 2048).
std::vector<Hit> partitioned(std::string_view fixture, const std::function<void(Rig&)>& setup, double start,
                             std::size_t total, std::uint32_t seed) {
  Rig r(fixture, test::kExactRate);
  setup(r);
  r.e.host_transport = HostTransport{120.0, start, true};
  std::mt19937 g(seed);
  std::vector<Hit> all;
  for (std::size_t done = 0; done < total;) {
    std::size_t n = std::uniform_int_distribution<std::size_t>(1, 2048)(g);
    if (std::uniform_int_distribution<int>(0, 3)(g) == 0) n = std::uniform_int_distribution<std::size_t>(1, 8)(g);
    n = std::min(n, total - done);
    r.begin();
    for (const Hit& h : r.render(n)) all.push_back({h.frame, h.part, h.level, h.tune, h.velocity});
    done += n;
  }
  return all;
}

// At 120 a minute and 32768 frames a second a beat is 16384 frames, so every block edge is an exact
// beat and a step's frame is the same whichever block holds it: the strikes of a steady host do not
// depend on how its frames are cut into blocks.
TEST(KitSequencerProbe, StrikesOfASteadyHostDoNotDependOnItsBlockLengths) {
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    std::map<std::string, std::vector<std::pair<std::string, double>>> values;
    const auto keep = [&](const char* fixture, std::string key, double v) {
      values[fixture].emplace_back(std::move(key), v);
    };
    for (const char* id : kTobrinIds)
      for (int n = 1; n <= 16; ++n)
        keep("tobrin", std::string(id) + "_step_" + std::to_string(n), pick(g) < 30 ? 1 : 0);
    keep("tobrin", "shuffle", pick(g) % 2);
    for (const DrumPart& row : merrant_parts())
      for (int n = 1; n <= 16; ++n)
        keep("merrant", std::string(row.id) + "_step_" + std::to_string(n), pick(g) < 25 ? 1 : 0);
    keep("vintor", "pattern", 1 + pick(g) % 21);
    keep("cadrel", "rhythm", pick(g) % 11);
    keep("cadrel", "swing", (pick(g) % 3) * 0.25);  // exact binary fractions, so a swung step's beat is exact too
    for (const char* line : kCadrelLines)
      for (int n = 1; n <= 11; ++n)
        keep("cadrel", std::string("arr_") + line + "_" + std::to_string(n), pick(g) < 70 ? 1 : 0);
    const double start = static_cast<double>(pick(g) - 50) / 16.0;
    for (const char* fixture : {"tobrin", "merrant", "vintor", "cadrel"}) {
      const auto setup = [&](Rig& r) {
        for (const auto& [key, v] : values[fixture]) r.set(key, v, false);
        refresh_engine_controls(r.e);
        if (std::string_view(fixture) != "vintor") {
          EXPECT_TRUE(play_pattern(r.e, r.rate));
        }
      };
      const std::vector<Hit> one = partitioned(fixture, setup, start, 8 * 16384, seed * 2);
      const std::vector<Hit> two = partitioned(fixture, setup, start, 8 * 16384, seed * 2 + 1);
      EXPECT_GT(one.size(), 4u) << fixture;
      expect_block(one, two,
                   std::string(fixture) + " seed " + std::to_string(seed) + " from beat " + std::to_string(start));
    }
  }
}

// A host that plays on steadily, in blocks whose edges fall on sixteenths: each sixteenth of the
// rhythm sounds once. Where the host's position, moved on block by block, ends one block a hair past
// a sixteenth and starts the next a hair past it too (48 kHz, 90 a minute, 64-frame blocks), the
// sixteenth once sounded at the last frame of the one block and again at the first of the next (the
// clap at frames 7999 and 8000).
TEST(KitSequencerProbe, VintorStrikesEachSixteenthOnceWhereBlockEdgesMeetItsSteps) {
  Rig r("vintor", 48000.0);
  r.set("pattern", 19);  // "DISCO-1": the clap on twelve of the sixteen steps
  r.e.host_transport = HostTransport{90.0, 0.0, true};
  const double sixteenth = 48000.0 * 60.0 / 90.0 / 4.0;  // 8000 frames
  std::vector<Hit> all;
  for (int b = 0; b < 1000; ++b) {
    r.begin();
    const std::vector<Hit> got = r.render(64);
    all.insert(all.end(), got.begin(), got.end());
  }
  for (std::size_t i = 1; i < all.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (all[k].part == all[i].part) {
        EXPECT_GE(static_cast<double>(all[i].frame - all[k].frame), sixteenth - 1.0)
            << "part " << all[i].part << " at frames " << all[k].frame << " and " << all[i].frame;
      }
}

}  // namespace kit_sequencer_probe
}  // namespace
}  // namespace vesk::engine
