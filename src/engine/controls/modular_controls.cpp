/*
 * Builds control specs from a modular design's panel controls and puts them into the caller's
 * list. Each candidate that modular_control_candidates yields gets an ordered range, a starting
 * value held inside it, and source and note texts pieced together from what the design's legend
 * says. For a design that is_kr20_design accepts, a constant table adds the manual's remark and
 * its pages; that lookup only adds text and pages and never changes a range or a starting value.
 */
#include "engine/controls/modular_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/intern.h"
#include "base/number_text.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/control_rows.h"
#include "engine/design/module_controls.h"

namespace vesk::engine {
namespace {

// One remark of the manual, filed under the part of a control key that follows the first dot, so
// that one row serves a control whatever its prefix is.
struct NoteRow {
  std::string_view rest;
  RangeNote note;
};

constexpr std::string_view kTimeNote =
    "the manual prints a time of up to 10 seconds (20 for the hold); the legend draws its own span";
constexpr std::string_view kPeakNote =
    "the manual prints the peak as flat to self-oscillation (it oscillates at 500 Hz in the test on page 10)";
constexpr std::string_view kCutNote =
    "the manual prints a cutoff range of 50 Hz to 15,000 Hz; the legend draws 20 Hz to 20 kHz and the kernel follows "
    "the legend";

// Scanned from the top, and no two rows share a key part. The page lists are initializer_lists,
// which don't own their elements: the arrays live as long as this namespace-scope table, so a
// RangeNote copied out of it can still be read later.
const NoteRow kRangeNotes[] = {
    {"master.tune", {{2}, "the manual prints a master tuning range of \u00b1100 cents"}},
    {"eg1.attack", {{2, 9}, kTimeNote}},
    {"eg2.attack", {{2, 9}, kTimeNote}},
    {"eg1.delay", {{2, 9}, kTimeNote}},
    {"eg2.decay", {{2, 9}, kTimeNote}},
    {"eg2.hold", {{2, 9}, kTimeNote}},
    {"eg1.release", {{2, 9}, kTimeNote}},
    {"eg2.release", {{2, 9}, kTimeNote}},
    {"eg2.sustain", {{2}, "the manual prints a sustain level of 0 to 5 V, which is 0 to 1 here"}},
    {"hpf.peak", {{2, 10}, kPeakNote}},
    {"lpf.peak", {{2, 10}, kPeakNote}},
    {"esp.freq",
     {{2},
      "the manual prints a low cut of 50 Hz to 2.5 kHz and a high cut of 100 Hz to 5 kHz on the external signal "
      "processor"}},
    {"esp.level", {{2}, "the manual prints a maximum input level of 0 dB on the external signal processor"}},
    {"esp.thresh",
     {{2},
      "the manual lists the threshold level control's range among its unknowns, so the legend's span is the design's "
      "own"}},
    {"kbd.porta",
     {{2},
      "the manual's maximum portamento time is unreadable in the scan (listed among the model's disputes), so the "
      "legend's 2 s is the design's own"}},
    {"vco1.pw", {{2}, "the manual prints a pulse width adjustment of 1:1 to 1:\u221e; the legend draws 5 to 95 per cent"}},
    {"vco2.pitch", {{2}, "the manual prints a pitch adjustment of \u00b11 octave; the legend draws \u00b112 semitones"}},
    {"hpf.cut", {{2}, kCutNote}},
    {"lpf.cut", {{2}, kCutNote}},
    {"out.vol",
     {{2},
      "the manual lists the volume control's output-level span among its unknowns, so the legend's span is the "
      "design's own"}},
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// Only the first dot splits the key: "a.eg1.attack" is looked up as "eg1.attack" and finds its
// row, while a bare "eg1.attack" is looked up as "attack" and finds none.
std::optional<RangeNote> design_range_note(std::string_view key) {
  const std::size_t dot = key.find('.');
  const std::string_view rest = dot == std::string_view::npos ? key : key.substr(dot + 1);
  for (const NoteRow& row : kRangeNotes)
    if (row.rest == rest) return row.note;
  return std::nullopt;
}

void modular_controls(std::vector<ControlSpec>& controls, const DesignModules& design,
                      FunctionRef<bool(std::string_view)> is_generic_in_use) {
  const bool kr20 = is_kr20_design(design);
  for (const auto& [module, control] : modular_control_candidates(design, is_generic_in_use)) {
    const DesignControl& c = *control;
    // The interned key is what the control is stored under. The raw c.key is still used for the
    // note lookup and the texts.
    const std::optional<std::string_view> key = intern_outside_key(c.key);
    if (!key) continue;
    // A missing end becomes 0 or 1, and a legend that runs backwards is turned round: 10 to 1
    // becomes 1 to 10. The ends must be in order before the next line, because std::clamp is
    // undefined when its low end exceeds its high end.
    const double lo = c.min.value_or(0.0), hi = c.max.value_or(1.0);
    ControlFields f{.key = *key, .min = std::min(lo, hi), .max = std::max(lo, hi)};
    f.default_value = std::clamp(modular_control_value(c, module->id, module->type), f.min, f.max);
    // A control without a unit is treated as a plain position and shown as "0 to 1".
    const std::string unit = c.unit.value_or("position");
    f.unit = unit == "position" ? "0 to 1" : unit;
    const std::optional<RangeNote> note = kr20 ? design_range_note(c.key) : std::nullopt;
    if (note) f.pages.assign(note->pages.begin(), note->pages.end());
    f.source = "the design: " + design.source + " \u2014 \"" + c.key + "\" with the legend's range \"" +
               c.range.value_or("") + "\"";
    if (c.default_text) f.source += " and default \"" + *c.default_text + "\"";
    if (c.drawn) {
      // The drawn value is clamped like the default before the two are compared, so a knob drawn
      // at 12 on a 0 to 10 range matches a default of 10. The small tolerance absorbs rounding.
      const double d = std::clamp(*c.drawn, f.min, f.max);
      f.source += std::abs(d - f.default_value) < 1e-9 ? "; the knob starts where the catalogue draws it"
                                         : "; the knob starts at the legend's default, so the keys are in tune at the "
                                           "manual's reference";
    }
    f.note = "the design's own control, not the manual's: ";
    f.note += c.names ? "the positions are " + joined(*c.names) : "the range is the one its legend prints";
    // f.pages was filled from this same note above, so the text and the page list agree.
    if (note) f.note += "; the manual (page " + pages_list_text(f.pages) + "): " + std::string(note->note);
    // The legend's wording comes first, then the control's label, and the key itself when there is
    // neither.
    f.label = c.legend ? *c.legend : c.label ? *c.label : c.key;
    // A key appears once: a panel control replaces an earlier control of its key.
    remove_controls_by_key(controls, {f.key});
    // A replacing control goes to the end of the list, not to the place of the one it replaces. f
    // is moved from here, so its fields must be complete by now.
    controls.push_back(make_control(std::move(f)));
  }
}

}  // namespace vesk::engine
