// Building the product's engine from its documents, and one panel.set through the command entry.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"

namespace {

using vesk::engine::Engine;

// Resident memory in kilobytes (0 where /proc is not available).
double resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0.0;
}

void BM_EngineFromDocuments(benchmark::State& state) {
  for (auto _ : state) {
    auto engine = vesk::engine::engine_from_embedded_documents();
    benchmark::DoNotOptimize(engine);
  }
  state.SetLabel("goal: at most 30 ms");
}
BENCHMARK(BM_EngineFromDocuments)->Unit(benchmark::kMillisecond);

std::string panel_set(std::size_t i) {
  return R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":)" + std::to_string(i % 7) + "}}";
}

void BM_ApplyCommandJsonPanelSet(benchmark::State& state) {
  Engine engine = vesk::engine::engine_from_embedded_documents().value();
  const auto host = vesk::engine::host_participant();
  const std::string texts[] = {panel_set(0), panel_set(1), panel_set(2), panel_set(3)};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vesk::engine::apply_command_json(engine, texts[i++ & 3], host));
}
BENCHMARK(BM_ApplyCommandJsonPanelSet)->Unit(benchmark::kMicrosecond);

// One million panel.set commands: the resident memory after the first 100,000 and at the end.
void BM_MillionPanelSetsMemory(benchmark::State& state) {
  for (auto _ : state) {
    Engine engine = vesk::engine::engine_from_embedded_documents().value();
    const auto host = vesk::engine::host_participant();
    double early = 0.0;
    for (std::size_t i = 0; i < 1000000; ++i) {
      benchmark::DoNotOptimize(vesk::engine::apply_command_json(engine, panel_set(i), host));
      if (i == 100000) early = resident_kb();
    }
    state.counters["rss_kb_at_100k"] = early;
    state.counters["rss_kb_at_1m"] = resident_kb();
    state.counters["journal"] = static_cast<double>(engine.instance.store.store.journal().size());
  }
}
BENCHMARK(BM_MillionPanelSetsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ClassifyModulesAfter20kCommands(benchmark::State& state) {
  Engine engine = vesk::engine::engine_from_embedded_documents().value();
  const auto host = vesk::engine::host_participant();
  for (std::size_t i = 0; i < 20000; ++i) (void)vesk::engine::apply_command_json(engine, panel_set(i), host);
  for (auto _ : state) benchmark::DoNotOptimize(vesk::engine::classify_modules(engine.instance));
}
BENCHMARK(BM_ClassifyModulesAfter20kCommands)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
