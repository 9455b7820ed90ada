/*
 * Checks how design modules text becomes a document or an error. Complete and minimal documents
 * are read back field by field, malformed ones must give an exact message with its position, and
 * very deep nesting must be refused. The last tests cover the optional reader, which answers blank
 * or null text with no document and hands everything else to the same parser. The two helpers
 * below supply the error text and the surrounding document for these cases.
 */
#include "engine/design/design_modules.h"

#include <string>

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

// Returns an empty string when the text parses, so a document accepted by mistake fails against
// any expected message.
std::string error_of(std::string_view text) {
  auto design = parse_design_modules(text);
  return design ? std::string() : design.error();
}

// A document around one module control, given as JSON text.
std::string doc_with_control(std::string_view control) {
  // The text before the control is 77 characters long, so the control starts at column 78. The
  // columns expected in the refusal cases rest on this: ["vcf.cut"] has 11 characters and ends at
  // column 88. Changing this wrapper shifts them all.
  return R"({"study":"s","keyId":"k1","modules":[{"id":"vcf","type":"filter","controls":[)" + std::string(control) +
         "]}]}";
}

TEST(ParseDesignModules, ReadsEveryFieldOfEveryRecord) {
  // Jacks and cords each appear in both accepted forms, once as an object with named fields and
  // once as an array whose elements are taken by position.
  const auto design = parse_design_modules(R"({
    "study": "study-1", "keyId": "k1", "kind": "modular", "source": "the drawing", "sourceSha256": "ab12",
    "modules": [{
      "id": "vcf", "type": "kr20-filter",
      "controls": [{"key": "vcf.cut", "param": "cut", "kind": "knob", "label": "Cutoff", "legend": "CUT",
                    "range": "0-10", "min": 20, "max": 2e4, "unit": "Hz", "names": ["LP", "HP"],
                    "default": -1.5, "defaultText": "5", "drawn": 3, "drawnValue": 0.25}],
      "jacks": [{"key": "k1:vcf.in", "port": "in", "dir": "in", "cvOf": "cut"}, ["k1:vcf.out", "out", "out"]]
    }],
    "io": [{"key": "k1:audio", "id": "audio", "dir": "out"}],
    "cords": [{"from": "k1:vcf.out", "to": "k1:audio"}, ["a", "b"]],
    "aliases": {"out": "k1:vcf.out", "in": "k1:vcf.in"},
    "ownControls": true
  })");
  ASSERT_TRUE(design) << design.error();
  EXPECT_EQ(design->study, "study-1");
  EXPECT_EQ(design->key_id, "k1");
  EXPECT_EQ(design->kind, "modular");
  EXPECT_EQ(design->source, "the drawing");
  EXPECT_EQ(design->source_sha256, "ab12");
  EXPECT_TRUE(design->own_controls);
  ASSERT_EQ(design->modules.size(), 1u);
  const DesignModule& m = design->modules[0];
  EXPECT_EQ(m.id, "vcf");
  EXPECT_EQ(m.type, "kr20-filter");
  ASSERT_EQ(m.controls.size(), 1u);
  const DesignControl& c = m.controls[0];
  EXPECT_EQ(c.key, "vcf.cut");
  EXPECT_EQ(c.param, "cut");
  EXPECT_EQ(c.kind, "knob");
  // An empty optional never equals a plain value, so comparisons like this one also prove that the
  // field is present.
  EXPECT_EQ(c.label, "Cutoff");
  EXPECT_EQ(c.legend, "CUT");
  EXPECT_EQ(c.range, "0-10");
  EXPECT_EQ(c.min, 20.0);
  EXPECT_EQ(c.max, 20000.0);
  EXPECT_EQ(c.unit, "Hz");
  EXPECT_EQ(c.names, (std::vector<std::string>{"LP", "HP"}));
  EXPECT_EQ(c.default_value, -1.5);
  EXPECT_EQ(c.default_text, "5");
  EXPECT_EQ(c.drawn, 3.0);
  EXPECT_EQ(c.drawn_value, 0.25);
  ASSERT_EQ(m.jacks.size(), 2u);
  EXPECT_EQ(m.jacks[0].cv_of, "cut");
  EXPECT_EQ(m.jacks[1].key, "k1:vcf.out");
  EXPECT_EQ(m.jacks[1].dir, "out");
  // The positional jack has three elements, key, port and dir, and the missing fourth leaves cv_of
  // absent.
  EXPECT_FALSE(m.jacks[1].cv_of);
  ASSERT_EQ(design->io.size(), 1u);
  EXPECT_EQ(design->io[0].id, "audio");
  ASSERT_EQ(design->cords.size(), 2u);
  EXPECT_EQ(design->cords[1].from, "a");
  EXPECT_EQ(design->cords[1].to, "b");
  // The map sorts by key, so the document's order, "out" before "in", does not matter here.
  EXPECT_EQ(design->aliases, (std::map<std::string, std::string>{{"in", "k1:vcf.in"}, {"out", "k1:vcf.out"}}));
}

