/*
 * Turns the quantities a manual states into a list of controls, one small function for each
 * control or group. Each function searches the same read-only quantities by name, takes a range, a
 * value, a knob position or a list of names from what it finds, and appends to the same output
 * list along with the pages and text it relied on. Some fall back to the engine's own numbers when
 * nothing is stated, while others then add no control. The quantities must be extracted first,
 * because the searches work on a view of them. They stay in the result, where
 * stated_value_mentions can query them later.
 */
#include "engine/controls/stated_controls.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/stated_readers.h"
#include "base/ascii_text.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

using Quantities = std::span<const StatedQuantity>;

// Where a control's range and starting value come from.
struct Provenance {
  std::vector<std::uint32_t> pages;
  std::string source;
};

// Positional front for make_control, used by all the functions below. The last two arguments are
// neighbouring bools and easy to swap: the first says that the range comes from the manual, the
// second that the starting value does.
ControlSpec control(std::string_view key, std::string_view label, std::string_view unit, double min, double max,
                    double default_value, Provenance from, std::string note, bool range_from_manual,
                    bool value_from_manual) {
  return make_control(ControlFields{.key = key,
                                    .label = std::string(label),
                                    .unit = std::string(unit),
                                    .min = min,
                                    .max = max,
                                    .default_value = default_value,
                                    .pages = std::move(from.pages),
                                    .source = std::move(from.source),
                                    .note = std::move(note),
                                    .range_from_manual = range_from_manual,
                                    .value_from_manual = value_from_manual});
}

// For functions that work on a quantity itself. The range, value and time-span readers return
// their own pages and source, which are passed on directly.
Provenance provenance_of(const StatedQuantity& q) { return {q.pages, stated_source_text(q)}; }

std::string pages_text(std::span<const std::uint32_t> pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += ", ";
    append_number_text(out, pages[i]);
  }
  return out;
}

// Shared by the rate and depth controls and by the destination and delay controls, so a word added
// here widens both searches.
constexpr std::string_view kLfoRateWords[] = {"oscillator rate", "modulation rate", "lfo rate"};

// A tempo control is made in any case. A stated 60 to 240 starts at 150; the fallback of 40 to 300
// starts at 170.
void add_tempo(Quantities q, std::vector<ControlSpec>& out) {
  const auto r = first_stated_range(q, {"tempo"}, {"quarter", "bpm"});
  const double min = r ? r->low : 40.0;
  const double max = r ? r->high : 300.0;
  Provenance from = r ? Provenance{r->pages, r->source} : Provenance{{}, "no tempo range found in the manual model"};
  out.push_back(control("tempo", "TEMPO", "quarter notes per minute", min, max, (min + max) / 2, std::move(from),
                        "the manual states the range but no default value; the engine starts the knob at the "
                        "middle of the stated range",
                        r.has_value(), false));
}

void add_tuning(Quantities q, std::vector<ControlSpec>& out) {
  const auto v = first_stated_quantity(q, {"tuning range", "master tune range", "tuning"}, {"cent", "semitone"});
  double span = 700.0;
  Provenance from{{}, "no tuning range found in the manual model"};
  if (v) {
    // The number may be in semitones or in cents, and the source text tells which: 7 semitones
    // become 700 cents, and 50 cents stay 50. The absolute value keeps the span positive, so that
    // -span to span is in ascending order.
    span = std::abs(v->value) * (text_contains(ascii_lower(v->source), "semitone") ? 100.0 : 1.0);
    from = {v->pages, v->source};
  }
  out.push_back(control("tuning", "TUNING", "cents", -span, span, 0.0, std::move(from),
                        "the manual states the range around the tuned note; it states no centre value, so the "
                        "engine starts the knob at the centre of the stated range",
                        v.has_value(), false));
}

// A control whose range is the engine's own and whose starting value is the stated number, when the
// manual states one.
struct StatedPoint {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
  double min;
  double max;
  double fallback;            // the starting value when nothing is stated
  std::string_view missing;   // the source text when nothing is stated
  std::string_view note;
};

