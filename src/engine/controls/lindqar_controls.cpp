/*
 * Expands two constant tables into control specs: the part table once for each of eight parts,
 * then the whole-instrument table once. Each expanded row has its help completed, is turned into
 * plain fields with a provenance sentence, and goes through lindqar_block_control, which finds the
 * manual block named by the row's lookup and fills in pages and source. The finished specs gather
 * in one local list, parts first, and are merged into the caller's list in a single step at the
 * end. The tables are constant and nothing is kept between calls, so the result depends on the
 * arguments alone.
 */
#include "engine/controls/lindqar_controls.h"

#include <string>

#include "engine/controls/builder_helpers.h"
#include "engine/controls/manual_conversions.h"

namespace vesk::engine {
namespace {

// The provenance sentence for every row except the oscillator mode rows, which get their own
// because the manual does state their two positions.
constexpr std::string_view kLindqarPrefix =
    "the engine's own: the service manual lists the span of this front-panel control among its unknowns, so its "
    "range and starting value are modelled";

// Each part row's defaults are the eight parts' in order; its lookup names the block that states it.
const TableRow kPartRows[] = {
    {"wave1", "WAVE 1", "positions", 0, 31, {0, 10, 8, 17, 1, 4, 11, 16},
     "the first wave the part plays", {Lookup::kBlock, "waveform-memory"}},
    {"wave2", "WAVE 2", "positions", 0, 31, {3, 9, 14, 22, 6, 7, 13, 23},
     "the second wave the part plays, in the double oscillator mode", {Lookup::kBlock, "waveform-memory"}},
    {"osc_mode", "OSCILLATOR MODE", "positions", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0},
     "the part's oscillator mode", {Lookup::kBlock, "sound-source"}},
    {"mix2", "WAVE 2 MIX", "0 to 1", 0, 1, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
     "the second wave's share against the first, in the double mode"},
    {"detune2", "WAVE 2 DETUNE", "cents", -100, 100, {7, 9, -8, 6, 12, 8, -6, 5},
     "the second wave's detune against the first, a semitone either way"},
    {"level", "LEVEL", "0 to 1", 0, 1, {1, 0.969697, 0.888889, 0.929293, 0.808081, 0.767677, 0.646465, 1},
     "the part's level, shown 0 to 99 on the display; the drawn combination's levels (99, 96, 88, 92, 80, 76, 64, and "
     "the drawn 100 held to 99) are the starting values", {Lookup::kBlock, "sequencer"}},
    {"pan", "PAN", "-1 to 1", -1, 1, {-0.1, 0, 0.06, 0, 0.1, -0.04, 0, 0},
     "the part's place between left (-1) and right (+1)", {Lookup::kBlock, "sequencer"}},
    {"low", "LOWEST KEY", "note", 36, 96, {36, 36, 36, 36, 60, 36, 72, 36},
     "the lowest key the part sounds (a note number, C2 to C7, the span of the sixty-one keys the manual states on "
     "page 2); used when neither layer nor split is on and the mode is not program", {Lookup::kBlock, "keyboard"}},
    {"high", "HIGHEST KEY", "note", 36, 96, {67, 96, 59, 48, 96, 72, 96, 52},
     "the highest key the part sounds (a note number, C2 to C7); used when neither layer nor split is on and the mode "
     "is not program", {Lookup::kBlock, "keyboard"}},
    {"fx", "EFFECT", "positions", 0, 2, {1, 2, 2, 0, 1, 1, 2, 0},
     "the effect system the part is sent to", {Lookup::kBlock, "effect-section"}},
    {"tone", "TONE", "-1 to 1", -1, 1, {0, 0, 0, 0, 0, 0, 0, 0},
     "a spectral tilt of the part: at -1 the low end is weighted up and the high end down by six decibels, at +1 the "
     "other way, at 0 the sample as it is (a split at 800 Hz, the engine's own)"},
    {"bright", "BRIGHTNESS", "0 to 1", 0, 1, {0.82, 0.74, 0.62, 0.55, 0.85, 0.8, 0.7, 0.48},
     "the part's low-pass opening: dark at nothing, fully open at one", {Lookup::kBlock, "filter"}},
    {"res", "RESONANCE", "0 to 1", 0, 1, {0.08, 0.08, 0.08, 0.08, 0.08, 0.08, 0.08, 0.08},
     "the part's low-pass resonance", {Lookup::kBlock, "filter"}},
    {"env_amount", "FILTER ENVELOPE", "0 to 1", 0, 1, {0.25, 0.15, 0.1, 0.2, 0.3, 0.25, 0.15, 0.1},
     "how far the part's envelope opens its low-pass"},
    {"attack", "ATTACK", "s", 0.001, 4, {0.003, 0.18, 0.45, 0.004, 0.002, 0.003, 0.12, 0.01},
     "the part's envelope attack, the time to full"},
    {"decay", "DECAY", "s", 0.001, 8, {1.2, 0.5, 0.6, 0.6, 1.6, 0.9, 0.4, 0.3},
     "the part's envelope decay, the time to fall to the sustain"},
    {"sustain", "SUSTAIN", "0 to 1", 0, 1, {0.15, 0.8, 0.85, 0.45, 0.1, 0.1, 0.7, 0.9},
     "the level the part's envelope settles at while the key is held"},
    {"release", "RELEASE", "s", 0.01, 8, {0.35, 0.9, 1.2, 0.2, 0.6, 0.4, 0.5, 0.25},
     "the part's envelope release, the time to fall after the key goes up"},
    {"mute", "MUTE", "positions", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0},
     "positions (0, sounding; 1, silent): the part is muted"},
    {"solo", "SOLO", "positions", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0},
     "positions (0, off; 1, solo): the part sounds alone, or with the other soloed parts"},
};

