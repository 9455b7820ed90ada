// A seeded random probe of the voice filter region's output. Section values in range, on their edges
// and far outside (not-a-number, infinities, 1e30), random inputs, FM sources, block and output
// lengths, type pairs switching while audio runs, onsets, drawn curves and renewals, one region at a
// time or several voices together. After every render each output sample is compared, bit for bit,
// with a plain region written here from the section's rules (drive, feedback and tone, high-pass,
// series-to-parallel blend, pans, direct signals, decimation) on slots of its own, and nothing may
// allocate while the region renders. VESK_REGION_PROBE_STEPS asks for a longer run.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "filter_test_support.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_region.h"
#include "helvix/filters/layer_filter_params.h"
#include "helvix/params/param_table.h"
#include "kernel_forms.h"
#include "probe_rounds.h"

namespace vesk::helvix {
namespace {
namespace region_probe {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Rng = test::ProbeStream;

// atoi gives 0 for text that is not a number, so the lower bound of 1 keeps at least one step in a
// run even when the variable is set to nonsense.
int steps_per_seed() {
  const char* env = std::getenv("VESK_REGION_PROBE_STEPS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 150;
}

// Mostly in lo..hi, often on an edge, sometimes far outside or not a number.
float hostile(Rng& rng, float lo, float hi) {
  // Eleven of the sixteen picks are special values and the other five draw inside the range. The
  // case past the top scales with the range: hi = 1 gives 3, hi = 20000 gives 40001.
  switch (rng.below(16)) {
    case 0: return kNaN;
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return 1e30f;
    case 4: return -1e30f;
    case 5: return lo;
    case 6: return hi;
    case 7: return -0.0f;
    case 8: return hi * 2.0f + 1.0f;
    case 9: return lo - 1.0f;
    // Below the smallest normal float, and far below the 1e-30 under which flushed() turns a value
    // into 0.
    case 10: return 1e-38f;
    default: return rng.range(lo, hi);
  }
}

// Zero (of either sign) half the time, else hostile.
float often_zero(Rng& rng, float lo, float hi) {
  if (rng.chance(50)) return rng.chance(20) ? -0.0f : 0.0f;
  return hostile(rng, lo, hi);
}

FilterType random_type(Rng& rng) {
  if (rng.chance(6)) {
    // Types past the last one must be accepted as well, and the region and its twin have to agree
    // on what they do with them.
    const FilterType past[] = {18, 200, 255};
    return past[rng.below(3)];
  }
  return static_cast<FilterType>(rng.below(filter_type::kCount));
}

FilterSettings random_settings(Rng& rng, float run_rate) {
  FilterSettings s = test::settings_at(static_cast<std::uint8_t>(rng.below(3)), run_rate, 1000.0f, 0.0f, 0.0f);
  // The region sets the rate itself.
  if (rng.chance(10)) s.sample_rate = rng.chance(50) ? 0.0f : kNaN;
  // The upper end, 0.6 of the run rate, lies above half the rate, so the filters are also handed
  // cutoffs they cannot reach.
  s.cutoff = rng.chance(70) ? rng.range(5.0f, 0.6f * run_rate) : hostile(rng, 20.0f, 20000.0f);
  s.resonance = rng.chance(70) ? rng.unit() : hostile(rng, 0.0f, 1.0f);
  s.drive = rng.chance(70) ? rng.unit() : hostile(rng, 0.0f, 1.0f);
  s.variant = rng.chance(70) ? rng.unit() : hostile(rng, 0.0f, 1.0f);
  return s;
}

// Mostly 1, 2 or 4. Of the odd ones, the clamp to 1..4 used everywhere makes 0 into 1 and 5 or
// 1000 into 4, while 3 stays 3 and runs as a real factor.
std::uint32_t any_factor(Rng& rng) {
  if (rng.chance(85)) return 1u << rng.below(3);
  const std::uint32_t odd[] = {0, 3, 5, 1000};
  return odd[rng.below(4)];
}

// A layer's whole section, every value drawn afresh.
void randomise(Rng& rng, LayerFilterValues& v, float rate) {
  v.oversampling = any_factor(rng);
  // The same clamp as in the region, so the cutoff range drawn next fits the rate the filters will
  // run at.
  const float run_rate = rate * static_cast<float>(std::clamp<std::uint32_t>(v.oversampling, 1, 4));
  v.settings1 = random_settings(rng, run_rate);
  v.settings2 = random_settings(rng, run_rate);
  v.drive_amount = often_zero(rng, 0.0f, 24.0f);
  v.highpass = often_zero(rng, 0.0f, 2000.0f);
  v.feedback = often_zero(rng, 0.0f, 1.0f);
  // Often exactly -1, 0 or 1: the two ends of the tone control and the setting that switches it
  // off.
  v.feedback_tone = rng.chance(30) ? static_cast<float>(rng.below(3)) - 1.0f : hostile(rng, -1.0f, 1.0f);
  v.blend = hostile(rng, 0.0f, 1.0f);
  v.pan1 = hostile(rng, -1.0f, 1.0f);
  v.pan2 = hostile(rng, -1.0f, 1.0f);
  // A level of 1 takes shorter paths in the region: often exactly 1.
  v.level1 = rng.chance(40) ? 1.0f : (rng.chance(70) ? rng.range(0.0f, 2.0f) : hostile(rng, 0.0f, 2.0f));
  v.level2 = rng.chance(40) ? 1.0f : (rng.chance(70) ? rng.range(0.0f, 2.0f) : hostile(rng, 0.0f, 2.0f));
  v.fm1 = often_zero(rng, -4.0f, 4.0f);
  v.fm2 = often_zero(rng, -4.0f, 4.0f);
  v.on1 = static_cast<std::uint8_t>(rng.chance(80) ? 1 : 0);
  v.on2 = static_cast<std::uint8_t>(rng.chance(80) ? 1 : 0);
  v.type1 = random_type(rng);
  v.type2 = random_type(rng);
  // Values other than 0 and 1 count as on; both flags are read as "not zero". The channel offsets
  // are not drawn here: prepare_chunk sets them voice by voice.
  v.stereo = static_cast<std::uint8_t>(rng.chance(5) ? 2 : rng.below(2));
  v.pan_balance = static_cast<std::uint8_t>(rng.chance(5) ? 7 : rng.below(2));
}

// A few values changed, as from one block to the next.
void nudge(Rng& rng, LayerFilterValues& v, float rate) {
  // A complete second section is drawn, then up to three groups of it are copied over. The same
  // group can come up twice, and none at all leaves the layer as it was. The filter types are not
  // among the groups, since run_region_probe changes those separately. Settings copied without
  // their factor keep a cutoff drawn for another rate: up to 115200 Hz for a factor of 4 at 48000,
  // now used at a factor of 1.
  LayerFilterValues fresh = v;
  randomise(rng, fresh, rate);
  for (int k = static_cast<int>(rng.below(4)); k > 0; --k) {
    switch (rng.below(14)) {
      case 0: v.oversampling = fresh.oversampling; break;
      case 1: v.settings1 = fresh.settings1; break;
      case 2: v.settings2 = fresh.settings2; break;
      case 3: v.drive_amount = fresh.drive_amount; break;
      case 4: v.highpass = fresh.highpass; break;
      case 5: v.feedback = fresh.feedback; v.feedback_tone = fresh.feedback_tone; break;
      case 6: v.blend = fresh.blend; break;
      case 7: v.pan1 = fresh.pan1; v.pan2 = fresh.pan2; break;
      case 8: v.level1 = fresh.level1; v.level2 = fresh.level2; break;
      case 9: v.fm1 = fresh.fm1; v.fm2 = fresh.fm2; break;
      case 10: v.on1 = fresh.on1; v.on2 = fresh.on2; break;
      case 11: v.stereo = fresh.stereo; v.pan_balance = fresh.pan_balance; break;
      case 12: v.settings1.variant = fresh.settings1.variant; v.settings2.variant = fresh.settings2.variant; break;
      default: v.settings1.cutoff = fresh.settings1.cutoff; break;
    }
  }
}

// Silence, full scale, impulses, tones or noise; now and then a sample that is not a number, endless
// or huge.
void fill_signal(Rng& rng, std::vector<float>& x, int bad_percent) {
  const std::uint32_t kind = rng.below(5);
  const float phase = rng.unit();
  for (std::size_t i = 0; i < x.size(); ++i) {
    switch (kind) {
      case 0: x[i] = 0.0f; break;
      case 1: x[i] = (i / 5) % 2 == 0 ? 1.0f : -1.0f; break;
      case 2: x[i] = i % 23 == 0 ? 1.0f : 0.0f; break;
      case 3: x[i] = static_cast<float>(std::sin(0.07 * static_cast<double>(i) + phase)); break;
      default: x[i] = rng.range(-1.0f, 1.0f); break;
    }
  }
  // The empty test comes first, because below(0) would have no index to give.
  if (!x.empty() && rng.chance(bad_percent)) {
    // One bad sample is enough to see whether a filter memory is poisoned for the rest of the run.
    // 3e38 is still finite, but any real drive gain overflows it.
    const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 1e-40f, 3e38f};
    x[rng.below(static_cast<std::uint32_t>(x.size()))] = bad[rng.below(7)];
  }
}

// A block as long as the chunk (or longer), shorter, or empty.
void fill_block(Rng& rng, std::vector<float>& x, std::size_t count, int bad_percent) {
  // Seven picks in ten give the full count or up to two samples more, two give 0 to count, and one
  // gives an empty block. Samples missing at the end must read as silence, and extra ones must be
  // ignored.
  const std::uint32_t pick = rng.below(10);
  x.resize(pick < 7 ? count + rng.below(3) : (pick < 9 ? rng.below(static_cast<std::uint32_t>(count) + 1) : 0));
  fill_signal(rng, x, bad_percent);
}

std::vector<float> odd_curve(Rng& rng) {
  std::vector<float> pts(rng.below(70));
  for (float& v : pts) v = rng.chance(85) ? rng.unit() : hostile(rng, 0.0f, 1.0f);
  return pts;
}

// ---- the plain region ------------------------------------------------------------------------------

float held(float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }
// A NaN fails both comparisons and comes back unchanged, in this form and in the float one.
// Callers that need a default for it therefore test before or after holding.
double held(double v, double lo, double hi) { return v < lo ? lo : (hi < v ? hi : v); }
// Infinity minus infinity and NaN minus NaN are both NaN, which does not equal 0, so one
// subtraction rules out both kinds.
bool finite_value(float v) { return v - v == 0.0f; }
// Reading past the end gives 0, which is how short and empty blocks become silence.
float at(std::span<const float> s, std::size_t i) { return i < s.size() ? s[i] : 0.0f; }
// Kept when 1e-30 <= |v| <= the largest finite float, else 0.
float flushed(float v) {
  // NaN fails both comparisons and infinity fails the second, so each becomes 0. Every filter
  // memory kept here passes through this, which lets a bad sample die out instead of circulating
  // for good.
  const float m = std::fabs(v);
  return m >= 1e-30f && m <= std::numeric_limits<float>::max() ? v : 0.0f;
}
// A cubic soft clip: 0.5 gives 0.5 - 0.125 / 3 = 0.4583. At 1 the curve reaches 2/3 with slope 0,
// so it joins the flat part without a corner. NaN falls through to the last line and stays NaN;
// the callers flush it afterwards. The order of the multiplications matters, as the results are
// compared by their bits.
float clip(float v) {
  if (v >= 1.0f) return 2.0f / 3.0f;
  if (v <= -1.0f) return -2.0f / 3.0f;
  return v - v * v * v / 3.0f;
}
// Gives the decimator pair for a factor: 1 gives 0, 2 gives 1, 4 gives 2. A factor of 3 is odd and
// shares pair 0 with 1.
std::uint32_t trailing_zero_bits(std::uint32_t f) {
  std::uint32_t n = 0;
  for (; f != 0 && (f & 1U) == 0; f >>= 1) ++n;
  return n;
}

// The loudest the feedback memory holds (the region's own bound on a loop that runs away).
constexpr float kFeedbackBound = 1e4f;

// Views only; the vectors behind them belong to the Voice and must not be resized while a Block is
// in use. The inputs and direct signals run at the oversampled rate, while fm, the outputs and the
// frame count are at the base rate.
struct Block {
  StereoIn in1, in2, direct;
  std::span<const float> fm;
  std::span<float> out_left, out_right;
  std::size_t frames = 0;
};

// The region after its written rules, one plain step after another, on slots of its own.
class PlainRegion {
 public:
  PlainRegion(std::uint32_t factor, float rate) { start(factor, rate); }

