// Seeded random runs of the keyboard designs' own sequencers beside a plain model of each. The Varnik's
// recorder gets keys struck and let go while it records, replaces or overdubs, Return, Undo and Merge
// presses, tempo, click, track, loop and play changes and blocks of 0 to 2048 frames at a few rates;
// after every operation its events, clock, layers, held keys and sounding notes must be the model's,
// also when it is played through the engine (keys rounded into 0..127, its own playback not recorded).
// The Lindqar's track sequencer plays random stored steps while its tempo and steps per measure change
// and it is stopped and started; the Belvo's gate pattern runs on a host transport that jumps, changes
// tempo and stops. Their step, time into the step, gate and note must be the model's after every block.
// VESK_SEQ_PROBE_OPS asks for longer runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/lindqar/lindqar_model.h"
#include "engine/voices/varnik/varnik_sequencer.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
namespace seq_probe {

using test::KeyboardRig;

using test::Dice;

Dice dice(std::uint64_t seed) { return Dice{(seed + 7) * 0xD6E8FEB86659FD93ull ^ 0x2545F4914F6CDD1Dull}; }

// Operations per run: short by default, longer when asked.
int ops_or(int fallback) {
  const char* v = std::getenv("VESK_SEQ_PROBE_OPS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// A block length: mostly short, sometimes one frame or none, sometimes long.
std::uint64_t any_block(Dice& d) {
  const int k = d.below(10);
  if (k == 0) return static_cast<std::uint64_t>(d.below(2));
  if (k < 7) return static_cast<std::uint64_t>(1 + d.below(600));
  return static_cast<std::uint64_t>(1 + d.below(2048));
}

// A block for the clocked designs: often a few frames, to look inside ramps and near step ends; else long,
// so steps wrap between restarts.
std::uint64_t any_clock_block(Dice& d) {
  const int k = d.below(10);
  if (k == 0) return static_cast<std::uint64_t>(d.below(2));
  if (k < 4) return static_cast<std::uint64_t>(1 + d.below(64));
  return static_cast<std::uint64_t>(1 + d.below(2048));
}

// --- the Varnik's recorder ---

constexpr double kMinBeats = 0.02;
constexpr double kPress = 1e-9;

struct Note {
  double start, end;
  std::uint8_t note;
};
struct Held {
  std::uint64_t track, layer;
  std::uint8_t note;
  std::uint64_t index;
};
struct Event {
  std::uint64_t frame;
  std::uint8_t kind, data;
  bool operator==(const Event&) const = default;
};

// The recorder as its behaviour is stated, kept in plain nested lists.
struct VarnikModel {
  bool recording = false;
  std::uint64_t rec_track = 0, rec_layer = 0;
  std::optional<double> last_return, last_undo, last_merge;
  std::vector<std::vector<std::vector<Note>>> tracks = std::vector<std::vector<std::vector<Note>>>(8);
  std::vector<Held> held;
  std::vector<std::uint8_t> sounding;
  double position = 0.0;
  bool playing = false, at_end = false;
  bool removed = false;   // Undo or a pass without dub took a layer away since the last block
  bool returned = false;  // Return moved the clock back since the last block
  std::vector<Event> events;

  double length() const {
    double last = 0.0;
    for (const auto& t : tracks)
      for (const auto& l : t)
        for (const Note& n : l) last = std::max(last, n.end);
    return std::max(std::ceil(last / 4.0) * 4.0, 16.0);
  }
  Note& of(const Held& h) { return tracks[h.track][h.layer][h.index]; }
  void finish() {
    for (const Held& h : held) of(h).end = std::max(position, of(h).start + kMinBeats);
    held.clear();
  }
  void close(std::uint8_t note) {
    for (std::size_t i = 0; i < held.size(); ++i)
      if (held[i].note == note) {
        const Held h = held[i];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        of(h).end = std::max(position, of(h).start + kMinBeats);
        return;
      }
  }
  static bool pressed(std::optional<double>& last, double now) {
    const bool p = last && std::fabs(*last - now) > kPress;
    last = now;
    return p;
  }
  void transport(const TransportControls& t) {
    auto& sel = tracks[std::min<std::uint64_t>(t.track, 7)];
    if (pressed(last_return, t.return_)) {
      position = 0.0;
      at_end = false;
      returned = true;
    }
    if (pressed(last_undo, t.undo)) {
      finish();
      recording = false;
      removed = removed || !sel.empty();
      if (!sel.empty()) sel.pop_back();
    }
    if (pressed(last_merge, t.merge)) {
      finish();
      recording = false;
      std::vector<Note> all;
      for (const auto& l : sel) all.insert(all.end(), l.begin(), l.end());
      std::stable_sort(all.begin(), all.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
      sel.clear();
      if (!all.empty()) sel.push_back(all);
    }
    const bool armed = t.rec && t.play;
    if (!armed && recording) {
      finish();
      recording = false;
    }
    if (armed && !recording) {
      if (!t.dub) {
        removed = removed || !sel.empty();
        sel.clear();
      }
      sel.emplace_back();
      recording = true;
      rec_track = std::min<std::uint64_t>(t.track, 7);
      rec_layer = sel.size() - 1;
    }
  }
  void record(std::uint8_t note, double start) {
    auto& layer = tracks[rec_track][rec_layer];
    layer.push_back({start, start + kMinBeats, note});
    std::erase_if(held, [note](const Held& h) { return h.note == note; });
    held.push_back({rec_track, rec_layer, note, layer.size() - 1});
  }
  void note_on(std::uint8_t note, const TransportControls& t) {
    transport(t);
    if (recording) record(note, position);
  }
  // Frames from beat k to beat x; within a millionth of a whole frame it is that frame.
  static double frames(double x, double k, double w) {
    const double q = (x - k) / w;
    return std::fabs(q - std::round(q)) < 1e-6 ? std::round(q) : q;
  }
  static std::uint64_t frame(double q, double o, std::uint64_t z) {
    const double f = o + std::trunc(std::max(q, 0.0));
    return f >= static_cast<double>(z) ? z : static_cast<std::uint64_t>(f);
  }
  // Every note playback starts is listed, one of a number already sounding too.
  void join(std::uint8_t n) { sounding.push_back(n); }
  // A note off for each sounding number, once.
  void stop(std::uint64_t at) {
    std::vector<std::uint8_t> stopped;
    for (std::uint8_t x : sounding)
      if (std::find(stopped.begin(), stopped.end(), x) == stopped.end()) {
        stopped.push_back(x);
        events.push_back({at, kEventNoteOff, x});
      }
    sounding.clear();
  }
  bool leave(std::uint8_t n) {
    const auto it = std::find(sounding.begin(), sounding.end(), n);
    if (it == sounding.end()) return false;
    sounding.erase(it);
    return true;
  }
  // One segment [k, j) from frame o; a beat is in it when its frame is, so one on the frame after the
  // end waits for the next block and one a rounding before the start sounds at the start. A note
  // ending on the loop point itself stops there as well: its end is clipped to the length, so no
  // later segment could stop it. Only a note playback started is stopped: one it never started (a
  // pass finished under keys still down) belongs to the player's key.
  void segment(double k, double j, double o, double w, std::uint64_t z, double d, double click, bool at_loop) {
    const double span = frames(j, k, w);
    const auto in = [span](double q) { return q >= 0.0 && q < span; };
    for (std::size_t ti = 0; ti < tracks.size(); ++ti)
      for (std::size_t li = 0; li < tracks[ti].size(); ++li) {
        if (recording && rec_track == ti && rec_layer == li) continue;
        for (const Note& n : tracks[ti][li]) {
          if (const double q = frames(n.start, k, w); in(q)) {
            events.push_back({frame(q, o, z), kEventNoteOn, n.note});
            join(n.note);
          }
          const double e = std::min(n.end, d);
          if (const double q = frames(e, k, w); (in(q) || (at_loop && e == j)) && leave(n.note))
            events.push_back({frame(q, o, z), kEventNoteOff, n.note});
        }
      }
    if (click > 0.0)
      for (double b = std::ceil(k) - 1.0; frames(b, k, w) < span; b += 1.0)
        if (const double q = frames(b, k, w); q >= 0.0)
          events.push_back({frame(q, o, z), kEventClick, static_cast<std::uint8_t>(std::fmod(b, 4.0) == 0.0)});
  }
  // After a layer went away, each sounding number keeps one entry for each remaining note that
  // covers it at the beat; the numbers no note covers end at once.
  void stop_removed() {
    std::vector<std::uint8_t> kept, stopped;
    for (std::uint8_t x : sounding) {
      std::size_t covering = 0;
      for (const auto& tr : tracks)
        for (const auto& l : tr)
          for (const Note& nt : l) covering += (nt.note == x && nt.start <= position && position < nt.end) ? 1 : 0;
      const auto listed = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), x));
      const bool seen = std::find(stopped.begin(), stopped.end(), x) != stopped.end();
      if (listed < covering) {
        kept.push_back(x);
        if (!seen) stopped.push_back(x);
      } else if (!seen) {
        stopped.push_back(x);
        events.push_back({0, kEventNoteOff, x});
      }
    }
    sounding = kept;
  }
  void block(std::uint64_t n, const TransportControls& t, double r) {
    events.clear();
    transport(t);
    if (std::exchange(returned, false)) stop(0);
    if (std::exchange(removed, false)) stop_removed();
    if (!t.play) {
      if (playing) {
        playing = false;
        stop(0);
      }
      return;
    }
    playing = true;
    if (!(r > 0.0) || at_end || !(t.tempo > 0.0)) return;
    const double w = t.tempo / 60.0 / r;
    const double e = position, f = e + w * static_cast<double>(n);
    const std::uint64_t z = std::max<std::uint64_t>(n, 1) - 1;
    const double d = length();
    if (d >= f) {
      segment(e, f, 0.0, w, z, d, t.click, false);
      position = f;
    } else if (t.loop) {
      segment(e, d, 0.0, w, z, d, t.click, true);
      segment(0.0, f - d, std::max(std::ceil(frames(d, e, w)), 0.0), w, z, d, t.click, false);
      std::vector<std::uint8_t> keys;
      for (const Held& h : held) keys.push_back(h.note);
      position = d;
      finish();
      position = f - d;
      if (recording)
        for (std::uint8_t k : keys) record(k, 0.0);
    } else {
      segment(e, d, 0.0, w, z, d, t.click, false);
      position = d;
      at_end = true;
      stop(z);
    }
    // At one frame the note offs go first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.frame != b.frame ? a.frame < b.frame : (a.kind == kEventNoteOff) > (b.kind == kEventNoteOff);
    });
  }
};

