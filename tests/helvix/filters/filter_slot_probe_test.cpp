// A seeded random probe of the filter slots and the filters behind them: every type (and numbers past
// the last) driven through a slot with settings in range, at their edges and far outside (not-a-number,
// infinities, 1e30), hostile input and modulation, random blocks, resets, drawn curves and filters
// handed over while audio runs. After every step the slot is compared with a plain slot written here
// (its own two filters of the same types, its own crossfade arithmetic), the output must be finite,
// and nothing may allocate on the audio side. VESK_FILTER_PROBE_STEPS asks for a longer run.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "filter_test_support.h"
#include "helvix/dsp/level_math.h"
#include "helvix/filters/filter_region.h"
#include "helvix/filters/filter_slot.h"
#include "helvix/filters/layer_filter_params.h"
#include "helvix/params/param_table.h"
#include "probe_rounds.h"

namespace vesk::helvix {
namespace {
namespace slot_probe {

constexpr float kInf = std::numeric_limits<float>::infinity();

using Rng = test::ProbeStream;

int steps_per_seed() {
  const char* env = std::getenv("VESK_FILTER_PROBE_STEPS");
  return env != nullptr ? std::atoi(env) : 300;
}

// A value for a 0..1 control: mostly in range, often at an edge, sometimes far outside.
float hostile(Rng& rng, float lo, float hi) {
  switch (rng.below(14)) {
    case 0: return std::nanf("");
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return 1e30f;
    case 4: return -1e30f;
    case 5: return lo;
    case 6: return hi;
    case 7: return -1.0f;
    case 8: return hi * 2.0f + 1.0f;
    case 9: return 1e-38f;
    default: return rng.range(lo, hi);
  }
}

float any_rate(Rng& rng) {
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  return rates[rng.below(3)];
}

FilterSettings random_settings(Rng& rng, float rate) {
  FilterSettings s = test::settings_at(static_cast<std::uint8_t>(rng.below(3)), rate, 1000.0f, 0.0f, 0.0f);
  if (rng.chance(10)) s.solver_iterations = static_cast<std::uint8_t>(rng.below(256));
  if (rng.chance(5)) s.solver_tolerance = hostile(rng, 0.0f, 1.0f);
  // The take keeps the slot's rate for a settings rate that is not above 0.
  if (rng.chance(10)) s.sample_rate = rng.chance(50) ? 0.0f : (rng.chance(50) ? -1.0f : std::nanf(""));
  s.cutoff = rng.chance(60) ? rng.range(5.0f, 0.6f * rate) : hostile(rng, 0.0f, 20000.0f);
  s.resonance = hostile(rng, 0.0f, 1.0f);
  s.drive = hostile(rng, 0.0f, 1.0f);
  s.variant = hostile(rng, 0.0f, 1.0f);
  if (rng.chance(25)) {
    // On a mode threshold or just below it.
    const float edges[] = {0.25f, 0.5f, 0.75f, 1.0f / 6.0f, 2.0f / 6.0f, 4.0f / 6.0f, 5.0f / 6.0f};
    s.variant = edges[rng.below(7)];
    if (rng.chance(50)) s.variant = std::nextafter(s.variant, 0.0f);
  }
  return s;
}

FilterType random_type(Rng& rng) {
  if (rng.chance(8)) {
    const FilterType past[] = {18, 19, 200, 255};
    return past[rng.below(4)];
  }
  return static_cast<FilterType>(rng.below(filter_type::kCount));
}

// Silence, full scale, impulses, tones or noise, with the odd sample that is not a number or endless.
void fill_input(Rng& rng, std::vector<float>& x) {
  const std::uint32_t kind = rng.below(5);
  for (std::size_t i = 0; i < x.size(); ++i) {
    switch (kind) {
      case 0: x[i] = 0.0f; break;
      case 1: x[i] = (i / 7) % 2 == 0 ? 1.0f : -1.0f; break;
      case 2: x[i] = i % 37 == 0 ? 1.0f : 0.0f; break;
      case 3: x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i))); break;
      default: x[i] = rng.range(-1.0f, 1.0f); break;
    }
  }
  if (!x.empty() && rng.chance(15)) {
    const float bad[] = {std::nanf(""), kInf, -kInf, 1e30f, -1e30f, 1e-40f};
    x[rng.below(static_cast<std::uint32_t>(x.size()))] = bad[rng.below(6)];
  }
}

