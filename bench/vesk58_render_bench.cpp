// Render cost of the product voice at 48 kHz in 512-frame blocks, as a ratio to real time, with 1, 8
// and 16 voices sounding, and the 99.9th-percentile block time: the default patch on the light path
// (held, and in the first second of its notes), and the full path's scenarios (Mono with glide, Poly with glide, patterns, racks and sends, 64
// routes, three Helvix source slots at 4x and at 1x oversampling), and silence.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_kernels.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/voices/vesk58/spring_tank.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace {

namespace v = vesk::engine::vesk58;
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr std::uint32_t kProductFeatures = (1u << 6) | (1u << 8);
constexpr std::uint32_t kAllFeatures = 0x7FF;

struct Rig {
  vesk::engine::ControlTable table;
  std::vector<std::string_view> off;
  v::Vesk58Slot slot;
  std::vector<double> values;
  std::vector<float> left, right;

  std::uint32_t features;

  explicit Rig(std::uint32_t f = kProductFeatures)
      : table(build(f)), slot(make(f)), values(table.size(), std::numeric_limits<double>::quiet_NaN()), features(f) {
    v::vesk58_prepare(*slot.state, kRate, kBlock);
    left.assign(kBlock, 0.0f);
    right.assign(kBlock, 0.0f);
  }
  static vesk::engine::ControlTable build(std::uint32_t f) {
    std::vector<vesk::engine::ControlSpec> controls;
    vesk::engine::vesk58_controls(controls, f);
    return vesk::engine::ControlTable(std::move(controls));
  }
  void set(std::string_view key, double value) {
    const std::int32_t i = v::Vesk58Panel::index_of(table, key);
    if (i >= 0) values[static_cast<std::size_t>(i)] = value;
    v::vesk58_mod_refresh(*slot.state, slot.panel, values);  // the control side hands routing changes over
  }
  v::Vesk58Slot make(std::uint32_t f) {
    for (const auto& [key, feature] : vesk::engine::vesk58_control_pages(vesk::engine::vesk58_gate_table(), f))
      off.push_back(key);
    return v::vesk58_slot_new(table, off);
  }
};

// The default patch is DUAL, so every note sounds on both parts: n voices take n / 2 notes (one note
// on part a alone in SINGLE mode for a single voice).
// The 99.9th percentile of a set of block times, in microseconds.
double p999_us(std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  return ns[std::min(ns.size() - 1, static_cast<std::size_t>(static_cast<double>(ns.size()) * 0.999))] / 1000.0;
}

// Speed as a multiple of real time. With blocks timed one by one, the speed and the mean block time come from
// the render calls' own CPU time (the clock reads around them would otherwise count, which shows in a block
// of silence), with the 99.9th-percentile block time in that CPU time and on the wall clock, which also holds
// whatever else the machine ran meanwhile; without, from the benchmark library's CPU time.
void report_speed(benchmark::State& st, const std::vector<double>& cpu_ns = {}, const std::vector<double>& wall_ns = {}) {
  const double block_seconds = static_cast<double>(kBlock) / kRate;
  if (cpu_ns.empty()) {
    st.counters["x_realtime"] = benchmark::Counter(block_seconds * static_cast<double>(st.iterations()),
                                                   benchmark::Counter::kIsRate);
    return;
  }
  double sum_ns = 0.0;
  for (const double ns : cpu_ns) sum_ns += ns;
  const double mean_ns = sum_ns / static_cast<double>(cpu_ns.size());
  st.counters["block_us"] = mean_ns / 1000.0;
  st.counters["x_realtime"] = block_seconds * 1e9 / mean_ns;
  st.counters["p999_block_us"] = p999_us(cpu_ns);
  if (!wall_ns.empty()) st.counters["p999_wall_us"] = p999_us(wall_ns);
}

// The calling thread's CPU time in nanoseconds.
double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void play_notes(Rig& rig, int voices) {
  if (voices == 1) rig.set("mode", 0);
  for (int i = 0; i < std::max(1, voices / 2); ++i)
    v::vesk58_refresh(*rig.slot.state, rig.slot.panel, rig.values, 48.0 + 3 * i, kRate);
}

