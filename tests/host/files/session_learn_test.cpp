// Preferences, editor sessions and their saved form, the about object, and MIDI learn from the
// page's methods to the audio thread's events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/session_store.h"
#include "host/files/user_methods.h"
#include "test_plugin.h"
#include "user_files_support.h"

namespace vesk::host::files {
namespace {

using Json = nlohmann::json;
using test::TempHome;

// The test plug-in with the keys MIDI learn gives a fixed meaning, and a service parameter.
std::shared_ptr<const PluginDescriptor> learn_descriptor() {
  auto d = std::make_shared<PluginDescriptor>(*host::testing::test_descriptor());
  d->params.push_back(host::testing::make_param(5, "pitch_bend", -2, 2, 0));
  d->params.push_back(host::testing::make_param(6, "pressure", 0, 1, 0));
  d->params.push_back(host::testing::make_param(7, "mod_wheel", 0, 1, 0));
  d->params.push_back(host::testing::make_param(8, "service.midi", 0, 1, 1, ParamKind::Toggle));
  d->params.back().group = "service";
  d->url = "https://tonmarra.example/vesk58";
  return d;
}

struct Session : ::testing::Test {
  TempHome home;
  std::shared_ptr<HostDocument> doc = HostDocument::create(learn_descriptor(), PluginFormat::Vst3, {});
  ServiceOutcome call(std::string_view method, const Json& params = Json::object()) { return session_command(*doc, method, params); }
  Json ok(std::string_view method, const Json& params = Json::object()) {
    auto out = call(method, params);
    EXPECT_TRUE(std::holds_alternative<Json>(out)) << method << (std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : "");
    return std::holds_alternative<Json>(out) ? std::get<Json>(out) : Json();
  }
  std::string error(std::string_view method, const Json& params = Json::object()) {
    auto out = call(method, params);
    return std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : "";
  }
};

TEST_F(Session, PreferencesAreClampedStoredAndReadBack) {
  EXPECT_EQ(ok("prefs-get"), (Json{{"zoom", 1.0}}));
  const std::string file = home / "config/Tonmarra/tonmarra-vesk58/prefs.json";
  for (const auto& [stored, read] : std::vector<std::pair<std::string, double>>{
           {R"({"zoom":0.5})", 0.75}, {R"({"zoom":3})", 2.0}, {R"({"zoom":"big"})", 1.0}, {"not json", 1.0}, {R"({"zoom":1.5})", 1.5}}) {
    test::write_file(file, stored);
    EXPECT_EQ(ok("prefs-get")["zoom"], read) << stored;
  }
  EXPECT_EQ(ok("prefs-set", {{"zoom", 1.25}}), (Json{{"zoom", 1.25}}));
  EXPECT_EQ(test::read_file(file), "{\n  \"zoom\": 1.25\n}");
  EXPECT_EQ(ok("prefs-set", {{"zoom", 10}}), (Json{{"zoom", 2.0}}));
  EXPECT_EQ(ok("prefs-set", {{"zoom", 1}}), (Json{{"zoom", 1.0}}));
  EXPECT_EQ(test::read_file(file), "{\n  \"zoom\": 1.0\n}");
  EXPECT_EQ(error("prefs-set", {{"zoom", "2"}}), "missing number param `zoom`");
  EXPECT_EQ(error("prefs-set"), "missing number param `zoom`");
  // An unsafe product id writes nothing and reads 1.
  for (const char* id : {"a/b", "a.b", ""}) {
    EXPECT_EQ(std::get<std::string>(prefs_write(home / "p", id, 1.5)), "unsafe product id");
    EXPECT_EQ(prefs_read(home / "p", id), 1.0);
  }
  // A file where the folder should be fails with the folder text.
  test::write_file(home / "blocked", "x");
  EXPECT_EQ(std::get<std::string>(prefs_write(home / "blocked", "p", 1.0)).rfind("cannot make the preferences folder: ", 0), 0u);
  home.set("TONMARRA_PATCH_BASE", home / "base");
  EXPECT_EQ(ok("prefs-set", {{"zoom", 0.8}}), (Json{{"zoom", 0.8}}));
  EXPECT_TRUE(test::read_file(home / "base/tonmarra-vesk58/prefs.json"));
}

TEST_F(Session, EditorSessionsTravelWithTheSavedState) {
  EXPECT_EQ(ok("session-get"), (Json{{"editor", nullptr}, {"learn", Json::array()}, {"pending", nullptr}}));
  EXPECT_EQ(error("session-set", {{"editor", Json::array()}}), "missing object param `editor`");
  EXPECT_EQ(error("session-set", {{"editor", "x"}}), "missing object param `editor`");
  // 65,536 bytes of compact JSON are kept; one byte more is refused and changes nothing.
  Json editor{{"k", std::string(65536 - 8, 'x')}};
  ASSERT_EQ(json_text_len(editor), 65536u);
  EXPECT_EQ(ok("session-set", {{"editor", editor}}), (Json{{"ok", true}}));
  Json over{{"k", std::string(65536 - 7, 'x')}};
  EXPECT_EQ(error("session-set", {{"editor", over}}), "the editor's session is over 64 KB");
  EXPECT_EQ(ok("session-get")["editor"], editor);

  // Nothing to save adds no member; an editor object saves with an empty learn map.
  auto fresh = HostDocument::create(learn_descriptor(), PluginFormat::Vst3, {});
  EXPECT_EQ(fresh->state_save().find("\"ext\""), std::string::npos);
  ok("session-set", {{"editor", {{"tab", "mod"}}}});
  const std::string bytes = doc->state_save();
  EXPECT_NE(bytes.find(R"("ext":{"session":{"editor":{"tab":"mod"},"learn":{},"v":1}})"), std::string::npos) << bytes;
  ASSERT_TRUE(fresh->state_restore(bytes));
  EXPECT_EQ(session_entry(fresh->instance_id()).editor, (Json{{"tab", "mod"}}));
  // A restore without a session clears it; one with a large editor keeps only the bindings.
  ASSERT_TRUE(fresh->state_restore(R"({"params":{},"preset":"x","cables":[]})"));
  EXPECT_EQ(session_entry(fresh->instance_id()).editor, nullptr);
  const Json session{{"editor", over}, {"learn", {{"74", "cutoff"}}}, {"v", 1}};
  ASSERT_TRUE(fresh->state_restore(R"({"params":{},"preset":"x","cables":[],"ext":{"session":)" + session.dump() + "}}"));
  const SessionEntry e = session_entry(fresh->instance_id());
  EXPECT_EQ(e.editor, nullptr);
  EXPECT_EQ(e.learn, (std::map<std::uint8_t, std::string>{{74, "cutoff"}}));

  // The saved state holds the editor three levels below its top: an editor that a request could
  // still carry but one level too deep for the state's reader made the host's whole restore fail.
  const auto nested = [](int levels) {
    Json v = Json::object();
    for (int i = 1; i < levels; ++i) v = Json{{"a", std::move(v)}};
    return v;
  };
  EXPECT_EQ(ok("session-set", {{"editor", nested(125)}}), (Json{{"ok", true}}));
  ASSERT_TRUE(fresh->state_restore(doc->state_save()));
  EXPECT_EQ(session_entry(fresh->instance_id()).editor, nested(125));
  EXPECT_EQ(error("session-set", {{"editor", nested(126)}}), "the editor's session nests deeper than 125 levels");
  EXPECT_EQ(ok("session-get")["editor"], nested(125));
}

// A restored state's bindings are in force by the time the restore's change is delivered, so no
// controller moves a restored value by the bindings of the state it replaced.
TEST_F(Session, TheRestoredBindingsAreInPlaceWhenTheRestoreIsDelivered) {
  const std::string id = doc->instance_id();
  const auto learn = session_midi_learn(id, learn_descriptor());
  session_update(id, [](SessionEntry& e) { e.learn = {{74, "cutoff"}}; }, false);
  const std::string saved = doc->state_save();
  session_update(id, [](SessionEntry& e) { e.learn = {{20, "cutoff"}}; }, true);
  std::optional<std::map<std::uint8_t, std::string>> seen;
  bool old_moves = true, restored_moves = false;
  doc->listen(
      [&](const ChangeRecord&) {
        if (seen) return;
        seen = session_entry(id).learn;
        old_moves = learn->apply(3, 20, 127).has_value();
        restored_moves = learn->apply(3, 74, 127).has_value();
      },
      true);
  ASSERT_TRUE(doc->state_restore(saved));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::map<std::uint8_t, std::string>{{74, "cutoff"}}));
  EXPECT_FALSE(old_moves);
  EXPECT_TRUE(restored_moves);
}

