// The full path: the chunk render on the 16-frame grid, the modulation matrix, glide, patterns, racks
// and the Helvix side, in the scenarios the voice must carry (finite, non-silent, allocation-free),
// and the same output whatever the host's block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "references.h"
#include "engine/voices/vesk58/base_values.h"
#include "engine/voices/vesk58/chunk_render.h"
#include "engine/voices/vesk58/mod_matrix.h"
#include "engine/voices/vesk58/section_use.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "engine/voices/vesk58/voice_start.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

// The destination position of a control (0 when it is none).
double destination_of(const Vesk58State& state, std::string_view key) {
  const auto& d = state.mod_matrix->destinations;
  for (std::size_t i = 1; i < d.size(); ++i)
    if (d[i].control == key) return static_cast<double>(i);
  return 0.0;
}

// The source position of a modulation source key.
constexpr double kSourceLfo1 = 7, kSourceMacro1 = 25;

// A scenario: the build, the controls it sets and the keys it holds.
struct Scenario {
  const char* name;
  Build build;
  std::function<void(Vesk58Rig&)> setup;
  std::vector<double> notes;
};

void set_route(Vesk58Rig& rig, int n, double src, std::string_view dst, double amount, double curve = 0) {
  const std::string k = std::to_string(n);
  rig.set("route_" + k + "_src", src);
  rig.set("route_" + k + "_dst", destination_of(rig.state(), dst));
  rig.set("mod_" + k + "_amount", amount);
  rig.set("route_" + k + "_curve", curve);
}

// Three Helvix slots on both parts (analogue, wavetable, modal; sub, noise and filter 2 on) at an
// output quality: 2 is Render (4x at 48 kHz), 0 the base rate.
void helvix_three_slots(Vesk58Rig& r, int quality) {
  r.set("route_64_curve", 1);  // the modulation section in use: the full path
  r.set("out_quality", quality);
  for (const char* p : {"a_", "b_"}) {
    const std::string pre = p;
    r.set(pre + "s1_engine", 1);  // Analogue
    r.set(pre + "s2_engine", 2);  // Wavetable
    r.set(pre + "s3_engine", 4);  // Modal
    for (const char* s : {"s1_lvl", "s2_lvl", "s3_lvl"}) r.set(pre + s, 0.7);
    r.set(pre + "sub_on", 1);
    r.set(pre + "noi_on", 1);
    r.set(pre + "f2_on", 1);
  }
}

std::vector<Scenario> scenarios() {
  return {
      {"MonoGlide", Build::Product,
       [](Vesk58Rig& r) {
         r.set("vox_mode", 1);
         r.set("vox_glide", 0.08);
       },
       {60, 67}},
      {"PatternsOn", Build::Product,
       [](Vesk58Rig& r) {
         r.set("a_pat_on", 1);
         r.set("b_pat_on", 1);
       },
       {60, 64, 67}},
      {"SendsOn", Build::Full,
       [](Vesk58Rig& r) {
         r.set("fxa_slot1", 9);  // Reverb 1 in part a's rack
         r.set("fxb_slot1", 11); // Delay 1 in part b's rack
         r.set("fxx_slot1", 16); // Chorus 1 on the Aux
         r.set("fxm_slot1", 1);  // EQ 1 on the Master
         r.set("a_lay_send", 0.5);
         r.set("b_lay_send", 0.5);
         r.set("a_send_dist", 0.3);
         r.set("a_send_spring", 0.3);
         r.set("b_send_delay", 0.3);
       },
       {60, 64}},
      {"RoutesOn", Build::Full,
       [](Vesk58Rig& r) {
         r.set("lfo_1_rate", 3.0);
         set_route(r, 1, kSourceLfo1, "a_f_cutoff", 0.5);
         set_route(r, 2, kSourceLfo1, "b_osc1_fine", 0.3, 3);
         set_route(r, 3, kSourceLfo1, "a_s1_lvl", 0.2);
       },
       {60, 64}},
      {"HelvixThreeSlots4x", Build::Full, [](Vesk58Rig& r) { helvix_three_slots(r, 2); }, {48, 55, 60}},
      {"HelvixThreeSlots1x", Build::Full, [](Vesk58Rig& r) { helvix_three_slots(r, 0); }, {48, 55, 60}},
  };
}

class FullPath : public ::testing::TestWithParam<Scenario> {};

TEST_P(FullPath, RendersFiniteNonSilentAudioWithoutAllocating) {
  const Scenario& sc = GetParam();
  Vesk58Rig rig(48000.0, 512, sc.build);
  sc.setup(rig);
  for (double n : sc.notes) rig.note_on(n, 0.8);
  // Warm-up: the first blocks compile the routing and place the voices' modulation.
  for (int b = 0; b < 4; ++b) rig.render_scratch(512);
  ASSERT_TRUE(rig.state().has_mod_matrix) << sc.name << " takes the full path";
  std::vector<float> l, r;
  std::size_t allocations = 0;
  for (int b = 0; b < 40; ++b) {
    AllocationScope scope;
    rig.render_scratch(512);
    allocations += scope.count();
    l.insert(l.end(), rig.scratch_left.begin(), rig.scratch_left.begin() + 512);
    r.insert(r.end(), rig.scratch_right.begin(), rig.scratch_right.begin() + 512);
  }
  EXPECT_EQ(allocations, 0u) << sc.name;
  EXPECT_TRUE(all_finite(l) && all_finite(r)) << sc.name;
  EXPECT_GT(rms(l, 0, l.size()) + rms(r, 0, r.size()), 0.01) << sc.name;
  // Notes off and on during the run allocate nothing either.
  AllocationScope scope;
  for (double n : sc.notes) rig.note_off(n);
  rig.render_scratch(512);
  rig.note_on(sc.notes.front(), 0.5);
  rig.render_scratch(512);
  EXPECT_EQ(scope.count(), 0u) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FullPath, ::testing::ValuesIn(scenarios()),
                         [](const auto& p) { return std::string(p.param.name); });

// Renders `total` frames in blocks of `block` after the scenario's set-up and notes.
std::vector<float> render_in_blocks(const Scenario& sc, std::size_t block, std::size_t total) {
  Vesk58Rig rig(48000.0, 4096, sc.build);
  sc.setup(rig);
  for (double n : sc.notes) rig.note_on(n, 0.8);
  std::vector<float> l, r;
  while (l.size() < total) rig.render(std::min(block, total - l.size()), l, r);
  l.insert(l.end(), r.begin(), r.end());
  return l;
}

// Stages that are not on the grid the matrix counts, and why a block end inside a grid step changes
// their output: they take values or place events at the start of each sub-block, and a block end
// starts a new sub-block.
const char* off_grid_stage(std::string_view scenario) {
  if (scenario == "SendsOn") return "the part racks process in 16-frame steps counted from each chunk's start";
  if (scenario == "PatternsOn") return "a pattern note starts at the start of the sub-block that reports it";
  if (scenario == "HelvixThreeSlots4x" || scenario == "HelvixThreeSlots1x")
    return "the Helvix part render takes the filter control and pitch at each sub-block's first frame";
  return nullptr;
}

