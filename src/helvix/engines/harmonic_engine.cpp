// The harmonic engine.

#include "helvix/engines/harmonic_engine.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/scalar_math.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/series_math.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/wavetable_engine.h"

namespace vesk::helvix {

std::array<float, 512> harmonic_partial_table(const CurveMap& curves, bool layer_b, std::uint8_t slot) {
  std::array<float, 512> t{};
  std::string key = layer_b ? "b.hm" : "a.hm";
  key += std::to_string(slot + 1);
  const auto found = curves.find(key);
  if (found == curves.end()) {
    t.fill(1.0f);
    return t;
  }
  const std::size_t n = std::min<std::size_t>(found->second.size(), 512);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = found->second[i];
    t[i] = finite_unit(v);
  }
  return t;
}

std::array<float, 512> harmonic_spectrum_table(const Material* material, std::uint16_t& count) {
  std::array<float, 512> t{};
  count = 0;
  if (material == nullptr || !material->analysis) return t;
  const std::vector<Partial>& partials = material->analysis->partials;
  count = static_cast<std::uint16_t>(std::min<std::size_t>(partials.size(), 512));
  float largest = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float a = partials[i].amplitude;
    t[i] = std::isfinite(a) ? std::max(a, 0.0f) : 0.0f;
    largest = std::max(largest, t[i]);
  }
  if (largest > 0.0f)
    for (std::size_t i = 0; i < count; ++i) t[i] /= largest;
  return t;
}

float harmonic_tilt_gain(std::uint16_t h, float tilt) noexcept {
  const double l = h == 0 ? -1074.0 : helvix_log2_checked(h);
  return static_cast<float>(helvix_exp2_clamped(l * tilt * 0.1660964047443681));
}

namespace {

// log2 of harmonics 1 to 512, as harmonic_tilt_gain works it out; made once.
const std::array<double, 512>& harmonic_octaves() {
  static const auto table = [] {
    std::array<double, 512> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = helvix_log2_checked(static_cast<double>(i + 1));
    return t;
  }();
  return table;
}

}  // namespace

void harmonic_tilt_gains(float tilt, std::size_t count, float* out) noexcept {
  if (count > 512) count = 512;
  const auto& octaves = harmonic_octaves();
  double e[512];
  for (std::size_t i = 0; i < count; ++i) e[i] = octaves[i] * tilt * 0.1660964047443681;
  helvix_exp2_clamped_many(e, e, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(e[i]);
}

/// RT: the partials' count below Nyquist at frequency F: the first j < count with !((j + 1) F < nyq),
/// or count (the loop's own test; for F > 0 the products only grow, so a guess is walked to it).
std::uint32_t harmonic_audible(double F, double nyq, std::uint32_t count) noexcept {
  if (!(F > 0)) return F != F ? 0 : count;  // NaN fails the test at once; F <= 0 never does
  double guess = nyq / F;
  std::uint32_t L = !(guess < static_cast<double>(count)) ? count : static_cast<std::uint32_t>(guess);
  while (L > 0 && !(L * F < nyq)) --L;
  while (L < count && (L + 1) * F < nyq) ++L;
  return L;
}

/// RT: one sample's sum of partials 0..L-1 at `phase`: each amp[j] times the sine table read at the
/// partial's phase (phase (j + 1) + start[j], wrapped), added in partial order.
double harmonic_partial_sum(const float* amp, const float* start, const float* sine, double phase,
                            std::uint32_t L) noexcept {
  double sum = 0;
  for (std::uint32_t j = 0; j < L; ++j) {
    double x = phase * (j + 1) + start[j];
    x -= std::floor(x);
    const double pos = x * 4096;
    // pos lies in [0, 4096] for any finite phase; a NaN phase (its sum NaN whatever is read) reads
    // entry 0 instead of an index far outside the table.
    const int k = pos >= 0.0 ? std::min(static_cast<int>(pos), 4095) : 0;
    const double t = sine[k] + (sine[k + 1] - sine[k]) * (pos - k);
    sum += amp[j] * t;
  }
  return sum;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The sums of four samples side by side: lane s adds sample s's partials one after the other, each
// read as harmonic_partial_sum reads it (the floor by the processor's rounding instruction, exact as
// the library's); a lane past its own count keeps its sum.
[[gnu::target("avx2")]] void partial_sums_wide(const float* amp, const float* start, const float* sine,
                                               const double* phases, const std::uint32_t* counts, std::size_t n,
                                               double* sums) noexcept {
  // The amplitudes and start phases as doubles (exact) once for the run, so that each partial's are
  // broadcast straight from memory.
  std::uint32_t longest = 0;
  for (std::size_t i = 0; i < n; ++i) longest = std::max(longest, std::min<std::uint32_t>(counts[i], 512));
  alignas(32) double amp_d[512], start_d[512];
  for (std::uint32_t j = 0; j < longest; ++j) {
    amp_d[j] = amp[j];
    start_d[j] = start[j];
  }
  const __m256d scale = _mm256_set1_pd(4096.0), top = _mm256_set1_pd(4095.0), zero = _mm256_setzero_pd(),
                step = _mm256_set1_pd(1.0);
  const __m128i one = _mm_set1_epi32(1);
  for (std::size_t i0 = 0; i0 < n; i0 += 4) {
    alignas(32) double ph[4] = {}, lim[4] = {};
    std::uint32_t most = 0;
    for (std::size_t s = 0; s < 4 && i0 + s < n; ++s) {
      ph[s] = phases[i0 + s];
      lim[s] = static_cast<double>(std::min<std::uint32_t>(counts[i0 + s], 512));
      most = std::max(most, std::min<std::uint32_t>(counts[i0 + s], 512));
    }
    const __m256d phase = _mm256_load_pd(ph), limits = _mm256_load_pd(lim);
    __m256d sum = _mm256_setzero_pd(), harmonic = step;  // harmonic: j + 1
    for (std::uint32_t j = 0; j < most; ++j) {
      __m256d x = _mm256_add_pd(_mm256_mul_pd(phase, harmonic), _mm256_broadcast_sd(start_d + j));
      x = _mm256_sub_pd(x, _mm256_floor_pd(x));
      const __m256d pos = _mm256_mul_pd(x, scale);
      // static_cast<int>(pos) is floor(pos) here (pos >= 0), then the limit; a NaN phase (whose index
      // no read could use) reads entry 4095.
      const __m256d kd = _mm256_max_pd(_mm256_min_pd(_mm256_floor_pd(pos), top), zero);
      const __m128i k = _mm256_cvttpd_epi32(kd);
      const __m128 s0 = _mm_i32gather_ps(sine, k, 4), s1 = _mm_i32gather_ps(sine, _mm_add_epi32(k, one), 4);
      const __m256d t =
          _mm256_add_pd(_mm256_cvtps_pd(s0), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(s1, s0)), _mm256_sub_pd(pos, kd)));
      const __m256d next = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_broadcast_sd(amp_d + j), t));
      // A lane past its own count (harmonic > count) keeps its sum.
      sum = _mm256_blendv_pd(sum, next, _mm256_cmp_pd(harmonic, limits, _CMP_LE_OQ));
      harmonic = _mm256_add_pd(harmonic, step);
    }
    alignas(32) double lane[4];
    _mm256_store_pd(lane, sum);
    for (std::size_t s = 0; s < 4 && i0 + s < n; ++s) sums[i0 + s] = lane[s];
  }
}
#endif

}  // namespace

