#include "helvix/filters/filter_region.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "base/invariant.h"
#include "base/run_length.h"
#include "base/uncleared_room.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_maths.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

constexpr float kSqrt2f = 1.4142135f;
// The most the feedback path returns. A loop whose gain passes 1 (a resonant filter and much
// feedback) grows by that gain each sample; unbounded, it reached the float range within a block and
// its infinities went on into the mix and the effects. Held here it sounds as a loop at full tilt,
// 80 dB over full scale, where no loop that settles ever comes.
constexpr float kFeedbackBound = 1e4f;

float at(std::span<const float> s, std::size_t i) noexcept { return i < s.size() ? s[i] : 0.0f; }

float soft_clip(float v) noexcept {
  if (v >= 1.0f) return 2.0f / 3.0f;
  if (v <= -1.0f) return -2.0f / 3.0f;
  return v - v * v * v / 3.0f;
}

std::uint32_t trailing_zeros(std::uint32_t f) noexcept {
  std::uint32_t n = 0;
  while (f != 0 && (f & 1U) == 0) {
    f >>= 1;
    ++n;
  }
  return n;
}

float highpass_step(const FilterRegion& r, float v, float* s) noexcept {
  const float d = v - s[1];
  const float band = r.hp_a1 * s[0] + r.hp_a2 * d;
  const float low = s[1] + r.hp_a2 * s[0] + r.hp_a3 * d;
  s[0] = flush_sample(2.0f * band - s[0]);
  s[1] = flush_sample(2.0f * low - s[1]);
  return v - r.hp_k * band - low;
}

// The sections' coefficients made again for new keys (rare: out of line, so the check inlines).
[[gnu::noinline]] void make_coefficients(FilterRegion& r, const LayerFilterValues& v, std::uint32_t f) noexcept {
  r.key_drive = v.drive_amount;
  r.key_highpass = v.highpass;
  r.key_feedback = v.feedback;
  r.key_tone = v.feedback_tone;
  r.key_oversampling = v.oversampling;
  const double R = static_cast<double>(r.rate) * static_cast<double>(f);
  const float d = v.drive_amount != v.drive_amount ? 0.0f : std::max(v.drive_amount, 0.0f);
  r.drive_gain = db_to_gain(d);
  r.drive_inverse = r.drive_gain > 0.0f ? 1.0f / r.drive_gain : 1.0f;
  r.drive_on = v.drive_amount > 0.0f;
  r.feedback = finite(v.feedback) ? std::clamp(v.feedback, 0.0f, 1.0f) : 0.0f;
  const float tone = finite(v.feedback_tone) ? std::clamp(v.feedback_tone, -1.0f, 1.0f) : 0.0f;
  r.tone_on = tone != 0.0f && r.feedback > 0.0f;
  r.tone_high = tone > 0.0f;
  r.tone_abs = tone < 0.0f ? -tone : tone;
  const double corner = tone < 0.0f ? 300.0 : 1000.0;
  const double e = -2.0 * kPi * corner / R;
  r.tone_coef = e != e ? 1.0f : static_cast<float>(1.0 - helvix_exp2_clamped(e * 1.4426950408889634));
  r.highpass_on = v.highpass > 0.0f;
  const float fc = std::clamp(v.highpass, 20.0f, 2000.0f);
  double x = fc != fc ? 2e-5 : static_cast<double>(fc) / std::max(R, 1.0);
  x = std::clamp(x, 2e-5, 0.4999);
  const float g = static_cast<float>(tan_doubled(x * kPi));
  const double gd = g;
  const double k = static_cast<double>(r.hp_k);
  const double a1 = 1.0 / (1.0 + gd * (gd + k));
  r.hp_a1 = static_cast<float>(a1);
  r.hp_a2 = static_cast<float>(gd * a1);
  r.hp_a3 = static_cast<float>(gd * gd * a1);
}

void update_coefficients(FilterRegion& r, const LayerFilterValues& v, std::uint32_t f) noexcept {
  if (v.drive_amount == r.key_drive && v.highpass == r.key_highpass && v.feedback == r.key_feedback &&
      v.feedback_tone == r.key_tone && v.oversampling == r.key_oversampling) {
    return;
  }
  make_coefficients(r, v, f);
}