  // Puts everything back to the state of a new region. The test "rate > 0" is also false for NaN,
  // so a rate that is zero, negative or NaN ends up as 48000.
  void start(std::uint32_t factor, float rate) {
    rate_ = rate > 0.0f ? rate : 48000.0f;
    factor_ = std::clamp<std::uint32_t>(factor, 1, 4);
    // Two decimators for each factor: left at index * 2 and right at index * 2 + 1, with the index
    // from trailing_zero_bits.
    const std::uint32_t requests[6] = {1, 1, 2, 2, 4, 4};
    for (int i = 0; i < 6; ++i) halfbands_[i] = halfband_new(requests[i]);
    os_index_ = trailing_zero_bits(factor_);
    os_stereo_ = last_stereo_ = 0;
    for (int c = 0; c < 2; ++c) {
      hp1_[c][0] = hp1_[c][1] = hp2_[c][0] = hp2_[c][1] = tone_[c] = memory_[c] = 0.0f;
    }
    build(filter_type::kMorphSvf | (filter_type::kLadder << 8));
  }
  // A region made again at the factor it last ran at.
  void renew() { start(factor_, rate_); }

  // Replaces all four slots with new ones, so nothing of the old filters carries over, but leaves
  // the high-pass, tone and feedback memories alone. Slots 0 and 1 are filters 1 and 2 of the left
  // channel, slots 2 and 3 those of the right. The first type sits in the low byte of the packed
  // pair, the second in the next byte.
  void build(std::uint32_t types) {
    // factor_ is the factor of the last chunk processed: ensure() runs before process(), so a pair
    // that changes together with the factor is built at the old rate and then given the new one by
    // filter_slot_take.
    const float run_rate = rate_ * static_cast<float>(factor_);
    for (int c = 0; c < 2; ++c) {
      slots_[c * 2] = filter_slot_new(static_cast<FilterType>(types & 0xff), run_rate);
      slots_[c * 2 + 1] = filter_slot_new(static_cast<FilterType>((types >> 8) & 0xff), run_rate);
    }
    built_ = types & 0xffff;
  }
  // Rebuilds only when the low 16 bits differ from the pair in place, and reports whether it did
  // so that the answer can be compared with the region's. A direct call to build() always makes
  // new slots, even for the same pair.
  bool ensure(std::uint32_t types) {
    if ((types & 0xffff) == built_) return false;
    build(types);
    return true;
  }

