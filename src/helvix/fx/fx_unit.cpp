#include "helvix/fx/fx_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/invariant.h"
#include "helvix/dsp/float_lanes.h"

namespace vesk::helvix {

nlohmann::json FxUnit::state(const BlockValues&) const { return nullptr; }

ParamRef unit_param_ref(const ParamSource& params, std::string_view instance, std::string_view key, float fallback) {
  std::string row_key(instance);
  row_key += '.';
  row_key += key;
  const ParamIndex found = params.index_of(row_key);
  if (!found) return ParamRef{0, 0, fallback};
  return ParamRef{1, found.index, params.default_value(found.index)};
}

TapRing tap_ring_new(std::size_t length) {
  TapRing ring;
  ring.samples.assign(length < 2 ? 2 : length, 0.0f);
  return ring;
}

void tap_push(TapRing& ring, float x) noexcept {
  ring.samples[ring.write] = std::isfinite(x) ? x : 0.0f;
  ring.write = ring.write + 1 == ring.samples.size() ? 0 : ring.write + 1;
}

namespace {

// The delay a tap reads at: limited to max_delay, NaN and delays below 2 read at 2.
double tap_delay(double delay, double max_delay) noexcept {
  return delay > max_delay ? max_delay : (std::isnan(delay) ? 2.0 : std::max(delay, 2.0));
}

// The sample `offset` back from `ahead` samples past the write position, the offset kept to
// 1..length - 1; write < length and ahead < length, so one wrap at most.
float tap_sample(const TapRing& ring, std::int64_t offset, std::int64_t ahead = 0) noexcept {
  const auto length = static_cast<std::int64_t>(ring.samples.size());
  const std::int64_t o = std::clamp<std::int64_t>(offset, 1, length - 1);
  std::int64_t back = static_cast<std::int64_t>(ring.write) + ahead - o;
  if (back < 0) back += length;
  if (back >= length) back -= length;
  return ring.samples[static_cast<std::size_t>(back)];
}

}  // namespace

float tap_read(const TapRing& ring, double delay, double max_delay) noexcept {
  if (ring.samples.size() < 2) broken_invariant("a tap ring shorter than two samples");
  const double d = tap_delay(delay, max_delay);
  const auto i = static_cast<std::int64_t>(d);
  const auto t = static_cast<float>(d - static_cast<double>(i));
  const float xm1 = flush_sample(tap_sample(ring, i - 1));
  const float x0 = flush_sample(tap_sample(ring, i));
  const float x1 = flush_sample(tap_sample(ring, i + 1));
  const float x2 = flush_sample(tap_sample(ring, i + 2));
  const float c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
  const float c2 = (xm1 + x1) / 2.0f - x0;
  const float c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
  const float y = ((c3 * t + c2) * t + c1) * t + x0;
  return flush_sample(y);
}

void tap_read_many(const TapRing* const* rings, const double* delays, std::size_t n, double max_delay, float* out,
                   const std::uint32_t* ahead) noexcept {
  using F4 = FloatLanes;
  for (std::size_t base = 0; base < n; base += 4) {
    F4 xm1{}, x0{}, x1{}, x2{}, t{};
    for (std::size_t l = 0; l < 4 && base + l < n; ++l) {
      const TapRing& ring = *rings[base + l];
      if (ring.samples.size() < 2) broken_invariant("a tap ring shorter than two samples");
      const double d = tap_delay(delays[base + l], max_delay);
      const auto i = static_cast<std::int64_t>(d);
      const std::int64_t k = ahead != nullptr ? ahead[base + l] : 0;
      t[l] = static_cast<float>(d - static_cast<double>(i));
      xm1[l] = tap_sample(ring, i - 1, k);
      x0[l] = tap_sample(ring, i, k);
      x1[l] = tap_sample(ring, i + 1, k);
      x2[l] = tap_sample(ring, i + 2, k);
    }
    xm1 = keep_lanes(xm1);
    x0 = keep_lanes(x0);
    x1 = keep_lanes(x1);
    x2 = keep_lanes(x2);
    const F4 c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
    const F4 c2 = (xm1 + x1) / 2.0f - x0;
    const F4 c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
    const F4 y = keep_lanes(((c3 * t + c2) * t + c1) * t + x0);
    for (std::size_t l = 0; l < 4 && base + l < n; ++l) out[base + l] = y[l];
  }
}

}  // namespace vesk::helvix