std::string describe(const std::vector<Event>& es) {
  std::ostringstream o;
  for (const Event& e : es) o << "(" << e.frame << " " << int(e.kind) << " " << int(e.data) << ")";
  return o.str();
}

void expect_varnik_matches(const VarnikSequencer& s, const VarnikModel& m, std::span<const SequencerEvent> got,
                           const std::string& where) {
  std::vector<Event> events;
  for (const SequencerEvent& e : got) events.push_back({e.frame, e.kind, e.data});
  ASSERT_TRUE(events == m.events) << where << "\n product " << describe(events) << "\n model   " << describe(m.events);
  ASSERT_EQ(s.position, m.position) << where;
  ASSERT_EQ(s.at_end, m.at_end) << where;
  ASSERT_EQ(s.playing, m.playing) << where;
  ASSERT_EQ(s.recording, m.recording) << where;
  if (m.recording) {
    ASSERT_EQ(s.recording_track, m.rec_track) << where;
    ASSERT_EQ(s.recording_layer, m.rec_layer) << where;
  }
  ASSERT_EQ(s.sounding, m.sounding) << where;
  ASSERT_EQ(s.recording_notes.size(), m.held.size()) << where;
  for (std::size_t i = 0; i < m.held.size(); ++i) {
    const VarnikHeldNote& h = s.recording_notes[i];
    ASSERT_TRUE(h.track == m.held[i].track && h.layer == m.held[i].layer && h.note == m.held[i].note &&
                h.index == m.held[i].index)
        << where << " held key " << i;
  }
  ASSERT_EQ(varnik_sequence_length(s), m.length()) << where;
  for (std::size_t t = 0; t < 8; ++t) {
    ASSERT_EQ(s.tracks[t].layer_count(), m.tracks[t].size()) << where << " track " << t;
    for (std::size_t l = 0; l < m.tracks[t].size(); ++l) {
      const auto layer = s.tracks[t].layer(l);
      ASSERT_EQ(layer.size(), m.tracks[t][l].size()) << where << " track " << t << " layer " << l;
      for (std::size_t k = 0; k < layer.size(); ++k) {
        const Note& n = m.tracks[t][l][k];
        ASSERT_TRUE(layer[k].start == n.start && layer[k].end == n.end && layer[k].note == n.note)
            << where << " track " << t << " layer " << l << " note " << k << ": " << layer[k].start << ".."
            << layer[k].end << " " << int(layer[k].note) << " against " << n.start << ".." << n.end << " "
            << int(n.note);
      }
    }
  }
  ASSERT_EQ(s.dropped, 0u) << where;
}