  void reset(std::uint8_t onset) {
    // Onsets 0 and 1 let the voice ring on with all its state; from 2 upwards every memory is
    // cleared. Types, factor and rate stay as they are in either case.
    if (onset < 2) return;
    for (FilterSlot& s : slots_) filter_slot_reset(s);
    for (int c = 0; c < 2; ++c) {
      hp1_[c][0] = hp1_[c][1] = hp2_[c][0] = hp2_[c][1] = tone_[c] = memory_[c] = 0.0f;
    }
    // All six, not just the pair in use, so no old audio waits in the others for a later change of
    // factor.
    for (Halfband& h : halfbands_) halfband_reset(h);
  }

  void set_curve(int filter, std::span<const float> points) {
    // The probe sends filter numbers from -1 to 2, and those outside 0 and 1 must do nothing. A
    // valid curve goes to the same filter in both channels, two slots apart.
    if (filter < 0 || filter > 1) return;
    filter_slot_set_curve(slots_[filter], points);
    filter_slot_set_curve(slots_[2 + filter], points);
  }

  // One chunk. The tone coefficient's exponential is the one thing not worked out here to the bit:
  // it is checked against the region's (seen) within a tight tolerance and then taken from it, so that
  // everything after it can be compared bit for bit.
  void process(const LayerFilterValues& v, const Block& k, float seen_tone_coefficient) {
    const std::uint32_t f = std::clamp<std::uint32_t>(v.oversampling, 1, 4);
    const std::uint8_t stereo = v.stereo != 0 ? 1 : 0;
    const bool balance = v.pan_balance != 0;
    // At most 16 frames are rendered however many are asked for: 1000 frames at a factor of 4 give
    // n = 16 and count = 64, exactly the size of the work arrays.
    const std::size_t n = std::min<std::size_t>(k.frames, 16), count = n * f;
    // The decimators are cleared only when another pair comes into use or the layout turns between
    // mono and stereo. Going from a factor of 1 to 3 changes factor_ but keeps pair 0, so its
    // memories run on.
    if (f != factor_ || stereo != last_stereo_) {
      factor_ = f;
      last_stereo_ = stereo;
      const std::uint32_t index = trailing_zero_bits(f);
      if (index != os_index_ || stereo != os_stereo_) {
        os_index_ = index;
        os_stereo_ = stereo;
        for (Halfband& h : halfbands_) halfband_reset(h);
      }
    }
    coefficients(v, f, seen_tone_coefficient);
    // The ASSERT inside coefficients() leaves only that function, so the failure has to be looked
    // for here to stop the chunk.
    if (::testing::Test::HasFatalFailure()) return;
    // Pans.
    auto turns = [](float pan) { return finite_value(pan) ? (held(pan, -1.0f, 1.0f) + 1.0f) * 0.125f : 0.125f; };
    // Equal-power pans in fractions of a turn: -1 gives 0 turns (cosine 1, sine 0), 0 gives an
    // eighth (both about 0.707), 1 gives a quarter (cosine 0, sine 1). A pan that is not finite
    // counts as the centre.
    const float cos1 = cos_turns(turns(v.pan1)), sin1 = sin_turns(turns(v.pan1));
    const float cos2 = cos_turns(turns(v.pan2)), sin2 = sin_turns(turns(v.pan2));
    // Settings: filter 1 with the channel's offsets, filter 2 as it is.
    const float run_rate = rate_ * static_cast<float>(f);
    FilterSettings s1 = v.settings1, s2 = v.settings2;
    // Overwrites whatever rate the section carried, including the 0 and NaN that random_settings
    // puts there.
    s1.sample_rate = s2.sample_rate = run_rate;
    auto with_offsets = [&](float cut, float res) {
      FilterSettings s = s1;
      // With both offsets zero, of either sign, the settings go to the filter untouched, even when
      // out of range. If just one is not zero, cutoff and resonance are both held. An offset
      // counts in octaves: 1000 Hz with an offset of 1 becomes 2000 Hz, and at a run rate of 48000
      // the cutoff stops at 23520 Hz.
      if (cut != 0.0f || res != 0.0f) {
        s.cutoff = held(s1.cutoff * helvix_exp2(cut), 10.0f, 0.49f * run_rate);
        s.resonance = held(s1.resonance + res, 0.0f, 1.0f);
      }
      return s;
    };
    // All four slots take their settings on every chunk, also for a filter that is off or a right
    // channel that mono does not render.
    filter_slot_take(slots_[0], with_offsets(v.cut_offset_left, v.res_offset_left), v.type1);
    filter_slot_take(slots_[1], s2, v.type2);
    filter_slot_take(slots_[2], with_offsets(v.cut_offset_right, v.res_offset_right), v.type1);
    filter_slot_take(slots_[3], s2, v.type2);
    // FM at the oversampled rate.
    std::span<const float> mod1, mod2;
    // A NaN amount differs from 0 and so does run the modulation; -0 does not.
    if (!k.fm.empty() && (v.fm1 != 0.0f || v.fm2 != 0.0f)) {
      const std::size_t m = std::min(k.fm.size(), n);
      // A source shorter than the chunk holds its last value for the remaining samples.
      const float last = m > 0 ? k.fm[m - 1] : 0.0f;
      float u[64];
      for (std::size_t i = 0; i < count; ++i) {
        if (f < 2) {
          u[i] = i < std::min(count, m) ? k.fm[i] : last;
        } else {
          const std::size_t j = i / f;
          if (j >= m) {
            u[i] = last;
          } else {
            // Straight-line steps between source samples. With f = 4, sample i = 6 lies in source
            // sample j = 1 at 2/4 of the way, so it is fm[1] + 0.5 * (fm[2] - fm[1]). The last
            // source sample has no successor and is held flat.
            const float a = k.fm[j], b = j + 1 < m ? k.fm[j + 1] : a;
            u[i] = a + (static_cast<float>(i - j * f) / static_cast<float>(f)) * (b - a);
          }
        }
      }
      // An amount of zero leaves the span empty, and the filter then gets no modulation rather
      // than a block of zeros.
      if (v.fm1 != 0.0f) {
        for (std::size_t i = 0; i < count; ++i) fm1_[i] = v.fm1 * u[i];
        mod1 = std::span<const float>(fm1_, count);
      }
      if (v.fm2 != 0.0f) {
        for (std::size_t i = 0; i < count; ++i) fm2_[i] = v.fm2 * u[i];
        mod2 = std::span<const float>(fm2_, count);
      }
    }
    for (std::size_t i = 0; i < count; ++i) left_[i] = right_[i] = 0.0f;
    // At 0 the filters are in series: filter 2 receives all of filter 1, and filter 1 is not heard
    // by itself. At 1 they are parallel: filter 2 gets its own input only and both are summed. A
    // value that is not finite means series.
    const float b = finite_value(v.blend) ? held(v.blend, 0.0f, 1.0f) : 0.0f;
    // Only levels that are not finite are replaced, by 1. Finite ones are not held to a range, so
    // 1e30 or a negative level goes through.
    const float level1 = finite_value(v.level1) ? v.level1 : 1.0f;
    const float level2 = finite_value(v.level2) ? v.level2 : 1.0f;
    const int channels = stereo ? 2 : 1;
    auto input = [](const StereoIn& s, int c) { return c == 0 ? s.left : s.right; };
    // Adds one channel's result to the mix. Mono takes the plain sum and ignores the pans. In
    // balance mode each channel reaches only its own side, and the factor of about the square root
    // of 2 brings a centred pan back to a gain of 1 (1.414 * 0.707). Otherwise each channel is
    // panned across both sides.
    auto accumulate = [&](int c, std::size_t i, float f1, float f2, float out) {
      if (!stereo) {
        left_[i] += out;
      } else if (balance) {
        if (c == 0) {
          left_[i] += 1.4142135f * (f2 * cos2 + b * f1 * cos1);
        } else {
          right_[i] += 1.4142135f * (f2 * sin2 + b * f1 * sin1);
        }
      } else {
        left_[i] += f2 * cos2 + b * f1 * cos1;
        right_[i] += f2 * sin2 + b * f1 * sin1;
      }
    };
    // With feedback, each sample's input needs the output just before it, so drive, high-pass and
    // both filters go one sample at a time. The filters get spans of length 1 and the matching
    // single sample of modulation.
    if (feedback_ > 0.0f) {
      for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
          float x = at(input(k.in1, c), i), y = at(input(k.in2, c), i);
          const float p = memory_[c];
          float q = p;
          if (tone_on_) {
            tone_[c] = flushed(tone_[c] + tone_coefficient_ * (p - tone_[c]));
            // Mixes the remembered output p with its low-passed copy. With p = 1, a copy of 0.2
            // and a tone of -0.5, q = 0.5 * 0.2 + 0.5 * 1 = 0.6, which is darker. For a tone of
            // +0.5 the next line mirrors this around p to 1.4, which lifts the highs instead.
            q = tone_abs_ * tone_[c] + (1.0f - tone_abs_) * p;
            if (tone_high_) q = 2.0f * p - q;
          }
          x = x + q * feedback_;
          // Feedback is added before this call, so the drive also clips what comes round the loop.
          front(c, x, y);
          float f1 = x;
          if (v.on1) {
            filter_slot_process(slots_[c * 2], std::span<float>(&f1, 1), mod1.empty() ? mod1 : mod1.subspan(i, 1));
            f1 = level1 * f1;
          }
          // When filter 1 is off, f1 is still the driven input and passes on without level 1.
          float f2 = y + (1.0f - b) * f1;
          if (v.on2) {
            filter_slot_process(slots_[c * 2 + 1], std::span<float>(&f2, 1), mod2.empty() ? mod2 : mod2.subspan(i, 1));
            f2 = level2 * f2;
          }
          const float out = b * f1 + f2;
          // The memory is taken before pans and direct signals. An infinite output is held at
          // 10000; a NaN passes the hold and is flushed to 0, so the loop can recover.
          memory_[c] = flushed(held(out, -kFeedbackBound, kFeedbackBound));
          accumulate(c, i, f1, f2, out);
        }
      }
    } else {
      // Without feedback nothing depends on the previous output, so each stage handles the whole
      // chunk at once.
      for (int c = 0; c < channels; ++c) {
        float x[64], y[64];
        for (std::size_t i = 0; i < count; ++i) {
          x[i] = at(input(k.in1, c), i);
          y[i] = at(input(k.in2, c), i);
          front(c, x[i], y[i]);
        }
        if (v.on1) {
          filter_slot_process(slots_[c * 2], std::span<float>(x, count), mod1);
          for (std::size_t i = 0; i < count; ++i) x[i] = level1 * x[i];
        }
        for (std::size_t i = 0; i < count; ++i) y[i] = y[i] + (1.0f - b) * x[i];
        if (v.on2) {
          filter_slot_process(slots_[c * 2 + 1], std::span<float>(y, count), mod2);
          for (std::size_t i = 0; i < count; ++i) y[i] = level2 * y[i];
        }
        for (std::size_t i = 0; i < count; ++i) accumulate(c, i, x[i], y[i], b * x[i] + y[i]);
      }
      // Clears the loop, so feedback turned on later starts from silence and not from an old
      // sample. The tone memory is left as it is.
      memory_[0] = memory_[1] = 0.0f;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // The direct signal skips drive, filters, levels and pans, but still goes through the
      // decimator. In mono only its left side is used.
      left_[i] += at(k.direct.left, i);
      if (stereo) right_[i] += at(k.direct.right, i);
    }
    const std::uint32_t index = os_index_;
    // first(n) needs at least n samples of room on the left; prepare_chunk provides that.
    halfband_downsample(halfbands_[index * 2], std::span<const float>(left_, 64), k.out_left.first(n));
    if (os_stereo_) {
      halfband_downsample(halfbands_[index * 2 + 1], std::span<const float>(right_, 64), k.out_right.first(n));
    } else if (n > 0 && !k.out_right.empty()) {
      // Mono writes zeros on the right. That side may be shorter than n here or missing
      // altogether, so the fill stops at its end.
      std::fill_n(k.out_right.begin(), std::min(k.out_right.size(), n), 0.0f);
    }
  }

