// route.add, route.set and route.remove, with the reading of route fields from a request.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/number_text.h"
#include "helvix/cmd/command_support.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

namespace {

// Turns requests to add, change or remove a modulation route into change rows, without changing
// the Sound passed in. The apply functions check the request, build a journal entry, edit a copy
// and give both Sounds to difference_row. A route has its record in the route list and its depth
// in the parameter depth_key(slot), so an edit must keep the two in step. Removing a drawn point
// or stage also repairs the routes that aim at it or behind it. route_describe later builds the
// label from the stored entry alone.
CommandError unknown_source(std::string message) {
  return CommandError::route_check(command_error_kind::kUnknownSource, std::move(message));
}

// The number of points (or stages) a curve of the Sound holds: the length of its list, else 0
// points or 4 stages.
std::size_t drawn_count(const json* curves, const std::string& curve, bool point) {
  // A curve with no stored list still has a size: as stages it counts 4, so routes to stages 1 to
  // 4 are accepted, while as points it counts 0 and takes none.
  const std::size_t fallback = point ? 0 : 4;
  const json* entry = curves != nullptr ? member(*curves, curve) : nullptr;
  const json* list = entry != nullptr ? member(*entry, point ? "pts" : "st") : nullptr;
  return list != nullptr && list->is_array() ? list->size() : fallback;
}

CommandError no_such_point(const DrawnPoint& p) {
  return CommandError::not_found(
      fmt::format("{} has no {} {}", source_display_name(p.curve), p.point ? "point" : "stage", p.number));
}

// The is_string test must come first, because get_ref throws on a value of another type.
bool is_source_text(const json& v) { return v.is_string() && is_mod_source(v.get_ref<const std::string&>()); }

}  // namespace

// Gives the polarity of a new route whose request names none; true is bipolar. The source is
// looked at first, by prefix or exact name, then the destination. A destination that is neither a
// drawn point or stage nor a known control gives false.
bool route_default_pol(std::string_view src, std::string_view dst, const ParamSource& source) {
  if (src.rfind("mac.", 0) == 0 || src == "perf.pitchbend" || src == "perf.mpepitch" || src == "xy.x" || src == "xy.y")
    return true;
  // Drawn points and stages are settled here and never reach the range test. Only the y of a point
  // is bipolar.
  if (const auto point = resolve_control(dst)) return point->point && point->letter == 'y';
  if (const ParamIndex found = sound_find_control(source, dst)) {
    double min = source.range(found.index).min;
    double max = source.range(found.index).max;
    const HelvixParamTable& table = helvix_param_table();
    // The table's range replaces the source's range only when both hold the same key at this
    // index; without that test the index could read the range of another control.
    if (found.index < table.count() && table.row(found.index).key == source.key(found.index)) {
      min = table.row(found.index).min;
      max = table.row(found.index).max;
    }
    // Bipolar when zero lies inside the range and the range is centred on it to within 5% of its
    // width. A range of -1 to 1 passes (0 < 0.1); -12 to 24 fails, as 12 is not below 1.8.
    return min < 0.0 && max > 0.0 && std::fabs(max + min) < (max - min) * 0.05;
  }
  return false;
}

