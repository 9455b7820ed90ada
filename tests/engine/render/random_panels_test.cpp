// Every design the engine plays, and the product voice with every feature but the Sound document's,
// on panels drawn at random: each control at one end of its range or anywhere between, keys struck,
// released and all let go at random, host tempos sensible or wild, blocks of several lengths at
// several rates. Whatever the settings, every sample is finite and no block allocates. (Such panels
// found a filter loop that grew to infinity and an LFO whose phase did.) The seeds are fixed, so a
// failure repeats.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "design_fixtures.h"
#include "engine/controls/build_features.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/voices/kits/kit_model.h"
#include "host_blocks.h"
#include "probe_rounds.h"
#include "signals.h"

namespace vesk::engine {
namespace {

// Every feature but "sound", whose block step writes and loads the Sound on the audio thread.
constexpr std::uint32_t kFeaturesButSound = 0x3FF;

// A design's engine, or with none the product voice's with every feature but the Sound document's;
// documents that do not build throw, which fails the test.
Engine engine_of(const test::DesignFixture* f) {
  Result<Engine> built = f == nullptr ? engine_from_embedded_documents(kFeaturesButSound)
                                      : engine_from_documents(f->netlist, f->manual, f->modules);
  if (!built) throw std::runtime_error(built.error());
  return std::move(*built);
}

std::string name_of(const test::DesignFixture* f) { return f == nullptr ? "product" : std::string(f->name); }

// A third, a half or all of the controls set as the plug-in sets them, by index: each to its lower
// end, its upper end or a point between (selectors to whole positions).
void set_random_panel(Engine& e, std::mt19937& rng) {
  const unsigned share = 1 + rng() % 3;
  const auto& controls = e.instance.controls.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlSpec& c = controls[i];
    if (rng() % share != 0) continue;
    const unsigned pick = rng() % 4;
    double v = pick == 0 ? c.min : pick == 1 ? c.max : c.min + (c.max - c.min) * (rng() % 1001) / 1000.0;
    if (c.unit == "positions") v = std::round(v);
    engine_control_set(e, ControlIndex{static_cast<std::uint32_t>(i)}, v);
  }
}

struct Played {
  bool finite = true;
  std::size_t allocations = 0;
};

// Host tempos a host may send, sensible or not (every finite positive one is taken as given).
constexpr double kTempos[] = {1e-300, 0.01, 30.0, 120.0, 999.0, 1e6, 1e300};

// Half a second in blocks of `block` frames: a chord of four keys, then keys at random between the
// blocks, and the host's clock at a random tempo (or none) for each block.
Played play_at_random(Engine& e, std::mt19937& rng, std::size_t block) {
  Played p;
  double beat = 0.0;
  for (int k = 0; k < 4; ++k) note_on_entry(e, false, static_cast<double>(24 + rng() % 96), e.sample_rate);
  std::vector<float> out(block);
  const auto blocks = static_cast<int>(e.sample_rate / 2.0 / static_cast<double>(block));
  for (int b = 0; b < blocks; ++b) {
    const unsigned dice = rng();
    const double key = static_cast<double>(rng() % 128);
    const double tempo = kTempos[rng() % std::size(kTempos)];
    if (dice % 3 == 0) {
      e.host_transport.reset();
    } else {
      beat += 0.5;
      e.host_transport = HostTransport{tempo, beat, true};
    }
    vesk::test::AllocationScope scope;
    if (dice % 4 == 0) note_on_entry(e, false, key, e.sample_rate);
    if (dice % 5 == 1) note_off(e, key);
    if (dice % 50 == 2) all_notes_off(e);
    render_block(e, out);
    const std::span<const float> right = take_right_channel(e);
    p.allocations += scope.count();
    p.finite = p.finite && vesk::test::all_finite(out) && vesk::test::all_finite(right);
    engine_routing_refresh(e);  // the control side's turn between blocks
  }
  return p;
}

constexpr double kRates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
constexpr std::size_t kBlocks[] = {64, 333, 512, 1024};

TEST(RandomPanels, EveryDesignGivesFiniteSoundAndAllocatesNothing) {
  std::mt19937 rng(41);
  for (const test::DesignFixture& f : test::design_fixtures()) {
    for (int trial = 0; trial < 3; ++trial) {
      Engine e = engine_of(&f);
      const double rate = kRates[rng() % std::size(kRates)];
      const std::size_t block = kBlocks[rng() % std::size(kBlocks)];
      set_sample_rate(e, rate);
      set_random_panel(e, rng);
      const Played p = play_at_random(e, rng, block);
      EXPECT_TRUE(p.finite) << f.name << " trial " << trial << " at " << rate << " Hz";
      EXPECT_EQ(p.allocations, 0u) << f.name << " trial " << trial << " at " << rate << " Hz";
    }
  }
}

TEST(RandomPanels, TheProductVoiceWithEveryFeatureGivesFiniteSoundAndAllocatesNothing) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 24; ++trial) {
    Engine e = engine_of(nullptr);
    const double rate = kRates[1 + rng() % 3];  // its cost grows with the rate: 44.1 to 96 kHz
    const std::size_t block = kBlocks[rng() % std::size(kBlocks)];
    set_sample_rate(e, rate);
    set_random_panel(e, rng);
    const Played p = play_at_random(e, rng, block);
    EXPECT_TRUE(p.finite) << "trial " << trial << " at " << rate << " Hz";
    EXPECT_EQ(p.allocations, 0u) << "trial " << trial << " at " << rate << " Hz";
  }
}

