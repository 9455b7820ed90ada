/*
 * Checks parse_ir on small JSON documents: what it stores when a document reads, and the message
 * when it refuses one. doc_with wraps a component and a net in a valid root, and netlist_error_of
 * reduces a parse to its message, with an empty string for success. The table of malformed
 * documents compares whole messages, line and column included, so the wrapper's own text is part
 * of what it expects. Records may be written as objects or as arrays of their fields in order, and
 * both forms appear here.
 */
#include "engine/ir/ir.h"

#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

// A root with the required keys around one component and one net, each given as JSON text.
std::string doc_with(std::string_view component, std::string_view net = R"({"name":"N"})") {
  // The text up to the opening bracket is 64 characters long, so the component starts at column
  // 65. Any change to it shifts the columns expected in the malformed cases.
  return R"({"format":"quarnetix-netlist/1","design":"vesk58","components":[)" + std::string(component) +
         R"(],"nets":[)" + std::string(net) + "]}";
}

std::string netlist_error_of(std::string_view text) {
  auto ir = parse_ir(text);
  return ir ? std::string() : ir.error();
}

// Ports, net members and clocks each appear once as an object and once as an array, so both forms
// are read side by side in one list.
TEST(ParseIr, ReadsEveryFieldOfEveryRecord) {
  const auto ir = parse_ir(R"({
    "format": "quarnetix-netlist/1", "design": "vesk58", "stackup": [1, "two"],
    "components": [{
      "id": "VCF", "name": "Filter", "parent": "VOICE", "kind": "primitive", "label": "VCF label",
      "stereotypes": ["Block", "Filter"], "attrs": {"cut": 2.5, "n": null},
      "ports": [{"name": "IN", "dir": "in", "type": "Signal", "args": [{"k": 1}], "width": 4294967295,
                 "side": "left", "visibility": "public"}, ["OUT", "out"]],
      "children": [null]
    }],
    "nets": [{"name": "N1", "scope": "top", "classes": ["Signal"], "attrs": {"w": true},
              "members": [{"component": "VCF", "port": "OUT"}, ["VCF", "IN"]]}],
    "constraints": [{}], "clocks": [{"name": "main", "value": 44100, "unit": "Hz"}, ["aux", 0.5]],
    "elaboration": [[]]
  })");
  ASSERT_TRUE(ir) << ir.error();
  EXPECT_EQ(ir->format, "quarnetix-netlist/1");
  EXPECT_EQ(ir->design, "vesk58");
  EXPECT_EQ(ir->stackup, (std::vector<nlohmann::json>{1, "two"}));
  ASSERT_EQ(ir->components.size(), 1u);
  const IrComponent& c = ir->components[0];
  EXPECT_EQ(c.id, "VCF");
  EXPECT_EQ(c.name, "Filter");
  EXPECT_EQ(c.parent, "VOICE");
  EXPECT_EQ(c.kind, "primitive");
  EXPECT_EQ(c.label, "VCF label");
  EXPECT_EQ(c.stereotypes, (std::vector<std::string>{"Block", "Filter"}));
  EXPECT_EQ(c.attrs.at("cut"), 2.5);
  // A null attribute stays under its key as a JSON null and is not dropped.
  EXPECT_TRUE(c.attrs.at("n")->is_null());
  ASSERT_EQ(c.ports.size(), 2u);
  EXPECT_EQ(c.ports[0].name, "IN");
  EXPECT_EQ(c.ports[0].dir, "in");
  EXPECT_EQ(c.ports[0].type, "Signal");
  EXPECT_EQ(c.ports[0].args, (std::vector<nlohmann::json>{{{"k", 1}}}));
  // 4294967295 is the largest u32. One more, 4294967296, is refused in the malformed cases.
  EXPECT_EQ(c.ports[0].width, 4294967295u);
  EXPECT_EQ(c.ports[0].side, "left");
  EXPECT_EQ(c.ports[0].visibility, "public");
  EXPECT_EQ(c.ports[1].name, "OUT");
  EXPECT_EQ(c.ports[1].dir, "out");
  // The array form ["OUT", "out"] ends before the width, which is then 0.
  EXPECT_EQ(c.ports[1].width, 0u);
  EXPECT_EQ(c.children->size(), 1u);
  ASSERT_EQ(ir->nets.size(), 1u);
  const IrNet& n = ir->nets[0];
  EXPECT_EQ(n.name, "N1");
  EXPECT_EQ(n.scope, "top");
  EXPECT_EQ(n.classes, (std::vector<std::string>{"Signal"}));
  EXPECT_EQ(n.attrs.at("w"), true);
  ASSERT_EQ(n.members.size(), 2u);
  EXPECT_EQ(n.members[1].component, "VCF");
  EXPECT_EQ(n.members[1].port, "IN");
  EXPECT_EQ(ir->constraints->size(), 1u);
  ASSERT_EQ(ir->clocks.size(), 2u);
  // The document writes 44100 as an integer, and the floating-point field accepts it.
  EXPECT_EQ(ir->clocks[0].value, 44100.0);
  EXPECT_EQ(ir->clocks[0].unit, "Hz");
  EXPECT_EQ(ir->clocks[1].name, "aux");
  EXPECT_EQ(ir->clocks[1].unit, "");
  EXPECT_EQ(ir->elaboration->size(), 1u);
}

