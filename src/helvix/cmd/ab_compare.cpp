// ab.select and ab.copy: the live Sound and the other comparison slot, kept whole inside it.

#include <cmath>

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix::cmd {

namespace {

// Only the exact text "B" counts as B; a missing member, a value of another type or a lower-case
// "b" reads as A.
char live_letter(const SoundRecord& body) {
  const json* slot = sound_member(body, "slot");
  return slot != nullptr && slot->is_string() && slot->get_ref<const std::string&>() == "B" ? 'B' : 'A';
}

char other_letter(char live) { return live == 'B' ? 'A' : 'B'; }

// Instance settings (the output rows) stay with the live Sound across a switch.
bool instance_setting(const ParamSource& source, std::string_view key) {
  const ParamIndex found = sound_find_control(source, key);
  return found && (source.flags(found.index) & ParamFlag::PROJECT) != 0;
}

}  // namespace

// Changes nothing in body; it records what both directions need. Redo works from cur_norm, other
// and to, while undo works from cur_raw, other, had_slot and slot_before, so a key renamed here
// must be renamed in both players.
ApplyResult ab_select_apply(const SoundRecord& body, const json&, const ParamSource& source) {
  const char from = live_letter(body);
  json params = json::object();
  for (const auto& [key, value] : body.params) {
    // JSON has no form for NaN or infinity, so such a value is recorded as null, which
    // ab_select_undo reads back as 0.0.
    if (!instance_setting(source, key)) params[key] = std::isfinite(value) ? json(value) : json(nullptr);
  }
  json ext = json::object();
  for (const auto& [key, value] : body.ext) {
    if (is_sound_key(key)) ext[key] = value;
  }
  const json* other = sound_member(body, "other");
  const json* slot = sound_member(body, "slot");
  const std::string from_text(1, from);
  const std::string to_text(1, other_letter(from));
  // With A live and no slot member, the row holds from "A", to "B" and had_slot false, so undo can
  // tell a missing slot from a stored "A".
  ChangeRow row{{"from", from_text},
                {"to", to_text},
                {"had_slot", slot != nullptr},
                {"cur_raw", json{{"name", body.name}, {"params", std::move(params)}, {"ext", std::move(ext)}}},
                {"cur_norm", normalise_sound(body, source)},
                {"other", other != nullptr ? *other : json(nullptr)},
                {"what", json{{"from", from_text}, {"to", to_text}}}};
  // The slot member as it was ("b", 1 ...), so that undo puts back exactly that, not its letter.
  if (slot != nullptr) row["slot_before"] = *slot;
  return row;
}

// Swaps the two Sounds: the incoming one is laid over body, and the one that was live goes into
// "other" in normalised form. The row is checked and the incoming Sound fully read before body is
// first changed, so a refused row leaves body as it was.
PlayResult ab_select_redo(SoundRecord& body, const ChangeRow& row, const ParamSource& source) {
  const json* norm = member(row, "cur_norm");
  if (norm == nullptr) return malformed("cur_norm");
  const json* to = member(row, "to");
  if (to == nullptr || !to->is_string()) return malformed("to");
  const json* other = member(row, "other");
  // With nothing in the other slot the live Sound stands in for it, so a first switch from A to B
  // gives B the same Sound in normalised form and leaves A in "other".
  const json& incoming = other != nullptr && !other->is_null() ? *other : *norm;
  SoundRecord next = state_members_value(sound_from_text_doc(incoming, source).state, source);
  strip_switched_members(body, source);
  body.name = next.name;
  for (auto& [key, value] : next.params) {
    // Skipping these keys means that an output setting stored in the incoming Sound does not
    // overwrite the one in body.
    if (!instance_setting(source, key)) body.params[key] = value;
  }
  for (auto& [key, value] : next.ext) body.ext[key] = std::move(value);
  // These two come after the incoming members are copied, so an "other" or "slot" among those
  // cannot replace the row's values.
  body.ext["other"] = *norm;
  body.ext["slot"] = *to;
  return std::nullopt;
}

// Restores from cur_raw rather than cur_norm, so the parameters and members return as they were
// stored before the switch and not in normalised form. The strip has to come first: the loops
// below only add or overwrite keys, and would leave behind a key that only the switched-in Sound
// had.
PlayResult ab_select_undo(SoundRecord& body, const ChangeRow& row, const ParamSource& source) {
  const json* raw = member(row, "cur_raw");
  if (raw == nullptr) return malformed("cur_raw");
  strip_switched_members(body, source);
  const json* name = member(*raw, "name");
  if (name == nullptr || !name->is_string()) return malformed("name");
  body.name = name->get<std::string>();
  const json* params = member(*raw, "params");
  if (params == nullptr || !params->is_object()) return malformed("params");
  for (auto it = params->begin(); it != params->end(); ++it) body.params[it.key()] = it->is_number() ? it->get<double>() : 0.0;
  const json* ext = member(*raw, "ext");
  if (ext == nullptr || !ext->is_object()) return malformed("ext");
  for (auto it = ext->begin(); it != ext->end(); ++it) body.ext[it.key()] = *it;
  // A null here means that the Sound had no other slot before the switch, so the one that redo
  // added is taken away again.
  if (const json* other = member(row, "other"); other != nullptr && !other->is_null()) {
    body.ext["other"] = *other;
  } else {
    body.ext.erase("other");
  }
  const json* had_slot = member(row, "had_slot");
  // A Sound without a slot member already reads as A, so the member is erased instead of being
  // written as "A". When it did exist, slot_before is preferred and the letter in from serves only
  // a row without that key.
  if (had_slot != nullptr && had_slot->is_boolean() && had_slot->get<bool>()) {
    const json* before = member(row, "slot_before");
    const json* from = before != nullptr ? before : member(row, "from");
    body.ext["slot"] = from != nullptr ? *from : json(nullptr);
  } else {
    body.ext.erase("slot");
  }
  return std::nullopt;
}

std::string ab_select_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const json* to = what != nullptr ? member(*what, "to") : nullptr;
  return fmt::format("Switched to {}", to != nullptr && to->is_string() ? to->get<std::string>() : "B");
}

// The live letter does not change, because edited_copy carries the slot member over as it is. Only
// "other" gets a new value, the normalised live Sound, which replaces whatever that slot held.
ApplyResult ab_copy_apply(const SoundRecord& body, const json&, const ParamSource& source) {
  const char live = live_letter(body);
  SoundRecord copy = edited_copy(body);
  copy.ext["other"] = normalise_sound(body, source);
  json what{{"from", std::string(1, live)}, {"to", std::string(1, other_letter(live))}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string ab_copy_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const auto text = [&](const char* key) {
    const json* v = what != nullptr ? member(*what, key) : nullptr;
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string("?");
  };
  return fmt::format("Copied {} → {}", text("from"), text("to"));
}

}  // namespace vesk::helvix::cmd
