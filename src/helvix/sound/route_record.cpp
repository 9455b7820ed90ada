/*
 * Turns the JSON form of a modulation route into a Route and back, and decides whether its sources
 * and destination are acceptable. Reading takes two stages: read_route judges the form of each
 * member, then check_route_ends looks at the named ends against a parameter source and clamps the
 * smoothing times and the via amount. Both refuse a route by returning nothing, and only the
 * second writes load notes. route_to_json writes the same member names and word forms that
 * read_route takes.
 */
#include "helvix/sound/route_record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/scalar_math.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// The position of a name is its curve number, so the order must stay in step with the route_curve
// constants: "exp" at index 1 is kExp.
constexpr std::array<std::string_view, 8> kCurveNames = {"linear", "exp", "log", "s", "invs", "steps4", "steps8", "drawn"};

// An optional text member: absent or null gives none; text gives it; anything else fails.
bool read_optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  // Here out is left as it was, so the caller's field keeps its empty default and the read still
  // counts as a success.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::uint8_t curve_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kCurveNames.size(); ++i) {
    if (kCurveNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return route_curve::kUnknown;
}

std::string_view curve_name(std::uint8_t curve) noexcept {
  // Any number past the list, kUnknown included, is written as "linear", so the index never leaves
  // the array.
  return curve < kCurveNames.size() ? kCurveNames[curve] : kCurveNames[0];
}

std::optional<Route> read_route(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Route route;
  const auto slot_it = value.find("slot");
  if (slot_it == value.end()) return std::nullopt;
  const auto slot = sound_whole_number(*slot_it);
  // The range is tested before the narrowing below, where 257 would turn into slot 1. A float such
  // as 3.0 is taken as 3.
  if (!slot || *slot < 1 || *slot > 64) return std::nullopt;
  route.slot = static_cast<std::uint8_t>(*slot);
  const auto src = value.find("src");
  const auto dst = value.find("dst");
  if (src == value.end() || !src->is_string() || dst == value.end() || !dst->is_string()) return std::nullopt;
  route.src = src->get<std::string>();
  route.dst = dst->get<std::string>();
  // A "pol", "curve" or "mode" that is not text keeps its default, but a text outside the known
  // words refuses the whole route. The other optional members are stricter: only absence or null
  // keeps their default.
  if (const auto pol = value.find("pol"); pol != value.end() && pol->is_string()) {
    const std::string& text = pol->get_ref<const std::string&>();
    if (text != "uni" && text != "bi") return std::nullopt;
    route.bipolar = text == "bi";
  }
  if (const auto curve = value.find("curve"); curve != value.end() && curve->is_string()) {
    route.curve = curve_from_name(curve->get_ref<const std::string&>());
    if (route.curve == route_curve::kUnknown) return std::nullopt;
  }
  if (const auto smooth = value.find("smooth"); smooth != value.end() && !smooth->is_null()) {
    if (!smooth->is_array() || smooth->size() != 2) return std::nullopt;
    for (const json& v : *smooth) {
      // Only finiteness is asked for here; the limits of 0 to 2 and 0 to 1 are applied later by
      // check_route_ends.
      if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
    }
    route.smooth_rise = f32_from_read_double((*smooth)[0].get<double>());
    route.smooth_fall = f32_from_read_double((*smooth)[1].get<double>());
  }
  if (!read_optional_text(value, "via", route.via) || !read_optional_text(value, "srcB", route.src_b)) return std::nullopt;
  if (const auto via_amount = value.find("viaAmt"); via_amount != value.end() && !via_amount->is_null()) {
    if (!via_amount->is_number() || !std::isfinite(via_amount->get<double>())) return std::nullopt;
    route.via_amount = f32_from_read_double(via_amount->get<double>());
  }
  if (const auto mute = value.find("mute"); mute != value.end() && !mute->is_null()) {
    if (!mute->is_boolean()) return std::nullopt;
    route.mute = mute->get<bool>();
  }
  if (const auto mode = value.find("mode"); mode != value.end() && mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    if (text != "add" && text != "morph") return std::nullopt;
    route.morph = text == "morph";
  }
  return route;
}