void harmonic_partial_sums_in_use(const float* amp, const float* start, const float* sine, const double* phases,
                                  const std::uint32_t* counts, std::size_t n, double* sums) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return partial_sums_wide(amp, start, sine, phases, counts, n, sums);
#endif
  for (std::size_t i = 0; i < n; ++i) sums[i] = harmonic_partial_sum(amp, start, sine, phases[i], counts[i]);
}

HarmonicEngine::HarmonicEngine(std::uint32_t tag, const CurveMap& curves, std::uint8_t part, std::uint8_t slot,
                               float rate, const Material* spectrum)
    : rate_(rate > 1.0f ? rate : 1.0), sine_(sine_table()), tag_(tag), slot_(slot) {
  table_a_ = harmonic_partial_table(curves, part != 0, slot);
  table_b_ = harmonic_spectrum_table(spectrum, table_count_);
  (void)harmonic_octaves();
  for (int i = 0; i < 512; ++i) {
    const double x = (i + 1) * 0.6180339887498949;
    start_phase_[i] = static_cast<float>(x - std::floor(x));
  }
}

std::uint16_t HarmonicEngine::partial_count(const HarmonicParams& p, std::uint8_t quality) const noexcept {
  static constexpr std::uint16_t kCap[4] = {64, 256, 512, 0};
  std::uint16_t e = std::min<std::uint16_t>(kCap[quality % 4], p.limit);
  if (table_count_ != 0) e = std::min(e, table_count_);
  return std::max<std::uint16_t>(e, 1);
}

void HarmonicEngine::renew() noexcept {
  for (auto& amps : amps_) std::fill(std::begin(amps), std::end(amps), 0.0f);
  renew_each(cache_);
  renew_each(phase_);
  renew_each(started_);
  renew_each(pitch_memos_);
}

void HarmonicEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  const std::uint32_t vi = engine_voice_index(v);
  if (!started_[vi] || note.start_mode == 1 || note.start_mode == 3) {
    const std::uint64_t seed = splitmix64(splitmix64(kSplitMixGamma ^ note.note_id) ^ 0xbbf50763bb047b15ull);
    const std::uint64_t u = splitmix64(splitmix64(seed ^ (vi | static_cast<std::uint64_t>(note.seed_a) << 3 |
                                                              static_cast<std::uint64_t>(note.seed_b) << 32 |
                                                              static_cast<std::uint64_t>(slot_) << 40)) +
                                         kSplitMixGamma);
    phase_[vi] = static_cast<double>(u >> 40) / 16777216.0;
  }
  started_[vi] = 1;
}