// Switches that keep notes on by design (hold, latch, a running pattern or tape loop, a reference
// tone) or, by their law, keep a voice's amplifier open at rest (an inverted envelope).
bool keeps_notes_on(std::string_view key) {
  for (std::string_view end : {"hold", "latch", "run", "rec", "loop", "play", "tuning_tone", "a440_on", "_pol"})
    if (key.ends_with(end)) return true;
  return false;
}

// A whole position of a selector, drawn at random.
double random_position(const ControlSpec& c, std::mt19937& rng) {
  return c.min + static_cast<double>(rng() % static_cast<unsigned>(c.max - c.min + 1));
}

// The selectors at random positions (those that keep notes on left alone), every time at its
// shortest and every LFO at its fastest; gives the selectors it set.
std::vector<std::uint32_t> set_note_ends_panel(Engine& e, std::mt19937& rng) {
  std::vector<std::uint32_t> selectors;
  const auto& controls = e.instance.controls.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlSpec& c = controls[i];
    const auto index = static_cast<std::uint32_t>(i);
    double v;
    if (c.unit == "positions" && !keeps_notes_on(c.key)) {
      v = random_position(c, rng);
      selectors.push_back(index);
    } else if (c.unit == "s" || c.unit == "ms") {
      v = c.min;
    } else if (c.unit == "Hz" && c.key.find("lfo") != std::string_view::npos) {
      v = c.max;
    } else {
      continue;
    }
    engine_control_set(e, ControlIndex{index}, v);
  }
  return selectors;
}

// Every design, and the product voice with every feature but the Sound document's, with its
// selectors at random positions (how a note starts, strikes and ends), every time at its shortest
// and every LFO at its fastest: a chord held for an eighth of a second, then let go; 0.75 s later no
// voice counts itself any more. (Such panels found a trigger mode whose voice never let go, and a
// pattern's Mono voice that a key let go moved to a key its player never released.) The
// designs that count their last mono voice for good, as their law says, are left out of the count.
// VESK_NOTE_ENDS_PROBE_ROUNDS asks for more panels per design, VESK_NOTE_ENDS_PROBE_SEED another seed.
TEST(RandomPanels, EveryDesignsVoicesEndOnceTheKeysGoUp) {
  const int rounds = vesk::test::probe_rounds("VESK_NOTE_ENDS_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_NOTE_ENDS_PROBE_SEED", 108);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t d = 0; d <= fixtures.size(); ++d) {
      const test::DesignFixture* f = d == fixtures.size() ? nullptr : &fixtures[d];
      Engine e = engine_of(f);
      const std::string name = name_of(f);
      if (e.model->voices_active == &engine_voices_active) continue;
      set_sample_rate(e, 48000.0);
      set_note_ends_panel(e, rng);
      const double keys[] = {48, 55, 60, 64};
      for (double k : keys) note_on_entry(e, false, k, e.sample_rate);
      std::vector<float> out(512);
      for (int b = 0; b < 12; ++b) render_block(e, out);
      for (double k : keys) note_off(e, k);
      bool finite = true;
      for (int b = 0; b < 70; ++b) {
        render_block(e, out);
        finite = finite && vesk::test::all_finite(out);
      }
      EXPECT_TRUE(finite) << name << " seed " << seed << " round " << round;
      EXPECT_EQ(voices_active(e), 0u) << name << " seed " << seed << " round " << round;
    }
  }
}


// Whether a key sequence runs on the engine's own clock or under a host transport moved at random.
enum class HostClock { none, random };

// Host tempos within the designs' tempo rows and at their ends.
constexpr double kHostTempos[] = {40.0, 62.0, 120.0, 190.0, 240.0, 300.0};

// The host's transport moved at random from its own draws: played and stopped, a new tempo,
// the position jumped forward or back (stopped too), a loop whose end wraps to its start, or no
// transport given at all; it moves on with each block it plays.
struct RandomHost {
  std::mt19937 rng;
  HostTransport h{120.0, 0.0, true};
  bool given = true;
  bool looping = false;
  double loop_start = 0.0, loop_end = 4.0;

