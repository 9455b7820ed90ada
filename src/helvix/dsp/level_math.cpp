#include "helvix/dsp/level_math.h"

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

namespace {
constexpr double kSilenceDb = -144.0;
constexpr double kLog2Of10Over20 = 0.1660964047443681;  // log2(10) / 20
constexpr double kLog2Of10 = 3.321928094887362;
}  // namespace

float db_to_gain(float db) noexcept {
  if (!(db > kSilenceDb)) return 0.0f;
  return static_cast<float>(helvix_exp2_clamped(static_cast<double>(db) * kLog2Of10Over20));
}

float gain_to_db(float gain) noexcept {
  if (!(gain > 0.0f)) return static_cast<float>(kSilenceDb);
  const double db = helvix_log2_checked(gain) * 20.0 / kLog2Of10;
  return static_cast<float>(db < kSilenceDb ? kSilenceDb : db);
}

float cents_to_ratio(float cents) noexcept {
  return static_cast<float>(helvix_exp2_clamped(static_cast<double>(cents) / 1200.0));
}

}  // namespace vesk::helvix
