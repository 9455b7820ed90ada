// Cost of the instance document's main paths: one parameter set with its commit and delivery,
// and saving and restoring a document in which every parameter was set.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"

namespace {

using namespace vesk::host;

// A table of the product's size: 124 parameters, the product's jacks.
std::shared_ptr<const PluginDescriptor> product_sized_descriptor() {
  auto d = std::make_shared<PluginDescriptor>();
  d->id = "tonmarra-vesk58";
  d->name = "Vesk58";
  d->outputs = {"vesk58:out"};
  d->inputs = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
  for (std::uint32_t i = 0; i < 124; ++i) {
    ParamSpec p;
    p.id = i;
    p.key = "param_" + std::to_string(i);
    p.min = -100.0;
    p.max = 100.0;
    p.default_value = 0.0;
    p.kind = i % 10 == 0 ? ParamKind::Choice : ParamKind::Continuous;
    d->params.push_back(std::move(p));
  }
  return d;
}

std::shared_ptr<HostDocument> every_param_set() {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  for (const ParamSpec& p : doc->descriptor().params)
    (void)doc->param_set(p.key, 12.345 + p.id * 0.5, Source::Ui);
  (void)doc->doc_apply({}, nlohmann::json{{"layers", nlohmann::json::array({1, 2.5, "x"})}}, "", Source::Ui);
  return doc;
}

void BM_ParamSetCommitDeliver(benchmark::State& state) {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  std::size_t bytes = 0;
  // The publishing path: each change record becomes the text of one "plugin.state" event.
  if (state.range(0) == 1)
    doc->listen([&](const ChangeRecord& r) { bytes += vesk::write_compact(change_record_to_json(r)).size(); });
  doc->pump_attach([](const HostEditEvent& e) { benchmark::DoNotOptimize(e); });
  double v = 0.0;
  for (auto _ : state) {
    v = v > 50.0 ? -50.0 : v + 0.25;
    benchmark::DoNotOptimize(doc->param_set("param_7", v, Source::Ui));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["event_bytes"] = state.iterations() ? static_cast<double>(bytes) / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_ParamSetCommitDeliver)->Arg(0)->Arg(1)->ArgName("publish");

void BM_HostAutomationStoreAndDrain(benchmark::State& state) {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  double p = 0.0;
  for (auto _ : state) {
    p = p >= 1.0 ? 0.0 : p + 0.01;
    doc->param_set_host(3, p);
    doc->host_changes_drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostAutomationStoreAndDrain);

void BM_StateSave(benchmark::State& state) {
  auto doc = every_param_set();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = doc->state_save();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateSave);

void BM_StateRestore(benchmark::State& state) {
  const std::string bytes = every_param_set()->state_save();
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  for (auto _ : state) benchmark::DoNotOptimize(doc->state_restore(bytes));
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateRestore);

void BM_PendingTakeRt(benchmark::State& state) {
  auto doc = every_param_set();
  TransportRecord t;
  for (auto _ : state) {
    RtBlockInput in = doc->pending_take_rt(t, 0);
    benchmark::DoNotOptimize(in.values->rt_param_value_at(5));
  }
}
BENCHMARK(BM_PendingTakeRt);

}  // namespace

BENCHMARK_MAIN();
