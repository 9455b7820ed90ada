// The wavetable engine and the built-in tables.

#include "helvix/engines/wavetable_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/scalar_math.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/fft.h"
#include "helvix/dsp/series_math.h"
#include "helvix/material/material_id.h"

namespace vesk::helvix {
namespace {

double harmonic(int series, int k) noexcept {
  switch (series) {
    case 0: return k == 1 ? 1.0 : 0.0;                                               // sine
    case 1: return (k % 2 == 1) ? (((k - 1) / 2) % 2 == 0 ? 1 : -1) * 8.0 / (kPi * kPi * k * k) : 0.0;  // triangle
    case 2: return (k % 2 == 1 ? 2.0 : -2.0) / (kPi * k);                            // saw
    default: return k % 2 == 1 ? 4.0 / (kPi * k) : 0.0;                              // square
  }
}

float clean(double v) noexcept {
  const double a = std::fabs(v);
  return (a >= 1e-30 && a <= 3.4028235e38) ? static_cast<float>(v) : 0.0f;
}

}  // namespace

Table default_wavetable_build(std::uint32_t frames) {
  Table t;
  t.frames = frames;
  const std::size_t lengths[10] = {2048, 4096, 2048, 1024, 512, 256, 256, 256, 256, 256};
  std::vector<FftPlan64> plans;
  for (std::size_t n : {256u, 512u, 1024u, 2048u, 4096u}) plans.push_back(fft_plan_new(n));
  auto plan_for = [&](std::size_t n) -> const FftPlan64& {
    for (const FftPlan64& p : plans)
      if (p.size == n) return p;
    return plans.front();
  };
  t.levels.resize(10);
  for (int j = 0; j < 10; ++j) t.levels[j].assign(lengths[j] * frames, 0.0f);
  std::vector<double> amps(1024), re, im;
  for (std::uint32_t h = 0; h < frames; ++h) {
    const double s = frames > 1 ? 3.0 * h / (frames - 1) : 0.0;
    const int m = std::min(static_cast<int>(std::floor(s)), 2);
    const double tt = s - m;
    for (int k = 1; k < 1024; ++k) amps[k] = (1 - tt) * harmonic(m, k) + tt * harmonic(m + 1, k);
    for (int j = 0; j < 10; ++j) {
      const std::size_t n = lengths[j];
      const int top = (1024 >> j) - 1;
      re.assign(n, 0.0);
      im.assign(n, 0.0);
      for (int k = 1; k <= top; ++k) {
        im[k] = -static_cast<double>(n) * amps[k] / 2;
        im[n - k] = static_cast<double>(n) * amps[k] / 2;
      }
      fft_inverse(plan_for(n), re, im);
      for (std::size_t i = 0; i < n; ++i) t.levels[j][h * n + i] = static_cast<float>(re[i]);
    }
  }
  return t;
}

const Material& default_wavetable() {
  static const Material table = [] {
    Material m;
    m.payload = default_wavetable_build(256);
    // Known, like every table, by the SHA-256 of its first level.
    m.hash = recording_hash(std::get<Table>(m.payload).levels[0]);
    m.name = "Default table";
    m.note = "Built-in procedural Table: 256 frames of 2,048 samples from a sine through a triangle and a saw "
             "to a square, band-limited, one copy an octave.";
    return m;
  }();
  return table;
}

const float* sine_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(4097);
    for (int i = 0; i <= 4096; ++i) t[i] = static_cast<float>(sin_cos_turns(i / 4096.0).first);
    return t;
  }();
  return table.data();
}

double phase_warp_stretch(const PhaseWarp& warp) noexcept {
  double s = 1.0;
  for (const WarpStage& st : warp.stages) {
    switch (st.kind) {
      case 1: s *= std::fabs(st.k - std::round(st.k)) <= 1e-9 ? st.k : 2 * st.k; break;
      case 2: s *= std::max(std::sqrt(1.0 / std::max(st.k, 1e-6)), 1.0); break;
      case 3: s *= st.k; break;
      case 4: case 5: s *= std::max(st.a, st.b); break;
      default: break;
    }
  }
  return s < 1 ? 1 : s > 16 ? 16 : s;
}

WavetableEngine::WavetableEngine(std::uint32_t tag, MaterialHandle material, std::uint8_t part, std::uint8_t slot,
                                 float rate)
    : rate_(rate > 1.0f ? rate : 1.0), blep_(&blep_tables()), tag_(tag), part_(part), slot_(slot) {
  if (material && material->kind() == MaterialKind::Table) {
    material_ = std::move(material);
    table_ = &std::get<Table>(material_->payload);
  } else {
    table_ = &std::get<Table>(default_wavetable().payload);
  }
  (void)part_;
}

void WavetableEngine::renew() noexcept {
  renew_each(voices_);
  renew_each(pitch_memos_);
  renew_each(level_memos_);
  renew_each(wrap_memos_);
}

void WavetableEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  const std::uint32_t vi = engine_voice_index(v);
  WavetableVoice& voice = voices_[vi];
  if (!voice.seeded || note.start_mode == 1 || note.start_mode == 3) {
    std::uint64_t z = splitmix64(note.seed ^ kSplitMixGamma) ^ 0xbbf50763bb047b15ull;
    z = splitmix64(z) ^ ((static_cast<std::uint64_t>(slot_) << 40) | (static_cast<std::uint64_t>(note.seed_b) << 32) |
                           (static_cast<std::uint64_t>(note.seed_a) << 3) | vi);
    z = splitmix64(z) + kSplitMixGamma;
    voice.phase = static_cast<double>(splitmix64(z) >> 40) / 16777216.0;
  }
  voice.first_chunk = 1;
  voice.seeded = 1;
  voice.running = 0;
  voice.ring.clear();
}

