/*
 * Checks parse_manual_model on hand-written JSON: what each record yields, how null, missing and
 * unknown keys are treated, and which message and place a refusal gives. The rules differ by
 * field: some keep any JSON value as text, some take a string and nothing else, and the kept lists
 * hold raw JSON. Records may be objects or arrays of their fields in order. The tests confirm that
 * a parse succeeded before they read its model, because a failed one holds just an error.
 */
#include "engine/model/manual_model.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

// A small model in the shape of the product's own: one block, a behaviour with a parameter, two
// values (one with each spelling of applies-to), a component, a net and the kept-as-read lists.
constexpr const char* kModel = R"json({
 "instrument": {"name": "Test Synth", "manual": "Owner's Manual", "source": {"id": "x", "pages": [1]}},
 "blocks": [
  {"id": "voice-pool", "name": "VOICE POOL", "aliases": ["VOICES"], "pages": [1, 2], "role": "holds the voices",
   "status": "stated", "notes": "sixteen voices"}
 ],
 "components": [{"refdes": "R12", "value": "10k", "value_unit": "ohm", "block": "voice-pool", "placed": true,
                 "pages": [3], "status": "stated", "portrait": "a resistor"}],
 "nets": [{"name": "OUT", "kind": "audio", "endpoints": [{"block": "voice-pool", "block_port": "out"},
          {"component": "R12", "port": "1"}], "pages": [4], "status": "stated"}],
 "behaviours": [{"id": "voice-allocation", "block": "voice-pool", "kind": "polyphony", "pages": [1],
                 "parameters": [{"name": "voices", "value": 16, "unit": "", "pages": [1]}],
                 "description": "round robin", "status": "stated"}],
 "power": [{"rail": "+15 V"}],
 "values": [
  {"name": "OSC1 COARSE (part A)", "value": "-24 to 24 st", "unit": "st", "appliesTo": "OSC 1", "pages": [5],
   "status": "stated", "control": "a_osc1_wave"},
  {"name": "MASTER", "value": 2.5, "applies_to": "OUT", "pages": []}
 ],
 "disputes": [],
 "unknowns": [{"name": "service life", "pages": [9]}],
 "notes": "hand-written"
}
)json";

TEST(ManualModel, ReadsEveryRecordOfADocument) {
  const auto m = parse_manual_model(kModel);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->instrument.name, "Test Synth");
  EXPECT_EQ(m->instrument.manual, "Owner's Manual");
  ASSERT_TRUE(m->instrument.source);
  // Two dereferences are needed to reach the JSON, the first of them through the optional asserted
  // above.
  EXPECT_EQ((**m->instrument.source)["pages"], nlohmann::json::array({1}));

  ASSERT_EQ(m->blocks.size(), 1u);
  const ModelBlock& b = m->blocks[0];
  EXPECT_EQ(b.id, "voice-pool");
  EXPECT_EQ(b.name, "VOICE POOL");
  EXPECT_EQ(b.aliases, std::vector<std::string>{"VOICES"});
  EXPECT_EQ(b.pages, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(b.role, "holds the voices");
  EXPECT_EQ(b.notes, "sixteen voices");

  ASSERT_EQ(m->components.size(), 1u);
  EXPECT_EQ(m->components[0].value_unit, "ohm");
  EXPECT_TRUE(m->components[0].placed);
  ASSERT_EQ(m->nets.size(), 1u);
  ASSERT_EQ(m->nets[0].endpoints.size(), 2u);
  EXPECT_EQ(m->nets[0].endpoints[0].block_port, "out");
  EXPECT_EQ(m->nets[0].endpoints[1].component, "R12");
  // An endpoint names a block or a component, and the one it leaves out stays unset.
  EXPECT_FALSE(m->nets[0].endpoints[1].block);

  ASSERT_EQ(m->behaviours.size(), 1u);
  ASSERT_EQ(m->behaviours[0].parameters.size(), 1u);
  // The document writes the number 16, and the field holds its text.
  EXPECT_EQ(m->behaviours[0].parameters[0].value, "16");
  // An empty unit in the document is kept as an empty string. The second value below has no unit
  // key at all, and its unit is unset.
  EXPECT_EQ(m->behaviours[0].parameters[0].unit, "");

  ASSERT_EQ(m->values.size(), 2u);
  // The first value spells its key appliesTo and the second applies_to, and both end in the same
  // field.
  EXPECT_EQ(m->values[0].applies_to, "OSC 1");
  EXPECT_EQ(m->values[1].applies_to, "OUT");
  EXPECT_EQ(m->values[1].value, "2.5");
  EXPECT_FALSE(m->values[1].unit);

  EXPECT_EQ(m->power->size(), 1u);
  EXPECT_TRUE(m->disputes->empty());
  ASSERT_EQ(m->unknowns->size(), 1u);
  EXPECT_EQ(m->notes, "hand-written");
}

