/*
 * Holds the Ulvet voice's control table and turns it into controls, letting the manual model
 * override the wave range and the reference pitch. A build first collects the facts from the
 * design's stated quantities, then walks the rows, giving each a note and a source sentence, and
 * merges the finished list in one step at the end. A fact the model leaves out comes back with the
 * engine's default and its found flag down, and the row code picks its wording from that flag. The
 * unknowns list affects the text of notes only, not a value or a range.
 */
#include "engine/controls/ulvet_controls.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/stated_readers.h"

namespace vesk::engine {
namespace {

// Each row's lookup names the unknowns entry its span may be listed under.
const TableRow kUlvetRows[] = {
    {"voice_mode", "VOICE MODE", "positions", 0, 1, {0},
     "positions (0, Poly; 1, Mono): the keys are taken in turn by eight voices (Poly), or one voice plays the key "
     "struck last (Mono)", {Lookup::kUnknown, "voice allocation"}},
    {"legato", "LEGATO", "positions", 0, 1, {1},
     "a key struck while another is held moves the one voice to the new pitch without striking its envelopes again "
     "(1), or the envelopes are struck again (0); no effect in Poly", {Lookup::kUnknown, "voice allocation"}},
    {"hold", "HOLD", "positions", 0, 1, {0},
     "keys stay down when they are let go (1), until the hold is let go itself",
     {Lookup::kUnknown, "voice allocation"}},
    {"wave", "WAVE", "waves", 0, 63, {27},
     "the position in the table of 64 waves, 0 to 63; a position between two waves is the interpolation of its "
     "neighbours, so a sweep has no step in it; wave 0 is a single sine and the spectrum widens as the wave rises"},
    {"table", "TABLE", "positions", 0, 7, {3},
     "positions (0, Sweep; 1, Pulse; 2, Saw; 3, Glass; 4, Organ; 5, Voice; 6, Bell; 7, Digital): the wavetable, eight "
     "tables of 64 waves each"},
    {"detune", "DETUNE", "cents", -100, 100, {12},
     "the second oscillator's detune against the first, a semitone either way", {Lookup::kUnknown, "oscillator pitch"}},
    {"tune", "TUNE", "cents", -100, 100, {0},
     "the oscillators' tune, a semitone either way", {Lookup::kUnknown, "oscillator pitch"}},
    {"osc_level", "OSCILLATOR LEVEL", "0 to 1", 0, 1, {0.8}, "the two wavetable oscillators' level in the mix"},
    {"sub_level", "SUB LEVEL", "0 to 1", 0, 1, {0.38}, "the sub-oscillator's level in the mix"},
    {"noise_level", "NOISE LEVEL", "0 to 1", 0, 1, {0.06}, "the noise's level in the mix"},
    {"wave_env", "WAVE ENVELOPE", "-1 to 1", -1, 1, {0.45},
     "how far the wave envelope moves the wave position, either way"},
    {"wave_lfo", "WAVE LFO", "0 to 1", 0, 1, {0.22}, "how far the LFO moves the wave position"},
    {"cutoff", "FILTER CUTOFF", "Hz", 20, 20000, {1800},
     "the four-pole low-pass's cutoff, in hertz", {Lookup::kUnknown, "filter cutoff"}},
    {"resonance", "FILTER RESONANCE", "0 to 1", 0, 1, {0.34},
     "the low-pass's resonance", {Lookup::kUnknown, "filter resonance"}},
    {"filter_env", "FILTER ENVELOPE", "-1 to 1", -1, 1, {0.5},
     "how far the filter envelope moves the cutoff, either way"},
    {"key_follow", "KEY FOLLOW", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
    {"vel_cutoff", "VELOCITY TO CUTOFF", "0 to 1", 0, 1, {0.4}, "how far the key's velocity opens the cutoff"},
    {"drive", "FILTER DRIVE", "0 to 1", 0, 1, {0.18}, "how hard the filter is driven, into a soft clip"},
    {"slope", "FILTER SLOPE", "positions", 0, 1, {1},
     "positions (0, 12 dB; 1, 24 dB): the output taken after two poles or four"},
    {"env_invert", "ENVELOPE INVERT", "positions", 0, 1, {0},
     "the filter envelope moves the cutoff the other way (1), or normally (0)"},
    {"res_env", "RESONANCE ENVELOPE", "-1 to 1", -1, 1, {0},
     "how far the filter envelope moves the resonance, either way"},
    {"amp_a", "AMP ENVELOPE ATTACK", "s", 0.001, 20, {0.12},
     "the amplifier envelope's attack, the time to full", {Lookup::kUnknown, "ADSR"}},
    {"amp_d", "AMP ENVELOPE DECAY", "s", 0.001, 20, {0.7},
     "the amplifier envelope's decay, the time to fall to the sustain", {Lookup::kUnknown, "ADSR"}},
    {"amp_s", "AMP ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.8},
     "the level the amplifier envelope settles at while the key is held", {Lookup::kUnknown, "ADSR"}},
    {"amp_r", "AMP ENVELOPE RELEASE", "s", 0.001, 20, {0.9},
     "the amplifier envelope's release, the time to fall after the key goes up", {Lookup::kUnknown, "ADSR"}},
    {"filt_a", "FILTER ENVELOPE ATTACK", "s", 0.001, 20, {0.02},
     "the filter envelope's attack, the time to full", {Lookup::kUnknown, "ADSR"}},
    {"filt_d", "FILTER ENVELOPE DECAY", "s", 0.001, 20, {0.7},
     "the filter envelope's decay, the time to fall to the sustain", {Lookup::kUnknown, "ADSR"}},
    {"filt_s", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.45},
     "the level the filter envelope settles at while the key is held", {Lookup::kUnknown, "ADSR"}},
    {"filt_r", "FILTER ENVELOPE RELEASE", "s", 0.001, 20, {1.1},
     "the filter envelope's release, the time to fall after the key goes up", {Lookup::kUnknown, "ADSR"}},
    {"wave_a", "WAVE ENVELOPE ATTACK", "s", 0.001, 20, {0.6},
     "the wave envelope's attack, the time to full", {Lookup::kUnknown, "ADSR"}},
    {"wave_d", "WAVE ENVELOPE DECAY", "s", 0.001, 20, {0.7},
     "the wave envelope's decay, the time to fall to the sustain", {Lookup::kUnknown, "ADSR"}},
    {"wave_s", "WAVE ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.45},
     "the level the wave envelope settles at while the key is held", {Lookup::kUnknown, "ADSR"}},
    {"wave_r", "WAVE ENVELOPE RELEASE", "s", 0.001, 20, {1.1},
     "the wave envelope's release, the time to fall after the key goes up", {Lookup::kUnknown, "ADSR"}},
    {"lfo_rate", "LFO RATE", "Hz", 0.05, 40, {4.1}, "the LFO's rate, in hertz"},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0.3}, "the LFO's depth on the pitch"},
    {"lfo_delay", "LFO DELAY", "s", 0, 5, {0.18}, "how long the LFO waits after a key before it fades in"},
    {"lfo_shape", "LFO SHAPE", "positions", 0, 3, {2},
     "positions (0, Tri; 1, Sqr; 2, Saw; 3, S&H): the LFO's wave, the sample-and-hold stepping to a new level each "
     "cycle"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; a window around the centre has no effect (the manual states such "
     "windows, page 3; their width, 6 percent of the travel, is the engine's), and the wheel springs back to the "
     "centre", {Lookup::kUnknown, "pitch-wheel"}},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2},
     "how far the pitch wheel at its end moves the pitch", {Lookup::kUnknown, "pitch-wheel"}},
    {"mod_wheel", "MODULATION WHEEL", "position", 0, 1, {0},
     "the modulation wheel's position: it adds to the LFO's depth", {Lookup::kUnknown, "modulation-wheel"}},
    {"volume", "VOLUME", "dB", -60, 6, {-5},
     "the Master volume in decibels, silence at its least and +6 dB at its greatest; the manual says the Master "
     "volume's adjustment cannot be stored in memory (page 7), so a program leaves it alone",
     {Lookup::kUnknown, "Master Volume"}},
    {"reference_pitch", "PITCH REFERENCE", "Hz", 20, 2000, {440},
     "the pitch the A key sounds; the manual states 440 Hz (page 3) and no range for it, so the range is the engine's "
     "own and only the stated value is used"},
};

