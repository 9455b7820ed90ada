/*
 * Reads a Sound's JSON into the records the voice keeps, and works out which controls an XY morph
 * would change. The readers tolerate malformed input: a bad cell, point, stage or record is
 * replaced by a default or skipped, and the rest is still read. vesk58_load_patterns gathers
 * slots, curves, scale and the upgraded document, while vesk58_load_materials separately resolves
 * assignments against the material registry. xy_morph_controls goes the other way, from live
 * control values to a Sound state, through the morph, and back to control names and values.
 */
#include "engine/voices/vesk58/sound_load.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/material_library.h"
#include "engine/voices/vesk58/material_registry.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/cmd/xy_morph.h"
#include "helvix/material/material_id.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_state.h"
#include "helvix/sound/state_rows.h"

namespace vesk::engine::vesk58 {
namespace {

using json = nlohmann::json;

bool finite_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }
bool whole(const json& v) { return v.is_number_integer(); }
// Call only after whole() has passed. Unsigned values above INT64_MAX are held there, because a
// plain cast would make them negative and the clamps that follow would then pick the lower bound
// instead of the upper.
std::int64_t whole_value(const json& v) {
  return v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
                                : v.get<std::int64_t>();
}

// The pointer refers into the given object and is valid only while that JSON lives unchanged. A
// value that is not an object gives null just as a missing key does, so callers can chain lookups
// without checking types.
const json* entry(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One lane cell of a slot object, by the lane's reading rule.
void read_cell(helvix::PatternSlot& slot, std::uint8_t lane, std::size_t i, const json& v) {
  using namespace helvix;
  // The whole-number lanes accept JSON integers only and clamp them, so a gate of 9 becomes 3,
  // while 2.0 is stored as a float and falls back to the gate default of 1.
  switch (lane) {
    case kLaneGate:
      slot.gate[i] = whole(v) ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(whole_value(v), 0, 3)) : 1;
      break;
    case kLaneChance: slot.chance[i] = finite_number(v) ? v.get<float>() : 1.0f; break;
    case kLanePitch:
      // Pitch and slide share one cell and are both reset first, so a malformed cell leaves
      // neither at its old value. [7, 1] gives pitch 7 with slide, a bare 7 gives pitch 7 without,
      // and an array of three or more gives 0 and no slide.
      slot.pitch[i] = 0.0f;
      slot.slide[i] = 0;
      if (v.is_array() && v.size() <= 2) {
        if (!v.empty() && finite_number(v[0])) slot.pitch[i] = v[0].get<float>();
        if (v.size() > 1 && finite_number(v[1]) && v[1].get<double>() >= 0.4999999850988388) slot.slide[i] = 1;
      } else if (finite_number(v)) {
        slot.pitch[i] = v.get<float>();
      }
      break;
    case kLaneOctave:
      slot.octave[i] = whole(v) ? static_cast<std::int8_t>(std::clamp<std::int64_t>(whole_value(v), -2, 2)) : 0;
      break;
    case kLaneVel:
      slot.vel[i] = whole(v) ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(whole_value(v), 0, 127)) : 0;
      break;
    case kLaneDur: slot.dur[i] = finite_number(v) ? v.get<float>() : 0.5f; break;
    case kLaneRatchet:
      slot.ratchet[i] = whole(v) ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(whole_value(v), 1, 4)) : 1;
      break;
    default: slot.mod[i] = finite_number(v) ? v.get<float>() : 0.0f; break;
  }
}

