#include <gtest/gtest.h>

#include "plugin/export_documents.h"

namespace vesk::plugin {
namespace {

TEST(ExportDocuments, CarriedTextsRead) {
  const auto summary = read_summary(export_summary_text());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->engine, "frv-vesk58-3c7a91e0b4d2");
  EXPECT_EQ(summary->instrument, "Qorvel Vesk58");
  EXPECT_EQ(summary->key_id, "vesk58");
  const auto state = read_exported_state(initial_state_text());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->controls.size(), 1u);
  EXPECT_EQ(state->controls.at("voices_active"), 0);
  EXPECT_TRUE(read_id_manifest(id_manifest_text())->keys.empty());
  EXPECT_EQ(document_controls().size(), 119u);
  EXPECT_TRUE(design_has_no_modules());
  EXPECT_EQ(parameters_text().back(), '\n');
}

TEST(ExportDocuments, ReaderRules) {
  const auto c = read_control(R"({"name":"x","min":0,"max":1,"default":0.5,"value":3,"block":null,"stage":null})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->label, "");
  EXPECT_EQ(c->stage, "");
  EXPECT_FALSE(c->range_from_manual);
  EXPECT_TRUE(c->pages.empty());
  EXPECT_FALSE(read_control(R"({"name":"x","max":1,"default":0})"));
  EXPECT_FALSE(read_control(R"({"name":"x","name":"y","min":0,"max":1,"default":0})"));
  EXPECT_FALSE(read_summary(R"({"engine":"e","instrument":"i","study":"s"})"));
  EXPECT_FALSE(read_published(R"({})"));
  EXPECT_TRUE(read_id_manifest(R"({})")->keys.empty());
  const auto s = read_exported_state(R"({"controls":{"b":1,"a":2},"patches":[["x","y"]]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->controls.begin()->first, "a");
  EXPECT_EQ(s->patches.size(), 1u);
  EXPECT_FALSE(read_exported_state(R"({"patches":[["x"]]})"));
  EXPECT_FALSE(read_exported_state(R"({"patches":[["x","y","z"]]})"));
  EXPECT_FALSE(read_summary("not json"));
}

}  // namespace
}  // namespace vesk::plugin
