/*
 * Builds one fixed catalogue of a Sound's sections and uses it to tell which section a parameter
 * key belongs to and whether a Sound makes use of a section or an engine. The catalogue and the
 * key index are built on first use and never change afterwards; the index stores catalogue
 * positions. For usage, sound_usage gathers the sources that unmuted routes read and the racks
 * that units sit in, and section_in_use combines this with the switches in the values. SoundUsage
 * only views those values, so the caller must keep them alive while it is queried.
 */
#include "helvix/sound/sound_sections.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helvix/fx/rack_slot.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// Entries stand in the order of kRackUnitIds, because build_catalogue pairs the two by position; a
// unit moved in one must move in the other.
constexpr std::array<std::string_view, kRackUnits> kUnitNames = {
    "EQ 1", "EQ 2", "Compressor 1", "Compressor 2", "Multiband 1", "Limiter 1", "Saturation 1",
    "Saturation 2", "Reverb 1", "Reverb 2", "Delay 1", "Delay 2", "Distortion 1", "Distortion 2",
    "Lo-fi 1", "Chorus 1", "Ensemble 1", "Phaser 1", "Flanger 1", "Frequency shifter 1", "Filter 1",
    "Filter 2", "Convolve 1", "Utility 1", "Utility 2"};
// The position is the rack number that sound_usage stores in unit_rack and that Rack sections
// carry as index, so fxx is 2.
constexpr std::array<std::string_view, 4> kRackIds = {"fxa", "fxb", "fxx", "fxm"};

// The two layers give 24 sections, the numbered modulators 20, and the macros, quick controls, XY
// pad, racks and global sections 12; 25 rack units bring that to the 81 of kSectionCount, which
// has to follow any change made here.
std::vector<Section> build_catalogue() {
  std::vector<Section> c;
  c.reserve(kSectionCount);
  const auto add = [&](std::string id, std::string name, std::vector<std::string> prefixes, SectionKind kind,
                       std::uint8_t index = 0, char layer = 0) {
    c.push_back({std::move(id), std::move(name), std::move(prefixes), kind, index, layer});
  };
  for (const char l : {'a', 'b'}) {
    const std::string L(1, l);
    const std::string U(1, static_cast<char>(l - 'a' + 'A'));
    add(L + ".lay", "Layer " + U + " Mixer", {L + ".lay"}, SectionKind::LayerMixer, 0, l);
    for (int n = 1; n <= 3; ++n) {
      const std::string N = std::to_string(n);
      // A slot owns the keys of all five engines, so a.s2 also takes a.wt2 and a.smp2 whichever
      // engine is selected; key_engine_live makes the finer distinction.
      add(L + ".s" + N, "Layer " + U + " S" + N,
          {L + ".s" + N, L + ".an" + N, L + ".wt" + N, L + ".smp" + N, L + ".hm" + N, L + ".md" + N},
          SectionKind::SourceSlot, static_cast<std::uint8_t>(n), l);
    }
    add(L + ".sub", "Layer " + U + " Sub", {L + ".sub"}, SectionKind::Sub, 0, l);
    add(L + ".noi", "Layer " + U + " Noise", {L + ".noi"}, SectionKind::Noise, 0, l);
    add(L + ".core", "Layer " + U + " Core", {L + ".drv", L + ".hp", L + ".fb", L + ".ana", L + ".flt"}, SectionKind::Core, 0, l);
    add(L + ".f1", "Layer " + U + " Filter 1", {L + ".f1"}, SectionKind::Filter, 1, l);
    add(L + ".f2", "Layer " + U + " Filter 2", {L + ".f2"}, SectionKind::Filter, 2, l);
    add(L + ".amp", "Layer " + U + " Amp", {L + ".amp", L + ".aenv"}, SectionKind::Amp, 0, l);
    add(L + ".pat", "Layer " + U + " Pattern", {L + ".pat"}, SectionKind::Pattern, 0, l);
    add(L + ".zone", "Layer " + U + " Zone", {L + ".zone"}, SectionKind::Zone, 0, l);
  }
  const auto numbered = [&](std::string_view id, std::string_view name, int count, SectionKind kind) {
    for (int n = 1; n <= count; ++n) {
      const std::string section = fmt::format("{}.{}", id, n);
      add(section, fmt::format("{} {}", name, n), {section}, kind, static_cast<std::uint8_t>(n));
    }
  };
  numbered("env", "Mod", 4, SectionKind::ModEnvelope);
  numbered("lfo", "LFO", 8, SectionKind::Lfo);
  numbered("rnd", "Random", 4, SectionKind::Random);
  numbered("cmb", "Combiner", 4, SectionKind::Combiner);
  add("mac", "Macros", {"mac"}, SectionKind::Macros);
  add("qc", "Quick controls", {"qc"}, SectionKind::QuickControls);
  add("xy", "XY pad", {"xy"}, SectionKind::XyPad);
  static constexpr std::string_view kRackNames[] = {"Layer A rack", "Layer B rack", "Aux rack", "Master rack"};
  for (std::size_t r = 0; r < 4; ++r) add(std::string(kRackIds[r]), std::string(kRackNames[r]), {std::string(kRackIds[r])}, SectionKind::Rack, static_cast<std::uint8_t>(r));
  // The index is the unit's position, which section_in_use later uses to look into unit_rack.
  for (std::size_t u = 0; u < kRackUnits; ++u) add(std::string(kRackUnitIds[u]), std::string(kUnitNames[u]), {std::string(kRackUnitIds[u])}, SectionKind::Unit, static_cast<std::uint8_t>(u));
  add("vox", "Voices", {"vox"}, SectionKind::Voice);
  add("zone", "Layer mode", {"zone"}, SectionKind::Zone);
  add("tun", "Tuning", {"tun"}, SectionKind::Tuning);
  add("key", "Key and Scale", {"key"}, SectionKind::KeyScale);
  add("out", "Output", {"out"}, SectionKind::Output);
  return c;
}

