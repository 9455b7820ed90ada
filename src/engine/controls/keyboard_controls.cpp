/*
 * Turns the tables of the keyboard voices into controls and merges them into a design's list. A
 * voice whose rows need no special care goes through merge_table with one provenance sentence for
 * the whole table. The others collect their controls in a local list, adjusting rows on the way,
 * and hand it to merge_controls as their last step, so the design's list is untouched until the
 * voice is complete. Some of them also read the manual's stated quantities or entries. The
 * builders share nothing that changes; the Orlem pin keys are the one table kept between calls.
 */
#include "engine/controls/keyboard_controls.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "base/ascii_text.h"
#include "base/intern.h"
#include "base/invariant.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/keyboard_control_tables.h"
#include "engine/controls/manual_conversions.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// Also opens the note of each of the 256 Orlem pins, where "; positions ..." follows directly, so
// the sentence has to end without a full stop.
constexpr std::string_view kServiceManualUnknowns =
    "the engine's own: the service manual lists the span of this front-panel control among its unknowns, so its "
    "range and starting value are modelled";
constexpr std::string_view kServiceNotesUnknowns =
    "the engine's own: the service notes list the span of this front-panel control among their unknowns, so its "
    "range and starting value are modelled";
constexpr std::string_view kUserGuide =
    "the engine's own: the user guide prints no range for this control, so its range and starting value are modelled";
constexpr std::string_view kStudy =
    "the engine's own: the study draws this control and the service manual does not, so its range and starting "
    "value are the study's and the engine's";

// Joined to a row's help after a comma, so it starts in lower case. The numbers are the values of
// the wave control and must keep step with its positions.
constexpr std::string_view kBelvoWaves =
    "positions (0, Saw; 1, Tri; 2, Sqr; 3, Sine; 4, Noise; 5, Saw stack; 6, Feedbk): the saw stack is seven saws a "
    "few cents apart, the square takes its width from the width control, the feedback wave is a sine whose phase the "
    "filter's output moves";

// By this law reach 0 gives 11 harmonics and reach 7 gives 11 + 35 = 46. The formant centre of the
// widest table then runs from 1 at the first wave to 1 + 46 / 2 = 24 at the last, against 6.5 for
// the narrowest.
constexpr std::string_view kFyrnelTableLaw =
    "the table law (the engine's own, the manual's model listing the waveform shapes among its unknowns): a table is "
    "a family (table mod 4: glassy, hollow, bright, warped) and a reach (table div 4, 0 to 7) of 11 + 5 x reach "
    "harmonics, a formant centred at 1 + m x harmonics / 2 as m runs 0 to 1 along the 64 waves; the editor draws "
    "table 1, the glassy family at its narrowest reach, as its picture of the law";

// Gives every row of the table the same provenance. A voice that must change single rows, or
// choose between sources, cannot use this and works on its own list before merging.
void merge_table(std::vector<ControlSpec>& controls, std::span<const TableSection> sections,
                 std::string_view provenance) {
  merge_controls(controls, table_controls(sections, provenance));
}

}  // namespace

// The whole table is filled on the first call, whichever pin is asked for, and later calls only
// index it. The returned view is an interned key, so callers may keep it.
std::string_view orlem_pin_key(std::uint32_t row, std::uint32_t column) {
  static const std::array<std::string_view, 256> keys = [] {
    std::array<std::string_view, 256> out{};
    char text[8];
    for (std::uint32_t r = 0; r < 16; ++r)
      for (std::uint32_t c = 0; c < 16; ++c) {
        // "pm", two digits and two digits take six characters and a terminator, which fits the
        // eight. The buffer is overwritten on each pass, so the table must hold the view from
        // intern_key and not one of the buffer.
        std::snprintf(text, sizeof text, "pm%02u%02u", r, c);
        out[r * 16 + c] = intern_key(text);
      }
    return out;
  }();
  // Callers pass rows and columns of the 16 by 16 matrix only; any other pin is not in the table.
  if (row > 15 || column > 15) broken_invariant("the Orlem pin is in the 16 by 16 matrix");
  return keys[row * 16 + column];
}