std::uint32_t WavetableEngine::level_for(double f_max, double stretch, bool fm, std::uint8_t interp) const noexcept {
  double f = f_max * stretch * (fm ? 2.0 : 1.0);
  if (!(f >= 0.001)) f = 0.001;
  const double nyq = rate_ / 2;
  std::uint32_t level = 9;
  for (std::uint32_t j = 0; j <= 8; ++j) {
    if (nyq > f * static_cast<double>((1u << (10 - j)) - 1)) {
      level = j;
      break;
    }
  }
  if (interp == 0) ++level;
  const std::uint32_t last = table_->levels.empty() ? 0 : static_cast<std::uint32_t>(table_->levels.size() - 1);
  level = std::min(level, last);
  // A level with fewer samples than frames holds no whole frame (its reads would run past its end):
  // the fuller one below plays. Level 0 holds a sample per frame, or nothing is played.
  while (level > 0 && table_->levels[level].size() < table_->frames) --level;
  return level;
}

WavetableEngine::LevelView WavetableEngine::level_view(std::uint32_t level) const noexcept {
  const std::vector<float>& lv = table_->levels[level];
  const std::size_t F = table_->frames;
  const std::size_t N = lv.size() / F;
  return {lv.data(), F, N < 1 ? 1 : N};
}

float WavetableEngine::read(const LevelView& lv, double P, bool stepped, std::uint8_t interp, double x) noexcept {
  const std::size_t F = lv.frames;
  const std::size_t N = lv.samples;
  const double xp = (x - std::floor(x)) * static_cast<double>(N);
  auto frame_read = [&](std::size_t frame) -> double {
    const float* y = lv.data + frame * N;
    double pos = xp;
    if (pos >= static_cast<double>(N)) pos -= static_cast<double>(N);
    // A phase that is not finite (its fraction is NaN) is no index: any i gives NaN weights, read as 0.
    std::size_t i = !std::isnan(pos) ? std::min(static_cast<std::size_t>(pos), N - 1) : 0;
    const double d = pos - static_cast<double>(i);
    // The sample at k wrapped into the frame; taps of an index at least three from either end need
    // no wrapping (the remainder would give k itself).
    const long n = static_cast<long>(N), li0 = static_cast<long>(i);
    const bool inside = li0 >= 2 && li0 + 3 < n;
    auto at = [&](long k) { return static_cast<double>(y[inside ? k : ((k % n) + n) % n]); };
    const long li = static_cast<long>(i);
    double r;
    if (interp == 0) {
      r = (1 - d) * at(li) + d * at(li + 1);
    } else if (interp == 1) {
      const double ym1 = at(li - 1), y0 = at(li), y1 = at(li + 1), y2 = at(li + 2);
      r = -d * (d - 1) * (d - 2) / 6 * ym1 + (d + 1) * (d - 1) * (d - 2) / 2 * y0 - (d + 1) * d * (d - 2) / 2 * y1 +
          (d + 1) * d * (d - 1) / 6 * y2;
    } else {
      r = 0;
      for (int m = -2; m <= 3; ++m) {
        double w = 1;
        for (int q = -2; q <= 3; ++q)
          if (q != m) w *= (d - q) / static_cast<double>(m - q);
        r += w * at(li + m);
      }
    }
    return clean(r);
  };
  if (stepped) {
    // A position that is not a number reads frame 0, as the clamp to 0 gives (no NaN cast to an index).
    const double f = !std::isnan(P) ? std::floor(P + 0.5) : 0.0;
    const std::size_t frame = static_cast<std::size_t>(std::min(std::max(f, 0.0), static_cast<double>(F - 1)));
    return static_cast<float>(frame_read(frame));
  }
  const double whole = !std::isnan(P) ? std::floor(P) : 0.0;
  const std::size_t frame = static_cast<std::size_t>(std::min(std::max(whole, 0.0), static_cast<double>(F - 1)));
  const double y = frame_read(frame);
  const double t = P - static_cast<double>(frame);
  if (frame + 1 < F && t > 0) return static_cast<float>(y + t * (frame_read(frame + 1) - y));
  return static_cast<float>(y);
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Table reads four at a time, each lane doing read's operations in its order: the same wrapped taps,
// the same weights and sums, the same clean-up, frame choice and blend. Interp 0 linear (two taps),
// 1 cubic (four), 2 quintic (six). The caller checks that every position and phase is finite, that a
// level has at least four samples and that the table's indices fit 32 bits.
template <int Interp>
struct TapLanes {
  static constexpr int kTaps = Interp == 0 ? 2 : Interp == 1 ? 4 : 6;
  static constexpr int kFirst = Interp == 0 ? 0 : Interp == 1 ? -1 : -2;  // offset of the first tap
  // Each tap's offset from a frame's start, wrapped into it; where no lane's taps wrap, the first's
  // alone (every later one is the one before plus one).
  __m128i index[kTaps];
  // The quintic's without their signs (the sums add or subtract each product as its sign wants).
  __m256d weight[kTaps];
};

// (d - Q) / |M - Q|, a factor of the taps' weights without the sign of M - Q: by the reciprocal where
// |M - Q| is 2 or 4 (a power of two: the product and the quotient round the same exact value, so the
// bits are the division's), else divided (a division costs several products' time). Rounding does
// not look at signs, so a quotient or product of negated operands is the negated one: the signs are
// left to the sums. Two weights that share a factor make it once.
template <int M, int Q>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d weight_factor(const __m256d& d) noexcept {
  constexpr int k = M > Q ? M - Q : Q - M;
  const __m256d x = _mm256_sub_pd(d, _mm256_set1_pd(Q));
  if constexpr (k == 1)
    return x;
  else if constexpr (k == 2 || k == 4)
    return _mm256_mul_pd(x, _mm256_set1_pd(1.0 / k));
  else
    return _mm256_div_pd(x, _mm256_set1_pd(k == 0 ? 1 : k));
}

// The quintic weight of tap M without its sign, (-1) to the number of taps after M: the factors of
// every other tap from -2 to 3, multiplied in that order.
template <int M, std::size_t... I>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d quintic_weight(const __m256d& d,
                                                                         std::index_sequence<I...>) noexcept {
  __m256d w = _mm256_set1_pd(1.0);
  ((w = static_cast<int>(I) - 2 == M ? w : _mm256_mul_pd(w, weight_factor<M, static_cast<int>(I) - 2>(d))), ...);
  return w;
}

// The tap at Offset from i0 wrapped into the frame. i0 lies in 0 .. size - 1, so only a tap before it
// can fall below zero and only one after it past the end: the other wrap would never take.
template <int Offset>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i wrapped_tap(const __m128i& i0, const __m128i& size,
                                                                      const __m128i& last) noexcept {
  __m128i j = _mm_add_epi32(i0, _mm_set1_epi32(Offset));
  if constexpr (Offset < 0) j = _mm_blendv_epi8(j, _mm_add_epi32(j, size), _mm_cmplt_epi32(j, _mm_setzero_si128()));
  if constexpr (Offset > 0) j = _mm_blendv_epi8(j, _mm_sub_epi32(j, size), _mm_cmpgt_epi32(j, last));
  return j;
}

template <int First, std::size_t... K>
[[gnu::target("avx2"), gnu::always_inline]] inline void wrapped_taps(const __m128i& i0, const __m128i& size,
                                                                     __m128i* index, std::index_sequence<K...>) noexcept {
  const __m128i last = _mm_sub_epi32(size, _mm_set1_epi32(1));
  ((index[K] = wrapped_tap<First + static_cast<int>(K)>(i0, size, last)), ...);
}

// Whether every lane's taps lie inside the frame (as read's test, i0 at least -kFirst and its last tap
// before the end): none wraps, the usual case in a long frame.
template <int Interp>
[[gnu::target("avx2"), gnu::always_inline]] inline bool taps_inside(const __m128i& i0, const __m128i& size) noexcept {
  constexpr int first = TapLanes<Interp>::kFirst, after = first + TapLanes<Interp>::kTaps;  // after the last tap
  __m128i out = _mm_cmpgt_epi32(i0, _mm_sub_epi32(size, _mm_set1_epi32(after)));
  if constexpr (first < 0) out = _mm_or_si128(out, _mm_cmplt_epi32(i0, _mm_set1_epi32(-first)));
  return _mm_testz_si128(out, out);
}

template <int Interp, bool Wrapped>
[[gnu::target("avx2"), gnu::always_inline]] inline void tap_lanes(const __m128i& i0, const __m128i& size,
                                                                  const __m256d& d, TapLanes<Interp>& t) noexcept {
  if constexpr (Wrapped)
    wrapped_taps<TapLanes<Interp>::kFirst>(i0, size, t.index, std::make_index_sequence<TapLanes<Interp>::kTaps>{});
  else
    t.index[0] = _mm_add_epi32(i0, _mm_set1_epi32(TapLanes<Interp>::kFirst));
  const __m256d c1 = _mm256_set1_pd(1.0);
  if constexpr (Interp == 0) {
    t.weight[0] = _mm256_sub_pd(c1, d);
    t.weight[1] = d;
  } else if constexpr (Interp == 1) {
    const __m256d c2 = _mm256_set1_pd(2.0), c6 = _mm256_set1_pd(6.0);
    const __m256d dm1 = _mm256_sub_pd(d, c1), dm2 = _mm256_sub_pd(d, c2), dp1 = _mm256_add_pd(d, c1);
    const __m256d neg_d = _mm256_xor_pd(d, _mm256_set1_pd(-0.0));
    t.weight[0] = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(neg_d, dm1), dm2), c6);
    // Halving by the product (exact, as the division).
    t.weight[1] = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dp1, dm1), dm2), _mm256_set1_pd(0.5));
    t.weight[2] = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dp1, d), dm2), _mm256_set1_pd(0.5));
    t.weight[3] = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(dp1, d), dm1), c6);
  } else {
    const auto taps = std::make_index_sequence<6>{};
    t.weight[0] = quintic_weight<-2>(d, taps);
    t.weight[1] = quintic_weight<-1>(d, taps);
    t.weight[2] = quintic_weight<0>(d, taps);
    t.weight[3] = quintic_weight<1>(d, taps);
    t.weight[4] = quintic_weight<2>(d, taps);
    t.weight[5] = quintic_weight<3>(d, taps);
  }
}