const std::vector<Section>& catalogue() {
  static const std::vector<Section> sections = build_catalogue();  // thread-safe once-only init
  return sections;
}

// Maps each key to the first section in catalogue order that claims it. A key that no section
// claims is left out, and find_key_section then returns null for it.
const std::unordered_map<std::string, std::uint16_t>& key_to_section() {
  static const std::unordered_map<std::string, std::uint16_t> index = [] {
    std::unordered_map<std::string, std::uint16_t> map;
    const auto& sections = catalogue();
    for (const HelvixParamRow& row : helvix_param_table().rows()) {
      for (std::size_t s = 0; s < sections.size(); ++s) {
        bool taken = false;
        for (const std::string& prefix : sections[s].prefixes) taken = taken || key_has_prefix(row.key, prefix);
        if (taken) {
          map.emplace(row.key, static_cast<std::uint16_t>(s));
          break;
        }
      }
    }
    return map;
  }();
  return index;
}

// Rounds halves away from zero, like std::round.
std::int64_t whole(double v) noexcept { return std::isfinite(v) ? static_cast<std::int64_t>(std::round(v)) : 0; }

}  // namespace

std::span<const Section> section_id_lists() { return catalogue(); }

bool key_has_prefix(std::string_view key, std::string_view prefix) noexcept {
  // The '.' keeps neighbours apart: a.f1 takes a.f1.x but not a.f10. The size test has to come
  // first, as it keeps key[prefix.size()] in range.
  return key == prefix || (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix && key[prefix.size()] == '.');
}

// The pointer refers to the static catalogue, so it stays valid for the rest of the run and is not
// the caller's to free.
const Section* find_key_section(std::string_view key) {
  const auto& index = key_to_section();
  const auto it = index.find(std::string(key));
  return it == index.end() ? nullptr : &catalogue()[it->second];
}

// A row beyond the end of values reads as 0 just like an unknown key, so a short value list makes
// switches look off instead of reading out of bounds.
double usage_value(const SoundUsage& usage, std::string_view key) noexcept {
  const ParamIndex found = sound_static_index_lookup(key);
  if (!found || found.index >= usage.values.size()) return 0.0;
  return usage.values[found.index];
}

SoundUsage sound_usage(std::span<const double> values, const json& routes) {
  SoundUsage usage;
  usage.values = values;
  if (routes.is_array()) {
    for (const json& route : routes) {
      if (!route.is_object()) continue;
      const auto mute = route.find("mute");
      // Only a boolean true mutes; a route whose mute is the number 1 still counts.
      if (mute != route.end() && mute->is_boolean() && mute->get<bool>()) continue;
      for (const char* key : {"src", "srcB", "via"}) {
        const auto it = route.find(key);
        if (it != route.end() && it->is_string()) usage.used_sources.insert(it->get<std::string>());
      }
    }
  }
  const auto sources = mod_source_keys();
  // A combiner in use brings its inputs into use, and those may be combiners too. Four rounds
  // cover the longest chain: if a route reads cmb.4 and each one picks the next lower, the rounds
  // add cmb.3, cmb.2, cmb.1 and finally the inputs of cmb.1.
  for (int round = 0; round < 4; ++round) {
    for (int n = 1; n <= 4; ++n) {
      if (usage.used_sources.count(fmt::format("cmb.{}", n)) == 0) continue;
      for (const char* input : {"srca", "srcb"}) {
        std::int64_t pick = whole(usage_value(usage, fmt::format("cmb.{}.{}", n, input)));
        if (pick < 0) pick = 0;
        // Pick 0 adds nothing; 1 to 55 map to sources[0] to sources[54], so mod_source_keys must
        // supply at least 55 entries.
        if (pick >= 1 && pick <= 55) usage.used_sources.insert(std::string(sources[static_cast<std::size_t>(pick - 1)]));
      }
    }
  }
  // Must happen before the racks are read: the array starts as zeros, which would place every unit
  // in rack 0.
  usage.unit_rack.fill(-1);
  for (std::size_t r = 0; r < kRackIds.size(); ++r) {
    // Units in a rack that is switched off stay at -1 and so count as unused, even when their own
    // switch is on.
    if (usage_value(usage, fmt::format("{}.on", kRackIds[r])) < 0.5) continue;
    for (int s = 1; s <= 3; ++s) {
      // Read as the racks read it, so a unit the racks play counts as used.
      const int h = rack_slot_unit(usage_value(usage, fmt::format("{}.slot{}", kRackIds[r], s)));
      // Unit numbers read from a slot begin at 1, hence h - 1. A unit placed in two active racks
      // keeps the later one in kRackIds order.
      if (h >= 1) usage.unit_rack[static_cast<std::size_t>(h - 1)] = static_cast<std::int8_t>(r);
    }
  }
  return usage;
}

