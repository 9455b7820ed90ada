/*
 * Joins three sources by control key into finished mirror rows: the layout's slot, the Helvix row
 * for label and help, and the family tables for unit, range and default. One Lookups object holds
 * the indexes, is built on first use and serves every later call. build fills the families and the
 * Helvix index before add_destinations reads them. Nothing called from build may use lookups(),
 * whose static is still being initialised at that point.
 */
#include "engine/controls/vesk58_mirror_rows.h"

#include <deque>
#include <unordered_map>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "engine/controls/vesk58_mirror_families.h"
#include "engine/controls/vesk58_own_rows.h"
#include "helvix/params/param_table.h"

namespace vesk::engine {
namespace {

struct FamilyValues {
  std::string_view unit;
  double min, max, default_value;
};

using KeyMap = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

// Process-wide lookups, built once: families and position lists by control key, Helvix rows by
// their key written with underscores, and the route destinations.
struct Lookups {
  std::unordered_map<std::string, FamilyValues, KeyHash, std::equal_to<>> families;
  std::unordered_map<std::string, std::vector<std::string_view>, KeyHash, std::equal_to<>> positions;
  KeyMap helvix;
  std::vector<std::string_view> destination_keys;
  std::vector<std::string_view> destination_names;
  std::deque<std::string> texts;

  // A deque keeps its elements in place when it grows at the end, so the returned view stays
  // valid; a growing vector would move short strings together with their characters. A copied
  // Lookups would still hold views into the original's texts.
  std::string_view keep(std::string s) { return texts.emplace_back(std::move(s)); }
};

std::string underscored(std::string_view dotted) {
  std::string s(dotted);
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::string helvix_label(const helvix::HelvixParamRow& row) { return row.group + " " + row.label; }

// Capitalises the first letter after each space and lowers the others, so "LFO TO PITCH" becomes
// "Lfo To Pitch". Only ASCII letters change.
std::string title_case(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (char& c : out) {
    if (c == ' ') { start = true; continue; }
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    start = false;
  }
  return out;
}

// Drops the 64 route amounts, mod_1_amount to mod_64_amount, and four single keys. Both ends of
// the name are tested, so delay1_drive_amount is not caught.
bool excluded_destination(std::string_view key) {
  return (key.starts_with("mod_") && key.ends_with("_amount")) || key == "vox_count" || key == "vox_bend" ||
         key == "vox_mpebend" || key == "tun_a4";
}

// Keys and names are pushed in pairs, so one index serves both lists. After "none" come 31 rows
// for part A, 31 for part B, then the mirror rows in table order; an entry added in the middle
// shifts the index of those after it.
void add_destinations(Lookups& l) {
  l.destination_keys.push_back("none");
  l.destination_names.push_back("None");
  for (const char part : {'a', 'b'}) {
    for (const Vesk58Row& r : vesk58_part_a_rows()) {
      if (r.row.unit != "positions") {
        std::string key(r.row.key);
        key[0] = part;
        l.destination_keys.push_back(l.keep(std::move(key)));
        // "PART A OSC1 COARSE" is named "A Osc1 Coarse".
        std::string name = title_case(r.row.label.substr(5));
        name[0] = part == 'a' ? 'A' : 'B';
        l.destination_names.push_back(l.keep(std::move(name)));
      }
      // Tested after the push, so a_lfo_amp itself is still a destination.
      if (r.row.key == "a_lfo_amp") break;  // the strip's level, pan and sends are not destinations
    }
  }
  const auto& table = helvix::helvix_param_table();
  for (const Vesk58Section& section : vesk58_layout()) {
    for (const MirrorSlot& slot : section.mirrors) {
      // at() throws std::out_of_range for a layout key that no family covers, so a gap shows up
      // while the lookups are built.
      const FamilyValues& f = l.families.at(slot.key);
      if (f.unit == "positions" || excluded_destination(slot.key)) continue;
      l.destination_keys.push_back(l.keep(slot.key));
      l.destination_names.push_back(l.keep(helvix_label(table.row(l.helvix.at(slot.key)))));
    }
  }
}

Lookups build() {
  Lookups l;
  for (const MirrorFamily& f : vesk58_mirror_families()) {
    const auto keys = expand_key_pattern(f.pattern, f.values);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // When member_defaults is given it needs a value for each expanded key, as the span is
      // indexed without a bounds check.
      const double def = f.member_defaults.empty() ? f.default_value : f.member_defaults[i];
      l.families.emplace(keys[i], FamilyValues{f.unit, f.min, f.max, def});
    }
  }
  for (const PositionGroup& g : vesk58_position_groups()) {
    const auto names = split_text(g.names, "; ");
    for (const std::string_view item : split_text(g.keys, " ")) {
      // "P_sN_lvl:a,b|1,2,3" splits at the colon and expands to a_s1_lvl, a_s2_lvl, a_s3_lvl and
      // then the three b keys. Without a colon the whole item is the pattern and the values are
      // empty.
      const std::size_t colon = item.find(':');
      const std::string_view values = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
      for (const std::string& key : expand_key_pattern(item.substr(0, colon), values)) l.positions[key] = names;
    }
  }
  const auto& table = helvix::helvix_param_table();
  for (std::size_t i = 0; i < table.rows().size(); ++i) l.helvix.emplace(underscored(table.row(i).key), i);
  add_destinations(l);
  return l;
}

const Lookups& lookups() {
  static const Lookups* instance = new Lookups(build());  // never torn down: rows keep views into it
  return *instance;
}

}  // namespace

std::string positions_help(std::span<const std::string_view> names) {
  std::string s = "positions (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += "; ";
    s += std::to_string(i);
    s += ", ";
    s += names[i];
  }
  return s + ")";
}

std::span<const std::string_view> vesk58_position_names(std::string_view key) {
  const auto& positions = lookups().positions;
  const auto it = positions.find(key);
  // An unknown key is a normal case here, unlike in mirror_row, where at() throws.
  if (it == positions.end()) return {};
  return it->second;
}

std::span<const std::string_view> vesk58_route_destination_keys() { return lookups().destination_keys; }
std::span<const std::string_view> vesk58_route_destination_names() { return lookups().destination_names; }

MirrorRowTexts mirror_row(const MirrorSlot& slot) {
  const Lookups& l = lookups();
  const helvix::HelvixParamRow& h = helvix::helvix_param_table().row(l.helvix.at(slot.key));
  const FamilyValues& f = l.families.at(slot.key);

  MirrorRowTexts m;
  m.key = slot.key;
  const std::string label = helvix_label(h);
  const std::string prefix = h.key.starts_with("a.") ? "PART A " : h.key.starts_with("b.") ? "PART B " : "";
  m.label = prefix + to_upper(label);
  m.unit = std::string(f.unit);
  if (f.unit == "positions") m.help = positions_help(vesk58_position_names(slot.key)) + "; ";
  // The text names the dotted Helvix key, not the underscore key of the control. std::to_string
  // turns the 8-bit phase into a digit; appended directly it would be a raw character.
  m.help += "Qorvel Helvix's own row " + h.key + " (ported in Phase " + std::to_string(slot.phase) +
            " of the Helvix port, decoded by Helvix's own decoder): " + label + "; " + std::string(h.help);
  m.row.min = f.min;
  m.row.max = f.max;
  m.row.default_value = f.default_value;
  return m;
}

}  // namespace vesk::engine