// None, shorter than the block, or as long; sometimes with offsets far out of range or not numbers.
void fill_modulation(Rng& rng, std::vector<float>& m, std::size_t n) {
  m.clear();
  if (rng.chance(50)) return;
  m.resize(rng.chance(50) ? n : rng.below(static_cast<std::uint32_t>(n) + 1));
  for (float& v : m) v = rng.chance(90) ? rng.range(-2.0f, 2.0f) : hostile(rng, -100.0f, 100.0f);
  if (!m.empty() && rng.chance(20)) m[0] = 0.0f;
}

std::vector<float> odd_curve(Rng& rng) {
  std::vector<float> pts(rng.below(71));
  for (float& v : pts) v = rng.chance(80) ? rng.unit() : hostile(rng, 0.0f, 1.0f);
  return pts;
}

std::uint32_t buckets(FilterType t) {
  switch (t) {
    case 0: case 3: case 6: case 7: case 8: case 9: case 11: case 15: return 2;
    case 1: case 5: return 4;
    case 14: return 6;
    default: return 1;
  }
}

// Thresholds reached: 0.5; 0.25, 0.5, 0.75; k/6 as f32. A variant that is not a number counts as 0.
std::uint32_t bucket(FilterType t, float v) {
  if (std::isnan(v)) v = 0.0f;
  const std::uint32_t n = buckets(t);
  std::uint32_t b = 0;
  for (std::uint32_t k = 1; k < n; ++k) b += v >= static_cast<float>(k) / static_cast<float>(n) ? 1 : 0;
  return b;
}

std::uint32_t ten_ms(float rate) {
  const double v = std::round(static_cast<double>(rate) * 0.01);
  return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
}

// The plain slot: two filters, the crossfade states and the pending install, after the written rules.
struct Model {
  FilterPtr cur, nxt, pending;
  FilterType pending_type = 255;
  FilterType type = 0, previous_type = 0;
  SlotState state = SlotState::Steady;
  std::uint32_t remaining = 0, bucket = 0, outgoing_bucket = 0, ten = 480;
  float rate = 48000.0f;

