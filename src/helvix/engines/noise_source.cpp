// The noise source.

#include "helvix/engines/noise_source.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/run_length.h"
#include "base/wide_kernels.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {
namespace {

float draw(NoiseSource& s) noexcept {
  s.state += kSplitMixGamma;
  return static_cast<float>(splitmix64(s.state) >> 40) / 16777216.0f;
}

void white_draws_portable(std::uint64_t state, float* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    state += kSplitMixGamma;
    out[i] = 2.0f * splitmix_unit(splitmix64(state)) - 1.0f;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The low 64 bits of each lane's product with c: the low halves' product plus the cross products
// moved up (the high halves' product lies wholly above bit 63).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i times(__m256i a, std::uint64_t c) noexcept {
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(c));
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b),
                                         _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
  return _mm256_add_epi64(_mm256_mul_epu32(a, b), _mm256_slli_epi64(cross, 32));
}

// splitmix_mix's shifts and products on each lane, for its top 24 bits alone: its last step, z ^ z >> 31,
// changes no bit above bit 32 (z >> 31 has none), so it is left out.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i mix_lanes_top(__m256i z) noexcept {
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 30));
  z = times(z, 0xBF58476D1CE4E5B9ull);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 27));
  return times(z, 0x94D049BB133111EBull);
}

// Four steps a lane each: splitmix_mix's shifts and products, the top 24 bits (exact as f32) over 2^24,
// then 2 u - 1, each an operation of the scalar form on the same values (2 (x / 2^24) is x 2^-23, both
// exact for an integer x below 2^24: one product). Eight at a time where they fit: the two mixes' top
// bits packed into one vector (the first's in the even halves, the second's in the odd ones, then put
// in order), so that the float steps run once for both.
[[gnu::target("avx2")]] inline std::size_t white_draws_lanes(std::uint64_t state, float* out, std::size_t n) noexcept {
  __m256i z0 = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(state)),
                                _mm256_set_epi64x(static_cast<long long>(4 * kSplitMixGamma), static_cast<long long>(3 * kSplitMixGamma),
                                                  static_cast<long long>(2 * kSplitMixGamma), static_cast<long long>(kSplitMixGamma)));
  const __m256i stride = _mm256_set1_epi64x(static_cast<long long>(4 * kSplitMixGamma));
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  std::size_t i = 0;
  {
    const __m256i in_order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 twice_unit = _mm256_set1_ps(0x1p-23f), one = _mm256_set1_ps(1.0f);
    for (; i + 8 <= n; i += 8) {
      const __m256i a = mix_lanes_top(z0), b = mix_lanes_top(_mm256_add_epi64(z0, stride));
      // a >> 40 leaves a's top 24 bits in its low half (the high one +0); b >> 8 leaves b's in its high half.
      const __m256i both = _mm256_blend_epi32(_mm256_srli_epi64(a, 40), _mm256_srli_epi64(b, 8), 0xAA);
      const __m256i top = _mm256_permutevar8x32_epi32(both, in_order);
      _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(top), twice_unit), one));
      z0 = _mm256_add_epi64(z0, _mm256_add_epi64(stride, stride));
    }
  }
  const __m128 twice_unit = _mm_set1_ps(0x1p-23f), one = _mm_set1_ps(1.0f);
  for (; i + 4 <= n; i += 4) {
    const __m256i z = mix_lanes_top(z0);
    const __m256i top = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(z, 40), low_halves);
    _mm_storeu_ps(out + i, _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm256_castsi256_si128(top)), twice_unit), one));
    z0 = _mm256_add_epi64(z0, stride);
  }
  return i;
}
// For noise_white_draws; the noise's wide build takes the draws inline.
[[gnu::target("avx2")]] std::size_t white_draws_wide(std::uint64_t state, float* out, std::size_t n) noexcept {
  return white_draws_lanes(state, out, n);
}
#endif

}  // namespace

void noise_white_draws(std::uint64_t state, float* out, std::size_t n) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) done = white_draws_wide(state, out, n);
#endif
  white_draws_portable(state + done * kSplitMixGamma, out + done, n - done);
}

