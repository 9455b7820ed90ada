// The editor window's own rules, with a web view that records what it is asked: the size rules
// with and without an engine state half, the open failures, the editor count and the gestures the
// last editor ends, the file-pick hook, and the start script with hostile values.
#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "test_half.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/yoln_socket.h"
#include "host/window/editor_scripts.h"
#include "host/window/editor_window.h"

namespace vesk::host {
namespace {

// Views and the builder hold a reference to this, so a test declares it before the editor it
// opens. The sizes and scripts of successive views add up in the same lists, while settings keeps
// just the latest request.
struct Recorded {
  EditorViewSettings settings;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<std::string> scripts;
  int views = 0;
};

class RecordingView final : public EditorView {
 public:
  // Counts live views, up here and down in the destructor, so a count of 0 after closing shows
  // that the view was really destroyed.
  explicit RecordingView(Recorded& r) : r_(r) { ++r_.views; }
  ~RecordingView() override { --r_.views; }
  void run_script(const std::string& s) override { r_.scripts.push_back(s); }
  void set_size(std::uint32_t w, std::uint32_t h) override { r_.sizes.emplace_back(w, h); }

 private:
  Recorded& r_;
};

EditorViewBuilder recording(Recorded& r) {
  return [&r](const EditorViewSettings& s) -> Result<std::unique_ptr<EditorView>> {
    // Recorded before the view exists, so a test can check what was asked for separately from what
    // the view did.
    r.settings = s;
    return std::unique_ptr<EditorView>(std::make_unique<RecordingView>(r));
  };
}

TEST(EditorSizeRule, GrantedClampsElseRaisesToTheMinimum) {
  // Granted sizes are clamped to 1024..2560 by 640..1600 and ignore the 1587 by 939 minimum, so
  // 1500 by 900 passes unchanged. Without the grant each side is raised to that minimum on its own
  // and has no upper limit.
  struct Case {
    bool granted;
    std::uint32_t w, h;
    EditorSize expected;
  } cases[] = {
      {true, 800, 500, {1024, 640}},    {true, 3000, 2000, {2560, 1600}}, {true, 1500, 900, {1500, 900}},
      {false, 800, 500, {1587, 939}},   {false, 3000, 2000, {3000, 2000}}, {false, 0, 0, {1587, 939}},
  };
  for (const Case& c : cases) EXPECT_EQ(editor_size_rule(c.granted, 1587, 939, c.w, c.h), c.expected) << c.w;
}

using EditorWindowOpen = testing::DocFixture;

TEST_F(EditorWindowOpen, OpensThePageWithTheStartScriptAndCountsEditors) {
  Recorded r;
  // A null parent is refused before the builder is called, so there is neither a view nor a
  // counted editor to clean up.
  EXPECT_EQ(editor_open(0, doc, 800, 500, 1587, 939, recording(r)).error(), "host passed a null parent view");
  EXPECT_EQ(r.views, 0);
  EXPECT_EQ(doc->editors_open(), 0u);

  auto first = editor_open(0x1234, doc, 800, 500, 1587, 939, recording(r));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(r.settings.parent, 0x1234u);
  EXPECT_EQ(r.settings.url, "dezizovazodi://ui/vst.html");
  // The view is built at the size after the rule: 800 by 500 was asked for and both sides are
  // raised.
  EXPECT_EQ(r.settings.width, 1587u);
  EXPECT_EQ(r.settings.height, 939u);
  EXPECT_FALSE(r.settings.drops);
  EXPECT_FALSE(first->state().granted);
  EXPECT_NE(doc->file_picker_get(), nullptr) << "the sample library's folder pick needs the hook without a half";
  const auto socket = editor::YolnSocket::running();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->instance_find(doc->instance_id()), doc) << "the first editor registers the instance";
  const std::string& script = r.settings.init_script;
  // The page finds its way back through these two constants, so they must match the running
  // socket's port and the id registered above.
  EXPECT_NE(script.find("const YOLN_PORT = " + std::to_string(socket->port()) + ";"), std::string::npos);
  EXPECT_NE(script.find("const PANEL_ID = \"" + doc->instance_id() + "\";"), std::string::npos);
  EXPECT_NE(script.find("\n(function() {\n  const DEV = false;"), std::string::npos) << "bootstrap, newline, guard";
  EXPECT_EQ(doc->editors_open(), 1u);

  // Resizing follows the rules; without a state half the page is not told.
  editor_resize(first->state(), 900, 2000);
  // Only the width is raised here, 900 to 1587; the height of 2000 is already above its minimum
  // and is kept.
  EXPECT_EQ(r.sizes.back(), std::make_pair(1587u, 2000u));
  EXPECT_TRUE(r.scripts.empty());

  // Two editors: a gesture survives the first close and ends with the last.
  auto second = editor_open(0x5678, doc, 1984, 1174, 1587, 939, recording(r));
  ASSERT_TRUE(second);
  EXPECT_EQ(doc->editors_open(), 2u);
  // Begun and never ended by the test, so an End event can only come from closing editors: none
  // after the first close, one after the second.
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.25, Source::Ui));
  { auto closing = std::move(*first); }
  // The editor was moved into a local of the inner scope and destroyed at its closing brace, so
  // the close is complete when the count is read.
  EXPECT_EQ(doc->editors_open(), 1u);
  EXPECT_EQ(kinds(HostEditEvent::End), 0u);
  { auto closing = std::move(*second); }
  EXPECT_EQ(doc->editors_open(), 0u);
  EXPECT_EQ(kinds(HostEditEvent::End), 1u);
  EXPECT_EQ(r.views, 0);
}

