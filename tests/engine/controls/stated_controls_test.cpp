/*
 * Feeds small hand-built manual models to manual_stated_controls and checks the controls derived
 * from them. Statements are picked by name, and their text and unit are read for a range, a
 * starting value or a list of positions; the record then carries flags, pages and a source text
 * saying what came from the manual. Thirteen controls exist even for an empty model, with the
 * engine's own numbers, while others such as attack, voices or pitch_bend appear only when a
 * statement supports them. The value, behaviour and with_values helpers build the input, and find
 * and keys_of read the output.
 */
#include "engine/controls/stated_controls.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::engine {
namespace {

// Leaves the remaining members of ModelValue at their defaults. An absent unit is nullopt, which
// is distinct from an empty string.
ModelValue value(std::string name, std::string text, std::optional<std::string> unit = std::nullopt,
                 std::vector<std::uint32_t> pages = {}) {
  ModelValue v;
  v.name = std::move(name);
  v.value = std::move(text);
  v.unit = std::move(unit);
  v.pages = std::move(pages);
  return v;
}

ModelBehaviour behaviour(std::string id, std::string block, std::vector<ModelParameter> parameters) {
  ModelBehaviour b;
  b.id = std::move(id);
  b.block = std::move(block);
  b.parameters = std::move(parameters);
  return b;
}

ManualModel with_values(std::vector<ModelValue> values) {
  ManualModel m;
  m.values = std::move(values);
  return m;
}

// Returns a pointer into s.controls, or null when the key is absent. The caller must keep s alive
// and its list unchanged while using the pointer; a temporary picks the overload below instead.
const ControlSpec* find(const StatedControls& s, std::string_view key) {
  for (const ControlSpec& c : s.controls)
    if (c.key == key) return &c;
  return nullptr;
}
// A temporary result gives a copy, so that nothing points into it after the statement.
std::optional<ControlSpec> find(StatedControls&& s, std::string_view key) {
  // Inside this function s is a named variable and so an lvalue, which selects the
  // pointer-returning overload rather than calling this one again.
  const ControlSpec* c = find(s, key);
  return c ? std::optional<ControlSpec>(*c) : std::nullopt;
}

// The views come from the records, so the result must not outlive the text behind their keys.
// Comparing the whole list checks order and membership at once.
std::vector<std::string_view> keys_of(const StatedControls& s) {
  std::vector<std::string_view> keys;
  for (const ControlSpec& c : s.controls) keys.push_back(c.key);
  return keys;
}

TEST(StatedControls, AModelThatStatesNothingGivesTheThirteenEngineControls) {
  const StatedControls s = manual_stated_controls(ManualModel{});
  // Order matters here, since the table is compared with the result index by index. The tempo
  // default of 170 is the middle of 40 to 300.
  struct Expected { const char* key; const char* label; const char* unit; double min, max, def; const char* source; } expected[] = {
      {"tempo", "TEMPO", "quarter notes per minute", 40, 300, 170, "no tempo range found in the manual model"},
      {"tuning", "TUNING", "cents", -700, 700, 0, "no tuning range found in the manual model"},
      {"reference_pitch", "PITCH REFERENCE", "Hz", 20, 2000, 110, "no pitch reference found in the manual model"},
      {"gate_pulse_width", "GATE PULSE WIDTH", "ms", 0.001, 200, 9, "no gate pulse width found in the manual model"},
      {"decay", "DECAY", "s", 0.2, 2.5, 2.5, "no decay time found in the manual model"},
      {"steps_per_measure", "STEPS PER MEASURE", "steps", 1, 16, 16, "no step count found in the manual model"},
      {"cutoff", "CUTOFF FREQ", "0 to 1", 0, 1, 0.5, "the manual model states no range for CUTOFF FREQ"},
      {"resonance", "RESONANCE", "0 to 1", 0, 1, 0, "the manual model states no range for RESONANCE"},
      {"env_mod", "ENV MOD", "0 to 1", 0, 1, 0, "the manual model states no range for ENV MOD"},
      {"accent", "ACCENT", "0 to 1", 0, 1, 0, "the manual model states no range for ACCENT"},
      {"volume", "VOLUME", "0 to 1", 0, 1, 1, "the manual model states no range for VOLUME"},
      {"width", "WIDTH", "0 to 1", 0, 1, 0.5, "the manual model states no range for WIDTH"},
      {"waveform_position", "WAVE FORM", "positions", 0, 2, 0, "no waveform position count found in the manual model"},
  };
  // ASSERT rather than EXPECT, because the loop below indexes s.controls by the table's size and
  // would read past the end of a shorter list.
  ASSERT_EQ(s.controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ControlSpec& c = s.controls[i];
    const auto& e = expected[i];
    EXPECT_EQ(c.key, e.key);
    EXPECT_EQ(c.label, e.label) << e.key;
    EXPECT_EQ(c.unit, e.unit) << e.key;
    EXPECT_EQ(c.min, e.min) << e.key;
    EXPECT_EQ(c.max, e.max) << e.key;
    EXPECT_EQ(c.default_value, e.def) << e.key;
    EXPECT_EQ(c.source, e.source) << e.key;
    EXPECT_TRUE(c.pages.empty()) << e.key;
    EXPECT_EQ(c.rangeFromManual, 0) << e.key;
    EXPECT_EQ(c.valueFromManual, 0) << e.key;
  }
  EXPECT_TRUE(s.quantities.empty());
  EXPECT_EQ(find(s, "tempo")->note,
            "the manual states the range but no default value; the engine starts the knob at the middle of the stated "
            "range");
  EXPECT_EQ(find(s, "volume")->note,
            "the manual prints VOLUME but states no range for it; the engine's range is its own and is labelled as "
            "modelled");
  EXPECT_EQ(find(s, "waveform_position")->note,
            "the manual states how many positions the selector has and draws their glyphs without naming them; the "
            "engine names its own three shapes");
}

TEST(StatedControls, TempoNeedsAQuarterOrBpmUnit) {
  // All eight names contain "tempo", but their unit is empty and their text is a switch, so none
  // may supply the tempo range.
  std::vector<ModelValue> sync;
  for (int i = 1; i <= 8; ++i) sync.push_back(value("LFO " + std::to_string(i) + " TEMPO SYNC", "OFF / ON", ""));
  EXPECT_EQ(find(manual_stated_controls(with_values(sync)), "tempo")->rangeFromManual, 0);

  const StatedControls s = manual_stated_controls(with_values({value("Tempo", "40 to 240", "BPM", {12})}));
  const ControlSpec& t = *find(s, "tempo");
  EXPECT_EQ(t.min, 40);
  EXPECT_EQ(t.max, 240);
  // The middle of the stated range, (40 + 240) / 2. The range is the manual's but this start is
  // the engine's choice, hence the flags 1 and 0.
  EXPECT_EQ(t.default_value, 140);
  EXPECT_EQ(t.rangeFromManual, 1);
  EXPECT_EQ(t.valueFromManual, 0);
  EXPECT_EQ(t.pages, std::vector<std::uint32_t>{12});
  EXPECT_EQ(t.source, "manual-model/model.json \u2014 behaviour \"\" parameter \"Tempo\" = 40 to 240 BPM, page(s) 12");

  // The unit contains "BPM" but also names a serial number, which rules the statement out, so the
  // range stays the engine's.
  const auto serial = manual_stated_controls(with_values({value("Tempo", "40 to 240", "BPM Serial Number")}));
  EXPECT_EQ(find(serial, "tempo")->rangeFromManual, 0);
}

TEST(StatedControls, TuningSpansTheStatedCentsOrSemitones) {
  struct Case { const char* text; const char* unit; double span; bool stated; } cases[] = {
      {"\u00b11 semitone", "semitones", 100, true},
      {"\u00b150 cents", "cents", 50, true},
      {"\u00b150 cents", "Serial Number", 700, false},
      {"\u00b150", "volts", 700, false},
  };
  for (const auto& c : cases) {
    // The result is held in a local because find returns a pointer into it.
    const auto s = manual_stated_controls(with_values({value("Master tune range", c.text, c.unit, {4})}));
    const ControlSpec& t = *find(s, "tuning");
    EXPECT_EQ(t.min, -c.span) << c.text;
    EXPECT_EQ(t.max, c.span) << c.text;
    EXPECT_EQ(t.default_value, 0) << c.text;
    EXPECT_EQ(t.rangeFromManual, c.stated ? 1 : 0) << c.text;
  }
}

TEST(StatedControls, ReferencePitchAndGateWidthKeepTheStatedValueUnclamped) {
  // Both numbers lie outside the engine's ranges: 4000 is above 2000 and 250 is above 200. They
  // are kept as the default with the value flag at 1, while the range stays the engine's and is
  // not widened.
  const auto s = manual_stated_controls(with_values({value("Tuning reference frequency", "A = 4000 Hz", "Hz", {2}),
                                                     value("Key pulse width", "pulse 250 ms", "ms", {3})}));
  const ControlSpec& r = *find(s, "reference_pitch");
  EXPECT_EQ(r.min, 20);
  EXPECT_EQ(r.max, 2000);
  EXPECT_EQ(r.default_value, 4000);
  EXPECT_EQ(r.rangeFromManual, 0);
  EXPECT_EQ(r.valueFromManual, 1);
  EXPECT_EQ(r.pages, std::vector<std::uint32_t>{2});
  const ControlSpec& g = *find(s, "gate_pulse_width");
  EXPECT_EQ(g.default_value, 250);
  EXPECT_EQ(g.max, 200);
  EXPECT_EQ(g.valueFromManual, 1);
}

TEST(StatedControls, DecayStartsWhereTheStatedPositionPutsIt) {
  // Within 0.01 to 10 s, full clockwise is the max, full counterclockwise the min and centre (0.01
  // + 10) / 2 = 5.005. With no position the knob also starts at the max, so the value flag is what
  // separates the first row from the last.
  struct Case { const char* position; double def; int value_flag; } cases[] = {
      {"full clockwise", 10.0, 1}, {"centre", 5.005, 1}, {"full counterclockwise", 0.01, 1}, {nullptr, 10.0, 0},
  };
  for (const auto& c : cases) {
    std::vector<ModelValue> values = {value("Decay time", "10 ms to 10 s", std::nullopt, {6})};
    if (c.position) values.push_back(value("Decay position", c.position, std::nullopt, {7}));
    const auto s = manual_stated_controls(with_values(values));
    const ControlSpec& d = *find(s, "decay");
    EXPECT_EQ(d.min, 0.01);
    EXPECT_EQ(d.max, 10.0);
    EXPECT_DOUBLE_EQ(d.default_value, c.def) << (c.position ? c.position : "none");
    EXPECT_EQ(d.rangeFromManual, 1);
    EXPECT_EQ(d.valueFromManual, c.value_flag);
    // The page of the range statement alone; page 7, where the position is stated, is not added.
    EXPECT_EQ(d.pages, std::vector<std::uint32_t>{6});
  }
}

TEST(StatedControls, EnvelopeControlsAreMadeOnlyFromStatedSpans) {
  const auto s = manual_stated_controls(with_values({value("Attack time", "2 ms to 2 s"),
                                                     value("Release time", "0.1 to 10.1", "s")}));
  // The stated stages are inserted straight after "decay", ahead of the controls that follow it.
  // No sustain is stated here, so none is made.
  EXPECT_EQ(keys_of(s), (std::vector<std::string_view>{"tempo", "tuning", "reference_pitch", "gate_pulse_width", "decay",
                                                       "attack", "release", "steps_per_measure", "cutoff", "resonance",
                                                       "env_mod", "accent", "volume", "width", "waveform_position"}));
  const ControlSpec& a = *find(s, "attack");
  EXPECT_EQ(a.min, 0.002);
  EXPECT_EQ(a.max, 2.0);
  // Milliseconds are converted to seconds, and attack starts at its shortest time.
  EXPECT_EQ(a.default_value, 0.002);
  EXPECT_EQ(a.rangeFromManual, 1);
  const ControlSpec& r = *find(s, "release");
  // Release starts a twentieth of the way up its span: 0.1 + (10.1 - 0.1) * 0.05 = 0.6 s.
  EXPECT_DOUBLE_EQ(r.default_value, 0.1 + 10.0 * 0.05);
}

TEST(StatedControls, SustainNeedsAPercentRange) {
  // Percentages are divided by 100 and the upper end is capped at 1, so "20 to 150 %" gives 0.2 to
  // 1. The percent sign may stand in the text or in the unit, and the word is accepted too.
  // Decibels do not qualify, nor does a single number, since it states no span.
  struct Case { const char* text; std::optional<std::string> unit; bool made; double min; double max; } cases[] = {
      {"0 to 100", "%", true, 0.0, 1.0},
      {"20 to 150 %", std::nullopt, true, 0.2, 1.0},
      {"0 to 100", "Percent", true, 0.0, 1.0},
      {"0 to 100", "dB", false, 0, 0},
      {"100 %", std::nullopt, false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = manual_stated_controls(with_values({value("Sustain level", c.text, c.unit)}));
    const ControlSpec* sus = find(s, "sustain");
    ASSERT_EQ(sus != nullptr, c.made) << c.text;
    if (!sus) continue;
    EXPECT_EQ(sus->min, c.min);
    EXPECT_EQ(sus->max, c.max);
    // Sustain starts at the top of its range.
    EXPECT_EQ(sus->default_value, c.max);
    EXPECT_EQ(sus->unit, "0 to 1");
  }
}

TEST(StatedControls, ModulationRateBringsItsAmountDestinationsAndDelay) {
  ManualModel m;
  // The rate and its destinations sit in one behaviour, which is what ties them together. The
  // second behaviour's "OSC, VCF" must not be used, and would give a max of 1 instead of 2.
  m.behaviours.push_back(behaviour("lfo", "modulator", {{"LFO rate", "0 to 20", "Hz", {9}},
                                                        {"destinations", "OFF, VCO, VCF", {}, {9}}}));
  m.behaviours.push_back(behaviour("other", "modulator", {{"destinations", "OSC, VCF", {}, {}}}));
  // The delay is found although it is a plain value outside the rate's behaviour, unlike the
  // destinations.
  m.values.push_back(value("Modulation delay", "0 to 2 s", "s", {10}));
  const auto s = manual_stated_controls(m);
  EXPECT_EQ(keys_of(s), (std::vector<std::string_view>{"tempo", "tuning", "reference_pitch", "gate_pulse_width", "decay",
                                                       "lfo_rate", "lfo_depth", "lfo_destination", "lfo_delay",
                                                       "steps_per_measure", "cutoff", "resonance", "env_mod", "accent",
                                                       "volume", "width", "waveform_position"}));
  const ControlSpec& rate = *find(s, "lfo_rate");
  // The stated 0 is raised to 0.001 because the start is a geometric mean, which would be 0 if the
  // lower end were 0.
  EXPECT_EQ(rate.min, 0.001);
  EXPECT_EQ(rate.max, 20);
  // The geometric mean of the range, sqrt(0.001 * 20), about 0.14 Hz.
  EXPECT_EQ(rate.default_value, std::sqrt(0.02));
  const ControlSpec& depth = *find(s, "lfo_depth");
  EXPECT_EQ(depth.min, 0);
  EXPECT_EQ(depth.max, 1);
  // No amount is stated in this model, so the depth cites the rate's page and source, while its
  // range flag stays 0 because 0 to 1 is the engine's own.
  EXPECT_EQ(depth.pages, rate.pages);
  EXPECT_EQ(depth.source, rate.source);
  EXPECT_EQ(depth.rangeFromManual, 0);
  const ControlSpec& dest = *find(s, "lfo_destination");
  EXPECT_EQ(dest.max, 2);
  EXPECT_EQ(dest.default_value, 2);  // no name is for the pitch: the last position
  EXPECT_EQ(dest.note,
            "the manual names the modulation's positions OFF, VCO, VCF; a position named for the filter moves the "
            "cutoff, one named FM or for the pitch moves the pitch, OFF moves nothing; the engine starts on the pitch, "
            "its own choice");
  const ControlSpec& delay = *find(s, "lfo_delay");
  // A delay may begin at 0, since its start is the minimum and not a geometric mean.
  EXPECT_EQ(delay.min, 0);
  EXPECT_EQ(delay.max, 2);
  EXPECT_EQ(delay.default_value, 0);
}

TEST(StatedControls, DestinationStartsOnThePitch) {
  // Positions count from zero, so PITCH is 1, OSC is 0 and fm is 1. The list may be split by
  // commas or by "and", and case does not matter. The parameter names also differ from the
  // previous test: "Modulation rate" and "Mode positions" work as well.
  struct Case { const char* text; double def; } cases[] = {{"OFF, PITCH, FILTER", 1}, {"OSC, VCF", 0}, {"vcf and fm", 1}};
  for (const auto& c : cases) {
    ManualModel m;
    m.behaviours.push_back(behaviour("lfo", "mod", {{"Modulation rate", "1 to 5", "Hz", {}}, {"Mode positions", c.text, {}, {}}}));
    const auto d = find(manual_stated_controls(m), "lfo_destination");
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->default_value, c.def) << c.text;
  }
  // Destinations of another behaviour than the rate's are not the modulation's.
  ManualModel m;
  m.behaviours.push_back(behaviour("lfo", "mod", {{"Modulation rate", "1 to 5", "Hz", {}}}));
  m.values.push_back(value("Destinations", "OFF, PITCH"));
  EXPECT_FALSE(find(manual_stated_controls(m), "lfo_destination"));
  // Without a stated rate there is no modulation, so the destinations alone make no control.
  EXPECT_FALSE(find(manual_stated_controls(with_values({value("Destinations", "OFF, PITCH")})), "lfo_destination"));
}

TEST(StatedControls, ArticulatorModesComeFromTheArticulatorBlock) {
  // The same parameter is tried under both blocks, so the block name alone decides whether "modes"
  // describes the articulator.
  for (const char* block : {"articulator", "keyboard"}) {
    ManualModel m;
    m.behaviours.push_back(behaviour("art", block, {{"modes", "MULTIPLE and SINGLE", {}, {3}}}));
    const auto a = find(manual_stated_controls(m), "articulator_mode");
    ASSERT_EQ(a.has_value(), std::string_view(block) == "articulator") << block;
    if (!a) continue;
    // Two names give positions 0 and 1: the max is the count less one.
    EXPECT_EQ(a->max, 1);
    EXPECT_EQ(a->default_value, 0);
    EXPECT_EQ(a->rangeFromManual, 1);
    EXPECT_EQ(a->note,
              "the manual names the modes MULTIPLE, SINGLE: in the first a new key terminates the notes already "
              "released, in the second they decay on; the engine starts on the first");
  }
}

TEST(StatedControls, SelectorsNeedTwoNames) {
  // The max is the number of names less one, so three names give 2. "LP and HP" counts as two
  // names, while "Single AND Multi" and a lone "LOW" leave nothing to select between and give no
  // control.
  struct Case { const char* text; std::optional<double> max; } cases[] = {
      {"LP, BP, HP", 2.0}, {"Single AND Multi", std::nullopt}, {"LOW", std::nullopt}, {"LP and HP", 1.0},
  };
  for (const auto& c : cases) {
    const auto f = find(manual_stated_controls(with_values({value("Filter modes", c.text)})), "filter_mode");
    ASSERT_EQ(f.has_value(), c.max.has_value()) << c.text;
    if (f) {
      EXPECT_EQ(f->max, *c.max) << c.text;
    }
  }
}

TEST(StatedControls, VoicesComeFromAPolyphonicKeyboard) {
  // The first keyboard statement says nothing about polyphony, so the search must go on to the
  // second, whose page 2 is the one cited.
  const auto s = manual_stated_controls(with_values({value("Keyboard", "49 keys"), value("Keyboard type", "Polyphonic", {}, {2})}));
  const ControlSpec* v = find(s, "voices");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->min, 1);
  EXPECT_EQ(v->max, 8);
  EXPECT_EQ(v->default_value, 8);
  EXPECT_EQ(v->pages, std::vector<std::uint32_t>{2});
  // The manual says that the keyboard is polyphonic but not how many voices it has, so the limit
  // of 8 is the engine's and the range flag stays 0.
  EXPECT_EQ(v->rangeFromManual, 0);
  EXPECT_FALSE(find(manual_stated_controls(with_values({value("Keyboard", "monophonic, 37 keys")})), "voices"));
}

