/*
 * Turns a table of rows into the control specs of one voice and merges them into a design's
 * control list. The pitch voltages are read first, into facts that both pitch switches share, and
 * then the table is walked in order. Rows whose text or span needs more than a plain lookup go by
 * key to a builder of their own; the others go to the unknowns or the range builder by their
 * lookup kind. Except for reference_pitch, which is copied from the design, a row starts from the
 * figures in the table, and what the manual states is laid over them. The merge comes last.
 */
#include "engine/controls/gorrin_controls.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/gorrin_stated_controls.h"
#include "engine/controls/manual_conversions.h"
#include "engine/controls/stated_readers.h"

namespace vesk::engine {
namespace {

// Unknowns rows name the unknowns entry their span may be listed under; span rows the quantity that
// may state their span (phrase: how the texts name the control); the rest are made in code.
const TableRow kGorrinRows[] = {
    {"saw_level", "SAW LEVEL", "0 to 1", 0, 1, {0.8}, "the sawtooth's share of the source mixer",
     {Lookup::kUnknown, "level ranges"}},
    {"pulse_level", "PULSE LEVEL", "0 to 1", 0, 1, {0.35}, "the pulse's share of the source mixer",
     {Lookup::kUnknown, "level ranges"}},
    {"sub_level", "SUB LEVEL", "0 to 1", 0, 1, {0.7}, "the sub-oscillator's share of the source mixer",
     {Lookup::kUnknown, "sub-oscillator"}},
    {"noise_level", "NOISE LEVEL", "0 to 1", 0, 1, {0.06}, "the white noise's share of the source mixer",
     {Lookup::kUnknown, "noise-generator"}},
    {"sub_mode", "SUB OCTAVE", "positions", 0, 2, {1},
     "positions (0, -1; 1, -2; 2, -2P): the sub-oscillator is a divider locked to the oscillator's cycle: a square one "
     "octave down (-1), a square two octaves down (-2) or a narrow pulse, a quarter of a cycle high, two octaves down "
     "(-2P)",
     {Lookup::kUnknown, "sub-oscillator"}},
    {"pulse_width", "PULSE WIDTH", "0 to 1", 0, 0.5, {0.31},
     "the share of the cycle the pulse is high (50 percent, a square, down to 0): with the source at MAN it is the "
     "pulse's width; at LFO the LFO swings the width about it, at ENV the envelope narrows it; the engine keeps a floor "
     "of 2 percent so the pulse never vanishes",
     {Lookup::kTildeShare, "pulse width modulation", {}, 1, "pulse width modulation"}},
    {"pw_source", "PULSE WIDTH SOURCE", "positions", 0, 2, {1},
     "positions (0, LFO; 1, MAN; 2, ENV): what sets the pulse width: the LFO swings it, the slider holds it (manual), "
     "the envelope narrows it",
     {Lookup::kUnknown}},
    {"vco_range", "VCO RANGE", "positions", 0, 3, {1}, ""},
    {"transpose", "KEY TRANSPOSE", "positions", 0, 2, {1}, ""},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0}, ""},
    {"reference_pitch", "", "", 0, 0, {0}, ""},
    {"lfo_rate", "LFO/CLK RATE", "Hz", 0.1, 30, {5},
     "the LFO's rate, and the clock's: one step of the arpeggiator or the sequencer is struck at each cycle of it",
     {Lookup::kTildeFrequency, "lfo/clk rate", "clk rate", 1, "LFO/CLK rate"}},
    {"lfo_wave", "LFO WAVE", "positions", 0, 2, {0},
     "positions (0, TRI; 1, SQR; 2, RND): the LFO's wave, a triangle, a square or a random level taken afresh at each "
     "clock pulse (the same levels every time, the engine draws no dice)",
     {Lookup::kUnknown, "LFO waveform"}},
    {"lfo_pitch", "LFO TO PITCH", "0 to 1", 0, 1, {0.18},
     "how far the LFO moves the oscillator's pitch: a semitone either way at one", {Lookup::kUnknown, "modulation-amount"}},
    {"lfo_cutoff", "LFO TO FILTER", "0 to 1", 0, 1, {0.12},
     "how far the LFO moves the low-pass cutoff: two octaves either way at one", {Lookup::kUnknown, "modulation-amount"}},
    {"hpf_cut", "HIGH-PASS CUTOFF", "Hz", 20, 2000, {30},
     "the high-pass filter's cutoff, a one-pole high-pass ahead of the low-pass: the notes name no high-pass stage, "
     "the drawing has one",
     {Lookup::kUnknown, "VCF mode or slope"}},
    {"vcf_cut", "VCF CUTOFF", "Hz", 10, 20000, {700}, "the low-pass filter's cutoff",
     {Lookup::kTildeFrequency, "cutoff frequency", {}, 1, "cutoff frequency"}},
    {"resonance", "VCF RESONANCE", "0 to 1", 0, 1, {0.45},
     "how much of the low-pass filter's output is fed back to its input, limited short of self-oscillation",
     {Lookup::kUnknown, "resonance"}},
    {"env_mod", "VCF ENVELOPE AMOUNT", "0 to 1", 0, 1, {0.6}, "how far the envelope moves the cutoff: five octaves at one",
     {Lookup::kUnknown, "ENV initial level"}},
    {"filter_key", "VCF KEY FOLLOW", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: at one, an octave of cutoff per octave of pitch above or below middle C",
     {Lookup::kTildeShare, "key follow", {}, 1, "key follow"}},
    {"attack", "ENV ATTACK", "s", 0.0015, 4, {0.005}, "the envelope's attack: the time to full",
     {Lookup::kTildeTime, "attack time", {}, 1, "attack time"}},
    {"decay", "ENV DECAY", "s", 0.002, 10, {0.35},
     "the envelope's decay: the time to fall from full to a tenth on its way to the sustain",
     {Lookup::kTildeTime, "decay time", {}, 1, "decay time"}},
    {"sustain", "ENV SUSTAIN", "0 to 1", 0, 1, {0.35}, "the level the envelope settles at while the key is held",
     {Lookup::kTildeShare, "sustain level", {}, 1, "sustain level"}},
    {"release", "ENV RELEASE", "s", 0.002, 10, {0.12},
     "the envelope's release: the time to fall to a tenth after the key goes up",
     {Lookup::kTildeTime, "release time", {}, 1, "release time"}},
    {"env_trigger", "ENV TRIGGER", "positions", 0, 2, {1},
     "positions (0, GATE; 1, G+T; 2, LFO): what strikes the envelope: GATE, a new gate only (a key struck over a held "
     "key does not strike again); G+T, every new key and every clock step; LFO, each LFO/CLK pulse while a key is "
     "held; the manual's page 3 names the GATE/TRIG (LFO) selection and states no more",
     {Lookup::kUnknown}},
    {"vca_mode", "VCA SOURCE", "positions", 0, 1, {0},
     "positions (0, ENV; 1, GATE): what opens the amplifier: the envelope, or the gate alone (full while a key is down "
     "and nothing after)",
     {Lookup::kUnknown}},
    {"volume", "OUTPUT VOLUME", "0 to 1", 0, 1, {0.8}, "the output volume: the amplifier's gain, at nothing the voice is silent",
     {Lookup::kUnknown, "output volume"}},
    {"glide", "PORTAMENTO TIME", "s", 0, 5, {0.09},
     "the time a key's pitch takes to arrive from the key before it, linearly in hertz",
     {Lookup::kTildeTime, "portamento time", {}, 1, "portamento time"}},
    {"glide_mode", "PORTAMENTO MODE", "positions", 0, 2, {0},
     "positions (0, OFF; 1, ON; 2, AUTO): OFF, every key jumps to its pitch; ON, every key slides to it; AUTO, a key "
     "slides only when it overlaps the one before (the notes state the portamento time and no modes)",
     {Lookup::kUnknown}},
    {"bend", "BENDER", "position", -1, 1, {0},
     "the bender lever's position, centre at nothing: it bends the pitch by the bend range and springs back to the "
     "centre when let go",
     {Lookup::kUnknown, "bender"}},
    {"bend_pitch_depth", "BEND RANGE", "semitones", 0, 12, {2},
     "how far the bender at its end moves the pitch; the drawing has no control for it", {Lookup::kUnknown, "bender"}},
    {"hold", "HOLD", "positions", 0, 1, {0},
     "with HOLD on, a key let go stays in the key stack (the arpeggio keeps it, the voice goes on sounding) until HOLD "
     "is turned off",
     {Lookup::kUnknown}},
    {"arp_mode", "ARPEGGIO", "positions", 0, 3, {0}, ""},
    {"seq_load", "SEQUENCER LOAD", "positions", 0, 1, {0},
     "LOAD on (the manual's page 3 names LOAD and PLAY modes): the keys played are stored as steps of the yoln's "
     "pattern, a step to a key; entry stops while RUN is on",
     {Lookup::kUnknown}},
    {"seq_rest", "SEQUENCER REST", "positions", 0, 1, {0},
     "REST, a momentary key: while LOAD is on it stores one rest (a step of value 0); the key says why when LOAD is off "
     "or RUN is on",
     {Lookup::kUnknown}},
    {"seq_tie", "SEQUENCER TIE", "positions", 0, 1, {0},
     "TIE (the manual's LEGATO), a momentary key: while LOAD is on it stores one tie, the previous note held through a "
     "step with no new strike (a step with slide set); the key says why when LOAD is off or RUN is on",
     {Lookup::kUnknown}},
    {"seq_run", "SEQUENCER RUN", "positions", 0, 1, {0},
     "RUN (PLAY): the stored steps are played, one to each clock pulse, a rest letting the note go and a tie holding it "
     "with no new strike, over and over",
     {Lookup::kUnknown}},
    {"seq_steps", "SEQUENCE LENGTH", "steps", 1, 100, {100}, ""},
};

