#include "helvix/fx/fx_unit.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/invariant.h"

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

float tap_read(const TapRing& ring, double delay, double max_delay) noexcept {
  const std::size_t length = ring.samples.size();
  if (length < 2) broken_invariant("a tap ring shorter than two samples");
  double d = delay > max_delay ? max_delay : (std::isnan(delay) ? 2.0 : std::max(delay, 2.0));
  const auto i = static_cast<std::int64_t>(d);
  const auto t = static_cast<float>(d - static_cast<double>(i));
  const auto at = [&](std::int64_t offset) {
    const std::int64_t o = std::clamp<std::int64_t>(offset, 1, static_cast<std::int64_t>(length) - 1);
    // write < length and 1 <= o < length: one wrap at most, without a division.
    const std::int64_t back = static_cast<std::int64_t>(ring.write) - o;
    const std::int64_t index = back < 0 ? back + static_cast<std::int64_t>(length) : back;
    return flush_sample(ring.samples[static_cast<std::size_t>(index)]);
  };
  const float xm1 = at(i - 1);
  const float x0 = at(i);
  const float x1 = at(i + 1);
  const float x2 = at(i + 2);
  const float c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
  const float c2 = (xm1 + x1) / 2.0f - x0;
  const float c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
  const float y = ((c3 * t + c2) * t + c1) * t + x0;
  return flush_sample(y);
}

}  // namespace vesk::helvix