constexpr double kVarnikRates[] = {48000.0, 44100.0, 32768.0, 96000.0};

void varnik_run(std::uint64_t seed, int ops) {
  Dice d = dice(seed);
  VarnikSequencer s;
  varnik_reserve(s);
  VarnikModel m;
  TransportControls t;
  t.tempo = 120.0;
  t.play = true;
  // Counters that start where a restored session left them: the first value seen is no press.
  t.return_ = static_cast<double>(d.below(5));
  t.undo = static_cast<double>(d.below(5));
  t.merge = static_cast<double>(d.below(5));
  double rate = 48000.0;
  std::string recent;
  for (int k = 0; k < ops; ++k) {
    std::ostringstream what;
    const int op = d.below(100);
    if (op < 30) {
      const std::uint8_t note = static_cast<std::uint8_t>(58 + d.below(8));
      what << "on " << int(note);
      varnik_note_on(s, note, t);
      m.note_on(note, t);
    } else if (op < 50) {
      const std::uint8_t note = static_cast<std::uint8_t>(58 + d.below(8));
      what << "off " << int(note);
      varnik_close_note(s, note);
      m.close(note);
    } else if (op < 62) {
      // The transport's switches and knobs; the block after applies them.
      switch (d.below(12)) {
        case 0: t.play = !t.play; break;
        case 1:
        case 2: t.rec = !t.rec; break;
        case 3: t.dub = !t.dub; break;
        case 4: t.loop = !t.loop; break;
        case 5: t.track = static_cast<std::uint64_t>(d.below(10)); break;
        case 6: t.click = d.chance(50) ? 0.0 : 0.5; break;
        case 7: t.return_ += d.chance(80) ? 1.0 : 1e-12; break;  // a change below the step is no press
        case 8: t.undo += d.chance(80) ? 1.0 : 1e-12; break;
        case 9: t.merge += d.chance(80) ? 1.0 : 1e-12; break;
        case 10:  // now and then no tempo, or one fast enough to loop within a few blocks
          t.tempo = d.chance(10) ? 0.0 : d.chance(50) ? d.uniform(1500.0, 6000.0) : d.uniform(30.0, 300.0);
          break;
        default: rate = d.chance(10) ? 0.0 : kVarnikRates[d.below(4)]; break;
      }
      what << "transport play " << t.play << " rec " << t.rec << " dub " << t.dub << " loop " << t.loop << " track "
           << t.track << " click " << t.click << " tempo " << t.tempo << " rate " << rate << " counters "
           << t.return_ << "/" << t.undo << "/" << t.merge;
      recent = what.str() + "; " + recent.substr(0, 400);
      continue;
    } else {
      const std::uint64_t n = any_block(d);
      what << "block " << n;
      const auto got = varnik_sequencer_events(s, n, t, rate);
      m.block(n, t, rate);
      recent = what.str() + "; " + recent.substr(0, 400);
      expect_varnik_matches(s, m, got, "seed " + std::to_string(seed) + " op " + std::to_string(k) + ": " + recent);
      if (::testing::Test::HasFatalFailure()) return;
      continue;
    }
    recent = what.str() + "; " + recent.substr(0, 400);
    m.events.clear();
    expect_varnik_matches(s, m, {}, "seed " + std::to_string(seed) + " op " + std::to_string(k) + ": " + recent);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(KeyboardSequencersProbe, VarnikRecorderFollowsItsModelThroughRandomPassesAndBlocks) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u, 5u, 6u})) {
    varnik_run(seed, ops_or(4000));
    if (HasFatalFailure()) return;
  }
}


