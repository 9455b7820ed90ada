/*
 * Builds the lists of knobs and switches that five kinds of synthesiser voice offer, by turning
 * fixed table rows into controls and joining them to the controls a design already has. A row is
 * expanded, given its fields and made into a control; where the manual's quantities hold a
 * matching entry, that entry supplies the span or the pages, source and note. Each public function
 * gathers its new controls in a separate list and joins them to the design's list at the end, so a
 * presence test sees earlier controls and not rows from the same run. The order of calls therefore
 * matters: a glide of 0 to 5 s added by plain_path_controls stands, and the 0 to 2 s glide of
 * digital_path_controls is then dropped.
 */
#include "engine/controls/generic_voice_controls.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "engine/controls/control_table.h"
#include "engine/controls/manual_conversions.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// The same words go into the fields of every row built without a stated span, and they open the
// notes that two_oscillator_controls writes by hand for decay and attack. A change here shows in
// all of those notes.
constexpr std::string_view kPrefix =
    "the engine's own: the manual states no value for this control, so its range and starting value are modelled";

// Compares whole keys, case included, and gives false for an empty list. It sees only the list it
// is handed, so controls still waiting in a caller's added list do not count as present.
bool holds(std::span<const ControlSpec> controls, std::string_view key) {
  return std::any_of(controls.begin(), controls.end(), [&](const ControlSpec& c) { return c.key == key; });
}

// The pointer leads into the vector itself, so a change through it changes the design's control in
// place. It is good only until the vector grows or loses an element, which is why the callers
// finish with it before they append anything. A missing key gives null, and each caller tests for
// that.
ControlSpec* first_of(std::vector<ControlSpec>& controls, std::string_view key) {
  const auto it = std::find_if(controls.begin(), controls.end(), [&](const ControlSpec& c) { return c.key == key; });
  return it == controls.end() ? nullptr : &*it;
}

// The path for a row that takes nothing from the manual: span and starting value are the ones
// written in the table. Callers that find a matching quantity afterwards overwrite single fields
// of the result.
ControlSpec plain(const TableRow& row) { return make_control(plain_fields(expand_row(row), kPrefix)); }

// ---- The partials voice ---------------------------------------------------------------------------

// The twelve keys the partials voice always takes over.
constexpr std::array<std::string_view, 12> kPartialsOwnKeys = {
    "attack",    "decay",  "sustain",   "release",          "lfo_rate",    "lfo_depth",
    "lfo_delay", "voices", "pitch_bend", "articulator_mode", "filter_mode", "lfo_destination"};

// Rows whose span a quantity may state carry its text and how to read it; their written range is
// the engine's own span, used when the manual gives none.
const TableRow kPartialsRows[] = {
    {"partial_1", "UPPER PARTIAL 1", "positions", 0, 1, {1},
     "the partial sounds (1) or is switched out (0); the model states no partial structure, so the four are the "
     "engine's own"},
    {"partial_2", "UPPER PARTIAL 2", "positions", 0, 1, {1},
     "the partial sounds (1) or is switched out (0); the model states no partial structure, so the four are the "
     "engine's own"},
    {"partial_3", "LOWER PARTIAL 1", "positions", 0, 1, {1},
     "the partial sounds (1) or is switched out (0); the model states no partial structure, so the four are the "
     "engine's own"},
    {"partial_4", "LOWER PARTIAL 2", "positions", 0, 1, {1},
     "the partial sounds (1) or is switched out (0); the model states no partial structure, so the four are the "
     "engine's own"},
    {"upper_level", "UPPER TONE LEVEL", "0 to 1", 0, 1, {1}, "the upper tone's level"},
    {"lower_level", "LOWER TONE LEVEL", "0 to 1", 0, 1, {1}, "the lower tone's level"},
    {"tone_balance", "TONE BALANCE", "0 to 1", 0, 1, {0.5}, "the balance of the lower tone (nothing) against the upper (one)"},
    {"sample_mix", "SAMPLED ATTACK", "0 to 1", 0, 1, {0.5},
     "the share of the sampled attack against the synthesised body; the PCM waves are not in the manual, so the "
     "attack is the engine's own burst of noise"},
    {"key_mode", "KEY MODE", "positions", 0, 2, {1},
     "positions (0, whole; 1, dual; 2, split): the upper tone across the keyboard, both tones, or the lower tone "
     "below middle C and the upper from it"},
    {"envelope2_attack", "TVF ATTACK", "s", 0.004, 80, {0.005}, "the TVF envelope's time to full",
     {Lookup::kTimes, "tvf envelope time range"}},
    {"envelope2_decay", "TVF DECAY", "s", 0.004, 80, {0.6}, "the TVF envelope's time to fall to its sustain",
     {Lookup::kTimes, "tvf envelope time range"}},
    {"envelope2_release", "TVF RELEASE", "s", 0.004, 80, {0.4},
     "the TVF envelope's time to fall after the key goes up", {Lookup::kTimes, "tvf envelope time range"}},
    {"envelope2_sustain", "TVF SUSTAIN", "0 to 1", 0, 1, {0.3}, "the level the TVF envelope settles at while the key is held"},
    {"filter_key_track", "FILTER KEY TRACK", "0 to 1", 0, 1, {0}, "how far the cutoff follows the key"},
    {"attack", "TVA ATTACK", "s", 0.004, 80, {0.005}, "the TVA envelope's time to full",
     {Lookup::kTimes, "tva envelope time range"}},
    {"decay", "TVA DECAY", "s", 0.004, 80, {0.8}, "the TVA envelope's time to fall to its sustain",
     {Lookup::kTimes, "tva envelope time range"}},
    {"release", "TVA RELEASE", "s", 0.004, 80, {0.4}, "the TVA envelope's time to fall after the key goes up",
     {Lookup::kTimes, "tva envelope time range"}},
    {"sustain", "TVA SUSTAIN", "0 to 1", 0, 1, {0.7}, "the level the TVA envelope settles at while the key is held"},
    {"pitch_env_depth", "PITCH ENVELOPE DEPTH", "cents", -1200, 1200, {0},
     "how far the pitch envelope moves the pitch at its start, in cents", {Lookup::kSymmetric, "env pitch modulation range"}},
    {"pitch_env_time", "PITCH ENVELOPE TIME", "s", 0.009, 9, {0.25},
     "the time the pitch envelope takes to fall from its depth to a tenth; the manual states the stages' range, T1 "
     "to T4, and the engine's one decay takes a time within it",
     {Lookup::kTimes, "pitch envelope time range"}},
    {"bend_range", "BENDER RANGE", "semitones", 0, 12, {2}, "how far the joystick's bend at its end moves the pitch",
     {Lookup::kCents, "bender pitch modulation range"}},
    {"bend", "JOYSTICK BEND", "position", -1, 1, {0}, "the joystick's bend, centre at nothing"},
    {"mod", "JOYSTICK MODULATION", "position", 0, 1, {0}, "the joystick's modulation: it scales the LFO's depth"},
    {"joy_bend", "JOYSTICK BEND KEY", "positions", 0, 1, {1}, "positions (0, off; 1, on): the joystick bends the pitch"},
    {"joy_mod", "JOYSTICK MOD KEY", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the joystick brings in the LFO's modulation"},
    {"pitch_bend", "PITCH BEND", "cents", -200, 200, {0}, "the pitch bend now, in cents"},
    {"lfo_rate", "LFO RATE", "Hz", 0.05, 30, {5}, "the LFO's rate, in hertz", {Lookup::kRange, "lfo rate range"}},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {1},
     "how much of the stated plus or minus 600 cents of pitch modulation the LFO has before the joystick's modulation "
     "scales it"},
    {"lfo_delay", "LFO DELAY", "s", 0, 5, {0}, "how long the LFO waits after a key before it fades in",
     {Lookup::kRange, "lfo delay time range"}},
    {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): keys held on after release"},
    {"porta", "PORTAMENTO KEY", "positions", 0, 1, {0}, "positions (0, off; 1, on): portamento on"},
    {"glide", "PORTAMENTO TIME", "s", 0, 2, {0.3},
     "the time a key's pitch takes to arrive from the key before it while the portamento is on"},
    {"solo", "SOLO", "positions", 0, 1, {0}, "positions (0, off; 1, on): one voice at a time"},
    {"voices", "VOICES", "voices", 1, 8, {8},
     "how many keys sound at once; the manual states the voice configuration as a span and the engine starts at its "
     "low end; the oldest gives way to the next",
     {Lookup::kVoiceSpan, "voice configuration"}},
    {"tone_trim", "TONE TRIM", "0 to 1", 0, 1, {1}, "the two tones' trim into the output"},
};

