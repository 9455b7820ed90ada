/*
 * Turns a note change into a pitch path measured in samples. voice_glide_start and
 * voice_glide_retarget fill a GlideState, through glide_begin or by a jump; voice_glide_advance
 * then moves elapsed forward and stores the pitch that glide_value_at works out from the state
 * alone. A total of 0 means that no glide is running, and the pitch then stays where the jump put
 * it.
 */
#include "helvix/play/voice_glide.h"

#include <cmath>
#include <cstdint>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

void jump(GlideState& g, float pitch) noexcept {
  g.from = g.to = g.current = pitch;
  g.elapsed = 0;
  g.total = 0;
}

void glide_begin(GlideState& g, float from, float to, const GlideSettings& s, std::uint16_t mask, float sample_rate,
                 float factor) noexcept {
  float time = s.time;
  // The negated test also turns NaN into 0; the factor test below does the same and falls back to
  // 1.
  if (!(time > 0.0f)) time = 0.0f;
  if (time > 10.0f) time = 10.0f;
  if (!(factor > 0.0f)) factor = 1.0f;
  if (from == to) return jump(g, to);
  // Adding 0.5 rounds to the nearest sample: 0.1 s at 48000 Hz with factor 1 gives 4800. The
  // result is bounded before the cast, because converting an out-of-range double to an integer is
  // undefined.
  const double samples = static_cast<double>(sample_rate) * static_cast<double>(time * factor) + 0.5;
  const std::uint32_t total =
      samples >= 4294967295.0 ? 4294967295u : (samples > 0.0 ? static_cast<std::uint32_t>(samples) : 0u);
  // Finite ends within 256 keep the int32 casts below valid and the counting loop short.
  if (total == 0 || !std::isfinite(from) || !std::isfinite(to) || std::fabs(from) > 256.0f ||
      std::fabs(to) > 256.0f) {
    return jump(g, to);
  }
  g.from = from;
  g.to = to;
  g.current = from;
  g.elapsed = 0;
  g.total = total;
  g.curve = s.curve;
  g.mask = mask;
  g.gliss_count = 0;
  if (s.curve == 2) {
    const float lo = std::fmin(from, to), hi = std::fmax(from, to);
    // Both ends are left out even when whole: 60 to 64 gives 61..63, and 60 to 61 gives the empty
    // range 61..60.
    g.gliss_first = static_cast<std::int32_t>(std::floor(lo)) + 1;
    g.gliss_last = static_cast<std::int32_t>(std::ceil(hi)) - 1;
    for (std::int32_t n = g.gliss_first; n <= g.gliss_last; ++n) {
      const std::int32_t pc = ((n % 12) + 12) % 12;
      if (mask == 0 || ((mask >> pc) & 1u)) ++g.gliss_count;
    }
  }
}

bool glide_allowed(bool legato, const GlideSettings& s) noexcept {
  return s.time > 0.0f && (legato || !s.legato_only);
}

}  // namespace

double glide_exp2(double x) noexcept { return helvix_exp2_clamped(x); }
double glide_log2(double x) noexcept { return helvix_log2_checked(x); }

GlideSettings glide_settings(float time, float curve, float mode) noexcept {
  GlideSettings s;
  s.time = time > 0.001f ? time : 0.0f;
  const float c = std::round(curve);
  // Codes other than 0 and 2 select 1, NaN included.
  s.curve = (c == 0.0f) ? 0 : (c == 2.0f ? 2 : 1);
  s.legato_only = std::round(mode) >= 1.0f ? 1 : 0;
  return s;
}

void voice_glide_start(GlideState& g, bool has_previous, bool legato, const GlideSettings& s, std::uint16_t mask,
                       float previous_pitch, float new_pitch, float sample_rate, float factor) noexcept {
  if (has_previous && glide_allowed(legato, s)) {
    glide_begin(g, previous_pitch, new_pitch, s, mask, sample_rate, factor);
  } else {
    jump(g, new_pitch);
  }
}

void voice_glide_retarget(GlideState& g, bool legato, const GlideSettings& s, std::uint16_t mask, float new_pitch,
                          float sample_rate, float factor) noexcept {
  if (glide_allowed(legato, s)) {
    // The start is passed by value before the state is overwritten, so a glide interrupted midway
    // continues from the pitch it had reached.
    glide_begin(g, g.current, new_pitch, s, mask, sample_rate, factor);
  } else {
    jump(g, new_pitch);
  }
}

float glide_value_at(const GlideState& g, std::uint32_t e) noexcept {
  // This also keeps a total of 0 out of the division below.
  if (e >= g.total) return g.to;
  const double t = static_cast<double>(e) / static_cast<double>(g.total);
  switch (g.curve) {
    case 0: {
      // Interpolates frequency relative to pitch 69, then converts back: halfway from 57 to 69 the
      // ratio is 0.75, a pitch of about 64.02.
      const double f0 = glide_exp2((static_cast<double>(g.from) - 69.0) / 12.0);
      const double f1 = glide_exp2((static_cast<double>(g.to) - 69.0) / 12.0);
      return static_cast<float>(12.0 * glide_log2(f0 + t * (f1 - f0)) + 69.0);
    }
    case 2: {
      const std::uint32_t c = g.gliss_count;
      // Time splits into c + 2 equal parts: the start, each note between, and the target. From 60
      // to 64 with all notes allowed c is 3, so t = 0.5 gives k = 2 and note 62, and t = 0.8
      // already gives the target.
      const auto k = static_cast<std::uint64_t>(t * static_cast<double>(c + 2));
      const std::uint64_t s = k < c + 1 ? k : c + 1;
      if (s == 0) return g.from;
      if (k >= c + 1) return g.to;
      // The s-th scale note counted from the start side.
      std::uint64_t seen = 0;
      const bool up = g.to >= g.from;
      for (std::int32_t i = 0; i <= g.gliss_last - g.gliss_first; ++i) {
        const std::int32_t n = up ? g.gliss_first + i : g.gliss_last - i;
        const std::int32_t pc = ((n % 12) + 12) % 12;
        if (g.mask == 0 || ((g.mask >> pc) & 1u)) {
          if (++seen == s) return static_cast<float>(n);
        }
      }
      return g.to;
    }
    default:
      return static_cast<float>(static_cast<double>(g.from) + t * (static_cast<double>(g.to) - g.from));
  }
}

float voice_glide_advance(GlideState& g, std::uint32_t n) noexcept {
  if (g.elapsed >= g.total) return g.current;
  // The 64-bit sum cannot wrap, so a large n ends the glide instead of restarting it.
  const std::uint64_t sum = static_cast<std::uint64_t>(g.elapsed) + n;
  g.elapsed = static_cast<std::uint32_t>(sum < g.total ? sum : g.total);
  g.current = glide_value_at(g, g.elapsed);
  return g.current;
}

}  // namespace vesk::helvix
