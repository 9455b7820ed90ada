// Cost of the keyboard voices the engine drives, at 48 kHz:
//   BM_KeyboardDesign/<design>/<keys>: one 512-frame block of a design built from its test fixture
//                      through engine_from_documents, with 1 or 8 keys held (16 for the designs with
//                      that many voices; a design with fewer sounds as many as it has: "voices"), as a
//                      ratio to real time ("rt_cost": seconds of work per second of audio). Two
//                      variants set controls first: the Belvo's and the Durvel's unison (eight voices
//                      a key; the stack a second key lets go rings on, so two keys sound sixteen) and
//                      the Lindqar in its double oscillator mode with every part layered.
//   BM_OvriskTapeLoop: the tape loop recording, looping and reversed over a 512-sample block
//                      ("ns_per_sample").
//   BM_VarnikSequencerEvents: one block of the recording sequencer playing 8 tracks of 64 notes each
//                      with the click on, as a ratio to real time ("rt_cost": seconds of work per
//                      second of audio), for 64, 512 and 1024 frames.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "design_fixtures.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/render/control_set.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "engine/voices/ovrisk/ovrisk_tape_loop.h"
#include "engine/voices/varnik/varnik_sequencer.h"

namespace {

using namespace vesk::engine;

constexpr double kRate = 48000.0;

// A design by its fixture's name, the controls set before the keys, and the most keys to measure.
struct BenchDesign {
  const char* name;
  const char* fixture;
  std::vector<std::pair<const char*, double>> settings;
  int most_keys;
};

const std::vector<BenchDesign>& designs() {
  static const std::vector<BenchDesign> d = {
      {"durvel", "durvel", {}, 8},
      {"durvel unison", "durvel", {{"voice_assign", 2}, {"upper.env1_r", 20}, {"upper.env2_r", 20}}, 2},
      {"yavrik", "yavrik", {}, 8},
      {"tassik", "tassik", {}, 8},
      {"parsek", "parsek", {}, 8},
      {"sub-oscillator", "sub-oscillator", {}, 8},
      {"second oscillator, digital path", "second oscillator, digital path", {}, 8},
      {"partials", "partials", {}, 8},
      {"gorrin", "gorrin", {}, 8},
      {"ulvet", "ulvet", {}, 16},
      {"pelloran", "pelloran", {}, 16},
      {"ovrisk", "ovrisk", {}, 8},
      {"kestro", "kestro", {}, 16},
      {"fyrnel", "fyrnel", {}, 8},
      {"lindqar", "lindqar", {}, 16},
      {"lindqar double layered", "lindqar", {{"layer", 1}, {"t1.osc_mode", 1}, {"t2.osc_mode", 1}}, 16},
      {"varnik", "varnik", {}, 8},
      {"belvo", "belvo", {}, 16},
      {"belvo unison", "belvo", {{"voice_mode", 2}, {"aeg_r", 20}}, 2},
      {"hollin", "hollin", {}, 8},
      {"fennok", "fennok", {}, 16},
      {"nalvi", "nalvi", {{"key_mode", 0}}, 8},
      {"morvah", "morvah", {}, 8},
      {"orlem", "orlem", {}, 8},
      {"zelto", "zelto", {}, 8},
      {"mosvar", "mosvar", {}, 8},
  };
  return d;
}

void BM_KeyboardDesign(benchmark::State& state, const BenchDesign* design) {
  const test::DesignFixture& f = test::design_fixture(design->fixture);
  vesk::Result<Engine> built = engine_from_documents(f.netlist, f.manual, f.modules);
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  Engine& e = *built;
  set_sample_rate(e, kRate);
  for (const auto& [key, value] : design->settings) engine_control_set(e, engine_control_index(e, key), value);
  const auto keys = static_cast<int>(state.range(0));
  std::vector<float> block(512);
  for (int k = 0; k < keys; ++k) {  // a block between keys, so that a voice a key lets go has sounded
    note_on_entry(e, false, 48.0 + 3.0 * k, kRate);
    render_block(e, block);
  }
  for (int k = 0; k < 8; ++k) render_block(e, block);
  for (auto _ : state) {
    render_block(e, block);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["voices"] = static_cast<double>(voices_active(e));
  state.counters["rt_cost"] = benchmark::Counter(static_cast<double>(block.size()) / kRate,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const BenchDesign& d : designs()) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_KeyboardDesign/") + d.name).c_str(), BM_KeyboardDesign, &d);
    b->Arg(1);
    if (d.most_keys >= 8) b->Arg(8);
    if (d.most_keys >= 16 || d.most_keys == 2) b->Arg(d.most_keys);
  }
  return true;
}();

void BM_OvriskTapeLoop(benchmark::State& state) {
  OvriskTape tape;
  ovrisk_tape_reserve(tape, kRate);
  std::vector<float> in(512), block(512);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.3f * static_cast<float>(std::sin(0.03 * static_cast<double>(k)));
  for (auto _ : state) {
    block = in;
    ovrisk_tape_loop(tape, block, {.record = true, .loop = true, .shift = true}, kRate, 120.0);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(block.size()) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_OvriskTapeLoop);

void BM_VarnikSequencerEvents(benchmark::State& state) {
  const auto frames = static_cast<std::uint64_t>(state.range(0));
  VarnikSequencer s;
  varnik_reserve(s);
  for (std::size_t tr = 0; tr < kVarnikTracks; ++tr) {
    s.tracks[tr].layer_starts = {0};
    for (int k = 0; k < 64; ++k)
      s.tracks[tr].notes.push_back({0.25 * k, 0.25 * k + 0.2, static_cast<std::uint8_t>(36 + (k * 7 + tr) % 48)});
  }
  TransportControls t;
  t.tempo = 120.0;
  t.play = true;
  t.loop = true;
  t.click = 0.5;
  std::size_t events = 0;
  for (auto _ : state) {
    events += varnik_sequencer_events(s, frames, t, kRate).size();
    benchmark::DoNotOptimize(events);
  }
  state.counters["rt_cost"] = benchmark::Counter(static_cast<double>(frames) / kRate,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_VarnikSequencerEvents)->Arg(64)->Arg(512)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
