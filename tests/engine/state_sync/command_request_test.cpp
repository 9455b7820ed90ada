/*
 * Reads command requests both from raw text and from an already parsed JSON value, and expects the
 * same result from either. One table of accepted requests feeds both readers, so a new accepted
 * form is checked twice. Refusals have separate tables, because only the text reader can tell the
 * line and column. Repeated payload keys are checked for the text reader alone, since parsing into
 * a value has already merged them.
 */
#include "engine/state_sync/command_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

using nlohmann::json;
using state::Participant;
using state::ParticipantKind;

// Leaves every member but the type at its default, which is what a request with only a type must
// read as.
CommandRequest typed(std::string type) {
  CommandRequest r;
  r.type = std::move(type);
  return r;
}

struct Accepted {
  const char* text;
  CommandRequest expected;
};

// The array form takes its members by position: type, payload, participant, id, ts, reversible,
// caused_by. It may stop early, as the short array does after the payload. An explicit null reads
// the same as a missing member.
std::vector<Accepted> accepted_cases() {
  CommandRequest full = typed("panel.set");
  full.payload = json::parse(R"({"a":2,"b":1})");
  full.participant = Participant{ParticipantKind::User, "host"};
  full.id = "01HF7YAT0028T028T5CY4TQKFF";
  full.ts = 5;
  full.reversible = false;
  full.caused_by = "c";
  CommandRequest with_ai = typed("x");
  with_ai.participant = Participant{ParticipantKind::Ai, "bot"};
  CommandRequest max_ts = typed("x");
  // The largest unsigned 64-bit value; a reader that went through a double could not keep it
  // exact.
  max_ts.ts = 18446744073709551615ull;
  CommandRequest short_array = typed("panel.set");
  short_array.payload = json::parse(R"({"key":"a"})");
  return {
      {R"({"type":"note.on"})", typed("note.on")},
      {R"( {"type_":"note.on"} )", typed("note.on")},
      {R"({"type":"x","payload":null,"participant":null,"id":null,"ts":null,"reversible":null,"caused_by":null})",
       typed("x")},
      {R"({"unknown":[{"a":[1,{"b":2}]}],"type":"x"})", typed("x")},
      {R"({"type":"x","participant":{"id":"bot","other":1,"kind":"Ai"}})", with_ai},
      {R"({"type":"x","ts":18446744073709551615})", max_ts},
      {R"({"type":"panel.set","participant":["User","host"],"id":"01HF7YAT0028T028T5CY4TQKFF",)"
       R"("reversible":false,"caused_by":"c","ts":5,"payload":{"b":1,"a":2}})", full},
      {R"(["panel.set",{"b":1,"a":2},{"kind":"User","id":"host"},"01HF7YAT0028T028T5CY4TQKFF",5,false,"c"])", full},
      {R"(["panel.set",{"key":"a"}])", short_array},
  };
}

