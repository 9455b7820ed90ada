// Every drum kit through the engine's entries, one harness for all: notes strike their table's parts
// (chokes, the 32-part cap), patterns land on the host's beats at exact frames (swing and shuffle,
// pre-roll, loops and jumps), blocks allocate nothing, and golden renders keep the sound's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "host_ramp.h"
#include "engine/core/engine_readers.h"
#include "engine/instance/control_values.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/voices/vintor/vintor_model.h"
#include "kit_harness.h"
#include "render_golden.h"

namespace vesk::engine {
namespace {

using test::kBeat;
using test::kExactRate;
using test::Strike;

constexpr std::size_t kSixteenth = kBeat / 4;

// The newest struck part of the kit, or null.
const SoundingPart* newest(const Engine& e) {
  const DrumKit& k = kit_state(e);
  return k.count == 0 ? nullptr : &k.parts[k.count - 1];
}

// --- notes ---

struct NoteCase {
  double note;
  int part;  ///< the part the note strikes, −1 for none
};
struct KitNotes {
  const char* fixture;
  std::vector<NoteCase> notes;
  double closed_hat = 0, open_hat = 0;  ///< the notes of a choking pair (0: none)
};

const std::vector<KitNotes>& kit_notes() {
  static const std::vector<KitNotes> table = {
      {"tolvik", {{36, 0}, {38, 1}, {45, 2}, {47, 11}, {50, 12}, {69, 14}, {36.4, 0}, {60, -1}}, 42, 46},
      {"tobrin", {{36, 0}, {41, 2}, {48, 3}, {40, 4}, {37, 9}, {52, 12}, {39, 15}, {60, -1}}, 42, 46},
      {"ostrel", {{36, 0}, {38, 1}, {12, 12}, {69, 15}, {75, 11}, {60, 14}, {50, -1}}, 42, 46},
      {"gaskel", {{36.4, 0}, {36.5, 6}, {14, 12}, {35, 13}, {77, 15}, {76, 25}, {60, -1}}},
      {"merrant", {{36, 0}, {38, 1}, {41, 2}, {49, 8}, {75, 11}, {60, -1}}},
      {"welmo", {{36, 0}, {38, 1}, {45, 2}, {39, 3}, {42, 4}, {51, 5}, {60, -1}}},
      {"pellik", {{36, 0}, {45.4, 1}, {51, 2}, {35.5, -1}, {36.5, -1}}},
      {"vintor", {{36.4, 0}, {38, 1}, {37, 2}, {39, 3}, {36.5, -1}, {42, -1}}},
      {"cadrel", {{36, 0}, {38, 1}, {39, 2}, {42, 3}, {41, 4}, {43, 5}, {45, 6}, {47, 7}, {40, -1}}},
  };
  return table;
}

TEST(KitNotes, EachKitsNotesStrikeItsTablesPartsAndOthersNothing) {
  for (const KitNotes& k : kit_notes()) {
    Engine e = test::kit_engine(k.fixture);
    ASSERT_EQ(e.model->name, k.fixture);
    for (const NoteCase& c : k.notes) {
      const std::uint64_t before = kit_state(e).serial;
      note_on_entry(e, false, c.note, kExactRate);
      if (c.part < 0) {
        EXPECT_EQ(kit_state(e).serial, before) << k.fixture << " note " << c.note;
        continue;
      }
      ASSERT_EQ(kit_state(e).serial, before + 1) << k.fixture << " note " << c.note;
      EXPECT_EQ(newest(e)->part, static_cast<std::uint32_t>(c.part)) << k.fixture << " note " << c.note;
      EXPECT_EQ(newest(e)->rate, kExactRate);
    }
    // The parts sound, stay in range, end by themselves and are counted as the kit's voices.
    EXPECT_GT(voices_active(e), 0u);
    const std::vector<float> out = test::render_frames(e, kBeat);
    EXPECT_GT(test::peak_of(out), 0.01) << k.fixture;
    EXPECT_LE(test::peak_of(out), 1.0) << k.fixture;
    test::render_frames(e, 16 * kBeat, 4096);
    EXPECT_EQ(voices_active(e), 0u) << k.fixture;
    note_off(e, k.notes.front().note);  // kits take no note off
    all_notes_off(e);
  }
}

TEST(KitNotes, AClosedHatChokesTheOpenOneAndTheOpenOneTheClosedOne) {
  for (const KitNotes& k : kit_notes()) {
    if (k.closed_hat == 0) continue;
    for (const auto& [first, second] : {std::pair{k.open_hat, k.closed_hat}, std::pair{k.closed_hat, k.open_hat}}) {
      Engine e = test::kit_engine(k.fixture);
      note_on_entry(e, false, first, kExactRate);
      test::render_frames(e, 64, 64);
      note_on_entry(e, false, second, kExactRate);
      const DrumKit& kit = kit_state(e);
      ASSERT_EQ(kit.count, 2u) << k.fixture;
      EXPECT_EQ(kit.parts[0].fade_length, static_cast<std::uint32_t>(std::round(kExactRate * 0.004))) << k.fixture;
      EXPECT_EQ(kit.parts[1].fade_length, 0u);
      test::render_frames(e, 256, 256);
      ASSERT_EQ(kit.count, 1u) << k.fixture;
      EXPECT_EQ(kit.parts[0].serial, 2u);
    }
  }
}

TEST(KitNotes, AtMostThirtyTwoPartsSoundTheEarliestGivingWay) {
  for (const KitNotes& k : kit_notes()) {
    Engine e = test::kit_engine(k.fixture);
    std::vector<double> notes;
    for (const NoteCase& c : k.notes)
      if (c.part >= 0) notes.push_back(c.note);
    for (int n = 0; n < 40; ++n) note_on_entry(e, false, notes[static_cast<std::size_t>(n) % notes.size()], kExactRate);
    const DrumKit& kit = kit_state(e);
    EXPECT_EQ(kit.count, 32u) << k.fixture;
    EXPECT_EQ(kit.parts[0].serial, 9u) << k.fixture;
    EXPECT_EQ(kit.parts[31].serial, 40u) << k.fixture;
  }
}

// Notes, blocks and pattern steps allocate nothing, also after the panel moved.
TEST(KitNotes, NotesBlocksAndStepsAllocateNothing) {
  for (const KitNotes& k : kit_notes()) {
    Engine e = test::kit_engine(k.fixture);
    test::sequence(e, {36, 38, 42});
    (void)play_pattern(e, kExactRate);
    std::vector<float> left(512), right(512);
    e.host_transport = HostTransport{120.0, 0.0, true};
    render_block(e, left, right);
    for (int round = 0; round < 2; ++round) {
      vesk::test::AllocationScope scope;
      for (int b = 0; b < 24; ++b) {
        for (const NoteCase& c : k.notes) note_on_entry(e, false, c.note, kExactRate);
        e.host_transport->position += 512.0 / kBeat;
        render_block(e, left, right);
      }
      EXPECT_EQ(scope.count(), 0u) << k.fixture << " round " << round;
      test::sequence(e, {38, 36});  // a state change between rounds
    }
  }
}

// --- patterns ---

struct PatternCase {
  const char* name;
  const char* fixture;
  void (*setup)(Engine&);
  double start;          ///< the host's beat at the first block
  std::size_t blocks;    ///< blocks of 256 frames
  double jump_at = -1;   ///< a block at which the host jumps...
  double jump_to = 0;    ///< ...to this beat
  std::vector<Strike> expected;  ///< the first strikes (frame from the first block, part)
};

void run_tobrin(Engine& e) { (void)play_pattern(e, kExactRate); }
void tobrin_shuffle(Engine& e) {
  run_tobrin(e);
  test::panel(e, "shuffle", 1);
}
void vintor_waltz(Engine& e) { test::panel(e, "pattern", 1); }
void gaskel_alternate(Engine& e) { test::sequence(e, {36, 0, 38, 0}); }
void merrant_bass(Engine& e) {
  test::panel(e, "bass_step_1", 1);
  test::panel(e, "bass_step_3", 1);
  (void)play_pattern(e, kExactRate);
}
void merrant_stored(Engine& e) {
  test::sequence(e, {36, 38, 36});
  (void)play_pattern(e, kExactRate);
}
void welmo_five(Engine& e) {
  test::panel(e, "pattern", 5);
  test::panel(e, "swing", 0.75);
}
void welmo_three(Engine& e) {
  test::panel(e, "pattern", 3);
  test::panel(e, "swing", 0.75);
}
void welmo_stored(Engine& e) { test::sequence(e, {36, 0, 42}); }
void pellik_stored(Engine& e) { test::sequence(e, {36, 45, 51, 45}); }
void cadrel_rock(Engine& e) {
  for (const char* line : {"drum", "bass", "chord", "acc"}) {
    test::panel(e, std::string("part_") + line, 1);
    test::panel(e, std::string("arr_") + line + "_1", 1);
  }
  test::panel(e, "rhythm", 0);
  test::panel(e, "root", 0);
  test::panel(e, "swing", 0.7);
}

std::vector<Strike> frames_of(std::initializer_list<std::pair<double, std::uint32_t>> beats_parts) {
  std::vector<Strike> out;
  for (const auto& [beat, part] : beats_parts) out.push_back({static_cast<std::int64_t>(std::floor(beat * kBeat)), part});
  return out;
}

const std::vector<PatternCase>& pattern_cases() {
  // Tobrin's starting pattern: bd on 1, 4, 7, 8, ...; the closed hat (part 5) on 2, 3, 4, 6, ...; the
  // clap (part 4) on 4 and 12; the snare on 5 and 13.
  static const std::vector<PatternCase> table = {
      {"tobrin from beat 0", "tobrin", run_tobrin, 0.0, 64, -1, 0,
       frames_of({{0, 0}, {0.25, 5}, {0.5, 5}, {0.75, 0}, {0.75, 5}, {0.75, 4}, {1.0, 1}})},
      {"tobrin shuffle delays every second sixteenth by a third", "tobrin", tobrin_shuffle, 0.0, 64, -1, 0,
       frames_of({{0, 0}, {0.25 + 1.0 / 12, 5}, {0.5, 5}, {0.75 + 1.0 / 12, 0}, {0.75 + 1.0 / 12, 5}, {0.75 + 1.0 / 12, 4}})},
      {"tobrin pre-roll counts negative steps", "tobrin", run_tobrin, -1.0, 64, -1, 0,
       // steps −4..−1 are steps 13..16 of the bar: snare on 13, hat on 14, bd on 15, hat on 16
       frames_of({{0, 1}, {0.25, 5}, {0.5, 0}, {0.75, 5}, {1.0, 0}})},
      {"tobrin pre-roll from between sixteenths starts at the step under it", "tobrin", run_tobrin, -0.9, 16, -1, 0,
       frames_of({{0, 1}, {0.15, 5}})},
      {"tobrin loops back to beat 0 and starts the bar again", "tobrin", run_tobrin, 7.5, 40, 32, 0.0,
       // beat 7.5 is step 30 (14): hat; 7.75 is step 31 (16): hat; then the loop to beat 0 at frame 8192
       frames_of({{0, 0}, {0.25, 5}, {0.5, 0}})},
      {"tobrin jumps forward and starts where it lands", "tobrin", run_tobrin, 0.75, 24, 16, 5.0,
       frames_of({{0, 0}, {0, 5}, {0, 4}, {0.25, 1}, {0.5, 5}})},
      {"vintor's waltz repeats every twelve sixteenths", "vintor", vintor_waltz, 0.0, 112, -1, 0,
       frames_of({{0, 0}, {0.25, 3}, {0.5, 2}, {0.75, 3}, {1.0, 0}, {1.0, 1}, {1.25, 3}, {1.5, 2}, {1.75, 3}, {2.0, 0},
                  {2.0, 1}, {2.25, 3}, {2.5, 2}, {2.75, 3}, {3.0, 0}})},
      {"vintor strikes a sixteenth that began before the block in the block before only", "vintor", vintor_waltz, 0.1,
       32, -1, 0, {{static_cast<std::int64_t>(std::floor(0.15 * kBeat)), 3}}},
      {"gaskel plays its stored steps on sixteenths, rests included", "gaskel", gaskel_alternate, 0.0, 96, -1, 0,
       frames_of({{0, 0}, {0.5, 1}, {1.0, 0}, {1.5, 1}, {2.0, 0}, {2.5, 1}})},
      {"merrant's bass steps 1 and 3", "merrant", merrant_bass, 0.0, 72, -1, 0,
       frames_of({{0, 0}, {0.5, 0}, {4.0, 0}})},
      {"merrant's stored notes restart their cycle every bar", "merrant", merrant_stored, 0.0, 280, -1, 0,
       frames_of({{0, 0}, {0.25, 1}, {0.5, 0}, {0.75, 0}, {1.0, 1}, {1.25, 0}, {1.5, 0}, {1.75, 1}, {2.0, 0}, {2.25, 0},
                  {2.5, 1}, {2.75, 0}, {3.0, 0}, {3.25, 1}, {3.5, 0}, {3.75, 0}, {4.0, 0}, {4.25, 1}})},
      {"welmo's pattern five with the most swing", "welmo", welmo_five, 0.0, 80, -1, 0,
       frames_of({{0, 0}, {0, 4}, {0, 5}, {1.0, 1}, {1.0, 4}, {1.0, 5}, {2.0, 0}, {2.0, 4}, {2.0, 5}})},
      {"welmo's stored notes repeat every three steps with the swing", "welmo", welmo_stored, 0.0, 48, -1, 0,
       frames_of({{0, 0}, {0.5, 4}, {0.75, 0}, {1.25, 4}})},
      {"welmo after a step skips it and plays the next at its swung time", "welmo", welmo_three, 0.51, 32, -1, 0,
       frames_of({{0.875 - 0.51, 0}})},
      {"pellik plays its stored steps once each", "pellik", pellik_stored, 0.0, 64, -1, 0,
       frames_of({{0, 0}, {0.25, 1}, {0.5, 2}, {0.75, 1}, {1.0, 0}})},
      {"cadrel's rock on swung eighths", "cadrel", cadrel_rock, 0.0, 64, -1, 0,
       // step 0: bass drum, bass, chord, clap and cowbell; steps 1 and 2: nothing; step 3, late by the
       // swing's 0.175 beat: the drum line's hat
       frames_of({{0, 0}, {0, 8}, {0, 9}, {0, 2}, {0, 7}, {1.5 + 0.175, 3}})},
  };
  return table;
}

TEST(KitPatterns, StepsLandOnTheHostsBeatsAtExactFrames) {
  for (const PatternCase& c : pattern_cases()) {
    Engine e = test::kit_engine(c.fixture);
    c.setup(e);
    const auto beat = [&](std::size_t b) {
      const double frames = static_cast<double>(b * 256);
      if (c.jump_at >= 0 && static_cast<double>(b) >= c.jump_at)
        return c.jump_to + (frames - c.jump_at * 256.0) / static_cast<double>(kBeat);
      return c.start + frames / static_cast<double>(kBeat);
    };
    const std::size_t blocks = std::max<std::size_t>(c.blocks, static_cast<std::size_t>(c.expected.back().frame) / 256 + 2);
    const std::vector<Strike> got = test::play_blocks(e, blocks, 256, 120.0, beat);
    std::vector<Strike> head(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), c.expected.size())));
    EXPECT_EQ(head, c.expected) << c.name;
  }
}