// One default per row, since these are expanded once. A row that leaves out its lookup, such as
// tuning or bend_range, reaches lindqar_block_control with an empty block name and is described as
// the engine's own function. The note keys run from 36 to 96, which is 61 keys counting both ends,
// so split_point and the parts' low and high rows must keep the same limits.
const TableRow kGlobalRows[] = {
    {"volume", "VOLUME", "dB", -60, 6, {0}, "the master volume, in decibels", {Lookup::kBlock, "master-volume"}},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0}, "the whole instrument's tune, half a semitone either way"},
    {"bend", "JOYSTICK X", "position", -1, 1, {0},
     "the joystick's horizontal position: it bends the pitch by the bend range, centre at nothing",
     {Lookup::kBlock, "joystick"}},
    {"mod", "JOYSTICK Y", "0 to 1", 0, 1, {0},
     "the joystick's vertical position: it brings in the vibrato", {Lookup::kBlock, "joystick"}},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2}, "how far the joystick at its end moves the pitch"},
    {"velocity", "KEY VELOCITY", "0 to 1", 0, 1, {1},
     "how far the key's velocity sets the loudness", {Lookup::kBlock, "keyboard"}},
    {"touch", "INITIAL TOUCH", "0 to 1", 0, 1, {0.5},
     "how far the key's initial touch sets the tone", {Lookup::kBlock, "keyboard"}},
    {"aftertouch", "AFTER TOUCH", "0 to 1", 0, 1, {0},
     "the after touch now, from nothing to full", {Lookup::kBlock, "after-touch"}},
    {"aftertouch_sens", "AFTER TOUCH SENSITIVITY", "0 to 1", 0, 1, {0.5},
     "how far the after touch brings in the vibrato", {Lookup::kBlock, "after-touch"}},
    {"hold", "HOLD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): keys stay down when let go", {Lookup::kBlock, "damper"}},
    {"split", "SPLIT", "positions", 0, 1, {0},
     "positions (0, off; 1, on): parts 1 to 4 below the split point, 5 to 8 at and above it"},
    {"layer", "LAYER", "positions", 0, 1, {0},
     "positions (0, off; 1, on): every part that is not muted sounds on every key (layer wins over split)"},
    {"split_point", "SPLIT POINT", "note", 36, 96, {60},
     "the key the split divides the keyboard at, a note number (36 to 96, C2 to C7)"},
    {"mode", "MODE", "positions", 0, 4, {0}, "the display mode", {Lookup::kBlock, "display"}},
    {"edit_part", "EDITED PART", "positions", 0, 7, {0},
     "positions 0 to 7 select parts 1 to 8: the part the editor shows"},
    {"fx_on", "EFFECTS ON", "positions", 0, 1, {1},
     "positions (0, off; 1, on): both effect systems in the path", {Lookup::kBlock, "effect-section"}},
    {"chorus_send", "CHORUS SEND", "0 to 1", 0, 1, {0.25},
     "how much of the parts sent to the chorus reaches it", {Lookup::kBlock, "effect-section"}},
    {"reverb_send", "REVERB SEND", "0 to 1", 0, 1, {0.25},
     "how much of the parts sent to the reverb reaches it", {Lookup::kBlock, "effect-section"}},
    {"chorus_rate", "CHORUS RATE", "Hz", 0.1, 5, {0.8}, "the chorus's rate, in hertz"},
    {"chorus_depth", "CHORUS DEPTH", "0 to 1", 0, 1, {0.5}, "the chorus's depth"},
    {"reverb_time", "REVERB TIME", "s", 0.2, 8, {1.8}, "the reverb's decay time, in seconds"},
    {"lfo_rate", "LFO RATE", "Hz", 0.1, 12, {5.5}, "the vibrato LFO's rate, in hertz"},
    {"lfo_depth", "LFO DEPTH", "cents", 0, 200, {40}, "the vibrato LFO's depth at full joystick, in cents"},
    {"tempo", "TEMPO", "BPM", 40, 240, {120},
     "the sequencer's tempo, in beats a minute; a host's clock gives its own tempo while it plays",
     {Lookup::kBlock, "sequencer"}},
    {"steps_per_measure", "STEPS PER MEASURE", "steps", 1, 16, {16},
     "how many steps of the yoln's pattern the sequencer plays to the bar of four beats (sixteen: the pattern is one "
     "bar of sixteen steps)", {Lookup::kBlock, "sequencer"}},
};

