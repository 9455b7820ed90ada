/*
 * Turns a pad position into one SoundSnapshot by mixing four corner states. xy_morph derives
 * bilinear weights from the position, builds a state per corner with corner_state, then walks
 * snapshot_rows and picks a rule for each row: hold it, take it from the nearest corner, or mix it
 * in the row's normalized scale. corner_held_mask and morph_percentages fill in the rest of the
 * result from the same corners and weights. All inputs arrive as arguments and no state is kept
 * between calls.
 */
#include "helvix/cmd/xy_morph.h"

#include <algorithm>
#include <cmath>

#include "helvix/cmd/command_support.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/state_differences.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

bool is_pad_key(std::string_view key) noexcept { return key == "xy.x" || key == "xy.y" || key == "xy.mode"; }

double clamp_unit(double v) noexcept {
  // NaN must be tested first: it fails both comparisons below and would come out unchanged.
  if (std::isnan(v)) return 0.5;
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// A key absent from the state reads as the row's default, so a sparse params map still gives every
// corner a number to mix.
double corner_value(const SoundSnapshot& state, const HelvixParamRow& row) {
  const auto it = state.params.find(row.key);
  return it != state.params.end() ? it->second : row.default_value;
}

}  // namespace

Corners xy_corners(const SoundRecord& body) {
  const json* stored = cmd::sound_member(body, "corners");
  if (stored == nullptr || !stored->is_array() || stored->size() != 4) return {1, 2, 3, 4};
  Corners corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = cmd::whole_in((*stored)[i], 0, 8);
    // An entry that is no whole number in range empties its own corner only; the other three are
    // still used.
    corners[i] = n ? static_cast<std::uint8_t>(*n) : 0;
  }
  // Four empty corners count as no member, as the Sound's state holds them (it writes none): read
  // otherwise, a Sound's pad would play other corners once the Sound is saved and read back.
  if (corners == Corners{}) return {1, 2, 3, 4};
  return corners;
}

// corner indexes the array unchecked, so it must be 0..3. The first entry whose n matches wins
// over later duplicates; an empty corner, a non-array or an unmatched number gives the base.
SoundSnapshot corner_state(const SoundSnapshot& base, const json& variations, const Corners& corners, int corner) {
  const std::uint8_t c = corners[static_cast<std::size_t>(corner)];
  if (c != 0 && variations.is_array()) {
    for (const json& entry : variations) {
      const json* n = cmd::member(entry, "n");
      if (n != nullptr && sound_whole_number(*n) == std::optional<std::int64_t>(c)) return apply_state(base, entry);
    }
  }
  return base;
}

std::array<bool, 4> corner_held_mask(const SoundSnapshot& current, const SoundSnapshot& base, const json& variations,
                                     const Corners& corners) {
  std::array<bool, 4> held{};
  for (int i = 0; i < 4; ++i) {
    const SoundSnapshot state = corner_state(base, variations, corners, i);
    for (const HelvixParamRow& row : snapshot_rows()) {
      if (!row.has_flag(ParamFlag::STRUCTURAL) || row.has_flag(ParamFlag::PROJECT)) continue;
      // One differing structural row settles the corner, hence the break.
      if (sound_control_default(state.params, row.key) != sound_control_default(current.params, row.key)) {
        held[static_cast<std::size_t>(i)] = true;
        break;
      }
    }
  }
  return held;
}

// Weights 0.375, 0.375, 0.125, 0.125 give 37.5, 37.5, 12.5, 12.5, floored to 37, 37, 12, 12. The 2
// points short of 100 go to the largest remainders, giving 38, 38, 12, 12.
std::array<int, 4> morph_percentages(const std::array<double, 4>& weights) noexcept {
  std::array<int, 4> whole{};
  std::array<double, 4> remainder{};
  int total = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const double p = std::max(100.0 * weights[i], 0.0);
    // The small bias absorbs rounding error: 100.0 * 0.29 lands just under 29 and would otherwise
    // floor to 28.
    const double w = std::floor(p + 1e-9);
    whole[i] = static_cast<int>(w);
    remainder[i] = p - w;
    total += whole[i];
  }
  std::array<std::size_t, 4> order{0, 1, 2, 3};
  // Stability makes equal remainders favour the lower corner index, so the result is
  // deterministic.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  const int deficit = 100 - total;
  for (int k = 0; k < std::min(deficit, 4); ++k) ++whole[order[static_cast<std::size_t>(k)]];
  return whole;
}