// The same pattern gives the same strikes whatever the host's block size.
TEST(KitPatterns, StrikesDoNotDependOnTheBlockSize) {
  for (const PatternCase& c : pattern_cases()) {
    if (c.jump_at >= 0) continue;
    std::vector<std::vector<Strike>> runs;
    for (const std::size_t frames : {64u, 1000u}) {
      Engine e = test::kit_engine(c.fixture);
      c.setup(e);
      const std::size_t blocks = c.blocks * 256 / frames;
      runs.push_back(test::play_blocks(e, blocks, frames, 120.0, test::steady(c.start, 120.0, frames)));
      runs.back().erase(std::remove_if(runs.back().begin(), runs.back().end(),
                                       [&](const Strike& s) { return s.frame >= static_cast<std::int64_t>(blocks * frames) - 1000; }),
                        runs.back().end());
    }
    const std::size_t n = std::min(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::vector<Strike>(runs[0].begin(), runs[0].begin() + static_cast<std::ptrdiff_t>(n)),
              std::vector<Strike>(runs[1].begin(), runs[1].begin() + static_cast<std::ptrdiff_t>(n)))
        << c.name;
  }
}

// The Cadrel's own clock (no host) gathers a rounding at every block: a step that falls on a frame
// sounds on it however the blocks are cut, neither a frame early nor, at a block's edge, late.
TEST(KitPatterns, TheCadrelsOwnClockStrikesOnItsFramesWhereverTheBlocksAreCut) {
  struct Clock {
    double rate, tempo;
  };
  for (const Clock c : {Clock{48000.0, 120.0}, Clock{44100.0, 210.0}, Clock{96000.0, 90.0}}) {
    const double per_beat = c.rate * 60.0 / c.tempo;
    std::vector<std::vector<Strike>> runs;
    for (const std::size_t frames : {512u, 16u, 333u, 1000u, 7u}) {
      Engine e = test::kit_engine("cadrel", c.rate);
      cadrel_rock(e);
      test::panel(e, "swing", 0.0);
      test::panel(e, "tempo", c.tempo);
      test::panel(e, "run", 1);
      const std::size_t blocks = static_cast<std::size_t>(6.0 * per_beat) / frames;
      runs.push_back(test::play_blocks(e, blocks, frames, 0.0, nullptr));
      std::erase_if(runs.back(), [&](const Strike& s) { return s.frame >= static_cast<std::int64_t>(5.0 * per_beat); });
      for (const Strike& s : runs.back()) {
        const double eighths = static_cast<double>(s.frame) / (per_beat / 2.0);
        EXPECT_EQ(eighths, std::round(eighths)) << c.rate << " Hz, " << c.tempo << " a minute, blocks of " << frames
                                                << ": a strike at frame " << s.frame;
      }
      EXPECT_EQ(runs.back(), runs.front()) << c.rate << " Hz, " << c.tempo << " a minute, blocks of " << frames;
    }
  }
}