  void move(std::string& log) {
    const unsigned dice = rng() % 16;
    if (dice < 2) {
      h.playing = !h.playing;
      log += h.playing ? " play" : " stop";
    } else if (dice < 4) {
      h.tempo = kHostTempos[rng() % std::size(kHostTempos)];
      log += " tempo=" + std::to_string(h.tempo);
    } else if (dice < 6) {
      h.position = std::fmax(h.position + (static_cast<double>(rng() % 257) - 128.0) / 16.0, -2.0);
      log += " at=" + std::to_string(h.position);
    } else if (dice < 7) {
      looping = !looping;
      loop_start = static_cast<double>(rng() % 8);
      loop_end = loop_start + 0.25 * static_cast<double>(1 + rng() % 32);
      log += looping ? " loop" : " no-loop";
    } else if (dice < 8) {
      given = !given;
      log += given ? " host" : " no-host";
    }
  }
  void before_block(Engine& e) {
    if (given) e.host_transport = h;
    else e.host_transport.reset();
  }
  void after_block(std::size_t frames, double rate) {
    if (!given || !h.playing) return;
    h.position += static_cast<double>(frames) * h.tempo / 60.0 / rate;
    if (looping && h.position >= loop_end) h.position = loop_start + std::fmod(h.position - loop_end, loop_end - loop_start);
  }
};

// Every design but the product voice (which has its own) on the panels above, played with random
// key sequences in blocks of random lengths: keys struck twice, let go that were never down,
// chords, all notes off, the hold pedal down and up, selectors (Mono, Legato, priorities, the
// arpeggiators) moved and the switches that keep notes on turned on and off while keys are held;
// with a host clock, the host's transport moved at random too. Once the pedal and those switches
// are up and the keys still down are let go (only those: a note off for a key already up would end
// what a switch forgot to let go), in either order, with the host's transport stopped or, for every
// other design but the drum kits, whose patterns play with it, left playing, no voice counts itself
// 0.8 s later.
void play_random_key_sequences(std::uint64_t seed, int rounds, HostClock clock) {
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  RandomHost host{std::mt19937(static_cast<std::mt19937::result_type>(seed * 7 + 1))};
  const double keys[] = {48, 55, 60, 60.5, 64, 67};
  std::vector<float> out(512);
  for (int round = 0; round < rounds; ++round) {
    int turn = round;
    for (const test::DesignFixture& f : test::design_fixtures()) {
      Engine e = engine_of(&f);
      if (e.model->voices_active == &engine_voices_active) continue;
      const bool end_playing = ++turn % 2 == 0 && e.model->voices_active != &kit_voices_active;
      set_sample_rate(e, 48000.0);
      const std::vector<std::uint32_t> selectors = set_note_ends_panel(e, rng);
      const auto& controls = e.instance.controls.controls();
      std::vector<std::uint32_t> switches;  // the hold pedal among them; an inverted envelope never
      for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].unit == "positions" && keeps_notes_on(controls[i].key) && !controls[i].key.ends_with("_pol"))
          switches.push_back(static_cast<std::uint32_t>(i));
      std::optional<ControlIndex> arp_on;
      for (const std::uint32_t i : selectors)
        if (controls[i].key == "arp_on") arp_on = ControlIndex{i};
      std::vector<std::uint32_t> key_selectors;  // how keys take voices: drawn more often
      for (const std::uint32_t i : selectors)
        for (std::string_view part : {"mode", "mono", "legato", "arp", "assign", "prio", "unison"})
          if (controls[i].key.find(part) != std::string_view::npos) {
            key_selectors.push_back(i);
            break;
          }
      host.h = HostTransport{120.0, 0.0, true};
      host.given = true;
      host.looping = false;
      std::string log;
      bool finite = true;
      std::vector<double> down;  // the keys a host would still have to let go
      const auto strike = [&](double key) {
        note_on_entry(e, false, key, e.sample_rate);
        if (std::find(down.begin(), down.end(), key) == down.end()) down.push_back(key);
      };
      const auto render = [&](std::span<float> block) {
        if (clock != HostClock::none) host.before_block(e);
        render_block(e, block);
        if (clock != HostClock::none) host.after_block(block.size(), e.sample_rate);
        finite = finite && vesk::test::all_finite(block);
      };
      for (int step = 0; step < 80; ++step) {
        const unsigned dice = rng() % 21;
        const double key = keys[rng() % std::size(keys)];
        if (dice < 7) {
          strike(key);
          log += " +" + std::to_string(key);
        } else if (dice < 12) {
          note_off(e, key);
          std::erase(down, key);
          log += " -" + std::to_string(key);
        } else if (dice < 13) {
          for (int k = 0; k < 3; ++k) strike(keys[rng() % std::size(keys)]);
          log += " chord";
        } else if (dice == 20) {
          all_notes_off(e);
          down.clear();
          log += " all-off";
        } else if (const std::vector<std::uint32_t>& from = dice < 15 ? key_selectors : dice < 17 ? selectors : switches;
                   !from.empty()) {
          const std::uint32_t i = from[rng() % from.size()];
          const double v = random_position(controls[i], rng);
          engine_control_set(e, ControlIndex{i}, v);
          log += " " + std::string(controls[i].key) + "=" + std::to_string(v);
        }
        if (clock != HostClock::none) host.move(log);
        render(std::span<float>(out.data(), 1 + rng() % out.size()));
        engine_routing_refresh(e);
      }
      const bool keys_first = rng() % 2 == 0;
      const auto let_go = [&] {
        for (const double key : down) note_off(e, key);
      };
      if (keys_first) {
        let_go();
        render(std::span<float>(out.data(), 1 + rng() % out.size()));
      }
      for (const std::uint32_t i : switches) engine_control_set(e, ControlIndex{i}, controls[i].min);
      // Under the host clock an arpeggiator goes off with the rest now and then: its note ends too.
      if (clock != HostClock::none && arp_on && host.rng() % 2 == 0) engine_control_set(e, *arp_on, 0.0);
      if (!keys_first) let_go();
      engine_routing_refresh(e);
      host.given = true;
      host.h.playing = end_playing;
      for (int b = 0; b < 75; ++b) render(out);
      if (clock != HostClock::none) log += end_playing ? " (left playing)" : " (stopped)";
      EXPECT_TRUE(finite) << f.name << " seed " << seed << " round " << round << ":" << log;
      EXPECT_EQ(voices_active(e), 0u) << f.name << " seed " << seed << " round " << round << ":" << log;
    }
  }
}

