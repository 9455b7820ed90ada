// File tokens, the presets file, the Live set offer, panels and drops, and the patch store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/files/file_pickers.h"
#include "host/files/presets_file.h"
#include "host/files/set_offer.h"
#include "host/files/user_methods.h"
#include "host/log/host_log.h"
#include "test_plugin.h"
#include "user_files_support.h"

// Another host's step, played once right after the next rename of a file into place, or right
// before the next link of one.
static std::function<void()> g_after_rename;
static std::function<void()> g_before_link;
#if defined(VESK_TEST_WRAPS_RENAME)
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  const int r = __real_rename(from, to);
  if (auto step = std::exchange(g_after_rename, nullptr)) step();
  return r;
}
extern "C" int __real_link(const char* from, const char* to);
extern "C" int __wrap_link(const char* from, const char* to) {
  if (auto step = std::exchange(g_before_link, nullptr)) step();
  return __real_link(from, to);
}
// The same steps for the calls by a name in an open folder.
extern "C" int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
extern "C" int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const int r = __real_renameat(from_dir, from, to_dir, to);
  if (auto step = std::exchange(g_after_rename, nullptr)) step();
  return r;
}
extern "C" int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
extern "C" int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (auto step = std::exchange(g_before_link, nullptr)) step();
  return __real_linkat(from_dir, from, to_dir, to, flags);
}
#endif

namespace vesk::host::files {
namespace {

using Json = nlohmann::json;
using test::TempDir;
using test::TempHome;

std::shared_ptr<HostDocument> new_doc() {
  return HostDocument::create(host::testing::test_descriptor(), PluginFormat::Vst3, host::testing::test_presets());
}

TEST(FileTokens, IssueResolveAndForget) {
  auto doc = new_doc();
  std::vector<std::string> paths;
  for (int i = 0; i < 70; ++i) paths.push_back("/music/take " + std::to_string(i) + ".wav");
  const Json drop = token_issue(*doc, paths, 10.5, 20);
  ASSERT_EQ(drop["tokens"].size(), 64u);
  EXPECT_EQ(drop["more"], 6);
  EXPECT_EQ(drop["x"], 10.5);
  EXPECT_EQ(drop["instance"], doc->instance_id());
  EXPECT_EQ(drop["tokens"][0]["name"], "take 0.wav");
  const std::string first = drop["tokens"][0]["token"];
  ASSERT_EQ(first.size(), 35u);
  EXPECT_EQ(first.substr(0, 3), "tk_");
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(doc->file_tokens().lookup(first), "/music/take 0.wav");
  // One more token forgets the oldest; the second still resolves, any number of times.
  const Json one = token_issue(*doc, {"/music/new.wav"}, 0, 0);
  EXPECT_FALSE(doc->file_tokens().lookup(first));
  EXPECT_EQ(doc->file_tokens().lookup(drop["tokens"][1]["token"].get<std::string>()), "/music/take 1.wav");
  EXPECT_EQ(doc->file_tokens().lookup(drop["tokens"][1]["token"].get<std::string>()), "/music/take 1.wav");
  EXPECT_FALSE(one.contains("more"));
  // A name of 200 bytes of two-byte characters shows as 128 bytes.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(token_display_name("/x/" + long_name).size(), 128u);
  EXPECT_EQ(token_display_name("/"), "");
  // Picks: the cancelled form and the tokens form.
  EXPECT_EQ(token_pick_result(*doc, "rq-1", std::nullopt),
            (Json{{"cancelled", true}, {"instance", doc->instance_id()}, {"request", "rq-1"}}));
  EXPECT_EQ(token_pick_result(*doc, "rq-2", std::vector<std::string>{"/a.json"})["tokens"].size(), 1u);
}

#if defined(__linux__) && defined(__x86_64__)
// With no random source a path gets no token (and counts with "more"): a guessable token would be a
// key to the user's files. The child process's getrandom fails by a seccomp filter.
// The child's part: getrandom made to fail, then two paths offered; exits 0 when neither got a token.
[[noreturn]] void issue_without_a_random_source() {
  auto doc = new_doc();
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::exit(2);
  const Json drop = token_issue(*doc, {"/music/a.wav", "/music/b.wav"}, 0, 0);
  std::exit(drop["tokens"].empty() && drop["more"] == 2 && doc->file_tokens().size() == 0 ? 0 : 1);
}

TEST(FileTokensDeathTest, WithoutARandomSourceNoTokenIsIssued) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(issue_without_a_random_source(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(FileTokens, ResolveTakesTokensOnlyAndAttachesThePath) {
  auto doc = new_doc();
  const std::string token = token_issue(*doc, {"/music/kick.wav"}, 0, 0)["tokens"][0]["token"];
  const TokenTable& table = doc->file_tokens();
  struct Case {
    std::string method;
    Json params;
    Json expected;     // the params after resolution
    std::string error;  // or the error's kind and message
  } cases[] = {
      {"preset-load", {{"token", token}, {"name", "x"}}, {{"path", "/music/kick.wav"}, {"name", "x"}}, ""},
      {"material-import", {{"token", token}}, {{"path", "/music/kick.wav"}}, ""},
      {"preset-load", {{"name", "Init"}}, {{"name", "Init"}}, ""},
      {"param-set", {{"token", 5}, {"path", "/etc/passwd"}}, {{"token", 5}, {"path", "/etc/passwd"}}, ""},
      {"preset-load", {{"path", "/etc/passwd"}}, nullptr, "invalid: path: files are given by file token, never by path"},
      // With a token the token's path replaces the page's.
      {"preset-load", {{"token", token}, {"path", "/etc/passwd"}}, {{"path", "/music/kick.wav"}}, ""},
      {"preset-load", {{"token", "tk_" + std::string(32, '1')}, {"path", "/etc/passwd"}}, nullptr,
       "not-found: token: unknown or forgotten (pick or drop the file again)"},
      {"tuning-set", {{"path", nullptr}}, nullptr, "invalid: path: files are given by file token, never by path"},
      {"preset-save", {{"token", 3}}, nullptr, "invalid: token: expected a string"},
      {"tuning-set", {{"token", "tk_" + std::string(32, '0')}}, nullptr,
       "not-found: token: unknown or forgotten (pick or drop the file again)"},
  };
  for (const Case& c : cases) {
    const auto out = token_resolve(table, c.method, c.params);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Json>(out)) << c.method;
      EXPECT_EQ(std::get<Json>(out), c.expected) << c.method;
    } else {
      ASSERT_TRUE(std::holds_alternative<protocol::HostError>(out)) << c.method;
      const auto& e = std::get<protocol::HostError>(out);
      EXPECT_EQ(std::string(e.kind) + ": " + e.message, c.error);
    }
  }
  // Another instance's tokens are not this one's.
  auto other = new_doc();
  EXPECT_FALSE(other->file_tokens().lookup(token));
}

TEST(PresetsFile, ParsesThePackDocumentOrFallsBack) {
  const auto d = host::testing::test_descriptor();
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {R"({"presets":[{"name":"A","params":{"cutoff":100,"cutoff":200}}],"extra":1})", ""},
      {R"({"presets":[["B",{"gain":-3},[["vesk58:out","vesk58:gate",1]]]]})", ""},
      {R"({"presets":[]})", "presets.json lists no presets"},
      {R"({"presets":[{"name":"   ","params":{}}]})", "a preset has an empty name"},
      {R"({"presets":[{"name":"A"}]})", "missing field `params`"},
      {R"({"presets":[{"name":"A","name":"B","params":{}}]})", "duplicate field `name`"},
      // A cable is read as in a state's text: a key given twice fails the file.
      {R"({"presets":[{"name":"A","params":{},"cables":[{"from":"a","to":"b","to":"c"}]}]})", "duplicate field `to`"},
      {R"({"presets":[{"name":"A","params":{},"cables":[{"from":"a","to":"b","c":1,"c":2}]}]})", "duplicate field `c`"},
      {R"({"presets":[{"name":"A","params":{"x":"loud"}}]})", "invalid type"},
  };
  for (const Case& c : cases) {
    const auto parsed = presets_parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::vector<Preset>>(parsed)) << c.text << std::get<std::string>(parsed);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
      EXPECT_NE(std::get<std::string>(parsed).find(c.error), std::string::npos) << std::get<std::string>(parsed);
    }
  }
  const auto first = std::get<std::vector<Preset>>(presets_parse(cases[0].text));
  EXPECT_EQ(first[0].params.at("cutoff"), 200.0);
  EXPECT_FALSE(first[0].cables);
  const auto arrays = std::get<std::vector<Preset>>(presets_parse(cases[1].text));
  ASSERT_TRUE(arrays[0].cables);
  EXPECT_EQ(arrays[0].cables->at(0).c, 1);
  // Without a folder, or with a pack that fails, the built-in presets.
  EXPECT_EQ(presets_load(*d, std::nullopt, {}).size(), d->builtin_presets.size());
  EXPECT_EQ(presets_load(*d, "/ui", [](const std::string&, std::string_view) { return std::optional<std::string>("{\"presets\":[]}"); })
                .front().name, "Init");
  EXPECT_EQ(presets_load(*d, "/ui", [](const std::string&, std::string_view n) {
              return n == "presets.json" ? std::optional<std::string>(R"({"presets":[{"name":"Pad","params":{}}]})") : std::nullopt;
            }).front().name, "Pad");
}