// The members carry no data of their own: the array's length is what makes the part table expand
// eight times, and it must match the eight defaults in each part row.
const GroupMember kEightParts[8] = {};

// The three patterns build the key, the label and the start of the help, with {n} as the part
// number: the pan row of part 3 gets the key "t3.pan" and the label "PART 3 PAN".
const TableSection kParts[] = {{kEightParts, kPartRows, "t{n}.", "PART {n} ", "a control of part {n}: ", {},
                                {"the time the stage takes (the span the drawing's legend prints)"}}};
// With no members and no patterns the rows keep their table keys, which is why the walk below can
// compare a key with plain "mode".
const TableSection kGlobals[] = {{{}, kGlobalRows}};

// Positions must match the 0 to 31 range of the wave1 and wave2 rows, so a longer list needs a
// higher maximum there too. The number is eight times the bank (A is 0, D is 3) plus the digit:
// part 4 starts wave1 at 17, which is 2 * 8 + 1, so C1 FingerBs.
constexpr std::string_view kWaves =
    "positions (0, A0 Hammer; 1, A1 Tine; 2, A2 Mallet; 3, A3 Pluck; 4, A4 Nylon; 5, A5 Bell; 6, A6 Glass; 7, A7 "
    "Pick; 8, B0 Pad; 9, B1 Strings; 10, B2 Choir; 11, B3 Breath; 12, B4 Brass; 13, B5 Reed; 14, B6 Organ; 15, B7 "
    "Bowed; 16, C0 Sub; 17, C1 FingerBs; 18, C2 SawLead; 19, C3 SqrLead; 20, C4 Formant; 21, C5 Vox; 22, C6 SynBass; "
    "23, C7 Fifth; 24, D0 Kick; 25, D1 Snare; 26, D2 Hat; 27, D3 Tom; 28, D4 Noise; 29, D5 Click; 30, D6 Riser; 31, "
    "D7 Hit)";

