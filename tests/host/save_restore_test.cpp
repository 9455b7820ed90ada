// The state saved through the host: its bytes, the restore's refusals, what a restore clears, and
// save -> restore -> save giving the same bytes for many random documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "doc_fixture.h"
#include "host/document/session_store.h"
#include "host/log/host_log.h"

namespace vesk::host::testing {
namespace {

using Json = nlohmann::json;

using SaveRestore = DocFixture;

// The comparison is on the exact text, so it also pins the member order, the defaults written for
// params never set, and whole values keeping their ".0". A change to any of these changes the
// saved format.
TEST_F(SaveRestore, SavedBytesCarryTheStateAndTheSession) {
  ASSERT_TRUE(doc->param_set("cutoff", 440.0, Source::Ui));
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:voct", 1, Source::Ui));
  // The editor state is kept by instance id, outside the document, so the save has to merge it
  // into `ext`.
  session_update(doc->instance_id(), [](SessionEntry& e) { e.editor = Json{{"tab", "mod"}}; }, false);
  const std::string bytes = doc->state_save();
  EXPECT_EQ(bytes,
            R"({"params":{"bypass":0.0,"cutoff":440.0,"gain":0.0,"mix":0.5,"mode":0.0},"preset":"Init",)"
            R"("cables":[{"from":"vesk58:out","to":"vesk58:voct","c":1}],"ext":{"session":{"editor":{"tab":"mod"},"learn":{},"v":1}}})");
  // The target has another plugin format and its own instance id. Since its save must give equal
  // bytes, neither may leak into the state.
  auto other = HostDocument::create(test_descriptor(), PluginFormat::Au, {});
  auto seq = other->state_restore(bytes);
  ASSERT_TRUE(seq);
  const PluginState s = other->doc_state_snapshot();
  EXPECT_EQ(s.params, doc->doc_state_snapshot().params);
  EXPECT_EQ(s.cables, doc->doc_state_snapshot().cables);
  EXPECT_FALSE(s.ext.contains("session"));  // the session lives in the session store
  EXPECT_EQ(session_entry(other->instance_id()).editor, (Json{{"tab", "mod"}}));
  EXPECT_EQ(other->state_save(), bytes);
}

// A document just inside the limit with an editor session that takes the whole over it: the save
// leaves the session out (a state that could not be restored would lose everything) and says so.
TEST_F(SaveRestore, AStateTheSessionWouldTakeOverTheLimitIsSavedWithoutIt) {
  // The limit is 1048576 bytes, so this string takes 1008576. The 60000 bytes of notes bring the
  // sum to 1068576, over the limit even before the other members are counted.
  ASSERT_TRUE(doc->doc_apply({}, Json(std::string(kSavedStateLimit - 40000, 'd')), "big", Source::Ui));
  session_update(doc->instance_id(), [](SessionEntry& e) { e.editor = Json{{"notes", std::string(60000, 'n')}}; }, false);
  std::vector<std::string> warnings;
  set_host_log_sink([&](LogLevel level, std::string_view, std::string_view m) {
    if (level == LogLevel::Warn) warnings.emplace_back(m);
  });
  const std::string bytes = doc->state_save();
  // The sink captures the local `warnings` by reference, so it is taken out before that vector
  // goes out of scope.
  set_host_log_sink({});
  EXPECT_LE(bytes.size(), kSavedStateLimit);
  EXPECT_EQ(bytes.find("\"session\""), std::string::npos);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("saved state without the editor session: with it the state is ", 0), 0u) << warnings[0];
  auto other = HostDocument::create(test_descriptor(), PluginFormat::Au, {});
  ASSERT_TRUE(other->state_restore(bytes));
  EXPECT_EQ(other->doc_get(), doc->doc_get());
  EXPECT_TRUE(session_entry(other->instance_id()).editor.is_null());
}

TEST_F(SaveRestore, RefusalsLeaveTheDocumentAndTheSessionAlone) {
  session_update(doc->instance_id(), [](SessionEntry& e) { e.editor = Json{{"keep", true}}; }, false);
  // One byte over the limit, and only spaces. The size message rather than a parse error shows
  // that the length is checked before the text is read.
  const std::string big(kSavedStateLimit + 1, ' ');
  EXPECT_EQ(doc->state_restore(big).error(), "saved state is 1048577 bytes, more than the 1048576 byte limit");
  auto unreadable = doc->state_restore("{}");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("saved state unreadable: missing field `params`", 0), 0u) << unreadable.error();
  // The object before the trailing word is complete and carries a session. The checks below would
  // catch a restore that applied it before reading to the end of the text.
  EXPECT_EQ(doc->state_restore(R"({"params":{},"preset":"x","ext":{"session":1}} trailing)").error().rfind("saved state unreadable: ", 0), 0u);
  EXPECT_EQ(session_entry(doc->instance_id()).editor, (Json{{"keep", true}}));
  EXPECT_EQ(doc->revision(), 0u);
  EXPECT_TRUE(records.empty());
}