// The order is the rows before the pins, then the pins source by source, then the rows after them.
// Pin r, c therefore stands at r * 16 + c within its block, as in the key table.
void orlem_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = table_controls(orlem_sections_before_pins(), kServiceManualUnknowns);
  const auto sources = orlem_sources();
  const auto destinations = orlem_destinations();
  // Upper-case captions are for the labels only; the notes use the captions as the tables spell
  // them. Both spans must hold at least sixteen entries, since they are indexed without a check.
  std::array<std::string, 16> upper_sources, upper_destinations;
  for (std::size_t i = 0; i < 16; ++i) {
    upper_sources[i] = ascii_upper(sources[i]);
    upper_destinations[i] = ascii_upper(destinations[i]);
  }
  for (std::uint32_t r = 0; r < 16; ++r)
    for (std::uint32_t c = 0; c < 16; ++c) {
      // One pin starts in place: source 0 to destination 2, key "pm0002", at position 2, a green
      // pin passing a half. The other 255 start at 0, with no connection.
      ControlFields f{.key = orlem_pin_key(r, c),
                      .label = "MATRIX " + upper_sources[r] + " TO " + upper_destinations[c],
                      .unit = "positions", .min = 0, .max = 4, .default_value = (r == 0 && c == 2) ? 2.0 : 0.0};
      f.source = "no " + f.label + " found in the manual model";
      f.note = std::string(kServiceManualUnknowns) +
               "; positions (0, none; 1, white; 2, green; 3, red; 4, blue): the socket where " +
               std::string(sources[r]) + " meets " + std::string(destinations[c]) +
               "; a pin passes a quarter (white), a half (green), three quarters (red) or all (blue) of the source, "
               "and the matrix adds to the voice's own wiring";
      added.push_back(make_control(std::move(f)));
    }
  std::vector<ControlSpec> after = table_controls(orlem_sections_after_pins(), kServiceManualUnknowns);
  added.insert(added.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
  merge_controls(controls, std::move(added));
}

void varnik_controls(std::vector<ControlSpec>& controls) {
  merge_table(controls, varnik_sections(),
              "the engine's own: the Tonmarra holds no manual for this instrument, so every range and starting value "
              "is modelled");
}

void hestel_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = table_controls(
      hestel_sections(),
      "the engine's own: the service notes state no span for this front-panel control, so its range and starting "
      "value are modelled");
  // These two wordings go by position, not by key: the table has to yield at least two rows and
  // begin with the output level and the voice number. A row inserted ahead of them would take the
  // wrong text.
  added[0].source = "no output level found in the manual model";
  added[1].source = "no voice number found in the manual model";
  // The remaining rows are named by their own label in lower case, so a label changed in the table
  // changes the source text too.
  for (std::size_t i = 2; i < added.size(); ++i) added[i].source = "no " + ascii_lower(added[i].label) + " found in the manual model";
  merge_controls(controls, std::move(added));
}

void zelto_controls(std::vector<ControlSpec>& controls) { merge_table(controls, zelto_sections(), kServiceManualUnknowns); }
void hollin_controls(std::vector<ControlSpec>& controls) { merge_table(controls, hollin_sections(), kUserGuide); }
void yavrik_controls(std::vector<ControlSpec>& controls) { merge_table(controls, yavrik_sections(), kServiceManualUnknowns); }
void durvel_controls(std::vector<ControlSpec>& controls) { merge_table(controls, durvel_sections(), kServiceNotesUnknowns); }
void parsek_controls(std::vector<ControlSpec>& controls) { merge_table(controls, parsek_sections(), kServiceManualUnknowns); }

void morvah_controls(std::vector<ControlSpec>& controls) {
  merge_table(controls, morvah_sections(),
              "the engine's own: the service manual prints no range for this control, so its range and starting value "
              "are modelled");
}

void ovrisk_controls(std::vector<ControlSpec>& controls) { merge_table(controls, ovrisk_sections(), kUserGuide); }