// The opposite of the tempo and tuning controls: the range is never marked as the manual's, and
// the starting value is marked so only when a statement was found. Without one, p.fallback and
// p.missing stand in for the value and the source.
void add_stated_point(Quantities q, WordList words, WordList unit_words, const StatedPoint& p,
                      std::vector<ControlSpec>& out) {
  const auto v = first_stated_quantity(q, words, unit_words);
  Provenance from = v ? Provenance{v->pages, v->source} : Provenance{{}, std::string(p.missing)};
  out.push_back(control(p.key, p.label, p.unit, p.min, p.max, v ? v->value : p.fallback, std::move(from),
                        std::string(p.note), false, v.has_value()));
}

void add_reference_pitch(Quantities q, std::vector<ControlSpec>& out) {
  add_stated_point(q, {"reference frequency", "tuning reference"}, {"hz"},
                   {"reference_pitch", "PITCH REFERENCE", "Hz", 20.0, 2000.0, 110.0,
                    "no pitch reference found in the manual model",
                    "the manual states the pitch its A key sounds and does not state a range for it; the "
                    "engine's range is its own and only the stated value is used"},
                   out);
}

// The width is kept in milliseconds, unlike the envelope times below, which are in seconds.
void add_gate_pulse_width(Quantities q, std::vector<ControlSpec>& out) {
  add_stated_point(q, {"pulse width for key", "key pulse width"}, {"ms"},
                   {"gate_pulse_width", "GATE PULSE WIDTH", "ms", 0.001, 200.0, 9.0,
                    "no gate pulse width found in the manual model",
                    "the manual draws the gate's pulse width; the engine's range is its own and the engine uses "
                    "the stated width as the envelope's attack time, which the manual does not state"},
                   out);
}

// Range and position are looked up separately, so either may be stated without the other, and the
// two flags passed at the end are independent. The pages and source describe the time span only.
void add_decay(Quantities q, std::vector<ControlSpec>& out) {
  const auto span = stated_time_span(q, {"decay"});
  const double low = span ? span->low : 0.2;
  const double high = span ? span->high : 2.5;
  const auto position = stated_knob_position(q, {"decay position", "decay"});
  // The position is a share of the range: with the fallback range of 0.2 to 2.5 s, a position of
  // 0.5 starts the knob at 1.35 s. Without a position it starts at the longest decay.
  const double default_value = position ? low + position->value * (high - low) : high;
  Provenance from = span ? Provenance{span->pages, span->source} : Provenance{{}, "no decay time found in the manual model"};
  out.push_back(control("decay", "DECAY", "s", low, high, default_value, std::move(from),
                        "the manual states the decay curve's end points and the two decay times; it states the "
                        "control's position only for the adjustment procedure",
                        span.has_value(), position.has_value()));
}

void add_attack(Quantities q, std::vector<ControlSpec>& out) {
  const auto span = stated_time_span(q, {"attack time", "attack"});
  // Unlike the decay, the attack has no fallback range, so without a stated time there is no such
  // control.
  if (!span) return;
  out.push_back(control("attack", "ATTACK", "s", span->low, span->high, span->low, {span->pages, span->source},
                        "the manual states the attack time's range and no default; the engine starts the knob at "
                        "the shortest stated attack",
                        true, false));
}