TEST(CommandRequest, ReadText_AcceptsBothFormsAndSkipsUnknownKeys) {
  for (const Accepted& c : accepted_cases()) {
    const Result<CommandRequest> r = read_command_request(c.text);
    // The assertion comes before the dereference and prints the reader's error, so a refused
    // request ends the test with its reason.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(CommandRequest, ReadValue_AcceptsTheSameRequests) {
  for (const Accepted& c : accepted_cases()) {
    const Result<CommandRequest> r = read_command_request_value(json::parse(c.text));
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// The payload keeps a repeated key's last value; the text's repeats are noted by the pointer of their
// object, and a repeat drops what the value it replaces held.
TEST(CommandRequest, ReadText_NotesThePayloadsRepeatedKeys) {
  // In a pointer "~" is written ~0 and "/" is written ~1, so the key "x~/" appears as x~0~1. The
  // first case lists the repeated "y" before the "x~/" that contains it, as a repeat is noted once
  // its new value has been read. In the second case the repeated "b" vanishes with the object that
  // 3 replaces.
  const struct {
    const char* text;
    const char* payload;
    std::vector<RepeatedKey> repeats;
  } cases[] = {
      {R"({"type":"a","payload":{"k":1,"k":2,"o":{"x~/":[1],"x~/":{"y":1,"y":2}}}})", R"({"k":2,"o":{"x~/":{"y":2}}})",
       {{"", "k"}, {"/o/x~0~1", "y"}, {"/o", "x~/"}}},
      {R"({"type":"a","payload":{"a":{"b":1,"b":2},"a":3}})", R"({"a":3})", {{"", "a"}}},
      {R"({"type":"a","payload":[{"n":1},{"n":2,"n":3}]})", R"([{"n":1},{"n":3}])", {{"/1", "n"}}},
      {R"({"type":"a","payload":{"steps":[{"note":60}]}})", R"({"steps":[{"note":60}]})", {}},
  };
  for (const auto& c : cases) {
    const Result<CommandRequest> r = read_command_request(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(r->payload, json::parse(c.payload)) << c.text;
    EXPECT_EQ(r->payload_repeats, c.repeats) << c.text;
  }
}

TEST(CommandRequest, ReadText_RefusesWithPositionedMessages) {
  struct Case { std::string text; const char* message; };
  std::string deep = R"({"type":"x","payload":)";
  // The 22 characters before the brackets put the 128th bracket at column 150, which is the
  // position the message gives.
  for (int i = 0; i < 128; ++i) deep += '[';
  // Columns count from 1 and start again after a line break; empty input gives column 0. A
  // repeated field is reported at the end of its second key, column 19, before the value is read.
  // A whole number written as 1e3 is still a floating point number and is refused for ts.
  const Case cases[] = {
      {"{}", "missing field `type` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {R"({"type":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"type":"a"} x)", "trailing characters at line 1 column 14"},
      {"[]", "invalid length 0, expected struct CommandRequest with 7 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct CommandRequest at line 1 column 1"},
      {R"({"payload":1})", "missing field `type` at line 1 column 13"},
      {R"({"type":"a","type_":"b"})", "duplicate field `type` at line 1 column 19"},
      {R"({"type":"a","ts":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 19"},
      {R"({"type":"a","ts":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"type":"a","ts":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 20"},
      {R"({"type":"a","participant":{"kind":"ai","id":"x"}})",
       "unknown variant `ai`, expected `User` or `Ai` at line 1 column 38"},
      {R"({"type":"a","participant":{"kind":"User"}})", "missing field `id` at line 1 column 41"},
      {R"({"type":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"(["a",null,null,null,null,null,null,1])", "trailing characters at line 1 column 36"},
      {"{\"type\":\"a\",\n\"reversible\":1}", "invalid type: integer `1`, expected a boolean at line 2 column 14"},
      {deep, "recursion limit exceeded at line 1 column 150"},
  };
  for (const Case& c : cases) {
    const Result<CommandRequest> r = read_command_request(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// The wording matches the text reader's without the position, except for an array that is too
// long: here the whole length is known and reported as 8, while the text reader stops at the
// eighth element and calls it trailing.
TEST(CommandRequest, ReadValue_RefusesWithoutPositions) {
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
      {"{}", "missing field `type`"},
      {"[]", "invalid length 0, expected struct CommandRequest with 7 elements"},
      {R"(["a",null,null,null,null,null,null,1])", "invalid length 8, expected fewer elements in array"},
      {R"({"type":"a","type_":"b"})", "duplicate field `type`"},
      {R"({"type":"a","ts":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"type":"a","participant":{"kind":"ai","id":"x"}})", "unknown variant `ai`, expected `User` or `Ai`"},
      {R"({"type":"a","participant":{"kind":3,"id":"x"}})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"a","participant":"User"})",
       "invalid type: string \"User\", expected adjacently tagged enum Participant"},
      {"true", "invalid type: boolean `true`, expected struct CommandRequest"},
  };
  for (const Case& c : cases) {
    const Result<CommandRequest> r = read_command_request_value(json::parse(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// A participant may also be an array of kind and id, and then both elements are required.
TEST(CommandRequest, ReadParticipantValue_TakesEitherKeyOrder) {
  EXPECT_EQ(*read_participant_value(json::parse(R"({"id":"gorrin","kind":"User"})")),
            (Participant{ParticipantKind::User, "gorrin"}));
  EXPECT_EQ(read_participant_value(json::parse(R"(["Ai"])")).error(),
            "invalid length 1, expected adjacently tagged enum Participant with 2 elements");
}

}  // namespace
}  // namespace vesk::engine