// A host reckons each block's beat in floating point: from the frames played (frames × tempo / 60 /
// rate) or by adding each block's beats to the last. A block that begins on a sixteenth is then given
// a rounding before or after it; each step of a steady tempo still strikes once, on its own frame.
TEST(KitPatterns, GaskelStrikesEachSixteenthOnceWhenTheHostsBeatCarriesARounding) {
  constexpr double kRate = 48000.0;
  for (const double tempo : {150.0, 120.0}) {
    const double per_step = kRate * 60.0 / tempo / 4.0;  // 4800 or 6000 frames, whole
    for (const std::size_t frames : {8u, 256u, 1000u}) {
      for (const int host : {0, 1, 2}) {  // 0: a rounding below, 1: above, 2: added block by block
        Engine e = test::kit_engine("gaskel", kRate);
        test::sequence(e, {36});
        double added = 0.0;
        const auto beat = [&](std::size_t b) {
          const double at = static_cast<double>(b * frames) * tempo / 60.0 / kRate;
          if (host == 2) {
            const double here = added;
            added += static_cast<double>(frames) * tempo / 60.0 / kRate;
            return here;
          }
          const double grid = std::round(4.0 * at) / 4.0;
          if (grid > 0.0 && std::fabs(at - grid) < 1e-9) return grid + (host == 0 ? -1e-13 : 1e-13);
          return at;
        };
        const std::size_t steps = 160;
        const std::size_t blocks = static_cast<std::size_t>(steps * per_step) / frames;
        const std::vector<Strike> got = test::play_blocks(e, blocks, frames, tempo, beat);
        const std::string where = std::to_string(tempo) + " a minute, blocks of " + std::to_string(frames) +
                                  ", host " + std::to_string(host);
        ASSERT_EQ(got.size(), steps) << where;
        for (std::size_t k = 0; k < got.size(); ++k)
          EXPECT_EQ(got[k].frame, static_cast<std::int64_t>(k * static_cast<std::size_t>(per_step)))
              << where << ", step " << k;
      }
    }
  }
}