// These rows go through partials_row like the voice's main table, but only the rate has a lookup.
// Its 0.1 to 10 Hz gives way to the manual's range when one can be read; the other three keep
// their written spans.
const TableRow kPartialsChorusRows[] = {
    {"chorus_on", "CHORUS ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the chorus is in the path"},
    {"chorus_level", "CHORUS LEVEL", "0 to 1", 0, 1, {0.3}, "the chorus's share of the output"},
    {"chorus_rate", "CHORUS RATE", "Hz", 0.1, 10, {0.5}, "the chorus's rate, in hertz",
     {Lookup::kRange, "chorus lfo rate range"}},
    {"chorus_depth", "CHORUS DEPTH", "0 to 1", 0, 1, {0.5}, "the chorus's depth"},
};

// No row here has a lookup, so partials_row takes its early return for all three and the manual's
// quantities do not affect them.
const TableRow kPartialsReverbRows[] = {
    {"reverb_on", "REVERB ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the reverb is in the path"},
    {"reverb_time", "REVERB TIME", "s", 0.1, 8, {1.5}, "the reverb's decay time, in seconds"},
    {"reverb_level", "REVERB LEVEL", "0 to 1", 0, 1, {0.2}, "the reverb's share of the output"},
};

// The span a stated row reads from its quantity; none when the value does not give one. A stated
// magnitude is taken as it stands or negated, so a span is never reversed.
std::optional<NumberSpan> stated_span(const TableRow& row, const StatedQuantity* q, double& default_value) {
  // No quantity means no span, even for a row whose written range could serve. The caller decides
  // what to fall back on.
  if (q == nullptr) return std::nullopt;
  // The lookup kind says how the quantity's text is to be read, and each case gives a span in the
  // row's own unit. A text that cannot be read gives none and not a zero span, so the caller can
  // tell the two apart.
  switch (row.lookup.kind) {
    case Lookup::kTimes: return parse_stated_times(q->value);
    case Lookup::kSymmetric:
      // One number states the reach in both directions. A stated 1200 gives -1200 to 1200, and so
      // does -1200, because the sign is dropped before the low end is negated.
      if (const auto n = parse_stated_number(q->value)) return NumberSpan{-std::abs(*n), std::abs(*n)};
      return std::nullopt;
    case Lookup::kCents:
      // The manual's figure is in cents and the row is in semitones, hence the division: 1200
      // cents becomes a span of 0 to 12.
      if (const auto n = parse_stated_number(q->value)) return NumberSpan{0.0, std::abs(*n) / 100.0};
      return std::nullopt;
    case Lookup::kRange: return parse_stated_range(q->value);
    // The only case that also changes the starting value. The manual gives the configuration as
    // two voice counts, which this case turns into a limit and a start: 8 and 16 become a span of
    // 1 to 16 that starts at 8.
    case Lookup::kVoiceSpan: {
      std::optional<NumberSpan> lohi = parse_stated_range(q->value);
      // When the range parser does not read the text, it is cut at its first hyphen and each side
      // is read as a number. Both sides have to read, or the quantity counts as giving no span.
      if (!lohi)
        if (const std::size_t dash = q->value.find('-'); dash != std::string::npos) {
          const auto lo = parse_stated_number(std::string_view(q->value).substr(0, dash));
          const auto hi = parse_stated_number(std::string_view(q->value).substr(dash + 1));
          if (lo && hi) lohi = NumberSpan{*lo, *hi};
        }
      // The span returned always begins at one voice, so a high end below one would reverse it and
      // is refused. The starting value is written only after this test, so a refused text leaves
      // the row's own start in place.
      if (!lohi || lohi->high < 1.0) return std::nullopt;
      default_value = lohi->low;
      return NumberSpan{1.0, lohi->high};
    }
    // Any other lookup kind has no reading here, and its row falls back to the engine's own span.
    default: return std::nullopt;
  }
}