// Every other stage keeps to the grid (or runs per sample), so the host's block size does not change
// a bit; blocks of 4096 (a whole number of grid steps and of 512-frame chunks) match for every stage.
// The light path drops the racks: a delay holding echoes when the rack section fell idle plays none
// of them when a slot takes it up again, as new racks play none. The note's release is cut short
// (part a plays it) so the voice itself is silent by then.
TEST(FullPathRacks, RacksTakenUpAgainAfterTheLightPathStartAfresh) {
  Vesk58Rig r(48000.0, 512, Build::Full);
  r.set("a_aenv_r", 0.01);
  r.set("fxm_slot1", 11);  // Delay 1 on the Master
  r.note_on(60);
  std::vector<float> l, rr;
  r.render(9600, l, rr);
  r.note_off(60);
  r.render(2400, l, rr);
  ASSERT_TRUE(r.state().racks_ready);
  const auto peak = [](const std::vector<float>& x, std::size_t from) {
    float p = 0;
    for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
  };
  ASSERT_GT(peak(l, 9600 + 480), 1e-3f) << "the delay's echoes sound after the note";
  r.set("fxm_slot1", 0);  // nothing else in use: the light path
  l.clear(), rr.clear();
  r.render(48000, l, rr);
  ASSERT_FALSE(r.state().racks_ready);
  const float ended = peak(l, 24000);
  EXPECT_LT(ended, 1e-4f) << "the voice has all but ended";
  r.set("fxm_slot1", 11);
  r.render_scratch(512);  // the racks start afresh in this block, allocating nothing
  {
    AllocationScope scope;
    r.set("fxm_slot1", 0);
    r.render_scratch(512);
    r.set("fxm_slot1", 11);
    r.render_scratch(512);
    EXPECT_EQ(scope.count(), 0u);
  }
  l.clear(), rr.clear();
  r.render(48000, l, rr);
  ASSERT_TRUE(r.state().racks_ready);
  EXPECT_LE(peak(l, 0), ended) << "no echo from before the light path";
  EXPECT_LE(peak(rr, 0), ended);
}

TEST(FullPathBlockSizes, OutputDoesNotDependOnTheBlockSize) {
  const std::size_t total = 3 * 4096;
  for (const Scenario& sc : scenarios()) {
    const std::vector<float> reference = render_in_blocks(sc, 512, total);
    const char* stage = off_grid_stage(sc.name);
    for (std::size_t block : {1u, 7u, 333u, 4096u}) {
      if (stage != nullptr && block == 1) continue;  // slow, and covered by 7
      const std::vector<float> out = render_in_blocks(sc, block, total);
      const bool same = std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)) == 0;
      if (stage == nullptr || block == 4096) {
        EXPECT_TRUE(same) << sc.name << " with blocks of " << block;
        continue;
      }
      // Off the grid: the same sound, not the same bits.
      EXPECT_TRUE(all_finite(out)) << sc.name << ": " << stage;
      const double a = rms(out, 0, out.size()), b = rms(reference, 0, reference.size());
      EXPECT_NEAR(a, b, 0.25 * b) << sc.name << " with blocks of " << block << ": " << stage;
    }
  }
}

// A host's cut off the 16-frame grid splits the grid step it falls in (the Helvix side takes its
// filter control and pitch at each piece's first frame), and nothing else: further cuts on the grid
// lines of the running count change no bit, on the light path as on the full path.
TEST(FullPathBlockSizes, CutsOnTheGridAfterOneOffItChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Vesk58Rig&)> setup;
    bool light;
  };
  const Case cases[] = {
      {"light path, Helvix filter", [](Vesk58Rig& r) { r.set("b_hp_cut", 2000); }, true},
      {"full path, three Helvix slots", [](Vesk58Rig& r) { helvix_three_slots(r, 2); }, false},
      {"full path, patterns", [](Vesk58Rig& r) {
         r.set("a_pat_on", 1);
         r.set("b_pat_on", 1);
       }, false},
  };
  // Both cut at frame 8 of each 512; the second also at frames 16 and 160 (grid lines).
  const std::vector<std::size_t> off_grid{8, 504}, with_grid_lines{8, 8, 144, 352};
  auto render = [](const Case& c, const std::vector<std::size_t>& cuts, bool& light) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    c.setup(rig);
    std::vector<float> l, r;
    rig.render(512, l, r);
    for (double n : {48.0, 55.0, 60.0}) rig.note_on(n, 0.8);
    for (int block = 0; block < 12; ++block) {
      if (block == 6) rig.note_off(55.0);
      for (std::size_t n : cuts) rig.render(n, l, r);
    }
    light = !rig.state().has_mod_matrix;
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  for (const Case& c : cases) {
    bool light_a = false, light_b = false;
    const std::vector<float> a = render(c, off_grid, light_a), b = render(c, with_grid_lines, light_b);
    EXPECT_EQ(light_a, c.light) << c.name;
    EXPECT_GT(rms(a), 1e-3) << c.name;
    ASSERT_EQ(a.size(), b.size()) << c.name;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << c.name;
  }
}

