/*
 * Pins the documents the plugin carries as texts, in three passes. The readers first turn the
 * carried texts into typed values, then the raw JSON is parsed directly to check members the
 * readers pass over, and last the readers get small hand-written inputs that fix what they accept
 * and refuse. The expectations are literal sizes, counts and names, so a new export of the
 * documents needs matching edits here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/hashes.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "plugin/export_documents.h"

namespace vesk::plugin {
namespace {

// A reader's result is asserted before it is dereferenced wherever later lines use its members.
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

// What the carried texts hold beyond what the readers take: help sentences, the ten model stages,
// the summary's digests of the documents the engine carries, and the sizes the export gave them.
TEST(ExportDocuments, CarriedTextsHoldTheExportsMembers) {
  struct Sized {
    std::string_view text;
    std::size_t bytes;
  };
  // The sizes count the closing newline: the modules text is the four letters of null plus one
  // newline, 5 bytes.
  for (const Sized& t : {Sized{export_summary_text(), 725}, Sized{initial_state_text(), 77},
                         Sized{id_manifest_text(), 13}, Sized{design_modules_text(), 5}}) {
    EXPECT_EQ(t.text.size(), t.bytes) << t.text;
    EXPECT_EQ(t.text.back(), '\n');
  }
  EXPECT_EQ(design_modules_text(), "null\n");

  const auto summary = nlohmann::json::parse(export_summary_text());
  // The digests are computed afresh from the embedded texts, so changing a netlist or model
  // without exporting the summary again fails here.
  EXPECT_EQ(summary["sha256"]["ir"], sha256_hex(engine::embedded_netlist_text));
  EXPECT_EQ(summary["sha256"]["model"], sha256_hex(engine::embedded_manual_model_text));
  EXPECT_TRUE(summary["sha256"]["modules"].is_null());
  EXPECT_EQ(summary["editor"], (nlohmann::json{{"w", 1984}, {"h", 1174}}));
  EXPECT_EQ(summary["exported"], read_summary(export_summary_text())->exported);

  const auto doc = nlohmann::json::parse(parameters_text());
  ASSERT_EQ(doc["parameters"].size(), 119u);
  for (const auto& p : doc["parameters"]) {
    const std::string name = p["name"];
    EXPECT_EQ(p["source"], "no " + p["label"].get<std::string>() + " found in a manual: the Vesk58 has none") << name;
    EXPECT_TRUE(p["note"].get<std::string>().starts_with("the engine's own: the Vesk58 is an original design")) << name;
    EXPECT_GT(p["note"].get<std::string>().size(), 140u) << name << ": the provenance and a help sentence";
    EXPECT_EQ(p["value"], p["default"]) << name;
    // Only voices_active is marked as set, which matches the single control held by the initial
    // state.
    EXPECT_EQ(p["set"], name == "voices_active") << name;
    EXPECT_TRUE(p["page"].is_null() && p["stage"].is_null() && p["block"].is_null()) << name;
  }
  ASSERT_EQ(doc["modelStages"].size(), 10u);
  EXPECT_EQ(doc["modelStages"][0]["component"], "MODEL_VESK58");
  EXPECT_EQ(doc["modelStages"][9]["component"], "MODEL_VESK58_CONSOLE");
  for (const auto& stage : doc["modelStages"]) {
    for (const char* member : {"component", "from", "label", "modelBlock", "note", "pages", "stage"})
      EXPECT_TRUE(stage.contains(member)) << member;
    EXPECT_FALSE(stage["note"].get<std::string>().empty());
  }
  EXPECT_EQ(doc["statedQuantities"], 1431);
  EXPECT_TRUE(doc["controlPaths"].empty());
}

TEST(ExportDocuments, ReaderRules) {
  // The value 3 lies above the maximum 1 and still reads: the reader does not hold value to the
  // range. A null stage reads as an empty text, like a missing label.
  const auto c = read_control(R"({"name":"x","min":0,"max":1,"default":0.5,"value":3,"block":null,"stage":null})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->label, "");
  EXPECT_EQ(c->stage, "");
  EXPECT_FALSE(c->range_from_manual);
  EXPECT_TRUE(c->pages.empty());
  // A control without min is refused, and so is one that names a member twice.
  EXPECT_FALSE(read_control(R"({"name":"x","max":1,"default":0})"));
  EXPECT_FALSE(read_control(R"({"name":"x","name":"y","min":0,"max":1,"default":0})"));
  EXPECT_FALSE(read_summary(R"({"engine":"e","instrument":"i","study":"s"})"));
  EXPECT_FALSE(read_published(R"({})"));
  EXPECT_TRUE(read_id_manifest(R"({})")->keys.empty());
  const auto s = read_exported_state(R"({"controls":{"b":1,"a":2},"patches":[["x","y"]]})");
  ASSERT_TRUE(s);
  // The controls come back ordered by name, not in document order: b is written first, a is read
  // first.
  EXPECT_EQ(s->controls.begin()->first, "a");
  EXPECT_EQ(s->patches.size(), 1u);
  // A patch is exactly two ends; one or three refuse the whole state.
  EXPECT_FALSE(read_exported_state(R"({"patches":[["x"]]})"));
  EXPECT_FALSE(read_exported_state(R"({"patches":[["x","y","z"]]})"));
  EXPECT_FALSE(read_summary("not json"));
}

}  // namespace
}  // namespace vesk::plugin