void tassik_controls(StatedControls& design) {
  std::vector<ControlSpec> added;
  walk_table(tassik_sections(), [&](ExpandedRow&& row) {
    // Both provenances go along with each row, and tassik_part_control settles the wording and
    // range from the row and the stated quantities.
    added.push_back(tassik_part_control(row, design.quantities, kStudy, kServiceManualUnknowns));
  });
  merge_controls(design.controls, std::move(added));
}

void belvo_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added;
  // The help must open with "oscillator" and the key must end in "_wave"; rewording the help in
  // the table would drop the list of waves. It is added before the row is moved away below.
  walk_table(belvo_sections(), [&](ExpandedRow&& row) {
    // The two oscillator wave rows name their seven waves after the help.
    if (row.help.starts_with("oscillator") && row.key.ends_with("_wave")) row.help.append(", ").append(kBelvoWaves);
    added.push_back(make_control(plain_fields(std::move(row), kServiceNotesUnknowns)));
  });
  merge_controls(controls, std::move(added));
}

void nalvi_controls(StatedControls& design) {
  std::vector<ControlSpec> added;
  // No provenance is passed here: nalvi_control_row works from the row and the stated quantities
  // alone.
  walk_table(nalvi_sections(),
             [&](ExpandedRow&& row) { added.push_back(nalvi_control_row(row, design.quantities)); });
  merge_controls(design.controls, std::move(added));
}

// Each of the three entries is optional. When the model lacks one, its branch is passed over and
// the rows concerned keep the plain fields with the general provenance.
void fyrnel_controls(std::vector<ControlSpec>& controls, const ManualModel& model) {
  const std::optional<StatedEntry> slope = stated_entry_named(model, "filter slope");
  const std::optional<StatedEntry> generators = stated_entry_named(model, "waveform generator count");
  const std::optional<StatedEntry> amplifiers = stated_entry_named(model, "CV amplifier count");
  constexpr std::string_view kProvenance =
      "the engine's own: the manual model lists the span and the function of this panel control among its unknowns, "
      "so its range and starting value are modelled (the starting value is the patch the drawing is drawn at)";
  std::vector<ControlSpec> added;
  walk_table(fyrnel_sections(), [&](ExpandedRow&& row) {
    if (row.key == "wave_pos" || row.key == "table" || row.key == "wave_env" || row.key == "wave_lfo")
      row.help.append("; ").append(kFyrnelTableLaw);
    // The help has to be complete by now, as the fields are made from it. The row is not moved,
    // because its key is still compared below.
    ControlFields f = plain_fields(row, kProvenance);
    if (generators && (row.key == "mix_dco1" || row.key == "mix_dco2" || row.key == "mix_dco3")) {
      f.pages = generators->pages;
      f.source = "the manual model names " + generators->value + " " + generators->name + " (" +
                 generators->scope.value_or("") + "), page(s) " + pages_list_text(generators->pages) +
                 "; the level is the engine's own";
    } else if (amplifiers && row.key == "noise_level") {
      f.pages = amplifiers->pages;
      f.source = "the manual model names " + amplifiers->value + " " + amplifiers->name + " in the mixer, page(s) " +
                 pages_list_text(amplifiers->pages) + "; the noise level is the engine's own";
    } else if (slope && row.key == "filter_slope") {
      const std::optional<double> stated = parse_stated_number(slope->value);
      const std::string unit = slope->unit.value_or("");
      f.pages = slope->pages;
      // A figure that can be read counts as the manual's only when it is less than 0.5 from 24:
      // 24.4 sets the flag, 24.5 or 12 clears it. Text that gives no number leaves it set.
      f.value_from_manual = !stated || std::abs(*stated - 24.0) < 0.5;
      f.source = "the manual model: " + slope->name + " " + slope->value + " " + unit + ", page(s) " +
                 pages_list_text(slope->pages);
      f.note += "; the starting position 1 (24 dB) is the manual's figure, " + slope->value + " " + unit +
                " on page(s) " + pages_list_text(slope->pages) +
                "; the 12 dB position is the engine's own tap after the first two poles";
    }
    added.push_back(make_control(std::move(f)));
  });
  merge_controls(controls, std::move(added));
}

}  // namespace vesk::engine
