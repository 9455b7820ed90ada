// Seeded random runs of the keyboard designs' arpeggiators beside a plain model of each: keys pressed
// and let go (overlapping, repeated, all at once), hold and latch, direction, range, octaves, rate and
// tempo changed at random, blocks of random lengths. After every operation the product's key list, its
// arpeggiator's step count, note, position and gate, and the notes its gated voices play must be the
// model's. The Durvel family's steps fall by its tempo with an 80 percent gate, the Fennok's at the
// start of the 512-frame chunk where they come due with a gate of half a step, the Gorrin's arpeggio
// and its stored steps on its LFO.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "engine/voices/fennok/fennok_model.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
namespace arp_probe {

using test::KeyboardRig;

constexpr double kRate = 48000.0;

using test::Dice;

// Scrambled by a multiplier other than the step, so that one seed's run is not another's shifted by a draw.
Dice dice(std::uint64_t seed) { return Dice{(seed + 1) * 0xD6E8FEB86659FD93ull ^ 0x5851F42D4C957F2Dull}; }

// Keys an octave apart among them, so an octave of the range can repeat a key.
constexpr double kKeys[] = {48, 55, 60, 62, 64, 67, 72};
double any_key(Dice& d) { return kKeys[d.below(7)]; }

// The steps every run takes alike, on the product and its model at once.
template <class Model>
void key_on(KeyboardRig& r, Model& m, Dice& d, std::ostream& what) {
  const double x = any_key(d);
  what << "on " << x;
  r.on(x);
  m.on(x);
}
// A chord: several keys at once (a unison stack on each can pass a voice list's room).
template <class Model>
void chord_on(KeyboardRig& r, Model& m, Dice& d, std::ostream& what) {
  what << "chord";
  for (int n = 2 + d.below(4); n > 0; --n) {
    const double x = any_key(d);
    what << ' ' << x;
    r.on(x);
    m.on(x);
  }
}
// Mostly a key that is down, sometimes one that is not.
template <class Model>
void key_off(KeyboardRig& r, Model& m, Dice& d, std::ostream& what) {
  const double x = !m.held.empty() && d.chance(80) ? m.held[d.below(static_cast<int>(m.held.size()))] : any_key(d);
  what << "off " << x;
  r.off(x);
  m.off(x);
}
template <class Model>
void notes_off(KeyboardRig& r, Model& m, std::ostream& what) {
  what << "all notes off";
  all_notes_off(r.e);
  m.all_off();
}
// A panel setting on the product and its model at once.
template <class T, class V>
void set_both(KeyboardRig& r, std::ostream& what, const char* key, T& field, V value) {
  field = static_cast<T>(value);
  what << key << ' ' << field;
  r.set(key, field);
}
// The last operations, for the message.
void keep_recent(std::string& recent, const std::ostringstream& what) {
  recent = (recent + " | " + what.str()).substr(recent.size() > 300 ? recent.size() - 300 : 0);
}

void unlist(std::vector<double>& l, double x) { l.erase(std::remove(l.begin(), l.end(), x), l.end()); }
bool listed(const std::vector<double>& l, double x) { return std::find(l.begin(), l.end(), x) != l.end(); }
void list_once(std::vector<double>& l, double x) {
  if (!listed(l, x)) l.push_back(x);
}
std::vector<double> sorted(std::vector<double> l) {
  std::sort(l.begin(), l.end());
  return l;
}

// The pieces the engine cuts a block into: at most its prepared length each.
template <class Piece>
void in_pieces(const KeyboardRig& r, std::size_t frames, Piece piece) {
  if (frames == 0) return piece(0);  // an empty block still runs the model's steps
  const std::size_t most = std::max<std::size_t>(r.e.sound.max_frames, 1);
  for (std::size_t done = 0; done < frames; done += std::min(most, frames - done)) piece(std::min(most, frames - done));
}

void render_once(KeyboardRig& r, std::size_t frames) {
  std::vector<float> out(frames);
  render_block(r.e, out);
}

// A block of random length: mostly short, so steps fall inside blocks and at their edges; now and then
// a long one, handed over in the engine's pieces so the model can follow each piece's pruning
// (`follow`, after the product renders the piece). A model that prunes on a grid of its running frame
// count (`prune_room`: the frames to its next prune) has its pieces end on that grid as well: the cuts
// leave the sound as it was, and the model sees each prune.
template <class Plain, class Follow>
void render_random(KeyboardRig& r, Plain& m, Dice& d, std::ostringstream& what, Follow follow) {
  const std::size_t frames = d.chance(4) ? 0 : d.chance(85) ? 1 + d.below(2000) : 4000 + d.below(9000);
  what << "render " << frames;
  auto step = [&](std::size_t n) {
    m.render(n);
    render_once(r, n);
    follow(r, m);
  };
  in_pieces(r, frames, [&](std::size_t n) {
    if constexpr (requires { m.prune_room(); }) {
      std::size_t done = 0;
      do {
        const std::size_t k = std::min(n - done, m.prune_room());
        step(k);
        done += k;
      } while (done < n);
    } else {
      step(n);
    }
  });
}

// The model forgets the released voices a block took away: those with no voice of the same `id` left
// in the product's list `now`.
template <class Voice, class Id>
void forget_pruned(std::vector<Voice>& model, const std::vector<Voice>& now, Id id) {
  std::erase_if(model, [&](const Voice& v) {
    return !v.gated && std::none_of(now.begin(), now.end(), [&](const Voice& w) { return id(w) == id(v); });
  });
}

// The message of a check: the seed, the operation's number and the last operations.
std::string op_where(std::uint64_t seed, int op, const std::string& recent) {
  return "seed " + std::to_string(seed) + " op " + std::to_string(op) + ": " + recent;
}

// ---------------------------------------------------------------------------------------------------
// The Durvel family: its voice list in full (serial, note, layer, gate) under the three keyboard modes and
// the four assignment modes. Which released voices are still in the list depends on how loud they still
// are, which this model does not follow: after each piece that ends on the family's 512-frame grid it
// drops the released voices the product has pruned there (the only voices a block removes), and
// everything else it works out itself.

struct DurvelPlainVoice {
  std::uint64_t serial;
  double note;
  int layer;  // 0 upper, 1 lower
  bool gated;
  bool operator==(const DurvelPlainVoice&) const = default;
};

struct DurvelPlain {
  bool arp_on = false, latch = false, hold = false, trigger = false;
  int mode = 0, step = 1, range = 0, key_mode = 0, assign = 0, prio = 0;
  double tempo = 120.0, split = 60.0;
  // The Tassik's two switches in place of the keyboard mode, and its voice counts (whole, a layer's).
  bool switches = false, split_on = false, layer_on = false;
  std::uint64_t whole_voices = 8, switch_voices = 4;
  double rate = 0.0;
  std::vector<double> held, sustained, arp_notes;
  std::optional<double> note;
  double elapsed = 0.0;
  std::uint64_t counter = 0;
  std::uint32_t rng = 0;
  bool started = false, gate_closed = false;
  std::vector<DurvelPlainVoice> voices;  // in list order
  std::uint64_t serial = 0;
  std::uint64_t rendered = 0;  // frames so far: released voices are pruned at each multiple of 512