// The words stand in order of preference, and stated_value_reader looks at the first two at most,
// so a third would have no effect.
struct FactRow {
  std::string_view name;
  std::string_view unit;
  std::initializer_list<std::string_view> words;
  double default_value;
};

// The order is a contract: ulvet_stated_facts fills UlvetFacts by position, so the voice count
// must stay first and the analog full scale last. A row inserted between them would shift facts
// into the wrong fields without a compile error, since the fields share one type. The defaults 440
// and 63 are also written out in the fallback sentences of ulvet_controls and must change with
// them.
const FactRow kFacts[] = {
    {"voice count", "voices", {"voice count"}, 8},
    {"digital dual oscillator count", "oscillators", {"digital dual oscillator count"}, 8},
    {"voice D/A converter resolution", "bit", {"voice D/A converter resolution"}, 12},
    {"reference tuning frequency", "Hz", {"reference tuning frequency", "reference tuning"}, 440},
    {"analog control full-scale value", "display value",
     {"analog control full-scale value", "full-clockwise analog value"}, 63},
};

// Opens the notes of controls whose range and starting value both come from the engine; the two
// notes that credit the manual start differently.
constexpr std::string_view kOwn = "the engine's own";

// "; the model lists "{name}" among its unknowns (page {pages})" for the first unknowns entry whose
// name holds the word, or the sentence that says the model names none.
std::string unknowns_phrase(std::string_view word, std::span<const nlohmann::json> unknowns) {
  // An empty search text is found in every string, so without this return a row with no lookup
  // word would be tied to the first named unknown.
  if (word.empty()) return {};
  const std::string folded = fold_for_match(word);
  for (const nlohmann::json& entry : unknowns) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    // get_ref throws when the value is not a string, so the type is checked first and a malformed
    // entry is skipped instead of ending the build.
    if (name == entry.end() || !name->is_string()) continue;
    const std::string& text = name->get_ref<const std::string&>();
    // Both sides are folded for the comparison, while the phrase quotes the entry's own spelling.
    // The entry must contain the word, not the reverse: "ADSR" is found in "ADSR times", but an
    // entry named just "filter" does not answer for "filter cutoff".
    if (fold_for_match(text).find(folded) == std::string::npos) continue;
    std::string phrase = "; the model lists \"" + text + "\" among its unknowns";
    // The span covers this one entry, so the pages cited are its own and not those of the whole
    // list.
    const std::vector<std::uint32_t> pages = json_page_numbers(std::span(&entry, 1));
    if (!pages.empty()) phrase += " (page " + pages_list_text(pages) + ")";
    return phrase;
  }
  // Reached only for a word that was looked up and not found, which keeps that case apart from the
  // empty text of a row that looks nothing up.
  return "; the model names no \"" + std::string(word) + "\" among its unknowns, so this is the engine's alone";
}

}  // namespace