namespace {

// The rate and the constants that follow from it.
void set_rate(NoiseSource& s, float rate) noexcept {
  s.rate = rate > 1.0f ? rate : 1.0f;
  s.brown_leak = 1.0f - 125.66371f / s.rate;
  const float c = s.brown_leak;
  s.brown_gain = (1.0f - c) * std::sqrt((1.0f + c) / (1.0f - c));
  s.crackle_decay = std::clamp(1.0f - 1.0f / (s.rate * 0.00015f), 0.0f, 0.999f);
  s.crackle_density = 40.0f / s.rate;
}

}  // namespace

NoiseSource noise_generator_new(const MaterialHandle& material, float rate) noexcept {
  NoiseSource s;
  // The kind is the payload's alternative, so get_if finds the recording exactly when kind() says one
  // (and cannot throw).
  const auto* recording = material ? std::get_if<std::shared_ptr<const Recording>>(&material->payload) : nullptr;
  if (recording != nullptr) s.recording = *recording;
  set_rate(s, rate);
  return s;
}

void noise_source_renew(NoiseSource& s) noexcept {
  NoiseSource fresh;
  fresh.recording = std::move(s.recording);  // a move: no count changes, nothing freed here
  set_rate(fresh, s.rate);
  s = std::move(fresh);
}

void engine_voice_seed(NoiseSource& s, const NoteStart& note) noexcept {
  s.state = splitmix64(splitmix64(splitmix64(note.seed ^ kSplitMixGamma) ^ 0x8daa51968c976818ull) ^
                         ((static_cast<std::uint64_t>(note.seed_b) << 32) | note.seed_a));
  for (float& b : s.pink) b = 0.0f;
  s.brown = 0.0f;
  s.crackle = 0.0f;
  if (s.recording) {
    const std::size_t frames = std::max<std::size_t>(s.recording->frames(), 1);
    s.position = draw(s) * static_cast<double>(frames);
  }
  s.first_chunk = 1;
  s.seeded = 1;
}

