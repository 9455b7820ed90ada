/*
 * Checks how static rows of text become ControlSpec records, and how the JSON and name-matching
 * helpers read their input. A table reaches its records by two paths: make_controls converts all
 * the rows with one provenance phrase, while row_fields followed by make_control lets fields be
 * edited in between. Keys are views, so some checks compare data pointers as well as text.
 */
#include "engine/controls/control_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

// The first default, 50000, lies above its max of 20000, so a clamp during conversion would show.
// The second row has empty texts, which leave visible gaps in the composed source and note.
constexpr ControlRow kRows[] = {
    {"cutoff", "CUTOFF", "Hz", 20, 20000, 50000, "filter cutoff"},
    {"blank", "", "", 0, 1, 0, ""},
};

TEST(ControlRows, BasicConversionCopiesTheRowAndWritesProvenance) {
  const auto list = make_controls(kRows, "the engine's own: modelled");
  ASSERT_EQ(list.size(), 2u);
  const ControlSpec& c = list[0];
  EXPECT_EQ(c.key.data(), kRows[0].key.data());  // the static text itself, not a copy
  EXPECT_EQ(c.label, "CUTOFF");
  EXPECT_EQ(c.unit, "Hz");
  EXPECT_EQ(c.default_value, 50000);  // not clamped
  EXPECT_TRUE(c.pages.empty());
  EXPECT_EQ(c.source, "no CUTOFF found in the manual model");
  EXPECT_EQ(c.note, "the engine's own: modelled; filter cutoff");
  EXPECT_EQ(c.rangeFromManual, 0);
  EXPECT_EQ(c.valueFromManual, 0);
  EXPECT_EQ(list[1].source, "no  found in the manual model");
  EXPECT_EQ(list[1].note, "the engine's own: modelled; ");
}

TEST(ControlRows, TheOneBuilderSetsEveryFieldAndInternsOnlyWhenAsked) {
  // Joined at run time, so the characters belong to this local string. A key that merely pointed
  // at them would dangle once the string is gone, which is why intern_key is set below.
  const std::string made = std::string("bd_") + "step_5";
  const ControlSpec o = make_control(ControlFields{.key = made, .intern_key = true, .label = "BD STEP 5", .max = 1,
                                                  .note = "the note"});
  EXPECT_EQ(o.key, "bd_step_5");
  EXPECT_NE(o.key.data(), made.data());  // interned, outlives the builder's text
  EXPECT_EQ(o.note, "the note");
  EXPECT_EQ(o.source, "");
  const ControlSpec a = make_control(ControlFields{.key = "algo", .label = "ALGORITHM", .unit = "positions", .min = 1,
                                                  .max = 8, .default_value = 4, .pages = {3, 4}, .source = "src",
                                                  .note = "nt", .range_from_manual = true});
  EXPECT_EQ(a.pages, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(a.rangeFromManual, 1);
  EXPECT_EQ(a.valueFromManual, 0);
  EXPECT_EQ(make_control(ControlFields{.key = "v", .value_from_manual = true}).valueFromManual, 1);
  // A row's fields can be changed before they are built.
  ControlFields f = row_fields(kRows[0], "p");
  f.label = "PART CUTOFF";
  f.min = 1;
  const ControlSpec l = make_control(std::move(f));
  EXPECT_EQ(l.label, "PART CUTOFF");
  // The source was composed from the row's label inside row_fields, so the later change to "PART
  // CUTOFF" reaches the label but not this text.
  EXPECT_EQ(l.source, "no CUTOFF found in the manual model");
  EXPECT_EQ(l.note, "p; filter cutoff");
  EXPECT_EQ(l.min, 1);
  EXPECT_EQ(l.key.data(), kRows[0].key.data());
}

TEST(ControlRows, ReadsReadingTextsAndPageNumbersFromJsonElements) {
  // From the first array, 3 and 4294967295 (2^32 - 1) survive; the negative, the fraction, the
  // string and 4294967297 (2^32 + 1) are dropped. The null element and the string "7" in place of
  // an array contribute nothing and raise no error.
  const auto list = nlohmann::json::parse(
      R"([{"value":"a","pages":[3,-1,1.5,"x",4294967297,4294967295]},{"value":5},null,{"pages":"7"},{"value":"b","pages":[9]}])");
  const std::vector<nlohmann::json> elements(list.begin(), list.end());
  EXPECT_EQ(reading_texts(elements), (std::vector<std::string>{"a", "b"}));
  // A reading's text under either name: "reading" first, then "value".
  const std::vector<nlohmann::json> mixed = {{{"reading", "x"}}, {{"reading", 4}}, "s", {{"value", "y"}},
                                             {{"reading", "z"}, {"value", "w"}}};
  EXPECT_EQ(reading_texts(mixed), (std::vector<std::string>{"x", "y", "z"}));
  // A page past 32 bits is none (cut down, it would cite page 1), as the instance's readings read it.
  EXPECT_EQ(json_page_numbers(elements), (std::vector<std::uint32_t>{3, 4294967295u, 9}));
}

TEST(ControlRows, NameWordMatchFoldsToAsciiLettersAndDigits) {
  EXPECT_TRUE(stated_name_contains_word("Keyboard key count (keys)", "key count"));
  EXPECT_TRUE(stated_name_contains_word("VCF-Cutoff", "vcf cutoff"));
  // The dash folds to nothing, and an empty word is contained in every name.
  EXPECT_TRUE(stated_name_contains_word("anything", "—"));
  EXPECT_FALSE(stated_name_contains_word("Cut", "cutoff"));
}

}  // namespace
}  // namespace vesk::engine