// Starts from the default slot and lays over it whatever the object holds, so absent lanes,
// lengths, locks and dice keep their defaults.
helvix::PatternSlot read_slot(const json& object) {
  helvix::PatternSlot slot = helvix::pattern_slot_default();
  if (const json* len = entry(object, "len"); len != nullptr && len->is_object()) {
    for (auto it = len->begin(); it != len->end(); ++it) {
      const std::uint8_t lane = helvix::pattern_lane_from_name(it.key());
      // A result above 7 is no lane; skipping it keeps the index inside the eight-lane arrays.
      if (lane > 7) continue;
      slot.lengths[lane] =
          whole(*it) ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(whole_value(*it), 1, 32)) : 16;
    }
  }
  // A name's position here is passed to read_cell as the lane number, so the order must match the
  // kLane constants; swapping two names would store their cells in each other's arrays.
  static constexpr std::string_view kLanes[8] = {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"};
  for (std::uint8_t lane = 0; lane < 8; ++lane) {
    const json* cells = entry(object, kLanes[lane]);
    if (cells == nullptr || !cells->is_array()) continue;
    // Cells past the last step are ignored, and steps past the end of a short array keep their
    // defaults.
    const std::size_t n = std::min(cells->size(), helvix::kPatternSteps);
    for (std::size_t i = 0; i < n; ++i) read_cell(slot, lane, i, (*cells)[i]);
  }
  if (const json* lock = entry(object, "lock"); lock != nullptr && lock->is_object()) {
    for (auto it = lock->begin(); it != lock->end(); ++it) {
      const std::uint8_t lane = helvix::pattern_lane_from_name(it.key());
      if (lane > 7 || !it->is_array()) continue;
      // Each listed step sets one bit, so [0, 5] gives 1 + 32 = 33, and repeats change nothing.
      // The range test comes before the shift because shifting a 32-bit value by 32 or more is
      // undefined.
      for (const json& step : *it)
        if (whole(step) && whole_value(step) >= 0 && whole_value(step) < 32)
          slot.lock[lane] |= std::uint32_t{1} << whole_value(step);
    }
  }
  if (const json* dice = entry(object, "dice"); dice != nullptr && dice->is_object()) {
    for (auto it = dice->begin(); it != dice->end(); ++it) {
      const std::uint8_t lane = helvix::pattern_lane_from_name(it.key());
      if (lane <= 7 && finite_number(*it)) slot.dice[lane] = it->get<float>();
    }
  }
  // Runs last so that it sees the whole slot; the float lanes and dice were checked above only for
  // being finite, not for range.
  helvix::pattern_slot_sanitize(slot);
  return slot;
}

}  // namespace

// A bad x or y rejects the point, but a missing or bad bend just reads as 0. Elements after the
// third are ignored.
std::optional<helvix::ShapePoint> curve_point_read(const json& value) {
  if (!value.is_array() || value.size() < 2 || !finite_number(value[0]) || !finite_number(value[1])) return std::nullopt;
  const float c = value.size() > 2 && finite_number(value[2]) ? value[2].get<float>() : 0.0f;
  return helvix::ShapePoint{value[0].get<float>(), value[1].get<float>(), c};
}

std::optional<helvix::EnvelopeStage> curve_stage_read(const json& value) {
  const json* t = entry(value, "t");
  const json* l = entry(value, "l");
  if (t == nullptr || l == nullptr || !finite_number(*t) || !finite_number(*l)) return std::nullopt;
  const json* c = entry(value, "c");
  return helvix::EnvelopeStage{t->get<float>(), l->get<float>(), c != nullptr && finite_number(*c) ? c->get<float>() : 0.0f};
}

// Whether the part engines or filters read a curve: the curves of part a and b, but for the voice's
// velocity curves. Keeping the others out means a Sound that changes only modulation or velocity curves
// leaves the sounding engines alone.
bool engine_curve(std::string_view name) {
  // The prefix test also guarantees two characters, so substr(1) cannot throw; dropping the part
  // letter lets one comparison cover both parts.
  return (name.starts_with("a.") || name.starts_with("b.")) && name.substr(1) != ".amp.vel";
}

// Whether a name holds a harmonic spectrum: its levels are what the engines read under it. Under any
// other name they read a point curve's (x, y, bend) triples, so only a point curve goes there.
bool spectrum_curve(std::string_view name) {
  return helvix::parse_drawn_key(name) == helvix::drawn_kind::kSpectrum;
}

