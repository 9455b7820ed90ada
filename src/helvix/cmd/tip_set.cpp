// tip.set: a short note on one control, with the range of its values the note speaks about.

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/unicode.h"
#include "helvix/cmd/command_support.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_checks.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

namespace {

// Adds, replaces or removes the one Tip a Sound keeps for a control, and words that change for the
// history. tip_set_apply edits a copy of the stored list and hands it to tip_row, which returns
// the difference between the body and an edited copy, so the body itself is not touched. The
// "what" object put into that row is what tip_set_describe later reads.
constexpr std::size_t kMaxTips = 6;
// The message for a missing note spells out 140 as text, so it has to change together with this
// value.
constexpr std::size_t kNoteChars = 140;

// The table row is used only if its key matches the source's key at the same index; otherwise the
// source's own range applies. The bound is tested first because row(index) needs a valid index.
std::pair<double, double> control_range(const ParamSource& source, std::uint16_t index) {
  const HelvixParamTable& table = helvix_param_table();
  if (index < table.count() && table.row(index).key == source.key(index)) return {table.row(index).min, table.row(index).max};
  return {source.range(index).min, source.range(index).max};
}

ChangeRow tip_row(const SoundRecord& body, json extra, json tips) {
  SoundRecord copy = edited_copy(body);
  json& meta = copy.ext["meta"];
  if (!meta.is_object()) meta = json::object();
  // Removing the last Tip drops the member, and then meta too if nothing else is in it, so no
  // empty containers stay behind.
  if (tips.empty()) {
    meta.erase("tips");
  } else {
    meta["tips"] = std::move(tips);
  }
  if (meta.empty()) copy.ext.erase("meta");
  return difference_row(body, copy, true, std::move(extra));
}

}  // namespace

ApplyResult tip_set_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  const json* key_v = field(params, "key");
  if (key_v == nullptr || !key_v->is_string()) return invalid("key is required (text)");
  const std::string key = key_v->get<std::string>();
  const ParamIndex found = sound_find_control(source, key);
  if (!found) return invalid(fmt::format("{} is not a control", key));
  const bool layered = layer_b_on(body, source);
  json tips = json::array();
  if (const json* meta = sound_member(body, "meta")) {
    if (const json* list = member(*meta, "tips"); list != nullptr && list->is_array()) tips = *list;
  }
  // mine points into tips, with end() meaning no Tip for this key, so the array must not grow or
  // shrink before mine is used.
  auto mine = tips.end();
  for (auto it = tips.begin(); it != tips.end(); ++it) {
    const json* k = member(*it, "key");
    if (k != nullptr && k->is_string() && k->get_ref<const std::string&>() == key) {
      mine = it;
      break;
    }
  }
  bool removed = false;
  const json* note = field(params, "note");
  // An explicit null removes the Tip, while a missing note is an error.
  if (note != nullptr && note->is_null()) {
    if (mine == tips.end()) return tip_not_found_error(key, layered);
    tips.erase(mine);
    removed = true;
  } else {
    if (note == nullptr || !note->is_string()) return invalid("note is required (text of up to 140 characters, or null to remove)");
    const std::string& text = note->get_ref<const std::string&>();
    // Trimming only serves this test; the note is stored with its outer spaces.
    if (trim_white_space(text).empty()) return invalid("a Tip needs words");
    if (const std::size_t chars = char_count(text); chars > kNoteChars)
      return CommandError::limit(fmt::format("a Tip's note is at most {} characters, this one has {}", kNoteChars, chars));
    auto lo = required_number(params, "lo");
    if (!lo) return std::move(lo).error();
    auto hi = required_number(params, "hi");
    if (!hi) return std::move(hi).error();
    // Equal ends pass, so 4 to 4 is a valid range, while 5 to 3 is refused.
    if (*lo > *hi) {
      const auto [min, max] = control_range(source, found.index);
      return invalid(fmt::format("lo and hi are values of {} from {} to {}, lo first", control_display_name(key, layered),
                                 number_text(min), number_text(max)));
    }
    for (const double v : {*lo, *hi}) {
      if (auto failure = sound_check_number(source, found.index, v)) return invalid(*failure);
    }
    json tip{{"key", key}, {"lo", *lo}, {"hi", *hi}, {"note", text}};
    // Replacing comes before the cap, so a Sound with six Tips can still have one of them
    // rewritten; only a seventh is refused.
    if (mine != tips.end()) {
      *mine = std::move(tip);
    } else if (tips.size() >= kMaxTips) {
      return CommandError::limit(fmt::format("a Sound holds at most {} Tips", kMaxTips));
    } else {
      tips.push_back(std::move(tip));
    }
  }
  json what{{"removed", removed}, {"key", key}, {"layered", layered}};
  return tip_row(body, json{{"what", std::move(what)}}, std::move(tips));
}

// Copes with a row that lacks parts: the key falls back to "?", and layered and removed count as
// false.
std::string tip_set_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const json* key = what != nullptr ? member(*what, "key") : nullptr;
  const json* layered = what != nullptr ? member(*what, "layered") : nullptr;
  const json* removed = what != nullptr ? member(*what, "removed") : nullptr;
  const bool gone = removed != nullptr && removed->is_boolean() && removed->get<bool>();
  const std::string name = control_display_name(key != nullptr && key->is_string() ? key->get<std::string>() : "?",
                                                layered != nullptr && layered->is_boolean() && layered->get<bool>());
  return fmt::format("{} {}", gone ? "Removed Tip on" : "Tip on", name);
}

}  // namespace vesk::helvix::cmd
