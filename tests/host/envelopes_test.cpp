// The editor protocol's request, reply and event shapes and its two error values.
#include <gtest/gtest.h>

#include "host/protocol/envelopes.h"

namespace vesk::host::protocol {
namespace {

using Json = nlohmann::json;

// Gives the exact text of a reply. The tests compare whole strings, so key order, spacing and
// number format all count as part of the protocol here.
std::string reply_text(ZintraReply reply) {
  std::string out;
  reply_to_json(reply, out);
  return out;
}

// The object form is read by key: order does not matter, an unknown key such as `extra` is passed
// over, and a missing target reads the same as a null one. The array form is read by position: id,
// method, target, params.
TEST(CommandRead, ObjectAndArrayForms) {
  auto a = command_read(R"({"id":"a","method":"plugin.hello","params":{}})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->target.has_value());
  auto b = command_read(R"({"params":{},"target":null,"extra":[1],"method":"plugin.hello","id":"a"})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->target.has_value());
  EXPECT_EQ(b->method, "plugin.hello");
  auto c = command_read(R"(["a","plugin.hello",null,{}])");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "a");
  // A null `params` is accepted and stays null, while leaving the key out is an error (the first
  // case of UnparseableFrames).
  auto d = command_read(R"({"id":"a","method":"m","target":"panel-1","params":null})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->target, "panel-1");
  EXPECT_TRUE(d->params.is_null());
}

// `starts` is only the beginning of the expected error, so text after it may vary. For `nope` it
// is empty, which any error matches: that frame just has to fail.
TEST(CommandRead, UnparseableFrames) {
  struct Case { const char* frame; const char* starts; } cases[] = {
      {R"({"id":"a","method":"m"})", "missing field `params`"},
      {R"({"id":"a","id":"b","method":"m","params":{}})", "duplicate field `id`"},
      {R"({"id":1,"method":"m","params":{}})", "invalid type: integer `1`, expected a string"},
      {R"(["a","m",null])", "invalid length 3, expected struct ZintraCommand with 4 elements"},
      {R"(["a","m",null,{},5])", "trailing characters"},
      {R"({"id":"a","method":"m","target":5,"params":{}})", "data did not match any variant of untagged enum PanelTarget"},
      {R"(nope)", ""},
  };
  for (const Case& c : cases) {
    auto r = command_read(c.frame);
    ASSERT_FALSE(r) << c.frame;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // error begins with `starts`.
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.frame << " -> " << r.error();
  }
}

// Pairs on either side of a limit pin it down: an id of 64 characters passes and 65 fails, a
// string directly in the params passes at 128 and fails at 129.
TEST(CommandCheck, LimitsOfIdMethodAndParams) {
  const auto check = [](std::string id, std::string method, Json params) {
    return bool(command_check(ZintraCommand{std::move(id), std::move(method), std::nullopt, std::move(params)}));
  };
  EXPECT_TRUE(check(std::string(64, 'i'), "plugin.param-set_2", Json::object()));
  EXPECT_TRUE(check("a", "plugin.x", nullptr));
  // The string limit does not reach into nested values: `t` has 500 characters inside `deep` and
  // still passes.
  EXPECT_TRUE(check("a", "plugin.x", Json{{"s", std::string(128, 's')}, {"deep", {{"t", std::string(500, 't')}}}}));
  EXPECT_FALSE(check(std::string(65, 'i'), "m", nullptr));
  EXPECT_FALSE(check("a", std::string(65, 'm'), nullptr));
  EXPECT_FALSE(check("a", "plugin/x", nullptr));
  EXPECT_FALSE(check("a", "m", Json::array()));
  EXPECT_FALSE(check("a", "m", Json{{"s", std::string(129, 's')}}));
  EXPECT_EQ(command_check(ZintraCommand{"a", "m", std::nullopt, 5}).error(), "invalid command");
}

// Later dots stay in the method part. A name without a dot is all namespace, so an empty method
// part does not tell `plugin` from `plugin.`.
TEST(MethodName, SplitsAtTheFirstDot) {
  EXPECT_EQ(namespace_part("plugin.a.b"), "plugin");
  EXPECT_EQ(method_part("plugin.a.b"), "a.b");
  EXPECT_EQ(namespace_part("plugin"), "plugin");
  EXPECT_EQ(method_part("plugin"), "");
  EXPECT_EQ(method_part("plugin."), "");
}

TEST(Replies, ResultErrorAndEventTexts) {
  // The JSON library keeps object keys sorted, so `revision` comes out before `seq` although it
  // was given second.
  EXPECT_EQ(reply_text({"1", Json{{"seq", 0}, {"revision", 1}}}), R"({"id":"1","result":{"revision":1,"seq":0}})");
  struct Case { RouterError error; const char* text; } cases[] = {
      {RouterError::panel_not_found("no plug-in instance `x` in this process"), R"({"code":-32001,"message":"panel not found: no plug-in instance `x` in this process"})"},
      {{RouterError::Kind::Webview, "w"}, R"({"code":-32002,"message":"webview error: w"})"},
      {RouterError::serialization("s"), R"({"code":-32003,"message":"serialization error: s"})"},
      {RouterError::unknown_namespace("chan"), R"({"code":-32004,"message":"unknown namespace: chan"})"},
      {RouterError::unknown_method("plugin.x"), R"({"code":-32005,"message":"unknown method: plugin.x"})"},
      {RouterError::invalid_params("p"), R"({"code":-32602,"message":"invalid params: p"})"},
      {RouterError::yoln("no command in undo stack"), R"({"code":-32010,"message":"yoln error: no command in undo stack"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text({"r", c.error}), std::string(R"({"id":"r","error":)") + c.text + "}");
  std::string event;
  // An event without a target still carries the key, as null, and 2.0 keeps its decimal point
  // instead of turning into 2.
  event_to_json({"plugin.state", std::nullopt, Json{{"b", 1}, {"a", 2.0}}}, event);
  EXPECT_EQ(event, R"({"event":"plugin.state","target":null,"payload":{"a":2.0,"b":1}})");
  event.clear();
  event_to_json({"plugin.meter", "inst", nullptr}, event);
  EXPECT_EQ(event, R"({"event":"plugin.meter","target":"inst","payload":null})");
}

TEST(HostErrors, BecomeRouterErrorsByKind) {
  EXPECT_EQ(reply_text({"x", host_error_to_router(HostError::not_built("branch-list (the engine's state half)"), "branch-list")}),
            R"({"id":"x","error":{"code":-32602,"message":"invalid params: NotBuilt: branch-list (the engine's state half) is not built yet"}})");
  // For an unknown method the error's own text is dropped and the message is built from the second
  // argument, with `plugin.` put before it. The other kinds converted here keep their text.
  EXPECT_EQ(reply_text({"x", host_error_to_router(HostError::unknown_method("whatever it said"), "group-open")}),
            R"({"id":"x","error":{"code":-32005,"message":"unknown method: plugin.group-open"}})");
  EXPECT_EQ(host_error_to_router(HostError::limit("streams: 8 are already open"), "m").display(),
            "invalid params: limit: streams: 8 are already open");
  // These codes are read from the host error itself, before any conversion. Both arrays and the
  // loop's bound of 4 go together, so a new kind needs a change in all three.
  const HostError codes[] = {HostError::over_limit("o"), HostError::not_found("n"), HostError::conflict("c"), HostError::internal("no ext")};
  const std::int32_t expected[] = {-32021, -32023, -32022, -32010};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(codes[i].code, expected[i]);
  EXPECT_EQ(HostError::internal("no ext").text(), "-32010 internal: no ext");
}

}  // namespace
}  // namespace vesk::host::protocol