// A full track keeps what it holds: keys past its room and passes past its layers are dropped and
// counted, the kept ones play back, and the storage never grows.
TEST(KeyboardSequencersProbe, VarnikFullTrackDropsAndCountsWhatDoesNotFit) {
  VarnikSequencer s;
  varnik_reserve(s);
  const std::size_t room = s.tracks[0].notes.capacity();
  TransportControls t;
  t.tempo = 120.0;
  t.play = t.rec = t.dub = true;
  for (std::size_t k = 0; k < kVarnikTrackNotes + 76; ++k) {
    s.position = static_cast<double>(k % 64) * 0.25;
    varnik_note_on(s, static_cast<std::uint8_t>(40 + k % 40), t);
    varnik_close_note(s, static_cast<std::uint8_t>(40 + k % 40));
  }
  EXPECT_EQ(s.tracks[0].notes.size(), kVarnikTrackNotes);
  EXPECT_EQ(s.dropped, 76u);
  EXPECT_EQ(s.tracks[0].notes.capacity(), room);
  // Passes past the track's layers do not start, and their keys are not recorded.
  TransportControls off = t;
  off.rec = false;
  for (std::size_t k = 0; k < kVarnikTrackLayers + 5; ++k) {
    varnik_apply_transport(s, off);
    varnik_apply_transport(s, t);
  }
  EXPECT_EQ(s.tracks[0].layer_count(), kVarnikTrackLayers);
  EXPECT_FALSE(s.recording);
  EXPECT_EQ(s.dropped, 76u + 6u);  // of the 134 passes, 128 fit
  // What is kept plays: the notes of beat 0 start on the first frame of the next pass.
  t.rec = false;
  varnik_apply_transport(s, t);
  s.position = 0.0;
  const auto events = varnik_sequencer_events(s, 1, t, 48000.0);
  std::size_t ons = 0;
  for (const SequencerEvent& e : events) ons += e.kind == kEventNoteOn && e.frame == 0;
  EXPECT_EQ(ons, (kVarnikTrackNotes + 63) / 64);
}

// --- the Lindqar's track sequencer ---

constexpr double kRate = 48000.0;

// The value a control holds now, as the voices read it.
double value_of(KeyboardRig& r, std::string_view key) {
  const ControlIndex i = r.e.instance.controls.index_of(key);
  EXPECT_NE(i, r.e.instance.controls.no_control()) << key;
  return r.values()[i.value];
}

double round_away(double x) { return std::round(x); }  // std::round rounds half away from zero

struct Step {
  double note, value;
};

// The sequencer's clock as stated: steps of S = (r × 60 / tempo) × 4 / steps per measure samples, the
// gate letting go at 0.8 S, the step played at the start of the first chunk that finds it unplayed.
struct LindqarModel {
  std::optional<double> current;
  std::uint64_t step = 0;
  double elapsed = 0.0, beats = 0.0;
  bool running = false, played = false, closed = false;

  void play(const std::vector<Step>& stored) {
    played = true;
    closed = false;
    elapsed = 0.0;
    current.reset();
    if (step < stored.size() && stored[step].value > 0.0) current = stored[step].note;
  }
  void stop() { *this = LindqarModel{}; }
  void start() {
    stop();
    running = true;
  }
  void block(std::uint64_t frames, double tempo, std::uint64_t per_measure, const std::vector<Step>& stored) {
    const double s = (kRate * 60.0 / tempo) * 4.0 / static_cast<double>(per_measure);
    for (std::uint64_t p = 0; p < frames;) {
      std::uint64_t n = std::min<std::uint64_t>(64, frames - p);
      if (running) {
        if (!played) play(stored);
        const double event = closed ? s : 0.8 * s;
        const double to_event = std::ceil(event - elapsed);
        n = std::min<std::uint64_t>(n, to_event > 1.0 ? static_cast<std::uint64_t>(to_event) : 1);
      }
      if (running && played) {
        elapsed += static_cast<double>(n);
        beats += tempo * (static_cast<double>(n) / kRate) / 60.0;
        if (!closed && elapsed >= 0.8 * s - 1e-9) closed = true;
        if (elapsed >= s - 1e-9) {
          step = (step + 1) % per_measure;
          play(stored);
        }
      }
      p += n;
    }
  }
};

std::string steps_json(const std::vector<Step>& steps) {
  std::ostringstream o;
  for (std::size_t k = 0; k < steps.size(); ++k)
    o << (k ? "," : "") << R"({"note":)" << steps[k].note << R"(,"value":)" << steps[k].value << "}";
  return o.str();
}

void store(KeyboardRig& r, const std::vector<Step>& steps) {
  const Result<std::string> out = apply_command_json(
      r.e, R"({"type":"sequence.set","payload":{"steps":[)" + steps_json(steps) + "]}}", host_participant());
  ASSERT_TRUE(out) << out.error();
  refresh_engine_controls(r.e);
}

void expect_lindqar_matches(KeyboardRig& r, const LindqarModel& m, const std::string& where) {
  const LindqarSequencer& q = lindqar_engine_sequencer(r.e);
  ASSERT_EQ(q.running, m.running) << where;
  ASSERT_EQ(q.step, m.step) << where;
  ASSERT_EQ(q.step_elapsed, m.elapsed) << where;
  ASSERT_NEAR(q.beats, m.beats, 1e-9 * (1.0 + m.beats)) << where;
  ASSERT_EQ(q.step_started, m.played) << where;
  ASSERT_EQ(q.gate_closed, m.closed) << where;
  ASSERT_EQ(q.current_step_note, m.current) << where;
  ASSERT_EQ(sequencer_step(r.e), m.running ? static_cast<std::int32_t>(m.step) : 0) << where;
}