// Carries a row's key, texts, span and first default over to the fields a builder fills in
// further. The first default is read without a test, so a row must list at least one, as
// reference_pitch does with a 0 that is not used. Pages, source and note are left for the caller.
ControlFields row_of(const TableRow& row) {
  return ControlFields{.key = row.key, .label = std::string(row.label), .unit = std::string(row.unit), .min = row.min,
                       .max = row.max, .default_value = *row.defaults.begin()};
}

// Finds the span the manual states for a range row, or none. The unit kind follows from the lookup
// kind: kTildeFrequency reads as Frequency, kTildeTime as Time, and whatever is left as Share. A
// new lookup kind would be read as a share unless it gets a case here; the caller sends kUnknown
// rows elsewhere.
std::optional<StatedRange> tilde_span(std::span<const StatedQuantity> q, const RowLookup& lookup) {
  const UnitKind kind = lookup.kind == Lookup::kTildeFrequency ? UnitKind::Frequency
                        : lookup.kind == Lookup::kTildeTime    ? UnitKind::Time
                                                               : UnitKind::Share;
  // A row with one name passes a list of one, so an empty string is not handed on as a second
  // name. Among the rows, lfo_rate is the one with two: "lfo/clk rate" and "clk rate".
  if (lookup.second.empty()) return stated_tilde_span(q, {lookup.word}, kind);
  return stated_tilde_span(q, {lookup.word, lookup.second}, kind);
}