// A curve is read as points ("pts"), stages ("st") or levels ("a"), tried in that order. Points go
// to shapes.drawn, stages to shapes.envelopes and levels to amplitudes, all under the curve's
// name. The flat curves map additionally gets the point and level curves the engines read.
CurveSet curves_from_sound(const json& curves) {
  CurveSet set;
  if (!curves.is_object()) return set;
  for (auto it = curves.begin(); it != curves.end(); ++it) {
    const json& curve = *it;
    if (const json* pts = entry(curve, "pts")) {
      // A curve with "pts" is a point curve or nothing, whatever else it holds.
      if (!pts->is_array()) continue;
      std::vector<helvix::ShapePoint> points;
      for (const json& p : *pts)
        if (auto point = curve_point_read(p)) points.push_back(*point);
      // Bad points have already been left out, so this counts the usable ones; a single point
      // makes no curve.
      if (points.size() < 2) continue;
      std::vector<float> flat;
      flat.reserve(points.size() * 3);
      // Three floats per point, in order: (0, 0) and (1, 1, bend 0.5) become 0, 0, 0, 1, 1, 0.5.
      for (const helvix::ShapePoint& p : points) flat.insert(flat.end(), {p.x, p.y, p.bend});
      if (engine_curve(it.key()) && !spectrum_curve(it.key())) set.curves.emplace(it.key(), std::move(flat));
      set.shapes.drawn.emplace(it.key(), std::move(points));
      continue;
    }
    // Unlike "pts", an "st" that is not an array does not end the matter: the curve may still be
    // read from "a" below.
    if (const json* st = entry(curve, "st"); st != nullptr && st->is_array()) {
      helvix::StageEnvelope env;
      for (const json& s : *st)
        if (auto stage = curve_stage_read(s)) env.stages.push_back(*stage);
      if (env.stages.empty()) continue;
      // Gives nothing for a missing, fractional or negative index, and holds very large ones at
      // UINT32_MAX so they cannot wrap to a small stage number.
      const auto index = [](const json* v) -> std::optional<std::uint32_t> {
        if (v == nullptr || !whole(*v) || whole_value(*v) < 0) return std::nullopt;
        return static_cast<std::uint32_t>(std::min<std::int64_t>(whole_value(*v), UINT32_MAX));
      };
      // The peak falls back to stage 0, but the sustain stays empty when absent, which keeps "no
      // sustain" distinct from "sustain at stage 0". A loop is set only when both of its ends are
      // valid.
      env.pk = index(entry(curve, "pk")).value_or(0);
      env.sus = index(entry(curve, "sus"));
      if (const json* loop = entry(curve, "loop"); loop != nullptr && loop->is_array() && loop->size() >= 2) {
        const auto from = index(&(*loop)[0]);
        const auto to = index(&(*loop)[1]);
        if (from && to) env.loop = std::pair{*from, *to};
      }
      set.shapes.envelopes.emplace(it.key(), std::move(env));
      continue;
    }
    if (const json* a = entry(curve, "a"); a != nullptr && a->is_array()) {
      std::vector<float> values;
      for (const json& v : *a)
        if (finite_number(v)) values.push_back(v.get<float>());
      // Copied here because the next statement may move the values away; the two must stay in this
      // order.
      if (!values.empty()) set.amplitudes.emplace(it.key(), values);
      if (!values.empty() && engine_curve(it.key()) && spectrum_curve(it.key()))
        set.curves.emplace(it.key(), std::move(values));
    }
  }
  return set;
}

PartSlots pattern_slots_from_steps(const json& steps, std::string_view owner) {
  PartSlots slots;
  slots.fill(helvix::pattern_slot_default());
  const json* slot_list = entry(steps, owner);
  if (slot_list != nullptr) slot_list = entry(*slot_list, "slots");
  if (slot_list == nullptr || !slot_list->is_array()) return slots;
  const std::size_t n = std::min(slot_list->size(), helvix::kPatternSlots);
  for (std::size_t i = 0; i < n; ++i) {
    const json& object = (*slot_list)[i];
    // An empty or non-object entry still takes up its position, so later slots keep their numbers
    // and this one keeps the default.
    if (!object.is_object() || object.empty()) continue;
    slots[i] = read_slot(object);
  }
  return slots;
}

std::uint16_t scale_mask_from_sound(const json& scale) {
  if (!scale.is_array() || scale.empty()) return 0;
  std::uint16_t mask = 0;
  // The list counts as flags only if every element is a boolean. [true, false, true] sets bits 0
  // and 2, giving 5, and [0, 2, 4] gives 1 + 4 + 16 = 21. In a mixed list the booleans are ignored
  // and only the note numbers count.
  const bool flags = std::all_of(scale.begin(), scale.end(), [](const json& v) { return v.is_boolean(); });
  if (flags) {
    for (std::size_t i = 0; i < std::min<std::size_t>(scale.size(), 12); ++i)
      if (scale[i].get<bool>()) mask |= static_cast<std::uint16_t>(1u << i);
    return mask;
  }
  for (const json& v : scale)
    if (whole(v) && whole_value(v) >= 0 && whole_value(v) < 12) mask |= static_cast<std::uint16_t>(1u << whole_value(v));
  return mask;
}

// Absent entries are replaced by a shared null value, which each reader answers with its empty or
// default result, so a Sound with none of them still loads.
SoundLoad vesk58_load_patterns(const json& sound) {
  static const json kNull;
  SoundLoad load;
  const json* curves = entry(sound, "curves");
  auto set = std::make_shared<CurveSet>(curves_from_sound(curves != nullptr ? *curves : kNull));
  load.document = std::make_shared<const json>(vesk58_doc_upgrade(sound));
  const json* steps = entry(sound, "steps");
  load.a_slots = pattern_slots_from_steps(steps != nullptr ? *steps : kNull, "a.pat");
  load.b_slots = pattern_slots_from_steps(steps != nullptr ? *steps : kNull, "b.pat");
  const json* scale = entry(sound, "scale");
  load.scale = scale_mask_from_sound(scale != nullptr ? *scale : kNull);
  load.has_curves = !set->amplitudes.empty() || !set->shapes.drawn.empty() || !set->shapes.envelopes.empty();
  for (int p = 0; p < 2; ++p) {
    const auto it = set->shapes.drawn.find(p == 0 ? "a.amp.vel" : "b.amp.vel");
    // This points into the curve set itself. It stays valid because load.curves owns that set, and
    // moving the shared pointer below does not move the set. Copies of the load share the same
    // set, so their pointers hold too.
    load.velocity[p] = it == set->shapes.drawn.end() ? nullptr : &it->second;
  }
  load.curves = std::move(set);
  return load;
}