// One frame's value per lane (frame starts in base): the taps summed as read sums them, cleaned as
// read cleans them, as the f32 it keeps (a frame's blend widens it back, exactly). Unwrapped, tap k is
// the first's index from k values on.
template <int Interp, bool Wrapped>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 frame_lanes(const float* data, const __m128i& base,
                                                                     const TapLanes<Interp>& t) noexcept {
  __m256d y[TapLanes<Interp>::kTaps];
  const __m128i first = _mm_add_epi32(base, t.index[0]);
  for (int k = 0; k < TapLanes<Interp>::kTaps; ++k)
    y[k] = _mm256_cvtps_pd(Wrapped ? _mm_i32gather_ps(data, _mm_add_epi32(base, t.index[k]), 4)
                                   : _mm_i32gather_ps(data + k, first, 4));
  __m256d r;
  if constexpr (Interp == 0) {
    r = _mm256_add_pd(_mm256_mul_pd(t.weight[0], y[0]), _mm256_mul_pd(t.weight[1], y[1]));
  } else if constexpr (Interp == 1) {
    r = _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(t.weight[0], y[0]), _mm256_mul_pd(t.weight[1], y[1])),
                                    _mm256_mul_pd(t.weight[2], y[2])),
                      _mm256_mul_pd(t.weight[3], y[3]));
  } else {
    // The first product starts the sum: read's 0 + p differs from p only in a zero's sign, which lasts
    // only while the sum is zero, and the clean-up below makes a zero sum +0 either way. The weights'
    // signs alternate from tap -2's minus: adding a negated product is subtracting it, and the first
    // two's sum -p0 + p1 is p1 - p0.
    r = _mm256_sub_pd(_mm256_mul_pd(t.weight[1], y[1]), _mm256_mul_pd(t.weight[0], y[0]));
    r = _mm256_sub_pd(r, _mm256_mul_pd(t.weight[2], y[2]));
    r = _mm256_add_pd(r, _mm256_mul_pd(t.weight[3], y[3]));
    r = _mm256_sub_pd(r, _mm256_mul_pd(t.weight[4], y[4]));
    r = _mm256_add_pd(r, _mm256_mul_pd(t.weight[5], y[5]));
  }
  const __m256d a = _mm256_and_pd(r, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
  const __m256d keep = _mm256_and_pd(_mm256_cmp_pd(a, _mm256_set1_pd(1e-30), _CMP_GE_OQ),
                                     _mm256_cmp_pd(a, _mm256_set1_pd(3.4028235e38), _CMP_LE_OQ));
  return _mm256_cvtpd_ps(_mm256_and_pd(r, keep));
}

