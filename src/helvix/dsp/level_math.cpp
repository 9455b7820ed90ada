/*
 * Converts levels and intervals through base-2 exponentials and logarithms, with -144 dB as the
 * floor in both directions. The batch forms apply the single forms' limits around a series call on
 * stack chunks of 64.
 */
#include "helvix/dsp/level_math.h"

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

namespace {
constexpr double kSilenceDb = -144.0;
constexpr double kLog2Of10Over20 = 0.1660964047443681;  // log2(10) / 20
constexpr double kLog2Of10 = 3.321928094887362;
}  // namespace

float db_to_gain(float db) noexcept {
  // The negated comparison also catches NaN.
  if (!(db > kSilenceDb)) return 0.0f;
  return static_cast<float>(helvix_exp2_clamped(static_cast<double>(db) * kLog2Of10Over20));
}

void db_to_gain_many(const float* db, float* out, std::size_t n) noexcept {
  constexpr std::size_t kChunk = 64;
  for (std::size_t base = 0; base < n; base += kChunk) {
    const std::size_t count = n - base < kChunk ? n - base : kChunk;
    double arg[kChunk];
    bool audible[kChunk];
    for (std::size_t i = 0; i < count; ++i) {
      audible[i] = db[base + i] > kSilenceDb;
      // Silent entries run as a harmless 0; their result is replaced by 0 gain below.
      arg[i] = audible[i] ? static_cast<double>(db[base + i]) * kLog2Of10Over20 : 0.0;
    }
    helvix_exp2_clamped_many(arg, arg, count);
    for (std::size_t i = 0; i < count; ++i) out[base + i] = audible[i] ? static_cast<float>(arg[i]) : 0.0f;
  }
}

float gain_to_db(float gain) noexcept {
  if (!(gain > 0.0f)) return static_cast<float>(kSilenceDb);
  // For example, gain 0.5 has log2 -1, so -20 / 3.3219 gives about -6.02 dB.
  const double db = helvix_log2_checked(gain) * 20.0 / kLog2Of10;
  return static_cast<float>(db < kSilenceDb ? kSilenceDb : db);
}

void gain_to_db_many(const float* gain, float* out, std::size_t n) noexcept {
  constexpr std::size_t kChunk = 64;
  for (std::size_t base = 0; base < n; base += kChunk) {
    const std::size_t count = n - base < kChunk ? n - base : kChunk;
    double arg[kChunk];
    for (std::size_t i = 0; i < count; ++i) arg[i] = gain[base + i] > 0.0f ? static_cast<double>(gain[base + i]) : 1.0;
    helvix_log2_checked_many(arg, arg, count);
    for (std::size_t i = 0; i < count; ++i) {
      // The gain is read again before the same index is written, which keeps in-place use correct.
      if (!(gain[base + i] > 0.0f)) {
        out[base + i] = static_cast<float>(kSilenceDb);
        continue;
      }
      const double db = arg[i] * 20.0 / kLog2Of10;
      out[base + i] = static_cast<float>(db < kSilenceDb ? kSilenceDb : db);
    }
  }
}

float cents_to_ratio(float cents) noexcept {
  // 700 cents gives 2^(700/1200), about 1.498; NaN gives 0.
  return static_cast<float>(helvix_exp2_clamped(static_cast<double>(cents) / 1200.0));
}

}  // namespace vesk::helvix
