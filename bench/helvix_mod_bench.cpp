// Cost of the Helvix modulation per 16-sample cell (the Sound's evaluation plus every voice's,
// with 64 routes of every scope) and of a pattern player's step engine per 512-sample chunk with
// 32 latched keys. Each iteration is one cell or one chunk; "budget" is the share of real time at
// 48 kHz the work takes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "helvix/mod/mod_plan.h"
#include "helvix/mod/mod_state.h"
#include "helvix/params/param_table.h"
#include "helvix/play/pattern_player.h"

namespace {

using namespace vesk::helvix;

constexpr double kRate = 48000.0;

// 64 routes: Sound-wide, per-voice and newest-voice scopes, ramps, drawn curves, morphs, vias,
// smoothing, point and stage destinations and a feedback loop that the compiler cuts.
std::vector<Route> mixed_routes(ModCurves& curves) {
  static const char* kSources[] = {"lfo.1", "lfo.2", "env.1", "rnd.1", "mac.m1", "perf.key", "cmb.1", "xy.x",
                                   "lfo.3", "perf.velocity", "a.aenv", "perf.noterandom", "lfo.4", "rnd.2",
                                   "mac.m2", "perf.unisonindex"};
  static const char* kDests[] = {"a.f1.cut", "fxx.ret", "a.s1.fine", "mac.m7", "b.f2.cut", "a.lay.vol", "lfo.3.rate",
                                 "cmb.1.amt", "env.2.st2l", "lfo.4.pt1y", "b.s2.semi", "a.f1.res", "verb1.mix",
                                 "mod.5.amount", "b.lay.vol", "a.s2.pan"};
  std::vector<Route> routes;
  for (int i = 0; i < 64; ++i) {
    Route r;
    r.slot = static_cast<std::uint8_t>(i + 1);
    r.src = kSources[i % 16];
    r.dst = kDests[(i * 5 + i / 16) % 16];
    r.bipolar = i % 3 == 0;
    r.curve = static_cast<std::uint8_t>(i % 8);
    if (i % 7 == 0) r.smooth_rise = 0.05f;
    if (i % 9 == 0) r.smooth_fall = 0.1f;
    if (i % 11 == 0) r.via = "mac.m3";
    if (i % 13 == 0) {
      r.morph = true;
      r.src_b = "lfo.2";
      r.via = "xy.y";
    }
    if (r.curve == 7) curves.drawn["mod." + std::to_string(i + 1)] = {{0, 0, 0.3f}, {0.4f, 0.7f, -0.5f}, {1, 1, 0}};
    routes.push_back(r);
  }
  routes[62].src = "lfo.2";
  routes[62].dst = "lfo.1.rate";
  routes[63].src = "lfo.1";
  routes[63].dst = "lfo.2.rate";
  curves.drawn["lfo.4"] = {{0.1f, 0.5f, 0}, {0.6f, -0.5f, 0.5f}};
  return routes;
}

void BM_ModEvalCell(benchmark::State& state) {
  const auto& table = helvix_param_table();
  const auto voices_wanted = static_cast<std::size_t>(state.range(0));
  std::vector<float> base;
  for (const HelvixParamRow& r : table.rows()) base.push_back(static_cast<float>(r.default_value));
  base[table.index_of("lfo.2.poly").index] = 1.0f;
  base[table.index_of("lfo.4.shape").index] = 7.0f;
  base[table.index_of("cmb.1.srca").index] = 7.0f;
  for (int n = 1; n <= 64; ++n) base[table.index_of("mod." + std::to_string(n) + ".amount").index] = 0.3f;
  ModCurves curves;
  auto result = mod_compile(mixed_routes(curves), table, curves);
  auto mod = mod_prepare(0x5eed0001u, table, static_cast<float>(kRate));
  mod_install_plan(*mod, std::move(std::get<std::unique_ptr<ModPlan>>(result)));
  struct Voice {
    ModVoiceState state = mod_voice_state_new();
    ModOutput output;
  };
  std::vector<Voice> voices(voices_wanted);
  ModBlockInput block;
  block.base = base;
  block.tempo = 124.0;
  block.tempo_valid = true;
  std::uint64_t position = 0;
  std::uint32_t serial = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    voices[i].output = mod_values_new(table.count());
    voices[i].state.layer = static_cast<std::uint8_t>(i % 2);
    ModVoiceInput in{base, {}, 0.8f, 40.0f + static_cast<float>(i), ++serial, static_cast<std::uint8_t>(i)};
    mod_voice_start(*mod, voices[i].state, in);
  }
  for (auto _ : state) {
    mod_eval_block(*mod, position, block);
    for (std::size_t i = 0; i < voices.size(); ++i) {
      const ModVoiceInput in{base, {}, 0.8f, 40.0f + static_cast<float>(i), voices[i].state.note_serial,
                             static_cast<std::uint8_t>(i)};
      mod_eval_voice(*mod, position, voices[i].state, in, voices[i].output);
    }
    benchmark::DoNotOptimize(mod->output.values.data());
    position += 16;
  }
  // One iteration is one cell, so the reported time is the cost per 16-sample cell.
  state.counters["budget"] = benchmark::Counter(16.0 / kRate, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(voices_wanted) + " voices, 64 routes");
}
BENCHMARK(BM_ModEvalCell)->Arg(0)->Arg(1)->Arg(16)->Arg(32);

void BM_PatternStepEngine(benchmark::State& state) {
  auto player = pattern_player_new(0, kPatternSeedA);
  PatternParams params;
  params.on = 1;
  params.order = 8;   // chord
  params.rate = 0;    // 1/32
  params.octaves = 4;
  params.latch = 1;
  for (PatternSlot& s : player->slots) s.ratchet.fill(4);
  std::vector<std::uint8_t> held;
  for (int k = 0; k < 32; ++k) held.push_back(static_cast<std::uint8_t>(36 + k));
  PatternTransport transport;
  transport.tempo = 128.0;
  transport.sample_rate = kRate;
  PatternOutput out;
  std::uint64_t position = 0;
  for (auto _ : state) {
    pattern_set_params(*player, params);
    out.count = 0;
    pattern_process_block(*player, position, 512, transport, held, out);
    benchmark::DoNotOptimize(out.count);
    position += 512;
  }
  state.counters["budget"] = benchmark::Counter(512.0 / kRate, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  state.SetLabel("32 latched keys, chord, 1/32, ratchet 4");
}
BENCHMARK(BM_PatternStepEngine);

}  // namespace

BENCHMARK_MAIN();