// The frames four positions read: floor(P) (floor(P + 0.5) stepped) limited to the table, as the
// first sample of each frame (its index times the frame's samples), and where not stepped the blend
// towards the next frame where there is one and the position lies past this one.
struct FrameChoice {
  __m128i base, next_base;
  __m256d t, blend;
  bool blends;  // some lane blends
};
[[gnu::target("avx2"), gnu::always_inline]] inline FrameChoice choose_frames(const __m256d& Pv, std::size_t frames,
                                                                             const __m128i& size, bool stepped) noexcept {
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(static_cast<double>(frames - 1));
  __m256d fp = _mm256_floor_pd(stepped ? _mm256_add_pd(Pv, _mm256_set1_pd(0.5)) : Pv);
  fp = _mm256_blendv_pd(fp, zero, _mm256_cmp_pd(fp, zero, _CMP_LT_OQ));
  fp = _mm256_blendv_pd(fp, top, _mm256_cmp_pd(top, fp, _CMP_LT_OQ));
  const __m128i frame = _mm256_cvttpd_epi32(fp);
  FrameChoice c;
  c.base = _mm_mullo_epi32(frame, size);
  c.blends = false;
  if (stepped) return c;
  const __m128i last_frame = _mm_set1_epi32(static_cast<int>(frames - 1));
  c.next_base = _mm_mullo_epi32(_mm_min_epi32(_mm_add_epi32(frame, _mm_set1_epi32(1)), last_frame), size);
  c.t = _mm256_sub_pd(Pv, _mm256_cvtepi32_pd(frame));
  c.blend = _mm256_and_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmplt_epi32(frame, last_frame))),
                          _mm256_cmp_pd(c.t, zero, _CMP_GT_OQ));
  c.blends = _mm256_movemask_pd(c.blend) != 0;  // none on a frame (a held whole position): no next frame read
  return c;
}

// The values of four lanes from their samples' indices i0 and fractions d into out. Blends: whether
// some lane blends, known for the run (kNoBlend, kBlend) or read from the choice (kAskBlend).
enum BlendKnown { kNoBlend, kBlend, kAskBlend };
template <int Interp, bool Wrapped, BlendKnown Blends>
[[gnu::target("avx2"), gnu::always_inline]] inline void read_taps(const float* data, const FrameChoice& c,
                                                                  const __m128i& i0, const __m128i& size,
                                                                  const __m256d& d, float* out) noexcept {
  TapLanes<Interp> taps;
  tap_lanes<Interp, Wrapped>(i0, size, d, taps);
  const __m128 value = frame_lanes<Interp, Wrapped>(data, c.base, taps);
  if (Blends == kNoBlend || (Blends == kAskBlend && !c.blends)) {
    _mm_storeu_ps(out, value);
    return;
  }
  const __m256d y = _mm256_cvtps_pd(value);
  const __m256d y_next = _mm256_cvtps_pd(frame_lanes<Interp, Wrapped>(data, c.next_base, taps));
  const __m256d mixed = _mm256_add_pd(y, _mm256_mul_pd(c.t, _mm256_sub_pd(y_next, y)));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_blendv_pd(y, mixed, c.blend)));
}

