// lock.set: locks and unlocks sections, controls, the routes, the tuning and the MPE set-up, or
// marks controls Never randomise.

#include <algorithm>

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

namespace {

// How a requested text is stored: Switch as a true flag under its own name, Key as an entry naming
// one control, Prefix as an entry covering a section.
enum class ItemKind : std::uint8_t { Switch, Key, Prefix };

struct Item {
  std::string text;
  ItemKind kind;
};

// Has three outcomes: an error for a value that is not a boolean, an empty optional for a missing
// or null field, or the flag. Callers therefore test twice before reading it.
CommandResult<std::optional<bool>> flag_field(const json& params, std::string_view key) {
  const json* v = field(params, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return invalid(fmt::format("{} is true or false", key));
  return std::optional<bool>{v->get<bool>()};
}

// Appends to items, so several fields can feed one list. A missing field adds nothing, and a
// failure may leave earlier elements in the list, which the caller then drops.
std::optional<CommandError> gather_list(const json& params, std::string_view key, std::string_view element,
                                        std::vector<std::string>& items) {
  const json* v = field(params, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) return invalid(fmt::format("{} is a list", key));
  for (const json& e : *v) {
    if (!e.is_string()) return invalid(fmt::format("a {} is text", element));
    items.push_back(e.get<std::string>());
  }
  return std::nullopt;
}

std::vector<std::string> sorted_unique(std::vector<std::string> list, bool limit_length) {
  if (limit_length) std::erase_if(list, [](const std::string& s) { return s.empty() || s.size() > 128; });
  // Sorting has to come first, since std::unique merges only neighbouring duplicates. The length
  // limit counts bytes: 128 is kept, 129 is dropped.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::vector<std::string> texts_of(const json& locks, const char* name) {
  std::vector<std::string> out;
  if (const json* list = member(locks, name); list != nullptr && list->is_array()) {
    for (const json& e : *list) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

// Locking twice adds one entry, and unlocking something not listed changes nothing. An emptied
// list is erased, so having no locks is not stored as an empty array.
void lock_list_edit(bool on, const char* name, const std::vector<std::string>& items, json& locks) {
  std::vector<std::string> list = texts_of(locks, name);
  for (const std::string& item : items) {
    if (on) {
      if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    } else {
      std::erase(list, item);
    }
  }
  std::sort(list.begin(), list.end());
  if (list.empty()) {
    locks.erase(name);
  } else {
    locks[name] = list;
  }
}

// Builds a fresh object from the six known names, dropping other members, non-text entries and
// flags that are not true. Equal sets of locks thus end up as equal JSON, and nullopt tells the
// caller to remove "locks" altogether.
std::optional<json> lock_set_normalize(const json& locks) {
  json out = json::object();
  for (const char* name : {"prefixes", "keys", "never"}) {
    std::vector<std::string> list = sorted_unique(texts_of(locks, name), true);
    if (!list.empty()) out[name] = std::move(list);
  }
  for (const char* name : {"routes", "tuning", "mpe"}) {
    const json* v = member(locks, name);
    if (v != nullptr && v->is_boolean() && v->get<bool>()) out[name] = true;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool prefixes_some_key(const ParamSource& source, std::string_view prefix) {
  for (std::size_t i = 0; i < source.count(); ++i) {
    if (key_has_prefix(source.key(static_cast<std::uint16_t>(i)), prefix)) return true;
  }
  return false;
}

}  // namespace

ApplyResult lock_set_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto on = flag_field(params, "on");
  if (!on) return std::move(on).error();
  // Tests whether the flag was given, not its value; false is a valid request to unlock.
  if (!*on) return invalid("on is required (true or false)");
  auto never_flag = flag_field(params, "never");
  if (!never_flag) return std::move(never_flag).error();
  const bool never = never_flag->value_or(false);
  std::vector<std::string> texts;
  if (auto failure = gather_list(params, "prefixes", "prefix", texts)) return std::move(*failure);
  if (auto failure = gather_list(params, "keys", "key", texts)) return std::move(*failure);
  // The single forms join the same list as the plural ones. Which field a text came from does not
  // matter, because its kind is worked out from the text itself.
  for (const char* single : {"prefix", "key"}) {
    const json* v = field(params, single);
    if (v == nullptr) continue;
    if (!v->is_string()) return invalid(fmt::format("{} is text", single));
    texts.push_back(v->get<std::string>());
  }
  if (texts.empty()) return invalid("prefixes is required (a list of section prefixes, keys, routes, tuning or mpe)");
  std::vector<Item> items;
  for (std::string& text : texts) {
    ItemKind kind = ItemKind::Switch;
    // The order decides: the three switch names first, then an exact control, then a section.
    // "a.s1.engine" is a Key, while "a.s1" is a Prefix. One unknown text refuses the whole request
    // before any lock changes.
    if (text == "mpe" || text == "routes" || text == "tuning") {
      kind = ItemKind::Switch;
    } else if (sound_find_control(source, text)) {
      kind = ItemKind::Key;
    } else if (prefixes_some_key(source, text)) {
      kind = ItemKind::Prefix;
    } else {
      return invalid(fmt::format("no such prefix: {}", text));
    }
    items.push_back({std::move(text), kind});
  }
  auto label = check_sentence(params);
  if (!label) return std::move(label).error();
  const bool layered = layer_b_on(body, source);
  const json* stored = sound_member(body, "locks");
  // A working copy, so a refusal in the loop below leaves the stored locks as they were. Something
  // stored that is not an object counts as no locks.
  json locks = stored != nullptr && stored->is_object() ? *stored : json::object();
  json labels = json::array();
  for (const Item& item : items) {
    switch (item.kind) {
      case ItemKind::Switch:
        if (never) return invalid(fmt::format("{} cannot be marked Never randomise", item.text));
        if (**on) {
          locks[item.text] = true;
        } else {
          locks.erase(item.text);
        }
        labels.push_back(item.text == "routes" ? "Routes" : (item.text == "tuning" ? "Tuning" : "MPE"));
        break;
      case ItemKind::Key:
        // "never" and "keys" are separate lists: clearing a control from one leaves its entry in
        // the other.
        lock_list_edit(**on, never ? "never" : "keys", {item.text}, locks);
        labels.push_back(control_display_name(item.text, layered));
        break;
      case ItemKind::Prefix:
        // Never randomise is kept per control, so a section is expanded to its keys, and one of
        // them can later be cleared alone. A plain lock stores the prefix itself: with "a" locked,
        // unlocking "a.s1" removes no entry for "a".
        if (never) {
          std::vector<std::string> keys;
          for (std::size_t i = 0; i < source.count(); ++i) {
            const std::string_view key = source.key(static_cast<std::uint16_t>(i));
            if (key_has_prefix(key, item.text)) keys.emplace_back(key);
          }
          lock_list_edit(**on, "never", keys, locks);
        } else {
          lock_list_edit(**on, "prefixes", {item.text}, locks);
        }
        labels.push_back(section_display_name(item.text));
        break;
    }
  }
  json what{{"on", **on}, {"never", never}, {"items", std::move(labels)},
            {"label", *label ? json(**label) : json(nullptr)}};
  SoundRecord copy = edited_copy(body);
  // An empty result removes the member, so unlocking the last item leaves no "locks" entry behind.
  if (auto normal = lock_set_normalize(locks)) {
    copy.ext["locks"] = std::move(*normal);
  } else {
    copy.ext.erase("locks");
  }
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string lock_set_describe(const ChangeRow& row, const ParamSource&) {
  const json* found = member(row, "what");
  const json what = found != nullptr && found->is_object() ? *found : json::object();
  const json* on_v = member(what, "on");
  // A row without a readable "on" is worded as a lock, and one without "never" as an ordinary
  // lock.
  const bool on = on_v == nullptr || !on_v->is_boolean() || on_v->get<bool>();
  const json* never_v = member(what, "never");
  const bool never = never_v != nullptr && never_v->is_boolean() && never_v->get<bool>();
  const std::vector<std::string> items = texts_of(what, "items");
  std::string subject;
  // The caller's own label wins, then a single item's name, then a count, as in "Locked 3
  // sections".
  if (const json* label = member(what, "label"); label != nullptr && label->is_string()) {
    subject = label->get<std::string>();
  } else if (items.size() == 1) {
    subject = items.front();
  } else {
    subject = fmt::format("{} sections", items.size());
  }
  const std::string_view verb = never ? (on ? "Marked Never randomise:" : "Cleared Never randomise on")
                                      : (on ? "Locked" : "Unlocked");
  return fmt::format("{} {}", verb, subject);
}

}  // namespace vesk::helvix::cmd
