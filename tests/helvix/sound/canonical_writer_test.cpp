/*
 * Pins the exact text sound_to_text gives for hand-built JSON documents, so a change in key order,
 * number form or escaping shows up as a string mismatch. The first two tests go through one helper
 * that orders params by the built-in table, and the last one passes a row source of its own.
 * Expected strings hold the whole output, with no spaces or line breaks between members.
 */
#include "helvix/sound/canonical_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "test_sources.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

std::string canonical(const json& doc) { return sound_to_text(doc, helvix_param_table()); }

TEST(CanonicalWriter, OrdersKeysByTheSoundsStructure) {
  json doc = json::object();
  doc["name"] = "N";
  doc["format"] = "qorvel.state";
  doc["Zeta"] = 1;
  doc["alpha"] = 2;
  doc["maps"] = json::array({json{{"mode", "jump"}, {"cc", 1}}});
  // Keys with a set place come first in that order; the rest follow by byte value, so Z (0x5A)
  // lands before a (0x61).
  EXPECT_EQ(canonical(doc), R"({"format":"qorvel.state","name":"N","maps":[{"cc":1,"mode":"jump"}],"Zeta":1,"alpha":2})");

  json params = json{{"zz.unknown", 1}, {"a.f1.cut", 440.0}, {"a.aaa", 2}, {"vox.mode", 0}};
  // Params take the order of the table's rows, and the two keys that come last are sorted by
  // bytes.
  EXPECT_EQ(canonical(json{{"params", params}}), R"({"params":{"vox.mode":0,"a.f1.cut":440.0,"a.aaa":2,"zz.unknown":1}})");
  EXPECT_EQ(canonical(json{{"variations", json::array({json{{"params", params}, {"n", 1}}})}}),
            R"({"variations":[{"n":1,"params":{"vox.mode":0,"a.f1.cut":440.0,"a.aaa":2,"zz.unknown":1}}]})");
  EXPECT_EQ(canonical(json{{"other", json{{"name", "o"}, {"format", "f"}}}}), R"({"other":{"format":"f","name":"o"}})");
  EXPECT_EQ(canonical(json{{"meta", json{{"vector", 1}, {"cpu", 2}}}}), R"({"meta":{"cpu":2,"vector":1}})");
  EXPECT_EQ(canonical(json{{"curves", json{{"a.hm1", json{{"b", 1}, {"a", json::array({0.5})}}}}}}),
            R"({"curves":{"a.hm1":{"a":[0.5],"b":1}}})");
  EXPECT_EQ(canonical(json{{"steps", json{{"a.pat", json{{"slots", json::array({json{{"vel", 1}, {"len", json{{"mod", 2}, {"gate", 3}}}}})}}}}}}),
            R"({"steps":{"a.pat":{"slots":[{"len":{"gate":3,"mod":2},"vel":1}]}}})");
}

TEST(CanonicalWriter, ScalarsKeepTheirForm) {
  // The integer 3 and the float 3.0 stay apart, and the exponent form begins at 1e16.
  EXPECT_EQ(canonical(json::array({3, 3.0, -0.0, 0.0, 1e16, 1.5e-7, 2.5e20, 0.00001, 1234567.0, -4})),
            "[3,3.0,-0.0,0.0,1e16,1.5e-7,2.5e20,0.00001,1234567.0,-4]");
  EXPECT_EQ(canonical(json("q\"b\\t\t\x01\xc3\xa9/")), "\"q\\\"b\\\\t\\t\\u0001\xc3\xa9/\"");
  EXPECT_EQ(canonical(json{{"o", json::object()}, {"l", json::array()}}), R"({"l":[],"o":{}})");
}

TEST(CanonicalWriter, ParamsOrderFollowsTheSourceGiven) {
  testing::TestSource source({{"second"}, {"first"}});
  EXPECT_EQ(sound_to_text(json{{"params", json{{"first", 1}, {"second", 2}}}}, source), R"({"params":{"second":2,"first":1}})");
}

}  // namespace
}  // namespace vesk::helvix