// (Such sequences found Mono switched on over held keys leaving a voice on a key already up, voices
// started before an arpeggiator came on that neither their keys nor all notes off ended, and an
// arpeggiator's latch let go that kept playing the notes it had kept.) Two sequences a design by
// default: one alone ends with a pedal or a latch still kept too seldom.
// VESK_KEY_SEQUENCES_PROBE_ROUNDS asks for more rounds, VESK_KEY_SEQUENCES_PROBE_SEED another seed.
TEST(RandomPanels, EveryDesignsVoicesEndAfterRandomKeySequences) {
  play_random_key_sequences(vesk::test::probe_seed("VESK_KEY_SEQUENCES_PROBE_SEED", 4),
                            2 * vesk::test::probe_rounds("VESK_KEY_SEQUENCES_PROBE_ROUNDS"), HostClock::none);
}

// The same under a host transport moved at random, which the sequencers, arpeggiators and pattern
// players follow, ending stopped or left playing, design by design in turn.
// VESK_HOST_CLOCK_PROBE_ROUNDS asks for more rounds, VESK_HOST_CLOCK_PROBE_SEED another seed.
TEST(RandomPanels, EveryDesignsVoicesEndAfterRandomKeySequencesUnderARandomHostTransport) {
  play_random_key_sequences(vesk::test::probe_seed("VESK_HOST_CLOCK_PROBE_SEED", 8),
                            vesk::test::probe_rounds("VESK_HOST_CLOCK_PROBE_ROUNDS"), HostClock::random);
}

// Control values in the order they are set.
using PanelValues = std::vector<std::pair<std::uint32_t, double>>;

// A panel as set_random_panel draws it, kept to be set again.
PanelValues draw_panel(const Engine& e, std::mt19937& rng) {
  PanelValues p;
  const unsigned share = 1 + rng() % 3;
  const auto& controls = e.instance.controls.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlSpec& c = controls[i];
    if (rng() % share != 0) continue;
    const unsigned pick = rng() % 4;
    double v = pick == 0 ? c.min : pick == 1 ? c.max : c.min + (c.max - c.min) * (rng() % 1001) / 1000.0;
    if (c.unit == "positions") v = std::round(v);
    p.emplace_back(static_cast<std::uint32_t>(i), v);
  }
  return p;
}

void set_values(Engine& e, const PanelValues& p) {
  for (const auto& [i, v] : p) engine_control_set(e, ControlIndex{i}, v);
}

// Every control's value as the voices read it: what a saved state holds.
PanelValues read_values(Engine& e) {
  PanelValues p;
  const auto n = static_cast<std::uint32_t>(e.instance.controls.controls().size());
  for (std::uint32_t i = 0; i < n; ++i) p.emplace_back(i, engine_control_read(e, ControlIndex{i}));
  return p;
}

void render_silence(Engine& e) {
  std::vector<float> l(256), r(256);
  render_block(e, l, r);
  engine_routing_refresh(e);
}

// How a host cuts its blocks into calls: at random, 1 to 200 frames a call, in steps of `grid`, as a
// host that splits its block at every event and automation point does.
struct HostCuts {
  std::mt19937 rng;
  std::size_t grid = 1;
};