// Gives the first quantity found under these names, or null when there is none. Callers use the
// null to choose between the manual's wording and the engine's. The result is a bare pointer, so
// it must not be kept longer than the quantities themselves.
const StatedQuantity* first_named(std::span<const StatedQuantity> q, WordList words) {
  const QuantityRefs named = stated_quantities_named(q, words);
  return named.empty() ? nullptr : named.front();
}

// The VCO RANGE and KEY TRANSPOSE switches: their positions and what the manual's data say of them.
ControlSpec pitch_switch(const TableRow& row, std::span<const StatedQuantity> q, const GorrinPitchFacts& facts,
                         const std::vector<std::uint32_t>& pages) {
  ControlFields f = row_of(row);
  // Both switches carry the same page list, so each also shows the pages of the voltages that only
  // the other one uses.
  f.pages = pages;
  if (row.key == "vco_range") {
    // Two separate findings shape the text. The name lookup tells whether a VCO range is stated
    // and settles the source and the first half of the note; facts.range_from_manual tells whether
    // every stop's voltage was found and settles the second half. A manual can name the stops and
    // give no voltages, and the note then pairs the manual's stops with the engine's own octaves.
    const StatedQuantity* named = first_named(q, {"vco range"});
    f.source = named ? stated_source_text(*named) : "no VCO range found in the manual model";
    f.range_from_manual = named != nullptr;
    std::string data;
    if (!facts.range_from_manual) {
      data = "no range data were found in the manual model, so each stop moves the pitch an octave, the engine's own";
    } else {
      // The range figures stand first in data_note, so the text before "; " belongs to this
      // switch. From "range data 16' 1 V, 8' 2 V, 4' 3 V, 2' 4 V; transpose CV data L 1 V, ..." it
      // keeps everything up to "2' 4 V". With no transpose part, find gives npos and the whole
      // text stays. This holds only because range_from_manual was tested first; otherwise the note
      // could begin with the transpose part.
      const std::string_view piece = std::string_view(facts.data_note).substr(0, facts.data_note.find("; "));
      data = "each stop moves the pitch by the octave the manual's range data say against 8' (" + std::string(piece) +
             ", at " + number_text(facts.sensitivity) + " V per octave, " +
             (facts.sensitivity_from_manual ? "the manual's CV sensitivity"
                                            : "the engine's own: the model states no CV sensitivity") +
             ")";
    }
    f.note = positions_text(facts.stops) + ": the oscillator's range, " +
             (named ? "the stops the manual states" : "the engine's own stops: no VCO range was found in the manual model") +
             "; " + data;
  } else {
    // Any key other than vco_range lands here, so the caller must send only the two switches. The
    // split is the same as above: the name settles the source, the voltages settle the octave
    // wording.
    const StatedQuantity* named = first_named(q, {"transpose positions"});
    f.source = named ? stated_source_text(*named) : "no transpose positions found in the manual model";
    f.range_from_manual = named != nullptr;
    std::string data;
    if (!facts.transpose_from_manual) {
      data = "no transpose CV data were found in the manual model, so each position moves the pitch an octave, the "
             "engine's own";
    } else {
      // The transpose figures stand last in data_note, so the text from their heading to the end
      // is taken. When the range voltages were not all found, they are the only part and the
      // heading is at 0.
      const std::size_t at = facts.data_note.find("transpose CV data");
      data = "each position moves the pitch by the octave the manual's CV data say against M (" +
             facts.data_note.substr(at == std::string::npos ? 0 : at) + ")";
    }
    f.note = positions_text(facts.positions) + ": the keyboard's transpose, " +
             (named ? "the positions the manual states"
                    : "the engine's own positions: none were found in the manual model") +
             "; " + data;
  }
  return make_control(std::move(f));
}

