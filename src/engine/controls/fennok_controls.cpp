/*
 * Turns a fixed table of rows into controls for a design, letting quantities stated in the design
 * bear on some of them. The last function walks the table and hands each row, with the design's
 * quantities, to the builder in the middle, which starts from plain fields and then follows the
 * row's lookup kind. A row without a lookup stays plain, a pages row keeps its own span and cites
 * the quantity it finds, and a span row tries to read its bounds from the quantity's value. The
 * finished controls are collected aside and merged into the design in one step, so the quantities
 * have to be in place before the call.
 */
#include "engine/controls/fennok_controls.h"

#include <algorithm>
#include <cmath>

#include "engine/controls/builder_helpers.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// Rows that read a quantity carry its search text: a span read from it (and the phrase the texts
// name it by), or only its pages.
const TableRow kFennokRows[] = {
{"volume", "PATCH VOLUME", "0 to 1", 0, 1, {0.8},
     "the patch's volume, a share of full", {Lookup::kPagesOf, "patch volume range"}},
    {"pan", "PANORAMA", "-1 to 1", -1, 1, {0},
     "the patch's place between left (-1) and right (+1)", {Lookup::kPagesOf, "panorama range"}},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0}, "the whole instrument's tune, half a semitone either way"},
    {"transpose", "TRANSPOSE", "semitones", -24, 24, {0},
     "the keyboard's transposition, two octaves either way in semitones", {Lookup::kPagesOf, "transpose range"}},
    {"bend", "PITCH BENDER", "-1 to 1", -1, 1, {0}, "the pitch bender's position, centre at nothing"},
    {"bend_range", "BEND RANGE", "semitones", 0, 24, {2},
     "how far the bender at its end moves the pitch", {Lookup::kPagesOf, "pitch bend control range"}},
    {"glide", "PORTAMENTO", "s", 0, 2, {0},
     "the portamento's time: how long a key's pitch takes to arrive from the key before it",
     {Lookup::kPagesOf, "portamento time range"}},
    {"key_mode", "KEY MODE", "positions", 0, 2, {0},
     "positions (0, POLY; 1, MONO; 2, MONO LEGATO): twelve voices with the oldest stolen; one voice, the envelopes "
     "starting again at every key; one voice, the envelopes running on while a key is held. The manual's five key "
     "modes (POLY, MONO 1 to 4) are realised as these three", {Lookup::kPagesOf, "key modes"}},
    {"twin_mode", "TWIN MODE", "positions", 0, 1, {0},
     "positions (0, one; 1, two): two voices per key (down and left, up and right), or one"},
    {"twin_detune", "TWIN DETUNE", "cents", 0, 50, {10},
     "how far apart the twin voices are tuned, in cents", {Lookup::kPagesOf, "twin detune range"}},
    {"twin_spread", "TWIN SPREAD", "0 to 1", 0, 1, {0.5},
     "how far apart the twin voices stand in the stereo field", {Lookup::kPagesOf, "panorama spread range"}},
    {"hold", "HOLD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): keys held on until hold is let go", {Lookup::kPagesOf, "midi hold-pedal range"}},
    {"voices", "VOICES", "voices", 1, 12, {12},
     "how many keys sound at once; the oldest gives way to the next",
     {Lookup::kSpanToMax, "maximum polyphony", {}, 1, "the maximum polyphony"}},
    {"punch", "PUNCH", "0 to 1", 0, 1, {0},
     "how hard the amplifier envelope's attack is pushed", {Lookup::kPagesOf, "punch intensity range"}},
    {"osc1_shape", "OSC 1 SHAPE", "-1 to 1", -1, 1, {0},
     "oscillator 1's shape, from one wave to the next either way", {Lookup::kPagesOf, "midi oscillator 1 shape range"}},
    {"osc1_wave", "OSC 1 WAVE SELECT", "wave", 1, 64, {1},
     "oscillator 1's wave, 1 to 64, when its shape selects a wave",
     {Lookup::kPagesOf, "selectable oscillator waveshapes"}},
    {"osc1_pw", "OSC 1 PULSE WIDTH", "0 to 1", 0, 1, {0},
     "oscillator 1's pulse width", {Lookup::kPagesOf, "pulse width at far-left"}},
    {"osc1_semitone", "OSC 1 SEMITONE", "semitones", -48, 48, {0},
     "oscillator 1's interval, four octaves either way in semitones",
     {Lookup::kPagesOf, "oscillator 1 semitone parameter range"}},
    {"osc1_keyfollow", "OSC 1 KEYFOLLOW", "ratio", 0, 2, {1},
     "how far the pitch follows the key about middle C: one is the keyboard, nothing a fixed pitch, two is two octaves "
     "an octave (the manual's values 32, 0 and 63)", {Lookup::kPagesOf, "standard oscillator key-follow value"}},
    {"osc2_shape", "OSC 2 SHAPE", "-1 to 1", -1, 1, {0},
     "oscillator 2's shape, from one wave to the next either way", {Lookup::kPagesOf, "midi oscillator 2 shape range"}},
    {"osc2_wave", "OSC 2 WAVE SELECT", "wave", 1, 64, {1},
     "oscillator 2's wave, 1 to 64, when its shape selects a wave",
     {Lookup::kPagesOf, "oscillator 2 wave-select parameter range"}},
    {"osc2_pw", "OSC 2 PULSE WIDTH", "0 to 1", 0, 1, {0},
     "oscillator 2's pulse width", {Lookup::kPagesOf, "oscillator 2 pulse-width parameter range"}},
    {"osc2_semitone", "OSC 2 SEMITONE", "semitones", -48, 48, {0},
     "oscillator 2's interval, four octaves either way in semitones",
     {Lookup::kSpanSymmetric, "oscillator 2 interval", {}, 1, "oscillator 2's interval"}},
    {"osc2_detune", "OSC 2 DETUNE", "cents", 0, 50, {0}, "oscillator 2's detune against oscillator 1, in cents"},
    {"osc2_fm", "OSC 2 FM AMOUNT", "0 to 1", 0, 1, {0}, "how far oscillator 1 modulates oscillator 2's frequency"},
    {"osc2_sync", "OSC 2 SYNC", "positions", 0, 1, {0}, "positions (0, off; 1, on): hard sync to oscillator 1"},
    {"osc2_env", "OSC 2 FILTER ENV AMOUNT", "-1 to 1", -1, 1, {0},
     "how far filter envelope 1 moves oscillator 2's pitch, either way",
     {Lookup::kPagesOf, "oscillator 2 filter-envelope amount range"}},
    {"osc2_fm_env", "FM FILTER ENV AMOUNT", "-1 to 1", -1, 1, {0},
     "how far filter envelope 1 moves the FM amount, either way",
     {Lookup::kPagesOf, "fm filter-envelope amount range"}},
    {"osc2_keyfollow", "OSC 2 KEYFOLLOW", "ratio", 0, 2, {1},
     "how far oscillator 2's pitch follows the key about middle C: one is the keyboard, nothing a fixed pitch",
     {Lookup::kPagesOf, "oscillator 2 key-follow parameter range"}},
    {"osc_sub_shape", "SUB OSC SHAPE", "positions", 0, 1, {0},
     "positions (0, square; 1, triangle): the sub-oscillator's wave"},
    {"osc_sub_level", "SUB OSC VOLUME", "0 to 1", 0, 1, {0},
     "the sub-oscillator's level", {Lookup::kPagesOf, "midi suboscillator volume range"}},
    {"noise_level", "NOISE VOLUME", "0 to 1", 0, 1, {0}, "the noise's level", {Lookup::kPagesOf, "noise volume range"}},
    {"osc_balance", "OSC BALANCE", "-1 to 1", -1, 1, {0},
     "the balance of oscillator 1 (-1) against oscillator 2 (+1)", {Lookup::kPagesOf, "midi oscillator balance range"}},
    {"osc_volume", "OSC VOLUME", "0 to 1", 0, 1, {0.6},
     "the oscillators' level into the filters", {Lookup::kPagesOf, "midi oscillator main-volume range"}},
    {"filter_cutoff", "FILTER 1 CUTOFF", "0 to 1", 0, 1, {0.7},
     "filter 1's cutoff, 20 Hz at nothing to 20 kHz at one, an octave a tenth of the travel; filter 2 follows it by "
     "its offset", {Lookup::kPagesOf, "filter 1 cutoff range"}},
    {"filter_res_1", "FILTER 1 RESONANCE", "0 to 1", 0, 1, {0.1},
     "filter 1's resonance: a Q of a half at nothing and ten at full, rising with the square",
     {Lookup::kPagesOf, "filter 1 resonance range"}},
    {"filter_env_1", "FILTER 1 ENV AMOUNT", "0 to 1", 0, 1, {0.35},
     "how far filter envelope 1 moves filter 1's cutoff", {Lookup::kPagesOf, "filter 1 envelope-amount range"}},
    {"filter_key_1", "FILTER 1 KEYFOLLOW", "-1 to 1", -1, 1, {0.3},
     "how far filter 1's cutoff follows the key, either way", {Lookup::kPagesOf, "filter 1 key-follow range"}},
    {"filter_mode_1", "FILTER 1 MODE", "positions", 0, 3, {0},
     "positions (0, LP; 1, HP; 2, BP; 3, BS): filter 1's response", {Lookup::kPagesOf, "filter operating modes"}},
    {"filter_cutoff_2", "FILTER 2 CUTOFF OFFSET", "-1 to 1", -1, 1, {0},
     "filter 2's cutoff offset against filter 1's, either way", {Lookup::kPagesOf, "filter 2 cutoff offset range"}},
    {"filter_res_2", "FILTER 2 RESONANCE", "0 to 1", 0, 1, {0},
     "filter 2's resonance", {Lookup::kPagesOf, "filter 2 resonance range"}},
    {"filter_env_2", "FILTER 2 ENV AMOUNT", "0 to 1", 0, 1, {0.35},
     "how far filter envelope 1 moves filter 2's cutoff", {Lookup::kPagesOf, "filter 2 envelope-amount range"}},
    {"filter_key_2", "FILTER 2 KEYFOLLOW", "-1 to 1", -1, 1, {0.3},
     "how far filter 2's cutoff follows the key, either way", {Lookup::kPagesOf, "filter 2 key-follow range"}},
    {"filter_mode_2", "FILTER 2 MODE", "positions", 0, 3, {0},
     "positions (0, LP; 1, HP; 2, BP; 3, BS): filter 2's response", {Lookup::kPagesOf, "filter operating modes"}},
    {"filter_balance", "FILTER BALANCE", "-1 to 1", -1, 1, {0},
     "the balance of filter 1 (-1) against filter 2 (+1) at the output", {Lookup::kPagesOf, "filter balance range"}},
    {"filter_routing", "FILTER ROUTING", "positions", 0, 3, {0},
     "positions (0, SER 4; 1, SER 6; 2, PAR 4; 3, SPLIT): the manual's four routings; SER 6 makes filter 1 four poles; "
     "SPLIT sends oscillator 1 and the sub to filter 1 and oscillator 2 and the noise to filter 2",
     {Lookup::kPagesOf, "filter routing options"}},
    {"filter_saturation", "SATURATION", "positions", 0, 5, {0},
     "positions (0, off; 1, light; 2, soft; 3, middle; 4, hard; 5, digital): the saturation stage after the filters"},
    {"env1_attack", "FILTER ENV ATTACK", "s", 0.001, 10, {0.005},
     "the filter envelope's attack, the time to full", {Lookup::kPagesOf, "filter envelope attack range"}},
    {"env1_decay", "FILTER ENV DECAY", "s", 0.005, 10, {0.6},
     "the filter envelope's decay, the time to fall to the sustain", {Lookup::kPagesOf, "filter envelope decay range"}},
    {"env1_sustain", "FILTER ENV SUSTAIN", "0 to 1", 0, 1, {0.3},
     "the level the filter envelope settles at while the key is held",
     {Lookup::kPagesOf, "filter envelope sustain range"}},
    {"env1_time", "FILTER ENV SUSTAIN TIME", "-1 to 1", -1, 1, {0},
     "the manual's sustain time: at the centre the sustain holds; to the left it falls to nothing and to the right it "
     "rises to the peak, over 20 s near the centre and 50 ms at the ends",
     {Lookup::kPagesOf, "filter envelope sustain-time positions"}},
    {"env1_release", "FILTER ENV RELEASE", "s", 0.005, 10, {0.4},
     "the filter envelope's release, the time to fall after the key goes up",
     {Lookup::kPagesOf, "filter envelope release range"}},
    {"env2_attack", "AMP ENV ATTACK", "s", 0.001, 10, {0.003},
     "the amplifier envelope's attack, the time to full", {Lookup::kPagesOf, "amplifier envelope attack range"}},
    {"env2_decay", "AMP ENV DECAY", "s", 0.005, 10, {0.5},
     "the amplifier envelope's decay, the time to fall to the sustain",
     {Lookup::kPagesOf, "amplifier envelope decay range"}},
    {"env2_sustain", "AMP ENV SUSTAIN", "0 to 1", 0, 1, {0.8},
     "the level the amplifier envelope settles at while the key is held",
     {Lookup::kPagesOf, "amplifier envelope sustain range"}},
    {"env2_time", "AMP ENV SUSTAIN TIME", "-1 to 1", -1, 1, {0},
     "the amplifier envelope's sustain time: at the centre the sustain holds; to the left it falls to nothing and to "
     "the right it rises to the peak", {Lookup::kPagesOf, "amplifier envelope sustain-time positions"}},
    {"env2_release", "AMP ENV RELEASE", "s", 0.005, 10, {0.3},
     "the amplifier envelope's release, the time to fall after the key goes up",
     {Lookup::kPagesOf, "amplifier envelope release range"}},
    {"lfo1_rate", "LFO 1 RATE", "Hz", 0.05, 30, {3}, "LFO 1's rate, in hertz", {Lookup::kPagesOf, "lfo 1 rate range"}},
    {"lfo1_shape", "LFO 1 SHAPE", "positions", 0, 5, {0},
     "positions (0, sine; 1, triangle; 2, sawtooth; 3, pulse; 4, S&H; 5, S&G): LFO 1's wave",
     {Lookup::kPagesOf, "lfo 1 shape selections"}},
    {"lfo1_pitch1", "LFO 1 TO OSC 1", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves oscillator 1's pitch, either way"},
    {"lfo1_pitch2", "LFO 1 TO OSC 2", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves oscillator 2's pitch, either way"},
    {"lfo1_pw", "LFO 1 TO PULSE WIDTH", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves the pulse width, either way"},
    {"lfo1_reso", "LFO 1 TO RESONANCE", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves the resonance, either way"},
    {"lfo2_rate", "LFO 2 RATE", "Hz", 0.05, 30, {3}, "LFO 2's rate, in hertz"},
    {"lfo2_shape", "LFO 2 SHAPE", "positions", 0, 5, {0},
     "positions (0, sine; 1, triangle; 2, sawtooth; 3, pulse; 4, S&H; 5, S&G): LFO 2's wave"},
    {"lfo2_shape_amt", "LFO 2 TO SHAPE", "-1 to 1", -1, 1, {0},
     "how far LFO 2 moves the oscillators' shape, either way"},
    {"lfo2_fm", "LFO 2 TO FM", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves the FM amount, either way"},
    {"lfo2_cutoff1", "LFO 2 TO CUTOFF 1", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves filter 1's cutoff, either way"},
    {"lfo2_cutoff2", "LFO 2 TO CUTOFF 2", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves filter 2's cutoff, either way"},
    {"lfo2_pan", "LFO 2 TO PANORAMA", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves the panorama, either way"},
    {"lfo3_rate", "LFO 3 RATE", "Hz", 0.05, 30, {5}, "LFO 3's rate, in hertz", {Lookup::kPagesOf, "lfo 3 rate range"}},
    {"lfo3_shape", "LFO 3 SHAPE", "positions", 0, 5, {0},
     "positions (0, sine; 1, triangle; 2, sawtooth; 3, pulse; 4, S&H; 5, S&G): LFO 3's wave",
     {Lookup::kPagesOf, "lfo 3 shape selections"}},
    {"mod1_amt", "MATRIX 1: LFO 1 TO CUTOFF 1", "-1 to 1", -1, 1, {0},
     "the first matrix slot's amount: LFO 1 to filter 1's cutoff, either way"},
    {"mod2_amt", "MATRIX 2: LFO 2 TO SHAPE 2", "-1 to 1", -1, 1, {0},
     "the second matrix slot's amount: LFO 2 to oscillator 2's shape, either way"},
    {"mod3_amt", "MATRIX 3: ENV 2 TO SHAPE 1", "-1 to 1", -1, 1, {0},
     "the third matrix slot's amount: envelope 2 to oscillator 1's shape, either way"},
    {"mod4_amt", "MATRIX 4: MOD WHEEL TO FM", "-1 to 1", -1, 1, {0},
     "the fourth matrix slot's amount: the mod wheel to the FM amount, either way"},
    {"mod5_amt", "MATRIX 5: VELOCITY TO RESONANCE 1", "-1 to 1", -1, 1, {0},
     "the fifth matrix slot's amount: the key's velocity to filter 1's resonance, either way"},
    {"lfo3_amount", "LFO 3 OSC AMOUNT", "0 to 1", 0, 1, {0},
     "how far LFO 3 moves its destination", {Lookup::kPagesOf, "lfo 3 oscillator modulation amount range"}},
    {"lfo3_dest", "LFO 3 DESTINATION", "positions", 0, 5, {1},
     "positions (0, OSC 1; 1, OSC 1+2; 2, OSC 2; 3, PW 1; 4, PW 1+2; 5, PW 2): what LFO 3 moves",
     {Lookup::kPagesOf, "lfo 3 destinations"}},
    {"chorus_mix", "CHORUS DIRECT/EFFECT", "0 to 1", 0, 1, {0}, "the chorus's balance of direct against effect"},
    {"chorus_rate", "CHORUS RATE", "Hz", 0.05, 10, {1},
     "the chorus's rate, in hertz", {Lookup::kPagesOf, "chorus lfo waveshapes"}},
    {"chorus_depth", "CHORUS DEPTH", "0 to 1", 0, 1, {0.5}, "the chorus's depth"},
    {"chorus_feedback", "CHORUS FEEDBACK", "0 to 0.9", 0, 0.9, {0},
     "how much of the chorus is fed back, toward a flanger",
     {Lookup::kPagesOf, "chorus versus flanging delay threshold"}},
    {"delay_send", "DELAY SEND", "0 to 1", 0, 1, {0},
     "how much of the voice is sent into the delay", {Lookup::kPagesOf, "effect send range"}},
    {"delay_time", "DELAY TIME", "s", 0.001, 0.693, {0.3},
     "the delay's time, in seconds", {Lookup::kSpanToMaxMs, "maximum delay time", {}, 1, "the delay's longest time"}},
    {"delay_feedback", "DELAY FEEDBACK", "0 to 0.9", 0, 0.9, {0.3},
     "how much of the delay's output is fed back", {Lookup::kPagesOf, "delay feedback range"}},
    {"delay_rate", "DELAY LFO RATE", "Hz", 0.05, 10, {0.5},
     "the delay's modulation rate, in hertz", {Lookup::kPagesOf, "delay rate range"}},
    {"delay_depth", "DELAY LFO DEPTH", "0 to 1", 0, 1, {0},
     "the delay's modulation depth", {Lookup::kPagesOf, "delay depth range"}},
    {"arp_mode", "ARP MODE", "positions", 0, 4, {0},
     "positions (0, off; 1, up; 2, down; 3, up/down; 4, as played): the arpeggiator's order",
     {Lookup::kPagesOf, "arpeggiator modes"}},
    {"arp_octaves", "ARP OCTAVES", "octaves", 1, 4, {1},
     "the octaves the arpeggiator spans",
     {Lookup::kSpanRange, "arpeggiator octave range", {}, 1, "the arpeggiator's octave range"}},
    {"arp_clock", "ARP CLOCK", "positions", 0, 3, {2},
     "positions (0, 1/4; 1, 1/8; 2, 1/16; 3, 1/32): a step of the arpeggiator against the clock's beat"},
    {"clock_tempo", "CLOCK TEMPO", "BPM", 62, 190, {120},
     "the clock's tempo, in beats a minute",
     {Lookup::kSpanRange, "clock tempo range", {}, 1, "the clock's tempo range"}},
    {"osc1_fm", "OSC 1 FM AMOUNT", "0 to 1", 0, 1, {0}, "how far oscillator 2 modulates oscillator 1's frequency"},
};

// Handed to plain_fields with every row, whatever its lookup kind, so the wording has to hold for
// rows that never meet a stated quantity as well as for those that do. Rows that find their
// quantity have some of the plain texts replaced afterwards in fennok_control.
constexpr std::string_view kFennokPrefix =
    "the engine's own: the manual states the parameter and its MIDI span, not its law, so the range and starting "
    "value are modelled";

// The span a special row reads from its quantity's value, or none.
std::optional<NumberSpan> fennok_span(const TableRow& row, std::string_view value) {
  // The row's kind alone decides how the text is read. The quantity's unit is not passed in, so a
  // new row must choose the kind that fits the form and scale in which its value is stated.
  // Nothing here checks that the low end lies below the high one; the caller does that before it
  // uses the span.
  switch (row.lookup.kind) {
    // The value supplies the upper end only and the lower one stays the table's. For the voices
    // row, whose minimum is 1, a value read as 10 gives the span 1 to 10.
    case Lookup::kSpanToMax:
      if (const auto n = parse_stated_number(value)) return NumberSpan{row.min, *n};
      break;
    // One number stands for both directions. The absolute value keeps the ends in order whatever
    // the sign: 48 and -48 both give -48 to 48. A stated 0 gives 0 to 0, which the caller turns
    // down as empty.
    case Lookup::kSpanSymmetric:
      if (const auto n = parse_stated_number(value)) return NumberSpan{-std::abs(*n), std::abs(*n)};
      break;
    // The stated number is taken as milliseconds while the row's minimum is already in seconds, so
    // only the number is divided. For the delay time row 693 becomes 0.693, giving 0.001 to 0.693
    // s. A stated 0.5 would give 0.0005, below the minimum, and the caller then keeps the table's
    // span.
    case Lookup::kSpanToMaxMs:
      if (const auto n = parse_stated_number(value)) return NumberSpan{row.min, *n / 1000.0};
      break;
    // Both ends come from the text here, so the row's own minimum and maximum play no part in the
    // result. They still matter as the fallback when the caller gets no usable span, as with 62 to
    // 190 for the clock's tempo.
    case Lookup::kSpanRange: return parse_stated_range(value);
    // The kinds that carry no span have been dealt with in fennok_control before this function is
    // called. A kind added later without a case of its own would land here and leave its row with
    // the table's span.
    default: break;
  }
  // Reached through a break, which includes the cases where the text held no readable number. An
  // empty result is an ordinary answer, not an error: the caller goes on with the bounds the row
  // already has.
  return std::nullopt;
}

// Makes one control from one row and gives back a control on every path, whether or not a quantity
// is found. The fields start out complete and later steps overwrite some of them, so each early
// return can pass them on as they stand. The kinds are sorted out in order: no lookup, pages only,
// then the span kinds, which share the rest of the body.
ControlSpec fennok_control(const TableRow& row, std::span<const StatedQuantity> quantities) {
  // Kept as a separate value beside the fields because its help text is needed once more at the
  // end, when a span row's note is written anew.
  const ExpandedRow e = expand_row(row);
  ControlFields f = plain_fields(e, kFennokPrefix);
  // Rows that name no lookup, such as tuning or bend, leave before the quantities are searched.
  // Moving the fields out is fine here, as on the other returns, because nothing reads them
  // afterwards.
  if (row.lookup.kind == Lookup::kNone) return make_control(std::move(f));
  // The search goes by the row's word, and several rows may share one: both filter mode rows look
  // for "filter operating modes" and so cite the same quantity. The result is null when there is
  // no match, and the two branches below treat that differently.
  const StatedQuantity* q = first_stated_named(quantities, row.lookup.word);
  // A pages row quotes the stated value but never parses it. If the quantity read "0 to 127", that
  // text would appear in the source while the volume control kept its span of 0 to 1 and its
  // starting value of 0.8.
  if (row.lookup.kind == Lookup::kPagesOf) {
    // Without a match the plain fields go out unchanged, and no text records that the quantity was
    // missing. A span row, by contrast, says so in its source.
    if (q != nullptr) {
      f.pages = q->pages;
      // Only the pages and the source are replaced; the note stays as plain_fields made it. The
      // quantity's unit is not part of this text, though the source of a span row includes it when
      // there is one.
      f.source = "the engine's own range; the manual model states " + q->name + " = " + q->value + " (page(s) " +
                 pages_list_text(q->pages) + "), which this control is made with";
    }
    // Serves both outcomes, match or no match, so the code below deals with span kinds alone.
    return make_control(std::move(f));
  }
  // This test has to stay ahead of everything below, which reads the quantity's value, pages and
  // name through the pointer.
  if (q == nullptr) {
    // For the voices row the text begins "the manual model states no maximum polyphony among its
    // values". The table's span and starting value remain, and range_from_manual is not touched.
    f.source = "the manual model states no " + std::string(row.lookup.word) + " among its values, so the span of " +
               f.label + " is the engine's own";
    // The control is still made, so a design that states none of the quantities gets the same set
    // of controls, with the table's numbers.
    return make_control(std::move(f));
  }
  // The order of the tests matters: the span must be known to exist before its ends are read.
  // Infinite or NaN ends fail the finite checks, and equal or reversed ends fail the last
  // comparison, so 5 to 5 and 9 to 2 are both refused. After a refusal the minimum, maximum and
  // starting value remain the row's own.
  if (const std::optional<NumberSpan> span = fennok_span(row, q->value);
      span && std::isfinite(span->low) && std::isfinite(span->high) && span->low < span->high) {
    // Both bounds change together, so the control never pairs a stated end with an unrelated table
    // end, except where fennok_span itself took the row's minimum as the low one.
    f.min = span->low;
    f.max = span->high;
    // The starting value was chosen for the table's span and may fall outside the new one. With 12
    // voices as the start, a stated maximum of 8 brings it down to 8, while 16 leaves it at 12.
    // This must follow the two assignments above, and std::clamp needs a low end no greater than
    // the high one, which the condition has ensured.
    f.default_value = std::clamp(f.default_value, f.min, f.max);
    // Set nowhere else in this function, so it marks the controls whose bounds passed the test
    // above, not those that merely cite a page.
    f.range_from_manual = true;
  }
  f.pages = q->pages;
  // The phrase opens the text and the quantity's own name and value follow, so a row of a span
  // kind needs a phrase as well as a search word. The unit is optional and is added with its
  // leading space only when present: a value of 693 with the unit ms reads "= 693 ms", and without
  // one "= 693".
  f.source = "the manual model states " + std::string(row.lookup.phrase) + ": " + q->name + " = " + q->value +
             (q->unit ? " " + *q->unit : std::string()) + " (page(s) " + pages_list_text(q->pages) + ")";
  // This assignment discards the note plain_fields wrote, which is why the help is appended from
  // the expanded row; leaving it out would drop the explanation of what the control does.
  f.note = "the manual's: the model states " + std::string(row.lookup.phrase) + " (" + q->name + " " + q->value +
           "), so the span of this control is read from it; everything the model does not state about it is the "
           "engine's own; " + e.help;
  return make_control(std::move(f));
}

}  // namespace

// Gives other files a view of the table, which is itself private to this one. Nothing is copied,
// the rows come in table order, and the view stays good for as long as the program runs.
std::span<const TableRow> fennok_rows() { return kFennokRows; }

// Reads the design's quantities and changes its controls. Quantities added after the call have no
// effect on the controls already made.
void fennok_controls(StatedControls& design) {
  // Built aside from the design, so its controls stay as they were until every row has been turned
  // into one; an exception thrown along the way leaves them untouched.
  std::vector<ControlSpec> added;
  // Each row yields exactly one control, so the table's size is the final count and the vector
  // need not grow during the loop.
  added.reserve(std::size(kFennokRows));
  for (const TableRow& row : kFennokRows) added.push_back(fennok_control(row, design.quantities));
  // The merge comes last and takes over the finished vector, which is not read again here. How the
  // new controls are joined with those already in the design is left to merge_controls.
  merge_controls(design.controls, std::move(added));
}

}  // namespace vesk::engine