  void rebuild(FilterType t, float r) {
    rate = r > 0.0f ? r : 48000.0f;
    cur = filter_build(t, rate);
    nxt = filter_build(t, rate);
    pending.reset();
    pending_type = 255;
    type = previous_type = t;
    state = SlotState::Steady;
    remaining = bucket = outgoing_bucket = 0;
    ten = ten_ms(rate);
  }
  void install(FilterPtr f, FilterType t) {
    if (t == type) {
      nxt = std::move(f);
      previous_type = t;
      return;
    }
    nxt = std::move(cur);
    cur = std::move(f);
    previous_type = type;
    type = t;
    bucket = 0;
    state = SlotState::TypeFade;
    remaining = ten;
  }
  void take(const FilterSettings& s, FilterType t, FilterPtr handed) {
    const float r = s.sample_rate > 0.0f ? s.sample_rate : rate;
    if (r != rate) {
      rate = r;
      ten = ten_ms(r);
    }
    if (handed != nullptr) {
      pending.reset();
      pending_type = 255;
      if (state == SlotState::Steady) {
        install(std::move(handed), t);
      } else {
        pending = std::move(handed);
        pending_type = t;
      }
    }
    if (state == SlotState::Steady) {
      const std::uint32_t b = bucket_of(s.variant);
      if (b != bucket) {
        if (previous_type == type && nxt != nullptr && buckets(type) > 1) {
          state = SlotState::VariantFade;
          remaining = ten;
          outgoing_bucket = bucket;
        }
        bucket = b;
      }
    }
    if (state == SlotState::VariantFade) {
      // The outgoing instance keeps playing the mode it was in, whichever way the variant moved.
      FilterSettings old = s;
      old.variant = (static_cast<float>(outgoing_bucket) + 0.5f) / static_cast<float>(buckets(type));
      cur->prepare(old);
      nxt->prepare(s);
    } else {
      cur->prepare(s);
      if (nxt != nullptr) nxt->prepare(s);
    }
  }
  std::uint32_t bucket_of(float v) const { return slot_probe::bucket(type, v); }
  void process(std::vector<float>& data, const std::vector<float>& mod) {
    const std::size_t n = data.size();
    auto slice = [&](std::size_t a, std::size_t b) {
      const std::size_t lo = std::min(a, mod.size()), hi = std::min(b, mod.size());
      return std::span<const float>(mod).subspan(lo, hi - lo);
    };
    float scratch[64];
    for (std::size_t c = 0; c < n; c += 64) {
      const std::size_t e = std::min<std::size_t>(c + 64, n);
      std::size_t pos = c;
      while (pos < e) {
        if (state == SlotState::Steady) {
          cur->process(std::span<float>(data).subspan(pos, e - pos), slice(pos, e));
          break;
        }
        const std::size_t k = std::min<std::size_t>(e - pos, remaining);
        std::memcpy(scratch, data.data() + pos, k * sizeof(float));
        cur->process(std::span<float>(data).subspan(pos, k), slice(pos, pos + k));
        nxt->process(std::span<float>(scratch, k), slice(pos, pos + k));
        const float span = static_cast<float>(std::max<std::uint32_t>(ten, 1));
        for (std::size_t i = 0; i < k; ++i) {
          const float w = 1.0f - static_cast<float>(remaining - i) / span;
          const float a = data[pos + i], b = scratch[i];
          data[pos + i] = state == SlotState::VariantFade ? a + (b - a) * w : b + (a - b) * w;
        }
        pos += k;
        if (k == remaining) {
          const bool variant_fade = state == SlotState::VariantFade;
          state = SlotState::Steady;
          remaining = 0;
          if (variant_fade) std::swap(cur, nxt);
          if (pending_type != 255) {
            const FilterType t = pending_type;
            pending_type = 255;
            install(std::move(pending), t);
          }
        } else {
          remaining -= static_cast<std::uint32_t>(k);
        }
      }
    }
  }
  void reset() {
    cur->reset();
    if (nxt != nullptr) nxt->reset();
    state = SlotState::Steady;
    remaining = 0;
  }
};

std::string describe(const FilterSlot& s) {
  return "state " + std::to_string(int(s.state)) + " remaining " + std::to_string(s.remaining) + " bucket " +
         std::to_string(s.bucket) + " type " + std::to_string(int(s.type)) + "/" + std::to_string(int(s.previous_type));
}

void expect_same_state(const FilterSlot& slot, const Model& m, int step) {
  ASSERT_EQ(slot.state, m.state) << "step " << step << " " << describe(slot);
  ASSERT_EQ(slot.remaining, m.remaining) << "step " << step;
  ASSERT_EQ(slot.bucket, m.bucket) << "step " << step;
  ASSERT_EQ(slot.type, m.type) << "step " << step;
  ASSERT_EQ(slot.previous_type, m.previous_type) << "step " << step;
  ASSERT_EQ(slot.pending_type, m.pending_type) << "step " << step;
  ASSERT_EQ(slot.ten_ms, m.ten) << "step " << step;
  ASSERT_EQ(slot.rate, m.rate) << "step " << step;
}

