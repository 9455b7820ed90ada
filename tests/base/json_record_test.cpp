/*
 * Checks the JSON reader by running short texts through read_document and comparing the exact
 * error text, or an empty string for success. Clock records go through clock_error, which binds
 * fields by the kClock table, and the list and text helpers are called directly on a Reader. The
 * last test reads a record from an exit handler, after the static table it uses has been
 * destroyed.
 */
#include "base/json_record.h"

#include <cstdlib>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

struct Clock {
  std::string name;
  double value = 0;
  std::string unit;
  std::optional<std::string> applies_to;
};

// The record rules are checked through a field table, the way every reader binds its fields.
const FieldTable<Clock> kClock{"struct Clock", {
    {{"name", true}, [](Reader& r, Clock& c) { c.name = r.read_string(); }},
    {{"value", true}, [](Reader& r, Clock& c) { c.value = r.read_f64(); }},
    {{"unit"}, [](Reader& r, Clock& c) { c.unit = r.read_string(); }},
    {{"applies_to", false, "appliesTo"}, [](Reader& r, Clock& c) { c.applies_to = read_optional_text(r); }},
}};

void read_clock(Reader& r, Clock& c) { read_fields(r, kClock, c); }

// Each call starts from a fresh Clock and copies it to out even when reading failed, so a caller
// that reuses one Clock sees no values left from an earlier call.
std::string clock_error(std::string_view text, Clock* out = nullptr) {
  Clock c;
  auto err = read_document(text, [&](Reader& r) { read_clock(r, c); });
  if (out) *out = c;
  return err.value_or("");
}

TEST(JsonRecord, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
  Clock c;
  EXPECT_EQ(clock_error(R"({"unit":"Hz","extra":{"deep":[1,{"x":null}]},"value":44100,"name":"main"})", &c), "");
  EXPECT_EQ(c.name, "main");
  EXPECT_EQ(c.value, 44100.0);
  EXPECT_EQ(c.unit, "Hz");
  EXPECT_FALSE(c.applies_to);
}

TEST(JsonRecord, RefusesRepeatedAndMissingKeysWithTheirNames) {
  // Positions are where the reader stood when it gave up: the repeated key in the first text ends
  // at column 18, while a missing field shows only at the closing brace. An alias counts as the
  // same field and is reported under its main name. With both name and value absent, the one
  // declared first is named.
  struct Case { const char* text; const char* message; } cases[] = {
      {R"({"name":"a","name":"b","value":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","appliesTo":"x","applies_to":"y","value":1})", "duplicate field `applies_to` at line 1 column 40"},
      {R"({"unit":"s"})", "missing field `name` at line 1 column 12"},
      {"{\"name\":\"a\"\n}", "missing field `value` at line 2 column 1"},
      {R"({"name":"a","value":"1"})", R"(invalid type: string "1", expected f64 at line 1 column 23)"},
      {R"("clock")", R"(invalid type: string "clock", expected struct Clock at line 1 column 7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_error(c.text), c.message) << c.text;
}

TEST(JsonRecord, ReadsTheArrayFormInDeclaredOrder) {
  Clock c;
  // Two elements are enough because unit and applies_to are not required and come last; one
  // element leaves value unread and fails.
  EXPECT_EQ(clock_error(R"(["main", 2.5])", &c), "");
  EXPECT_EQ(c.name, "main");
  EXPECT_EQ(c.value, 2.5);
  EXPECT_EQ(clock_error(R"(["main", 2.5, "s", "OSC"])", &c), "");
  EXPECT_EQ(c.applies_to, "OSC");
  EXPECT_EQ(clock_error(R"(["main"])"), "invalid length 1, expected struct Clock with 4 elements at line 1 column 8");
  EXPECT_EQ(clock_error(R"([])"), "invalid length 0, expected struct Clock with 4 elements at line 1 column 2");
  // The fifth element, at column 24, is past the four declared fields.
  EXPECT_EQ(clock_error(R"(["main", 1, "s", null, 5])"), "trailing characters at line 1 column 24");
}

TEST(JsonRecord, ListAndTextHelpersFollowTheirNullRules) {
  auto read = [](std::string_view text, auto fn) { return read_document(text, fn).value_or(""); };
  std::vector<std::string> texts;
  EXPECT_EQ(read("null", [&](Reader& r) { texts = read_text_list(r, true); }), "");
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(read("null", [&](Reader& r) { texts = read_text_list(r); }),
            "invalid type: null, expected a sequence at line 1 column 4");
  std::vector<std::uint32_t> pages;
  EXPECT_EQ(read("[1, 4]", [&](Reader& r) { pages = read_u32_list(r); }), "");
  EXPECT_EQ(pages, (std::vector<std::uint32_t>{1, 4}));
  std::string any;
  struct Case { const char* text; const char* out; } cases[] = {
      {"16", "16"}, {"2.5", "2.5"}, {"true", "true"}, {"[1, 2]", "[1,2]"}, {"null", ""},
      {"\"VOICE POOL\"", "VOICE POOL"}, {"{\"b\": 1, \"a\": [null]}", "{\"a\":[null],\"b\":1}"},
  };
  // The variable any carries over between cases, so null must replace the "[1,2]" before it with
  // an empty text.
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text, [&](Reader& r) { any = read_any_text(r); }), "");
    EXPECT_EQ(any, c.out);
  }
}

struct Tag {
  std::string name;
};

// A table made after the exit handler below is registered: exit() ends the table first, as it ends
// a bundle's tables while the bundle's own threads (the editor socket's, an instance's journal)
// still read records with them.
const FieldTable<Tag>& late_table() {
  static const FieldTable<Tag> table{"struct Tag", {
      {{"name", true}, [](Reader& r, Tag& t) { t.name = r.read_string(); }},
  }};
  return table;
}

// Leaves through _exit because exit is already running; the status is 0 for a correct read, 1 for
// an error or wrong name, 2 for an exception.
void read_after_exit() {
  int code = 3;
  try {
    Tag t;
    const auto err = read_document(R"({"name":"kept"})", [&](Reader& r) { read_fields(r, late_table(), t); });
    code = !err && t.name == "kept" ? 0 : 1;
  } catch (...) {
    code = 2;
  }
  ::_exit(code);
}

// The body runs in a child process, so the handler never reaches the test runner. Handlers and
// static destructors run in reverse order, so registering after late_table() would let the handler
// see a live table.
TEST(JsonRecordDeathTest, AFieldTableStillReadsRecordsWhileTheProcessExits) {
  EXPECT_EXIT(
      {
        std::atexit(read_after_exit);
        (void)late_table();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::json