// A null parent counts as absent, but a null label or stackup is refused in the malformed cases,
// so null cannot be written for just any optional key.
TEST(ParseIr, AbsentOptionalKeysTakeTheirDefaults) {
  const auto ir = parse_ir(doc_with(R"({"id":"A","name":"A","parent":null,"kind":"primitive",
                                        "ports":[{"name":"P","arg":[1]}]})"));
  ASSERT_TRUE(ir) << ir.error();
  EXPECT_TRUE(ir->stackup->empty());
  EXPECT_TRUE(ir->constraints->empty());
  EXPECT_TRUE(ir->clocks.empty());
  EXPECT_TRUE(ir->elaboration->empty());
  const IrComponent& c = ir->components[0];
  EXPECT_FALSE(c.parent);
  EXPECT_EQ(c.label, "");
  EXPECT_TRUE(c.stereotypes.empty());
  EXPECT_TRUE(c.attrs.empty());
  EXPECT_TRUE(c.children->empty());
  // "arg" is not the key "args": it is skipped.
  EXPECT_TRUE(c.ports[0].args->empty());
  EXPECT_EQ(c.ports[0].dir, "");
  const IrNet& n = ir->nets[0];
  EXPECT_EQ(n.scope, "");
  EXPECT_TRUE(n.classes.empty());
  EXPECT_TRUE(n.members.empty());
}

// Inside attrs a repeated key overwrites: x goes from 1 to "last", and x and y make a size of 2. A
// repeated field of the record itself, such as id, is refused instead.
TEST(ParseIr, RepeatedAttrsKeyKeepsItsLastValue) {
  const auto ir = parse_ir(doc_with(R"({"id":"A","name":"A","kind":"k","attrs":{"x":1,"y":2,"x":"last"}})"));
  ASSERT_TRUE(ir) << ir.error();
  EXPECT_EQ(ir->components[0].attrs.at("x"), "last");
  EXPECT_EQ(ir->components[0].attrs.size(), 2u);
}

// In array form a field is known by its place, so the optional stackup has to be written to reach
// components and nets. The three fields after nets can be left off.
TEST(ParseIr, RootMayBeWrittenAsAnArrayOfItsFields) {
  const auto ir = parse_ir(R"(["quarnetix-netlist/1", "vesk58", [], [], []])");
  ASSERT_TRUE(ir) << ir.error();
  EXPECT_EQ(ir->design, "vesk58");
  EXPECT_TRUE(ir->components.empty());
  EXPECT_TRUE(ir->nets.empty());
}