void run_slot_probe(std::uint64_t seed) {
  Rng rng{seed};
  const float rate = any_rate(rng);
  const FilterType first = random_type(rng);
  FilterSlot slot = filter_slot_new(first, rate, 96000.0f);
  HandoffControl<FilterCore> control(slot.handoff);
  Model model;
  model.rebuild(first, rate);
  std::vector<float> data, expect, mod;
  FilterSettings settings = random_settings(rng, rate);
  FilterType take_type = first;
  FilterPtr handed;  // the model's twin of the filter last published and not yet taken
  std::size_t audio_allocations = 0;
  const int steps = steps_per_seed();
  for (int step = 0; step < steps; ++step) {
    const std::uint32_t op = rng.below(100);
    if (op < 8) {
      // A control thread hands over a filter of some type; a second one before the take replaces it.
      const FilterType t = random_type(rng);
      const float r = rng.chance(80) ? model.rate : any_rate(rng);
      control.publish(filter_build(t, r));
      handed = filter_build(t, r);
      take_type = rng.chance(85) ? t : random_type(rng);
    } else if (op < 12) {
      const FilterType t = random_type(rng);
      const float r = rng.chance(80) ? any_rate(rng) : 0.0f;
      vesk::test::AllocationScope scope;
      filter_slot_rebuild(slot, t, r);
      audio_allocations += scope.count();
      model.rebuild(t, r);
      take_type = t;
    } else if (op < 15) {
      vesk::test::AllocationScope scope;
      filter_slot_reset(slot);
      audio_allocations += scope.count();
      model.reset();
    } else if (op < 19) {
      const std::vector<float> pts = odd_curve(rng);
      vesk::test::AllocationScope scope;
      filter_slot_set_curve(slot, pts);
      audio_allocations += scope.count();
      model.cur->set_curve(pts);
      if (model.nxt != nullptr) model.nxt->set_curve(pts);
    } else {
      // A block: take (sometimes with new settings), then process a random length.
      if (rng.chance(40)) settings = random_settings(rng, model.rate);
      if (rng.chance(20)) settings.variant = hostile(rng, 0.0f, 1.0f);
      const std::uint32_t lens[] = {0, 1, 16, 63, 64, 65, 128, 200};
      const std::size_t n = rng.chance(50) ? lens[rng.below(8)] : rng.below(300);
      data.resize(n);
      fill_input(rng, data);
      fill_modulation(rng, mod, n);
      expect = data;
      const std::vector<float> input = data;
      // The empty filter passes its input untouched, values that are not finite included.
      bool bad_input = false;
      for (const float v : data) bad_input = bad_input || !std::isfinite(v);
      // (an empty filter is the only one that costs nothing; a handed-over one may carry another type's
      // number)
      const auto empty = [](const FilterPtr& f) { return f != nullptr && f->cost(1) == 0.0f; };
      const bool may_pass = bad_input && (empty(model.cur) || empty(model.nxt) || empty(model.pending) ||
                                          empty(handed));
      {
        vesk::test::AllocationScope scope;
        filter_slot_take(slot, settings, take_type);
        filter_slot_process(slot, data, mod);
        (void)slot.current.filter->take_count();
        audio_allocations += scope.count();
      }
      model.take(settings, take_type, std::move(handed));
      handed.reset();
      model.process(expect, mod);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(may_pass || std::isfinite(data[i]))
            << "seed " << seed << " step " << step << " sample " << i << " of " << n << " in " << input[i]
            << " type " << int(slot.type) << " " << describe(slot);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(data[i]), std::bit_cast<std::uint32_t>(expect[i]))
            << "seed " << seed << " step " << step << " sample " << i << ": " << data[i] << " vs " << expect[i]
            << " " << describe(slot);
      }
    }
    control.reclaim();
    expect_same_state(slot, model, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(audio_allocations, 0u) << "seed " << seed;
  EXPECT_EQ(slot.handoff->overflow(), 0u) << "seed " << seed;
}

TEST(FilterSlotProbe, FollowsThePlainSlotUnderRandomTypesSettingsHandoversAndBlocks) {
  for (const std::uint64_t seed : vesk::test::probe_seeds({1ULL, 2ULL, 3ULL, 5ULL, 8ULL, 13ULL, 21ULL, 34ULL})) {
    run_slot_probe(seed);
    if (HasFatalFailure()) return;
  }
}

