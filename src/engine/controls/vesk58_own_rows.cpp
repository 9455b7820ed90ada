/*
 * Holds the hand-written rows of the control table as constant arrays, together with the name
 * lists for route sources and curves, and hands them out as spans or a reference. The arrays are
 * compile-time constants with static storage, so the mirror-row lookups can read them at any time
 * and views into them stay valid. Array order matters, since add_destinations lists part rows in
 * that order. In a selector row the unit is "positions", the maximum is the number of names less
 * one, and the help text repeats the names, so all of these must change together.
 */
#include "engine/controls/vesk58_own_rows.h"

namespace vesk::engine {
namespace {

using F = Vesk58Feature;

// Written for part A only: add_destinations makes the part B entry by replacing the first letter
// of the key and the part letter in the label, so keys must begin with "a_" and labels with "PART
// A ". It stops at the key a_lfo_amp. A row placed above that with a unit other than "positions"
// becomes a destination for both parts; one placed below does not. Filter types 0 to 2 must stay
// first, because a build without the filter_types feature keeps just those three. Only the four
// left and right offset rows name a feature here.
constexpr Vesk58Row kPartA[] = {
    {{"a_osc1_wave", "PART A OSC1 WAVE", "positions", 0, 6, 6,
      "positions (0, SAW; 1, PULSE; 2, SQUARE; 3, TRIANGLE; 4, SINE; 5, NOISE; 6, SUPERSAW); oscillator 1 of the "
      "part, seven waves in order"}},
    {{"a_osc1_coarse", "PART A OSC1 COARSE", "st", -24, 24, 0,
      "oscillator 1's pitch in whole semitones, two octaves either way"}},
    {{"a_osc1_fine", "PART A OSC1 FINE", "ct", -50, 50, 0, "oscillator 1's fine tuning in cents, up to a quarter tone either way"}},
    {{"a_osc1_pw", "PART A OSC1 PULSE WIDTH", "", 0.05, 0.95, 0.5,
      "the duty cycle of oscillator 1's pulse wave; 0.5 is square, the ends are thin"}},
    {{"a_osc1_ss_detune", "PART A SUPERSAW DETUNE", "", 0, 1, 0.4,
      "how far the twelve supersaw saws spread in pitch; at 0 they sum to the level of one saw"}},
    {{"a_osc1_ss_spread", "PART A SUPERSAW SPREAD", "", 0, 1, 0.7,
      "how widely the supersaw saws are panned across the stereo field"}},
    {{"a_osc2_wave", "PART A OSC2 WAVE", "positions", 0, 4, 0,
      "positions (0, SAW; 1, SQUARE; 2, TRIANGLE; 3, SINE; 4, NOISE); oscillator 2 of the part, five waves in "
      "order"}},
    {{"a_osc2_coarse", "PART A OSC2 COARSE", "st", -24, 24, 0,
      "oscillator 2's pitch in whole semitones, two octaves either way"}},
    {{"a_osc2_fine", "PART A OSC2 FINE", "ct", -50, 50, 6,
      "oscillator 2's fine tuning in cents; a few cents against oscillator 1 make the beat"}},
    {{"a_osc2_link", "PART A OSC2 LINK", "positions", 0, 3, 0,
      "positions (0, OFF; 1, SYNC; 2, RING; 3, FM); how oscillator 2 is tied to oscillator 1"}},
    {{"a_osc2_depth", "PART A OSC2 LINK DEPTH", "", 0, 1, 0.3,
      "how strongly the link acts: the sync sweep, the ring share or the FM index"}},
    {{"a_mix_osc1", "PART A OSC1 LEVEL", "", 0, 1, 0.8, "oscillator 1's level into the filter"}},
    {{"a_mix_osc2", "PART A OSC2 LEVEL", "", 0, 1, 0.5, "oscillator 2's level into the filter"}},
    {{"a_mix_noise", "PART A NOISE LEVEL", "", 0, 1, 0, "the white noise level into the filter"}},
    {{"a_f_type", "PART A FILTER TYPE", "positions", 0, 20, 0,
      "positions (0, LP; 1, BP; 2, HP; 3, Ladder; 4, Cascade; 5, Diode; 6, Sallen-Key; 7, Morph SVF; 8, OTA; "
      "9, Low-pass; 10, High-pass; 11, Band-pass; 12, Notch; 13, Peak; 14, All-pass; 15, Comb; 16, Formant; "
      "17, Phaser; 18, Flanger; 19, Drawn; 20, Resonator); the filter sections' response: the part's own three, "
      "then Helvix's eighteen filter types"}},
    {{"a_f_slope", "PART A FILTER SLOPE", "positions", 0, 1, 1,
      "positions (0, 2 POLE; 1, 4 POLE); the steepness of the part's own filter responses"}},
    {{"a_f_cutoff", "PART A CUTOFF", "Hz", 20, 20000, 2400, "the filter cutoff of both sections before the offsets"}},
    {{"a_f_res", "PART A RESONANCE", "", 0, 1, 0.2, "the filter resonance of both sections before the offsets"}},
    {{"a_f_env", "PART A FILTER ENV AMOUNT", "", -1, 1, 0.4,
      "how far the filter envelope moves the cutoff, upward or downward"}},
    {{"a_f_key", "PART A FILTER KEY TRACK", "", 0, 1, 0.5, "how much the cutoff follows the key played; 1 is one octave per octave"}},
    {{"a_f_l_cut", "PART A LEFT CUTOFF OFFSET", "oct", -2, 2, 0, "the left filter section's cutoff offset in octaves"}, F::Ears},
    {{"a_f_r_cut", "PART A RIGHT CUTOFF OFFSET", "oct", -2, 2, 0, "the right filter section's cutoff offset in octaves"}, F::Ears},
    {{"a_f_l_res", "PART A LEFT RESONANCE OFFSET", "", -0.5, 0.5, 0, "the left filter section's resonance offset"}, F::Ears},
    {{"a_f_r_res", "PART A RIGHT RESONANCE OFFSET", "", -0.5, 0.5, 0, "the right filter section's resonance offset"}, F::Ears},
    {{"a_fenv_a", "PART A FILTER ENV ATTACK", "s", 0.001, 10, 0.01, "the filter envelope's attack time"}},
    {{"a_fenv_d", "PART A FILTER ENV DECAY", "s", 0.001, 10, 0.4, "the filter envelope's decay time"}},
    {{"a_fenv_s", "PART A FILTER ENV SUSTAIN", "", 0, 1, 0.3, "the filter envelope's sustain level"}},
    {{"a_fenv_r", "PART A FILTER ENV RELEASE", "s", 0.001, 10, 0.3, "the filter envelope's release time"}},
    {{"a_aenv_a", "PART A AMP ENV ATTACK", "s", 0.001, 10, 0.01, "the amplifier envelope's attack time"}},
    {{"a_aenv_d", "PART A AMP ENV DECAY", "s", 0.001, 10, 0.4, "the amplifier envelope's decay time"}},
    {{"a_aenv_s", "PART A AMP ENV SUSTAIN", "", 0, 1, 0.6, "the amplifier envelope's sustain level"}},
    {{"a_aenv_r", "PART A AMP ENV RELEASE", "s", 0.001, 10, 0.3, "the amplifier envelope's release time"}},
    {{"a_lfo_rate", "PART A LFO RATE", "Hz", 0.05, 30, 5, "the part LFO's rate"}},
    {{"a_lfo_wave", "PART A LFO WAVE", "positions", 0, 4, 0,
      "positions (0, SINE; 1, TRIANGLE; 2, SAW; 3, SQUARE; 4, S&H); the part LFO's wave"}},
    {{"a_lfo_pitch", "PART A LFO TO PITCH", "", 0, 1, 0, "how much the part LFO moves the pitch (vibrato)"}},
    {{"a_lfo_filter", "PART A LFO TO FILTER", "", 0, 1, 0, "how much the part LFO moves the cutoff"}},
    {{"a_lfo_amp", "PART A LFO TO AMP", "", 0, 1, 0, "how much the part LFO moves the level (tremolo)"}},
    {{"a_level", "PART A PART LEVEL", "", 0, 1, 0.8, "the part's fader on its console strip"}},
    {{"a_pan", "PART A PART PAN", "", -1, 1, 0, "the part's place in the stereo field, left (-1) to right (1)"}},
    {{"a_mute", "PART A MUTE", "positions", 0, 1, 0, "positions (0, OFF; 1, ON); silences the part and its sends"}},
    {{"a_solo", "PART A SOLO", "positions", 0, 1, 0, "positions (0, OFF; 1, ON); while any part is soloed only soloed parts sound"}},
    {{"a_send_dist", "PART A SEND DISTORTION", "", 0, 1, 0, "the part's post-fader send to the distortion"}},
    {{"a_send_spring", "PART A SEND SPRING", "", 0, 1, 0, "the part's post-fader send to the spring tank"}},
    {{"a_send_delay", "PART A SEND DELAY", "", 0, 1, 0, "the part's post-fader send to the delay"}},
};

// Rows that belong to no single part. add_destinations does not read them, so none is a route
// destination. In SPLIT mode with the point at 60, key 59 plays part B and key 60 plays part A.
// The master filter starts as a low-pass at its 18,000 Hz maximum with zero envelope and LFO
// amounts, so by default it passes the mix unchanged. Octave amounts are ratios: 2 octaves up
// takes a 1,000 Hz cutoff to 4,000 Hz, 2 down to 250 Hz. Effect controls differ in scale, some 0
// to 10 and some 0 to 1, so their values are not interchangeable.
constexpr Vesk58Row kGlobals[] = {
    {{"mode", "MODE", "positions", 0, 2, 1,
      "positions (0, SINGLE; 1, DUAL; 2, SPLIT); which parts a key plays: part A, both parts, or B below the split "
      "point and A from it upward"}},
    {{"split", "SPLIT POINT", "note", 36, 96, 60,
      "the first key that plays part A in SPLIT mode (the keys below it play part B); 60 is middle C"}},
    {{"balance", "PART A/B BALANCE", "", -1, 1, 0, "the level balance between the parts, part A (-1) to part B (1)"}},
    {{"part_detune", "DUAL PART DETUNE", "ct", 0, 50, 8, "how far part B is detuned against part A in DUAL mode"}},
    {{"master", "MASTER", "", 0, 1, 0.8, "the master level into the stereo output"}},
    {{"g_f_type", "MASTER FILTER TYPE", "positions", 0, 2, 0,
      "positions (0, LP; 1, BP; 2, HP); the master filter's response"}},
    {{"g_f_cutoff", "MASTER FILTER CUTOFF", "Hz", 60, 18000, 18000,
      "the master filter's cutoff; a fully open low-pass passes the mix unchanged"}},
    {{"g_f_res", "MASTER FILTER RESONANCE", "", 0, 1, 0, "the master filter's resonance"}},
    {{"g_f_spread", "MASTER FILTER SPREAD", "oct", 0, 1, 0,
      "raises the left section's cutoff and lowers the right's, up to an octave"}},
    {{"g_fenv_a", "MASTER FILTER ENV ATTACK", "s", 0.001, 10, 0.01, "the master filter envelope's attack time"}},
    {{"g_fenv_d", "MASTER FILTER ENV DECAY", "s", 0.001, 10, 0.5, "the master filter envelope's decay time"}},
    {{"g_fenv_s", "MASTER FILTER ENV SUSTAIN", "", 0, 1, 0.5, "the master filter envelope's sustain level"}},
    {{"g_fenv_r", "MASTER FILTER ENV RELEASE", "s", 0.001, 10, 0.5,
      "the master filter envelope's release time, from the last key up"}},
    {{"g_fenv_amt", "MASTER FILTER ENV AMOUNT", "oct", -4, 4, 0,
      "how far the master filter envelope moves the cutoff, in octaves either way"}},
    {{"g_lfo_rate", "MASTER FILTER LFO RATE", "Hz", 0.05, 30, 2, "the master filter's free-running LFO rate"}},
    {{"g_lfo_wave", "MASTER FILTER LFO WAVE", "positions", 0, 4, 0,
      "positions (0, SINE; 1, TRIANGLE; 2, SAW; 3, SQUARE; 4, S&H); the master filter LFO's wave"}},
    {{"g_lfo_amt", "MASTER FILTER LFO AMOUNT", "oct", 0, 2, 0, "how far the master filter LFO moves the cutoff, in octaves"}},
    {{"fx_dist_drive", "DISTORTION DRIVE", "", 0, 10, 5, "how hard the distortion pedal is driven"}},
    {{"fx_dist_tone", "DISTORTION TONE", "", 0, 10, 5, "the distortion's tone, dark (0) to bright (10)"}},
    {{"fx_dist_mix", "DISTORTION MIX", "", 0, 1, 0.5, "the share of distorted signal in the distortion's return"}},
    {{"fx_spring_mix", "SPRING MIX", "", 0, 1, 0.5, "the share of reverberated signal in the spring tank's return"}},
    {{"fx_spring_drive", "SPRING DRIVE", "dB", -6, 24, 6, "the level driving the three springs"}},
    {{"fx_spring_pressure", "SPRING PRESSURE", "", 0, 1, 0, "damping pressure on the springs; more pressure, shorter tail"}},
    {{"fx_delay_mix", "DELAY MIX", "", 0, 1, 0.5, "the share of delayed signal in the tape delay's return"}},
    {{"fx_delay_time", "DELAY TIME", "", 0, 10, 5, "the tape delay's time knob, short (0) to long (10)"}},
    {{"fx_delay_feedback", "DELAY FEEDBACK", "", 0, 10, 3, "how much of the delayed signal goes round again"}},
};

// Both parts are written out here, unlike in kPartA, so a change to the page list has to be made
// twice. S1 to S3 stand at positions 1 to 3, so the position equals the number, and there are as
// many of them as add_part_sources_and_core has sources per part.
constexpr Vesk58Row kPages[] = {
    {{"a_page", "PART A PANEL PAGE", "positions", 0, 4, 0,
      "positions (0, VOICE; 1, S1; 2, S2; 3, S3; 4, CORE); the page part A's panel shows"}, F::Pages},
    {{"b_page", "PART B PANEL PAGE", "positions", 0, 4, 0,
      "positions (0, VOICE; 1, S1; 2, S2; 3, S3; 4, CORE); the page part B's panel shows"}, F::Pages},
};

// Positions count from 0 while the layout's keys count from 1: mod_lfo_sel at 2 means LFO 3, whose
// keys begin with lfo_3_. The ranges follow the counts in add_modulation (eight LFOs, four random
// sources, four combiners, 64 routes), so a new count there needs a new maximum and new names
// here. Page p of the matrix covers routes 16p + 1 to 16p + 16, so p = 2 shows 33 to 48. ui_view
// depends on Views, the other four rows on Modulation.
constexpr Vesk58Row kModViews[] = {
    {{"ui_view", "PANEL VIEW", "positions", 0, 3, 0,
      "positions (0, PLAY; 1, MOD; 2, FX; 3, SOUND); the view the panel shows"}, F::Views},
    {{"mod_lfo_sel", "MOD VIEW LFO", "positions", 0, 7, 0,
      "positions (0, LFO 1; 1, LFO 2; 2, LFO 3; 3, LFO 4; 4, LFO 5; 5, LFO 6; 6, LFO 7; 7, LFO 8); the LFO the MOD "
      "view edits"}, F::Modulation},
    {{"mod_rnd_sel", "MOD VIEW RANDOM", "positions", 0, 3, 0,
      "positions (0, RND 1; 1, RND 2; 2, RND 3; 3, RND 4); the random source the MOD view edits"}, F::Modulation},
    {{"mod_cmb_sel", "MOD VIEW COMBINER", "positions", 0, 3, 0,
      "positions (0, CMB 1; 1, CMB 2; 2, CMB 3; 3, CMB 4); the combiner the MOD view edits"}, F::Modulation},
    {{"mod_page", "MOD VIEW MATRIX PAGE", "positions", 0, 3, 0,
      "positions (0, 1-16; 1, 17-32; 2, 33-48; 3, 49-64); the sixteen routes the MOD view's matrix shows"},
     F::Modulation},
};

// The twelve slots are four racks of three, in the order add_racks walks the racks. Position i is
// rack i / 3, counted from 0, and slot i % 3 + 1: 7 gives rack 2 and slot 2, which is AUX 2 and
// the key fxx_slot2. fx_band has eight positions to match band1 to band8 of an eq unit, with
// position 0 for band1.
constexpr Vesk58Row kFxViews[] = {
    {{"fx_edit", "FX VIEW EDITED SLOT", "positions", 0, 11, 0,
      "positions (0, A 1; 1, A 2; 2, A 3; 3, B 1; 4, B 2; 5, B 3; 6, AUX 1; 7, AUX 2; 8, AUX 3; 9, MST 1; 10, MST 2; "
      "11, MST 3); the rack slot the FX view edits"}, F::Racks},
    {{"fx_band", "FX VIEW EQ BAND", "positions", 0, 7, 0,
      "positions (0, BAND 1; 1, BAND 2; 2, BAND 3; 3, BAND 4; 4, BAND 5; 5, BAND 6; 6, BAND 7; 7, BAND 8); the "
      "equaliser band the FX view edits"}, F::Racks},
};

// Position n of snd_route is route n + 1, so 63 is ROUTE 64, the last route that add_modulation
// gives an amount row. Its names stand in the help text and not in the shared lists, so
// vesk58_position_names returns an empty span for it. All three rows depend on Sound, the feature
// that also gates pat_mode and pat_slot in the layout.
constexpr Vesk58Row kSoundViews[] = {
    {{"snd_part", "SOUND VIEW PART", "positions", 0, 1, 0,
      "positions (0, PART A; 1, PART B); the part whose pattern the SOUND view edits"}, F::Sound},
    {{"snd_lane", "SOUND VIEW LANE", "positions", 0, 7, 0,
      "positions (0, GATE; 1, CHANCE; 2, PITCH; 3, OCTAVE; 4, VELOCITY; 5, LENGTH; 6, RATCHET; 7, MOD); the pattern "
      "lane the SOUND view edits"}, F::Sound},
    {{"snd_route", "SOUND VIEW ROUTE", "positions", 0, 63, 0,
      "positions (0, ROUTE 1; 1, ROUTE 2; 2, ROUTE 3; 3, ROUTE 4; 4, ROUTE 5; 5, ROUTE 6; 6, ROUTE 7; 7, ROUTE 8; "
      "8, ROUTE 9; 9, ROUTE 10; 10, ROUTE 11; 11, ROUTE 12; 12, ROUTE 13; 13, ROUTE 14; 14, ROUTE 15; 15, ROUTE 16; "
      "16, ROUTE 17; 17, ROUTE 18; 18, ROUTE 19; 19, ROUTE 20; 20, ROUTE 21; 21, ROUTE 22; 22, ROUTE 23; "
      "23, ROUTE 24; 24, ROUTE 25; 25, ROUTE 26; 26, ROUTE 27; 27, ROUTE 28; 28, ROUTE 29; 29, ROUTE 30; "
      "30, ROUTE 31; 31, ROUTE 32; 32, ROUTE 33; 33, ROUTE 34; 34, ROUTE 35; 35, ROUTE 36; 36, ROUTE 37; "
      "37, ROUTE 38; 38, ROUTE 39; 39, ROUTE 40; 40, ROUTE 41; 41, ROUTE 42; 42, ROUTE 43; 43, ROUTE 44; "
      "44, ROUTE 45; 45, ROUTE 46; 46, ROUTE 47; 47, ROUTE 48; 48, ROUTE 49; 49, ROUTE 50; 50, ROUTE 51; "
      "51, ROUTE 52; 52, ROUTE 53; 53, ROUTE 54; 54, ROUTE 55; 55, ROUTE 56; 56, ROUTE 57; 57, ROUTE 58; "
      "58, ROUTE 59; 59, ROUTE 60; 60, ROUTE 61; 61, ROUTE 62; 62, ROUTE 63; 63, ROUTE 64); the route whose drawn "
      "curve the SOUND view edits"}, F::Sound},
};

// A single row and not an array: it is the block that closes the table in vesk58_layout. Treat it
// as an output, since a value set here does not last. The range has seventeen values, with 0 for
// no voice sounding.
constexpr Vesk58Row kVoicesActive = {
    {"voices_active", "VOICES ACTIVE", "voices", 0, 16, 0,
     "read-only report: how many of the sixteen voices sound now (a key down or a release still ringing), written "
     "by the board each block and laid over the yoln's state when it is read, so a value set into it is "
     "overwritten; it lights the panel's sixteen voice lamps"}};

// A name's index is its number: None is 0, LFO n is 6 + n and Macro n is 24 + n, so LFO 3 is 9 and
// Macro 8 is 32. A name inserted in the middle would renumber those after it, and a source kept as
// a number would then mean another one. The numbered runs of LFOs, random sources, combiners and
// macros have the same lengths as the loops in add_modulation.
constexpr std::string_view kModSources[] = {
    "None", "Amp A", "Amp B", "Mod 1", "Mod 2", "Mod 3", "Mod 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4", "LFO 5",
    "LFO 6", "LFO 7", "LFO 8", "Random 1", "Random 2", "Random 3", "Random 4", "Combiner 1", "Combiner 2",
    "Combiner 3", "Combiner 4", "Mod lane A", "Mod lane B", "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5",
    "Macro 6", "Macro 7", "Macro 8", "XY X", "XY Y", "Velocity", "Release velocity", "Key", "Mod wheel",
    "Pitch bend", "Pressure", "Poly pressure", "MPE Pitch", "MPE Slide", "MPE Press", "Sustain", "Expression",
    "Breath", "CC A", "CC B", "CC C", "CC D", "Voice", "Alternate", "Unison", "Note random",
};

// Numbered from 0 in this order, so the two stepped shapes are 5 and 6 and Drawn is 7. Drawn goes
// with the SOUND view, which edits the drawn curve of the route chosen by snd_route.
constexpr std::string_view kRouteCurves[] = {
    "Linear", "Exponential", "Logarithmic", "S-curve", "Inverse S", "4 steps", "8 steps", "Drawn",
};

// Stops the build when a row is added or lost by accident. A deliberate change also affects the
// table total of 1,400 and, for a row that add_destinations picks up, the destination count, which
// grows by two because the row is used once for each part.
static_assert(std::size(kPartA) == 44);
static_assert(std::size(kGlobals) == 26);
// With 56 names the highest source number is 55, Note random.
static_assert(std::size(kModSources) == 56);

}  // namespace

// The span points at the constant array and carries its length, so callers can loop without a
// separate count and nothing is copied.
std::span<const Vesk58Row> vesk58_part_a_rows() { return kPartA; }
std::span<const Vesk58Row> vesk58_global_rows() { return kGlobals; }
std::span<const Vesk58Row> vesk58_page_rows() { return kPages; }
std::span<const Vesk58Row> vesk58_mod_view_rows() { return kModViews; }
std::span<const Vesk58Row> vesk58_fx_view_rows() { return kFxViews; }
std::span<const Vesk58Row> vesk58_sound_view_rows() { return kSoundViews; }
// The reference stays valid for the whole run, as the row is a constant with static storage.
const Vesk58Row& vesk58_voices_active_row() { return kVoicesActive; }
// Gives names only, without a key or range. A selector over the full list needs size() - 1 as its
// maximum: 55 for the sources, 7 for the curves below.
std::span<const std::string_view> vesk58_mod_source_names() { return kModSources; }
std::span<const std::string_view> vesk58_route_curve_names() { return kRouteCurves; }

}  // namespace vesk::engine