// Makes one control for the partials voice in one of three ways: plainly when the row has no
// lookup, with the stated span when its quantity is found and a span is at hand, or with the
// written span otherwise. With no bender quantity, bend_range stays at 0 to 12 semitones and
// starts at 2.
ControlSpec partials_row(const TableRow& row, std::span<const StatedQuantity> quantities) {
  ExpandedRow e = expand_row(row);
  // Has to come before the search, because a row without a lookup has no word to search the
  // quantities for.
  if (row.lookup.kind == Lookup::kNone) return make_control(plain_fields(e, kPrefix));
  const StatedQuantity* q = find_stated_quantity(quantities, row.lookup.word);
  // The starting value is passed by reference, so a voice span can replace it inside the expanded
  // row. This call must therefore come before the control is built from that row.
  std::optional<NumberSpan> span = stated_span(row, q, e.default_value);
  // The times always have a span: the engine's own when the manual's does not read.
  if (!span && row.lookup.kind == Lookup::kTimes) span = NumberSpan{row.min, row.max};
  // Both parts are needed. A time whose quantity was found but could not be read passes here with
  // the row's own span, so the control is still built with that quantity. A time with no quantity
  // at all has a span too, but falls through to the plain fields.
  if (q != nullptr && span) return stated_or_own_control(e, kPrefix, q, span);
  // No stated span: the engine's own span, the starting value brought into it.
  ControlFields f = plain_fields(e, kPrefix);
  // std::clamp needs a minimum no greater than the maximum, so a row's span must be written low
  // end first. The rows with a lookup all start inside their written spans, and the clamp keeps
  // that true if one of them is edited.
  f.default_value = std::clamp(f.default_value, f.min, f.max);
  return make_control(std::move(f));
}

// ---- The sub-oscillator voice ---------------------------------------------------------------------

// When a row is made: always, with a design flag, only when the design's list lacks its key, as a
// mend of the design's control when it has one, or by a rule of its own.
enum class When : std::uint8_t {
  // The enum serves two kinds of table, and each loop acts on its own share of it.
  // oscillator_mixer_controls makes nothing for kNotch and kWithoutLfoRate,
  // two_oscillator_controls makes nothing for the design flags, kMend or kVoices, and
  // plain_path_controls treats whatever is not kAlways as kIfAbsent. A row with a value its loop
  // does not act on is silently left out.
  kAlways, kDuophonic, kDuophonicIfAbsent, kMixer, kSub, kNoise, kHighpass, kChorus, kNotch, kIfAbsent, kMend, kVoices,
  kWithoutLfoRate
};

// The condition is kept beside the row, so adding a control to this voice takes one table entry
// unless it needs a new condition, which also needs a case in the switch of
// oscillator_mixer_controls.
struct MixerRow {
  When when;
  TableRow row;
};