  std::size_t prune_room() const { return static_cast<std::size_t>(512 - rendered % 512); }

  std::vector<int> layers_of(double x) const {
    if (switches) {
      if (split_on && !layer_on) return {x < split ? 1 : 0};
      if (split_on && layer_on) return x < split ? std::vector<int>{1, 0} : std::vector<int>{0};
      if (layer_on) return {1, 0};
      return {1};
    }
    if (key_mode == 0) return {0};
    if (key_mode == 2) return {0, 1};
    return {x < split ? 1 : 0};
  }
  std::uint64_t budget(int layer) const {
    if (switches) return split_on || layer_on ? switch_voices : (layer == 1 ? whole_voices : 0);
    if (key_mode == 0) return layer == 0 ? whole_voices : 0;
    return 4;
  }
  double priority() const {
    if (prio == 1) return *std::min_element(held.begin(), held.end());
    if (prio == 2) return *std::max_element(held.begin(), held.end());
    return held.back();
  }
  // The lowest serial among the released voices that `of` takes, else among all it takes.
  template <class Of>
  void remove_oldest(Of of) {
    for (bool released_only : {true, false}) {
      auto victim = voices.end();
      for (auto v = voices.begin(); v != voices.end(); ++v)
        if (of(*v) && !(released_only && v->gated) && (victim == voices.end() || v->serial < victim->serial))
          victim = v;
      if (victim != voices.end()) {
        voices.erase(victim);
        return;
      }
    }
  }
  void make_room(int layer, std::uint64_t limit) {
    for (;;) {
      const auto n = static_cast<std::uint64_t>(
          std::count_if(voices.begin(), voices.end(), [&](const DurvelPlainVoice& v) { return v.layer == layer; }));
      if (n == 0 || n < limit) return;
      remove_oldest([&](const DurvelPlainVoice& v) { return v.layer == layer; });
    }
  }
  void cap() {
    while (voices.size() > 24) remove_oldest([](const DurvelPlainVoice&) { return true; });
  }
  void build(int layer, double x) { voices.push_back({++serial, x, layer, true}); }
  void release_gated_of(double x) {
    for (DurvelPlainVoice& v : voices)
      if (v.gated && v.note == x) v.gated = false;
  }
  void release_note(double x) {
    if ((assign == 2 || assign == 3) && !held.empty()) {
      const double p = priority();
      for (DurvelPlainVoice& v : voices)
        if (v.gated && v.note == x) v.note = p;
      return;
    }
    release_gated_of(x);
  }
  void start_note(double x) {
    for (int layer : layers_of(x)) {
      const std::uint64_t n = budget(layer);
      if (n == 0) continue;
      auto first_gated = std::find_if(voices.begin(), voices.end(),
                                      [&](const DurvelPlainVoice& v) { return v.gated && v.layer == layer; });
      if (assign == 2) {
        if (trigger && first_gated != voices.end()) {
          for (DurvelPlainVoice& v : voices)
            if (v.gated && v.layer == layer) v.note = x;
        } else {
          for (DurvelPlainVoice& v : voices)
            if (v.gated && v.layer == layer) v.gated = false;
          for (std::uint64_t j = 0; j < n; ++j) build(layer, x);
          cap();
        }
        continue;
      }
      if (assign == 1) {
        auto same = std::find_if(voices.begin(), voices.end(),
                                 [&](const DurvelPlainVoice& v) { return v.layer == layer && v.note == x; });
        if (same != voices.end()) {
          same->gated = true;
          continue;
        }
      }
      if (assign == 3) {
        if (first_gated != voices.end()) {
          first_gated->note = x;
        } else {
          make_room(layer, 1);
          build(layer, x);
        }
        continue;
      }
      make_room(layer, n);
      build(layer, x);
    }
    cap();
  }
  void release_sustained() {
    while (!sustained.empty()) {
      const double x = sustained.front();
      sustained.erase(sustained.begin());
      // The arpeggiator's own note is its step's to end, as in the product.
      if (!listed(held, x) && !(arp_on && note == x)) release_note(x);
    }
  }
  void on(double x) {
    rate = kRate;
    unlist(sustained, x);
    if (arp_on) {
      if (held.empty() && latch) arp_notes.clear();
      unlist(held, x);
      held.push_back(x);
      list_once(arp_notes, x);
      return;
    }
    unlist(held, x);
    const std::size_t down = held.size();
    held.push_back(x);
    if ((assign == 2 || assign == 3) && down > 0 && priority() != x) return;
    start_note(x);
  }
  void off(double x) {
    unlist(held, x);
    if (arp_on && !latch) unlist(arp_notes, x);
    if (arp_on && note == x) return;
    if (hold)
      list_once(sustained, x);
    else
      release_note(x);
  }
  void all_off() {
    const std::vector<double> was = held;
    held.clear();
    for (double x : was) {
      if (arp_on && note == x) continue;
      if (hold)
        list_once(sustained, x);
      else
        release_note(x);
    }
    if (arp_on && !latch) arp_notes.clear();
    if (!hold) release_sustained();
  }
  void arp_step() {
    if (note) {
      release_gated_of(*note);
      note.reset();
    }
    elapsed = 0.0;
    gate_closed = false;
    std::vector<double> pattern = sorted(arp_notes);
    const std::size_t count = pattern.size();
    for (int o = 1; o <= range; ++o)
      for (std::size_t i = 0; i < count; ++i) pattern.push_back(pattern[i] + 12.0 * o);
    if (pattern.empty()) {
      started = false;
      return;
    }
    const std::uint64_t n = pattern.size(), m = counter;
    std::uint64_t i = 0;
    if (mode == 0) i = m % n;
    if (mode == 1) i = n - 1 - m % n;
    if (mode == 2) {
      const std::uint64_t g = 2 * n - 2, h = m % std::max<std::uint64_t>(g, 1);
      i = h < n ? h : g - h;
    }
    if (mode == 3) {
      rng = rng * 1664525u + 1013904223u;
      i = (rng >> 8) % n;
    }
    ++counter;
    started = true;
    note = pattern[i];
    start_note(pattern[i]);
  }
  void render(std::size_t frames) {
    if (!hold && !sustained.empty()) release_sustained();
    if (arp_on && !latch) std::erase_if(arp_notes, [this](double x) { return !listed(held, x); });
    if (!arp_on && (started || note)) {
      if (note) release_gated_of(*note);
      note.reset();
      started = gate_closed = false;
      elapsed = 0.0;
      counter = 0;
    }
    const double beats[] = {0.5, 0.25, 0.125};
    const double s = (rate > 0.0 ? rate * 60.0 : 2646000.0) / std::max(tempo, 1.0) * beats[std::min(step, 2)];
    for (std::size_t pos = 0; pos < frames;) {
      const std::size_t rem = frames - pos;
      std::size_t n = rem;
      if (arp_on) {
        if (!started) arp_step();
        if (started) {
          const double e = gate_closed ? s : 0.8 * s;
          n = std::min(static_cast<std::size_t>(std::max(std::ceil(e - elapsed), 1.0)), rem);
        }
      }
      if (arp_on && started) {
        elapsed += static_cast<double>(n);
        if (!gate_closed && elapsed >= 0.8 * s - 1e-9) {
          release_gated_of(*note);
          gate_closed = true;
        }
        if (elapsed >= s - 1e-9) arp_step();
      }
      pos += n;
    }
    rendered += frames;
  }
};

std::vector<DurvelPlainVoice> durvel_voices(const KeyboardRig& r) {
  std::vector<DurvelPlainVoice> out;
  for (std::size_t i = 0; i < r.e.voices.list_size(); ++i) {
    const VoiceRecord& v = r.e.voices.list_at(i);
    const DurvelVoiceState* st = durvel_state(v);
    if (st != nullptr) out.push_back({st->serial, st->note, st->layer, v.held});
  }
  return out;
}

std::string text(const std::vector<DurvelPlainVoice>& l) {
  std::ostringstream o;
  for (const DurvelPlainVoice& v : l) o << v.serial << ':' << v.note << '/' << v.layer << (v.gated ? "g " : "r ");
  return o.str();
}

// A block took away released voices that no longer sounded: the model forgets them too.
void durvel_follow_pruning(const KeyboardRig& r, DurvelPlain& m) {
  forget_pruned(m.voices, durvel_voices(r), [](const DurvelPlainVoice& v) { return v.serial; });
}

// The product against the model: keys, the arpeggiator's fields and the voice list.
void expect_durvel_matches(const KeyboardRig& r, const DurvelPlain& m, const std::string& where) {
  const std::span<const double> held = durvel_held_notes(r.e);
  EXPECT_EQ(std::vector<double>(held.begin(), held.end()), m.held) << where;
  const DurvelArp& a = durvel_engine_arp(r.e);
  EXPECT_EQ(a.note, m.note) << where;
  EXPECT_EQ(a.counter, m.counter) << where;
  EXPECT_EQ(a.started, m.started) << where;
  EXPECT_EQ(a.gate_closed, m.gate_closed) << where;
  EXPECT_NEAR(a.elapsed, m.elapsed, 1e-6) << where;
  EXPECT_EQ(a.rng, m.rng) << where;
  const std::vector<DurvelPlainVoice> got = durvel_voices(r);
  EXPECT_TRUE(got == m.voices) << where << "\n product " << text(got) << "\n model   " << text(m.voices);
}

void durvel_run(std::uint64_t seed, int ops) {
  KeyboardRig r("durvel");
  DurvelPlain m;
  r.set_all({{"key_mode", 0}, {"split_point", 60}, {"voice_assign", 0}, {"assign_prio", 0}, {"glide_on", 0}});
  r.set_all({{"upper.env1_r", 0.01}, {"upper.env2_r", 0.01}, {"lower.env1_r", 0.01}, {"lower.env2_r", 0.01}});
  r.set_all({{"arp_on", 1}, {"arp_latch", 0}, {"hold", 0}, {"arp_mode", 0}, {"arp_rate", 1}, {"arp_range", 0},
             {"arp_tempo", 120}});
  m.arp_on = true;
  Dice d = dice(seed);
  std::string recent;  // the last operations, for the message
  for (int k = 0; k < ops && !::testing::Test::HasFailure(); ++k) {
    std::ostringstream what;
    const int pick = d.below(100);
    if (pick < 14) {
      key_on(r, m, d, what);
    } else if (pick < 20) {
      chord_on(r, m, d, what);
    } else if (pick < 34) {
      key_off(r, m, d, what);
    } else if (pick < 36) {
      notes_off(r, m, what);
    } else if (pick < 39) {
      set_both(r, what, "arp_latch", m.latch, d.chance(50));
    } else if (pick < 41) {
      set_both(r, what, "hold", m.hold, d.chance(50));
    } else if (pick < 44) {
      set_both(r, what, "arp_mode", m.mode, d.below(4));
    } else if (pick < 46) {
      set_both(r, what, "arp_range", m.range, d.below(3));
    } else if (pick < 48) {
      set_both(r, what, "arp_rate", m.step, d.below(3));
    } else if (pick < 50) {
      set_both(r, what, "arp_tempo", m.tempo, 40 + d.below(201));
    } else if (pick < 53) {
      set_both(r, what, "arp_on", m.arp_on, d.chance(60));
    } else if (pick < 55) {
      set_both(r, what, "key_mode", m.key_mode, d.below(3));
    } else if (pick < 59) {
      set_both(r, what, "voice_assign", m.assign, d.below(4));
    } else if (pick < 62) {
      set_both(r, what, "assign_prio", m.prio, d.below(3));
    } else if (pick < 63) {
      m.trigger = d.chance(50);
      what << "trigger " << m.trigger;
      for (const char* key : {"upper.env1_trig", "upper.env2_trig", "lower.env1_trig", "lower.env2_trig"})
        r.set(key, m.trigger);
    } else {
      render_random(r, m, d, what, durvel_follow_pruning);
    }
    keep_recent(recent, what);
    expect_durvel_matches(r, m, op_where(seed, k, recent));
  }
}

TEST(DurvelArpeggiatorProbe, RandomKeysLatchHoldDirectionsLayersAssignModesAndBlocksFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u, 5u})) durvel_run(seed, 400);
}