namespace {

// noise_render's work for a count of samples: a whole chunk's 16 as a constant (its loops of known
// length, without the tests of a run of any length), any other count as it comes; built for the
// portable instructions and for the wide kernels' (the White draws inline, the level's loop in eight
// lanes): the same operations either way.
template <bool kWide, class Count>
[[gnu::always_inline]] inline void noise_run(NoiseSource& s, const NoiseParams& settings, const float* input,
                                             std::size_t input_count, float* out, Count n) noexcept {
  if (!settings.on) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    s.first_chunk = 1;
    return;
  }
  const float L = std::isfinite(settings.level) ? std::clamp(settings.level, 0.0f, 1.0f) : 0.0f;
  if (s.first_chunk) {
    s.level = L;
    s.first_chunk = 0;
  }
  const Recording* rec = s.recording.get();
  const std::size_t frames = rec ? rec->frames() : 0;
  // The level ramp: a held level (a zero step, whose product and quotient keep its zero) gives every
  // sample the same gain, so no division is made per sample.
  const float from_level = s.level;
  const float step = L - from_level;
  const bool held = step == 0.0f;
  const float held_gain = from_level + step;
  // Runs of up to 16 values: one loop per type (the type holds over the chunk), then the level ramp.
  for (std::size_t from = 0; from < n; from += 16) {
    const std::size_t m = std::min<std::size_t>(16, n - from);
    float xs[16];
    switch (settings.type) {
      case 0:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if constexpr (kWide) {
          const std::size_t done = white_draws_lanes(s.state, xs, m);
          white_draws_portable(s.state + done * kSplitMixGamma, xs + done, m - done);
        } else {
          noise_white_draws(s.state, xs, m);
        }
#else
        noise_white_draws(s.state, xs, m);
#endif
        s.state += m * kSplitMixGamma;
        break;
      case 1:
        for (std::size_t i = 0; i < m; ++i) {
          const float w = 2.0f * draw(s) - 1.0f;
          float* b = s.pink;
          b[0] = flush_sample(0.99886f * b[0] + 0.0555179f * w);
          b[1] = flush_sample(0.99332f * b[1] + 0.0750759f * w);
          b[2] = flush_sample(0.969f * b[2] + 0.153852f * w);
          b[3] = flush_sample(0.8665f * b[3] + 0.3104856f * w);
          b[4] = flush_sample(0.55f * b[4] + 0.5329522f * w);
          b[5] = flush_sample(-0.7616f * b[5] - 0.016898f * w);
          xs[i] = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w) * 0.3294f;
          b[6] = flush_sample(0.115926f * w);
        }
        break;
      case 2:
        for (std::size_t i = 0; i < m; ++i) {
          s.brown = flush_sample(s.brown_leak * s.brown + s.brown_gain * (2.0f * draw(s) - 1.0f));
          xs[i] = s.brown;
        }
        break;
      case 3:
        for (std::size_t i = 0; i < m; ++i) {
          const std::uint64_t before = s.state;
          if (draw(s) < s.crackle_density) {
            const float v = static_cast<float>(splitmix64(before + 2 * kSplitMixGamma) >> 40) / 16777216.0f;
            s.state = before + 3 * kSplitMixGamma;
            float impulse = 0.75f * v * v + 0.25f;
            if ((splitmix64(s.state) >> 32) & 1u) impulse = -impulse;
            s.crackle += impulse;
          }
          s.crackle = flush_sample(s.crackle * s.crackle_decay);
          xs[i] = std::clamp(s.crackle, -1.0f, 1.0f);
        }
        break;
      case 4:
        for (std::size_t i = 0; i < m; ++i) {
          float x = 0.0f;
          if (rec != nullptr && frames >= 2) {
            const std::size_t ch = rec->frame_channels();
            const std::size_t f = std::min(static_cast<std::size_t>(s.position), frames - 1);
            const std::size_t g = (f + 1) % frames;
            float a = 0.0f, b = 0.0f;
            for (std::size_t c = 0; c < ch; ++c) {
              a += rec->samples[f * ch + c];
              b += rec->samples[g * ch + c];
            }
            a /= static_cast<float>(ch);
            b /= static_cast<float>(ch);
            const float t = static_cast<float>(s.position - static_cast<double>(f));
            x = a + (b - a) * t;
            s.position += std::max(rec->rate, 1.0f) / s.rate;
            if (s.position >= static_cast<double>(frames)) s.position -= static_cast<double>(frames);
            if (s.position >= static_cast<double>(frames)) s.position = 0.0;
          }
          xs[i] = x;
        }
        break;
      default:
        for (std::size_t i = 0; i < m; ++i) xs[i] = (input != nullptr && from + i < input_count) ? input[from + i] : 0.0f;
        break;
    }
    if (held) {
      for (std::size_t i = 0; i < m; ++i) out[from + i] = flush_sample(held_gain * xs[i]);
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        const float g = from_level + step * static_cast<float>(from + i + 1) / static_cast<float>(n);
        out[from + i] = flush_sample(g * xs[i]);
      }
    }
  }
  s.level = L;
}

template <bool kWide>
[[gnu::always_inline]] inline void noise_render_any(NoiseSource& s, const NoiseParams& settings, const float* input,
                                                    std::size_t input_count, float* out, std::size_t n) noexcept {
  with_run_length<16>(n, [&](auto len) __attribute__((always_inline)) {
    if (len != 0) noise_run<kWide>(s, settings, input, input_count, out, len);
  });
}

// Each build out of line, so that noise_render, which picks one, saves and restores no registers of theirs.
[[gnu::noinline]] void noise_render_portable(NoiseSource& s, const NoiseParams& settings, const float* input,
                                             std::size_t input_count, float* out, std::size_t n) noexcept {
  noise_render_any<false>(s, settings, input, input_count, out, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void noise_render_wide(NoiseSource& s, const NoiseParams& settings,
                                                              const float* input, std::size_t input_count, float* out,
                                                              std::size_t n) noexcept {
  noise_render_any<true>(s, settings, input, input_count, out, n);
}
#endif

}  // namespace

void noise_render(NoiseSource& s, const NoiseParams& settings, const float* input, std::size_t input_count,
                  float* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return noise_render_wide(s, settings, input, input_count, out, n);
#endif
  noise_render_portable(s, settings, input, input_count, out, n);
}

}  // namespace vesk::helvix