// A channel's filter-1 settings: s1 itself without offsets (the usual case, no copy), else made in room
// (storage left uncleared: the defaults would be stores every chunk).
const FilterSettings& channel_settings(const FilterSettings& s1, float cut_offset, float res_offset, float top,
                                       FilterSettings* room) noexcept {
  // Both zero (of either sign) by their bits: one test instead of four compares of floats.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(cut_offset) | std::bit_cast<std::uint32_t>(res_offset);
  if ((bits & 0x7fffffffU) == 0) return s1;
  // The hold below needs a range: at a rate this low there is none (std::clamp would be undefined).
  if (!(top >= 10.0f)) broken_invariant("the region's rate leaves room above 10 Hz for an offset cutoff");
  FilterSettings& s = *::new (room) FilterSettings(s1);
  s.cutoff = std::clamp(s1.cutoff * helvix_exp2(cut_offset), 10.0f, top);
  s.resonance = std::clamp(s1.resonance + res_offset, 0.0f, 1.0f);
  return s;
}

// Drive and high-pass of one sample pair; x always, y only when it carries signal.
void front(FilterRegion& r, int c, float& x, float& y) noexcept {
  const bool y_silent = y == 0.0f;
  if (r.drive_on) {
    x = soft_clip(x * r.drive_gain) * r.drive_inverse;
    if (y != 0.0f) y = flush_sample(soft_clip(y * r.drive_gain) * r.drive_inverse);
  }
  x = flush_sample(x);
  if (r.highpass_on) {
    x = highpass_step(r, x, r.hp1_state[c]);
    if (!(y_silent && y == 0.0f && r.hp2_state[c][0] == 0.0f && r.hp2_state[c][1] == 0.0f)) {
      y = highpass_step(r, y, r.hp2_state[c]);
    }
  }
}

void accumulate(FilterRegion& r, const LayerFilterValues& v, int c, std::size_t i, float f1, float f2, float b,
                float out) noexcept {
  if (!v.stereo) {
    r.acc_left[i] += out;
  } else if (v.pan_balance) {
    if (c == 0) {
      r.acc_left[i] += kSqrt2f * (f2 * r.cos2 + b * f1 * r.cos1);
    } else {
      r.acc_right[i] += kSqrt2f * (f2 * r.sin2 + b * f1 * r.sin1);
    }
  } else {
    r.acc_left[i] += f2 * r.cos2 + b * f1 * r.cos1;
    r.acc_right[i] += f2 * r.sin2 + b * f1 * r.sin1;
  }
}

}  // namespace

namespace {

// The filter types a new region's slots hold (filter 1 in the low byte).
constexpr std::uint32_t kFirstTypes = filter_type::kMorphSvf | (filter_type::kLadder << 8);

// A region's rate, factor and oversamplers as it starts; everything else at its default.
void region_start(FilterRegion& r, std::uint32_t factor, float rate) noexcept {
  r.rate = rate > 0.0f ? rate : 48000.0f;
  r.factor = std::clamp<std::uint32_t>(factor, 1, 4);
  const std::uint32_t requests[6] = {1, 1, 2, 2, 4, 4};
  for (int i = 0; i < 6; ++i) r.halfbands[i] = halfband_new(requests[i]);
  r.os_index = trailing_zeros(r.factor);
}

}  // namespace

std::unique_ptr<FilterRegion> filter_region_new(std::uint32_t factor, float rate) {
  auto region = std::make_unique<FilterRegion>();
  FilterRegion& r = *region;
  region_start(r, factor, rate);
  const float run_rate = r.rate * static_cast<float>(r.factor);
  const float reserve = r.rate * 4.0f;  // comb lines long enough for the highest factor
  for (int c = 0; c < 2; ++c) {
    r.slots[c * 2] = filter_slot_new(filter_type::kMorphSvf, run_rate, reserve);
    r.slots[c * 2 + 1] = filter_slot_new(filter_type::kLadder, run_rate, reserve);
  }
  r.built_types = kFirstTypes;
  return region;
}