// The name and unit go into the fact as views, so their text must outlive it; the literals in
// kFacts do. The pages and the source are the fact's own copies.
StatedFact stated_value_reader(std::span<const StatedQuantity> quantities, std::string_view name, std::string_view unit,
                               std::span<const std::string_view> words, double default_value) {
  std::optional<StatedNumber> r;
  // One word is searched at a time, so a quantity named by the first word wins even when one named
  // by the second stands earlier in the list. A first word whose quantities state no number still
  // falls through to the second: "reference tuning" is tried when "reference tuning frequency"
  // yields nothing.
  for (std::size_t i = 0; i < words.size() && i < 2 && !r; ++i)
    r = first_stated_number(stated_quantities_named(quantities, {words[i]}));
  // The number is passed on as stated, zero and negative included; judging whether it is usable is
  // left to the caller, as the wave row does.
  if (r) return StatedFact{r->pages, r->source, name, unit, r->value, true};
  // Empty pages and a lowered found flag mark the fallback. For the voice count the value is 8 and
  // the source begins "the model states no voice count".
  return StatedFact{{},
                    "the model states no " + std::string(name) + "; the engine's own " + number_text(default_value) +
                        " " + std::string(unit) + " is used",
                    name,
                    unit,
                    default_value,
                    false};
}

UlvetFacts ulvet_stated_facts(const StatedControls& stated) {
  std::vector<StatedFact> facts;
  // The span views the row's word list without copying it, which holds because that list lives as
  // long as the static table.
  for (const FactRow& f : kFacts)
    facts.push_back(stated_value_reader(stated.quantities, f.name, f.unit,
                                        std::span<const std::string_view>(f.words.begin(), f.words.size()),
                                        f.default_value));
  return UlvetFacts{facts[0], facts[1], facts[2], facts[3], facts[4]};
}

