/*
 * Turns named JSON curves into the point lists and stage envelopes that mod_compile looks up by
 * the same names. The kind read from each name picks the reader, and names of other kinds are
 * skipped. A malformed point or stage is left out on its own, while an envelope without a stage
 * array or a usable peak is dropped whole. Values are not limited to their ranges here;
 * shape_points_from_curve and envelope_shape_from_curve do that later.
 */
#include "helvix/mod/mod_curves.h"

#include <nlohmann/json.hpp>

#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {
namespace {

std::vector<ShapePoint> read_points(const nlohmann::json& curve) {
  std::vector<ShapePoint> points;
  if (!curve.is_object()) return points;
  const auto pts = curve.find("pts");
  if (pts == curve.end() || !pts->is_array()) return points;
  for (const nlohmann::json& p : *pts) {
    // A point is [x, y] or [x, y, bend]; without a third number the bend is 0.
    if (!p.is_array() || p.size() < 2 || p.size() > 3) continue;
    if (!p[0].is_number() || !p[1].is_number() || (p.size() == 3 && !p[2].is_number())) continue;
    points.push_back({p[0].get<float>(), p[1].get<float>(), p.size() == 3 ? p[2].get<float>() : 0.0f});
  }
  return points;
}

std::optional<std::uint32_t> read_index(const nlohmann::json& value) {
  const auto n = sound_whole_number(value);
  // Checked before the cast, which would otherwise wrap: -1 would become 4294967295.
  if (!n || *n < 0 || *n > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<StageEnvelope> read_envelope(const nlohmann::json& curve) {
  if (!curve.is_object()) return std::nullopt;
  const auto st = curve.find("st");
  const auto pk = curve.find("pk");
  if (st == curve.end() || !st->is_array() || pk == curve.end()) return std::nullopt;
  StageEnvelope env;
  for (const nlohmann::json& s : *st) {
    if (!s.is_object()) continue;
    const auto t = s.find("t"), l = s.find("l"), c = s.find("c");
    if (t == s.end() || l == s.end() || !t->is_number() || !l->is_number()) continue;
    env.stages.push_back({t->get<float>(), l->get<float>(), (c != s.end() && c->is_number()) ? c->get<float>() : 0.0f});
  }
  const auto peak = read_index(*pk);
  if (!peak) return std::nullopt;
  env.pk = *peak;
  // An unusable sustain index leaves sus empty, which later reads as no sustain; the envelope
  // itself is kept.
  if (const auto sus = curve.find("sus"); sus != curve.end() && !sus->is_null()) env.sus = read_index(*sus);
  if (const auto loop = curve.find("loop"); loop != curve.end() && loop->is_array() && loop->size() == 2) {
    const auto i = read_index((*loop)[0]), j = read_index((*loop)[1]);
    if (i && j) env.loop = std::pair{*i, *j};
  }
  return env;
}

}  // namespace

ModCurves mod_curves_from_json(const std::map<std::string, nlohmann::json>& curves) {
  ModCurves out;
  for (const auto& [name, value] : curves) {
    switch (parse_drawn_key(name)) {
      case drawn_kind::kLfo:
      case drawn_kind::kRoute:
      case drawn_kind::kCombiner:
        // A curve without usable points is still entered, as an empty list.
        out.drawn.emplace(name, read_points(value));
        break;
      case drawn_kind::kEnvelope:
        if (auto env = read_envelope(value)) out.envelopes.emplace(name, std::move(*env));
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace vesk::helvix