// Missing texts become empty strings and missing lists become empty lists. That holds for absence
// only: an explicit null for kind or aliases is refused, as the refusal cases show.
TEST(ParseDesignModules, OnlyStudyAndKeyIdAreRequired) {
  const auto design = parse_design_modules(R"({"study":"s","keyId":"k1"})");
  ASSERT_TRUE(design) << design.error();
  EXPECT_EQ(design->kind, "");
  EXPECT_EQ(design->source, "");
  EXPECT_EQ(design->source_sha256, "");
  EXPECT_TRUE(design->modules.empty());
  EXPECT_TRUE(design->io.empty());
  EXPECT_TRUE(design->cords.empty());
  EXPECT_TRUE(design->aliases.empty());
  EXPECT_FALSE(design->own_controls);
}

// The first control mixes null fields with missing ones, and the second is an array that stops
// after key and param. Both must come out the same, so the loop checks them together.
TEST(ParseDesignModules, OptionalFieldsAreAbsentWhenMissingOrNull) {
  const auto design = parse_design_modules(doc_with_control(
      R"({"key":"vcf.cut","param":"cut","min":null,"label":null,"names":null},["vcf.res","emph"])"));
  ASSERT_TRUE(design) << design.error();
  for (const DesignControl& c : design->modules[0].controls) {
    EXPECT_FALSE(c.min);
    EXPECT_FALSE(c.max);
    EXPECT_FALSE(c.label);
    EXPECT_FALSE(c.names);
    EXPECT_FALSE(c.default_value);
    // kind is a plain string and not an optional, so its absence shows as empty text.
    EXPECT_EQ(c.kind, "");
  }
  EXPECT_EQ(design->modules[0].controls[1].key, "vcf.res");
  EXPECT_EQ(design->modules[0].controls[1].param, "emph");
}

// Aliases are free keys in a map, where a later entry replaces an earlier one. A field repeated
// within a record, such as a jack's key, is an error instead.
TEST(ParseDesignModules, RepeatedAliasKeepsTheLaterValue) {
  const auto design = parse_design_modules(R"({"study":"s","keyId":"k1","aliases":{"cv":"a","gate":"g","cv":"b"}})");
  ASSERT_TRUE(design) << design.error();
  EXPECT_EQ(design->aliases, (std::map<std::string, std::string>{{"cv", "b"}, {"gate", "g"}}));
}