// A host playing its transport at `tempo`, each call given the beat of its first frame (host_beat).
struct HostPlay {
  double tempo = 120.0;
  std::uint64_t frames = 0;  ///< played so far
};

// A chord, one key let go (unless `keys_held`), one struck with an accent, in stereo blocks of 256
// frames (12 of them, or `blocks`): each block in one call, or cut into several by `cuts` (the keys
// and the `moves`, the first half before block 3 and the rest before block 7, change only between
// blocks; every third block, from the second, after a call of no frames); on the engine's own clock,
// or under `host`'s transport.
std::vector<float> play_phrase(Engine& e, HostCuts* cuts = nullptr, bool keys_held = false, HostPlay* host = nullptr,
                               int blocks = 12, const PanelValues& moves = {}) {
  std::vector<float> all, l(256), r(256);
  for (double k : {48.0, 55.0, 60.0, 64.0}) note_on_entry(e, false, k, e.sample_rate);
  for (int b = 0; b < blocks; ++b) {
    if (b == 6 && !keys_held) note_off(e, 55.0);
    if (b == 8) note_on_entry(e, true, 67.0, e.sample_rate);
    if (b == 3 || b == 7) {
      const std::size_t half = moves.size() / 2;
      for (std::size_t k = b == 3 ? 0 : half; k < (b == 3 ? half : moves.size()); ++k)
        engine_control_set(e, ControlIndex{moves[k].first}, moves[k].second);
    }
    for (std::size_t at = 0; at < l.size();) {
      const std::size_t n =
          cuts == nullptr ? l.size() : cuts->grid * (1 + cuts->rng() % std::max<std::size_t>(200 / cuts->grid, 1));
      const std::size_t len = std::min(n, l.size() - at);
      if (host != nullptr) {
        const double beat = vesk::test::host_beat(host->frames, host->tempo, e.sample_rate);
        e.host_transport = HostTransport{host->tempo, beat, true};
        host->frames += len;
      }
      // Hosts also call with no frames (to hand over parameters): such a call must change nothing.
      if (cuts != nullptr && at == 0 && b % 3 == 1) render_block(e, std::span(l).first(0), std::span(r).first(0));
      render_block(e, std::span(l).subspan(at, len), std::span(r).subspan(at, len));
      at += len;
    }
    all.insert(all.end(), l.begin(), l.end());
    all.insert(all.end(), r.begin(), r.end());
    engine_routing_refresh(e);
  }
  return all;
}

// Every design, and the product voice with every feature but the Sound document's, on a random
// panel, then a silent block, then a phrase. Its values read back (a saved state) and set into a
// fresh engine in the order of the controls, or over another random panel in a random order (by
// turns), and set once more after the silent block, play the phrase with the same bits. A derived
// value worked out only when its control moves, or only in one order, would sound different restored. (Values set between blocks are not compared: free-running
// LFOs and clocks keep the rates they ran at.) VESK_RESTORE_PROBE_ROUNDS asks for more panels per
// design, VESK_RESTORE_PROBE_SEED another seed.
TEST(RandomPanels, ARestoredPanelAndTheSameValuesInAnyOrderPlayTheSameBits) {
  const int rounds = vesk::test::probe_rounds("VESK_RESTORE_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_RESTORE_PROBE_SEED", 5);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t d = 0; d <= fixtures.size(); ++d) {
      const test::DesignFixture* f = d == fixtures.size() ? nullptr : &fixtures[d];
      const std::string name = name_of(f);
      const auto fresh = [&] {
        Engine e = engine_of(f);
        set_sample_rate(e, 48000.0);
        return e;
      };
      const std::string where = name + " seed " + std::to_string(seed) + " round " + std::to_string(round);
      Engine a = fresh();
      const PanelValues panel = draw_panel(a, rng);
      set_values(a, panel);
      const PanelValues saved = read_values(a);
      render_silence(a);
      const std::vector<float> played = play_phrase(a);

      Engine restored = fresh();
      const bool over = (d + static_cast<std::size_t>(round)) % 2 != 0;
      PanelValues order = saved;
      if (over) {
        set_values(restored, draw_panel(restored, rng));
        std::shuffle(order.begin(), order.end(), rng);
      }
      set_values(restored, order);
      render_silence(restored);
      set_values(restored, order);
      EXPECT_EQ(vesk::test::first_bits_difference(played, play_phrase(restored)), "")
          << where << (over ? ": restored over another panel" : ": restored into a fresh engine")
          << ", every value set again after a block";
    }
  }
}