// A key let go under the pedal while the arpeggio plays another note is kept by the pedal; when the
// pedal is let go after the arpeggio has come round to that note, the model, as the product, leaves
// the note to its step: its voice stays gated until the step's gate closes.
TEST(DurvelArpeggiatorProbe, ThePedalLetGoOnTheArpeggiosOwnNoteFollowsTheModel) {
  KeyboardRig r("durvel");
  DurvelPlain m;
  r.set_all({{"key_mode", 0}, {"split_point", 60}, {"voice_assign", 0}, {"assign_prio", 0}, {"glide_on", 0}});
  r.set_all({{"upper.env1_r", 0.01}, {"upper.env2_r", 0.01}, {"lower.env1_r", 0.01}, {"lower.env2_r", 0.01}});
  r.set_all({{"arp_on", 1}, {"arp_latch", 1}, {"hold", 1}, {"arp_mode", 0}, {"arp_rate", 1}, {"arp_range", 0},
             {"arp_tempo", 120}});
  m.arp_on = m.latch = m.hold = true;
  std::string recent;
  const auto check = [&](const std::string& op) {
    recent += " | " + op;
    expect_durvel_matches(r, m, recent);
  };
  // The engine's pieces, each cut on the model's pruning grid, as the random probe renders them.
  const auto render_both = [&](std::size_t frames) {
    in_pieces(r, frames, [&](std::size_t n) {
      for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(n - done, m.prune_room());
        m.render(k);
        render_once(r, k);
        durvel_follow_pruning(r, m);
        done += k;
      }
    });
    check("render " + std::to_string(frames));
  };
  r.on(60);
  m.on(60);
  check("on 60");
  r.on(64);
  m.on(64);
  check("on 64");
  render_both(6000);  // a step of 6000 frames: 60, then 64 from frame 6000
  ASSERT_EQ(durvel_engine_arp(r.e).note, std::optional<double>(64.0));
  r.off(60);
  m.off(60);
  check("off 60");  // under the pedal while the arpeggio plays 64
  render_both(6000);  // the latched arpeggio comes round to 60
  ASSERT_EQ(durvel_engine_arp(r.e).note, std::optional<double>(60.0));
  r.set("hold", 0);
  m.hold = false;
  check("hold 0");
  render_both(1);  // the pedal's keeping is let go at the block's start
  render_both(4799);  // the step's gate closes at 4800 frames
}