// Under a host's transport an LFO locked to the bar reads the beat at each grid line, so it moves
// through a block as it does from block to block: blocks of 64 and of 2048 frames play the bits of
// 512-frame ones (at a tempo whose beats fall on whole frames' sums exactly, 2^14 frames a beat, the
// beats a host gives add up without rounding). Held to the block's first beat, the LFO moved in
// steps of the host's block.
TEST(FullPathHostClock, ABarLockedLfoMovesThroughTheBlockUnderAHostsTransport) {
  constexpr double kTempo = 175.78125;
  auto play = [](std::size_t block) {
    Vesk58Rig rig(48000.0, 2048, Build::Full);
    rig.set("route_1_src", 7);  // LFO 1 (0 is no source)
    rig.set("route_1_dst", destination_of(rig.state(), "a_f_cutoff"));
    rig.set("mod_1_amount", 0.8);
    rig.set("lfo_1_trig", 2);  // locked to the bar
    rig.set("lfo_1_rate", 5.0);
    rig.note_on(48, 0.8);
    std::vector<float> l, r;
    for (std::size_t t = 0; t < 24 * 512; t += block) {
      rig.state().tempo_bpm = kTempo;
      rig.state().transport_playing = 1;
      rig.state().beat_position = 0.375 + static_cast<double>(t) * kTempo / 60.0 / 48000.0;
      rig.render(block, l, r);
    }
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  const std::vector<float> whole = play(512);
  ASSERT_GT(rms(whole), 1e-3);
  for (std::size_t block : {64u, 2048u}) {
    const std::vector<float> other = play(block);
    ASSERT_EQ(other.size(), whole.size());
    EXPECT_EQ(std::memcmp(other.data(), whole.data(), whole.size() * sizeof(float)), 0) << block;
  }
}

// Through a host's pre-roll an LFO locked to the bar reads no beats into the bar: it starts at its own
// phase and waits there until beat 0, from where it follows the bar.
TEST(FullPathHostClock, ABarLockedLfoWaitsAtItsPhaseThroughAPreRoll) {
  auto phase_at_start = [](double beat) {
    Vesk58Rig rig(48000.0, 2048, Build::Full);
    rig.set("route_1_src", 7);  // LFO 1
    rig.set("route_1_dst", destination_of(rig.state(), "a_f_cutoff"));
    rig.set("mod_1_amount", 0.8);
    rig.set("lfo_1_trig", 2);  // locked to the bar
    rig.set("lfo_1_rate", 5.0);
    rig.note_on(48, 0.8);
    rig.state().tempo_bpm = 120.0;
    rig.state().transport_playing = 1;
    rig.state().beat_position = beat;
    std::vector<float> l, r;
    rig.render(16, l, r);
    EXPECT_EQ(rig.state().voices[0].mod.voice.lfos[0].started, 1);
    return rig.state().voices[0].mod.voice.lfos[0].phase;
  };
  for (double beat : {-4.37, -2.0, -0.37, -1.0 / 24000.0, 0.0}) EXPECT_DOUBLE_EQ(phase_at_start(beat), 0.0) << beat;
  // 0.37 beats at 120 a minute is 0.185 s, 0.925 cycles at 5 Hz.
  EXPECT_NEAR(phase_at_start(0.37), 0.925, 1e-9);
}

// A host that says it plays but gives no tempo gives a position that stands still: the pattern players
// keep their own clock then, as with no host at all, and do not play the same steps every sub-block.
TEST(FullPathHostClock, APlayingHostWithoutATempoLeavesThePatternsOnTheirOwnClock) {
  auto notes_started = [](bool host_playing) {
    Vesk58Rig rig(48000.0, 512, Build::Product);
    rig.set("a_pat_on", 1);
    rig.set("b_pat_on", 1);
    rig.note_on(60);
    std::vector<float> l, r;
    const std::uint64_t before = rig.state().note_counter;
    for (int b = 0; b < 188; ++b) {  // two seconds
      rig.state().tempo_bpm = host_playing ? 0.0 : 120.0;
      rig.state().transport_playing = host_playing ? 1 : 0;
      rig.state().beat_position = host_playing ? 4.0 : std::numeric_limits<double>::quiet_NaN();
      rig.render(512, l, r);
    }
    return rig.state().note_counter - before;
  };
  const std::uint64_t own = notes_started(false);
  ASSERT_GT(own, 2u);
  EXPECT_EQ(notes_started(true), own);
}

// Silence (after a note where no rack rings on), long enough for the racks to sleep, then a note. A
// rig whose values change bits every block (the sign of an unset control's NaN, which every reader
// takes as unset) renders each silent block in full; the plain rig passes them over. Both must leave
// the same output, the same grid clock and the same rack silence records.
TEST(FullPathSilence, PassingOverSilentBlocksLeavesWhatRenderingThemLeaves) {
  struct Run {
    std::vector<float> out;
    std::uint64_t counter = 0;
    std::vector<std::uint32_t> racks;
    std::uint64_t passes = 0;
    std::size_t allocations = 0;  // in silent blocks after the first four
  };
  auto run = [](const Scenario& sc, bool render_every_block) {
    Vesk58Rig rig(48000.0, 512, sc.build);
    sc.setup(rig);
    std::vector<double> values(rig.values().begin(), rig.values().end());
    const auto unset = std::find_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    Run r;
    std::vector<float> left(512), right(512);
    bool counting = false;
    auto block = [&] {
      if (render_every_block) *unset = -*unset;
      AllocationScope scope;
      vesk58_render_block(rig.state(), rig.panel(), values, 512, left.data(), right.data());
      if (counting) r.allocations += scope.count();
      r.out.insert(r.out.end(), left.begin(), left.end());
      r.out.insert(r.out.end(), right.begin(), right.end());
    };
    // The racks' tails ring for about ten seconds: with racks, the silence comes first.
    if (std::string_view(sc.name) != "SendsOn") {
      rig.note_on(sc.notes.front(), 0.8);
      for (int b = 0; b < 10; ++b) block();
      rig.note_off(sc.notes.front());
    }
    for (int b = 0; b < 150; ++b) {
      counting = b >= 4;
      block();
    }
    counting = false;
    r.passes = rig.state().sleep.passes;
    r.counter = rig.state().mod_matrix->sample_counter;
    if (rig.state().racks)
      for (std::size_t k = 0; k < helvix::kRacks; ++k) {
        const helvix::RackSilence& q = rig.state().racks->racks->silence(k);
        r.racks.insert(r.racks.end(), {q.input_silent, q.tail_silent, q.output_silent, q.asleep ? 1u : 0u});
      }
    rig.note_on(sc.notes.back(), 0.8);
    for (int b = 0; b < 40; ++b) block();
    return r;
  };
  // Racks with sends (their tails ring for about ten seconds), no racks, routes from an LFO (which
  // runs on in silence: nothing to pass over), and the light path.
  std::vector<Scenario> cases = scenarios();
  cases.push_back({"Light", Build::Product, [](Vesk58Rig&) {}, {60, 64}});
  for (const Scenario& sc : cases) {
    const std::string_view name = sc.name;
    if (name != "SendsOn" && name != "MonoGlide" && name != "RoutesOn" && name != "Light") continue;
    const Run passed = run(sc, false), rendered = run(sc, true);
    ASSERT_EQ(passed.out.size(), rendered.out.size());
    EXPECT_EQ(std::memcmp(passed.out.data(), rendered.out.data(), passed.out.size() * sizeof(float)), 0) << sc.name;
    EXPECT_EQ(passed.counter, rendered.counter) << sc.name;
    EXPECT_EQ(passed.racks, rendered.racks) << sc.name;
    EXPECT_EQ(rendered.passes, 0u) << sc.name;
    // Passing over a block allocates no more than rendering it: nothing.
    EXPECT_EQ(passed.allocations, 0u) << sc.name;
    EXPECT_EQ(rendered.allocations, 0u) << sc.name;
    // Without routes, the silence is passed over once the racks sleep.
    EXPECT_EQ(passed.passes > 50u, name != "RoutesOn") << sc.name << ": " << passed.passes;
  }
}

// The 64-route render is bit-exact: a hash of the output and of every value each voice's modulation
// writes (its rows and their 16-frame ramps) over held chords, a release and a new note guards it, for
// route sets with per-voice and Sound-wide sources, every curve, own and Helvix destinations, LFO
// shapes, smoothing and polyphony switches; after the first blocks the render allocates nothing. Set
// VESK_REWRITE_REFERENCES=1 to print fresh references when a change is meant to alter the sound.
TEST(FullPathRoutes, SixtyFourRoutesRenderTheirReferenceBits) {
  struct Case {
    const char* name;
    std::function<void(Vesk58Rig&)> setup;
    std::uint64_t reference;
  };
  const auto routes = [](Vesk58Rig& r, int stride, int offset, int sources, bool curves) {
    for (int n = 1; n <= 64; ++n) {
      const std::string k = std::to_string(n);
      r.set("route_" + k + "_src", 3 + (n * stride + offset) % sources);
      r.set("route_" + k + "_dst", 1 + (n * 11 + offset) % 740);
      r.set("mod_" + k + "_amount", n % 3 == 0 ? -0.35 : 0.2);
      if (curves) r.set("route_" + k + "_curve", n % 8);
    }
  };
  const std::vector<Case> cases = {
      {"Scenario", [&](Vesk58Rig& r) { routes(r, 1, 0, 20, false); }, 0xfbe4b2066c99822cull},
      {"CurvesAndShapes",
       [&](Vesk58Rig& r) {
         routes(r, 7, 3, 50, true);
         r.set("lfo_1_shape", 1);
         r.set("lfo_2_shape", 5);
         r.set("lfo_3_smooth", 0.2);
         r.set("lfo_4_poly", 1);
         r.set("lfo_5_fade", 0.3);
         r.set("rnd_1_type", 2);
       },
       0x0b4fdc2ad3dc1806ull},
      {"OwnTargets",
       [&](Vesk58Rig& r) {
         routes(r, 3, 1, 30, true);
         for (int n = 1; n <= 12; ++n)
           set_route(r, n, 3 + n, n % 2 ? "a_f_cutoff" : "b_osc1_fine", n % 2 ? 0.4 : -0.3, n % 8);
       },
       0xa3c17396eab11b05ull},
  };
  for (const Case& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    c.setup(rig);
    for (int i = 0; i < 6; ++i) rig.note_on(48.0 + 3 * i, 0.5 + 0.08 * i);
    std::uint64_t h = 14695981039346656037ULL;
    std::size_t rows = 0, ramps = 0, allocations = 0;
    const auto mix = [&h](float x) { h = (h ^ std::bit_cast<std::uint32_t>(x)) * 1099511628211ULL; };
    for (int b = 0; b < 30; ++b) {
      if (b == 12) rig.note_off(51.0);
      if (b == 20) rig.note_on(70.0, 0.9);
      {
        AllocationScope scope;
        rig.render_scratch(512);
        if (b >= 2) allocations += scope.count();  // the first blocks take the routing
      }
      for (std::size_t i = 0; i < 512; ++i) {
        mix(rig.scratch_left[i]);
        mix(rig.scratch_right[i]);
      }
      const Vesk58State& st = rig.state();
      for (std::size_t v = 0; v < st.voice_count; ++v) {
        const helvix::ModOutput& out = st.voices[v].mod.values;
        for (const std::uint16_t row : out.written) mix(out.values[row]);
        for (const auto& ramp : out.ramps)
          for (const float x : ramp) mix(x);
        rows += out.written.size();
        ramps += out.ramps.size();
      }
    }
    if (rewrite_references()) std::printf("%s routes reference: 0x%016llx\n", c.name, static_cast<unsigned long long>(h));
    EXPECT_EQ(h, c.reference) << c.name << std::hex << " 0x" << h;
    EXPECT_GT(rows, 1000u) << c.name;
    EXPECT_GT(ramps, 100u) << c.name;
    EXPECT_EQ(allocations, 0u) << c.name;
  }
}

TEST(FullPathGrid, AChunkStartingOffTheGridStepsAtTheGridLines) {
  Vesk58Rig rig(48000.0, 512);
  rig.set("vox_mode", 1);
  rig.note_on(60);
  rig.render_scratch(10);
  EXPECT_EQ(rig.state().mod_matrix->sample_counter, 10u);
  rig.render_scratch(40);  // sub-blocks of 6, 16, 16 and 2 frames
  EXPECT_EQ(rig.state().mod_matrix->sample_counter, 50u);
  rig.render_scratch(1000);  // no racks: one chunk of 1000
  EXPECT_EQ(rig.state().mod_matrix->sample_counter, 1050u);
}

TEST(FullPathSwitch, LeavingAndReturningToTheLightPathNeitherClicksNorAllocates) {
  // A polyphony below 16 alone puts the modulation section in use without changing the sound of two
  // notes, so a switch to the full path and back must leave the output bit for bit as the light path
  // renders it.
  auto run = [](bool switching, std::size_t& allocations) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.note_on(60);
    rig.note_on(64);
    std::vector<float> l, r;
    for (int b = 0; b < 30; ++b) {
      if (switching && (b == 5 || b == 20)) rig.set("vox_count", 8);
      if (switching && (b == 10 || b == 25)) rig.set("vox_count", 16);
      AllocationScope scope;
      rig.render(256, l, r);
      allocations += scope.count();  // the test's vectors grow the same in both runs
    }
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  std::size_t a0 = 0, a1 = 0;
  const std::vector<float> light = run(false, a0);
  const std::vector<float> switched = run(true, a1);
  ASSERT_EQ(light.size(), switched.size());
  EXPECT_EQ(std::memcmp(light.data(), switched.data(), light.size() * sizeof(float)), 0);
  EXPECT_EQ(a1, a0) << "switching allocates nothing (the slot compiled its routing when it was built)";
}

TEST(FullPathGlide, MonoGlidesFromTheHeldNoteAndRestsOnTheNew) {
  Vesk58Rig rig(48000.0, 512);
  rig.set("vox_mode", 1);
  rig.set("vox_glide", 0.1);
  rig.note_on(60);
  rig.render_scratch(512);
  rig.note_on(72);
  ASSERT_EQ(rig.state().voice_count, 2u);  // DUAL: one voice per part, both taken over
  rig.render_scratch(512 * 4);              // about 43 ms of a 100 ms glide
  const double mid = rig.state().voices[0].osc.pitch;
  EXPECT_GT(mid, 60.5);
  EXPECT_LT(mid, 71.5);
  for (int b = 0; b < 20; ++b) rig.render_scratch(512);
  EXPECT_EQ(rig.state().voices[0].osc.pitch, 72.0);
  // Releasing the newer key glides back to the held one.
  rig.note_off(72);
  EXPECT_EQ(rig.state().voices[0].note, 60.0);
  rig.render_scratch(512);
  EXPECT_GT(rig.state().voices[0].osc.pitch, 60.0);
  EXPECT_LT(rig.state().voices[0].osc.pitch, 72.0);
}

TEST(FullPathGlide, AGlidingVoiceRestartsItsHelvixSideOnItsNote) {
  // The Helvix side starts on the voice's note, not on where the glide stands (a sample engine picks
  // its zone from that note).
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 0);
  rig.set("a_sub_on", 1);
  rig.set("vox_glide", 0.5);
  rig.note_on(48);
  rig.render_scratch(512);
  rig.note_on(60);
  rig.render_scratch(512);
  const Vesk58State& s = rig.state();
  bool found = false;
  for (std::size_t v = 0; v < s.voice_count; ++v) {
    if (s.voices[v].note != 60.0) continue;
    found = true;
    EXPECT_NE(s.voices[v].osc.pitch, 60.0) << "still gliding";
    EXPECT_EQ(s.helvix->voices[v]->note.note, 60.0f);
    EXPECT_EQ(s.helvix->voices[v]->note.note_id, static_cast<std::uint32_t>(s.voices[v].note_id));
  }
  EXPECT_TRUE(found);
}

