/*
 * Expands two constant tables into the control list of a six-operator FM voice and merges it into
 * a design's controls. The operator table is walked once for each operator, which picks its own
 * starting value from the row; the performance table gives one control a row. The algorithm row
 * takes a path of its own, because its upper limit, pages and texts depend on a count read from
 * the design's quantities, while the other rows go through listed_control, which words their
 * source and note. The specs are gathered in a local list, and the design's controls change only
 * in the single merge at the end.
 */
#include "engine/controls/pelloran_controls.h"

#include <algorithm>
#include <string>

#include "base/intern.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/pelloran_counts.h"

namespace vesk::engine {
namespace {

// The cap on a stated algorithm count, a double so that it compares directly with range ends. The
// performance row's maximum and the comparisons and texts in algorithm_control repeat the number
// 32 as literals, so a table of another size means changing those as well.
constexpr double kTableAlgorithms = 32;  // the engine's algorithm table

// The suffix becomes part of the control key and the caption part of its label. The six numbers in
// braces are the starting values of operators 1 to 6 in order; pelloran_controls picks one by
// position without a bounds check, so a row must keep all six. In the ratio row, for instance,
// operators 2 and 6 start at 2 and the others at 1. Row order is the order of the controls within
// an operator.
const OperatorRow kOperatorRows[] = {
    {"on", "ON", "positions", {2}, 0, 1, {1, 1, 1, 1, 0, 1},
     "operator on or off (page 2 lists the operator on/off switch): positions (0, off; 1, on). An operator that is off "
     "sounds nothing and modulates nothing, and still counts among the algorithm's carriers, so switching one off "
     "never changes the others' level"},
    {"ratio", "RATIO", "ratio", {2}, 0.5, 31, {1, 2, 1, 1, 1, 2},
     "the operator's frequency as a ratio of the key's pitch, 0.5 to 31 (page 2 lists the frequency coarse and fine; "
     "the span is the engine's own)"},
    {"detune", "DETUNE", "steps", {2}, -7, 7, {0, 0, 0, 3, 0, 0},
     "the operator's detune in steps of 2 cents, seven either way (page 2 lists the detune; the span and the step are "
     "the engine's own)"},
    {"level", "LEVEL", "", {2}, 0, 99, {99, 71, 58, 82, 60, 45},
     "the operator's output level, 0 to 99: a carrier's loudness, a modulator's depth"},
    {"vel", "VEL SENS", "", {2}, 0, 7, {0, 0, 0, 0, 0, 0},
     "how far the key's velocity sets the operator's level, 0 to 7"},
    {"eg_r1", "EG RATE1", "", {2, 10, 11}, 0, 99, {99, 94, 96, 99, 90, 97},
     "the operator envelope's rate to the next level, 0 (slowest) to 99 (fastest); rates 1 to 3 run while the key is "
     "held, rate 4 after it goes up"},
    {"eg_r2", "EG RATE2", "", {2, 10, 11}, 0, 99, {60, 68, 50, 70, 75, 55},
     "the operator envelope's rate to the next level, 0 (slowest) to 99 (fastest); rates 1 to 3 run while the key is "
     "held, rate 4 after it goes up"},
    {"eg_r3", "EG RATE3", "", {2, 10, 11}, 0, 99, {30, 44, 40, 35, 50, 45},
     "the operator envelope's rate to the next level, 0 (slowest) to 99 (fastest); rates 1 to 3 run while the key is "
     "held, rate 4 after it goes up"},
    {"eg_r4", "EG RATE4", "", {2, 10, 11}, 0, 99, {48, 52, 55, 45, 60, 50},
     "the operator envelope's rate to the next level, 0 (slowest) to 99 (fastest); rates 1 to 3 run while the key is "
     "held, rate 4 after it goes up"},
    {"eg_l1", "EG LVL1", "", {2, 10, 11}, 0, 99, {99, 99, 99, 99, 99, 99},
     "the level the operator envelope's rate of the same number runs to, 0 to 99; level 3 is held while the key is "
     "down and level 4 is where it rests"},
    {"eg_l2", "EG LVL2", "", {2, 10, 11}, 0, 99, {80, 92, 72, 90, 60, 85},
     "the level the operator envelope's rate of the same number runs to, 0 to 99; level 3 is held while the key is "
     "down and level 4 is where it rests"},
    {"eg_l3", "EG LVL3", "", {2, 10, 11}, 0, 99, {60, 76, 0, 70, 0, 55},
     "the level the operator envelope's rate of the same number runs to, 0 to 99; level 3 is held while the key is "
     "down and level 4 is where it rests"},
    {"eg_l4", "EG LVL4", "", {2, 10, 11}, 0, 99, {0, 0, 0, 0, 0, 0},
     "the level the operator envelope's rate of the same number runs to, 0 to 99; level 3 is held while the key is "
     "down and level 4 is where it rests"},
    {"ks_break", "KS BREAK", "", {2, 11}, 0, 99, {39, 39, 39, 39, 39, 39},
     "the key scaling's break point, 0 to 99 keys up from A-1 (key 21), 39 being middle C (page 11 draws the break "
     "point; page 2 lists it; the span and the origin are the engine's own)"},
    {"ks_depth", "KS DEPTH", "", {2, 11}, -99, 99, {0, 0, 0, 0, 0, 0},
     "how far the level falls or rises away from the break point, either way (page 11 draws the key scaling)"},
    {"ks_curve", "KS CURVE", "positions", {2, 11}, 0, 1, {0, 0, 0, 0, 0, 0},
     "positions (0, LIN; 1, EXP): page 11 draws the key scaling as LIN (linear) or EXP (exponential) about the break "
     "point"},
    {"ks_rate", "KS RATE", "", {2, 11}, 0, 7, {0, 0, 0, 0, 0, 0},
     "how far the envelope's rates quicken up the keyboard, 0 to 7 (page 11 draws the rate scaling)"},
    {"ams", "AMP MOD", "", {2}, 0, 3, {0, 0, 0, 0, 0, 0},
     "how far the LFO's amplitude modulation reaches the operator, 0 to 3"},
};

// Keys here are complete and used as they stand. The "algorithm" key is also compared by name in
// pelloran_controls: under another name the row would go through listed_control, with its fixed
// maximum of 32 and no regard for the stated count. The three numbers after the pages are minimum,
// maximum and start; the volume row's start of -5 dB lies 39 dB up a span of 50 dB.
const PerformanceRow kPerformanceRows[] = {
    {"algorithm", "ALGORITHM", "positions", {2, 9, 14, 16}, 1, 32, 4,
     "the algorithm, which operators modulate which: the OPS combines the 6 operators in 32 algorithms (pages 2 and 9) "
     "and page 16 draws them. Starts at 4, the drawing's"},
    {"feedback", "FEEDBACK", "", {9, 14}, 0, 7, 6,
     "how far the algorithm's feedback operator modulates itself, 0 to 7"},
    {"volume", "VOLUME", "dB", {2, 5}, -44, 6, -5,
     "the output level (the volume control, pages 2 and 5), minus infinity to +6 dB as the drawing prints: the "
     "engine's own span, from -44 dB, the foot of the slider, which is silence, to +6 dB, so that the drawing's "
     "printed -5.0 dB sits where its cap stands. Starts at -5.0 dB, the drawing's"},
    {"master_tune", "MASTER TUNE", "cents", {2}, -50, 50, 0, "the whole instrument's tune, half a semitone either way"},
    {"transpose", "TRANSPOSE", "semitones", {2}, -24, 24, 0, "the keyboard's transposition, two octaves either way"},
    {"mono", "MONO", "positions", {2}, 0, 1, 0, "positions (0, poly; 1, mono): many keys at once, or one"},
    {"glide_time", "PORTAMENTO", "s", {2}, 0, 3, 0,
     "the portamento's time: how long a key's pitch takes to arrive from the key before it"},
    {"bend", "PITCH WHEEL", "position", {2}, -1, 1, 0, "the pitch wheel's position, centre at nothing"},
    {"bend_range", "BEND RANGE", "semitones", {2}, 0, 12, 2, "how far the pitch wheel at its end moves the pitch"},
    {"mod", "MOD WHEEL", "position", {2}, 0, 1, 0,
     "the mod wheel's position: it adds to the LFO's modulation where its switches send it"},
    {"lfo_wave", "LFO WAVE", "positions", {2}, 0, 5, 0,
     "positions (0, Tri; 1, SawDn; 2, SawUp; 3, Sqr; 4, Sine; 5, SnH): the LFO's wave"},
    {"lfo_speed", "LFO SPEED", "", {2}, 0, 99, 35,
     "the LFO's speed, 0 to 99 (page 2 lists it; the model lists its range and unit among its unknowns): 0.06 Hz at 0 "
     "to 47 Hz at 99, exponentially in the setting, the engine's own"},
    {"lfo_delay", "LFO DELAY", "", {2}, 0, 99, 0, "how long the LFO waits after a key before it fades in, 0 to 99"},
    {"lfo_pmd", "LFO PMD", "", {2}, 0, 99, 0, "the LFO's pitch modulation depth, 0 to 99"},
    {"lfo_amd", "LFO AMD", "", {2}, 0, 99, 0, "the LFO's amplitude modulation depth, 0 to 99"},
    {"lfo_sync", "LFO SYNC", "positions", {2}, 0, 1, 1,
     "positions (0, off; 1, on): the LFO runs free, or restarts at each key"},
    {"pms", "PITCH MOD SENS", "", {2}, 0, 7, 0,
     "the pitch modulation sensitivity, 0 to 7: how far the LFO's pitch depth reaches the pitch"},
    {"osc_sync", "OSC SYNC", "positions", {2}, 0, 1, 1,
     "positions (0, off; 1, on): the oscillators run free, or restart their phase at each key"},
    {"peg_r1", "PEG RATE1", "", {2}, 0, 99, 99,
     "the pitch envelope's rate to its next level, 0 (slowest) to 99 (fastest)"},
    {"peg_r2", "PEG RATE2", "", {2}, 0, 99, 99,
     "the pitch envelope's rate to its next level, 0 (slowest) to 99 (fastest)"},
    {"peg_r3", "PEG RATE3", "", {2}, 0, 99, 99,
     "the pitch envelope's rate to its next level, 0 (slowest) to 99 (fastest)"},
    {"peg_r4", "PEG RATE4", "", {2}, 0, 99, 99,
     "the pitch envelope's rate to its next level, 0 (slowest) to 99 (fastest)"},
    {"peg_l1", "PEG LVL1", "", {2}, 0, 99, 50,
     "the pitch envelope's level 1, 0 to 99, 50 being no change of pitch, 0 and 99 about 2 octaves down and up (the "
     "engine's own: page 2 lists the pitch EG and states no span)"},
    {"peg_l2", "PEG LVL2", "", {2}, 0, 99, 50,
     "the pitch envelope's level 2, 0 to 99, 50 being no change of pitch, 0 and 99 about 2 octaves down and up"},
    {"peg_l3", "PEG LVL3", "", {2}, 0, 99, 50,
     "the pitch envelope's level 3, 0 to 99, 50 being no change of pitch, 0 and 99 about 2 octaves down and up"},
    {"peg_l4", "PEG LVL4", "", {2}, 0, 99, 50,
     "the pitch envelope's level 4, 0 to 99, 50 being no change of pitch, 0 and 99 about 2 octaves down and up"},
    {"modw_range", "MODW RANGE", "", {2}, 0, 99, 50, "how far the mod wheel reaches, 0 to 99"},
    {"modw_pitch", "MODW PITCH", "positions", {2}, 0, 1, 1,
     "positions (0, off; 1, on): the wheel adds to the LFO's pitch modulation"},
    {"modw_amp", "MODW AMP", "positions", {2}, 0, 1, 0,
     "positions (0, off; 1, on): the wheel adds to the LFO's amplitude modulation"},
    {"modw_bias", "MODW BIAS", "positions", {2}, 0, 1, 0,
     "positions (0, off; 1, on): the wheel raises the level of the operators that have an amplitude sensitivity"},
};

// "page 2, 10, 11 of the manual lists it": where a row's pages say it is listed.
std::string listed_on(std::span<const std::uint32_t> pages) {
  // The fragment has no capital and no full stop because listed_control sets it inside two longer
  // sentences.
  return "page " + pages_list_text(pages) + " of the manual lists it";
}

// Completes a spec whose key, label, unit, range and start the caller has already set: it adds the
// pages and words the source and the note. The row's help text ends the note. Pages and help are
// copied, so the views need to last only for the call. Unlike algorithm_control, it doesn't mark
// the range as coming from the manual.
ControlSpec listed_control(ControlFields f, std::span<const std::uint32_t> pages, std::string_view help) {
  const std::string p = listed_on(pages);
  f.pages.assign(pages.begin(), pages.end());
  f.source = p + " and states no range for it: the model lists it among its unknowns";
  f.note = "the engine's own: " + p + " and the model lists its span among its unknowns, so its range and starting "
           "value are modelled; " + std::string(help);
  return make_control(std::move(f));
}

// The algorithm control: 1 to the stated count (at most the table's 32), starting at 4 brought into
// that range.
ControlSpec algorithm_control(const PerformanceRow& row, const std::optional<StatedCount>& stated) {
  // A stated 16 gives a limit of 16, a stated 40 gives 32, and no statement gives 32. A stated
  // count is at least 1, so the limit never falls below the row's minimum of 1 and the clamp of
  // the starting value below has a valid range. With a stated count of 3 the control runs from 1
  // to 3 and starts at 3 instead of 4.
  const double limit = stated ? std::min<double>(static_cast<double>(stated->count), kTableAlgorithms) : kTableAlgorithms;
  ControlFields f{.key = row.key, .label = std::string(row.label), .unit = std::string(row.unit), .min = row.min,
                  .max = limit, .default_value = std::clamp(row.default_value, row.min, limit)};
  // The pages are those that state the count, not the row's own list.
  if (stated) f.pages = stated->pages;
  // Page 16 holds the figure the texts refer to, so it is cited once in every case. It is appended
  // without sorting: pages 2 and 9 become 2, 9, 16, and a list that already holds 16 stays as it
  // is.
  if (std::find(f.pages.begin(), f.pages.end(), 16u) == f.pages.end()) f.pages.push_back(16);
  f.note = std::string(row.help);
  // Without a stated count the range is the table's alone, and range_from_manual is left as it
  // was.
  if (!stated) {
    f.source = "no algorithm count found in the manual model: the range is the table's, 1 to 32 (page 16)";
  } else {
    const std::string count = std::to_string(stated->count);
    // The source cites the stated pages rather than f.pages, so that page 16 isn't named as a
    // place that states the count unless it does. The limit is converted to an integer to print as
    // "32" and not with decimals.
    f.source = "the model states " + count + " algorithms (pages " + pages_list_text(stated->pages) +
               "); the range is 1 to " + std::to_string(static_cast<std::uint64_t>(limit));
    // The note grows only when the stated count and the table differ. A stated 16 explains why 16
    // entries of the table are out of reach, a stated 40 explains why the control stops early, and
    // exactly 32 adds nothing.
    if (stated->count < 32)
      f.note += "; the model states " + count + " and the engine's table, drawn from page 16, has 32: the control "
                "stops at the model's " + count + ", the table having more";
    else if (stated->count > 32)
      f.note += "; the model states more than the figure on page 16 draws, so the control stops at the 32 the table "
                "holds";
    // Set for any stated count, including one above 32 that the table then cuts down.
    f.range_from_manual = true;
  }
  return make_control(std::move(f));
}

}  // namespace

// Both accessors return views of the namespace-scope tables, which stay valid for the life of the
// program and copy nothing.
std::span<const OperatorRow> pelloran_operator_rows() { return kOperatorRows; }
std::span<const PerformanceRow> pelloran_performance_rows() { return kPerformanceRows; }

void pelloran_controls(StatedControls& design) {
  // Only the algorithm count is used below. A stated operator count doesn't change how many
  // operators get controls: the loop makes six.
  const PelloranCounts counts = pelloran_stated_counts(design.quantities);
  std::vector<ControlSpec> added;
  // 6 operators times 18 rows plus 30 performance rows. It only reserves room, so a row added to a
  // table costs at most a reallocation until the number is brought up to date.
  added.reserve(138);
  // Operators are the outer loop, so the 18 controls of operator 1 come first, then those of
  // operator 2, and so on. Operator numbers start at 1 in keys and labels, hence the n - 1 when a
  // default is picked.
  for (int n = 1; n <= 6; ++n)
    for (const OperatorRow& row : kOperatorRows) {
      const std::string op = std::to_string(n);
      // The key is put together at run time, so it is interned; the keys of the performance rows
      // are string literals and need no such step. For operator 2 and the suffix "eg_r1" this
      // gives the key "op2_eg_r1", the label "OP2 EG RATE1" and a start of 94, the second of that
      // row's defaults.
      ControlFields f{.key = intern_key("op" + op + "_" + std::string(row.suffix)),
                      .label = "OP" + op + " " + std::string(row.caption), .unit = std::string(row.unit),
                      .min = row.min, .max = row.max,
                      .default_value = *(row.defaults.begin() + (n - 1))};
      // The span is built from pointer and length over the row's initializer_list, whose elements
      // belong to the constant table.
      added.push_back(listed_control(std::move(f), std::span(row.pages.begin(), row.pages.size()), row.help));
    }
  for (const PerformanceRow& row : kPerformanceRows) {
    // The continue matters: without it the row would also go through listed_control and the list
    // would hold two controls with the same key.
    if (row.key == "algorithm") {
      added.push_back(algorithm_control(row, counts.algorithms));
      continue;
    }
    ControlFields f{.key = row.key, .label = std::string(row.label), .unit = std::string(row.unit), .min = row.min,
                    .max = row.max, .default_value = row.default_value};
    added.push_back(listed_control(std::move(f), std::span(row.pages.begin(), row.pages.size()), row.help));
  }
  // Merged once, after all rows are built, so the design's list is never seen half filled by the
  // code above.
  merge_controls(design.controls, std::move(added));
}

}  // namespace vesk::engine