TEST(ParseIr, RefusesMalformedDocumentsWithTheReadersMessage) {
  // Left open after the port's name so that a case can append a width and the closing brackets.
  // These 53 characters follow the 64 of doc_with and end at column 117, and "width": takes 8
  // more. The value 1.5 therefore fills columns 126 to 128, and the error gives 128, its last
  // character.
  const std::string component = R"({"id":"A","name":"A","kind":"k","ports":[{"name":"P",)";
  struct Case {
    std::string text;
    // A missing field is reported at the brace that closes the record, column 43 in the first
    // case. The second case lacks both format and design, and the message names format.
    const char* message;
  } cases[] = {
      {R"({"format":"f","design":"d","components":[]})", "missing field `nets` at line 1 column 43"},
      {R"({"nets":[],"components":[]})", "missing field `format` at line 1 column 27"},
      {R"({"format":"f","design":"d","stackup":null,"components":[],"nets":[]})",
       "invalid type: null, expected a sequence at line 1 column 41"},
      {doc_with(R"({"id":"A","id":"B","name":"A","kind":"k"})"), "duplicate field `id` at line 1 column 78"},
      {doc_with(R"({"id":"A","name":"A","kind":"k","label":null})"),
       "invalid type: null, expected a string at line 1 column 108"},
      {doc_with(component + R"("width":1.5}]})"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 128"},
      {doc_with(component + R"("width":-1}]})"), "invalid value: integer `-1`, expected u32 at line 1 column 127"},
      {doc_with(component + R"("width":4294967296}]})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 135"},
      {doc_with(component + R"("width":1e0}]})"),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 128"},
      {doc_with(R"({"id":"A","name":"A","kind":"k","ports":["OUT"]})"),
       R"(invalid type: string "OUT", expected struct IrPort at line 1 column 110)"},
      {R"({"format":"f","design":"d","components":[],"nets":[],"clocks":[{"name":"c","value":"44100"}]})",
       R"(invalid type: string "44100", expected f64 at line 1 column 90)"},
      {R"(["quarnetix-netlist/1"])", "invalid length 1, expected struct Ir with 8 elements at line 1 column 23"},
      // The length counts what the array held, though an optional field lies before the one it lacks.
      {R"(["quarnetix-netlist/1", "vesk58"])", "invalid length 2, expected struct Ir with 8 elements at line 1 column 33"},
      {R"({"format":"f","design":"d","components":[["VCF","VCF"]],"nets":[]})",
       "invalid length 2, expected struct IrComponent with 9 elements at line 1 column 54"},
      {R"(["f", "d", [], [], [], [], [], [], "extra"])", "trailing characters at line 1 column 36"},
      {R"({"format":"f","design":"d","components":[],"nets":[]} x)", "trailing characters at line 1 column 55"},
      {R"({"format":"f","design":"d","components":[],"nets":[])", "EOF while parsing an object at line 1 column 52"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(netlist_error_of(c.text), c.message) << c.text;
}

TEST(ParseIr, RefusesNestingDeeperThanTheCapWhereverItIs) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Any refusal will do here: the root array should begin with text, so the message may concern
  // the type instead of the depth.
  EXPECT_FALSE(netlist_error_of(deep).empty());
  // The value under "unknown" is not stored, yet its nesting counts toward the same cap as that of
  // "stackup".
  for (const char* key : {"stackup", "unknown"}) {
    const std::string text =
        R"({"format":"f","design":"d","components":[],"nets":[],")" + std::string(key) + "\":" + deep + "}";
    // rfind with position 0 can match just at the start, so this compares the prefix and leaves
    // the column open.
    EXPECT_EQ(netlist_error_of(text).rfind("recursion limit exceeded at line 1 column ", 0), 0u) << key;
  }
  // Nesting within the cap reads.
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(netlist_error_of(R"({"format":"f","design":"d","components":[],"nets":[],"stackup":[)" + fine + "]}"), "");
}

}  // namespace
}  // namespace vesk::engine