TEST(FullPathHelvixSide, ANewVoiceStartsOnASideAsNewWhereAnEndedOneLeftItsState) {
  // The slot's first voice leaves its Helvix side with a running Sub and a filter region holding its
  // feedback; the next voice in that slot starts as in an engine that never played.
  auto rig_for = [] {
    auto rig = std::make_unique<Vesk58Rig>(48000.0, 512, Build::Full);
    rig->set("mode", 0);
    rig->set("a_sub_on", 1);
    rig->set("a_fb_amt", 0.5);
    rig->set("a_hp_cut", 100);
    rig->set("a_aenv_r", 0.0);
    return rig;
  };
  const auto used = rig_for(), fresh = rig_for();
  used->note_on(45);
  for (int b = 0; b < 4; ++b) used->render_scratch(512);
  used->note_off(45);
  for (int b = 0; b < 40 && used->state().voice_count > 0; ++b) used->render_scratch(512);
  ASSERT_EQ(used->state().voice_count, 0u);
  for (const auto& rig : {used.get(), fresh.get()}) {
    rig->note_on(60);
    rig->render_scratch(512);
  }
  const HelvixPart& a = *used->state().helvix->voices[0];
  const HelvixPart& b = *fresh->state().helvix->voices[0];
  EXPECT_EQ(a.sub.osc.phase, b.sub.osc.phase);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(a.region->feedback_memory[c], b.region->feedback_memory[c]) << c;
    EXPECT_EQ(a.region->hp1_state[c][0], b.region->hp1_state[c][0]) << c;
  }
  EXPECT_EQ(used->scratch_left, fresh->scratch_left);
}