void lindqar_run(std::uint64_t seed, int ops) {
  Dice d = dice(seed);
  KeyboardRig r("lindqar");
  r.set_all({{"tempo", 120}, {"steps_per_measure", 16}, {"mode", 1}, {"edit_part", 0}, {"t1.release", 0.05}});
  if (::testing::Test::HasFatalFailure()) return;
  LindqarModel m;
  std::vector<Step> stored;
  std::string recent;
  for (int k = 0; k < ops; ++k) {
    std::ostringstream what;
    const int op = d.below(100);
    if (op < 8) {
      stored.clear();
      const int n = d.below(20);
      for (int i = 0; i < n; ++i) stored.push_back({static_cast<double>(48 + d.below(25)), d.chance(30) ? 0.0 : 1.0});
      what << "store " << n;
      store(r, stored);
    } else if (op < 16) {
      const double tempo = d.chance(50) ? d.uniform(40.0, 600.0) : static_cast<double>(60 + 30 * d.below(7));
      what << "tempo " << tempo;
      r.set("tempo", tempo);
    } else if (op < 24) {
      const double per = d.chance(70) ? static_cast<double>(1 + d.below(16)) : 1.0 + d.below(15) + d.uniform(0.3, 0.7);
      what << "steps " << per;
      r.set("steps_per_measure", per);
    } else if (op < 25) {
      what << "stop";
      reset_voices(r.e);
      m.stop();
    } else if (op < 27) {
      what << "start";
      ASSERT_TRUE(play_pattern(r.e, kRate));
      m.start();
    } else if (op < 32) {
      const double key = static_cast<double>(55 + d.below(12));
      const bool on = d.chance(50);
      what << (on ? "on " : "off ") << key;
      if (on)
        r.on(key);
      else
        r.off(key);
    } else {
      const std::uint64_t n = any_clock_block(d);
      what << "block " << n;
      std::vector<float> out(n);
      render_block(r.e, out);
      const double tempo = std::fmax(value_of(r, "tempo"), 1.0);
      const double per = std::clamp(round_away(value_of(r, "steps_per_measure")), 1.0, 16.0);
      m.block(n, tempo, static_cast<std::uint64_t>(per), stored);
      const std::string status = sequencer_status_json(r.e);
      const std::string want = m.running ? R"("length":)" + std::to_string(static_cast<int>(per))
                                         : std::string(R"("running":false)");
      ASSERT_NE(status.find(want), std::string::npos) << status << " seed " << seed << " op " << k;
      ASSERT_NE(status.find(R"("step":)" + std::to_string(m.running ? m.step : 0)), std::string::npos) << status;
    }
    recent = what.str() + "; " + recent.substr(0, 300);
    expect_lindqar_matches(r, m, "seed " + std::to_string(seed) + " op " + std::to_string(k) + ": " + recent);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The Varnik's transport as its controls give it.
TransportControls varnik_transport(KeyboardRig& r) {
  TransportControls t;
  t.tempo = value_of(r, "seq_tempo");
  t.click = value_of(r, "seq_click") / 100.0;
  t.track = static_cast<std::uint64_t>(std::max(round_away(value_of(r, "seq_track")), 0.0));
  t.return_ = value_of(r, "seq_return");
  t.undo = value_of(r, "seq_undo");
  t.merge = value_of(r, "seq_merge");
  t.play = value_of(r, "seq_play") >= 0.5;
  t.rec = value_of(r, "seq_rec") >= 0.5;
  t.dub = value_of(r, "seq_dub") >= 0.5;
  t.loop = value_of(r, "seq_loop") >= 0.5;
  return t;
}

// The Varnik played through the engine: keys struck are rounded into 0..127 and recorded, the notes
// the playback applies to the voices are not, and a long block runs in the engine's pieces.
void varnik_engine_run(std::uint64_t seed, int ops) {
  Dice d = dice(seed);
  KeyboardRig r("varnik");
  r.set_all({{"seq_play", 1}, {"seq_rec", 1}, {"seq_tempo", 240}});
  if (::testing::Test::HasFatalFailure()) return;
  VarnikModel m;
  const std::uint64_t piece = std::max<std::uint64_t>(r.e.sound.max_frames, 1);
  double counters[3] = {0, 0, 0};
  std::string recent;
  for (int k = 0; k < ops; ++k) {
    std::ostringstream what;
    const int op = d.below(100);
    if (op < 30) {
      constexpr double kKeys[] = {57.5, 58.0, 60.49, 61.0, 62.5, 63.0, 64.2, 200.0, -3.0};
      const double key = kKeys[d.below(9)];
      const std::uint8_t byte = static_cast<std::uint8_t>(std::clamp(round_away(key), 0.0, 127.0));
      const bool on = d.chance(55);
      what << (on ? "on " : "off ") << key;
      if (on) {
        r.on(key);
        m.note_on(byte, varnik_transport(r));
      } else {
        r.off(key);
        m.close(byte);
      }
    } else if (op < 52) {
      switch (d.below(9)) {
        case 0: r.set("seq_play", d.chance(85) ? 1.0 : 0.0); break;
        case 1: r.set("seq_rec", d.chance(60) ? 1.0 : 0.0); break;
        case 2: r.set("seq_dub", d.chance(50) ? 1.0 : 0.0); break;
        case 3: r.set("seq_loop", d.chance(70) ? 1.0 : 0.0); break;
        case 4: r.set("seq_track", d.uniform(0.0, 7.0)); break;
        case 5: r.set("seq_click", d.chance(50) ? 0.0 : d.uniform(0.0, 100.0)); break;
        case 6: r.set("seq_tempo", d.chance(50) ? 240.0 : d.uniform(40.0, 240.0)); break;
        default: {  // Return most often, so what was recorded comes round again soon
          const int c = d.chance(60) ? 0 : 1 + d.below(2);
          counters[c] += 1.0;
          r.set(c == 0 ? "seq_return" : c == 1 ? "seq_undo" : "seq_merge", counters[c]);
          break;
        }
      }
      what << "controls";
    } else {
      const std::uint64_t n = d.chance(8) ? static_cast<std::uint64_t>(d.below(3 * static_cast<int>(piece)))
                                           : any_clock_block(d);
      what << "block " << n;
      std::vector<float> out(n);
      render_block(r.e, out);
      const TransportControls t = varnik_transport(r);
      if (n == 0) m.block(0, t, kRate);
      for (std::uint64_t p = 0; p < n; p += piece) m.block(std::min(piece, n - p), t, kRate);
    }
    if (::testing::Test::HasFatalFailure()) return;
    recent = what.str() + "; " + recent.substr(0, 300);
    const VarnikSequencer& s = varnik_sequencer(r.e);
    expect_varnik_matches(s, m, s.events, "seed " + std::to_string(seed) + " op " + std::to_string(k) + ": " + recent);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(KeyboardSequencersProbe, VarnikThroughTheEngineRecordsTheKeysAndNotItsOwnPlayback) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u})) {
    varnik_engine_run(seed, ops_or(90));
    if (HasFatalFailure()) return;
  }
}