void add_sustain(Quantities q, std::vector<ControlSpec>& out) {
  // Statements are tried in order until one is a percentage and also parses as a range; the others
  // are passed over.
  for (const StatedQuantity* s : stated_quantities_named(q, {"sustain level"})) {
    const std::string unit = ascii_lower(s->unit.value_or(std::string{}));
    // The percent mark may stand in the value or in the unit. A level given in another unit, such
    // as volts, is skipped, because dividing it by 100 would not give a share of the peak.
    const bool percent = text_contains(s->value, "%") || text_contains(unit, "%") || text_contains(unit, "percent");
    if (!percent) continue;
    const auto r = parse_stated_range(s->value);
    if (!r) continue;
    // Percent becomes a share held within 0 to 1: 20 to 100 % gives 0.2 to 1, and the knob starts
    // at 1.
    const double min = std::clamp(r->low / 100.0, 0.0, 1.0);
    const double max = std::clamp(r->high / 100.0, 0.0, 1.0);
    out.push_back(control("sustain", "SUSTAIN", "0 to 1", min, max, max, provenance_of(*s),
                          "the manual states the sustain level's range as a share of the contour's peak and no "
                          "default; the engine starts the knob at the top of the range, a held note that holds",
                          true, false));
    // Stops at the first usable statement; going on could append a second control with the same
    // key.
    return;
  }
}

void add_release(Quantities q, std::vector<ControlSpec>& out) {
  const auto span = stated_time_span(q, {"release time", "release"});
  if (!span) return;
  // A stated 0 to 10 s starts the knob at 0.5 s.
  out.push_back(control("release", "RELEASE", "s", span->low, span->high, span->low + (span->high - span->low) * 0.05,
                        {span->pages, span->source},
                        "the manual states the release time's range and no default; the engine starts the knob a "
                        "twentieth of the way up it, its own choice",
                        true, false));
}

void add_lfo_rate_and_depth(Quantities q, std::vector<ControlSpec>& out) {
  const auto r = first_stated_range(q, kLfoRateWords, {"hz"});
  // Leaves before either control is made, so the depth control exists only together with the rate
  // control.
  if (!r) return;
  // std::fmax lets a NaN bound give way to the constant.
  const double min = std::fmax(r->low, 0.001);
  // The two floors also keep both ends above zero, which the geometric middle needs to give a
  // usable rate: a low end of 0 becomes 0.001. A range of 0.1 to 40 Hz starts at the square root
  // of 4, that is 2 Hz.
  const double max = std::fmax(r->high, 0.002);
  out.push_back(control("lfo_rate", "MODULATION RATE", "Hz", min, max, std::sqrt(min * max), {r->pages, r->source},
                        "the manual states the modulation oscillator's rate range and no default; the engine starts "
                        "the knob at the geometric middle of the range",
                        true, false));
  // Cites the pages of the rate statement, but both flags are false because the 0 to 1 range and
  // the start at 0 are the engine's.
  out.push_back(control("lfo_depth", "MODULATION AMOUNT", "0 to 1", 0.0, 1.0, 0.0, {r->pages, r->source},
                        "the manual states the amount of modulation as variable and gives no range; the engine's "
                        "range is its own (up to half a semitone of pitch at full) and is labelled as modelled",
                        false, false));
}

void add_voices(Quantities q, std::vector<ControlSpec>& out) {
  // The list of references is a temporary, but the pointer taken from it is to a quantity in q, so
  // it can still be read below. Null means that no keyboard statement qualified, and then no
  // control is made.
  const StatedQuantity* s = polyphonic_record(stated_quantities_named(q, {"keyboard"}));
  if (!s) return;
  out.push_back(control("voices", "VOICES", "voices", 1.0, 8.0, 8.0, provenance_of(*s),
                        "the manual states the keyboard is polyphonic and gives no voice count (every key of a "
                        "divider organ sounds); the engine's ceiling of eight voices is its own and is labelled as "
                        "modelled",
                        false, false));
}