// An instance's editor session goes with its document: a host that makes and drops instances leaves
// no entry behind (each kept a page's session object of up to 64 KB, its bindings and its MIDI
// learn for the life of the process). The audio side's MIDI learn still holds its bindings.
TEST_F(Session, ADroppedDocumentLeavesNoSessionBehind) {
  auto gone = HostDocument::create(learn_descriptor(), PluginFormat::Vst3, {});
  const std::string id = gone->instance_id();
  session_update(id, [](SessionEntry& e) {
    e.editor = Json{{"tab", "mod"}};
    e.learn[74] = "cutoff";
  }, false);
  const auto learn = session_midi_learn(id, learn_descriptor());
  ASSERT_EQ(session_entry(id).editor, (Json{{"tab", "mod"}}));
  ASSERT_TRUE(learn->apply(3, 74, 127));
  gone.reset();
  const SessionEntry after = session_entry(id);  // an empty entry made anew under the old id
  EXPECT_TRUE(after.editor.is_null());
  EXPECT_TRUE(after.learn.empty());
  EXPECT_TRUE(learn->apply(3, 74, 127));
  session_forget(id);
}

TEST_F(Session, AboutCarriesTheDescriptorAndTheProviderOnce) {
  EXPECT_EQ(ok("about-get"), (Json{{"id", "tonmarra-vesk58"}, {"name", "Vesk58"}, {"vendor", "Tonmarra"}, {"version", "1.0.1"},
                                   {"url", "https://tonmarra.example/vesk58"}}));
  about_provider_install([] { return Json{{"engine", "vesk58"}, {"name", "Vesk58 (test)"}}; });
  about_provider_install([] { return Json{{"engine", "second"}}; });
  const Json about = ok("about-get");
  EXPECT_EQ(about["engine"], "vesk58");
  EXPECT_EQ(about["name"], "Vesk58 (test)");
  EXPECT_TRUE(std::holds_alternative<NotHandled>(call("session-bogus")));
}

