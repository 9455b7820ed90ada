// map.set and map.clear: the Sound's own MIDI learn table, one mapping per controller number.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

namespace {

// Builds and describes the change rows that add or drop entries in a Sound's "maps" list. Both
// commands check their params, copy the stored list, edit the copy and hand it to maps_body, which
// cleans the complete list and makes a row from the old Sound and an edited copy. The Sound passed
// in is not written to. Each row also carries a "what" object, and map_describe builds its
// sentence from that, without reading the Sound.
constexpr std::size_t kMaxMaps = 128;
constexpr std::int64_t kAnyChannel = 255;

bool is_mode(const json& v) { return v.is_string() && (v == "pickup" || v == "jump" || v == "scale"); }

// Has three outcomes: an error, an empty optional when the key is missing or null, or the whole
// number. Callers therefore test twice, first the result and then the optional inside it, hence
// *cc and **cc.
CommandResult<std::optional<std::int64_t>> optional_whole_param(const json& params, std::string_view key, std::int64_t maximum) {
  const json* v = field(params, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (!v->is_number() || !std::isfinite(v->get<double>())) return invalid(fmt::format("{} is a number", key));
  const auto n = whole_in(*v, 0, maximum);
  if (!n) return invalid(fmt::format("{} is a whole number from {} to {}", key, 0, maximum));
  return std::optional<std::int64_t>{n};
}

json maps_list(const SoundRecord& body) {
  const json* maps = sound_member(body, "maps");
  return maps != nullptr && maps->is_array() ? *maps : json::array();
}

// The list as the commands store it: valid entries only, the first of each cc, at most 128,
// rewritten with exactly their four keys and sorted by cc.
json canonical_maps(const json& list, const ParamSource& source) {
  json out = json::array();
  std::array<bool, 128> taken{};
  for (const json& entry : list) {
    if (out.size() >= kMaxMaps) break;
    const json* cc_v = member(entry, "cc");
    const auto cc = cc_v != nullptr ? whole_in(*cc_v, 0, 127) : std::nullopt;
    if (!cc || taken[static_cast<std::size_t>(*cc)]) continue;
    const json* chan_v = member(entry, "chan");
    std::int64_t chan = kAnyChannel;
    if (chan_v != nullptr && !chan_v->is_null()) {
      const auto c = sound_whole_number(*chan_v);
      if (!c || !((*c >= 0 && *c <= 15) || *c == kAnyChannel)) continue;
      chan = *c;
    }
    const json* key = member(entry, "key");
    if (key == nullptr || !key->is_string() || !sound_find_control(source, key->get_ref<const std::string&>())) continue;
    const json* mode_v = member(entry, "mode");
    if (mode_v != nullptr && !mode_v->is_null() && !is_mode(*mode_v)) continue;
    // The number is claimed after every check has passed. Given a CC 7 entry with an unknown key
    // and then a good CC 7 entry, the second is kept; claiming it earlier would lose both.
    taken[static_cast<std::size_t>(*cc)] = true;
    out.push_back(json{{"cc", static_cast<std::uint64_t>(*cc)},
                       {"chan", static_cast<std::uint64_t>(chan)},
                       {"key", *key},
                       {"mode", mode_v != nullptr && !mode_v->is_null() ? *mode_v : json("pickup")}});
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return a["cc"].get<std::uint64_t>() < b["cc"].get<std::uint64_t>();
  });
  return out;
}

// The complete list is cleaned here, not just the edited entry, so a set or clear also drops
// stored entries that do not pass canonical_maps, such as one whose control cannot be found.
ChangeRow maps_body(const SoundRecord& body, json extra, const json& list, const ParamSource& source) {
  SoundRecord copy = edited_copy(body);
  json maps = canonical_maps(list, source);
  // An empty list is stored as no member at all, so clearing the last mapping leaves no empty
  // array in ext.
  if (maps.empty()) {
    copy.ext.erase("maps");
  } else {
    copy.ext["maps"] = std::move(maps);
  }
  return difference_row(body, copy, true, std::move(extra));
}

bool cc_is(const json& entry, std::int64_t cc) {
  const json* v = member(entry, "cc");
  return v != nullptr && sound_whole_number(*v) == cc;
}

}  // namespace

