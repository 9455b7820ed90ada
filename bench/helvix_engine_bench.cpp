// Cost of the Helvix sound engines: engine_render_block for each engine kind at 1 and 8 unison
// voices and oversampling factors 1, 2 and 4 (one 16-sample chunk per iteration), and the start-up
// cost of the shared tables (band-limited steps, the built-in wavetable). rt_ratio is the share
// of real time at 48 kHz for one slot of one note.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "helvix/engines/blep_table.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/engines/wavetable_engine.h"

namespace {

using namespace vesk::helvix;

constexpr float kRate = 48000.0f;

MaterialRef tone() {
  Recording r;
  r.rate = kRate;
  r.root_note = 57.0f;
  for (int i = 0; i < 48000; ++i) r.samples.push_back(static_cast<float>(std::sin(2 * M_PI * 220.0 * i / kRate)));
  r.loop_range = std::pair<std::uint32_t, std::uint32_t>{0, 48000};
  return material_from_recording(std::move(r), "tone");
}

void BM_engine_render_block(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  const auto voices = static_cast<std::uint8_t>(state.range(1));
  const auto factor = static_cast<std::uint32_t>(state.range(2));
  const CurveMap curves;
  auto slot = engine_slot_build(kind, 1, EngineConfig{}, kind == engine_kind::kSamplePlay ? tone() : nullptr, curves,
                                0, 0, kRate);
  NoteStart note;
  note.note = 57.0f;
  note.seed = note_seed_word(3);
  engine_slot_reset(*slot, note);
  SlotParams s;
  s.level = 1.0f;
  s.factor_code = factor;
  s.unison.voices = voices;
  s.unison.detune = 10.0f;
  s.unison.spread = 0.5f;
  s.engine.tag = kind == engine_kind::kAnalogue ? engine_family::kAnalogue
                 : kind == engine_kind::kWavetable ? engine_family::kWavetable
                 : kind == engine_kind::kHarmonic  ? engine_family::kHarmonic
                 : kind == engine_kind::kModal     ? engine_family::kModal
                                                   : engine_family::kSample;
  s.engine.modal.voices = voices;
  s.engine.modal.modes = 64;
  s.engine.modal.exciter = 1;
  s.engine.harmonic.voices = voices;
  s.engine.harmonic.quality = 1;
  s.engine.harmonic.limit = 512;
  s.engine.analogue.model = static_cast<std::uint8_t>(state.range(3));
  s.engine.analogue.voices = voices;
  s.engine.wavetable.voices = voices;
  s.engine.wavetable.position = 100.0f;
  s.engine.wavetable.quality = 1;
  s.engine.sample.voices = voices;
  s.engine.sample.loop = 1;
  s.engine.sample.quality = 1;
  PitchTrack pitch;
  pitch.start = pitch.end = -12.0f;
  SlotOutput out;
  for (auto _ : state) {
    engine_render_block(*slot, s, pitch, {}, 16, out);
    benchmark::DoNotOptimize(out.left[0]);
  }
  state.counters["rt_ratio"] = benchmark::Counter(16.0 / kRate, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void engine_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "voices", "factor", "model"});
  for (int factor : {1, 2, 4})
    for (int voices : {1, 8}) {
      for (int model : {0, 1, 2}) b->Args({0, voices, factor, model});
      b->Args({1, voices, factor, 0});
      b->Args({2, voices, factor, 0});
      b->Args({5, voices, factor, 0});
      b->Args({6, voices, factor, 0});
    }
}
BENCHMARK(BM_engine_render_block)->Apply(engine_args);

void BM_blep_table_build(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(blep_table_build());
}
BENCHMARK(BM_blep_table_build)->Unit(benchmark::kMillisecond);

void BM_default_wavetable_build(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(default_wavetable_build(256));
}
BENCHMARK(BM_default_wavetable_build)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