// What a part row's help ends with: its positions, or for the waves the wave list and whose they are.
std::string part_tail(std::string_view key) {
  // Tests the expanded key, such as "t2.fx". The leading dot ties the match to the whole last
  // section of the key, so a bare table key without its part prefix would get no tail.
  if (key.ends_with(".fx")) return "; positions (0, dry; 1, reverb; 2, chorus)";
  if (key.ends_with(".osc_mode")) return "; positions (0, single; 1, double)";
  // Both oscillators choose from the same list, so the two rows share one tail.
  if (key.ends_with(".wave1") || key.ends_with(".wave2"))
    return "; " + std::string(kWaves) +
           "; the PCM data is in the instrument's ROM and the manual prints none of it, so these waves are the "
           "engine's own, synthesised, never the instrument's samples";
  // The other part rows say enough in their table help and get nothing added.
  return {};
}

}  // namespace

// Gives the unexpanded rows: 20 entries with eight defaults each, not 160 controls. The span
// points at a constant with static storage, so it stays valid for the whole run.
std::span<const TableRow> lindqar_part_rows() { return kPartRows; }
std::span<const TableRow> lindqar_global_rows() { return kGlobalRows; }

// The blocks are only read during the call. An id that is not among them does not drop its
// control: the row is still added, with a source saying that nothing was found.
void lindqar_controls(std::vector<ControlSpec>& controls, std::span<const ModelBlock> blocks) {
  std::vector<ControlSpec> added;
  // 8 parts * 20 rows + 25 whole-instrument rows = 185. This only avoids reallocation, so a wrong
  // figure after a table change costs time and not correctness.
  added.reserve(185);
  walk_table(kParts, [&](ExpandedRow&& row) {
    // Compares the table's own key, without the part prefix, so one test catches the row for all
    // eight parts; row.key would be "t1.osc_mode" and so on.
    const bool mode = row.row->key == "osc_mode";
    // Has to come before plain_fields, which builds the fields from the row: a tail added later
    // would not reach the control.
    row.help += part_tail(row.key);
    ControlFields f = plain_fields(
        row, mode ? "the two modes and their voice and oscillator counts are the manual's (page 2); the engine's own: "
                    "which wave sounds and the starting mode"
                  : kLindqarPrefix);
    // The fields are moved away here, but the lookup word is read through row.row, which points
    // into the constant table and is not touched by the move.
    ControlSpec c = lindqar_block_control(std::move(f), row.row->lookup.word, blocks);
    if (mode) {
      // The manual states the two modes, so the range is its; the block lookup gave the pages.
      c.rangeFromManual = 1;
      // Replaces the source that lindqar_block_control wrote, since its closing words, that the
      // block states no range, would contradict the flag just set. The pages it filled in are kept
      // and quoted.
      c.source = "the model's block sound-source states Single and Double modes (page " + pages_list_text(c.pages) + ")";
    }
    added.push_back(std::move(c));
  });
  // Runs after the parts so that the whole-instrument controls follow them in the list.
  walk_table(kGlobals, [&](ExpandedRow&& row) {
    // The display mode is the one row here whose positions are not in its table help. As above,
    // the text must be added before the fields are built.
    if (row.key == "mode") row.help += "; positions (0, combi; 1, prog; 2, seq; 3, global; 4, disk)";
    added.push_back(lindqar_block_control(plain_fields(row, kLindqarPrefix), row.row->lookup.word, blocks));
  });
  // Merging once, after both walks, means that the caller's list is not changed while rows are
  // still being built.
  merge_controls(controls, std::move(added));
}

}  // namespace vesk::engine
