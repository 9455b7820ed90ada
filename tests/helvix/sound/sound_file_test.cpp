/*
 * Pins down what opening Sound text gives: an exact refusal message, or a ReadSound with its
 * notes. Most cases take a header from the fixtures, serialise it with write_compact and pass it
 * through read_sound_text; refusal then folds the result into one string, so that refusals and
 * successes can be compared alike. The last test calls upgrade_schema and read_sound_file
 * directly, with a step table and target schema of its own.
 */
#include "helvix/sound/sound_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/params/param_table.h"
#include "sound_fixtures.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;
using testing::header_only;
using testing::header_with;

// Gives the error text if the result holds one, and the word "opened" if it holds a ReadSound, so
// a case that opens by mistake shows up as a plain string mismatch.
std::string refusal(const SoundResult<ReadSound>& result) {
  const auto* message = std::get_if<std::string>(&result);
  return message != nullptr ? *message : std::string("opened");
}

std::string read_text(std::string_view text) { return refusal(read_sound_text(text, helvix_param_table())); }
std::string read_doc_text(const json& doc) { return read_text(write_compact(doc)); }

TEST(SoundFile, RefusalsHaveTheirTexts) {
  json other_product = header_only();
  // The trailing space is enough to make this another product: the name is compared exactly and
  // repeated in the message with its space.
  other_product["product"] = "qorvel-helvix ";
  json number_product = header_only();
  number_product["product"] = 5;
  json no_kind = header_only();
  no_kind.erase("kind");
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "Not opened: this is not a Qorvel file"},
      {"{}", "Not opened: this is not a Qorvel state or Sound file"},
      {write_compact(number_product), "Not opened: this file names no product"},
      {write_compact(other_product), "Not opened: this file belongs to another product (qorvel-helvix )"},
      {write_compact(header_with("kind", "state")), "Not opened: this file is a saved instance, not a Sound"},
      {write_compact(no_kind), "Not opened: this file is a \"\", not a Sound"},
      {write_compact(header_with("kind", "bank")), "Not opened: this file is a \"bank\", not a Sound"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_text(text), expected) << text;
  // An unsigned integer of 2^63 or more is no whole number, so it names no schema.
  for (const json& schema : {json(0), json(-1), json(1.5), json("1"), json(std::uint64_t{1} << 63),
                             json(~std::uint64_t{0}), json(1e16)})
    EXPECT_EQ(read_doc_text(header_with("schema", schema)), "Not opened: this file has no schema number") << schema.dump();
  // A float counts when its value is whole, so 1.0 opens while 1.5 above is refused.
  EXPECT_EQ(read_doc_text(header_with("schema", 1.0)), "opened");
}

TEST(SoundFile, LargeSchemasBelowTwoToTheSixtyThreeAreHeld) {
  // The first two are 2^32 and 2^63 - 1. A note's schema saturates at 4294967295; plain truncation
  // to 32 bits would turn 2^32 into 0. The numbers are spliced into the text so that the parser
  // meets exactly these spellings, exponent included.
  for (const char* schema : {"4294967296", "9223372036854775807", "1e10"}) {
    std::string text = write_compact(header_only());
    const std::string one = "\"schema\":1";
    text.replace(text.find(one), one.size(), std::string("\"schema\":") + schema);
    auto result = read_sound_text(text, helvix_param_table());
    const auto* read = std::get_if<ReadSound>(&result);
    ASSERT_NE(read, nullptr) << schema;
    ASSERT_FALSE(read->notes.empty());
    EXPECT_EQ(read->notes[0].kind, LoadNoteKind::NewerSchema);
    EXPECT_EQ(read->notes[0].schema, 4294967295u) << schema;
  }
  std::string text = write_compact(header_only());
  // The 10 is the length of the replaced text "schema":1 with its quotes. The new value is 2^63,
  // one more than the largest accepted above.
  text.replace(text.find("\"schema\":1"), 10, "\"schema\":9223372036854775808");
  EXPECT_EQ(read_text(text), "Not opened: this file has no schema number");
}