bool layer_on(const SoundUsage& usage, char layer) noexcept {
  // A local array avoids a string allocation, which could throw inside this noexcept function. It
  // has no terminating zero, so the view is given its length.
  const char key[] = {layer, '.', 'l', 'a', 'y', '.', 'o', 'n'};
  return usage_value(usage, std::string_view(key, sizeof key)) >= 0.5;
}

bool section_in_use(const SoundUsage& usage, const Section& section) {
  // A layer that is off puts all its sections out of use before their own switches are looked at;
  // sections with layer 0 skip this test.
  if (section.layer != 0 && !layer_on(usage, section.layer)) return false;
  const std::string L(1, section.layer);
  switch (section.kind) {
    case SectionKind::LayerMixer:
    case SectionKind::Core:
    case SectionKind::Amp:
    case SectionKind::Macros: return true;
    // The engine number is rounded first: 0.4 becomes 0 and the slot is unused, 0.5 becomes 1 and
    // it is in use.
    case SectionKind::SourceSlot: return whole(usage_value(usage, fmt::format("{}.s{}.engine", L, section.index))) != 0;
    case SectionKind::Sub: return usage_value(usage, L + ".sub.on") >= 0.5;
    case SectionKind::Noise: return usage_value(usage, L + ".noi.on") >= 0.5;
    case SectionKind::Filter: return usage_value(usage, fmt::format("{}.f{}.on", L, section.index)) >= 0.5;
    case SectionKind::Pattern: return usage_value(usage, L + ".pat.on") >= 0.5;
    case SectionKind::ModEnvelope:
    case SectionKind::Lfo:
    case SectionKind::Random:
    case SectionKind::Combiner: return usage.used_sources.count(section.id) != 0;
    case SectionKind::Unit:
      // The first test already includes the rack's own switch, since sound_usage records a place
      // only for racks that are on.
      return usage.unit_rack[section.index] >= 0 && usage_value(usage, section.id + ".on") >= 0.5;
    // Racks, zones, the XY pad, quick controls, voices, tuning, key and output have no rule of
    // their own here and report false.
    default: return false;
  }
}

bool key_engine_live(const SoundUsage& usage, std::string_view key) {
  const KeySection split = split_section_key(key);
  if (split.kind == KeySectionKind::Sound) return true;
  // A rest of "wt2.x" gives the part "wt2"; without a '.' the find yields npos and the whole rest
  // is taken.
  const std::string_view part = split.rest.substr(0, split.rest.find('.'));
  static constexpr std::string_view kEngines[] = {"an", "wt", "smp", "hm", "md"};
  for (std::size_t e = 0; e < 5; ++e) {
    const std::string_view name = kEngines[e];
    if (part.size() != name.size() + 1 || part.substr(0, name.size()) != name) continue;
    const char digit = part.back();
    // The length fits but the last character is no digit, as with "ana" against "an": this is not
    // an engine key, so it counts as live.
    if (digit < '0' || digit > '9') return true;
    const char layer = split.kind == KeySectionKind::LayerA ? 'a' : 'b';
    const ParamIndex engine = sound_static_index_lookup(fmt::format("{}.s{}.engine", layer, digit));
    if (!engine || engine.index >= usage.values.size()) return false;
    // An engine's number is its place in kEngines plus one, so wt keys are live only while the
    // slot's engine rounds to 2; reordering the list would change which keys are live.
    return whole(usage.values[engine.index]) == static_cast<std::int64_t>(e + 1);
  }
  return true;
}

}  // namespace vesk::helvix