// The Tassik plays the same scheme with its own panel: a speed in steps a second (a tempo of 30 times it in
// eighths), three directions, a split and a layer switch in place of the keyboard modes, a unison switch.
void tassik_run(std::uint64_t seed, int ops) {
  KeyboardRig r("tassik");
  DurvelPlain m;
  r.set_all({{"split_on", 0}, {"layer_on", 0}, {"split_point", 60}, {"unison", 0}, {"glide_time", 0}});
  r.set_all({{"upper.env_r", 0.01}, {"lower.env_r", 0.01}});
  r.set_all({{"arp_on", 1}, {"arp_latch", 0}, {"hold", 0}, {"arp_mode", 0}, {"arp_range", 0}, {"arp_speed", 8}});
  // The design's stated voice count and its half for a layer, read as the family reads them.
  const DurvelPerformance perf = durvel_read_performance(durvel_engine_keys(r.e), engine_control_values(r.e));
  m.switches = true;
  m.whole_voices = perf.voice_count;
  m.switch_voices = perf.voices_per_layer;
  m.arp_on = true;
  m.step = 0;
  m.tempo = 30.0 * 8;
  Dice d = dice(seed);
  std::string recent;  // the last operations, for the message
  for (int k = 0; k < ops && !::testing::Test::HasFailure(); ++k) {
    std::ostringstream what;
    const int pick = d.below(100);
    if (pick < 16) {
      key_on(r, m, d, what);
    } else if (pick < 21) {
      chord_on(r, m, d, what);
    } else if (pick < 35) {
      key_off(r, m, d, what);
    } else if (pick < 37) {
      notes_off(r, m, what);
    } else if (pick < 40) {
      set_both(r, what, "arp_latch", m.latch, d.chance(50));
    } else if (pick < 42) {
      set_both(r, what, "hold", m.hold, d.chance(50));
    } else if (pick < 45) {
      set_both(r, what, "arp_mode", m.mode, d.below(3));
    } else if (pick < 47) {
      set_both(r, what, "arp_range", m.range, d.below(3));
    } else if (pick < 50) {
      const double speed = 0.4 + 0.1 * d.below(397);
      m.tempo = 30.0 * speed;
      what << "speed " << speed;
      r.set("arp_speed", speed);
    } else if (pick < 53) {
      set_both(r, what, "arp_on", m.arp_on, d.chance(60));
    } else if (pick < 55) {
      set_both(r, what, "split_on", m.split_on, d.chance(50));
    } else if (pick < 57) {
      set_both(r, what, "layer_on", m.layer_on, d.chance(50));
    } else if (pick < 59) {
      m.assign = d.chance(50) ? 2 : 0;
      what << "unison " << (m.assign == 2);
      r.set("unison", m.assign == 2);
    } else if (pick < 60) {
      set_both(r, what, "split_point", m.split, 48 + 6 * d.below(5));
    } else {
      render_random(r, m, d, what, durvel_follow_pruning);
    }
    keep_recent(recent, what);
    expect_durvel_matches(r, m, op_where(seed, k, recent));
  }
}

TEST(TassikArpeggiatorProbe, RandomKeysLatchHoldSpeedsSwitchesAndUnisonFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u})) tassik_run(seed, 400);
}