void filter_region_renew(FilterRegion& r) noexcept {
  // The slots keep their reserved places (moving a slot moves only its handles); everything else
  // starts again from its default, and the slots' filters are built afresh in their places.
  FilterSlot kept[4];
  for (int i = 0; i < 4; ++i) kept[i] = std::move(r.slots[i]);
  const std::uint32_t factor = r.factor;
  const float rate = r.rate;
  r = FilterRegion{};
  region_start(r, factor, rate);
  for (int i = 0; i < 4; ++i) r.slots[i] = std::move(kept[i]);
  voice_filters_build(r, kFirstTypes);
}

void voice_filters_build(FilterRegion& r, std::uint32_t types) noexcept {
  const float run_rate = r.rate * static_cast<float>(r.factor);
  for (int c = 0; c < 2; ++c) {
    filter_slot_rebuild(r.slots[c * 2], static_cast<FilterType>(types & 0xff), run_rate);
    filter_slot_rebuild(r.slots[c * 2 + 1], static_cast<FilterType>((types >> 8) & 0xff), run_rate);
  }
  r.built_types = types & 0xffff;
}

bool voice_filters_ensure(FilterRegion& r, std::uint32_t types) noexcept {
  if ((types & 0xffff) == r.built_types) return false;
  voice_filters_build(r, types);
  return true;
}

void voice_filters_reset(FilterRegion& r, std::uint8_t onset) noexcept {
  if (onset < 2) return;
  for (FilterSlot& s : r.slots) filter_slot_reset(s);
  for (int c = 0; c < 2; ++c) {
    r.hp1_state[c][0] = r.hp1_state[c][1] = 0.0f;
    r.hp2_state[c][0] = r.hp2_state[c][1] = 0.0f;
    r.tone_state[c] = 0.0f;
    r.feedback_memory[c] = 0.0f;
  }
  for (Halfband& h : r.halfbands) halfband_reset(h);
}

void filter_stage_set_curve(FilterRegion& r, int filter, std::span<const float> points) noexcept {
  if (filter < 0 || filter > 1) return;
  filter_slot_set_curve(r.slots[filter], points);
  filter_slot_set_curve(r.slots[2 + filter], points);
}

