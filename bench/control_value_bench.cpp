// Cost of one control read on the product's own list (1,400 Vesk58 controls, keys as render code
// holds them: static texts): by dense index from the published array (what render code uses), by key
// through the hashed table, and by a scan of the list for comparison.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/controls/control_reads.h"
#include "engine/controls/control_spec.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/controls/build_features.h"

namespace {

using vesk::engine::ControlIndex;
using vesk::engine::ControlSpec;
using vesk::engine::ControlTable;
using vesk::engine::ControlValueMap;

struct Fixture {
  std::vector<std::string_view> keys;
  std::vector<ControlSpec> list;
  ControlTable table;
  ControlValueMap values;
  std::vector<ControlIndex> indices;

  explicit Fixture(std::size_t set_count) {
    vesk::engine::vesk58_controls(list, vesk::engine::kProductBuildFeatures);
    for (const ControlSpec& c : list) keys.push_back(c.key);
    table = ControlTable(list);
    for (std::size_t i = 0; i < set_count; ++i) values[keys[i * keys.size() / set_count]] = 0.25;
    for (const auto& k : keys) indices.push_back(table.index_of(k));
    for (std::size_t i = 0, at = 0; i < keys.size(); ++i, at = (at + 97) % keys.size()) order.push_back(at);
  }
  std::vector<std::size_t> order;  // positions spread over the list, walked in turn
};

// Steps through the spread order without a division in the measured loop.
struct Walk {
  const std::vector<std::size_t>& order;
  std::size_t at = 0;
  std::size_t next() noexcept {
    const std::size_t i = order[at];
    if (++at == order.size()) at = 0;
    return i;
  }
};

const Fixture& fixture(std::size_t set_count) {
  static const Fixture none(1), some(119), all(1400);
  return set_count == 0 ? none : set_count == 119 ? some : all;
}

void BM_ControlReadByIndex(benchmark::State& state) {
  const Fixture& f = fixture(1400);
  vesk::engine::PublishedControls published(f.table);
  published.assign(f.values);
  published.publish();
  const vesk::engine::ControlView view = published.acquire();
  Walk walk{f.order};
  for (auto _ : state) benchmark::DoNotOptimize(view[f.indices[walk.next()]]);
  state.SetLabel("per read, indices spread over the list");
}
BENCHMARK(BM_ControlReadByIndex);

void BM_ControlPublish(benchmark::State& state) {
  const Fixture& f = fixture(1400);
  vesk::engine::PublishedControls published(f.table);
  for (auto _ : state) {
    published.set(f.indices[7], 0.3);
    published.publish();
    benchmark::DoNotOptimize(published.acquire()[f.indices[7]]);
  }
  state.SetLabel("set + publish + acquire, the whole list");
}
BENCHMARK(BM_ControlPublish);

void BM_ControlValueByKey(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  Walk walk{f.order};
  for (auto _ : state) benchmark::DoNotOptimize(vesk::engine::control_value(f.table, f.keys[walk.next()], f.values));
  state.SetLabel("per call, keys spread over the list");
}
BENCHMARK(BM_ControlValueByKey)->Arg(0)->Arg(119)->Arg(1400);

void BM_ControlValueScan(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  Walk walk{f.order};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vesk::engine::control_value(std::span<const ControlSpec>(f.list), f.keys[walk.next()], f.values));
}
BENCHMARK(BM_ControlValueScan)->Arg(1400);

void BM_ControlValueMissingKey(benchmark::State& state) {
  const Fixture& f = fixture(1400);
  for (auto _ : state) benchmark::DoNotOptimize(vesk::engine::control_value(f.table, "no_such_control", f.values));
}
BENCHMARK(BM_ControlValueMissingKey);

}  // namespace

BENCHMARK_MAIN();
