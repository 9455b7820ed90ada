// var.store, var.recall and var.rebase: up to eight Variations, each stored as its difference
// from the base the runner passes in "base".

#include <algorithm>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/unicode.h"
#include "helvix/cmd/randomise.h"
#include "helvix/cmd/xy_morph.h"

namespace vesk::helvix::cmd {

namespace {

// Turns storing, blending, renaming, corner assignment, recall and rebasing of numbered Variations
// into rows that can be played both ways. The apply functions read a const body and return a row
// or an error; the redo and undo functions write to the body, taking one side of the row.
// variations_list gives the sorted copy that the apply functions and play_variation_row start
// from. A stored difference means something only together with its base, so recall and rebase need
// the base that the Variations were stored against.
constexpr std::size_t kVariationBytes = 8192;

// 0 means no usable number. It cannot clash with a real one, since only 1 to 8 are admitted here.
std::int64_t variation_n(const json& v) {
  const json* n = member(v, "n");
  return n != nullptr ? whole_in(*n, 1, 8).value_or(0) : 0;
}

// The stored Variations with a number 1..8, sorted by number (ties keep their order).
json variations_list(const SoundRecord& body) {
  json out = json::array();
  const json* stored = sound_member(body, "variations");
  if (stored == nullptr || !stored->is_array()) return out;
  for (const json& v : *stored) {
    if (variation_n(v) != 0) out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return variation_n(a) < variation_n(b); });
  return out;
}

// Returns a pointer into list, so list has to outlive it and stay unchanged. With duplicates the
// first one in the list wins.
const json* variation_numbered(const json& list, std::int64_t n) {
  for (const json& v : list) {
    if (variation_n(v) == n) return &v;
  }
  return nullptr;
}

std::string variation_name(const json& v) {
  const json* name = member(v, "name");
  return name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
}

// restore_absence is for undo: a Sound that had no variations member gets none back, rather than
// an empty array. A list that still has entries is written in either case.
void write_variations(SoundRecord& body, json list, bool restore_absence) {
  if (restore_absence && list.empty()) {
    body.ext.erase("variations");
  } else {
    body.ext["variations"] = std::move(list);
  }
}

// Without a base in the params, differences are taken from the default snapshot.
SoundSnapshot base_param(const json& params) {
  const json* base = field(params, "base");
  return base != nullptr ? read_state_row(*base) : default_snapshot();
}

// Zero is let through for corner assignment and recall, where it names no stored Variation;
// storing and renaming need 1 to 8.
CommandResult<std::int64_t> variation_number_param(const json& params, bool allow_zero) {
  const json* n = field(params, "n");
  const auto whole = n != nullptr && n->is_number() ? sound_whole_number(*n) : std::nullopt;
  if (!whole) return invalid("n is required (a Variation number from 1 to 8)");
  const std::int64_t lowest = allow_zero ? 0 : 1;
  if (*whole < lowest || *whole > 8) return invalid(fmt::format("n is a Variation number from {} to 8", lowest));
  return *whole;
}

// The length is what char_count reports, not name.size(): 12 passes and 13 is refused. An empty
// name passes too, so callers deal with that case themselves.
std::optional<CommandError> check_variation_name(const std::string& name) {
  const std::size_t chars = char_count(name);
  if (chars >= 13) return invalid(fmt::format("a Variation name is at most 12 characters ({} given)", chars));
  return std::nullopt;
}

// Adds up the entries of the three delta members; one that is missing, or is neither an object nor
// an array, counts as none.
std::size_t delta_entries(const json& v) {
  std::size_t count = 0;
  for (const char* key : {"params", "routes", "assign"}) {
    if (const json* m = member(v, key); m != nullptr && m->is_structured()) count += m->size();
  }
  return count;
}

// Measures the compact JSON text and, on refusal, estimates how many controls would fit. With
// 10000 bytes and 100 entries an entry takes 100 bytes, so the message says about 81 (8192 / 100,
// rounded down).
CommandResult<std::size_t> variation_size(const json& variation, std::int64_t n) {
  const std::size_t size = write_compact(variation).size();
  if (size <= kVariationBytes) return size;
  // Raising both divisors to at least 1 rules out a division by zero, for instance when the
  // Variation has no delta entries at all.
  const std::size_t per_entry = size / std::max<std::size_t>(delta_entries(variation), 1);
  const std::size_t about = kVariationBytes / std::max<std::size_t>(per_entry, 1);
  return CommandError::limit(fmt::format(
      "Variation {} would take {} bytes; a Variation holds at most {} (about {} controls). Save this as a new Sound instead.",
      n, size, kVariationBytes, about));
}

// head is taken by value and filled with the delta's members, so a delta member of the same name
// would replace the one in head.
json with_delta(json head, const SoundSnapshot& from, const SoundSnapshot& to) {
  json delta = state_delta_b(from, to);
  for (auto& [key, value] : delta.items()) head[key] = std::move(value);
  return head;
}

// The result has two layers: the outer one carries an error, and the inner optional is empty when
// no morph was asked for. Callers have to test them in that order.
CommandResult<std::optional<std::pair<double, double>>> morph_param(const json& params) {
  const json* morph = field(params, "morph");
  if (morph == nullptr) return std::optional<std::pair<double, double>>{};
  std::array<double, 2> xy{};
  for (std::size_t i = 0; i < 2; ++i) {
    const char* axis = i == 0 ? "x" : "y";
    const json* v = member(*morph, axis);
    // The range test is negated as a whole so that a NaN, which fails both comparisons, is refused
    // too. The ends 0 and 1 are allowed.
    if (v == nullptr || !v->is_number() || !(v->get<double>() >= 0.0 && v->get<double>() <= 1.0))
      return invalid(fmt::format("morph.{} is a number from 0 to 1", axis));
    xy[i] = v->get<double>();
  }
  return std::optional<std::pair<double, double>>{std::pair{xy[0], xy[1]}};
}

// Absent or null corners fall back to those of the Sound. A given value has to be complete: [1, 2,
// 0, 9] fails at its last number, and no partly filled set is returned.
CommandResult<Corners> corners_param(const SoundRecord& body, const json& params) {
  const json* given = field(params, "corners");
  if (given == nullptr || given->is_null()) return xy_corners(body);
  Corners corners{};
  bool ok = given->is_array() && given->size() == 4;
  for (std::size_t i = 0; ok && i < 4; ++i) {
    const auto n = whole_in((*given)[i], 0, 8);
    ok = n.has_value();
    if (ok) corners[i] = static_cast<std::uint8_t>(*n);
  }
  if (!ok) return invalid("corners are four Variation numbers from 0 to 8");
  return corners;
}

json corners_json(const Corners& corners) {
  json out = json::array();
  for (const std::uint8_t c : corners) out.push_back(static_cast<std::uint64_t>(c));
  return out;
}

}  // namespace