TEST(KeyboardSequencersProbe, LindqarTrackSequencerFollowsItsModelThroughRandomStepsTemposAndBlocks) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u})) {
    lindqar_run(seed, ops_or(200));
    if (HasFatalFailure()) return;
  }
}

// --- the Belvo's gate pattern ---

constexpr double kStepBeats[] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125};

// The settings the pattern reads, with their stated clamps.
struct BelvoPatternSettings {
  std::uint64_t rate = 4, steps[16] = {};
  double swing = 0.5, depth = 1.0, levels[16] = {}, tempo = 120.0;
  bool arp = false, run = false;
};

BelvoPatternSettings belvo_settings(KeyboardRig& r) {
  BelvoPatternSettings st;
  st.rate = static_cast<std::uint64_t>(std::clamp(round_away(value_of(r, "gate_rate")), 0.0, 5.0));
  st.swing = std::clamp(value_of(r, "gate_swing"), 0.5, 0.75);
  st.depth = std::clamp(value_of(r, "gate_depth"), 0.0, 1.0);
  for (int k = 0; k < 16; ++k) {
    st.steps[k] = static_cast<std::uint64_t>(
        std::clamp(round_away(value_of(r, "gate_step_" + std::to_string(k + 1))), 0.0, 3.0));
    st.levels[k] = std::clamp(value_of(r, "gate_level_" + std::to_string(k + 1)), 0.0, 1.0);
  }
  st.tempo = std::fmax(value_of(r, "host_tempo"), 1.0);
  st.arp = value_of(r, "gate_mode") >= 0.5;
  st.run = value_of(r, "gate_run") >= 0.5;
  return st;
}

// The pattern as stated: steps in pairs of 2B beats split by the swing, a gate open for 0.6 of a step
// (all of a Tie), locked to the transport's beat at a block's start, its own sample count inside.
struct BelvoModel {
  std::optional<double> seq_note;
  std::uint64_t step = 0, counter = 0;
  double elapsed = 0.0, gain = 1.0;
  bool started = false, closed = false;
  std::vector<double> held, latched;  // press order, no repeats
  bool hold = false, latch = false;

  void key_on(double note) {
    if (latch && !hold && held.empty()) latched.clear();  // a new chord on silence
    std::erase(latched, note);
    std::erase(held, note);
    held.push_back(note);
  }
  void key_off(double note) {
    std::erase(held, note);
    if ((hold || latch) && std::find(latched.begin(), latched.end(), note) == latched.end()) latched.push_back(note);
  }
  void all_off() {
    const std::vector<double> keys = held;
    held.clear();
    for (double k : keys) key_off(k);
    if (!hold && !latch) latched.clear();
  }

  static double length(const BelvoPatternSettings& st, std::uint64_t s) {
    const double q = kRate * 60.0 / st.tempo;
    return 2.0 * kStepBeats[st.rate] * q * (s % 2 == 0 ? st.swing : 1.0 - st.swing);
  }
  static double fraction(std::uint64_t v) { return v == 3 ? 1.0 : 0.6; }
  void step_start(const BelvoPatternSettings& st) {
    elapsed = 0.0;
    closed = false;
    if (!st.arp) return;
    seq_note.reset();
    if (st.steps[step] == 0) return;
    std::vector<double> c = held;
    c.insert(c.end(), latched.begin(), latched.end());
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    if (c.empty()) return;
    seq_note = c[counter % c.size()];
    ++counter;
  }
  void close_when_due(const BelvoPatternSettings& st) {
    const std::uint64_t v = st.steps[step];
    if (v != 0 && !closed && elapsed >= fraction(v) * length(st, step) - 1e-9) {
      closed = true;
      if (st.arp) seq_note.reset();
    }
  }
  void reset() {
    seq_note.reset();
    step = counter = 0;
    elapsed = 0.0;
    gain = 1.0;
    started = closed = false;
  }
  void block(std::uint64_t frames, BelvoPatternSettings st, const BelvoTransport& tr) {
    if (tr.kind != -1 && std::isfinite(tr.tempo) && tr.tempo > 0.0) st.tempo = tr.tempo;
    if (!hold && !latch) latched.clear();
    if (!st.run && (started || seq_note)) reset();
    const double slew = std::fmax(0.002 * kRate, 1.0);
    bool first = true;
    for (std::uint64_t pos = 0; pos < frames;) {
      const std::uint64_t rem = frames - pos;
      std::uint64_t n = rem;
      double g = 1.0;
      if (st.run) {
        if (first && tr.kind == 1) {
          const double pair = 2.0 * kStepBeats[st.rate];
          const double m = std::floor(tr.beats / pair);
          double t = tr.beats - pair * m;
          const bool second = t >= pair * st.swing;
          if (second) t -= pair * st.swing;
          const double mod8 = m - 8.0 * std::floor(m / 8.0);
          const std::uint64_t s = 2 * static_cast<std::uint64_t>(mod8) + (second ? 1 : 0);
          if (!started || step != s) {
            if (!started) gain = 1.0;
            started = true;
            step = s;
            step_start(st);
          }
          // A beat within a millionth of a sample of a whole sample is taken as that sample.
          const double e = kRate * t * 60.0 / st.tempo;
          elapsed = std::fabs(e - std::round(e)) < 1e-6 ? std::round(e) : e;
          close_when_due(st);
        } else if (!started) {
          reset();
          started = true;
          step_start(st);
        }
        const std::uint64_t v = st.steps[step];
        const double l = length(st, step);
        const double end = (closed || v == 0) ? l : l * fraction(v);
        const double to_end = std::ceil(end - elapsed - 1e-9);  // the end the checks take, within 1e-9
        n = std::min<std::uint64_t>(to_end > 1.0 ? static_cast<std::uint64_t>(to_end) : 1, rem);
        const double open = (v == 0 || closed) ? 0.0 : st.depth * (v == 2 ? 1.3 : 1.0) * st.levels[step];
        g = 1.0 - st.depth + open;
      }
      first = false;
      if (st.run) {
        if (!st.arp)
          for (std::uint64_t i = 0; i < n; ++i) gain += std::clamp(g - gain, -4.0 / slew, 4.0 / slew);
        if (started) {
          elapsed += static_cast<double>(n);
          close_when_due(st);
          if (elapsed >= length(st, step) - 1e-9) {
            step = (step + 1) % 16;
            step_start(st);
          }
        }
      }
      pos += n;
    }
  }
};