std::optional<Route> check_route_ends(Route route, const ParamSource& controls, LoadNotes& notes) {
  if (route.slot < 1 || route.slot > 64) return std::nullopt;
  if (!is_mod_source(route.src)) return std::nullopt;
  // The check returns a failure when it refuses, so a filled result is the bad case.
  if (check_route_destination(route.dst, controls)) return std::nullopt;
  if (!route.morph) {
    // An additive route has no second source, so one found in the file is dropped without a note;
    // a morph route must have a valid one.
    route.src_b.reset();
  } else if (!route.src_b || !is_mod_source(*route.src_b)) {
    return std::nullopt;
  }
  if (route.via && !is_mod_source(*route.via)) return std::nullopt;
  const float rise = clampf(route.smooth_rise, 0.0f, 2.0f);
  const float fall = clampf(route.smooth_fall, 0.0f, 2.0f);
  const float via_amount = clampf(route.via_amount, 0.0f, 1.0f);
  // The clamped values are compared with the originals before these are overwritten, and one note
  // covers all three. In slot 5, a rise of 3 becomes 2 and leaves the note "route 5".
  if (rise != route.smooth_rise || fall != route.smooth_fall || via_amount != route.via_amount) {
    notes.push_back({LoadNoteKind::Adjusted, fmt::format("route {}", route.slot)});
  }
  route.smooth_rise = rise;
  route.smooth_fall = fall;
  route.via_amount = via_amount;
  return route;
}

std::optional<DestinationFailure> check_route_destination(std::string_view key, const ParamSource& controls) {
  // A row in the source decides first; resolve_control is asked only about keys that have none,
  // such as those of drawn points.
  if (const ParamIndex found = sound_find_control(controls, key)) {
    if (controls.flags(found.index) & ParamFlag::NOT_DESTINATION) {
      return DestinationFailure{"not-a-destination", fmt::format("{} cannot be modulated (a structural or set-up control)", key)};
    }
    return std::nullopt;
  }
  if (resolve_control(key)) return std::nullopt;
  return DestinationFailure{"unknown-destination", fmt::format("{} is not a control or a drawn point", key)};
}

json f32_json_number(float x) {
  // JSON has no form for infinity or NaN, so 0 is written in their place.
  if (!std::isfinite(x)) return json(std::uint64_t{0});
  // Whole values below ten million become integers, so 2.0f is written 2. Negative ones need the
  // signed type, and -0.0f, not being below zero, is written as plain 0.
  if (std::trunc(x) == x && std::fabs(x) < 10000000.0f) {
    if (x < 0.0f) return json(static_cast<std::int64_t>(x));
    return json(static_cast<std::uint64_t>(x));
  }
  return json(f32_as_read_double(x));  // the float's shortest text as a double: 0.1f is written 0.1
}

json route_to_json(const Route& route) {
  json out = json::object();
  out["slot"] = static_cast<std::uint64_t>(route.slot);
  out["src"] = route.src;
  // A missing second source is left out while a missing "via" is written as null; read_route takes
  // both as none.
  if (route.src_b) out["srcB"] = *route.src_b;
  out["dst"] = route.dst;
  out["pol"] = route.bipolar ? "bi" : "uni";
  out["curve"] = std::string(curve_name(route.curve));
  out["smooth"] = json::array({f32_json_number(route.smooth_rise), f32_json_number(route.smooth_fall)});
  out["via"] = route.via ? json(*route.via) : json(nullptr);
  out["viaAmt"] = f32_json_number(route.via_amount);
  out["mute"] = route.mute;
  out["mode"] = route.morph ? "morph" : "add";
  return out;
}

}  // namespace vesk::helvix
