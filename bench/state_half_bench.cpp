// Cost of the document paths that an engine state half opens: committing a group of 64 edits,
// recalling a bookmark (along the journal, and by restoring its text once its row has left the
// journal) and sending a 1 MiB state in parts (announcement, bytes at the revision, every part).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_descriptor.h"
#include "host/document/host_document.h"
#include "host/document/state_half.h"
#include "host/document/state_parts.h"

namespace {

using namespace vesk;
using namespace vesk::host;
using Json = nlohmann::json;

constexpr std::string_view kBenchId = "bench-half";

std::shared_ptr<const PluginDescriptor> bench_descriptor() {
  static const auto d = vesk::bench::product_sized_descriptor(std::string(kBenchId));
  return d;
}

class BenchInstance final : public EngineInstance {
 public:
  void on_change(const std::shared_ptr<HostDocument>&, const EngineChangeNote&) override {}
  CallOutcome call(const std::shared_ptr<HostDocument>&, std::string_view, const Json&) override { return CallNotHandled{}; }
  void tick(const std::shared_ptr<HostDocument>&, const std::string&, const EngineEmitter&) override {}
  Json hello_extra(const std::shared_ptr<HostDocument>&) override { return nullptr; }
  void stream(const std::shared_ptr<HostDocument>&, std::string_view, const std::vector<std::string>&, bool) override {}
  HostResult<LoadedSound> preset_browse_load(const std::shared_ptr<HostDocument>&, const BrowseRequest&) override {
    return protocol::HostError::not_found_kind("none");
  }
  Json describe(const std::shared_ptr<HostDocument>&, const JournalEntry& e) override { return Json{{"text", e.type}}; }
  void hold_released(const std::shared_ptr<HostDocument>&, std::string_view) override {}
};

class BenchHalf final : public PluginEngine {
 public:
  std::string table_hash() const override { return "bench"; }
  std::span<const ParamTaper> param_tapers() const noexcept override { return {}; }
  std::string value_to_text(std::uint32_t, double) const override { return {}; }
  std::optional<double> text_to_value(std::uint32_t, std::string_view) const override { return std::nullopt; }
  const std::vector<std::string>& owned_ext_keys() const override { return owned_; }
  std::vector<DeclaredCommand> declared_commands() const override { return {}; }
  EngineLimits limits() const override { return {}; }
  PluginState initial_state() const override { return initial_plugin_state_of(*bench_descriptor()); }
  Result<PluginState> preset_resolve(std::string_view) const override { return fail("none"); }
  void state_normalize(PluginState&) const override {}
  std::string state_save(const PluginState& s) const override {
    std::string out;
    plugin_state_write(s, out);
    return out;
  }
  Result<PluginState> state_load(std::string_view bytes) const override { return plugin_state_from_text(bytes); }
  std::shared_ptr<EngineInstance> instance_new(const std::shared_ptr<HostDocument>&) override {
    return std::make_shared<BenchInstance>();
  }

  static PluginState initial_plugin_state_of(const PluginDescriptor& d) {
    PluginState s;
    for (const ParamSpec& p : d.params) s.params[p.key] = p.default_value;
    s.preset = "Init";
    return s;
  }

 private:
  std::vector<std::string> owned_{"blob"};
};

std::shared_ptr<HostDocument> half_document() {
  static const bool registered = [] {
    engine_register(std::string(kBenchId), std::make_shared<BenchHalf>());
    return true;
  }();
  (void)registered;
  return HostDocument::create(bench_descriptor(), PluginFormat::Vst3, {});
}

// One group of 64 parameter edits, from its begin to the one journal row its end records.
void BM_GroupCommit64(benchmark::State& state) {
  auto doc = half_document();
  doc->listen([](const ChangeRecord& r) { benchmark::DoNotOptimize(r.revision); });
  double v = 0.0;
  for (auto _ : state) {
    (void)doc->group_begin("bench");
    for (int i = 0; i < 64; ++i) {
      v = v > 90.0 ? -90.0 : v + 0.5;
      (void)doc->param_set("param_" + std::to_string(i), v, Source::Ui);
    }
    benchmark::DoNotOptimize(doc->group_end());
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["journal_rows"] = static_cast<double>(doc->journal_rows());
}
BENCHMARK(BM_GroupCommit64)->Unit(benchmark::kMicrosecond);

// Arg 0: a jump 16 rows back along the journal and 16 forward again (two recalls an iteration).
// Arg 1: a bookmark whose row left the journal, recalled by restoring its state text.
void BM_BookmarkRecall(benchmark::State& state) {
  auto doc = half_document();
  for (int i = 0; i < 124; ++i) (void)doc->param_set("param_" + std::to_string(i), i * 0.5, Source::Ui);
  const std::uint64_t early = doc->seq();
  (void)doc->bookmark_set(early, "early");
  for (int i = 0; i < 16; ++i) (void)doc->param_set("param_" + std::to_string(i), -i - 1.0, Source::Ui);
  const std::uint64_t late = doc->seq();
  (void)doc->bookmark_set(late, "late");
  if (state.range(0) == 1) {
    // Enough further rows for the journal to be compacted: the row of `early` leaves it.
    for (int i = 0; i < 4000; ++i) (void)doc->param_set("param_100", i % 2 ? 1.0 : 2.0, Source::Ui);
  }
  std::uint64_t recalls = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(doc->bookmark_jump(early));
      benchmark::DoNotOptimize(doc->bookmark_jump(late));
      recalls += 2;
    } else {
      benchmark::DoNotOptimize(doc->bookmark_jump(early));
      recalls += 1;
      state.PauseTiming();
      (void)doc->journal_step(true, 1);  // back, so every recall restores again
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(recalls));
}
BENCHMARK(BM_BookmarkRecall)->Arg(0)->Arg(1)->ArgName("restore")->Unit(benchmark::kMicrosecond);

// A 1 MiB state: its announcement (text, CRC-32, SHA-256), the bytes at the revision and every part.
void BM_StateInParts1MiB(benchmark::State& state) {
  auto doc = half_document();
  PluginState s = doc->doc_state_snapshot();
  s.ext["blob"] = "";
  s.ext["blob"] = std::string(1048576 - plugin_state_encoded_len(s), 'b');
  const auto restored = doc->state_restore(doc->engine()->state_save(s));
  if (!restored) {
    state.SkipWithError(restored.error().c_str());
    return;
  }
  const EngineLimits limits = doc->engine_limits();
  std::uint64_t parts = 0, bytes = 0;
  for (auto _ : state) {
    StateBytesCache cache;  // a page's first fetch after a change: the bytes are built again
    auto [revision, snapshot] = doc->consistent_snapshot();
    auto parted = parts_snapshot(snapshot, limits.max_message_bytes, limits.part_bytes);
    const auto& info = std::get<StatePartsInfo>(parted);
    auto bytes_at = state_bytes_at_revision(*doc, cache, revision);
    if (auto* e = std::get_if<protocol::HostError>(&bytes_at)) {
      state.SkipWithError(e->message.c_str());
      break;
    }
    const auto& text = std::get<std::shared_ptr<const std::string>>(bytes_at);
    for (std::uint64_t i = 0; i < info.parts; ++i)
      benchmark::DoNotOptimize(parts_read(revision, *text, i, limits.part_bytes));
    parts = info.parts;
    bytes = info.bytes;
  }
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_StateInParts1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
