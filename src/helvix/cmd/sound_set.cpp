// sound.set: one member of the Sound other than its parameters and routes (a drawn curve, a
// Pattern or one lane of it, the seed, the tuning, the custom scale, a Macro name, the details).

#include <cmath>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "helvix/cmd/command_support.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/sound_checks.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix::cmd {

namespace {

// Carries out one sound.set request on a copy of the Sound and gives the difference as a change
// row. The request's member name picks the branch: curves, steps and meta go to helpers that edit
// the copy, the others are handled in place, and a refusal discards the copy. Curves, steps,
// tuning and meta are then held to the size limit, with a cheap estimate first and the exact text
// only once the estimate reaches this constant. sound_set_describe later builds the label from the
// journal object filled in along the way.
constexpr std::size_t kLargeEstimate = 261633;
constexpr int kMetaDepth = 127;  // meta's own levels in a document the reader opens

CommandResult<std::string> require_owner(const std::optional<std::string>& owner, std::string_view member_name) {
  if (!owner) return invalid(fmt::format("owner is required for {}", member_name));
  return *owner;
}

// A CheckResult that tests true carries the failure text, so true means the check failed.
std::optional<CommandError> checked(const CheckResult& failure) {
  if (failure) return invalid(*failure);
  return std::nullopt;
}

const json* member_entry(const SoundRecord& body, std::string_view m, std::string_view key) {
  const json* object = sound_member(body, m);
  return object != nullptr ? member(*object, key) : nullptr;
}

// Removes the routes that aim past the last point (or stage) of a curve; gives how many.
std::size_t drop_routes_past_points(SoundRecord& copy, const std::string& owner, std::size_t count, bool point,
                                    const ParamSource& source) {
  json kept = json::array();
  std::size_t removed = 0;
  for (const json& object : routes_list(copy)) {
    const int slot = route_slot_of(object);
    const json* dst = member(object, "dst");
    // Only a route with a slot and a text destination can be judged; others are kept. A target
    // equal to count is the last valid one and stays.
    const auto target = slot != 0 && dst != nullptr && dst->is_string() ? resolve_control(dst->get<std::string>()) : std::nullopt;
    if (target && target->curve == owner && target->point == point && target->number > count) {
      ++removed;
      release_route_slot(copy, slot, source);
      continue;
    }
    kept.push_back(object);
  }
  // The list is written back only if a route was dropped, so otherwise the stored routes are left
  // alone.
  if (removed > 0) store_routes(copy, std::move(kept));
  return removed;
}

std::optional<CommandError> curves_set(SoundRecord& copy, const std::string& owner, const json& value, json& what,
                                       const ParamSource& source) {
  const std::uint8_t kind = parse_drawn_key(owner);
  if (kind == drawn_kind::kNone) return CommandError::not_found(fmt::format("{} owns no drawn curve", owner));
  // Null removes the stored entry. If none is stored the request is refused, so a reset with no
  // effect gives no change row.
  if (value.is_null()) {
    if (member_entry(copy, "curves", owner) == nullptr)
      return CommandError::not_found(fmt::format("{} holds no drawn data", source_display_name(owner)));
    set_member_entry(copy, "curves", owner, std::nullopt);
  } else {
    const CheckResult failure = kind == drawn_kind::kEnvelope  ? check_envelope(value)
                                : kind == drawn_kind::kSpectrum ? check_spectrum(value)
                                                                : check_curve(kind, value);
    if (failure) return invalid(*failure);
    set_member_entry(copy, "curves", owner, value);
  }
  // Only these two kinds have points or stages that routes aim at here. The new count decides
  // which routes survive: an envelope cut to 3 stages loses its routes to stage 4, and an LFO
  // reset to no stored list counts 0 points and loses all routes to its points.
  if (kind == drawn_kind::kLfo || kind == drawn_kind::kEnvelope) {
    const bool point = kind == drawn_kind::kLfo;
    const json* list = value.is_null() ? nullptr : member(value, point ? "pts" : "st");
    const std::size_t count = list != nullptr && list->is_array() ? list->size() : (point ? 0 : 4);
    what["removed_routes"] = drop_routes_past_points(copy, owner, count, point, source);
  }
  what["name"] = source_display_name(owner);
  // sound_set_describe chooses its wording by these three texts; a spectrum falls under "curve" as
  // well.
  what["kind"] = kind == drawn_kind::kEnvelope ? "env" : (kind == drawn_kind::kLfo ? "lfo" : "curve");
  return std::nullopt;
}

std::optional<CommandError> steps_set(SoundRecord& copy, const std::string& owner, const json& params, const json& value,
                                      json& what, const ParamSource& source) {
  if (owner != "a.pat" && owner != "b.pat") return CommandError::not_found(fmt::format("{} owns no Pattern", owner));
  const json* lane = field(params, "lane");
  what["name"] = source_display_name(owner);
  // Without a lane the value is the whole Pattern, and null removes it. With one, the value goes
  // into that lane of a single slot and the other lanes stay. A lane that is not text counts as
  // absent.
  if (lane == nullptr || !lane->is_string()) {
    what["lane"] = nullptr;
    if (value.is_null()) {
      if (member_entry(copy, "steps", owner) == nullptr)
        return CommandError::not_found(fmt::format("{} holds no stored steps", source_display_name(owner)));
      set_member_entry(copy, "steps", owner, std::nullopt);
      return std::nullopt;
    }
    if (auto failure = checked(check_pattern(value))) return failure;
    set_member_entry(copy, "steps", owner, value);
    return std::nullopt;
  }
  const std::string& lane_name = lane->get_ref<const std::string&>();
  if (auto failure = checked(check_pattern_lanes(lane_name, value))) return failure;
  std::int64_t slot = 0;
  if (const json* given = field(params, "slot"); given != nullptr && !given->is_null()) {
    if (!given->is_number() || !std::isfinite(given->get<double>())) return invalid("slot is a number");
    const auto n = whole_in(*given, 1, 8);
    if (!n) return invalid("slot is 1 to 8");
    slot = *n;
  } else {
    // With no slot in the request, the edit goes to the one the Pattern's slot parameter selects,
    // rounded and held to 1 to 8: 2.6 gives slot 3, 0.4 gives slot 1. The limits must be tested
    // before the cast, since casting NaN or a double too large for the integer type is undefined.
    const double current = std::round(sound_param_value(copy, source, owner + ".slot"));
    slot = !(current >= 1.0) ? 1 : (current > 8.0 ? 8 : static_cast<std::int64_t>(current));  // NaN gives 1
  }
  const json* stored = member_entry(copy, "steps", owner);
  // An owner with no stored Pattern starts from an empty slot list, which is padded with empty
  // objects up to the wanted slot. For slot 3 that adds three, and the lane is written at index 2.
  json pattern = stored != nullptr ? *stored : json{{"slots", json::array()}};
  json* slots = pattern.is_object() && pattern.contains("slots") ? &pattern["slots"] : nullptr;
  if (slots == nullptr || !slots->is_array()) return invalid("the stored Pattern is malformed");
  while (slots->size() < static_cast<std::size_t>(slot)) slots->push_back(json::object());
  // Taken only after the padding, because push_back can move the elements and leave an earlier
  // reference dangling.
  json& element = (*slots)[static_cast<std::size_t>(slot - 1)];
  if (element.is_object()) element[lane_name] = value;
  set_member_entry(copy, "steps", owner, std::move(pattern));
  what["lane"] = lane_name;
  return std::nullopt;
}

std::optional<CommandError> meta_set(SoundRecord& copy, const std::optional<std::string>& owner, const json& value) {
  const json* current = sound_member(copy, "meta");
  // Edits go to this local object, and copy.ext is written only after the depth and content
  // checks. A stored meta that is not an object is treated as empty.
  json meta = current != nullptr && current->is_object() ? *current : json::object();
  if (!owner) {
    if (value.is_null()) {
      meta = json::object();
    } else if (value.is_object()) {
      meta = value;
    } else {
      return invalid("meta is an object");
    }
  } else if (*owner == "tips") {
    return invalid("Tips are set with tip.set");
  } else if (owner->empty() || owner->size() > 64) {
    return CommandError::not_found(fmt::format("{} is not a field of meta", *owner));
  } else if (value.is_null()) {
    // Erasing a field that is not there is not an error.
    meta.erase(*owner);
  } else {
    meta[*owner] = value;
  }
  // The written Sound must open again: its reader takes 128 levels, the document itself being one.
  if (json_nests_deeper_than(meta, kMetaDepth))
    return invalid(fmt::format("meta nests at most {} levels deep", kMetaDepth));
  // The whole merged meta is checked, not just the new field, so a stored field that fails the
  // check also blocks the edit.
  if (auto failure = checked(check_meta(meta))) return failure;
  // An empty meta is removed rather than stored, so clearing the last field leaves no empty object
  // in the Sound.
  if (meta.empty()) {
    copy.ext.erase("meta");
  } else {
    copy.ext["meta"] = std::move(meta);
  }
  return std::nullopt;
}

std::size_t json_size_estimate(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return 4;
    case json::value_t::boolean: return 5;
    case json::value_t::string: return 6 * value.get_ref<const std::string&>().size() + 2;
    case json::value_t::array: {
      std::size_t total = 2;
      for (const json& element : value) total += json_size_estimate(element) + 1;
      return total;
    }
    case json::value_t::object: {
      std::size_t total = 2;
      for (auto it = value.begin(); it != value.end(); ++it) total += 6 * it.key().size() + json_size_estimate(*it) + 4;
      return total;
    }
    case json::value_t::discarded: return 4;
    default: return 25;
  }
}