// All notes off takes every key out of the list before letting any go: a solo or unison voice of a key
// let go this way is released on its own key, not first moved to a key that only waits its turn.
TEST(DurvelNotes, AllNotesOffReleasesTheSoloAndUnisonVoicesOnTheirOwnKey) {
  for (const double assign : {2.0, 3.0}) {
    KeyboardRig r("durvel");
    r.set_all({{"key_mode", 0}, {"voice_assign", assign}, {"assign_prio", 1}, {"arp_on", 0}, {"hold", 0}});
    r.on(60);
    r.on(64);  // low priority: 60 keeps sounding, 64 waits in the list
    render_once(r, 256);
    all_notes_off(r.e);
    const std::vector<DurvelPlainVoice> voices = durvel_voices(r);
    ASSERT_EQ(voices.size(), assign == 2.0 ? 8u : 1u);
    for (std::size_t i = 0; i < r.e.voices.list_size(); ++i) {
      EXPECT_FALSE(r.e.voices.list_at(i).held) << assign;
      EXPECT_EQ(r.e.voices.list_at(i).note, 60.0) << assign;
      EXPECT_EQ(durvel_state(r.e.voices.list_at(i))->note, 60.0) << assign;
    }
    EXPECT_TRUE(durvel_held_notes(r.e).empty());
    // The key list keeps its room through the swaps: played again and let go, nothing is allocated.
    vesk::test::AllocationScope scope;
    r.on(60);
    r.on(64);
    all_notes_off(r.e);
    EXPECT_EQ(scope.count(), 0u) << assign;
  }
}

// ---------------------------------------------------------------------------------------------------
// The Fennok: its voice list in full (note, pair index, gate, stamp) under POLY, MONO and MONO LEGATO, one
// or two voices a key and a voice count from 1 to 12, so that voices are stolen. As for the Durvel family,
// the model drops after each block the released voices the product has pruned (those whose envelope has
// ended), and works out everything else itself.

struct FennokPlainVoice {
  double note;
  std::uint64_t pair;
  bool gated;
  std::uint64_t stamp;
  bool operator==(const FennokPlainVoice&) const = default;
};

struct FennokPlain {
  int mode = 0, octaves = 1, clock = 2;
  double tempo = 120.0;
  bool hold = false, twin = false;
  int key_mode = 0, most = 12;
  double rate = 0.0;
  std::vector<double> held, kept;
  bool gate = false, running = false;
  double note = 0.0, next = 0.0, gate_left = 0.0;
  std::uint64_t count = 0;
  std::vector<FennokPlainVoice> voices;  // in order of creation
  std::uint64_t counter = 0;

  void release(double x) {
    for (FennokPlainVoice& v : voices)
      if (v.gated && v.note == x) v.gated = false;
  }
  void release_all() {
    for (FennokPlainVoice& v : voices) v.gated = false;
  }
  void start(double x) {
    for (std::uint64_t i = 0; i < (twin ? 2u : 1u); ++i) {
      const std::uint64_t u = ++counter;
      auto found = std::find_if(voices.begin(), voices.end(), [&](const FennokPlainVoice& v) {
        return v.pair == i && (key_mode != 0 || v.note == x);
      });
      const std::size_t limit = key_mode == 0 ? static_cast<std::size_t>(std::max(most, 1)) : (twin ? 2u : 1u);
      if (found == voices.end() && voices.size() < limit) {
        voices.push_back({x, i, true, u});
        continue;
      }
      if (found == voices.end()) {
        // The released voice started longest ago, else the one started longest ago.
        for (bool released_only : {true, false}) {
          for (auto v = voices.begin(); v != voices.end(); ++v)
            if (!(released_only && v->gated) && (found == voices.end() || v->stamp < found->stamp)) found = v;
          if (found != voices.end()) break;
        }
      }
      *found = {x, i, true, u};
    }
  }
  void on(double x) {
    rate = kRate;
    unlist(kept, x);
    unlist(held, x);
    held.push_back(x);
    if (mode == 0) start(x);
  }
  void off(double x) {
    unlist(held, x);
    if (hold) {
      list_once(kept, x);
    } else if (mode == 0) {
      release(x);
      if (key_mode != 0 && !held.empty()) start(held.back());
    } else if (!running) {
      release(x);  // switched on over a held key: its first step has not released the key's voice
    }
  }
  void all_off() {
    const std::vector<double> was = held;
    held.clear();
    if (hold) {
      for (double x : was) list_once(kept, x);
      return;
    }
    for (double x : was) release(x);
    for (double x : kept) release(x);
    kept.clear();
    if (mode != 0) release_all();
  }
  void arp_step(double c) {
    std::vector<double> source = held;
    source.insert(source.end(), kept.begin(), kept.end());
    if (mode == 0 || source.empty()) {
      if (running) {
        if (gate) release(note);
        gate = running = false;
        next = 0.0;
        count = 0;
      }
      return;
    }
    if (!running) {
      release_all();
      running = true;
      next = 0.0;
      count = 0;
    }
    const double q[] = {1.0, 0.5, 0.25, 0.125};
    const double r = rate > 0.0 ? rate : 44100.0;
    const double len = std::max(r * q[clock] * 60.0 / std::max(tempo, 1.0), 1.0);
    if (gate) {
      gate_left -= c;
      if (gate_left <= 0.0) {
        release(note);
        gate = false;
      }
    }
    next -= c;
    if (next > 0.0) return;
    if (gate) release(note);
    std::vector<double> base = mode == 4 ? source : sorted(source);
    if (mode == 2) std::reverse(base.begin(), base.end());
    const std::size_t keys = base.size();
    if (mode == 3 && keys > 2)
      for (std::size_t i = keys - 2; i >= 1; --i) base.push_back(base[i]);
    std::vector<double> pattern;
    for (int o = 0; o < octaves; ++o)
      for (double x : base) pattern.push_back(x + 12.0 * o);
    note = pattern[count % pattern.size()];
    ++count;
    start(note);
    gate = true;
    gate_left = len / 2.0;
    next = len + (next < -len ? 0.0 : next);
  }
  void render(std::size_t frames) {
    if (!hold && !kept.empty()) {
      for (double x : kept)
        if (!listed(held, x)) release(x);
      kept.clear();
    }
    for (std::size_t pos = 0; pos < frames; pos += 512)
      arp_step(static_cast<double>(std::min<std::size_t>(512, frames - pos)));
  }
};

std::vector<FennokPlainVoice> fennok_voices(const KeyboardRig& r) {
  std::vector<FennokPlainVoice> out;
  for (const FennokVoice& v : fennok_engine_voices(r.e)) out.push_back({v.note, v.pair_index, v.gate != 0, v.stamp});
  return out;
}

std::string text(const std::vector<FennokPlainVoice>& l) {
  std::ostringstream o;
  for (const FennokPlainVoice& v : l) o << v.stamp << ':' << v.note << '/' << v.pair << (v.gated ? "g " : "r ");
  return o.str();
}

// A block took away released voices whose envelope had ended: the model forgets them too.
void fennok_follow_pruning(const KeyboardRig& r, FennokPlain& m) {
  forget_pruned(m.voices, fennok_voices(r), [](const FennokPlainVoice& v) { return v.stamp; });
}

