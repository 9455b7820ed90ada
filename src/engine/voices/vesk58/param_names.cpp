/*
 * Joins the voice's underscore control names to Helvix's dotted parameter rows. Each table is a
 * function-local static filled by its first caller, and they build on one another: the name list
 * feeds the row map and the Sound-mapped set, and that set decides which controls are published as
 * the voice's own rows. The accessors return views of or references to these statics, so nothing
 * may change a table once it is built.
 */
#include "engine/voices/vesk58/param_names.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "base/invariant.h"
#include "base/text_hash.h"
#include "base/unicode.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/voices/vesk58/source_slots.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"

namespace vesk::engine::vesk58 {
namespace {

// Unwraps a resolver's result; an empty one goes to broken_invariant with the text naming the
// missing rows.
template <typename T>
T must(std::optional<T> value, const char* text) {
  if (!value) broken_invariant(text);
  return *value;
}

bool is_route_destination(std::string_view name) {
  return name.starts_with("route_") && name.ends_with("_dst");
}

using NameSet = std::unordered_set<std::string_view, TextHash, std::equal_to<>>;

struct Names {
  std::vector<std::string_view> list;
  NameSet set;
};

// The list and the set hold views of the control rows' key text, not copies, so that text has to
// stay alive as long as this static does. The list keeps table order for iteration, while the set
// answers membership without a scan.
const Names& names() {
  static const Names built = [] {
    Names n;
    // The rows that mirror a Helvix parameter, in table order, without the route destinations (the
    // Sound keeps those in its route records, not as parameters).
    for (const Vesk58Row& row : vesk58_control_rows())
      if (row.mirror && !is_route_destination(row.row.key)) n.list.push_back(row.row.key);
    n.set.reserve(n.list.size());
    n.set.insert(n.list.begin(), n.list.end());
    return n;
  }();
  return built;
}

struct RowMaps {
  std::vector<ControlRowEntry> control_rows;
  std::vector<ControlRowEntry> amp_rows;
};

const RowMaps& row_maps() {
  static const RowMaps built = [] {
    RowMaps m;
    const auto& table = helvix::helvix_param_table();
    // A name whose dotted form has no Helvix row is skipped, so this map can be shorter than the
    // name list and its positions don't match the list's.
    for (std::string_view name : names().list)
      if (const auto found = helvix::param_table_find(table, dotted_key(name)))
        m.control_rows.push_back({name, found.index});
    for (std::string_view name : {"a_aenv_a", "a_aenv_d", "a_aenv_s", "a_aenv_r", "b_aenv_a", "b_aenv_d", "b_aenv_s",
                                  "b_aenv_r"})
      if (const auto found = table.index_of(dotted_key(name))) m.amp_rows.push_back({name, found.index});
    return m;
  }();
  return built;
}

const NameSet& sound_mapped() {
  static const auto built = [] {
    const auto& table = helvix::helvix_param_table();
    // Owned texts: the set outlives any caller's view and the control rows it came from.
    auto owned = std::make_unique<std::vector<std::string>>();
    for (const Vesk58Row& row : vesk58_control_rows()) {
      const std::string_view name = row.row.key;
      if (is_internal_name(name) || helvix::param_table_find(table, dotted_key(name))) owned->emplace_back(name);
    }
    NameSet set;
    set.reserve(owned->size());
    // Views are taken only after the vector is full, because growth moves the strings and a short
    // string keeps its characters inside the object. Returning the pair moves just the pointer to
    // the vector, so the strings stay where the views point.
    for (const std::string& s : *owned) set.insert(s);
    return std::make_pair(std::move(owned), std::move(set));
  }();
  return built.second;
}

// Part 1 selects layer B and any other value layer A. The resolvers' results in the loop are
// dropped on purpose: they are called for their check alone, and the indices kept come from
// layer_engine_indices.
PartIndexTable build_part_table(int part) {
  const auto& table = helvix::helvix_param_table();
  const bool layer_b = part == 1;
  PartIndexTable t;
  // The engine readers' own process-wide indices; each resolver is asked so a missing row names itself.
  for (int slot = 1; slot <= 3; ++slot) {
    must(helvix::slot_param_indices(table, layer_b, slot), "Helvix's table holds the source rows");
    must(helvix::harmonic_param_indices(table, layer_b, slot), "Helvix's table holds the harmonic rows");
    must(helvix::modal_param_indices(table, layer_b, slot), "Helvix's table holds the modal rows");
    must(helvix::sample_param_indices(table, layer_b, slot), "Helvix's table holds the sample rows");
  }
  must(helvix::sub_param_indices(table, layer_b), "Helvix's table holds the sub rows");
  must(helvix::noise_param_indices(table, layer_b), "Helvix's table holds the noise rows");
  t.engines = &helvix::layer_engine_indices(layer_b);
  t.filters = helvix::filter_param_indices(table, static_cast<std::uint32_t>(part));
  const std::string_view prefix = layer_b ? "b" : "a";
  // Slots are numbered from 1 in the keys but from 0 in the array, so slot 3 lands in pitch[2].
  for (int slot = 1; slot <= 3; ++slot) t.pitch[slot - 1] = find_slot_pitch_rows(prefix, slot);
  // The quality row is optional: without it quality_row keeps its -1 and nothing stops.
  if (const auto q = table.index_of("out.quality")) t.quality_row = q.index;
  return t;
}

helvix::HelvixParamRow own_row(const ControlRow& row) {
  helvix::HelvixParamRow r;
  r.key = std::string(row.key);
  r.label = vesk::to_lower(row.label);
  r.group = "Vesk58";
  r.help = row.help;
  r.min = row.min;
  r.max = row.max;
  r.default_value = row.default_value;
  const bool choice = row.unit == "positions";
  // Positions count from 0, so a choice with a maximum of 3 has 4 steps. The bound keeps the sum
  // within 16 bits: 65534 gives 65535 steps, while a maximum of 65535 or more gives 0, as does a
  // plain number.
  r.steps = choice && row.max < 65535.0 ? static_cast<std::uint16_t>(row.max + 1.0) : 0;
  static constexpr std::string_view kEditorOnly[] = {"a_page",   "b_page",   "ui_view",  "fx_edit",
                                                     "fx_band",  "mod_page", "snd_part", "snd_lane",
                                                     "snd_route", "mod_lfo_sel", "mod_rnd_sel", "mod_cmb_sel"};
  r.flags = 0;
  for (std::string_view k : kEditorOnly)
    if (row.key == k) r.flags = 128;
  r.kind = choice ? helvix::HelvixParamKind::Choice : helvix::HelvixParamKind::Number;
  // A logarithmic taper needs a minimum above 0, since zero has no logarithm; times and
  // frequencies that start at 0 stay linear.
  r.taper = !choice && (row.unit == "s" || row.unit == "Hz") && row.min > 0.0 ? helvix::TaperKind::Log
                                                                             : helvix::TaperKind::Linear;
  r.style = choice ? helvix::ParamStyle::Stepped : helvix::ParamStyle::Linear;
  r.unit = choice ? helvix::ParamUnit::Choice : helvix::ParamUnit::Plain;
  r.decimals = 2;
  return r;
}

}  // namespace

// Stopping after two leaves later underscores as part of the parameter's name: "a_f_l_cut" becomes
// "a.f.l_cut". A name with fewer underscores has just those replaced.
std::string dotted_key(std::string_view name) {
  std::string out(name);
  int replaced = 0;
  for (char& c : out) {
    if (replaced == 2) break;
    if (c == '_') {
      c = '.';
      ++replaced;
    }
  }
  return out;
}

std::span<const std::string_view> internal_names() { return names().list; }

bool is_internal_name(std::string_view name) { return names().set.contains(name); }

std::span<const ControlRowEntry> control_row_map() { return row_maps().control_rows; }

std::span<const ControlRowEntry> amp_envelope_rows() { return row_maps().amp_rows; }

bool is_sound_mapped(std::string_view name) { return sound_mapped().contains(name); }

// A route control with any other ending is decided by the Sound-mapped test alone.
bool control_stays_own(std::string_view name) {
  if (is_sound_mapped(name) || name == "voices_active") return false;
  if (name.starts_with("route_") && (name.ends_with("_src") || name.ends_with("_dst") || name.ends_with("_curve")))
    return false;
  return true;
}

// The first call builds both tables, whichever part it asks for, so a missing row in either part
// shows up then.
const PartIndexTable& part_index_table(int part) {
  static const PartIndexTable a = build_part_table(0);
  static const PartIndexTable b = build_part_table(1);
  return part == 1 ? b : a;
}

const std::vector<helvix::HelvixParamRow>& published_param_list() {
  // The static flag makes its initializer run once, with concurrent callers waiting for it, so the
  // list has been published before the line below dereferences it.
  static const bool published = [] {
    std::vector<helvix::HelvixParamRow> own;
    for (const Vesk58Row& row : vesk58_control_rows())
      if (control_stays_own(row.row.key)) own.push_back(own_row(row.row));
    helvix::publish_control_list(std::move(own));
    return true;
  }();
  (void)published;
  return *helvix::published_control_list();
}

}  // namespace vesk::engine::vesk58