TEST(SetOffer, OffersInstallsOnceAndRemembersTheAnswer) {
  TempHome home;
  TempDir bundle;
  const std::string ui = bundle / "Resources/ui";
  std::filesystem::create_directories(ui);
  EXPECT_EQ(std::get<Json>(set_offer_method("set-offer", "tonmarra-vesk58", ui))["available"], false);
  EXPECT_EQ(std::get<std::string>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui)), "this bundle ships no Live set");
  test::write_file(bundle / "Resources/live/Upper.ALS", "upper");
  EXPECT_FALSE(bundle_set_find(ui));  // the extension is matched exactly
  test::write_file(bundle / "Resources/live/Demo Set.als", "the set");
  Json offer = std::get<Json>(set_offer_method("set-offer", "tonmarra-vesk58", ui));
  EXPECT_EQ(offer, (Json{{"answer", "pending"}, {"available", true}, {"library", home / "Music/Ableton/User Library"}, {"name", "Demo Set"}}));
  // No library folder: the install fails and nothing is recorded.
  EXPECT_NE(std::get<std::string>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui)).find("Live's User Library was not found at "), std::string::npos);
  const std::string lib = home / "Music/Ableton/User Library";
  std::filesystem::create_directories(lib);
  test::write_file(lib + "/Demo Set.als", "someone else's");
  Json installed = std::get<Json>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui));
  EXPECT_EQ(installed["installed"], lib + "/Demo Set 2.als");
  EXPECT_EQ(test::read_file(lib + "/Demo Set 2.als"), "the set");
  // Installing again finds the identical copy.
  EXPECT_EQ(std::get<Json>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui))["installed"], lib + "/Demo Set 2.als");
  EXPECT_FALSE(std::filesystem::exists(lib + "/Demo Set 3.als"));
  // So does one the user linked in from elsewhere.
  test::write_file(home / "elsewhere/Demo Set.als", "the set");
  std::filesystem::remove(lib + "/Demo Set 2.als");
  std::filesystem::create_symlink(home / "elsewhere/Demo Set.als", lib + "/Demo Set 2.als");
  EXPECT_EQ(std::get<Json>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui))["installed"], lib + "/Demo Set 2.als");
  EXPECT_FALSE(std::filesystem::exists(lib + "/Demo Set 3.als"));
  EXPECT_EQ(set_state_read("tonmarra-vesk58"), "installed");
  EXPECT_EQ(std::get<Json>(set_offer_method("set-offer-dismiss", "tonmarra-vesk58", ui)), (Json{{"answer", "dismissed"}}));
  test::write_file(home / "config/Tonmarra/tonmarra-vesk58.set-offer", "installed\n");
  EXPECT_EQ(set_state_read("tonmarra-vesk58"), "installed");
  test::write_file(home / "config/Tonmarra/tonmarra-vesk58.set-offer", "Installed");
  EXPECT_EQ(set_state_read("tonmarra-vesk58"), "pending");
}