float HarmonicEngine::cost(const EngineParams& settings, std::uint8_t quality) const noexcept {
  if (settings.tag != engine_family::kHarmonic) return 0.0f;
  return 3.5f * static_cast<float>(partial_count(settings.harmonic, quality));
}

void HarmonicEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource,
                             float* out, std::size_t n) noexcept {
  if (n == 0) return;
  if (n > 16) n = 16;
  if (settings.tag != engine_family::kHarmonic) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  const std::uint32_t vi = engine_voice_index(v);
  const HarmonicParams& p = settings.harmonic;
  const std::uint16_t count = partial_count(p, p.quality);
  const float w = p.voices >= 2 ? 2.0f * static_cast<float>(vi) / static_cast<float>(p.voices - 1) - 1.0f : 0.0f;
  const double a4 = engine_a4(p.a4);
  const PitchRamp ramp = pitch_ramp(pitch, pitch_memos_[engine_voice_index(v)]);
  const double f0 = ramp.frequency(0, 1, a4), f1 = ramp.frequency(1, 1, a4);
  float h = p.tilt + (p.width * w + p.width_offset * w) * 0.25f * 24.0f;
  h = std::isfinite(h) ? std::clamp(h, -12.0f, 12.0f) : 0.0f;
  const double nyq = rate_ / 2;
  std::uint16_t ncount = 0;
  if (nyq > f0 && f0 > 0)
    while (ncount < count && (ncount + 1) * f0 < nyq) ++ncount;
  Cache& c = cache_[vi];
  const float morph = std::isfinite(p.morph) ? std::clamp(p.morph, 0.0f, 1.0f) : 0.0f;
  const float parity = std::isfinite(p.parity) ? std::clamp(p.parity, -1.0f, 1.0f) : 0.0f;
  if (!(c.morph == morph) || c.parity != parity || c.tilt != h || c.count != count || c.nyquist != ncount) {
    const float att = static_cast<float>(helvix_exp2_clamped(-100.0 * parity * parity * 0.1660964047443681));
    float tilt[512];
    harmonic_tilt_gains(h, std::min<std::size_t>(count, 512), tilt);
    float* amp = amps_[vi];
    double s = 0;
    for (int i = 0; i < 512; ++i) {
      if (i >= count) {
        amp[i] = 0.0f;
        continue;
      }
      const float mix = table_a_[i] + (table_b_[i] - table_a_[i]) * morph;
      float weight = 1.0f;
      if (parity > 0 && i % 2 == 1) weight = att;
      if (parity < 0 && i >= 1 && i % 2 == 0) weight = att;
      amp[i] = mix * weight * tilt[i];
      if (i < ncount) s += std::fabs(amp[i]);
    }
    if (s > 0)
      for (int i = 0; i < count; ++i) amp[i] = static_cast<float>(amp[i] / s);
    c = Cache{morph, parity, h, count, ncount};
  }
  const float* amp = amps_[vi];
  double phase = phase_[vi];
  // A per-sample pitch's ratios for the whole chunk at once, their series side by side.
  double ratios[16];
  if (pitch.mode == 1) ramp.sample_ratios(ratios, std::min<std::size_t>(n, 16));
  // Each sample's phase and audible partials first (the phase runs on from sample to sample), then
  // the samples' partial sums side by side.
  double phases[16], sums[16];
  std::uint32_t audible[16];
  for (std::size_t i = 0; i < n; ++i) {
    const double F = pitch.mode == 1 ? a4 * ratios[i]
                                     : f0 + (f1 - f0) * static_cast<double>(i) / static_cast<double>(n);
    // A frequency beyond a double (a pitch far out of range) sounds no partial and leaves the phase:
    // a phase lost to it would silence the voice for good.
    const double inc = F / rate_;
    if (std::isfinite(inc)) {
      phase += inc;
      phase -= std::floor(phase);
    }
    phases[i] = phase;
    audible[i] = harmonic_audible(F, nyq, count);
  }
  harmonic_partial_sums_in_use(amp, start_phase_.data(), sine_, phases, audible, n, sums);
  for (std::size_t i = 0; i < n; ++i) out[i] = flush_sample(static_cast<float>(sums[i]));
  phase_[vi] = phase;
}

std::unique_ptr<SoundEngine> harmonic_engine_box(std::uint32_t tag, const EngineConfig&, MaterialHandle material,
                                                 const CurveMap& curves, std::uint8_t part, std::uint8_t slot,
                                                 float rate) {
  auto engine = std::make_unique<HarmonicEngine>(tag, curves, part, slot, rate, material.get());
  material.reset();
  return engine;
}

}  // namespace vesk::helvix