// A selector over a stated list of names: positions 0 to n - 1, made only with two names or more.
void add_selector(const StatedQuantity* s, std::string_view key, std::string_view label, std::string_view note_pattern,
                  std::vector<ControlSpec>& out, bool start_on_pitch = false) {
  // Callers pass the result of a record lookup straight in, so null is the ordinary case of a
  // manual that names no such list.
  if (!s) return;
  const std::vector<std::string> names = split_stated_list(s->value);
  // With at least two names, the last position is 1 or more and the range is never empty.
  if (names.size() < 2) return;
  const double last = static_cast<double>(names.size() - 1);
  double default_value = 0.0;
  if (start_on_pitch) {
    // Falls back to the last position when no name matches, and otherwise takes the first match.
    // "OFF, FILTER, FM" starts at 2, and "OFF, OSC, VCF" at 1. Names are lowered first because the
    // words compared are lower case.
    default_value = last;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string name = ascii_lower(names[k]);
      if (text_contains(name, "fm") || text_contains(name, "pitch") || text_contains(name, "osc")) {
        default_value = static_cast<double>(k);
        break;
      }
    }
  }
  // The names, joined with commas, take the place of the {} in the caller's note pattern, so a
  // pattern passed in should hold that mark.
  out.push_back(control(key, label, "positions", 0.0, last, default_value, provenance_of(*s),
                        fill_placeholders(note_pattern, {join_text(names, ", ")}), true, false));
}

void add_articulator_mode(Quantities q, std::vector<ControlSpec>& out) {
  add_selector(articulator_modes_record(stated_quantities_named(q, {"articulator modes", "modes"})),
               "articulator_mode", "ARTICULATOR MODE",
               "the manual names the modes {}: in the first a new key terminates the notes already released, in the "
               "second they decay on; the engine starts on the first",
               out);
}

void add_lfo_destination_and_delay(Quantities q, std::vector<ControlSpec>& out) {
  const QuantityRefs rates = stated_quantities_named(q, kLfoRateWords);
  // Asks only that a modulation rate is mentioned, not that its range can be read, so these
  // controls can appear even when the rate control doesn't.
  if (rates.empty()) return;
  // A reference into the first rate statement, which belongs to q and outlives this call. It lets
  // destinations_record take the behaviour of that statement into account when choosing among the
  // lists found.
  const std::string& behaviour = rates.front()->behaviour_id;
  add_selector(destinations_record(stated_quantities_named(q, {"mode positions", "destinations"}), behaviour),
               "lfo_destination", "MODULATION MODE",
               "the manual names the modulation's positions {}; a position named for the filter moves the cutoff, "
               "one named FM or for the pitch moves the pitch, OFF moves nothing; the engine starts on the pitch, its "
               "own choice",
               out, true);
  // Looked up whether or not a destination selector was made; a missing delay leaves out only the
  // delay control.
  const auto delay = stated_time_span(q, {"modulation delay"});
  if (!delay) return;
  out.push_back(control("lfo_delay", "MODULATION DELAY", "s", delay->low, delay->high, delay->low,
                        {delay->pages, delay->source},
                        "the manual states how long after a key the modulation builds; the engine ramps the depth "
                        "from nothing to full over that time and starts the knob at the shortest",
                        true, false));
}

void add_filter_mode(Quantities q, std::vector<ControlSpec>& out) {
  // Uses the selector's default start at position 0. The engine takes the positions by their
  // order, so the names go into the note and don't decide the filter type here.
  add_selector(list_like_record(stated_quantities_named(q, {"equalization modes", "filter modes", "filter mode"})),
               "filter_mode", "FILTER MODE",
               "the manual names the modes {}; the engine's one filter takes them as low-, band- and high-pass in "
               "that order and starts on the first",
               out);
}