// Another process installs the same set, or the user saves a set of that name, between the
// install's look at the name and its placing of the file: nothing is replaced. A file of other
// bytes sends the set to the next name; the same set is the one installed.
TEST(SetOffer, AnInstallNeverReplacesAFileSavedUnderItsNameMeanwhile) {
#if !defined(VESK_TEST_WRAPS_RENAME)
  GTEST_SKIP() << "needs the linker's --wrap";
#endif
  for (const bool same_set : {false, true}) {
    TempHome home;
    TempDir bundle;
    const std::string ui = bundle / "Resources/ui";
    std::filesystem::create_directories(ui);
    test::write_file(bundle / "Resources/live/Demo Set.als", "the set");
    const std::string lib = home / "Music/Ableton/User Library";
    std::filesystem::create_directories(lib);
    const std::string saved = same_set ? "the set" : "saved meanwhile";
    g_before_link = [&] { test::write_file(lib + "/Demo Set.als", saved); };
    const Json installed = std::get<Json>(set_offer_method("set-offer-install", "tonmarra-vesk58", ui));
    EXPECT_FALSE(g_before_link);
    EXPECT_EQ(test::read_file(lib + "/Demo Set.als"), saved);
    EXPECT_EQ(installed["installed"], lib + (same_set ? "/Demo Set.als" : "/Demo Set 2.als"));
    EXPECT_EQ(test::read_file(installed["installed"].get<std::string>()), "the set");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(lib)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        same_set ? std::vector<std::string>{"Demo Set.als"} : std::vector<std::string>{"Demo Set 2.als", "Demo Set.als"};
    EXPECT_EQ(names, expected);  // no temporary file is left behind
  }
}

// A panel stand-in that answers what it is told and records what it was asked.
struct StandInPanels final : PanelBackend {
  std::optional<std::vector<std::string>> answer;
  std::vector<std::string> types;
  bool multiple = false, folders = false;
  std::string name, extension;
  std::optional<std::vector<std::string>> open(const std::vector<std::string>& t, bool m, bool f,
                                               const PanelWanted&) override {
    types = t, multiple = m, folders = f;
    return answer;
  }
  std::optional<std::string> save(const std::string& n, const std::string& e, const PanelWanted&) override {
    name = n, extension = e;
    if (!answer || answer->empty()) return std::nullopt;
    return answer->front();
  }
};

std::optional<std::vector<std::string>> wait_pick(const std::function<void(PathsDone)>& start) {
  std::promise<std::optional<std::vector<std::string>>> done;
  auto got = done.get_future();
  start([&](std::optional<std::vector<std::string>> paths) { done.set_value(std::move(paths)); });
  return got.get();
}

TEST(Pickers, PanelsCleanTheirTypesAndAnswerThroughTheHook) {
  auto panels = std::make_shared<StandInPanels>();
  panel_backend_install(panels);
  EXPECT_EQ(pick_types_clean(".WAV, ,aiff "), (std::vector<std::string>{"wav", "aiff"}));
  EXPECT_EQ(pick_extension_clean(".JSON"), "json");
  EXPECT_EQ(save_default_name(std::string("songs/drafts/My Sound.json")), "My Sound.json");
  EXPECT_EQ(save_default_name(std::string("")), "Untitled");
  EXPECT_EQ(save_default_name(std::nullopt), "Untitled");

  panels->answer = std::vector<std::string>{"/a.wav", "/b.wav"};
  EXPECT_EQ(wait_pick([](PathsDone d) { pick_open(".WAV, ,aiff ", true, false, std::move(d)); }), panels->answer);
  EXPECT_EQ(panels->types, (std::vector<std::string>{"wav", "aiff"}));
  panels->answer = std::vector<std::string>{};
  EXPECT_EQ(wait_pick([](PathsDone d) { pick_open("", false, true, std::move(d)); }), std::nullopt);

  // The hook shows no panel while no editor of the instance is open, nor once it is gone.
  auto doc = new_doc();
  pick_hook_install(doc);
  auto hook = doc->file_picker_get();
  ASSERT_TRUE(hook);
  pick_hook_install(doc);
  EXPECT_EQ(doc->file_picker_get(), hook);  // a present hook stays
  panels->answer = std::vector<std::string>{"/picked.json"};
  PickRequest save;
  save.kind = PickRequest::Kind::SaveSound;
  save.name = "a/b/Lead.json";
  EXPECT_EQ(wait_pick([&](PathsDone d) { hook->pick(save, std::move(d)); }), std::nullopt);
  doc->editor_opened();
  EXPECT_EQ(wait_pick([&](PathsDone d) { hook->pick(save, std::move(d)); }), (std::vector<std::string>{"/picked.json"}));
  EXPECT_EQ(panels->name, "Lead.json");
  EXPECT_EQ(panels->extension, "json");
  PickRequest material;
  material.kind = PickRequest::Kind::Material;
  material.multiple = true;
  (void)wait_pick([&](PathsDone d) { hook->pick(material, std::move(d)); });
  EXPECT_EQ(panels->types, (std::vector<std::string>{"wav", "flac", "aif", "aiff", "aifc", "sfz"}));
  EXPECT_TRUE(panels->multiple);
  // A folder panel shows folders only and keeps the request's choice of one or several.
  PickRequest folders;
  folders.kind = PickRequest::Kind::Folder;
  for (const bool multiple : {true, false}) {
    folders.multiple = multiple;
    (void)wait_pick([&](PathsDone d) { hook->pick(folders, std::move(d)); });
    EXPECT_TRUE(panels->types.empty());
    EXPECT_TRUE(panels->folders);
    EXPECT_EQ(panels->multiple, multiple);
  }
  doc.reset();
  EXPECT_EQ(wait_pick([&](PathsDone d) { hook->pick(material, std::move(d)); }), std::nullopt);
  // Without a portal on a session bus the desktop's chooser answers as cancelled.
  TempHome home;
  panel_backend_install(nullptr);
  EXPECT_EQ(portal_backend()->open({"wav"}, false, false, {}), std::nullopt);
}