// --- golden renders ---

// A short phrase of every kit's notes, then (for the kits with one) its pattern, at 48 kHz.
TEST(KitRenders, EachKitsPhraseKeepsItsBits) {
  for (const KitNotes& k : kit_notes()) {
    Engine e = test::kit_engine(k.fixture, 48000.0);
    std::vector<float> out;
    for (const NoteCase& c : k.notes) {
      if (c.part < 0) continue;
      note_on_entry(e, false, c.note, 48000.0);
      const std::vector<float> part = test::render_frames(e, 4800, 480);
      out.insert(out.end(), part.begin(), part.end());
    }
    test::sequence(e, {36, 38, 42, 46});
    (void)play_pattern(e, 48000.0);
    test::play_blocks(e, 60, 480, 132.0, test::steady(0.0, 132.0, 480, 48000.0), &out);
    test::expect_render(VESK_KIT_TEST_DATA "/kit_renders.tsv", k.fixture, out);
  }
}

// --- under a host's tempo ramp ---

void start_pattern_of(const std::string& kit, Engine& e) {
  if (kit == "merrant") test::sequence(e, {36, 38, 36});
  if (kit == "welmo") {
    test::sequence(e, {36, 38, 36, 38});
    return;
  }
  if (kit == "cadrel") {
    for (const char* line : {"drum", "bass", "chord", "acc"}) {
      test::panel(e, std::string("part_") + line, 1);
      test::panel(e, std::string("arr_") + line + "_1", 1);
    }
    test::panel(e, "rhythm", 0);
    test::panel(e, "root", 0);
  } else {
    (void)play_pattern(e, 48000.0);
  }
}