TEST(SoundFile, JsonFaultsAndTrailingText) {
  // rfind with position 0 is a starts-with test; the parser's own detail inside the brackets is
  // left open.
  EXPECT_EQ(read_text("{} {}").rfind("Not opened: this is not valid JSON (", 0), 0u);
  EXPECT_EQ(read_text("{\"a\":").rfind("Not opened: this is not valid JSON (", 0), 0u);
  EXPECT_NE(read_text("{\"a\": x}").find("line 1 column"), std::string::npos);
  EXPECT_EQ(read_text(write_compact(header_only()) + " \n\t"), "opened");
}

TEST(SoundFile, SizeLimits) {
  // A file of exactly the limit is parsed; one byte more is refused before parsing.
  std::string doc = write_compact(header_only());
  // Padding with spaces keeps the JSON valid, so the byte count is the one thing that changes.
  std::string at_limit = doc + std::string(kSoundFileLimit - doc.size(), ' ');
  EXPECT_EQ(read_text(at_limit), "Not opened: this Sound is 1024.0 KB and a Sound file is at most 256.0 KB");
  EXPECT_EQ(read_text(at_limit + " "), "Not opened: this file is 1024.0 KB and the limit is 1024.0 KB");
  std::string sound_limit = doc + std::string(kSoundSizeLimit - doc.size(), ' ');
  EXPECT_EQ(read_text(sound_limit), "opened");
  // One byte over still rounds to 256.0 KB, so the message shows the same figure twice.
  EXPECT_EQ(read_text(sound_limit + " "), "Not opened: this Sound is 256.0 KB and a Sound file is at most 256.0 KB");
  std::string state = write_compact(header_with("kind", "state"));
  // The kind is judged before the 256 KB Sound limit, so an oversized state is refused for being a
  // state.
  EXPECT_EQ(read_text(state + std::string(kSoundSizeLimit, ' ')), "Not opened: this file is a saved instance, not a Sound");
  EXPECT_EQ(kib_text(1100000), "1074.2 KB");
  // The name alone is 9000 / 1024 = 8.79 KB, and the few bytes of JSON around it leave the rounded
  // figure at 8.8.
  EXPECT_EQ(*check_variation_size(json{{"n", 1}, {"name", std::string(9000, 'x')}}),
            "this Variation is 8.8 KB and a Variation is at most 8.0 KB");
}

TEST(SoundFile, NewerSchemaOpensWithANote) {
  auto result = read_sound_text(write_compact(header_with("schema", 7)), helvix_param_table());
  const auto* read = std::get_if<ReadSound>(&result);
  ASSERT_NE(read, nullptr);
  ASSERT_FALSE(read->notes.empty());
  EXPECT_EQ(read->notes[0].kind, LoadNoteKind::NewerSchema);
  EXPECT_EQ(read->notes[0].schema, 7u);
}

TEST(SoundFile, UpgradeStepsRunInOrderAndAMissingOneRefuses) {
  const UpgradeStep steps[] = {{1, [](json& d) { d["one"] = true; }}};
  json doc = header_only();
  auto upgraded = upgrade_schema(doc, 2, steps);
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(upgraded));
  // The result is the schema the document came with, 1, while the document itself now says 2.
  EXPECT_EQ(std::get<std::uint32_t>(upgraded), 1u);
  EXPECT_EQ(doc["schema"], 2);
  EXPECT_TRUE(doc["one"].get<bool>());
  // With target 3 the step from 1 to 2 exists but none starts at 2, so the file is refused and not
  // left half upgraded.
  auto missing = read_sound_file(header_only(), 10, helvix_param_table(), 3, steps);
  EXPECT_EQ(refusal(missing), "Not opened: this file cannot be brought up to date (no migration from schema 2 to 3)");
}

}  // namespace
}  // namespace vesk::helvix
