// The plug-in's block, driven through the built bundle by the project's test hosts, the VST3 process
// call and the Audio Unit Render side by side: cost as a ratio to real time (cost_ratio: processing
// time / audio time; below 1 keeps up) at 48 kHz and 512-frame blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "au_test_host.h"
#include "vst3_test_host.h"

namespace {

using namespace vesk::testhost;
namespace abi = vesk::platform::vst3;

constexpr double kRate = 48000;
constexpr int kFrames = 512;

struct Rig {
  std::unique_ptr<LoadedModule> module = LoadedModule::load(built_bundle_path());
  std::unique_ptr<Instance> inst;
  std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
  Rig() {
    if (module) inst = Instance::create(*module);
    if (inst) inst->prepare(kRate, kFrames);
  }
};

void report(benchmark::State& state) {
  const double audio = static_cast<double>(state.iterations()) * kFrames / kRate;
  state.counters["cost_ratio"] = benchmark::Counter(audio, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eight held keys in the default DUAL mode: 16 voices of the default patch.
// Loads the bundle and holds eight keys; false (and the benchmark skipped) when the bundle did not load.
bool start_chord(benchmark::State& state, Rig& rig) {
  if (!rig.inst) {
    state.SkipWithError("the bundle did not load");
    return false;
  }
  std::vector<NoteEvent> chord;
  for (int k = 0; k < 8; ++k) chord.push_back({0, abi::kNoteOnEvent, static_cast<std::int16_t>(48 + 3 * k), 0.8f});
  rig.inst->process(rig.left.data(), rig.right.data(), kFrames, chord);
  return true;
}

void BM_Process16Voices(benchmark::State& state) {
  Rig rig;
  if (!start_chord(state, rig)) return;
  rig.inst->block_events().clear();
  rig.inst->block_points().clear();
  for (auto _ : state) {
    rig.inst->process_prepared(rig.left.data(), rig.right.data(), kFrames);
    benchmark::DoNotOptimize(rig.left.data());
  }
  report(state);
}
BENCHMARK(BM_Process16Voices)->Unit(benchmark::kMicrosecond);

// The same chord through the Audio Unit: eight MIDI note ons, Render of the held 16 voices.
void BM_AuRender16Voices(benchmark::State& state) {
  std::unique_ptr<AuModule> module = AuModule::load(built_bundle_path());
  std::unique_ptr<AuUnit> unit = module ? AuUnit::open(*module) : nullptr;
  if (!unit || unit->prepare(kRate, kFrames) != vesk::platform::au::kNoErr) {
    state.SkipWithError("the bundle did not load as an Audio Unit");
    return;
  }
  std::vector<float> left(kFrames), right(kFrames);
  for (std::uint32_t k = 0; k < 8; ++k) unit->midi(0x90, 48 + 3 * k, 102);
  unit->render(left.data(), right.data(), kFrames);
  for (auto _ : state) {
    unit->render(left.data(), right.data(), kFrames);
    benchmark::DoNotOptimize(left.data());
  }
  report(state);
}
BENCHMARK(BM_AuRender16Voices)->Unit(benchmark::kMicrosecond);

// The same with all 124 parameters changing and 64 MIDI events in every block; with `still` the
// parameters are set once to the storm's first values and stay there while the same events arrive, so
// the difference of the two is what the changes cost (the control path) on top of the same sound.
// Every parameter moves every block, but the settings stay what the still twin holds: a continuous
// parameter steps between 0.450 and 0.452 (a change the control path carries in full, the DSP plays at
// the same cost), a stepped one (a switch, a choice) moves inside its step. A switch flipping every
// block would wake or silence DSP (sends, patterns, a muted part) the still twin does not pay for.
void storm(benchmark::State& state, bool still) {
  Rig rig;
  if (!start_chord(state, rig)) return;
  std::vector<std::int32_t> steps(124, 0);
  abi::IEditController* controller = rig.inst->controller();
  for (abi::ParamID id = 0; id < 124; ++id) {
    abi::ParameterInfo info{};
    if (controller->vtbl->getParameterInfo(controller, static_cast<std::int32_t>(id), &info) == abi::kResultOk)
      steps[id] = info.stepCount;
  }
  // Block b's value of parameter id.
  const auto value = [&](abi::ParamID id, std::int64_t b) {
    // Keep the chord sounding: the voice count, MIDI and trim stay where they are.
    if (id == 118 || id == 119 || id == 121) return 1.0;
    const bool low = (b + id) % 2 == 0;
    if (steps[id] <= 0) return low ? 0.450 : 0.452;
    const double n = steps[id], step = std::round(0.45 * n);
    return std::clamp((step + (low ? -0.2 : 0.2)) / n, 0.0, 1.0);
  };
  auto& events = rig.inst->block_events();
  auto& points = rig.inst->block_points();
  std::int64_t block = 0;
  for (auto _ : state) {
    state.PauseTiming();
    events.clear();
    points.clear();
    for (int k = 0; k < 32; ++k) {
      const auto pitch = static_cast<std::int16_t>(72 + (k % 12));
      events.push_back({k * 16, abi::kNoteOnEvent, pitch, 0.7f});
      events.push_back({k * 16 + 8, abi::kNoteOffEvent, pitch, 0.0f});
    }
    for (abi::ParamID id = 0; id < 124 && (!still || block == 0); ++id) points.push_back({id, 0, value(id, block)});
    ++block;
    state.ResumeTiming();
    rig.inst->process_prepared(rig.left.data(), rig.right.data(), kFrames);
    benchmark::DoNotOptimize(rig.left.data());
  }
  report(state);
}
void BM_Process16VoicesAllParamsAnd64Events(benchmark::State& state) { storm(state, false); }
BENCHMARK(BM_Process16VoicesAllParamsAnd64Events)->Unit(benchmark::kMicrosecond);
void BM_Process16VoicesStillParamsAnd64Events(benchmark::State& state) { storm(state, true); }
BENCHMARK(BM_Process16VoicesStillParamsAnd64Events)->Unit(benchmark::kMicrosecond);

// The held chord under an expressive controller's stream: 256 mod-wheel moves a block, which the voice
// does not read (they cost their conversion, not a render call each).
void BM_Process16VoicesAnd256ControllerEvents(benchmark::State& state) {
  Rig rig;
  if (!start_chord(state, rig)) return;
  auto& events = rig.inst->block_events();
  for (auto _ : state) {
    state.PauseTiming();
    events.clear();
    for (int k = 0; k < 256; ++k) {
      NoteEvent e;
      e.offset = 2 * k;
      e.type = abi::kLegacyMidiCcOutEvent;
      e.controller = 1;
      e.value = static_cast<std::int8_t>(k % 128);
      events.push_back(e);
    }
    state.ResumeTiming();
    rig.inst->process_prepared(rig.left.data(), rig.right.data(), kFrames);
    benchmark::DoNotOptimize(rig.left.data());
  }
  report(state);
}
BENCHMARK(BM_Process16VoicesAnd256ControllerEvents)->Unit(benchmark::kMicrosecond);

// No note sounding: what a silent block costs through the bundle.
void BM_ProcessSilence(benchmark::State& state) {
  Rig rig;
  if (!rig.inst) {
    state.SkipWithError("the bundle did not load");
    return;
  }
  for (int i = 0; i < 400; ++i) rig.inst->process_prepared(rig.left.data(), rig.right.data(), kFrames);
  for (auto _ : state) {
    rig.inst->process_prepared(rig.left.data(), rig.right.data(), kFrames);
    benchmark::DoNotOptimize(rig.left.data());
  }
  report(state);
}
BENCHMARK(BM_ProcessSilence)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
