// The carried help documents themselves: well formed, one entry for every row, and written to
// the documents' own rules.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/unicode.h"
#include "helvix/params/help_docs.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

// The expected counts for one document: its entries, those with a # in the key, and those with a
// try text. Adding or removing an entry means changing these numbers too.
struct DocShape {
  std::string_view name;
  std::size_t entries;
  std::size_t with_index;
  std::size_t with_try;
};

constexpr DocShape kDocs[] = {
    {"help/sound", 61, 30, 15},
    {"help/layer", 104, 62, 18},
    {"help/units", 138, 0, 85},
};

// The counts catch an entry lost or gained by accident, which a parse without errors would not
// show. A repeated key is caught apart from them, because insert reports false the second time.
TEST(HelpDocuments, ParseWithoutFaultsAndHaveTheirShape) {
  for (const DocShape& shape : kDocs) {
    const ParsedHelpDoc doc = parse_help_doc(shape.name, help_document(shape.name));
    EXPECT_TRUE(doc.errors.empty()) << (doc.errors.empty() ? "" : doc.errors.front());
    EXPECT_EQ(doc.entries.size(), shape.entries) << shape.name;
    std::size_t with_index = 0;
    std::size_t with_try = 0;
    std::set<std::string_view> keys;
    for (const HelpEntry& e : doc.entries) {
      with_index += e.key.find('#') != std::string_view::npos ? 1 : 0;
      with_try += e.try_text.empty() ? 0 : 1;
      EXPECT_TRUE(keys.insert(e.key).second) << shape.name << " repeats " << e.key;
    }
    EXPECT_EQ(with_index, shape.with_index) << shape.name;
    EXPECT_EQ(with_try, shape.with_try) << shape.name;
  }
}

TEST(HelpDocuments, OpenWithCommentsThatStateTheRules) {
  for (const DocShape& shape : kDocs) {
    const std::string_view text = help_document(shape.name);
    EXPECT_EQ(text.substr(0, 1), "#") << shape.name;
    EXPECT_NE(text.find("120 characters"), std::string_view::npos) << shape.name;
  }
}

TEST(HelpDocuments, SentencesAreShortEnough) {
  for (const HelpEntry& e : load_help_entries()) {
    EXPECT_LE(char_count(e.sentence), 120u) << e.document << " " << e.key;
    EXPECT_LE(char_count(e.try_text), 120u) << e.document << " " << e.key;
    // The output quality's sentence is quoted without its full stop where the product's mirrored
    // control repeats it, so it is written that way here.
    if (e.key != "out.quality") {
      // back() needs a non-empty string. The parser makes no entry for an empty sentence, so a
      // loaded one has a last character.
      EXPECT_EQ(e.sentence.back(), '.') << e.document << " " << e.key;
    }
  }
}

// Checks both directions. Each row must have help with its {n} filled in, and the entry that
// served it is noted as "document:key". Any loaded entry left out of that set is dead text and
// fails.
TEST(HelpDocuments, EveryRowFindsHelpAndEveryEntryServesARow) {
  std::set<std::string> served;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    EXPECT_FALSE(row.help.empty()) << row.key;
    EXPECT_EQ(row.help.find("{n}"), std::string_view::npos) << row.key;
    EXPECT_EQ(row.try_text.find("{n}"), std::string_view::npos) << row.key;
    // A Sound key is looked up whole, because its split leaves rest empty. A layer key is looked
    // up without its a. or b., so both layers are served by the same entry.
    if (const auto hit = help_index_lookup(split_section_key(row.key).kind == KeySectionKind::Sound
                                               ? std::string_view(row.key)
                                               : split_section_key(row.key).rest)) {
      served.insert(std::string(hit->entry->document) + ":" + std::string(hit->entry->key));
    } else {
      // No hit in the index means an effect-unit row, whose entry has a key without instance
      // numbers. Were that entry missing, the empty help above would already have failed.
      served.insert("help/units:" + unit_help_key(row.key));
    }
  }
  for (const HelpEntry& e : load_help_entries()) {
    EXPECT_TRUE(served.count(std::string(e.document) + ":" + std::string(e.key)))
        << e.document << " " << e.key << " serves no row";
  }
}

// The lookup above tries the index before the unit documents. A sound or layer entry that matched
// a unit key would therefore take over that row, so the rows from kUnitRowBase to the end must all
// miss.
TEST(HelpDocuments, SoundAndLayerEntriesNeverServeEffectUnitRows) {
  for (std::size_t i = kUnitRowBase; i < helvix_param_table().count(); ++i) {
    EXPECT_FALSE(help_index_lookup(helvix_param_table().row(i).key).has_value())
        << helvix_param_table().row(i).key;
  }
}

}  // namespace
}  // namespace vesk::helvix
