// Render cost of the product voice's default patch at 48 kHz in 512-frame blocks, as a ratio to real
// time, with 1, 8 and 16 voices sounding, and the 99.9th-percentile block time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/controls/vesk58_controls.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace {

namespace v = vesk::engine::vesk58;
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr std::uint32_t kProductFeatures = (1u << 6) | (1u << 8);

struct Rig {
  vesk::engine::ControlTable table;
  std::vector<std::string_view> off;
  v::Vesk58Slot slot;
  std::vector<double> values;
  std::vector<float> left, right;

  Rig() : table(build()), slot(make()), values(table.size(), std::numeric_limits<double>::quiet_NaN()) {
    v::vesk58_prepare(*slot.state, kRate, kBlock);
    left.assign(kBlock, 0.0f);
    right.assign(kBlock, 0.0f);
  }
  static vesk::engine::ControlTable build() {
    std::vector<vesk::engine::ControlSpec> controls;
    vesk::engine::vesk58_controls(controls, kProductFeatures);
    return vesk::engine::ControlTable(std::move(controls));
  }
  v::Vesk58Slot make() {
    for (const auto& [key, feature] : vesk::engine::vesk58_control_pages(vesk::engine::vesk58_gate_table(),
                                                                         kProductFeatures))
      off.push_back(key);
    return v::vesk58_slot_new(table, off);
  }
};

// The default patch is DUAL, so every note sounds on both parts: n voices take n / 2 notes (one note
// on part a alone in SINGLE mode for a single voice).
void play_notes(Rig& rig, int voices) {
  if (voices == 1) rig.values[static_cast<std::size_t>(v::Vesk58Panel::index_of(rig.table, "mode"))] = 0.0;
  for (int i = 0; i < std::max(1, voices / 2); ++i)
    v::vesk58_refresh(*rig.slot.state, rig.slot.panel, rig.values, 48.0 + 3 * i, kRate);
}

void BM_Vesk58DefaultPatch(benchmark::State& st) {
  const auto voices = static_cast<int>(st.range(0));
  Rig rig;
  play_notes(rig, voices);
  // Past the first second, when the idle send effects have gone to sleep: the steady state.
  for (int i = 0; i < 200; ++i)
    v::vesk58_render_block(*rig.slot.state, rig.slot.panel, rig.values, kBlock, rig.left.data(), rig.right.data());
  std::vector<double> block_ns;
  block_ns.reserve(1 << 16);
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    v::vesk58_render_block(*rig.slot.state, rig.slot.panel, rig.values, kBlock, rig.left.data(), rig.right.data());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rig.left.data());
    if (block_ns.size() < block_ns.capacity()) block_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  st.counters["voices"] = static_cast<double>(v::vesk58_voices_active(*rig.slot.state));
  const double block_seconds = static_cast<double>(kBlock) / kRate;
  st.counters["x_realtime"] = benchmark::Counter(block_seconds * static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate);
  if (!block_ns.empty()) {
    std::sort(block_ns.begin(), block_ns.end());
    const std::size_t at = std::min(block_ns.size() - 1, static_cast<std::size_t>(block_ns.size() * 0.999));
    st.counters["p999_block_us"] = block_ns[at] / 1000.0;
  }
}
BENCHMARK(BM_Vesk58DefaultPatch)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The first second of the notes, again and again: envelopes still moving, so the filters' coefficients
// are remade every frame (the held chord above settles after about 2.5 s and reuses them).
void BM_Vesk58DefaultPatchFirstSecond(benchmark::State& st) {
  const auto voices = static_cast<int>(st.range(0));
  auto rig = std::make_unique<Rig>();
  play_notes(*rig, voices);
  std::size_t blocks = 0;
  for (auto _ : st) {
    if (++blocks % 94 == 0) {  // about one second at 48 kHz
      st.PauseTiming();
      rig = std::make_unique<Rig>();
      play_notes(*rig, voices);
      st.ResumeTiming();
    }
    v::vesk58_render_block(*rig->slot.state, rig->slot.panel, rig->values, kBlock, rig->left.data(), rig->right.data());
    benchmark::DoNotOptimize(rig->left.data());
  }
  const double block_seconds = static_cast<double>(kBlock) / kRate;
  st.counters["x_realtime"] = benchmark::Counter(block_seconds * static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vesk58DefaultPatchFirstSecond)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