// Where a design's text steps once per call, a host's cuts may move that step: such a design's calls
// are cut on its grid. The keys stay down, since most designs (the generic voices among them) drop a
// released voice that has fallen quiet at the end of a call.
struct CallSteps {
  std::string_view design;
  std::size_t grid = 1;           ///< calls cut in steps of this many frames
  bool sends_and_routes_at_rest = false;  ///< the modulation routes' amounts left at 0, the effect sends at 0,
                                          ///< the steal rule at Oldest
  double ends_within = 0.0;       ///< voices the design lets go itself end at a call's end: the samples
                                  ///< agree within this, not bit for bit
};
constexpr CallSteps kCallSteps[] = {
    // The Helvix side and pattern notes step on the 16-frame grid; the racks and the output stage take
    // the Sound-level modulation once a call, from its last grid step, the effect chain wakes a
    // stage for the whole call in which the stage's send first carries a sample, and the Quietest
    // steal rule judges a voice by the peak of its last call.
    {"product", 16, true},
    {"pelloran", 16},  // each call in 16-frame chunks from its start
    {"lindqar", 64},   // each call in 64-frame chunks from its start
    {"fennok", 256},   // its arpeggiator steps at the start of each call's chunks
    // Its gate pattern lets voices go while the keys are down: the samples must agree within the
    // little such a voice has left when it ends a few frames apart.
    {"belvo", 1, false, 1e-3},
    // A hit ends 2048 frames past its sample, at the end of a call: its filters' last ringing.
    {"hestel", 1, false, 1e-6},
};
CallSteps call_steps(std::string_view design) {
  for (const CallSteps& c : kCallSteps)
    if (c.design == design) return c;
  return {design};
}

bool is_route_amount(std::string_view key) { return key.starts_with("mod_") && key.ends_with("_amount"); }
bool is_effect_send(std::string_view key) {
  return key.size() > 2 && key[1] == '_' && key.substr(2).starts_with("send_");
}

// Every design, and the product voice with every feature but the Sound document's, on its default
// panel and on random ones: the phrase played in blocks cut where a host's events would cut them plays
// the bits of the whole blocks, on the engine's own clock or under a host's transport. A clock
// restarted at each call, a ramp stretched over a call, a value taken once a call or a step worked out
// from the beat a call starts on would sound different from host to host.
// VESK_BLOCK_CUTS_PROBE_ROUNDS asks for more panels per design, VESK_BLOCK_CUTS_PROBE_SEED another seed.
TEST(RandomPanels, EveryDesignPlaysTheSameBitsWhereverTheHostCutsTheBlocks) {
  const int rounds = vesk::test::probe_rounds("VESK_BLOCK_CUTS_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_BLOCK_CUTS_PROBE_SEED", 6);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t d = 0; d <= fixtures.size(); ++d) {
      const test::DesignFixture* f = d == fixtures.size() ? nullptr : &fixtures[d];
      const std::string name = name_of(f);
      const CallSteps steps = call_steps(name);
      const auto fresh = [&] {
        Engine e = engine_of(f);
        set_sample_rate(e, 48000.0);
        return e;
      };
      Engine whole = fresh();
      Engine cut = fresh();
      double ends_within = steps.ends_within;
      // Every other round under a host's transport, long enough for the sequencers to take steps.
      const bool hosted = round % 2 == 1;
      if (round > 0) {
        PanelValues panel = draw_panel(whole, rng);
        const auto& controls = whole.instance.controls.controls();
        if (steps.sends_and_routes_at_rest) {
          std::erase_if(panel, [&](const auto& p) { return is_route_amount(controls[p.first].key); });
          for (std::size_t i = 0; i < controls.size(); ++i)
            if (is_effect_send(controls[i].key) || controls[i].key == "vox_steal")
              panel.emplace_back(static_cast<std::uint32_t>(i), 0.0);
        }
        set_values(whole, panel);
        set_values(cut, panel);
        // The product voice's pattern players let voices go while the keys are down, and a voice whose
        // release has fallen below its liveliness floor ends at a call's end: within the little it had left.
        if (f == nullptr) {
          for (const auto& [i, v] : panel)
            if (controls[i].key.ends_with("_pat_on") && v >= 0.5) ends_within = vesk::test::kPatternEndsWithin;
        }
      }
      HostCuts cuts{std::mt19937(rng()), steps.grid};
      // A design's knobs also move between blocks, as a host's automation moves them: not its selectors,
      // switches and key-press counters (they start, stop and take back the sequencers, whose released
      // voices end at a call's end),
      // nor the product voice's (the guard keeps its once-a-call parts at rest), nor those of a design
      // that ends voices itself at a call's end (a move may end one with more left).
      PanelValues moves;
      if (round > 0 && f != nullptr && steps.ends_within == 0.0) {
        moves = draw_panel(whole, rng);
        const auto& controls = whole.instance.controls.controls();
        std::erase_if(moves, [&](const auto& p) {
          return controls[p.first].unit == "positions" || controls[p.first].unit == "counts";
        });
      }
      const double tempo = kHostTempos[(static_cast<std::size_t>(round) + d) % std::size(kHostTempos)];
      HostPlay host_a{tempo}, host_b = host_a;
      const int blocks = hosted ? 40 : 12;
      const std::vector<float> a = play_phrase(whole, nullptr, true, hosted ? &host_a : nullptr, blocks, moves);
      const std::vector<float> b = play_phrase(cut, &cuts, true, hosted ? &host_b : nullptr, blocks, moves);
      const std::string where = name + " seed " + std::to_string(seed) + " round " + std::to_string(round) +
                                (hosted ? " under a host at " + std::to_string(tempo) : std::string());
      if (ends_within > 0.0) {
        EXPECT_LT(vesk::test::largest_difference(a, b), ends_within) << where;
      } else {
        EXPECT_EQ(vesk::test::first_bits_difference(a, b), "") << where << (round == 0 ? " (the default panel)" : "");
      }
    }
  }
}