TEST_F(Session, LearnMethodsAndTheAudioThreadShareOneMap) {
  auto learn = session_midi_learn(doc->instance_id(), learn_descriptor());
  EXPECT_EQ(error("learn-start"), "missing param `key`");
  EXPECT_EQ(error("learn-start", {{"key", "nope"}}), "no parameter nope");
  EXPECT_EQ(error("learn-start", {{"key", "service.midi"}}), "service.midi is a service of the plug-in, not a control a controller moves");
  // Nothing learned: controller 7 passes; bend and pressure have fixed meanings here.
  EXPECT_FALSE(learn->apply(3, 7, 100));
  EXPECT_EQ(learn->apply(4, 0, 16383)->id, 5u);
  EXPECT_EQ(learn->apply(5, 64, 0)->position, 64.0 / 127.0);
  EXPECT_EQ(learn->apply(5, 64, 0)->id, 6u);  // "pressure": no "aftertouch" here
  EXPECT_EQ(learn->apply(3, 1, 127)->id, 7u);  // the modulation wheel without a binding
  EXPECT_FALSE(learn->apply(0, 60, 100));
  EXPECT_FALSE(learn->apply(2, 0, 0));

  EXPECT_EQ(ok("learn-start", {{"key", "cutoff"}}), (Json{{"pending", "cutoff"}}));
  // Controllers that are never learned neither bind nor clear the waiting key.
  for (std::uint8_t cc : {0, 32, 64, 120, 123, 127}) EXPECT_FALSE(learn->apply(3, cc, 100)) << int(cc);
  {
    test::AllocationScope scope;
    const auto change = learn->apply(3, 74, 127);
    EXPECT_EQ(scope.count(), 0u);  // learning on the audio thread allocates nothing
    ASSERT_TRUE(change);
    EXPECT_EQ(change->id, 0u);
    EXPECT_EQ(change->position, 1.0);
  }
  EXPECT_EQ(ok("session-get"), (Json{{"editor", nullptr}, {"learn", {{{"cc", 74}, {"key", "cutoff"}}}}, {"pending", nullptr}}));
  EXPECT_EQ(learn->apply(3, 74, 0)->position, 0.0);
  // Learning the key again on 71 moves the binding.
  ok("learn-start", {{"key", "cutoff"}});
  ASSERT_TRUE(learn->apply(3, 71, 64));
  EXPECT_FALSE(learn->apply(3, 74, 64));
  ok("learn-start", {{"key", "gain"}});
  EXPECT_EQ(ok("learn-cancel"), (Json{{"pending", nullptr}}));
  EXPECT_FALSE(learn->apply(3, 20, 64));
  ok("learn-start", {{"key", "gain"}});
  ASSERT_TRUE(learn->apply(3, 20, 64));
  ok("learn-start", {{"key", "mix"}});
  ASSERT_TRUE(learn->apply(3, 21, 64));
  // Clear by controller (its low eight bits) and by key at once.
  const Json view = ok("learn-clear", {{"cc", 256 + 20}, {"key", "mix"}});
  EXPECT_EQ(view["learn"], (Json{{{"cc", 71}, {"key", "cutoff"}}}));
  EXPECT_FALSE(learn->apply(3, 20, 64));
  EXPECT_EQ(ok("learn-clear", {{"cc", -1}})["learn"].size(), 1u);  // not a controller: only the waiting key goes
  // The bindings travel in the saved state and come back on restore.
  const std::string bytes = doc->state_save();
  EXPECT_NE(bytes.find(R"("learn":{"71":"cutoff"})"), std::string::npos) << bytes;
}

TEST(LearnMap, SavedMembersAreReadByTheirRules) {
  const Json saved{{"0", "a"}, {"32", "b"}, {"74", "cutoff"}, {"128", "c"}, {"x", "d"}, {"75", 3}, {"+7", "plus"}, {"7", "plain"},
                   {"9", std::string(129, 'k')}};
  EXPECT_EQ(learn_map_read(saved), (std::map<std::uint8_t, std::string>{{7, "plain"}, {74, "cutoff"}}));
  // A key that names no parameter has no effect; controller 1 then falls back to the wheel.
  SessionEntry e;
  e.learn = {{1, "gone"}, {2, "gone"}};
  MidiLearn learn(learn_descriptor());
  learn.rebuild(e, true);
  EXPECT_EQ(learn.apply(3, 1, 127)->id, 7u);
  EXPECT_FALSE(learn.apply(3, 2, 127));
  // A waiting key that names no parameter is cleared by the next controller, which goes on.
  e.pending = "gone";
  learn.rebuild(e, true);
  EXPECT_EQ(learn.apply(3, 1, 127)->id, 7u);
  EXPECT_TRUE(learn.notices_apply(e));
  EXPECT_FALSE(e.pending);
}

}  // namespace
}  // namespace vesk::host::files