TEST(ManualModel, AnEmptyObjectIsAModelOfDefaults) {
  const auto m = parse_manual_model("{}");
  ASSERT_TRUE(m.has_value()) << m.error();
  // A single set field would make the whole expression true, so this requires all three to be
  // unset.
  EXPECT_FALSE(m->instrument.name || m->instrument.manual || m->instrument.source);
  EXPECT_TRUE(m->blocks.empty() && m->components.empty() && m->nets.empty() && m->behaviours.empty() &&
              m->power->empty() && m->values.empty() && m->disputes->empty() && m->unknowns->empty());
  EXPECT_FALSE(m->notes);
}

// Numbers, booleans, arrays and objects become their JSON text in these fields, and null becomes
// an empty string. For the lists aliases and pages, null gives an empty list.
TEST(ManualModel, AnyTextFieldsKeepTheTextOfAnyValue) {
  const auto m = parse_manual_model(
      R"({"blocks": [{"id": 16, "name": 2.5, "role": null, "status": true, "aliases": null, "pages": null},
                     {"id": [1, 2], "name": {"b": 1, "a": [true, null]}, "role": 3.0}]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->blocks[0].id, "16");
  EXPECT_EQ(m->blocks[0].name, "2.5");
  EXPECT_EQ(m->blocks[0].role, "");
  EXPECT_EQ(m->blocks[0].status, "true");
  EXPECT_TRUE(m->blocks[0].aliases.empty());
  EXPECT_TRUE(m->blocks[0].pages.empty());
  // The text is written compactly: the blank after the comma in [1, 2] is gone.
  EXPECT_EQ(m->blocks[1].id, "[1,2]");
  // The document has "b" before "a", but nlohmann::json keeps object keys sorted by default, so
  // "a" is printed first.
  EXPECT_EQ(m->blocks[1].name, R"({"a":[true,null],"b":1})");
  // A floating-point number keeps its fraction: 3.0 gives "3.0" and not "3".
  EXPECT_EQ(m->blocks[1].role, "3.0");
}

// Null leaves an optional field unset and gives an empty list for parameters and endpoints. Other
// lists are stricter: a null blocks or disputes is refused in the malformed cases.
TEST(ManualModel, FollowsTheNullRulesOfEachField) {
  const auto m = parse_manual_model(
      R"({"instrument": {"name": null, "source": null}, "notes": null,
          "blocks": [{"notes": null}], "behaviours": [{"parameters": null}], "nets": [{"endpoints": null}],
          "values": [{"unit": null, "appliesTo": null}]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_FALSE(m->instrument.name);
  // A null source counts as unset and is not held as a JSON null, unlike the null element in the
  // disputes test below.
  EXPECT_FALSE(m->instrument.source);
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->blocks[0].notes);
  EXPECT_TRUE(m->behaviours[0].parameters.empty());
  EXPECT_TRUE(m->nets[0].endpoints.empty());
  EXPECT_FALSE(m->values[0].unit);
  EXPECT_FALSE(m->values[0].applies_to);
  // A missing placed reads as false, while "placed": null is refused in the malformed cases.
  const auto placed = parse_manual_model(R"({"components": [{"refdes": "C1"}]})");
  ASSERT_TRUE(placed.has_value());
  EXPECT_FALSE(placed->components[0].placed);
}

// The elements keep their JSON types and are not turned into text or dropped: the null still
// counts toward the size of 3, and 2.0 stays a floating-point number.
TEST(ManualModel, KeepsJsonListsAsRead) {
  const auto m = parse_manual_model(R"({"disputes": [null, 3, {"name": "x"}], "power": [[], 2.0]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->disputes->size(), 3u);
  EXPECT_TRUE((*m->disputes)[0].is_null());
  EXPECT_EQ((*m->disputes)[1], 3);
  EXPECT_EQ((*m->disputes)[2]["name"], "x");
  EXPECT_TRUE((*m->power)[1].is_number_float());
}

// The unknown keys stand between name and value, and one holds a nested object, so the reader has
// to skip a whole value and still pick up the known key after it.
TEST(ManualModel, AValueReadsTheSameWithAndWithoutUnknownKeys) {
  const auto with = parse_manual_model(R"({"values": [{"name": "W", "control": "a_osc1_wave", "note": {"x": [1]},
                                                       "value": "SAW / PULSE"}]})");
  const auto without = parse_manual_model(R"({"values": [{"name": "W", "value": "SAW / PULSE"}]})");
  ASSERT_TRUE(with.has_value() && without.has_value());
  EXPECT_EQ(with->values[0].name, without->values[0].name);
  EXPECT_EQ(with->values[0].value, without->values[0].value);
  EXPECT_EQ(with->values[0].status, without->values[0].status);
}