// Builds the row for one of four changes: a corner, a rename, a plain store, or a blend when morph
// is given. A missing or non-text op counts as store.
ApplyResult var_store_apply(const SoundRecord& body, const json& params, const ParamSource&) {
  std::string op = "store";
  if (const json* o = field(params, "op"); o != nullptr && o->is_string()) {
    op = o->get<std::string>();
    if (op != "store" && op != "rename" && op != "corner") return invalid(fmt::format("op is store, rename or corner (not {})", op));
  }
  // Goes into the row so that undo can tell a member that was absent from one that was an empty
  // list.
  const bool absent = sound_member(body, "variations") == nullptr;
  const json list = variations_list(body);
  if (op == "corner") {
    const json* corner_v = field(params, "corner");
    const auto corner = corner_v != nullptr ? whole_in(*corner_v, 0, 3) : std::nullopt;
    if (!corner) return invalid("corner is 0 to 3, bottom left to top right");
    auto n = variation_number_param(params, true);
    if (!n) return std::move(n).error();
    // Zero skips both the lookup and the test for an empty slot; another number must already be
    // stored.
    const json* stored = *n != 0 ? variation_numbered(list, *n) : nullptr;
    if (*n != 0 && stored == nullptr)
      return CommandError::not_found(fmt::format("Variation {} is empty: store it before putting it on a corner", *n));
    // Only one of the four numbers changes: with corners 1, 2, 3, 4, corner 2 and n 0 the result
    // is 1, 2, 0, 4. The row holds the old member as it stands, or null if there was none, which
    // undo turns into an erase.
    Corners corners = xy_corners(body);
    corners[static_cast<std::size_t>(*corner)] = static_cast<std::uint8_t>(*n);
    const json* old = sound_member(body, "corners");
    return ChangeRow{{"op", "corner"},
                     {"n", *n},
                     {"name", stored != nullptr ? variation_name(*stored) : std::string()},
                     {"corner", *corner},
                     {"corners", json{{"old", old != nullptr ? *old : json(nullptr)}, {"new", corners_json(corners)}}}};
  }
  auto n = variation_number_param(params, false);
  if (!n) return std::move(n).error();
  const json* replaced = variation_numbered(list, *n);
  if (op == "rename") {
    const json* name = field(params, "name");
    if (name == nullptr || !name->is_string()) return invalid("name is required to rename");
    if (auto failure = check_variation_name(name->get<std::string>())) return std::move(*failure);
    if (replaced == nullptr) return CommandError::not_found(fmt::format("Variation {} is empty: nothing to rename", *n));
    // Working on a copy keeps the Variation's other members, so old and new differ in the name
    // alone.
    json renamed = *replaced;
    renamed["name"] = *name;
    return ChangeRow{{"op", "rename"},
                     {"n", *n},
                     {"name", *name},
                     {"variation", json{{"old", *replaced}, {"new", std::move(renamed)}}},
                     {"variations_absent", absent}};
  }
  const json* name_v = field(params, "name");
  std::string name = name_v != nullptr && name_v->is_string() ? name_v->get<std::string>() : std::string();
  const SoundSnapshot base = base_param(params);
  auto morph = morph_param(params);
  if (!morph) return std::move(morph).error();
  SoundSnapshot state;
  json morph_record;
  // A blend stores the state xy_morph computes, a plain store the Sound as it is. Both are then
  // expressed as a difference from the same base.
  if (*morph) {
    auto corners = corners_param(body, params);
    if (!corners) return std::move(corners).error();
    MorphResult result = xy_morph(sound_state_snapshot(body), base, list, *corners, (*morph)->first, (*morph)->second);
    morph_record = json{{"x", (*morph)->first}, {"y", (*morph)->second}, {"corners", corners_json(*corners)},
                        {"percent", result.percent}};
    state = std::move(result.state);
  } else {
    state = sound_state_snapshot(body);
  }
  if (!name.empty()) {
    if (auto failure = check_variation_name(name)) return std::move(*failure);
  } else {
    // An unnamed store over an existing Variation keeps its name. The fallback, such as "Variation
    // 3", has 11 characters and so fits the limit without a check.
    name = replaced != nullptr && !variation_name(*replaced).empty() ? variation_name(*replaced) : fmt::format("Variation {}", *n);
  }
  json fresh = with_delta(json{{"n", static_cast<std::uint64_t>(*n)}, {"name", name}}, base, state);
  // Size and entry count are taken here because fresh is moved into the row below. In the row's
  // braces the name is read before that move as well; braces are evaluated left to right, so the
  // order of those members matters.
  auto size = variation_size(fresh, *n);
  if (!size) return std::move(size).error();
  const std::size_t controls = delta_entries(fresh);
  ChangeRow row{{"op", *morph ? "blend" : "store"},
                {"n", *n},
                {"name", variation_name(fresh)},
                {"variation", json{{"old", replaced != nullptr ? *replaced : json(nullptr)}, {"new", std::move(fresh)}}},
                {"size", *size},
                {"controls", controls},
                {"variations_absent", absent}};
  if (*morph) row["morph"] = std::move(morph_record);
  return row;
}

