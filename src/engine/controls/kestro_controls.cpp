/*
 * Keeps the Kestro voice's controls as compact constant tables and turns them into the design's
 * control list. The sections of kKestro pair rows with the members they repeat for, and walk_table
 * expands each pair into finished rows. kestro_controls gives each of those rows one shared
 * provenance text and the manual's blocks, then merges the batch in a single step at the end.
 * kestro_panel_group works from a second constant table that is matched on finished keys, so a key
 * renamed in the rows has to be renamed there too. No mutable state is kept between calls.
 */
#include "engine/controls/kestro_controls.h"

#include "engine/controls/manual_conversions.h"

namespace vesk::engine {
namespace {

// Handed to plain_fields with each expanded row, so a change of wording here reaches the whole
// voice.
constexpr std::string_view kKestroPrefix =
    "the engine's own: the model lists the span of this front-panel control among its unknowns, so its range and "
    "starting value are modelled";

// The four oscillators with their starting wave, coarse and fine tune and level, as the rows read them.
const GroupMember kOscillators[] = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};

// The starting lists are read by position, A to D: the waves 6, 20, 11 and 15 are Reed, Glass,
// Voice and Chime, and only C starts an octave up. The wave text has to name as many positions as
// the 0 to 31 range allows.
const TableRow kOscillatorRows[] = {
    {"osc_{key}_wave", "OSC {LABEL} WAVE", "positions", 0, 31, {6, 20, 11, 15},
     "oscillator {LABEL}'s wave, positions (0, Sine; 1, Triangle; 2, Saw; 3, Square; 4, Pulse 25; 5, Pulse 12; 6, "
     "Reed; 7, Organ; 8, Clarinet; 9, Oboe; 10, Brass; 11, Voice; 12, Choir; 13, Strings; 14, Bell; 15, Chime; 16, "
     "Marimba; 17, Harp; 18, Pluck; 19, Tine; 20, Glass; 21, Digital; 22, Hollow; 23, Resonant; 24, Sync lead; 25, "
     "Formant ee; 26, Buzz; 27, Fifths; 28, Metal; 29, Noise; 30, Stairs; 31, Spectral): one of the engine's 32 "
     "waves, built from harmonic recipes (the model lists the waveform catalogue among its unknowns); the noise wave "
     "is a deterministic loop"},
    {"osc_{key}_coarse", "OSC {LABEL} COARSE", "semitones", -12, 12, {0, 0, 12, 0},
     "oscillator {LABEL}'s coarse tune against the key, an octave either way, in whole semitones"},
    {"osc_{key}_fine", "OSC {LABEL} FINE", "cents", -50, 50, {0, 6, 0, 0},
     "oscillator {LABEL}'s fine tune, half a semitone either way"},
    {"osc_{key}_level", "OSC {LABEL} LEVEL", "0 to 1", 0, 1, {0.9, 0.82, 0.7, 0.4},
     "oscillator {LABEL}'s level into the mix, before the joystick's weight"},
};

// At the starting position, x 0.62 and y 0.38, the four weights for A, B, C and D come to 0.1444,
// 0.2356, 0.2356 and 0.3844, which add up to one. With the rate at 1.6 s the envelope's points
// fall at 0, 0.32, 0.72, 1.12 and 1.52 s.
const TableRow kVectorRows[] = {
    {"vec_x", "VECTOR X", "0 to 1", 0, 1, {0.62},
     "the joystick's position left to right: nothing holds oscillators A and C, one holds B and D; the engine's law is "
     "equal power across the four weights (1-x)y, xy, (1-x)(1-y), x(1-y)"},
    {"vec_y", "VECTOR Y", "0 to 1", 0, 1, {0.38},
     "the joystick's position bottom to top: nothing holds oscillators C and D, one holds A and B"},
    {"venv_rate", "VECTOR ENVELOPE RATE", "s", 0.04, 20, {1.6},
     "the time the vector envelope's five points take from the first to the last, 40 ms to 20 s, the span the drawing "
     "prints; the points stand at 0, 0.20, 0.45, 0.70 and 0.95 of it (the drawing's)"},
    {"venv_depth", "VECTOR ENVELOPE DEPTH", "0 to 1", 0, 1, {0.8},
     "how far the vector envelope moves the joystick's position"},
    {"venv_loop", "VECTOR ENVELOPE LOOP", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the vector envelope cycles points 2 to 4 while the key is held, or runs to point 3 "
     "and waits"},
    {"venv_hold", "VECTOR ENVELOPE HOLD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the vector envelope stops where it is, or runs on"},
    {"venv_dir", "VECTOR ENVELOPE DIRECTION", "positions", 0, 2, {0},
     "positions (0, Fwd; 1, Rev; 2, Ping): the direction of the loop between points 2 and 4"},
    {"venv_mode", "VECTOR ENVELOPE MODE", "positions", 0, 2, {0},
     "positions (0, Sync; 1, Trig; 2, Free): each key restarts its voice's envelope; one shared envelope restarted by "
     "a key struck on silence; or one shared envelope that runs on"},
};

// The vector envelope's five points, across then up.
const TableRow kPointXRows[] = {
    {"venv_x{n}", "VECTOR POINT {n} X", "0 to 1", 0, 1, {0.1, 0.88, 0.85, 0.15, 0.5},
     "the vector envelope's point {n}, across (the drawing's path; the model names ENV WAVE FORM and POINT and states "
     "no value for them)"},
};
// Pairs with the X row by position: point 1 is (0.1, 0.88), near oscillator A, and the path then
// passes near B, D and C before ending at the centre, (0.5, 0.5). Reordering one list alone would
// bend the path.
const TableRow kPointYRows[] = {
    {"venv_y{n}", "VECTOR POINT {n} Y", "0 to 1", 0, 1, {0.88, 0.85, 0.15, 0.12, 0.5},
     "the vector envelope's point {n}, up (the drawing's path; the model names ENV WAVE FORM and POINT and states no "
     "value for them)"},
};
// Empty members: only their number and order count, since the point rows use nothing but {n}.
const GroupMember kFivePoints[5] = {};

// The one depth serves all three destination switches, of which only the vector starts on.
const TableRow kLfoFilterRows[] = {
    {"lfo_wave", "LFO WAVE", "positions", 0, 3, {0}, "positions (0, Tri; 1, Saw; 2, Sqr; 3, S&H): the LFO's wave"},
    {"lfo_rate", "LFO RATE", "Hz", 0.05, 50, {5.2}, "the LFO's rate, in hertz"},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0.3}, "the LFO's depth on the destinations switched on"},
    {"lfo_delay", "LFO DELAY", "s", 0, 5, {0.2}, "how long the LFO waits after a key before it fades in"},
    {"lfo_pitch", "LFO TO PITCH", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the LFO moves the pitch, up to two semitones either way"},
    {"lfo_filter", "LFO TO FILTER", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the LFO moves the cutoff, up to two octaves either way"},
    {"lfo_vec", "LFO TO VECTOR", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the LFO moves the joystick's position, a quarter either way across, and up a quarter "
     "cycle later"},
    {"vcf_cut", "FILTER CUTOFF", "Hz", 20, 20000, {1800}, "the 24 dB low-pass's cutoff, in hertz"},
    {"vcf_res", "FILTER RESONANCE", "0 to 1", 0, 1, {0.34}, "the low-pass's resonance"},
    {"vcf_env", "FILTER ENVELOPE AMOUNT", "0 to 1", 0, 1, {0.58}, "how far the filter envelope moves the cutoff"},
    {"vcf_key", "FILTER KEY FOLLOW", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
};

// The third field fills {text} in the section's text pattern, so it is worded to run on into a
// stage's own description.
const GroupMember kEnvelopes[] = {
    {"feg", "FILTER ENVELOPE", "the filter envelope reaches the cutoff by the filter's envelope amount"},
    {"aeg", "AMP ENVELOPE", "the amplifier envelope shapes the loudness"},
};

// Each pair of starting values is filter first, amplifier second, after the order of kEnvelopes.
const TableRow kEnvelopeRows[] = {
    {"{key}_a", "{LABEL} ATTACK", "s", 0.001, 10, {0.004, 0.006}, "the attack, the time to full"},
    {"{key}_d", "{LABEL} DECAY", "s", 0.001, 10, {0.32, 0.21},
     "the decay, the time to fall from full to a tenth on its way to the sustain"},
    {"{key}_s", "{LABEL} SUSTAIN", "0 to 1", 0, 1, {0.32, 0.8}, "the level it settles at while the key is held"},
    {"{key}_r", "{LABEL} RELEASE", "s", 0.001, 10, {0.42, 0.48},
     "the release, the time to fall to a tenth after the key goes up"},
};

const TableRow kLastRows[] = {
    {"volume", "VOLUME", "0 to 1", 0, 1, {0.5},
     "the output volume: at one half the gain is unity (-6 dB), at one it doubles (+6 dB, the top of the drawing's "
     "-inf to +6 dB span) and at nothing the voices are silent"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; it springs back to the centre"},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2}, "how far the pitch wheel at its end moves the pitch"},
    {"mod", "MOD WHEEL", "0 to 1", 0, 1, {0}, "the mod wheel's position: it adds to the LFO's depth"},
    {"tuning", "MASTER TUNE", "cents", -100, 100, {0}, "the whole instrument's tune, a semitone either way"},
    {"chorus_on", "CHORUS ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): both chorus sides in the path"},
    {"voice_mode", "VOICE MODE", "positions", 0, 1, {0},
     "positions (0, Poly; 1, Mono): the next voice, the oldest giving way; or one voice for the last key, envelopes "
     "striking again"},
};

// The sections expand to 16, 8, 5, 5, 11, 8 and 7 rows, 60 in all. By the cube law in the
// stage-time sentence, a fader at half travel gives 10 x 0.125 = 1.25 s.
const TableSection kKestro[] = {
    {kOscillators, kOscillatorRows},
    {{}, kVectorRows},
    {kFivePoints, kPointXRows},
    {kFivePoints, kPointYRows},
    {{}, kLfoFilterRows},
    {kEnvelopes, kEnvelopeRows, {}, {}, "{text}; ", {},
     {"the time the stage takes (1 ms to 10 s, the engine's own span; the faders turn by the cube of their travel, "
      "seconds = 10 x position cubed)"}},
    {{}, kLastRows},
};

struct PanelKey {
  std::string_view key;  // a whole key, or the text after "osc_{x}_"
  // Chooses what key is compared with: the tail of an oscillator key when true, the whole key when
  // false.
  bool oscillator;
  PanelGroup group;
};

// The keys are all different, so the order of entries does not affect a lookup. "tuning" sits in
// the oscillator block but is marked false because its key carries no "osc_" prefix.
constexpr PanelKey kPanelKeys[] = {
    {"wave", true, {"oscillator-waveform-controls", "WAVE"}},
    {"coarse", true, {"oscillator-waveform-controls", "COARSE FREQ"}},
    {"fine", true, {"oscillator-waveform-controls", "FINE FREQ"}},
    {"tuning", false, {"oscillator-waveform-controls", "MASTER TUNE"}},
    {"mod", false, {"performance-controls", "MOD WHEEL"}},
    {"bend", false, {"performance-controls", "PITCH WHEEL"}},
    {"vec_x", false, {"performance-controls", "JOYSTICK"}},
    {"vec_y", false, {"performance-controls", "JOYSTICK"}},
    {"vcf_cut", false, {"filter-controls", "CUTOFF"}},
    {"vcf_res", false, {"filter-controls", "RES"}},
    {"lfo_rate", false, {"lfo-modulation-controls", "LFO RATE"}},
    {"venv_rate", false, {"envelope-controls", "ENV RATE"}},
    {"venv_depth", false, {"envelope-controls", "ENV AMT"}},
    {"venv_loop", false, {"programming-step-controls", "LOOP"}},
    {"chorus_on", false, {"left-chorus", "LEFT CHORUS ON and RIGHT CHORUS ON"}},
};

}  // namespace

// Splits the key once, then scans the table for the first match. "osc_b_fine" is reduced to "fine"
// and finds FINE FREQ; "osc_b_level" is reduced to "level", which has no entry, and gives none.
// The returned views point at string literals, so they stay valid after the call.
std::optional<PanelGroup> kestro_panel_group(std::string_view key) {
  std::string_view oscillator_part;
  bool is_oscillator = false;
  if (key.starts_with("osc_")) {
    // Starts just past "osc_"; a search from the beginning would stop at the prefix's own
    // underscore.
    const std::size_t under = key.find('_', 4);
    if (under != std::string_view::npos) {
      oscillator_part = key.substr(under + 1);
      is_oscillator = true;
    }
  }
  // The flag keeps the two kinds apart: a bare "wave" does not match the oscillator entry, and
  // "osc_a_tuning" does not match the master tune.
  for (const PanelKey& p : kPanelKeys)
    if (p.oscillator ? is_oscillator && oscillator_part == p.key : key == p.key) return p.group;
  return std::nullopt;
}

std::span<const TableSection> kestro_sections() { return kKestro; }

// Builds the whole batch in a local list first, so the caller's controls are untouched until the
// table has been walked to its end.
void kestro_controls(std::vector<ControlSpec>& controls, std::span<const ModelBlock> blocks) {
  std::vector<ControlSpec> added;
  walk_table(kKestro, [&](ExpandedRow&& row) {
    // The row is moved from here, so nothing after plain_fields may read it again.
    added.push_back(kestro_block_control(plain_fields(std::move(row), kKestroPrefix), blocks));
  });
  merge_controls(controls, std::move(added));
}

}  // namespace vesk::engine