TEST(FullPathHelvixAmp, AHelvixVoiceFollowsTheHelvixAmpEnvelopeWhenChosen) {
  // A part on the Helvix path takes the Helvix amp envelope frame by frame, as one on its own
  // oscillators does; with the gate as the amp mode the envelope choice changes nothing.
  auto run = [](double curve, double amp_mode, bool sub) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("vox_count", 15);  // keeps the full path either way
    rig.set("mode", 0);
    if (sub) rig.set("a_sub_on", 1);
    rig.set("a_amp_mode", amp_mode);
    rig.set("a_aenv_curve", curve);
    rig.set("a_aenv_a", 0.2);
    rig.note_on(60);
    std::vector<float> l, r;
    for (int b = 0; b < 8; ++b) rig.render(512, l, r);
    const Vesk58Voice& v = rig.state().voices[0];
    if (curve != 0.0 && amp_mode == 0.0) {
      EXPECT_TRUE(v.osc.has_ext_amp);
      EXPECT_EQ(v.osc.ext_amp, static_cast<double>(v.mod.voice.amp_ramp[15]))
          << "the last frame of the block took the grid step's last ramp value";
    } else {
      EXPECT_FALSE(v.osc.has_ext_amp);
    }
    return l;
  };
  EXPECT_NE(run(0, 0, true), run(1, 0, true)) << "the Helvix path hears the envelope choice";
  EXPECT_NE(run(0, 0, false), run(1, 0, false));
  EXPECT_EQ(run(0, 1, true), run(1, 1, true)) << "the gate alone decides";
}

TEST(FullPathSwitch, AMatrixPutBackInUseStartsAsANewOne) {
  // Full, then light, then full again: the matrix's counters, LFOs and smoothing start over, so the
  // next note sounds as on a voice that never left the light path.
  Vesk58Rig used(48000.0, 512, Build::Full), fresh(48000.0, 512, Build::Full);
  for (Vesk58Rig* rig : {&used, &fresh}) {
    rig->set("mode", 0);
    rig->set("route_1_src", 53);  // the alternate source
    rig->set("route_1_dst", destination_of(rig->state(), "a_f_cutoff"));
    rig->set("lfo_1_rate", 3.0);
    rig->set("a_aenv_r", 0.01);
  }
  used.set("mod_1_amount", 0.5);
  used.note_on(60);
  for (int k = 0; k < 10; ++k) used.render_scratch(512);
  used.note_off(60);
  for (int k = 0; k < 10; ++k) used.render_scratch(512);
  used.set("mod_1_amount", 0.0);
  used.render_scratch(512);
  ASSERT_FALSE(used.state().has_mod_matrix) << "the light path";
  used.set("mod_1_amount", 0.5);
  fresh.set("mod_1_amount", 0.5);
  fresh.state().note_counter = used.state().note_counter;
  used.note_on(64);
  fresh.note_on(64);
  std::vector<float> l, r, l2, r2;
  used.render(512, l, r);
  fresh.render(512, l2, r2);
  const helvix::ModState& a = *used.state().mod_matrix->mod;
  const helvix::ModState& b = *fresh.state().mod_matrix->mod;
  EXPECT_EQ(a.voice_starts, b.voice_starts);
  EXPECT_EQ(a.alternate_counter, b.alternate_counter);
  EXPECT_EQ(used.state().mod_matrix->sample_counter, fresh.state().mod_matrix->sample_counter);
  const std::vector<float> pa(used.state().part_buffers.begin(), used.state().part_buffers.begin() + 512);
  const std::vector<float> pb(fresh.state().part_buffers.begin(), fresh.state().part_buffers.begin() + 512);
  EXPECT_EQ(pa, pb) << "part a's channel bit for bit";
}

// With both parts playing every note, perf.alternate alternates from note to note, and the voices
// the two parts start for one note share its value (each part has a note id of its own).
TEST(FullPathAlternate, BothPartsOfANoteShareItsAlternateAndNotesAlternate) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 1);          // both parts play every note
  rig.set("route_1_src", 53);  // the alternate source
  rig.set("route_1_dst", destination_of(rig.state(), "a_f_cutoff"));
  rig.set("mod_1_amount", 0.5);
  rig.set("a_aenv_r", 0.01);
  rig.set("b_aenv_r", 0.01);
  for (int n = 0; n < 4; ++n) {
    const double note = 60 + n;
    rig.note_on(note);
    rig.render_scratch(64);
    int seen = 0;
    for (std::size_t v = 0; v < rig.state().voice_count; ++v) {
      const Vesk58Voice& voice = rig.state().voices[v];
      if (!voice.osc.gate || voice.note != note) continue;
      ASSERT_TRUE(voice.has_mod);
      EXPECT_EQ(voice.mod.voice.alternate, static_cast<float>(n % 2)) << "note " << n << " part " << voice.part;
      ++seen;
    }
    EXPECT_EQ(seen, 2) << "a voice of each part";
    rig.note_off(note);
    for (int k = 0; k < 20; ++k) rig.render_scratch(512);
  }
}

// Mono in Dual mode: on a key's release both parts fall back to the key still held. That is one note
// to the modulation: its two voices share its alternate and note-random values, and the notes around
// it still alternate (60, 64, back to 60, 67: 0, 1, 0, 1).
TEST(FullPathAlternate, BothPartsOfAFallBackShareItsAlternateAndNotesAlternate) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 1);          // both parts play every note
  rig.set("vox_mode", 1);      // Mono
  rig.set("route_1_src", 53);  // the alternate source
  rig.set("route_1_dst", destination_of(rig.state(), "a_f_cutoff"));
  rig.set("mod_1_amount", 0.5);
  const auto check = [&rig](double note, float alternate, const char* what) {
    std::vector<const Vesk58Voice*> seen;
    for (std::size_t v = 0; v < rig.state().voice_count; ++v) {
      const Vesk58Voice& voice = rig.state().voices[v];
      if (voice.osc.gate && voice.note == note) seen.push_back(&voice);
    }
    ASSERT_EQ(seen.size(), 2u) << what;
    for (const Vesk58Voice* voice : seen) {
      ASSERT_TRUE(voice->has_mod);
      EXPECT_EQ(voice->mod.voice.alternate, alternate) << what << ", part " << voice->part;
    }
    EXPECT_EQ(seen[0]->mod.voice.note_random, seen[1]->mod.voice.note_random) << what;
  };
  rig.note_on(60);
  rig.render_scratch(64);
  check(60, 0.0f, "first note");
  rig.note_on(64);
  rig.render_scratch(64);
  check(64, 1.0f, "second note");
  rig.note_off(64);  // both parts fall back to 60
  rig.render_scratch(64);
  check(60, 0.0f, "fall-back");
  rig.note_on(67);
  rig.render_scratch(64);
  check(67, 1.0f, "note after the fall-back");
}

