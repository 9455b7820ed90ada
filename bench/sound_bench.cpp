// Cost of a Sound's round trip (text to state to canonical text) for a Sound near the 256 KB
// limit, and of its parts.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"

namespace {

using nlohmann::json;
using namespace vesk::helvix;

// A Sound of about 250 KB: every parameter, 64 routes, 8 full Variations, drawn curves and
// spectra, a Pattern, a long preview clip and a large tuning text.
std::string large_sound() {
  // Fills the document part by part from the live parameter table, so the Sound grows with the
  // table. The route curves come last because they pad whatever room is left.
  const HelvixParamTable& table = helvix_param_table();
  json doc = {{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"}, {"name", "Large"}, {"seed", 42}};
  json params = json::object();
  for (const HelvixParamRow& row : table.rows()) {
    // Choices and toggles get 0. Other parameters move about 1.2% of their range above the
    // default, and the odd factor gives long decimals: a range of 0 to 1 with default 0.5 becomes
    // 0.5123456789. Project parameters are left out.
    if (!row.has_flag(ParamFlag::PROJECT)) params[row.key] = row.is_choice() || row.kind == HelvixParamKind::Toggle ? json(0u) : json(row.default_value + 0.123456789 * (row.max - row.min) / 10);
  }
  doc["params"] = params;
  json routes = json::array();
  for (int slot = 1; slot <= 64; ++slot) routes.push_back({{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}, {"smooth", {0.1, 0.2}}});
  doc["routes"] = routes;
  json variations = json::array();
  for (int n = 1; n <= 8; ++n) {
    json vp = json::object();
    for (std::size_t i = 0; i < 200; ++i) {
      // Reads rows 300 to 499, so the table must have at least 500 rows. Rows that are skipped are
      // not replaced, so a Variation can hold fewer than 200 parameters.
      const HelvixParamRow& row = table.row(300 + i);
      if (!row.has_flag(ParamFlag::PROJECT) && !row.is_choice() && row.kind != HelvixParamKind::Toggle) vp[row.key] = row.default_value;
    }
    std::string name = "V";  // appended, not "V" + ...: GCC 12 misreports that as an overlapping copy
    name += std::to_string(n);
    variations.push_back({{"n", n}, {"name", name}, {"params", vp}});
  }
  doc["variations"] = variations;
  json spectrum = json::array();
  for (int i = 0; i < 512; ++i) spectrum.push_back(1.0 / (1 + i));
  for (const char* name : {"a.hm1", "a.hm2", "a.hm3", "b.hm1", "b.hm2", "b.hm3"}) doc["curves"][name] = {{"a", spectrum}};
  json notes = json::array();
  for (int i = 0; i < 1024; ++i) notes.push_back({i * 0.25, 0.25, 60 + i % 12, 100});
  doc["meta"] = {{"author", "bench"}, {"clip", {{"tempo", 120}, {"bars", 8u}, {"notes", notes}}}};
  doc["tuning"] = {{"name", "t"}, {"tun", std::string(16000, 'x')}};
  // Drawn route curves until the Sound is just under its 256 KB limit.
  for (int slot = 1; slot <= 64 && vesk::write_compact(doc).size() < 250 * 1024; ++slot) {
    // The size is tested before a curve is added, so the text can pass 250 KB by one curve. A
    // curve of 64 points is only about 2 KB, which the 6 KB gap below the limit absorbs.
    json pts = json::array();
    // The sevenths do not end in decimal, so the middle number of most points is written with many
    // digits.
    for (int p = 0; p < 64; ++p) pts.push_back({p / 64.0, (p % 7) / 7.0, 0.125});
    doc["curves"]["mod." + std::to_string(slot)] = {{"pts", pts}};
  }
  return vesk::write_compact(doc);
}

void BM_SoundRoundTrip(benchmark::State& state) {
  const std::string text = large_sound();
  const HelvixParamTable& table = helvix_param_table();
  for (auto _ : state) {
    auto read = read_sound_text(text, table);
    // std::get throws if the text was rejected, so an invalid Sound ends the run instead of timing
    // an early exit.
    const std::string out = sound_to_text(state_to_sound(std::get<ReadSound>(read).state, table), table);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the input text alone, not the text written back, so the rate can be set beside that of
  // BM_SoundRead.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["sound_kb"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_SoundRoundTrip)->Unit(benchmark::kMillisecond);

void BM_SoundRead(benchmark::State& state) {
  const std::string text = large_sound();
  // The result is handed straight to DoNotOptimize and destroyed in the same pass, so freeing the
  // parsed state is part of the cost.
  for (auto _ : state) benchmark::DoNotOptimize(read_sound_text(text, helvix_param_table()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SoundRead)->Unit(benchmark::kMillisecond);

void BM_SoundCanonicalWrite(benchmark::State& state) {
  const HelvixParamTable& table = helvix_param_table();
  // Reading and state_to_sound happen once, before the loop, leaving sound_to_text alone in the
  // timing. What BM_SoundRoundTrip costs beyond this and BM_SoundRead is therefore roughly the
  // price of state_to_sound.
  auto read = read_sound_text(large_sound(), table);
  const json doc = state_to_sound(std::get<ReadSound>(read).state, table);
  for (auto _ : state) benchmark::DoNotOptimize(sound_to_text(doc, table));
}
BENCHMARK(BM_SoundCanonicalWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
