// Latency of one Sound edit as the runner plays it (apply, redo on a copy, describe) on a large
// Sound: 64 routes, 8 Variations close to their 8 KB limit, drawn curves, a Pattern, Materials and
// locks. The editor waits for each of these; they should stay well under 5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/cmd/sound_command.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"

namespace {

using nlohmann::json;
using namespace vesk::helvix;

json large_document() {
  const HelvixParamTable& table = helvix_param_table();
  json doc = {{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"}, {"name", "Large"}, {"seed", 42}};
  json params = {{"b.lay.on", 1u}, {"a.f2.on", 1u}, {"b.f2.on", 1u}, {"a.pat.on", 1u}, {"a.s2.engine", 2u}, {"a.s3.engine", 3u}};
  doc["params"] = params;
  // 64 routes into controls in use (filters, amps and sources of both layers, the LFOs they use).
  static const char* const kTargets[] = {"cut", "res", "drive", "var", "key", "pan"};
  json routes = json::array();
  for (int slot = 1; slot <= 64; ++slot) {
    const std::string dst = std::string(slot % 2 ? "a" : "b") + ".f" + std::to_string(1 + slot % 4 / 2) + "." + kTargets[slot % 6];
    routes.push_back({{"slot", slot}, {"src", slot % 5 == 0 ? "xy.x" : "lfo." + std::to_string(1 + slot % 8)}, {"dst", dst},
                      {"smooth", {0.1, 0.2}}});
    doc["params"]["mod." + std::to_string(slot) + ".amount"] = 0.01 * slot - 0.3;
  }
  doc["routes"] = routes;
  // Eight Variations, each close to 8 KB of differences.
  json variations = json::array();
  for (int n = 1; n <= 8; ++n) {
    json variation = {{"n", n}, {"name", "Var " + std::to_string(n)}, {"params", json::object()}};
    for (const HelvixParamRow& row : table.rows()) {
      if (row.has_flag(ParamFlag::PROJECT) || row.is_choice() || row.kind == HelvixParamKind::Toggle) continue;
      variation["params"][row.key] = row.min + (row.max - row.min) * (0.1 + 0.01 * n);
      if (vesk::write_compact(variation).size() > 8000) break;
    }
    variations.push_back(variation);
  }
  doc["variations"] = variations;
  doc["corners"] = {1, 2, 3, 4};
  json pts = json::array();
  for (int p = 0; p < 32; ++p) pts.push_back({p / 32.0, (p % 7) / 7.0 - 0.5});
  for (int l = 1; l <= 8; ++l) doc["curves"]["lfo." + std::to_string(l)] = {{"pts", pts}};
  doc["steps"]["a.pat"] = {{"slots", {{{"gate", json::array_t(32, 1u)}, {"vel", json::array_t(32, 100u)}}}}};
  doc["materials"] = json::array({{{"id", "m1"}, {"kind", "recording"}, {"hash", "sha256:" + std::string(64, '1')}, {"name", "Choir"}}});
  doc["assign"] = {{"a.s3", "m1"}};
  doc["macros"] = {{"mac.m1", "Tone"}};
  return doc;
}

SoundRecord large_sound() {
  SoundRecord sound = state_members_value(sound_from_text_doc(large_document(), helvix_param_table()).state, helvix_param_table());
  sound.ext["locks"] = json{{"keys", {"a.f1.cut", "a.s3"}}, {"prefixes", {"b.f2"}}};
  sound.ext["maps"] = json::array({json{{"cc", 74}, {"chan", 255u}, {"key", "a.f1.cut"}, {"mode", "pickup"}}});
  return sound;
}

// The fastest of several repetitions: the machine's other work only ever adds time.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define VESK_COMMAND_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true)

// One edit as the runner plays it: apply, redo on a copy of the Sound, describe.
void play(benchmark::State& state, const char* name, json params) {
  const SoundRecord sound = large_sound();
  const SoundCommand* command = find_sound_command(name);
  if (std::string_view(name).rfind("var.", 0) == 0) params["base"] = variation_base_param(sound);
  for (auto _ : state) {
    ApplyResult row = command->apply(sound, params, helvix_param_table());
    if (!row) {
      state.SkipWithError(row.error().text().c_str());
      return;
    }
    SoundRecord next = sound;
    if (command->redo(next, *row, helvix_param_table())) {
      state.SkipWithError("redo refused the row");
      return;
    }
    benchmark::DoNotOptimize(command->describe(*row, helvix_param_table()));
  }
  state.counters["sound_kb"] =
      static_cast<double>(vesk::write_compact(normalise_sound(sound, helvix_param_table())).size()) / 1024.0;
}

void BM_SoundSetCurve(benchmark::State& state) {
  json pts = json::array();
  for (int p = 0; p < 64; ++p) pts.push_back({p / 64.0, (p % 5) / 5.0});
  play(state, "sound.set", {{"member", "curves"}, {"owner", "lfo.1"}, {"value", {{"pts", pts}}}});
}
VESK_COMMAND_BENCHMARK(BM_SoundSetCurve);

void BM_RandApplyWholeSound(benchmark::State& state) { play(state, "rand.apply", {{"scope", "sound"}, {"amount", "wild"}}); }
VESK_COMMAND_BENCHMARK(BM_RandApplyWholeSound);

void BM_XyDice(benchmark::State& state) { play(state, "xy.dice", {{"seed", 7}}); }
VESK_COMMAND_BENCHMARK(BM_XyDice);

void BM_PresetLoadWithMerge(benchmark::State& state) {
  json doc = large_document();
  doc["name"] = "Other";
  doc["params"]["a.f1.cut"] = 3000.0;
  play(state, "preset.load", {{"doc", doc}});
}
VESK_COMMAND_BENCHMARK(BM_PresetLoadWithMerge);

void BM_VarRebaseKeep(benchmark::State& state) { play(state, "var.rebase", {{"mode", "keep"}}); }
VESK_COMMAND_BENCHMARK(BM_VarRebaseKeep);

}  // namespace

BENCHMARK_MAIN();
