/*
 * Turns sound states into JSON with state_to_sound and checks what the document holds: which table
 * rows are written, in what form, and how kept unknown content joins the known. Cases start from
 * init_sound and edit the state directly before writing, so no reader takes part. Later cases
 * cover the record form, the test for usable material hashes and the lookup of a step pattern.
 */
#include "helvix/sound/sound_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/sound_file.h"
#include "sound_fixtures.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

// The key must be one the table holds, because whether it was found is not looked at here.
std::size_t row(const char* key) { return helvix_param_table().index_of(key).index; }

TEST(SoundWriter, InitSoundHoldsHeaderSeedAndEveryPresetRow) {
  const json doc = state_to_sound(init_sound(helvix_param_table()), helvix_param_table());
  EXPECT_EQ(doc["name"], "Init");
  EXPECT_EQ(doc["seed"], 527113);
  EXPECT_EQ(doc["schema"], 1);
  std::size_t project_rows = 0;
  // Counted from the table instead of written as a number, so adding a row does not break the size
  // check below.
  for (const HelvixParamRow& r : helvix_param_table().rows()) project_rows += r.has_flag(ParamFlag::PROJECT) ? 1 : 0;
  EXPECT_EQ(doc["params"].size(), helvix_param_table().count() - project_rows);
  EXPECT_FALSE(doc["params"].contains("out.quality"));
  EXPECT_EQ(doc.size(), 8u);  // six header members, seed and params
}

TEST(SoundWriter, RowValuesTakeTheirStoredForm) {
  SoundState state = init_sound(helvix_param_table());
  state.params[row("a.sub.wave")] = 2.6;
  state.params[row("a.sub.on")] = 0.49;
  state.params[row("a.f1.cut")] = NAN;
  json doc = state_to_sound(state, helvix_param_table());
  EXPECT_EQ(doc["params"]["a.sub.wave"], json(3u));
  EXPECT_EQ(doc["params"]["a.sub.on"], json(0u));
  EXPECT_EQ(doc["params"]["a.f1.cut"], json(8000.0));
  // 9 lies past the last choice and is written as 3, the same value that 2.6 rounds to above.
  state.params[row("a.sub.wave")] = 9;
  EXPECT_EQ(state_to_sound(state, helvix_param_table())["params"]["a.sub.wave"], json(3u));

  // A kept choice is written only while the row holds its default; a kept unknown key never
  // replaces a row.
  state.params[row("a.sub.wave")] = 0;
  state.unknown = json{{"choices", json{{"a.sub.wave", 7}}}, {"params", json{{"a.f1.res", 9}, {"x.y", 1}}}};
  doc = state_to_sound(state, helvix_param_table());
  EXPECT_EQ(doc["params"]["a.sub.wave"], json(7));
  EXPECT_EQ(doc["params"]["x.y"], json(1));
  EXPECT_NE(doc["params"]["a.f1.res"], json(9));
  // At 1 the row has left its default, so the kept 7 no longer applies, although the state still
  // carries it in unknown.
  state.params[row("a.sub.wave")] = 1;
  EXPECT_EQ(state_to_sound(state, helvix_param_table())["params"]["a.sub.wave"], json(1u));
}

TEST(SoundWriter, BagIsMergedBackWithoutReplacing) {
  SoundState state = init_sound(helvix_param_table());
  // "format" collides with a member the writer sets itself, and the writer's value wins; "later"
  // collides with nothing and lands at the top level of the document.
  state.unknown = json{{"routes", json::array({json{{"slot", "x"}}})}, {"members", json{{"format", "other"}, {"later", 1}}}};
  const json doc = state_to_sound(state, helvix_param_table());
  EXPECT_EQ(doc["routes"], json::array({json{{"slot", "x"}}}));
  EXPECT_EQ(doc["format"], "qorvel.state");
  EXPECT_EQ(doc["later"], 1);
}

TEST(SoundWriter, CornersScaleAndMembers) {
  SoundState state = init_sound(helvix_param_table());
  EXPECT_FALSE(state_to_sound(state, helvix_param_table()).contains("corners"));
  state.corners = {2, 0, 0, 0};
  // A scale that is set but has no flags is written as an empty array, not left out.
  state.scale = ScaleFlags{};
  const json doc = state_to_sound(state, helvix_param_table());
  EXPECT_EQ(doc["corners"], json::array({2, 0, 0, 0}));
  EXPECT_EQ(doc["scale"], json::array());
}

TEST(SoundWriter, StripSwitchedMembersKeepsInstanceSettingsAndKeptMembers) {
  SoundRecord record = state_members_value(init_sound(helvix_param_table()), helvix_param_table());
  record.ext["slot"] = "B";
  record.ext["routes"] = json::array();
  strip_switched_members(record, helvix_param_table());
  EXPECT_EQ(record.params.size(), 2u);
  EXPECT_TRUE(record.params.count("out.quality"));
  EXPECT_TRUE(record.ext.count("slot"));
  EXPECT_FALSE(record.ext.count("seed"));
  EXPECT_FALSE(record.ext.count("routes"));
}

TEST(SoundState, OnlyAWellFormedHashKeysAMaterial) {
  MaterialRef m{"m1", "table", "sha256:" + std::string(64, 'a'), "", "/anywhere/file.wav"};
  EXPECT_TRUE(material_hash_key(m));
  // The strings fail in turn for upper case, for one digit too few, for being far too short, and
  // for a last character that is no hex digit despite the right length. The path stays filled in
  // throughout, so it cannot stand in for a bad hash.
  for (const std::string& bad : {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'), std::string("sha256:x"),
                                "sha256:" + std::string(63, 'a') + "/"}) {
    m.hash = bad;
    EXPECT_FALSE(material_hash_key(m)) << bad;
  }
}

TEST(SoundWriter, SlotsRowsValueInsertsAnEmptyPattern) {
  // The lookup writes to its argument: asking for an owner that is not there creates its pattern
  // with an empty slots list.
  json steps = json::object();
  EXPECT_EQ(slots_rows_value(steps, "a.pat"), json({{"slots", json::array()}}));
  EXPECT_TRUE(steps.contains("a.pat"));
}

}  // namespace
}  // namespace vesk::helvix
