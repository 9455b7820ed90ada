// The help line format and the lookups that give each row its help.

#include "helvix/params/help_docs.h"

#include <gtest/gtest.h>

#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

TEST(HelpDocParse, ReadsEntriesWithAndWithoutThingsToTry) {
  const ParsedHelpDoc doc = parse_help_doc(
      "help/test",
      "# comment line\n"
      "\n"
      "  lfo.#.rate:  How fast LFO {n} cycles.  | try:  Set 2.00 Hz.  \r\n"
      "zone.keylo: The lowest key, C-2 to G8.\n"
      "last.key: No final newline");
  EXPECT_TRUE(doc.errors.empty());
  ASSERT_EQ(doc.entries.size(), 3u);
  EXPECT_EQ(doc.entries[0].document, "help/test");
  EXPECT_EQ(doc.entries[0].key, "lfo.#.rate");
  EXPECT_EQ(doc.entries[0].sentence, "How fast LFO {n} cycles.");
  EXPECT_EQ(doc.entries[0].try_text, "Set 2.00 Hz.");
  EXPECT_EQ(doc.entries[0].line, 3u);
  EXPECT_EQ(doc.entries[1].try_text, "");
  EXPECT_EQ(doc.entries[1].line, 4u);
  EXPECT_EQ(doc.entries[2].sentence, "No final newline");
  EXPECT_EQ(doc.entries[2].line, 5u);
}

TEST(HelpDocParse, ReportsEachFaultyLineWithItsPlace) {
  struct Case {
    std::string_view line;
    std::string_view error;  // empty: no error
    // Separate from the error because a fault does not always cost the entry. A bad key or an
    // empty sentence drops it, while an empty try clause or a stray {n} is reported and the entry
    // is still made.
    bool entry_made;
  };
  const Case cases[] = {
      {"no colon here", "help/t:1: no `key: sentence` found", false},
      {"bad key: sentence", "help/t:1: bad key `bad key` (no spaces, at most one #)", false},
      {"s##.x: sentence", "help/t:1: bad key `s##.x` (no spaces, at most one #)", false},
      {": sentence", "help/t:1: bad key `` (no spaces, at most one #)", false},
      {"k: sentence | try:", "help/t:1: an empty `try:` clause", true},
      {"k:  | try: something", "help/t:1: an empty sentence", false},
      {"lfo.1.rate: LFO {n} rate", "help/t:1: {n} in an entry whose key has no #", true},
      {"lfo.1.rate: plain | try: LFO {n}", "help/t:1: {n} in an entry whose key has no #", true},
      {"k: fine", "", true},
  };
  for (const Case& c : cases) {
    const ParsedHelpDoc doc = parse_help_doc("help/t", c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(doc.errors.empty()) << c.line;
    } else {
      // Stops the test when the count is wrong, since errors[0] below needs an element to read.
      ASSERT_EQ(doc.errors.size(), 1u) << c.line;
      EXPECT_EQ(doc.errors[0], c.error);
    }
    EXPECT_EQ(doc.entries.size(), c.entry_made ? 1u : 0u) << c.line;
  }
}

// A clause with nothing after its marker is not cut off: the sentence keeps the trimmed marker, so
// the faulty text stays visible in the entry and the try text is empty.
TEST(HelpDocParse, EmptyTryClauseKeepsTheMarkerInTheSentence) {
  const ParsedHelpDoc doc = parse_help_doc("help/t", "k: a sentence | try:   \n");
  ASSERT_EQ(doc.entries.size(), 1u);
  EXPECT_EQ(doc.entries[0].sentence, "a sentence | try:");
  EXPECT_EQ(doc.entries[0].try_text, "");
}

// Without a # in the key there is no index to put in, so {n} passes through as plain text. The
// error reported for it is checked in the table of faulty lines above.
TEST(HelpDocParse, KeepsIndexMarkWhenTheKeyHasNoHash) {
  const ParsedHelpDoc doc = parse_help_doc("help/t", "lfo.1.rate: LFO {n} rate");
  ASSERT_EQ(doc.entries.size(), 1u);
  EXPECT_EQ(doc.entries[0].sentence, "LFO {n} rate");
}