 private:
  // Made afresh on every chunk (no cache: the region's cache must give the same).
  void coefficients(const LayerFilterValues& v, std::uint32_t f, float seen_tone_coefficient) {
    const double r = static_cast<double>(rate_) * static_cast<double>(f);
    // NaN and negative drive count as 0 dB.
    gain_ = db_to_gain(std::isnan(v.drive_amount) ? 0.0f : std::max(v.drive_amount, 0.0f));
    // Undoes the drive gain after the clip, so quiet signals keep about their level. At 6 dB the
    // gain is about 1.995: a sample of 0.1 is clipped at 0.1995 to 0.1969 and comes out at 0.0987.
    inverse_ = gain_ > 0.0f ? 1.0f / gain_ : 1.0f;
    drive_on_ = v.drive_amount > 0.0f;
    // An infinite feedback value means no feedback, not full feedback.
    feedback_ = finite_value(v.feedback) ? held(v.feedback, 0.0f, 1.0f) : 0.0f;
    const float tone = finite_value(v.feedback_tone) ? held(v.feedback_tone, -1.0f, 1.0f) : 0.0f;
    tone_on_ = tone != 0.0f && feedback_ > 0.0f;
    tone_high_ = tone > 0.0f;
    tone_abs_ = std::fabs(tone);
    // The corner is 300 Hz for a negative tone and 1000 Hz for a positive one. At 1000 Hz and a
    // run rate of 48000 the exponent is -0.1309 and the coefficient 1 - 0.8773 = 0.1227.
    const double exponent = -2.0 * 3.141592653589793 * (tone < 0.0f ? 300.0 : 1000.0) / r;
    const float mine = std::isnan(exponent) ? 1.0f : static_cast<float>(1.0 - std::exp(exponent));
    tone_coefficient_ = mine;
    // The region's value is only checked and adopted when the tone is in use; otherwise the twin
    // never reads its own coefficient.
    if (tone_on_) {
      // (a few units in the last place of the exponential's own rounding at most)
      ASSERT_NEAR(seen_tone_coefficient, mine, 4e-7f * mine) << "tone coefficient at " << r << " Hz";
      tone_coefficient_ = seen_tone_coefficient;
    }
    highpass_on_ = v.highpass > 0.0f;
    // Holding lets NaN through, which the next line catches. The filter is off in that case
    // anyway, as NaN > 0 is false.
    const float fc = held(v.highpass, 20.0f, 2000.0f);
    double x = std::isnan(fc) ? 2e-5 : static_cast<double>(fc) / std::max(r, 1.0);
    x = held(x, 2e-5, 0.4999);
    // Works out g = tan(pi * fc / r) from half the angle: a rational approximation gives t =
    // tan(w), and the doubling formula 2t / (1 - t * t) gives the rest. Half the angle keeps w
    // below pi / 4, where the approximation is close and the divisor stays above 0. For 2000 Hz at
    // 8000, w = 0.3927, t = 0.4142 and g = 1.
    const double w = x * 3.141592653589793 / 2.0, m = w * w;
    const double t = w * (135135.0 - 17325.0 * m + 378.0 * (m * m) - (m * m) * m) /
                     (135135.0 - 62370.0 * m + 3150.0 * (m * m) - 28.0 * ((m * m) * m));
    // g is rounded to float before the other coefficients are derived from it; keeping it in
    // double would change their last bits.
    const double g = static_cast<float>(2.0 * t / (1.0 - t * t));
    const double a1 = 1.0 / (1.0 + g * (g + static_cast<double>(1.4142135f)));
    a1_ = static_cast<float>(a1);
    a2_ = static_cast<float>(g * a1);
    a3_ = static_cast<float>(g * g * a1);
  }