// Panels queue one after another: one whose instance closed its editor or went while it waited is
// never shown, and one showing is closed when its instance goes, so the queue moves on.
TEST(Pickers, APanelWhoseInstanceWentIsNotShownAndOneShowingIsClosed) {
  struct HeldPanels final : PanelBackend {
    std::mutex mu;
    std::condition_variable cv;
    int shown = 0;
    bool let_go = false, closed_unwanted = false;
    std::optional<std::vector<std::string>> open(const std::vector<std::string>&, bool, bool folders,
                                                 const PanelWanted& wanted) override {
      std::unique_lock lock(mu);
      ++shown;
      cv.notify_all();
      if (!folders) return std::vector<std::string>{"/chosen.wav"};
      // A folder panel stays up until the test lets it go or its instance stops wanting it.
      while (!let_go) {
        if (wanted && !wanted()) {
          closed_unwanted = true;
          return std::nullopt;
        }
        cv.wait_for(lock, std::chrono::milliseconds(5));
      }
      return std::vector<std::string>{"/chosen"};
    }
    std::optional<std::string> save(const std::string&, const std::string&, const PanelWanted&) override {
      std::lock_guard lock(mu);
      ++shown;
      return "/saved.json";
    }
  };
  auto panels = std::make_shared<HeldPanels>();
  panel_backend_install(panels);
  auto a = new_doc(), b = new_doc();
  for (const auto& doc : {a, b}) {
    pick_hook_install(doc);
    doc->editor_opened();
  }
  PickRequest folder, material, save;
  folder.kind = PickRequest::Kind::Folder;
  material.kind = PickRequest::Kind::Material;
  save.kind = PickRequest::Kind::SaveSound;
  std::promise<std::optional<std::vector<std::string>>> a_done, b_done, b_save_done;
  a->file_picker_get()->pick(folder, [&](auto paths) { a_done.set_value(std::move(paths)); });
  {
    std::unique_lock lock(panels->mu);
    panels->cv.wait(lock, [&] { return panels->shown == 1; });
  }
  // B asks behind A's panel, then closes its editor and goes.
  b->file_picker_get()->pick(material, [&](auto paths) { b_done.set_value(std::move(paths)); });
  b->file_picker_get()->pick(save, [&](auto paths) { b_save_done.set_value(std::move(paths)); });
  b->editor_closed();
  b.reset();
  {
    std::lock_guard lock(panels->mu);
    panels->let_go = true;
    panels->cv.notify_all();
  }
  EXPECT_EQ(a_done.get_future().get(), (std::vector<std::string>{"/chosen"}));
  EXPECT_EQ(b_done.get_future().get(), std::nullopt);
  EXPECT_EQ(b_save_done.get_future().get(), std::nullopt);
  {
    std::lock_guard lock(panels->mu);
    EXPECT_EQ(panels->shown, 1);  // B's two panels were never shown
    panels->let_go = false;
  }
  // A's next panel is up when A goes: it is closed as cancelled, and the next instance's panel shows.
  std::promise<std::optional<std::vector<std::string>>> a_again;
  a->file_picker_get()->pick(folder, [&](auto paths) { a_again.set_value(std::move(paths)); });
  {
    std::unique_lock lock(panels->mu);
    panels->cv.wait(lock, [&] { return panels->shown == 2; });
  }
  a.reset();
  EXPECT_EQ(a_again.get_future().get(), std::nullopt);
  EXPECT_TRUE(panels->closed_unwanted);
  auto c = new_doc();
  pick_hook_install(c);
  c->editor_opened();
  EXPECT_EQ(wait_pick([&](PathsDone d) { c->file_picker_get()->pick(material, std::move(d)); }),
            (std::vector<std::string>{"/chosen.wav"}));
  panel_backend_install(nullptr);
}

TEST(Drops, OnlyDragsWithFilesAreBlockedAndEachDropIsRoutedOnce) {
  std::vector<std::pair<std::vector<std::string>, double>> routed;
  DropHandler h([&](std::vector<std::string> paths, double x, double) { routed.emplace_back(std::move(paths), x); });
  EXPECT_FALSE(h.enter({}));
  EXPECT_FALSE(h.over());
  EXPECT_TRUE(h.enter({"/a.wav"}));
  EXPECT_TRUE(h.over());
  EXPECT_FALSE(h.drop({}, 1, 2));
  EXPECT_TRUE(h.enter({"/a.wav"}));
  EXPECT_TRUE(h.drop({"/a.wav", "/b.wav"}, 3, 4));
  EXPECT_FALSE(h.over());
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].first.size(), 2u);
  EXPECT_TRUE(h.enter({"/a.wav"}));
  EXPECT_TRUE(h.leave());
  EXPECT_FALSE(h.leave());
}

TEST(Drops, AFailingRouteIsLoggedAtTheBoundaryAndTheDropStillTakesItsFiles) {
  struct Case {
    std::function<void()> fail;
    std::string line;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("no room"); },
       "zintra_plugin_host::editor panic caught at the host boundary what=drag-drop panic=no room"},
      {[] { throw 7; }, "zintra_plugin_host::editor panic caught at the host boundary what=drag-drop panic="},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    set_host_log_sink([&](LogLevel level, std::string_view target, std::string_view m) {
      if (level == LogLevel::Error) lines.push_back(std::string(target) + " " + std::string(m));
    });
    DropHandler h([&](std::vector<std::string>, double, double) { c.fail(); });
    EXPECT_TRUE(h.enter({"/a.wav"}));
    EXPECT_TRUE(h.drop({"/a.wav"}, 1, 2));
    EXPECT_FALSE(h.over());
    set_host_log_sink({});
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