namespace {

// What one region's chunk carries from its set-up to its filters and on to its mix.
struct RegionChunk {
  std::size_t n = 0, count = 0;
  int channels = 1;
  std::span<const float> mod1, mod2;
  float b = 0.0f, level1 = 1.0f, level2 = 1.0f;
  bool by_block = false;  ///< no feedback: each stage runs over the whole chunk
  /// By block, filter 2's input before the step between the filters: the region's own buffer, or the
  /// job's input itself when the front leaves it as it is (no copy).
  const float* z[2] = {nullptr, nullptr};
};

auto chan(const StereoIn& s, int c) noexcept { return c == 0 ? s.left : s.right; }

// The chunk's loops on buffers known apart (the region's own and the job's), so they run without
// checks for overlap, the usual chunk lengths as fixed counts (a variable one works out its vector and
// leftover counts first). The flush only at the oversampled 64: a fixed 16 came out unrolled in scalar
// steps.
[[gnu::always_inline]] inline void flush_into(float* __restrict x, const float* __restrict a, std::size_t count) noexcept {
  with_run_length<64>(count, [&](auto len) __attribute__((always_inline)) {
    for (std::size_t i = 0; i < len; ++i) x[i] = flush_sample(a[i]);
  });
}

// Whether a run's length is the oversampled chunk's 64, as with_run_length hands it. Only there do the
// levels of 1 below take the shorter loops: at 16 those came out in scalar steps and shuffles.
template <class Len>
inline constexpr bool kWholeOversampled = std::is_same_v<Len, std::integral_constant<std::size_t, 64>>;

// Filter 1's level, then filter 2's input from z, or from y itself in place (z then unread): either way
// on buffers known apart. A level of 1 leaves every value as it is (x times 1 is x, and a NaN stays a
// NaN of its payload through the products that read x later), so x is then neither scaled nor stored.
template <bool kInPlace>
[[gnu::always_inline]] inline void between_run(float* __restrict x, float* __restrict y, const float* __restrict z,
                                               float level1, float mix, bool on1, std::size_t count) noexcept {
  with_run_length<16, 64>(count, [&](auto len) __attribute__((always_inline)) {
    if (on1 && !(kWholeOversampled<decltype(len)> && level1 == 1.0f)) {
      for (std::size_t i = 0; i < len; ++i) {
        x[i] *= level1;
        y[i] = (kInPlace ? y[i] : z[i]) + mix * x[i];
      }
    } else {
      for (std::size_t i = 0; i < len; ++i) y[i] = (kInPlace ? y[i] : z[i]) + mix * x[i];
    }
  });
}

// Filter 1's level, then filter 2's input; z is y itself or a buffer apart from it.
[[gnu::always_inline]] inline void between_into(float* __restrict x, float* y, const float* z, float level1, float mix,
                                                bool on1, std::size_t count) noexcept {
  if (z == y) {
    between_run<true>(x, y, nullptr, level1, mix, on1, count);
  } else {
    between_run<false>(x, y, z, level1, mix, on1, count);
  }
}

// One channel's balanced sums and direct signal (the cleared zero added first: it turns a -0 into +0).
// A level of 1 is not applied at 64 (y times 1 is y, and a NaN keeps its payload through the product
// with g2).
[[gnu::always_inline]] inline void balanced_into(float* __restrict acc, const float* __restrict x,
                                                 const float* __restrict y, const float* __restrict d, float g1,
                                                 float g2, float b, float level2, bool on2, std::size_t count) noexcept {
  with_run_length<16, 64>(count, [&](auto len) __attribute__((always_inline)) {
    if (on2 && !(kWholeOversampled<decltype(len)> && level2 == 1.0f)) {
      // Two vectors a step: fewer loop instructions, and the direct signal's pointer stays in a register
      // (a fixed count needs no telling).
      if constexpr (!std::is_same_v<decltype(len), std::size_t>) {
        for (std::size_t i = 0; i < len; ++i) acc[i] = (0.0f + kSqrt2f * (y[i] * level2 * g2 + b * x[i] * g1)) + d[i];
        return;
      }
#pragma GCC unroll 2
      for (std::size_t i = 0; i < len; ++i) acc[i] = (0.0f + kSqrt2f * (y[i] * level2 * g2 + b * x[i] * g1)) + d[i];
    } else {
      for (std::size_t i = 0; i < len; ++i) acc[i] = (0.0f + kSqrt2f * (y[i] * g2 + b * x[i] * g1)) + d[i];
    }
  });
}

// Factor, coefficients, pans, filter settings, FM and the mix set-up; without feedback also the
// drive and high-pass of every sample (the chain's front), ready for the first filter.
[[gnu::always_inline]] inline RegionChunk region_begin(FilterRegion& r, const LayerFilterValues& v, const RegionJob& job) noexcept {
  const std::uint32_t f = std::clamp<std::uint32_t>(v.oversampling, 1, 4);
  const std::uint8_t stereo = v.stereo != 0 ? 1 : 0;
  RegionChunk c;
  const std::size_t n = std::min<std::size_t>(job.frames, 16);
  const std::size_t count = n * f;
  c.n = n;
  c.count = count;
  if (job.out_left.size() < n || (stereo && job.out_right.size() < n)) broken_invariant("the region's output is shorter than its chunk");

  // Factor and channel layout.
  if (f != r.factor || stereo != r.last_stereo) {
    r.factor = f;
    r.last_stereo = stereo;
    const std::uint32_t idx = trailing_zeros(f);
    if (idx != r.os_index || stereo != r.os_stereo) {
      r.os_index = idx;
      r.os_stereo = stereo;
      for (Halfband& h : r.halfbands) halfband_reset(h);
    }
  }
  // Section coefficients.
  update_coefficients(r, v, f);
  // Pan gains, made again only when a pan's bits change.
  auto pan_turns = [](float pan) noexcept { return finite(pan) ? (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * 0.125f : 0.125f; };
  const std::uint32_t pans[2] = {std::bit_cast<std::uint32_t>(v.pan1), std::bit_cast<std::uint32_t>(v.pan2)};
  if (!r.pans_made || pans[0] != r.pan_bits[0]) {
    r.cos1 = cos_turns(pan_turns(v.pan1));
    r.sin1 = sin_turns(pan_turns(v.pan1));
  }
  if (!r.pans_made || pans[1] != r.pan_bits[1]) {
    r.cos2 = cos_turns(pan_turns(v.pan2));
    r.sin2 = sin_turns(pan_turns(v.pan2));
  }
  r.pan_bits[0] = pans[0];
  r.pan_bits[1] = pans[1];
  r.pans_made = true;
  // Filter settings.
  const float run_rate = r.rate * static_cast<float>(f);
  FilterSettings s1 = v.settings1, s2 = v.settings2;
  s1.sample_rate = s2.sample_rate = run_rate;
  const float top = 0.49f * run_rate;
  UnclearedRoom<FilterSettings, 1> room;
  filter_slot_take(r.slots[0], channel_settings(s1, v.cut_offset_left, v.res_offset_left, top, room.data()), v.type1);
  filter_slot_take(r.slots[1], s2, v.type2);
  filter_slot_take(r.slots[2], channel_settings(s1, v.cut_offset_right, v.res_offset_right, top, room.data()),
                   v.type1, &r.slots[0]);
  filter_slot_take(r.slots[3], s2, v.type2, &r.slots[1]);
  // FM at the oversampled rate.
  const std::span<const float> fm_source = job.fm_source;
  if (!fm_source.empty() && (v.fm1 != 0.0f || v.fm2 != 0.0f) && n > 0) {
    const std::size_t m = std::min(fm_source.size(), n);
    const float last = m > 0 ? fm_source[m - 1] : 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      if (f < 2) {
        r.fm_source[i] = i < std::min(count, m) ? fm_source[i] : last;
      } else {
        const std::size_t j = i / f;
        if (j >= m) {
          r.fm_source[i] = last;
        } else {
          const float a = fm_source[j];
          const float b = j + 1 < m ? fm_source[j + 1] : a;
          r.fm_source[i] = a + (static_cast<float>(i - j * f) / static_cast<float>(f)) * (b - a);
        }
      }
    }
    if (v.fm1 != 0.0f) {
      for (std::size_t i = 0; i < count; ++i) r.fm1[i] = v.fm1 * r.fm_source[i];
      c.mod1 = std::span<const float>(r.fm1, count);
    }
    if (v.fm2 != 0.0f) {
      for (std::size_t i = 0; i < count; ++i) r.fm2[i] = v.fm2 * r.fm_source[i];
      c.mod2 = std::span<const float>(r.fm2, count);
    }
  }
  // Mix set-up.
  c.b = finite(v.blend) ? std::clamp(v.blend, 0.0f, 1.0f) : 0.0f;
  c.level1 = finite(v.level1) ? v.level1 : 1.0f;
  c.level2 = finite(v.level2) ? v.level2 : 1.0f;
  c.channels = stereo ? 2 : 1;
  c.by_block = !(r.feedback > 0.0f);
  if (!c.by_block) return c;
  // The channels are independent until they are summed, so each stage runs for both channels
  // (side by side where the filters can) and the sums keep their channel order.
  // Each channel's inputs named directly (a pick by index per channel costs selects of both spans).
  auto channel_front = [&] [[gnu::always_inline]](int ch, std::span<const float> a, std::span<const float> z) noexcept {
    float* x = r.in1[ch];
    float* y = r.in2[ch];
    if (!r.drive_on && !r.highpass_on && a.size() >= count && z.size() >= count) {
      // No drive and no high-pass: front() only flushes x, and y is read where it is.
      flush_into(x, a.data(), count);
      c.z[ch] = z.data();
      return;
    }
    c.z[ch] = y;
    for (std::size_t i = 0; i < count; ++i) {
      x[i] = at(a, i);
      y[i] = at(z, i);
      front(r, ch, x[i], y[i]);
    }
  };
  channel_front(0, job.in1.left, job.in2.left);
  if (c.channels == 2) channel_front(1, job.in1.right, job.in2.right);
  return c;
}

// One filter stage (0 or 1) over the chunk, both channels side by side where the filters can.
void region_stage(FilterRegion& r, const RegionChunk& c, int slot, float (&buf)[2][64],
                  std::span<const float> mod) noexcept {
  if (c.channels == 2) {
    filter_slot_process_pair(r.slots[slot], r.slots[2 + slot], std::span<float>(buf[0], c.count),
                             std::span<float>(buf[1], c.count), mod);
  } else {
    filter_slot_process(r.slots[slot], std::span<float>(buf[0], c.count), mod);
  }
}

// By block, between the filters: x is f1 (the filtered or passed-through filter-1 path), y becomes z
// (and then f2).
[[gnu::always_inline]] inline void region_between(FilterRegion& r, const LayerFilterValues& v, const RegionChunk& c) noexcept {
  if (!c.by_block) return;
  const std::size_t count = c.count;
  // The channels one after the other by name (as the front takes them), not in a loop over an index.
  const float mix = 1.0f - c.b;
  between_into(r.in1[0], r.in2[0], c.z[0], c.level1, mix, v.on1 != 0, count);
  if (c.channels == 2) between_into(r.in1[1], r.in2[1], c.z[1], c.level1, mix, v.on1 != 0, count);
}

// The sums cleared, the usual chunk lengths as fixed-size stores (a variable length costs a library call).
void clear_sums(FilterRegion& r, std::size_t count) noexcept {
  with_run_length<16, 64>(count, [&](auto len) __attribute__((always_inline)) {
    clear_run(r.acc_left, len);
    clear_run(r.acc_right, len);
  });
}

// The rest of the chunk once the filters have run (by block), or the whole chain sample by sample
// when feedback closes the loop; then the direct signals and the way back to the voice's rate.
[[gnu::always_inline]] inline void region_finish(FilterRegion& r, const LayerFilterValues& v, const RegionChunk& c, const RegionJob& job) noexcept {
  const std::size_t count = c.count;
  const int channels = c.channels;
  const float b = c.b, level1 = c.level1, level2 = c.level2;
  const std::span<const float> mod1 = c.mod1, mod2 = c.mod2;
  const std::uint8_t stereo = v.stereo != 0 ? 1 : 0;
  const std::span<const float> dl = job.direct.left, dr = job.direct.right;
  // By block with balanced pans, each channel's sums are written in one pass, the direct signal with
  // them.
  const bool one_pass = c.by_block && stereo && v.pan_balance && dl.size() >= count && dr.size() >= count;
  if (!one_pass) clear_sums(r, count);
  if (one_pass) {
    balanced_into(r.acc_left, r.in1[0], r.in2[0], dl.data(), r.cos1, r.cos2, b, level2, v.on2 != 0, count);
    balanced_into(r.acc_right, r.in1[1], r.in2[1], dr.data(), r.sin1, r.sin2, b, level2, v.on2 != 0, count);
    r.feedback_memory[0] = r.feedback_memory[1] = 0.0f;
    return;
  }
  if (!c.by_block) {
    for (std::size_t i = 0; i < count; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        float x = at(chan(job.in1, ch), i);
        float y = at(chan(job.in2, ch), i);
        const float p = r.feedback_memory[ch];
        float q = p;
        if (r.tone_on) {
          r.tone_state[ch] = flush_sample(r.tone_state[ch] + r.tone_coef * (p - r.tone_state[ch]));
          q = r.tone_abs * r.tone_state[ch] + (1.0f - r.tone_abs) * p;
          if (r.tone_high) q = 2.0f * p - q;
        }
        x = x + q * r.feedback;
        front(r, ch, x, y);
        float f1 = x;
        if (v.on1) {
          filter_slot_process(r.slots[ch * 2], std::span<float>(&f1, 1), mod1.empty() ? mod1 : mod1.subspan(i, 1));
          f1 *= level1;
        }
        float f2 = y + (1.0f - b) * f1;
        if (v.on2) {
          filter_slot_process(r.slots[ch * 2 + 1], std::span<float>(&f2, 1), mod2.empty() ? mod2 : mod2.subspan(i, 1));
          f2 *= level2;
        }
        const float out = b * f1 + f2;
        r.feedback_memory[ch] = flush_sample(std::clamp(out, -kFeedbackBound, kFeedbackBound));
        accumulate(r, v, ch, i, f1, f2, b, out);
      }
    }
  } else {
    for (int ch = 0; ch < channels; ++ch) {
      float* x = r.in1[ch];
      float* y = r.in2[ch];
      if (v.stereo && v.pan_balance) {
        // accumulate() for this layout, its branches taken once, filter 2's level applied on the way
        // (y is not read again).
        float* acc = ch == 0 ? r.acc_left : r.acc_right;
        const float g2 = ch == 0 ? r.cos2 : r.sin2, g1 = ch == 0 ? r.cos1 : r.sin1;
        if (v.on2) {
          for (std::size_t i = 0; i < count; ++i) {
            const float f2 = y[i] * level2;
            acc[i] += kSqrt2f * (f2 * g2 + b * x[i] * g1);
          }
        } else {
          for (std::size_t i = 0; i < count; ++i) acc[i] += kSqrt2f * (y[i] * g2 + b * x[i] * g1);
        }
        continue;
      }
      if (v.on2)
        for (std::size_t i = 0; i < count; ++i) y[i] *= level2;
      for (std::size_t i = 0; i < count; ++i) accumulate(r, v, ch, i, x[i], y[i], b, b * x[i] + y[i]);
    }
    r.feedback_memory[0] = r.feedback_memory[1] = 0.0f;
  }
  // Direct signals (a channel whose block holds the chunk without a check per sample).
  if (dl.size() >= count) {
    for (std::size_t i = 0; i < count; ++i) r.acc_left[i] += dl[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) r.acc_left[i] += at(dl, i);
  }
  if (stereo && dr.size() >= count) {
    for (std::size_t i = 0; i < count; ++i) r.acc_right[i] += dr[i];
  } else if (stereo) {
    for (std::size_t i = 0; i < count; ++i) r.acc_right[i] += at(dr, i);
  }
}

