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

MaterialHandle tone() {
  Recording r;
  r.rate = kRate;
  r.root_note = 57.0f;
  for (int i = 0; i < 48000; ++i) r.samples.push_back(static_cast<float>(std::sin(2 * M_PI * 220.0 * i / kRate)));
  r.loop_range = std::pair<std::uint32_t, std::uint32_t>{0, 48000};
  return material_from_recording(std::move(r), "tone");
}

// The tone with an analysis of 64 harmonics of 110 Hz over 512 frames: the spectral engine's
// largest partial set.
MaterialHandle analysed_tone() {
  auto m = std::make_shared<Material>(*tone());
  auto a = std::make_shared<MaterialAnalysis>();
  std::vector<float> frame(1025, 0.0f);
  for (int h = 1; h <= 64; ++h) {
    a->partials.push_back({110.0f * h, 0.5f / h, 0.1f * h});
    frame[static_cast<std::size_t>(std::lround(110.0 * h * 2048 / kRate))] = 0.5f / h;
  }
  a->spectra.assign(512, frame);
  m->analysis = a;
  return m;
}

void BM_engine_render_block(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  const auto voices = static_cast<std::uint8_t>(state.range(1));
  const auto factor = static_cast<std::uint32_t>(state.range(2));
  const CurveMap curves;
  // The part voice builds granular engines with a 64-grain pool; variant 1 runs the heaviest
  // granular settings (64 grains a voice at quality 2) from a 1024-grain pool.
  const bool heavy = kind == engine_kind::kGranular && state.range(3) == 1;
  EngineConfig config;
  config.grain_cap = kind == engine_kind::kGranular && !heavy ? 64 : 0;
  MaterialHandle material = kind == engine_kind::kSpectral                                      ? analysed_tone()
                         : kind >= engine_kind::kSamplePlay && kind <= engine_kind::kGranular ? tone()
                                                                                              : nullptr;
  auto slot = engine_slot_build(kind, 1, config, std::move(material), curves, 0, 0, kRate);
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
  s.engine.sample.quality = heavy ? 2 : 1;
  s.engine.sample.mode = kind == engine_kind::kGranular ? 1 : kind == engine_kind::kSpectral ? 2 : 0;
  s.engine.sample.grain_limit = 64;
  s.engine.sample.grain_density = heavy ? 200.0f : 100.0f;
  s.engine.sample.grain_size = heavy ? 0.5f : 0.1f;
  s.engine.sample.spray = 0.05f;
  s.engine.sample.mask = 0.5f;
  s.engine.sample.freeze = kind == engine_kind::kSpectral;  // keeps resynthesising instead of running out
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
      b->Args({3, voices, factor, 0});
      b->Args({3, voices, factor, 1});
      b->Args({4, voices, factor, 0});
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