// Table order is the order in which new controls join the end of the design's list. A control that
// is mended keeps its old place instead. Rows marked kAlways are added without a look at the list,
// so their keys are expected not to be in it yet.
const MixerRow kMixerRows[] = {
    {When::kAlways, {"saw_on", "SAW", "positions", 0, 1, {1}, "positions (0, out; 1, in): the ramp is in the mix"}},
    {When::kAlways, {"pulse_on", "PULSE", "positions", 0, 1, {1}, "positions (0, out; 1, in): the pulse is in the mix"}},
    {When::kAlways,
     {"pwm_source", "PWM SOURCE", "positions", 0, 1, {0},
      "positions (0, manual; 1, LFO): the width control sets the width, or the modulation oscillator swings it by the "
      "width control's depth"}},
    {When::kDuophonic,
     {"osc2_wave", "OSC 2 WAVE", "positions", 0, 2, {0}, "positions (0, ramp; 1, pulse; 2, triangle): oscillator 2's wave"}},
    {When::kDuophonic, {"osc2_octave", "OSC 2 OCTAVE", "octaves", -2, 2, {0}, "oscillator 2's octave against the key"}},
    {When::kDuophonic, {"osc2_tune", "OSC 2 TUNE", "cents", -100, 100, {0}, "oscillator 2's tuning, a semitone either way"}},
    {When::kDuophonic, {"osc2_level", "OSC 2 LEVEL", "0 to 1", 0, 1, {0}, "oscillator 2's share of the mix"}},
    {When::kMixer, {"osc1_level", "OSC 1 LEVEL", "0 to 1", 0, 1, {1}, "oscillator 1's share of the mix"}},
    {When::kSub,
     {"sub_level", "SUB LEVEL", "0 to 1", 0, 1, {0},
      "the sub-oscillator's share of the mix: a square an octave below the oscillator"}},
    {When::kNoise, {"noise_level", "NOISE LEVEL", "0 to 1", 0, 1, {0}, "the noise's share of the mix"}},
    {When::kHighpass,
     {"hpf_step", "HIGH-PASS STEP", "positions", 0, 3, {0},
      "positions (0, none; 1, 100 Hz; 2, 300 Hz; 3, 800 Hz): the stepped high-pass's corner"}},
    {When::kAlways,
     {"env_polarity", "ENVELOPE POLARITY", "positions", 0, 1, {0},
      "positions (0, positive; 1, negative): the envelope opens the filter, or closes it"}},
    {When::kAlways,
     {"filter_lfo", "FILTER LFO AMOUNT", "0 to 1", 0, 1, {0},
      "how far the modulation swings the cutoff, on its own knob and not scaled by the pitch depth; at one, the "
      "manual's extent where it states one (3.5 octaves either way for the six-voice model), an octave otherwise"}},
    {When::kAlways, {"filter_key_track", "FILTER KEY FOLLOW", "0 to 1", 0, 1, {0}, "how far the cutoff follows the key"}},
    {When::kAlways,
     {"vca_mode", "AMPLIFIER MODE", "positions", 0, 1, {0},
      "positions (0, envelope; 1, gate): the amplifier follows the envelope, or the gate alone"}},
    {When::kIfAbsent,
     {"lfo_delay", "LFO DELAY", "s", 0, 3, {0}, "how long the modulation waits after a key before it fades in"}},
    {When::kAlways,
     {"lfo_trigger", "LFO TRIGGER", "positions", 0, 1, {0},
      "positions (0, auto; 1, manual): the modulation runs on from the key with its delay, or restarts at each key with "
      "no delay"}},
    {When::kChorus, {"chorus_i", "CHORUS I", "positions", 0, 1, {0}, "positions (0, off; 1, on): chorus I (both on sum their swings)"}},
    {When::kChorus,
     {"chorus_ii", "CHORUS II", "positions", 0, 1, {0}, "positions (0, off; 1, on): chorus II (both on sum their swings)"}},
    {When::kAlways, {"bend", "BENDER", "position", -1, 1, {0}, "the bender lever's position, centre at nothing"}},
    {When::kAlways,
     {"bend_pitch_depth", "BENDER PITCH DEPTH", "semitones", 0, 12, {2}, "how far the bender at its end moves the pitch"}},
    {When::kAlways,
     {"bend_filter_depth", "BENDER FILTER DEPTH", "0 to 1", 0, 1, {0},
      "how far the bender at its end moves the cutoff: two octaves at one"}},
    {When::kIfAbsent,
     {"octave", "RANGE", "octaves", -1, 1, {0}, "the keyboard's range: 16', 8' and 4' as -1, 0 and 1"}},
    {When::kAlways,
     {"transpose", "TRANSPOSE", "positions", 0, 1, {0}, "positions (0, off; 1, up): the keyboard up an octave"}},
    {When::kAlways, {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): keys held on after release"}},
    {When::kIfAbsent, {"lfo_rate", "LFO RATE", "Hz", 0.1, 30, {5}, "the modulation oscillator's rate, in hertz"}},
    {When::kIfAbsent,
     {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0},
      "how far the modulation moves the pitch: the manual's extent where it states one (400 cents either way for the "
      "six-voice model), half a semitone otherwise"}},
    {When::kMend, {"attack", "ATTACK", "s", 0.001, 3, {0.002}, "the envelope's time to full"}},
    {When::kMend,
     {"decay", "DECAY", "s", 0.001, 3, {0.3}, "the time the envelope takes to fall from full to a tenth on its way to the sustain"}},
    {When::kMend,
     {"release", "RELEASE", "s", 0.001, 3, {0.2}, "the time the envelope takes to fall to a tenth after the key goes up"}},
    {When::kIfAbsent,
     {"sustain", "SUSTAIN", "0 to 1", 0, 1, {0.7}, "the level the envelope settles at while the key is held"}},
    {When::kVoices,
     {"voices", "VOICES", "voices", 1, 8, {6}, "how many keys sound at once; the oldest gives way to a seventh"}},
    {When::kDuophonicIfAbsent, {"glide", "GLIDE", "s", 0.001, 5, {0.05}, "the glide's time"}},
    {When::kDuophonic, {"porta", "GLIDE ON", "positions", 0, 1, {0}, "positions (0, off; 1, on): glide on"}},
    {When::kDuophonic,
     {"glide_legato", "GLIDE LEGATO", "positions", 0, 1, {0},
      "positions (0, any; 1, legato): the glide runs from any key before, or only between overlapping keys"}},
    {When::kDuophonic,
     {"glide_law", "GLIDE LAW", "positions", 0, 2, {1},
      "positions (0, constant rate; 1, constant time; 2, exponential): the glide's time per octave, its time whatever "
      "the interval, or closing to a hundredth of the interval over the glide's time"}},
    {When::kDuophonic,
     {"filter_attack", "FILTER ENVELOPE ATTACK", "s", 0.001, 3, {0.002}, "the filter envelope's time to full"}},
    {When::kDuophonic,
     {"filter_decay", "FILTER ENVELOPE DECAY", "s", 0.001, 3, {0.3},
      "the time the filter envelope takes to fall from full to a tenth on its way to the sustain"}},
    {When::kDuophonic,
     {"filter_sustain", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.7},
      "the level the filter envelope settles at while the key is held"}},
    {When::kDuophonic,
     {"filter_release", "FILTER ENVELOPE RELEASE", "s", 0.001, 3, {0.2},
      "the time the filter envelope takes to fall to a tenth after the key goes up"}},
    {When::kDuophonic,
     {"mod_wheel", "MOD WHEEL", "position", 0, 1, {0},
      "the mod wheel's position: it adds to the modulation the LFO depth and the filter LFO amount already send, up "
      "to the full depth of the pitch and of the cutoff at the wheel's end, and it leaves those two knobs where they "
      "are"}},
};