// Every type alone: finite output whatever the settings, input and modulation, nothing allocated by
// prepare, process, reset, set_curve, take_count or cost, and back to rest after a sample that is not
// finite: the analogue cores and the state-variable filters clear their memories at once, the drawn
// filter once the sample has left its 64 taps. The empty filter leaves the data alone.
void run_filter_probe(std::uint64_t seed) {
  Rng rng{seed};
  std::vector<float> data, before, mod;
  for (int t = 0; t < 22; ++t) {
    const FilterType type = t < 18 ? static_cast<FilterType>(t) : static_cast<FilterType>(t == 18 ? 18 : 255);
    const float rate = rng.chance(10) ? 0.0f : any_rate(rng);
    FilterPtr f = filter_build(type, rate);
    std::size_t allocations = 0;
    for (int round = 0; round < 40; ++round) {
      const FilterSettings s = random_settings(rng, rate > 0.0f ? rate : 48000.0f);
      data.resize(rng.below(200));
      fill_input(rng, data);
      fill_modulation(rng, mod, data.size());
      before = data;
      const std::vector<float> pts = odd_curve(rng);
      float cost = 0.0f;
      {
        vesk::test::AllocationScope scope;
        if (rng.chance(10)) f->set_curve(pts);
        f->prepare(s);
        if (rng.chance(5)) f->reset();
        f->process(data, mod);
        const std::uint32_t failures = f->take_count();
        if (type >= 6) {
          ASSERT_EQ(failures, 0u) << int(type);
        }
        cost = f->cost(static_cast<std::uint8_t>(rng.below(3)));
        allocations += scope.count();
      }
      ASSERT_TRUE(std::isfinite(cost) && cost >= 0.0f) << int(type);
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (type >= 18) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(data[i]), std::bit_cast<std::uint32_t>(before[i]));
        } else {
          ASSERT_TRUE(std::isfinite(data[i])) << "seed " << seed << " type " << int(type) << " round " << round
                                              << " sample " << i << " in " << before[i];
        }
      }
      // A sample that is not finite, then silence: the memories it reached are cleared.
      const bool clears = type <= 11 || type == filter_type::kFormant || type == filter_type::kResonator ||
                          type == filter_type::kDrawn;
      if (clears && rng.chance(30)) {
        std::vector<float> block(200, 0.0f);
        block[0] = rng.chance(50) ? std::nanf("") : (rng.chance(50) ? kInf : -kInf);
        f->process(block, {});
        const std::size_t from = type == filter_type::kDrawn ? 64 : 0;
        for (std::size_t i = from; i < block.size(); ++i)
          ASSERT_EQ(block[i], 0.0f) << "seed " << seed << " type " << int(type) << " sample " << i;
      }
    }
    EXPECT_EQ(allocations, 0u) << "type " << int(type);
  }
}

TEST(FilterSlotProbe, EveryTypeStaysFiniteAndReturnsToRestAfterSamplesThatAreNotFinite) {
  for (const std::uint64_t seed : vesk::test::probe_seeds({11ULL, 12ULL, 13ULL, 14ULL})) {
    run_filter_probe(seed);
    if (HasFatalFailure()) return;
  }
}