void expect_fennok_matches(const KeyboardRig& r, const FennokPlain& m, const std::string& where) {
  const FennokArp& a = fennok_engine_arp(r.e);
  EXPECT_EQ(a.running, m.running) << where;
  EXPECT_EQ(a.count, m.count) << where;
  EXPECT_EQ(a.gate, m.gate) << where;
  if (m.count > 0) {
    EXPECT_EQ(a.note, m.note) << where;
  }
  EXPECT_NEAR(a.next, m.next, 1e-6) << where;
  if (m.gate) {
    EXPECT_NEAR(a.gate_left, m.gate_left, 1e-6) << where;
  }
  const std::vector<FennokPlainVoice> got = fennok_voices(r);
  EXPECT_TRUE(got == m.voices) << where << "\n product " << text(got) << "\n model   " << text(m.voices);
}

void fennok_run(std::uint64_t seed, int ops) {
  KeyboardRig r("fennok");
  FennokPlain m;
  r.set_all({{"key_mode", 0}, {"voices", 12}, {"twin_mode", 0}, {"glide", 0}, {"hold", 0}});
  r.set_all({{"arp_mode", 1}, {"arp_octaves", 1}, {"arp_clock", 2}, {"clock_tempo", 120}});
  m.mode = 1;
  Dice d = dice(seed);
  std::string recent;  // the last operations, for the message
  for (int k = 0; k < ops && !::testing::Test::HasFailure(); ++k) {
    std::ostringstream what;
    const int pick = d.below(100);
    if (pick < 22) {
      key_on(r, m, d, what);
    } else if (pick < 40) {
      key_off(r, m, d, what);
    } else if (pick < 43) {
      notes_off(r, m, what);
    } else if (pick < 47) {
      set_both(r, what, "hold", m.hold, d.chance(50));
    } else if (pick < 52) {
      // The arpeggiator off now and then: the keys then sound their own voices.
      set_both(r, what, "arp_mode", m.mode, d.chance(15) ? 0 : 1 + d.below(4));
    } else if (pick < 55) {
      set_both(r, what, "arp_octaves", m.octaves, 1 + d.below(4));
    } else if (pick < 58) {
      set_both(r, what, "arp_clock", m.clock, d.below(4));
    } else if (pick < 61) {
      set_both(r, what, "clock_tempo", m.tempo, 62 + d.below(129));
    } else if (pick < 63) {
      set_both(r, what, "key_mode", m.key_mode, d.below(3));
    } else if (pick < 65) {
      set_both(r, what, "twin_mode", m.twin, d.chance(50));
    } else if (pick < 67) {
      set_both(r, what, "voices", m.most, 1 + d.below(12));
    } else if (pick < 70) {
      chord_on(r, m, d, what);
    } else {
      render_random(r, m, d, what, fennok_follow_pruning);
    }
    keep_recent(recent, what);
    expect_fennok_matches(r, m, op_where(seed, k, recent));
  }
}

TEST(FennokArpeggiatorProbe, RandomKeysHoldOrdersOctavesKeyModesTwinsAndChunksFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u, 5u})) fennok_run(seed, 400);
}


// ---------------------------------------------------------------------------------------------------
// The Gorrin: one voice, its key list and HOLD, the arpeggio or the stored steps (rests and ties) struck
// on its LFO's wraps and let go at its middles. The model follows the LFO's phase sample by sample; a block
// is lengthened a little when one of its clock events would fall within two samples of its end, so that
// where exactly a crossing is counted cannot decide the outcome.

struct PlainStep {
  double note, value;
  bool slide;
};

struct GorrinPlain {
  int mode = 0;
  bool hold = false, run = false, prev_run = false;
  std::vector<PlainStep> steps;  // stored
  int most = 8;                  // seq_steps
  bool seq_started = false;
  std::size_t seq_index = 0;
  double lfo = 4.0;
  std::vector<double> held, kept;
  bool voice = false, gate = false;
  double rate = 0.0, voice_rate = 0.0;  // the last note on's rate; the one the voice was made at
  double note = 0.0;
  double phase = 0.0;
  int prev_mode = 0;
  bool prev_hold = false;
  bool pending = false;
  bool has_last = false, rising = false;
  double last = 0.0;