// InPeriod: every phase lies in +0 .. kAlmostOne, where x - floor(x) is x and x times the samples stays
// below their count (at least four), so that neither the wrap nor the limit of the sample index takes.
template <int Interp, bool InPeriod, BlendKnown Blends>
[[gnu::target("avx2"), gnu::always_inline]] inline void read_lanes(const float* data, std::size_t samples,
                                                                  const FrameChoice& c, const double* x,
                                                                  float* out) noexcept {
  const __m256d n_d = _mm256_set1_pd(static_cast<double>(samples));
  const __m256d X = _mm256_loadu_pd(x);
  const __m128i size = _mm_set1_epi32(static_cast<int>(samples));
  __m256d pos;
  __m128i i0;
  if constexpr (InPeriod) {
    pos = _mm256_mul_pd(X, n_d);
    i0 = _mm256_cvttpd_epi32(pos);
  } else {
    const __m256d xp = _mm256_mul_pd(_mm256_sub_pd(X, _mm256_floor_pd(X)), n_d);
    pos = _mm256_blendv_pd(xp, _mm256_sub_pd(xp, n_d), _mm256_cmp_pd(xp, n_d, _CMP_GE_OQ));
    i0 = _mm_min_epi32(_mm256_cvttpd_epi32(pos), _mm_sub_epi32(size, _mm_set1_epi32(1)));
  }
  const __m256d d = _mm256_sub_pd(pos, _mm256_cvtepi32_pd(i0));
  if (taps_inside<Interp>(i0, size)) [[likely]]
    read_taps<Interp, false, Blends>(data, c, i0, size, d, out);
  else
    read_taps<Interp, true, Blends>(data, c, i0, size, d, out);
}
// The reads of the first multiple of four of n positions, four at a time (the level's constants made
// once for the run), when every position and phase is finite; returns how many were read (none when
// one is not: the single reads then take them all). A held position (every one with the first's bits,
// the usual chunk) chooses its frames once for the run. Phases in the period (InPeriod) are finite
// by that; positions the caller knows held need only the first one's test.
template <int Interp, bool InPeriod>
[[gnu::target("avx2")]] std::size_t read_lanes_run(const float* data, std::size_t frames, std::size_t samples,
                                                   bool stepped, const double* P, const double* x, float* out,
                                                   std::size_t n, bool known_held) noexcept {
  const __m256i first = _mm256_set1_epi64x(std::bit_cast<long long>(P[0]));
  bool all_held = known_held, all_finite = std::isfinite(P[0]);
  if (!known_held || !InPeriod) {
    // Finite: the magnitude at most the largest double (a NaN compares false).
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd(std::numeric_limits<double>::max());
    __m256d finite = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256i held = _mm256_set1_epi64x(-1);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      if (!known_held) {
        const __m256d p = _mm256_loadu_pd(P + k);
        finite = _mm256_and_pd(finite, _mm256_cmp_pd(_mm256_and_pd(p, magnitude), largest, _CMP_LE_OQ));
        held = _mm256_and_si256(held, _mm256_cmpeq_epi64(_mm256_castpd_si256(p), first));
      }
      if constexpr (!InPeriod) {
        const __m256d xk = _mm256_and_pd(_mm256_loadu_pd(x + k), magnitude);
        finite = _mm256_and_pd(finite, _mm256_cmp_pd(xk, largest, _CMP_LE_OQ));
      }
    }
    all_finite = all_finite && _mm256_movemask_pd(finite) == 0xf;
    for (; k < n; ++k) all_finite = all_finite && std::isfinite(P[k]) && (InPeriod || std::isfinite(x[k]));
    if (!known_held) all_held = _mm256_movemask_pd(_mm256_castsi256_pd(held)) == 0xf;
  }
  if (!all_finite) return 0;
  const __m128i size = _mm_set1_epi32(static_cast<int>(samples));
  std::size_t i = 0;
  if (all_held) {
    // Whether the frames blend is the run's, told once (not at every four).
    const FrameChoice c = choose_frames(_mm256_castsi256_pd(first), frames, size, stepped);
    if (c.blends) {
      for (; i + 4 <= n; i += 4) read_lanes<Interp, InPeriod, kBlend>(data, samples, c, x + i, out + i);
    } else if (n == 16) {  // the usual chunk: four reads of four at fixed offsets
#pragma GCC unroll 4
      for (; i < 16; i += 4) read_lanes<Interp, InPeriod, kNoBlend>(data, samples, c, x + i, out + i);
    } else {
      for (; i + 4 <= n; i += 4) read_lanes<Interp, InPeriod, kNoBlend>(data, samples, c, x + i, out + i);
    }
    return i;
  }
  for (; i + 4 <= n; i += 4) {
    const FrameChoice c = choose_frames(_mm256_loadu_pd(P + i), frames, size, stepped);
    read_lanes<Interp, InPeriod, kAskBlend>(data, samples, c, x + i, out + i);
  }
  return i;
}

// read_run's reads four at a time on the wide kernels where the level allows them; returns how many
// were read. Inline, so that the wide build of process takes them without a call of read_run.
[[gnu::target("avx2")]] inline std::size_t read_lanes_any(const WavetableEngine::LevelView& lv, const double* P,
                                                          const double* x, float* out, std::size_t n, bool stepped,
                                                          std::uint8_t interp, WavetableRunKnown known) noexcept {
  if (interp > 2 || n < 4 || lv.samples < 4 || lv.frames < 1 || lv.frames * lv.samples > 0x7fffffffu) return 0;
  using Lanes = std::size_t (*)(const float*, std::size_t, std::size_t, bool, const double*, const double*, float*,
                                std::size_t, bool) noexcept;
  static constexpr Lanes kInPeriod[3] = {read_lanes_run<0, true>, read_lanes_run<1, true>, read_lanes_run<2, true>};
  static constexpr Lanes kAny[3] = {read_lanes_run<0, false>, read_lanes_run<1, false>, read_lanes_run<2, false>};
  const Lanes lanes = (known.in_period ? kInPeriod : kAny)[interp];
  return lanes(lv.data, lv.frames, lv.samples, stepped, P, x, out, n, known.held);
}
#endif

}  // namespace

void WavetableEngine::read_run(const LevelView& lv, const double* P, const double* x, float* out, std::size_t n,
                               bool stepped, std::uint8_t interp, WavetableRunKnown known) noexcept {
  std::size_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) i = read_lanes_any(lv, P, x, out, n, stepped, interp, known);
#endif
  for (; i < n; ++i) out[i] = read(lv, P[i], stepped, interp, x[i]);
}