// Strikes of the kit's pattern in blocks of `frames` at 48 kHz, each block given the transport
// `host(first frame)`.
template <class Host>
std::vector<test::Strike> strikes_of(const std::string& kit, std::size_t frames, std::size_t total, const Host& host) {
  Engine e = test::kit_engine(kit, 48000.0);
  start_pattern_of(kit, e);
  std::vector<test::Strike> strikes;
  std::uint64_t seen = kit_state(e).serial;
  std::vector<float> left(frames), right(frames);
  for (std::size_t b = 0; b * frames < total; ++b) {
    e.host_transport = host(static_cast<double>(b * frames));
    render_block(e, left, right);
    const DrumKit& k = kit_state(e);
    for (std::size_t i = 0; i < k.count; ++i)
      if (k.parts[i].serial > seen)
        strikes.push_back({static_cast<std::int64_t>((b + 1) * frames) - static_cast<std::int64_t>(k.parts[i].counter),
                           k.parts[i].part});
    seen = k.serial;
  }
  return strikes;
}

std::vector<test::Strike> strikes_under(const std::string& kit, const vesk::test::HostRamp& host, std::size_t frames,
                                        std::size_t total) {
  return strikes_of(kit, frames, total, [&](double at) { return HostTransport{host.tempo(at), host.beat(at), true}; });
}