// MASTER TUNE: the model's dispute over the tune specification, when it holds one.
ControlSpec master_tune(const TableRow& row, const ManualModel& model) {
  // Only the source, note and pages depend on the model here. The span stays at the row's -50 to
  // 50 cents with a default of 0, whatever the readings say.
  ControlFields f = row_of(row);
  std::vector<std::string> texts;
  // The search ends at the first dispute whose name contains "tune" in any letter case: "VCO Tune"
  // matches, "VCO tuning" does not. Entries that are not objects, or whose name is absent or not a
  // string, are passed over, because get_ref throws on a value of the wrong type.
  for (const nlohmann::json& d : model.disputes.elements()) {
    if (!d.is_object()) continue;
    const auto name = d.find("name");
    if (name == d.end() || !name->is_string()) continue;
    if (ascii_lower(name->get_ref<const std::string&>()).find("tune") == std::string::npos) continue;
    // A matching dispute without a readings array leaves the texts empty, and later disputes are
    // still not tried, so the fallback wording below applies.
    if (const auto readings = d.find("readings"); readings != d.end() && readings->is_array()) {
      const std::span<const nlohmann::json> list(readings->get_ref<const nlohmann::json::array_t&>());
      texts = reading_texts(list);
      std::vector<std::uint32_t> pages = json_page_numbers(list);
      // unique drops only neighbouring repeats, so the pages have to be sorted first: 7, 3, 7
      // becomes 3, 7.
      std::sort(pages.begin(), pages.end());
      pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      f.pages = std::move(pages);
    }
    break;
  }
  if (texts.empty()) {
    f.source = "no VCO tune specification found in the manual model";
    f.note = "the whole instrument's tune, 50 cents either way; the engine's own: the service notes state no tune range";
    return make_control(std::move(f));
  }
  // The readings are strung together twice, bare for the source and in quotation marks for the
  // note. Readings A and B give A and B in one and "A" and "B" in the other; the test for an empty
  // string keeps the text from starting with " and ".
  std::string joined, quoted;
  for (const std::string& t : texts) {
    joined += (joined.empty() ? "" : " and ") + t;
    quoted += (quoted.empty() ? "\"" : " and \"") + t + "\"";
  }
  f.source = "the model holds two readings of the VCO tune specification (a dispute): " + joined;
  f.note = "the whole instrument's tune; the manual model holds two readings of the VCO tune specification, " + quoted +
           " (a dispute: the sign is not settled), and the model lists \"VCO tuning sign and range\" among its "
           "unknowns; the engine takes the symmetric reading, 50 cents either way";
  return make_control(std::move(f));
}

