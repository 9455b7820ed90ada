/*
 * Checks the naming layer of the voice against the live control table and the Helvix parameter
 * table, with a few fixed names and counts as anchors. A control name turns into a dotted key, and
 * that key finds a Helvix row; the map, envelope and index-table tests walk back from row to key
 * to prove the link. The published list is the Helvix rows followed by the controls the voice
 * keeps as its own, and the tests reach that second stretch through one lookup helper.
 */
#include "engine/voices/vesk58/param_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/controls/vesk58_controls.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"

namespace vesk::engine::vesk58 {
namespace {

const helvix::HelvixParamRow* published(std::string_view key) {
  // The search starts behind the Helvix rows, so a key that is published there and not as an
  // appended control gives null. The pointer refers into the shared list itself.
  const auto& list = published_param_list();
  for (std::size_t i = helvix::helvix_param_table().count(); i < list.size(); ++i)
    if (list[i].key == key) return &list[i];
  return nullptr;
}

TEST(ParamNames, InternalNamesAreTheMirrorRowsWithoutRouteDestinations) {
  const auto names = internal_names();
  ASSERT_EQ(names.size(), 1081u);
  EXPECT_EQ(names.front(), "out_quality");
  EXPECT_EQ(names.back(), "b_smp3_smorph");
  EXPECT_TRUE(is_internal_name("a_s1_engine"));
  EXPECT_TRUE(is_internal_name("mod_64_amount"));
  EXPECT_FALSE(is_internal_name("route_1_dst"));
  EXPECT_FALSE(is_internal_name("a_osc1_wave"));
  // Table order: every name comes later in the control table than the one before it.
  const auto rows = vesk58_control_rows();
  // The cursor is shared by all names and does not rewind. A name that belongs earlier in the
  // table runs it to the end, and the assertion below stops the test there.
  std::size_t at = 0;
  for (std::string_view name : names) {
    while (at < rows.size() && rows[at].row.key != name) ++at;
    ASSERT_LT(at, rows.size()) << name << " is out of table order";
  }
}

TEST(ParamNames, DottedFormReplacesOnlyTheFirstTwoUnderscores) {
  const struct {
    std::string_view name, key;
  } cases[] = {{"a_s1_engine", "a.s1.engine"}, {"mb1_band2_makeup", "mb1.band2.makeup"}, {"out_quality", "out.quality"},
               {"a_smp1_s_morph", "a.smp1.s_morph"}, {"plain", "plain"}};
  // In a_smp1_s_morph the third underscore survives, giving a.smp1.s_morph, while a name with one
  // underscore or none is converted as far as it goes.
  for (const auto& c : cases) EXPECT_EQ(dotted_key(c.name), c.key);
}

TEST(ParamNames, ControlToRowMapHoldsTheNamesWithARow) {
  const auto& table = helvix::helvix_param_table();
  const auto map = control_row_map();
  const auto quality = std::find_if(map.begin(), map.end(), [](const auto& e) { return e.name == "out_quality"; });
  ASSERT_NE(quality, map.end());
  EXPECT_EQ(quality->row, helvix::param_table_find(table, "out.quality").index);
  // Counts the internal names for which the Helvix table has no row, for the size check after the
  // loop.
  std::size_t extras = 0;
  for (std::string_view name : internal_names()) {
    const bool in_map = std::any_of(map.begin(), map.end(), [&](const auto& e) { return e.name == name; });
    const bool has_row = static_cast<bool>(helvix::param_table_find(table, dotted_key(name)));
    EXPECT_EQ(in_map, has_row) << name;
    extras += has_row ? 0 : 1;
  }
  // The loop shows that a name is mapped exactly when it has a row. The sum adds that the map
  // holds no further entries, neither doubled ones nor names from outside the list.
  EXPECT_EQ(map.size() + extras, internal_names().size());
  for (const auto& e : map) EXPECT_EQ(table.key(e.row), dotted_key(e.name));
}

TEST(ParamNames, AmplitudeEnvelopeRowsKeepTheirOrder) {
  const auto rows = amp_envelope_rows();
  const std::string_view order[] = {"a_aenv_a", "a_aenv_d", "a_aenv_s", "a_aenv_r",
                                    "b_aenv_a", "b_aenv_d", "b_aenv_s", "b_aenv_r"};
  // The rows must be a subsequence of the order above: a missing name is skipped, but a name that
  // comes too early for its place fails.
  std::size_t at = 0;
  for (const auto& e : rows) {
    while (at < std::size(order) && order[at] != e.name) ++at;
    ASSERT_LT(at, std::size(order)) << e.name;
    EXPECT_EQ(helvix::helvix_param_table().key(e.row), dotted_key(e.name));
  }
}

TEST(ParamNames, OwnControlsAreThoseNeitherMappedNorRouteFields) {
  EXPECT_TRUE(is_sound_mapped("a_s1_lvl"));
  EXPECT_FALSE(is_sound_mapped("a_osc1_wave"));
  const struct {
    std::string_view name;
    bool own;
  } cases[] = {{"voices_active", false}, {"route_64_curve", false}, {"route_3_src", false}, {"route_3_dst", false},
               {"route_3_via", true},    {"a_s1_lvl", false},       {"a_osc1_wave", true},  {"snd_part", true}};
  // Of the route fields, src, dst and curve do not stay own but via does, so a route prefix alone
  // does not decide it.
  for (const auto& c : cases) EXPECT_EQ(control_stays_own(c.name), c.own) << c.name;
}

TEST(ParamNames, PublishedListAppendsTheOwnControlsAsRows) {
  const auto& table = helvix::helvix_param_table();
  const auto& list = published_param_list();
  std::size_t own = 0;
  for (const auto& row : vesk58_control_rows()) own += control_stays_own(row.row.key) ? 1 : 0;
  // The own controls are counted with the same predicate the list is built around, so this total
  // follows the control table when rows are added.
  ASSERT_EQ(list.size(), table.count() + own);
  EXPECT_EQ(list.front().key, table.rows().front().key);

  const auto* page = published("snd_part");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->flags, 128);
  EXPECT_EQ(page->group, "Vesk58");
  const auto* wave = published("a_osc1_wave");
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->kind, helvix::HelvixParamKind::Choice);
  EXPECT_EQ(wave->steps, 7);
  EXPECT_EQ(wave->flags, 0);
  EXPECT_EQ(wave->label, "part a osc1 wave");
  EXPECT_EQ(wave->unit, helvix::ParamUnit::Choice);
  EXPECT_EQ(wave->style, helvix::ParamStyle::Stepped);