namespace {

// A route read from a request: each field checked in turn, kept from the existing route (or the
// default of a new one) when it is not given.
CommandResult<Route> read_route_edit(const json& params, int slot, const Route* existing, const SoundRecord& body,
                                     const ParamSource& source) {
  // Starting from the existing record makes route.set a partial edit. The first bad field ends the
  // read, and since only this local route has been written, nothing needs undoing.
  Route route = existing != nullptr ? *existing : Route{};
  route.slot = static_cast<std::uint8_t>(slot);
  // Null counts as not given: a new route is refused, an existing one keeps its text. The first
  // letter of the key picks the member to write, so another key starting with s would overwrite
  // src.
  for (const char* key : {"src", "dst"}) {
    const json* v = field(params, key);
    if (v == nullptr || v->is_null()) {
      if (existing == nullptr) return invalid(fmt::format("{} is required", key));
      continue;
    }
    if (!v->is_string()) return invalid(fmt::format("{} is text", key));
    (key[0] == 's' ? route.src : route.dst) = v->get<std::string>();
  }
  // Source and destination are checked even when kept from the existing route, so changing only
  // the curve of a route is refused if its stored ends no longer pass.
  if (!is_mod_source(route.src)) return unknown_source(fmt::format("{} is not one of the 55 sources", route.src));
  if (auto failure = check_route_destination(route.dst, source)) return CommandError::route_check(failure->kind, failure->message);
  if (const auto point = resolve_control(route.dst)) {
    // Numbers count from 1, so one equal to the count is the last that passes: with 4 stages,
    // stage 4 is accepted and stage 5 refused.
    if (point->number > drawn_count(sound_member(body, "curves"), point->curve, point->point)) return no_such_point(*point);
  }
  if (const json* pol = field(params, "pol"); pol != nullptr && !pol->is_null()) {
    if (!pol->is_string() || (*pol != "bi" && *pol != "uni")) return invalid("pol is uni or bi");
    route.bipolar = *pol == "bi";
  } else if (existing == nullptr) {
    // Needs the final src and dst, so it must follow their loop. When route.set changes either
    // without giving pol, the old polarity stays.
    route.bipolar = route_default_pol(route.src, route.dst, source);
  }
  if (const json* curve = field(params, "curve"); curve != nullptr && !curve->is_null()) {
    if (!curve->is_string()) return invalid("curve is text");
    const std::uint8_t n = curve_from_name(curve->get_ref<const std::string&>());
    if (n == route_curve::kUnknown) return invalid(fmt::format("{} is not a curve", curve->get_ref<const std::string&>()));
    route.curve = n;
  }
  if (const json* smooth = field(params, "smooth"); smooth != nullptr && !smooth->is_null()) {
    // The flag also guards the loop, so a value that is not a two-element array is never indexed.
    // NaN fails the range test because its comparisons are false.
    bool ok = smooth->is_array() && smooth->size() == 2;
    for (std::size_t i = 0; ok && i < 2; ++i) {
      const json& v = (*smooth)[i];
      ok = v.is_number() && v.get<double>() >= 0.0 && v.get<double>() <= 2.0;
    }
    if (!ok) return invalid("smooth is [rise, fall] in seconds, 0 to 2");
    route.smooth_rise = f32_from_read_double((*smooth)[0].get<double>());
    route.smooth_fall = f32_from_read_double((*smooth)[1].get<double>());
  }
  // For via, and for srcB further down, null clears the field, whereas in the fields above null
  // means not given. Leaving the key out keeps the stored value.
  if (const json* via = field(params, "via")) {
    if (via->is_null()) {
      route.via.reset();
    } else if (is_source_text(*via)) {
      route.via = via->get<std::string>();
    } else {
      return unknown_source("via is a source id or null");
    }
  }
  if (const json* amount = field(params, "viaAmt"); amount != nullptr && !amount->is_null()) {
    // The range test is a negated pass, so NaN is refused; testing for below 0 or above 1 would
    // let it through.
    if (!amount->is_number() || !(amount->get<double>() >= 0.0 && amount->get<double>() <= 1.0))
      return invalid("viaAmt is 0 to 1");
    route.via_amount = f32_from_read_double(amount->get<double>());
  }
  if (const json* mute = field(params, "mute"); mute != nullptr && !mute->is_null()) {
    if (!mute->is_boolean()) return invalid("mute is true or false");
    route.mute = mute->get<bool>();
  }
  if (const json* mode = field(params, "mode"); mode != nullptr && !mode->is_null()) {
    if (!mode->is_string() || (*mode != "add" && *mode != "morph")) return invalid("mode is add or morph");
    route.morph = *mode == "morph";
  }
  if (const json* src_b = field(params, "srcB")) {
    if (src_b->is_null()) {
      route.src_b.reset();
    } else if (is_source_text(*src_b)) {
      route.src_b = src_b->get<std::string>();
    } else {
      return unknown_source("srcB is a source id");
    }
  }
  // Judges the final mode and srcB together, so it must come after both are read. A route that is
  // not morph loses its second source, even one given in the same request, and a later switch to
  // morph has to name srcB again.
  if (!route.morph) {
    route.src_b.reset();
  } else if (!route.src_b) {
    return invalid("a Morph route names its second source srcB");
  }
  return route;
}

// The caller has three outcomes to tell apart: a refusal, an empty optional when amount is missing
// or null, and a depth. route.add refuses the empty one; route.set then leaves the depth alone.
CommandResult<std::optional<double>> read_route_amount(const json& params, int slot, const ParamSource& source) {
  const json* amount = field(params, "amount");
  if (amount == nullptr || amount->is_null()) return std::optional<double>{};
  if (!amount->is_number()) return invalid("amount is a number");
  double x = amount->get<double>();
  if (const ParamIndex found = sound_find_control(source, depth_key(slot))) x = settle_control_value(source, found.index, x);
  return std::optional<double>{x};
}

// Source names are copied in at edit time, so the label keeps the Macro name of that moment after
// a rename. The keys must match those route_describe reads, and an inner "what" must not be added,
// since it marks a removed point or stage there.
json route_journal_entry(std::string_view verb, const Route& route, const SoundRecord& body, const ParamSource& source,
                         double amount) {
  std::string src_name = mod_source_name(route.src);
  if (route.src.rfind("mac.", 0) == 0 || route.src.rfind("xy.", 0) == 0) {
    if (const json* macros = sound_member(body, "macros")) {
      if (const json* name = member(*macros, route.src); name != nullptr && name->is_string()) src_name = name->get<std::string>();
    }
  }
  // JSON has no NaN or infinity, so a depth that is not finite is stored as null, which
  // route_describe reads as 0.
  return json{{"verb", verb},
              {"slot", static_cast<std::uint64_t>(route.slot)},
              {"src", route.src},
              {"src_name", src_name},
              {"dst", route.dst},
              {"amount", std::isfinite(amount) ? json(amount) : json(nullptr)},
              {"layered", layer_b_on(body, source)}};
}

// Takes out what the slot held and appends the new record, so adding and changing share one path
// and the slot does not end up with two records. Writing the depth parameter is left to the
// caller.
void put_route(SoundRecord& copy, const Route& route) {
  json list = routes_without_slots(routes_list(copy), {route.slot});
  list.push_back(route_to_json(route));
  store_routes(copy, std::move(list));
}

// "slot" of route.set and route.remove.
CommandResult<int> existing_slot(const json& params) {
  const json* slot = field(params, "slot");
  if (slot == nullptr || !slot->is_number()) return invalid("slot is required (a number)");
  const auto n = whole_in(*slot, 1, 64);
  if (!n) return invalid("slot is 1 to 64");
  return static_cast<int>(*n);
}

// The result points into the caller's vector, which must outlive it.
const Route* route_in_slot(const std::vector<Route>& records, int slot) {
  for (const Route& r : records) {
    if (r.slot == slot) return &r;
  }
  return nullptr;
}

// A route record aims at point (or stage) N of curve C, whatever its field letter.
bool aims_at(const Route& route, const std::string& curve, bool point, std::optional<std::uint32_t> number) {
  const auto target = resolve_control(route.dst);
  return target && target->curve == curve && target->point == point && (!number || target->number == *number);
}

// Removes point or stage n, counted from 1, then repairs what refers to it: first the envelope's
// markers, then the routes. All refusals come before the first write to copy, so an error leaves
// it unchanged.
std::optional<CommandError> drop_drawn_point(SoundRecord& copy, const std::string& curve, bool point, std::uint32_t n,
                                             const ParamSource& source) {
  const std::string_view word = point ? "point" : "stage";
  const json* curves = sound_member(copy, "curves");
  const std::size_t count = drawn_count(curves, curve, point);
  if (n > count) return CommandError::not_found(fmt::format("{} has no {} {}", source_display_name(curve), word, n));
  const std::size_t minimum = point ? 2 : 1;
  if (count <= minimum) {
    return CommandError::limit(
        fmt::format("{} keeps at least {} {}", source_display_name(curve), minimum, point ? "points" : "stage"));
  }
  const json* entry = curves != nullptr ? member(*curves, curve) : nullptr;
  const json* stored = entry != nullptr ? member(*entry, point ? "pts" : "st") : nullptr;
  // An envelope with no stored list counts as 4 stages and passes the tests above, yet has nothing
  // to erase; it is refused here.
  if (entry == nullptr || !entry->is_object() || stored == nullptr || !stored->is_array())
    return CommandError::not_found(fmt::format("{} has no stored list to remove from", source_display_name(curve)));
  json edited = *entry;
  json& list = edited[point ? "pts" : "st"];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (!point) {
    // Stage markers are 0-based stage indices and follow the removed stage; whole-number markers
    // are written back as whole numbers. A marker on the removed last stage moves to the new last
    // one: left past the end, it would name no stage and the envelope would not read back.
    const auto last = static_cast<std::int64_t>(count) - 2;
    // n counts from 1 and v from 0, so v >= n means a stage behind the removed one. Removing stage
    // 2 of 4 turns marker 3 into 2 and leaves marker 1, which now names the stage that moved up.
    // Removing stage 4 turns marker 3 into 2 through the clamp.
    const auto lowered = [n, last](std::int64_t v) {
      return std::clamp<std::int64_t>(v >= static_cast<std::int64_t>(n) ? v - 1 : v, 0, last);
    };
    const auto number = [](std::int64_t v) { return v < 0 ? json(v) : json(static_cast<std::uint64_t>(v)); };
    for (const char* marker : {"pk", "sus"}) {
      const auto it = edited.find(marker);
      if (it == edited.end()) continue;
      if (const auto v = sound_whole_number(*it)) *it = number(lowered(*v));
    }
    if (const auto loop = edited.find("loop"); loop != edited.end() && loop->is_array() && loop->size() == 2) {
      const auto w = sound_whole_number((*loop)[0]);
      const auto x = sound_whole_number((*loop)[1]);
      if (w && x) {
        const auto down = [n, last](std::int64_t v) { return std::min(v >= static_cast<std::int64_t>(n) ? v - 1 : v, last); };
        const std::int64_t nw = down(*w);
        const std::int64_t nx = down(*x);
        // The loop survives only while its ends differ and stay in order. With stage 2 of 4
        // removed, [1, 3] becomes [1, 2], but [1, 2] becomes [1, 1] and is dropped.
        if (nw < nx) {
          *loop = json::array({number(nw), number(nx)});
        } else {
          edited.erase(loop);
        }
      }
    }
  }
  set_member_entry(copy, "curves", curve, std::move(edited));
  json next = json::array();
  for (const json& object : routes_list(copy)) {
    const auto route = read_route(object);
    const auto target = route ? resolve_control(route->dst) : std::nullopt;
    // Records that cannot be read, aim elsewhere or aim before the removed point are kept as they
    // are, since their numbers do not move.
    if (!target || target->curve != curve || target->point != point || target->number < n) {
      next.push_back(object);
    } else if (target->number == n) {
      const int slot = route_slot_of(object);
      if (slot != 0) {
        // The route goes with its point, so the slot's depth returns to its default and its side
        // data is dropped; otherwise the slot would keep values of a route that is gone.
        copy.params[depth_key(slot)] = key_default(source, depth_key(slot));
        drop_route_side_data(copy, slot);
      }
    } else {
      json moved = object;
      // What lay behind the removed point moved down by one, and the destination follows: with
      // point 3 gone, pt5y becomes pt4y and still means the same point. Editing the raw object
      // keeps its other members.
      moved["dst"] = fmt::format("{}.{}{}{}", curve, point ? "pt" : "st", target->number - 1, target->letter);
      next.push_back(std::move(moved));
    }
  }
  store_routes(copy, std::move(next));
  return std::nullopt;
}

}  // namespace

