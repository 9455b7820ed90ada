/*
 * Sorts a control key into a section name and page by trying exact names and prefixes in order,
 * where the first match wins. Keys that open with a part prefix lose it and go through a table of
 * their own, so the same stem can mean one section inside a part and another outside. A key that
 * passes no test gives no section, and stated_value_of turns that into a failure, so a new family
 * of keys needs a test here. The names are string literals, so the views stay valid after the
 * call.
 */
#include "manual_model/value_sections.h"

#include <array>

#include "base/ascii_text.h"
#include <cctype>

namespace vesk::manual_model {
namespace {

using Section = ValueSection;

// substr clamps the length to the text, so a key shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }


// The stem followed by a number and "_" (stem "s" matches "s2_lvl", not "sub_on").
bool numbered(std::string_view key, std::string_view stem) {
  if (!starts_with(key, stem)) return false;
  std::size_t i = stem.size();
  const std::size_t first_digit = i;
  while (i < key.size() && is_ascii_digit(key[i])) ++i;
  // Both a digit and a closing "_" are required. For "s2_lvl" with stem "s", i moves from 1 to 2
  // and key[2] is "_". "smp1_x" fails for "s" because no digit follows, so short stems do not
  // catch longer ones.
  return i > first_digit && i < key.size() && key[i] == '_';
}

// The stem, "_", a number and "_" ("lfo_3_rate", "route_12_dst").
bool indexed(std::string_view key, std::string_view stem) {
  // The size test comes before the index into the key. "lfo_3_rate" leaves "3_rate", which is
  // checked with an empty stem, so the number must come straight after the "_".
  return starts_with(key, stem) && key.size() > stem.size() && key[stem.size()] == '_' &&
         numbered(key.substr(stem.size() + 1), "");
}

// A part's own key, without its "a_"/"b_"; `part_a` tells which part.
std::optional<Section> part_section(std::string_view rest, bool part_a) {
  if (starts_with(rest, "osc1_")) return Section{"OSC 1", 6};
  if (starts_with(rest, "osc2_")) return Section{"OSC 2", 6};
  if (starts_with(rest, "mix_")) return Section{"MIXER", 6};
  // These exact names must be tested before the "f_" prefix below, which would claim them for the
  // left filter.
  if (rest == "f_res" || rest == "f_r_cut" || rest == "f_r_res") return Section{"FILTER RIGHT", 6};
  if (starts_with(rest, "f_")) return Section{"FILTER LEFT", 6};
  if (starts_with(rest, "fenv_")) return Section{"FILTER ENVELOPE", 6};
  // The curve is stated on another page than the rest of the family, so it has to be picked out
  // before the "aenv_" prefix.
  if (rest == "aenv_curve") return Section{"HELVIX VOICES", 7};
  if (starts_with(rest, "aenv_")) return Section{"AMP ENVELOPE", 6};
  if (starts_with(rest, "lfo_")) return Section{"LFO", 6};
  if (rest == "level" || rest == "pan") return Section{part_a ? "PART A" : "PART B", 6};
  if (rest == "mute" || rest == "solo" || starts_with(rest, "send_"))
    return Section{part_a ? "STRIP A" : "STRIP B", 6};
  if (rest == "drv_amt" || rest == "hp_cut" || starts_with(rest, "fb_") || starts_with(rest, "ana_"))
    return Section{"HELVIX CORE", 6};
  for (std::string_view stem : {"s", "an", "wt", "hm", "md"})
    if (numbered(rest, stem)) return Section{"HELVIX SOURCES", 6};
  if (starts_with(rest, "sub_") || starts_with(rest, "noi_")) return Section{"HELVIX SUB NOISE", 6};
  if (rest == "flt_blend" || numbered(rest, "f")) return Section{"HELVIX FILTERS", 6};
  if (rest == "page" || numbered(rest, "smp")) return Section{"PANEL", 6};
  if (starts_with(rest, "amp_")) return Section{"HELVIX VOICES", 7};
  if (rest == "lay_send") return Section{"HELVIX RACKS", 8};
  if (starts_with(rest, "pat_")) return Section{"HELVIX ARP", 8};
  return std::nullopt;
}

// Stems of keys such as "util1_mono". A digit must follow the stem, so no key fits two of them and
// their order is free.
constexpr std::array<std::string_view, 17> kEffectUnits = {
    "eq", "comp", "mb", "lim", "sat", "verb", "delay", "dist", "lofi",
    "chor", "ens", "phas", "flng", "shift", "filt", "conv", "util"};

}  // namespace

std::optional<ValueSection> value_section_of(std::string_view key) {
  // A part key is settled here for good: if part_section finds nothing, the tests below are not
  // tried. "a_lfo_rate" becomes "lfo_rate" and lands in LFO on page 6, while "lfo_3_rate" goes on
  // to the modulators on page 7.
  if (starts_with(key, "a_") || starts_with(key, "b_")) return part_section(key.substr(2), key[0] == 'a');
  if (key == "out_quality") return Section{"HELVIX CORE", 6};
  if (key == "mode" || key == "split") return Section{"MODE ROUTER", 7};
  if (key == "balance" || key == "master") return Section{"OUTPUT", 7};
  if (key == "part_detune") return Section{"VOICE POOL", 7};
  if (starts_with(key, "g_f_")) return Section{"MASTER FILTER LEFT", 8};
  if (starts_with(key, "g_fenv_")) return Section{"MASTER FILTER ENVELOPE", 8};
  if (starts_with(key, "g_lfo_")) return Section{"MASTER FILTER LFO", 8};
  if (starts_with(key, "fx_dist_")) return Section{"DISTORTION", 8};
  if (starts_with(key, "fx_spring_")) return Section{"SPRING TANK", 8};
  if (starts_with(key, "fx_delay_")) return Section{"DELAY", 8};
  if (key == "fx_edit" || key == "fx_band") return Section{"PANEL", 8};
  if (key == "ui_view" || key == "mod_lfo_sel" || key == "mod_rnd_sel" || key == "mod_cmb_sel" ||
      key == "mod_page" || starts_with(key, "snd_"))
    return Section{"PANEL", 7};
  for (std::string_view stem : {"env", "lfo", "rnd", "cmb"})
    if (indexed(key, stem)) return Section{"HELVIX MODULATORS", 7};
  if (indexed(key, "mod") || indexed(key, "route")) return Section{"HELVIX MATRIX", 7};
  if (starts_with(key, "mac_") || starts_with(key, "qc_") || starts_with(key, "xy_"))
    return Section{"HELVIX PERFORMANCE", 7};
  if (starts_with(key, "vox_") || starts_with(key, "tun_") || starts_with(key, "key_"))
    return Section{"HELVIX VOICES", 7};
  for (std::string_view rack : {"fxa_", "fxb_", "fxx_", "fxm_"})
    if (starts_with(key, rack)) return Section{"HELVIX RACKS", 8};
  for (std::string_view unit : kEffectUnits)
    if (numbered(key, unit)) return Section{"HELVIX EFFECTS", 8};
  return std::nullopt;
}

}  // namespace vesk::manual_model
