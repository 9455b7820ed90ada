// Every row of the parameter table against the reference list in data/param_rows.tsv. When a
// change is meant to alter the table, run with VESK_REWRITE_REFERENCES=1: the test rewrites the
// list from the table (review the diff before committing it).

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "helvix/params/param_table.h"
#include "references.h"

namespace vesk::helvix {
namespace {

// Keeps empty fields, so two separators in a row or one at the end still give a part. Rows without
// choices or unit text need this to reach their full number of columns. At the last part the
// length is huge, and substr cuts it at the end of the line.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = line.find(sep, from);
    out.push_back(line.substr(from, at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// from_chars ignores the locale, so a decimal point reads the same on every machine. Text that is
// no number leaves 0.0.
double number(const std::string& text) {
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string joined_choices(const HelvixParamRow& row) {
  std::string out;
  for (std::size_t i = 0; i < row.choices.size(); ++i) {
    if (i > 0) out += '|';
    out += row.choices[i];
  }
  return out;
}

// The order must match the header line written below and kColumns. The comparison also relies on
// min, max and default being columns 5 to 7.
std::vector<std::string> fields_of(std::size_t index, const HelvixParamRow& r) {
  return {std::to_string(index), r.key, r.label, r.group, std::to_string(int(r.kind)),
          json_float_text(r.min), json_float_text(r.max), json_float_text(r.default_value),
          std::to_string(int(r.taper)), std::to_string(int(r.unit)), std::string(r.unit_text),
          std::to_string(r.decimals), std::to_string(r.flags), std::to_string(int(r.style)),
          std::to_string(r.steps), joined_choices(r)};
}

TEST(ParamRowsGolden, EveryRowMatchesTheReferenceList) {
  const auto rows = helvix_param_table().rows();
  // After rewriting, the test goes on to read the new list back, so a rewrite run also checks that
  // the written file parses and matches the table.
  if (vesk::test::rewrite_references()) {
    std::ofstream out(VESK_HELVIX_TEST_DATA "/param_rows.tsv", std::ios::binary | std::ios::trunc);
    out << "# index\tkey\tlabel\tgroup\tkind\tmin\tmax\tdefault\ttaper\tunit\tunit_text\tdecimals\tflags\tstyle"
           "\tsteps\tchoices\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto f = fields_of(i, rows[i]);
      for (std::size_t k = 0; k < f.size(); ++k) out << (k ? "\t" : "") << f[k];
      out << '\n';
    }
    // Flushing here brings a failed write to light. Left to the destructor at the end of the
    // block, the error would pass unseen.
    ASSERT_TRUE(out.flush()) << "could not rewrite the reference list";
  }
  std::ifstream in(VESK_HELVIX_TEST_DATA "/param_rows.tsv");
  ASSERT_TRUE(in) << "reference list missing";
  static constexpr const char* kColumns[] = {"index", "key",     "label", "group", "kind",
                                             "min",   "max",     "default", "taper", "unit",
                                             "unit text", "decimals", "flags", "style", "steps",
                                             "choices"};
  std::size_t count = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> want = split(line, '\t');
    ASSERT_EQ(want.size(), 16u) << line;
    // A list longer than the table stops here, before rows[count] would read past the end. A list
    // that is too short is caught by the count after the loop.
    ASSERT_LT(count, rows.size());
    const std::vector<std::string> got = fields_of(count, rows[count]);
    for (std::size_t c = 0; c < want.size(); ++c) {
      const bool numeric = c >= 5 && c <= 7;
      // Numbers are compared as values, so 1 and 1.0 in the list agree. Everything else must match
      // character for character.
      if (numeric) {
        EXPECT_EQ(number(got[c]), number(want[c])) << "row " << count << " " << kColumns[c];
      } else {
        EXPECT_EQ(got[c], want[c]) << "row " << count << " " << want[1] << " " << kColumns[c];
      }
    }
    ++count;
  }
  EXPECT_EQ(count, rows.size());
}

}  // namespace
}  // namespace vesk::helvix