// Back to the voice's rate.
void region_downsample(FilterRegion& r, const RegionChunk& c, const RegionJob& job) noexcept {
  const std::size_t n = c.n;
  const std::uint32_t idx = r.os_index;
  if (r.os_stereo) {
    halfband_downsample_pair(r.halfbands[idx * 2], r.halfbands[idx * 2 + 1], std::span<const float>(r.acc_left, 64),
                             std::span<const float>(r.acc_right, 64), job.out_left.first(n), job.out_right.first(n));
  } else {
    halfband_downsample(r.halfbands[idx * 2], std::span<const float>(r.acc_left, 64), job.out_left.first(n));
  }
  if (!r.os_stereo && n > 0 && !job.out_right.empty()) {
    std::fill_n(job.out_right.begin(), std::min(job.out_right.size(), n), 0.0f);
  }
}

// filter_region_process's and filter_region_process_group's work, built for the portable instructions
// and for the wide kernels' (the chunk's loops over the samples in eight lanes instead of four): the
// same operations either way.
[[gnu::always_inline]] inline void process_one(const RegionJob& job) noexcept {
  FilterRegion& r = *job.region;
  const LayerFilterValues& v = *job.values;
  const RegionChunk c = region_begin(r, v, job);
  if (c.by_block && v.on1) region_stage(r, c, 0, r.in1, c.mod1);
  region_between(r, v, c);
  if (c.by_block && v.on2) region_stage(r, c, 1, r.in2, c.mod2);
  region_finish(r, v, c, job);
  region_downsample(r, c, job);
}

