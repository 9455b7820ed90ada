// Cost of the product voice's Helvix side and racks at 48 kHz in 512-frame blocks, as a ratio to real
// time: n voices each with three source slots (analogue, wavetable, harmonic) through the filter
// region at 1x, 2x and 4x oversampling; and the four racks with units placed and the sends on.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/voices/vesk58/helvix_part.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "engine/voices/vesk58/param_names.h"
#include "engine/voices/vesk58/rack_setup.h"
#include "helvix/params/param_table.h"

namespace {

namespace v = vesk::engine::vesk58;
namespace h = vesk::helvix;
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;

std::vector<float> defaults() {
  const v::HelvixValueMap map;
  std::vector<float> out(map.size());
  map.fill({}, out);
  return out;
}

void set(std::vector<float>& values, std::string_view key, float x) {
  values[h::param_table_find(h::helvix_param_table(), key).index] = x;
}

// Quality 0/1/2 gives 1x/2x/4x at 48 kHz.
void BM_HelvixPartThreeSlots(benchmark::State& st) {
  const auto voices = static_cast<std::size_t>(st.range(0));
  const auto quality = static_cast<float>(st.range(1));
  auto section = v::helvix_section_new(static_cast<float>(kRate), voices);
  auto values = defaults();
  set(values, "out.quality", quality);
  set(values, "a.s1.engine", 1);
  set(values, "a.s2.engine", 2);
  set(values, "a.s3.engine", 4);
  for (std::string_view key : {"a.s1.lvl", "a.s2.lvl", "a.s3.lvl"}) set(values, key, 0.7f);
  const v::HelvixPartSettings settings = v::read_helvix_part_settings(static_cast<float>(kRate), values, {}, 0, nullptr);
  v::VoiceFilterControl control;
  control.cutoff = 4000.0f;
  for (std::size_t i = 0; i < voices; ++i)
    v::helvix_part_restart(*section->voices[i], 0, 48.0f + 3.0f * static_cast<float>(i), 1.0f,
                           static_cast<std::uint32_t>(i + 1), 0);
  float in[16] = {}, out_l[16], out_r[16];
  auto block = [&] {
    for (std::size_t i = 0; i < voices; ++i)
      for (std::size_t f = 0; f < kBlock; f += 16)
        v::helvix_part_render(*section->voices[i], settings, in, in, control, out_l,
                              48.0 + 3.0 * static_cast<double>(i), out_r);
  };
  for (int i = 0; i < 20; ++i) block();
  for (auto _ : st) {
    block();
    benchmark::DoNotOptimize(out_l[0]);
  }
  st.counters["rt_ratio"] = benchmark::Counter(static_cast<double>(st.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["factor"] = settings.factor;
}
BENCHMARK(BM_HelvixPartThreeSlots)->ArgsProduct({{1, 8, 16}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// One part's settings read from the Helvix values (per chunk, and per voice and 16-frame step when a
// voice modulates Helvix rows): three slots, filter, Sub and noise.
void BM_ReadHelvixPartSettings(benchmark::State& st) {
  auto values = defaults();
  set(values, "a.s1.engine", 1);
  set(values, "a.s2.engine", 2);
  set(values, "a.s3.engine", 4);
  v::part_index_table(0);
  for (auto _ : st) {
    const v::HelvixPartSettings s = v::read_helvix_part_settings(static_cast<float>(kRate), values, {}, 0, nullptr);
    benchmark::DoNotOptimize(s.factor);
  }
}
BENCHMARK(BM_ReadHelvixPartSettings);

// Layer A: EQ + reverb, layer B: saturation + delay, aux: chorus + reverb 2, master: limiter + utility.
void BM_RacksWithSends(benchmark::State& st) {
  auto racks = v::vesk58_racks_new(1, kRate);
  auto values = defaults();
  const struct {
    std::string_view key;
    float position;
  } placement[] = {{"fxa.slot1", 1}, {"fxa.slot2", 9}, {"fxb.slot1", 7}, {"fxb.slot3", 11},
                   {"fxx.slot1", 16}, {"fxx.slot2", 10}, {"fxm.slot1", 6}, {"fxm.slot2", 24}};
  for (const auto& p : placement) set(values, p.key, p.position);
  for (std::string_view on : {"fxa.on", "fxb.on", "fxx.on", "fxm.on"}) set(values, on, 1);
  const h::BlockValues bv{values, {}};
  const h::UnitContext ctx{static_cast<float>(kRate), 120.0f, 1};
  std::vector<float> a_l(kBlock), a_r(kBlock), b_l(kBlock), b_r(kBlock), x_l(kBlock), x_r(kBlock), m_l(kBlock),
      m_r(kBlock);
  std::uint32_t seed = 1;
  auto block = [&] {
    for (std::size_t i = 0; i < kBlock; ++i) {
      seed = seed * 1664525u + 1013904223u;
      a_l[i] = a_r[i] = b_l[i] = b_r[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    v::vesk58_racks_prepare(*racks, bv);
    racks->racks->process(0, bv, ctx, a_l, a_r);
    racks->racks->process(1, bv, ctx, b_l, b_r);
    for (std::size_t i = 0; i < kBlock; ++i) {
      x_l[i] = 0.5f * (a_l[i] + b_l[i]);
      x_r[i] = 0.5f * (a_r[i] + b_r[i]);
      m_l[i] = a_l[i] + b_l[i];
      m_r[i] = a_r[i] + b_r[i];
    }
    racks->racks->process_aux(bv, ctx, x_l, x_r, m_l, m_r);
    racks->racks->process(3, bv, ctx, m_l, m_r);
  };
  for (int i = 0; i < 20; ++i) block();
  for (auto _ : st) {
    block();
    benchmark::DoNotOptimize(m_l[0]);
  }
  st.counters["rt_ratio"] = benchmark::Counter(static_cast<double>(st.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RacksWithSends)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
