// Cost of the instance document's main paths: one parameter set with its commit and delivery, a
// page's param-set request from its frame to its reply and event, and saving and restoring a
// document in which every parameter was set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "bench_descriptor.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "host/editor/plugin_handler.h"
#include "host/protocol/router.h"

namespace {

using namespace vesk::host;

std::shared_ptr<const PluginDescriptor> product_sized_descriptor() {
  return vesk::bench::product_sized_descriptor("tonmarra-vesk58");
}

// Builds the fully set document that the request, save, restore and take benchmarks start from.
// The value follows the parameter's id, so neighbours differ: id 0 is set to 12.345 and id 7 to
// 15.845. The applied JSON then adds a "layers" array mixing an integer, a fraction and a string,
// so the document holds more than parameters. Results are discarded because only the filled
// document matters.
std::shared_ptr<HostDocument> every_param_set() {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  for (const ParamSpec& p : doc->descriptor().params)
    (void)doc->param_set(p.key, 12.345 + p.id * 0.5, Source::Ui);
  (void)doc->doc_apply({}, nlohmann::json{{"layers", nlohmann::json::array({1, 2.5, "x"})}}, "", Source::Ui);
  return doc;
}

// Arg 0 runs without the serialising listener, so its event_bytes stays 0; the difference in time
// from Arg 1 is the cost of that listener.
void BM_ParamSetCommitDeliver(benchmark::State& state) {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  std::size_t bytes = 0;
  // The publishing path: each change record becomes the text of one "plugin.state" event.
  if (state.range(0) == 1)
    doc->listen([&](const ChangeRecord& r) { bytes += vesk::write_compact(change_record_to_json(r)).size(); });
  doc->pump_attach([](const HostEditEvent& e) { benchmark::DoNotOptimize(e); });
  double v = 0.0;
  for (auto _ : state) {
    // Climbs in quarter steps to 50.25, then jumps to -50.0, so no two consecutive sets carry the
    // same value. Quarters are exact in binary, so the ramp repeats without drift.
    v = v > 50.0 ? -50.0 : v + 0.25;
    benchmark::DoNotOptimize(doc->param_set("param_7", v, Source::Ui));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["event_bytes"] = state.iterations() ? static_cast<double>(bytes) / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_ParamSetCommitDeliver)->Arg(0)->Arg(1)->ArgName("publish");

// A page's param-set as the socket serves it: the request read from its frame, routed to the
// "plugin" handler, the change published as "plugin.state" to a connected page, and the reply
// written as text.
void BM_PageParamSetRequest(benchmark::State& state) {
  auto registry = std::make_shared<vesk::host::editor::InstanceRegistry>();
  auto router = std::make_shared<protocol::Router>();
  // The handler shares this registry, so the instance inserted below is the one its requests name
  // by id.
  router->register_handler(std::make_shared<vesk::host::editor::PluginHandler>(
      registry, std::make_shared<std::atomic<std::size_t>>(1), 4000));
  auto doc = every_param_set();
  auto link = std::make_shared<vesk::host::editor::InstanceLink>();
  link->router = router;
  registry->insert(doc->instance_id(), {doc, link});
  // Attached only after every_param_set has returned, and before the page subscribes, so the
  // setup's many sets are made with no publisher listening.
  doc->listen_publish(router);
  auto page = router->subscribe();
  double v = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    v = v > 50.0 ? -50.0 : v + 0.25;
    // The frame is assembled inside the timed loop, so its string building counts in the result.
    // std::to_string writes six decimals, for example 0.250000, which holds each quarter step
    // exactly.
    const std::string frame = R"({"id":"1","method":"plugin.param-set","params":{"instance":")" + doc->instance_id() +
                              R"(","key":"param_7","value":)" + std::to_string(v) + "}}";
    auto command = protocol::command_read(frame);
    std::string reply;
    protocol::reply_to_json(router->route(std::move(*command)), reply);
    // Emptied in every iteration, so events don't pile up in the page's channel over a long run;
    // the loop stops at the first status other than Event.
    std::shared_ptr<const std::string> event;
    while (page->try_recv_text(event) == protocol::EventChannel::Receiver::Status::Event) bytes += event->size();
    // The counter adds reply and event text, but not the request frame.
    bytes += reply.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = state.iterations() ? static_cast<double>(bytes) / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_PageParamSetRequest);

void BM_HostAutomationStoreAndDrain(benchmark::State& state) {
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  double p = 0.0;
  for (auto _ : state) {
    p = p >= 1.0 ? 0.0 : p + 0.01;
    // One store is paired with one drain, so the time covers a single waiting change and not a
    // backlog.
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
    // Kept outside the loop because the saved string dies with each iteration; the document
    // doesn't change, so the last size serves for the counter.
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateSave);

void BM_StateRestore(benchmark::State& state) {
  const std::string bytes = every_param_set()->state_save();
  // The target is a fresh document, separate from the one saved. Only the first iteration restores
  // over its initial state; later ones restore the same bytes again.
  auto doc = HostDocument::create(product_sized_descriptor(), PluginFormat::Vst3, {});
  for (auto _ : state) benchmark::DoNotOptimize(doc->state_restore(bytes));
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateRestore);

// Nothing is set inside the loop, so past the first call this times repeated takes with no new
// edits between them.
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