// The wheel's span in cents from the first bend-range statement, or none.
std::optional<double> wheel_span_cents(const StatedQuantity& r) {
  struct Interval {
    std::string_view word;
    double cents;
  };
  // The first entry found in the text wins, so a longer name must stand before any shorter one it
  // contains: "minor third" before "third", and "semitone" before "tone". With "tone" ahead, a
  // bend of one semitone would come out as 200 cents instead of 100.
  static constexpr Interval kIntervals[] = {
      {"octave", 1200}, {"perfect fifth", 700}, {"fifth", 700},       {"perfect fourth", 500},
      {"fourth", 500},  {"major third", 400},   {"minor third", 300}, {"third", 400},
      {"whole tone", 200}, {"semitone", 100},   {"tone", 200}};
  // Value and unit are searched as one text because the interval may be named in either, while the
  // number is read from the value alone.
  const std::string t = ascii_lower(r.value + " " + r.unit.value_or(std::string{}));
  const std::optional<double> x = parse_stated_number(r.value);
  std::optional<double> span;
  for (const Interval& interval : kIntervals) {
    if (!text_contains(t, interval.word)) continue;
    // An interval named without a number counts once, so "octave" alone gives 1200.
    double count = 1.0;
    if (x) {
      const double n = std::abs(*x);
      // Semitones take any number: 24 gives 2400 cents. For the other intervals a number counts as
      // a multiplier only when it is above 0 and below 13, so "2" with "octave" gives 2400, while
      // 700 beside "fifth" is not multiplied and the result stays 700.
      if (interval.word == "semitone" || (n != 0.0 && n < 13.0)) count = n;
    }
    span = count * interval.cents;
    break;
  }
  // A figure in cents overrides the interval found above, so 200 with the unit "cents" gives 200.
  // If no number can be read, the result is cleared, even when an interval was found.
  if (text_contains(t, "cent") && !text_contains(t, "perfect")) span = x ? std::optional<double>(std::abs(*x)) : std::nullopt;
  return span;
}

void add_pitch_bend(Quantities q, std::vector<ControlSpec>& out) {
  const QuantityRefs bends = stated_quantities_named(q, {"pitch wheel range", "pitch bend range", "bend range"});
  if (bends.empty()) return;
  const auto cents = wheel_span_cents(*bends.front());
  // Written as a negated comparison so that a NaN span is turned away along with zero. A span of
  // 200 gives a control from -200 to 200 that starts at 0.
  if (!cents || !(*cents > 0.0)) return;
  out.push_back(control("pitch_bend", "PITCH WHEEL", "cents", -*cents, *cents, 0.0, provenance_of(*bends.front()),
                        "the manual states the wheel's range; the engine bends the pitch by the wheel's position and "
                        "does not spring it back",
                        true, false));
}

void add_octave(Quantities q, std::vector<ControlSpec>& out) {
  const QuantityRefs footages = stated_quantities_named(q, {"footage"});
  std::size_t f = 0;
  // Footages are counted by their foot marks, and the statement with the most marks decides: 16'
  // 8' 4' counts as 3. Marks are not added up across statements, so a list that is repeated
  // doesn't double the range.
  for (const StatedQuantity* s : footages)
    f = std::max<std::size_t>(f, static_cast<std::size_t>(std::count(s->value.begin(), s->value.end(), '\'')));
  // One footage leaves nothing to switch. The test also protects the unsigned f - 1 below, which
  // would wrap round at 0.
  if (f < 2) return;
  // Integer division, so the middle leans to the lower side when the count is even: 3 footages
  // give -1 to 1, 4 give -1 to 2, and 2 give 0 to 1.
  const double h = static_cast<double>((f - 1) / 2);
  // The pages come from all footage statements, the source text from the first. At least one
  // exists here, since f could not have reached 2 otherwise.
  out.push_back(control("octave", "RANGE", "octaves", -h, static_cast<double>(f - 1) - h, 0.0,
                        {pages_union(footages), stated_source_text(*footages.front())},
                        fill_placeholders("the manual states {} footages; the engine offers them as octaves around the middle one "
                             "and starts there",
                             {std::to_string(f)}),
                        true, false));
}

