// Telling rows of every builder on its fixture, and the merge policies, mends and stated readings
// the builders' texts and ranges depend on.
#include <gtest/gtest.h>

#include <algorithm>

#include "design_fixtures.h"
#include "engine/controls/drum_kit_controls.h"
#include "engine/controls/fennok_controls.h"
#include "engine/controls/lindqar_controls.h"
#include "engine/controls/generic_voice_controls.h"
#include "engine/controls/gorrin_controls.h"
#include "engine/controls/keyboard_controls.h"
#include "engine/controls/modular_controls.h"
#include "engine/controls/pelloran_controls.h"
#include "engine/controls/stated_quantities.h"
#include "engine/controls/ulvet_controls.h"

namespace vesk::engine {
namespace {

// Returns a pointer into the vector, or null when the key is missing. A builder that adds or
// removes rows can invalidate it, so look a row up after the last builder call whose result it
// should show.
const ControlSpec* find(const std::vector<ControlSpec>& controls, std::string_view key) {
  const auto it = std::find_if(controls.begin(), controls.end(), [&](const ControlSpec& c) { return c.key == key; });
  return it == controls.end() ? nullptr : &*it;
}

// Returns the vector's size when the key is missing, not a special value, so check presence
// separately where that matters.
std::size_t index_of(const std::vector<ControlSpec>& controls, std::string_view key) {
  return static_cast<std::size_t>(std::find_if(controls.begin(), controls.end(),
                                               [&](const ControlSpec& c) { return c.key == key; }) -
                                  controls.begin());
}

// Makes a row such as an earlier builder might have left. The label "OLD", the note "old note" and
// the set range flag let a test tell a kept row from a replaced or mended one.
ControlSpec row(std::string_view key, double min, double max, double value) {
  return make_control(ControlFields{.key = key, .label = "OLD", .min = min, .max = max, .default_value = value,
                                    .note = "old note", .range_from_manual = true});
}

TEST(VoiceBuilderRows, OneTellingRowPerDesign) {
  // One expected row per case. in_source and in_note are searched for anywhere in the built texts,
  // so a case quotes only the part that identifies the rule behind its range or starting value.
  struct Case {
    std::string_view design, key, label, unit;
    double min, max, default_value;
    std::string_view in_source, in_note;
  };
  // For rows in positions the max is the number of choices less one: belvo's osc2_wave lists seven
  // waves and ends at 6. Counted steps can also lie around zero, as tassik's attenuator does,
  // whose 11 steps run from -5 to 5. Starting values are in the row's own unit, so 500 ms shows as
  // 0.5 in a row measured in seconds.
  const Case cases[] = {
      {"gaskel", "snar2_level", "SNARE 2 LEVEL", "0 to 1", 0, 1, 1, "no snare 2 level found", "level DAC"},
      {"gaskel", "kick_start", "KICK START", "words", 0, 4095, 0, "no kick start found in the manual model", ""},
      {"tolvik", "threshold", "THRESHOLD", "0 to 1", 0, 1, 0.2, "no THRESHOLD found", "prints its default at 20%"},
      {"welmo", "swing", "SWING", "0 to 1", 0.5, 0.75, 0.5, "", "from 50% (straight) to 75%"},
      {"cadrel", "arr_acc_4", "ACC PART SECTION 4", "positions", 0, 1, 1, "", "in section 4 of the song's eleven"},
      {"cadrel", "arr_bass_1", "BASS PART SECTION 1", "positions", 0, 1, 0, "", "print no range"},
      {"tobrin", "bd_step_4", "BASS DRUM STEP 4", "positions", 0, 1, 1, "no pattern found", "of the bass drum lane"},
      {"tobrin", "lt_tune2", "LOW TOM TUNE 2", "semitones", -12, 12, 0, "", "second tone"},
      {"tobrin", "bd_attack", "BASS DRUM ATTACK", "0 to 1", 0, 1, 0.4, "", ""},
      {"vintor", "voice_bass", "BASS", "0 to 10", 0, 10, 10,
       "no BASS knob found in the manual model: the service notes state each voice's own pitch, fall and level, and no "
       "span for any of the machine's knobs",
       "the design's own panel prints the span"},
      {"ostrel", "sd_snap", "SNARE SNAP", "s", 0.01, 0.3, 0.13, "", "snappy envelope"},
      {"pellik", "osc_tune", "TUNE", "Hz", 40, 2400, 240, "", "pulse generator's own tune"},
      {"merrant", "kit_hold", "HOLD", "s", 0.05, 2, 0.5, "", "500 ms"},
      {"pelloran", "op4_detune", "OP4 DETUNE", "steps", -7, 7, 3,
       "page 2 of the manual lists it and states no range for it: the model lists it among its unknowns", ""},
      {"pelloran", "op3_eg_r2", "OP3 EG RATE2", "", 0, 99, 50, "page 2, 10, 11 of the manual lists it", ""},
      {"orlem", "pm1315", "MATRIX TRAPEZOID TO OUT LEVEL", "positions", 0, 4, 0, "",
       "where Trapezoid meets Out level"},
      {"orlem", "pm0002", "MATRIX INPUT 1 TO FILTER IN", "positions", 0, 4, 2, "", ""},
      {"varnik", "partial_7", "PARTIAL 7 LEVEL", "%", 0, 100, 62, "", "the sine at 7 times"},
      {"varnik", "phase_5", "PARTIAL 5 PHASE", "deg", 0, 360, 270, "", ""},
      {"hestel", "v12_decay", "MARACAS DECAY", "0 to 1", 0, 1, 1, "no maracas decay found in the manual model", ""},
      {"hestel", "voice", "VOICE", "voices", 1, 12, 1, "no voice number found in the manual model", ""},
      {"zelto", "osc3_octave", "OSC 3 RANGE", "positions", 0, 5, 1, "", "oscillator 3's range switch, positions (0, LO"},
      {"hollin", "envelope2_decay", "FILTER ENVELOPE DECAY", "s", 0.001, 20, 0.4, "", "fall to its sustain"},
      {"morvah", "l2_sqr", "LAYER II SQUARE", "positions", 0, 1, 1, "", ""},
      {"ovrisk", "mode", "MODE", "positions", 0, 3, 0, "", "the user guide prints no range"},
      {"yavrik", "lower.fenv_a", "LOWER FILTER ENVELOPE ATTACK", "s", 0.001, 20, 0.005, "",
       "; the time the stage takes (1 ms to 20 s, the span the drawing prints; the least is the engine's, the drawing "
       "printing 0 ms)"},
      {"durvel", "upper.env2_r", "UPPER ENVELOPE 2 RELEASE", "s", 0.001, 10, 0.5, "",
       "a control of the upper patch: envelope 2's release, the time to fall after the key goes up; the time the stage "
       "takes (1 ms to 10 s, the span the panel prints)"},
      {"tassik", "bend_range", "BEND RANGE", "semitones", 0, 13, 2, "Bend sensitivity",
       "its greatest is the manual's and its least the engine's own"},
      {"tassik", "attenuator", "ATTENUATOR", "steps", -5, 5, 0, "", "11 steps (VCA attenuator step count on page 6)"},
      {"tassik", "lower.vcf_kbd", "LOWER FILTER KEY TRACKING", "0 to 1.5", 0, 1.5, 0.5, "", "its range is the manual's"},
      {"belvo", "gate_level_14", "GATE LEVEL 14", "0 to 1", 0, 1, 0.75, "", "step 14's level"},
      {"belvo", "osc2_wave", "OSC 2 WAVE", "positions", 0, 6, 0, "",
       "; oscillator 2's wave, positions (0, Saw; 1, Tri; 2, Sqr; 3, Sine; 4, Noise; 5, Saw stack; 6, Feedbk)"},
      {"parsek", "mod_wheel", "MOD WHEEL", "position", 0, 1, 0, "", "adding to the LFO's initial amount"},
      {"nalvi", "mg_dco", "MODULATION TO PITCH", "steps", 0, 127, 0, "the joystick's modulation resolution", "the manual's"},
      {"nalvi", "deg2_break", "DEG2 BREAKPOINT", "0 to 1", 0, 1, 0, "", "the breakpoint stage"},
      {"fyrnel", "filter_slope", "SLOPE", "positions", 0, 1, 1, "the manual model: Filter slope 24 dB/oct, page(s) 5",
       "the starting position 1 (24 dB) is the manual's figure"},
      {"fyrnel", "mix_dco2", "MIX DCO 2", "0 to 1", 0, 1, 0.6,
       "the manual model names 3 Waveform generator count (waveform-generators), page(s) 4; the level is the engine's own",
       ""},
      {"mosvar", "mix_osc1", "MIX OSC 1", "0 to 1", 0, 1, 1, "no MIX OSC 1 found in the manual model", ""},
      {"partials", "envelope2_attack", "TVF ATTACK", "s", 0.001, 5, 0.005, "TVF envelope time range",
       "the manual states the range and no starting value; the TVF envelope's time to full"},
      {"partials", "voices", "VOICES", "voices", 1, 16, 8, "voice configuration", ""},
      {"partials", "bend_range", "BENDER RANGE", "semitones", 0, 12, 2, "", ""},
      {"fennok", "voices", "VOICES", "voices", 1, 16, 12, "the maximum polyphony: Maximum Polyphony = 16", ""},
      {"fennok", "delay_time", "DELAY TIME", "s", 0.001, 0.693, 0.3, "", ""},
      {"fennok", "volume", "PATCH VOLUME", "0 to 1", 0, 1, 0.8, "the engine's own range; the manual model states patch", ""},
      {"fennok", "twin_mode", "TWIN MODE", "positions", 0, 1, 0, "no TWIN MODE found in the manual model", ""},
      {"kestro", "osc_c_coarse", "OSC C COARSE", "semitones", -12, 12, 12,
       "the model's block OSCILLATOR WAVEFORM CONTROLS names COARSE FREQ (pages 4)", ""},
      {"kestro", "chorus_on", "CHORUS ON", "positions", 0, 1, 1, "(pages 7, 7, 8)", ""},
      {"kestro", "venv_y5", "VECTOR POINT 5 Y", "0 to 1", 0, 1, 0.5, "", "point 5, up"},
      {"lindqar", "t3.env_amount", "PART 3 FILTER ENVELOPE", "0 to 1", 0, 1, 0.1, "", ""},
      {"lindqar", "t1.wave1", "PART 1 WAVE 1", "positions", 0, 31, 0, "the model's block waveform-memory names", ""},
      {"lindqar", "t5.low", "PART 5 LOWEST KEY", "note", 36, 96, 60, "", ""},
      {"lindqar", "tuning", "MASTER TUNE", "cents", -50, 50, 0,
       "the model names no master tune among its blocks; the function and its range are the engine's own", ""},
      {"ulvet", "wave", "WAVE", "waves", 0, 31, 27, "analog control full-scale value",
       "the range is the manual's: the analog panel's controls read 0 to 31 (page 6)"},
      {"ulvet", "voice_mode", "VOICE MODE", "positions", 0, 1, 0, "",
       "the engine's own: positions (0, Poly; 1, Mono): the keys are taken in turn by eight voices (Poly), or one voice "
       "plays the key struck last (Mono); the model lists \"Voice Allocation (mode switch)\" among its unknowns (page 5, 6)"},
      {"gorrin", "vcf_cut", "VCF CUTOFF", "Hz", 10, 20000, 700, "", "the range is the manual's"},
      {"gorrin", "seq_steps", "SEQUENCE LENGTH", "steps", 1, 64, 64, "sequencer length", "(the manual's \"100 steps max.\")"},
      {"gorrin", "bend", "BENDER", "position", -1, 1, 0, "the model lists \"bender depth\" among its unknowns, page(s) 4", ""},
      {"sub-oscillator", "osc2_wave", "OSC 2 WAVE", "positions", 0, 2, 0, "", "positions (0, ramp; 1, pulse; 2, triangle)"},
      {"second oscillator, plain path", "filter_morph", "FILTER MODE", "0 to 1", 0, 1, 0, "", "notch at 0.5"},
      {"second oscillator, digital path", "pan", "PAN", "steps", 0, 15, 8, "pan range",
       "the manual states the range (0 to 15) and the centre (8)"},
      {"modular", "vco1.level", "vco1.level", "0 to 1", 2, 10, 6, "the design: the patch study", ""},
  };
  for (const Case& c : cases) {
    // Names the design and key in each failure below, since the checks themselves are the same for
    // all cases.
    SCOPED_TRACE(std::string(c.design) + " " + std::string(c.key));
    // Each case builds its design afresh, so no case sees rows changed by another.
    const StatedControls built = test::build_fixture_controls(test::design_fixture(c.design));
    const ControlSpec* s = find(built.controls, c.key);
    // The checks below dereference the row, so a missing one ends the test here. A wrong label or
    // number only records a failure, and the remaining cases still run.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->label, c.label);
    EXPECT_EQ(s->unit, c.unit);
    EXPECT_DOUBLE_EQ(s->min, c.min);
    EXPECT_DOUBLE_EQ(s->max, c.max);
    EXPECT_DOUBLE_EQ(s->default_value, c.default_value);
    // The built text is printed on failure, which shows whether the wording moved or another rule
    // was chosen.
    EXPECT_NE(s->source.find(c.in_source), std::string::npos) << s->source;
    EXPECT_NE(s->note.find(c.in_note), std::string::npos) << s->note;
  }
}

TEST(VoiceBuilderRows, KitsKeepTheirOrder) {
  std::vector<ControlSpec> gaskel;
  // The kit builders start from an empty list here, so the places below are the builder's own
  // order and not the result of a merge.
  gaskel_controls(gaskel);
  EXPECT_EQ(gaskel[8].key, "kick_start");
  EXPECT_EQ(gaskel[11].key, "kick_decay");
  EXPECT_EQ(gaskel[12].key, "snare_start");
  std::vector<ControlSpec> merrant;
  merrant_controls(merrant);
  // Tempo stands between the last voice row and the first pattern step, so both neighbours are
  // checked.
  EXPECT_EQ(index_of(merrant, "tempo"), index_of(merrant, "clave_noise") + 1);
  EXPECT_EQ(index_of(merrant, "bass_step_1"), index_of(merrant, "tempo") + 1);
  // From the first bass step to the end of the list nothing is switched on, so the pattern starts
  // empty. A row with another default appended after the steps would fail here too.
  EXPECT_TRUE(std::all_of(merrant.begin() + static_cast<long>(index_of(merrant, "bass_step_1")), merrant.end(),
                          [](const ControlSpec& c) { return c.default_value == 0; }));
  std::vector<ControlSpec> ostrel;
  ostrel_controls(ostrel);
  EXPECT_TRUE(find(ostrel, "ch_level"));
  // The voices don't share one fixed set of knobs: ch has a level but no tune, and sd has no
  // decay.
  EXPECT_FALSE(find(ostrel, "ch_tune"));
  EXPECT_FALSE(find(ostrel, "sd_decay"));
  std::vector<ControlSpec> pellik;
  pellik_controls(pellik);
  EXPECT_EQ(pellik[8].key, "osc_tune");
}

TEST(VoiceBuilderRows, AVoiceRowReplacesTheSameKeyAndGoesToTheEnd) {
  std::vector<ControlSpec> list = {row("attack", 0, 1, 0.5), row("tempo", 30, 300, 100), row("cutoff", 0, 1, 1)};
  varnik_controls(list);
  // Three rows go in and attack is taken out, leaving two; the builder then adds its 74. Cutoff
  // therefore moves from place 2 to place 1, and the new attack sits at the builder's own place
  // 22, after the two kept rows.
  EXPECT_EQ(list.size(), 2u + 74u);
  EXPECT_EQ(list[1].key, "cutoff");
  const ControlSpec* attack = find(list, "attack");
  EXPECT_EQ(index_of(list, "attack"), 2u + 22u);
  EXPECT_EQ(attack->min, 0.001);
  EXPECT_EQ(attack->default_value, 0.012);
  // A second run replaces the builder's own rows instead of doubling them, so the size stays at
  // 76.
  varnik_controls(list);
  EXPECT_EQ(list.size(), 2u + 74u);
  std::vector<ControlSpec> kit = {row("tempo", 30, 300, 100)};
  vintor_controls(kit);
  EXPECT_EQ(kit.size(), 10u);
  // The kit's tempo replaces the earlier one, whose max was 300, so the new limit of 200 shows
  // which row is left.
  EXPECT_EQ(find(kit, "tempo")->max, 200);
}

TEST(VoiceBuilderRows, WithoutTheManualsWordsRowsKeepTheirOwnRanges) {
  std::vector<ControlSpec> lindqar;
  // No stated quantities are passed, so what follows shows the texts and ranges the builder falls
  // back on.
  lindqar_controls(lindqar, {});
  ASSERT_EQ(lindqar.size(), 185u);
  const ControlSpec& mode = *find(lindqar, "t8.osc_mode");
  EXPECT_EQ(mode.rangeFromManual, 1);
  EXPECT_EQ(mode.source, "the model's block sound-source states Single and Double modes (page )");
  EXPECT_TRUE(find(lindqar, "t4.attack")->note.ends_with("; the time the stage takes (the span the drawing's legend "
                                                          "prints)"));
  // The phrase about the time a stage takes belongs to timed stages such as attack; the sustain
  // row must not carry it.
  EXPECT_FALSE(find(lindqar, "t4.sustain")->note.ends_with("prints)"));
  // Two statements that are present but of no use as numbers: a range with no width and a count
  // written as "many". They show that an unusable statement is handled differently from a missing
  // one.
  StatedQuantity equal;
  equal.name = "Clock tempo range";
  equal.value = "120 to 120";
  equal.pages = {8};
  StatedQuantity none;
  none.name = "Maximum polyphony";
  none.value = "many";
  // The first member holds the controls already built and the second the stated quantities, so
  // this design starts without controls.
  StatedControls fennok{{}, {equal, none}};
  fennok_controls(fennok);
  const ControlSpec& tempo = *find(fennok.controls, "clock_tempo");
  EXPECT_EQ(tempo.min, 62);  // a range whose ends are equal is not taken
  EXPECT_EQ(tempo.rangeFromManual, 0);
  // The range is refused but the statement is still cited, so page 8 stays on the row.
  EXPECT_EQ(tempo.pages, (std::vector<std::uint32_t>{8}));
  const ControlSpec& voices = *find(fennok.controls, "voices");
  // "many" gives no number, so the max stays at 12. The note still quotes the statement, because
  // the model does name a polyphony.
  EXPECT_EQ(voices.max, 12);
  EXPECT_TRUE(voices.note.starts_with("the manual's: the model states the maximum polyphony (Maximum polyphony many)"));
  // With no quantities at all the source says that nothing was stated, instead of quoting an
  // unreadable value.
  StatedControls nothing;
  fennok_controls(nothing);
  EXPECT_EQ(find(nothing.controls, "voices")->source,
            "the manual model states no maximum polyphony among its values, so the span of VOICES is the engine's own");
}

TEST(VoiceBuilderRows, PelloranAlgorithmStopsAtTheStatedCount) {
  // The max is the smaller of the stated count and the 32 algorithms in the table. 8 stops the
  // control at 8, and 40 stops it at 32 yet still counts as the manual's range. A count of 2 also
  // pulls the start down from 4 to 2. 4.5 is not a whole number and is treated as if nothing were
  // stated.
  struct Case {
    std::string_view count;
    double max, default_value;
    std::uint8_t from_manual;
    std::vector<std::uint32_t> pages;
    std::string_view source, note_end;
  };
  const Case cases[] = {
      {"", 32, 4, 0, {16}, "no algorithm count found in the manual model: the range is the table's, 1 to 32 (page 16)",
       "Starts at 4, the drawing's"},
      {"8", 8, 4, 1, {2, 9, 16}, "the model states 8 algorithms (pages 2, 9); the range is 1 to 8",
       "; the model states 8 and the engine's table, drawn from page 16, has 32: the control stops at the model's 8, "
       "the table having more"},
      {"40", 32, 4, 1, {2, 9, 16}, "the model states 40 algorithms (pages 2, 9); the range is 1 to 32",
       "; the model states more than the figure on page 16 draws, so the control stops at the 32 the table holds"},
      {"2", 2, 2, 1, {2, 9, 16}, "the range is 1 to 2", "the table having more"},
      {"4.5", 32, 4, 0, {16}, "no algorithm count found", "the drawing's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    StatedControls design;
    // A case without a count adds no quantity, which keeps an unstated count apart from an
    // unreadable one such as 4.5.
    if (!c.count.empty()) {
      StatedQuantity q;
      q.name = "Algorithm count";
      q.value = std::string(c.count);
      // Given out of order on purpose: the row must list them sorted, with the table's page 16
      // added, as 2, 9, 16.
      q.pages = {9, 2};
      design.quantities.push_back(q);
    }
    pelloran_controls(design);
    ASSERT_EQ(design.controls.size(), 138u);
    const ControlSpec& a = *find(design.controls, "algorithm");
    EXPECT_EQ(a.max, c.max);
    EXPECT_EQ(a.default_value, c.default_value);
    EXPECT_EQ(a.rangeFromManual, c.from_manual);
    EXPECT_EQ(a.pages, c.pages);
    EXPECT_NE(a.source.find(c.source), std::string::npos) << a.source;
    // The end of the note is compared, since that is where the reason for the stopping point is
    // written.
    EXPECT_TRUE(a.note.ends_with(c.note_end)) << a.note;
  }
}

TEST(VoiceBuilderRows, PartialsOwnTwelveKeysEarlierControlsWinTheRest) {
  // One row of each kind: attack is among the keys the builder owns, bend is one it would add but
  // leaves to the design, and tempo is not touched.
  StatedControls design{{row("bend", -2, 2, 0), row("attack", 0.5, 0.5, 0.5), row("tempo", 40, 240, 120)}, {}};
  partials_controls(design, false, false);
  // Attack is replaced, so two earlier rows remain. Of the builder's 35 rows bend is left out
  // because the design has one, which gives 2 + 34 = 36.
  EXPECT_EQ(design.controls.size(), 2u + 35u - 1u);
  EXPECT_EQ(find(design.controls, "bend")->min, -2);  // the design's bend stays
  EXPECT_EQ(find(design.controls, "attack")->label, "TVA ATTACK");
  // Both flags are off in this call, and the chorus switch is not built.
  EXPECT_FALSE(find(design.controls, "chorus_on"));
  // Without stated spans the engine's own spans, the starting values inside them.
  const ControlSpec& rate = *find(design.controls, "lfo_rate");
  EXPECT_EQ(rate.min, 0.05);
  EXPECT_EQ(rate.max, 30);
  EXPECT_EQ(find(design.controls, "voices")->default_value, 8);
  EXPECT_EQ(find(design.controls, "attack")->max, 80);
  // A voice configuration written with a dash, and a bender range in cents.
  StatedQuantity voices;
  voices.name = "Voice configuration";
  voices.value = "4-8 voices";
  // Copies the first quantity so that only name and value need changing.
  StatedQuantity bender = voices;
  bender.name = "Bender pitch modulation range";
  bender.value = "1200";
  StatedControls stated{{}, {voices, bender}};
  partials_controls(stated, true, true);
  // Both flags on and no earlier rows: 42 rows, seven more than the plain set of 35.
  EXPECT_EQ(stated.controls.size(), 42u);
  const ControlSpec& v = *find(stated.controls, "voices");
  // "4-8 voices" is read as two numbers: 8 becomes the max and 4 the starting value, while the min
  // stays at 1. The dash must not turn the 8 into a negative number.
  EXPECT_EQ(v.min, 1);
  EXPECT_EQ(v.max, 8);
  EXPECT_EQ(v.default_value, 4);
  // 1200 cents at 100 to the semitone give a range of 12.
  EXPECT_EQ(find(stated.controls, "bend_range")->max, 12);
}

TEST(VoiceBuilderRows, SubOscillatorMendsTestTimingsAndFindsSixVoices) {
  // An attack of 0.5 to 0.5 has no width and leaves a knob nothing to turn, while the decay beside
  // it has a real span. Only the first is to be mended.
  StatedControls design{{row("attack", 0.5, 0.5, 0.5), row("decay", 0.001, 10, 1)}, {}};
  StatedQuantity six;
  six.name = "voice modules";
  six.value = "six";
  six.pages = {4};
  design.quantities.push_back(six);
  oscillator_mixer_controls(design, {});
  // Mended rows keep their place, so attack is still first. It gets a span of 0.001 to 3 s and a
  // start of 0.002 s.
  const ControlSpec& attack = design.controls[0];
  EXPECT_EQ(attack.min, 0.001);
  EXPECT_EQ(attack.max, 3);
  EXPECT_EQ(attack.default_value, 0.002);
  // The row came in with this flag set. It is cleared because the new span is the engine's, and
  // the note keeps the figures the manual stated.
  EXPECT_EQ(attack.rangeFromManual, 0);
  EXPECT_TRUE(attack.note.starts_with("the manual states 0.5 to 0.5 s for this time"));
  EXPECT_EQ(design.controls[1].max, 10);  // a real span stays
  // Searches only the rows after the two earlier ones, to show that no second attack was appended.
  // The copied vector dies at the end of the statement, so the result can be tested here but not
  // kept.
  EXPECT_FALSE(find(std::vector<ControlSpec>(design.controls.begin() + 2, design.controls.end()), "attack"));
  const ControlSpec& voices = design.controls.back();
  EXPECT_EQ(voices.key, "voices");
  // The count is recognised when written as the word "six", and the row cites the page of that
  // statement.
  EXPECT_EQ(voices.valueFromManual, 1);
  EXPECT_EQ(voices.pages, (std::vector<std::uint32_t>{4}));
  StatedControls empty;
  oscillator_mixer_controls(empty, {});
  // An empty design gets all 22 rows, with voices last, so the voice row doesn't depend on a
  // statement.
  EXPECT_EQ(empty.controls.size(), 22u);
  EXPECT_EQ(empty.controls.back().key, "voices");
  struct Quantity {
    std::string_view name, value;
    bool found;
  };
  // A stated 6 is taken as the manual's voice count, but a stated 8 is not, so the value decides
  // and not just the name.
  for (const Quantity q : {Quantity{"Voices", "6", true}, Quantity{"voices", "8", false}}) {
    StatedQuantity s;
    s.name = std::string(q.name);
    s.value = std::string(q.value);
    StatedControls d{{}, {s}};
    oscillator_mixer_controls(d, {});
    EXPECT_EQ(d.controls.back().valueFromManual, q.found ? 1 : 0) << q.name;
  }
  // The duophonic form's glide time joins only a design without one; its other glide rows always do.
  OscillatorMixerFlags duophonic;
  duophonic.duophonic = true;
  for (const bool has_glide : {false, true}) {
    StatedControls d;
    if (has_glide) d.controls.push_back(row("glide", 0, 2, 0.1));
    oscillator_mixer_controls(d, duophonic);
    const auto glides = std::count_if(d.controls.begin(), d.controls.end(), [](const ControlSpec& c) { return c.key == "glide"; });
    EXPECT_EQ(glides, 1) << has_glide;
    // The max tells the two glide rows apart: 2 is the design's own, and 5 the one the builder
    // adds when there is none.
    EXPECT_EQ(find(d.controls, "glide")->max, has_glide ? 2 : 5) << has_glide;
    EXPECT_NE(find(d.controls, "porta"), nullptr) << has_glide;
  }
}

TEST(VoiceBuilderRows, SecondOscillatorMendsAndKeepsEarlierControls) {
  std::vector<ControlSpec> list = {row("decay", 0.2, 0.3, 0.2), row("attack", 0.012, 0.012, 0.012), row("lfo_rate", 0, 9, 1)};
  // Row() marks a range as the manual's; clearing the flag makes this decay a span of the engine's
  // own, which the builder may widen even though its ends differ.
  list[0].rangeFromManual = 0;
  two_oscillator_controls(list, false);
  EXPECT_EQ(list[0].max, 20);
  EXPECT_EQ(list[0].default_value, 0.4);
  // The attack is mended for another reason than the decay: its ends are equal. The note keeps the
  // 0.012 s it came with.
  EXPECT_NE(list[1].note.find("a comparison attack of 0.012 s"), std::string::npos);
  EXPECT_EQ(list[1].max, 20);
  // Skips the three rows that were passed in and looks only at what the builder appended.
  EXPECT_FALSE(find(std::vector<ControlSpec>(list.begin() + 3, list.end()), "lfo_depth"));
  EXPECT_FALSE(find(list, "filter_morph"));
  // The list is moved into the design, so from here on rows must be looked up in design.controls.
  StatedControls design{std::move(list), {}};
  design.controls.push_back(row("pan", 0, 1, 0.5));
  design.controls.push_back(row("pitch_bend", -1, 1, 0));
  digital_path_controls(design, false, true);
  // Of the two rows added above, the digital path removes pitch_bend and keeps the earlier pan
  // with its max of 1.
  EXPECT_FALSE(find(design.controls, "pitch_bend"));
  EXPECT_EQ(find(design.controls, "pan")->max, 1);  // the earlier pan wins
  // With the flags false and true the chorus rows are built and the bit depth is not.
  EXPECT_TRUE(find(design.controls, "chorus_level"));
  EXPECT_FALSE(find(design.controls, "bit_depth"));
  EXPECT_EQ(find(design.controls, "oscillator2_waveform")->default_value, 0);
}

TEST(VoiceBuilderRows, UlvetFactsAndTheWaveRange) {
  // The stated full scale becomes the max of the wave control and the start is limited to it: 31
  // leaves the start at 27, while 10 lowers it to 10. With 0.5 there is no room for even one step
  // up from 0, so the range returns to 63 and the note says why.
  struct Case {
    std::string_view scale;
    double max, default_value;
    std::string_view note_start;
  };
  const Case cases[] = {
      {"", 63, 27, "the engine's own: the model states no analog full scale"},
      {"31", 31, 27, "the range is the manual's"},
      {"10", 10, 10, "the range is the manual's"},
      {"0.5", 63, 27, "the engine's own: the model's analog full scale of 0.5 leaves the wave no range"},
  };
  for (const Case& c : cases) {
    // This volume runs from 0 to 1, so the min of -60 checked below can only come from the
    // builder's own row.
    StatedControls design{{row("volume", 0, 1, 1)}, {}};
    if (!c.scale.empty()) {
      StatedQuantity q;
      q.name = "Analog control full-scale value";
      q.value = std::string(c.scale);
      design.quantities.push_back(q);
    }
    ulvet_controls(design, {});
    // The earlier volume is replaced and not added to, so the count is 42 in each case.
    ASSERT_EQ(design.controls.size(), 42u);
    const ControlSpec& wave = *find(design.controls, "wave");
    EXPECT_EQ(wave.max, c.max) << c.scale;
    EXPECT_EQ(wave.default_value, c.default_value) << c.scale;
    EXPECT_TRUE(wave.note.starts_with(c.note_start)) << wave.note;
    EXPECT_EQ(find(design.controls, "volume")->min, -60);
  }
  StatedQuantity reference;
  reference.name = "Reference Tuning";
  reference.value = "10 Hz";
  StatedControls design{{}, {reference}};
  // The facts can be read before any control is built, and the builder below gets the same
  // quantities.
  const UlvetFacts facts = ulvet_stated_facts(design);
  EXPECT_TRUE(facts.reference_tuning.found);
  EXPECT_EQ(facts.reference_tuning.value, 10);
  // A fact that is not stated still carries a source text, which names the fallback of 8 voices.
  EXPECT_EQ(facts.voice_count.source, "the model states no voice count; the engine's own 8 voices is used");
  ulvet_controls(design, {});
  const ControlSpec& pitch = *find(design.controls, "reference_pitch");
  EXPECT_EQ(pitch.default_value, 10);  // as stated, below its range
  EXPECT_EQ(pitch.min, 20);
}

TEST(VoiceBuilderRows, GorrinSwitchesReadTheStatedVoltages) {
  // The values give four range voltages and a CV sensitivity. Of the two disputes only "VCO Tune"
  // has readings, so it is the one that can supply the tuning row's source and pages.
  const ManualModel manual = parse_manual_model(R"({"values":[
      {"name":"16-foot range data","value":"1.5 V","pages":[5]},{"name":"8-foot range data","value":"2.5 V","pages":[5]},
      {"name":"4-foot range data","value":"3.5 V","pages":[6]},{"name":"2-foot range data","value":"4.5 V","pages":[6]},
      {"name":"CV out sensitivity","value":"2 V/oct","pages":[7]}],
    "disputes":[{"name":"VCO tuning sign"},{"name":"VCO Tune","readings":[{"value":"+50 cents","pages":[3]},
      {"value":"-50 cents","pages":[3,4]}]}]})").value();
  // Quantities are taken from the same model that is passed whole to the builder, so both views
  // agree.
  StatedControls design{{row("reference_pitch", 400, 480, 440)}, stated_quantities(manual)};
  gorrin_controls(design, manual);
  ASSERT_EQ(design.controls.size(), 38u);
  const ControlSpec& range = *find(design.controls, "vco_range");
  EXPECT_NE(range.note.find("range data 16' 1.5 V, 8' 2.5 V, 4' 3.5 V, 2' 4.5 V, at 2 V per octave, the manual's CV "
                            "sensitivity"),
            std::string::npos)
      << range.note;
  // The row draws on five values from pages 5, 5, 6, 6 and 7, and lists each page once in order.
  EXPECT_EQ(range.pages, (std::vector<std::uint32_t>{5, 6, 7}));
  const ControlSpec& tune = *find(design.controls, "tuning");
  // The pages of both readings, 3 and 3 with 4, are joined without repeating the 3.
  EXPECT_EQ(tune.pages, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(tune.source, "the model holds two readings of the VCO tune specification (a dispute): +50 cents and -50 cents");
  const ControlSpec& pitch = *find(design.controls, "reference_pitch");
  // The design's own row stays and its note is extended, so "old note" still stands at the front.
  EXPECT_TRUE(pitch.note.starts_with("old note; the Gorrin sounds the A4 key"));
  // The sequence length is the last row, so its place plus one is the size of the list.
  EXPECT_EQ(design.controls.size(), index_of(design.controls, "seq_steps") + 1);
}

TEST(VoiceBuilderRows, ModularControlsOncePerKeyWithTheirNotes) {
  // The second control is written with its ends reversed, 10 down to 2, and is drawn at 1, below
  // both. It shows how limits are ordered and how a starting value is brought inside them.
  const DesignModules kr20 = parse_design_modules(R"({"study":"s","keyId":"k","kind":"modular","source":"src","modules":[
      {"id":"hp","type":"kr20-hpf","controls":[
        {"key":"kr20.hpf.cut","param":"cut","min":20,"max":20000,"names":["LO","HI"]},
        {"key":"hpf.cut","param":"cut2","min":10,"max":2,"drawn":1},
        {"key":"vcf.cut","param":"cut","min":0,"max":1}]}]})").value();
  std::vector<ControlSpec> controls = {row("hpf.cut", 0, 1, 0)};
  // The callback claims that a generic control exists for any name, which would normally let it
  // stand in for vcf.cut. A KR-20 design keeps its own all the same.
  modular_controls(controls, kr20, [](std::string_view) { return true; });
  ASSERT_EQ(controls.size(), 3u);  // the earlier hpf.cut is replaced; a KR-20 design keeps vcf.cut
  EXPECT_EQ(controls[0].key, "kr20.hpf.cut");
  // The page comes with the manual's remark on this cutoff; the plain hpf.cut below has no such
  // remark and no pages.
  EXPECT_EQ(controls[0].pages, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(controls[0].note, "the design's own control, not the manual's: the positions are LO, HI; the manual (page 2): "
                              "the manual prints a cutoff range of 50 Hz to 15,000 Hz; the legend draws 20 Hz to 20 kHz "
                              "and the kernel follows the legend");
  EXPECT_EQ(controls[1].key, "hpf.cut");
  // The ends are swapped into 2 to 10, and the drawn 1 is raised to the new min, so the knob
  // starts at 2.
  EXPECT_EQ(controls[1].min, 2);
  EXPECT_EQ(controls[1].default_value, 2);
  EXPECT_TRUE(controls[1].source.ends_with("; the knob starts where the catalogue draws it"));
  EXPECT_TRUE(controls[1].pages.empty());
  const DesignModules plain = parse_design_modules(R"({"study":"s","keyId":"k","kind":"modular","modules":[
      {"id":"vcf","type":"filter","controls":[{"key":"vcf.cut","param":"cut","min":0,"max":1},
                                              {"key":"vcf.q","param":"q","min":0,"max":1,"unit":"position"}]}]})").value();
  std::vector<ControlSpec> folded;
  // Only "cutoff" is reported as present, so vcf.cut is folded into it and vcf.q remains as the
  // one control built.
  modular_controls(folded, plain, [](std::string_view name) { return name == "cutoff"; });
  ASSERT_EQ(folded.size(), 1u);  // the generic cutoff stands for vcf.cut
  // A unit of "position" on a span from 0 to 1 is written out as "0 to 1".
  EXPECT_EQ(folded[0].unit, "0 to 1");
  // No drawn position is given, so the knob starts halfway between 0 and 1.
  EXPECT_EQ(folded[0].default_value, 0.5);
}

}  // namespace
}  // namespace vesk::engine