  std::vector<double> keys_down() const {
    std::vector<double> k = kept;
    for (double x : held)
      if (!listed(kept, x)) k.push_back(x);
    return k;
  }
  void trigger(double x) {
    note = x;
    gate = true;
  }
  void keys_changed() {
    if (!voice) return;
    const std::vector<double> k = keys_down();
    if (run) return;
    if (k.empty()) {
      gate = false;
    } else if (mode == 0 && std::fabs(note - k.back()) > 0x1p-52) {
      note = k.back();  // moved there without a strike: the gate stays as it is
    }
  }
  void on(double x) {
    rate = kRate;
    if (voice && std::fabs(voice_rate - rate) > 0.5) voice = false;  // a voice made at another rate
    if (!voice) {
      voice_rate = rate;
      voice = true;
      gate = false;
      note = x;
      phase = 0.0;
    }
    unlist(held, x);
    held.push_back(x);
    if (mode != 0)
      pending = true;
    else
      trigger(x);
  }
  void off(double x) {
    const auto at = std::find(held.begin(), held.end(), x);
    if (at == held.end()) return;
    held.erase(at);
    if (hold)
      list_once(kept, x);
    else
      keys_changed();
  }
  void all_off() {
    const std::vector<double> was = held;
    held.clear();
    if (hold) {
      for (double x : was) list_once(kept, x);
    } else {
      keys_changed();
    }
  }
  void pulse() {
    const std::vector<double> k = sorted(keys_down());
    if (k.empty()) {
      gate = false;
      return;
    }
    const auto above = std::upper_bound(k.begin(), k.end(), last);
    const auto below = std::lower_bound(k.begin(), k.end(), last);  // keys before it are below `last`
    const bool any_above = above != k.end(), any_below = below != k.begin();
    double key = 0.0;
    if (mode == 1) key = has_last && any_above ? *above : k.front();
    if (mode == 2) key = has_last && any_below ? *(below - 1) : k.back();
    if (mode == 3) {
      if (!has_last) {
        rising = true;
        key = k.front();
      } else if (rising) {
        if (any_above) {
          key = *above;
        } else {
          rising = false;
          key = any_below ? *(below - 1) : last;
        }
      } else {
        if (any_below) {
          key = *(below - 1);
        } else {
          rising = true;
          key = any_above ? *above : last;
        }
      }
    }
    has_last = true;
    last = key;
    trigger(key);
  }
  std::size_t played() const { return std::min<std::size_t>(steps.size(), static_cast<std::size_t>(most)); }
  void sequencer(bool half) {
    const std::size_t n = played();
    if (n == 0) {
      gate = false;
      return;
    }
    if (half) {
      const PlainStep& after = steps[(seq_index + 1) % n];
      if (!(seq_started && after.slide && after.value > 0.0)) gate = false;
      return;
    }
    seq_index = seq_started ? (seq_index + 1) % n : 0;
    seq_started = true;
    const PlainStep& st = steps[seq_index];
    if (st.value <= 0.0)
      gate = false;
    else if (st.slide && gate)
      note = st.note;  // a tie: the pitch moves, no strike
    else
      trigger(st.note);
  }
  void event(bool half) {
    if (run) return sequencer(half);
    if (mode == 0) return;
    if (half)
      gate = false;
    else
      pulse();
  }
  void follow_modes() {
    if (run != prev_run) {
      seq_started = false;
      if (run) pending = true;
      if (!run) gate = false;
    }
    if (mode != prev_mode) {
      has_last = rising = false;
      if (mode != 0) pending = true;
      if (mode == 0 && !run && voice) {
        const std::vector<double> k = keys_down();
        if (k.empty())
          gate = false;
        else
          trigger(k.back());
      }
    }
    if (!hold && prev_hold) {
      kept.clear();
      keys_changed();
    }
    prev_mode = mode;
    prev_hold = hold;
    prev_run = run;
  }
  // Renders a block; returns the sample indices after which clock events fell.
  std::vector<std::size_t> render(std::size_t frames) {
    std::vector<std::size_t> events;
    follow_modes();
    if (!voice) rate = kRate;  // without a voice the rate follows the block's
    if (!voice && pending) {
      voice_rate = rate;
      voice = true;
      gate = false;
      note = 60.0;
    }
    if (!voice) return events;
    if (pending) {
      pending = false;
      phase = 0.0;
      event(false);
    }
    const double inc = lfo / voice_rate;
    const bool clocked = run || mode != 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double old = phase;
      phase += inc;
      if (phase >= 1.0) {
        phase -= std::floor(phase);
        if (clocked) {
          events.push_back(i);
          event(false);
        }
      } else if (old < 0.5 && phase >= 0.5 && clocked) {
        events.push_back(i);
        event(true);
      }
    }
    return events;
  }
};

// A member's text in the status: from after its name to the end of its value.
std::string member(const std::string& status, const std::string& name, const std::string& inside = "") {
  const std::size_t object = inside.empty() ? 0 : status.find("\"" + inside + "\":{");
  if (object == std::string::npos) return "(none)";
  const std::size_t at = status.find("\"" + name + "\":", object);
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + name.size() + 3;
  const std::size_t to = status[from] == '[' ? status.find(']', from) + 1 : status.find_first_of(",}", from);
  return status.substr(from, to - from);
}
std::string json_list(const std::vector<double>& l) {
  std::string s = "[";
  for (std::size_t i = 0; i < l.size(); ++i) s += (i ? "," : "") + std::to_string(static_cast<int>(l[i])) + ".0";
  return s + "]";
}

void expect_gorrin_matches(KeyboardRig& r, const GorrinPlain& m, const std::string& where) {
  const VoiceRecord* v = gorrin_voice(r.e);
  ASSERT_EQ(v != nullptr, m.voice) << where;
  if (v != nullptr) {
    EXPECT_EQ(v->note, m.note) << where;
    EXPECT_EQ(v->held, m.gate) << where;
  }
  const std::string status = sequencer_status_json(r.e);
  EXPECT_EQ(member(status, "keys"), json_list(m.held)) << where;
  EXPECT_EQ(member(status, "kept"), json_list(m.kept)) << where;
  EXPECT_EQ(member(status, "held"), json_list(m.keys_down())) << where;
  EXPECT_EQ(member(status, "last"), m.has_last ? json_list({m.last}).substr(1, 4) : "null") << where << status;
  EXPECT_EQ(member(status, "step"), m.seq_started ? std::to_string(m.seq_index) : "null") << where << status;
  EXPECT_EQ(member(status, "running"), m.run && m.played() > 0 ? "true" : "false") << where << status;
  EXPECT_EQ(member(status, "gateOpen"), m.voice && m.gate ? "true" : "false") << where << status;
  EXPECT_EQ(member(status, "note"), m.voice ? json_list({m.note}).substr(1, 4) : "null") << where << status;
  const char* modes[] = {"\"OFF\"", "\"UP\"", "\"DOWN\"", "\"U&D\""};
  EXPECT_EQ(member(status, "mode", "arpeggio"), modes[m.mode]) << where << status;
  const bool idle_arpeggio = m.mode != 0 && m.keys_down().empty();
  EXPECT_EQ(member(status, "nothingToPlay", "arpeggio"),
            idle_arpeggio ? "\"the arpeggio is on and no key is held (and HOLD keeps none): there is nothing to play\""
                          : "null")
      << where << status;
  EXPECT_EQ(member(status, "nothingToPlay", "sequencer"),
            m.run && m.played() == 0 ? "\"RUN is on and no step is stored: there is no sequence to play\"" : "null")
      << where << status;
  EXPECT_EQ(member(status, "runOn", "sequencer"), m.run ? "true" : "false") << where << status;
  EXPECT_EQ(member(status, "stored", "sequencer"), std::to_string(m.steps.size())) << where << status;
  EXPECT_EQ(member(status, "length", "sequencer"), std::to_string(m.played())) << where << status;
  EXPECT_EQ(member(status, "full", "sequencer"), m.steps.size() >= static_cast<std::size_t>(m.most) ? "true" : "false")
      << where << status;
}