// The same strikes, parts in order and each within 32 frames of the reference's.
void expect_strikes_like(const std::vector<test::Strike>& got, const std::vector<test::Strike>& fine,
                         const std::string& where) {
  ASSERT_EQ(got.size(), fine.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].part, fine[i].part) << where << ", strike " << i;
    EXPECT_LE(std::llabs(got[i].frame - fine[i].frame), 32) << where << ", strike " << i;
  }
}

// A host ramping its tempo down begins each block a little short of where the kit's span of the last
// one ended; that is no jump back, and each step strikes once, as it does in blocks of 16 frames
// (where the ramp moves the beat by far less than the jump test's allowance). The step under a
// block's start used to strike again at frame 0 of every block of the ramp.
TEST(KitPatterns, EveryStepStrikesOnceUnderAHostsTempoRamp) {
  for (const char* kit : {"tobrin", "merrant", "cadrel"}) {
    for (const auto& [t0, t1] : {std::pair{180.0, 120.0}, std::pair{120.0, 180.0}}) {
      for (const std::size_t frames : {256, 1024, 4096}) {
        for (int placing = 0; placing < 4; ++placing) {
          const vesk::test::HostRamp host{t0, t1, 4.0, 1037.0 * placing, 48000.0};
          const std::size_t total = static_cast<std::size_t>(host.lead + 4.0 * 48000.0) / 4096 * 4096;
          const std::vector<test::Strike> fine = strikes_under(kit, host, 16, total);
          const std::vector<test::Strike> got = strikes_under(kit, host, frames, total);
          const std::string where = std::string(kit) + ", ramp " + std::to_string(t0) + " to " + std::to_string(t1) +
                                    ", blocks of " + std::to_string(frames) + ", placing " + std::to_string(placing);
          expect_strikes_like(got, fine, where);
        }
      }
    }
  }
}

