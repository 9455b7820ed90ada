// Cost of the Helvix filters: ns per sample of every filter type at each quality (with and
// without per-sample cutoff modulation) beside its relative cost figure, the voice filter region
// per 16-frame sub-block at 1x, 2x and 4x with feedback on and off and during crossfades, slot
// rebuilds, the drawn filter's redesign and the handoff's round trip. per_sample (time per sample)
// and rt_ratio (share of real time at 48 kHz; the library prints it with an "s" unit) are the
// counters to read; cost is the relative figure the filter reports for the voice budget.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "helvix/filters/filter_core.h"
#include "helvix/filters/filter_region.h"
#include "helvix/rt/handoff.h"

namespace {

using namespace vesk::helvix;

constexpr float kRate = 48000.0f;

std::vector<float> noise_block(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& s : v) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    s = static_cast<float>(seed) / 4294967296.0f - 0.5f;
  }
  return v;
}

void per_sample_counters(benchmark::State& state, double samples) {
  state.counters["per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rt_ratio"] =
      benchmark::Counter(samples / static_cast<double>(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: type, quality, modulation (0 none, 1 per-sample FM).
void BM_FilterType(benchmark::State& state) {
  const auto type = static_cast<FilterType>(state.range(0));
  const auto quality = static_cast<std::uint8_t>(state.range(1));
  const bool fm = state.range(2) != 0;
  FilterPtr f = filter_build(type, kRate);
  const float curve[8] = {1.0f, 0.5f, 0.2f, 0.8f, 1.0f, 0.3f, 0.6f, 1.0f};
  f->set_curve(curve);
  FilterSettings s;
  filter_settings_set_quality(s, quality);
  s.sample_rate = kRate;
  s.cutoff = 1200.0f;
  s.resonance = 0.7f;
  s.drive = 0.5f;
  s.variant = 0.1f;
  const std::vector<float> source = noise_block(64, 7);
  const std::vector<float> mod = noise_block(64, 11);
  std::vector<float> data(64);
  for (auto _ : state) {
    f->prepare(s);  // once per block, as the slots do
    data = source;
    f->process(data, fm ? std::span<const float>(mod) : std::span<const float>());
    f->take_count();
    benchmark::DoNotOptimize(data.data());
  }
  per_sample_counters(state, static_cast<double>(state.iterations()) * 64.0);
  state.counters["cost"] = f->cost(quality);
}

void filter_type_args(benchmark::internal::Benchmark* b) {
  for (int type = 0; type < 18; ++type) {
    for (int q = 0; q < 3; ++q) {
      for (int fm = 0; fm < 2; ++fm) b->Args({type, q, fm});
    }
  }
}
BENCHMARK(BM_FilterType)->Apply(filter_type_args)->ArgNames({"type", "quality", "fm"});

// Ladders side by side (the channels of one, two or four voices' stages) over 64-sample blocks at the
// fourfold rate, settled settings, Standard quality. Args: lanes (2, 4 or 8). per_sample is per ladder.
// Args: ladders side by side, quality (1: at most two Newton steps; 2: up to twelve, as the
// oversampled Helvix part runs them), ramp (1: the cutoffs move every block, so ramps run throughout).
void BM_LadderLanes(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<FilterPtr> ladders;
  std::vector<std::vector<float>> data(count, std::vector<float>(64));
  std::vector<FilterLane> lanes(count);
  FilterSettings s;
  filter_settings_set_quality(s, static_cast<std::uint8_t>(state.range(1)));
  s.sample_rate = 4.0f * kRate;
  s.resonance = 0.5f;
  for (std::size_t l = 0; l < count; ++l) {
    ladders.push_back(filter_build(filter_type::kLadder, 4.0f * kRate));
    s.cutoff = 800.0f + 300.0f * static_cast<float>(l);
    ladders[l]->prepare(s);
    lanes[l] = {ladders[l].get(), data[l], {}};
  }
  const std::vector<float> source = noise_block(64 * count, 13);
  const bool ramp = state.range(2) != 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    for (std::size_t l = 0; l < count; ++l) std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(64 * l), 64, data[l].begin());
    if (ramp) {
      s.cutoff = (++blocks % 2 == 0) ? 900.0f : 1200.0f;
      for (std::size_t l = 0; l < count; ++l) ladders[l]->prepare(s);
    }
    if (!ladders[0]->process_lanes(lanes)) state.SkipWithError("the ladders did not run side by side");
    benchmark::DoNotOptimize(data[0].data());
  }
  per_sample_counters(state, static_cast<double>(state.iterations()) * 64.0 * static_cast<double>(count));
}
BENCHMARK(BM_LadderLanes)->ArgsProduct({{2, 4, 8}, {1, 2}, {0, 1}})->ArgNames({"lanes", "quality", "ramp"});

// One 16-frame sub-block of the region. Args: factor, feedback (0/1), crossfade (0/1).
void BM_FilterRegionProcess(benchmark::State& state) {
  const auto factor = static_cast<std::uint32_t>(state.range(0));
  const bool feedback = state.range(1) != 0;
  const bool fade = state.range(2) != 0;
  auto region = filter_region_new(4, kRate);
  voice_filters_build(*region, filter_type::kLadder | (filter_type::kLowPass << 8));
  LayerFilterValues v;
  v.oversampling = factor;
  filter_settings_set_quality(v.settings1, 1);
  filter_settings_set_quality(v.settings2, 1);
  v.settings1.cutoff = 900.0f;
  v.settings1.resonance = 0.6f;
  v.settings2.cutoff = 4000.0f;
  v.type1 = filter_type::kLadder;
  v.type2 = filter_type::kLowPass;
  v.on1 = v.on2 = 1;
  v.feedback = feedback ? 0.4f : 0.0f;
  v.drive_amount = 6.0f;
  v.highpass = 60.0f;
  v.blend = 0.3f;
  v.stereo = 1;
  const std::vector<float> in1 = noise_block(64, 3), in2 = noise_block(64, 5);
  std::vector<float> out_left(16), out_right(16);
  std::int64_t n = 0;
  for (auto _ : state) {
    // Flip the variants across their thresholds every block so a crossfade is always running.
    if (fade) v.settings1.variant = v.settings2.variant = (n++ % 2 == 0) ? 0.2f : 0.8f;
    filter_region_process(*region, v, {in1, in1}, {in2, in2}, {}, {}, out_left, out_right, 16);
    benchmark::DoNotOptimize(out_left.data());
  }
  per_sample_counters(state, static_cast<double>(state.iterations()) * 16.0);
}
BENCHMARK(BM_FilterRegionProcess)
    ->ArgsProduct({{1, 2, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"factor", "feedback", "crossfade"});

// Rebuilding the four slots for a new pair of types (worst case: combs at 4x), in place.
void BM_VoiceFiltersBuild(benchmark::State& state) {
  auto region = filter_region_new(4, kRate);
  std::uint32_t flip = 0;
  for (auto _ : state) {
    const std::uint32_t types = (flip++ % 2 == 0) ? (filter_type::kComb | (filter_type::kFlanger << 8))
                                                   : (filter_type::kDrawn | (filter_type::kComb << 8));
    voice_filters_build(*region, types);
  }
}
BENCHMARK(BM_VoiceFiltersBuild);

// The drawn filter's cepstrum redesign (three 128-point transforms).
void BM_DrawnRedesign(benchmark::State& state) {
  FilterPtr f = filter_build(filter_type::kDrawn, kRate);
  std::vector<float> curve(64);
  for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = 0.5f + 0.5f * static_cast<float>(std::sin(0.2 * i));
  for (auto _ : state) {
    curve[0] = curve[0] == 1.0f ? 0.5f : 1.0f;
    f->set_curve(curve);
  }
}
BENCHMARK(BM_DrawnRedesign);

// Publish, take and reclaim of one object.
void BM_HandoffRoundTrip(benchmark::State& state) {
  struct Obj {
    int v = 0;
  };
  auto [control, audio] = handoff_new<Obj>(8);
  for (auto _ : state) {
    control.publish(std::make_unique<Obj>());
    benchmark::DoNotOptimize(audio.take());
    control.reclaim();
  }
}
BENCHMARK(BM_HandoffRoundTrip);

// Reclaimer contention: thread 0 publishes and takes (the audio side), the other threads reclaim
// the same ring at once.
void BM_HandoffReclaimContention(benchmark::State& state) {
  struct Obj {
    int v = 0;
  };
  static std::pair<HandoffControl<Obj>, HandoffAudio<Obj>>* handoff = nullptr;
  if (state.thread_index() == 0) handoff = new std::pair<HandoffControl<Obj>, HandoffAudio<Obj>>(handoff_new<Obj>(8));
  for (auto _ : state) {
    if (state.thread_index() == 0) {
      handoff->first.publish(std::make_unique<Obj>());
      benchmark::DoNotOptimize(handoff->second.take());
    } else {
      benchmark::DoNotOptimize(handoff->first.reclaim());
    }
  }
  if (state.thread_index() == 0) {
    state.counters["overflow"] = static_cast<double>(handoff->first.shared().overflow());
    delete handoff;
    handoff = nullptr;
  }
}
BENCHMARK(BM_HandoffReclaimContention)->Threads(2)->Threads(3);

}  // namespace

BENCHMARK_MAIN();