TEST(FullPathHeldCount, KeyReleaseLowersTheMatrixHeldCount) {
  Vesk58Rig rig(48000.0, 512);
  rig.set("vox_mode", 1);
  rig.set("mode", 0);
  rig.note_on(60);
  rig.render_scratch(64);
  EXPECT_EQ(rig.state().mod_matrix->mod->held_voices, 1);
  rig.note_on(64);  // the Mono voice restarts: still one held voice
  rig.render_scratch(64);
  EXPECT_EQ(rig.state().mod_matrix->mod->held_voices, 1);
  rig.note_off(64);
  rig.note_off(60);
  EXPECT_EQ(rig.state().mod_matrix->mod->held_voices, 0);
}

TEST(FullPathPatterns, PlayersStartAndReleaseTheirPartsVoices) {
  Vesk58Rig rig(48000.0, 512);
  rig.set("mode", 0);
  rig.set("a_pat_on", 1);
  rig.note_on(60);
  rig.note_on(64);
  EXPECT_EQ(rig.state().voice_count, 0u) << "the player takes the keys";
  std::size_t most = 0;
  for (int b = 0; b < 60; ++b) {
    rig.render_scratch(512);
    most = std::max(most, rig.state().voice_count);
  }
  EXPECT_GE(most, 1u);
  // A key release leaves the pattern's voices to the player.
  rig.note_off(60);
  rig.note_off(64);
  for (int b = 0; b < 200; ++b) rig.render_scratch(512);
  EXPECT_EQ(rig.state().voice_count, 0u) << "the player's note offs end every voice";
}

// A key pressed on the light path keeps the split it was routed by, as one pressed on the full path
// does: a pattern switched on later finds it on its part (the split stayed at the last full press's).
TEST(FullPathPatterns, AKeyPressedOnTheLightPathReachesItsPartsPattern) {
  auto pattern_notes = [](bool full_at_press) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 2);    // SPLIT
    rig.set("split", 72);  // 65 plays part b
    if (full_at_press) rig.set("vox_count", 15);  // the full path at the press, the sound the same
    rig.note_on(65);
    rig.render_scratch(256);
    EXPECT_EQ(rig.state().has_mod_matrix, full_at_press);
    rig.set("b_pat_on", 1);
    const std::uint64_t before = rig.state().note_counter;
    for (int k = 0; k < 80; ++k) rig.render_scratch(512);
    return rig.state().note_counter - before;
  };
  const std::uint64_t full = pattern_notes(true);
  EXPECT_GT(full, 0u);
  EXPECT_EQ(pattern_notes(false), full);
}

// In Mono and Legato a key let go moves a sounding voice back to a key still held, but a part whose
// pattern plays leaves its voice to the player: moved to a key the player never plays again, the
// voice kept its gate after every key was up and sounded for ever.
TEST(FullPathPatterns, MonoAndLegatoPlayersVoicesEndWhenTheKeysGoUpOneByOne) {
  for (const double mode : {1.0, 2.0}) {
    for (const double rate : {1.0, 5.0}) {
      Vesk58Rig rig(48000.0, 512);
      rig.set("mode", 0);
      rig.set("vox_mode", mode);
      rig.set("a_pat_on", 1);
      rig.set("a_pat_rate", rate);
      for (const char* k : {"a_aenv_a", "a_aenv_d", "a_aenv_r"}) rig.set(k, 0.001);
      const double keys[] = {48, 55, 60, 64};
      for (const double k : keys) rig.note_on(k);
      for (int b = 0; b < 19; ++b) rig.render_scratch(512);
      ASSERT_GE(rig.state().voice_count, 1u) << "the player plays";
      for (const double k : keys) rig.note_off(k);
      for (int b = 0; b < 200; ++b) rig.render_scratch(512);
      EXPECT_EQ(rig.state().voice_count, 0u) << "vox_mode " << mode << " rate " << rate;
    }
  }
}

// A pattern switched on or off while keys are held or sounding hands voices between the keys and a
// player: each voice still ends once every key is up, whichever of them started it.
TEST(FullPathPatterns, VoicesEndWhenThePatternIsSwitchedAroundTheKeys) {
  struct Case {
    const char* name;
    double octaves;                      // the pattern's octave range (2: it plays a key an octave up)
    std::function<void(Vesk58Rig&)> run;  // from the keys held (the pattern playing) to every key up
    Build build = Build::Product;
  };
  const double keys[] = {60, 64};
  auto render = [](Vesk58Rig& r, int blocks) {
    for (int b = 0; b < blocks; ++b) r.render_scratch(512);
  };
  const Case cases[] = {
      {"off after the keys went up", 1,
       [&](Vesk58Rig& r) {
         for (const double k : keys) r.note_off(k);
         r.set("a_pat_on", 0);
       }},
      {"off while the keys are held, an octave up", 2,
       [&](Vesk58Rig& r) {
         r.set("a_pat_on", 0);
         render(r, 1);
         for (const double k : keys) r.note_off(k);
       }},
      {"on over a key's voice, the key up before a step", 1,
       [&](Vesk58Rig& r) {
         for (const double k : keys) r.note_off(k);
         r.set("a_pat_on", 0);
         render(r, 40);
         r.note_on(67);
         r.set("a_pat_on", 1);
         r.note_off(67);
       }},
      // The player has sounded the chord's first note and queued the second over that key's voice.
      {"on over the keys' voices, a strummed chord let go before its last note", 1,
       [&](Vesk58Rig& r) {
         for (const double k : keys) r.note_off(k);
         r.set("a_pat_on", 0);
         render(r, 40);
         for (const double k : keys) r.note_on(k);
         r.set("a_pat_order", 8);  // Chord
         r.set("a_pat_strum", 0.1);
         r.set("a_pat_on", 1);
         // Until the player takes up the first key's voice (it starts anew: a new note id).
         const std::uint64_t id = r.state().note_counter;
         auto taken = [&] {
           for (std::size_t i = 0; i < r.state().voice_count; ++i)
             if (r.state().voices[i].note == keys[0] && r.state().voices[i].note_id > id) return true;
           return false;
         };
         for (int b = 0; b < 2000 && !taken(); ++b) r.render_scratch(16);
         ASSERT_TRUE(taken());
         for (const double k : keys) r.note_off(k);
       },
       Build::Full},
  };
  for (const Case& c : cases) {
    Vesk58Rig rig(48000.0, 512, c.build);
    rig.set("mode", 0);
    rig.set("a_pat_on", 1);
    rig.set("a_pat_oct", c.octaves);
    for (const char* k : {"a_aenv_a", "a_aenv_d", "a_aenv_r"}) rig.set(k, 0.001);
    for (const double k : keys) rig.note_on(k);
    // On to a moment when the player holds a note (from the top octave of its range).
    auto gated = [&] {
      for (std::size_t i = 0; i < rig.state().voice_count; ++i)
        if (rig.state().voices[i].osc.gate && rig.state().voices[i].note >= 48 + 12 * c.octaves) return true;
      return false;
    };
    for (int b = 0; b < 400 && !gated(); ++b) rig.render_scratch(64);
    ASSERT_TRUE(gated()) << c.name << ": the player plays";
    c.run(rig);
    render(rig, 200);
    EXPECT_EQ(rig.state().voice_count, 0u) << c.name;
  }
}