  // A second-order state-variable step with a damping of the square root of 2. s[0] is the band
  // memory and s[1] the low-pass memory; the result is the input minus the damped band and the low
  // part. The memories are flushed but the returned value is not, so a NaN input is heard once and
  // does not stay in the filter.
  float highpass(float v, float* s) const {
    const float d = v - s[1];
    const float band = a1_ * s[0] + a2_ * d;
    const float low = s[1] + a2_ * s[0] + a3_ * d;
    s[0] = flushed(2.0f * band - s[0]);
    s[1] = flushed(2.0f * low - s[1]);
    return v - 1.4142135f * band - low;
  }

  // Drive and high-pass of one sample pair.
  void front(int c, float& x, float& y) {
    // Noted before the drive, which can itself flush a tiny y to 0. Only an input that arrived as
    // zero may let its high-pass rest.
    const bool y_arrived_zero = y == 0.0f;
    if (drive_on_) {
      x = clip(x * gain_) * inverse_;
      // Filter 2's input is flushed only when driven, whereas x is flushed on every sample just
      // below.
      if (y != 0.0f) y = flushed(clip(y * gain_) * inverse_);
    }
    x = flushed(x);
    if (highpass_on_) {
      x = highpass(x, hp1_[c]);
      // Zero input with both memories at zero would give zero again. As long as a memory holds
      // anything, the filter must keep running on silence to ring out.
      const bool rests = y_arrived_zero && hp2_[c][0] == 0.0f && hp2_[c][1] == 0.0f;
      if (!rests) y = highpass(y, hp2_[c]);
    }
  }