// Renders `warm` blocks untimed, then one block per iteration; reports the voices sounding on average and the
// speed, and, with `time_each_block`, the 99.9th-percentile block time.
void run_blocks(benchmark::State& st, Rig& rig, int warm, bool time_each_block = true) {
  for (int i = 0; i < warm; ++i)
    v::vesk58_render_block(*rig.slot.state, rig.slot.panel, rig.values, kBlock, rig.left.data(), rig.right.data());
  std::vector<double> cpu_ns, wall_ns;
  if (time_each_block) {
    cpu_ns.reserve(1 << 16);
    wall_ns.reserve(1 << 16);
  }
  double voice_sum = 0.0;
  for (auto _ : st) {
    if (time_each_block && cpu_ns.size() < cpu_ns.capacity()) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_cpu_ns();
      v::vesk58_render_block(*rig.slot.state, rig.slot.panel, rig.values, kBlock, rig.left.data(), rig.right.data());
      const double c1 = thread_cpu_ns();
      const auto t1 = std::chrono::steady_clock::now();
      cpu_ns.push_back(c1 - c0);
      wall_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    } else {
      v::vesk58_render_block(*rig.slot.state, rig.slot.panel, rig.values, kBlock, rig.left.data(), rig.right.data());
    }
    benchmark::DoNotOptimize(rig.left.data());
    voice_sum += static_cast<double>(v::vesk58_voices_active(*rig.slot.state));
  }
  st.counters["voices"] = voice_sum / std::max<double>(1.0, static_cast<double>(st.iterations()));
  report_speed(st, cpu_ns, wall_ns);
}

// Enough timed blocks for a 99.9th percentile that is not simply the slowest block (about 21 s of audio).
constexpr benchmark::IterationCount kTimedBlocks = 2000;

void BM_Vesk58DefaultPatch(benchmark::State& st) {
  const auto voices = static_cast<int>(st.range(0));
  Rig rig;
  play_notes(rig, voices);
  // Past the chord's settling: sixteen voices' envelopes move for about 2.57 s (241 blocks), each such
  // block costing about twice a settled one, and the idle send effects sleep after the first second.
  // 300 blocks (3.2 s) leave both behind: the steady state.
  run_blocks(st, rig, 300);
}
BENCHMARK(BM_Vesk58DefaultPatch)->Arg(1)->Arg(8)->Arg(16)->Iterations(kTimedBlocks)->Unit(benchmark::kMicrosecond);

// The first second of the notes, again and again: envelopes still moving, so the filters' coefficients
// are remade every frame (the held chord above settles after about 2.57 s and reuses them).
void BM_Vesk58DefaultPatchFirstSecond(benchmark::State& st) {
  const auto voices = static_cast<int>(st.range(0));
  auto rig = std::make_unique<Rig>();
  play_notes(*rig, voices);
  std::size_t blocks = 0;
  for (auto _ : st) {
    if (++blocks % 94 == 0) {  // about one second at 48 kHz
      st.PauseTiming();
      rig = std::make_unique<Rig>();
      play_notes(*rig, voices);
      st.ResumeTiming();
    }
    v::vesk58_render_block(*rig->slot.state, rig->slot.panel, rig->values, kBlock, rig->left.data(), rig->right.data());
    benchmark::DoNotOptimize(rig->left.data());
  }
  report_speed(st);
}
BENCHMARK(BM_Vesk58DefaultPatchFirstSecond)->Arg(16)->Unit(benchmark::kMicrosecond);
// The full path's scenarios.
enum Scenario : int { kMono = 0, kPolyGlide, kPatterns, kSends, kRoutes, kHelvix4x, kHelvix1x };

void setup(Rig& r, int scenario) {
  switch (scenario) {
    case kMono:
      r.set("vox_mode", 1);
      r.set("vox_glide", 0.05);
      break;
    case kPolyGlide: r.set("vox_glide", 0.05); break;
    case kPatterns:
      r.set("a_pat_on", 1);
      r.set("b_pat_on", 1);
      break;
    case kSends:
      r.set("fxa_slot1", 9);
      r.set("fxb_slot1", 11);
      r.set("fxx_slot1", 16);
      r.set("fxm_slot1", 1);
      r.set("a_lay_send", 0.5);
      r.set("b_lay_send", 0.5);
      for (const char* k : {"a_send_dist", "a_send_spring", "a_send_delay", "b_send_dist", "b_send_spring",
                            "b_send_delay"})
        r.set(k, 0.3);
      break;
    case kRoutes:
      // 64 routes: LFOs, envelopes and random sources onto own targets and Helvix rows.
      for (int n = 1; n <= 64; ++n) {
        const std::string k = std::to_string(n);
        r.set("route_" + k + "_src", 3 + (n % 20));
        r.set("route_" + k + "_dst", 1 + (n * 11) % 740);
        r.set("mod_" + k + "_amount", 0.2);
      }
      break;
    case kHelvix4x:
    case kHelvix1x:
      r.set("route_64_curve", 1);
      r.set("out_quality", scenario == kHelvix4x ? 2 : 0);
      for (const char* p : {"a_", "b_"}) {
        const std::string pre = p;
        r.set(pre + "s1_engine", 1);
        r.set(pre + "s2_engine", 2);
        r.set(pre + "s3_engine", 4);
        for (const char* s : {"s1_lvl", "s2_lvl", "s3_lvl"}) r.set(pre + s, 0.7);
        r.set(pre + "sub_on", 1);
        r.set(pre + "noi_on", 1);
        r.set(pre + "f2_on", 1);
      }
      break;
    default: break;
  }
}

