/*
 * Checks two payload helpers that give either a result or a worded error: one takes a text field
 * out of a JSON payload, the other looks up a jack's direction by name in a map.
 */
#include "engine/state_sync/payload_fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

using nlohmann::json;

TEST(PayloadFields, PayloadTextField_NeedsTextUnderTheKey) {
  EXPECT_EQ(*payload_text_field(json::parse(R"({"from":"vco:out"})"), "from"), "vco:out");
  EXPECT_EQ(payload_text_field(json::parse(R"({"from":5})"), "from").error(), "patch.connect needs a from");
  EXPECT_EQ(payload_text_field(json::parse(R"({})"), "to").error(), "patch.connect needs a to");
  // An array that holds the text "to" has no such key, so it gets the same message as an empty
  // object.
  EXPECT_EQ(payload_text_field(json::parse(R"(["to"])"), "to").error(), "patch.connect needs a to");
}

TEST(PayloadFields, JackDirection_FindsKnownJacksOnly) {
  const JackMap jacks{{"vco:out", JackDirection::Output}, {"vcf:in", JackDirection::Input}};
  EXPECT_EQ(*jack_direction(jacks, "vcf:in"), JackDirection::Input);
  EXPECT_EQ(*jack_direction(jacks, "vco:out"), JackDirection::Output);
  EXPECT_EQ(jack_direction(jacks, "lfo:out").error(), "the instrument has no jack lfo:out to patch");
}

}  // namespace
}  // namespace vesk::engine
