/*
 * Pins down the text and bit layout of ULIDs and the shape of version 4 UUIDs. Fixed ULIDs go
 * through ulid_text and parse_ulid in both directions, while the generated ids, which differ on
 * each run, are checked for their time, their form and for being distinct.
 */
#include "base/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk {
namespace {

TEST(Ids, Ulid_TextRoundTripsTheWorkedExample) {
  // The top 48 bits of the first word, 0x018BCFE56800, are the time 1700000000000 in milliseconds;
  // its low 16 bits, 0x1234, and the whole second word are the remaining 80 bits.
  const Ulid id{0x018BCFE568001234ull, 0x0123456789ABCDEFull};
  EXPECT_EQ(ulid_text(id), "01HF7YAT0028T028T5CY4TQKFF");
  EXPECT_EQ(parse_ulid("01HF7YAT0028T028T5CY4TQKFF"), id);
  EXPECT_EQ(id.time_ms(), 1'700'000'000'000ull);
  EXPECT_EQ(ulid_from_parts(1'700'000'000'000ull, 0x1234, 0x0123456789ABCDEFull), id);
}

TEST(Ids, Ulid_TextCoversAllBits) {
  const Ulid all{~0ull, ~0ull};
  // 26 characters of 5 bits could hold 130 bits, so the first carries only 3 and ends at 7. That
  // is why a text starting with 8 is refused further down.
  EXPECT_EQ(ulid_text(all), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(parse_ulid("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"), all);
  EXPECT_EQ(ulid_text(Ulid{}), "00000000000000000000000000");
  EXPECT_EQ(ulid_text(Ulid{0, 1}), "00000000000000000000000001");
}

TEST(Ids, ParseUlid_AcceptsEitherCaseAndRefusesOtherTexts) {
  EXPECT_EQ(parse_ulid("01hf7yat0028t028t5cy4tqkff"), parse_ulid("01HF7YAT0028T028T5CY4TQKFF"));
  const char* refused[] = {
      "",                             // empty
      "01HF7YAT0028T028T5CY4TQKF",    // 25 characters
      "01HF7YAT0028T028T5CY4TQKFFF",  // 27 characters
      "81HF7YAT0028T028T5CY4TQKFF",   // more than 128 bits
      "01HF7YAT0028T028T5CY4TQKFU",   // U is not in the alphabet
      "01HF7YAT0028T028T5CY4TQKFI",   // nor are look-alikes
      "01HF7YAT0028T028T5CY4TQK-F",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_ulid(text).has_value()) << text;
}

TEST(Ids, NewUlid_KeepsTheGivenTimeAndDrawsFreshBits) {
  const Ulid a = new_ulid_at(1000);
  // Both ids share the same millisecond, so only the drawn bits can make them differ.
  const Ulid b = new_ulid_at(1000);
  EXPECT_EQ(a.time_ms(), 1000u);
  EXPECT_NE(a, b);
  EXPECT_NE(new_ulid(), new_ulid());
}

TEST(Ids, NewUuid_IsAVersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string u = new_uuid_v4_text();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    EXPECT_EQ(u[14], '4');
    // Character 19 holds the variant: its top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace vesk
