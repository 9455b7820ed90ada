/*
 * Feeds hand-written stated quantities to the readers and checks which number, span, list or
 * record comes back, and often the pages and source text it came from. The vector readers pick
 * quantities by lower-case name words; the record finders take an array of pointers and return one
 * of those same pointers. In the tables one text is paired with one expected result, and an empty
 * optional stands for text that yields nothing. Each test builds its own data, so no state passes
 * between them.
 */
#include "engine/controls/stated_readers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/model/stated_values.h"
#include "control_fixtures.h"

namespace vesk::engine {
namespace {

using test::stated_value;

// Starts from stated_value and adds the behaviour id, block and origin of a behaviour parameter.
// The id is what destinations_record is later asked for.
StatedQuantity parameter(std::string behaviour, std::string block, std::string name, std::string text) {
  StatedQuantity q = stated_value(std::move(name), std::move(text));
  q.behaviour_id = std::move(behaviour);
  q.behaviour_block = std::move(block);
  q.origin = "behaviour parameter";
  return q;
}

TEST(StatedReaders, TheUnitGatePassesOnlyUnitsNamingAUnitWord) {
  // The unit has to contain one of the gate's words, whatever its case: "BPM" passes through
  // "bpm", while "beats" holds neither word. A quantity with no unit can't pass once words are
  // given.
  struct Case { std::optional<std::string> unit; bool passes; } cases[] = {
      {"Quarter notes/min", true}, {"BPM", true}, {"beats", false}, {std::nullopt, false}, {"", false},
  };
  for (const auto& c : cases) {
    // The text always holds a good range, so a miss can only come from the unit.
    const std::vector<StatedQuantity> q = {stated_value("Tempo", "40 to 240", c.unit)};
    EXPECT_EQ(first_stated_range(q, {"tempo"}, {"quarter", "bpm"}).has_value(), c.passes) << c.unit.value_or("(none)");
  }
}

TEST(StatedReaders, FirstRangeTakesTheFirstNamedQuantityThatParses) {
  // The first entry matches by name but "fast" is no range, so the search goes on. The third would
  // parse too, but the second comes before it.
  const std::vector<StatedQuantity> q = {stated_value("Tempo", "fast"), stated_value("Tempo (BPM)", "240 to 40", "bpm", {3}),
                                         stated_value("Tempo", "1 to 2")};
  const auto r = first_stated_range(q, {"tempo"}, {});
  ASSERT_TRUE(r);
  // The ends are put in order: "240 to 40" is read as low 40 and high 240.
  EXPECT_EQ(r->low, 40.0);
  EXPECT_EQ(r->high, 240.0);
  EXPECT_EQ(r->pages, std::vector<std::uint32_t>{3});
  EXPECT_EQ(r->source, stated_source_text(q[1]));
  // The name is tested as well as the text, so readable ranges under other names don't count.
  EXPECT_FALSE(first_stated_range(q, {"tuning"}, {}));
}

TEST(StatedReaders, FirstQuantityPrefersTheNumberWrittenBeforeAUnitWord) {
  struct Case { const char* text; const char* unit; std::vector<std::string_view> unit_words; std::optional<double> expected; } cases[] = {
      {"A4 = 440 Hz", "Hz", {"hz"}, 440.0},
      {"440", "Hz", {"hz"}, 440.0},
      {"gate 5ms wide", "ms", {"ms"}, 5.0},
      {"ms: 5", "ms", {"ms"}, 5.0},
      {"range \u00b11.5 semitones", "semitones", {"cent", "semitone"}, 1.5},
      {"-3 dB, cut 12\u00a0cents", "cents", {"cent"}, 12.0},   // no-break space between number and unit
      {"1.2.3 hz", "Hz", {"hz"}, 1.2},
      {". hz or 7", "Hz", {"hz"}, 7.0},
      {"no number", "Hz", {"hz"}, std::nullopt},
      {"about 9", "", {}, 9.0},
  };
  for (const auto& c : cases) {
    const std::vector<StatedQuantity> q = {stated_value("Reference frequency", c.text, c.unit, {2})};
    const auto n = first_stated_quantity(q, {"reference frequency"}, c.unit_words);
    ASSERT_EQ(n.has_value(), c.expected.has_value()) << c.text;
    if (n) {
      EXPECT_EQ(n->value, *c.expected) << c.text;
      EXPECT_EQ(n->pages, std::vector<std::uint32_t>{2});
    }
  }
}

TEST(StatedReaders, TimeSpanJoinsEveryNamedStatement) {
  // The span runs from the least low to the greatest high: 1 ms from the first and 10 s from the
  // second. "Decay C" matches by name but states no time, so it adds nothing to the span or the
  // source.
  const std::vector<StatedQuantity> q = {stated_value("Decay A", "1 ms to 2 s", std::nullopt, {4, 2}),
                                         stated_value("Decay B", "5 ms to 10 s", std::nullopt, {2, 3}),
                                         stated_value("Decay C", "variable")};
  const auto span = stated_time_span(q, {"decay"});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->low, 0.001);
  EXPECT_EQ(span->high, 10.0);
  // Page 2 is cited by both statements and appears once, and the pages come out sorted. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(span->pages, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(span->source, stated_source_text(q[0]) + "; and " + stated_source_text(q[1]));
}

TEST(StatedReaders, TimeSpanReadsNumbersInTheQuantitysOwnTimeUnit) {
  // Results are in seconds, so "10 to 500" in ms becomes 0.01 to 0.5. A lone number gives a span
  // with equal ends, and bare numbers without a time unit on either side give none.
  struct Case { const char* text; std::optional<std::string> unit; std::optional<NumberSpan> expected; } cases[] = {
      {"10 to 500", "ms", NumberSpan{0.01, 0.5}},
      {"3", "sec", NumberSpan{3.0, 3.0}},
      {"1 ms to 10 s", "s", NumberSpan{1.0, 10.0}},  // the quantity's own unit wins over the text's
      {"5 ms", "Hz", NumberSpan{0.005, 0.005}},      // not a time unit: the text's times count
      {"10 to 500", std::nullopt, std::nullopt},
      {"10 to 500", "Hz", std::nullopt},
      {"fast", "ms", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<StatedQuantity> q = {stated_value("Release", c.text, c.unit)};
    const auto span = stated_time_span(q, {"release"});
    ASSERT_EQ(span.has_value(), c.expected.has_value()) << c.text;
    if (span) {
      EXPECT_EQ((NumberSpan{span->low, span->high}), *c.expected) << c.text;
    }
  }
}

TEST(StatedReaders, KnobPositionReadsTheWordsOfTheFirstStatement) {
  // "counterclockwise" contains "clockwise", so the reader must not take it for the clockwise end.
  // Plain "clockwise" names a direction and no place, and so gives no position; the clockwise end
  // needs "full".
  struct Case { const char* text; std::optional<double> position; } cases[] = {
      {"set to full counterclockwise", 0.0},
      {"turn counter clockwise", 0.0},
      {"FULL CLOCKWISE", 1.0},
      {"centre", 0.5}, {"Center detent", 0.5}, {"middle", 0.5},
      {"clockwise", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<StatedQuantity> q = {stated_value("Decay position", c.text)};
    const auto p = stated_knob_position(q, {"decay position"});
    ASSERT_EQ(p.has_value(), c.position.has_value()) << c.text;
    if (p) {
      EXPECT_EQ(p->value, *c.position) << c.text;
    }
  }
}

TEST(StatedReaders, ListsSplitAtCommasAndAnd) {
  // Text can be list-like and still stay whole: "Single AND Multi" comes back as one name, since
  // only the lower-case "and" splits. Empty pieces between commas are dropped, and no-break spaces
  // are trimmed like plain ones.
  struct Case { const char* text; bool list_like; std::vector<std::string> names; } cases[] = {
      {"OFF, VCO, VCF", true, {"OFF", "VCO", "VCF"}},
      {"MULTIPLE and SINGLE", true, {"MULTIPLE", "SINGLE"}},
      {"Single AND Multi", true, {"Single AND Multi"}},
      {"LP,, BP ,\u00a0HP\u00a0", true, {"LP", "BP", "HP"}},
      {"one", false, {"one"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_list_like(c.text), c.list_like) << c.text;
    EXPECT_EQ(split_stated_list(c.text), c.names) << c.text;
  }
}

TEST(StatedReaders, RecordFindersTakeTheFirstThatQualifies) {
  const StatedQuantity keyboard = stated_value("Keyboard", "61 keys");
  const StatedQuantity poly = stated_value("Keyboard type", "fully POLYPHONIC");
  const StatedQuantity modes_kb = parameter("keys", "keyboard", "modes", "A, B");
  const StatedQuantity modes_art = parameter("art", "Articulator-1", "modes", "A and B");
  // The finders hand back one of these addresses, so the checks below compare identity and not
  // equal contents. Order matters: modes_kb is list-like before modes_art, while the articulator
  // finder passes over it to the Articulator-1 block.
  const StatedQuantity* refs[] = {&keyboard, &poly, &modes_kb, &modes_art};
  EXPECT_EQ(polyphonic_record(refs), &poly);
  EXPECT_EQ(list_like_record(refs), &modes_kb);
  EXPECT_EQ(articulator_modes_record(refs), &modes_art);
  EXPECT_EQ(destinations_record(refs, "art"), &modes_art);
  EXPECT_EQ(destinations_record(refs, ""), nullptr);
  // The behaviour id is matched with its case, unlike the text "fully POLYPHONIC" above.
  EXPECT_EQ(destinations_record(refs, "Art"), nullptr);
}

TEST(StatedReaders, NumberReadersFindTheFirstUsableNumber) {
  const StatedQuantity a = stated_value("DCO LFO modulation range", "wide", "cents", {1});
  const StatedQuantity b = stated_value("DCO LFO modulation range", "0 cents", "Cents", {2});
  const StatedQuantity c = stated_value("DCO LFO modulation range", "approx. 50.5 c", "cents", {3});
  const StatedQuantity d = stated_value("DCO LFO modulation range", "2 octaves", "octaves", {4});
  const StatedQuantity* refs[] = {&a, &b, &c, &d};
  const auto first = first_stated_number(refs);
  ASSERT_TRUE(first);
  // Zero is a real reading: "wide" has no number, so the 0 of the second entry is the first one
  // found.
  EXPECT_EQ(first->value, 0.0);
  EXPECT_EQ(first->pages, std::vector<std::uint32_t>{2});
  // The reading by unit passes over the 0 written under "Cents" and takes 50.5 from the third
  // entry.
  EXPECT_EQ(stated_unit_number(refs, "cents"), 50.5);
  EXPECT_EQ(stated_unit_number(refs, "octaves"), 2.0);
  EXPECT_EQ(stated_unit_number(refs, "volts"), std::nullopt);

  // The first name matches a text without a number, so the second supplies both the value and the
  // page. The minus sign is kept.
  const std::vector<StatedQuantity> q = {stated_value("CV out sensitivity", "n/a", {}, {1}),
                                         stated_value("CV output sensitivity", "-1 V/oct", {}, {6})};
  const auto found = first_stated_number_pages(q, {"cv out sensitivity", "cv output sensitivity"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, -1.0);
  EXPECT_EQ(found->second, std::vector<std::uint32_t>{6});
}

TEST(StatedReaders, NumberWithUnitScaleKnowsTheUnitsOfEachKind) {
  // The value stays as written and the scale is given beside it: " 2 KHz " is 2 with scale 1000,
  // not 2000. A number without a unit has a value and no scale, but a unit of another kind, such
  // as ms for a frequency, rejects the whole text.
  struct Case { const char* text; UnitKind kind; std::optional<double> value; std::optional<double> scale; } cases[] = {
      {"20 Hz", UnitKind::Frequency, 20.0, 1.0},
      {" 2 KHz ", UnitKind::Frequency, 2.0, 1000.0},
      {"5", UnitKind::Frequency, 5.0, std::nullopt},
      {"5 ms", UnitKind::Frequency, std::nullopt, std::nullopt},
      {"5 ms", UnitKind::Time, 5.0, 0.001},
      {"1.5sec", UnitKind::Time, 1.5, 1.0},
      {"-3 s", UnitKind::Time, -3.0, 1.0},
      {"50 %", UnitKind::Share, 50.0, 0.01},
      {"50 Hz", UnitKind::Share, std::nullopt, std::nullopt},
      {"none", UnitKind::Time, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto n = number_with_unit_scale(c.text, c.kind);
    ASSERT_EQ(n.has_value(), c.value.has_value()) << c.text;
    if (!n) continue;
    EXPECT_EQ(n->value, *c.value) << c.text;
    EXPECT_EQ(n->scale, c.scale) << c.text;
  }
}

TEST(StatedReaders, TildeSpansBorrowTheOtherSidesScale) {
  // A side without a unit takes the other's scale: "5 ~ 100 ms" gives 0.005 to 0.1, and "2 kHz ~
  // 10" ends at 10000. With no unit on either side there is nothing to borrow and no span.
  struct Case { const char* text; UnitKind kind; std::optional<NumberSpan> expected; } cases[] = {
      {"20 Hz ~ 20 kHz", UnitKind::Frequency, NumberSpan{20.0, 20000.0}},
      {"5 ~ 100 ms", UnitKind::Time, NumberSpan{0.005, 0.1}},
      {"10 Hz ~ 2 kHz", UnitKind::Frequency, NumberSpan{10.0, 2000.0}},
      {"2 kHz ~ 10", UnitKind::Frequency, NumberSpan{2000.0, 10000.0}},
      {"10 ~ 20", UnitKind::Frequency, std::nullopt},
      {"10 ~ 20 ~ 30 Hz", UnitKind::Frequency, std::nullopt},  // only the first tilde decides
      {"10 to 20 Hz", UnitKind::Frequency, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<StatedQuantity> q = {stated_value("VCF range", c.text, std::nullopt, {8})};
    const auto span = stated_tilde_span(q, {"vcf range"}, c.kind);
    ASSERT_EQ(span.has_value(), c.expected.has_value()) << c.text;
    if (!span) continue;
    // The ends are products such as 5 times 0.001, which need not match the literal to the last
    // bit.
    EXPECT_DOUBLE_EQ(span->low, c.expected->low) << c.text;
    EXPECT_DOUBLE_EQ(span->high, c.expected->high) << c.text;
    EXPECT_EQ(span->pages, std::vector<std::uint32_t>{8});
  }
}

TEST(StatedReaders, ListOfCountNeedsExactlyThatManyNames) {
  const std::vector<StatedQuantity> q = {stated_value("VCO range", "(16' / 8' / 4' / 2')")};
  EXPECT_EQ(stated_list_of_count(q, "vco range", 4), (std::vector<std::string>{"16'", "8'", "4'", "2'"}));
  EXPECT_EQ(stated_list_of_count(q, "vco range", 3), std::nullopt);
  // The first entry has two names and three are wanted, so the reader goes on to the second. There
  // nested brackets are stripped and slashes and commas split alike.
  const std::vector<StatedQuantity> positions = {stated_value("Transpose positions", "L, M"),
                                                 stated_value("Transpose positions", "((L / M, H))")};
  EXPECT_EQ(stated_list_of_count(positions, "transpose positions", 3), (std::vector<std::string>{"L", "M", "H"}));
}

TEST(StatedReaders, UnknownNamedFindsAnEntryByItsName) {
  ManualModel m;
  // Entries that are null or whose name is not a string are skipped without ending the search. Of
  // the pages only 3 and 7 are whole and positive numbers, so the others are dropped one by one.
  m.unknowns = nlohmann::json::array({nullptr, {{"name", 5}},
                                      {{"name", "Sequencer CLOCK-RATE range"}, {"pages", {3, -1, 2.5, "x", 7}}},
                                      {{"name", "clock-rate again"}, {"pages", {1}}}});
  const auto found = unknown_named(m, "clock-rate");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Sequencer CLOCK-RATE range");
  EXPECT_EQ(found->pages, (std::vector<std::uint32_t>{3, 7}));
  // Pages given as a string instead of an array leave the entry findable, with an empty page list.
  m.unknowns = nlohmann::json::array({{{"name", "no pages"}, {"pages", "3"}}});
  ASSERT_TRUE(unknown_named(m, "PAGES"));
  EXPECT_TRUE(unknown_named(m, "pages")->pages.empty());
  EXPECT_FALSE(unknown_named(m, "tempo"));
}

}  // namespace
}  // namespace vesk::engine