void expect_belvo_matches(KeyboardRig& r, const BelvoModel& m, const std::string& where) {
  const BelvoPattern& p = belvo_engine_pattern(r.e);
  ASSERT_EQ(p.started, m.started) << where;
  ASSERT_EQ(p.step, m.step) << where;
  ASSERT_NEAR(p.step_elapsed, m.elapsed, 1e-6) << where;
  ASSERT_EQ(p.gate_closed, m.closed) << where;
  ASSERT_EQ(p.arp_counter, m.counter) << where;
  ASSERT_EQ(p.seq_note, m.seq_note) << where;
  ASSERT_NEAR(p.gate_gain, m.gain, 1e-9) << where;
  const std::span<const double> latched = belvo_latched_notes(r.e);
  ASSERT_TRUE(std::equal(latched.begin(), latched.end(), m.latched.begin(), m.latched.end())) << where;
}

void belvo_run(std::uint64_t seed, int ops) {
  Dice d = dice(seed);
  KeyboardRig r("belvo");
  r.set_all({{"gate_run", 0}, {"gate_mode", 0}, {"hold", 0}, {"gate_latch", 0}, {"aeg_r", 0.05}, {"fx_chorus_on", 0},
             {"fx_delay_on", 0}, {"fx_reverb_on", 0}});
  for (int k = 1; k <= 16; ++k) r.set("gate_step_" + std::to_string(k), static_cast<double>(d.below(4)));
  if (::testing::Test::HasFatalFailure()) return;
  r.on(60);  // gives the model its rate
  r.off(60);
  BelvoModel m;
  // Each run starts from its own corner: running or not, Gate or Arp, latching or not.
  m.latch = d.chance(50);
  r.set_all({{"gate_run", d.chance(70) ? 1.0 : 0.0}, {"gate_mode", d.chance(50) ? 1.0 : 0.0},
             {"gate_latch", m.latch ? 1.0 : 0.0}, {"gate_depth", d.uniform(0.3, 1.0)}});
  double beat = 0.0, tempo = 120.0;
  bool host = true, rolling = true;
  std::string recent;
  for (int k = 0; k < ops; ++k) {
    std::ostringstream what;
    const int op = d.below(100);
    if (op < 12) {
      const double key = static_cast<double>(55 + d.below(12));
      const bool held = std::find(m.held.begin(), m.held.end(), key) != m.held.end();
      what << (held ? "off " : "on ") << key;
      if (held) {
        r.off(key);
        m.key_off(key);
      } else {
        r.on(key);
        m.key_on(key);
      }
    } else if (op < 13) {
      what << "all off";
      all_notes_off(r.e);
      m.all_off();
    } else if (op < 28) {
      switch (d.below(13)) {
        case 9:
        case 11:
          m.hold = d.chance(30);
          r.set("hold", m.hold ? 1.0 : 0.0);
          break;
        case 10:
        case 12:
          m.latch = d.chance(50);
          r.set("gate_latch", m.latch ? 1.0 : 0.0);
          break;
        case 0: r.set("gate_run", d.chance(70) ? 1.0 : 0.0); break;
        case 1: r.set("gate_mode", d.chance(50) ? 1.0 : 0.0); break;
        case 2: r.set("gate_rate", static_cast<double>(d.below(6))); break;
        case 3: r.set("gate_swing", d.chance(50) ? 0.5 : d.uniform(0.5, 0.75)); break;
        case 4: r.set("gate_depth", d.uniform(0.0, 1.0)); break;
        case 5: r.set("gate_step_" + std::to_string(1 + d.below(16)), static_cast<double>(d.below(4))); break;
        case 6: r.set("gate_level_" + std::to_string(1 + d.below(16)), d.uniform(0.0, 1.0)); break;
        default: r.set("host_tempo", d.uniform(60.0, 200.0)); break;
      }
      what << "settings";
    } else if (op < 36) {
      // The host: a jump (a pre-roll too), a tempo change, a stop or start, or no host at all.
      switch (d.below(5)) {
        case 0: beat = d.uniform(-4.0, 40.0); break;
        case 1: tempo = d.uniform(40.0, 240.0); break;
        case 2: rolling = !rolling; break;
        case 3: host = !host; break;
        default: beat = std::floor(d.uniform(0.0, 32.0)) * 0.25; break;
      }
      what << "host " << host << " rolling " << rolling << " beat " << beat << " tempo " << tempo;
    } else {
      // Half of them a few frames, and mostly a frame or a few just after a step or gate change, so the
      // checks fall inside the gain's ramps (at most 96 samples).
      const bool ramp = m.started && (m.elapsed < 40.0 || m.closed) && d.chance(60);
      const std::uint64_t n = ramp           ? static_cast<std::uint64_t>(1 + d.below(6))
                              : d.chance(40) ? static_cast<std::uint64_t>(1 + d.below(48))
                                             : any_clock_block(d);
      what << "block " << n;
      if (host)
        r.e.host_transport = HostTransport{tempo, beat, rolling};
      else
        r.e.host_transport.reset();
      std::vector<float> out(n);
      render_block(r.e, out);
      m.block(n, belvo_settings(r), belvo_engine_transport(r.e));
      if (host && rolling) beat += static_cast<double>(n) * tempo / 60.0 / kRate;
    }
    if (::testing::Test::HasFatalFailure()) return;
    recent = what.str() + "; " + recent.substr(0, 300);
    expect_belvo_matches(r, m, "seed " + std::to_string(seed) + " op " + std::to_string(k) + ": " + recent);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(KeyboardSequencersProbe, BelvoGatePatternFollowsItsModelThroughHostJumpsTemposAndBlocks) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u})) {
    belvo_run(seed, ops_or(200));
    if (HasFatalFailure()) return;
  }
}