// Made with or without a statement; the fallback is 1 to 16. The knob starts at the top of the
// range, so 16 in that case.
void add_steps_per_measure(Quantities q, std::vector<ControlSpec>& out) {
  const auto r = first_stated_range(q, {"steps per measure"}, {});
  const double min = r ? r->low : 1.0;
  const double max = r ? r->high : 16.0;
  Provenance from = r ? Provenance{r->pages, r->source} : Provenance{{}, "no step count found in the manual model"};
  out.push_back(control("steps_per_measure", "STEPS PER MEASURE", "steps", min, max, max, std::move(from),
                        "the manual states the range of steps per measure; the engine renders the top of the range "
                        "and says so",
                        r.has_value(), false));
}

// One knob of the panel: always 0 to 1; the manual's statements only give its pages, its source and,
// for some, a starting position.
struct PanelRow {
  std::string_view key;
  std::string_view label;
  double default_value;
  // When false, a stated position still adds its pages to the control but doesn't move the
  // starting value.
  bool position_sets_default;
  std::span<const std::string_view> quantity_words;
  std::span<const std::string_view> position_words;
};

void add_panel_control(Quantities q, const PanelRow& row, std::vector<ControlSpec>& out) {
  const QuantityRefs named = stated_quantities_named(q, row.quantity_words);
  const auto position = stated_knob_position(q, row.position_words);
  std::vector<std::uint32_t> pages = pages_union(named);
  if (position) {
    // The position's pages are appended to those of the named quantities, then sorted, because
    // std::unique removes only neighbouring repeats.
    pages.insert(pages.end(), position->pages.begin(), position->pages.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  }
  std::string source;
  if (named.empty()) {
    source = fill_placeholders("the manual model states no range for {}", {row.label});
  } else {
    std::vector<std::string> texts;
    // Each statement is quoted as "name = value", so the source shows every quantity that matched
    // and not just the first.
    for (const StatedQuantity* s : named) texts.push_back(s->name + " = " + s->value);
    source = "the manual model states " + join_text(texts, "; ") + " for " + std::string(row.label) + ", on page(s) " +
             pages_text(pages);
  }
  const bool range_stated = std::any_of(named.begin(), named.end(), [](const StatedQuantity* s) {
    return parse_stated_range(s->value).has_value();
  });
  // Both conditions are needed. For resonance the row says no, so a stated position leaves the
  // knob at 0 and the value is not marked as the manual's.
  const bool position_used = row.position_sets_default && position.has_value();
  std::string note;
  // Two notes are chosen by key, so renaming "cutoff" or "resonance" in the rows would silently
  // give that control the general note.
  if (row.key == "cutoff") {
    note = "the manual prints CUTOFF FREQ but states no frequency range for it; the engine's range is its own (20 Hz "
           "to 16 kHz, mapped across the control's travel) and is labelled as modelled";
  } else if (row.key == "resonance") {
    note = "the manual states the RES position as full clockwise for its adjustment procedure; the engine's range and "
           "its default are the engine's own and are labelled as modelled, and the stated position is in this "
           "parameter surface";
  } else {
    note = fill_placeholders("the manual prints {} but states no range for it; the engine's range is its own and is labelled as "
                "modelled",
                {row.label});
  }
  // The position is read only when position_used is true, which implies that it exists. Pages and
  // source are moved, so nothing may use them after this.
  out.push_back(control(row.key, row.label, "0 to 1", 0.0, 1.0, position_used ? position->value : row.default_value,
                        {std::move(pages), std::move(source)}, std::move(note), range_stated, position_used));
}

void add_panel_controls(Quantities q, std::vector<ControlSpec>& out) {
  // These word lists are static because the constexpr rows below hold spans of them, and such a
  // span must point to storage that lasts for the whole program.
  static constexpr std::string_view kCutoff[] = {"cutoff", "cofreq", "cutofffreqposition"};
  static constexpr std::string_view kCutoffAt[] = {"cutoff freq position", "cutoff freq"};
  static constexpr std::string_view kResonance[] = {"resonance", "resposition"};
  static constexpr std::string_view kResonanceAt[] = {"res position", "resonance position"};
  static constexpr std::string_view kEnvMod[] = {"envmod", "envmodposition"};
  static constexpr std::string_view kEnvModAt[] = {"env mod", "env mod position"};
  static constexpr std::string_view kAccent[] = {"accent", "accposition"};
  static constexpr std::string_view kAccentAt[] = {"acc position", "accent position"};
  static constexpr std::string_view kVolume[] = {"volume"};
  static constexpr std::string_view kVolumeAt[] = {"volume position"};
  static constexpr std::string_view kWidth[] = {"width"};
  static constexpr std::string_view kWidthAt[] = {"width position"};
  // Each row pairs the words that find a knob's statements with the words that find its position;
  // their order is the order of the controls in the list. Resonance and volume are the two rows
  // whose start ignores a stated position.
  static constexpr PanelRow rows[] = {
      {"cutoff", "CUTOFF FREQ", 0.5, true, kCutoff, kCutoffAt},
      {"resonance", "RESONANCE", 0.0, false, kResonance, kResonanceAt},
      {"env_mod", "ENV MOD", 0.0, true, kEnvMod, kEnvModAt},
      {"accent", "ACCENT", 0.0, true, kAccent, kAccentAt},
      {"volume", "VOLUME", 1.0, false, kVolume, kVolumeAt},
      {"width", "WIDTH", 0.5, true, kWidth, kWidthAt},
  };
  for (const PanelRow& row : rows) add_panel_control(q, row, out);
}

void add_waveform_position(Quantities q, std::vector<ControlSpec>& out) {
  // Positions count from 0, so a stated 4 gives a range of 0 to 3. Without a statement the range
  // is 0 to 2, one position for each of the engine's three shapes.
  const auto n = first_stated_quantity(q, {"waveform switch positions", "wave form selector positions"}, {});
  // std::fmax gives 0 for a NaN count.
  const double max = n ? std::fmax(n->value - 1.0, 0.0) : 2.0;
  Provenance from = n ? Provenance{n->pages, n->source} : Provenance{{}, "no waveform position count found in the manual model"};
  out.push_back(control("waveform_position", "WAVE FORM", "positions", 0.0, max, 0.0, std::move(from),
                        "the manual states how many positions the selector has and draws their glyphs without naming "
                        "them; the engine names its own three shapes",
                        n.has_value(), false));
}

}  // namespace