void gorrin_run(std::uint64_t seed, int ops) {
  KeyboardRig r("gorrin");
  GorrinPlain m;
  const double rates[] = {2.0, 3.0, 4.0, 5.5, 8.0, 13.0};
  r.set_all({{"seq_run", 0}, {"hold", 0}, {"env_trigger", 1}, {"glide", 0}, {"lfo_rate", 4}, {"arp_mode", 1}});
  r.set("seq_steps", m.most);
  m.mode = 1;
  Dice d = dice(seed);
  std::string recent;  // the last operations, for the message
  for (int k = 0; k < ops && !::testing::Test::HasFailure(); ++k) {
    std::ostringstream what;
    const int pick = d.below(100);
    if (pick < 22) {
      key_on(r, m, d, what);
    } else if (pick < 40) {
      key_off(r, m, d, what);
    } else if (pick < 43) {
      notes_off(r, m, what);
    } else if (pick < 47) {
      set_both(r, what, "hold", m.hold, d.chance(50));
    } else if (pick < 53) {
      set_both(r, what, "arp_mode", m.mode, d.chance(15) ? 0 : 1 + d.below(3));
    } else if (pick < 56) {
      set_both(r, what, "lfo_rate", m.lfo, rates[d.below(6)]);
    } else if (pick < 60) {
      set_both(r, what, "seq_run", m.run, d.chance(60));
    } else if (pick < 62) {
      set_both(r, what, "seq_steps", m.most, 1 + d.below(8));
    } else if (pick < 66) {
      // A new stored sequence: notes, rests and ties.
      m.steps.clear();
      std::string json;
      for (int n = d.below(7); n > 0; --n) {
        const PlainStep st{any_key(d), d.chance(25) ? 0.0 : 1.0, d.chance(35)};
        m.steps.push_back(st);
        json += std::string(json.empty() ? "" : ",") + "{\"note\":" + std::to_string(static_cast<int>(st.note)) +
                ",\"value\":" + (st.value > 0.0 ? "1" : "0") + ",\"slide\":" + (st.slide ? "true" : "false") + "}";
      }
      what << "store " << m.steps.size();
      const Result<std::string> out = apply_command_json(
          r.e, R"({"type":"sequence.set","payload":{"steps":[)" + json + "]}}", host_participant());
      ASSERT_TRUE(out) << out.error();
      refresh_engine_controls(r.e);
    } else {
      std::size_t frames = d.chance(4) ? 0 : d.chance(85) ? 1 + d.below(3000) : 4000 + d.below(9000);
      // Lengthen the block while a clock event would fall too near its end.
      for (bool near = true; near;) {
        GorrinPlain trial = m;
        near = false;
        for (std::size_t at : trial.render(frames + 3)) near = near || (at + 2 >= frames && at <= frames + 2);
        if (near) frames += 5;
      }
      what << "render " << frames;
      in_pieces(r, frames, [&](std::size_t n) { m.render(n); });
      render_once(r, frames);
    }
    keep_recent(recent, what);
    expect_gorrin_matches(r, m, op_where(seed, k, recent));
  }
}

TEST(GorrinClockProbe, RandomKeysHoldArpeggiosStoredStepsAndClockRatesFollowTheModel) {
  for (std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 4u})) gorrin_run(seed, 500);
}

// Keys held when the arpeggiator comes on: their voices, started before it, end when they are let
// go or all notes go off, with the pedal up at once and with it down when it comes up.
TEST(DurvelArpeggiator, KeysHeldWhenItComesOnEndTheirVoicesWhenLetGo) {
  for (const char* design : {"durvel", "tassik"}) {
    for (const double pedal : {0.0, 1.0}) {
      for (const bool all_off : {false, true}) {
        KeyboardRig r(design);
        r.set_all({{"arp_on", 0}, {"arp_latch", 0}, {"hold", pedal}});
        r.on(60);
        r.on(64);
        r.render(512);
        r.set("arp_on", 1);
        if (all_off) {
          all_notes_off(r.e);
        } else {
          r.off(64);
          r.off(60);
        }
        r.set("hold", 0);
        r.render(512);
        ASSERT_GT(r.e.voices.list_size(), 0u) << design;
        for (std::size_t i = 0; i < r.e.voices.list_size(); ++i)
          EXPECT_FALSE(r.e.voices.list_at(i).held)
              << design << " pedal " << pedal << (all_off ? " all off" : " keys") << " voice " << i;
      }
    }
  }
}

// A key let go under the pedal while the arpeggio plays another note is sustained; the pedal let go
// when the arpeggio has come round to that key's note leaves the note its step, not cut short.
TEST(DurvelArpeggiator, ThePedalLetGoLeavesTheArpeggiosNoteToItsStep) {
  for (const char* design : {"durvel", "tassik"}) {
    KeyboardRig r(design);
    r.set_all({{"arp_on", 1}, {"arp_latch", 1}, {"hold", 1}});
    r.on(60);
    r.on(64);
    const auto sounding = [&](double note) {
      for (std::size_t i = 0; i < r.e.voices.list_size(); ++i)
        if (r.e.voices.list_at(i).note == note && r.e.voices.list_at(i).held) return true;
      return false;
    };
    std::size_t guard = 0;
    while (!sounding(64) && ++guard < 2000) r.render(16, 16);
    ASSERT_TRUE(sounding(64)) << design;
    r.off(60);  // the arpeggio plays 64: 60 goes to the pedal's keeping
    while (!sounding(60) && ++guard < 4000) r.render(16, 16);
    ASSERT_TRUE(sounding(60)) << design << ": the latched arpeggio comes round to 60";
    r.set("hold", 0);
    r.render(16, 16);
    EXPECT_TRUE(sounding(60)) << design << ": the arpeggio's 60 ends at its step, not at the pedal";
  }
}

// The latch let go drops the notes it kept from the next step on and plays on over the keys still
// down; once those are up too the arpeggio ends. (Before, the kept notes played on for ever with
// every switch off.)
TEST(DurvelArpeggiator, TheLatchLetGoDropsTheNotesItKept) {
  for (const char* design : {"durvel", "tassik"}) {
    KeyboardRig r(design);
    r.set_all({{"arp_on", 1}, {"arp_latch", 1}, {"hold", 0}});
    for (const double k : {60.0, 64.0, 67.0}) r.on(k);
    r.render(9600);
    r.off(60);
    r.off(64);
    r.render(9600);
    r.set("arp_latch", 0);
    r.render(6000);  // the step under way when the latch goes up ends as it began
    for (int b = 0; b < 60; ++b) {
      r.render(256);
      const std::optional<double> note = durvel_engine_arp(r.e).note;
      if (note) {
        EXPECT_EQ(*note, 67.0) << design << " block " << b;
      }
    }
    r.off(67);
    r.render(96000);
    EXPECT_FALSE(durvel_engine_arp(r.e).started) << design;
    EXPECT_EQ(r.e.voices.list_size(), 0u) << design;
  }
}

}  // namespace arp_probe
}  // namespace
}  // namespace vesk::engine