// Fields are filled by place, and those past the end of the array take their defaults. Even an
// empty array is a block, with an empty id. In a value the fifth place holds the pages.
TEST(ManualModel, ReadsRecordsWrittenAsArrays) {
  const auto m = parse_manual_model(R"({"blocks": [["keyboard", "KEYBOARD"], []],
                                        "values": [["A", "1 to 2", "Hz", "OSC", [7]]]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->blocks[0].id, "keyboard");
  EXPECT_EQ(m->blocks[0].name, "KEYBOARD");
  EXPECT_TRUE(m->blocks[0].aliases.empty());
  EXPECT_EQ(m->blocks[0].role, "");
  EXPECT_EQ(m->blocks[1].id, "");
  EXPECT_EQ(m->values[0].applies_to, "OSC");
  EXPECT_EQ(m->values[0].pages, std::vector<std::uint32_t>{7});
}

TEST(ManualModel, RefusesMalformedDocumentsWithThePlace) {
  // An empty message marks a document that reads, as "[]" does for the root. Since both spellings
  // are one field, appliesTo followed by applies_to is a duplicate, reported at column 43, the end
  // of the second key. In the block written as [1, 2, 3, ...] the id and name accept numbers, so
  // the first refusal is the 3 at column 20, where the aliases list belongs.
  struct Case { const char* text; const char* message; } cases[] = {
      {R"({"values": [{"appliesTo": "A", "applies_to": "B"}]})", "duplicate field `applies_to` at line 1 column 43"},
      {R"({"values": [{"name": "A", "name": "B"}]})", "duplicate field `name` at line 1 column 32"},
      {R"({"blocks": [{"notes": 5}]})", "invalid type: integer `5`, expected a string at line 1 column 23"},
      {R"({"components": [{"placed": null}]})", "invalid type: null, expected a boolean at line 1 column 31"},
      {R"({"blocks": [{"pages": [1.5]}]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
      {R"({"blocks": [{"pages": [-1]}]})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"blocks": [{"pages": [4294967296]}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"blocks": null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"disputes": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"blocks": [{"aliases": [3]}]})", "invalid type: integer `3`, expected a string at line 1 column 26"},
      {R"({"blocks": ["voice"]})", R"(invalid type: string "voice", expected struct ModelBlock at line 1 column 19)"},
      {R"({"instrument": 5})", "invalid type: integer `5`, expected struct Instrument at line 1 column 16"},
      {R"({"instrument": null})", "invalid type: null, expected struct Instrument at line 1 column 19"},
      {R"({"behaviours": [{"parameters": [["n", "v", 3]]}]})", "invalid type: integer `3`, expected a string at line 1 column 44"},
      {R"({"behaviours": [{"parameters": [["n", "v", "u", [1], 5]]}]})", "trailing characters at line 1 column 54"},
      {R"({"blocks": [[1, 2, 3, 4, 5, 6, 7, 8]]})", "invalid type: integer `3`, expected a sequence at line 1 column 20"},
      {R"({"blocks": [["a", "b", [], [], "r", "s", null, "x"]]})", "trailing characters at line 1 column 48"},
      {"[]", ""},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto m = parse_manual_model(c.text);
    // The error is read just when there is no value, so a case that parses compares as an empty
    // string.
    EXPECT_EQ(m.has_value() ? std::string() : m.error(), c.message) << c.text;
  }
}

TEST(ManualModel, RefusesNestingDeeperThanTheCap) {
  // Writes depth opening brackets after the 10 characters of {"power": and its blank, so bracket n
  // stands at column 10 + n.
  auto nested = [](int depth) {
    return R"({"power": )" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // The root object takes up a level as well: 127 arrays inside it make 128 levels, the deepest
  // nesting that reads.
  EXPECT_TRUE(parse_manual_model(nested(127)).has_value());
  const auto deep = parse_manual_model(nested(128));
  ASSERT_FALSE(deep.has_value());
  // The refusal comes at the bracket that goes too deep, not at the end of the text: bracket 128
  // stands at column 10 + 128 = 138.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 138");
  // An attack-sized depth is refused the same way, without exhausting the stack.
  const auto huge = parse_manual_model(nested(100000));
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("recursion limit exceeded")) << huge.error();
  // The brackets are never closed, but the cap is reached long before the end of the text, so the
  // message is about depth and not about syntax. The key is unknown, which shows that skipped
  // values are held to the cap too.
  const auto unknown = parse_manual_model(R"({"extra": )" + std::string(100000, '[') + "}");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("recursion limit exceeded")) << unknown.error();
}

}  // namespace
}  // namespace vesk::engine
