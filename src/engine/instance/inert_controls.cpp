/*
 * Works out which controls would have no effect on an instance, and from that which ones stay
 * live. inert_controls passes one InertList through a fixed series of rules: missing stages, keys
 * the voice model does not read, switched-off features, then special cases. Most later rules skip
 * a key that is already listed, so moving a rule changes the cause and note a user sees.
 * live_controls removes the listed keys from the control table, and plain_control_values turns the
 * remaining ones into a map of copies with values.
 */
#include "engine/instance/inert_controls.h"

#include <algorithm>
#include <array>

#include "engine/design/module_controls.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"
#include "engine/instance/voice_key_tests.h"

namespace vesk::engine {
namespace {

// Ties a control key to the stage it acts on; the role is also the tag name looked up on the
// instance.
struct RoleRow {
  std::string_view key;
  std::string_view role;
};

// A key without a row here is never listed for a missing stage. The search stops at the first row
// with the key, so the second "bend" row has no effect of its own. The size is written out: adding
// a row without raising 74 does not compile, and a number too large leaves rows with empty keys.
constexpr std::array<RoleRow, 74> kRoles = {{
    {"tuning", "oscillator"}, {"reference_pitch", "oscillator"}, {"width", "oscillator"},
    {"waveform_position", "oscillator"}, {"octave", "oscillator"}, {"pitch_bend", "oscillator"},
    {"saw_on", "oscillator"}, {"pulse_on", "oscillator"}, {"pwm_source", "oscillator"}, {"transpose", "oscillator"},
    {"bend", "oscillator"}, {"bend_pitch_depth", "oscillator"}, {"oscillator_level", "oscillator"},
    {"glide", "oscillator"}, {"bend_range", "oscillator"}, {"bend", "oscillator"},
    {"cutoff", "filter"}, {"resonance", "filter"}, {"env_mod", "filter"}, {"filter_mode", "filter"},
    {"filter_morph", "filter"}, {"filter_lfo", "filter"}, {"filter_key_track", "filter"},
    {"bend_filter_depth", "filter"}, {"env_polarity", "filter"}, {"filter_band", "filter"},
    {"filter_velocity", "filter"}, {"filter_invert", "filter"}, {"filter_attack", "filter"},
    {"filter_decay", "filter"}, {"filter_sustain", "filter"}, {"filter_release", "filter"},
    {"decay", "envelope"}, {"gate_pulse_width", "envelope"}, {"attack", "envelope"}, {"env_on", "envelope"},
    {"env_off", "envelope"}, {"env_trig", "envelope"}, {"sustain", "envelope"}, {"release", "envelope"},
    {"articulator_mode", "envelope"},
    {"volume", "amplifier"}, {"accent", "amplifier"}, {"voices", "amplifier"}, {"vca_mode", "amplifier"},
    {"hold", "amplifier"}, {"pan", "amplifier"}, {"out_drive", "amplifier"},
    {"tempo", "sequencer"}, {"steps_per_measure", "sequencer"},
    {"lfo_rate", "lfo"}, {"lfo_depth", "lfo"}, {"lfo_destination", "lfo"}, {"lfo_delay", "lfo"},
    {"lfo_trigger", "lfo"}, {"lfo_shape", "lfo"},
    {"oscillator2_fine", "oscillator2"}, {"oscillator2_frequency", "oscillator2"}, {"oscillator2_sync", "oscillator2"},
    {"oscillator2_level", "oscillator2"}, {"oscillator2_waveform", "oscillator2"}, {"oscillator2_width", "oscillator2"},
    {"envelope2_attack", "envelope2"}, {"envelope2_decay", "envelope2"}, {"envelope2_sustain", "envelope2"},
    {"envelope2_release", "envelope2"},
    {"sub_level", "suboscillator"}, {"noise_level", "noise"}, {"hpf_step", "highpass"},
    {"chorus_i", "chorus"}, {"chorus_ii", "chorus"}, {"chorus_level", "chorus"},
    {"path_mix", "bitpath"}, {"bit_depth", "bitpath"},
}};

using KeyTest = bool (*)(std::string_view);
using DesignTest = bool (*)(const IrInstance&);

// When test holds for an instance, every control whose key is refused by keys is listed as inert.
// The two views point at string literals, so the tables can be constexpr.
struct VoiceRule {
  DesignTest test;
  KeyTest keys;
  std::string_view before;  // the note is before + key + after
  std::string_view after;
};

// Starts with a colon because it follows the key directly. If the Belvo voice refuses "width", the
// note reads "the Belvo voice (src/engine/belvo) has no use for width: its own controls are the
// ones published".
constexpr std::string_view kPublished = ": its own controls are the ones published";

// Relies on the joining of adjacent string literals, so the argument must be a literal and not a
// variable.
#define VOICE_NOTE(who) "the " who " has no use for "

bool t_hestel(const IrInstance& i) { return has_tag(i, "hestel"); }
bool t_mosvar(const IrInstance& i) { return has_tag(i, "mosvar"); }
bool t_parsek(const IrInstance& i) { return has_tag(i, "parsek"); }
// An instance may carry several tags of this family. The order is parsek, yavrik, tassik, durvel,
// and each test refuses the tags ahead of it, so only one of the four rules applies. With both
// "yavrik" and "durvel" tags, the Yavrik rule runs and the Durvel rule does not.
bool t_yavrik(const IrInstance& i) { return has_tag(i, "yavrik") && !has_tag(i, "parsek"); }
bool t_tassik(const IrInstance& i) { return has_tag(i, "tassik") && !has_tag(i, "parsek") && !has_tag(i, "yavrik"); }
bool t_durvel(const IrInstance& i) {
  return has_tag(i, "durvel") && !has_tag(i, "parsek") && !has_tag(i, "yavrik") && !has_tag(i, "tassik");
}

// Rows are not alternatives: each row whose test holds is applied. If two hold, a key stays live
// only when both key lists accept it, and a key refused by both keeps the note of the earlier row.
constexpr VoiceRule kKeyboardVoiceRules[] = {
    {t_hestel, hestel_keys, VOICE_NOTE("Hestel sampler (src/engine/hestel)"), kPublished},
    {t_mosvar, in_dravin_list, VOICE_NOTE("Dravin voice (src/engine/dravin)"), kPublished},
    {t_parsek, parsek_keys, VOICE_NOTE("Parsek voice (src/engine/parsek)"), kPublished},
    {t_yavrik, yavrik_keys, VOICE_NOTE("Yavrik voice (src/engine/yavrik)"),
     ": its own controls, one set for each part, are the ones published"},
    {t_tassik, tassik_keys, VOICE_NOTE("Tassik voice (src/engine/tassik)"),
     ": its own controls, one set for each sound, are the ones published"},
    {t_durvel, durvel_keys, VOICE_NOTE("Durvel voice (src/engine/durvel)"),
     ": its own controls, one set for each patch, are the ones published"},
    {is_belvo, belvo_keys, VOICE_NOTE("Belvo voice (src/engine/belvo)"), kPublished},
    {is_pelloran, pelloran_keys, VOICE_NOTE("Pelloran voice (src/engine/pelloran)"), kPublished},
    {is_kestro, kestro_keys, VOICE_NOTE("Kestro voice (src/engine/kestro)"), kPublished},
    {is_fyrnel, in_fyrnel_list, VOICE_NOTE("Fyrnel voice (src/engine/fyrnel)"), kPublished},
    {is_ulvet, in_ulvet_list, VOICE_NOTE("Ulvet voice (src/engine/ulvet)"), kPublished},
    {is_gorrin, in_gorrin_list, VOICE_NOTE("Gorrin voice (src/engine/gorrin)"), kPublished},
    {is_nalvi, nalvi_keys, VOICE_NOTE("Nalvi voice (src/engine/nalvi)"), kPublished},
    {is_morvah, in_morvah_list, VOICE_NOTE("Morvah voice (src/engine/morvah)"), kPublished},
    {is_lindqar, lindqar_keys, VOICE_NOTE("Lindqar voice (src/engine/lindqar)"),
     ": its own controls, one set for each of the eight parts, are the ones published"},
    {is_tobrin, tobrin_keys, VOICE_NOTE("Tobrin kit (src/engine/tobrin)"), kPublished},
    {is_cadrel, cadrel_keys, VOICE_NOTE("Cadrel kit (src/engine/cadrel)"), kPublished},
    {is_ostrel, ostrel_keys, VOICE_NOTE("Ostrel kit (src/engine/ostrel)"), kPublished},
    {is_tolvik, tolvik_keys, VOICE_NOTE("Tolvik kit (src/engine/tolvik)"), kPublished},
    {is_merrant, merrant_keys, VOICE_NOTE("Merrant kit (src/engine/merrant)"), kPublished},
    {is_welmo, welmo_keys, VOICE_NOTE("Welmo kit (src/engine/welmo)"), kPublished},
    {is_gaskel, gaskel_keys, VOICE_NOTE("Gaskel kit (src/engine/gaskel)"), kPublished},
    {is_pellik, pellik_keys, VOICE_NOTE("Pellik kit (src/engine/pellik)"), kPublished},
    {is_vintor, vintor_keys, VOICE_NOTE("Vintor kit (src/engine/vintor)"), kPublished},
    {is_vesk58, in_vesk58_list, VOICE_NOTE("Vesk58 voice (src/engine/vesk58)"), kPublished},
};

// Kept apart from the first table because these rules run after the Vesk58 feature entries have
// been added.
constexpr VoiceRule kLaterVoiceRules[] = {
    {is_fennok, in_fennok_list, VOICE_NOTE("Fennok voice (src/engine/fennok)"), kPublished},
    {is_varnik, varnik_keys, VOICE_NOTE("Varnik voice (src/engine/varnik)"), kPublished},
    {is_ovrisk, in_ovrisk_list, VOICE_NOTE("Ovrisk voice (src/engine/ovrisk)"), kPublished},
    {is_zelto, in_zelto_list, VOICE_NOTE("Zelto voice (src/engine/zelto)"), kPublished},
};

// Kept for last so that the gate width and accent entries of the Orlem envelope are already listed
// and keep their more exact notes.
constexpr VoiceRule kLastVoiceRules[] = {
    {is_hollin, in_hollin_list, VOICE_NOTE("Hollin voice (src/engine/hollin)"), kPublished},
    {is_orlem, orlem_keys, VOICE_NOTE("Orlem voice (src/engine/orlem)"), kPublished},
};

#undef VOICE_NOTE

constexpr std::string_view kGateNote =
    "this voice takes its attack from the envelope's own attack control, so the gate's pulse width would turn nothing";
constexpr std::string_view kAccentNote = "this voice has no accent path, so nothing would act on accent";

// Collects the entries in the order the rules find them; that order is the order of the result.
class InertList {
 public:
  bool listed(std::string_view key) const {
    return std::any_of(list_.begin(), list_.end(), [&](const InertControl& c) { return c.key == key; });
  }
  // Appends without looking for an earlier entry, so a caller that must keep the first cause
  // checks listed or uses add_once. The key and cause are copied, since an InertControl owns its
  // strings.
  void add(std::string_view key, std::string_view cause, std::string note) {
    list_.push_back({std::string(key), std::string(cause), std::move(note)});
  }
  void add_once(std::string_view key, std::string_view cause, std::string note) {
    if (!listed(key)) add(key, cause, std::move(note));
  }
  // Moves the entries out, so this is the last call to make on a list.
  std::vector<InertControl> take() { return std::move(list_); }

