// The core path's costs as ratios to the block's real time (cost_ratio: processing time / audio time
// of the block; below 1 keeps up): the bridge's sort of a full list of 4096 events, and a block full
// of events (1024 host events, 124 parameters with 24 points each, MIDI-mapped controllers) through
// the test module whose instances carry a core, driven by the project's test host. 48 kHz.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "plugin/core/rt_event.h"
#include "vst3_test_host.h"

namespace {

using namespace vesk::plugin::core;
using namespace vesk::testhost;
namespace abi = vesk::platform::vst3;

constexpr double kRate = 48000;

void report(benchmark::State& state, int frames) {
  const double audio = static_cast<double>(state.iterations()) * frames / kRate;
  state.counters["cost_ratio"] = benchmark::Counter(audio, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 4096 events of every kind at scattered offsets, sorted as the bridge sorts a full block (the copy
// back from the unsorted list is part of the cost); the ratio is to a block of `frames`.
void BM_SortEvents4096(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<RtEvent> pristine(4096);
  for (std::uint32_t i = 0; i < pristine.size(); ++i) {
    pristine[i].kind = static_cast<std::uint8_t>((i * 7) % 12);
    pristine[i].offset = (i * 2654435761u) % static_cast<std::uint32_t>(frames);
  }
  std::vector<RtEvent> events(pristine.size()), scratch(pristine.size());
  for (auto _ : state) {
    events = pristine;
    sort_events(events.data(), events.size(), scratch.data(), scratch.size());
    benchmark::DoNotOptimize(events.data());
  }
  report(state, frames);
}
BENCHMARK(BM_SortEvents4096)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_CoreBlockFullOfEvents(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  if (built_core_bundle_path().empty()) {
    state.SkipWithError("no core test module in this build");
    return;
  }
  auto module = LoadedModule::load(built_core_bundle_path());
  std::unique_ptr<Instance> inst = module ? Instance::create(*module) : nullptr;
  if (!inst || !inst->prepare(kRate, frames)) {
    state.SkipWithError("the core test module did not load");
    return;
  }
  std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
  auto& events = inst->block_events();
  auto& points = inst->block_points();
  for (int k = 0; k < 512; ++k) {
    const auto pitch = static_cast<std::int16_t>(24 + k % 96);
    events.push_back({(k * 7) % frames, abi::kNoteOnEvent, pitch, 0.7f});
    events.push_back({(k * 7 + 3) % frames, abi::kNoteOffEvent, pitch, 0.0f});
  }
  for (abi::ParamID id = 0; id < 124; ++id) {
    for (int p = 0; p < 24; ++p) points.push_back({id, (p * frames) / 24, ((id + p) % 10) / 10.0});
  }
  for (std::uint32_t ch = 0; ch < 16; ++ch) {
    for (int p = 0; p < 8; ++p) points.push_back({0x40000000u + ch * 130 + 1, (p * frames) / 8, p / 8.0});
  }
  for (auto _ : state) {
    inst->process_prepared(left.data(), right.data(), frames);
    benchmark::DoNotOptimize(left.data());
  }
  report(state, frames);
}
BENCHMARK(BM_CoreBlockFullOfEvents)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