TEST_F(EditorWindowOpen, AFailingWebViewChangesNothing) {
  // Fails at the last moment an open can fail, with a valid parent and size, so that nothing but
  // the view is to blame.
  const auto failing = [](const EditorViewSettings&) -> Result<std::unique_ptr<EditorView>> {
    return fail("web view layer: cannot build the child view");
  };
  const auto r = editor_open(0x1234, doc, 800, 500, 1587, 939, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "web view layer: cannot build the child view");
  // The count and the pick hook may only remain once a view exists; otherwise a document would
  // appear to have an editor that nobody can close.
  EXPECT_EQ(doc->editors_open(), 0u);
  EXPECT_EQ(doc->file_picker_get(), nullptr) << "a failed open leaves no pick hook";
}

// With its engine state half the editor is granted: the wider size rules, drops, and the page is
// told of every resize.
TEST(EditorWindowGranted, AnInstanceWithItsStateHalfIsGrantedAndTellsThePageOfResizes) {
  // Declared first for two reasons: the half must be registered when the document is created, and
  // it must still exist while the editor and document below are torn down.
  testing::HalfRegistration reg;
  const auto doc = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, testing::test_presets());
  ASSERT_TRUE(doc->state_half_present());
  Recorded r;
  auto opened = editor_open(0x1234, doc, 800, 500, 1587, 939, recording(r));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(r.settings.width, 1024u);
  EXPECT_EQ(r.settings.height, 640u);
  EXPECT_TRUE(r.settings.drops);
  EXPECT_TRUE(opened->state().granted);
  EXPECT_NE(doc->file_picker_get(), nullptr);
  EXPECT_EQ(doc->editors_open(), 1u);

  editor_resize(opened->state(), 3000, 2000);
  // Both the view and the page get the clamped size, 2560 by 1600, and not the 3000 by 2000 asked
  // for, so the two agree.
  EXPECT_EQ(r.sizes.back(), std::make_pair(2560u, 1600u));
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_NE(r.scripts[0].find("zintra-plugin-resize"), std::string::npos);
  EXPECT_NE(r.scripts[0].find("{\"fit\":false,\"granted\":true,\"h\":1600,\"w\":2560}"), std::string::npos);

  { auto closing = std::move(*opened); }
  EXPECT_EQ(doc->editors_open(), 0u);
  // Opening an editor registers the instance with the running socket. It is taken out here, while
  // the half is still registered.
  if (const auto socket = editor::YolnSocket::running()) socket->instance_release(doc->instance_id());
}

// The page shows the texts a host shows: one per parameter, in table order, for the current values.
TEST_F(EditorWindowOpen, ParamTextsFollowTheCurrentValues) {
  // A registry of the test's own lets the method be called directly, without a connection.
  editor::InstanceRegistry registry;
  registry.insert(doc->instance_id(), {doc, std::make_shared<editor::InstanceLink>()});
  ASSERT_TRUE(doc->param_set("mix", 0.25, Source::Ui));
  const auto out = editor::plugin_method(registry, 4000, 1, "param-texts", {{"instance", doc->instance_id()}});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(out));
  const auto& texts = std::get<nlohmann::json>(out)["texts"];
  ASSERT_EQ(texts.size(), doc->descriptor().params.size());
  // One changed value and one default: "mix" has id 4 and now holds 0.25, while cutoff, id 0,
  // still holds 1000.
  EXPECT_EQ(texts[4], doc->param_value_to_text(4, 0.25));
  EXPECT_EQ(texts[0], doc->param_value_to_text(0, 1000));
  // An unknown instance is an error and not an empty list, so the page can tell the two apart.
  const auto missing = editor::plugin_method(registry, 4000, 1, "param-texts", {{"instance", "nobody"}});
  EXPECT_TRUE(std::holds_alternative<protocol::RouterError>(missing));
}

TEST(EditorScripts, InsertedValuesAreStringLiteralsAndThePortANumber) {
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"Vesk58", "\"Vesk58\""},
      {"a'b\"c\\d", "\"a'b\\\"c\\\\d\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},  // line and paragraph separators
      {"</script><b>", "\"</script><b>\""},
      {"bad\xff", "\"bad\\ufffd\""},
  };
  // The text with a nul byte is built with its length of 5; from a bare literal it would end at
  // the nul and the escape would go untested. The byte 0xff is not valid UTF-8 and becomes the
  // replacement character.
  for (const Case& c : cases) EXPECT_EQ(js_string_literal(c.text), c.literal) << c.text;
  BootstrapValues v;
  // These quotes and brackets would close a single-quoted argument. They have to come out as plain
  // characters inside one double-quoted literal.
  v.instance = "id'); alert(1); ('";
  v.port = 65535;
  v.token = "tok\"en";
  v.host = "Host \"Studio\"\n";
  const std::string s = bootstrap_script(v);
  EXPECT_NE(s.find("const PANEL_ID = \"id'); alert(1); ('\";"), std::string::npos);
  EXPECT_NE(s.find("const YOLN_PORT = 65535;"), std::string::npos);
  EXPECT_NE(s.find("const HOST = \"Host \\\"Studio\\\"\\n\";"), std::string::npos);
  EXPECT_NE(s.find("if (window.location.protocol !== \"dezizovazodi:\") return;"), std::string::npos);
  EXPECT_EQ(resize_script(1024, 640).find("{\"fit\":false,\"granted\":true,\"h\":640,\"w\":1024}") != std::string::npos,
            true);
  // A result of 0 from rfind with start 0 means that the script begins with this text; it does not
  // search further in.
  EXPECT_EQ(guard_script(true).rfind("(function() {\n  const DEV = true;", 0), 0u);
}

}  // namespace
}  // namespace vesk::host
