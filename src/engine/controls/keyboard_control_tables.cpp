// The first group of keyboard voices' control tables: every row once, in builder order.
#include "engine/controls/keyboard_control_tables.h"

namespace vesk::engine {
namespace {

// Members that carry only their number ("{n}"), for loops over oscillators, steps and partials.
const GroupMember kNumbered[24] = {};

// ---- Orlem ----------------------------------------------------------------------------------------

const TableRow kOrlemOscRows[] = {
    {"osc{n}_sine", "OSC {n} SINE", "0 to 1", 0, 1, {0}, "oscillator {n}'s sine in the mix"},
    {"osc{n}_saw", "OSC {n} RAMP", "0 to 1", 0, 1, {1, 0}, "oscillator {n}'s ramp in the mix"},
    {"osc{n}_pulse", "OSC {n} PULSE", "0 to 1", 0, 1, {0}, "oscillator {n}'s pulse in the mix"},
    {"osc{n}_sym", "OSC {n} SINE SYMMETRY", "0 to 1", 0, 1, {0.5},
     "how much of oscillator {n}'s sine cycle the positive half takes: a half is the plain sine, the ends lean it "
     "toward a ramp"},
    {"osc{n}_range", "OSC {n} RANGE", "positions", 0, 1, {0},
     "oscillator {n}'s range, positions (0, Lo; 1, Hi): Lo sounds the knob's pitch, Hi sounds it three octaves "
     "higher"},
};

// These 21 rows belong to no repeated member, so each key is written out in full and has one
// starting value. The Lo and Hi switch multiplies a pitch by eight, three octaves: oscillator 3 at
// its top of 500 Hz sounds 4000 Hz on Hi. Each joystick axis needs two rows to act, the deflection
// and its range, and since both deflections start at nothing, the ranges of 0.5 change nothing
// until the stick moves. The shaper's on time starts at its greatest, 20 s, so a shorter key press
// ends the stage first.
const TableRow kOrlemFixedRows[] = {
    {"osc2_shape", "OSC 2 PULSE SHAPE", "0 to 1", 0, 1, {0.5},
     "the pulse's width on oscillator 2, from a narrow pulse at nothing to a square at one half and back to a narrow "
     "one"},
    {"osc2_freq", "OSC 2 FREQUENCY", "Hz", 20, 2000, {110},
     "oscillator 2's pitch at the A key; it follows the keyboard from there"},
    {"osc3_level", "OSC 3 LEVEL", "0 to 1", 0, 1, {0},
     "how far the third oscillator moves the pitch of the first two (up to an octave) and the cutoff (up to two "
     "octaves) at its full wave"},
    {"osc3_rate", "OSC 3 RATE", "Hz", 0.05, 500, {1},
     "oscillator 3's rate, in hertz: a low-frequency modulator at its foot, an audio oscillator at its top"},
    {"osc3_range", "OSC 3 RANGE", "positions", 0, 1, {0},
     "oscillator 3's range, positions (0, Lo; 1, Hi): Lo sounds the knob's pitch, Hi sounds it three octaves higher"},
    {"osc3_shape", "OSC 3 SHAPE", "positions", 0, 3, {0},
     "positions (0, sine; 1, triangle; 2, ramp; 3, square): oscillator 3's wave"},
    {"noise_amount", "NOISE LEVEL", "0 to 1", 0, 1, {0}, "the noise source's share of the mix"},
    {"noise_colour", "NOISE COLOUR", "0 to 1", 0, 1, {0}, "the noise's colour: white at nothing, darker toward one"},
    {"ring_level", "RING MODULATOR LEVEL", "0 to 1", 0, 1, {0},
     "the ring modulator's share of the mix: oscillators 1 and 2 multiplied"},
    {"vcf_level", "FILTER LEVEL", "0 to 1", 0, 1, {1}, "the filter's output into the mix"},
    {"env_on", "SHAPER ON", "s", 0, 20, {20},
     "how long the shaper stays at full after its attack while the key is held (a key let go moves it on to its decay)",
     },
    {"env_off", "SHAPER OFF", "s", 0, 20, {0},
     "how long the shaper rests at nothing before it starts again, when it repeats"},
    {"env_trig", "SHAPER REPEAT", "positions", 0, 1, {0},
     "positions (0, once; 1, repeat): once per key, or the shaper starts again after its off time while the key is "
     "held"},
    {"out_filter", "OUTPUT FILTER", "0 to 1", 0, 1, {1},
     "the output filter's opening: dark at nothing, fully open at one"},
    {"out_centre", "OUTPUT CENTRE", "position", -1, 1, {0}, "the output's place between left (-1) and right (+1)"},
    {"rev_level", "REVERB LEVEL", "0 to 1", 0, 1, {0.5}, "the level of the signal sent into the reverb tank"},
    {"rev_mix", "REVERB MIX", "0 to 1", 0, 1, {0}, "the reverb's share of the output against the dry signal"},
    {"stick_x", "JOYSTICK X", "position", -1, 1, {0},
     "the joystick's horizontal deflection: it moves the pitch of the first two oscillators, scaled by its first range "
     "(up to an octave)"},
    {"stick_y", "JOYSTICK Y", "position", -1, 1, {0},
     "the joystick's vertical deflection: it moves the cutoff, scaled by its second range (up to two octaves)"},
    {"stick_range1", "JOYSTICK RANGE X", "0 to 1", 0, 1, {0.5},
     "how far the joystick's horizontal deflection reaches: an octave of pitch at one"},
    {"stick_range2", "JOYSTICK RANGE Y", "0 to 1", 0, 1, {0.5},
     "how far the joystick's vertical deflection reaches: two octaves of cutoff at one"},
};

// Kept apart from the other fixed rows because these five follow the matrix pins in the control
// order. Oscillator 1 starts at 262 Hz against oscillator 2's 110 Hz, about fifteen semitones
// higher. The cable starts plugged in with input 1 at 0.3, so a pin on the Input 1 row feeds the
// output back into the matrix from the start; the one-sample delay in the text is what lets such a
// loop be computed, each sample using the one before it. Input 2 starts at nothing and stays
// silent until it is raised.
const TableRow kOrlemAfterRows[] = {
    {"osc1_freq", "OSC 1 FREQUENCY", "Hz", 20, 2000, {262},
     "oscillator 1's pitch at the A key; it follows the keyboard from there"},
    {"in_level1", "INPUT 1 LEVEL", "0 to 1", 0, 1, {0.3},
     "input 1's level into the matrix: it scales what the rear cable carries from the headphones (a left-hand signal) "
     "before the matrix's pins"},
    {"in_level2", "INPUT 2 LEVEL", "0 to 1", 0, 1, {0},
     "input 2's level into the matrix: it scales what the rear cable carries from the headphones (a right-hand signal) "
     "before the matrix's pins"},
    {"ext_patch", "HEADPHONES TO INPUTS CABLE", "positions", 0, 1, {1},
     "positions (0, open; 1, cable): a cable joins the rear headphones jack to the two input jacks (the inputs then "
     "carry the output one sample late), or the jacks are open"},
    {"rear_view", "REAR PANEL SHOWN", "positions", 0, 1, {0},
     "positions (0, front; 1, rear): the editor shows the rear panel; no effect on the sound"},
};

// Only the first two of the 24 numbered members are taken, so {n} runs over oscillators 1 and 2;
// passing kNumbered whole would make 24 oscillators. That gives 5 x 2 = 10 oscillator rows and,
// with the 21 fixed ones, 31 rows ahead of the pins. The span points into an array of static
// storage, so it stays valid for as long as the section does.
const TableSection kOrlemBeforePins[] = {{std::span(kNumbered).first(2), kOrlemOscRows}, {{}, kOrlemFixedRows}};
// A separate array and not a third section above, so that a caller can put the pin controls
// between the two walks. Joining the arrays would move these five rows ahead of the pins.
const TableSection kOrlemAfterPins[] = {{{}, kOrlemAfterRows}};

// The place in the list is the source's index, from 0 for Input 1 to 15 for Stick Y, with the
// filter at 10. Inserting or reordering a name therefore shifts the meaning of every index after
// it. The size is written out as 16: one name too many does not compile, but one too few does, and
// leaves an empty name at the end.
constexpr std::string_view kOrlemSources[16] = {
    "Input 1", "Input 2", "Osc 1 sine", "Osc 1 pulse", "Osc 2 sine", "Osc 2 pulse", "Osc 3 ramp", "Osc 3 square",
    "Noise",   "Ring mod", "Filter",    "Reverb",      "Env signal", "Trapezoid", "Stick X",    "Stick Y"};
// The other side of the matrix, indexed the same way: 0 is Out 1, 2 the filter's input, 7 to 9 the
// three oscillator frequencies and 15 the output level. With 16 sources there are 16 x 16 = 256
// crossings. Some units stand on both sides under different names, such as "Filter" as a source
// against "Filter in" and "Filter freq" here, so a name has to be looked up in the list for its
// own side.
constexpr std::string_view kOrlemDestinations[16] = {
    "Out 1",      "Out 2",      "Filter in",   "Ring in A",   "Ring in B",   "Reverb in",   "Env in",   "Osc 1 freq",
    "Osc 2 freq", "Osc 3 freq", "Osc 1 shape", "Osc 2 shape", "Filter freq", "Response",    "Env decay", "Out level"};

// ---- Morvah ---------------------------------------------------------------------------------------

const GroupMember kMorvahLayers[] = {{"l1", "LAYER I"}, {"l2", "LAYER II"}};

// The keys are bare because the section puts the layer's key in front, and each pair of starting
// values is layer I, then layer II. Cutoffs and times are stored as positions from 0 to 1, not in
// hertz or seconds: by the constant-ratio law a low-pass position p is 20 x 1000^p Hz, so layer
// I's 0.55 is about 893 Hz and layer II's 0.42 about 364 Hz. There is no sustain row, since the
// decay heads for the middle of the initial and attack levels: for layer I's filter, (0.1 + 0.86)
// / 2 = 0.48.
const TableRow kMorvahLayerRows[] = {
    {"pw", "PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5, 0.4},
     "the pulse width of the square (0.05 to 0.95 of the cycle)"},
    {"pwm_depth", "PWM DEPTH", "0 to 1", 0, 1, {0.22, 0.5},
     "how far the pulse-width modulation swings the width, when the layer's PWM tab is on"},
    {"det", "DETUNE", "0 to 1", 0, 1, {0.12, 0.3},
     "a pair of copies of the wave detuned either way (up to 30 cents) and mixed in; at nothing there is one"},
    {"brill", "BRILLIANCE", "0 to 1", 0, 1, {0.62, 0.4},
     "the tilt of the tone above 2 kHz: dull at nothing, bright at one"},
    {"hpf_cut", "HIGH-PASS CUTOFF", "0 to 1", 0, 1, {0.18, 0.1},
     "the high-pass cutoff, 20 Hz at nothing to 20 kHz at one, a constant ratio a step"},
    {"hpf_res", "HIGH-PASS RESONANCE", "0 to 1", 0, 1, {0.1, 0.05}, "the high-pass filter's resonance"},
    {"lpf_cut", "LOW-PASS CUTOFF", "0 to 1", 0, 1, {0.55, 0.42},
     "the low-pass cutoff, 20 Hz at nothing to 20 kHz at one, a constant ratio a step, moved by the filter envelope"},
    {"lpf_res", "LOW-PASS RESONANCE", "0 to 1", 0, 1, {0.28, 0.16},
     "the low-pass filter's resonance, short of self-oscillation at one"},
    {"vcf_il", "FILTER INITIAL LEVEL", "0 to 1", 0, 1, {0.1, 0.2},
     "the filter envelope's initial level, where it starts when a key goes down"},
    {"vcf_al", "FILTER ATTACK LEVEL", "0 to 1", 0, 1, {0.86, 0.7},
     "the filter envelope's attack level, the level its attack rises to"},
    {"vcf_atk", "FILTER ATTACK TIME", "0 to 1", 0, 1, {0.4, 0.62},
     "the time from the initial level to the attack level, 1 ms at nothing to 20 s at one"},
    {"vcf_dec", "FILTER DECAY TIME", "0 to 1", 0, 1, {0.46, 0.55},
     "the time the level takes to fall toward the middle of the two levels, 1 ms to 20 s"},
    {"vcf_rel", "FILTER RELEASE TIME", "0 to 1", 0, 1, {0.3, 0.5},
     "the time the level takes to fall after the key goes up, 1 ms to 20 s"},
    {"amp_il", "AMP INITIAL LEVEL", "0 to 1", 0, 1, {0.06, 0.12},
     "the loudness envelope's initial level, where it starts when a key goes down"},
    {"amp_al", "AMP ATTACK LEVEL", "0 to 1", 0, 1, {0.9, 0.78},
     "the loudness envelope's attack level, the level its attack rises to"},
    {"amp_atk", "AMP ATTACK TIME", "0 to 1", 0, 1, {0.3, 0.58},
     "the time from the initial level to the attack level, 1 ms at nothing to 20 s at one"},
    {"amp_dec", "AMP DECAY TIME", "0 to 1", 0, 1, {0.5, 0.6},
     "the time the level takes to fall toward the middle of the two levels, 1 ms to 20 s"},
    {"amp_rel", "AMP RELEASE TIME", "0 to 1", 0, 1, {0.42, 0.66},
     "the time the level takes to fall after the key goes up, 1 ms to 20 s"},
    {"level", "LAYER LEVEL", "0 to 1", 0, 1, {0.8, 0.72}, "the layer's level into the mix"},
    {"saw", "SAW", "positions", 0, 1, {1, 0}, "positions (0, off; 1, on): the sawtooth is on the layer"},
    {"sqr", "SQUARE", "positions", 0, 1, {0, 1}, "positions (0, off; 1, on): the square is on the layer"},
    {"pwm", "PWM", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the pulse-width modulation is on the layer"},
    {"sub", "SUB", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the sub-oscillator is on the layer"},
    {"vib", "VIBRATO", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the vibrato is on the layer"},
    {"trm", "TREMOLO", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the tremolo is on the layer"},
    {"rng", "RING", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the ring modulator is on the layer"},
    {"bnd", "BEND", "positions", 0, 1, {1, 1}, "positions (0, off; 1, on): the bender is on the layer"},
};

// These 27 rows are shared by both layers, and several are heard only through a switch on the
// layer itself: the ring level needs the layer's ring tab and the sub level its sub tab. The sub
// level starts at 0.35, yet no sub sounds at first because both tabs start off. The bender has two
// switches of different reach, bend_on for the whole instrument and the layer's bnd tab. The sub's
// octave is a continuous control read as a switch around its middle, so its starting value of 0
// means an octave below the key.
const TableRow kMorvahFixedRows[] = {
    {"mix_bal", "LAYER BALANCE", "0 to 1", 0, 1, {0.5},
     "the balance of layer I (nothing) against layer II (one): at the middle both are at full"},
    {"layer_mode", "LAYER MODE", "positions", 0, 3, {0},
     "positions (0, both; 1, layer I; 2, layer II; 3, split): both layers, one alone, or the keyboard split at middle "
     "C with layer I below and layer II above"},
    {"voice_mode", "VOICE MODE", "positions", 0, 2, {0},
     "positions (0, polyphonic; 1, unison; 2, monophonic): unison stacks three detuned copies on every note, "
     "monophonic lets a new key take over the voice"},
    {"vib_spd", "VIBRATO SPEED", "0 to 1", 0, 1, {0.4}, "the vibrato's speed, slow at nothing and fast at one"},
    {"vib_depth", "VIBRATO DEPTH", "0 to 1", 0, 1, {0.3}, "the vibrato's depth, up to a semitone either way at one"},
    {"vib_dly", "VIBRATO DELAY", "0 to 1", 0, 1, {0}, "how long the vibrato waits after a key before it fades in"},
    {"trem_spd", "TREMOLO SPEED", "0 to 1", 0, 1, {0.5}, "the tremolo's speed, slow at nothing and fast at one"},
    {"trem_depth", "TREMOLO DEPTH", "0 to 1", 0, 1, {0}, "the tremolo's depth: at one the loudness dips to nothing"},
    {"ring_frq", "RING MODULATOR FREQUENCY", "0 to 1", 0, 1, {0.45},
     "the ring modulator's own oscillator frequency, a constant ratio a step"},
    {"ring_lvl", "RING MODULATOR LEVEL", "0 to 1", 0, 1, {0},
     "the ring modulator's level on the layers whose ring tab is on"},
    {"ring_env", "RING MODULATOR DECAY", "0 to 1", 0, 1, {0.3},
     "how fast the ring modulator's level falls after the key goes down: nothing holds it at full, one drops it in 50 "
     "ms"},
    {"sub_lvl", "SUB OSCILLATOR LEVEL", "0 to 1", 0, 1, {0.35},
     "the sub-oscillator's level on the layers whose sub tab is on"},
    {"sub_oct", "SUB OSCILLATOR OCTAVE", "0 to 1", 0, 1, {0},
     "an octave under the key below the middle of the control, two octaves above it"},
    {"touch_on", "TOUCH RESPONSE", "positions", 0, 1, {1}, "positions (0, off; 1, on): touch response on"},
    {"touch_pit", "TOUCH PITCH", "0 to 1", 0, 1, {0}, "how far key pressure bends the pitch"},
    {"touch_brl", "TOUCH BRILLIANCE", "0 to 1", 0, 1, {0.5}, "how far key pressure brightens the tone"},
    {"touch_lvl", "TOUCH LEVEL", "0 to 1", 0, 1, {0.5}, "how far key pressure raises the level"},
    {"touch_amt", "TOUCH AMOUNT", "0 to 1", 0, 1, {0.7}, "how much of the key pressure reaches the touch destinations"},
    {"ribbon", "RIBBON", "0 to 1", 0, 1, {0.5}, "the ribbon's position, centre at one half"},
    {"stick_cut", "BENDER FILTER", "0 to 1", 0, 1, {0}, "how far the bender moves the cutoff"},
    {"bend_on", "BENDER ON", "positions", 0, 1, {1}, "positions (0, off; 1, on): the bender moves the pitch"},
    {"octave", "KEYBOARD RANGE", "octaves", -1, 1, {0},
     "the keyboard's range: the voice sounds an octave under (-1) or over (+1) the key"},
    {"bend", "BENDER", "position", -1, 1, {0},
     "the bender's position, centre at nothing; it springs back to the centre"},
    {"bend_pitch_depth", "BENDER PITCH DEPTH", "semitones", 0, 12, {2},
     "how far the bender at its end moves the pitch"},
    {"bend_filter_depth", "BENDER FILTER DEPTH", "0 to 1", 0, 1, {0},
     "how far the bender at its end moves the cutoff: two octaves at one"},
    {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, up; 1, down): the hold pedal is down and the keys stay on"},
    {"voices", "VOICES", "voices", 1, 8, {8}, "how many keys sound at once; the oldest gives way to the next"},
};

// The third and fourth fields are put in front of each row's key and label, so the row "pw"
// becomes "l1_pw", labelled "LAYER I PULSE WIDTH", and then "l2_pw" for the second layer. The
// prefix also keeps the layers' short keys, such as "level" and "sub", clear of the shared ones.
// The fixed section leaves both fields out and its keys stay as written. The counts are 27 x 2 =
// 54 layer rows and 27 shared ones, 81 in all.
const TableSection kMorvah[] = {{kMorvahLayers, kMorvahLayerRows, "{key}_", "{LABEL} "}, {{}, kMorvahFixedRows}};

// ---- Zelto ----------------------------------------------------------------------------------------

const TableRow kZeltoOscRows[] = {
    {"osc{n}_octave", "OSC {n} RANGE", "positions", 0, 5, {2, 2, 1},
     "oscillator {n}'s range switch, positions (0, LO; 1, 32'; 2, 16'; 3, 8'; 4, 4'; 5, 2'): 8' sounds the note, "
     "each step up doubles the pitch; LO is six octaves below 8', the engine's own (the manual prints only the 2' and "
     "8' settings)"},
    {"osc{n}_wave", "OSC {n} WAVE", "positions", 0, 5, {3, 4, 0},
     "oscillator {n}'s wave switch, positions (0, triangle; 1, shark tooth; 2, reverse saw; 3, saw; 4, square; 5, "
     "narrow pulse): the six the panel draws (the manual prints only the sawtooth and the triangle); the shark tooth "
     "rises over half the cycle and falls a third short of its start, the narrow pulse is high for 15 percent of the "
     "cycle"},
    {"mix_osc{n}", "MIX OSC {n}", "0 to 1", 0, 1, {0.8, 0.7, 0.45}, "oscillator {n}'s share of the mix"},
    {"mix_osc{n}_on", "MIX OSC {n} ON", "positions", 0, 1, {1}, "oscillator {n} is in the mix (1) or out of it (0)"},
};

// The two filter keyboard switches add up, a third and two thirds of an octave per octave, so both
// together track the key fully. Neither contour has a release row: its decay time also governs the
// fall after the key goes up. The modulation path has three gates in a row, the mix, a destination
// switch and the wheel, and the wheel starts at 0, so turning a destination on is not heard until
// the wheel moves. The cable starts plugged in, but the external input is switched out of the mix
// and its level is 0, so there is no feedback at first.
const TableRow kZeltoFixedRows[] = {
    {"osc2_tune", "OSC 2 FREQUENCY", "cents", -100, 100, {0},
     "oscillator 2's tuning against oscillator 1, a semitone either way"},
    {"osc3_tune", "OSC 3 FREQUENCY", "cents", -600, 600, {0},
     "oscillator 3's tuning against oscillator 1, half an octave either way"},
    {"osc3_key", "OSC 3 CONTROL", "positions", 0, 1, {1},
     "positions (0, off; 1, on): oscillator 3 follows the keyboard, or sounds at middle C whatever key is struck"},
    {"tuning", "MASTER TUNE", "cents", -100, 100, {0}, "the whole instrument's tune, a semitone either way"},
    {"noise_level", "MIX NOISE", "0 to 1", 0, 1, {0}, "the noise source's share of the mix"},
    {"mix_noise_on", "MIX NOISE ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the noise is in the mix"},
    {"mod_mix", "MODULATION MIX", "0 to 1", 0, 1, {0},
     "what the modulation bus carries: oscillator 3's wave at nothing, the noise at one, the two mixed between"},
    {"osc_mod_on", "OSCILLATOR MODULATION", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the modulation bus reaches the pitch of oscillators 1 and 2 (up to 200 cents either "
     "way at the wheel's end)"},
    {"filter_mod_on", "FILTER MODULATION", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the modulation bus reaches the cutoff (up to two octaves)"},
    {"filter_kbd_1", "FILTER KEYBOARD 1", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the cutoff follows the keyboard by a third of an octave per octave (with the second "
     "switch, a whole octave)"},
    {"filter_kbd_2", "FILTER KEYBOARD 2", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the cutoff follows the keyboard by two thirds of an octave per octave (with the first "
     "switch, a whole octave)"},
    {"envelope2_attack", "FILTER CONTOUR ATTACK", "s", 0.001, 20, {0.005},
     "the time the filter contour takes to rise to full"},
    {"envelope2_decay", "FILTER CONTOUR DECAY", "s", 0.001, 20, {0.4},
     "the time the filter contour takes to fall from full to a tenth on its way to the sustain, and to fall after the "
     "key goes up"},
    {"attack", "LOUDNESS CONTOUR ATTACK", "s", 0.001, 20, {0.005},
     "the time the loudness contour takes to rise to full"},
    {"decay", "LOUDNESS CONTOUR DECAY", "s", 0.001, 20, {0.4},
     "the time the loudness contour takes to fall from full to a tenth on its way to the sustain, and to fall after "
     "the key goes up"},
    {"envelope2_sustain", "FILTER CONTOUR SUSTAIN", "0 to 1", 0, 1, {0.4},
     "the level the filter contour settles at while the key is held"},
    {"sustain", "LOUDNESS CONTOUR SUSTAIN", "0 to 1", 0, 1, {0.7},
     "the level the loudness contour settles at while the key is held"},
    {"glide", "GLIDE TIME", "s", 0, 20, {0.1},
     "the time a key's pitch takes to arrive from the key before it while the glide is on; the manual's Zelto has the "
     "glide switch and states no glide time (the glide's time constant is one of its unknowns), so the range and the "
     "0.1 s it starts at are the engine's own, and the switch glides on its own"},
    {"porta", "GLIDE ON", "positions", 0, 1, {0}, "positions (0, off; 1, on): glide on"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; it bends by the bend range"},
    {"bend_pitch_depth", "BEND RANGE", "semitones", 0, 12, {2}, "how far the pitch wheel at its end moves the pitch"},
    {"mod_wheel", "MODULATION WHEEL", "position", 0, 1, {0},
     "the modulation wheel's position: it scales what the modulation bus sends"},
    {"main_on", "MAIN OUTPUT", "positions", 0, 1, {1}, "positions (0, silent; 1, on): the main output sounds"},
    {"a440_on", "A-440 TUNING TONE", "positions", 0, 1, {0},
     "the A-440 reference tone is on (1): a steady 440 Hz tone joins the main output whatever keys are down, for "
     "tuning the oscillators against; the manual puts it on a jack of its own, and this plug-in has the one output, "
     "so it is mixed into it"},
    {"phones", "PHONES LEVEL", "0 to 1", 0, 1, {0.5}, "the headphones' level"},
    {"mix_ext", "MIX EXTERNAL INPUT", "0 to 1", 0, 1, {0}, "the external input's share of the mix"},
    {"mix_ext_on", "MIX EXTERNAL INPUT ON", "positions", 0, 1, {0},
     "positions (0, out; 1, in): the external input is in the mix"},
    {"ext_patch", "HEADPHONES TO EXTERNAL INPUT CABLE", "positions", 0, 1, {1},
     "positions (0, open; 1, cable): a cable joins the rear headphones jack to the external input (one sample late)"},
    {"rear_view", "REAR PANEL SHOWN", "positions", 0, 1, {0},
     "positions (0, front; 1, rear): shows the rear panel, no effect on the sound"},
};

// Takes three of the numbered members, one for each oscillator: 4 x 3 = 12 rows, and 29 fixed ones
// make 41. The oscillator rows carry {n} inside their own keys because it does not always stand in
// the same place, as in "osc3_octave" and "mix_osc3_on", which one prefix for the section could
// not produce. Starting values go by position, so the list {2, 2, 1} for the range puts
// oscillators 1 and 2 at 16' and oscillator 3 at 32'.
const TableSection kZelto[] = {{std::span(kNumbered).first(3), kZeltoOscRows}, {{}, kZeltoFixedRows}};

// ---- Hollin ---------------------------------------------------------------------------------------

const TableRow kHollinOscRows[] = {
    {"osc{n}_freq", "OSC {n} FREQUENCY", "semitones", -24, 24, {0},
     "oscillator {n}'s pitch against the key, two octaves either way"},
    {"osc{n}_fine", "OSC {n} FINE", "cents", -100, 100, {0}, "oscillator {n}'s fine tune, up to a semitone either way"},
    {"osc{n}_saw", "OSC {n} SAW", "positions", 0, 1, {1, 0},
     "oscillator {n}'s sawtooth is in its wave (1) or out of it (0)"},
    {"osc{n}_pulse", "OSC {n} PULSE", "positions", 0, 1, {0},
     "oscillator {n}'s pulse is in its wave (1) or out of it (0)"},
    {"osc{n}_tri", "OSC {n} TRIANGLE", "positions", 0, 1, {0},
     "oscillator {n}'s triangle is in its wave (1) or out of it (0)"},
    {"osc{n}_pw", "OSC {n} PULSE WIDTH", "0 to 1", 0, 1, {0.5},
     "oscillator {n}'s pulse width, from a tenth to nine tenths of the cycle"},
    {"osc{n}_shape", "OSC {n} SHAPE", "0 to 1", 0, 1, {0},
     "oscillator {n}'s sawtooth bends toward a triangle as the shape rises (a saw at nothing, a triangle at one)"},
};

// The two filters share a foot of 20 Hz but not a top, so equal positions are different
// frequencies: at 0.5 the high-pass stands near 316 Hz (20 x 250^0.5) and the low-pass near 632 Hz
// (20 x 1000^0.5). The sync key is named after oscillator 2, but oscillator 2 is the master here
// and oscillator 1 is the one restarted. The voice starts plain: the low-pass is fully open,
// oscillator 2, sub and noise are at nothing, and the high-pass rests at its foot.
const TableRow kHollinFixedRows[] = {
    {"osc1_key", "OSC 1 KEYBOARD", "positions", 0, 1, {1},
     "positions (0, off; 1, on): oscillator 1 follows the keyboard, or sounds at middle C"},
    {"osc2_sync", "OSC 2 SYNC", "positions", 0, 1, {0},
     "positions (0, off; 1, on): oscillator 1 restarts each time oscillator 2 wraps (hard sync)"},
    {"mix_osc1", "MIX OSC 1", "0 to 1", 0, 1, {0.7}, "oscillator 1's share of the mix"},
    {"mix_osc2", "MIX OSC 2", "0 to 1", 0, 1, {0}, "oscillator 2's share of the mix"},
    {"mix_sub", "MIX SUB", "0 to 1", 0, 1, {0},
     "the sub-oscillator's share of the mix, a square an octave under oscillator 1"},
    {"noise_level", "NOISE LEVEL", "0 to 1", 0, 1, {0}, "the noise source's share of the mix"},
    {"mix_drive", "MIX DRIVE", "0 to 1", 0, 1, {0}, "how hard the mixer drives the filter, into a soft clip"},
    {"mix_ring", "RING MOD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): oscillator 1 times oscillator 2 in the mixer"},
    {"slop", "SLOP", "0 to 1", 0, 1, {0},
     "each voice's oscillators sit a little off pitch, a different amount a voice, up to fifteen cents at full"},
    {"hpf_cut", "HIGH-PASS CUTOFF", "0 to 1", 0, 1, {0},
     "the high-pass filter's cutoff, 20 Hz at nothing to 5 kHz at one, a constant ratio a step"},
    {"hpf_res", "HIGH-PASS RESONANCE", "0 to 1", 0, 1, {0}, "the high-pass filter's resonance"},
    {"hpf_env", "HIGH-PASS ENVELOPE", "0 to 1", 0, 1, {0}, "how far the filter envelope moves the high-pass cutoff"},
    {"hpf_key", "HIGH-PASS KEYBOARD", "0 to 1", 0, 1, {0}, "how far the high-pass cutoff follows the key"},
    {"cutoff", "LOW-PASS CUTOFF", "0 to 1", 0, 1, {1},
     "the low-pass cutoff, 20 Hz at nothing to 20 kHz at one, a constant ratio a step"},
    {"resonance", "LOW-PASS RESONANCE", "0 to 1", 0, 1, {0},
     "the low-pass resonance, short of self-oscillation at one"},
    {"env_mod", "LOW-PASS ENVELOPE", "0 to 1", 0, 1, {0}, "how far the filter envelope moves the low-pass cutoff"},
    {"filter_key_track", "LOW-PASS KEYBOARD", "0 to 1", 0, 1, {0},
     "how far the low-pass cutoff follows the key: an octave per octave at one"},
    {"pole4", "LOW-PASS FOUR POLE", "positions", 0, 1, {1},
     "positions (0, two poles; 1, four poles): the low-pass falls 12 dB or 24 dB an octave"},
    {"vcf_audio", "LOW-PASS AUDIO MOD", "0 to 1", 0, 1, {0},
     "how far oscillator 2 modulates the low-pass cutoff at audio rate"},
    {"pmod_fenv", "POLY MOD FILTER ENVELOPE", "0 to 1", 0, 1, {0},
     "how far the filter envelope moves oscillator 1's pitch (poly-mod)"},
    {"pmod_osc2", "POLY MOD OSC 2", "0 to 1", 0, 1, {0},
     "oscillator 2 modulates oscillator 1's pitch at audio rate (frequency modulation), up to an octave at full"},
};

// The AMP envelope's keys are the plain stage names, the FILTER envelope's add "envelope2_".
const GroupMember kHollinEnvelopes[] = {{"", "AMP"}, {"envelope2_", "FILTER"}};

// The underscore belongs to the member's key and not to the row, because the amplifier's key is
// empty: a row written "{key}_attack" would come out as "_attack" for it. As it stands the four
// rows give "attack" for the amplifier and "envelope2_attack" for the filter, labelled "AMP
// ENVELOPE ATTACK" and "FILTER ENVELOPE ATTACK". The pairs of starting values follow that order,
// so the sustain {0.8, 0.4} is 0.8 for loudness and 0.4 for the filter.
const TableRow kHollinEnvelopeRows[] = {
    {"{key}attack", "{LABEL} ENVELOPE ATTACK", "s", 0.001, 20, {0.005, 0.005}, "the envelope's time to full"},
    {"{key}decay", "{LABEL} ENVELOPE DECAY", "s", 0.001, 20, {0.3, 0.4},
     "the time the envelope takes to fall to its sustain"},
    {"{key}sustain", "{LABEL} ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.8, 0.4},
     "the level the envelope settles at while the key is held"},
    {"{key}release", "{LABEL} ENVELOPE RELEASE", "s", 0.001, 20, {0.3, 0.3},
     "the time the envelope takes to fall after the key goes up"},
};

// Two keys are easily confused: lfo_amount is the LFO's own depth, while lfo_depth is the
// modulation wheel that adds to it. The three effect type switches are not exclusive but ranked,
// phase over flange over chorus, so the chorus can stay on while a higher one is tried, and it
// returns when that one goes off. The effects are out of the path at first whatever their rows
// hold. The echo's 40 percent feedback makes repeats of 0.4, 0.16 and 0.064 of the first, 300 ms
// apart.
const TableRow kHollinAfterRows[] = {
    {"amp_velocity", "AMP VELOCITY", "0 to 1", 0, 1, {0}, "how far the key's velocity sets the loudness"},
    {"fenv_velocity", "FILTER VELOCITY", "0 to 1", 0, 1, {0},
     "how far the key's velocity sets the filter envelope's depth"},
    {"lfo_rate", "LFO RATE", "Hz", 0.05, 50, {5}, "the LFO's rate, in hertz"},
    {"lfo_amount", "LFO AMOUNT", "0 to 1", 0, 1, {0}, "the LFO's depth: how far it moves the pitch and the cutoff"},
    {"lfo_depth", "MODULATION WHEEL", "position", 0, 1, {0},
     "the modulation wheel's position: it adds to the LFO's amount"},
    {"lfo_shape", "LFO WAVE", "positions", 0, 4, {0},
     "positions (0, triangle; 1, sawtooth; 2, reverse sawtooth; 3, square; 4, sample and hold): the LFO's wave"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; it bends by the bend range"},
    {"bend_pitch_depth", "BEND RANGE", "semitones", 0, 12, {2}, "how far the pitch wheel at its end moves the pitch"},
    {"unison", "UNISON", "positions", 0, 1, {0}, "positions (0, off; 1, on): each oscillator doubled nine cents away"},
    {"fx_on", "EFFECTS ON", "positions", 0, 1, {0}, "positions (0, off; 1, on): the effects are in the path"},
    {"fx_chorus", "EFFECT CHORUS", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the modulated delay is a chorus (about 12 ms)"},
    {"fx_flange", "EFFECT FLANGE", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the modulated delay is a flange (about 2 ms fed back); the flange wins over the "
     "chorus"},
    {"fx_phase", "EFFECT PHASE", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the modulated delay is a notch sweep (about 1 ms fed back inverted); the phase wins "
     "over the flange"},
    {"fx_p1", "EFFECT PARAMETER 1", "0 to 1", 0, 1, {0.4}, "the modulated delay's rate"},
    {"fx_p2", "EFFECT PARAMETER 2", "0 to 1", 0, 1, {0.5}, "the modulated delay's depth"},
    {"fx_delay", "EFFECT DELAY", "0 to 1", 0, 1, {0}, "how much of a 300 ms echo (40% fed back) joins the voice"},
    {"fx_reverb", "EFFECT REVERB", "0 to 1", 0, 1, {0}, "how much reverb joins the voice"},
    {"fx_mix", "EFFECTS MIX", "0 to 1", 0, 1, {0.5}, "the effects' share of the output against the dry voice"},
};

// The fixed rows are split over two tables so that the envelopes can stand between them: a section
// is either repeated over members or not, and cannot switch half way. In order the sections give
// 14, 21, 8 and 18 rows, 61 in all. kHollinEnvelopes is passed whole because it lists exactly the
// two envelopes wanted, while the oscillators take the first two of the numbered members.
const TableSection kHollin[] = {{std::span(kNumbered).first(2), kHollinOscRows},
                                {{}, kHollinFixedRows},
                                {kHollinEnvelopes, kHollinEnvelopeRows},
                                {{}, kHollinAfterRows}};

// ---- The two-part voices --------------------------------------------------------------------------

const GroupMember kUpperLower[] = {{"upper", "UPPER"}, {"lower", "LOWER"}};
// The same two parts as kUpperLower in the opposite order. The order is not cosmetic, because
// starting values are matched to members by position: Tassik's cutoff {1200, 6000} means 1200 Hz
// for the lower sound and 6000 Hz for the upper. Swapping one array for the other would still
// compile and would quietly exchange the starting sounds of the two parts.
const GroupMember kLowerUpper[] = {{"lower", "LOWER"}, {"upper", "UPPER"}};

// Each row starts with the upper part's value, then the lower's, even where the two agree, as with
// {5.6, 5.6} for the LFO rate. The upper part starts at 8' with a cutoff of 1800 Hz, the lower at
// 16' with 700 Hz. The pulse widths stop at 0.05 and 0.95, and the LFO's swing of 0.45 at full
// depth fits that span exactly around a centred width: 0.5 - 0.45 = 0.05 and 0.5 + 0.45 = 0.95.
// The LFO shapes are switches and not a choice, so turning off the last one stops the modulation.
const TableRow kYavrikPartRows[] = {
    {"o1_octave", "OSC 1 OCTAVE", "positions", 0, 2, {1, 0},
     "positions (0, 16'; 1, 8'; 2, 4'): oscillator 1's octave, 8' sounding the note"},
    {"o1_pw", "OSC 1 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5, 0.5},
     "oscillator 1's pulse width, 0.05 to 0.95 of the cycle"},
    {"o1_saw", "OSC 1 SAW", "positions", 0, 1, {1, 1},
     "positions (0, out; 1, in): oscillator 1's saw is in the voice (saw and pulse sound together when both are in)"},
    {"o1_pulse", "OSC 1 PULSE", "positions", 0, 1, {1, 0},
     "positions (0, out; 1, in): oscillator 1's pulse is in the voice (saw and pulse sound together when both are in)"},
    {"o1_lfo", "OSC 1 LFO TO PULSE WIDTH", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): the LFO swings oscillator 1's pulse width (0.45 of the cycle either way at full "
     "depth)"},
    {"o2_octave", "OSC 2 OCTAVE", "positions", 0, 2, {1, 0},
     "positions (0, 16'; 1, 8'; 2, 4'): oscillator 2's octave, 8' sounding the note"},
    {"o2_detune", "OSC 2 DETUNE", "cents", -100, 100, {16, 6},
     "oscillator 2's detune against oscillator 1, a semitone either way (the drawing prints 100 cents)"},
    {"o2_pw", "OSC 2 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.36, 0.5},
     "oscillator 2's pulse width, 0.05 to 0.95 of the cycle"},
    {"o2_saw", "OSC 2 SAW", "positions", 0, 1, {1, 1},
     "positions (0, out; 1, in): oscillator 2's saw is in the voice (saw and pulse sound together when both are in)"},
    {"o2_pulse", "OSC 2 PULSE", "positions", 0, 1, {0, 0},
     "positions (0, out; 1, in): oscillator 2's pulse is in the voice (saw and pulse sound together when both are in)"},
    {"o2_sync", "OSC 2 SYNC", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): hard sync of oscillator 2 to oscillator 1"},
    {"o2_lfo", "OSC 2 LFO TO PITCH", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): the LFO moves oscillator 2's pitch (two semitones either way at full depth)"},
    {"lfo_rate", "LFO RATE", "Hz", 0.1, 40, {5.6, 5.6}, "the LFO's rate, in hertz"},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0.22, 0.22}, "the LFO's depth; the modulation lever adds to it"},
    {"lfo_sine", "LFO SINE", "positions", 0, 1, {1, 1},
     "positions (0, out; 1, in): the sine is in the LFO (the shapes in are averaged; none in is no modulation)"},
    {"lfo_square", "LFO SQUARE", "positions", 0, 1, {0, 0},
     "positions (0, out; 1, in): the square is in the LFO (the shapes in are averaged; none in is no modulation)"},
    {"lfo_sh", "LFO SAMPLE AND HOLD", "positions", 0, 1, {0, 0},
     "positions (0, out; 1, in): the sample-and-hold is in the LFO (the shapes in are averaged; none in is no "
     "modulation)"},
    {"vcf_cut", "FILTER CUTOFF", "Hz", 20, 20000, {1800, 700}, "the filter's cutoff, in hertz"},
    {"vcf_res", "FILTER RESONANCE", "0 to 1", 0, 1, {0.32, 0.25}, "the filter's resonance"},
    {"vcf_env", "FILTER ENVELOPE AMOUNT", "0 to 1", 0, 1, {0.62, 0.5},
     "how far the filter envelope moves the cutoff: five octaves at one"},
    {"vcf_kbd", "FILTER KEYBOARD", "0 to 1", 0, 1, {0.5, 0.5},
     "how far the cutoff follows the key: at one, an octave of cutoff per octave of pitch above or below middle C"},
    {"vcf_poles", "FILTER POLES", "positions", 0, 1, {1, 1},
     "positions (0, 2 pole; 1, 4 pole): the filter falls 12 dB or 24 dB an octave"},
    {"vcf_lfo", "FILTER LFO", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): the LFO moves the cutoff (two octaves either way at full depth)"},
    {"fenv_a", "FILTER ENVELOPE ATTACK", "s", 0.001, 20, {0.06, 0.005},
     "the filter envelope's attack, the time to full"},
    {"fenv_d", "FILTER ENVELOPE DECAY", "s", 0.001, 20, {0.5, 0.25},
     "the filter envelope's decay, the time to fall to the sustain"},
    {"fenv_s", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.4, 0.2},
     "the level the filter envelope settles at while the key is held"},
    {"fenv_r", "FILTER ENVELOPE RELEASE", "s", 0.001, 20, {0.3, 0.15},
     "the filter envelope's release, the time to fall after the key goes up"},
    {"aenv_a", "AMPLIFIER ENVELOPE ATTACK", "s", 0.001, 20, {0.09, 0.005},
     "the amplifier envelope's attack, the time to full"},
    {"aenv_d", "AMPLIFIER ENVELOPE DECAY", "s", 0.001, 20, {0.6, 0.3},
     "the amplifier envelope's decay, the time to fall to the sustain"},
    {"aenv_s", "AMPLIFIER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.74, 0.6},
     "the level the amplifier envelope settles at while the key is held"},
    {"aenv_r", "AMPLIFIER ENVELOPE RELEASE", "s", 0.001, 20, {0.4, 0.2},
     "the amplifier envelope's release, the time to fall after the key goes up"},
};

// One copy of these 11 rows serves both parts, so their keys carry no part prefix: it is "hold",
// not "upper.hold". The split point belongs to the upper part, so at 60 the key 60 plays the upper
// sound and 59 the lower, and the row matters only in the split mode. Glide needs both of its
// rows: the time starts at 0.12 s but the switch starts off. The volume starts at 0.6, a little
// above the unity point at one half.
const TableRow kYavrikInstrumentRows[] = {
    {"key_mode", "KEY MODE", "positions", 0, 2, {0},
     "positions (0, manual; 1, split; 2, double): the upper part on every voice; the lower part below the split point "
     "and the upper at and above it, four voices each; or both parts on every key, four keys at most"},
    {"split_point", "SPLIT POINT", "note", 36, 96, {60},
     "the key the split divides the keyboard at, a note number (36 to 96, C2 to C7)"},
    {"unison", "UNISON", "positions", 0, 1, {0},
     "positions (0, off; 1, on): every voice of the part stacked on the last key struck"},
    {"porta", "PORTAMENTO", "positions", 0, 1, {0}, "positions (0, off; 1, on): glide on"},
    {"glide_time", "GLIDE TIME", "s", 0, 5, {0.12},
     "the time a key's pitch takes to arrive from the key before it while the glide is on"},
    {"hold", "KEY HOLD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the keys stay down until the hold is let go"},
    {"bend", "PITCH LEVER", "position", -1, 1, {0},
     "the pitch lever's position, centre at nothing; it springs back to the centre"},
    {"mod", "MODULATION LEVER", "0 to 1", 0, 1, {0}, "the modulation lever's position: it adds to the LFO's depth"},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2}, "how far the pitch lever at its end moves the pitch"},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0}, "the whole instrument's tune, half a semitone either way"},
    {"volume", "OUTPUT VOLUME", "0 to 1", 0, 1, {0.6},
     "the output volume: at one half the gain is unity, at one it doubles (+6 dB, the top of the drawing's span) and "
     "at nothing the voices are silent"},
};

// The prefix ends in a dot, so the row "vcf_cut" becomes "upper.vcf_cut" and "lower.vcf_cut", and
// the text prefix names the part the control belongs to. The empty sixth field only holds the
// place of a text suffix, so that the stage-time sentence lands in the seventh. No keys are listed
// with that sentence: the only part rows in seconds are the envelope stages. The glide time, also
// in seconds, is in the other section, which has no such sentence. Rows: 31 x 2 + 11 = 73.
const TableSection kYavrik[] = {
    {kUpperLower, kYavrikPartRows, "{key}.", "{LABEL} ", "a control of the {key} part: ", {},
     {"the time the stage takes (1 ms to 20 s, the span the drawing prints; the least is the engine's, the drawing "
      "printing 0 ms)"}},
    {{}, kYavrikInstrumentRows}};

// Envelopes are assigned by selector rows: position 0 is envelope 1 and position 1 envelope 2. At
// first the filter takes envelope 2 while the amplifier and the pitch modulation take envelope 1,
// so editing env2 shapes the tone and not the loudness. Oscillator 2's low switch drops six
// octaves, a factor of 64, which turns 440 Hz into 6.875 Hz. With key follow at Full, a decay of
// 0.4 s becomes 0.1 s two octaves above middle C. The polarity texts use the typographic minus
// sign, so a search for a plain hyphen misses them.
const TableRow kDurvelPartRows[] = {
    {"lfo_rate", "LFO RATE", "Hz", 0.1, 40, {5, 5}, "the LFO's rate, in hertz"},
    {"lfo_delay", "LFO DELAY", "s", 0, 2, {0, 0}, "how long the LFO waits after a key before it fades in"},
    {"lfo_wave", "LFO WAVE", "positions", 0, 3, {0, 0},
     "positions (0, Triangle; 1, Saw; 2, Square; 3, Random): the LFO's wave, the random one a new level held each "
     "cycle"},
    {"lfo_trig", "LFO TRIGGER", "positions", 0, 1, {0, 0},
     "positions (0, Free; 1, Key): the LFO runs free, or is restarted with its delay by each key"},
    {"mod_lfo", "MOD LFO", "0 to 1", 0, 1, {0, 0},
     "how far the LFO moves the pitch of the oscillators the modulation reaches"},
    {"mod_env", "MOD ENVELOPE", "0 to 1", 0, 1, {0, 0},
     "how far the chosen envelope moves the pitch of the oscillators the modulation reaches"},
    {"mod_v1", "MOD TO OSC 1", "positions", 0, 1, {1, 1},
     "positions (0, off; 1, on): the modulation reaches oscillator 1's pitch"},
    {"mod_v2", "MOD TO OSC 2", "positions", 0, 1, {1, 1},
     "positions (0, off; 1, on): the modulation reaches oscillator 2's pitch"},
    {"mod_src", "MOD ENVELOPE SOURCE", "positions", 0, 1, {0, 0},
     "positions (0, E1; 1, E2): the envelope the modulation takes"},
    {"mod_pol", "MOD ENVELOPE POLARITY", "positions", 0, 1, {0, 0},
     "positions (0, +; 1, −): the modulation envelope raises or lowers the pitch"},
    {"v1_pw", "OSC 1 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5, 0.5},
     "oscillator 1's pulse width, 0.05 to 0.95 of the cycle"},
    {"v1_pwm", "OSC 1 PWM", "0 to 1", 0, 1, {0, 0}, "how far the chosen source swings oscillator 1's pulse width"},
    {"v1_xmod", "OSC 1 CROSS MOD", "0 to 1", 0, 1, {0, 0},
     "how far oscillator 2 modulates oscillator 1's pitch (cross modulation)"},
    {"v1_range", "OSC 1 RANGE", "positions", 0, 3, {1, 0},
     "positions (0, 16'; 1, 8'; 2, 4'; 3, 2'): oscillator 1's range, 8' sounding the note"},
    {"v1_wave", "OSC 1 WAVE", "positions", 0, 3, {1, 1},
     "positions (0, Triangle; 1, Saw; 2, Pulse; 3, Square): oscillator 1's wave, the pulse taking its width from the "
     "width control and the square half the cycle"},
    {"v1_pwsrc", "OSC 1 PW SOURCE", "positions", 0, 2, {0, 0},
     "positions (0, Man; 1, LFO; 2, Env): what swings oscillator 1's pulse width"},
    {"v2_pw", "OSC 2 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5, 0.5},
     "oscillator 2's pulse width, 0.05 to 0.95 of the cycle"},
    {"v2_pwm", "OSC 2 PWM", "0 to 1", 0, 1, {0, 0}, "how far the LFO swings oscillator 2's pulse width"},
    {"v2_fine", "OSC 2 FINE", "cents", -50, 50, {6, 0},
     "oscillator 2's fine tune against oscillator 1, half a semitone either way"},
    {"v2_range", "OSC 2 RANGE", "positions", 0, 3, {1, 0},
     "positions (0, 16'; 1, 8'; 2, 4'; 3, 2'): oscillator 2's range, 8' sounding the note"},
    {"v2_wave", "OSC 2 WAVE", "positions", 0, 3, {1, 3},
     "positions (0, Triangle; 1, Saw; 2, Pulse; 3, Square): oscillator 2's wave, the pulse taking its width from the "
     "width control and the square half the cycle"},
    {"v2_sync", "OSC 2 SYNC", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): hard sync to oscillator 1"},
    {"v2_key", "OSC 2 KEY", "positions", 0, 1, {1, 1},
     "positions (0, off; 1, on): oscillator 2 follows the keyboard, or sounds at middle C"},
    {"v2_low", "OSC 2 LOW", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): oscillator 2 drops six octaves to serve as a low-frequency oscillator"},
    {"mix_v1", "MIX OSC 1", "0 to 1", 0, 1, {0.8, 0.8}, "oscillator 1's share of the mix"},
    {"mix_v2", "MIX OSC 2", "0 to 1", 0, 1, {0.8, 0.6}, "oscillator 2's share of the mix"},
    {"mix_noise", "MIX NOISE", "0 to 1", 0, 1, {0, 0}, "the noise's share of the mix"},
    {"mix_color", "NOISE COLOUR", "positions", 0, 1, {0, 0},
     "positions (0, White; 1, Pink): the noise's colour, pink falling 3 dB an octave"},
    {"mix_drive", "MIXER DRIVE", "positions", 0, 1, {0, 0},
     "positions (0, Clean; 1, Drive): the mixer clean, or driven into a soft clip"},
    {"hpf_cut", "HIGH-PASS CUTOFF", "Hz", 20, 20000, {100, 100}, "the high-pass filter's cutoff, in hertz"},
    {"hpf_slope", "HIGH-PASS SLOPE", "positions", 0, 1, {1, 1},
     "positions (0, 6 dB; 1, 12 dB): the high-pass falls 6 dB or 12 dB an octave"},
    {"hpf_on", "HIGH-PASS ON", "positions", 0, 1, {0, 0}, "positions (0, off; 1, on): the high-pass is in the path"},
    {"vcf_cut", "LOW-PASS CUTOFF", "Hz", 20, 20000, {2500, 900}, "the low-pass filter's cutoff, in hertz"},
    {"vcf_res", "RESONANCE", "0 to 1", 0, 1, {0.15, 0.3}, "the low-pass filter's resonance"},
    {"vcf_env", "FILTER ENVELOPE", "0 to 1", 0, 1, {0.4, 0.5}, "how far the chosen envelope moves the cutoff"},
    {"vcf_key", "FILTER KEY FOLLOW", "0 to 1", 0, 1, {0.5, 0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
    {"vcf_lfo", "FILTER LFO", "0 to 1", 0, 1, {0, 0}, "how far the LFO moves the cutoff"},
    {"vcf_pole", "FILTER SLOPE", "positions", 0, 1, {1, 1},
     "positions (0, 12 dB; 1, 24 dB): the low-pass falls 12 dB or 24 dB an octave"},
    {"vcf_src", "FILTER ENVELOPE SOURCE", "positions", 0, 1, {1, 1},
     "positions (0, E1; 1, E2): the envelope the filter takes"},
    {"vcf_pol", "FILTER ENVELOPE POLARITY", "positions", 0, 1, {0, 0},
     "positions (0, +; 1, −): the filter envelope raises or lowers the cutoff"},
    {"vcf_reso", "RESONANCE LIMIT", "positions", 0, 1, {0, 0},
     "positions (0, Limit; 1, Free): the resonance held below self-oscillation, or free"},
    {"vca_level", "AMPLIFIER LEVEL", "0 to 1", 0, 1, {1, 1}, "the amplifier's level"},
    {"vca_lfo", "AMPLIFIER LFO", "0 to 1", 0, 1, {0, 0}, "how far the LFO moves the loudness"},
    {"vca_mode", "AMPLIFIER MODE", "positions", 0, 1, {0, 0},
     "positions (0, Env; 1, Gate): the amplifier follows the chosen envelope, or the gate alone"},
    {"vca_src", "AMPLIFIER ENVELOPE SOURCE", "positions", 0, 1, {0, 0},
     "positions (0, E1; 1, E2): the envelope the amplifier takes"},
    {"env1_a", "ENVELOPE 1 ATTACK", "s", 0.001, 10, {0.01, 0.005}, "envelope 1's attack, the time to full"},
    {"env1_d", "ENVELOPE 1 DECAY", "s", 0.001, 10, {0.4, 0.3}, "envelope 1's decay, the time to fall to the sustain"},
    {"env1_s", "ENVELOPE 1 SUSTAIN", "0 to 1", 0, 1, {0.6, 0.5},
     "the level envelope 1 settles at while the key is held"},
    {"env1_r", "ENVELOPE 1 RELEASE", "s", 0.001, 10, {0.5, 0.2},
     "envelope 1's release, the time to fall after the key goes up"},
    {"env1_pol", "ENVELOPE 1 POLARITY", "positions", 0, 1, {0, 0},
     "positions (0, +; 1, −): envelope 1 raises or lowers what it reaches"},
    {"env1_trig", "ENVELOPE 1 TRIGGER", "positions", 0, 1, {0, 0},
     "positions (0, Retrig; 1, Legato): in solo and unison a key over a held one strikes envelope 1 again, or moves "
     "the pitch alone"},
    {"env1_key", "ENVELOPE 1 KEY FOLLOW", "positions", 0, 2, {0, 0},
     "positions (0, Off; 1, Half; 2, Full): how far envelope 1's times follow the key, a time halving for each octave "
     "above middle C at Full"},
    {"env2_a", "ENVELOPE 2 ATTACK", "s", 0.001, 10, {0.02, 0.005}, "envelope 2's attack, the time to full"},
    {"env2_d", "ENVELOPE 2 DECAY", "s", 0.001, 10, {0.6, 0.25}, "envelope 2's decay, the time to fall to the sustain"},
    {"env2_s", "ENVELOPE 2 SUSTAIN", "0 to 1", 0, 1, {0.3, 0.2},
     "the level envelope 2 settles at while the key is held"},
    {"env2_r", "ENVELOPE 2 RELEASE", "s", 0.001, 10, {0.5, 0.2},
     "envelope 2's release, the time to fall after the key goes up"},
    {"env2_pol", "ENVELOPE 2 POLARITY", "positions", 0, 1, {0, 0},
     "positions (0, +; 1, −): envelope 2 raises or lowers what it reaches"},
    {"env2_trig", "ENVELOPE 2 TRIGGER", "positions", 0, 1, {0, 0},
     "positions (0, Retrig; 1, Legato): in solo and unison a key over a held one strikes envelope 2 again, or moves "
     "the pitch alone"},
    {"env2_key", "ENVELOPE 2 KEY FOLLOW", "positions", 0, 2, {0, 0},
     "positions (0, Off; 1, Half; 2, Full): how far envelope 2's times follow the key, a time halving for each octave "
     "above middle C at Full"},
};

// Some rows act only in one position of another: the note priority matters in Solo alone, the
// split point in Split alone, and the glide's time and legato switch only while glide_on is 1. The
// arpeggiator's step is derived from tempo and division: at 120 BPM a quarter note lasts 0.5 s, so
// the starting step of 1/16 lasts 0.125 s, 1/8 lasts 0.25 s and 1/32 lasts 0.0625 s. The range
// counts from zero, so position 2 spans three octaves.
const TableRow kDurvelInstrumentRows[] = {
    {"key_mode", "KEY MODE", "positions", 0, 2, {0},
     "positions (0, Whole; 1, Split; 2, Dual): the upper patch on every voice; the lower patch below the split point "
     "and the upper at and above it, four voices each; or both patches on every key, four keys at most"},
    {"split_point", "SPLIT POINT", "note", 36, 96, {60},
     "the key the split divides the keyboard at, a note number (36 to 96)"},
    {"voice_assign", "VOICE ASSIGN", "positions", 0, 3, {0},
     "positions (0, Poly 1; 1, Poly 2; 2, Unison; 3, Solo): each key takes the next voice; a key struck again takes "
     "its own voice back; every voice on the last key; or one voice, the key chosen by the priority"},
    {"assign_prio", "NOTE PRIORITY", "positions", 0, 2, {0},
     "positions (0, Last; 1, Low; 2, High): the key the solo voice plays"},
    {"glide_time", "GLIDE TIME", "s", 0, 4, {0.3},
     "the time a key's pitch takes to arrive from the key before it while the glide is on"},
    {"glide_on", "GLIDE ON", "positions", 0, 1, {0}, "positions (0, off; 1, on): glide on"},
    {"glide_legato", "GLIDE LEGATO", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the glide runs only between overlapping keys"},
    {"hold", "KEY HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): keys held until the hold is let go"},
    {"arp_on", "ARPEGGIATOR ON", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the arpeggiator plays the held keys one after another"},
    {"arp_latch", "ARPEGGIATOR LATCH", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the arpeggiator keeps playing after the keys are let go, until a new key is struck on "
     "silence"},
    {"arp_tempo", "ARPEGGIATOR TEMPO", "BPM", 40, 240, {120}, "the arpeggiator's tempo, in beats a minute"},
    {"arp_mode", "ARPEGGIATOR DIRECTION", "positions", 0, 3, {0},
     "positions (0, Up; 1, Down; 2, Up and down; 3, Random): the arpeggiator's order, the random one the engine's own "
     "order, which repeats exactly"},
    {"arp_rate", "ARPEGGIATOR STEP", "positions", 0, 2, {1},
     "positions (0, 1/8; 1, 1/16; 2, 1/32): a step of the arpeggiator against a quarter-note beat"},
    {"arp_range", "ARPEGGIATOR RANGE", "positions", 0, 2, {0},
     "positions (0, 1 octave; 1, 2 octaves; 2, 3 octaves): the octaves the arpeggiator spans"},
    {"bend_pitch_depth", "BENDER TO PITCH", "semitones", 0, 12, {2}, "how far the bender at its end moves the pitch"},
    {"bend_filter_depth", "BENDER TO CUTOFF", "0 to 1", 0, 1, {0}, "how far the bender at its end moves the cutoff"},
    {"bend", "BENDER", "position", -1, 1, {0},
     "the bender lever's position, centre at nothing; it moves the pitch and the cutoff by their depths and springs "
     "back to the centre"},
    {"tuning", "MASTER TUNE", "cents", -100, 100, {0}, "the whole instrument's tune, a semitone either way"},
    {"volume", "OUTPUT VOLUME", "0 to 1", 0, 1, {0.6},
     "the output volume: at one half the gain is unity, at one it doubles and at nothing the voices are silent"},
};

// The stage-time sentence is limited here to keys beginning with "env", because the part rows also
// hold lfo_delay in seconds, which is a wait of up to 2 s and not an envelope stage. Rows such as
// mod_env and vcf_env do not begin with "env" and are amounts in any case. A new stage row has to
// keep that beginning to be covered by the sentence. The patch rows give 59 x 2 = 118 and the
// shared ones 19, 137 in all.
const TableSection kDurvel[] = {
    {kUpperLower, kDurvelPartRows, "{key}.", "{LABEL} ", "a control of the {key} patch: ", {},
     {"the time the stage takes (1 ms to 10 s, the span the panel prints)", {"env"}}},
    {{}, kDurvelInstrumentRows}};

// Starting values are lower sound first, the reverse of Yavrik and Durvel. Each row ends with a
// lookup that says how its range relates to the manual; the stated kinds also name the manual's
// entry, and that string has to keep its exact spelling. The last number converts units: the
// manual's keyboard tracking in percent times 0.01 gives 1.5 for 150 percent, the row's upper
// limit. One entry may back several rows, as "modulation generator destinations" does for the
// three LFO switches. A row whose range is changed needs its lookup checked as well.
const TableRow kTassikPartRows[] = {
    {"a_wave", "OSC A WAVE", "positions", 0, 2, {1, 2},
     "positions (0, triangle; 1, saw; 2, square): oscillator A's wave, its square a pulse of the pulse-width control's "
     "width", {Lookup::kStudyOnly}},
    {"a_octave", "OSC A OCTAVE", "positions", 0, 2, {1, 2},
     "positions (0, 8'; 1, 4'; 2, 2'): 8' sounds the note, each step up doubles the pitch; the manual says the VCO's "
     "octave selector reads 16', 8' and 4' (page 2) while the study draws 8, 4 and 2: the engine follows the drawing",
     {Lookup::kStudyOnly}},
    {"a_tune", "OSC A TUNE", "cents", -100, 100, {0, 0},
     "oscillator A's tuning, a semitone either way", {Lookup::kStudyOnly}},
    {"a_fine", "OSC A FINE", "cents", -50, 50, {2, 0},
     "oscillator A's fine tune, half a semitone either way", {Lookup::kStudyOnly}},
    {"a_pw", "OSC A PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.45, 0.4},
     "oscillator A's pulse width, 0.05 to 0.95 of the cycle, heard on the square wave", {Lookup::kSpanNotStated}},
    {"a_pwm", "OSC A PULSE WIDTH MODULATION", "0 to 1", 0, 1, {0.3, 0.5},
     "how far the LFO swings oscillator A's pulse width, 0.45 of the cycle at one, whatever the LFO's destinations "
     "say; heard on the square wave only (the manual's PWM has a speed control of its own and lists its range among "
     "its unknowns, pages 2 and 21: the engine uses the LFO)", {Lookup::kSpanNotStated}},
    {"b_wave", "OSC B WAVE", "positions", 0, 2, {0, 1},
     "positions (0, triangle; 1, saw; 2, square): oscillator B's wave, its square a true square", {Lookup::kStudyOnly}},
    {"b_octave", "OSC B OCTAVE", "positions", 0, 2, {0, 1},
     "positions (0, 8'; 1, 4'; 2, 2'): 8' sounds the note, each step up doubles the pitch", {Lookup::kStudyOnly}},
    {"b_tune", "OSC B TUNE", "cents", -100, 100, {7, 0},
     "oscillator B's tuning, a semitone either way", {Lookup::kStudyOnly}},
    {"b_detune", "OSC B DETUNE", "cents", -50, 50, {0, 12},
     "oscillator B's detune against oscillator A, half a semitone either way", {Lookup::kStudyOnly}},
    {"b_sync", "OSC B SYNC", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, sync): oscillator B restarts with A", {Lookup::kStudyOnly}},
    {"mix_a", "MIX OSC A", "0 to 1", 0, 1, {0.8, 0.7}, "oscillator A's share of the mix", {Lookup::kStudyOnly}},
    {"mix_b", "MIX OSC B", "0 to 1", 0, 1, {0.62, 0.6}, "oscillator B's share of the mix", {Lookup::kStudyOnly}},
    {"mix_noise", "MIX NOISE", "0 to 1", 0, 1, {0.2, 0}, "the noise's share of the mix", {Lookup::kStudyOnly}},
    {"vca_level", "AMPLIFIER LEVEL", "0 to 1", 0, 1, {0.75, 0.7}, "the amplifier's level", {Lookup::kSpanNotStated}},
    {"vcf_cut", "FILTER CUTOFF", "Hz", 20, 20000, {1200, 6000},
     "the filter's cutoff, in hertz", {Lookup::kSpanNotStated}},
    {"vcf_res", "FILTER RESONANCE", "0 to 1", 0, 1, {0.55, 0.3}, "the filter's resonance", {Lookup::kSpanNotStated}},
    {"vcf_env", "FILTER ENVELOPE AMOUNT", "0 to 1", 0, 1, {0.4, 0.3},
     "how far the envelope moves the cutoff", {Lookup::kSpanNotStated}},
    {"vcf_kbd", "FILTER KEY TRACKING", "0 to 1.5", 0, 1.5, {0.5, 0.6},
     "how far the cutoff follows the key: at one, an octave of cutoff per octave of pitch above or below middle C; at "
     "1.5, the manual's 150 percent", {Lookup::kStatedSpan, "VCF keyboard tracking", {}, 0.01}},
    {"env_a", "ENVELOPE ATTACK", "s", 0.001, 2, {0.04, 0.005},
     "the envelope's attack, the time to full", {Lookup::kSpanNotStated}},
    {"env_d", "ENVELOPE DECAY", "s", 0.001, 2, {0.6, 0.3},
     "the envelope's decay, the time to fall to the sustain", {Lookup::kSpanNotStated}},
    {"env_s", "ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.6, 0.35},
     "the level the envelope settles at while the key is held", {Lookup::kSpanNotStated}},
    {"env_r", "ENVELOPE RELEASE", "s", 0.001, 2, {0.3, 0.25},
     "the envelope's release, the time to fall after the key goes up", {Lookup::kSpanNotStated}},
    {"lfo_wave", "LFO WAVE", "positions", 0, 3, {0, 0},
     "positions (0, triangle; 1, saw; 2, square; 3, random): the LFO's wave, the random one a new level each cycle",
     {Lookup::kStudyOnly}},
    {"lfo_rate", "LFO RATE", "Hz", 0.1, 30, {4, 5.5}, "the LFO's rate, in hertz", {Lookup::kSpanNotStated}},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0.35, 0.2},
     "the LFO's depth on the destinations switched on", {Lookup::kSpanNotStated}},
    {"sub", "SUB-OSCILLATOR", "positions", 0, 2, {0, 0},
     "positions (0, off; 1, one octave down; 2, two octaves down): a square below oscillator A",
     {Lookup::kStatedPositions, "suboscillator range"}},
    {"lfo_delay", "LFO DELAY", "s", 0, 10, {0, 0},
     "how long the LFO waits after a key before it fades in", {Lookup::kSpanNotStated}},
    {"mod_vco", "LFO TO PITCH", "positions", 0, 1, {1, 1},
     "positions (0, off; 1, on): the LFO moves the pitch of both oscillators (two semitones either way at full depth)",
     {Lookup::kStatedSwitch, "modulation generator destinations"}},
    {"mod_vcf", "LFO TO CUTOFF", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): the LFO moves the cutoff (two octaves at full depth)",
     {Lookup::kStatedSwitch, "modulation generator destinations"}},
    {"mod_vca", "LFO TO LOUDNESS", "positions", 0, 1, {0, 0},
     "positions (0, off; 1, on): the LFO dips the loudness (by half at full depth)",
     {Lookup::kStatedSwitch, "modulation generator destinations"}},
    {"vca_mode", "AMPLIFIER MODE", "positions", 0, 1, {0, 0},
     "positions (0, envelope; 1, gate): the amplifier follows the envelope, or the key's gate while the filter still "
     "follows the envelope", {Lookup::kStatedPositions, "VCA mode"}},
};

// Split and layer are two switches that combine, and both start on: with the split at 60, key 59
// sounds the lower sound with the upper laid over it at 0.6, and key 60 the upper. The bend range
// stops at 13 because the manual's 1300 cents times 0.01 is 13 semitones. The attenuator counts
// whole steps of 2 dB, -5 to 5, which makes 11 positions with zero and 10 dB either way; its
// lookup names two entries, the range and the step count, so both have to agree with the row.
const TableRow kTassikInstrumentRows[] = {
    {"split_on", "SPLIT", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the lower sound below the split point, the upper at and above", {Lookup::kStudyOnly}},
    {"layer_on", "LAYER", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the upper sound laid over the lower at the layer amount, below the split point only "
     "when the split is on", {Lookup::kStudyOnly}},
    {"split_point", "SPLIT POINT", "note", 36, 96, {60},
     "the key the split divides the keyboard at, a note number (36 to 96)", {Lookup::kStudyOnly}},
    {"layer_mix", "LAYER AMOUNT", "0 to 1", 0, 1, {0.6},
     "the level the upper sound is laid over the lower at", {Lookup::kStudyOnly}},
    {"glide_time", "PORTAMENTO TIME", "s", 0, 2, {0},
     "the time a key's pitch takes to arrive from the key before it", {Lookup::kStudyOnly}},
    {"bend_range", "BEND RANGE", "semitones", 0, 13, {2},
     "how far the pitch wheel at its end moves the pitch of every voice, in semitones; the manual states a bend "
     "sensitivity of at most 1300 cents", {Lookup::kStatedGreatest, "bend sensitivity", {}, 0.01}},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; it springs back to the centre", {Lookup::kSpanNotStated}},
    {"mod", "MODULATION WHEEL", "0 to 1", 0, 1, {0},
     "the modulation wheel's position: it adds to the LFO's depth", {Lookup::kSpanNotStated}},
    {"volume", "OUTPUT VOLUME", "0 to 1", 0, 1, {0.6},
     "the output volume: at one half the gain is unity, at one it doubles and at nothing the voices are silent",
     {Lookup::kSpanNotStated}},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0},
     "the whole instrument's tune, half a semitone either way", {Lookup::kStatedSymmetric, "tuning range", {}, 1}},
    {"attenuator", "ATTENUATOR", "steps", -5, 5, {0},
     "the VCA attenuator in steps of 2 dB, from -10 dB to +10 dB in the 11 steps the manual states, folded into the "
     "output volume; no control of the study draws it",
     {Lookup::kStatedSteps, "VCA attenuator range", "VCA attenuator step count"}},
    {"unison", "UNISON", "positions", 0, 1, {0},
     "positions (0, poly; 1, unison): every voice of the sound stacked on the last key struck",
     {Lookup::kStatedSwitch, "key assign mode"}},
    {"hold", "HOLD", "positions", 0, 1, {0},
     "positions (0, off; 1, hold): the keys stay down until the hold is let go",
     {Lookup::kStatedSwitch, "key assign mode"}},
    {"arp_on", "ARPEGGIATOR", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the arpeggiator plays the held keys one after another",
     {Lookup::kStatedPositions, "arpeggiator enable"}},
    {"arp_latch", "ARPEGGIATOR LATCH", "positions", 0, 1, {0},
     "positions (0, off; 1, latch): the arpeggiator keeps playing after the keys are let go",
     {Lookup::kStatedPositions, "arpeggiator latch"}},
    {"arp_mode", "ARPEGGIATOR MODE", "positions", 0, 2, {0},
     "positions (0, up; 1, down; 2, up and down): the arpeggiator's order",
     {Lookup::kStatedPositions, "arpeggiator mode"}},
    {"arp_range", "ARPEGGIATOR RANGE", "positions", 0, 2, {0},
     "positions (0, 1 octave; 1, 2 octaves; 2, full): the octaves the arpeggiator spans, full being three",
     {Lookup::kStatedPositions, "arpeggiator range"}},
    {"arp_speed", "ARPEGGIATOR SPEED", "Hz", 0.4, 40, {4},
     "the arpeggiator's speed, steps a second", {Lookup::kStatedSpan, "arpeggiator speed", {}, 1}},
    {"effect_mode", "EFFECT", "positions", 0, 3, {3},
     "positions (0, off; 1, chorus; 2, phase; 3, ensemble): the effect section's mode",
     {Lookup::kStatedPositions, "effect mode"}},
    {"effect_intensity", "EFFECT INTENSITY", "0 to 1", 0, 1, {0.5}, "the effect's intensity", {Lookup::kSpanNotStated}},
};

// Uses kLowerUpper to match the order in which the part rows list their starting values. The texts
// say "sound" where Yavrik says "part" and Durvel "patch", following the wording of each voice's
// own rows. The stage-time sentence is limited to keys beginning with "env", which leaves out
// lfo_delay, a row in seconds that runs to 10 s and would contradict the 1 ms to 2 s the sentence
// states. The rows come to 32 x 2 + 20 = 84.
const TableSection kTassik[] = {
    {kLowerUpper, kTassikPartRows, "{key}.", "{LABEL} ", "a control of the {key} sound: ", {},
     {"the time the stage takes (1 ms to 2 s, the span the study's panel prints)", {"env"}}},
    {{}, kTassikInstrumentRows}};

// ---- Belvo and Parsek -----------------------------------------------------------------------------

const TableRow kBelvoRows[] = {
    {"voice_mode", "VOICE MODE", "positions", 0, 2, {0},
     "positions (0, Poly; 1, Mono; 2, Unison): each key takes the next of eight voices; one voice, the key struck "
     "last; or every voice stacked on the last key, detuned by the unison detune"},
    {"uni_detune", "UNISON DETUNE", "0 to 1", 0, 1, {0.4}, "how far apart the stacked voices of the unison stand"},
    {"glide_time", "PORTAMENTO TIME", "s", 0, 0.6, {0.12},
     "the time a key's pitch takes to arrive from the key before it while the portamento is on"},
    {"glide_on", "PORTAMENTO ON", "positions", 0, 1, {0}, "positions (0, off; 1, on): portamento on"},
    {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): the keys stay down until the hold is let go"},
    {"osc1_wave", "OSC 1 WAVE", "positions", 0, 6, {0}, "oscillator 1's wave"},
    {"osc1_pw", "OSC 1 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5},
     "oscillator 1's pulse width, 0.05 to 0.95 of the cycle"},
    {"osc1_pwm", "OSC 1 PWM", "0 to 1", 0, 1, {0}, "how far the LFO swings oscillator 1's pulse width"},
    {"osc1_coarse", "OSC 1 COARSE", "semitones", -24, 24, {0},
     "oscillator 1's tune against the key, two octaves either way in semitones"},
    {"osc1_fine", "OSC 1 FINE", "cents", -50, 50, {4}, "oscillator 1's fine tune, half a semitone either way"},
    {"osc1_drift", "OSC 1 DRIFT", "0 to 1", 0, 1, {0.18},
     "how far oscillator 1 drifts off pitch, a little differently in every voice"},
    {"osc1_phase", "OSC 1 PHASE", "positions", 0, 1, {0},
     "positions (0, Free; 1, Reset): oscillator 1 runs free, or starts its cycle again at each key"},
    {"osc2_wave", "OSC 2 WAVE", "positions", 0, 6, {0}, "oscillator 2's wave"},
    {"osc2_pw", "OSC 2 PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5},
     "oscillator 2's pulse width, 0.05 to 0.95 of the cycle"},
    {"osc2_pwm", "OSC 2 PWM", "0 to 1", 0, 1, {0}, "how far the LFO swings oscillator 2's pulse width"},
    {"osc2_coarse", "OSC 2 COARSE", "semitones", -24, 24, {0},
     "oscillator 2's tune against the key, two octaves either way in semitones"},
    {"osc2_fine", "OSC 2 FINE", "cents", -50, 50, {-6}, "oscillator 2's fine tune, half a semitone either way"},
    {"osc2_modamt", "OSC 2 MOD AMOUNT", "0 to 1", 0, 1, {0.3},
     "how far oscillator 2 acts on oscillator 1 in the ring and FM modes"},
    {"osc2_mod", "OSC 2 MOD", "positions", 0, 3, {0},
     "positions (0, Off; 1, Sync; 2, Ring; 3, FM): oscillator 1 restarts with oscillator 2, is multiplied by it, or "
     "has its pitch moved by it"},
    {"saw_detune", "SAW STACK DETUNE", "0 to 1", 0, 1, {0.62}, "how far apart the seven saws of the saw stack stand"},
    {"saw_mix", "SAW STACK MIX", "0 to 1", 0, 1, {0.7}, "the side saws' share of the saw stack against the middle one"},
    {"saw_spread", "SAW STACK SPREAD", "0 to 1", 0, 1, {0.55},
     "how wide the saw stack spreads across the stereo field"},
    {"mix_osc1", "MIX OSC 1", "0 to 1", 0, 1, {0.85}, "oscillator 1's share of the mix"},
    {"mix_osc2", "MIX OSC 2", "0 to 1", 0, 1, {0.45}, "oscillator 2's share of the mix"},
    {"mix_noise", "MIX NOISE", "0 to 1", 0, 1, {0}, "the noise's share of the mix"},
    {"mix_feedback", "MIX FEEDBACK", "0 to 1", 0, 1, {0}, "how much of the filter's output is fed back into the mix"},
    {"mix_color", "NOISE COLOUR", "positions", 0, 1, {0}, "positions (0, White; 1, Pink): the noise's colour"},
    {"vcf_type", "FILTER TYPE", "positions", 0, 2, {0}, "positions (0, LPF; 1, HPF; 2, BPF): the filter's response"},
    {"vcf_slope", "FILTER SLOPE", "positions", 0, 1, {1}, "positions (0, 12 dB; 1, 24 dB): the filter's slope"},
    {"vcf_cut", "FILTER CUTOFF", "Hz", 20, 20000, {2400}, "the filter's cutoff, in hertz"},
    {"vcf_res", "FILTER RESONANCE", "0 to 1", 0, 1, {0.28}, "the filter's resonance"},
    {"vcf_env", "FILTER ENVELOPE", "-1 to 1", -1, 1, {0.5}, "how far the filter envelope moves the cutoff, either way"},
    {"vcf_key", "FILTER KEY FOLLOW", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
    {"vcf_lfo", "FILTER LFO", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves the cutoff, either way"},
    {"feg_a", "FILTER ENVELOPE ATTACK", "s", 0.001, 20, {0.004}, "the filter envelope's attack, the time to full"},
    {"feg_d", "FILTER ENVELOPE DECAY", "s", 0.001, 20, {0.35},
     "the filter envelope's decay, the time to fall to the sustain"},
    {"feg_s", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.25},
     "the level the filter envelope settles at while the key is held"},
    {"feg_r", "FILTER ENVELOPE RELEASE", "s", 0.001, 20, {0.4},
     "the filter envelope's release, the time to fall after the key goes up"},
    {"feg_vel", "FILTER ENVELOPE VELOCITY", "0 to 1", 0, 1, {0.5},
     "how far the key's velocity sets the filter envelope's depth"},
    {"feg_key", "FILTER ENVELOPE KEY FOLLOW", "0 to 1", 0, 1, {0},
     "how far the filter envelope's times follow the key"},
    {"aeg_a", "AMP ENVELOPE ATTACK", "s", 0.001, 20, {0.006}, "the amplifier envelope's attack, the time to full"},
    {"aeg_d", "AMP ENVELOPE DECAY", "s", 0.001, 20, {0.5},
     "the amplifier envelope's decay, the time to fall to the sustain"},
    {"aeg_s", "AMP ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.8},
     "the level the amplifier envelope settles at while the key is held"},
    {"aeg_r", "AMP ENVELOPE RELEASE", "s", 0.001, 20, {0.35},
     "the amplifier envelope's release, the time to fall after the key goes up"},
    {"aeg_level", "AMP LEVEL", "0 to 1", 0, 1, {0.85}, "the amplifier's level"},
    {"aeg_vel", "AMP ENVELOPE VELOCITY", "0 to 1", 0, 1, {0.4}, "how far the key's velocity sets the loudness"},
    {"lfo1_wave", "LFO 1 WAVE", "positions", 0, 4, {0},
     "positions (0, Tri; 1, Saw; 2, Sqr; 3, S&H; 4, Rnd): LFO 1's wave, S&H stepping to a new level each cycle and Rnd "
     "gliding to it"},
    {"lfo1_rate", "LFO 1 RATE", "Hz", 0.05, 50, {5.2}, "LFO 1's rate, in hertz (or the tempo's division when synced)"},
    {"lfo1_fade", "LFO 1 FADE", "s", 0, 20, {0.2}, "how long LFO 1 takes to fade in after a key"},
    {"lfo1_sync", "LFO 1 SYNC", "positions", 0, 1, {0},
     "positions (0, free; 1, tempo): LFO 1's rate follows the tempo by a division (the tempo is the host tempo "
     "control, the engine's own), or runs free"},
    {"lfo1_pitch", "LFO 1 TO PITCH", "-1 to 1", -1, 1, {0.08}, "how far LFO 1 moves the pitch, either way"},
    {"lfo1_filter", "LFO 1 TO FILTER", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves the cutoff, either way"},
    {"lfo1_amp", "LFO 1 TO AMP", "-1 to 1", -1, 1, {0}, "how far LFO 1 moves the loudness, either way"},
    {"lfo2_wave", "LFO 2 WAVE", "positions", 0, 4, {3},
     "positions (0, Tri; 1, Saw; 2, Sqr; 3, S&H; 4, Rnd): LFO 2's wave, S&H stepping to a new level each cycle and Rnd "
     "gliding to it"},
    {"lfo2_rate", "LFO 2 RATE", "Hz", 0.05, 50, {2}, "LFO 2's rate, in hertz (or the tempo's division when synced)"},
    {"lfo2_fade", "LFO 2 FADE", "s", 0, 20, {0}, "how long LFO 2 takes to fade in after a key"},
    {"lfo2_sync", "LFO 2 SYNC", "positions", 0, 1, {0},
     "positions (0, free; 1, tempo): LFO 2's rate follows the tempo by a division (the tempo is the host tempo "
     "control, the engine's own), or runs free"},
    {"lfo2_pitch", "LFO 2 TO PITCH", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves the pitch, either way"},
    {"lfo2_filter", "LFO 2 TO FILTER", "-1 to 1", -1, 1, {0.25}, "how far LFO 2 moves the cutoff, either way"},
    {"lfo2_amp", "LFO 2 TO AMP", "-1 to 1", -1, 1, {0}, "how far LFO 2 moves the loudness, either way"},
    {"fx_chorus_on", "CHORUS ON", "positions", 0, 1, {1}, "positions (0, off; 1, on): the chorus is in the path"},
    {"fx_chorus_rate", "CHORUS RATE", "Hz", 0.1, 4.1, {1.5}, "the chorus's rate, in hertz"},
    {"fx_chorus_depth", "CHORUS DEPTH", "0 to 1", 0, 1, {0.5}, "the chorus's depth"},
    {"fx_chorus_mix", "CHORUS MIX", "0 to 1", 0, 1, {0.4}, "the chorus's share of the output"},
    {"fx_delay_on", "DELAY ON", "positions", 0, 1, {1}, "positions (0, off; 1, on): the delay is in the path"},
    {"fx_delay_sync", "DELAY SYNC", "positions", 0, 1, {1},
     "positions (0, free; 1, tempo): the delay time follows the tempo by a division, or runs free"},
    {"fx_delay_time", "DELAY TIME", "0 to 1", 0, 1, {0.4},
     "the delay's time, a share of its longest (or of the tempo's divisions when synced)"},
    {"fx_delay_fb", "DELAY FEEDBACK", "0 to 1", 0, 0.95, {0.38},
     "how much of the delay's output is fed back, short of running away"},
    {"fx_delay_mix", "DELAY MIX", "0 to 1", 0, 1, {0.28}, "the delay's share of the output"},
    {"fx_reverb_on", "REVERB ON", "positions", 0, 1, {1}, "positions (0, off; 1, on): the reverb is in the path"},
    {"fx_reverb_size", "REVERB SIZE", "0 to 1", 0, 1, {0.6}, "the reverb's room size"},
    {"fx_reverb_damp", "REVERB DAMPING", "0 to 1", 0, 1, {0.5}, "how fast the reverb's high end dies away"},
    {"fx_reverb_mix", "REVERB MIX", "0 to 1", 0, 1, {0.22}, "the reverb's share of the output"},
    {"gate_mode", "GATE MODE", "positions", 0, 1, {0},
     "positions (0, Gate; 1, Arp): the pattern chops the sound that plays, or plays the held keys one to a step"},
    {"gate_run", "GATE RUN", "positions", 0, 1, {0}, "positions (0, off; 1, on): the gate's pattern runs"},
    {"gate_latch", "GATE LATCH", "positions", 0, 1, {0},
     "the keys stay down when they are let go (1), so the pattern goes on, until a new key is struck on silence"},
    {"gate_rate", "GATE RATE", "positions", 0, 5, {4},
     "positions (0, 1/1; 1, 1/2; 2, 1/4; 3, 1/8; 4, 1/16; 5, 1/32): a step of the pattern against the bar of four "
     "beats"},
    {"gate_depth", "GATE DEPTH", "0 to 1", 0, 1, {0.9}, "how far a closed step chops the sound: at one it is silent"},
    {"gate_swing", "GATE SWING", "0 to 1", 0.5, 0.75, {0.5},
     "the pattern's swing: the off-beat steps fall late in their pair, from 50% (straight) to 75%"},
    {"host_tempo", "HOST TEMPO", "BPM", 40, 240, {138},
     "the tempo the synced LFOs, the delay and the gate follow when no host keeps time, in beats a minute"},
    {"bend", "BENDER", "position", -1, 1, {0},
     "the bender's position, centre at nothing; it springs back to the centre"},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2}, "how far the bender at its end moves the pitch"},
    {"ribbon", "RIBBON", "0 to 1", 0, 1, {0}, "the ribbon's position"},
    {"beam", "BEAM", "0 to 1", 0, 1, {0}, "the beam's position: how close the hand is to it"},
    {"beam_dest", "BEAM DESTINATION", "positions", 0, 2, {0},
     "positions (0, Pitch; 1, Cutoff; 2, LFO): what the beam moves"},
    {"kb_octave", "KEYBOARD OCTAVE", "positions", 0, 4, {2},
     "positions (0, -2; 1, -1; 2, 0; 3, +1; 4, +2): the keyboard's octave shift"},
};

// The sixteen values are steps 1 to 16 in order, so the list is the starting pattern itself:
// accents on steps 1, 5, 9 and 13, closed steps at 3, 8 and 11, and ties at 6 and 15. At the
// starting gate rate of 1/16 the pattern fills one bar of four beats; at 138 BPM a step lasts
// about 0.109 s. The list has to keep one value for each member the section takes.
const TableRow kBelvoGateStepRows[] = {
    {"gate_step_{n}", "GATE STEP {n}", "positions", 0, 3, {2, 1, 0, 1, 2, 3, 1, 0, 2, 1, 0, 1, 2, 1, 3, 1},
     "step {n} of the gate's pattern, positions (0, Off; 1, On; 2, Accent; 3, Tie): a closed step, an open one, an "
     "open one a good deal louder, an open one that runs on into the next"},
};
// Matched to the step rows by number: the zeros at 3, 8 and 11 fall on the steps that start
// closed. The two rows act together, so opening step 3 by its position alone still leaves it at
// level 0, and the level has to be raised too before the step is heard. When the starting pattern
// is changed, both lists have to be changed at the same places.
const TableRow kBelvoGateLevelRows[] = {
    {"gate_level_{n}", "GATE LEVEL {n}", "0 to 1", 0, 1,
     {1, 0.7, 0, 0.8, 1, 0.9, 0.7, 0, 1, 0.7, 0, 0.8, 1, 0.75, 0.9, 0.7},
     "step {n}'s level in the gate's pattern: the loudness of the step when it is open"},
};

// The first section has no members and adds nothing to keys, labels or texts, so four empty fields
// stand between its rows and the stage-time sentence. That sentence is limited to "feg_" and
// "aeg_" because glide_time and the two LFO fades are also in seconds without being envelope
// stages. The gate's steps and levels are two sections, so the sixteen steps stay together ahead
// of the sixteen levels. Both take 16 of the numbered members: 86 + 16 + 16 = 118 rows.
const TableSection kBelvo[] = {
    {{}, kBelvoRows, {}, {}, {}, {}, {"the time the stage takes (1 ms to 20 s, the span the drawing prints)", {"feg_", "aeg_"}}},
    {std::span(kNumbered).first(16), kBelvoGateStepRows},
    {std::span(kNumbered).first(16), kBelvoGateLevelRows}};

// Several habits of the other voices do not carry over. Sync runs from A to B, so B is the one
// restarted. The two filter keyboard switches do not add up as Zelto's do: half and full together
// are still one octave per octave. Both modulation buses start with destinations on but nothing to
// send: the poly-mod reaches the filter with its two source amounts at 0, and the wheel-mod
// reaches both pitches with the LFO's initial amount and the wheel at 0. Turning release_on off
// replaces the release time with five milliseconds and leaves the stored value alone.
const TableRow kParsekRows[] = {
    {"a_freq", "OSC A FREQUENCY", "semitones", -24, 24, {0},
     "oscillator A's tune against the key, two octaves either way in semitones"},
    {"a_pw", "OSC A PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.42},
     "oscillator A's pulse width, 0.05 to 0.95 of the cycle"},
    {"a_saw", "OSC A SAW", "positions", 0, 1, {1},
     "positions (0, out; 1, in): oscillator A's saw is in (the waves in sound together)"},
    {"a_tri", "OSC A TRIANGLE", "positions", 0, 1, {0},
     "positions (0, out; 1, in): oscillator A's triangle is in (the waves in sound together)"},
    {"a_pulse", "OSC A PULSE", "positions", 0, 1, {1},
     "positions (0, out; 1, in): oscillator A's pulse is in (the waves in sound together)"},
    {"sync", "OSC B SYNC TO A", "positions", 0, 1, {0},
     "positions (0, off; 1, on): oscillator B restarts each time oscillator A does (A the master)"},
    {"b_freq", "OSC B FREQUENCY", "semitones", -24, 24, {0},
     "oscillator B's tune against the key, two octaves either way in semitones"},
    {"b_fine", "OSC B FINE", "cents", -50, 50, {0}, "oscillator B's fine tune, half a semitone either way"},
    {"b_pw", "OSC B PULSE WIDTH", "0 to 1", 0.05, 0.95, {0.5}, "oscillator B's pulse width, 0.05 to 0.95 of the cycle"},
    {"b_saw", "OSC B SAW", "positions", 0, 1, {1},
     "positions (0, out; 1, in): oscillator B's saw is in (the waves in sound together)"},
    {"b_tri", "OSC B TRIANGLE", "positions", 0, 1, {0},
     "positions (0, out; 1, in): oscillator B's triangle is in (the waves in sound together)"},
    {"b_pulse", "OSC B PULSE", "positions", 0, 1, {0},
     "positions (0, out; 1, in): oscillator B's pulse is in (the waves in sound together)"},
    {"b_lo", "OSC B LOW FREQUENCY", "positions", 0, 1, {0},
     "positions (0, off; 1, on): oscillator B drops six octaves and serves as a low-frequency source for the poly-mod"},
    {"b_kbd", "OSC B KEYBOARD", "positions", 0, 1, {1},
     "positions (0, off; 1, on): oscillator B follows the keyboard, or sounds at middle C"},
    {"mix_a", "MIX OSC A", "0 to 1", 0, 1, {0.82}, "oscillator A's share of the mix"},
    {"mix_b", "MIX OSC B", "0 to 1", 0, 1, {0.74}, "oscillator B's share of the mix"},
    {"noise_level", "MIX NOISE", "0 to 1", 0, 1, {0}, "the noise's share of the mix"},
    {"kbd_half", "FILTER KEYBOARD HALF", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the cutoff follows the keyboard by half an octave per octave (with both switches, "
     "still one octave)"},
    {"kbd_full", "FILTER KEYBOARD FULL", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the cutoff follows the keyboard by a whole octave per octave"},
    {"envelope2_attack", "FILTER ENVELOPE ATTACK", "s", 0.001, 20, {0.012},
     "the filter envelope's attack, the time to full"},
    {"envelope2_decay", "FILTER ENVELOPE DECAY", "s", 0.001, 20, {0.6},
     "the filter envelope's decay, the time to fall to the sustain"},
    {"envelope2_sustain", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.35},
     "the level the filter envelope settles at while the key is held"},
    {"envelope2_release", "FILTER ENVELOPE RELEASE", "s", 0.001, 20, {0.5},
     "the filter envelope's release, the time to fall after the key goes up"},
    {"attack", "AMPLIFIER ATTACK", "s", 0.001, 20, {0.02}, "the amplifier envelope's attack, the time to full"},
    {"decay", "AMPLIFIER DECAY", "s", 0.001, 20, {0.9},
     "the amplifier envelope's decay, the time to fall to the sustain"},
    {"sustain", "AMPLIFIER SUSTAIN", "0 to 1", 0, 1, {0.72},
     "the level the amplifier envelope settles at while the key is held"},
    {"release", "AMPLIFIER RELEASE", "s", 0.001, 20, {0.45},
     "the amplifier envelope's release, the time to fall after the key goes up"},
    {"release_on", "AMPLIFIER RELEASE ON", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the amplifier takes its release time, or cuts off in five milliseconds"},
    {"lfo_rate", "LFO RATE", "Hz", 0.1, 50, {5.1}, "the LFO's rate, in hertz"},
    {"lfo_init", "LFO INITIAL AMOUNT", "0 to 1", 0, 1, {0},
     "the LFO's initial amount on the wheel-mod bus, before the mod wheel adds to it"},
    {"lfo_shape", "LFO SHAPE", "positions", 0, 2, {0},
     "positions (0, triangle; 1, sawtooth; 2, square): the LFO's wave"},
    {"pmod_fenv", "POLY-MOD FILTER ENVELOPE", "0 to 1", 0, 1, {0},
     "how much of the filter envelope the poly-mod sends"},
    {"pmod_oscb", "POLY-MOD OSC B", "0 to 1", 0, 1, {0}, "how much of oscillator B the poly-mod sends"},
    {"pmod_freqa", "POLY-MOD TO FREQ A", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the poly-mod reaches A's pitch"},
    {"pmod_freqb", "POLY-MOD TO FREQ B", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the poly-mod reaches B's pitch"},
    {"pmod_pwa", "POLY-MOD TO PW A", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the poly-mod reaches A's pulse width"},
    {"pmod_pwb", "POLY-MOD TO PW B", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the poly-mod reaches B's pulse width"},
    {"pmod_filt", "POLY-MOD TO FILTER", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the poly-mod reaches the cutoff"},
    {"wmod_mix", "WHEEL-MOD SOURCE", "0 to 1", 0, 1, {0},
     "the wheel-mod bus's source: the LFO at nothing, the noise at one"},
    {"wmod_freqa", "WHEEL-MOD TO FREQ A", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the wheel-mod bus reaches A's pitch (two semitones either way at full)"},
    {"wmod_freqb", "WHEEL-MOD TO FREQ B", "positions", 0, 1, {1},
     "positions (0, off; 1, on): the wheel-mod bus reaches B's pitch (two semitones either way at full)"},
    {"wmod_pwa", "WHEEL-MOD TO PW A", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the wheel-mod bus reaches A's pulse width"},
    {"wmod_pwb", "WHEEL-MOD TO PW B", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the wheel-mod bus reaches B's pulse width"},
    {"wmod_filt", "WHEEL-MOD TO FILTER", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the wheel-mod bus reaches the cutoff (two octaves at full)"},
    {"mod_wheel", "MOD WHEEL", "position", 0, 1, {0},
     "the mod wheel's position: it scales what the wheel-mod bus sends, adding to the LFO's initial amount"},
    {"bend", "PITCH WHEEL", "position", -1, 1, {0},
     "the pitch wheel's position, centre at nothing; it springs back to the centre"},
    {"bend_pitch_depth", "BEND RANGE", "semitones", 0, 12, {2}, "how far the pitch wheel at its end moves the pitch"},
    {"glide", "GLIDE TIME", "s", 0.001, 5, {0.04}, "the time a key's pitch takes to arrive from the key before it"},
    {"unison", "UNISON", "positions", 0, 1, {0},
     "positions (0, off; 1, on): every voice stacked on the last key, a few cents apart"},
    {"tuning", "MASTER TUNE", "cents", -50, 50, {0}, "the whole instrument's tune, half a semitone either way"},
};

// A single section of 50 rows with no members, so the keys and labels are used as written and a
// placeholder in a row here would have no member to fill it. Oscillators A and B are written out
// one by one because they do not share one set of rows: only B has the fine tune, the
// low-frequency switch and the keyboard switch.
const TableSection kParsek[] = {{{}, kParsekRows}};

// ---- Nalvi and Fyrnel -----------------------------------------------------------------------------

const TableRow kNalviFirstRows[] = {
    {"volume", "MASTER VOLUME", "0 to 1", 0, 1, {0.8}, "the output volume, a share of full"},
    {"tuning", "MASTER TUNE", "cents", -70, 70, {0}, "the whole instrument's tune, in cents"},
    {"key_mode", "KEY MODE", "positions", 0, 2, {1},
     "positions (0, whole; 1, split; 2, double): each key takes the next of eight voices, the two groups alternately; "
     "below the split point the lower group and at or above it the upper, four voices each; or each key takes a "
     "voice of both groups, four keys at most"},
    {"split_point", "SPLIT POINT", "note", 36, 96, {60},
     "the key the split divides the keyboard at, a note number (36 to 96)"},
    {"glide_time", "GLIDE TIME", "s", 0, 2, {0}, "the time a key's pitch takes to arrive from the key before it"},
    {"bend", "BENDER", "position", -1, 1, {0},
     "the bender's position, centre at nothing; it springs back to the centre"},
    {"bend_range", "BEND RANGE", "semitones", 0, 12, {2}, "how far the bender at its end moves the pitch"},
    {"kb_octave", "KEYBOARD OCTAVE", "positions", 0, 2, {1},
     "positions (0, -1; 1, 0; 2, +1): the keyboard's octave shift"},
    {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): the keys stay down until the hold is let go"},
    {"width", "STEREO WIDTH", "0 to 1", 0, 1, {0.5}, "how wide the two groups stand in the stereo field"},
    {"detune", "DETUNE", "positions", 0, 3, {0},
     "positions (0, off; 1, light; 2, medium; 3, wide): the detune circuit lowers the upper group's clock by thinning "
     "out its pulses (two control bits, p.18), 0, 7, 14 or 28 cents; the manual states the circuit and its two bits "
     "and not the amount of a step, which is the engine's own"},
    {"mg_rate", "MODULATION RATE", "Hz", 0.1, 20, {5}, "the modulation generator's rate, in hertz"},
    {"mg_dco", "MODULATION TO PITCH", "steps", 0, 15, {0},
     "steps 0 to 15: how far the modulation generator moves the pitch, a semitone either way at fifteen"},
    {"mg_vcf", "MODULATION TO FILTER", "steps", 0, 15, {0},
     "steps 0 to 15: how far the modulation generator moves the cutoff, two octaves at fifteen"},
    {"chorus_on", "CHORUS ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the chorus is in the path"},
    {"chorus_rate", "CHORUS RATE", "Hz", 0.1, 5, {0.8}, "the chorus's rate, in hertz"},
    {"chorus_depth", "CHORUS DEPTH", "0 to 1", 0, 1, {0.5}, "the chorus's depth"},
    {"noise_level", "NOISE LEVEL", "0 to 1", 0, 1, {0}, "the noise's share of the mix"},
    {"dco1_octave", "DCO 1 OCTAVE", "positions", 0, 3, {1},
     "positions (0, down; 1, as struck; 2, up; 3, two up): the lower group's four feet together, an octave below the "
     "key, as struck, an octave above or two octaves above"},
    {"dco1_wave", "DCO 1 WAVE", "positions", 0, 1, {0},
     "positions (0, addition; 1, division): the lower group's feet summed 1:1:1:1, or weighted 1 : 1/2 : 1/4 : 1/8"},
    {"dco1_level", "DCO 1 LEVEL", "0 to 1", 0, 1, {0.8}, "the lower group's oscillator level"},
    {"dco2_octave", "DCO 2 OCTAVE", "positions", 0, 3, {1},
     "positions (0, down; 1, as struck; 2, up; 3, two up): the upper group's four feet together, an octave below the "
     "key, as struck, an octave above or two octaves above"},
    {"dco2_wave", "DCO 2 WAVE", "positions", 0, 1, {0},
     "positions (0, addition; 1, division): the upper group's feet summed 1:1:1:1, or weighted 1 : 1/2 : 1/4 : 1/8"},
    {"dco2_level", "DCO 2 LEVEL", "0 to 1", 0, 1, {0.8}, "the upper group's oscillator level"},
};

// The three envelope generators and what each serves.
const GroupMember kNalviGenerators[] = {
    {"", "", "the lower group's amplitude (the engine's reading: the model says the three envelopes serve the "
             "oscillators, the filter and the noise, and the IR joins only an input to DEG1)"},
    {"", "", "the upper group's amplitude (the engine's reading: the model says the three envelopes serve the "
             "oscillators, the filter and the noise, and the IR joins only an input to DEG2)"},
    {"", "", "the filter's cutoff, by the EG intensity (the net the IR draws from DEG3 to the CV circuit and the "
             "filter's log input, p.18)"},
};

const TableRow kNalviStageRows[] = {
    {"attack", "ATTACK", "s", 0.001, 10, {0.01}, "the attack stage, the time to rise to full"},
    {"decay", "DECAY", "s", 0.001, 10, {0.4}, "the decay stage, the time to fall from full to the breakpoint"},
    {"break", "BREAKPOINT", "0 to 1", 0, 1, {0},
     "the breakpoint stage, the level the decay falls to, as a fraction of the way from the sustain up to the peak: at "
     "nothing it is the sustain, so the envelope is an ADSR"},
    {"slope", "SLOPE", "s", 0.001, 10, {0.3}, "the slope stage, the time to fall from the breakpoint to the sustain"},
    {"sustain", "SUSTAIN", "0 to 1", 0, 1, {0.7}, "the sustain stage, the level held while the key is down"},
    {"release", "RELEASE", "s", 0.001, 10, {0.3}, "the release stage, the time to fall after the key goes up"},
};

// The starting values leave the added stages without effect though they are switched in: reverb
// and delay are in the path at level 0, the EG intensity of 0 keeps DEG3 off the cutoff, and the
// cutoff stands at its top of 20 kHz. Raising one of those rows is enough to hear it, with no
// switch to find first. The cutoff is in hertz here, while Hollin and Fyrnel use the same key for
// a position from 0 to 1, so a value cannot be carried from one voice to another by key alone.
// Feedback stops at 0.95, so each echo is weaker than the last.
const TableRow kNalviLastRows[] = {
    {"cutoff", "FILTER CUTOFF", "Hz", 20, 20000, {20000}, "the filter's cutoff, in hertz"},
    {"resonance", "FILTER RESONANCE", "0 to 1", 0, 1, {0}, "the filter's resonance"},
    {"eg_int", "EG INTENSITY", "0 to 1", 0, 1, {0}, "how far DEG3 moves the cutoff"},
    {"kbd_track", "KEYBOARD TRACK", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
    {"vcf_slope", "FILTER SLOPE", "positions", 0, 1, {1},
     "positions (0, -12 dB/oct; 1, -24 dB/oct): the filter's slope"},
    {"reverb_on", "REVERB ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the reverb is in the path"},
    {"reverb_level", "REVERB LEVEL", "0 to 1", 0, 1, {0}, "the reverb's level"},
    {"delay_on", "DELAY ON", "positions", 0, 1, {1}, "positions (0, out; 1, in): the delay is in the path"},
    {"delay_level", "DELAY LEVEL", "0 to 1", 0, 1, {0}, "the delay's level"},
    {"delay_time", "DELAY TIME", "s", 0.01, 1, {0.24}, "the delay's time, in seconds"},
    {"delay_feedback", "DELAY FEEDBACK", "0 to 0.95", 0, 0.95, {0.25}, "how much of the delay's output is fed back"},
    {"fx_mix", "EFFECT MIX", "0 to 1", 0, 1, {0.5}, "the effects' share of the output against the dry voice"},
};

// The generators have an empty key and label, so the prefixes are built from {n}: the row "attack"
// becomes "deg1_attack", labelled "DEG1 ATTACK". The finished text is put together from four
// pieces: "DEG1 serves", the member's text, the row's text and the closing note in the sixth
// field, which starts with its own semicolon. Since the number comes from the position, reordering
// kNalviGenerators would change which envelope is said to serve which group. The rows come to 24 +
// 6 x 3 + 12 = 54.
const TableSection kNalvi[] = {
    {{}, kNalviFirstRows},
    {kNalviGenerators, kNalviStageRows, "deg{n}_", "DEG{n} ", "DEG{n} serves {text}: ",
     "; the model names the stage (attack, decay, breakpoint, slope, sustain, release: pp.13, 29) and lists the time "
     "and level ranges among its unknowns"},
    {{}, kNalviLastRows}};

// Wave and table count from zero, so the starting positions 22 and 5 are wave 23 of table 6. The
// wave position is not limited to whole steps: a value of 22.5 blends waves 23 and 24. The cutoff
// is a position p on 20 x 800^p Hz, which gives about 566 Hz at 0.5 and 1.8 kHz at the starting
// 0.6732; a change to either end of the span would move that starting frequency. The LFO reaches
// two places by separate amounts, wave_lfo for the wave position and lfo_depth for the pitch.
const TableRow kFyrnelRows[] = {
    {"wave_pos", "WAVE", "positions", 0, 63, {22},
     "positions 0 to 63 select waves 1 to 64 of the table (a fraction between two waves blends them)"},
    {"table", "TABLE", "positions", 0, 31, {5}, "positions 0 to 31 select tables 1 to 32"},
    {"wave_env", "WAVE ENVELOPE AMOUNT", "-1 to 1", -1, 1, {0.45},
     "how far the wave envelope moves the wave position, either way"},
    {"wave_lfo", "WAVE LFO AMOUNT", "0 to 1", 0, 1, {0.22}, "how far the LFO moves the wave position"},
    {"detune", "DETUNE", "cents", -100, 100, {12},
     "the second oscillator's detune against the first, a semitone either way"},
    {"spread", "SPREAD", "0 to 1", 0, 1, {0.5},
     "how far apart the oscillators stand in the stereo field: at nothing all three are in the middle; at one the "
     "second is hard right and the third hard left, the first staying in the middle"},
    {"mix_dco1", "MIX DCO 1", "0 to 1", 0, 1, {0.8}, "the first oscillator's share of the mix"},
    {"mix_dco2", "MIX DCO 2", "0 to 1", 0, 1, {0.6}, "the second oscillator's share of the mix"},
    {"mix_dco3", "MIX DCO 3 (SUB)", "0 to 1", 0, 1, {0.38},
     "the third oscillator's share of the mix, an octave below the first"},
    {"noise_level", "MIX NOISE", "0 to 1", 0, 1, {0.06}, "the noise's share of the mix"},
    {"glide", "GLIDE TIME", "s", 0, 5, {0.07}, "the time a key's pitch takes to arrive from the key before it"},
    {"tuning", "MASTER TUNE", "cents", -100, 100, {0}, "the whole instrument's tune, a semitone either way"},
    {"cutoff", "CUTOFF", "0 to 1", 0, 1, {0.6732},
     "the low-pass's cutoff as a position along an exponential span of 20 Hz to 16 kHz (the engine's span, the manual "
     "stating none); 0.6732 is 1.8 kHz, the cutoff the panel is drawn at"},
    {"resonance", "RESONANCE", "0 to 1", 0, 1, {0.34}, "the low-pass's resonance"},
    {"filter_env", "FILTER ENVELOPE AMOUNT", "-1 to 1", -1, 1, {0.5},
     "how far the filter envelope moves the cutoff, either way"},
    {"filter_key", "KEY FOLLOW", "0 to 1", 0, 1, {0.5},
     "how far the cutoff follows the key: an octave per octave at one"},
    {"filter_drive", "DRIVE", "0 to 1", 0, 1, {0.18}, "how hard the filter is driven, into a soft clip"},
    {"filter_slope", "SLOPE", "positions", 0, 1, {1}, "positions (0, 12 dB; 1, 24 dB): the low-pass's slope"},
    {"envelope2_attack", "FILTER ENVELOPE ATTACK", "s", 0.001, 20, {0.05},
     "the filter envelope's attack, the time to full"},
    {"envelope2_decay", "FILTER ENVELOPE DECAY", "s", 0.001, 20, {0.7},
     "the filter envelope's decay, the time to fall to the sustain"},
    {"envelope2_sustain", "FILTER ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.35},
     "the level the filter envelope settles at while the key is held"},
    {"envelope2_release", "FILTER ENVELOPE RELEASE", "s", 0.001, 20, {0.9},
     "the filter envelope's release, the time to fall after the key goes up"},
    {"attack", "AMP ENVELOPE ATTACK", "s", 0.001, 20, {0.12}, "the amplifier envelope's attack, the time to full"},
    {"decay", "AMP ENVELOPE DECAY", "s", 0.001, 20, {0.5},
     "the amplifier envelope's decay, the time to fall to the sustain"},
    {"sustain", "AMP ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.7},
     "the level the amplifier envelope settles at while the key is held"},
    {"release", "AMP ENVELOPE RELEASE", "s", 0.001, 20, {0.9},
     "the amplifier envelope's release, the time to fall after the key goes up"},
    {"wenv_attack", "WAVE ENVELOPE ATTACK", "s", 0.001, 20, {0.35}, "the wave envelope's attack, the time to full"},
    {"wenv_decay", "WAVE ENVELOPE DECAY", "s", 0.001, 20, {0.8},
     "the wave envelope's decay, the time to fall to the sustain"},
    {"wenv_sustain", "WAVE ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.45},
     "the level the wave envelope settles at while the key is held"},
    {"wenv_release", "WAVE ENVELOPE RELEASE", "s", 0.001, 20, {1.2},
     "the wave envelope's release, the time to fall after the key goes up"},
    {"lfo_rate", "LFO RATE", "Hz", 0.05, 40, {4.1}, "the LFO's rate, in hertz"},
    {"lfo_depth", "LFO DEPTH", "0 to 1", 0, 1, {0.3}, "the LFO's depth on the pitch"},
    {"lfo_delay", "LFO DELAY", "s", 0, 5, {0.18}, "how long the LFO waits after a key before it fades in"},
    {"lfo_wave", "LFO SHAPE", "positions", 0, 3, {1},
     "positions (0, sine; 1, triangle; 2, saw; 3, sample and hold): the LFO's wave"},
    {"lfo_key", "LFO KEY RESTART", "positions", 0, 1, {1},
     "positions (0, free; 1, key): the LFO restarts at each key from one phase, or runs on from a fixed starting phase "
     "of its own"},
    {"volume", "VOLUME", "0 to 1", 0, 1, {0.74}, "the output volume, a share of full"},
    {"pan", "PAN", "position", -1, 1, {0}, "the output's place between left (-1) and right (+1)"},
};

// The filter and wave envelopes are picked by their prefixes, but the amplifier's stages have none
// and are named one by one. The list leaves out glide and lfo_delay, which are also in seconds.
// "sustain" is not in it because it is a level, and the sustain rows that do begin with
// "envelope2_" or "wenv_" are in the unit "0 to 1", not seconds. An envelope added under a new
// prefix has to be added to this list as well. The section holds 37 rows.
const TableSection kFyrnel[] = {
    {{}, kFyrnelRows, {}, {}, {}, {},
     {"the time the stage takes (1 ms to 20 s, the engine's own span)",
      {"envelope2_", "wenv_", "attack", "decay", "release"}}}};

// ---- Varnik, Hestel and Ovrisk --------------------------------------------------------------------

const TableRow kVarnikRows[] = {
    {"partial_sel", "PARTIAL SELECT", "positions", 0, 23, {6},
     "positions 0 to 23 select partials 1 to 24: the partial the editing keys change"},
    {"edit_page", "EDIT PAGE", "positions", 0, 2, {0},
     "positions (0, Level; 1, Phase; 2, Env): what the editing keys change"},
    {"edit_which", "PARTIALS EDITED", "positions", 0, 2, {2},
     "positions (0, Odd; 1, Even; 2, All): which partials a drawn change reaches"},
    {"tilt", "TILT", "%", -100, 100, {0},
     "the spectral tilt across the partials, in percent: each partial n is scaled by n to the power of the tilt "
     "over a hundred, so +100 lifts the upper partials 6 dB an octave and -100 lets them fall 6 dB an octave"},
    {"odd_even", "ODD/EVEN", "%", -100, 100, {0},
     "the balance of the odd and the even partials, in percent: -100 keeps the odd ones alone, +100 the even ones"},
    {"velocity_sens", "VELOCITY SENSITIVITY", "%", 0, 100, {50},
     "how much the key's velocity sets the level, in percent: at nothing every key sounds at full level"},
    {"pressure_sens", "PRESSURE SENSITIVITY", "%", 0, 100, {0},
     "how much key pressure brightens the tone, in percent"},
    {"pressure_in", "PRESSURE", "0 to 1", 0, 1, {0}, "the key pressure now, from nothing to full"},
    {"detune", "DETUNE", "cents", -100, 100, {0}, "the whole keyboard's tuning offset, in cents"},
    {"out_volume", "VOLUME", "dB", -60, 6, {0}, "the output level, in decibels"},
    {"out_pan", "PAN", "%", -100, 100, {0}, "the output's place between left (-100) and right (+100)"},
    {"seq_tempo", "SEQUENCE TEMPO", "BPM", 40, 240, {120}, "the sequencer's clock, in quarter notes a minute"},
    {"seq_click", "CLICK LEVEL", "%", 0, 100, {0},
     "the level of the click on every beat, in percent; at nothing the click is off"},
    {"seq_play", "PLAY", "positions", 0, 1, {0},
     "positions (0, Stopped; 1, Playing): the sequencer's clock runs and every track plays back"},
    {"seq_rec", "RECORD", "positions", 0, 1, {0},
     "positions (0, Off; 1, Armed): while the clock runs, the keys struck are recorded into the selected track "
     "as a new pass"},
    {"seq_dub", "DUB", "positions", 0, 1, {0},
     "positions (0, Replace; 1, Overdub): a new pass replaces the track's recording, or is laid over it"},
    {"seq_loop", "LOOP", "positions", 0, 1, {1},
     "positions (0, Once; 1, Loop): the clock wraps at the end of the sequence (1), or holds there until Return "
     "(0); the sequence is the last key let go rounded up to a whole bar, at least four bars"},
    {"seq_track", "TRACK", "positions", 0, 7, {0}, "positions 0 to 7 select tracks 1 to 8: the track a pass records into"},
    {"seq_return", "RETURN", "counts", 0, 9999, {0},
     "a key press counter: each change takes the clock back to the start of the sequence"},
    {"seq_undo", "UNDO", "counts", 0, 9999, {0},
     "a key press counter: each change takes back the selected track's last pass"},
    {"seq_merge", "MERGE", "counts", 0, 9999, {0},
     "a key press counter: each change joins the selected track's passes into one"},
    {"voices", "VOICES", "voices", 1, 8, {8}, "how many keys sound at once"},
    {"attack", "ENVELOPE ATTACK", "s", 0.001, 20, {0.012}, "the envelope's rise after a key, in seconds"},
    {"decay", "ENVELOPE DECAY", "s", 0.001, 20, {0.9}, "the envelope's fall to the sustain level, in seconds"},
    {"sustain", "ENVELOPE SUSTAIN", "0 to 1", 0, 1, {0.5}, "the level the envelope holds while the key is down"},
    {"release", "ENVELOPE RELEASE", "s", 0.001, 20, {0.35}, "the envelope's fall after the key is let go, in seconds"},
};

// Each list holds 24 values, one for each partial in order, and both have to stay that long.
// Partial {n} sounds at n times the note, so on a note of 440 Hz the 24th lies at 10560 Hz. The
// levels do not simply fall: partial 7 stands at 62 between neighbours of 24 and 14, and it is the
// one selected at first, since partial_sel counts from zero and starts at 6. The tilt works on top
// of these levels, and at +100 it doubles partial 2 and quadruples partial 4.
const TableRow kVarnikPartialRows[] = {
    {"partial_{n}", "PARTIAL {n} LEVEL", "%", 0, 100,
     {100, 71, 55, 38, 30, 24, 62, 14, 34, 9, 18, 6, 12, 4, 9, 3, 6, 2, 4, 1, 3, 1, 2, 1},
     "the level of the sine at {n} times the note's pitch, in percent: 100 is the loudest a partial goes"},
    {"phase_{n}", "PARTIAL {n} PHASE", "deg", 0, 360,
     {0, 90, 180, 45, 270, 135, 90, 0, 225, 315, 45, 180, 90, 0, 270, 135, 0, 90, 180, 45, 225, 0, 315, 90},
     "the phase of the sine at {n} times the note's pitch, in degrees of its own cycle, from the start of the note"},
};

// The one section that takes kNumbered whole, so the array's length of 24 is also this voice's
// number of partials. Lengthening the array for another voice would add partials here without
// starting values and beyond the reach of partial_sel, which ends at 23; a longer array would need
// first(24) in this place. The rows come to 26 + 24 x 2 = 74.
const TableSection kVarnik[] = {{{}, kVarnikRows}, {kNumbered, kVarnikPartialRows}};

// The voice counts from 1 to 12 as the pads are printed, unlike the zero-based position rows of
// other voices, so voice 1 is the first entry of kHestelSounds. Its upper limit has to follow that
// list if a sound is added or removed. A key that is no pad's note is measured from the chosen
// voice's root: seven semitones above the root plays the sound seven semitones up, and changing
// the voice changes the root along with the sound.
const TableRow kHestelRows[] = {
    {"out_level", "OUTPUT LEVEL", "0 to 1", 0, 1, {0.8},
     "the master output level of the summed voices, the drawing prints it in decibels, the engine takes a share of "
     "full"},
    {"voice", "VOICE", "voices", 1, 12, {1},
     "the voice the keyboard plays: a key that is no pad's note plays this voice, transposed from the voice's own note "
     "(its root key) by the distance between the keys, as a sampler's keyboard does; the drawing's voice selector, 01 "
     "to 12; it starts on the first pad, the bass"},
};

// The sampler's twelve sounds, in pad order.
const GroupMember kHestelSounds[] = {
    {"v01", "BASS"},     {"v02", "SNARE"},   {"v03", "TOM LO"},   {"v04", "TOM HI"},
    {"v05", "RIM"},      {"v06", "CLAP"},    {"v07", "COWBELL"},  {"v08", "HAT"},
    {"v09", "OPEN HAT"}, {"v10", "CONGA LO"}, {"v11", "CONGA HI"}, {"v12", "MARACAS"},
};

// Four rows repeated for the twelve sounds, with one starting value each, so every pad begins
// alike: read from the first frame, at the sample's own rate, with its whole tail. The start is in
// units and not in frames, and its top of 9999 is only half way through the sample, so about 5000
// begins a quarter of the way in whatever the sample's length. An octave of pitch either way means
// reading at twice or half the rate, which also shortens or lengthens the sound.
const TableRow kHestelSoundRows[] = {
    {"start", "START", "units", 0, 9999, {0},
     "where the read-out begins in the stored sample: nought is its first frame, 9999 half way through it (the "
     "drawing prints a start of 0000 to 9999)"},
    {"pitch", "PITCH", "semitones", -12, 12, {0},
     "the read-out rate against the sample's own, up to an octave either way, the span the drawing prints; the output "
     "filter follows it"},
    {"level", "LEVEL", "0 to 1", 0, 1, {0.8}, "the voice's share of full at the mix"},
    {"decay", "DECAY", "0 to 1", 0, 1, {1},
     "one plays the sample's own tail, less fades it out sooner, down to a short chop: the engine's own law"},
};

// The sound's key and label go in front of each row, so the fourth sound's pitch is "v04_pitch",
// labelled "TOM HI PITCH". The prefix is needed to keep the pads apart, since the rows alone would
// give twelve controls called "level". The rows come to 2 + 12 x 4 = 50, with the two shared ones
// first.
const TableSection kHestel[] = {{{}, kHestelRows}, {kHestelSounds, kHestelSoundRows, "{key}_", "{LABEL} "}};

// The envelope time is a position p on 2 ms x 2000^p, so the starting 0.54 is about 121 ms and one
// half about 89 ms; which stage it sets depends on the mode. Clear and undo look like switches but
// act on each change, from 0 to 1 and from 1 to 0 alike, so their value says nothing about the
// tape's state and writing the same value again does nothing. The rear panel silences this
// instrument, while the rows of the same key in Orlem and Zelto state that it has no effect on the
// sound.
const TableRow kOvriskRows[] = {
    {"shape", "SHAPE", "0 to 1", 0, 1, {0.5}, "the oscillator's shape, from one wave to the other"},
    {"filter", "FILTER", "0 to 1", 0, 1, {1}, "the output filter's cutoff, fully open at one"},
    {"env", "ENVELOPE TIME", "0 to 1", 0, 1, {0.54},
     "the envelope's time, 2 ms at nothing to 4 s at one, a constant ratio a step: the release after the key in "
     "the synth, tape and mixer modes, the whole decay of a hit in the drum mode"},
    {"mod", "MODULATION", "0 to 1", 0, 1, {0}, "the depth of the 5.5 Hz modulation"},
    {"tape_speed", "TAPE SPEED", "0 to 1", 0, 1, {0.5}, "the tape's speed, normal at one half"},
    {"fx", "EFFECT", "0 to 1", 0, 1, {0}, "the echo's share of the output"},
    {"mode", "MODE", "positions", 0, 3, {0},
     "positions (0, synth; 1, drum; 2, tape; 3, mixer): synth is the voice held by the key; drum is one hit a "
     "key, a pitch drop and noise by the shape, decaying over the envelope time; tape is the synth through a "
     "wow, a flutter and a soft saturation; mixer is the synth with the effect taken out"},
    {"oct_down", "OCTAVE DOWN", "positions", 0, 1, {0}, "positions (0, off; 1, on): the keys sound an octave down"},
    {"oct_up", "OCTAVE UP", "positions", 0, 1, {0}, "positions (0, off; 1, on): the keys sound an octave up"},
    {"hold", "HOLD", "positions", 0, 1, {0}, "positions (0, off; 1, on): the keys latch"},
    {"rec", "TAPE RECORD", "positions", 0, 1, {0},
     "positions (0, off; 1, on): what the instrument sounds is recorded onto the tape loop"},
    {"loop", "TAPE LOOP", "positions", 0, 1, {0}, "positions (0, off; 1, on): the tape loop plays"},
    {"shift", "SHIFT: TAPE REVERSE", "positions", 0, 1, {0}, "positions (0, off; 1, on): the tape runs backwards"},
    {"clear", "TAPE CLEAR", "positions", 0, 1, {0},
     "each change of this control wipes the tape and sets its length to four beats at the tempo now"},
    {"undo", "TAPE UNDO", "positions", 0, 1, {0},
     "each change of this control takes back the last recording, and a second change puts it back"},
    {"mic", "MIC KEY", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the input at the microphone's gain (6x) into a soft clip"},
    {"line", "LINE KEY", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the input at line level; the mic key wins when both are down"},
    {"ext_patch", "HEADPHONES TO INPUT CABLE", "positions", 0, 1, {1},
     "positions (0, off; 1, on): a cable joins the rear headphones jack to the input jack"},
    {"rear_view", "REAR PANEL SHOWN", "positions", 0, 1, {0},
     "positions (0, off; 1, on): the rear panel is shown, and the instrument makes no sound"},
};

// One section of 19 rows without members or prefixes. It needs no stage-time sentence, since the
// envelope's time is a position from 0 to 1 and its row gives the limits in its own text.
const TableSection kOvrisk[] = {{{}, kOvriskRows}};

}  // namespace

// Returns a view of a constant array, so nothing is copied and the span stays valid for the whole
// run; the other accessors below do the same. This one holds the 31 rows that come ahead of the
// matrix pins.
std::span<const TableSection> orlem_sections_before_pins() { return kOrlemBeforePins; }
// The second half of the Orlem order. Walking it straight after the first half, without the pins
// between, gives the right rows in a different sequence.
std::span<const TableSection> orlem_sections_after_pins() { return kOrlemAfterPins; }
std::span<const TableSection> morvah_sections() { return kMorvah; }
std::span<const TableSection> zelto_sections() { return kZelto; }
std::span<const TableSection> hollin_sections() { return kHollin; }
// Yields finished part keys such as "upper.o1_saw" once expanded; yavrik_part_rows gives the same
// rows before the part is put in front.
std::span<const TableSection> yavrik_sections() { return kYavrik; }
std::span<const TableSection> durvel_sections() { return kDurvel; }
std::span<const TableSection> tassik_sections() { return kTassik; }
// Covers the gate's steps and levels as well as the main rows, which belvo_rows alone does not.
std::span<const TableSection> belvo_sections() { return kBelvo; }
std::span<const TableSection> parsek_sections() { return kParsek; }
// The only route here to the generators' numbering and their texts, since those come from the
// section's patterns and not from the stage rows.
std::span<const TableSection> nalvi_sections() { return kNalvi; }
std::span<const TableSection> fyrnel_sections() { return kFyrnel; }
// Includes the 48 rows for partial levels and phases, which varnik_rows leaves out.
std::span<const TableSection> varnik_sections() { return kVarnik; }
std::span<const TableSection> hestel_sections() { return kHestel; }
std::span<const TableSection> ovrisk_sections() { return kOvrisk; }

// Rows as written, without the section's patterns: the first key is "o1_octave", with no part in
// front, and each row still holds two starting values, upper then lower. A caller that needs
// finished keys has to add the part itself or walk the sections.
std::span<const TableRow> yavrik_part_rows() { return kYavrikPartRows; }
// These keys are already complete, since the instrument section adds no prefix; they can be
// compared directly with a finished control's key.
std::span<const TableRow> yavrik_instrument_rows() { return kYavrikInstrumentRows; }
// The same bare form as Yavrik's part rows, with the upper patch's starting value first. The
// stage-time sentence belongs to the section and is not part of these texts.
std::span<const TableRow> durvel_part_rows() { return kDurvelPartRows; }
std::span<const TableRow> durvel_instrument_rows() { return kDurvelInstrumentRows; }
// Starting values are in the order lower, upper here, so code that handles the three two-part
// voices alike cannot take the first value as the upper part's for all of them. The rows also
// carry the lookups into the manual.
std::span<const TableRow> tassik_part_rows() { return kTassikPartRows; }
std::span<const TableRow> tassik_instrument_rows() { return kTassikInstrumentRows; }
// The 86 single rows only. The two gate rows are left out because they are still patterns in {n}
// and need the numbered members to become controls.
std::span<const TableRow> belvo_rows() { return kBelvoRows; }
// The voice's complete set of 50, because its one section neither repeats rows nor adds to them.
std::span<const TableRow> parsek_rows() { return kParsekRows; }
// The first 24 rows, which stand ahead of the envelope generators; nalvi_last_rows holds the 12
// that follow them.
std::span<const TableRow> nalvi_first_rows() { return kNalviFirstRows; }
// Bare stage keys such as "attack", one set for all three generators. They name no generator by
// themselves: the section's "deg{n}_" prefix does that, so a caller has to pair each row with a
// number from 1 to 3.
std::span<const TableRow> nalvi_stage_rows() { return kNalviStageRows; }
std::span<const TableRow> nalvi_last_rows() { return kNalviLastRows; }
// The 26 rows for the instrument as a whole, all with complete keys and one starting value each.
std::span<const TableRow> varnik_rows() { return kVarnikRows; }
// One set of four rows that stands for every pad; combined with hestel_sounds and an underscore
// they give the finished keys, as "v08" and "decay" give "v08_decay".
std::span<const TableRow> hestel_sound_rows() { return kHestelSoundRows; }
// In pad order, so the entry at index i is voice i + 1 of the voice selector: index 0 is the bass,
// voice 1. The key and the label both come from here, which keeps them in step with the section
// that uses the same array.
std::span<const GroupMember> hestel_sounds() { return kHestelSounds; }

// The span's length is the matrix's number of sources, 16, so a loop over the pins can take its
// bound from here and not repeat the number.
std::span<const std::string_view> orlem_sources() { return kOrlemSources; }
// Also 16 long. Since both lists have the same type and length, swapping them in a call compiles
// and would label the pins with the wrong side's names.
std::span<const std::string_view> orlem_destinations() { return kOrlemDestinations; }

}  // namespace vesk::engine