// The first quantity whose name and value, joined by a space and lowered, hold "voice" and "six" or " 6".
const StatedQuantity* six_voices(std::span<const StatedQuantity> quantities) {
  // Gives a pointer into the caller's quantities, valid as long as they are, or null when none
  // matches. With several matches the first in the list decides which pages and source the voices
  // control cites.
  for (const StatedQuantity& q : quantities) {
    // The space put between name and value lets a bare figure match: the name "Voice modules" with
    // the value "6" becomes "voice modules 6", which holds " 6". The same space keeps 16 from
    // matching, since its 6 follows a 1. Lowering the text first makes capitals irrelevant.
    const std::string text = ascii_lower(q.name + " " + q.value);
    if (text_contains(text, "voice") && (text_contains(text, "six") || text_contains(text, " 6"))) return &q;
  }
  return nullptr;
}

// The manual gave a test timing (a span under 0.1 s) instead of the knob's travel: the travel an
// envelope of this kind has replaces it.
void mend_test_timing(ControlSpec& c, const TableRow& row) {
  // A span of 0.1 s or more is taken as real travel and the control is left untouched. An attack
  // stated as 0.002 to 0.05 s spans 0.048, so it is mended to 0.001 to 3 s and starts at 0.002. A
  // single stated value, with both ends equal, spans nothing and is mended too.
  if (!(c.max - c.min < 0.1)) return;
  // The note quotes the manual's two figures, so it must be built before the lines below overwrite
  // them. It replaces the old note and ends with the row's help text, which keeps the control's
  // description.
  c.note = "the manual states " + number_text(c.min) + " to " + number_text(c.max) +
           " s for this time in its adjustment procedure, a test timing, not the control's travel; the knob is given "
           "the travel an envelope of this kind has, the engine's own; " + std::string(row.help);
  c.min = row.min;
  c.max = row.max;
  // Takes the first of the row's starting values, so a row marked kMend must list at least one;
  // the three in the table list one each.
  c.default_value = *row.defaults.begin();
  // The span is now the engine's, so the mark that credits it to the manual has to go down with
  // it.
  c.rangeFromManual = 0;
}

// ---- The second-oscillator voice ------------------------------------------------------------------

struct TwoOscillatorRow {
  // Used by two tables whose loops read the condition differently, so a row moved from one table
  // to the other can change its meaning.
  When when;
  TableRow row;
};

// The place of the octave row matters beyond the order of the list: two_oscillator_controls
// adjusts an existing decay and attack when it reaches that key. If the row is renamed or taken
// out, the adjustment no longer runs. There is no decay row here, so a design without a decay does
// not get one from this table.
const TwoOscillatorRow kTwoOscillatorRows[] = {
    {When::kAlways,
     {"oscillator2_fine", "OSCILLATOR 2 FINE", "cents", -50, 50, {0}, "the second oscillator's fine tune, half a semitone either way"}},
    {When::kAlways,
     {"oscillator2_frequency", "OSCILLATOR 2 FREQUENCY", "semitones", -12, 12, {0},
      "the second oscillator's interval against the first, an octave either way"}},
    {When::kAlways,
     {"oscillator2_sync", "OSCILLATOR 2 SYNC", "positions", 0, 1, {0},
      "positions (0, free; 1, sync): the second oscillator restarts when the first completes a cycle (hard sync)"}},
    {When::kAlways, {"oscillator2_level", "OSCILLATOR 2 LEVEL", "0 to 1", 0, 1, {1}, "the second oscillator's share of the mix"}},
    {When::kAlways,
     {"oscillator2_waveform", "OSCILLATOR 2 WAVE FORM", "positions", 0, 2, {1},
      "positions (0, ramp; 1, pulse; 2, triangle): the engine's three shapes as the first oscillator's selector has "
      "them; it starts on the pulse, so that the pair is not the first oscillator doubled"}},
    {When::kAlways,
     {"oscillator2_width", "OSCILLATOR 2 PULSE WIDTH", "0 to 1", 0, 1, {0.5}, "the second oscillator's pulse width"}},
    {When::kNotch,
     {"filter_morph", "FILTER MODE", "0 to 1", 0, 1, {0},
      "the filter's response, continuous: low-pass at 0, notch at 0.5, high-pass at 1"}},
    {When::kAlways,
     {"envelope2_attack", "SECOND ENVELOPE ATTACK", "s", 0.001, 20, {0.005}, "the second envelope's time to full"}},
    {When::kAlways,
     {"envelope2_decay", "SECOND ENVELOPE DECAY", "s", 0.005, 20, {0.42},
      "the second envelope's time to fall from full to a tenth on its way to the sustain"}},
    {When::kAlways,
     {"envelope2_sustain", "SECOND ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.2},
      "the level the second envelope settles at while the key is held"}},
    {When::kAlways,
     {"envelope2_release", "SECOND ENVELOPE RELEASE", "s", 0.005, 20, {0.3},
      "the second envelope's time to fall to a tenth after the key goes up"}},
    {When::kIfAbsent, {"attack", "ATTACK", "s", 0.001, 20, {0.005}, "the first envelope's time to full"}},
    {When::kIfAbsent,
     {"sustain", "SUSTAIN", "0 to 1", 0, 1, {0.7}, "the level the first envelope settles at while the key is held"}},
    {When::kIfAbsent,
     {"release", "RELEASE", "s", 0.005, 20, {0.3}, "the first envelope's time to fall to a tenth after the key goes up"}},
    {When::kIfAbsent, {"octave", "OCTAVE", "octaves", -2, 2, {0}, "the keyboard's octave shift"}},
    {When::kIfAbsent, {"pitch_bend", "PITCH BEND", "cents", -200, 200, {0}, "the pitch bend now, in cents"}},
    {When::kWithoutLfoRate, {"lfo_rate", "LFO RATE", "Hz", 0.05, 40, {5}, "the LFO's rate, in hertz"}},
    {When::kWithoutLfoRate, {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0}, "how far the LFO moves the pitch"}},
    {When::kIfAbsent, {"lfo_delay", "LFO DELAY", "s", 0, 5, {0}, "how long the LFO waits after a key before it fades in"}},
    {When::kAlways, {"filter_lfo", "FILTER LFO AMOUNT", "0 to 1", 0, 1, {1}, "how far the LFO moves the cutoff"}},
    {When::kAlways, {"filter_key_track", "FILTER KEY TRACK", "0 to 1", 0, 1, {0}, "how far the cutoff follows the key"}},
};

