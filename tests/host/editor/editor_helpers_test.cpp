// The editor link's pure parts: admission, token and origins, holds, stream keys, the traffic
// tap, method helpers, the plug-in methods without a socket and the discovery file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include "base/hashes.h"
#include "base/json_writer.h"
#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "host/log/host_log.h"
#include "host/editor/connection_holds.h"
#include "host/editor/discovery_file.h"
#include "host/editor/file_picks.h"
#include "host/editor/handshake.h"
#include "host/editor/method_helpers.h"
#include "host/editor/plugin_handler.h"
#include "host/samples/samples_commands.h"
#include "host/editor/state_parts.h"
#include "host/editor/stream_keys.h"
#include "host/editor/traffic_tap.h"
#include "host/editor/instance_methods.h"
#include "host/editor/state_half_methods.h"
#include "host/editor/state_pushes.h"
#include "base/hashes.h"
#include "test_half.h"
#include "user_files_support.h"
#include "test_plugin.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;
// Sixty-four characters is also the length of the token that token_choose generates. The near
// misses below are cut from this value, so each differs from it in just the last character or in
// the length.
const std::string kToken(64, 'a');

// The table fixes what a connection must present: the host with its port, an origin from the list
// or no origin at all, and the exact token. The evil:4000 row also carries a wrong token and must
// still report HostWrong, which shows that the host is judged before the token. The upper-case
// origin row shows that origins are compared with their case.
TEST(Handshake, ChecksHostThenOriginThenToken) {
  const std::vector<std::string> origins{"dezizovazodi://ui"};
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    std::optional<std::string> token;
    Admission expected;
  } cases[] = {
      {"127.0.0.1:4000", std::nullopt, kToken, Admission::Accepted},
      {"localhost:4000", std::string("dezizovazodi://ui"), kToken, Admission::Accepted},
      {"127.0.0.1", std::nullopt, kToken, Admission::HostWrong},
      {"evil:4000", std::nullopt, "x", Admission::HostWrong},
      {"127.0.0.1:4000", std::string("DEZIZOVAZODI://ui"), kToken, Admission::OriginWrong},
      {"127.0.0.1:4000", std::string("http://evil"), kToken, Admission::OriginWrong},
      {"127.0.0.1:4000", std::nullopt, std::string(63, 'a') + "b", Admission::TokenWrong},
      {"127.0.0.1:4000", std::nullopt, std::string(63, 'a'), Admission::TokenWrong},
      {"127.0.0.1:4000", std::nullopt, std::nullopt, Admission::TokenWrong},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the row c, which outlives the call. An absent origin or
    // token stays nullopt, which handshake_check treats differently from each other: no origin is
    // admitted, no token is refused.
    std::optional<std::string_view> o, t;
    if (c.origin) o = *c.origin;
    if (c.token) t = *c.token;
    EXPECT_EQ(handshake_check(c.host, o, t, 4000, origins, kToken), c.expected) << c.host;
  }
}

// A value from the environment is taken as it is from 16 characters on. An unsuitable one is no
// error: token_choose then answers with a generated token, so the caller gets a token in both
// cases.
TEST(Handshake, TokenFromTheEnvironmentOnlyWhenUrlSafeAndLongEnough) {
  EXPECT_EQ(token_choose("abcdefghij-_0123").value(), "abcdefghij-_0123");
  // The first value is one character short at 15. The other three are 16 long but hold a plus, a
  // slash or a space, which would need escaping in the token query parameter.
  for (const char* bad : {"abcdefghij-_012", "abcdefghij-_012+", "abcdefghij-_012/", "abcdefghij-_01 3"}) {
    const auto t = token_choose(bad);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 64u) << bad;
    // The generated token is lower-case hex, and a bad input leaves no trace in it.
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The zero byte shows that each byte gives two digits: without the padding the result would be
  // "0ab10".
  const std::uint8_t bytes[] = {0x00, 0xab, 0x10};
  EXPECT_EQ(hex_text(bytes), "00ab10");
  EXPECT_EQ(hex_text({}), "");
}

// origins_build takes a page URL, a comma-separated list and the force flag. The editor scheme
// leads every result here, and the page's origin comes before the list's entries.
TEST(Handshake, OriginsAdmitLoopbackOrTheEditorSchemeUnlessForced) {
  EXPECT_EQ(origins_build(nullptr, nullptr, false), std::vector<std::string>{"dezizovazodi://ui"});
  // A URL is cut to scheme, host and port, because a browser's Origin header carries no path,
  // query or fragment and the longer text would match nothing.
  EXPECT_EQ(origins_build("http://localhost:5173/app/index.html?x=1#top", nullptr, false),
            (std::vector<std::string>{"dezizovazodi://ui", "http://localhost:5173"}));
  // A value with no scheme or with no host has no origin to add, so the built-in entry stays
  // alone. It is skipped without an error.
  for (const char* none : {"localhost:5173", "://x", "http:///x"})
    EXPECT_EQ(origins_build(none, nullptr, false).size(), 1u) << none;
  // List pieces are trimmed and blank ones dropped, but an entry that repeats the built-in one is
  // kept. Code that counts origins must not expect them to be distinct.
  EXPECT_EQ(origins_build(nullptr, "  http://127.0.0.1:3000 ,   , dezizovazodi://ui,", false),
            (std::vector<std::string>{"dezizovazodi://ui", "http://127.0.0.1:3000", "dezizovazodi://ui"}));
  // Trimming covers Unicode spaces, not just ASCII ones. The piece made of U+00A0 alone becomes
  // empty and is dropped like the blank one above.
  EXPECT_EQ(origins_build(nullptr, "\u205fhttp://127.0.0.1:3000\u1680,\u00a0", false),
            (std::vector<std::string>{"dezizovazodi://ui", "http://127.0.0.1:3000"}));
  // A variable that is no UTF-8 is left out whole, its good pieces too.
  EXPECT_EQ(origins_build("\xff://localhost:2/x", "http://localhost:1,\xff", false),
            std::vector<std::string>{"dezizovazodi://ui"});
  // A remote page would get the token: only when forced.
  EXPECT_EQ(origins_build("https://editor.example.com/x", "http://evil.example", false).size(), 1u);
  // With the force flag the same two inputs go from one entry to three. The page URL still loses
  // its path.
  EXPECT_EQ(origins_build("https://editor.example.com/x", "http://evil.example", true),
            (std::vector<std::string>{"dezizovazodi://ui", "https://editor.example.com", "http://evil.example"}));
  // The brackets belong to an IPv6 host, so the port has to be looked for after the closing
  // bracket and not at the first colon.
  EXPECT_TRUE(origin_is_local("http://[::1]:8080"));
  // The host has to match as a whole. A prefix test would take this remote name for the loopback
  // address.
  EXPECT_FALSE(origin_is_local("http://127.0.0.1.evil.example"));
  // Text before the @ is user information, so the host here is evil.example although the URL reads
  // as if it began with localhost.
  EXPECT_FALSE(origin_is_local("http://localhost@evil.example"));
}