Json patch_doc(const std::string& name, Json extra = Json::object()) {
  Json doc{{"format", "tonmarra-patch"}, {"version", 1}, {"name", name}, {"product", "tonmarra-vesk58"}, {"tone", {{"cutoff", 0.5}}}};
  for (auto& [k, v] : extra.items()) doc[k] = v;
  return doc;
}

ServiceOutcome patch(std::string_view method, const Json& params) { return patch_command("tonmarra-vesk58", method, params); }
std::string error_of(const ServiceOutcome& o) { return std::holds_alternative<std::string>(o) ? std::get<std::string>(o) : ""; }

TEST(PatchStore, NamesAndDocumentsAreChecked) {
  TempHome home;
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\xC3\xA9";
  const auto keys = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\U0001F3B9";
    return s;
  };
  struct Case {
    Json doc;
    std::string error;
  } cases[] = {
      {patch_doc("  Warm Pad  "), ""},
      {patch_doc(eighty), ""},
      {patch_doc(eighty + "x"), "the patch a patch name is at most 80 characters"},
      // Its file's name holds 255 bytes: 60 characters of four bytes fit, 61 do not.
      {patch_doc(keys(60)), ""},
      {patch_doc(keys(61)), "the patch a patch name is at most 242 bytes"},
      {patch_doc(".."), "the patch a patch name cannot start with a dot or contain `..`"},
      {patch_doc(".hidden"), "the patch a patch name cannot start with a dot or contain `..`"},
      {patch_doc("a..b"), "the patch a patch name cannot start with a dot or contain `..`"},
      {patch_doc("a/b"), "the patch a patch name cannot contain / \\ : * ? \" < > | or control characters"},
      {patch_doc("a\tb"), "the patch a patch name cannot contain / \\ : * ? \" < > | or control characters"},
      {patch_doc("   "), "the patch a patch needs a name"},
      {Json::array(), "the patch is not a patch (not a JSON object)"},
      {patch_doc("x", {{"version", 0}}), "the patch has no format version"},
      {patch_doc("x", {{"version", 1.5}}), "the patch has no format version"},
      {patch_doc("x", {{"version", -1}}), "the patch has no format version"},
      {patch_doc("x", {{"version", -2.0}}), "the patch has no format version"},
      {patch_doc("x", {{"version", "1"}}), "the patch has no format version"},
      // A version has no upper bound: past the signed and the unsigned 64-bit ranges alike.
      {patch_doc("v1", {{"version", 9223372036854775808ull}}), ""},
      {patch_doc("v2", {{"version", 18446744073709551615ull}}), ""},
      {patch_doc("v3", {{"version", Json::parse("18446744073709551616")}}), ""},
      {patch_doc("v4", {{"version", Json::parse("1e300")}}), ""},
      {patch_doc("v5", {{"version", 2.0}}), ""},  // a whole number, though written as a float
      {patch_doc("x", {{"format", "other"}}), "the patch is not a Tonmarra patch file"},
      {patch_doc("x", {{"product", "other"}}), "the patch is a patch for `other`, not for `tonmarra-vesk58`"},
      {patch_doc("x", {{"tone", 1}}), "the patch has no tone"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(patch("patch-write", {{"doc", c.doc}})), c.error) << c.doc.dump();
  EXPECT_EQ(std::get<Json>(patch("patch-write", {{"doc", patch_doc(" Bass ")}})), (Json{{"name", "Bass"}, {"file", "Bass.tmpatch.json"}}));
  EXPECT_EQ(error_of(patch("patch-write", {})), "missing param `doc`");
  EXPECT_EQ(error_of(patch("patch-read", {{"name", 3}})), "missing string param `name`");
  EXPECT_EQ(error_of(patch_command("a/b", "patch-list", {})), "`a/b` is not a product slug");
  // A name the store does not know, of its family or not, is left to the link to answer.
  EXPECT_TRUE(std::holds_alternative<NotHandled>(patch("patch-foo", {})));
  EXPECT_TRUE(std::holds_alternative<NotHandled>(patch("session-get", {})));
  // A document of exactly the cap is written; one byte more is refused.
  Json big = patch_doc("Big");
  big["tone"]["pad"] = "";
  const std::size_t base = big.dump(2).size();
  big["tone"]["pad"] = std::string(262144 - base, 'x');
  EXPECT_EQ(error_of(patch("patch-write", {{"doc", big}})), "");
  big["tone"]["pad"] = std::string(262145 - base, 'x');
  EXPECT_EQ(error_of(patch("patch-write", {{"doc", big}, {"overwrite", true}})), "the patch is larger than a patch file can be");
}

// The byte limit of a new file's name is no rule of the name itself: a file in the folder whose
// document names a patch of 70 four-byte characters (a valid name) is listed, not skipped.
TEST(PatchStore, AFileHoldingALongValidNameIsListed) {
  TempHome home;
  std::string keys;
  for (int i = 0; i < 70; ++i) keys += "\U0001F3B9";
  ASSERT_EQ(error_of(patch("patch-write", {{"doc", patch_doc("Keys")}})), "");
  const std::string folder = std::get<Json>(patch("patch-list", Json::object()))["folder"].get<std::string>();
  { std::ofstream(folder + "/Keys.tmpatch.json", std::ios::trunc) << patch_doc(keys).dump(2); }
  const Json list = std::get<Json>(patch("patch-list", Json::object()));
  EXPECT_EQ(list["skipped"], Json::array());
  ASSERT_EQ(list["patches"].size(), 1u);
  EXPECT_EQ(list["patches"][0]["name"], keys);
}