void BM_Vesk58FullPath(benchmark::State& st) {
  const auto scenario = static_cast<int>(st.range(0));
  const auto voices = static_cast<int>(st.range(1));
  const bool product = scenario == kMono || scenario == kPolyGlide || scenario == kPatterns;
  Rig rig(product ? kProductFeatures : kAllFeatures);
  setup(rig, scenario);
  play_notes(rig, voices);
  run_blocks(st, rig, 200);
  st.counters["full_path"] = rig.slot.state->has_mod_matrix ? 1.0 : 0.0;
}
BENCHMARK(BM_Vesk58FullPath)
    ->ArgNames({"scenario", "voices"})
    ->ArgsProduct({{kMono, kPolyGlide, kPatterns, kSends, kRoutes, kHelvix4x, kHelvix1x}, {1, 8, 16}})
    ->Iterations(kTimedBlocks)
    ->Unit(benchmark::kMicrosecond);

// Silence: no voice sounds and the racks have gone to sleep (the light path, and the full path with
// the sends on); microseconds per block.
void BM_Vesk58Silence(benchmark::State& st) {
  const bool full = st.range(0) != 0;
  Rig rig(full ? kAllFeatures : kProductFeatures);
  if (full) setup(rig, kSends);
  // A silent block costs about as much as the clock reads that would time it, so the library's time serves.
  run_blocks(st, rig, 400, false);
}
BENCHMARK(BM_Vesk58Silence)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The spring tank alone: a 512-sample block of a noisy send through it, its gains at rest (the usual
// case); nanoseconds per sample. With `cold`, the clock pauses between blocks while `other_kib` of
// other memory is written, so that the tank's lines and states come from the farther caches, as in a
// full render (0 is the same pause with the lines left warm, the fair baseline).
void spring_tank_blocks(benchmark::State& st, bool cold, std::size_t other_kib) {
  v::SpringTank tank = v::spring_tank_new(kRate);
  std::vector<float> in_left(kBlock), in_right(kBlock), out_left(kBlock), out_right(kBlock);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < kBlock; ++i) {
    seed = seed * 1664525u + 1013904223u;
    in_left[i] = static_cast<float>(seed >> 8) * 0x1p-24f - 0.5f;
    in_right[i] = 0.5f * in_left[i] + 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  }
  std::vector<float> other(other_kib * 256);
  for (auto _ : st) {
    if (cold) {
      st.PauseTiming();
      for (float& x : other) x += 1.0f;
      benchmark::DoNotOptimize(other.data());
      st.ResumeTiming();
    }
    benchmark::DoNotOptimize(v::spring_tank_mix(tank, 2.0, 0.4, in_left.data(), in_right.data(), out_left.data(),
                                                out_right.data(), kBlock));
    benchmark::DoNotOptimize(out_left.data());
    benchmark::DoNotOptimize(out_right.data());
  }
  st.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(kBlock) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  report_speed(st);
}

void BM_SpringTank(benchmark::State& st) { spring_tank_blocks(st, false, 0); }
BENCHMARK(BM_SpringTank);

void BM_SpringTankCold(benchmark::State& st) { spring_tank_blocks(st, true, static_cast<std::size_t>(st.range(0))); }
BENCHMARK(BM_SpringTankCold)->ArgName("kib")->Arg(0)->Arg(1024)->Arg(4096);

// The kernels this processor runs: the figures differ between the 16- and the 32-register forms.
std::string kernels_in_use() {
  if (!vesk::wide_kernels_in_use()) return "portable";
  return vesk::wide_registers_in_use() ? "AVX2, 32 registers (AVX-512VL)" : "AVX2, 16 registers (no AVX-512)";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("kernels", kernels_in_use());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
