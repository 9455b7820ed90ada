/*
 * Builds the table of small designs used to run each controls builder by itself, and looks up and
 * runs its entries. Small helpers assemble netlist and manual model JSON as text, and
 * make_fixtures pairs those texts with the expected control count, the first and last key, and a
 * function that calls the builder. The table is made once, on first use, and is shared read-only
 * from then on. build_fixture_controls parses an entry's texts, collects the manual's stated
 * quantities and only then calls the builder, since some builders read those quantities.
 */
#include "design_fixtures.h"

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/controls/drum_kit_controls.h"
#include "engine/controls/fennok_controls.h"
#include "engine/controls/generic_voice_controls.h"
#include "engine/controls/gorrin_controls.h"
#include "engine/controls/kestro_controls.h"
#include "engine/controls/keyboard_controls.h"
#include "engine/controls/lindqar_controls.h"
#include "engine/controls/modular_controls.h"
#include "engine/controls/mosvar_controls.h"
#include "engine/controls/pelloran_controls.h"
#include "engine/controls/stated_quantities.h"
#include "engine/controls/ulvet_controls.h"

namespace vesk::engine::test {
namespace {

using Blocks = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A netlist of blocks, each a name and a stereotype; the base roles come first unless left out.
std::string netlist(Blocks blocks, std::string_view nets = "[]", bool base = true) {
  std::string out = R"({"format":"quarnetix-netlist/1","design":"fixture","components":[)";
  bool first = true;
  // Appends one component and puts a comma before it unless it is the first, so base blocks and
  // the caller's blocks form a single JSON array whichever of them is empty.
  auto add = [&](std::string_view name, std::string_view stereotype) {
    out += first ? "" : ",";
    first = false;
    // The name serves as both id and display name and goes in unescaped, so a quote or backslash
    // in a block name would break the JSON.
    out += R"({"id":")" + std::string(name) + R"(","name":")" + std::string(name) +
           R"(","kind":"primitive","stereotypes":["Block",")" + std::string(stereotype) + R"("]})";
  };
  // These six roles precede the caller's blocks. With netlist({{"VCO2", "Oscillator"}}) the
  // components are VCO, VCF, ENV, VCA, LFO, SEQ and then VCO2.
  if (base)
    for (const auto& [n, s] : Blocks{{"VCO", "Oscillator"}, {"VCF", "Filter"}, {"ENV", "Envelope"}, {"VCA", "Amplifier"},
                                     {"LFO", "LFO"}, {"SEQ", "Sequencer"}})
      add(n, s);
  for (const auto& [n, s] : blocks) add(n, s);
  // The nets text is pasted in as it stands, so it must already be a complete JSON array; the
  // default is an empty one.
  return out + R"(],"nets":)" + std::string(nets) + "}";
}

// Blocks named by the words (ids b0, b1, ...), then the ids given.
std::string blocks_json(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> ids = {}) {
  std::string out;
  // Numbers the named blocks only. The names MODEL 259 and MODEL 221 become ids b0 and b1, while
  // blocks from the second list keep the id they are given.
  int n = 0;
  for (std::string_view name : names)
    out += (out.empty() ? "" : ",") + std::string(R"({"id":"b)") + std::to_string(n++) + R"(","name":")" +
           std::string(name) + R"("})";
  // Here the id doubles as the name and the block cites page 3, whereas the named blocks above
  // carry no pages. Testing out for emptiness puts the comma right even when the first list was
  // empty.
  for (std::string_view id : ids)
    out += (out.empty() ? "" : ",") + std::string(R"({"id":")") + std::string(id) + R"(","name":")" + std::string(id) +
           R"(","pages":[3]})";
  return out;
}

// Takes names, ids or both. Fixtures whose blocks are to be known by id pass an empty first list,
// as zelto does; those known by printed name pass the first list alone, as tobrin does.
std::string manual_with_blocks(std::initializer_list<std::string_view> names,
                               std::initializer_list<std::string_view> ids = {}) {
  return R"({"blocks":[)" + blocks_json(names, ids) + "]}";
}

// Adapts a builder that needs nothing but the control list to the fixture's function type. The
// builder is a template argument, so each use is an ordinary function with no state, which a plain
// function pointer can hold.
template <void (*Builder)(std::vector<ControlSpec>&)>
void plain(StatedControls& d, const ManualModel&, const DesignModules*) {
  Builder(d.controls);
}

// The same adapter for builders that take the whole design, which lets them read the quantities
// that build_fixture_controls has put there beforehand.
template <void (*Builder)(StatedControls&)>
void stated(StatedControls& d, const ManualModel&, const DesignModules*) {
  Builder(d);
}