TEST(ModMatrix, DestinationsAreTheModulatableControls) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  const auto& d = rig.state().mod_matrix->destinations;
  ASSERT_EQ(d.size(), kRouteDestinationCount);
  EXPECT_EQ(d[0].kind, RouteDestination::None);
  std::size_t own = 0, helvix = 0;
  for (const RouteDestination& x : d) {
    own += x.kind == RouteDestination::Own;
    helvix += x.kind == RouteDestination::Helvix;
  }
  EXPECT_EQ(own, 62u);  // 31 per part
  EXPECT_GT(helvix, 400u);
  EXPECT_FALSE(d.back().control.empty()) << "the table fills all 746 positions";
  EXPECT_GT(destination_of(rig.state(), "a_f_cutoff"), 0.0);
  EXPECT_EQ(destination_of(rig.state(), "a_level"), 0.0);
  EXPECT_EQ(destination_of(rig.state(), "mod_1_amount"), 0.0);
}

TEST(ModMatrix, OnlyRoutingChangesRecompileAndOldPlansAreFreedOffTheAudioThread) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  set_route(rig, 1, kSourceLfo1, "a_f_cutoff", 0.5);
  rig.note_on(60);
  rig.render_scratch(64);
  Vesk58ModMatrix& m = *rig.state().mod_matrix;
  const auto compiles = m.compiles;
  rig.set("mod_1_amount", -0.25);
  rig.render_scratch(64);
  EXPECT_EQ(m.compiles, compiles) << "an amount alone";
  EXPECT_EQ(m.amounts[0], -0.25);
  rig.set("route_1_curve", 3);
  rig.render_scratch(64);
  EXPECT_EQ(m.compiles, compiles + 1) << "a curve";
  const std::size_t retired = mod_matrix_reclaim(m);
  EXPECT_GE(retired, 1u);
  EXPECT_EQ(mod_matrix_reclaim(m), 0u);
}

// A routing change while playing: the audio side compiles nothing and keeps the routing in force
// (bit for bit) until the control side answers its request; then the new routing sounds.
TEST(ModMatrix, RoutingChangesAreCompiledOnTheControlSideAndHandedOver) {
  auto make = [] {
    auto rig = std::make_unique<Vesk58Rig>(48000.0, 512, Build::Full);
    rig->set("mode", 0);
    rig->set("lfo_1_rate", 3.0);
    rig->set("mac_m1", 1.0);
    set_route(*rig, 1, kSourceLfo1, "a_f_cutoff", 0.5);
    rig->note_on(60, 0.8);
    for (int b = 0; b < 4; ++b) rig->render_scratch(512);
    return rig;
  };
  const auto changed = make(), kept = make();
  Vesk58Rig& a = *changed;
  Vesk58Rig& b = *kept;
  Vesk58ModMatrix& m = *a.state().mod_matrix;
  const PartSettings base = read_part_settings(a.panel(), a.values(), 0);
  const auto compiles = m.compiles, takes = m.takes;
  const std::uint64_t requests = m.request_seq.load();

  // The routing changes: route 1 now moves osc 1's pitch from the macro, route 2 a Helvix level.
  a.refresh_routing = false;
  a.set("route_1_src", kSourceMacro1);
  a.set("route_1_dst", destination_of(a.state(), "a_osc1_coarse"));
  a.set("route_2_src", kSourceLfo1);
  a.set("route_2_dst", destination_of(a.state(), "a_s1_lvl"));
  a.set("mod_2_amount", 0.3);
  std::size_t allocations = 0;
  for (int blk = 0; blk < 6; ++blk) {
    AllocationScope scope;
    a.render_scratch(512);
    allocations += scope.count();
    b.render_scratch(512);
    ASSERT_TRUE(std::equal(a.scratch_left.begin(), a.scratch_left.begin() + 512, b.scratch_left.begin())) << blk;
    ASSERT_TRUE(std::equal(a.scratch_right.begin(), a.scratch_right.begin() + 512, b.scratch_right.begin())) << blk;
  }
  EXPECT_EQ(allocations, 0u) << "the audio side compiles nothing";
  EXPECT_EQ(m.compiles, compiles);
  EXPECT_EQ(m.takes, takes);
  EXPECT_EQ(m.request_seq.load(), requests + 2) << "one request, posted once";
  EXPECT_EQ(a.state().voices[0].own_settings.osc1_coarse, base.osc1_coarse) << "the old routing is in force";

  // The control side answers the request (the state alone: it reads what the audio side asked for).
  vesk58_mod_refresh(a.state());
  EXPECT_EQ(m.compiles, compiles + 1);
  vesk58_mod_refresh(a.state());
  EXPECT_EQ(m.compiles, compiles + 1) << "an answered request is not compiled again";
  double diff = 0.0, level = 0.0;
  for (int blk = 0; blk < 6; ++blk) {
    AllocationScope scope;
    a.render_scratch(512);
    allocations += scope.count();
    b.render_scratch(512);
    for (std::size_t i = 0; i < 512; ++i) {
      const double d = static_cast<double>(a.scratch_left[i]) - b.scratch_left[i];
      diff += d * d;
      level += static_cast<double>(b.scratch_left[i]) * b.scratch_left[i];
    }
  }
  EXPECT_EQ(allocations, 0u) << "taking the new routing allocates nothing";
  EXPECT_EQ(m.takes, takes + 1);
  EXPECT_GT(level, 0.0);
  EXPECT_GT(std::sqrt(diff / level), 0.1) << "the new routing sounds";
  EXPECT_GT(a.state().voices[0].own_settings.osc1_coarse, base.osc1_coarse);
  EXPECT_EQ(m.entries[1].dst, static_cast<std::uint32_t>(destination_of(a.state(), "a_s1_lvl")));
  EXPECT_EQ(m.mod->plan->route_count, 1u) << "the Helvix route is in the plan";
  EXPECT_EQ(mod_matrix_reclaim(m), 1u) << "the box came back with the replaced plan";
  EXPECT_EQ(m.request_seq.load(), requests + 2) << "the routing in force is the panel's: no new request";

  // Away and back before the control side answers: the stale answer is put in force, the audio side
  // asks again, and the routing ends on the panel's.
  const double coarse = destination_of(a.state(), "a_osc1_coarse");
  a.set("route_1_dst", destination_of(a.state(), "a_f_cutoff"));
  a.render_scratch(512);
  a.set("route_1_dst", coarse);
  a.render_scratch(512);
  for (int round = 0; round < 3; ++round) {
    vesk58_mod_refresh(a.state());
    a.render_scratch(512);
  }
  EXPECT_TRUE(m.entries == mod_routing_entries(a.panel(), a.values()));
  EXPECT_EQ(m.entries[0].dst, static_cast<std::uint32_t>(coarse));
  EXPECT_EQ(m.compiles, compiles + 3) << "the stale routing, then the panel's again";
}