// Only glide and pan depend on what the list already holds; the other rows are always added. With
// pan, 0 is all left, 15 all right and 8 the centre, so there are eight steps on the left side and
// seven on the right.
const TwoOscillatorRow kPlainPathRows[] = {
    {When::kIfAbsent, {"glide", "GLIDE TIME", "s", 0, 5, {0}, "the time a key's pitch takes to arrive from the key before it"}},
    {When::kAlways,
     {"out_drive", "OUTPUT DRIVE", "0 to 1", 0, 1, {0},
      "how hard the output stage is pushed into a soft clip: none at nothing (the signal is untouched), a gain of ten "
      "into the clip at one"}},
    {When::kIfAbsent,
     {"pan", "PAN", "steps", 0, 15, {8}, "8 the centre, 0 all left, 15 all right (a stereo render only)"}},
    {When::kAlways,
     {"lfo_shape", "LFO SHAPE", "positions", 0, 3, {0},
      "positions (0, sine; 1, triangle; 2, square; 3, sample and hold): the LFO's wave, the sample and hold a new "
      "random level each cycle, held"}},
    {When::kAlways,
     {"filter_velocity", "FILTER VELOCITY", "positions", 0, 1, {1},
      "positions (0, off; 1, on): the key's velocity moves the cutoff (a soft key closes it by up to three octaves, a "
      "full one leaves it; a key with no velocity counts as full)"}},
    {When::kAlways,
     {"filter_band", "FILTER BAND-PASS", "positions", 0, 1, {0},
      "positions (0, morph; 1, band-pass): the output is the band-pass instead of the morph"}},
    {When::kAlways,
     {"filter_invert", "FILTER ENVELOPE INVERT", "positions", 0, 1, {0},
      "positions (0, off; 1, on): the filter envelope closes the cutoff by its amount"}},
};

// This table is not walked in order. digital_path_controls asks for each row by its key, so a new
// row has no effect until that function asks for it, and the order of the calls there sets the
// order of the controls.
const TableRow kDigitalPathRows[] = {
    {"oscillator_level", "OSCILLATOR LEVEL", "0 to 1", 0, 1, {1},
     "the first oscillator's share of the mix; at nothing only the second sounds"},
    {"path_mix", "DIGITAL PATH MIX", "0 to 1", 0, 1, {0.5}, "the quantised signal's share against the clean one"},
    {"bit_depth", "DIGITAL PATH BITS", "bits", 1, 16, {8},
     "the word length of the quantiser: 2^bits levels over the signal's range; the instrument's profile names an "
     "eight-bit stage and the manual states no word length"},
    {"chorus_level", "CHORUS LEVEL", "0 to 1", 0, 1, {0.3}, "the chorus's share of the output"},
    {"pan", "PAN", "steps", 0, 15, {8},
     "the amplifier distributes the sound between the left and right outputs: 8 is the centre, 0 all left and 15 all "
     "right"},
    {"bend_range", "PITCH BEND RANGE", "semitones", 0, 12, {2},
     "how far the wheel at its end moves the pitch; the starting value is the engine's own"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0}, "the pitch wheel's position, centre at nothing"},
    {"glide", "PORTAMENTO", "s", 0, 2, {0}, "the time a key's pitch takes to arrive from the key before it"},
    {"hold", "SUSTAIN", "positions", 0, 1, {0}, "positions (0, off; 1, on): keys held on after release"},
    {"voices", "VOICES", "voices", 1, 8, {8}, "how many keys sound at once; the oldest gives way to a ninth"},
};

// The key must be one in the table, because the search result is used without a test for a miss.
// The callers pass fixed keys, so a key renamed in the table has to be renamed at its call as
// well. The reference is to a constant table and stays good for the whole run.
const TableRow& digital_row(std::string_view key) {
  return *std::find_if(std::begin(kDigitalPathRows), std::end(kDigitalPathRows),
                       [&](const TableRow& r) { return r.key == key; });
}

}  // namespace

// Works in four steps whose order matters: the voice's own keys are cleared from the design, rows
// become controls, rows the design already covers are dropped except for those own keys, and the
// rest is merged in.
void partials_controls(StatedControls& design, bool chorus, bool reverb) {
  // Clearing these keys first means the voice's rows for them meet no earlier control, which the
  // exception further down relies on. Nine of the twelve come back from the main table.
  // articulator_mode, filter_mode and lfo_destination have no row in the tables, so this voice
  // goes without them.
  remove_controls_by_key(design.controls, std::span<const std::string_view>(kPartialsOwnKeys));
  std::vector<ControlSpec> added;
  for (const TableRow& row : kPartialsRows) added.push_back(partials_row(row, design.quantities));
  // Without the flag no chorus rows are made, but chorus controls the design already has are not
  // taken away. The reverb flag works the same way.
  if (chorus)
    for (const TableRow& row : kPartialsChorusRows) added.push_back(partials_row(row, design.quantities));
  if (reverb)
    for (const TableRow& row : kPartialsReverbRows) added.push_back(partials_row(row, design.quantities));
  // The voice's twelve own keys win; for every other key a control the design already has wins.
  remove_controls_like_except(added, design.controls, kPartialsOwnKeys);
  // The new controls are moved out, so the added list must not be read after this call.
  merge_controls(design.controls, std::move(added));
}