// Every design, and the product voice with every feature but the Sound document's, on its default
// panel and on random ones, plays a phrase with the same bits alone and while another engine (of the
// same design in even rounds, else one drawn at random, at another rate, on a random panel, with keys,
// a host's transport and blocks of any length) plays on a thread beside it: engines share only what is
// built once and read. Under ThreadSanitizer the same run checks that an engine built and played
// while another plays does not race with it.
// VESK_BESIDE_PROBE_ROUNDS asks for more panels, VESK_BESIDE_PROBE_SEED another seed.
TEST(RandomPanels, EachEnginePlaysTheSameBitsWhateverAnotherPlaysOnAThreadBesideIt) {
  const int rounds = vesk::test::probe_rounds("VESK_BESIDE_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_BESIDE_PROBE_SEED", 3);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  const auto fixture = [&](std::size_t i) { return i == fixtures.size() ? nullptr : &fixtures[i]; };
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t d = 0; d <= fixtures.size(); ++d) {
      const test::DesignFixture* f = fixture(d);
      // By turns the same design (a leak among its own engines) or another.
      const test::DesignFixture* g = round % 2 == 0 ? f : fixture(rng() % (fixtures.size() + 1));
      const double rate = kRates[rng() % std::size(kRates)];
      const unsigned other_seed = rng();
      const bool hosted = round % 2 == 1;
      const double tempo = kHostTempos[(static_cast<std::size_t>(round) + d) % std::size(kHostTempos)];
      PanelValues panel;
      bool drawn = round == 0;
      const auto play = [&] {
        Engine e = engine_of(f);
        set_sample_rate(e, 48000.0);
        if (!std::exchange(drawn, true)) panel = draw_panel(e, rng);
        set_values(e, panel);
        HostPlay host{tempo};
        return play_phrase(e, nullptr, false, hosted ? &host : nullptr, 24);
      };
      const std::vector<float> alone = play();
      std::atomic<bool> done{false}, playing{false};
      std::thread other([&] {
        std::mt19937 r(other_seed);
        Engine e = engine_of(g);
        set_sample_rate(e, rate);
        set_random_panel(e, r);
        std::vector<float> l(1024), rr(1024);
        for (int b = 0; !done.load(); ++b) {
          if (b % 7 == 0) note_on_entry(e, false, static_cast<double>(30 + r() % 70), e.sample_rate);
          if (b % 11 == 5) all_notes_off(e);
          if (b % 3 == 0) e.host_transport = HostTransport{90.0 + b, 0.25 * b, true};
          const std::size_t n = 1 + r() % l.size();
          render_block(e, std::span(l).first(n), std::span(rr).first(n));
          engine_routing_refresh(e);
          playing.store(true);
        }
      });
      while (!playing.load()) std::this_thread::yield();  // the other engine is built and playing
      const std::vector<float> beside = play();
      done.store(true);
      other.join();
      EXPECT_EQ(vesk::test::first_bits_difference(alone, beside), "")
          << name_of(f) << " beside " << name_of(g) << " at " << rate << " Hz, seed " << seed << " round " << round
          << (hosted ? " under a host at " + std::to_string(tempo) : std::string());
    }
  }
}

// A note's loudness in windows of 10 ms, in decibels (silence far below any sound).
std::vector<double> loudness_windows(std::span<const float> s, double rate) {
  std::vector<double> out;
  for (std::size_t w = 0;; ++w) {
    const auto from = static_cast<std::size_t>(std::floor(static_cast<double>(w) * 0.01 * rate));
    const auto to = static_cast<std::size_t>(std::floor(static_cast<double>(w + 1) * 0.01 * rate));
    if (to > s.size()) return out;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    out.push_back(10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-24));
  }
}

