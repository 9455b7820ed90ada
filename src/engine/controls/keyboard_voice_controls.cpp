/*
 * Builds the controls of two keyboard voices from rows written out here as constants.
 * make_controls turns a table into controls under one provenance sentence, and merge_controls then
 * puts the finished list into the design's. The Ovrisk voice needs nothing more. The Varnik voice
 * first adds a level and a phase control for each of its 24 partials, generated in a loop from two
 * arrays of starting values, so its fixed rows, the arrays and the loop must agree on that number.
 */
#include "engine/controls/keyboard_voice_controls.h"

#include <array>
#include <string>

#include "engine/controls/control_rows.h"

namespace vesk::engine {

namespace {

// Used for the fixed rows and again at the head of each partial's note, where "; the level" or ";
// the phase" follows, so it ends without a full stop.
constexpr std::string_view kVarnikProvenance =
    "the engine's own: the Tonmarra holds no manual for this instrument, so every range and starting value is "
    "modelled";
constexpr std::string_view kOvriskProvenance =
    "the engine's own: the user guide prints no range for this control, so its range and starting value are modelled";

// Each row gives key, label, unit, lowest, highest and starting value, then the help. Selectors
// count from 0 while the panel counts from 1, so partial_sel starts at 6, which is partial 7. By
// the tilt's law partial 4 is scaled by 4 at +100, by 2 at +50 and by a quarter at -100, while
// partial 1 never changes. For the counter rows only a change matters, not the number reached.
constexpr ControlRow kVarnikRows[] = {
    {"partial_sel", "PARTIAL SELECT", "positions", 0, 23, 6,
     "positions 0 to 23 select partials 1 to 24: the partial the editing keys change"},
    {"edit_page", "EDIT PAGE", "positions", 0, 2, 0,
     "positions (0, Level; 1, Phase; 2, Env): what the editing keys change"},
    {"edit_which", "PARTIALS EDITED", "positions", 0, 2, 2,
     "positions (0, Odd; 1, Even; 2, All): which partials a drawn change reaches"},
    {"tilt", "TILT", "%", -100, 100, 0,
     "the spectral tilt across the partials, in percent: each partial n is scaled by n to the power of the tilt "
     "over a hundred, so +100 lifts the upper partials 6 dB an octave and -100 lets them fall 6 dB an octave"},
    {"odd_even", "ODD/EVEN", "%", -100, 100, 0,
     "the balance of the odd and the even partials, in percent: -100 keeps the odd ones alone, +100 the even ones"},
    {"velocity_sens", "VELOCITY SENSITIVITY", "%", 0, 100, 50,
     "how much the key's velocity sets the level, in percent: at nothing every key sounds at full level"},
    {"pressure_sens", "PRESSURE SENSITIVITY", "%", 0, 100, 0,
     "how much key pressure brightens the tone, in percent"},
    {"pressure_in", "PRESSURE", "0 to 1", 0, 1, 0, "the key pressure now, from nothing to full"},
    {"detune", "DETUNE", "cents", -100, 100, 0, "the whole keyboard's tuning offset, in cents"},
    {"out_volume", "VOLUME", "dB", -60, 6, 0, "the output level, in decibels"},
    {"out_pan", "PAN", "%", -100, 100, 0, "the output's place between left (-100) and right (+100)"},
    {"seq_tempo", "SEQUENCE TEMPO", "BPM", 40, 240, 120, "the sequencer's clock, in quarter notes a minute"},
    {"seq_click", "CLICK LEVEL", "%", 0, 100, 0,
     "the level of the click on every beat, in percent; at nothing the click is off"},
    {"seq_play", "PLAY", "positions", 0, 1, 0,
     "positions (0, Stopped; 1, Playing): the sequencer's clock runs and every track plays back"},
    {"seq_rec", "RECORD", "positions", 0, 1, 0,
     "positions (0, Off; 1, Armed): while the clock runs, the keys struck are recorded into the selected track "
     "as a new pass"},
    {"seq_dub", "DUB", "positions", 0, 1, 0,
     "positions (0, Replace; 1, Overdub): a new pass replaces the track's recording, or is laid over it"},
    {"seq_loop", "LOOP", "positions", 0, 1, 1,
     "positions (0, Once; 1, Loop): the clock wraps at the end of the sequence (1), or holds there until Return "
     "(0); the sequence is the last key let go rounded up to a whole bar, at least four bars"},
    {"seq_track", "TRACK", "positions", 0, 7, 0, "positions 0 to 7 select tracks 1 to 8: the track a pass records into"},
    {"seq_return", "RETURN", "counts", 0, 9999, 0,
     "a key press counter: each change takes the clock back to the start of the sequence"},
    {"seq_undo", "UNDO", "counts", 0, 9999, 0,
     "a key press counter: each change takes back the selected track's last pass"},
    {"seq_merge", "MERGE", "counts", 0, 9999, 0,
     "a key press counter: each change joins the selected track's passes into one"},
    {"voices", "VOICES", "voices", 1, 8, 8, "how many keys sound at once"},
    {"attack", "ENVELOPE ATTACK", "s", 0.001, 20, 0.012, "the envelope's rise after a key, in seconds"},
    {"decay", "ENVELOPE DECAY", "s", 0.001, 20, 0.9, "the envelope's fall to the sustain level, in seconds"},
    {"sustain", "ENVELOPE SUSTAIN", "0 to 1", 0, 1, 0.5, "the level the envelope holds while the key is down"},
    {"release", "ENVELOPE RELEASE", "s", 0.001, 20, 0.35, "the envelope's fall after the key is let go, in seconds"},
};

// Starting levels in percent, with partial n at index n - 1: partial 1 has 100 and partial 7 has
// 62, well above its neighbours at 24 and 14. A list with fewer than 24 numbers would still
// compile and leave the last partials at 0, so count the entries after an edit.
constexpr std::array<double, 24> kPartialLevels = {100, 71, 55, 38, 30, 24, 62, 14, 34, 9, 18, 6,
                                                   12,  4,  9,  3,  6,  2,  4,  1,  3, 1, 2,  1};
// Starting phases in degrees, indexed like the levels, so partial 5 starts at 270. They must stay
// within the 0 to 360 of the phase controls.
constexpr std::array<double, 24> kPartialPhases = {0,  90,  180, 45, 270, 135, 90,  0,   225, 315, 45, 180,
                                                   90, 0,   270, 135, 0,  90,  180, 45, 225, 0,   315, 90};

// The columns are those of the Varnik rows. The switches start at 0 except the cable, which starts
// joined. Clear and undo act on each change, so going back from 1 to 0 counts as much as going
// from 0 to 1, unlike the switches that hold a state. By the envelope's law the starting 0.54 is
// 0.002 x 2000^0.54, about 0.12 s.
constexpr ControlRow kOvriskRows[] = {
    {"shape", "SHAPE", "0 to 1", 0, 1, 0.5, "the oscillator's shape, from one wave to the other"},
    {"filter", "FILTER", "0 to 1", 0, 1, 1, "the output filter's cutoff, fully open at one"},
    {"env", "ENVELOPE TIME", "0 to 1", 0, 1, 0.54,
     "the envelope's time, 2 ms at nothing to 4 s at one, a constant ratio a step: the release after the key in "
     "the synth, tape and mixer modes, the whole decay of a hit in the drum mode"},
    {"mod", "MODULATION", "0 to 1", 0, 1, 0, "the depth of the 5.5 Hz modulation"},
    {"tape_speed", "TAPE SPEED", "0 to 1", 0, 1, 0.5, "the tape's speed, normal at one half"},
    {"fx", "EFFECT", "0 to 1", 0, 1, 0, "the echo's share of the output"},
    {"mode", "MODE", "positions", 0, 3, 0,
     "positions (0, synth; 1, drum; 2, tape; 3, mixer): synth is the voice held by the key; drum is one hit a "
     "key, a pitch drop and noise by the shape, decaying over the envelope time; tape is the synth through a "
     "wow, a flutter and a soft saturation; mixer is the synth with the effect taken out"},
    {"oct_down", "OCTAVE DOWN", "positions", 0, 1, 0, "positions (0, off; 1, on): the keys sound an octave down"},
    {"oct_up", "OCTAVE UP", "positions", 0, 1, 0, "positions (0, off; 1, on): the keys sound an octave up"},
    {"hold", "HOLD", "positions", 0, 1, 0, "positions (0, off; 1, on): the keys latch"},
    {"rec", "TAPE RECORD", "positions", 0, 1, 0,
     "positions (0, off; 1, on): what the instrument sounds is recorded onto the tape loop"},
    {"loop", "TAPE LOOP", "positions", 0, 1, 0, "positions (0, off; 1, on): the tape loop plays"},
    {"shift", "SHIFT: TAPE REVERSE", "positions", 0, 1, 0, "positions (0, off; 1, on): the tape runs backwards"},
    {"clear", "TAPE CLEAR", "positions", 0, 1, 0,
     "each change of this control wipes the tape and sets its length to four beats at the tempo now"},
    {"undo", "TAPE UNDO", "positions", 0, 1, 0,
     "each change of this control takes back the last recording, and a second change puts it back"},
    {"mic", "MIC KEY", "positions", 0, 1, 0,
     "positions (0, off; 1, on): the input at the microphone's gain (6x) into a soft clip"},
    {"line", "LINE KEY", "positions", 0, 1, 0,
     "positions (0, off; 1, on): the input at line level; the mic key wins when both are down"},
    {"ext_patch", "HEADPHONES TO INPUT CABLE", "positions", 0, 1, 1,
     "positions (0, off; 1, on): a cable joins the rear headphones jack to the input jack"},
    {"rear_view", "REAR PANEL SHOWN", "positions", 0, 1, 0,
     "positions (0, off; 1, on): the rear panel is shown, and the instrument makes no sound"},
};

}  // namespace

// Gives 74 controls: the 26 fixed rows in table order, then 48 generated ones in pairs, partial_1,
// phase_1, partial_2, phase_2 and so on up to phase_24.
void varnik_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kVarnikRows, kVarnikProvenance);
  // Two controls for each of 24 partials. The number only spares the list from growing step by
  // step; the result does not depend on it.
  added.reserve(added.size() + 48);
  // A partial's row: key "{prefix}{n}", label "PARTIAL {n} {word}", the note's tail about the sine at n.
  auto partial_row = [&added](std::string_view prefix, std::size_t n, std::string_view word, std::string_view unit,
                              double max, double value, std::string_view tail) {
    // The number is written without leading zeros, so the keys run from "partial_1" to
    // "partial_24" and do not sort in numeric order.
    const std::string number = std::to_string(n);
    const std::string key = std::string(prefix) + number;
    // The key is put together in a local string that ends with this call, which is why the row
    // sets intern_key. The string has to live until make_control has run below.
    ControlFields f{.key = key, .intern_key = true, .label = "PARTIAL " + number + " " + std::string(word),
                    .unit = std::string(unit), .min = 0, .max = max, .default_value = value};
    // Reads the label set just above and keeps its capitals: "no PARTIAL 3 LEVEL found in the
    // manual model".
    f.source = "no " + f.label + " found in the manual model";
    // The prefix alone chooses the word: exactly "partial_" reads as level, and any other prefix
    // as phase, so a third kind of row would need its own case here. The tail must bring its own
    // leading space, giving "the sine at 3 times the note's pitch".
    f.note = std::string(kVarnikProvenance) + "; the " + (prefix == "partial_" ? "level" : "phase") + " of the sine at " +
             number + std::string(tail);
    added.push_back(make_control(std::move(f)));
  };
  // Counts from 1 because n goes into the keys, labels and notes and is the harmonic's multiple of
  // the pitch; the arrays are read at n - 1, so the last pass reads index 23.
  for (std::size_t n = 1; n <= 24; ++n) {
    partial_row("partial_", n, "LEVEL", "%", 100, kPartialLevels[n - 1],
                " times the note's pitch, in percent: 100 is the loudest a partial goes");
    // Follows the level of the same partial, which keeps the two controls of a partial side by
    // side in the list.
    partial_row("phase_", n, "PHASE", "deg", 360, kPartialPhases[n - 1],
                " times the note's pitch, in degrees of its own cycle, from the start of the note");
  }
  merge_controls(controls, std::move(added));
}

// The 19 rows go in as they stand, in table order, with no text adjusted row by row.
void ovrisk_controls(std::vector<ControlSpec>& controls) {
  merge_controls(controls, make_controls(kOvriskRows, kOvriskProvenance));
}

}  // namespace vesk::engine