ApplyResult route_add_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  int slot = 0;
  const std::array<bool, 65> used = used_route_slots(body);
  if (const json* given = field(params, "slot"); given != nullptr && !given->is_null()) {
    if (!given->is_number()) return invalid("slot is a number");
    const auto n = whole_in(*given, 1, 64);
    if (!n) return invalid("slot is 1 to 64");
    slot = static_cast<int>(*n);
    if (used[static_cast<std::size_t>(slot)]) return CommandError::taken(fmt::format("route slot {} is taken", slot));
  } else {
    // With no slot given, the first free one is used. The empty test must come before front(),
    // which is undefined on an empty vector.
    const std::vector<int> free = route_slot_free(body, source);
    if (free.empty()) return CommandError::limit("all 64 routes are used");
    slot = free.front();
  }
  auto route = read_route_edit(params, slot, nullptr, body, source);
  if (!route) return std::move(route).error();
  auto amount = read_route_amount(params, slot, source);
  if (!amount) return std::move(amount).error();
  // The refusal was handled above; this tests the inner optional, which is empty when no depth was
  // given.
  if (!*amount) return invalid("amount is required (a number from -1 to 1)");
  json what = route_journal_entry("Added", *route, body, source, **amount);
  SoundRecord copy = edited_copy(body);
  put_route(copy, *route);
  copy.params[depth_key(slot)] = **amount;
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