// --- block lengths do not move the clocks ---

// Cuts `frames` into random pieces of 1 to 700 frames.
std::vector<std::size_t> random_cuts(Dice& d, std::size_t frames) {
  std::vector<std::size_t> cuts;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min<std::size_t>(1 + static_cast<std::size_t>(d.below(700)), frames - done);
    cuts.push_back(n);
    done += n;
  }
  return cuts;
}

void render_cuts(KeyboardRig& r, const std::vector<std::size_t>& cuts) {
  for (std::size_t n : cuts) {
    std::vector<float> out(n);
    render_block(r.e, out);
  }
}

TEST(KeyboardSequencersProbe, LindqarStepsDoNotDependOnHowTheBlocksAreCut) {
  Dice d = dice(11);
  for (int run = 0; run < 2; ++run) {
    KeyboardRig whole("lindqar"), cut("lindqar");
    const double tempo = d.uniform(60.0, 300.0), per = static_cast<double>(1 + d.below(16));
    for (KeyboardRig* r : {&whole, &cut}) {
      r->set_all({{"tempo", tempo}, {"steps_per_measure", per}, {"mode", 1}, {"edit_part", 0}});
      store(*r, {{60, 1}, {62, 0}, {64, 1}, {65, 1}, {67, 0}, {69, 1}});
      ASSERT_TRUE(play_pattern(r->e, kRate));
    }
    const std::size_t frames = 25000 + static_cast<std::size_t>(d.below(10000));
    render_cuts(whole, {frames});
    render_cuts(cut, random_cuts(d, frames));
    const LindqarSequencer &a = lindqar_engine_sequencer(whole.e), &b = lindqar_engine_sequencer(cut.e);
    EXPECT_EQ(a.step, b.step) << run;
    EXPECT_EQ(a.step_elapsed, b.step_elapsed) << run;
    EXPECT_EQ(a.gate_closed, b.gate_closed) << run;
    EXPECT_EQ(a.current_step_note, b.current_step_note) << run;
    EXPECT_NEAR(a.beats, b.beats, 1e-9 * a.beats) << run;
  }
}

TEST(KeyboardSequencersProbe, BelvoPatternOnARollingHostDoesNotDependOnHowTheBlocksAreCut) {
  Dice d = dice(12);
  for (int run = 0; run < 2; ++run) {
    KeyboardRig whole("belvo"), cut("belvo");
    const double tempo = d.uniform(60.0, 200.0), start = d.uniform(-2.0, 8.0);
    const double swing = d.uniform(0.5, 0.75), rate = static_cast<double>(2 + d.below(4));
    const bool arp = d.chance(50);
    std::vector<double> steps(16);
    for (double& v : steps) v = static_cast<double>(d.below(4));
    for (KeyboardRig* r : {&whole, &cut}) {
      for (int k = 0; k < 16; ++k) r->set("gate_step_" + std::to_string(k + 1), steps[static_cast<std::size_t>(k)]);
      r->set_all({{"gate_run", 1}, {"gate_mode", arp ? 1.0 : 0.0}, {"gate_rate", rate}, {"gate_swing", swing},
                  {"gate_depth", 0.8}, {"fx_chorus_on", 0}, {"fx_delay_on", 0}, {"fx_reverb_on", 0}});
      r->on(60);
      r->on(64);
      r->e.host_transport = HostTransport{tempo, start, true};
    }
    const std::size_t frames = 25000 + static_cast<std::size_t>(d.below(10000));
    render_cuts(whole, {frames});  // the engine's own pieces carry the host's position on
    render_cuts(cut, random_cuts(d, frames));
    const BelvoPattern &a = belvo_engine_pattern(whole.e), &b = belvo_engine_pattern(cut.e);
    EXPECT_EQ(a.step, b.step) << run;
    // Each block relocks to the host's beat, which may fall between two samples, while inside a block
    // a step starts on the first whole sample at or after its end: the two counts differ by less
    // than one sample.
    EXPECT_NEAR(a.step_elapsed, b.step_elapsed, 1.0) << run;
    EXPECT_EQ(a.gate_closed, b.gate_closed) << run;
    EXPECT_EQ(a.arp_counter, b.arp_counter) << run;
    EXPECT_EQ(a.seq_note, b.seq_note) << run;
    EXPECT_NEAR(a.gate_gain, b.gate_gain, 1e-9) << run;
  }
}

}  // namespace seq_probe
}  // namespace
}  // namespace vesk::engine