// Pins whole messages, position included. Columns count from 1. A missing field is reported at the
// closing brace, so {"study":"s"}, 13 characters long, gives column 13. A value of the wrong type
// is reported at its last character, and trailing text at its first.
TEST(ParseDesignModules, RefusesMalformedDocumentsWithItsOwnSentence) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"{}", "missing field `study` at line 1 column 2"},
      {R"({"study":"s"})", "missing field `keyId` at line 1 column 13"},
      {R"({"study":"s","KeyId":"k1","key_id":"k1"})", "missing field `keyId` at line 1 column 40"},
      {R"({"study":"s","keyId":"k1","kind":null})", "invalid type: null, expected a string at line 1 column 37"},
      {doc_with_control(R"({"key":"a","param":"b","kind":null})"),
       "invalid type: null, expected a string at line 1 column 111"},
      {doc_with_control(R"({"key":"a","param":"b","min":"20"})"),
       R"(invalid type: string "20", expected f64 at line 1 column 110)"},
      {doc_with_control(R"(["vcf.cut"])"),
       "invalid length 1, expected struct DesignControl with 14 elements at line 1 column 88"},
      {doc_with_control(R"(["a","b","c",null,null,null,null,null,null,null,null,null,null,null,"extra"])"),
       "trailing characters at line 1 column 146"},
      {R"({"study":"s","keyId":"k1","modules":[{"id":"m","type":"t","jacks":[{"key":"a","key":"b","port":"p","dir":"in"}]}]})",
       "duplicate field `key` at line 1 column 83"},
      {R"({"study":"s","keyId":"k1","io":[{"key":"a","id":"b"}]})", "missing field `dir` at line 1 column 52"},
      {R"({"study":"s","keyId":"k1","cords":[["a"]]})",
       "invalid length 1, expected struct Cord with 2 elements at line 1 column 40"},
      {R"({"study":"s","keyId":"k1","aliases":{"cv":1}})", "invalid type: integer `1`, expected a string at line 1 column 43"},
      {R"({"study":"s","keyId":"k1","aliases":null})", "invalid type: null, expected a map at line 1 column 40"},
      {R"({"study":"s","keyId":"k1","ownControls":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 45)"},
      {R"({"study":"s","keyId":"k1","modules":"vcf"})",
       R"(invalid type: string "vcf", expected a sequence at line 1 column 41)"},
      {R"(["s"])", "invalid length 1, expected struct DesignModules with 10 elements at line 1 column 5"},
      {R"({"study":"s","keyId":"k1"} null)", "trailing characters at line 1 column 28"},
      {"null", "invalid type: null, expected struct DesignModules at line 1 column 4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.text), "the design modules file does not parse: " + std::string(c.message)) << c.text;
}

TEST(ParseDesignModules, RefusesNestingDeeperThanTheCap) {
  // 100000 levels would exhaust the stack of a parser that recursed without a limit, so reaching
  // the comparison at all is part of the test.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(error_of(deep).rfind("the design modules file does not parse: ", 0), 0u);
  // The same nesting under a field the format does not know: a value that is merely skipped must
  // count against the cap too. The expected text stops before the column number, which leaves the
  // exact depth open.
  const std::string text = R"({"study":"s","keyId":"k1","unknown":)" + deep + "}";
  EXPECT_EQ(error_of(text).rfind("the design modules file does not parse: recursion limit exceeded at line 1 column ", 0),
            0u);
}

TEST(ReadOptionalDesignModules, NoDocumentForAbsentEmptyOrNullText) {
  // White space here includes Unicode's: a no-break space, a line separator and an ideographic
  // space are trimmed like blanks and newlines.
  const std::optional<std::string_view> cases[] = {
      std::nullopt, "", " \n\t", "null", "null\n", "  null  ", "\u00a0null\u2028", "\u3000",
  };
  for (const auto& text : cases) {
    const auto design = read_optional_design_modules(text);
    // Two layers are checked: the read itself succeeds, and the optional inside it is empty.
    ASSERT_TRUE(design) << design.error();
    EXPECT_FALSE(design.value()) << (text ? *text : "(absent)");
  }
}

TEST(ReadOptionalDesignModules, ReadsAnyOtherTextAndPassesItsFailureOn) {
  const auto design = read_optional_design_modules("\n{\"study\":\"s\",\"keyId\":\"k1\"}\n");
  ASSERT_TRUE(design) << design.error();
  ASSERT_TRUE(design.value());
  EXPECT_EQ(design.value()->key_id, "k1");

  // None of these is exactly null once trimmed, so each reaches the parser, and its error must
  // come back unchanged.
  for (const char* text : {"{}", "nul", "Null", "[null]"}) {
    const auto failed = read_optional_design_modules(text);
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(failed.error(), error_of(text));
  }
}

}  // namespace
}  // namespace vesk::engine
