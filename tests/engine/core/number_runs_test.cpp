/*
 * Runs a table of texts through first_number_text and text_after_first_number, checking that both
 * agree on where the number run ends.
 */
#include "engine/core/number_runs.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(NumberRuns, SplitTheFirstNumberRunFromWhatFollows) {
  // Text before the run, such as a minus sign, appears in neither result; without a digit both are
  // empty.
  struct Case { const char* text; const char* number; const char* after; } cases[] = {
      {"range 12.5 Hz", "12.5", " Hz"},
      {"part 1.2.3 of", "1.2.3", " of"},
      {"5 ms", "5", " ms"},
      {"12.5kHz", "12.5", "kHz"},
      {"-3 dB", "3", " dB"},
      {".5 V", "5", " V"},        // the run starts at the first digit
      {"42", "42", ""},           // the run reaches the end
      {"1. then 2", "1.", " then 2"},
      {"no digits", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_number_text(c.text), c.number) << c.text;
    EXPECT_EQ(text_after_first_number(c.text), c.after) << c.text;
  }
}

}  // namespace
}  // namespace vesk::engine