  bool saw_log = false;
  for (const auto& row : vesk58_control_rows()) {
    const auto* r = published(row.row.key);
    // Skips controls that were not appended, and selectors, whose rows are choices with steps, as
    // a_osc1_wave shows above.
    if (r == nullptr || row.row.unit == "positions") continue;
    EXPECT_EQ(r->unit, helvix::ParamUnit::Plain) << row.row.key;
    EXPECT_EQ(r->steps, 0) << row.row.key;
    // A logarithmic taper needs a minimum above zero, because the logarithm of zero is not finite.
    // A Hz or s control that starts at 0 is therefore expected without one.
    const bool log = (row.row.unit == "Hz" || row.row.unit == "s") && row.row.min > 0;
    EXPECT_EQ(r->taper == helvix::TaperKind::Log, log) << row.row.key;
    saw_log = saw_log || (log && row.row.unit == "Hz");
  }
  // Without this the taper comparison could pass on a table in which no frequency control is
  // logarithmic.
  EXPECT_TRUE(saw_log);
  // Published once: the Sound side sees the same list.
  EXPECT_EQ(helvix::published_control_list(), &list);
}

TEST(ParamNames, PartIndexTablesResolveEachPartsRows) {
  const auto& table = helvix::helvix_param_table();
  for (int part = 0; part < 2; ++part) {
    const PartIndexTable& t = part_index_table(part);
    ASSERT_NE(t.engines, nullptr);
    EXPECT_EQ(t.filters.layer, static_cast<std::uint32_t>(part));
    const std::string p = part == 0 ? "a" : "b";
    for (int s = 0; s < 3; ++s) {
      // Slots count from 0 in the index table and from 1 in the keys: part 1 with s = 2 gives the
      // stem "b.s3.".
      const std::string stem = p + ".s" + std::to_string(s + 1) + ".";
      EXPECT_EQ(table.key(t.pitch[s].oct), stem + "oct");
      EXPECT_EQ(table.key(t.pitch[s].semi), stem + "semi");
      EXPECT_EQ(table.key(t.pitch[s].fine), stem + "fine");
    }
    EXPECT_EQ(t.quality_row, helvix::param_table_find(table, "out.quality").index);
  }
}

}  // namespace
}  // namespace vesk::engine::vesk58
