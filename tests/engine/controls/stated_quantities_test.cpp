/*
 * Covers the layer that flattens a manual model into one list of StatedQuantity records and
 * searches it by name. stated_quantities sets the order, and later searches keep it, returning
 * pointers into the list instead of copies. Matching folds names to lower-case ASCII letters and
 * digits, so spacing and punctuation do not matter. The other helpers turn the quantities found
 * into source texts, page lists and position texts.
 */
#include "engine/controls/stated_quantities.h"

#include <gtest/gtest.h>

#include "control_fixtures.h"

namespace vesk::engine {
namespace {

using test::stated_value;

TEST(StatedQuantities, ListBehaviourParametersFirstThenValues) {
  ManualModel m;
  // Added before the behaviours, yet expected last: the order comes from the kind of statement and
  // not from the order of insertion. Three parameters and one value make four records.
  m.values.push_back({"TEMPO", "40 to 240", "BPM", "SEQ", {7}, "stated"});
  m.behaviours.push_back({"voice-allocation", "voice-pool", "polyphony", {1}, {{"voices", "16", "", {1}}}, {}, "stated"});
  m.behaviours.push_back({"lfo", "mod", "modulation", {}, {{"rate", "0.1 to 20", "Hz", {2}}, {"shape", "TRI", {}, {}}}, {}, ""});
  const auto q = stated_quantities(m);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].name, "voices");
  EXPECT_EQ(q[0].behaviour_id, "voice-allocation");
  EXPECT_EQ(q[0].behaviour_block, "voice-pool");
  EXPECT_EQ(q[0].behaviour_kind, "polyphony");
  EXPECT_EQ(q[0].origin, "behaviour parameter");
  EXPECT_EQ(q[2].name, "shape");
  // A missing unit stays absent instead of becoming an empty string, a difference that the source
  // text later shows.
  EXPECT_FALSE(q[2].unit);
  EXPECT_EQ(q[3].name, "TEMPO");
  EXPECT_EQ(q[3].unit, "BPM");
  EXPECT_EQ(q[3].pages, std::vector<std::uint32_t>{7});
  EXPECT_EQ(q[3].behaviour_id, "");
  EXPECT_EQ(q[3].origin, "stated value");
}

TEST(StatedQuantities, FoldingKeepsAsciiLettersAndDigitsOnly) {
  // Accented letters and the plus-minus sign are dropped whole, not turned into a plain letter,
  // and the hyphen goes too, so the fourth text ends in "12".
  struct Case { const char* text; const char* folded; } cases[] = {
      {"Master Tune Range", "mastertunerange"}, {"Serial No.", "serialno"}, {"Tempo (BPM)", "tempobpm"},
      {"Caf\u00e9 \u00b11-2", "caf12"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_for_match(c.text), c.folded) << c.text;
}

TEST(StatedQuantities, WordsNameQuantitiesByTheirFoldedNames) {
  // One matching word is enough, and an empty word list matches nothing. A unit naming a serial or
  // assembly number rejects the quantity even when its name fits. "Serial No." folds to
  // "serialno", which is not taken for such a unit.
  struct Case { const char* name; std::optional<std::string> unit; std::vector<std::string_view> words; bool named; } cases[] = {
      {"MASTER-TUNE RANGE (approx.)", "cents", {"master tune range"}, true},
      {"Articulator Modes", std::nullopt, {"modes"}, true},
      {"Filter modes", std::nullopt, {"modes"}, true},
      {"Filter modes", std::nullopt, {"tempo", "filter mode"}, true},
      {"Filter modes", std::nullopt, {"tempo"}, false},
      {"Filter modes", std::nullopt, {}, false},
      {"Filter modes", std::nullopt, {"--"}, true},  // a word that folds to nothing names everything
      {"Tempo", "Serial Number", {"tempo"}, false},
      {"Tempo", "assembly-number", {"tempo"}, false},
      {"Tempo", "Serial No.", {"tempo"}, true},
  };
  for (const auto& c : cases) {
    const StatedQuantity q = stated_value(c.name, "1", c.unit);
    EXPECT_EQ(stated_name_matches(q, c.words), c.named) << c.name;
  }
}

TEST(StatedQuantities, NamedQuantitiesKeepListOrder) {
  const std::vector<StatedQuantity> q = {stated_value("Decay time", "1 s"), stated_value("Attack", "2 ms"), stated_value("DECAY POSITION", "centre")};
  const QuantityRefs named = stated_quantities_named(q, {"decay"});
  ASSERT_EQ(named.size(), 2u);
  // The results point into q, so the list must outlive them and must not be resized while they are
  // in use.
  EXPECT_EQ(named[0], &q[0]);
  EXPECT_EQ(named[1], &q[2]);
}

TEST(StatedQuantities, SourceTextNamesBehaviourBlockValueUnitAndPages) {
  StatedQuantity param = stated_value("voices", "16", "", {1});
  // The block is printed in brackets only when it is set, as the texts for plain values below
  // show.
  param.behaviour_id = "voice-allocation";
  param.behaviour_block = "voice-pool";
  EXPECT_EQ(stated_source_text(param),
            "manual-model/model.json \u2014 behaviour \"voice-allocation\" (block \"voice-pool\") parameter \"voices\" "
            "= 16 , page(s) 1");
  EXPECT_EQ(stated_source_text(stated_value("OSC1 COARSE (part A)", "-24 to 24", "st", {5, 12})),
            "manual-model/model.json \u2014 behaviour \"\" parameter \"OSC1 COARSE (part A)\" = -24 to 24 st, page(s) 5, 12");
  // An empty unit still prints its separating space, giving "on , page(s)", while an absent unit
  // prints none. With no pages the text ends after "page(s) ".
  EXPECT_EQ(stated_source_text(stated_value("X", "on", "", {3})),
            "manual-model/model.json \u2014 behaviour \"\" parameter \"X\" = on , page(s) 3");
  EXPECT_EQ(stated_source_text(stated_value("X", "on")), "manual-model/model.json \u2014 behaviour \"\" parameter \"X\" = on, page(s) ");
}

TEST(StatedQuantities, PagesUnionIsSortedWithoutRepeats) {
  const StatedQuantity a = stated_value("a", "", {}, {9, 2, 2});
  const StatedQuantity b = stated_value("b", "", {}, {4, 9, 1});
  const StatedQuantity* refs[] = {&a, &b};
  // Repeats are removed both within one quantity (2, 2) and across the two (9).
  EXPECT_EQ(pages_union(refs), (std::vector<std::uint32_t>{1, 2, 4, 9}));
  EXPECT_TRUE(pages_union({}).empty());
}

TEST(StatedQuantities, PositionsTextNumbersEachName) {
  // Numbering starts at 0 to match the control's position values, and an empty list still yields
  // the brackets.
  struct Case { std::vector<std::string> names; const char* text; } cases[] = {
      {{"LO", "MID", "HI"}, "positions (0, LO; 1, MID; 2, HI)"},
      {{"name"}, "positions (0, name)"},
      {{}, "positions ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(positions_text(c.names), c.text);
}

}  // namespace
}  // namespace vesk::engine