TEST_F(SaveRestore, RestoreRebuildsAgainstThePluginAndCannotBeUndone) {
  // Moves mix off its default. The restored text leaves mix out, so the 0.5 expected below shows
  // that an absent param goes back to its default and does not keep 0.9.
  ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Ui));
  const std::string name(300, 'n');
  // Each part meets another rule: the unknown key is dropped, -200 is clamped to gain's minimum of
  // -60, the 300 character name is cut to 256, the cable to an unknown jack is dropped, and a
  // cable written as a [from, to, c] array is accepted.
  auto seq = doc->state_restore(R"({"params":{"zz":1,"gain":-200},"preset":")" + name +
                                R"(","cables":[{"from":"vesk58:out","to":"nowhere"},["vesk58:out","vesk58:gate",3]]})");
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, 1u);
  const PluginState s = doc->doc_state_snapshot();
  EXPECT_FALSE(s.params.contains("zz"));
  EXPECT_EQ(s.params.at("gain"), -60.0);
  EXPECT_EQ(s.params.at("mix"), 0.5);
  EXPECT_EQ(s.preset, std::string(256, 'n'));
  EXPECT_EQ(s.cables, (std::vector<Cable>{{"vesk58:out", "vesk58:gate", 3}}));
  EXPECT_EQ(records.back().source, Source::Restore);
  EXPECT_EQ(records.back().history, (History{0, 0, {}}));
  EXPECT_EQ(doc->doc_undo().error(), "no command in undo stack");
  // The journal holds just the restore's row, which is why the earlier mix edit cannot be undone
  // either.
  EXPECT_EQ(doc->journal_rows(), 1u);
  // The audio side's slot for gain must hold the clamped value too, not the -200 from the text.
  EXPECT_EQ(doc->values().rt_param_value_at(1), -60.0);
}

TEST_F(SaveRestore, RestoreClearsLiveValuesGesturesAndQueuedHostValues) {
  ASSERT_TRUE(doc->param_set("gain", -30.0, Source::Host));  // live value
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.1, Source::Ui));  // live inside the gesture
  doc->param_value_store(0, 123.0);                     // queued host value, not yet taken
  ASSERT_TRUE(doc->state_restore(R"({"params":{"gain":-6,"mix":0.75,"cutoff":900},"preset":"R"})"));
  const PluginState s = doc->doc_state_snapshot();  // would take queued host values
  EXPECT_EQ(s.params.at("gain"), -6.0);
  EXPECT_EQ(s.params.at("mix"), 0.75);
  EXPECT_EQ(s.params.at("cutoff"), 900.0);
  // Emptied so that the count below covers only what `param_end` sends: the call still succeeds
  // and sends one edit, but adds no journal row.
  edits.clear();
  ASSERT_TRUE(doc->param_end("mix"));  // the gesture is gone: nothing recorded
  EXPECT_EQ(doc->journal_rows(), 1u);
  EXPECT_EQ(edits.size(), 1u);
}

TEST_F(SaveRestore, HostNameHookAndMatrixCopy) {
  EXPECT_EQ(doc->doc_host_name(), "");
  doc->host_name_set("Some Host");
  EXPECT_EQ(doc->doc_host_name(), "Some Host");
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 0, Source::Ui));
  EXPECT_EQ(doc->last_matrix_copy()[0], 1u);
  doc->doc_close();
  // Closing a second time must do no harm. After it the document still accepts edits, but they are
  // no longer sent out.
  doc->doc_close();
  ASSERT_TRUE(doc->param_set("mix", 0.2, Source::Ui));
  EXPECT_TRUE(edits.empty());
}