// query_param tells a missing parameter from an empty one: a name without an equals sign gives "",
// an absent name gives nullopt. Names match as a whole, so tokens does not answer for token.
TEST(Handshake, QueryParameterAndConstantTimeCompare) {
  EXPECT_EQ(query_param("/zintra?a=1&token=ab%2Dc", "token").value(), "ab-c");
  EXPECT_EQ(query_param("/zintra?token", "token").value(), "");
  EXPECT_FALSE(query_param("/zintra", "token").has_value());
  EXPECT_FALSE(query_param("/zintra?tokens=1", "token").has_value());
  EXPECT_TRUE(token_equal("abc", "abc"));
  EXPECT_FALSE(token_equal("abd", "abc"));
  // Texts of different length are unequal even where the shorter one is a prefix of the longer.
  EXPECT_FALSE(token_equal("ab", "abc"));
}

// RefusalLog keeps a time and a count for each reason. note answers true when it wrote a line, and
// it takes the time as an argument, so the test can move the clock without waiting.
TEST(Handshake, RefusalsAreLoggedOncePerMinutePerReasonWithTheCount) {
  std::vector<std::string> lines;
  // The sink captures lines by reference, so it has to be taken out again before lines goes out of
  // scope. Otherwise a later log call would write into a dead vector.
  set_host_log_sink([&](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  RefusalLog log;
  const auto t0 = RefusalLog::Clock::now();
  EXPECT_TRUE(log.note("token", "a\x01origin", t0));
  EXPECT_FALSE(log.note("token", "", t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(log.note("token", "", t0 + std::chrono::seconds(2)));
  // Another reason has its own minute: this line is written although a token refusal was logged
  // two seconds before.
  EXPECT_TRUE(log.note("origin", "", t0 + std::chrono::seconds(2)));
  EXPECT_TRUE(log.note("token", "", t0 + std::chrono::seconds(61)));
  set_host_log_sink({});
  ASSERT_EQ(lines.size(), 3u);
  // The control character is gone from the logged origin, so "a\x01origin" reads aorigin. The
  // count includes the refusal that is being logged.
  EXPECT_EQ(lines[0], "yoln socket: handshake refused reason=token origin=aorigin refused_since_last_log=1");
  // Three is the two held-back refusals at 1 and 2 seconds plus the one at 61 seconds that wrote
  // the line. The origin refusal in between is not counted in.
  EXPECT_NE(lines[2].find("refused_since_last_log=3"), std::string::npos);
}

// One discovery_write call does several jobs: it tightens the folder, sweeps what dead processes
// left and writes this process's own file. The test lays out files of each kind first and checks
// afterwards which ones are left.
TEST(Discovery, WrittenPrivatelyAndStaleFilesSwept) {
  char base[] = "/tmp/vesk-discovery-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const std::string folder = std::string(base) + "/Library/Logs/DezizoVazodi";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream(folder + "/yoln-999999999-1.json") << "{}";   // no such process
  std::ofstream(folder + "/yoln-abc-1.json") << "{}";         // not a process id
  std::ofstream(folder + "/yoln-0-1.json") << "{}";           // 0 addresses a process group
  std::ofstream(folder + "/yoln-999999999-1.txt") << "{}";    // not a discovery file
  // Temporaries of a process killed before its rename: a gone process's goes, a live one's stays.
  const std::string gone_tmp = folder + "/.yoln-999999999-01MBCMB6J8EX9H2NS6H7Y08W8W.tmp";
  // The test's own process id stands for a live process, since it surely runs while the sweep
  // looks.
  const std::string live_tmp = folder + "/.yoln-" + std::to_string(::getpid()) + "-01MBCMB6J8EX9H2NS6H7Y08W8X.tmp";
  std::ofstream(gone_tmp) << "{\"token\":\"old\"}";
  std::ofstream(live_tmp) << "{}";
  const auto path = discovery_write(folder, {"dezizovazodi://ui"}, 4242, "tok");
  ASSERT_TRUE(path.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The file holds the token in clear text, so its mode must keep other users of the machine from
  // reading it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder was set to 0755 above, so 0700 here proves that an existing folder is tightened and
  // not just a newly created one.
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(*path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is compared, so the order of the keys and the absence of spaces count too. The
  // url field is complete with the token: a client can connect from that field alone.
  EXPECT_EQ(text, "{\"origins\":[\"dezizovazodi://ui\"],\"pid\":" + std::to_string(::getpid()) +
                      ",\"port\":4242,\"token\":\"tok\",\"url\":\"ws://127.0.0.1:4242/zintra?token=tok\"}");
  EXPECT_FALSE(std::filesystem::exists(folder + "/yoln-999999999-1.json"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yoln-abc-1.json"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yoln-0-1.json"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yoln-999999999-1.txt"));
  EXPECT_FALSE(std::filesystem::exists(gone_tmp));
  EXPECT_TRUE(std::filesystem::exists(live_tmp));
  // A folder that is a link is not written through.
  const std::string link = std::string(base) + "/link";
  // The link leads to the very folder that was accepted a moment ago, so the refusal below can
  // come only from its being a link.
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_FALSE(discovery_write(link, {}, 1, "t").has_value());
  std::filesystem::remove_all(base);
}

// connection_holds reads a request and says which hold it would take or give back. The mode tells
// what the answer must show before the hold counts, so the request alone takes nothing.
TEST(Holds, IntentsFromRequests) {
  const auto intent = [](std::string method, Json params) {
    return connection_holds(protocol::ZintraCommand{"1", std::move(method), std::nullopt, std::move(params)});
  };
  using M = HoldIntent::Mode;
  EXPECT_EQ(intent("plugin.param-begin", {{"instance", "i"}, {"key", "cutoff"}})->mode, M::TakeIfOpened);
  EXPECT_EQ(intent("plugin.param-end", {{"instance", "i"}, {"key", "cutoff"}})->hold.key, "cutoff");
  // Without a usable instance or key there is nothing to name the hold by, so the result is no
  // intent and not an error. The same goes for an instance that is a number.
  EXPECT_FALSE(intent("plugin.param-begin", {{"instance", "i"}}).has_value());
  EXPECT_FALSE(intent("plugin.group-begin", {{"instance", 3}}).has_value());
  // A group has no key of its own in the request. The fixed key ~group stands in, so an instance
  // has one group hold beside its parameter holds.
  EXPECT_EQ(intent("plugin.group-begin", {{"instance", "i"}})->hold.key, "~group");
  EXPECT_EQ(intent("plugin.solo", {{"instance", "i"}, {"part", 1}})->mode, M::TakeIfAnswered);
  // A null part and a missing part both mean that solo ends, so both map to Release.
  EXPECT_EQ(intent("plugin.solo", {{"instance", "i"}, {"part", nullptr}})->mode, M::Release);
  EXPECT_EQ(intent("plugin.solo", {{"instance", "i"}})->mode, M::Release);
  EXPECT_FALSE(intent("plugin.Solo", {{"instance", "i"}}).has_value());
}

// apply gets the intent, whether the request succeeded, its result if there is one, and the
// function that ends holds the set cannot keep.
TEST(Holds, SetTakesOnOpenedReleasesOnEndAndReleasesBeyondTheCap) {
  HoldSet set;
  std::vector<Hold> released;
  // The calls are gathered in one vector, so the size check at the end also proves that the
  // earlier steps released nothing through this function.
  const HoldReleaseFn release = [&](const std::vector<Hold>& h) { released.insert(released.end(), h.begin(), h.end()); };
  const Json opened = {{"ok", true}, {"opened", true}}, not_opened = {{"ok", true}, {"opened", false}};
  // The request succeeded but reports opened as false, so there is no gesture to end later and the
  // set stays empty.
  set.apply({{"i", "~group"}, HoldIntent::Mode::TakeIfOpened}, true, &not_opened, release);
  EXPECT_EQ(set.size(), 0u);
  set.apply({{"i", "cutoff"}, HoldIntent::Mode::TakeIfOpened}, true, &opened, release);
  // The end request failed and has no result, yet the hold is dropped. A Release does not wait for
  // success, and it does not go through the release function.
  set.apply({{"i", "cutoff"}, HoldIntent::Mode::Release}, false, nullptr, release);
  EXPECT_EQ(set.size(), 0u);
  // One more hold than the cap of 256 is offered. The newcomer k256 is handed to release at once,
  // while the holds already in the set stay.
  for (int k = 0; k < 257; ++k) set.apply({{"i", "k" + std::to_string(k)}, HoldIntent::Mode::TakeIfAnswered}, true, &opened, release);
  EXPECT_EQ(set.size(), 256u);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].key, "k256");
  EXPECT_EQ(set.take_all().size(), 256u);
}

// A stream name starts with a lower-case letter, goes on with letters, digits or hyphens and is at
// most 32 characters long. The second name below is exactly 32 (one plus 31), and the last bad one
// is 33.
TEST(StreamKeys, NamesKeysAndTrim) {
  EXPECT_TRUE(stream_name_valid("cpu"));
  EXPECT_TRUE(stream_name_valid("m" + std::string(31, '-')));
  for (const std::string& bad : std::vector<std::string>{"mod_values", "1cpu", "-cpu", "Cpu", "", std::string(33, 'a')})
    EXPECT_FALSE(stream_name_valid(bad)) << bad;
  const Json repeated = {"a", "b", "a"};
  // A repeated key counts once and keeps the place of its first mention.
  EXPECT_EQ(std::get<0>(stream_keys_parse(&repeated)), (std::vector<std::string>{"a", "b"}));
  Json many = Json::array();
  // Twenty-five distinct keys are one over the limit, so dropping repeats cannot bring the list
  // under it.
  for (int i = 0; i < 25; ++i) many.push_back("k" + std::to_string(i));
  EXPECT_EQ(std::get<1>(stream_keys_parse(&many)).message, "keys: 25 given, at most 24");
  EXPECT_EQ(std::get<1>(stream_keys_parse(&many)).code, -32021);
  const Json number = {1}, empty = {""};
  EXPECT_EQ(std::get<1>(stream_keys_parse(&number)).message, "keys: expected an array of strings");
  EXPECT_EQ(std::get<1>(stream_keys_parse(&empty)).message, "keys: a key is 1 to 64 bytes");
  // A null pointer means that the request had no keys member. That is an empty list and not an
  // error, unlike a member of the wrong type.
  EXPECT_TRUE(std::get<0>(stream_keys_parse(nullptr)).empty());
  // A stream without keys but with detail on still lists something: ~detail takes the place of a
  // key.
  EXPECT_EQ(stream_key_list({{}, true}), std::vector<std::string>{"~detail"});
  std::vector<Json> rows(100, Json(std::string(998, 'x')));  // 1000 bytes each with the quotes
  json_list_trim(rows, 60000);
  // Written as an array, 59 rows take 59000 bytes plus 58 commas and two brackets, 59060 in all.
  // Sixty rows would take 60061 and pass the limit of 60000, although their own bytes add up to
  // just that number.
  EXPECT_EQ(rows.size(), 59u);
}

// tap_redact keeps the key, hides the value that follows it and leaves the rest of the line. The
// key is matched without regard to case and by its parts: x-api-token and user[password] count,
// while tokenizer does not.
TEST(TrafficTap, Redaction) {
  // After Authorization the word Bearer and the word after it are both hidden, so the line gets
  // two marks. With any other first word just that one is hidden: "Authorization: xyz tail" keeps
  // its tail. Punctuation after a value, such as the closing bracket and comma of the x_session
  // row, stays in place.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a token=abc b", "a token= [redacted] b"},
      {"Authorization: Bearer xyz tail", "Authorization: [redacted] [redacted] tail"},
      {"Authorization: xyz tail", "Authorization: [redacted] tail"},
      {"authorization=bearer xyz tail", "authorization= [redacted] [redacted] tail"},
      {"x_session=abc),", "x_session= [redacted]),"},
      {"a=b", "a=b"},
      {"TOKEN=1", "TOKEN= [redacted]"},
      {"to\u212Aen=1", "to\u212Aen= [redacted]"},  // a Kelvin sign lower-cases to k: "token"
      {"Authorization: BEARER xyz", "Authorization: [redacted] [redacted]"},
      {"tokenizer=1", "tokenizer=1"},
      {"x-api-token=1 user[password]=2", "x-api-token= [redacted] user[password]= [redacted]"},
      {"\u00a0a=b\u2003", "a=b"},
      {" \u3000\u205f ", ""},
  };
  // The last two rows show that outer white space is trimmed in its Unicode forms too, and that a
  // text of nothing else becomes empty.
  for (const auto& c : cases) EXPECT_EQ(tap_redact(c.in), c.out) << c.in;
}

TEST(TrafficTap, RingKeepsTheLast500AndIsOffByDefault) {
  NetTap tap("yoln", NetTap::kCapacity);
  // While the tap is off, pending gives no id. A caller must test for that before it has anything
  // to pass to finished.
  EXPECT_FALSE(tap.pending("plugin.hello").has_value());
  tap.set_enabled(true);
  // A push into a full ring still answers true: it is the oldest entry that goes. Of 600 pushes
  // the last 500 stay, and dropped counts the other 100.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(tap.push(tap_record("plugin.hello", "pending", std::nullopt, std::nullopt)));
  EXPECT_EQ(tap.entries().size(), 500u);
  EXPECT_EQ(tap.dropped(), 100u);
  const auto id = tap.pending("plugin.param-set");
  ASSERT_TRUE(id.has_value());
  tap.finished(*id, "plugin.param-set", "error", -32602, "invalid params: token=abc", 1.5);
  // The entries are held in a local variable because last refers into it. It is a snapshot, so
  // later pushes do not show in it.
  const auto ring = tap.entries();
  const Json& last = ring.back();
  // The method's dot becomes a slash and the phase is added at the end, so plugin.param-set with
  // phase error gives plugin/param-set/error.
  EXPECT_EQ(last["url"], "yoln://plugin/param-set/error");
  // The error text is redacted, then the whole line again: the emptied key is hidden once more.
  EXPECT_EQ(last["summary"], "plugin.param-set \u2192 error -32602: invalid params: token= [redacted] [redacted]");
  // The pending and the finished entry are two records with one id, and that id is what lets a
  // reader put them together.
  EXPECT_EQ(last["id"], ring[ring.size() - 2]["id"]);
  EXPECT_EQ(last["durationMs"], 1.5);
}

// With room for two, the three notes push the pending entry out before finished runs. The id must
// therefore come from the argument and not from a search of the ring.
TEST(TrafficTap, TheDoneEntryKeepsItsIdAfterThePendingOneLeftTheRing) {
  NetTap tap("yoln", 2);
  tap.set_enabled(true);
  const auto id = tap.pending("plugin.hello");
  ASSERT_TRUE(id.has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tap.push(tap_record("plugin.note", "pending", std::nullopt, std::nullopt)));
  tap.finished(*id, "plugin.hello", "done", std::nullopt, {}, 0.5);
  EXPECT_EQ(tap.entries().back()["id"], *id);
}

// Answers every request of its namespace at once.
class TapEchoHandler final : public protocol::Handler {
 public:
  // The router picks the handler by the part of the method before the dot, so every tap.* request
  // of the next test lands here.
  std::string_view name_space() const override { return "tap"; }
  protocol::HandlerOutcome handle(protocol::ZintraCommand, const std::shared_ptr<protocol::EventChannel>&) override {
    return Json{{"ok", true}};
  }
};

TEST(TrafficTap, ConcurrentRequestsPairTheirPendingAndDoneEntriesByOneId) {
  constexpr int kThreads = 2, kRequests = 3000;
  // The ring has room for both entries of every request, 2 * 3000 * 2 = 12000. Nothing is dropped,
  // and each id can be expected to have exactly two entries.
  auto tap = std::make_shared<NetTap>("yoln", kThreads * kRequests * 2);
  tap->set_enabled(true);
  protocol::Router router(tap);
  router.register_handler(std::make_shared<TapEchoHandler>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&router, t] {
      // Both threads use the same request ids "0" to "2999", while the method names differ by
      // thread. A tap that paired entries by the request's id would mix the threads up, and the
      // checks below would show it.
      for (int i = 0; i < kRequests; ++i)
        (void)router.route({std::to_string(i), "tap.m" + std::to_string(t) + "-" + std::to_string(i), std::nullopt, nullptr});
    });
  // The threads use the router by reference, so they are joined before it goes away and before the
  // ring is read.
  for (auto& th : threads) th.join();
  const auto ring = tap->entries();
  ASSERT_EQ(ring.size(), static_cast<std::size_t>(kThreads * kRequests * 2));
  std::map<std::string, std::vector<const Json*>> by_id;
  // The map holds pointers into ring, which is const and stays in place until the test ends.
  for (const Json& e : ring) by_id[e["id"].get<std::string>()].push_back(&e);
  EXPECT_EQ(by_id.size(), static_cast<std::size_t>(kThreads * kRequests));
  for (const auto& [id, pair] : by_id) {
    ASSERT_EQ(pair.size(), 2u) << id;
    EXPECT_EQ((*pair[0])["phase"], "pending") << id;
    EXPECT_EQ((*pair[1])["phase"], "done") << id;
    // The method name is unique for each request, so equal names prove that the two halves belong
    // to the same request.
    EXPECT_EQ((*pair[0])["method"], (*pair[1])["method"]) << id;
  }
}

TEST(MethodHelpers, ReadersAndFinishers) {
  // The readers answer with a value at index 0 or an error at index 1. std::get throws when the
  // other one is held, so a wrong kind of answer fails the test as well.
  EXPECT_EQ(std::get<1>(param_string({{"key", 5}}, "key")).display(), "invalid params: missing string param `key`");
  // A number written as text is refused and not converted, whereas a boolean is read as 0 or 1.
  EXPECT_EQ(std::get<1>(param_value({{"value", "0.5"}})).display(), "invalid params: missing numeric param `value`");
  EXPECT_EQ(std::get<0>(param_value({{"value", false}})), 0.0);
  EXPECT_EQ(std::get<0>(param_value({{"value", -3}})), -3.0);
  EXPECT_FALSE(param_flag({{"f", "yes"}}, "f"));
  // Any number other than zero sets a flag, even a fraction. The text "yes" does not.
  EXPECT_TRUE(param_flag({{"f", 0.1}}, "f"));
  EXPECT_TRUE(std::holds_alternative<Json>(param_whole({{"seq", 0}}, "seq")));
  EXPECT_TRUE(std::holds_alternative<Json>(param_whole({{"seq", 7.0}}, "seq")));
  EXPECT_TRUE(std::holds_alternative<Json>(param_whole({{"seq", 1e20}}, "seq")));  // past 64 bits, still whole
  // At 1e15 a double still holds the half, so the value is refused as a fraction. It guards
  // against a check that rounds large numbers first.
  for (const Json& bad : {Json(-1), Json(0.5), Json("7"), Json(1e15 + 0.5), Json(-1e20)})
    EXPECT_EQ(std::get<1>(param_whole({{"seq", bad}}, "seq")).display(), "invalid params: missing whole-number param `seq`");
  // param_unsigned is stricter than param_whole: 60.0 is stored as a floating-point number and is
  // refused, while param_whole takes 7.0.
  EXPECT_FALSE(param_unsigned({{"n", 60.0}}, "n").has_value());
  EXPECT_FALSE(param_unsigned({{"n", -1}}, "n").has_value());
  // A handler that returns null gets the default reply filled in. An object is passed on as it is,
  // without an added ok, and so is any other value.
  EXPECT_EQ(reply_normalise("group-begin", nullptr), (Json{{"ok", true}, {"opened", true}}));
  EXPECT_EQ(reply_normalise("group-begin", {{"opened", false}}), (Json{{"opened", false}}));
  EXPECT_EQ(reply_normalise("group-begin", 1), Json(1));
  EXPECT_EQ(history_json({})["compacted"], false);
}

// A result as a value: a result written as text is read back.
Json result_of(const protocol::HandlerOutcome& outcome) {
  if (const auto* text = std::get_if<protocol::ResultText>(&outcome)) return Json::parse(text->text);
  // If the outcome is an error, std::get throws and the test fails there, so callers need no check
  // of their own.
  return std::get<Json>(outcome);
}

// One instance in a registry of its own, as the plug-in methods find it without a socket.
struct RegisteredInstance {
  RegisteredInstance() { registry.insert(doc->instance_id(), {doc, std::make_shared<InstanceLink>()}); }
  /// The displayed error of a plug-in method, or "" when it succeeded.
  std::string error_of(std::string_view method, const Json& params) const {
    // The 4000 and the 1 are the port and the number of connections, which the instances listing
    // reports back.
    const auto out = plugin_method(registry, 4000, 1, method, params);
    return std::holds_alternative<protocol::RouterError>(out) ? std::get<protocol::RouterError>(out).display() : "";
  }
  // The order of the three members matters. inst is initialised from doc and so must follow it,
  // and the tests unpack the struct by position as registry, doc and inst.
  InstanceRegistry registry;
  std::shared_ptr<HostDocument> doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
  Json inst = {{"instance", doc->instance_id()}};
};

TEST(PluginMethods, TableAndInstanceErrorsWithoutASocket) {
  RegisteredInstance one;
  auto& [registry, doc, inst] = one;
  const auto error_of = [&one](std::string_view method, const Json& params) { return one.error_of(method, params); };
  EXPECT_EQ(error_of("bogus", nullptr), "unknown method: plugin.bogus");
  // The instance is known here, so it is the name that is refused, with the full plugin. name in
  // the message. pick-file does answer in its own test further down, which sets up
  // testing::HalfRegistration and half_descriptor first.
  for (const char* m : {"pick-file", "stream-open", "group-begin", "bookmark-jump", "samples-bogus", "patch-foo"})
    EXPECT_EQ(error_of(m, inst), std::string("unknown method: plugin.") + m);
  EXPECT_EQ(error_of("param-set", {{"key", "cutoff"}}), "invalid params: missing string param `instance`");
  Json p = inst;
  p["note"] = 128u;
  EXPECT_EQ(error_of("note", p), "invalid params: note needs a note number 0 to 127");
  p["note"] = 60u;
  // An unsigned velocity is brought into 1 to 127, so 0 becomes 1 and 300 becomes 127. A fraction,
  // a negative number or null is not read as a velocity, and the default of 100 is used in place
  // of an error.
  for (const auto& [velocity, expected] : std::vector<std::pair<Json, std::uint32_t>>{
           {Json(0u), 1}, {Json(300u), 127}, {Json(60.5), 100}, {Json(-3), 100}, {Json(nullptr), 100}, {Json(90u), 90}}) {
    p["velocity"] = velocity;
    ASSERT_TRUE(std::holds_alternative<Json>(plugin_method(registry, 4000, 1, "note", p)));
    std::uint32_t word = 0;
    // Each accepted note is taken out of the document's queue in the same round, so the next round
    // cannot read an old word.
    ASSERT_TRUE(doc->note_take_rt(word));
    // The velocity sits in bits 16 to 23 of the word: 90 arrives as 0x5a there.
    EXPECT_EQ((word >> 16) & 0xff, expected) << velocity;
  }
  Json c = inst;
  c["from"] = "vesk58:out";
  c["to"] = "vesk58:gate";
  c["c"] = -1;
  const auto connected = result_of(plugin_method(registry, 4000, 1, "cable-connect", c));
  // The negative c is raised to 0 and the cable is made, where refusing the request would have
  // been the other choice.
  EXPECT_EQ(connected["state"]["cables"][0]["c"], 0);
  Json j = inst;
  j["limit"] = 1000;
  EXPECT_TRUE(std::get<Json>(plugin_method(registry, 4000, 1, "journal", j))["entries"].is_array());
  // The listing covers the whole registry, so it works without an instance in the params.
  const auto listing = std::get<Json>(plugin_method(registry, 4000, 3, "instances", nullptr));
  EXPECT_EQ(listing["yolnPort"], 4000);
  EXPECT_EQ(listing["connections"], 3);
  EXPECT_EQ(listing["instances"][0]["editorOpen"], false);
  // The document commands: no plug-in lookup installed means no document; a page-written path
  // is refused before the plug-in is asked.
  Json d = inst;
  d["command"] = "x";
  EXPECT_EQ(error_of("doc-command", d), "invalid params: Vesk58 has no document");
  // The lookup answers for every plug-in id and echoes the command as the label, so the test needs
  // no real document behind it.
  doc_command_lookup_install([](std::string_view) -> DocCommandFn {
    return [](const auto&, const Json&, std::string_view command, const Json&) -> std::variant<DocCommandOutcome, std::string> {
      return DocCommandOutcome{std::string(command), {{"r", 1}}, std::nullopt, {{"cutoff", 50.0}}};
    };
  });
  d["args"] = {{"path", "/etc/passwd"}};
  EXPECT_EQ(error_of("doc-command", d), "invalid params: path: files are given by sample id or file token, never by path");
  d["args"] = nullptr;
  const auto seq_before = doc->seq();
  const auto done = result_of(plugin_method(registry, 4000, 1, "doc-command", d));
  EXPECT_EQ(done["label"], "x");
  EXPECT_EQ(done["seq"], seq_before);
  // The outcome above names 50.0 for cutoff, yet the reply shows the document as it stands: still
  // 1000.0, with seq unmoved.
  EXPECT_EQ(done["state"]["params"]["cutoff"], 1000.0);
  // The lookup is not tied to this registry or document, so it is taken out again. Left in place,
  // it would answer doc-command requests in later tests too.
  doc_command_lookup_install({});
}

// The family names are not in the method table: they go to their services after the instance
// lookup, never to the instance listing.
TEST(PluginMethods, FamilyNamesReachTheirServiceAfterTheInstanceLookup) {
  RegisteredInstance one;
  auto& [registry, doc, inst] = one;
  const auto error_of = [&one](std::string_view method, const Json& params) { return one.error_of(method, params); };
  // Even the unknown prefs-bogus and patch-foo get the instance error here. The name is judged
  // after the lookup, as the last loop of this test shows with a valid instance.
  for (const char* m : {"about-get", "session-get", "learn-cancel", "prefs-bogus", "patch-foo"})
    EXPECT_EQ(error_of(m, nullptr), "invalid params: missing string param `instance`") << m;
  const Json about = result_of(plugin_method(registry, 4000, 1, "about-get", inst));
  EXPECT_EQ(about["id"], doc->descriptor().id);
  EXPECT_FALSE(about.contains("instances"));
  EXPECT_TRUE(result_of(plugin_method(registry, 4000, 1, "session-get", inst)).contains("learn"));
  // Cancelling when nothing is being learned is no error and answers with a null pending.
  EXPECT_EQ(result_of(plugin_method(registry, 4000, 1, "learn-cancel", inst)), (Json{{"pending", nullptr}}));
  for (const char* m : {"session-bogus", "learn-bogus", "prefs-bogus"})
    EXPECT_EQ(error_of(m, inst), std::string("unknown method: plugin.") + m);
}

// A page's param-set, from its frame to the reply and the event every page receives: the request is
// read once, and the state is written once (the event's text and the reply share it).
TEST(PluginMethods, AParamSetWritesTheStateOnceForItsEventAndItsReply) {
  auto registry = std::make_shared<InstanceRegistry>();
  auto router = std::make_shared<protocol::Router>();
  router->register_handler(std::make_shared<PluginHandler>(registry, std::make_shared<std::atomic<std::size_t>>(1), 4000));
  auto doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
  auto link = std::make_shared<InstanceLink>();
  // The entry reaches the router through its link, and the router's handler was given the
  // registry. These shared pointers form a ring, which is why the entry is removed at the end of
  // the test.
  link->router = router;
  registry->insert(doc->instance_id(), {doc, link});
  ASSERT_TRUE(doc->listen_publish(router));
  // The receiver is made before the request is routed, so that the event of the change reaches it.
  auto rx = router->subscribe();
  const std::string frame = R"({"id":"7","method":"plugin.param-set","params":{"instance":")" + doc->instance_id() +
                            R"(","key":"mix","value":0.25}})";

  // The counter runs on for the whole process, so the test works with the difference from this
  // point and not with the count itself.
  const std::uint64_t writes = plugin_state_writes();
  auto command = protocol::command_read(frame);
  ASSERT_TRUE(command);
  std::string reply;
  protocol::reply_to_json(router->route(std::move(*command)), reply);
  std::shared_ptr<const std::string> event;
  // try_recv_text does not wait: the event must already be there when route has returned.
  ASSERT_EQ(rx->try_recv_text(event), protocol::EventChannel::Receiver::Status::Event);
  EXPECT_EQ(plugin_state_writes() - writes, 1u);

  const Json r = Json::parse(reply), e = Json::parse(*event);
  EXPECT_EQ(r["result"]["state"]["params"]["mix"], 0.25);
  EXPECT_EQ(r["result"]["state"], e["payload"]["state"]);
  EXPECT_EQ(r["result"]["revision"], 1);
  EXPECT_EQ(e["payload"]["changed"], "mix");
  // The texts written around the state are the values' own texts.
  EXPECT_EQ(reply, R"({"id":"7","result":)" + write_compact(r["result"]) + "}");
  EXPECT_EQ(*event, R"({"event":"plugin.state","target":")" + doc->instance_id() + R"(","payload":)" +
                        write_compact(e["payload"]) + "}");
  // A second reply of the same revision writes nothing new; a new change writes once again.
  EXPECT_EQ(doc->state_text_now(), doc->state_text_now());
  EXPECT_EQ(plugin_state_writes() - writes, 1u);
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 0, Source::Ui));
  (void)doc->state_text_now();
  // The new revision makes the kept text stale. Connecting the cable and reading the text
  // afterwards add one write between them, not one each.
  EXPECT_EQ(plugin_state_writes() - writes, 2u);
  // Released as the format layer does: the document's publishing listener holds the router.
  registry->remove(doc->instance_id());
}