// The Welmo takes a block that begins at or before its last step's time as the transport gone back.
// A host ramping its tempo down begins a block short of where the last one's span ended, and a step
// struck in that stretch struck again at frame 0 of the next block.
TEST(KitPatterns, WelmoStrikesEachSixteenthOnceUnderAFallingTempoRamp) {
  for (int placing = 0; placing < 40; ++placing) {
    const vesk::test::HostRamp host{180.0, 120.0, 4.0, 37.0 * placing, 48000.0};
    const std::size_t total = static_cast<std::size_t>(host.lead + 4.0 * 48000.0) / 4096 * 4096;
    std::vector<int> count(256, 0);
    for (const test::Strike& s : strikes_under("welmo", host, 4096, total))
      ++count[static_cast<std::size_t>(std::floor(host.beat(static_cast<double>(s.frame)) * 4.0 + 0.01))];
    const auto passed = static_cast<std::size_t>(std::floor(host.beat(static_cast<double>(total)) * 4.0));
    for (std::size_t j = 0; j < passed; ++j) ASSERT_EQ(count[j], 1) << "sixteenth " << j << ", placing " << placing;
  }
}

// Strikes of the kit's pattern at a steady tempo, blocks of `frames` at 48 kHz, the host's beat at
// each block's start rounded to `ticks` a quarter note (0: exact).
std::vector<test::Strike> strikes_on_ticks(const std::string& kit, double tempo, double ticks, std::size_t frames,
                                           std::size_t total) {
  return strikes_of(kit, frames, total, [&](double at) {
    double beat = at * tempo / 60.0 / 48000.0;
    if (ticks > 0) beat = std::round(beat * ticks) / ticks;
    return HostTransport{tempo, beat, true};
  });
}