// One run of digits in the key is replaced by # to find the entry, and the replaced digits come
// back as the index. A key can hold further digits: s2.sh1amt matches s#.sh1amt with index 2, and
// the 1 in sh1amt stays as written.
TEST(HelpLookup, DigitRunsStandForTheIndex) {
  struct Case {
    std::string_view key;
    std::string_view entry_key;
    std::string_view index;  // empty: found as written
  };
  const Case cases[] = {
      {"lfo.3.rate", "lfo.#.rate", "3"},
      {"s2.sh1amt", "s#.sh1amt", "2"},
      {"fxm.slot3", "fxm.slot#", "3"},
      {"mod.64.amount", "mod.#.amount", "64"},
      {"mac.m8", "mac.m#", "8"},
      {"zone.keylo", "zone.keylo", ""},
  };
  for (const Case& c : cases) {
    const auto hit = help_index_lookup(c.key);
    ASSERT_TRUE(hit.has_value()) << c.key;
    EXPECT_EQ(hit->entry->key, c.entry_key);
    EXPECT_EQ(hit->index.value_or(""), c.index) << c.key;
  }
  // Effect-unit keys have no entry in this index. Their help comes through help_for_key, tested
  // further down.
  EXPECT_FALSE(help_index_lookup("delay2.tap6.ratio").has_value());
  EXPECT_FALSE(help_index_lookup("no.such.key").has_value());
}

TEST(HelpLookup, RowHelpDropsTheLayerAndFillsTheIndex) {
  const auto lfo = help_for_row("lfo.3.rate");
  ASSERT_TRUE(lfo.has_value());
  EXPECT_NE(lfo->sentence.find("LFO 3"), std::string::npos);
  EXPECT_EQ(lfo->sentence.find("{n}"), std::string::npos);
  // Compared with the unfilled text of the index entry, so this holds while that entry's try text
  // contains no {n}.
  EXPECT_EQ(lfo->try_text, build_help_index().at("lfo.#.rate").try_text);

  const auto shape = help_for_row("b.s2.sh1amt");
  ASSERT_TRUE(shape.has_value());
  EXPECT_NE(shape->sentence.find("Source 2"), std::string::npos);
  EXPECT_TRUE(help_for_row("a.zone.keylo").has_value());
  // Only a and b are layer letters, so the c stays part of the key and nothing is found.
  EXPECT_FALSE(help_for_row("c.zone.keylo").has_value());
}

// Digits at the end of a segment are dropped, except in the last segment: eq1.band3.gain becomes
// eq.band.gain, but util2.gain7 keeps its 7. A segment made of digits alone becomes empty, hence
// the two dots in lfo..rate.
TEST(HelpLookup, UnitKeysBecomeTypeRelative) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"eq1.band3.gain", "eq.band.gain"},
      {"delay2.tap6.ratio", "delay.tap.ratio"},
      {"comp1.on", "comp.on"},
      {"lfo.1.rate", "lfo..rate"},
      {"util2.gain7", "util.gain7"},
  };
  for (const auto& [key, relative] : cases) EXPECT_EQ(unit_help_key(key), relative);
  const auto ratio = help_for_key("delay2.tap6.ratio");
  ASSERT_TRUE(ratio.has_value());
  EXPECT_FALSE(ratio->sentence.empty());
  EXPECT_FALSE(help_for_key("lfo.1.rate").has_value());
}

TEST(HelpLookup, TableRowsCarryTheirHelp) {
  const HelvixParamTable& table = helvix_param_table();
  const auto tap_level = help_for_key("delay.tap.level");
  const auto lfo = help_for_row("lfo.3.rate");
  const auto cut = help_for_row("b.f2.cut");
  // Stops before the optionals are dereferenced below, where an empty one would be undefined
  // behaviour.
  ASSERT_TRUE(tap_level && lfo && cut);
  EXPECT_EQ(table.find("delay2.tap6.level")->help, tap_level->sentence);
  EXPECT_EQ(table.find("lfo.3.rate")->help, lfo->sentence);
  EXPECT_EQ(table.find("lfo.3.rate")->try_text, lfo->try_text);
  EXPECT_EQ(table.find("b.f2.cut")->help, cut->sentence);
  EXPECT_EQ(table.find("a.f2.cut")->help, table.find("b.f2.cut")->help);
}

}  // namespace
}  // namespace vesk::helvix