 private:
  std::vector<InertControl> list_;
};

bool holds_key(const IrInstance& i, std::string_view key) { return i.controls.find(key) != nullptr; }

// Goes through all the rules without stopping at a match, and lists the refused keys in table
// order. Keys already listed are passed over, which keeps the cause from an earlier rule.
void run_voice_rules(const IrInstance& i, std::span<const VoiceRule> rules, InertList& list) {
  if (i.controls.size() == 0) return;
  for (const VoiceRule& r : rules) {
    if (!r.test(i)) continue;
    for (const ControlSpec& c : i.controls.controls())
      if (!r.keys(c.key) && !list.listed(c.key))
        list.add(c.key, "voice", std::string(r.before) + std::string(c.key) + std::string(r.after));
  }
}

// True when the voice reads this key itself, so that a missing stage tag does not make the control
// inert. For example, a Hollin key that kRoles puts under "filter" stays live when the instance
// has no "filter" tag. Only the missing-stage rule asks this; the voice rules still judge the key
// afterwards.
bool exempt_from_roles(const IrInstance& i, std::string_view key) {
  if (is_hollin(i) && in_hollin_list(key)) return true;
  if (has_tag(i, "vesk58") && in_vesk58_list(key)) return true;
  if (is_morvah(i) && in_morvah_list(key)) return true;
  if (is_cadrel(i) && cadrel_keys(key)) return true;
  if (has_tag(i, "ulvet") && in_ulvet_list(key)) return true;
  if (is_ostrel(i) && ostrel_keys(key)) return true;
  if (is_tolvik(i) && tolvik_keys(key)) return true;
  if (is_merrant(i) && merrant_keys(key)) return true;
  if (is_welmo(i) && welmo_keys(key)) return true;
  if (is_gaskel(i) && gaskel_keys(key)) return true;
  if (is_vintor(i) && vintor_keys(key)) return true;
  // Of these keys only "sub_level" has a row in kRoles, so it is the one this changes: the
  // duophonic form can have a sub-oscillator by block id without the "suboscillator" tag.
  if (has_block_ids(i.manual, {"duophonic-oscillator-allocation"}) &&
      (key == "osc1_level" || key == "osc2_level" || key == "osc2_wave" || key == "osc2_tune" ||
       key == "osc2_octave" || key == "sub_level"))
    return true;
  return false;
}


}  // namespace

// An empty control table does not ensure an empty result, because the feature entries come from
// switched_off and not from the table.
std::vector<InertControl> inert_controls(const IrInstance& i) {
  InertList list;
  // The rules run in this order; a control keeps the first cause found for it.
  // A control of a stage the design has no block for.
  for (const ControlSpec& c : i.controls.controls()) {
    if (exempt_from_roles(i, c.key)) continue;
    const auto row = std::find_if(kRoles.begin(), kRoles.end(), [&](const RoleRow& r) { return r.key == c.key; });
    // A key without a row is left to the later rules. With "cutoff", the row gives "filter": if
    // the instance has that tag the control stays, otherwise it is listed with "filter" as its
    // cause.
    if (row == kRoles.end() || has_tag(i, row->role)) continue;
    list.add(c.key, row->role,
             "the design has no " + std::string(row->role) + " block, so nothing would act on " + std::string(c.key));
  }
  // A control the design's own voice model does not read.
  run_voice_rules(i, kKeyboardVoiceRules, list);
  // A Vesk58 control whose build feature is off.
  if (has_tag(i, "vesk58"))
    for (const auto& [key, feature] : i.switched_off)
      list.add(key, "feature",
               "switched off in this build of the Vesk58: the feature \"" + std::string(feature) +
                   "\" is off in docs/vesk58/features.json (its code and its tests stay, and the flag brings it back)");
  // The same for the Fennok, Varnik, Ovrisk and Zelto voices.
  run_voice_rules(i, kLaterVoiceRules, list);
  // A manual control of a modular design whose drawing brings its own controls.
  if (i.design_modules && i.controls.size() != 0 && (is_kr20_design(*i.design_modules) || i.design_modules->own_controls))
    for (const ControlSpec& c : i.controls.controls())
      if (c.key.find('.') == std::string_view::npos)
        list.add_once(c.key, "voice",
                      "the Vorlask's modules (src/modular_kr20) take their controls from the drawing, so the manual's " +
                          std::string(c.key) + " would turn nothing: the drawn controls are the ones published");
  // The reference pitch, where the engine plays on the standard pitch scale.
  if (holds_key(i, "reference_pitch")) {
    // True for a modular design that has at least one module and is not a KR20 design. Such a
    // design keeps its reference pitch control.
    const bool modular_without_kr20 = i.design_modules && i.design_modules->kind == "modular" &&
                                      !i.design_modules->modules.empty() && !is_kr20_design(*i.design_modules);
    // The exceptions keep the control live as far as this rule goes; a voice rule may have listed
    // it already.
    if (!has_tag(i, "gorrin") && !has_tag(i, "ulvet") && i.ir.design != "qorvel_cabinet" && !modular_without_kr20)
      list.add_once("reference_pitch", "oscillator",
                    "the engine's note numbers are MIDI numbers on the standard pitch scale (A4 = 440 Hz), so the "
                    "manual's stated reference pitch is carried in the report and mapped by reference_note: the knob "
                    "would turn nothing");
  }
  // The gate width and the accent under the Orlem's documented envelope.
  const bool orlem_envelope = std::any_of(i.stages.begin(), i.stages.end(),
                                          [](const ModelStage& s) { return s.component == "MODEL_ORLEM_ENVELOPE"; });
  // Looks at the stages and not at the "orlem" tag, so it applies wherever this envelope was
  // chosen.
  if (orlem_envelope && i.controls.size() != 0) {
    // The condition is the presence of "attack", the control that takes over from the gate width.
    // The entry can therefore name "gate_pulse_width" when the table has no such control, which
    // does not affect live_controls.
    if (holds_key(i, "attack")) list.add_once("gate_pulse_width", "voice", std::string(kGateNote));
    if (holds_key(i, "accent")) list.add_once("accent", "voice", std::string(kAccentNote));
  }
  // The same for the Hollin and Orlem voices.
  run_voice_rules(i, kLastVoiceRules, list);
  // The gate width and the accent outside the plain generic voice.
  if (i.controls.size() != 0) {
    // Gathers the voices these two notes are true for. The generic designs and the kits known by
    // manual blocks need their own tests; the others are found by tag in the loop below.
    bool applies = is_generic_second_oscillator(i) || is_generic_sub_oscillator(i) || has_tag(i, "partials") ||
                   has_tag(i, "mosvar") || is_zelto(i) || is_tobrin(i) || is_ostrel(i);
    for (std::string_view t : {"durvel", "yavrik", "tassik", "parsek", "belvo", "pelloran", "kestro", "fyrnelvault",
                               "gorrin", "nalvi", "lindqar", "fennok", "vesk58", "varnik"})
      applies = applies || has_tag(i, t);
    if (applies) {
      // Here the key itself must be in the table. An entry made by an earlier rule stays as it is.
      if (holds_key(i, "gate_pulse_width")) list.add_once("gate_pulse_width", "voice", std::string(kGateNote));
      if (holds_key(i, "accent")) list.add_once("accent", "voice", std::string(kAccentNote));
    }
  }
  // The filter's modulation amount where no net joins the modulation to the filter.
  if (is_generic_second_oscillator(i) && holds_key(i, "filter_lfo")) {
    // The direction and the kind both count: a link from filter to lfo, or one of another kind
    // than "control", does not make the knob useful.
    const bool linked = std::any_of(i.plan.links.begin(), i.plan.links.end(), [](const StageLink& l) {
      return l.from == "lfo" && l.to == "filter" && l.kind == "control";
    });
    if (!linked)
      list.add_once("filter_lfo", "filter",
                    "the netlist joins the modulation to no signal net of the filter, so the modulation moves the "
                    "pitch alone and the filter's modulation amount would turn nothing");
  }
  return list.take();
}

// The pointers refer to the instance's own control table, so they are valid only while the
// instance lives and its table is unchanged.
std::vector<const ControlSpec*> live_controls(const IrInstance& instance) {
  const std::vector<InertControl> inert = inert_controls(instance);
  std::vector<std::string_view> keys;
  keys.reserve(inert.size());
  // These views point into the strings of inert, which must stay alive and unmodified until the
  // search below is done.
  for (const InertControl& c : inert) keys.push_back(c.key);
  // binary_search needs sorted keys. A key listed twice does no harm here.
  std::sort(keys.begin(), keys.end());
  std::vector<const ControlSpec*> live;
  for (const ControlSpec& c : instance.controls.controls())
    if (!std::binary_search(keys.begin(), keys.end(), c.key)) live.push_back(&c);
  return live;
}

// Each control is copied, so the map does not depend on the table afterwards. The transparent
// comparison allows lookup by string_view without building a string.
std::map<std::string, PlainControlValue, std::less<>> plain_control_values(const std::vector<const ControlSpec*>& live,
                                                                           const IrInstance& instance,
                                                                           const ControlValueMap& values) {
  std::map<std::string, PlainControlValue, std::less<>> out;
  for (const ControlSpec* c : live) {
    // Leaves out keys that belong to a part or module, such as "t1.level".
    if (c->key.find('.') != std::string_view::npos || c->key.find(':') != std::string_view::npos) continue;
    out.insert_or_assign(std::string(c->key), PlainControlValue{*c, control_value(instance.controls, c->key, values)});
  }
  return out;
}

// Part indexes count from 0 but the names count from 1: first 0 and end 2 give two lists,
// "t1.wave1" to "t1.solo" and "t2.wave1" to "t2.solo". If first is not below end, the result is
// empty.
std::vector<std::vector<std::string>> part_key_lists(std::size_t first, std::size_t end) {
  static constexpr std::string_view kPartKeys[] = {"wave1", "wave2", "osc_mode", "mix2", "detune2", "level", "pan",
                                                   "low", "high", "fx", "tone", "bright", "res", "env_amount",
                                                   "attack", "decay", "sustain", "release", "mute", "solo"};
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = first; i < end; ++i) {
    std::vector<std::string> keys;
    for (std::string_view k : kPartKeys) keys.push_back("t" + std::to_string(i + 1) + "." + std::string(k));
    out.push_back(std::move(keys));
  }
  return out;
}

// Adds to what pages already holds, without sorting or removing repeats.
void right_chorus_pages(const IrInstance& instance, std::vector<std::uint32_t>& pages) {
  for (const ModelBlock& b : instance.manual.blocks)
    if (b.id == "right-chorus") pages.insert(pages.end(), b.pages.begin(), b.pages.end());
}

}  // namespace vesk::engine