// A host that gives its position in ticks rounds each block's beat by up to half a tick, so a block
// may begin up to a tick short of where the last one's span ended; that is no jump back, and each
// step strikes once, as it does in blocks of 16 frames on exact beats. The step under the block's
// start used to strike again at frame 0 of most blocks: 3,402 strikes for 81 at 120 a minute, 960
// ticks a quarter and blocks of 64.
TEST(KitPatterns, EveryStepStrikesOnceWhenTheHostsBeatComesInTicks) {
  for (const char* kit : {"tobrin", "merrant", "cadrel", "welmo"}) {
    for (const double tempo : {120.0, 127.0, 93.3}) {
      for (const double ticks : {960.0, 480.0}) {
        for (const std::size_t frames : {64, 512, 1024}) {
          const std::size_t total = 48000 * 8 + 3 * 1024;  // no step within a tick of the end
          const std::vector<test::Strike> fine = strikes_on_ticks(kit, tempo, 0.0, 16, total);
          const std::vector<test::Strike> got = strikes_on_ticks(kit, tempo, ticks, frames, total);
          const std::string where = std::string(kit) + ", tempo " + std::to_string(tempo) + ", " +
                                    std::to_string(ticks) + " ticks, blocks of " + std::to_string(frames);
          expect_strikes_like(got, fine, where);
        }
      }
    }
  }
}

// A host looping a stretch that holds one step (here [4, 4.2) beats: the sixteenth on beat 4 alone),
// or locating back onto the step last struck, goes back over it: it strikes again on every pass.
TEST(KitPatterns, ALoopHoldingOneStepStrikesItEveryPass) {
  for (const char* kit : {"tobrin", "merrant", "cadrel", "welmo"}) {
    const std::vector<test::Strike> once = strikes_of(kit, 480, 4800, [](double at) {
      return HostTransport{120.0, 4.0 + at / 24000.0, true};
    });
    ASSERT_FALSE(once.empty()) << kit;
    const std::vector<test::Strike> looped = strikes_of(kit, 480, 8 * 4800, [](double at) {
      return HostTransport{120.0, 4.0 + std::fmod(at, 4800.0) / 24000.0, true};
    });
    EXPECT_EQ(looped.size(), 8 * once.size()) << kit;
  }
}

// A host that stops keeps its tempo in the record and gives no position: the running Tobrin then
// plays on the engine's own clock, as it does without any record (its starting pattern strikes in
// the first half beat).
TEST(KitPatterns, ARunningTobrinPlaysOnTheEngineClockUnderAStoppedHostsRecord) {
  std::uint64_t strikes[2] = {0, 0};
  std::int32_t step[2] = {-1, -1};
  for (int stopped = 0; stopped < 2; ++stopped) {
    Engine e = test::kit_engine("tobrin");
    (void)play_pattern(e, kExactRate);
    std::vector<float> l(256), r(256);
    const std::uint64_t seen = kit_state(e).serial;
    for (std::size_t b = 0; b < 64; ++b) {
      if (stopped == 1) e.host_transport = HostTransport{120.0, 0.0, false};
      render_block(e, l, r);
    }
    strikes[stopped] = kit_state(e).serial - seen;
    step[stopped] = sequencer_step(e);
  }
  ASSERT_GT(strikes[0], 0u);
  EXPECT_EQ(strikes[1], strikes[0]);
  EXPECT_EQ(step[1], step[0]);
}

// A started Merrant plays on the engine's own clock while the host gives no position (no record, or
// a stopped host's): it played only the host's beats and stood silent.
TEST(KitPatterns, AStartedMerrantPlaysOnTheEngineClockWithoutAHostPosition) {
  for (bool stopped_host : {false, true}) {
    Engine e = test::kit_engine("merrant");
    test::panel(e, "bass_step_1", 1);
    test::panel(e, "snare_step_5", 1);
    ASSERT_TRUE(play_pattern(e, test::kExactRate));
    if (stopped_host) e.host_transport = HostTransport{120.0, 0.0, false};
    const auto strikes = test::play_blocks(e, 128, 256, 0.0, [](std::size_t) { return 0.0; });
    EXPECT_EQ(strikes, (std::vector<test::Strike>{{0, 0}, {4 * 4096, 1}})) << "stopped host " << stopped_host;
  }
}

}  // namespace
}  // namespace vesk::engine