// The region under hostile section values: not-a-number or endless drive, high-pass, feedback, tone,
// blend, pans, levels, FM depths and channel offsets, factors outside 1..4, type pairs switching while
// it runs, onsets, drawn curves and hostile filter-1 input. Its outputs stay finite while the signals
// that pass it unflushed (filter 2's undriven input and the direct one) are finite, the right output
// is cleared without stereo, and nothing allocates.
void run_region_probe(std::uint64_t seed) {
  Rng rng{seed};
  const float rate = any_rate(rng);
  auto region = filter_region_new(4, rate);
  std::vector<float> in1l(64), in1r(64), in2l(64), in2r(64), dl(64), dr(64), fm, ol(16), orr(16);
  std::size_t allocations = 0;
  for (int step = 0; step < steps_per_seed() / 2; ++step) {
    LayerFilterValues v;
    const std::uint32_t factors[] = {0, 1, 2, 3, 4, 5, 1000};
    v.oversampling = rng.chance(80) ? 1u << rng.below(3) : factors[rng.below(7)];
    const float os_rate = rate * static_cast<float>(std::clamp<std::uint32_t>(v.oversampling, 1, 4));
    v.settings1 = random_settings(rng, os_rate);
    v.settings2 = random_settings(rng, os_rate);
    v.drive_amount = hostile(rng, 0.0f, 24.0f);
    v.highpass = hostile(rng, 0.0f, 2000.0f);
    v.feedback = rng.chance(50) ? 0.0f : hostile(rng, 0.0f, 1.0f);
    v.feedback_tone = hostile(rng, -1.0f, 1.0f);
    v.blend = hostile(rng, 0.0f, 1.0f);
    v.pan1 = hostile(rng, -1.0f, 1.0f);
    v.pan2 = hostile(rng, -1.0f, 1.0f);
    // Levels are gains the reader holds to +6 dB: a finite one far past that (1e30) times a signal
    // the hostile settings have made huge but finite leaves the float range, which is no fault of
    // the region's; it is drawn as 5. Levels that are not numbers stay as drawn.
    const auto level = [&rng] {
      const float l = rng.chance(70) ? rng.range(0.0f, 2.0f) : hostile(rng, 0.0f, 2.0f);
      return std::isfinite(l) && std::fabs(l) > 5.0f ? std::copysign(5.0f, l) : l;
    };
    v.level1 = level();
    v.level2 = level();
    v.fm1 = hostile(rng, -4.0f, 4.0f);
    v.fm2 = hostile(rng, -4.0f, 4.0f);
    v.cut_offset_left = rng.chance(50) ? 0.0f : hostile(rng, -4.0f, 4.0f);
    v.cut_offset_right = rng.chance(50) ? 0.0f : hostile(rng, -4.0f, 4.0f);
    v.res_offset_left = rng.chance(50) ? 0.0f : hostile(rng, -1.0f, 1.0f);
    v.res_offset_right = rng.chance(50) ? 0.0f : hostile(rng, -1.0f, 1.0f);
    v.on1 = static_cast<std::uint8_t>(rng.below(2));
    v.on2 = static_cast<std::uint8_t>(rng.below(2));
    v.type1 = random_type(rng);
    v.type2 = random_type(rng);
    v.stereo = static_cast<std::uint8_t>(rng.below(2));
    v.pan_balance = static_cast<std::uint8_t>(rng.below(2));
    const std::size_t frames = rng.chance(70) ? 16 : rng.below(20);
    fill_input(rng, in1l);
    fill_input(rng, in1r);
    for (std::vector<float>* b : {&in2l, &in2r, &dl, &dr})
      for (float& x : *b) x = rng.chance(50) ? 0.0f : rng.range(-1.0f, 1.0f);
    fm.resize(rng.below(20));
    for (float& x : fm) x = rng.chance(90) ? rng.range(-1.0f, 1.0f) : hostile(rng, -1.0f, 1.0f);
    const std::vector<float> pts = odd_curve(rng);
    std::fill(orr.begin(), orr.end(), 7.0f);
    {
      vesk::test::AllocationScope scope;
      voice_filters_ensure(*region, static_cast<std::uint32_t>(v.type1) | (static_cast<std::uint32_t>(v.type2) << 8));
      if (rng.chance(10)) voice_filters_reset(*region, static_cast<std::uint8_t>(rng.below(4)));
      if (rng.chance(10)) filter_stage_set_curve(*region, static_cast<int>(rng.below(3)), pts);
      filter_region_process(*region, v, {in1l, in1r}, {in2l, in2r}, {dl, dr}, fm, ol, orr, frames);
      allocations += scope.count();
    }
    const std::size_t n = std::min<std::size_t>(frames, 16);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(ol[i])) << "seed " << seed << " step " << step << " sample " << i;
      if (v.stereo != 0) {
        ASSERT_TRUE(std::isfinite(orr[i])) << "seed " << seed << " step " << step << " sample " << i;
      } else {
        ASSERT_EQ(orr[i], 0.0f) << "seed " << seed << " step " << step << " sample " << i;
      }
    }
  }
  EXPECT_EQ(allocations, 0u) << "seed " << seed;
}

TEST(FilterSlotProbe, RegionStaysFiniteUnderHostileSectionValues) {
  for (const std::uint64_t seed : vesk::test::probe_seeds({101ULL, 102ULL, 103ULL, 104ULL})) {
    run_region_probe(seed);
    if (HasFatalFailure()) return;
  }
}