ControlSpec arpeggio(const TableRow& row, std::span<const StatedQuantity> q) {
  ControlFields f = row_of(row);
  const StatedQuantity* modes = nullptr;
  // More than one quantity may answer to "modes", so the value is looked at too, and the first
  // that mentions U&D is taken. It is raised to upper case for the test, so "up, down, u&d" counts
  // as well. When none fits, the pointer stays null and the control gets no pages.
  for (const StatedQuantity* named : stated_quantities_named(q, {"modes"}))
    if (ascii_upper(named->value).find("U&D") != std::string::npos) {
      modes = named;
      break;
    }
  if (modes) f.pages = modes->pages;
  f.source = modes ? stated_source_text(*modes) : "no arpeggio modes found in the manual model";
  // The order here is the order of the switch: 0 is OFF, 1 UP, 2 DOWN and 3 U&D, matching the
  // row's span of 0 to 3. A name added here needs the row's maximum raised with it.
  const std::string names[] = {"OFF", "UP", "DOWN", "U&D"};
  f.note = positions_text(names) +
           ": the arpeggiator off, or playing the held keys UP, DOWN or UP-and-DOWN (U&D) in key order, one step to "
           "each clock pulse; the manual's page 3 names the three modes and a four-byte key buffer, the engine's off "
           "position and its gate length (half a clock period) are its own";
  return make_control(std::move(f));
}