// Parameters count a flat 40 each, and ext entries whose key is_sound_key turns down are left out.
// Reaching the threshold refuses nothing; it only makes the caller measure exactly.
bool sound_may_be_large(const SoundRecord& copy) {
  std::size_t estimate = 40 * copy.params.size();
  for (const auto& [key, value] : copy.ext) {
    if (is_sound_key(key)) estimate += json_size_estimate(value);
  }
  return estimate >= kLargeEstimate;
}

// Converts the Sound to a state and back, then writes it all as text to get the byte count. That
// is a lot of work for one number, so the caller screens with sound_may_be_large first.
std::size_t sound_size(const SoundRecord& body, const ParamSource& source) {
  return sound_to_text(state_to_sound(sound_to_state(body, source).state, source), source).size();
}

}  // namespace

ApplyResult sound_set_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  const json* member_v = field(params, "member");
  if (member_v == nullptr || !member_v->is_string()) return invalid("member is required (text)");
  const std::string member_name = member_v->get<std::string>();
  std::optional<std::string> owner;
  // An owner that is not text counts as absent. Curves, steps and macros then refuse the request,
  // while meta takes it as meaning the whole object.
  if (const json* o = field(params, "owner"); o != nullptr && o->is_string()) owner = o->get<std::string>();
  const json* value = field(params, "value");
  // A missing key and a JSON null differ here: the first is refused, the second asks for removal.
  if (value == nullptr) return invalid("value is required (null removes)");
  // Holds what sound_set_describe needs later. removed_routes starts as an unsigned zero because
  // describe reads that count only from an unsigned number.
  json what{{"member", member_name},
            {"owner", owner ? json(*owner) : json(nullptr)},
            {"reset", value->is_null()},
            {"removed_routes", std::uint64_t{0}}};
  SoundRecord copy = body;
  std::optional<CommandError> failure;
  if (member_name == "curves" || member_name == "steps" || member_name == "macros") {
    auto who = require_owner(owner, member_name);
    if (!who) return std::move(who).error();
    if (member_name == "curves") {
      failure = curves_set(copy, *who, *value, what, source);
    } else if (member_name == "steps") {
      failure = steps_set(copy, *who, params, *value, what, source);
    } else if (!is_named_control(*who)) {
      failure = CommandError::not_found(fmt::format("{} is not a Macro or an XY axis", *who));
    } else if (value->is_null()) {
      // Unlike curves and steps, clearing a name does not first test that one is stored.
      set_member_entry(copy, "macros", *who, std::nullopt);
      what["name"] = mod_source_name(*who);
    } else if (auto bad = check_macros(*value)) {
      failure = invalid(*bad);
    } else {
      set_member_entry(copy, "macros", *who, *value);
      // The new text goes in detail and the control's standard name in name, which gives the label
      // "name named detail".
      what["detail"] = *value;
      what["name"] = mod_source_name(*who);
    }
  } else if (member_name == "seed") {
    std::string message;
    const auto seed = check_seed(*value, &message);
    if (!seed) return invalid(message);
    copy.ext["seed"] = static_cast<std::uint64_t>(*seed);
    what["detail"] = static_cast<std::uint64_t>(*seed);
  } else if (member_name == "tuning") {
    if (value->is_null()) {
      // erase gives the number of entries removed, so 0 means there was no tuning to clear and the
      // request is refused. Clearing the scale below has no such test.
      if (copy.ext.erase("tuning") == 0) return CommandError::not_found("no tuning is loaded");
    } else if (auto bad = check_tuning(*value)) {
      return invalid(*bad);
    } else {
      copy.ext["tuning"] = *value;
      const json* name = member(*value, "name");
      what["detail"] = name != nullptr ? *name : json(nullptr);
    }
  } else if (member_name == "scale") {
    if (value->is_null()) {
      copy.ext.erase("scale");
    } else {
      std::string message;
      const auto flags = check_scale(*value, &message);
      if (!flags) return invalid(message);
      json list = json::array();
      // The scale is stored as the numbers of the set flags in rising order, each once: flags 0, 4
      // and 7 give [0, 4, 7].
      for (std::size_t n = 0; n < 12; ++n) {
        if ((*flags)[n]) list.push_back(static_cast<std::uint64_t>(n));
      }
      copy.ext["scale"] = std::move(list);
    }
  } else if (member_name == "meta") {
    failure = meta_set(copy, owner, *value);
  } else {
    return invalid(fmt::format("member is curves, steps, seed, tuning, scale, macros or meta, not {}", member_name));
  }
  if (failure) return std::move(*failure);
  // Seed, scale and macro edits skip the size check.
  const bool sized = member_name == "curves" || member_name == "steps" || member_name == "tuning" || member_name == "meta";
  if (sized && sound_may_be_large(copy)) {
    // The size before is needed only when the size after is over the limit.
    const std::size_t after = sound_size(copy, source);
    // An edit is refused only if the result is over the limit and also larger than before, so a
    // Sound already over it can still be made smaller. The && keeps the second full conversion for
    // that case.
    if (after > kSoundSizeLimit && after > sound_size(body, source)) {
      return CommandError::limit(fmt::format("this edit would make the Sound {} and a Sound is at most {}", kib_text(after),
                                             kib_text(kSoundSizeLimit)));
    }
  }
  what["layered"] = layer_b_on(body, source);
  return difference_row(body, copy, false, json{{"what", std::move(what)}});
}

