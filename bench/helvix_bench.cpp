// Cost of the Helvix parameter table's key lookup (a hashed index of 1,123 rows, as consumers use once
// per key when a Sound is loaded or a voice is built), of value-to-text formatting, and of the
// portable series maths against the system library.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "helvix/dsp/series_math.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_text.h"

namespace {

using vesk::helvix::helvix_param_table;
using vesk::helvix::HelvixParamRow;

// Key lookup at the start, middle and end of the table, and of a key that is not there.
void BM_ParamTableFind(benchmark::State& state) {
  const auto& table = helvix_param_table();
  const std::string key = state.range(0) < 0 ? std::string("a.f1.cutoff")
                                             : table.row(static_cast<std::size_t>(state.range(0))).key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::helvix::param_table_find(table, key));
  }
  state.SetLabel(key);
}
BENCHMARK(BM_ParamTableFind)->Arg(0)->Arg(561)->Arg(1122)->Arg(-1);

// Resolving every key of the table once, as a voice or Sound reader does.
void BM_ParamTableFindAllKeys(benchmark::State& state) {
  const auto& table = helvix_param_table();
  for (auto _ : state) {
    for (const HelvixParamRow& row : table.rows()) {
      benchmark::DoNotOptimize(table.index_of(row.key));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table.count()));
}
BENCHMARK(BM_ParamTableFindAllKeys);

// One value text per row kind and unit rule.
void BM_ParamValueText(benchmark::State& state) {
  const auto& table = helvix_param_table();
  const std::pair<std::string_view, double> samples[] = {
      {"a.f1.cut", 12345.0},    {"lfo.1.rate", 2.0},    {"shift1.freq", -2000.0},
      {"util1.mono", 120.0},    {"a.aenv.a", 0.0123},   {"out.vol", -6.0},
      {"eq1.band1.gain", 3.0},  {"a.hm1.tilt", -3.0},   {"zone.xfade", 0.5},
      {"mod.1.amount", 0.3},    {"a.s1.fine", 5.0},     {"qc.length", 1.0},
      {"lfo.1.phase", 90.5},    {"rnd.1.steps", 8.0},   {"a.zone.keylo", 60.0},
      {"zone.mode", 3.0},       {"lfo.1.sync", 1.0},    {"lim1.ceiling", -1.0},
  };
  std::vector<std::pair<const HelvixParamRow*, double>> cases;
  for (const auto& [key, value] : samples) cases.emplace_back(table.find(key), value);
  for (auto _ : state) {
    for (const auto& [row, value] : cases) {
      benchmark::DoNotOptimize(vesk::helvix::param_value_text(*row, value));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(BM_ParamValueText);

void BM_RoundDecimal(benchmark::State& state) {
  double x = 0.005;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::helvix::round_decimal(x, 2));
    x += 0.001;
  }
}
BENCHMARK(BM_RoundDecimal);

void BM_HelvixExp2(benchmark::State& state) {
  double x = -10.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::helvix::helvix_exp2_clamped(x));
    x = x > 10.0 ? -10.0 : x + 0.001;
  }
}
BENCHMARK(BM_HelvixExp2);

void BM_LibmExp2(benchmark::State& state) {
  double x = -10.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::exp2(x));
    x = x > 10.0 ? -10.0 : x + 0.001;
  }
}
BENCHMARK(BM_LibmExp2);

void BM_HelvixLog2(benchmark::State& state) {
  double x = 0.001;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::helvix::helvix_log2_checked(x));
    x = x > 1000.0 ? 0.001 : x * 1.001;
  }
}
BENCHMARK(BM_HelvixLog2);

void BM_HelvixSinTurns(benchmark::State& state) {
  double x = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::helvix::sin_turns_f64(x));
    x = x > 10.0 ? 0.0 : x + 0.0007;
  }
}
BENCHMARK(BM_HelvixSinTurns);

// One batch call of n values, as the modulation's LFOs, routes and oscillators make them: kind 0 the
// exponential, 1 the float sine, 2 the double sine, 3 the logarithm, 4 the float tanh (as the
// distortions' oversampled blocks make them).
void BM_HelvixBatch(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto n = static_cast<std::size_t>(state.range(1));
  std::vector<double> x(n), y(n);
  std::vector<float> xf(n), yf(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = kind == 3 ? 0.3 + 0.37 * static_cast<double>(i) : -3.0 + 0.173 * static_cast<double>(i);
    xf[i] = static_cast<float>(x[i]);
  }
  for (auto _ : state) {
    switch (kind) {
      case 0: vesk::helvix::helvix_exp2_clamped_many(x.data(), y.data(), n); break;
      case 1: vesk::helvix::sin_turns_many(xf.data(), yf.data(), n); break;
      case 2: vesk::helvix::sin_turns_f64_many(x.data(), y.data(), n); break;
      case 4: vesk::helvix::helvix_tanh_many(xf.data(), yf.data(), n); break;
      default: vesk::helvix::helvix_log2_checked_many(x.data(), y.data(), n); break;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(yf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HelvixBatch)->ArgsProduct({{0}, {6, 8, 16, 32}})->ArgsProduct({{1}, {16, 64}})->ArgsProduct({{2}, {16}})->ArgsProduct({{3}, {8}})->ArgsProduct({{4}, {32, 64}});

}  // namespace

BENCHMARK_MAIN();
