// Cost of the Helvix modulation per 16-sample cell (the Sound's evaluation plus every voice's,
// with 64 routes of every scope) and of a pattern player's step engine per 512-sample chunk with
// 32 latched keys. Each iteration is one cell or one chunk; "budget" is the share of real time at
// 48 kHz the work takes.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "helvix/mod/drawn_curves.h"
#include "helvix/mod/mod_generators.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/mod/mod_state.h"
#include "helvix/params/param_table.h"
#include "helvix/play/pattern_player.h"
#include "mixed_sound.h"

namespace {

using namespace vesk::helvix;

constexpr double kRate = 48000.0;

// The share of real time at 48 kHz that one iteration of `frames` samples takes.
void report_budget(benchmark::State& state, double frames) {
  state.counters["budget"] =
      benchmark::Counter(frames / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ModEvalCell(benchmark::State& state) {
  const auto& table = helvix_param_table();
  const auto voices_wanted = static_cast<std::size_t>(state.range(0));
  const std::vector<float> base = vesk::helvix::test::mixed_base();
  ModCurves curves;
  auto result = mod_compile(vesk::helvix::test::mixed_routes(curves), table, curves);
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
  report_budget(state, 16.0);
  state.SetLabel(std::to_string(voices_wanted) + " voices, 64 routes");
}
BENCHMARK(BM_ModEvalCell)->Arg(0)->Arg(1)->Arg(16)->Arg(32);

// The same cell as a voice model runs it for 16 voices: the voices' free LFOs ahead, then their
// evaluations grouped, each voice's input written field by field just before its call. Arg 0: no
// routes (the layer envelopes only), 1: the 64 mixed routes.
void BM_ModEvalGroup(benchmark::State& state) {
  const auto& table = helvix_param_table();
  const std::vector<float> base = vesk::helvix::test::mixed_base();
  auto mod = mod_prepare(0x5eed0001u, table, static_cast<float>(kRate));
  if (state.range(0) != 0) {
    ModCurves curves;
    auto result = mod_compile(vesk::helvix::test::mixed_routes(curves), table, curves);
    mod_install_plan(*mod, std::move(std::get<std::unique_ptr<ModPlan>>(result)));
  }
  constexpr std::size_t kVoices = 16;
  std::vector<ModVoiceState> voices(kVoices, mod_voice_state_new());
  std::vector<ModOutput> outputs;
  std::vector<ModVoiceState*> running;
  for (std::size_t i = 0; i < kVoices; ++i) {
    outputs.push_back(mod_values_new(table.count()));
    voices[i].layer = static_cast<std::uint8_t>(i % 2);
    const ModVoiceInput in{base, {}, 0.8f, 40.0f + static_cast<float>(i), static_cast<std::uint32_t>(i + 1),
                           static_cast<std::uint8_t>(i)};
    mod_voice_start(*mod, voices[i], in);
    running.push_back(&voices[i]);
  }
  ModBlockInput block;
  block.base = base;
  block.tempo = 124.0;
  block.tempo_valid = true;
  std::uint64_t position = 0;
  for (auto _ : state) {
    mod_eval_block(*mod, position, block);
    ModVoiceInput ahead;
    ahead.base = base;
    mod_eval_voice_lfos(*mod, position, running, ahead);
    mod_voices_begin(*mod);
    for (std::size_t i = 0; i < kVoices; ++i) {
      ModVoiceInput in;
      in.base = base;
      in.velocity = 0.8f;
      in.note = 40.0f + static_cast<float>(i);
      in.note_serial = voices[i].note_serial;
      in.voice_index = static_cast<std::uint8_t>(i);
      in.want_amp_ramp = (i & 1) != 0;
      mod_eval_voice(*mod, position, voices[i], in, outputs[i]);
    }
    mod_voices_end(*mod);
    benchmark::DoNotOptimize(outputs.back().values.data());
    position += 16;
  }
  report_budget(state, 16.0);
  state.SetLabel(state.range(0) != 0 ? "16 voices grouped, 64 routes" : "16 voices grouped, no routes");
}
BENCHMARK(BM_ModEvalGroup)->Arg(0)->Arg(1);

// A log-taper setting of 16 voices moved by knob positions, as a voice model's own routes move them
// each cell (cutoffs from 20 Hz to 20 kHz).
void BM_ModOffsetValues(benchmark::State& state) {
  constexpr std::size_t kVoices = 16;
  std::array<float, kVoices> values, offsets, out;
  for (std::size_t k = 0; k < kVoices; ++k) {
    values[k] = 200.0f + 150.0f * static_cast<float>(k);
    offsets[k] = 0.02f * static_cast<float>(k) - 0.15f;
  }
  for (auto _ : state) {
    mod_offset_values(1, values.data(), offsets.data(), 20.0f, 20000.0f, out.data(), kVoices);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_budget(state, 16.0);  // one cell
}
BENCHMARK(BM_ModOffsetValues);

// The places of 16 voices' ramps of a running sine LFO (5.5 Hz, free), one cell each, as a voice
// group makes them before their sines.
void BM_LfoRampPlaces(benchmark::State& state) {
  constexpr std::size_t kVoices = 16;
  constexpr double kStep = 1.0 / kRate;
  LfoInputs in;
  in.rate = 5.5;
  std::array<LfoState, kVoices> lfos;
  std::array<LfoRampWork, kVoices> work;
  std::array<float, 16> out;
  for (std::size_t k = 0; k < kVoices; ++k) {
    lfos[k].phase = 0.05 * static_cast<double>(k);
    lfos[k].started = 1;
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < kVoices; ++k) lfo_ramp_places(lfos[k], in, 16.0 * kStep, kStep, out.data(), 16, work[k]);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  report_budget(state, 16.0);  // one cell
}
BENCHMARK(BM_LfoRampPlaces);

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
  report_budget(state, 512.0);
  state.SetLabel("32 latched keys, chord, 1/32, ratchet 4");
}
BENCHMARK(BM_PatternStepEngine);

}  // namespace

BENCHMARK_MAIN();