// Each entry is filled by position: name, netlist, manual, modules text, control count, first key,
// last key, builder. The count and the two keys belong to the builder's output, so adding,
// removing or reordering controls at either end of a builder means changing its entry too. The
// lambdas capture nothing, as they must to convert to the build function pointer.
std::vector<DesignFixture> make_fixtures() {
  std::vector<DesignFixture> f;
  // The count of 28 covers two builders run in a row: oscillator2_fine is the first key of the
  // combined list and filter_invert the last. One net has no members and the other joins the LFO's
  // output to the filter.
  f.push_back({"second oscillator, plain path",
               netlist({{"VCO2", "Oscillator"}, {"ENV2", "Envelope"}},
                       R"j([{"name":"NOTCH","members":[]},
                            {"name":"LFO_CV","members":[{"component":"LFO","port":"out"},{"component":"VCF","port":"cv"}]}])j"),
               R"j({})j", "null", 28, "oscillator2_fine", "filter_invert",
               [](StatedControls& d, const ManualModel&, const DesignModules*) {
                 two_oscillator_controls(d.controls, true);
                 plain_path_controls(d.controls);
               }});
  // The manual gives its facts in two forms: plain values such as "0 to 15", and a sustain
  // parameter held inside a behaviour of the keys block.
  f.push_back({"second oscillator, digital path",
               netlist({{"VCO2", "Oscillator"}, {"ENV2", "Envelope"}, {"BITPATH", "Output"}, {"CHORUS", "Output"}},
                       R"j([{"name":"LFO_CV","members":[{"component":"LFO","port":"out"},{"component":"VCF","port":"cv"}]}])j"),
               R"j({"values":[{"name":"pan range","value":"0 to 15","pages":[6]},
                             {"name":"pan center","value":"8","pages":[7]},
                             {"name":"proper pitch bend range","value":"2","pages":[9]}],
                  "behaviours":[{"id":"sustain-switch","block":"keys","parameters":[{"name":"sustain","value":"on or off","pages":[11]}]}]})j",
               "null", 29, "oscillator2_fine", "voices",
               [](StatedControls& d, const ManualModel&, const DesignModules*) {
                 // The order matters, since the expected first key is oscillator2_fine and the
                 // expected last key is voices; swapping the two calls would change both ends of
                 // the list.
                 two_oscillator_controls(d.controls, false);
                 digital_path_controls(d, true, true);
               }});
  // Manual values are text, and ranges come in several notations. Here one is written with "to"
  // and units on both ends, another as "8-16"; later entries use a tilde.
  f.push_back({"partials", netlist({{"PARTIALS", "Oscillator"}, {"ENV2", "Envelope"}, {"CHORUS", "Output"}, {"REVERB", "Output"}}),
               R"j({"values":[{"name":"TVF envelope time range","value":"1 ms to 5 s","pages":[4]},
                             {"name":"voice configuration","value":"8-16","pages":[2]},
                             {"name":"Bender pitch modulation range","value":"1200","pages":[5]}]})j",
               "null", 42, "partial_1", "reverb_level",
               [](StatedControls& d, const ManualModel&, const DesignModules*) { partials_controls(d, true, true); }});
  // The smallest form of an entry: one block on top of the base roles, an empty manual object and
  // no modules.
  f.push_back({"hestel", netlist({{"HESTEL", "Oscillator"}}), "{}", "null", 50, "out_level", "v12_decay",
               plain<hestel_controls>});
  f.push_back({"mosvar", netlist({{"MOSVAR", "Oscillator"}, {"ENV2", "Envelope"}, {"NOISE", "Oscillator"}}), "{}", "null",
               65, "osc1_octave", "rear_view", plain<mosvar_controls>});
  // The block that stands for the voice need not share the fixture's name: this one is KELFIN, and
  // orlem's is ORLEMVAULT. Lookup by design_fixture goes by the fixture's name.
  f.push_back({"zelto", netlist({{"KELFIN", "Oscillator"}, {"ENV2", "Envelope"}, {"NOISE", "Oscillator"}}),
               manual_with_blocks({}, {"oscillator-bank", "loudness-contour", "modulation-mix"}), "null", 41,
               "osc1_octave", "rear_view", plain<zelto_controls>});
  f.push_back({"orlem", netlist({{"ORLEMVAULT", "Oscillator"}}), "{}", "null", 292, "osc1_sine", "rear_view",
               plain<orlem_controls>});
  // An empty block list still yields the six base roles, so this netlist says nothing particular
  // about the design; what sets it apart are the three block ids in the manual.
  f.push_back({"ovrisk", netlist({}), manual_with_blocks({}, {"raffle", "tape-moves", "synth-mode"}), "null", 19, "shape",
               "rear_view", plain<ovrisk_controls>});
  f.push_back({"hollin", netlist({}), manual_with_blocks({}, {"oscillator-slop", "poly-mod", "arpeggiator"}), "null", 61,
               "osc1_freq", "fx_mix", plain<hollin_controls>});
  f.push_back({"cadrel", netlist({}), manual_with_blocks({}, {"pattern-and-song-modes", "sequence-memory", "key-assign"}),
               "null", 58, "tempo", "arr_acc_11", plain<cadrel_controls>});
  // From here several manuals give printed block names in capitals, and the ids are just b0, b1
  // and so on, so only the names tell these designs apart.
  f.push_back({"tobrin", netlist({}), manual_with_blocks({"ANALOG VOICE GENERATOR", "DIGITAL VOICE GENERATOR"}), "null",
               324, "tempo", "hp_step_16", plain<tobrin_controls>});
  f.push_back({"ostrel", netlist({}), manual_with_blocks({"COMMON TRIGGER", "VOICE TRIGGER GATES"}), "null", 46, "tempo",
               "ma_decay", plain<ostrel_controls>});
  f.push_back({"tolvik", netlist({}), manual_with_blocks({"DRUM SOUND GENERATOR", "MUX DRUMS"}), "null", 54, "tune",
               "cabasa_decay", plain<tolvik_controls>});
  f.push_back({"merrant", netlist({}), manual_with_blocks({"VOICE CARDS", "KEYPAD DISPLAY"}), "null", 254, "voice_level",
               "clave_step_16", plain<merrant_controls>});
  f.push_back({"gaskel", netlist({}), manual_with_blocks({"SOUND MEMORY", "LEVEL DAC", "DEMUX 8"}), "null", 112,
               "voice_start", "glass_decay", plain<gaskel_controls>});
  f.push_back({"vintor", netlist({}), manual_with_blocks({"VOICE GENERATOR", "RHYTHM PATTERNS", "BD VOICE"}), "null", 10,
               "voice_bass", "accent", plain<vintor_controls>});
  f.push_back({"welmo", netlist({}), manual_with_blocks({"PDM5 MODULE CCT", "PDMV RIG PCB"}), "null", 29, "kick_level",
               "pattern", plain<welmo_controls>});
  f.push_back({"pellik", netlist({}), manual_with_blocks({"MODEL 259", "MODEL 221"}), "null", 11, "low_pitch", "noise_mix",
               plain<pellik_controls>});
  f.push_back({"parsek", netlist({{"PARSEK", "Oscillator"}, {"ENV2", "Envelope"}, {"NOISE", "Oscillator"}}), "{}", "null",
               50, "a_freq", "tuning", plain<parsek_controls>});
  f.push_back({"yavrik", netlist({{"YAVRIK", "Oscillator"}}), "{}", "null", 73, "upper.o1_octave", "volume",
               plain<yavrik_controls>});
  // Covers many shapes of stated value: a range with a tilde, a signed range "-10~10", a bare
  // number with its unit in a separate field, and comma lists of mode names. It uses the stated
  // adapter because the builder takes the whole design rather than the control list alone.
  f.push_back({"tassik", netlist({{"TASSIKVOICE", "Oscillator"}}),
               R"j({"values":[{"name":"VCF keyboard tracking","value":"0~150","pages":[3]},
                             {"name":"Bend sensitivity","value":"1300","unit":"cents","pages":[4]},
                             {"name":"Tuning range","value":"50","pages":[4]},
                             {"name":"VCA attenuator range","value":"-10~10","pages":[5]},
                             {"name":"VCA attenuator step count","value":"11","pages":[6]},
                             {"name":"Arpeggiator mode","value":"up, down, up/down","pages":[7]},
                             {"name":"Effect mode","value":"chorus, phase, ensemble","pages":[8]}]})j",
               "null", 84, "lower.a_wave", "effect_intensity", stated<tassik_controls>});
  f.push_back({"durvel", netlist({{"DURVEL", "Oscillator"}}), "{}", "null", 137, "upper.lfo_rate", "volume",
               plain<durvel_controls>});
  f.push_back({"belvo", netlist({{"BELVO", "Oscillator"}}), "{}", "null", 118, "voice_mode", "gate_level_16",
               plain<belvo_controls>});
  f.push_back({"varnik", netlist({{"VARNIK", "Oscillator"}}), "{}", "null", 74, "partial_sel", "phase_24",
               plain<varnik_controls>});
  // A value may cite more than one page; this one lists 2 and 9.
  f.push_back({"pelloran", netlist({{"PELLORAN", "Oscillator"}}),
               R"j({"values":[{"name":"Algorithm count","value":"8","pages":[2,9]}]})j", "null", 138, "op1_on", "modw_bias",
               stated<pelloran_controls>});
  // The builder wants the manual's blocks as well as the control list, which neither adapter
  // supplies, so a lambda picks both out. The blocks are spelled out here because each has its own
  // id, name and pages.
  f.push_back({"kestro", netlist({{"KESTRO", "Oscillator"}}),
               R"j({"blocks":[{"id":"oscillator-waveform-controls","name":"OSCILLATOR WAVEFORM CONTROLS","pages":[4]},
                             {"id":"left-chorus","name":"LEFT CHORUS","pages":[7]},
                             {"id":"right-chorus","name":"RIGHT CHORUS","pages":[7,8]}]})j",
               "null", 60, "osc_a_wave", "voice_mode",
               [](StatedControls& d, const ManualModel& m, const DesignModules*) { kestro_controls(d.controls, m.blocks); }});
  // The second value also carries an appliesTo field, which ties it to a part of the design. The
  // whole manual model is passed on, so the builder gets the values as parsed.
  f.push_back({"fyrnel", netlist({{"FYRNELVAULT", "Oscillator"}, {"ENV2", "Envelope"}, {"NOISE", "Oscillator"}}),
               R"j({"values":[{"name":"Filter slope","value":"24","unit":"dB/oct","pages":[5]},
                             {"name":"Waveform generator count","value":"3","appliesTo":"waveform-generators","pages":[4]}]})j",
               "null", 37, "wave_pos", "pan",
               [](StatedControls& d, const ManualModel& m, const DesignModules*) { fyrnel_controls(d.controls, m); }});
  // Supplies an entry under unknowns, something the manual names without a value, and hands the
  // builder those elements next to the design with its quantities.
  f.push_back({"ulvet", netlist({{"ULVET", "Oscillator"}}),
               R"j({"values":[{"name":"analog control full-scale value","value":"31","pages":[6]}],
                  "unknowns":[{"name":"Voice Allocation (mode switch)","pages":[5,6]}]})j",
               "null", 42, "voice_mode", "reference_pitch",
               [](StatedControls& d, const ManualModel& m, const DesignModules*) { ulvet_controls(d, m.unknowns.elements()); }});
  // Here the unit sits inside the value text, with a different one at each end of the range ("10
  // Hz ~ 20 kHz") and a word after the number in "64 steps". The builder receives both the design
  // and the manual.
  f.push_back({"gorrin", netlist({{"GORRIN", "Oscillator"}, {"SUB", "Oscillator"}, {"NOISE", "Oscillator"}}),
               R"j({"values":[{"name":"cutoff frequency","value":"10 Hz ~ 20 kHz","pages":[3]},
                             {"name":"sequencer length","value":"64 steps","pages":[3]}],
                  "unknowns":[{"name":"bender depth","pages":[4]}]})j",
               "null", 37, "saw_level", "seq_steps",
               [](StatedControls& d, const ManualModel& m, const DesignModules*) { gorrin_controls(d, m); }});
  // Puts both unit styles side by side: "7" with a separate unit of bits, and "-20 dB" with the
  // unit in the text and a negative number.
  f.push_back({"nalvi", netlist({{"NALVI", "Oscillator"}, {"NOISE", "Oscillator"}}),
               R"j({"values":[{"name":"Modulation resolution","value":"7","unit":"bits","pages":[18]},
                             {"name":"Noise level","value":"-20 dB","pages":[13]}]})j",
               "null", 54, "volume", "fx_mix", stated<nalvi_controls>});
  f.push_back({"morvah", netlist({}),
               manual_with_blocks({}, {"tone-selectors", "touch-response", "ring-modulator", "memory-banks"}), "null", 81,
               "l1_pw", "voices", plain<morvah_controls>});
  f.push_back({"fennok", netlist({{"FENNOK", "Oscillator"}, {"NOISE", "Oscillator"}}),
               R"j({"values":[{"name":"Maximum Polyphony","value":"16","pages":[2]},
                             {"name":"maximum delay time","value":"693","unit":"ms","pages":[9]},
                             {"name":"patch volume range","value":"0 to 127","pages":[3]}]})j",
               "null", 93, "volume", "osc1_fm", stated<fennok_controls>});
  // The manual model has blocks but no values, so the design reaches this builder without stated
  // quantities, and the lambda passes just the control list and the blocks.
  f.push_back({"lindqar", netlist({{"LINDQAR", "Oscillator"}}),
               R"j({"blocks":[{"id":"sound-source","name":"SOUND SOURCE","pages":[2]},
                             {"id":"waveform-memory","name":"WAVEFORM MEMORY","pages":[3]}]})j",
               "null", 185, "t1.wave1", "steps_per_measure",
               [](StatedControls& d, const ManualModel& m, const DesignModules*) { lindqar_controls(d.controls, m.blocks); }});
  f.push_back({"sub-oscillator",
               netlist({{"SUB", "Oscillator"}, {"NOISE", "Oscillator"}, {"HPF", "Filter"}, {"CHORUS", "Output"}}),
               manual_with_blocks({}, {"duophonic-oscillator-allocation", "sub-oscillator", "oscillator-mixer"}), "null",
               41, "saw_on", "mod_wheel", [](StatedControls& d, const ManualModel&, const DesignModules*) {
                 // The braces fill the options argument by position with six flags, all on, so the
                 // count of 41 is the one for the full set.
                 oscillator_mixer_controls(d, {true, true, true, true, true, true});
               }});
  // The one entry without base roles and with a modules text. It writes nine controls for eight
  // keys and expects six: vcf.cutoff comes twice, and among the others are a range that runs from
  // 10 down to 2, a meter, and a control with no range. With vcf.peak expected first and
  // vcf.cutoff last, the repeated key ends up in its later place, under amp.
  f.push_back({"modular", netlist({{"PATCH", "Block"}}, "[]", false), "{}",
               R"j({"study":"fixture","keyId":"k","kind":"modular","source":"the patch study","modules":[
                   {"id":"vcf","type":"filter","controls":[
                     {"key":"vcf.cutoff","param":"cut","min":0,"max":1,"default":0.5,"legend":"CUTOFF","label":"Cutoff"},
                     {"key":"vcf.peak","param":"peak","min":0,"max":10,"drawn":12,"range":"0 - 10"}]},
                   {"id":"vco1","type":"oscillator","controls":[
                     {"key":"vco1.freq","param":"freq","min":20,"max":2000,"default":440,"unit":"Hz"},
                     {"key":"vco1.wave","param":"wave","min":0,"max":2,"unit":"positions","names":["SAW","PULSE","TRI"]},
                     {"key":"vco1.level","param":"level","min":10,"max":2},
                     {"key":"vco1.meter","param":"meter","kind":"meter","min":0,"max":1},
                     {"key":"vco1.fine","param":"fine"}]},
                   {"id":"amp","type":"vca","controls":[
                     {"key":"amp.gain","param":"gain","min":0,"max":1,"drawnValue":0.25},
                     {"key":"vcf.cutoff","param":"cut2","min":0,"max":2}]}]})j",
               6, "vcf.peak", "vcf.cutoff",
               [](StatedControls& d, const ManualModel&, const DesignModules* m) {
                 // Dereferencing m relies on this entry's modules text not being "null"; in the
                 // other entries the pointer is null. The callback answers false for whatever key
                 // it is asked about.
                 modular_controls(d.controls, *m, [](std::string_view) { return false; });
               }});
  return f;
}

}  // namespace