  float rate_ = 48000.0f;
  std::uint32_t factor_ = 1, os_index_ = 0, built_ = 0;
  std::uint8_t os_stereo_ = 0, last_stereo_ = 0;
  Halfband halfbands_[6];
  FilterSlot slots_[4];
  float hp1_[2][2] = {}, hp2_[2][2] = {}, tone_[2] = {}, memory_[2] = {};
  // 64 samples is the longest chunk: 16 frames at a factor of 4.
  float left_[64] = {}, right_[64] = {}, fm1_[64] = {}, fm2_[64] = {};
  float gain_ = 1.0f, inverse_ = 1.0f, feedback_ = 0.0f, tone_coefficient_ = 0.5f, tone_abs_ = 0.0f;
  float a1_ = 0.0f, a2_ = 0.0f, a3_ = 0.0f;
  bool drive_on_ = false, tone_on_ = false, tone_high_ = false, highpass_on_ = false;
};

// ---- the probe ---------------------------------------------------------------------------------------

// One voice: the region, its plain twin, this chunk's blocks and both sides' outputs.
struct Voice {
  std::unique_ptr<FilterRegion> region;
  std::unique_ptr<PlainRegion> plain;
  LayerFilterValues values;
  std::vector<float> in1l, in1r, in2l, in2r, dl, dr, fm;
  std::vector<float> out_left, out_right, plain_left, plain_right;
  std::size_t frames = 0;