ControlSpec sequence_length(const TableRow& row, std::span<const StatedQuantity> q) {
  ControlFields f = row_of(row);
  const auto stated = first_stated_number_pages(q, {"sequencer length", "maximum steps"});
  // The row's minimum is 1, so a smaller stated figure would put the maximum below the minimum.
  // Such a figure is not used, and the limit is 100 steps.
  const bool usable = stated && stated->first >= 1;
  // The default follows the maximum, so the control starts at the full length: a stated 64 gives a
  // span of 1 to 64 and a default of 64.
  f.max = f.default_value = usable ? stated->first : 100.0;
  if (usable) f.pages = stated->second;
  const StatedQuantity* named = first_named(q, {"sequencer length", "maximum steps"});
  f.source = named ? stated_source_text(*named) : "no sequencer length found in the manual model";
  f.range_from_manual = stated.has_value();
  f.note = "the most steps the sequencer stores and plays: " + number_text(f.max) + " " +
           (stated ? "(the manual's \"100 steps max.\")"
                   : "(the engine's own: no sequencer length was found in the manual model)") +
           "; a step stored beyond it is refused, saying so; the model lists \"sequencer clock-rate range and "
           "pattern-length behavior beyond the stated maximum\" among its unknowns";
  return make_control(std::move(f));
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const TableRow> gorrin_rows() { return kGorrinRows; }

void gorrin_controls(StatedControls& stated, const ManualModel& model) {
  // The lookups below hand out pointers to quantities; this local copy lives until the last row is
  // built.
  const std::vector<StatedQuantity> q = stated.quantities;
  const GorrinPitchFacts facts = gorrin_stated_controls(q);
  std::vector<std::uint32_t> switch_pages;
  // Every quantity named as the VCO range adds its pages, not just the first, and the pages behind
  // the voltages and the sensitivity follow. The same page can come in from several of them, hence
  // the sort and the removal of repeats.
  for (const StatedQuantity* named : stated_quantities_named(q, {"vco range"}))
    switch_pages.insert(switch_pages.end(), named->pages.begin(), named->pages.end());
  switch_pages.insert(switch_pages.end(), facts.pages.begin(), facts.pages.end());
  std::sort(switch_pages.begin(), switch_pages.end());
  switch_pages.erase(std::unique(switch_pages.begin(), switch_pages.end()), switch_pages.end());

  // New rows gather in a list of their own, so the design's list does not change while the
  // reference_pitch row searches it.
  std::vector<ControlSpec> added;
  for (const TableRow& row : kGorrinRows) {
    const std::string_view key = row.key;
    // Keys with a builder of their own have to be tested before the lookup kind. Rows such as
    // vco_range and arp_mode have an empty help text and no lookup, so the two general branches
    // would have nothing to say about them.
    if (key == "vco_range" || key == "transpose") {
      added.push_back(pitch_switch(row, q, facts, switch_pages));
    } else if (key == "tuning") {
      added.push_back(master_tune(row, model));
    } else if (key == "reference_pitch") {
      // This row invents nothing: it takes the design's own control and only lengthens its note.
      // Without such a control the row is left out, and the table's empty label and zero span
      // never reach the list. Running the function again on the same list would add the sentence a
      // second time.
      const auto it = std::find_if(stated.controls.begin(), stated.controls.end(),
                                   [](const ControlSpec& c) { return c.key == "reference_pitch"; });
      if (it == stated.controls.end()) continue;
      ControlSpec copy = *it;
      // With a reference of 440 Hz, the C three semitones above A4 sounds at 440 times two to the
      // 3/12, about 523.3 Hz; a stop one octave up doubles that to about 1046.5 Hz.
      copy.note += "; the Gorrin sounds the A4 key at 8' and M transpose at this pitch (a key's pitch is this reference "
                   "times two to the power of its distance from A4 in twelfths, plus the range's and the transpose's "
                   "octaves): the model states the VCO tuning reference pitch and not which key sounds it, so the A "
                   "key is the engine's reading of it";
      added.push_back(std::move(copy));
    } else if (key == "arp_mode") {
      added.push_back(arpeggio(row, q));
    } else if (key == "seq_steps") {
      added.push_back(sequence_length(row, q));
    } else if (row.lookup.kind == Lookup::kUnknown) {
      added.push_back(gorrin_unknown_control(row_of(row), row.help, row.lookup.word, model));
    } else {
      // When the manual states no span, tilde_span gives an empty optional, and the builder still
      // has the row's own span from row_of.
      added.push_back(gorrin_range_control(row_of(row), row.help, row.lookup.phrase, tilde_span(q, row.lookup)));
    }
  }
  // The design's list changes only here. The lengthened reference_pitch takes the place of the
  // control it was copied from.
  merge_controls(stated.controls, std::move(added));
}

}  // namespace vesk::engine