// The static table is built on the first call, which C++ makes thread-safe, and lives until the
// program ends, so the span and references into it stay valid between calls.
std::span<const DesignFixture> design_fixtures() {
  static const std::vector<DesignFixture> fixtures = make_fixtures();
  return fixtures;
}

// A linear search by exact name. The reference points into the static table, so callers may keep
// it.
const DesignFixture& design_fixture(std::string_view name) {
  for (const DesignFixture& f : design_fixtures())
    if (f.name == name) return f;
  // A misspelt name stops the run here, so callers never have to handle a missing fixture.
  std::abort();
}

// Both texts must parse, since value() is taken straight away. Every call parses afresh and
// returns its own list, so callers may change the result without touching the table.
StatedControls build_fixture_controls(const DesignFixture& fixture) {
  const ManualModel manual = parse_manual_model(fixture.manual).value();
  const std::optional<DesignModules> modules = read_optional_design_modules(fixture.modules).value();
  // The list starts empty, which is what makes the fixture's count, first key and last key
  // meaningful. The quantities are filled in before the builder runs because stated builders read
  // them.
  StatedControls design{{}, stated_quantities(manual)};
  // An absent modules document reaches the builder as a null pointer. The manual and modules are
  // locals of this function, so a builder must not keep pointers to them in the design.
  fixture.build(design, manual, modules ? &*modules : nullptr);
  return design;
}

}  // namespace vesk::engine::test
