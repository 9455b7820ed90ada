// Render cost of the engine's generic voice as a ratio to real time at 48 kHz ("rt_cost": seconds of
// work per second of audio; below 1 keeps up), and the cost per sample of the shared pedal and tape
// echo circuits ("ns_per_sample").
//   BM_RenderBlock: render_block of a generic design built from documents (its manual states eight
//                   voices, so 1 and 8 voices).
//   BM_GenericVoices: the same per-voice render and mix for 1, 8 and 16 voices over a 16-voice design.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/dsp/analog_stage.h"
#include "engine/dsp/distortion_pedal.h"
#include "engine/dsp/tape_echo_job.h"
#include "engine/generic/generic_render.h"
#include "engine/generic/generic_voices.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"

namespace {

using namespace vesk::engine;

constexpr double kRate = 48000.0;

const char* kIr = R"({"format":"quarnetix-netlist/1","design":"bench synth","components":[
  {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
  {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]},
  {"id":"ENV","name":"ENV","kind":"primitive","stereotypes":["Block","Envelope"]},
  {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]}],"nets":[]})";
const char* kManual = R"({"values":[{"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"},
  {"name":"release time","value":"2 ms to 2 s","pages":[2],"status":"stated"},
  {"name":"sustain level","value":"0 to 100 %","unit":"%","pages":[2],"status":"stated"}]})";