  // Both sides read the same inputs and differ only in where they write.
  Block block(bool plain_side) {
    Block k{{in1l, in1r}, {in2l, in2r}, {dl, dr}, fm, {}, {}, frames};
    k.out_left = plain_side ? std::span<float>(plain_left) : std::span<float>(out_left);
    k.out_right = plain_side ? std::span<float>(plain_right) : std::span<float>(out_right);
    return k;
  }
};

// Stricter than ==, as 0 and -0 count as different, and looser in one point: any two NaNs match,
// whatever their bits.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

std::string describe(const LayerFilterValues& v) {
  // to_string prints six decimals, so a value such as 1e-38 appears as 0.000000 in a failure
  // message.
  auto s = [](float x) { return std::to_string(x); };
  return "os " + std::to_string(v.oversampling) + " types " + std::to_string(int(v.type1)) + "/" +
         std::to_string(int(v.type2)) + " on " + std::to_string(int(v.on1)) + std::to_string(int(v.on2)) +
         " stereo " + std::to_string(int(v.stereo)) + " balance " + std::to_string(int(v.pan_balance)) + " drive " +
         s(v.drive_amount) + " hp " + s(v.highpass) + " fb " + s(v.feedback) + " tone " + s(v.feedback_tone) +
         " blend " + s(v.blend) + " levels " + s(v.level1) + " " + s(v.level2) + " fm " + s(v.fm1) + " " + s(v.fm2) +
         " offsets " + s(v.cut_offset_left) + " " + s(v.cut_offset_right) + " " + s(v.res_offset_left) + " " +
         s(v.res_offset_right);
}

std::size_t any_frames(Rng& rng) { return rng.chance(75) ? 16 : (rng.chance(90) ? rng.below(21) : 1000); }

// The voices' blocks for one chunk: the layer's values with each voice's own channel offsets, inputs
// and output room; now and then a voice with values and a length of its own (a group then holds
// chunks of several lengths, factors and layouts).
void prepare_chunk(Rng& rng, std::vector<Voice>& voices, const LayerFilterValues& layer, float rate) {
  const std::size_t layer_frames = any_frames(rng);
  for (Voice& voice : voices) {
    LayerFilterValues& v = voice.values;
    // Starting from the layer each time also drops the channel offsets of the previous chunk.
    v = layer;
    std::size_t frames = layer_frames;
    if (rng.chance(10)) {
      randomise(rng, v, rate);
      frames = any_frames(rng);
    }
    const std::uint32_t f = std::clamp<std::uint32_t>(v.oversampling, 1, 4);
    const std::size_t n = std::min<std::size_t>(frames, 16), count = n * f;
    if (rng.chance(40)) {
      v.cut_offset_left = often_zero(rng, -4.0f, 4.0f);
      v.cut_offset_right = often_zero(rng, -4.0f, 4.0f);
      v.res_offset_left = often_zero(rng, -1.0f, 1.0f);
      v.res_offset_right = often_zero(rng, -1.0f, 1.0f);
    }
    voice.frames = frames;
    fill_block(rng, voice.in1l, count, 10);
    fill_block(rng, voice.in1r, count, 10);
    // What passes the region unflushed (an undriven filter-2 input and the direct signal) goes on into
    // the decimators' memories; seldom anything but numbers there.
    fill_block(rng, voice.in2l, count, 2);
    fill_block(rng, voice.in2r, count, 2);
    fill_block(rng, voice.dl, count, 1);
    fill_block(rng, voice.dr, count, 1);
    // The FM length is drawn apart from the chunk's, so the source can be absent, too short or
    // longer than the frames.
    voice.fm.resize(rng.chance(30) ? 0 : rng.below(21));
    for (float& x : voice.fm) x = rng.chance(95) ? rng.range(-1.0f, 1.0f) : hostile(rng, -1.0f, 1.0f);
    const float sentinel = rng.range(-9.0f, 9.0f);
    // Both sides begin with the same sentinel and some spare room. Since the whole vector is
    // compared later, a write past the rendered frames shows up as a mismatch.
    voice.out_left.assign(n + rng.below(3), sentinel);
    // A mono voice may get a right side with less room than n, or none.
    voice.out_right.assign(v.stereo != 0 ? n + rng.below(3) : rng.below(static_cast<std::uint32_t>(n) + 3), sentinel);
    voice.plain_left = voice.out_left;
    voice.plain_right = voice.out_right;
  }
}

// The packed form that voice_filters_ensure takes: types 3 and 18 give 3 + 18 * 256 = 4611.
std::uint32_t pair_of(const LayerFilterValues& v) {
  return static_cast<std::uint32_t>(v.type1) | (static_cast<std::uint32_t>(v.type2) << 8);
}

// Drives regions and twins through the same random operations. About 14 steps in 100 are a reset,
// a curve, a renewal or a build on one voice; the others render a chunk on every voice and
// compare. Allocation scopes surround just the region's own calls, since the twin, the strings and
// the vectors may allocate.
void run_region_probe(std::uint64_t seed, std::size_t voice_count) {
  Rng rng{seed};
  // (a rate that is not above 0, or not a number, gives 48000)
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 8000.0f, 0.0f, -1.0f, kNaN};
  const float rate = rates[rng.below(7)];
  const float voice_rate = rate > 0.0f ? rate : 48000.0f;
  const std::uint32_t first_factor = rng.chance(80) ? 4 : any_factor(rng);
  std::vector<Voice> voices(voice_count);
  for (Voice& voice : voices) {
    voice.region = filter_region_new(first_factor, rate);
    voice.plain = std::make_unique<PlainRegion>(first_factor, rate);
  }
  LayerFilterValues layer;
  randomise(rng, layer, voice_rate);
  std::vector<RegionJob> jobs;
  // Reserved up front so that filling the job list inside the allocation scope does not count
  // against the region.
  jobs.reserve(voice_count);
  std::size_t allocations = 0;
  const int steps = steps_per_seed();
  for (int step = 0; step < steps; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const std::uint32_t op = rng.below(100);
    Voice& one = voices[rng.below(static_cast<std::uint32_t>(voice_count))];
    if (op < 6) {
      const std::uint8_t onset = static_cast<std::uint8_t>(rng.below(4));
      vesk::test::AllocationScope scope;
      voice_filters_reset(*one.region, onset);
      allocations += scope.count();
      one.plain->reset(onset);
      continue;
    }
    if (op < 10) {
      const std::vector<float> pts = odd_curve(rng);
      const int filter = static_cast<int>(rng.below(4)) - 1;
      vesk::test::AllocationScope scope;
      filter_stage_set_curve(*one.region, filter, pts);
      allocations += scope.count();
      one.plain->set_curve(filter, pts);
      continue;
    }
    if (op < 12) {
      vesk::test::AllocationScope scope;
      filter_region_renew(*one.region);
      allocations += scope.count();
      one.plain->renew();
      continue;
    }
    if (op < 14) {
      // The random bits above the two type bytes must be ignored.
      const std::uint32_t types = random_type(rng) | (random_type(rng) << 8) | (rng.below(256) << 16);
      vesk::test::AllocationScope scope;
      voice_filters_build(*one.region, types);
      allocations += scope.count();
      one.plain->build(types);
      continue;
    }
    // A chunk of audio for every voice, the layer's values changed a little or all at once first.
    if (rng.chance(10)) {
      randomise(rng, layer, voice_rate);
    } else {
      nudge(rng, layer, voice_rate);
    }
    if (rng.chance(8)) {
      layer.type1 = random_type(rng);
      layer.type2 = random_type(rng);
    }
    prepare_chunk(rng, voices, layer, voice_rate);
    const bool together = voice_count > 1 && rng.chance(60);
    // Made before the scope opens, because the vector allocates; its values are checked only after
    // the scope has closed.
    std::vector<bool> rebuilt(voice_count);
    {
      vesk::test::AllocationScope scope;
      for (std::size_t g = 0; g < voice_count; ++g)
        rebuilt[g] = voice_filters_ensure(*voices[g].region, pair_of(voices[g].values));
      if (together) {
        jobs.clear();
        for (Voice& voice : voices) {
          const Block k = voice.block(false);
          jobs.push_back({voice.region.get(), &voice.values, k.in1, k.in2, k.direct, k.fm, k.out_left, k.out_right,
                          k.frames});
        }
        filter_region_process_group(jobs);
      } else {
        for (Voice& voice : voices) {
          const Block k = voice.block(false);
          filter_region_process(*voice.region, voice.values, k.in1, k.in2, k.direct, k.fm, k.out_left, k.out_right,
                                k.frames);
        }
      }
      allocations += scope.count();
    }
    for (std::size_t g = 0; g < voice_count; ++g) {
      Voice& voice = voices[g];
      ASSERT_EQ(rebuilt[g], voice.plain->ensure(pair_of(voice.values))) << where << " voice " << g;
      // Such a voice is not rendered on either side, so the comparison expects its output to be
      // still full of sentinels. Its types were ensured all the same, and the twin does that too.
      const bool beyond_group = together && g >= kRegionGroup;
      // The region must have rendered first: its tone coefficient for this chunk is an input to
      // the twin.
      if (!beyond_group) voice.plain->process(voice.values, voice.block(true), voice.region->tone_coef);
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << where << " voice " << g;
        return;
      }
      for (int side = 0; side < 2; ++side) {
        const std::vector<float>& got = side == 0 ? voice.out_left : voice.out_right;
        const std::vector<float>& want = side == 0 ? voice.plain_left : voice.plain_right;
        // Runs over the whole vector, spare room included, not just the rendered frames.
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(same_bits(got[i], want[i]))
              << where << " voice " << g << (together ? " (group)" : "") << (side == 0 ? " left " : " right ") << i
              << " of " << voice.frames << " frames: " << got[i] << " vs " << want[i] << "\n  "
              << describe(voice.values);
        }
      }
    }
  }
  EXPECT_EQ(allocations, 0u) << "seed " << seed;
}