namespace {

// Plays a row in either direction by choosing its new or old side. The checks come before the
// writes, so a refused row leaves the body as it was.
PlayResult play_variation_row(SoundRecord& body, const ChangeRow& row, bool forward) {
  const char* side = forward ? "new" : "old";
  const json* op = member(row, "op");
  if (op != nullptr && op->is_string() && op->get_ref<const std::string&>() == "corner") {
    const json* corners = member(row, "corners");
    if (corners == nullptr) return invalid("a corner row keeps its corners");
    const json* value = member(*corners, side);
    if (value != nullptr && !value->is_null()) {
      body.ext["corners"] = *value;
    } else {
      body.ext.erase("corners");
    }
    return std::nullopt;
  }
  const json* n_v = member(row, "n");
  const auto n = n_v != nullptr ? sound_whole_number(*n_v) : std::nullopt;
  if (!n) return invalid("a Variation row keeps its n");
  const json* variation = member(row, "variation");
  if (variation == nullptr) return invalid("a Variation row keeps the Variation");
  // Takes out the entry with this number and puts the chosen side in its place. For a first store
  // the old side is null, so undo just removes the entry. Storing 3 next to 1 and 5 gives 1, 5, 3
  // before the sort and 1, 3, 5 after it.
  json list = json::array();
  for (json& v : variations_list(body)) {
    if (variation_n(v) != *n) list.push_back(std::move(v));
  }
  if (const json* value = member(*variation, side); value != nullptr && !value->is_null()) list.push_back(*value);
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) { return variation_n(a) < variation_n(b); });
  const json* absent = member(row, "variations_absent");
  write_variations(body, std::move(list), absent != nullptr && absent->is_boolean() && absent->get<bool>() && !forward);
  return std::nullopt;
}