// Own routes on one voice's settings: worked values of the curves, polarity and motion scale.
TEST(ModMatrix, OwnRoutesMoveTheVoicesSettings) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 0);
  // A macro (a unipolar source) gives a bipolar route: at rest 0.5 it moves nothing.
  set_route(rig, 1, kSourceMacro1, "a_osc1_pw", 1.0);
  rig.set("mac_m1", 0.5);
  rig.note_on(60);
  rig.render_scratch(32);
  const Vesk58Voice& v = rig.state().voices[0];
  ASSERT_TRUE(v.has_own_settings);
  const PartSettings base = read_part_settings(rig.panel(), rig.values(), 0);
  EXPECT_EQ(v.own_settings.osc1_pw, base.osc1_pw);
  // At 1 it moves the pulse width by the whole travel (clamped at the top).
  rig.set("mac_m1", 1.0);
  rig.render_scratch(32);
  EXPECT_GT(v.own_settings.osc1_pw, base.osc1_pw);
  EXPECT_EQ(v.own_settings.f_cutoff, base.f_cutoff);

  // A route with amount 0 does nothing.
  set_route(rig, 2, kSourceLfo1, "a_f_cutoff", 0.0);
  rig.render_scratch(32);
  EXPECT_EQ(rig.state().voices[0].own_settings.f_cutoff, base.f_cutoff);

  // qc_motion -1 silences motion routes.
  rig.set("mod_2_amount", 1.0);
  rig.set("lfo_1_rate", 5.0);
  rig.set("qc_motion", -1.0);
  for (int b = 0; b < 8; ++b) {
    rig.render_scratch(512);
    EXPECT_EQ(rig.state().voices[0].own_settings.f_cutoff, base.f_cutoff);
  }
  rig.set("qc_motion", 0.0);
  double lo = 1e9, hi = 0;
  for (int b = 0; b < 40; ++b) {
    rig.render_scratch(512);
    lo = std::min(lo, rig.state().voices[0].own_settings.f_cutoff);
    hi = std::max(hi, rig.state().voices[0].own_settings.f_cutoff);
  }
  EXPECT_LT(lo, base.f_cutoff);
  EXPECT_GT(hi, base.f_cutoff);
}

// The own routes of all the voices worked together give each voice exactly what working it alone
// gives: several routes on one field keep their order, log and linear tapers, key snap and vibrato.
TEST(ModMatrix, OwnRoutesOfAllVoicesTogetherMatchOneVoiceAtATime) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 0);
  rig.set("key_snap", 1);
  rig.set("qc_motion", 0.4);
  set_route(rig, 1, kSourceLfo1, "a_f_cutoff", 0.6);
  set_route(rig, 2, kSourceLfo1, "a_f_cutoff", -0.3, 3);
  set_route(rig, 3, kSourceMacro1, "a_osc1_pw", 0.8);
  set_route(rig, 4, kSourceLfo1, "a_osc1_coarse", 0.2);
  set_route(rig, 5, kSourceLfo1, "b_f_cutoff", 0.5);
  rig.set("mac_m1", 0.9);
  for (const double note : {60.0, 64.0, 67.0, 71.0, 74.0}) {
    rig.note_on(note);
    rig.render_scratch(200);
  }
  Vesk58State& st = rig.state();
  ASSERT_GE(st.voice_count, 5u);
  const PartSettings parts[2] = {read_part_settings(rig.panel(), rig.values(), 0),
                                 read_part_settings(rig.panel(), rig.values(), 1)};
  const VoiceAllocSettings alloc = read_voice_alloc_settings(rig.panel(), rig.values());
  std::array<PartSettings, kMaxVoices> together, alone;
  std::array<double, kMaxVoices> phase_together, phase_alone;
  std::array<OwnRouteVoice, kMaxVoices> all;
  for (std::size_t v = 0; v < st.voice_count; ++v) {
    const Vesk58Voice& voice = st.voices[v];
    phase_together[v] = phase_alone[v] = voice.mod.vibrato_phase;
    all[v] = OwnRouteVoice{&voice.mod.voice, &phase_together[v], static_cast<int>(voice.part), voice.osc.pitch,
                           &together[v]};
  }
  mod_apply_own_routes(*st.mod_matrix, {all.data(), st.voice_count}, parts, alloc);
  std::size_t moved = 0;
  for (std::size_t v = 0; v < st.voice_count; ++v) {
    OwnRouteVoice one = all[v];
    one.vibrato_phase = &phase_alone[v];
    one.out = &alone[v];
    mod_apply_own_routes(*st.mod_matrix, {&one, 1}, parts, alloc);
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    EXPECT_EQ(bits(together[v].f_cutoff), bits(alone[v].f_cutoff)) << v;
    EXPECT_EQ(bits(together[v].osc1_pw), bits(alone[v].osc1_pw)) << v;
    EXPECT_EQ(bits(together[v].osc1_coarse), bits(alone[v].osc1_coarse)) << v;
    EXPECT_EQ(bits(together[v].osc1_fine), bits(alone[v].osc1_fine)) << v;
    EXPECT_EQ(bits(phase_together[v]), bits(phase_alone[v])) << v;
    const PartSettings& set = parts[st.voices[v].part & 1];
    moved += together[v].f_cutoff != set.f_cutoff;
    if (v > 0) {
      EXPECT_NE(together[v].f_cutoff, together[v - 1].f_cutoff) << "voices apart: " << v;
    }
  }
  EXPECT_EQ(moved, st.voice_count) << "every voice's cutoff is routed";
}

TEST(ModMatrix, KeySnapLandsRoutedPitchOnTheScale) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 0);
  rig.set("key_snap", 1);
  rig.set("key_scale", 1);  // Major, root C
  rig.set("key_root", 0);
  set_route(rig, 1, kSourceMacro1, "a_osc1_coarse", 0.0);
  rig.set("mac_m1", 1.0);
  rig.note_on(61);  // C#: off the scale, but nothing is routed yet
  rig.render_scratch(32);
  const Vesk58Voice& v = rig.state().voices[0];
  const PartSettings base = read_part_settings(rig.panel(), rig.values(), 0);
  EXPECT_EQ(v.own_settings.osc1_coarse, base.osc1_coarse) << "no routed change: exactly as set";
  EXPECT_EQ(v.own_settings.osc1_fine, base.osc1_fine);
  static constexpr int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
  for (double amount : {0.03, 0.11, -0.07, 0.2}) {
    rig.set("mod_1_amount", amount);
    rig.render_scratch(32);
    ASSERT_NE(v.own_settings.osc1_coarse, base.osc1_coarse) << amount;
    const double pitch = 61.0 + v.own_settings.osc1_coarse + v.own_settings.osc1_fine / 100.0;
    const int cls = static_cast<int>(std::lround(pitch)) % 12;
    EXPECT_NEAR(pitch, std::round(pitch), 1e-4) << amount;
    EXPECT_NE(std::find(std::begin(kMajor), std::end(kMajor), cls), std::end(kMajor)) << amount << " gives " << pitch;
  }
}

// A block of no frames still ends with the output stage, which removes the voices that have finished,
// also when a rack slot is filled and a block is cut into rack chunks.
TEST(FullPathBlocks, ABlockOfNoFramesRemovesFinishedVoicesWithARackInUse) {
  for (const bool rack : {false, true}) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    if (rack) {
      rig.set("fxa_slot1", 1);
    } else {
      rig.set("mod_1_amount", 0.5);  // the full path without a rack
    }
    rig.set("a_aenv_a", 0.0);
    rig.set("a_aenv_d", 0.0);
    rig.set("a_aenv_s", 0.0);
    std::vector<float> l, r;
    rig.render(512, l, r);
    rig.note_on(60);
    for (int b = 0; b < 200; ++b) rig.render(512, l, r);  // the held note has decayed to nothing
    ASSERT_EQ(rig.state().voice_count, 1u) << "rack " << rack;
    rig.note_off(60);  // its release starts from nothing: the voice has finished
    const std::size_t before = l.size();
    rig.render(0, l, r);
    EXPECT_EQ(l.size(), before);
    EXPECT_EQ(rig.state().voice_count, 0u) << "rack " << rack;
  }
}

}  // namespace
}  // namespace vesk::test