// A filter handed over during a crossfade under the type number 255 waits as the pending install;
// when another arrives before the fade ends, the waiting one goes back to the control side.
TEST(FilterSlotProbe, AWaitingFilterHandedOverAsType255IsRetiredWhenAnotherArrives) {
  int destroyed = 0;
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  HandoffControl<FilterCore> control(slot.handoff);
  const FilterSettings s = test::settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f);
  control.publish(filter_build(filter_type::kComb, 48000.0f));
  filter_slot_take(slot, s, filter_type::kComb);  // a type crossfade begins
  ASSERT_EQ(slot.state, SlotState::TypeFade);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));
  filter_slot_take(slot, s, 255);
  control.publish(filter_build(filter_type::kLowPass, 48000.0f));
  filter_slot_take(slot, s, filter_type::kLowPass);
  control.reclaim();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(slot.pending_type, filter_type::kLowPass);
}

// The layer reader against its rules, for random rows of every key of a layer's section: values in
// range, on their edges, half-way between choices and far outside. Fields whose rule leaves a value
// that is not a number open (drive amount, blend, pans, levels, FM depths) are compared only for
// numbers.
float round_away(float v) { return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }
float held(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
std::uint8_t choice(float v, float top) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(held(round_away(v), 0.0f, top));
}