std::string sound_set_describe(const ChangeRow& row, const ParamSource&) {
  const json* found = member(row, "what");
  const json what = found != nullptr ? *found : json(nullptr);
  const auto text = [&](const char* key) {
    const json* v = member(what, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
  };
  const std::string member_name = text("member");
  const std::string owner = text("owner");
  std::string name = text("name");
  // Falls back to the owner only when the entry has no name at all; a name that is present but not
  // text stays empty.
  if (member(what, "name") == nullptr) name = owner;
  const json* reset_v = member(what, "reset");
  const bool reset = reset_v != nullptr && reset_v->is_boolean() && reset_v->get<bool>();
  std::string detail = text("detail");
  // The seed is stored as a number, for which text() gives an empty string, so it is turned into
  // text here.
  if (const json* d = member(what, "detail"); d != nullptr && d->is_number_unsigned()) detail = std::to_string(d->get<std::uint64_t>());
  std::string suffix;
  if (const json* r = member(what, "removed_routes"); r != nullptr && r->is_number_unsigned() && r->get<std::uint64_t>() > 0) {
    const std::uint64_t n = r->get<std::uint64_t>();
    suffix = fmt::format(" and {} route{}", n, n == 1 ? "" : "s");
  }
  if (member_name == "seed") return fmt::format("Seed {}", detail);
  if (member_name == "meta") {
    if (owner.empty()) return "Sound details edited";
    if (owner == "clip") return reset ? "Preview clip cleared" : "Preview clip set";
    return fmt::format("Sound {} edited", owner);
  }
  if (member_name == "steps") {
    if (const json* lane = member(what, "lane"); lane != nullptr && lane->is_string())
      return fmt::format("{} {} lane applied", name, lane->get<std::string>());
    return fmt::format("{} {}", name, reset ? "cleared" : "edited");
  }
  if (member_name == "scale") return reset ? "Custom scale cleared" : "Custom scale set";
  if (member_name == "curves") {
    // An LFO edit reads as "shape edited" and an envelope edit as "stages edited", followed by the
    // count of routes lost, such as " and 1 route".
    const std::string kind = text("kind");
    const std::string_view part = kind == "lfo" ? " shape" : (kind == "env" ? " stages" : "");
    return fmt::format("{}{} {}{}", name, part, reset ? "reset" : "edited", suffix);
  }
  if (member_name == "tuning") return reset ? std::string("Cleared tuning") : fmt::format("Loaded tuning {}", detail);
  if (member_name == "macros") return reset ? fmt::format("{} name cleared", name) : fmt::format("{} named {}", name, detail);
  return "Sound edited";
}

}  // namespace vesk::helvix::cmd