// The mean gap in decibels between the shapes of two loudness curves: the second moved by the median
// of their differences (white noise spreads the same power a sample over twice the band at twice the
// rate, so a filtered noise sounds up to 3 dB lower there, a level and not a time), each window floored
// 40 dB below the louder curve's peak (so that noise and aliasing far down do not count).
double loudness_gap(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double top = -240.0;
  for (std::size_t i = 0; i < n; ++i) top = std::max({top, a[i], b[i]});
  std::vector<double> differences;
  for (std::size_t i = 0; i < n; ++i)
    if (std::max(a[i], b[i]) > top - 40.0) differences.push_back(a[i] - b[i]);
  double shift = 0.0;
  if (!differences.empty()) {
    std::nth_element(differences.begin(), differences.begin() + static_cast<long>(differences.size() / 2), differences.end());
    shift = differences[differences.size() / 2];
  }
  double gap = 0.0;
  for (std::size_t i = 0; i < n; ++i) gap += std::fabs(std::max(a[i], top - 40.0) - std::max(b[i] + shift, top - 40.0));
  return n == 0 ? 0.0 : gap / static_cast<double>(n);
}

// A panel of times: every control in seconds or milliseconds from 5 ms to 0.5 s (within its range),
// every LFO's rate and amounts anywhere in their ranges and its wave at the first position (a steady
// shape: a random wave's draws may share the voice's noise generator, which draws every sample, so
// they differ with the rate); the rest stay at their defaults.
std::vector<std::pair<std::uint32_t, double>> draw_times_panel(const Engine& e, std::mt19937& rng) {
  std::vector<std::pair<std::uint32_t, double>> panel;
  const auto& controls = e.instance.controls.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlSpec& c = controls[i];
    const double u = static_cast<double>(rng() % 1001) / 1000.0;
    double v;
    if (c.unit == "s" || c.unit == "ms") {
      v = std::clamp(0.005 * std::pow(100.0, u) * (c.unit == "ms" ? 1000.0 : 1.0), c.min, c.max);
    } else if (c.key.find("lfo") != std::string_view::npos) {
      if (c.unit != "positions") {
        v = c.min + (c.max - c.min) * u;
      } else if (c.key.find("wave") != std::string_view::npos || c.key.find("shape") != std::string_view::npos) {
        v = c.min;
      } else {
        continue;
      }
    } else {
      continue;
    }
    panel.emplace_back(static_cast<std::uint32_t>(i), v);
  }
  return panel;
}

// The engine at `rate` on the panel: three keys held for 0.15 s, then 0.25 s after.
std::vector<float> play_held_keys(Engine e, double rate, const std::vector<std::pair<std::uint32_t, double>>& panel) {
  set_sample_rate(e, rate);
  for (const auto& [i, v] : panel) engine_control_set(e, ControlIndex{i}, v);
  engine_routing_refresh(e);
  const double keys[] = {38, 45, 52};  // a drum kit's snare and tom among them
  for (double k : keys) note_on_entry(e, false, k, rate);
  const auto held = static_cast<std::size_t>(0.15 * rate);
  std::vector<float> out(static_cast<std::size_t>(0.4 * rate));
  for (std::size_t p = 0; p < out.size();) {
    if (p == held)
      for (double k : keys) note_off(e, k);
    const std::size_t n = std::min<std::size_t>(512, (p < held ? held : out.size()) - p);
    render_block(e, std::span<float>(out).subspan(p, n));
    p += n;
  }
  return out;
}

// The product voice with every feature but the Sound document's and eight designs a round (in a
// shuffled order, every one over five rounds), each on a panel of random times (envelopes, glides,
// delays, decays) and LFOs, played at 48 and at 96 kHz: the loudness in 10 ms windows follows the
// same curve at both, within 1.5 dB on average once the second is moved to the first's level (the
// rates' aliasing and noise move its shape by well under 1 dB). A time kept in samples, or a per-sample or per-block step fixed at one rate, halves or
// doubles the curve's times at the higher rate.
// VESK_RATE_TIMES_PROBE_ROUNDS asks for more rounds, VESK_RATE_TIMES_PROBE_SEED another seed.
TEST(RandomPanels, DesignsTimesKeepTheirLengthAtAnotherRate) {
  const int rounds = vesk::test::probe_rounds("VESK_RATE_TIMES_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_RATE_TIMES_PROBE_SEED", 5);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  std::vector<std::size_t> order(fixtures.size());
  for (std::size_t d = 0; d < order.size(); ++d) order[d] = d;
  std::shuffle(order.begin(), order.end(), rng);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k <= 8; ++k) {
      const test::DesignFixture* f =
          k == 8 ? nullptr : &fixtures[order[(static_cast<std::size_t>(round) * 8 + k) % order.size()]];
      const auto make = [f] { return engine_of(f); };
      const std::string name = name_of(f);
      Engine first = make();
      const auto panel = draw_times_panel(first, rng);
      const std::vector<double> here = loudness_windows(play_held_keys(std::move(first), 48000.0, panel), 48000.0);
      const std::vector<double> there = loudness_windows(play_held_keys(make(), 96000.0, panel), 96000.0);
      EXPECT_LT(loudness_gap(here, there), 1.5) << name << " at 96000 Hz, seed " << seed << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vesk::engine
