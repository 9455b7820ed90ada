// The Vesk58 rows that mirror Helvix parameters against their Helvix rows. Texts must follow the
// Helvix row; the unit, range, starting value and position names come from the Vesk58's own family
// data and may differ on purpose. Every such difference is listed in data/vesk58_mirror_differences.tsv,
// so any other drift (a Helvix row or a family changing) fails here. When a change is meant to move
// them, run with VESK_REWRITE_REFERENCES=1: the test rewrites the list (review the diff).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/unicode.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/controls/vesk58_mirror_rows.h"
#include "helvix/params/param_table.h"
#include "references.h"

namespace vesk::engine {
namespace {

std::string underscored(std::string_view dotted) {
  std::string s(dotted);
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out.append(i ? "|" : "").append(names[i]);
  return out;
}

// One line per differing field: key, field, the Vesk58 value, the Helvix value.
std::string differences() {
  const auto& table = helvix::helvix_param_table();
  std::map<std::string, const helvix::HelvixParamRow*, std::less<>> by_key;
  for (const helvix::HelvixParamRow& h : table.rows()) by_key.emplace(underscored(h.key), &h);

  std::ostringstream out;
  const auto rows = vesk58_control_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!vesk58_is_mirror_row(i)) continue;
    const ControlRow& v = rows[i].row;
    const auto it = by_key.find(v.key);
    EXPECT_NE(it, by_key.end()) << v.key << " mirrors no Helvix row";
    if (it == by_key.end()) continue;
    const helvix::HelvixParamRow& h = *it->second;

    // Texts always follow the Helvix row.
    const std::string prefix = h.key.starts_with("a.") ? "PART A " : h.key.starts_with("b.") ? "PART B " : "";
    EXPECT_EQ(v.label, prefix + to_upper(h.group + " " + h.label)) << v.key;
    EXPECT_NE(v.help.find("own row " + h.key + " "), std::string_view::npos) << v.key;
    EXPECT_TRUE(v.help.ends_with(h.help)) << v.key;

    const auto field = [&](std::string_view name, const std::string& mine, const std::string& theirs) {
      if (mine != theirs) out << v.key << '\t' << name << '\t' << mine << '\t' << theirs << '\n';
    };
    const std::string helvix_unit = h.is_choice() ? "positions" : std::string(h.unit_text);
    field("unit", std::string(v.unit), helvix_unit);
    field("min", number_text(v.min), number_text(h.min));
    field("max", number_text(v.max), number_text(h.max));
    field("default", number_text(v.default_value), number_text(h.default_value));
    if (h.is_choice()) {
      const auto mine = vesk58_position_names(v.key);
      std::vector<std::string_view> theirs(h.choices.begin(), h.choices.end());
      field("positions", joined({mine.begin(), mine.end()}), joined(theirs));
    }
  }
  return out.str();
}

TEST(Vesk58MirrorRows, DifferFromTheirHelvixRowsOnlyWhereListed) {
  const std::string path = VESK_ENGINE_TEST_DATA "/vesk58_mirror_differences.tsv";
  const std::string got = differences();
  if (vesk::test::rewrite_references()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# key\tfield\tVesk58\tHelvix\n" << got;
    ASSERT_TRUE(out.flush()) << "could not rewrite " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string line, want;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') want += line + '\n';
  // Compared line by line so a failure names the rows that drifted.
  std::istringstream a(got), b(want);
  std::string la, lb;
  std::size_t n = 0;
  while (true) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) break;
    ++n;
    ASSERT_EQ(ha ? la : "(none)", hb ? lb : "(none)") << "difference line " << n;
  }
}

TEST(Vesk58MirrorRows, VoiceModeAndRandomTypeLabelsReadTheSameOnBothSides) {
  const auto& table = helvix::helvix_param_table();
  const helvix::HelvixParamRow* mode = table.find("vox.mode");
  const helvix::HelvixParamRow* type = table.find("rnd.1.type");
  ASSERT_TRUE(mode && type);
  EXPECT_EQ(mode->choices[0], "Poly");
  EXPECT_EQ(type->choices[2], "Binary");
  EXPECT_NE(mode->help.find("Poly plays chords"), std::string_view::npos) << mode->help;
  EXPECT_NE(type->help.find("Binary"), std::string_view::npos) << type->help;
  EXPECT_EQ(vesk58_position_names("vox_mode")[0], "Poly");
  EXPECT_EQ(vesk58_position_names("rnd_1_type")[2], "Binary");
}

}  // namespace
}  // namespace vesk::engine
