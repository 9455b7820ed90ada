// Spectral partials, drawn curves and curve tables.

#include "helvix/engines/spectral_partials.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

std::uint32_t bin_of(double frequency, double rate) noexcept {
  const double b = std::round(frequency * 2048.0 / rate);
  return b != b ? 0u : static_cast<std::uint32_t>(std::clamp(b, 0.0, 1024.0));
}

// Louder first, an amplitude that is not a number after every number: a NaN compared as it is would
// break the sort's ordering and let quieter partials in before louder ones.
bool louder(float a, float b) noexcept { return a > b || (std::isnan(b) && !std::isnan(a)); }

template <class Less>
std::vector<std::size_t> order_by(std::size_t count, Less less) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

}  // namespace

std::vector<SpectralPartial> partials_pick(const MaterialAnalysis* analysis, std::size_t most, float rate) {
  std::vector<SpectralPartial> picked;
  if (analysis == nullptr) return picked;
  const double r = rate;
  if (!analysis->partials.empty()) {
    const auto& ps = analysis->partials;
    const auto order = order_by(ps.size(), [&](std::size_t a, std::size_t b) { return louder(ps[a].amplitude, ps[b].amplitude); });
    for (std::size_t i : order) {
      if (picked.size() >= most) break;
      const double f = ps[i].freq_hz;
      if (!(f > 0.0) || !std::isfinite(f)) continue;
      picked.push_back({f, ps[i].phase / (2.0 * M_PI), bin_of(f, r), ps[i].amplitude, 1.0f});
    }
    return picked;
  }
  if (!analysis->spectra.empty() && analysis->spectra.front().size() >= 2) {
    const auto& mag = analysis->spectra.front();
    const std::size_t top = std::min<std::size_t>(mag.size(), 1025);
    const auto order = order_by(top - 1, [&](std::size_t a, std::size_t b) { return louder(mag[a + 1], mag[b + 1]); });
    for (std::size_t i : order) {
      if (picked.size() >= most) break;
      const std::uint32_t bin = static_cast<std::uint32_t>(i + 1);
      const double f = r * bin / 2048.0;
      if (!(f > 0.0)) continue;
      picked.push_back({f, 0.0, bin, mag[bin], 1.0f});
    }
  }
  return picked;
}

std::vector<CurvePoint> curve_points_from_triples(const std::vector<float>& triples) {
  std::vector<CurvePoint> points;
  points.reserve(triples.size() / 3);
  for (std::size_t i = 0; i + 2 < triples.size(); i += 3) points.push_back({triples[i], triples[i + 1], triples[i + 2]});
  return points;
}

std::vector<CurvePoint> curve_lookup(const CurveMap& curves, std::uint8_t layer, std::uint8_t slot) {
  std::string key = layer == 0 ? "a" : "b";
  key += ".smp" + std::to_string(static_cast<unsigned>(slot) + 1);
  auto found = curves.find(key + ".mask");
  if (found == curves.end()) found = curves.find(key);
  if (found == curves.end()) return {};
  return curve_points_from_triples(found->second);
}

double drawn_curve_eval(std::span<const CurvePoint> points, double x) noexcept {
  if (points.empty()) return 2.0 * x - 1.0;
  if (x <= points.front().x) return points.front().y;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const CurvePoint& b = points[i];
    if (!(x <= b.x)) continue;
    const CurvePoint& a = points[i - 1];
    const double span = static_cast<double>(b.x) - a.x;
    const double f = span > 0.0 ? (x - a.x) / span : 1.0;
    const double dy = static_cast<double>(b.y) - a.y;
    if (f > 0.0 && f < 1.0 && a.shape != 0.0f) {
      const double k = helvix_exp2_clamped(2.0 * std::clamp(static_cast<double>(a.shape), -1.0, 1.0));
      return a.y + dy * helvix_exp2_clamped(k * helvix_log2_checked(f));
    }
    return a.y + dy * std::clamp(f, 0.0, 1.0);
  }
  return points.back().y;
}

std::vector<PartialList> spectral_partial_lists(std::span<const MaterialHandle> materials, const CurveMap& curves,
                                                std::uint8_t layer, std::uint8_t slot, float rate) {
  const std::vector<CurvePoint> mask = curve_lookup(curves, layer, slot);
  std::vector<PartialList> lists;
  lists.reserve(materials.size());
  for (const MaterialHandle& m : materials) {
    PartialList list;
    float r = rate;
    if (m) {
      if (const auto* rec = std::get_if<std::shared_ptr<const Recording>>(&m->payload); rec && *rec && (*rec)->rate > 1.0f)
        r = (*rec)->rate;
      list.analysis = m->analysis;
    }
    list.partials = partials_pick(list.analysis.get(), 64, r);
    for (SpectralPartial& p : list.partials) {
      const double t = std::clamp(p.frequency / (r / 2.0), 0.0, 1.0);
      p.weight = mask.empty() ? static_cast<float>(t)
                              : static_cast<float>(std::clamp((drawn_curve_eval(mask, t) + 1.0) / 2.0, 0.0, 1.0));
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

std::array<float, 1025> curve_table(std::span<const CurvePoint> points) noexcept {
  std::array<float, 1025> t{};
  for (int i = 0; i < 1025; ++i) {
    if (points.size() < 2) {
      t[i] = 2.0f * static_cast<float>(i) / 1024.0f - 1.0f;
      continue;
    }
    const double y = drawn_curve_eval(points, i / 1024.0);
    t[i] = y != y ? 0.0f : static_cast<float>(std::clamp(y, -1.0, 1.0));  // a NaN point reads 0
  }
  return t;
}

}  // namespace vesk::helvix