ApplyResult route_set_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto slot = existing_slot(params);
  if (!slot) return std::move(slot).error();
  const std::vector<Route> records = sound_route_records(body);
  const Route* existing = route_in_slot(records, *slot);
  if (existing == nullptr) return CommandError::not_found(fmt::format("route slot {} is empty", *slot));
  auto route = read_route_edit(params, *slot, existing, body, source);
  if (!route) return std::move(route).error();
  auto amount = read_route_amount(params, *slot, source);
  if (!amount) return std::move(amount).error();
  // Without a new amount the label shows the depth the Sound has now, and the depth parameter is
  // not written below.
  const double shown = *amount ? **amount : sound_param_value(body, source, depth_key(*slot));
  std::string_view verb = "Changed";
  // A mute change takes precedence over the other verbs. The polarity verb needs an unchanged
  // source and destination, so a request that gives both pol and a new dst reads as Changed.
  if (route->mute != existing->mute) {
    verb = route->mute ? "Muted" : "Unmuted";
  } else if (route->bipolar != existing->bipolar && route->src == existing->src && route->dst == existing->dst) {
    verb = "Flipped polarity of";
  }
  json what = route_journal_entry(verb, *route, body, source, shown);
  SoundRecord copy = edited_copy(body);
  put_route(copy, *route);
  if (*amount) copy.params[depth_key(*slot)] = **amount;
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

