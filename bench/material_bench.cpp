// Cost of the material side: decoding (with resampling where the rate is lowered) as MB of input per
// second and as a multiple of real time, the analysis per second of audio, a cache hit, and the
// slowest render block while a 100 MB folder loads on the loader thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "../tests/helvix/material/flac_fixture.h"
#include "../tests/support/audio_fixtures.h"
#include "helvix/analysis/feature_vector.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_loader.h"
#include "helvix/material/resampler.h"
#include "helvix/rt/handoff.h"

namespace {

using namespace vesk::helvix;
namespace fixtures = vesk::test;

// The ull suffix is needed: 1 << 31 does not fit a 32-bit signed int, while here it gives
// 2147483648.
const MaterialLimits kLimits{1ull << 31, 256, 600.0f};

// Created on first use and kept until the program exits, so the benchmarks share one folder and
// files written by one call are still there for the next.
fixtures::TempFolder& scratch() {
  static fixtures::TempFolder dir;
  return dir;
}

// A 60 s stereo file at a rate (WAV, or FLAC), written once.
std::filesystem::path minute_file(std::uint32_t rate, bool flac) {
  // Rate and format are both in the name, so each pair has its own file, and a later call with the
  // same pair skips the slow synthesis and encoding.
  const auto path = scratch().path / ("minute-" + std::to_string(rate) + (flac ? ".flac" : ".wav"));
  if (!std::filesystem::exists(path)) {
    std::vector<float> x = fixtures::sine_wave(441.3, 60.0, rate, 0.4, 2);
    // The step of 2 touches just the first channel of each interleaved pair, so the two channels
    // are not identical.
    for (std::size_t i = 0; i < x.size(); i += 2) x[i] += static_cast<float>(0.1 * std::sin(i * 0.00137));
    if (flac) fixtures::write_flac(path, x, 2, rate, 16);
    else fixtures::write_bytes(path, fixtures::wav16(x, 2, rate));
  }
  return path;
}

// The first argument is the rate, the second picks WAV (0) or FLAC (1). The file is made before
// the loop, so only decode_file is timed.
void BM_DecodeMinute(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto path = minute_file(rate, state.range(1) != 0);
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto m = decode_file(path, kLimits, 0, no_progress());
    benchmark::DoNotOptimize(m);
  }
  // The bytes are the file's size on disk, so a FLAC counts its compressed size. To compare
  // formats use x_real_time: a minute decoded in 50 ms gives 60 / 0.05 = 1200.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["x_real_time"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(rate) + " Hz -> " + std::to_string(stored_rate_for(rate)) + " Hz" +
                 (state.range(1) != 0 ? " FLAC" : " WAV"));
}
BENCHMARK(BM_DecodeMinute)->Args({44100, 0})->Args({44100, 1})->Args({96000, 0})->Args({88200, 0})->Args({64000, 0})
    ->Unit(benchmark::kMillisecond);