[[gnu::always_inline]] inline void process_group(std::span<const RegionJob> jobs) noexcept {
  const std::size_t count = std::min<std::size_t>(jobs.size(), kRegionGroup);
  // Each voice's slots have left the cache since its last chunk: asked for all at once, their misses
  // overlap instead of following one another through the takes.
  for (std::size_t g = 0; g < count; ++g)
    for (const FilterSlot& s : jobs[g].region->slots) filter_slot_prefetch(s);
  // Storage not cleared first (the chunks' defaults are a string store): each set-up makes its chunk in
  // place, and nothing needs ending.
  UnclearedRoom<RegionChunk, kRegionGroup> chunk_room;
  RegionChunk* const chunks = chunk_room.data();
  for (std::size_t g = 0; g < count; ++g)
    ::new (&chunks[g]) RegionChunk(region_begin(*jobs[g].region, *jobs[g].values, jobs[g]));
  // One filter stage of every region: the stereo channels of equal length side by side where they can,
  // any other region's stage on its own (the regions are independent, so the order does not matter).
  auto stage = [&] [[gnu::always_inline]](int slot) noexcept {
    // Storage not cleared first (the stages' defaults are a string store): only the stages made are read.
    UnclearedRoom<SlotStage, kRegionGroup> room;
    SlotStage* const stages = room.data();
    std::size_t together = 0;
    for (std::size_t g = 0; g < count; ++g) {
      FilterRegion& r = *jobs[g].region;
      const LayerFilterValues& v = *jobs[g].values;
      const RegionChunk& c = chunks[g];
      if (!c.by_block || !(slot == 0 ? v.on1 : v.on2)) continue;
      float(&buf)[2][64] = slot == 0 ? r.in1 : r.in2;
      const std::span<const float> mod = slot == 0 ? c.mod1 : c.mod2;
      if (c.channels == 2 && (together == 0 || c.count == stages[0].data_left.size())) {
        stages[together++] = {&r.slots[slot], &r.slots[2 + slot], std::span<float>(buf[0], c.count),
                              std::span<float>(buf[1], c.count), mod};
      } else {
        region_stage(r, c, slot, buf, mod);
      }
    }
    filter_slot_process_stages(std::span<const SlotStage>(stages, together));
  };
  stage(0);
  for (std::size_t g = 0; g < count; ++g) region_between(*jobs[g].region, *jobs[g].values, chunks[g]);
  stage(1);
  for (std::size_t g = 0; g < count; ++g) region_finish(*jobs[g].region, *jobs[g].values, chunks[g], jobs[g]);
  // Back to the voice's rate, two stereo regions' channels in one loop where they can (the bits of one
  // at a time).
  for (std::size_t g = 0; g < count;) {
    const RegionJob &a = jobs[g];
    FilterRegion& ra = *a.region;
    const RegionChunk& ca = chunks[g];
    if (g + 1 < count) {
      const RegionJob& b = jobs[g + 1];
      FilterRegion& rb = *b.region;
      const RegionChunk& cb = chunks[g + 1];
      if (ra.os_stereo && rb.os_stereo && ra.os_index == rb.os_index && ca.n == cb.n) {
        const std::uint32_t ia = ra.os_index * 2, ib = rb.os_index * 2;
        Halfband* states[4] = {&ra.halfbands[ia], &ra.halfbands[ia + 1], &rb.halfbands[ib], &rb.halfbands[ib + 1]};
        const std::span<const float> in[4] = {
            std::span<const float>(ra.acc_left, 64), std::span<const float>(ra.acc_right, 64),
            std::span<const float>(rb.acc_left, 64), std::span<const float>(rb.acc_right, 64)};
        const std::span<float> out[4] = {a.out_left.first(ca.n), a.out_right.first(ca.n), b.out_left.first(cb.n),
                                         b.out_right.first(cb.n)};
        halfband_downsample_many(states, in, out, 4);
        g += 2;
        continue;
      }
    }
    region_downsample(ra, ca, a);
    ++g;
  }
}

[[gnu::noinline]] void process_one_portable(const RegionJob& job) noexcept { process_one(job); }
[[gnu::noinline]] void process_group_portable(std::span<const RegionJob> jobs) noexcept { process_group(jobs); }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void process_one_wide(const RegionJob& job) noexcept { process_one(job); }
[[gnu::target("avx2")]] void process_group_wide(std::span<const RegionJob> jobs) noexcept { process_group(jobs); }
#endif

}  // namespace

void filter_region_process(FilterRegion& r, const LayerFilterValues& v, StereoIn in1, StereoIn in2,
                           StereoIn direct, std::span<const float> fm_source, std::span<float> out_left,
                           std::span<float> out_right, std::size_t frames) noexcept {
  const RegionJob job{&r, &v, in1, in2, direct, fm_source, out_left, out_right, frames};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return process_one_wide(job);
#endif
  process_one_portable(job);
}

void filter_region_process_group(std::span<const RegionJob> jobs) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return process_group_wide(jobs);
#endif
  process_group_portable(jobs);
}

}  // namespace vesk::helvix