// ---- random documents -------------------------------------------------------------------------

class RandomState {
 public:
  explicit RandomState(std::uint64_t seed) : rng_(seed) {}

  Json state() {
    Json s = Json::object();
    Json params = Json::object();
    // The last two keys name no param of the plugin, and the quote in the last one must be escaped
    // when written.
    static const char* keys[] = {"cutoff", "gain", "mode", "bypass", "mix", "unknown", "x\"y"};
    for (const char* k : keys)
      if (coin()) params[k] = number();
    s["params"] = params;
    // Up to 299 pieces, so some names run past the 256 characters a restore keeps, with multi-byte
    // characters around the cut.
    s["preset"] = text(pick(300));
    Json cables = Json::array();
    static const char* jacks[] = {"vesk58:out", "vesk58:note", "vesk58:voct", "vesk58:gate", "x"};
    // Gives 0 to 4 cables, with ends drawn freely: unknown jacks, reversed directions and repeats
    // all occur.
    for (int i = pick(5); i > 0; --i)
      cables.push_back(Json{{"from", jacks[pick(5)]}, {"to", jacks[pick(5)]}, {"c", pick(256)}});
    s["cables"] = cables;
    Json ext = Json::object();
    if (coin()) ext["doc"] = value(3);
    // The session may be any JSON value here, not just the object a save writes.
    if (coin()) ext["session"] = value(2);
    if (coin()) ext[text(6)] = value(1);
    s["ext"] = ext;
    return s;
  }

 private:
  // Returns 0 to n - 1, so n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool coin() { return rng_() & 1; }
  Json number() {
    switch (pick(5)) {
      case 0: return pick(2000) - 1000;
      case 1: return std::uniform_real_distribution<double>(-1e4, 1e4)(rng_);
      // Scales by 2^-100 to 2^99 to reach very small and very large magnitudes.
      case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(200) - 100);
      case 3: return static_cast<double>(pick(8));
      // Products such as 0.1 * 3 = 0.30000000000000004 need all their digits to read back equal.
      default: return 0.1 * pick(10);
    }
  }
  // `n` counts pieces, not bytes: a piece is 1 to 4 bytes of valid UTF-8. The 11 in the loop must
  // match the length of `parts`.
  std::string text(int n) {
    static const char* parts[] = {"a", "Z", " ", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB9", "/"};
    std::string out;
    for (int i = 0; i < n; ++i) out += parts[pick(11)];
    return out;
  }
  // At depth 0 only the five scalar cases can be drawn, which ends the recursion.
  Json value(int depth) {
    switch (pick(depth > 0 ? 7 : 5)) {
      case 0: return nullptr;
      case 1: return coin();
      case 2: return number();
      case 3: return text(pick(8));
      // Covers the full unsigned range, including integers a double cannot hold exactly.
      case 4: return static_cast<std::uint64_t>(rng_());
      case 5: {
        Json a = Json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = pick(4); i > 0; --i) o[text(3)] = value(depth - 1);
        return o;
      }
    }
  }
  std::mt19937_64 rng_;
};

TEST(SaveRestoreRandom, SaveRestoreSaveGivesTheSameBytes) {
  int count = 10000;
  if (const char* env = std::getenv("VESK_HOST_RANDOM_DOCS")) count = std::atoi(env);
  // Both documents are reused for the whole run, so anything a restore failed to clear would show
  // up in a later comparison.
  auto a = HostDocument::create(test_descriptor(), PluginFormat::Vst3, {});
  auto b = HostDocument::create(test_descriptor(), PluginFormat::Au, {});
  // The fixed seed repeats the same documents on each run, so a reported index can be reproduced.
  RandomState random(0x5eed);
  for (int i = 0; i < count; ++i) {
    const std::string text = write_compact(random.state());
    ASSERT_TRUE(a->state_restore(text)) << text;
    const std::string first = a->state_save();
    // The second restore takes the first save, not the random text. That text may hold values a
    // restore drops or clamps, so only a saved state is expected to come back byte for byte.
    ASSERT_TRUE(b->state_restore(first)) << first;
    const std::string second = b->state_save();
    ASSERT_EQ(first, second) << "document " << i << " from " << text;
  }
}

}  // namespace
}  // namespace vesk::host::testing