// The resampler alone over a minute of stereo samples.
void BM_ResampleMinute(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float> x = fixtures::sine_wave(1000, 60.0, rate, 0.4, 2);
  std::vector<float> out;
  // When the rate is lowered the output is shorter than the input, so this one reservation covers
  // it. clear keeps the capacity, which keeps reallocation out of the timing.
  out.reserve(x.size());
  for (auto _ : state) {
    out.clear();
    // A new Resampler for each pass, so no filter history or position carries over from the
    // previous minute.
    Resampler r(rate, stored_rate_for(rate), 2);
    // Pushes 65536 stereo frames at a time, an even number of floats, so a left and right pair is
    // never split. At 96 kHz the minute is 11520000 floats: 87 full pushes and a last one of
    // 116736, which the min cuts to size.
    for (std::size_t at = 0; at < x.size(); at += 2 * 65536)
      r.push(std::span<const float>(x).subspan(at, std::min<std::size_t>(2 * 65536, x.size() - at)), out);
    r.finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_real_time"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleMinute)->Arg(96000)->Arg(64000)->Arg(48001)->Unit(benchmark::kMillisecond);

void BM_AnalysePerSecond(benchmark::State& state) {
  // The same value sets the length of the recording and scales the counter, so the result does not
  // depend on the Arg: 10 s analysed in 0.2 s reports 0.02.
  const double seconds = static_cast<double>(state.range(0));
  Recording r;
  r.samples = fixtures::sine_wave(220, seconds, 48000, 0.4, 2);
  for (std::size_t i = 0; i < r.samples.size(); ++i) r.samples[i] += static_cast<float>(0.05 * std::sin(i * 0.031));
  r.channels = 2;
  r.rate = 48000;
  for (auto _ : state) {
    MaterialAnalysis a = analyse_vector(r);
    benchmark::DoNotOptimize(a);
  }
  // Seconds of analysis per second of audio.
  state.counters["s_per_audio_s"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalysePerSecond)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state) {
  MaterialCache cache(1ull << 30);
  std::vector<MaterialHash> ids;
  for (int i = 0; i < 1000; ++i)
    ids.push_back(cache.insert(*material_from_recording(Recording{std::nullopt, {static_cast<float>(i)}, std::nullopt, 48000, 1}),
                               std::nullopt, false)->hash);
  std::size_t i = 0;
  for (auto _ : state) {
    // Walks the ids in turn, so consecutive lookups ask for different entries. The handle is
    // dropped at the end of each pass, so releasing it is timed too.
    MaterialHandle h = cache.get(ids[i++ % ids.size()]);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_CacheHit);

// Blocks of 128 frames rendered back to back while the loader builds a zone set from a 100 MB folder;
// reports the slowest block against its real-time budget (2.67 ms at 48 kHz).
void BM_RenderWhileLoading(benchmark::State& state) {
  // Ten stereo 16-bit files of 52 s at 48 kHz make 10 * 52 * 48000 * 4 bytes, about 99.8 MB. They
  // are written once, outside the block timings.
  const auto folder = scratch().path / "Big";
  if (!std::filesystem::exists(folder))
    for (int i = 0; i < 10; ++i)
      fixtures::write_bytes(folder / ("Note C" + std::to_string(i) + ".wav"),
                            fixtures::wav16(fixtures::sine_wave(65.4 * (i + 1), 52.0, 48000, 0.3, 2), 2, 48000));
  for (auto _ : state) {
    // A fresh cache makes the loader do the whole job. The loader is declared second, so it is
    // destroyed before the cache it was given.
    MaterialCache cache(1ull << 31);
    MaterialLoader loader(cache);
    const MaterialHandle tone = material_from_recording(
        Recording{60.0f, fixtures::sine_wave(261.6, 1.0, 48000), std::pair<std::uint32_t, std::uint32_t>{0, 48000}, 48000, 1});
    auto slot = engine_slot_build(engine_kind::kSamplePlay, 1, EngineConfig{}, tone, CurveMap{}, 0, 0, 48000);
    SlotParams p;
    p.engine.tag = engine_family::kSample;
    p.engine.sample.loop = 1;
    p.level = 1.0f;
    p.unison.voices = 1;
    PitchTrack pitch;
    engine_slot_reset(*slot, NoteStart{});
    ChainBuffers chain;
    SlotOutput out;
    // Submitted after the slot is ready, so little of the load passes before the first measured
    // block.
    const std::uint64_t id = loader.submit(job_request::Build{build_kind::ZoneSetFromFiles{}, {folder}, 0});
    double worst = 0.0, total = 0.0;
    std::size_t blocks = 0;
    // The order of the two polls matters: a job that goes from Pending to Running between them is
    // still caught by the second. Any other state ends the loop, a failure as well as a success.
    while (loader.poll(id).kind == JobPoll::Kind::Pending || loader.poll(id).kind == JobPoll::Kind::Running) {
      const auto t0 = std::chrono::steady_clock::now();
      // Eight calls of 16 frames make the 128-frame block.
      for (int c = 0; c < 8; ++c) engine_render_block(*slot, p, pitch, chain_cross_sources(chain, 0), 16, out);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ms);
      total += ms;
      ++blocks;
      // The pause comes after the clock is read, so it spaces the blocks out without counting in
      // their times.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["worst_block_ms"] = worst;
    // blocks stays 0 if the job is over before the first poll, hence the guard against dividing by
    // zero.
    state.counters["mean_block_ms"] = blocks != 0 ? total / static_cast<double>(blocks) : 0.0;
    state.counters["budget_ms"] = 128.0 / 48.0;
  }
}
// The counters are overwritten on each pass, so more iterations would report the last load alone.
BENCHMARK(BM_RenderWhileLoading)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