// Every kernel form in turn (the region is built for the portable instructions and for the wide ones).
TEST(FilterRegionProbe, FollowsThePlainRegionUnderRandomValuesInputsTypeChangesAndResets) {
  const vesk::test::KernelFormScope restore_forms;
  for (const std::uint64_t seed : vesk::test::probe_seeds({1, 2, 3, 4, 5, 6, 7, 8, 9})) {
    // The seed picks both form and voice count: seed 7 runs form 1 with 7 % 4 + 1 = 4 voices. Nine
    // seeds cover each form three times.
    const vesk::test::KernelForm& form = vesk::test::use_kernel_form(static_cast<int>(seed % 3));
    SCOPED_TRACE(form.name);
    run_region_probe(seed, 1 + seed % 4);
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// More voices than a group takes: those past the group's room are left as they were.
TEST(FilterRegionProbe, AGroupTakesItsFirstEightVoicesAndLeavesTheRest) {
  const vesk::test::KernelFormScope restore_forms;
  const vesk::test::KernelForm& form = vesk::test::use_kernel_form(1);
  SCOPED_TRACE(form.name);
  run_region_probe(31, kRegionGroup + 1);
}

// The cutoffs the region's filters are given, from the layer reader at any note and with the per-note
// factors of the analogue variation: the cutoff held to 20..20000, key tracking (held to 0..2) around
// note 60, each filter's factor blended in by the analogue amount (held to 0..1), 20000 for a result
// that is not finite. The power of two is the system's own, checked against the library's.
TEST(FilterRegionProbe, LayerCutoffsTrackTheKeyAroundNote60AndBlendInTheNoteFactors) {
  Rng rng{77};
  const HelvixParamTable& table = helvix_param_table();
  std::vector<float> base(table.count());
  // All parameters start at their defaults, and only those written below vary from round to round.
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = table.default_value(static_cast<std::uint16_t>(i));
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t layer = rng.below(2);
    const std::string prefix = layer == 0 ? "a." : "b.";
    auto set = [&](const std::string& key, float v) {
      // Writes the value into the table's block and hands it back, so the expected result is
      // worked out from exactly what the reader sees.
      base[table.index_of(key).index] = v;
      return v;
    };
    float cut[2], key[2];
    for (int f = 0; f < 2; ++f) {
      const std::string filter = prefix + "f" + std::to_string(f + 1) + ".";
      cut[f] = set(filter + "cut", rng.chance(80) ? rng.range(20.0f, 20000.0f) : hostile(rng, 20.0f, 20000.0f));
      key[f] = set(filter + "key", rng.chance(30) ? 0.0f : (rng.chance(80) ? rng.range(0.0f, 2.0f) : hostile(rng, 0.0f, 2.0f)));
    }
    const float amount = set(prefix + "ana.amt", rng.chance(20) ? rng.range(1.0f, 3.0f) : hostile(rng, 0.0f, 1.0f));
    const float notes[] = {0.0f, 60.0f, 72.0f, 127.0f, kNaN, kInf, -kInf};
    const float note = rng.chance(60) ? rng.range(0.0f, 127.0f) : notes[rng.below(7)];
    std::optional<std::pair<float, float>> factors;
    if (rng.chance(70)) factors = std::pair{hostile(rng, 0.9f, 1.1f), hostile(rng, 0.9f, 1.1f)};
    const float rate = rng.chance(50) ? 48000.0f : 44100.0f;
    const LayerFilterIndices indices = filter_param_indices(table, layer);
    const LayerFilterValues v =
        layer_filter_values(indices, BlockValues{base, {}}, 1u << rng.below(3), 1, factors, rate, note);
    for (int f = 0; f < 2; ++f) {
      // A NaN cutoff or key amount passes the holds, makes c NaN and ends as 20000 at the last
      // step.
      float c = held(cut[f], 20.0f, 20000.0f);
      const float t = held(key[f], 0.0f, 2.0f);
      if (t != 0.0f) {
        // Note 72 with a key amount of 1 is one octave up, so 1000 Hz becomes 2000 Hz; an amount
        // of 2 gives 4000 Hz. With an amount of 0 the note is not used at all, so even a NaN note
        // leaves the cutoff alone.
        const float octaves = (note - 60.0f) * t / 12.0f;
        const float power = helvix_exp2(octaves);
        // The power is compared only for moderate octaves; a NaN or infinite result from a strange
        // note skips the check.
        if (std::fabs(octaves) < 100.0f) {
          ASSERT_NEAR(power, std::exp2(static_cast<double>(octaves)), 1e-6 * std::exp2(static_cast<double>(octaves)));
        }
        c = c * power;
      }
      if (factors) {
        const float b = held(amount, 0.0f, 1.0f);
        // With an amount of 0.5 and a factor of 1.1 the cutoff is scaled by 0.5 * 0.1 + 1 = 1.05.
        // The product is not held to 20..20000 again, so tracking and variation can carry a finite
        // cutoff outside that range.
        c = c * (b * ((f == 0 ? factors->first : factors->second) - 1.0f) + 1.0f);
      }
      if (!finite_value(c)) c = 20000.0f;
      const FilterSettings& s = f == 0 ? v.settings1 : v.settings2;
      ASSERT_TRUE(same_bits(s.cutoff, c)) << "round " << round << " filter " << f + 1 << ": " << s.cutoff << " vs "
                                          << c << " (cut " << cut[f] << " key " << key[f] << " note " << note
                                          << " amount " << amount << ")";
      // Asked directly, with the amount as it stands (held there too).
      const float direct = filter_cutoff_value(indices, BlockValues{base, {}}, f, factors, note, amount);
      ASSERT_TRUE(same_bits(direct, c)) << "round " << round << " filter " << f + 1 << ": " << direct << " vs " << c;
    }
  }
}

}  // namespace region_probe
}  // namespace
}  // namespace vesk::helvix