void set_rt_cost(benchmark::State& state, std::size_t frames) {
  state.counters["rt_cost"] = benchmark::Counter(static_cast<double>(frames) / kRate,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_RenderBlock(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto voices = static_cast<int>(state.range(1));
  vesk::Result<Engine> built = engine_from_documents(kIr, kManual, "null");
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  Engine& e = *built;
  set_sample_rate(e, kRate);
  for (int v = 0; v < voices; ++v) note_on_entry(e, false, 48.0 + 5 * v, kRate);
  std::vector<float> out(frames);
  for (auto _ : state) {
    render_block(e, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rt_cost(state, frames);
}
BENCHMARK(BM_RenderBlock)->ArgsProduct({{64, 512, 1024}, {1, 8}});

struct SixteenVoiceDesign {
  std::vector<ControlSpec> specs;
  ControlTable table;
  GenericDesign design;
  std::vector<double> values;
  VoiceAgeing ageing;
  SixteenVoiceDesign() {
    const struct {
      std::string_view key;
      double min, max, def;
    } rows[] = {{"voices", 1, 16, 16}, {"volume", 0, 1, 0.5}, {"cutoff", 0, 1, 0.5}, {"resonance", 0, 1, 0.3},
                {"attack", 0, 1, 0.01}, {"decay", 0, 3, 1}, {"sustain", 0, 1, 0.7}, {"release", 0, 2, 0.2}};
    for (const auto& r : rows) {
      ControlSpec s;
      s.key = r.key;
      s.min = r.min;
      s.max = r.max;
      s.default_value = r.def;
      specs.push_back(s);
    }
    table = ControlTable(specs);
    GenericTags tags;
    tags.oscillator = tags.filter = tags.envelope = tags.amplifier = true;
    design = GenericDesign(table, tags, [](std::string_view) -> std::uint8_t { return 255; });
    values.assign(table.size() + 1, 0.0);
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table.controls()[i].default_value;
  }
};

void BM_GenericVoices(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto count = static_cast<int>(state.range(1));
  static const SixteenVoiceDesign d;
  const GenericReads r(d.design, d.values.data(), d.ageing);
  GenericVoices voices;
  voices.prepare(18, kRate, 1024);
  for (int v = 0; v < count; ++v) generic_note_on(voices, r, false, 40.0 + 3 * v, kRate);
  std::vector<float> out(frames);
  for (auto _ : state) {
    voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); });
    benchmark::DoNotOptimize(out.data());
  }
  set_rt_cost(state, frames);
}
BENCHMARK(BM_GenericVoices)->ArgsProduct({{64, 512, 1024}, {1, 8, 16}});

void set_ns_per_sample(benchmark::State& state, std::size_t n) {
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(n) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_DistortionPedal(benchmark::State& state) {
  PedalState p = engine_fx_pedal_new(kelver_kg2_model(), static_cast<float>(kRate));
  engine_fx_set_control(p, "dist", 0.8f);
  std::vector<float> in(512), out(512);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
  for (auto _ : state) {
    engine_fx_chain_step(p, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_ns_per_sample(state, in.size());
}
BENCHMARK(BM_DistortionPedal);

// Two channels of the pedal side by side (its stages' solves in lanes), as a send runs it; per
// sample of one channel.
void BM_DistortionPedalPair(benchmark::State& state) {
  PedalState a = engine_fx_pedal_new(kelver_kg2_model(), static_cast<float>(kRate));
  PedalState b = engine_fx_pedal_new(kelver_kg2_model(), static_cast<float>(kRate));
  engine_fx_set_control(a, "dist", 0.8f);
  engine_fx_set_control(b, "dist", 0.8f);
  std::vector<float> in(512), x(512), y(512);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
  for (auto _ : state) {
    std::copy(in.begin(), in.end(), x.begin());
    for (std::size_t i = 0; i < in.size(); ++i) y[i] = 0.7f * in[(i * 3) % in.size()];
    engine_fx_pedal_run_pair(a, x.data(), b, y.data(), x.size());
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
  }
  set_ns_per_sample(state, in.size());
}
BENCHMARK(BM_DistortionPedalPair);

// The clipping stages' way up by four and back down alone, as the pedal pair takes them: a block's
// stretches of sixteen, each stretch six stages up and then six down (no solves between).
void BM_ClipStageOversampler(benchmark::State& state) {
  DiodeStage diode{};
  std::vector<ClipperStage> stages(kStageLanes, clipper_stage_new(diode, 4.0 * kRate, 4));
  std::vector<float> in(512), out(512);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
  float runs[kStageLanes][4 * kStageRun];
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += kStageRun) {
      for (std::size_t l = 0; l < kStageLanes; ++l) engine_analog_stage_up(stages[l], in.data() + at, kStageRun, runs[l]);
      for (std::size_t l = 0; l < kStageLanes; ++l) engine_analog_stage_down(stages[l], runs[l], kStageRun, out.data() + at);
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_ns_per_sample(state, in.size());
  set_rt_cost(state, in.size());
}
BENCHMARK(BM_ClipStageOversampler);

void BM_TapeEcho(benchmark::State& state) {
  TapeEchoJob job = engine_tape_echo_job(false, static_cast<float>(kRate));
  std::vector<float> out(512);
  std::size_t t = 0;
  for (auto _ : state) {
    for (float& y : out) y = engine_tape_echo_process(job, 0.3f * static_cast<float>(std::sin(0.03 * static_cast<double>(t++))), 0.0f);
    benchmark::DoNotOptimize(out.data());
  }
  set_ns_per_sample(state, out.size());
}
BENCHMARK(BM_TapeEcho);

// The same echo a 512-sample block at a time, the tape taken a run at a time (as the effect chains do).
void BM_TapeEchoRun(benchmark::State& state) {
  TapeEchoJob job = engine_tape_echo_job(false, static_cast<float>(kRate));
  // A stored second of the input is cycled, so that its sines are not timed.
  std::vector<float> source(48128), out(512);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = 0.3f * static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
  std::size_t at = 0;
  for (auto _ : state) {
    engine_tape_echo_run(job, source.data() + at, out.data(), out.size());
    at = (at + out.size()) % 48128;
    benchmark::DoNotOptimize(out.data());
  }
  set_ns_per_sample(state, out.size());
  set_rt_cost(state, out.size());
}
BENCHMARK(BM_TapeEchoRun);

}  // namespace

BENCHMARK_MAIN();