std::pair<PartMaterialsRef, PartMaterialsRef> empty_part_materials_pair() {
  return {std::make_shared<const PartMaterials>(), std::make_shared<const PartMaterials>()};
}

// Works in two steps, record id to hash and then target to hash. A record "m1" with hash H and an
// assignment of "conv1" to "m1" give "conv1" to H. Targets that name an unknown id are dropped.
MaterialAssignments material_assignments(const json& sound) {
  std::map<std::string, helvix::MaterialHash, std::less<>> ids;
  if (const json* list = entry(sound, "materials"); list != nullptr && list->is_array()) {
    for (const json& record : *list) {
      const json* id = entry(record, "id");
      const json* hash = entry(record, "hash");
      if (id == nullptr || hash == nullptr || !id->is_string() || !hash->is_string()) continue;
      // A later record with the same id replaces the earlier one, but only if its hash parses.
      if (auto parsed = helvix::parse_material_id(hash->get_ref<const std::string&>()))
        ids.insert_or_assign(id->get<std::string>(), *parsed);
    }
  }
  MaterialAssignments out;
  if (const json* assign = entry(sound, "assign"); assign != nullptr && assign->is_object()) {
    for (auto it = assign->begin(); it != assign->end(); ++it) {
      if (!it->is_string()) continue;
      const auto found = ids.find(it->get_ref<const std::string&>());
      if (found != ids.end()) out.emplace(it.key(), found->second);
    }
  }
  return out;
}

MaterialLoad vesk58_load_materials(const json* sound) {
  MaterialLoad load;
  // Read first: a material that arrives while the sets are built shows as a newer generation.
  load.generation = material_generation();
  if (sound == nullptr) {
    std::tie(load.a_materials, load.b_materials) = empty_part_materials_pair();
    return load;
  }
  const MaterialAssignments assignments = material_assignments(*sound);
  const MaterialRegistry& registry = material_registry();
  load.a_materials = vesk58_part_materials(assignments, registry, "a");
  load.b_materials = vesk58_part_materials(assignments, registry, "b");
  load.conv1 = assigned_material("conv1", assignments, registry);
  // Judged from the assignments alone, whether or not the registry holds the materials they name.
  load.has_assignments = !assignments.empty();
  return load;
}

// Returns only differences, compared exactly, so an empty result means the morph leaves the
// present controls as they are.
std::vector<std::pair<std::string, double>> xy_morph_controls(const json& sound, const ControlValues& values, double x,
                                                              double y) {
  published_param_list();  // the voice's own controls join the rows a state covers
  const SoundView view = sound_view_from_controls(values, sound);
  const helvix::SoundSnapshot current = helvix::sound_state_snapshot(view);
  const helvix::SoundSnapshot base = helvix::read_state_row(variation_base(view));
  const json* variations = entry(sound, "variations");
  const json morph_variations = variations != nullptr && variations->is_array() ? *variations : json::array();
  const helvix::MorphResult morphed =
      helvix::xy_morph(current, base, morph_variations, helvix::xy_corners(view), x, y);

  std::vector<std::pair<std::string, double>> out;
  for (const auto& [key, value] : morphed.state.params) {
    const auto it = current.params.find(key);
    // A parameter the current state lacks counts as changed. Keys that match no control are
    // dropped by sound_param_to_control.
    if (it != current.params.end() && it->second == value) continue;
    if (auto pair = sound_param_to_control(key, value)) out.push_back(std::move(*pair));
  }
  json routes = json::array();
  for (const auto& [slot, route] : morphed.state.routes) routes.push_back(route);
  // This map covers all route slots, with zeros for those the morphed state does not use, so a
  // route the morph removes comes out as changes to 0. A control missing from values counts as 0.
  for (const auto& [name, value] : route_controls_from_routes(routes)) {
    const auto it = values.find(name);
    const double now = it == values.end() ? 0.0 : it->second;
    if (now != value) out.emplace_back(name, value);
  }
  return out;
}

}  // namespace vesk::engine::vesk58
