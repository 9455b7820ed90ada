// Cost of the effect units (ns per stereo sample) and racks (awake and asleep), and the worst
// 16-sample chunk of the convolution unit with a 2 s impulse, whose largest transforms land on
// one sample every 4096; and the delay's pair reads alone (seven spots of two long lines, 16 samples a call).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "helvix/fx/convolution_unit.h"
#include "helvix/fx/fx_racks.h"
#include "helvix/fx/fx_unit.h"
#include "helvix/fx/unit_factory.h"
#include "helvix/params/param_table.h"

namespace {

using namespace vesk::helvix;

struct Values {
  std::vector<float> base, modulated;
  Values() {
    for (const HelvixParamRow& row : helvix_param_table().rows()) base.push_back(static_cast<float>(row.default_value));
  }
  void set(std::string_view key, float v) { base[helvix_param_table().index_of(key).index] = v; }
  BlockValues values() const { return {base, modulated}; }
};

// Speed as a multiple of real time at 48 kHz, for `samples` an iteration.
void report_realtime(benchmark::State& state, std::size_t samples) {
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(samples) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Unit(benchmark::State& state) {
  const auto slot = static_cast<std::size_t>(state.range(0));
  Values v;
  auto unit = fx_unit_new(slot, helvix_param_table(), nullptr, 48000.0f);
  // A fresh noise chunk every time would time the generator; a stored second of noise is cycled.
  std::vector<float> source(48000);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (float& x : source) x = noise(rng);
  std::vector<float> l(16), r(16);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 16, l.begin());
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 16, r.begin());
    at = (at + 16) % source.size();
    unit->process(v.values(), UnitContext{}, l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.SetLabel(std::string(kRackUnitIds[slot]));
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  report_realtime(state, 16);
}
BENCHMARK(BM_Unit)->DenseRange(0, 24);

void BM_Racks(benchmark::State& state) {
  const bool awake = state.range(0) != 0;
  Values v;
  v.set("fxa.slot1", 9);   // verb1
  v.set("fxm.slot1", 11);  // delay1
  v.set("fxm.slot2", 3);   // comp1
  FxRacks racks(helvix_param_table(), nullptr, 48000.0f);
  racks.refresh_order(v.values());
  std::vector<float> l(512, 0.0f), r(512, 0.0f);
  const UnitContext ctx{48000.0f, 120.0f, 1};
  for (int i = 0; i < 400; ++i) {
    for (std::uint8_t rack : {0, 3}) racks.process(rack, v.values(), ctx, l, r);
  }
  for (auto _ : state) {
    if (awake) std::fill(l.begin(), l.end(), 0.1f);
    racks.process(0, v.values(), ctx, l, r);
    racks.process(3, v.values(), ctx, l, r);
    if (!awake) std::fill(l.begin(), l.end(), 0.0f);
  }
  state.SetLabel(awake ? "awake" : "asleep");
  report_realtime(state, 512);
}
BENCHMARK(BM_Racks)->Arg(1)->Arg(0);

void BM_ConvolutionWorstChunk(benchmark::State& state) {
  auto impulse = std::make_shared<ImpulseResponse>();
  impulse->left.resize(96000);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& x : impulse->left) x = noise(rng);
  Values v;
  v.set("conv1.mix", 1.0f);
  auto unit = convolve_unit_build("conv1", helvix_param_table(), impulse, 48000.0f);
  std::vector<float> l(16, 0.1f), r(16, 0.1f);
  double worst = 0, total = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    for (int c = 0; c < 256; ++c) {  // 4096 samples: one of each block class
      const auto start = std::chrono::steady_clock::now();
      unit->process(v.values(), UnitContext{}, l, r);
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      worst = std::max(worst, ns);
      total += ns;
      ++chunks;
    }
  }
  state.counters["worst_chunk_us"] = worst / 1000.0;
  state.counters["mean_chunk_us"] = total / static_cast<double>(chunks) / 1000.0;
  state.counters["chunk_budget_us"] = 16.0 / 48000.0 * 1e6;
}
BENCHMARK(BM_ConvolutionWorstChunk)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_TapReadPair(benchmark::State& state) {
  constexpr std::size_t kSpots = 7, kCount = 16, kLength = 96300;
  std::array<TapRing, 2> lines = {tap_ring_new(kLength), tap_ring_new(kLength)};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (TapRing& line : lines) {
    for (float& x : line.samples) x = noise(rng);
  }
  const TapRing* const both[2] = {&lines[0], &lines[1]};
  // Spots as the delay's default taps lay them (spot by spot), a slow sweep on top.
  const double parts[kSpots] = {18000.0, 4500.0, 9000.0, 18000.0, 27000.0, 36000.0, 54000.0};
  std::vector<double> spots(kSpots * kCount);
  std::vector<float> got(2 * kSpots * kCount);
  // The sweep from a stored cycle (a sine each sample would time the sine).
  std::vector<double> sweep(48000);
  for (std::size_t i = 0; i < sweep.size(); ++i) sweep[i] = 20.0 * std::sin(static_cast<double>(i) * 1.3e-4);
  std::size_t at = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) {
      for (std::size_t j = 0; j < kSpots; ++j) spots[j * kCount + i] = parts[j] + sweep[at + i];
    }
    at = (at + kCount) % sweep.size();
    tap_read_runs_pair(both, spots.data(), kSpots, kCount, static_cast<double>(kLength - 5), got.data());
    for (TapRing& line : lines) line.write = (line.write + kCount) % kLength;
    benchmark::DoNotOptimize(got.data());
  }
  report_realtime(state, kCount);
}
BENCHMARK(BM_TapReadPair);

}  // namespace

BENCHMARK_MAIN();