ApplyResult route_remove_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  const json* point_text = field(params, "point");
  const json* stage_text = field(params, "stage");
  // A text point or stage selects removal from a curve, and slot is then ignored. If both are
  // text, point wins; if neither is, the route is removed by slot.
  const bool by_point = point_text != nullptr && point_text->is_string();
  const bool by_stage = !by_point && stage_text != nullptr && stage_text->is_string();
  if (by_point || by_stage) {
    const std::string given = (by_point ? point_text : stage_text)->get<std::string>();
    const std::string_view word = by_point ? "point" : "stage";
    // The request names a point or stage without a field letter, so one is added to form a
    // destination: x for a point, t for a stage. The kind test then turns down a stage given as a
    // point, and the reverse.
    const auto target = resolve_control(given + (by_point ? "x" : "t"));
    if (!target || target->point != by_point) return invalid(fmt::format("{} is not a drawn {}", given, word));
    std::size_t count = 0;
    // Counted before the edit, because drop_drawn_point renumbers the routes behind; afterwards
    // this number would match those of the next point.
    for (const Route& r : sound_route_records(body)) count += aims_at(r, target->curve, by_point, target->number) ? 1 : 0;
    json what{{"verb", "Removed"},
              {"what", word},
              {"owner", target->curve},
              {"k", target->number},
              {"routes", count},
              {"layered", layer_b_on(body, source)}};
    SoundRecord copy = edited_copy(body);
    if (auto failure = drop_drawn_point(copy, target->curve, by_point, target->number, source)) return std::move(*failure);
    return difference_row(body, copy, true, json{{"what", std::move(what)}});
  }
  auto slot = existing_slot(params);
  if (!slot) return std::move(slot).error();
  const std::vector<Route> records = sound_route_records(body);
  const Route* existing = route_in_slot(records, *slot);
  if (existing == nullptr) return CommandError::not_found(fmt::format("route slot {} is empty", *slot));
  json what = route_journal_entry("Removed", *existing, body, source, sound_param_value(body, source, depth_key(*slot)));
  SoundRecord copy = edited_copy(body);
  // Removal clears the side data, the list record and the depth, the same three things
  // drop_drawn_point clears for a route that loses its target.
  drop_route_side_data(copy, *slot);
  store_routes(copy, routes_without_slots(routes_list(copy), {*slot}));
  copy.params[depth_key(*slot)] = key_default(source, depth_key(*slot));
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string route_describe(const ChangeRow& row, const ParamSource&) {
  const json* found = member(row, "what");
  const json what = found != nullptr && found->is_object() ? *found : json::object();
  const auto text = [&](const char* key, std::string_view fallback) {
    const json* v = member(what, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
  };
  const std::string verb = text("verb", "Changed");
  const json* layered_v = member(what, "layered");
  const bool layered = layered_v != nullptr && layered_v->is_boolean() && layered_v->get<bool>();
  // An inner "what" marks a removed point or stage. With k 3 and routes 2 the line ends in "point
  // 3 and 2 routes"; with routes 0 the last part is left out.
  if (const json* kind = member(what, "what"); kind != nullptr && kind->is_string()) {
    const json* k = member(what, "k");
    const std::int64_t number = k != nullptr ? whole_in(*k, 0, INT64_MAX).value_or(0) : 0;
    const json* routes = member(what, "routes");
    const std::int64_t count = routes != nullptr ? whole_in(*routes, 0, INT64_MAX).value_or(0) : 0;
    const std::string phrase = count == 0 ? std::string() : fmt::format(" and {} route{}", count, count == 1 ? "" : "s");
    return fmt::format("{} {} {} {}{}", verb, source_display_name(text("owner", "")), kind->get<std::string>(), number,
                       phrase);
  }
  const std::string dst = text("dst", "?");
  const json* amount = member(what, "amount");
  const double depth = amount != nullptr && amount->is_number() ? amount->get<double>() : 0.0;
  return fmt::format("{} {} → {}, {}", verb, text("src_name", "?"), control_display_name(dst, layered),
                     sound_unit_text(dst, depth));
}

}  // namespace vesk::helvix::cmd