// A rebase concerns the whole list, so the row carries it for both sides, and replay swaps one for
// the other without needing a base.
PlayResult play_rebase_row(SoundRecord& body, const ChangeRow& row, bool forward) {
  const json* list = member(row, forward ? "after" : "before");
  if (list == nullptr || !list->is_array()) return invalid("a rebase row keeps every Variation");
  const json* absent = member(row, "variations_absent");
  write_variations(body, *list, absent != nullptr && absent->is_boolean() && absent->get<bool>() && !forward);
  return std::nullopt;
}

}  // namespace

PlayResult var_store_redo(SoundRecord& body, const ChangeRow& row, const ParamSource&) { return play_variation_row(body, row, true); }
PlayResult var_store_undo(SoundRecord& body, const ChangeRow& row, const ParamSource&) { return play_variation_row(body, row, false); }
std::string var_store_describe(const ChangeRow& row, const ParamSource&) { return sound_history_text("var.store", row); }

// Finds a target state, either a blend at a pad position or one numbered Variation, and lets
// state_delta compare it with the body. The row also records how the target was chosen.
ApplyResult var_recall_apply(const SoundRecord& body, const json& params, const ParamSource&) {
  const json list = variations_list(body);
  const SoundSnapshot base = base_param(params);
  auto morph = morph_param(params);
  if (!morph) return std::move(morph).error();
  const SoundSnapshot present = sound_state_snapshot(body);
  if (*morph) {
    auto corners = corners_param(body, params);
    if (!corners) return std::move(corners).error();
    const MorphResult result = xy_morph(present, base, list, *corners, (*morph)->first, (*morph)->second);
    ChangeRow row = state_delta(body, result.state);
    row["morph"] = json{{"x", (*morph)->first}, {"y", (*morph)->second}, {"corners", corners_json(*corners)},
                        {"weights", result.weights},     {"held", result.held},           {"held_keys", result.held_keys}};
    row["percent"] = result.percent;
    return row;
  }
  auto n = variation_number_param(params, true);
  if (!n) return std::move(n).error();
  // Number 0 recalls the base itself. A Variation is applied on top of the base, not on the
  // present state of the Sound.
  SoundSnapshot state = base;
  std::string name = "base";
  if (*n > 0) {
    const json* stored = variation_numbered(list, *n);
    if (stored == nullptr) return CommandError::not_found(fmt::format("Variation {} is empty: nothing is stored there", *n));
    state = apply_state(base, *stored);
    name = variation_name(*stored);
  }
  // present is const, so the recalled params are what this call can change. It has to run before
  // state_delta, or the row would miss its effect.
  xy_state(state.params, present.params);
  ChangeRow row = state_delta(body, state);
  row["n"] = *n;
  row["name"] = name;
  return row;
}