StatedControls manual_stated_controls(const ManualModel& model) {
  StatedControls stated;
  stated.quantities = stated_quantities(model);
  // A view of the vector just filled. The functions below keep pointers into it while they work,
  // so nothing may add to or replace stated.quantities until they are done.
  const Quantities q = stated.quantities;
  std::vector<ControlSpec>& out = stated.controls;
  // The calls fix the order of the controls in the result. Each function only appends and none
  // looks for an existing key, so a new one must bring a key that no other uses. If no statement
  // matches, 13 controls remain: tempo, tuning, pitch reference, gate pulse width, decay, steps
  // per measure, the six panel knobs and the wave form.
  add_tempo(q, out);
  add_tuning(q, out);
  add_reference_pitch(q, out);
  add_gate_pulse_width(q, out);
  add_decay(q, out);
  add_attack(q, out);
  add_sustain(q, out);
  add_release(q, out);
  add_lfo_rate_and_depth(q, out);
  add_voices(q, out);
  add_articulator_mode(q, out);
  add_lfo_destination_and_delay(q, out);
  add_filter_mode(q, out);
  add_pitch_bend(q, out);
  add_octave(q, out);
  add_steps_per_measure(q, out);
  add_panel_controls(q, out);
  add_waveform_position(q, out);
  return stated;
}

// Searches the kept quantities again instead of the finished controls, so it also reaches
// statements that led to no control.
std::optional<double> stated_value_mentions(const StatedControls& stated, std::string_view name_word,
                                            std::string_view unit_word) {
  return stated_unit_number(stated_quantities_named(stated.quantities, {name_word}), unit_word);
}

}  // namespace vesk::engine