MorphResult xy_morph(const SoundSnapshot& current, const SoundSnapshot& base, const json& variations,
                     const Corners& corners, double x, double y) {
  MorphResult result;
  const double px = clamp_unit(x);
  const double py = clamp_unit(y);
  const std::array<double, 4> w = {(1.0 - px) * (1.0 - py), px * (1.0 - py), (1.0 - px) * py, px * py};
  // x sets bit 0 and y sets bit 1, matching the corner order. A tie at 0.5 goes right or up: (0.5,
  // 0.2) picks corner 1.
  const std::size_t nearest = (px >= 0.5 ? 1 : 0) + (py >= 0.5 ? 2 : 0);
  // Index of a corner holding the whole weight, or -1. Its values are then copied without a
  // normalize round trip that could alter them.
  int exact = -1;
  for (int i = 0; i < 4 && exact < 0; ++i) {
    if (w[static_cast<std::size_t>(i)] == 1.0) exact = i;
  }
  std::array<SoundSnapshot, 4> states;
  for (int i = 0; i < 4; ++i) states[static_cast<std::size_t>(i)] = corner_state(base, variations, corners, i);
  // Starting from the present params is what leaves project, pad and structural rows where they
  // are, as the loop skips writing them.
  result.state.params = current.params;
  for (const HelvixParamRow& row : snapshot_rows()) {
    if (row.has_flag(ParamFlag::PROJECT) || is_pad_key(row.key)) continue;
    std::array<double, 4> v{};
    for (std::size_t j = 0; j < 4; ++j) v[j] = corner_value(states[j], row);
    if (row.has_flag(ParamFlag::STRUCTURAL)) {
      const double now = sound_control_default(current.params, row.key);
      // Corner weights play no part here: a corner at weight 0 can still put a key on the list.
      if (std::any_of(v.begin(), v.end(), [now](double c) { return c != now; })) result.held_keys.push_back(row.key);
      continue;
    }
    double value = 0.0;
    if (row.kind != HelvixParamKind::Number) {
      value = v[nearest];
    } else if (v[0] == v[1] && v[1] == v[2] && v[2] == v[3]) {
      value = v[0];
    } else if (exact >= 0) {
      value = v[static_cast<std::size_t>(exact)];
    } else {
      const auto route_slot = cmd::route_depth_slot(row.key);
      if (route_slot) {
        for (std::size_t j = 0; j < 4; ++j) {
          // A corner lacking this route counts as depth 0 whatever depth it stores, so the depth
          // fades towards that corner.
          if (states[j].routes.count(static_cast<std::uint8_t>(*route_slot)) == 0) v[j] = 0.0;
        }
      }
      std::array<double, 4> p{};
      for (std::size_t j = 0; j < 4; ++j) p[j] = param_row_normalize(row, v[j]);
      value = param_row_denormalize(row, ((w[0] * p[0] + w[1] * p[1]) + w[2] * p[2]) + w[3] * p[3]);
      // Whole-number rows are rounded after mixing, then clamped because rounding may step past
      // the row's range.
      if (!route_slot && (row.unit == ParamUnit::Count || row.style == ParamStyle::Stepped)) {
        value = param_row_clamp(row, std::round(value));
      }
    }
    result.state.params[row.key] = value;
  }
  // Routes and assignments have no in-between, so both come whole from the nearest corner and
  // switch at the pad's midlines.
  result.state.routes = states[nearest].routes;
  result.state.assign = states[nearest].assign;
  result.held = corner_held_mask(current, base, variations, corners);
  result.percent = morph_percentages(w);
  result.weights = w;
  result.corners = corners;
  return result;
}

}  // namespace vesk::helvix