ApplyResult map_set_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto cc = optional_whole_param(params, "cc", 127);
  if (!cc) return std::move(cc).error();
  if (!*cc) return invalid("cc is required (0 to 127)");
  auto chan = optional_whole_param(params, "chan", 255);
  if (!chan) return std::move(chan).error();
  const std::int64_t channel = chan->value_or(kAnyChannel);
  // optional_whole_param has already limited the value to 0 to 255, so this turns away 16 to 254.
  if (channel > 15 && channel != kAnyChannel) return invalid("chan is 0 to 15, or 255 for any channel");
  auto key = required_text(params, "key");
  if (!key) return std::move(key).error();
  const ParamIndex found = sound_find_control(source, *key);
  if (!found) return CommandError::not_found(fmt::format("{} is not a control", *key));
  if (source.flags(found.index) & (ParamFlag::NO_CC_MAP | ParamFlag::PROJECT))
    return invalid(fmt::format("{} cannot be learned", *key));
  std::string mode = "pickup";
  if (const json* m = field(params, "mode"); m != nullptr && !m->is_null()) {
    if (!is_mode(*m)) return invalid("mode is pickup, jump or scale");
    mode = m->get<std::string>();
  }
  json list = json::array();
  for (const json& entry : maps_list(body)) {
    // The old entry for this controller has to go before the new one is appended: canonical_maps
    // keeps the first of each cc, so with both in the list the old one would win.
    if (!cc_is(entry, **cc)) list.push_back(entry);
  }
  list.push_back(json{{"cc", **cc}, {"chan", channel}, {"key", *key}, {"mode", mode}});
  // layered is noted now because map_describe gets the row and no Sound, so it could not find out
  // later whether layer B was on.
  json what{{"cleared", false},
            {"cc", static_cast<std::uint64_t>(**cc)},
            {"chan", static_cast<std::uint64_t>(channel)},
            {"key", *key},
            {"mode", mode},
            {"layered", layer_b_on(body, source)}};
  return maps_body(body, json{{"what", std::move(what)}}, list, source);
}

ApplyResult map_clear_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto cc = optional_whole_param(params, "cc", 127);
  if (!cc) return std::move(cc).error();
  std::optional<std::string> key;
  if (const json* k = field(params, "key"); k != nullptr && k->is_string()) key = k->get<std::string>();
  if (!*cc && !key) return invalid("cc or key is required");
  // With both cc and key given, an entry that matches either one is removed. A key that is not
  // text counts as not given.
  const auto matches = [&](const json& entry) {
    if (*cc && cc_is(entry, **cc)) return true;
    const json* k = member(entry, "key");
    return key && k != nullptr && k->is_string() && k->get_ref<const std::string&>() == *key;
  };
  const json list = maps_list(body);
  // The row names the first match in stored order, though all matches are removed below. Clearing
  // a key learned on CC 7 and CC 20, stored in that order, removes both and reports CC 7.
  const auto first = std::find_if(list.begin(), list.end(), matches);
  if (first == list.end()) return CommandError::not_found("no such mapping");
  const auto copied = [&](const char* name) {
    const json* v = member(*first, name);
    return v != nullptr ? *v : json(nullptr);
  };
  json what{{"cleared", true},
            {"cc", copied("cc")},
            {"chan", copied("chan")},
            {"key", copied("key")},
            {"layered", layer_b_on(body, source)}};
  json remaining = json::array();
  for (const json& entry : list) {
    if (!matches(entry)) remaining.push_back(entry);
  }
  return maps_body(body, json{{"what", std::move(what)}}, remaining, source);
}

// Copes with incomplete rows: with no "what" it falls back to Learned, CC 0 and the name made for
// "?".
std::string map_describe(const ChangeRow& row, const ParamSource&) {
  const json* found = member(row, "what");
  const json what = found != nullptr ? *found : json(nullptr);
  const json* cleared = member(what, "cleared");
  const bool forgot = cleared != nullptr && cleared->is_boolean() && cleared->get<bool>();
  const json* cc_v = member(what, "cc");
  std::int64_t cc = 0;
  if (cc_v != nullptr && (cc_v->is_number_unsigned() || cc_v->is_number_integer())) cc = std::max<std::int64_t>(cc_v->get<std::int64_t>(), 0);
  std::string channel;
  if (const json* chan = member(what, "chan"); chan != nullptr && (chan->is_number_unsigned() || chan->is_number_integer())) {
    const std::int64_t c = chan->get<std::int64_t>();
    // Channels are stored from 0 and shown from 1, so 0 reads "on channel 1"; 255 adds nothing.
    if (c >= 0 && c <= 15) channel = fmt::format(" on channel {}", c + 1);
  }
  const json* key = member(what, "key");
  const json* layered = member(what, "layered");
  const std::string name = control_display_name(key != nullptr && key->is_string() ? key->get<std::string>() : "?",
                                                layered != nullptr && layered->is_boolean() && layered->get<bool>());
  return fmt::format("{} CC {}{} → {}", forgot ? "Forgot" : "Learned", cc, channel, name);
}

}  // namespace vesk::helvix::cmd