void run_reader_probe(std::uint64_t seed) {
  Rng rng{seed};
  const HelvixParamTable& table = helvix_param_table();
  const char* filter_keys[] = {"on", "type", "cut", "res", "drive", "var", "key", "fm", "pan", "lvl"};
  const char* section_keys[] = {"flt.blend", "drv.amt", "hp.cut", "fb.amt", "fb.tone", "ana.amt", "ana.onset",
                                "s1.engine"};
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t layer = rng.below(2);
    const std::string prefix = layer == 0 ? "a." : "b.";
    std::vector<float> base(table.count());
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = table.default_value(static_cast<std::uint16_t>(i));
    auto set = [&](const std::string& key, float v) {
      base[table.index_of(key).index] = v;
      return v;
    };
    float f[2][10];
    for (int n = 0; n < 2; ++n) {
      for (int k = 0; k < 10; ++k) {
        float v = hostile(rng, k == 2 ? 20.0f : (k == 9 ? -144.0f : 0.0f), k == 2 ? 20000.0f : (k == 1 ? 17.0f : 1.0f));
        if (k == 1 && rng.chance(30)) v = static_cast<float>(rng.below(20)) - 1.5f;  // half-way between types
        if (k == 6 && rng.chance(60)) v = 0.0f;
        const float level_edges[] = {-143.9f, -143.95f, -144.0f, -100.0f, 6.0f, 6.5f};
        if (k == 9 && rng.chance(30)) v = level_edges[rng.below(6)];
        f[n][k] = set(prefix + "f" + std::to_string(n + 1) + "." + filter_keys[k], v);
      }
    }
    float sec[8];
    const float tops[8] = {1.0f, 24.0f, 2000.0f, 1.0f, 1.0f, 1.0f, 3.0f, 5.0f};
    for (int k = 0; k < 8; ++k) {
      float v = hostile(rng, k == 4 ? -1.0f : 0.0f, tops[k]);
      if ((k == 6 || k == 7) && rng.chance(40)) v = static_cast<float>(rng.below(6)) - 0.5f;
      if (k == 7 && std::isnan(v)) v = 1.0f;  // the engine choice has no rule for a value that is not a number
      sec[k] = set(prefix + section_keys[k], v);
    }
    const std::uint32_t os = rng.below(6);
    const std::uint8_t quality = static_cast<std::uint8_t>(rng.below(3));
    const float rate = any_rate(rng);
    const LayerFilterIndices indices = filter_param_indices(table, layer);
    const LayerFilterValues v = filter_params_read(indices, BlockValues{base, {}}, os, quality, rate);
    const std::string at = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    const std::uint32_t factor = os >= 4 ? 4 : (os == 0 ? 1 : os);
    EXPECT_EQ(v.oversampling, factor) << at;
    const bool engine = choice(sec[7], 5.0f) != 0;
    for (int n = 0; n < 2; ++n) {
      const FilterSettings& s = n == 0 ? v.settings1 : v.settings2;
      const float* x = f[n];
      EXPECT_EQ(s.sample_rate, rate * static_cast<float>(factor)) << at;
      EXPECT_EQ(s.quality, quality) << at;
      EXPECT_EQ(s.solver_on, quality == 0 ? 0 : 1) << at;
      EXPECT_EQ(s.solver_iterations, quality == 0 ? 0 : (quality == 1 ? 2 : 12)) << at;
      EXPECT_EQ(s.solver_tolerance, quality == 0 ? 0.0f : (quality == 1 ? 0.0001f : 1e-7f)) << at;
      EXPECT_EQ(n == 0 ? v.type1 : v.type2, choice(x[1], 17.0f)) << at << " type " << x[1];
      EXPECT_EQ(n == 0 ? v.on1 : v.on2, x[0] >= 0.5f ? 1 : 0) << at << " on " << x[0];
      // Key tracking around note 60 leaves the cutoff alone (a tracking amount that is not a number
      // gives the power of two of a non-number, which is 0); a result that is not finite reads 20000.
      float cut = held(x[2], 20.0f, 20000.0f);
      const float track = held(x[6], 0.0f, 2.0f);
      if (track != 0.0f) cut = cut * (std::isnan(track) ? 0.0f : 1.0f);
      if (!std::isfinite(cut)) cut = 20000.0f;
      EXPECT_EQ(s.cutoff, cut) << at << " cut " << x[2] << " key " << x[6];
      for (const auto& [got, in] : {std::pair{s.resonance, x[3]}, {s.drive, x[4]}, {s.variant, x[5]}}) {
        if (std::isnan(in)) {
          EXPECT_TRUE(std::isnan(got)) << at;
        } else {
          EXPECT_EQ(got, held(in, 0.0f, 1.0f)) << at << " " << in;
        }
      }
      const float fm = n == 0 ? v.fm1 : v.fm2;
      if (!engine) {
        EXPECT_EQ(fm, 0.0f) << at;
      } else if (!std::isnan(x[7])) {
        EXPECT_EQ(fm, 4.0f * held(x[7], -1.0f, 1.0f)) << at << " fm " << x[7];
      }
      if (!std::isnan(x[8])) {
        EXPECT_EQ(n == 0 ? v.pan1 : v.pan2, held(x[8], -1.0f, 1.0f)) << at;
      }
      if (!std::isnan(x[9])) {
        const float level = x[9] <= -143.9f ? 0.0f : db_to_gain(std::min(x[9], 6.0f));
        EXPECT_EQ(n == 0 ? v.level1 : v.level2, level) << at << " level " << x[9];
      }
    }
    if (!std::isnan(sec[0]) && !std::isnan(sec[1])) {
      EXPECT_EQ(v.blend, held(sec[0], 0.0f, 1.0f)) << at;
      EXPECT_EQ(v.drive_amount, held(sec[1], 0.0f, 24.0f)) << at;
    }
    EXPECT_EQ(v.highpass, std::isnan(sec[2]) ? 0.0f : held(sec[2], 0.0f, 2000.0f)) << at << " hp " << sec[2];
    if (!std::isnan(sec[3]) && !std::isnan(sec[4])) {
      EXPECT_EQ(v.feedback, held(sec[3], 0.0f, 1.0f)) << at;
      EXPECT_EQ(v.feedback_tone, held(sec[4], -1.0f, 1.0f)) << at;
    }
    EXPECT_EQ(v.onset, choice(sec[6], 3.0f)) << at << " onset " << sec[6];
    EXPECT_EQ(v.cut_offset_left, 0.0f);
    EXPECT_EQ(v.cut_offset_right, 0.0f);
    EXPECT_EQ(v.res_offset_left, 0.0f);
    EXPECT_EQ(v.res_offset_right, 0.0f);
    EXPECT_EQ(v.stereo, 0);
    EXPECT_EQ(v.pan_balance, 0);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FilterSlotProbe, LayerReaderClampsRoundsAndTapersAsItsRulesSay) {
  for (const std::uint64_t seed : vesk::test::probe_seeds({201ULL, 202ULL, 203ULL})) run_reader_probe(seed);
}

}  // namespace slot_probe
}  // namespace
}  // namespace vesk::helvix