// Walks the mixer table once and decides for each row whether to add it, leave it out or mend a
// control the design has. The flags stand for what the design contains, and the quantities serve
// only to credit the voice count to the manual.
void oscillator_mixer_controls(StatedControls& design, const OscillatorMixerFlags& flags) {
  // This is a reference and not a copy. It still shows the list as it was at the start, as far as
  // keys go, because mending changes fields in place and new controls wait in the added list until
  // the loop is over.
  const std::vector<ControlSpec>& before = design.controls;
  std::vector<ControlSpec> added;
  for (const MixerRow& r : kMixerRows) {
    bool make = false;
    switch (r.when) {
      case When::kAlways: make = true; break;
      case When::kDuophonic: make = flags.duophonic; break;
      // Needs both conditions: a design that is not duophonic gets no glide from here, and a
      // duophonic one that already has a glide keeps it.
      case When::kDuophonicIfAbsent: make = flags.duophonic && !holds(before, r.row.key); break;
      case When::kMixer: make = flags.mixer; break;
      case When::kSub: make = flags.sub; break;
      case When::kNoise: make = flags.noise; break;
      case When::kHighpass: make = flags.highpass; break;
      case When::kChorus: make = flags.chorus; break;
      case When::kIfAbsent: make = !holds(before, r.row.key); break;
      case When::kMend:
        // A control that exists is handled in place and no second one is made, even when
        // mend_test_timing finds its span wide enough and changes nothing. Only a missing key
        // leads to a new control with the row's values.
        if (ControlSpec* existing = first_of(design.controls, r.row.key)) mend_test_timing(*existing, r.row);
        else make = true;
        break;
      // No row of the mixer table carries these two conditions. Naming them keeps the switch
      // complete, so a compiler that warns of unhandled values can still point out a newly added
      // one.
      case When::kNotch:
      case When::kWithoutLfoRate: break;
      // This case adds its control itself, because the control may need changes before it goes in.
      // The make flag stays false, or the push after the switch would add a second voices control.
      case When::kVoices: {
        // Leaves the switch with nothing made, so a voice count the design already has is kept as
        // it is.
        if (holds(before, "voices")) break;
        ControlSpec c = plain(r.row);
        // Only the credit changes when the manual is found to state six voices. The numbers are
        // the row's either way, a span of 1 to 8 that starts at 6, and only the starting value is
        // marked as the manual's because the ceiling of eight is the engine's.
        if (const StatedQuantity* q = six_voices(design.quantities)) {
          c.pages = q->pages;
          c.source = stated_source_text(*q);
          c.valueFromManual = 1;
          c.note = "the manual states six voice modules; the engine sounds that many keys at once (its ceiling of eight "
                   "is its own) and the oldest gives way to a seventh";
        }
        added.push_back(std::move(c));
        break;
      }
    }
    if (make) added.push_back(plain(r.row));
  }
  // Appending may move the whole vector to new memory. It waits until the loop is over, when no
  // pointer from first_of is still in use.
  design.controls.insert(design.controls.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
}

// Takes the bare list and no quantities, so nothing here can be looked up in the manual; what the
// manual gave is judged only from the marks and spans of the existing controls.
void two_oscillator_controls(std::vector<ControlSpec>& controls, bool notch) {
  // Both LFO rows hang on this one answer, so rate and depth are added as a pair. A list that has
  // a rate but no depth gets neither.
  const bool had_lfo_rate = holds(controls, "lfo_rate");
  std::vector<ControlSpec> added;
  for (const TwoOscillatorRow& r : kTwoOscillatorRows) {
    // Runs once, when the loop reaches the octave row, whether or not that row is then added. An
    // empty list has no decay or attack to adjust, so skipping it loses nothing.
    if (r.row.key == "octave" && !controls.empty()) {
      // A decay the manual did not range, and an attack it states as one comparison value, are given
      // the travel an envelope of this kind has.
      if (ControlSpec* decay = first_of(controls, "decay"); decay && decay->rangeFromManual != 1) {
        // Reached when the decay's span is not marked as the manual's. Span, start and note are
        // all replaced together, giving 0.005 to 20 s from 0.4 s; a decay with a stated span keeps
        // everything it has.
        decay->min = 0.005;
        decay->max = 20;
        decay->default_value = 0.4;
        decay->note = std::string(kPrefix) + "; the first envelope's time to fall from full to a tenth on its way to "
                      "the sustain";
      }
      // The ends are equal when the manual gives one figure, such as 0.002 for both, and a knob
      // with no travel cannot be turned. An attack with a real span, say 0.001 to 5 s, is left
      // alone.
      if (ControlSpec* attack = first_of(controls, "attack"); attack && !(attack->min < attack->max)) {
        // The stated figure survives only in this note, so the note is built before the minimum is
        // overwritten.
        attack->note = std::string(kPrefix) + "; the manual states only a comparison attack of " +
                       number_text(attack->min) +
                       " s, not a range, so the first envelope's time to full is given the span an envelope of this "
                       "kind has";
        attack->min = 0.001;
        attack->max = 20;
        attack->default_value = 0.005;
        attack->rangeFromManual = 0;
      }
    }
    // Each part names the one condition it serves, so a condition not named here makes no control.
    // The presence test looks at the list as it came in, so an attack that was just adjusted
    // counts as present and its row is left out.
    const bool make = r.when == When::kAlways || (r.when == When::kNotch && notch) ||
                      (r.when == When::kIfAbsent && !holds(controls, r.row.key)) ||
                      (r.when == When::kWithoutLfoRate && !had_lfo_rate);
    if (make) added.push_back(plain(r.row));
  }
  controls.insert(controls.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

// Adds the controls of the plain signal path. Called after another function that brought in a
// glide or a pan, it leaves those as they are and adds only its other rows.
void plain_path_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added;
  for (const TwoOscillatorRow& r : kPlainPathRows)
    if (r.when == When::kAlways || !holds(controls, r.row.key)) added.push_back(plain(r.row));
  controls.insert(controls.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

// Adjusts two waveform starts in place, builds this voice's rows one by one with what the manual
// says of them, and then lets controls already in the list win over those rows.
void digital_path_controls(StatedControls& design, bool bitpath, bool chorus) {
  std::vector<ControlSpec>& controls = design.controls;
  // This voice takes its bend in two parts added below, a wheel position from -1 to 1 and a range
  // in semitones, so a full turn of the wheel at the starting range of 2 is two semitones.
  remove_pitch_bend_control(controls);
  std::vector<ControlSpec> added;
  added.push_back(plain(digital_row("oscillator_level")));
  // The start is changed in the design's own control and the reason is added to the end of its
  // note, so what the note said before is kept. A design without this control is passed over.
  if (ControlSpec* wave = first_of(controls, "waveform_position")) {
    wave->default_value = 1;
    wave->note += "; this voice starts the first oscillator on the pulse, the engine's own choice";
  }
  // The table of two_oscillator_controls starts the second oscillator on the pulse, where this
  // voice has just put the first. Moving the second to the ramp keeps the pair different. It works
  // only on a control already in the list, so the second oscillator's rows have to be added before
  // this function runs.
  if (ControlSpec* wave2 = first_of(controls, "oscillator2_waveform")) {
    wave2->default_value = 0;
    wave2->note += "; in this voice it starts on the ramp";
  }
  // The mix and the word length belong together: without the quantised path neither has anything
  // to act on. At the starting 8 bits the quantiser has 2^8, or 256, levels.
  if (bitpath) {
    added.push_back(plain(digital_row("path_mix")));
    added.push_back(plain(digital_row("bit_depth")));
  }
  if (chorus) added.push_back(plain(digital_row("chorus_level")));

  // The control is complete as the row writes it, and the manual's entries below only add credit
  // and a fuller note. The numbers 0, 15 and 8 are not read from the manual's text, so an edit to
  // the row has to be kept in step with the notes that quote that text.
  ControlSpec pan = plain(digital_row("pan"));
  if (const StatedQuantity* range = find_stated_quantity(design.quantities, "pan range")) {
    pan.pages = range->pages;
    pan.source = stated_source_text(*range);
    pan.rangeFromManual = 1;
    // The centre is looked for only once a range is found. Its pages are put after the range's and
    // the starting value is then marked as the manual's too, while the source text stays that of
    // the range.
    if (const StatedQuantity* centre = find_stated_quantity(design.quantities, "pan center")) {
      pan.pages.insert(pan.pages.end(), centre->pages.begin(), centre->pages.end());
      pan.valueFromManual = 1;
      pan.note = "the manual states the range (" + range->value + ") and the centre (" + centre->value +
                 "); the engine balances the two outputs linearly from the centre, the manual stating no law";
    } else {
      pan.note = "the manual states the range and no centre; the engine centres the pan and balances the outputs "
                 "linearly";
    }
  }
  added.push_back(std::move(pan));

  ControlSpec bend_range = plain(digital_row("bend_range"));
  // Only the range is marked as the manual's. The start of two semitones is the engine's own and
  // its mark is not touched here, which the note also says.
  if (const StatedQuantity* q = find_stated_quantity(design.quantities, "proper pitch bend range")) {
    bend_range.pages = q->pages;
    bend_range.source = stated_source_text(*q);
    bend_range.rangeFromManual = 1;
    bend_range.note = "the manual states the proper range, " + q->value +
                      " semitones; it states no starting value, so the engine starts at two";
  }
  added.push_back(std::move(bend_range));

  added.push_back(plain(digital_row("bend")));
  added.push_back(plain(digital_row("glide")));
  ControlSpec hold = plain(digital_row("hold"));
  // The sustain switch is found by its behaviour id and not by its name. The first match gives its
  // pages and ends the search; the row's source, note and values stay as they are.
  for (const StatedQuantity& q : design.quantities)
    if (q.behaviour_id == "sustain-switch") {
      hold.pages = q.pages;
      break;
    }
  added.push_back(std::move(hold));

  // Skips the work for a voice count the design already has. The clean-up at the end would drop
  // the new control anyway, so the result is the same either way.
  if (!holds(controls, "voices")) {
    ControlSpec voices = plain(digital_row("voices"));
    // The starting count of eight comes from the row, whatever the quantity says. The quantity
    // adds pages, source and its text in the note, and has the value marked as the manual's.
    if (const StatedQuantity* q = find_stated_quantity(design.quantities, "simultaneous keys")) {
      voices.pages = q->pages;
      voices.source = stated_source_text(*q);
      voices.valueFromManual = 1;
      voices.note = "the manual states that " + q->value +
                    " keys re-initialise the voices, so the instrument has eight; the engine sounds that many keys at "
                    "once and the oldest gives way to a ninth";
    }
    added.push_back(std::move(voices));
  }
  // An earlier control of a key wins over the voice's row.
  remove_controls_like(added, controls);
  // Comes after rows with keys already in the list have been dropped, so this append does not
  // bring in a second control for such a key. Done before that, it would leave the new rows to be
  // compared with themselves.
  controls.insert(controls.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace vesk::engine
