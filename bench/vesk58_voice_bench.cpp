// Cost of the product voice's oscillators, envelopes and mixer alone, and with its filters, amplifier
// and part gains: 16 voices of the default patch (the SUPERSAW over a saw) at 48 kHz, run in groups of
// four over the modulation grid's 16-frame runs, one 512-frame block per iteration; and the voices' own
// modulation routes of the full path's 64-route set, applied to 16 voices at every grid step of a block.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/controls/vesk58_controls.h"
#include "engine/voices/vesk58/mod_matrix.h"
#include "engine/voices/vesk58/vesk58_state.h"
#include "engine/voices/vesk58/voice_osc.h"
#include "engine/voices/vesk58/voice_render.h"
#include "engine/voices/vesk58/voice_run_scratch.h"
#include "helvix/mod/mod_sources.h"

namespace {

namespace v = vesk::engine::vesk58;
constexpr std::size_t kVoices = 16, kBlock = 512, kRun = 16;

// A held note of the default patch, its envelopes at their sustain.
void hold_note(v::VoiceOscState& o, std::size_t q) {
  o.pitch = 48.0 + 3.0 * static_cast<double>(q % 8);
  o.velocity = 0.8;
  o.gate = 1;
  o.fenv_stage = o.aenv_stage = v::kDecaySustain;
  o.fenv_value = o.aenv_value = 1.0;
  for (std::size_t i = 0; i < v::kSupersawCount; ++i) o.supersaw_phases[i] = 0.07 * static_cast<double>(i);
}

// Speed as a multiple of real time: seconds of audio a second.
void report_realtime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kBlock) / 48000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The voices' frames in groups of four, oscillator 1 of the settings' wave, the LFO's pitch amount.
void frames_groups(benchmark::State& state, std::uint32_t osc1_wave, double lfo_pitch = 0.0) {
  v::PartSettings s;
  s.osc1_wave = osc1_wave;
  s.lfo_pitch = lfo_pitch;
  const v::PartDerived d = v::derive_part(s, 48000.0);
  std::array<v::VoiceOscState, kVoices> voices;
  std::array<v::VoiceFrames, kVoices> frames;
  std::array<v::VoiceFramesJob, kVoices> jobs;
  for (std::size_t q = 0; q < kVoices; ++q) {
    hold_note(voices[q], q);
    jobs[q] = v::VoiceFramesJob{&voices[q], &s, &d, &frames[q], nullptr};
  }
  const auto work = std::make_unique<v::VoiceFramesWork>();
  for (auto _ : state) {
    for (std::size_t at = 0; at < kBlock; at += kRun)
      for (std::size_t g = 0; g < kVoices; g += 4) v::vesk58_voice_frames_group(&jobs[g], 4, kRun, *work);
    benchmark::DoNotOptimize(frames[0].left[0]);
  }
  report_realtime(state);
}

void BM_Vesk58VoiceFramesGroup(benchmark::State& state) { frames_groups(state, 6); }
BENCHMARK(BM_Vesk58VoiceFramesGroup)->Unit(benchmark::kMicrosecond);

// The same with oscillator 1 a saw: both oscillators' saws step in the voices' lanes.
void BM_Vesk58VoiceFramesGroupSaws(benchmark::State& state) { frames_groups(state, 0); }
BENCHMARK(BM_Vesk58VoiceFramesGroupSaws)->Unit(benchmark::kMicrosecond);

// The default patch with the LFO on the pitch: every voice's increments move, frame by frame.
void BM_Vesk58VoiceFramesGroupLfo(benchmark::State& state) { frames_groups(state, 6, 0.2); }
BENCHMARK(BM_Vesk58VoiceFramesGroupLfo)->Unit(benchmark::kMicrosecond);

// The same voices through their filters, amplifier and the part gains into a part's channels.
void BM_Vesk58VoiceRender(benchmark::State& state) {
  const v::PartSettings s;
  const v::PartDerived d = v::derive_part(s, 48000.0);
  std::vector<std::unique_ptr<v::Vesk58Voice>> voices;
  std::array<v::Vesk58Voice*, kVoices> order;
  for (std::size_t q = 0; q < kVoices; ++q) {
    voices.push_back(std::make_unique<v::Vesk58Voice>());
    hold_note(voices[q]->osc, q);
    order[q] = voices[q].get();
  }
  const auto scratch = std::make_unique<v::VoiceRunScratch>();
  std::vector<float> left(kBlock), right(kBlock);
  std::array<double, kVoices> peaks{};
  for (auto _ : state) {
    // The part's channels cleared for each block, as the chunk clears them.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (std::size_t at = 0; at < kBlock; at += kRun)
      v::render_voices_own(order.data(), kVoices, s, d, v::PartGains{0.3f, 0.3f}, left.data(), right.data(), at,
                           at + kRun, peaks.data(), *scratch);
    benchmark::DoNotOptimize(left[0]);
  }
  report_realtime(state);
}
BENCHMARK(BM_Vesk58VoiceRender)->Unit(benchmark::kMicrosecond);

// The 64 routes of the full path's route scenario (five of them own routes), 8 voices on each part, the
// sources at values that move every route: the voices' own sources the same (held notes at their
// sustain, as in the scenario) or apart.
void BM_Vesk58OwnRoutes(benchmark::State& state) {
  std::vector<vesk::engine::ControlSpec> controls;
  vesk::engine::vesk58_controls(controls, 0x7FF);
  const vesk::engine::ControlTable table(std::move(controls));
  const auto m = v::mod_matrix_new(table, 1, 48000.0);
  std::array<v::RouteEntry, vesk::helvix::kMaxRoutes> entries{};
  for (std::uint32_t n = 1; n <= entries.size(); ++n) entries[n - 1] = v::RouteEntry{3 + n % 20, 1 + (n * 11) % 740, 0};
  v::mod_matrix_compile_entries(*m, entries);
  m->amounts.fill(0.2);
  for (std::size_t s = 0; s < m->mod->source_values.size(); ++s) {
    const auto id = static_cast<vesk::helvix::ModSourceId>(s);
    m->mod->per_voice[s] = vesk::helvix::mod_source_fixed_per_voice(id);
    m->mod->bipolar[s] = vesk::helvix::mod_source_fixed_bipolar(id);
    m->mod->source_values[s] = 0.3f + 0.01f * static_cast<float>(s);
  }
  const v::PartSettings parts[2];
  const v::VoiceAllocSettings alloc;
  std::array<vesk::helvix::ModVoiceState, kVoices> mods;
  std::array<v::PartSettings, kVoices> out;
  std::array<double, kVoices> phases{};
  std::array<v::OwnRouteVoice, kVoices> voices;
  const float apart = state.range(0) != 0 ? 0.05f : 0.0f;
  for (std::size_t q = 0; q < kVoices; ++q) {
    for (std::size_t s = 0; s < mods[q].source_values.size(); ++s)
      mods[q].source_values[s] = 0.1f + apart * static_cast<float>(q) + 0.01f * static_cast<float>(s);
    voices[q] = v::OwnRouteVoice{&mods[q], &phases[q], static_cast<int>(q & 1), 48.0 + static_cast<double>(q), &out[q]};
  }
  for (auto _ : state) {
    for (std::size_t at = 0; at < kBlock; at += kRun) v::mod_apply_own_routes(*m, voices, parts, alloc);
    benchmark::DoNotOptimize(out[0].f_cutoff);
  }
  report_realtime(state);
}
BENCHMARK(BM_Vesk58OwnRoutes)->ArgName("apart")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