// Redo and undo for rows made by state_delta, as in var_recall_apply; the same row is played
// forward or backward.
PlayResult state_row_redo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  return play_state_row(body, row, PlayDirection::Forward);
}
PlayResult state_row_undo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  return play_state_row(body, row, PlayDirection::Backward);
}
std::string var_recall_describe(const ChangeRow& row, const ParamSource&) { return sound_history_text("var.recall", row); }

// Moves the Variations to a new base. Keep, the default, rewrites each difference so that it leads
// to the same state from the new base. Follow leaves the differences as they are, so the states
// they lead to can shift with the base.
ApplyResult var_rebase_apply(const SoundRecord& body, const json& params, const ParamSource&) {
  bool keep = true;
  if (const json* mode = field(params, "mode"); mode != nullptr && mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    if (text != "keep" && text != "follow") return invalid(fmt::format("mode is keep or follow (not {})", text));
    keep = text == "keep";
  }
  const SoundSnapshot base = base_param(params);
  const json* new_base_v = field(params, "new_base");
  // Without new_base, the present state of the Sound becomes the base.
  const SoundSnapshot new_base = new_base_v != nullptr ? read_state_row(*new_base_v) : sound_state_snapshot(body);
  json list = variations_list(body);
  if (list.empty()) return CommandError::not_found("no Variation is stored: there is nothing to rebase");
  json after = json::array();
  if (!keep) {
    after = list;
  } else {
    for (const json& entry : list) {
      const std::int64_t n = variation_n(entry);
      const std::string name = variation_name(entry);
      // The entry is resolved to a full state on the old base, then expressed as a difference from
      // the new one. If a control is 10 in the old base, 14 in the Variation and 12 in the new
      // base, the target stays 14 and the fresh entry covers the step from 12 to 14.
      json fresh = with_delta(json{{"n", static_cast<std::uint64_t>(n)}, {"name", name}}, new_base, apply_state(base, entry));
      const std::size_t size = write_compact(fresh).size();
      // A different base can need more entries, so the limit is tested again. One Variation over
      // it refuses the whole rebase, and no row is returned.
      if (size > kVariationBytes) {
        return CommandError::limit(fmt::format(
            "Keep as heard would make Variation {} {} take {} bytes (limit {}); choose Follow, or trim the Variation first.", n,
            name, size, kVariationBytes));
      }
      after.push_back(std::move(fresh));
    }
  }
  // list can be moved here because after already holds its own copy or the fresh entries.
  return ChangeRow{{"mode", keep ? "keep" : "follow"},
                   {"before", std::move(list)},
                   {"after", std::move(after)},
                   {"variations_absent", sound_member(body, "variations") == nullptr}};
}

PlayResult var_rebase_redo(SoundRecord& body, const ChangeRow& row, const ParamSource&) { return play_rebase_row(body, row, true); }
PlayResult var_rebase_undo(SoundRecord& body, const ChangeRow& row, const ParamSource&) { return play_rebase_row(body, row, false); }
std::string var_rebase_describe(const ChangeRow& row, const ParamSource&) { return sound_history_text("var.rebase", row); }

}  // namespace vesk::helvix::cmd