// An instance name comes from the page and is repeated in the error text. Written raw, its line
// break would let the page add a line of its own to the log.
TEST(PluginMethods, RoutedErrorsAreLoggedWithPageTextEscaped) {
  auto registry = std::make_shared<InstanceRegistry>();
  protocol::Router router;
  router.register_handler(std::make_shared<PluginHandler>(registry, std::make_shared<std::atomic<std::size_t>>(0), 4000));
  std::vector<std::string> lines;
  set_host_log_sink([&](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  const auto reply = router.route({"1", "plugin.hello", std::nullopt, {{"instance", "a\nforged line"}}});
  set_host_log_sink({});
  EXPECT_EQ(std::get<protocol::RouterError>(reply.outcome).code(), -32001);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().find('\n'), std::string::npos);
  EXPECT_NE(lines.back().find("a\\u000aforged line"), std::string::npos);
}

}  // namespace
}  // namespace vesk::host::editor

namespace vesk::host::editor {
namespace {

// A panel that records what it was asked and answers as the test says.
class ScriptedPicker final : public FilePicker {
 public:
  // nullopt and an empty vector are different answers to the code that asked, so the script can
  // give either one.
  explicit ScriptedPicker(std::optional<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
  void pick(const PickRequest& request, PickCompletion done) override {
    asked.push_back(request);
    // The answer is given inside the call, after the request was recorded. A test that has seen
    // the resulting event can therefore read asked.
    done(answer_);
  }
  std::vector<PickRequest> asked;

 private:
  std::optional<std::vector<std::string>> answer_;
};

TEST(FilePicks, SamplesFolderPickAnswersAtOnceAndReportsTheOutcomeAsNumberedEvents) {
  const vesk::test::TempHome home;  // the picked folder's scan writes the library's index files
  InstanceRegistry registry;
  auto doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
  auto link = std::make_shared<InstanceLink>();
  link->router = std::make_shared<protocol::Router>();
  registry.insert(doc->instance_id(), {doc, link});
  auto rx = link->router->subscribe();
  const Json inst = {{"instance", doc->instance_id()}};
  // Waits for the next event, checks its name and target and gives back the payload. If no event
  // comes within ten seconds, the payload is that of a default event.
  const auto next_samples = [&] {
    // Panels run on the picker thread, so the outcome may come a moment after the answer.
    protocol::ZintraEvent ev;
    EXPECT_EQ(rx->recv_for(ev, std::chrono::seconds(10)), protocol::EventChannel::Receiver::Status::Event);
    EXPECT_EQ(ev.event, "plugin.samples");
    EXPECT_EQ(ev.target, doc->instance_id());
    return ev.payload;
  };
  const auto pick = [&](const Json& params) { return plugin_method(registry, 4000, 1, "samples-pick", params); };

  // The instance is checked before any pick starts.
  EXPECT_EQ(std::get<protocol::RouterError>(pick({{"instance", "gone"}})).display(),
            "panel not found: no plug-in instance `gone` in this process");
  protocol::ZintraEvent none;
  // A refused pick must leave no event behind, because a page would take it for the outcome of
  // another pick.
  EXPECT_EQ(rx->try_recv(none), protocol::EventChannel::Receiver::Status::Empty);

  // No panel (no editor window): cancelled at once. A page's path is not read.
  const std::uint64_t seq = samples_seq_peek();
  // seq is the number that the next samples event will carry, read without using it up. The checks
  // count from it because the numbering does not start anew for each test.
  Json with_path = inst;
  with_path["path"] = "/etc";
  EXPECT_EQ(std::get<Json>(pick(with_path)), (Json{{"picking", true}}));
  EXPECT_EQ(next_samples(), (Json{{"cancelled", true}, {"seq", seq}}));

  // The window's default panel answers cancelled too; a panel's folder is reported as scanning
  // (bytes that are not UTF-8 shown as U+FFFD); an empty answer is a cancel.
  doc->file_picker_install(std::make_shared<FilePicker>());
  EXPECT_EQ(std::get<Json>(pick(inst)), (Json{{"picking", true}}));
  EXPECT_EQ(next_samples(), (Json{{"cancelled", true}, {"seq", seq + 1}}));
  // Two folders are answered but one is reported: a folder pick takes the first path and ignores
  // /other.
  auto chosen = std::make_shared<ScriptedPicker>(std::vector<std::string>{"/music/dr\xff" "ums", "/other"});
  doc->file_picker_install(chosen);
  EXPECT_EQ(std::get<Json>(pick(inst)), (Json{{"picking", true}}));
  EXPECT_EQ(next_samples(), (Json{{"scanning", true}, {"folder", "/music/dr\xef\xbf\xbdums"}, {"seq", seq + 2}}));
  ASSERT_EQ(chosen->asked.size(), 1u);
  EXPECT_EQ(chosen->asked[0].kind, PickRequest::Kind::Folder);
  EXPECT_FALSE(chosen->asked[0].multiple);
  EXPECT_FALSE(chosen->asked[0].name.has_value());
  // The folder's scan now runs beside the next pick and numbers its own progress events, so the
  // cancel is found among them and is numbered after the scan's start.
  doc->file_picker_install(std::make_shared<ScriptedPicker>(std::vector<std::string>{}));
  (void)pick(inst);
  // Events of the running scan are skipped until the cancel shows up. An empty payload, as after a
  // wait that ran out, ends the loop too, so a lost event fails the test and does not hang it.
  Json outcome = next_samples();
  while (!outcome.contains("cancelled") && !outcome.empty()) outcome = next_samples();
  EXPECT_EQ(outcome.value("cancelled", false), true) << outcome.dump();
  EXPECT_GE(outcome.value("seq", std::uint64_t{0}), seq + 3);
  EXPECT_EQ(outcome.size(), 2u) << outcome.dump();
  // The scan must be over before the temporary home goes.
  if (const auto samples = doc->samples_state([] { return nullptr; })) samples->scans_wait();
}

TEST(StateParts, SummaryOfALargeStateAndItsFields) {
  // This is the usual check input of CRC-32. The right sum shows that polynomial, bit order and
  // final inversion are the common ones, so another implementation gets the same number.
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  // The count is a division rounded up, with two special cases. Zero bytes still make one part,
  // and a part size of zero is taken as one, so 5 bytes give 5 parts and nothing is divided by
  // zero.
  for (const auto& [bytes, size, parts] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{
           {45000, 45000, 1}, {45001, 45000, 2}, {60001, 45000, 2}, {0, 45000, 1}, {5, 0, 5}})
    EXPECT_EQ(parts_count(bytes, size), parts) << bytes << " " << size;
  const auto text = std::make_shared<const std::string>(60001, 'x');
  const StatePartsInfo s = parts_info(text, 45000);
  // 60001 bytes make one part of 45000 and one of 15001.
  EXPECT_EQ(s.parts, 2u);
  EXPECT_EQ(s.bytes, 60001u);
  EXPECT_EQ(s.hash, sha256_hex(*text));
  // This compares the pointers and not the texts: the summary shares the large state and makes no
  // copy.
  EXPECT_EQ(s.data, text);
  Json target{{"hash", "old"}, {"state", nullptr}};
  state_summary_fields(s, target);
  // The summary's fields replace old ones of the same name, such as hash, while the null state is
  // left alone.
  EXPECT_EQ(target, (Json{{"bytes", 60001}, {"crc32", s.crc32}, {"hash", s.hash}, {"parts", 2}, {"state", nullptr}}));
  // A target that is no object cannot take fields. It must come back unchanged and must not be
  // turned into an object.
  for (Json other : {Json::array(), Json(nullptr), Json("text")}) {
    const Json before = other;
    state_summary_fields(s, other);
    EXPECT_EQ(other, before);
  }
}

TEST(StateParts, AtMostEightStreamsAndReopeningRenews) {
  StreamRegistry streams;
  const auto t0 = std::chrono::steady_clock::now();
  // stream_register answers with an error or with nothing, so false here means that the stream was
  // opened.
  for (int i = 0; i < 7; ++i) ASSERT_FALSE(stream_register(streams, "s" + std::to_string(i), {}, false, t0));
  EXPECT_FALSE(stream_register(streams, "cpu", {"a"}, false, t0));
  EXPECT_EQ(streams.size(), 8u);
  const auto refused = stream_register(streams, "modvalues", {}, false, t0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "streams: 8 are already open");
  EXPECT_EQ(refused->kind, "limit");
  EXPECT_EQ(refused->code, -32021);
  // A refusal leaves no entry, so a refused stream does not take one of the eight places.
  EXPECT_FALSE(streams.contains("modvalues"));
  const auto t1 = t0 + std::chrono::seconds(1);
  // Eight streams are open at this point, yet cpu is accepted because it already has its place.
  // The new keys replace the old ones and are not merged with them, and the time and detail are
  // renewed as well.
  EXPECT_FALSE(stream_register(streams, "cpu", {"b", "c"}, true, t1));
  EXPECT_EQ(streams["cpu"].keys, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(streams["cpu"].opened, t1);
  EXPECT_TRUE(streams["cpu"].detail);
}

}  // namespace
}  // namespace vesk::host::editor

namespace vesk::host::editor {
namespace {

using Clock = PushThrottle::Clock;
using std::chrono::milliseconds;

// The two functions differ just in their answer, which tells the test whose registration is in the
// table.
HostResult<Json> first_method(const std::shared_ptr<HostDocument>&, const Json&) { return Json(1); }
HostResult<Json> second_method(const std::shared_ptr<HostDocument>&, const Json&) { return Json(2); }

TEST(StateHalfLink, MethodTableKeepsTheLastRegistrationOfAName) {
  state_half_method_register("zz-test", first_method);
  state_half_method_register("zz-test", second_method);
  // Both functions ignore their arguments, so null can stand for the document and the params.
  EXPECT_EQ(std::get<Json>((*state_half_method_find("zz-test"))(nullptr, nullptr)), Json(2));
  EXPECT_FALSE(state_half_method_find("zz-tes").has_value());
  state_half_methods_register_all();
  for (const char* name : {"preset-load", "browse-keep", "group-begin", "group-end", "branch-list", "branch-restore",
                           "bookmark-set", "journal", "bookmark-clear", "bookmark-jump"})
    EXPECT_TRUE(state_half_method_find(name).has_value()) << name;
}

TEST(StateHalfLink, StatePushesAreThrottledToTheNewestPerPeriod) {
  PushThrottle slot;
  // t0 is the clock's zero point. A slot that has sent nothing must not be mistaken for one that
  // sent at time zero, or the first change would be held back.
  const Clock::time_point t0{};
  ChangeRecord r;
  // The first change goes at once; one 5 ms later waits for the rest of the period.
  EXPECT_TRUE(keep_newer_timed(slot, r, t0).send_now);
  r.revision = 2;
  // 5 ms of the period have passed and 28 ms are left, so the period is 33 ms. The returned delay
  // asks the caller to start a timer.
  ThrottleAnswer a = keep_newer_timed(slot, r, t0 + milliseconds(5));
  EXPECT_FALSE(a.send_now);
  EXPECT_EQ(a.delay, Clock::duration(milliseconds(28)));
  // Further changes within the period replace the pending one and start no second timer.
  for (std::uint64_t rev = 3; rev <= 11; ++rev) {
    // Nine more records arrive, but the slot has one place: the answer has no delay because the
    // first timer will pick up whatever is pending by then.
    r.revision = rev;
    a = keep_newer_timed(slot, r, t0 + milliseconds(6));
    EXPECT_FALSE(a.send_now);
    EXPECT_FALSE(a.delay.has_value());
  }
  EXPECT_EQ(slot.pending->revision, 11u);
  // A change while a record waits, after the period: held, never sent ahead of the waiting one.
  slot.timer_scheduled = false;
  a = keep_newer_timed(slot, r, t0 + milliseconds(100));
  EXPECT_FALSE(a.send_now);
  // At 100 ms the period is long over and the remaining time would be negative. It is raised to 1
  // ms, so the waiting record still goes out through a timer.
  EXPECT_EQ(a.delay, Clock::duration(milliseconds(1)));
}

TEST(StateHalfLink, AStateOverTheInlineLimitIsPushedAsItsAnnouncement) {
  testing::HalfRegistration reg;
  auto doc = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, {});
  auto link = std::make_shared<InstanceLink>();
  link->router = std::make_shared<protocol::Router>();
  auto rx = link->router->subscribe();
  ChangeRecord record;
  record.instance = doc->instance_id();
  record.revision = 9;
  record.changed = "cutoff";
  record.state = doc->doc_state_snapshot();
  record.state.ext["blob"] = "";
  // blob is first set to "" so that the length already counts its name and quotes. Each x then
  // adds one byte, which brings the encoded state to exactly 60000.
  record.state.ext["blob"] = std::string(60000 - plugin_state_encoded_len(record.state), 'x');
  const auto pushed = [&] {
    protocol::ZintraEvent ev;
    EXPECT_EQ(rx->try_recv(ev), protocol::EventChannel::Receiver::Status::Event);
    EXPECT_EQ(ev.event, "plugin.state");
    return ev.payload;
  };
  state_push(link, doc, record);
  Json p = pushed();
  EXPECT_EQ(p["bytes"], 60000);
  // The part count does not depend on whether the state is sent along: 60000 bytes are two parts
  // of up to 45000, although the whole state is in the event.
  EXPECT_EQ(p["parts"], 2);
  EXPECT_TRUE(p["state"].is_object());
  EXPECT_EQ(p["history"]["pinned_at_risk"], Json::array());
  // One more byte passes the limit. The event now has a null state, and its size, part count, hash
  // and checksum describe the text.
  record.state.ext["blob"] = record.state.ext["blob"].get<std::string>() + "y";
  state_push(link, doc, record);
  p = pushed();
  std::string text;
  plugin_state_write(record.state, text);
  EXPECT_TRUE(p["state"].is_null());
  EXPECT_EQ(p["bytes"], 60001);
  EXPECT_EQ(p["parts"], 2);
  // Hash and checksum are taken over the exact text that plugin_state_write gives, so one byte
  // written differently would make them useless for checking the parts.
  EXPECT_EQ(p["hash"], sha256_hex(text));
  EXPECT_EQ(p["crc32"], crc32(text));
  // The value of the parameter named in changed still comes with the event, although the state
  // itself is left out.
  EXPECT_EQ(p["value"], 1000.0);
  // The announced text is kept in the link under its revision, so it can be handed out later in
  // the same form as it was hashed.
  EXPECT_EQ(*link->state_cache.data, text);
  EXPECT_EQ(link->state_cache.revision, 9u);
  EXPECT_EQ(link->announced.value, 9u);
}

TEST(StateHalfLink, PickFileAnswersWithARequestIdAndPublishesThePickLater) {
  testing::HalfRegistration reg;
  InstanceRegistry registry;
  auto doc = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, {});
  auto link = std::make_shared<InstanceLink>();
  link->router = std::make_shared<protocol::Router>();
  registry.insert(doc->instance_id(), {doc, link});
  auto rx = link->router->subscribe();
  // params is taken by value, so the instance can be added to the copy.
  const auto pick = [&](Json params) {
    params["instance"] = doc->instance_id();
    return instance_method(registry, 4000, 1, registry.find(doc->instance_id()).value(), "pick-file", params);
  };
  // The pick may finish on another thread after the answer, hence the wait of up to two seconds.
  const auto picked = [&] {
    protocol::ZintraEvent ev;
    EXPECT_EQ(rx->recv_for(ev, milliseconds(2000)), protocol::EventChannel::Receiver::Status::Event);
    EXPECT_EQ(ev.event, "plugin.picked");
    EXPECT_EQ(ev.target, doc->instance_id());
    return ev.payload;
  };
  // No panel: answered as cancelled.
  const Json first = std::get<Json>(pick({{"kind", "sound"}}));
  const std::string id = first["request"];
  // A hard stop, because the number after rq- is parsed further down and std::stoull would throw
  // on anything else.
  ASSERT_EQ(id.rfind("rq-", 0), 0u);
  EXPECT_EQ(picked(), (Json{{"cancelled", true}, {"instance", doc->instance_id()}, {"request", id}}));
  auto panel = std::make_shared<ScriptedPicker>(std::vector<std::string>{"/a.wav"});
  doc->file_picker_install(panel);
  const Json second = std::get<Json>(pick({{"kind", "folder"}, {"multiple", true}, {"name", nullptr}}));
  // Request ids count up by one from pick to pick. The test compares with the first id because it
  // cannot know where the count began.
  EXPECT_EQ(second["request"], "rq-" + std::to_string(std::stoull(id.substr(3)) + 1));
  const Json got = picked();
  EXPECT_EQ(got["request"], second["request"]);
  // The page gets a token for the file, which a method taking a file resolves to its path.
  ASSERT_EQ(got["tokens"].size(), 1u);
  EXPECT_EQ(got["tokens"][0]["name"], "a.wav");
  // The name shown to the page is the last part of the path. The full path comes out only through
  // the document's own token table.
  EXPECT_EQ(doc->file_tokens().lookup(got["tokens"][0]["token"].get<std::string>()), "/a.wav");
  ASSERT_EQ(panel->asked.size(), 1u);
  EXPECT_EQ(panel->asked[0].kind, PickRequest::Kind::Folder);
  EXPECT_FALSE(panel->asked[0].multiple);  // a folder pick chooses one folder, whatever the page asks
  (void)pick({{"kind", "material"}, {"multiple", 1}, {"name", "take.wav"}});
  (void)picked();
  // The second request is read after picked() returned, so the panel has surely been asked by
  // then. The number 1 counts as true for multiple.
  EXPECT_TRUE(panel->asked[1].multiple);
  EXPECT_EQ(panel->asked[1].name, "take.wav");
}

TEST(Handshake, QueryParameterDecodesEscapesAtTheEndAndPlusSigns) {
  // The escape ends exactly where the text ends, which a length check that is off by one would
  // leave undecoded.
  EXPECT_EQ(query_param("/zintra?token=ab%2D", "token").value(), "ab-");
  // A plus sign is read as a space, as in form encoding. A token with a plus would therefore not
  // survive the URL, which fits its being refused in token_choose.
  EXPECT_EQ(query_param("/zintra?token=a+b", "token").value(), "a b");
  EXPECT_EQ(query_param("/zintra?token=abc#frag", "token").value(), "abc");
  // A cut escape is kept as written.
  EXPECT_EQ(query_param("/zintra?token=ab%2", "token").value(), "ab%2");
}

TEST(Handshake, AnOriginWithAnEmptyPortOrSchemeIsNotLocal) {
  EXPECT_TRUE(origin_is_local("http://127.0.0.1:5173"));
  // A colon promises a port, so an origin with nothing after it is malformed and refused, even
  // though its host is the loopback address.
  EXPECT_FALSE(origin_is_local("http://127.0.0.1:"));
  EXPECT_FALSE(origin_is_local("://localhost"));
}

// The wait ends at 60 seconds exactly: 59 is still held back and 60 is logged. An origin of 70
// characters is cut to 64, so a peer cannot make the log lines as long as it likes.
TEST(Handshake, RefusalsWaitSixtyWholeSecondsAndCutTheOriginTo64) {
  std::vector<std::string> lines;
  set_host_log_sink([&](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  RefusalLog log;
  const auto t0 = RefusalLog::Clock::now();
  EXPECT_TRUE(log.note("token", std::string(70, 'o'), t0));
  EXPECT_FALSE(log.note("token", "", t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(log.note("token", "", t0 + std::chrono::seconds(60)));
  set_host_log_sink({});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "yoln socket: handshake refused reason=token origin=" + std::string(64, 'o') +
                          " refused_since_last_log=1");
  // Two is the refusal held back at 59 seconds plus the one logged at 60. The empty origin leaves
  // its field in the line, so the layout stays the same.
  EXPECT_EQ(lines[1], "yoln socket: handshake refused reason=token origin= refused_since_last_log=2");
}

}  // namespace
}  // namespace vesk::host::editor