TEST(PatchStore, SaveListRenameFavouriteDeleteAndExport) {
  TempHome home;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
  EXPECT_EQ(std::get<Json>(patch("patch-list", {})), (Json{{"folder", folder}, {"patches", Json::array()}, {"skipped", Json::array()}}));
  for (const char* n : {"b lead", "A pad", "c bass"}) ASSERT_EQ(error_of(patch("patch-write", {{"doc", patch_doc(n)}})), "");
  EXPECT_EQ(error_of(patch("patch-write", {{"doc", patch_doc("a PAD")}})), "exists: a patch named `A pad` is already saved");
  ASSERT_EQ(std::get<Json>(patch("patch-write", {{"doc", patch_doc("a PAD")}, {"overwrite", true}}))["file"], "A pad.tmpatch.json");
  test::write_file(folder + "/broken.tmpatch.json", R"({"format":"tonmarra-patch","version":0,"name":"x","product":"tonmarra-vesk58","tone":{}})");
  test::write_file(folder + "/other.tmpatch.json", R"({"format":"tonmarra-patch","version":1,"name":"o","product":"elsewhere","tone":{}})");
  test::write_file(folder + "/.hidden.tmpatch.json", "{}");
  Json list = std::get<Json>(patch("patch-list", {}));
  std::vector<std::string> names;
  for (const Json& p : list["patches"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a PAD", "b lead", "c bass"}));
  ASSERT_EQ(list["skipped"].size(), 2u);
  EXPECT_EQ(list["skipped"][0], (Json{{"file", "broken.tmpatch.json"}, {"error", "has no format version"}}));
  EXPECT_EQ(list["skipped"][1]["error"], "is a patch for `elsewhere`, not for `tonmarra-vesk58`");
  // Rename in case only keeps one file; a rename to another name moves it.
  EXPECT_EQ(std::get<Json>(patch("patch-rename", {{"from", "b lead"}, {"to", "B Lead"}})), (Json{{"name", "B Lead"}}));
  EXPECT_TRUE(std::filesystem::exists(folder + "/B Lead.tmpatch.json"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/b lead.tmpatch.json"));
  EXPECT_EQ(std::get<Json>(patch("patch-read", {{"name", "B Lead"}}))["name"], "B Lead");
  EXPECT_EQ(error_of(patch("patch-rename", {{"from", "B Lead"}, {"to", "C BASS"}})), "exists: a patch named `C BASS` is already saved");
  EXPECT_EQ(std::get<Json>(patch("patch-rename", {{"from", "B Lead"}, {"to", "Lead 2"}})), (Json{{"name", "Lead 2"}}));
  // A rename in case only whose new text no longer fits (ß becomes ẞ, a byte longer) leaves
  // the patch as it was: its file keeps its spelling, and its name.
  Json full = patch_doc("\u00df");
  full["tone"]["pad"] = "";
  full["tone"]["pad"] = std::string(262144 - full.dump(2).size(), 'x');
  ASSERT_EQ(error_of(patch("patch-write", {{"doc", full}})), "");
  EXPECT_EQ(error_of(patch("patch-rename", {{"from", "\u00df"}, {"to", "\u1e9e"}})), "the patch is larger than a patch file can be");
  EXPECT_TRUE(std::filesystem::exists(folder + "/\u00df.tmpatch.json"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/\u1e9e.tmpatch.json"));
  EXPECT_EQ(std::get<Json>(patch("patch-read", {{"name", "\u00df"}}))["name"], "\u00df");
  ASSERT_EQ(error_of(patch("patch-delete", {{"name", "\u00df"}})), "");
  EXPECT_EQ(error_of(patch("patch-read", {{"name", "B Lead"}})), "there is no user patch named `B Lead`");
  // Export writes a copy beside the store.
  const Json exported = std::get<Json>(patch("patch-export", {{"name", "Lead 2"}}));
  EXPECT_EQ(exported["folder"], home / "data/Tonmarra/tonmarra-vesk58/exports");
  EXPECT_EQ(Json::parse(*test::read_file(exported["path"]))["name"], "Lead 2");
  // Favourites: repeats once, at the first place; a refused list leaves the file as it was.
  EXPECT_EQ(std::get<Json>(patch("patch-favourites", {})), (Json{{"keys", Json::array()}}));
  EXPECT_EQ(std::get<Json>(patch("patch-favourites-set", {{"keys", {"b", "a", "b"}}})), (Json{{"keys", {"b", "a"}}}));
  EXPECT_EQ(error_of(patch("patch-favourites-set", {{"keys", {"x", std::string(201, 'k')}}})), "a favourite key is too long");
  EXPECT_EQ(error_of(patch("patch-favourites-set", {{"keys", {"x", 5}}})), "a favourite is a string");
  EXPECT_EQ(error_of(patch("patch-favourites-set", {{"keys", "x"}})), "missing array param `keys`");
  EXPECT_EQ(std::get<Json>(patch("patch-favourites", {})), (Json{{"keys", {"b", "a"}}}));
  // A full list reads back whatever its keys hold: 5,000 keys of 200 bytes of control characters,
  // which the file writes as six-byte escapes, make the largest file the store writes.
  Json full_list = Json::array();
  for (int i = 0; i < 5000; ++i) {
    std::string k = std::to_string(i) + "-";
    k.resize(200, '\x01');
    full_list.push_back(std::move(k));
  }
  EXPECT_EQ(std::get<Json>(patch("patch-favourites-set", {{"keys", full_list}}))["keys"].size(), 5000u);
  EXPECT_EQ(std::get<Json>(patch("patch-favourites", {}))["keys"], full_list);
  ASSERT_EQ(std::get<Json>(patch("patch-favourites-set", {{"keys", {"b", "a"}}}))["keys"].size(), 2u);
  // Delete ignores case; a second delete finds nothing.
  EXPECT_EQ(std::get<Json>(patch("patch-delete", {{"name", "LEAD 2"}})), (Json{{"deleted", "LEAD 2"}}));
  EXPECT_EQ(error_of(patch("patch-delete", {{"name", "Lead 2"}})), "there is no user patch named `Lead 2`");
  // A patch file that is a FIFO or too large is reported, never waited on.
  ::mkfifo((folder + "/pipe.tmpatch.json").c_str(), 0600);
  test::write_file(folder + "/huge.tmpatch.json", "");
  ::truncate((folder + "/huge.tmpatch.json").c_str(), 262145);
  list = std::get<Json>(patch("patch-list", {}));
  std::vector<std::string> errors;
  for (const Json& s : list["skipped"]) errors.push_back(s["error"]);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "is 262145 bytes, more than a patch file ever is (262144)"), errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "cannot be read: not a regular file"), errors.end());
}

// A patch file nested deeper than the plug-in's readers take is refused, not walked: the reply
// that carried it, or its export, would run the socket's thread out of stack.
TEST(PatchStore, AFileNestedTooDeeplyIsRefusedAndTheRestListed) {
  TempHome home;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
  const auto nested = [](const std::string& name, int levels) {
    // The document and its tone object are two of the levels.
    Json doc = patch_doc(name);
    doc["tone"]["x"] = "@";
    std::string text = doc.dump();
    text.replace(text.find("\"@\""), 3, std::string(levels - 2, '[') + std::string(levels - 2, ']'));
    return text;
  };
  test::write_file(folder + "/deep.tmpatch.json", nested("deep", 129));
  test::write_file(folder + "/fits.tmpatch.json", nested("fits", 128));
  test::write_file(folder + "/huge.tmpatch.json", nested("huge", 100000));
  const Json list = std::get<Json>(patch("patch-list", {}));
  ASSERT_EQ(list["patches"].size(), 1u);
  EXPECT_EQ(list["patches"][0]["name"], "fits");
  for (const Json& s : list["skipped"]) EXPECT_EQ(s["error"], "is not valid JSON: it nests deeper than 128 levels");
  EXPECT_EQ(list["skipped"].size(), 2u);
  EXPECT_EQ(error_of(patch("patch-export", {{"name", "huge"}})),
            "`huge` is not valid JSON: it nests deeper than 128 levels");
  EXPECT_EQ(error_of(patch("patch-read", {{"name", "fits"}})), "");
}

// The store takes no lock: another host may save or remove a patch while this one renames it,
// between the rename's write of the new patch and its removal of the old. Only the file read goes.
TEST(PatchStore, ARenameRemovesOnlyTheFileItRead) {
#if !defined(VESK_TEST_WRAPS_RENAME)
  GTEST_SKIP() << "needs the linker's --wrap";
#endif
  for (const bool saved_again : {true, false}) {
    TempHome home;
    const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
    const auto exists = [&](const std::string& name) {
      return std::filesystem::exists(folder + "/" + name + ".tmpatch.json");
    };
    ASSERT_EQ(error_of(patch("patch-write", {{"doc", patch_doc("Pad")}})), "");
    test::write_file(folder + "/pad.tmpatch.json", patch_doc("pad").dump(2));  // another patch, copied in by hand
    g_after_rename = [&] {
      if (!saved_again) {
        std::filesystem::remove(folder + "/Pad.tmpatch.json");
        return;
      }
      Json edited = patch_doc("Pad");
      edited["tone"]["pad"] = "edits";
      ASSERT_EQ(error_of(patch("patch-write", {{"doc", edited}, {"overwrite", true}})), "");
    };
    EXPECT_EQ(error_of(patch("patch-rename", {{"from", "Pad"}, {"to", "Lead"}})),
              saved_again ? "cannot delete: `Pad` was saved again meanwhile, so both patches are kept"
                          : "there is no user patch named `Pad`");
    g_after_rename = nullptr;
    EXPECT_TRUE(exists("Lead"));
    EXPECT_TRUE(exists("pad")) << "the rename took away a patch it never read";
    EXPECT_EQ(exists("Pad"), saved_again);
    if (saved_again) {
      EXPECT_EQ(std::get<Json>(patch("patch-read", {{"name", "Pad"}}))["tone"]["pad"], "edits");
    }
  }
}

// A case-sensitive folder can hold two patches whose names differ only in case (copied in by hand):
// each name then reaches its own file, whichever of the two the folder lists first.
TEST(PatchStore, TwoPatchesDifferingOnlyInCaseAreEachTakenByTheirOwnName) {
  for (const auto& [mine, other] : {std::pair<std::string, std::string>{"Keys", "KEYS"}, {"KEYS", "Keys"}}) {
    TempHome home;
    const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
    // By hand: the store refuses a new name that differs only in case from a saved one.
    const auto put = [&](const std::string& name) {
      test::write_file(folder + "/" + name + ".tmpatch.json", patch_doc(name).dump(2));
    };
    const auto file_name = [&](const std::string& name) -> std::string {
      const auto text = test::read_file(folder + "/" + name + ".tmpatch.json");
      return text ? Json::parse(*text)["name"].get<std::string>() : "(none)";
    };
    put(mine);
    put(other);

    ASSERT_EQ(error_of(patch("patch-delete", {{"name", mine}})), "");
    EXPECT_EQ(file_name(mine), "(none)");
    EXPECT_EQ(file_name(other), other);

    put(mine);
    Json changed = patch_doc(mine);
    changed["tone"]["pad"] = "new";
    ASSERT_EQ(error_of(patch("patch-write", {{"doc", changed}, {"overwrite", true}})), "");
    EXPECT_EQ(Json::parse(*test::read_file(folder + "/" + mine + ".tmpatch.json"))["tone"]["pad"], "new");
    EXPECT_FALSE(Json::parse(*test::read_file(folder + "/" + other + ".tmpatch.json"))["tone"].contains("pad"));

    ASSERT_EQ(error_of(patch("patch-rename", {{"from", mine}, {"to", "Solo"}})), "");
    EXPECT_EQ(file_name(mine), "(none)");
    EXPECT_EQ(file_name("Solo"), "Solo");
    EXPECT_EQ(file_name(other), other);

    // In case only: to a spelling of its own, or onto the other patch's, which it would replace.
    put(mine);
    EXPECT_EQ(error_of(patch("patch-rename", {{"from", mine}, {"to", other}})),
              "exists: a patch named `" + other + "` is already saved");
    EXPECT_EQ(file_name(mine), mine);
    ASSERT_EQ(error_of(patch("patch-rename", {{"from", mine}, {"to", "keys"}})), "");
    EXPECT_EQ(file_name(mine), "(none)");
    EXPECT_EQ(file_name("keys"), "keys");
    EXPECT_EQ(file_name(other), other);
  }
}

// An overwrite under a name in other capitals keeps the file's spelling; the patch it leaves is read,
// exported and renamed by the name the list shows. A file the list does not count (its name no UTF-8)
// is never taken for a patch of a similar name.
TEST(PatchStore, APatchOverwrittenInOtherCapitalsIsReachedByTheNameTheListShows) {
  TempHome home;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
  ASSERT_EQ(error_of(patch("patch-write", {{"doc", patch_doc("Bass")}})), "");
  EXPECT_EQ(std::get<Json>(patch("patch-write", {{"doc", patch_doc("BASS")}, {"overwrite", true}})),
            (Json{{"name", "BASS"}, {"file", "Bass.tmpatch.json"}}));
  const Json list = std::get<Json>(patch("patch-list", {}));
  ASSERT_EQ(list["patches"].size(), 1u);
  EXPECT_EQ(list["patches"][0]["name"], "BASS");
  EXPECT_EQ(std::get<Json>(patch("patch-read", {{"name", "BASS"}}))["name"], "BASS");
  EXPECT_EQ(Json::parse(*test::read_file(std::get<Json>(patch("patch-export", {{"name", "BASS"}}))["path"]))["name"], "BASS");
  EXPECT_EQ(std::get<Json>(patch("patch-rename", {{"from", "BASS"}, {"to", "Low"}})), (Json{{"name", "Low"}}));
  EXPECT_TRUE(std::filesystem::exists(folder + "/Low.tmpatch.json"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/Bass.tmpatch.json"));

  test::write_file(folder + "/Caf\xE9.tmpatch.json", "{\"kept\": 1}");
  EXPECT_EQ(std::get<Json>(patch("patch-write", {{"doc", patch_doc("Caf\uFFFD")}})),
            (Json{{"name", "Caf\uFFFD"}, {"file", "Caf\uFFFD.tmpatch.json"}}));
  EXPECT_EQ(*test::read_file(folder + "/Caf\xE9.tmpatch.json"), "{\"kept\": 1}");
  EXPECT_EQ(std::get<Json>(patch("patch-read", {{"name", "Caf\uFFFD"}}))["name"], "Caf\uFFFD");
  EXPECT_EQ(error_of(patch("patch-delete", {{"name", "Caf\u00E9"}})), "there is no user patch named `Caf\u00E9`");
}

// A favourites file the reader does not take lists no favourites, yet may hold the user's: the next set
// keeps it, whole, beside the new file. A good file is simply replaced.
TEST(PatchStore, AFavouritesFileNotTakenIsKeptBesideWhenASetReplacesIt) {
  for (const auto& [text, kept] : std::vector<std::pair<std::string, bool>>{
           {R"({"keys":["a","b"],"version":1})", false},
           {R"({"keys":["a","b"],"vers)", true},
           {R"({"keys":"a","version":1})", true},
           {R"(["a","b"])", true},
       }) {
    TempHome home;
    const std::string folder = home / "data/Tonmarra/tonmarra-vesk58";
    test::write_file(folder + "/favourites.json", text);
    const Json listed = std::get<Json>(patch("patch-favourites", {}))["keys"];
    EXPECT_EQ(listed, (kept ? Json::array() : Json{"a", "b"})) << text;
    EXPECT_EQ(std::get<Json>(patch("patch-favourites-set", {{"keys", {"c"}}})), (Json{{"keys", {"c"}}}));
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().starts_with("favourites.refused-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), kept ? 1u : 0u) << text;
    if (kept) {
      EXPECT_EQ(test::read_file(aside[0]), text);
    }
    EXPECT_EQ(std::get<Json>(patch("patch-favourites", {})), (Json{{"keys", {"c"}}}));
  }
}

// A number past a double's range is a file the reader cannot take: that file is skipped with why, and
// the listing and every other patch stay as they were.
TEST(PatchStore, AFileWithANumberPastADoubleIsSkippedAndTheRestListed) {
  TempHome home;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
  ASSERT_EQ(error_of(patch("patch-write", {{"doc", patch_doc("Kept")}})), "");
  test::write_file(folder + "/huge.tmpatch.json", R"({"format":"tonmarra-patch","version":1,"name":"h","product":"tonmarra-vesk58","tone":{"x":1e999}})");
  const Json list = std::get<Json>(patch("patch-list", {}));
  ASSERT_EQ(list["patches"].size(), 1u);
  EXPECT_EQ(list["patches"][0]["name"], "Kept");
  ASSERT_EQ(list["skipped"].size(), 1u);
  EXPECT_EQ(list["skipped"][0]["file"], "huge.tmpatch.json");
  EXPECT_EQ(list["skipped"][0]["error"].get<std::string>().rfind("is not valid JSON: ", 0), 0u) << list["skipped"][0];
  EXPECT_EQ(error_of(patch("patch-read", {{"name", "huge"}})).rfind("`huge` is not valid JSON: ", 0), 0u);
}

TEST(PatchStore, ListingTakesUtf8NamesAndReadsFilesAsUtf8Text) {
  TempHome home;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58/patches";
  const std::string valid = patch_doc("Replacement").dump();
  // A name holding an encoded U+FFFD is UTF-8 and takes part; a name with a stray byte does not.
  test::write_file(folder + "/a\xEF\xBF\xBD.tmpatch.json", valid);
  test::write_file(folder + "/b\xFF.tmpatch.json", valid);
  test::write_file(folder + "/bytes.tmpatch.json", R"({"format":"tonmarra-patch","version":1,"name":")" "\xFF" R"(","product":"tonmarra-vesk58","tone":{}})");
  const Json list = std::get<Json>(patch("patch-list", {}));
  ASSERT_EQ(list["patches"].size(), 1u);
  EXPECT_EQ(list["patches"][0]["name"], "Replacement");
  ASSERT_EQ(list["skipped"].size(), 1u);
  EXPECT_EQ(list["skipped"][0]["file"], "bytes.tmpatch.json");
  EXPECT_EQ(list["skipped"][0]["error"].get<std::string>().rfind("cannot be read as text: ", 0), 0u) << list["skipped"][0];
}

}  // namespace
}  // namespace vesk::host::files
