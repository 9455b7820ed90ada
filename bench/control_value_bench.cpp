// Cost of one control lookup on a list the size of the product's (1,400 controls), through the
// frozen index and, for comparison, by a scan of the list.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/controls/control_spec.h"

namespace {

using vesk::engine::ControlSpec;
using vesk::engine::ControlTable;
using vesk::engine::ControlValueMap;

struct Fixture {
  std::vector<std::string> keys;
  std::vector<ControlSpec> list;
  ControlTable table;
  ControlValueMap values;

  explicit Fixture(std::size_t set_count) {
    for (int i = 0; i < 1400; ++i) keys.push_back((i % 2 ? "a_mirror_param_" : "b_own_ctl_") + std::to_string(i));
    for (const auto& k : keys) {
      ControlSpec c;
      c.key = k;
      c.max = 1;
      c.default_value = 0.5;
      list.push_back(c);
    }
    table = ControlTable(list);
    for (std::size_t i = 0; i < set_count; ++i) values[keys[i * 1400 / set_count]] = 0.25;
  }
};

const Fixture& fixture(std::size_t set_count) {
  static const Fixture none(1), some(119), all(1400);
  return set_count == 0 ? none : set_count == 119 ? some : all;
}

void BM_ControlValueIndexed(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::engine::control_value(f.table, f.keys[i], f.values));
    i = (i + 97) % f.keys.size();
  }
  state.SetLabel("per call, keys spread over the list");
}
BENCHMARK(BM_ControlValueIndexed)->Arg(0)->Arg(119)->Arg(1400);

void BM_ControlValueScan(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::engine::control_value(std::span<const ControlSpec>(f.list), f.keys[i], f.values));
    i = (i + 97) % f.keys.size();
  }
}
BENCHMARK(BM_ControlValueScan)->Arg(1400);

void BM_ControlValueMissingKey(benchmark::State& state) {
  const Fixture& f = fixture(1400);
  for (auto _ : state) benchmark::DoNotOptimize(vesk::engine::control_value(f.table, "no_such_control", f.values));
}
BENCHMARK(BM_ControlValueMissingKey);

}  // namespace

BENCHMARK_MAIN();