// process's work, built for the portable instructions and for the wide kernels' (floors and roundings
// single instructions, the chunk's loops in wider lanes): the same operations either way.
template <bool Wide, class Count>
[[gnu::always_inline]] inline void WavetableEngine::process_body(std::uint32_t v, const EngineParams& settings,
                                                                 const PitchTrack& pitch, CrossSource cross, float* out,
                                                                 Count n) noexcept {
  if (settings.tag != engine_family::kWavetable || n == 0) return;
  const Table& table = *table_;
  if (table.frames == 0 || table.levels.empty() || table.frames > table.levels[0].size()) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  const std::uint32_t vi = engine_voice_index(v);
  WavetableVoice& voice = voices_[vi];
  const WavetableParams& p = settings.wavetable;
  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  const float u = c > 1 ? 2.0f * static_cast<float>(vi) / static_cast<float>(c - 1) - 1.0f : 0.0f;
  const float F = static_cast<float>(table.frames);
  float target = (finite_or(p.position, 0.0f) - 1.0f) +
                 (F - 1.0f) * 0.25f * (finite_or(p.width, 0.0f) * u + finite_or(p.width_offset, 0.0f) * u);
  target = std::clamp(finite_or(target, 0.0f), 0.0f, F - 1.0f);
  const double a4 = engine_a4(p.a4);
  const ShapeSettings* shapes = p.shapes;
  if (voice.first_chunk) {
    voice.frame_start = voice.frame_reached = target;
    for (int s = 0; s < 2; ++s) {
      const float a = shapes[s].amount.mode == 1 ? shapes[s].amount.values[0] : shapes[s].amount.value;
      voice.shape_start[s] = voice.shape_reached[s] = finite_or(a, 0.0f);
    }
    voice.first_chunk = 0;
  }
  const std::uint32_t S = p.ramp_pos, L = p.ramp_len;
  if (S == 0 || L == 0) {
    voice.frame_start = voice.frame_reached;
    voice.shape_start[0] = voice.shape_reached[0];
    voice.shape_start[1] = voice.shape_reached[1];
  }
  const PitchRamp ramp = pitch_ramp(pitch, pitch_memos_[engine_voice_index(v)]);
  double f_max = std::max(ramp.frequency(0, 1, a4), ramp.frequency(1, 1, a4));
  // With per-sample pitches the ramp's frequencies are theirs: the chunk's start and end count too.
  if (pitch.mode == 1) {
    f_max = std::max(a4 * pitch_ratio(pitch.start), a4 * pitch_ratio(pitch.end));
    for (std::size_t i = 0; i < 16; ++i) f_max = std::max(f_max, ramp.frequency(i, 16, a4));
  }
  const bool shaped = shapes[0].type != shape_type::kOff || shapes[1].type != shape_type::kOff;
  const int fm_shape = shapes[0].type == shape_type::kFm ? 0 : shapes[1].type == shape_type::kFm ? 1 : -1;
  const bool fm = cross.data != nullptr && fm_shape >= 0;
  const std::uint8_t types[2] = {shapes[0].type, shapes[1].type};
  double stretch = 1.0;
  if (shaped) {
    float largest[2];
    for (int s = 0; s < 2; ++s) {
      const ValueTrack& t = shapes[s].amount;
      float m = std::max(finite_or(voice.shape_start[s], 0.0f), finite_or(t.value, 0.0f));
      if (t.mode == 1)
        for (float x : t.values) m = std::max(m, finite_or(x, 0.0f));
      largest[s] = m;
    }
    stretch = phase_warp_stretch(phase_warp_setup(types, largest, 0.0));
  }
  const std::uint8_t interp = p.quality > 2 ? 2 : p.quality;
  const BlepTables& bt = *blep_;
  const double J = bt.delay;
  // The level and its shape worked out once for the sub-block's reads: a function of these inputs alone
  // (the table is the engine's for good), so a chunk with the last one's bits keeps its view.
  LevelMemo& memo = level_memos_[vi];
  const std::uint64_t f_bits = std::bit_cast<std::uint64_t>(f_max), stretch_bits = std::bit_cast<std::uint64_t>(stretch);
  if (memo.f_max != f_bits || memo.stretch != stretch_bits || memo.fm != fm || memo.interp != interp) {
    memo.view = level_view(level_for(f_max, stretch, fm, interp));
    memo.f_max = f_bits;
    memo.stretch = stretch_bits;
    memo.fm = fm ? 1 : 0;
    memo.interp = interp;
  }
  const LevelView view = memo.view;

  // Three passes over the chunk: the phases (each sample's from the last), then every sample's table
  // read (independent of each other, so they overlap), then the corrections and the output in sample
  // order, as the corrections ring wants them.
  ShapedRun steps;
  steps.make(ramp, shapes, voice.shape_start, S, L, n, a4, rate_);
  double frame_pos[16], xs[16], offsets[16], wrap_t[16], wrap_o[16], break_t[16];
  std::uint8_t events[16];  // 1 a wrap, 2 a breakpoint crossing
  std::uint8_t any_event = 0;  // the events of the whole chunk together
  WavetableRunKnown known;  // of the read phases and positions
  // Built for each of shaped and FM on or off, so an unshaped chunk's warp is the known identity (its
  // tests fold away); the phase and last offset stay in registers through the chunk. The same
  // operations on the values either way.
  // A running voice's phase one sample on from prev; past one it wraps, the wrap's fraction of the
  // sample and its offset (from the last sample's, fm_prev, to this one's, o) kept for its corrections.
  const auto next_phase = [&](std::size_t i, double prev, double inc, double fm_prev, double o,
                              std::uint8_t& ev) __attribute__((always_inline)) {
    double p1 = prev + inc;
    if (p1 >= 1) [[unlikely]] {  // once a period
      p1 -= 1;
      if (p1 >= 1) p1 = 0;
      const double t = inc > 0 ? std::clamp((1 - prev) / inc, 0.0, 1.0) : 1.0;
      wrap_t[i] = t;
      wrap_o[i] = fm_prev + (o - fm_prev) * t;
      ev |= 1;
    }
    return p1;
  };
  const auto phase_pass = [&](auto shaped_on, auto fm_on) __attribute__((always_inline)) {
    constexpr bool kShaped = decltype(shaped_on)::value, kFm = decltype(fm_on)::value;
    static constexpr PhaseWarp kIdentity{};
    PhaseWarp made;
    double phase = voice.phase, fm_prev = voice.fm_prev;
    if constexpr (!kShaped && !kFm) {
      if (voice.running) {
        // Unwarped and without FM, a running voice's offset is +0 and its read phase depends on its
        // own sample's phase alone: the phases (the one chain from sample to sample) and their events
        // first, then every read phase side by side, with the steps below on each value. No sample
        // crosses a breakpoint, so the offsets (read at such crossings alone) are not written. A held
        // chunk's increment is the first sample's for all, kept in a register.
        // Only a wrap marks its sample: the marks start cleared, in one store for the chunk.
        const auto split_pass = [&](auto inc_of) __attribute__((always_inline)) {
          std::memset(events, 0, sizeof events);
          // The last chunk's offset, which only the first sample's wrap reads (every later one's is +0).
          const double fm_first = fm_prev;
          // The phases from sample `from` on, each the last one plus its increment as next_phase adds
          // them, as if none wrapped. The increments are never below zero (nor NaN), so the phases only
          // rise: none of them wraps when the last one stays below one, else the first at or above one
          // is the first wrap, which next_phase takes from the phase before it; the phases after it
          // start again from its own.
          const auto rise = [&](std::size_t from, double last) __attribute__((always_inline)) {
            for (std::size_t i = from; i < n; ++i) {
              last = last + inc_of(i);
              xs[i] = last;
            }
          };
          rise(0, phase);
          if (xs[n - 1] >= 1) [[unlikely]] {  // once a period
            for (std::size_t from = 0; from < n && xs[n - 1] >= 1;) {
              std::size_t i = from;
              while (xs[i] < 1) ++i;
              std::uint8_t ev = 0;
              xs[i] = next_phase(i, i == 0 ? phase : xs[i - 1], inc_of(i), i == 0 ? fm_first : 0.0, 0.0, ev);
              events[i] = ev;
              any_event |= ev;
              from = i + 1;
              rise(from, xs[i]);
            }
          }
          phase = xs[n - 1];
          fm_prev = 0.0;
          // The read phases a delay behind, with their sign bits together. Without a sign among them
          // (the usual chunk: no -0, nothing below zero) each is at or above +0, or a NaN, so the fold
          // below leaves it as it is but for the limit (its + 0.0s change no such value's bits).
          std::uint64_t signs = 0;
          for (std::size_t i = 0; i < n; ++i) {
            xs[i] = xs[i] - inc_of(i) * J;
            signs |= std::bit_cast<std::uint64_t>(xs[i]);
          }
          if ((signs >> 63) == 0) [[likely]] {
            for (std::size_t i = 0; i < n; ++i) xs[i] = xs[i] > kAlmostOne ? kAlmostOne : xs[i];
          } else {
            // The floor made for every value and then chosen (it has no effect besides its value), so
            // that the loop runs in lanes.
            for (std::size_t i = 0; i < n; ++i) {
              double read_phase = xs[i];
              const double below = std::floor(read_phase);
              read_phase = read_phase >= 0.0 ? read_phase + 0.0 : read_phase - below;
              read_phase = read_phase > kAlmostOne ? kAlmostOne : read_phase;
              xs[i] = read_phase + 0.0;
            }
          }
          known.in_period = true;
        };
        if (steps.held()) {
          const double inc = steps.inc(0);
          split_pass([inc](std::size_t) { return inc; });
        } else {
          split_pass([&](std::size_t i) { return steps.inc(i); });
        }
        voice.phase = phase;
        voice.fm_prev = fm_prev;
        return;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double inc = steps.inc(i);
      const float (&amounts)[2] = steps.amounts(i);
      if constexpr (kShaped) made = phase_warp_setup(types, amounts, inc);
      const PhaseWarp& w = kShaped ? made : kIdentity;
      double o = 0.0;
      if constexpr (kFm) {
        float s = i < cross.count ? cross.data[i] : 0.0f;
        if (!std::isfinite(s)) s = 0.0f;
        o = amounts[fm_shape] * 8.0 * s / (2 * kPi);
      }
      offsets[i] = o;
      std::uint8_t ev = 0;
      double read_phase;
      if (!voice.running) {
        voice.running = 1;
        read_phase = phase;
        phase += inc * J;
        phase -= std::floor(phase);
      } else {
        const double prev = phase;
        const double p1 = next_phase(i, prev, inc, fm_prev, o, ev);
        if (w.has_break && ((prev < w.break_x && w.break_x <= (p1 < prev ? p1 + 1 : p1)) ||
                            (p1 < prev && w.break_x <= p1))) {
          const double cross_at = w.break_x >= prev ? w.break_x : w.break_x + 1;
          break_t[i] = inc > 0 ? std::clamp((cross_at - prev) / inc, 0.0, 1.0) : 0.0;
          ev |= 2;
        }
        phase = p1;
        read_phase = p1 - inc * J;
        // Below one here, so the floor is needed only below zero; + 0.0 turns -0 into +0 as x - floor(x)
        // does (the same bits, without the floor's work on every sample).
        read_phase = read_phase >= 0.0 ? read_phase + 0.0 : read_phase - std::floor(read_phase);
        if (read_phase > kAlmostOne) read_phase = kAlmostOne;
      }
      events[i] = ev;
      any_event |= ev;
      fm_prev = o;
      xs[i] = phase_warp_apply(w, read_phase) + o;
    }
    voice.phase = phase;
    voice.fm_prev = fm_prev;
  };
  // The frame positions apart from the phases (they never depend on them). A held position (its start
  // with the target's bits) moves by exactly +0, so every sample has the first's.
  if (std::bit_cast<std::uint32_t>(voice.frame_start) == std::bit_cast<std::uint32_t>(target)) {
    const double held = voice.frame_start + (target - voice.frame_start) * steps.ramp(0);
    for (std::size_t i = 0; i < n; ++i) frame_pos[i] = held;
    known.held = true;
  } else {
    for (std::size_t i = 0; i < n; ++i) frame_pos[i] = voice.frame_start + (target - voice.frame_start) * steps.ramp(i);
  }
  using On = std::true_type;
  using Off = std::false_type;
  if (shaped) {
    if (fm) phase_pass(On{}, On{});
    else phase_pass(On{}, Off{});
  } else {
    if (fm) phase_pass(Off{}, On{});
    else phase_pass(Off{}, Off{});
  }
  float values[16];
  std::size_t read_count = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (Wide) read_count = read_lanes_any(view, frame_pos, xs, values, n, p.stepped, interp, known);
#endif
  for (; read_count < n; ++read_count)
    values[read_count] = read(view, frame_pos[read_count], p.stepped, interp, xs[read_count]);
  const double N = static_cast<double>(view.samples);
  // No event in the chunk (the usual case): the whole chunk through the ring as one run.
  const std::size_t first_event = any_event == 0 ? n : 0;
  if (first_event == n) {
    voice.ring.read_run(values, out, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = flush_sample(out[i]);
  }
  for (std::size_t i = first_event; i < n; ++i) {
    // The samples up to the next event go through the ring as one run (its position kept in a register).
    std::size_t quiet = i;
    while (quiet < n && events[quiet] == 0) ++quiet;
    if (quiet > i) {
      voice.ring.read_run(values + i, out + i, quiet - i);
      for (std::size_t j = i; j < quiet; ++j) out[j] = flush_sample(out[j]);
      i = quiet;
      if (i == n) break;
    }
    // Sample i has an event: its corrections go into the ring before it is read.
    const double inc = steps.inc(i);
    // The identity unless shaped, made here (events are rare) instead of for every chunk.
    const PhaseWarp warp = shaped ? phase_warp_setup(types, steps.amounts(i), inc) : PhaseWarp{};
    const double P = frame_pos[i];
    if (events[i] & 1) {
      const double t = wrap_t[i];
      const double ow = wrap_o[i];
      const double before = phase_warp_apply(warp, kAlmostOne) + ow;
      const double after = phase_warp_apply(warp, 0.0) + ow;
      WrapMemo& w = wrap_memos_[vi];
      const std::uint64_t P_bits = std::bit_cast<std::uint64_t>(P), before_bits = std::bit_cast<std::uint64_t>(before),
                          after_bits = std::bit_cast<std::uint64_t>(after);
      if (!w.valid || w.level != view.data || w.P != P_bits || w.before != before_bits || w.after != after_bits ||
          w.stepped != p.stepped || w.interp != interp) [[unlikely]] {
        const auto at = [&](double x) { return read(view, P, p.stepped, interp, x); };
        const double dx = 1.0 / N;
        w.vb = at(before);
        w.va = at(after);
        w.slope_b = (at(before + dx) - at(before - dx)) / (2 * dx);
        w.slope_a = (at(after + dx) - at(after - dx)) / (2 * dx);
        w.level = view.data;
        w.P = P_bits;
        w.before = before_bits;
        w.after = after_bits;
        w.stepped = p.stepped ? 1 : 0;
        w.interp = interp;
        w.valid = 1;
      }
      const float vb = w.vb, va = w.va;
      if (std::fabs(va - vb) > 1e-6f) blep_insert_step(voice.ring, bt, t, va - vb, false);
      const double table_slope_b = w.slope_b, table_slope_a = w.slope_a;
      const double h = 1e-6;
      const double warp_b = (phase_warp_apply(warp, kAlmostOne) - phase_warp_apply(warp, kAlmostOne - h)) / h;
      const double warp_a = (phase_warp_apply(warp, h) - phase_warp_apply(warp, 0.0)) / h;
      double a = (table_slope_a * warp_a - table_slope_b * warp_b) * inc;
      if (std::fabs(a) > 1e-6) blep_insert_ramp(voice.ring, bt, t, static_cast<float>(std::clamp(a, -2.0, 2.0)), false);
    }
    if (events[i] & 2) {
      const double wb = phase_warp_apply(warp, warp.break_x) + offsets[i];
      const double slope = (read(view, P, p.stepped, interp, wb + 1.0 / N) - read(view, P, p.stepped, interp, wb - 1.0 / N)) * N / 2;
      const double a = slope * warp.break_change * inc;
      if (std::fabs(a) > 1e-6) blep_insert_ramp(voice.ring, bt, break_t[i], static_cast<float>(std::clamp(a, -2.0, 2.0)), false);
    }
    out[i] = flush_sample(voice.ring.read(values[i]));
  }
  const float W = L > 0 ? std::min(static_cast<float>(S + n) / static_cast<float>(L), 1.0f) : 1.0f;
  voice.frame_reached = glide_reached(voice.frame_start, target, W);
  for (int s = 0; s < 2; ++s) {
    const ValueTrack& t = shapes[s].amount;
    const float r = t.mode == 1 ? t.values[std::min<std::size_t>(n - 1, 15)] : glide_reached(voice.shape_start[s], t.value, W);
    voice.shape_reached[s] = finite_or(r, 0.0f);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void WavetableEngine::process_wide(std::uint32_t v, const EngineParams& settings,
                                                          const PitchTrack& pitch, CrossSource cross, float* out,
                                                          std::size_t n) noexcept {
  // A whole sub-block's 16 (the usual count) as a constant: its loops of known length, without a
  // test per sample.
  if (n >= 16) return process_body<true>(v, settings, pitch, cross, out, std::integral_constant<std::size_t, 16>{});
  process_body<true>(v, settings, pitch, cross, out, n);
}
#endif

[[gnu::noinline]] void WavetableEngine::process_portable(std::uint32_t v, const EngineParams& settings,
                                                         const PitchTrack& pitch, CrossSource cross, float* out,
                                                         std::size_t n) noexcept {
  process_body<false>(v, settings, pitch, cross, out, n > 16 ? std::size_t{16} : n);
}

void WavetableEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                              float* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return process_wide(v, settings, pitch, cross, out, n);
#endif
  process_portable(v, settings, pitch, cross, out, n);
}

float WavetableEngine::cost(const EngineParams& settings, std::uint8_t quality) const noexcept {
  if (settings.tag != engine_family::kWavetable) return 0.0f;
  static constexpr float kA[3] = {28, 40, 56};
  static constexpr float kB[13] = {0, 20, 10, 10, 10, 15, 25, 20, 15, 10, 10, 40, 15};
  float c = kA[quality > 2 ? 2 : quality];
  for (const ShapeSettings& s : settings.wavetable.shapes) c += kB[s.type > 12 ? 0 : s.type];
  return c;
}

}  // namespace vesk::helvix