// These are the rows as written, before any fact is applied: the wave row still ends at 63 here
// even when the built control takes another maximum from the manual.
std::span<const TableRow> ulvet_rows() { return kUlvetRows; }

// Each row yields one control, in table order. The facts are read once before the loop because two
// rows depend on them.
void ulvet_controls(StatedControls& stated, std::span<const nlohmann::json> unknowns) {
  const UlvetFacts facts = ulvet_stated_facts(stated);
  std::vector<ControlSpec> added;
  added.reserve(std::size(kUlvetRows));
  for (const TableRow& row : kUlvetRows) {
    const std::string body(row.help);
    // The first default is read without a check, so a new row must give at least one.
    ControlFields f{.key = row.key, .label = std::string(row.label), .unit = std::string(row.unit), .min = row.min,
                    .max = row.max, .default_value = *row.defaults.begin()};
    // Source and note start out as for a control the manual does not cover, and the branches below
    // replace or extend them. The wave and the reference pitch replace the whole note, which loses
    // no unknowns phrase because their rows give no lookup.
    f.source = "no " + f.label + " found in the manual model";
    f.note = std::string(kOwn) + ": " + body + unknowns_phrase(row.lookup.word, unknowns);
    if (row.key == "wave") {
      const StatedFact& scale = facts.analog_full_scale;
      // A stated full scale below one would leave the wave no range: the engine's own 63 stands then.
      // One below the row's 27 would leave its default above its range, so the default is clamped in.
      const bool usable = scale.found && scale.value >= 1.0;
      // A full scale of 10 gives a range of 0 to 10 and pulls the default from 27 down to 10; one
      // of 100 gives 0 to 100 and keeps 27; one of 0.5 is refused, so the range stays 0 to 63.
      f.max = usable ? scale.value : 63.0;
      // Must follow the new maximum. std::clamp needs its low bound not above its high one, which
      // holds since the minimum is 0 and the maximum is at least 1.
      f.default_value = std::clamp(f.default_value, f.min, f.max);
      if (usable) {
        // Only the range is credited to the manual; the starting value remains the engine's, so
        // value_from_manual is left alone.
        f.range_from_manual = true;
        f.pages = scale.pages;
        f.source = scale.source;
        f.note = "the range is the manual's: the analog panel's controls read 0 to " + number_text(scale.value) + " (" +
                 pages_phrase(scale.pages) +
                 "), and the wave knob runs the same span; the table and its waves are the engine's own, since the "
                 "manual prints no wave data. " + body;
      } else if (scale.found) {
        // A stated but unusable scale is quoted in the note only. Its pages and source are not
        // taken over, as they would credit the manual with a range it did not supply.
        f.note = std::string(kOwn) + ": the model's analog full scale of " + number_text(scale.value) +
                 " leaves the wave no range, so the range is the engine's own 0 to 63, not the manual's; " + body;
      } else {
        f.note = std::string(kOwn) + ": the model states no analog full scale, so the range is the engine's own 0 to 63, "
                 "not the manual's; " + body;
      }
    } else if (row.key == "reference_pitch") {
      const StatedFact& reference = facts.reference_tuning;
      // Needs no branch: a missing fact already carries 440 from kFacts, the same number as the
      // row's default.
      f.default_value = reference.value;
      if (reference.found) {
        // The reverse of the wave row: the value is the manual's, while the range of 20 to 2000
        // stays the engine's.
        f.value_from_manual = true;
        f.pages = reference.pages;
        f.source = reference.source;
        f.note = "the starting value is the manual's: " + number_text(reference.value) + " Hz (" +
                 pages_phrase(reference.pages) + "); " + body;
      } else {
        f.note = std::string(kOwn) + ": the model states no reference tuning, so 440 Hz is the engine's own; " + body;
      }
    } else if (row.key == "bend" || row.key == "mod_wheel") {
      // Appended and not assigned, so the unknowns phrase these rows look up stays in the note.
      f.note += " (a wheel's position is a gesture, not part of a program: the Tonmarra's memory does not hold it, the "
                "engine's own choice)";
    } else if (row.key == "volume") {
      f.note += " (the manual says the Master volume's and Basis adjustments \"cannot be stored in memory\", page 7: a "
                "program does not hold this control)";
    }
    added.push_back(make_control(std::move(f)));
  }
  // The design's list is first touched here, so an exception while the rows are being built leaves
  // it as it was.
  merge_controls(stated.controls, std::move(added));
}

}  // namespace vesk::engine
