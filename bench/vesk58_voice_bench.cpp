// Cost of the product voice's oscillators, envelopes and mixer alone: 16 voices of the default patch
// (the SUPERSAW over a saw) at 48 kHz, run in groups of four over the modulation grid's 16-frame runs,
// one 512-frame block per iteration.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "engine/voices/vesk58/voice_osc.h"

namespace {

namespace v = vesk::engine::vesk58;
constexpr std::size_t kVoices = 16, kBlock = 512, kRun = 16;

void BM_Vesk58VoiceFramesGroup(benchmark::State& state) {
  const v::PartSettings s;
  const v::PartDerived d = v::derive_part(s, 48000.0);
  std::array<v::VoiceOscState, kVoices> voices;
  std::array<v::VoiceFrames, kVoices> frames;
  std::array<v::VoiceFramesJob, kVoices> jobs;
  for (std::size_t q = 0; q < kVoices; ++q) {
    v::VoiceOscState& o = voices[q];
    o.pitch = 48.0 + 3.0 * static_cast<double>(q % 8);
    o.velocity = 0.8;
    o.gate = 1;
    o.fenv_stage = o.aenv_stage = v::kDecaySustain;
    o.fenv_value = o.aenv_value = 1.0;
    for (std::size_t i = 0; i < v::kSupersawCount; ++i) o.supersaw_phases[i] = 0.07 * static_cast<double>(i);
    jobs[q] = v::VoiceFramesJob{&o, &s, &d, &frames[q], nullptr};
  }
  for (auto _ : state) {
    for (std::size_t at = 0; at < kBlock; at += kRun)
      for (std::size_t g = 0; g < kVoices; g += 4) v::vesk58_voice_frames_group(&jobs[g], 4, kRun);
    benchmark::DoNotOptimize(frames[0].left[0]);
  }
  // Speed as a multiple of real time: seconds of audio a second.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kBlock) / 48000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vesk58VoiceFramesGroup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