TEST(StatedControls, WheelSpanReadsIntervalsAndCents) {
  // Results are in cents, 100 to the semitone: a perfect fifth is 7 semitones, or 700, and a major
  // third is 4, or 400. The unit may stand in the text or in the unit field. A zero span, or
  // wording with no readable interval, gives no control rather than an engine default.
  struct Case { const char* text; std::optional<std::string> unit; std::optional<double> cents; } cases[] = {
      {"a perfect fifth", std::nullopt, 700},
      {"2 semitones", std::nullopt, 200},
      {"24 semitones", std::nullopt, 2400},
      {"an octave", std::nullopt, 1200},
      {"2 octaves", std::nullopt, 2400},
      {"20 octaves", std::nullopt, 1200},   // an interval count of 13 or more reads as one
      {"\u00b1200 cents", std::nullopt, 200},
      {"200", "Cents", 200},
      {"major third", std::nullopt, 400},
      {"minor third", std::nullopt, 300},
      {"whole tone", std::nullopt, 200},
      {"variable", std::nullopt, std::nullopt},
      {"0 cents", std::nullopt, std::nullopt},
      {"some cents", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = manual_stated_controls(with_values({value("Pitch bend range", c.text, c.unit)}));
    const ControlSpec* b = find(s, "pitch_bend");
    ASSERT_EQ(b != nullptr, c.cents.has_value()) << c.text;
    if (!b) continue;
    // One stated span serves both directions, so 200 cents becomes -200 to 200 with the wheel at
    // rest on 0.
    EXPECT_EQ(b->min, -*c.cents) << c.text;
    EXPECT_EQ(b->max, *c.cents) << c.text;
    EXPECT_EQ(b->default_value, 0);
  }
  // Only the first bend-range statement is looked at.
  EXPECT_FALSE(find(manual_stated_controls(with_values({value("Bend range", "wide"), value("Bend range", "an octave")})),
                    "pitch_bend"));
}

TEST(StatedControls, FootagesBecomeOctavesAroundTheMiddleOne) {
  // Each halving of the footage is one octave up. The middle entry is octave 0, and with an even
  // count it is the lower of the two central ones: four footages leave one below and two above,
  // giving -1 to 2. A single footage offers no choice, so no control is made.
  struct Case { const char* text; std::optional<std::pair<double, double>> range; } cases[] = {
      {"16', 8', 4', 2'", std::pair{-1.0, 2.0}},
      {"16' 8' 4'", std::pair{-1.0, 1.0}},
      {"32' 16' 8' 4' 2'", std::pair{-2.0, 2.0}},
      {"8'", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = manual_stated_controls(with_values({value("Footage", "8'", {}, {5}), value("Footages", c.text, {}, {3})}));
    const ControlSpec* o = find(s, "octave");
    ASSERT_EQ(o != nullptr, c.range.has_value()) << c.text;
    if (!o) continue;
    EXPECT_EQ(o->min, c.range->first) << c.text;
    EXPECT_EQ(o->max, c.range->second) << c.text;
    // Pages from both statements are united and sorted, although the source text quotes just the
    // first statement, from page 5.
    EXPECT_EQ(o->pages, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(o->source, "manual-model/model.json \u2014 behaviour \"\" parameter \"Footage\" = 8', page(s) 5");
  }
  const auto four = manual_stated_controls(with_values({value("Footage", "16', 8', 4', 2'")}));
  EXPECT_EQ(find(four, "octave")->note,
            "the manual states 4 footages; the engine offers them as octaves around the middle one and starts there");
}

TEST(StatedControls, StepsAndWaveformPositionsReadTheirCounts) {
  const auto s = manual_stated_controls(with_values({value("Steps per measure", "1 to 32"),
                                                     value("Waveform switch positions", "3")}));
  const ControlSpec& steps = *find(s, "steps_per_measure");
  EXPECT_EQ(steps.min, 1);
  EXPECT_EQ(steps.max, 32);
  // The step count starts at the stated maximum, not in the middle as tempo does.
  EXPECT_EQ(steps.default_value, 32);
  EXPECT_EQ(steps.rangeFromManual, 1);
  const ControlSpec& wave = *find(s, "waveform_position");
  EXPECT_EQ(wave.max, 2);
  // The engine's fallback also has a max of 2, so this flag is what shows that the stated count of
  // 3 was read.
  EXPECT_EQ(wave.rangeFromManual, 1);
  const auto one = manual_stated_controls(with_values({value("Wave form selector positions", "1")}));
  // One position leaves 0 as both min and max, and the control is still made and marked as the
  // manual's.
  EXPECT_EQ(find(one, "waveform_position")->max, 0);
  EXPECT_EQ(find(one, "waveform_position")->rangeFromManual, 1);
}

TEST(StatedControls, PanelControlsNameWhatTheManualStates) {
  // "Cutoff" and "CUTOFF FREQ POSITION" both feed the cutoff control, so their texts are joined in
  // its source and their pages united. "RES POSITION" reaches the resonance under its shortened
  // name.
  const auto s = manual_stated_controls(with_values({value("Cutoff", "20 Hz to 16 kHz", "Hz", {8}),
                                                     value("CUTOFF FREQ POSITION", "centre", {}, {9}),
                                                     value("RES POSITION", "full clockwise", {}, {9, 11}),
                                                     value("Accent position", "full clockwise", {}, {2})}));
  const ControlSpec& cutoff = *find(s, "cutoff");
  EXPECT_EQ(cutoff.source,
            "the manual model states Cutoff = 20 Hz to 16 kHz; CUTOFF FREQ POSITION = centre for CUTOFF FREQ, on "
            "page(s) 8, 9");
  EXPECT_EQ(cutoff.pages, (std::vector<std::uint32_t>{8, 9}));
  // Min and max describe the knob's travel from 0 to 1; the stated frequencies do not replace
  // them.
  EXPECT_EQ(cutoff.min, 0);
  EXPECT_EQ(cutoff.max, 1);
  EXPECT_EQ(cutoff.default_value, 0.5);
  EXPECT_EQ(cutoff.rangeFromManual, 1);
  // Centre gives 0.5, which is also the engine's own default, so the flag is needed to show that
  // the position was read.
  EXPECT_EQ(cutoff.valueFromManual, 1);
  EXPECT_EQ(cutoff.note,
            "the manual prints CUTOFF FREQ but states no frequency range for it; the engine's range is its own (20 Hz "
            "to 16 kHz, mapped across the control's travel) and is labelled as modelled");
  const ControlSpec& res = *find(s, "resonance");
  EXPECT_EQ(res.default_value, 0);  // its stated position does not set the default
  EXPECT_EQ(res.valueFromManual, 0);
  EXPECT_EQ(res.rangeFromManual, 0);
  EXPECT_EQ(res.pages, (std::vector<std::uint32_t>{9, 11}));
  EXPECT_EQ(res.source, "the manual model states RES POSITION = full clockwise for RESONANCE, on page(s) 9, 11");
  const ControlSpec& accent = *find(s, "accent");
  // Full clockwise puts accent at the top of its travel, where the engine's own start would be 0.
  EXPECT_EQ(accent.default_value, 1);
  EXPECT_EQ(accent.valueFromManual, 1);
}

TEST(StatedControls, StatedValueMentionsReadsANumberInTheNamedUnit) {
  const auto s = manual_stated_controls(with_values({value("DCO LFO modulation range", "up to 50 cents", "cents"),
                                                     value("VCF LFO modulation range", "2 oct", "octaves")}));
  // The number is returned when the statement's unit is the one asked for. An octave figure
  // requested in cents gives nullopt and is not converted, so a caller cannot mistake 2 octaves
  // for 2 cents.
  EXPECT_EQ(stated_value_mentions(s, "DCO LFO modulation range", "cents"), 50.0);
  EXPECT_EQ(stated_value_mentions(s, "VCF LFO modulation range", "octaves"), 2.0);
  EXPECT_EQ(stated_value_mentions(s, "VCF LFO modulation range", "cents"), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
