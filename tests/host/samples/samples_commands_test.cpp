// The samples methods of one instance: the state view, search, tags, kits, the bank, and the
// scans that pick, reopen and rescan folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/files/folder_grants.h"
#include "host/samples/samples_commands.h"
#include "eventually.h"
#include "samples_events.h"
#include "host/samples/sample_library.h"
#include "test_plugin.h"
#include "user_files_support.h"

extern char** environ;  // the environment a second run of this program is given

namespace vesk::host::samples {
namespace {

using Json = nlohmann::json;
using test::TempDir;

using Events = testing::SampleEvents;

struct Samples : ::testing::Test {
  TempDir store;
  TempDir root;
  std::shared_ptr<InstanceSamples> s = std::make_shared<InstanceSamples>(store.path());
  Events events;
  // A scan runs to its end on its own thread: none outlives the folders and events it writes to.
  ~Samples() override {
    if (s) s->scans_wait();
  }

  void SetUp() override {
    test::write_file(root / "Drums/kick.wav", test::wav_tone(48000, 1, 0.1, 60));
    test::write_file(root / "Drums/snare.wav", test::wav_tone(44100, 2, 0.2, 200));
    test::write_file(root / "Loops/groove.wav", test::wav_tone(44100, 2, 1.0, 100));
    test::write_file(root / "Drums/broken.wav", "RIFF....WAVE");
    test::write_file(root / "song.mp3", "x");
  }
  void open() {
    s->pick_done(std::vector<std::string>{root.path()}, events.publish());
    s->scans_wait();
  }
  Json ok(const InstanceSamples::Outcome& out) {
    EXPECT_TRUE(std::holds_alternative<Json>(out)) << (std::holds_alternative<protocol::HostError>(out) ? std::get<protocol::HostError>(out).message : "");
    return std::holds_alternative<Json>(out) ? std::get<Json>(out) : Json();
  }
  std::string error(const InstanceSamples::Outcome& out) {
    return std::holds_alternative<protocol::HostError>(out) ? std::get<protocol::HostError>(out).message : "";
  }
  std::string id(const std::string& rel) { return fnv1a_hex(rel); }
  // The library file holds `each` tags on the kick and `each` kits, no two with one id.
  void expect_tags_and_kits_saved(int each) {
    const SampleLibrary saved = library_open(root.path(), store.path());
    std::set<std::string> kit_ids;
    for (const Kit& k : saved.kits) kit_ids.insert(k.id);
    EXPECT_EQ(saved.kits.size(), static_cast<std::size_t>(each));
    EXPECT_EQ(kit_ids.size(), saved.kits.size());
    const auto tags = saved.tags.find(id("Drums/kick.wav"));
    EXPECT_EQ(tags != saved.tags.end() ? tags->second.size() : 0u, static_cast<std::size_t>(each));
  }
};

TEST_F(Samples, NothingOpenAnswersTheClosedState) {
  EXPECT_EQ(s->state(), (Json{{"open", false}, {"bank", 0}}));
  EXPECT_EQ(error(s->search({})), "no samples folder is open");
  EXPECT_EQ(error(s->slot({{"slot", 1}, {"sample", "x"}})), "no samples folder is open");
  EXPECT_EQ(ok(s->slot({{"slot", 1}})), (Json{{"bank", 1}}));  // an empty slot needs no folder
  EXPECT_EQ(ok(s->rescan(events.publish())), (Json{{"scanning", true}}));
  s->scans_wait();
  EXPECT_TRUE(events.taken().empty());  // a rescan with nothing open ends without an event
  EXPECT_FALSE(s->open_last(events.publish()));
  s->pick_done(std::nullopt, events.publish());
  EXPECT_EQ(events.taken().back(), (Json{{"cancelled", true}}));
}

TEST_F(Samples, APickScansTheFolderAndReopensIt) {
  std::vector<std::string> granted;  // the folders other areas are told the user chose
  files::folder_grant_hook_install([&](const std::string& folder) { granted.push_back(folder); });
  open();
  const auto bodies = events.taken();
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], (Json{{"scanning", true}, {"folder", root.path()}}));
  const Json& result = bodies.back();
  EXPECT_EQ(result["scan"], (Json{{"found", 4}, {"added", 4}, {"changed", 0}, {"removed", 0}, {"truncated", false}}));
  EXPECT_EQ(result["count"], 4);
  EXPECT_EQ(result["unsupported"], 1);
  EXPECT_EQ(result["name"], root.path().substr(root.path().find_last_of('/') + 1));
  EXPECT_EQ(bodies[bodies.size() - 2]["phase"], "reading");
  EXPECT_EQ(Json::parse(*test::read_file(store / "last.json")), (Json{{"root", root.path()}}));
  // Another instance reopens the folder and rescans it.
  auto other = std::make_shared<InstanceSamples>(store.path());
  Events more;
  EXPECT_TRUE(other->open_last(more.publish()));
  other->scans_wait();
  EXPECT_EQ(more.taken().back()["scan"]["added"], 0);
  EXPECT_EQ(other->state()["count"], 4);
  files::folder_grant_hook_install({});
  EXPECT_EQ(granted, (std::vector<std::string>{root.path(), root.path()}));  // the pick, then the reopening
}

TEST_F(Samples, SearchTagAndKits) {
  open();
  Json found = ok(s->search({{"q", "drums"}, {"limit", 500}}));
  EXPECT_EQ(found["total"], 3);
  EXPECT_EQ(found["rows"].size(), 3u);
  const Json kick = ok(s->search({{"q", "kick"}}))["rows"][0];
  EXPECT_EQ(kick["name"], "kick");
  EXPECT_EQ(kick["folder"], "Drums");
  EXPECT_EQ(kick["tags"], (Json{"drums", "kick"}));
  EXPECT_EQ(ok(s->search({{"offset", 10}})), (Json{{"total", 4}, {"offset", 10}, {"rows", Json::array()}}));
  EXPECT_EQ(ok(s->search({{"limit", 1}}))["rows"].size(), 1u);
  // Only the string ids are tagged; the tag is saved with the library.
  const Json tagged = ok(s->tag({{"tag", "#Favourite"}, {"ids", {5, id("Drums/kick.wav"), id("Loops/groove.wav")}}}));
  EXPECT_EQ(tagged["changed"], 2);
  EXPECT_EQ(tagged["rows"].size(), 2u);
  EXPECT_EQ(tagged["rows"][0]["own"], (Json{"favourite"}));
  EXPECT_EQ(error(s->tag({{"tag", 3}})), "tag: expected a string");
  EXPECT_EQ(ok(s->search({{"q", "#fav"}}))["total"], 2);
  EXPECT_EQ(ok(s->tag({{"tag", "favourite"}, {"id", id("Loops/groove.wav")}, {"on", false}}))["changed"], 1);
  // Kits.
  const Json created = ok(s->kit({{"op", "create"}, {"name", "Live"}, {"slots", 3}}));
  const std::string k = created["id"];
  EXPECT_EQ(k, "k1");
  ok(s->kit({{"op", "slot"}, {"id", k}, {"slot", 0}, {"sample", id("Drums/kick.wav")}}));
  const Json kits = ok(s->kit({{"op", "slot"}, {"id", k}, {"slot", 2}, {"sample", id("Drums/snare.wav")}}))["kits"];
  EXPECT_EQ(kits[0]["filled"], 2);
  EXPECT_EQ(kits[0]["names"], (Json{"kick", nullptr, "snare"}));
  EXPECT_EQ(error(s->kit({{"op", "slot"}, {"id", k}, {"slot", "one"}})), "slot: expected a slot number");
  EXPECT_EQ(error(s->kit({{"op", "slot"}, {"id", k}, {"slot", 9}})), "the kit, the slot or the sample is not there");
  EXPECT_EQ(error(s->kit({{"op", "explode"}})), "op: unknown kit operation explode");
  EXPECT_EQ(error(s->kit({})), "op: expected create, rename, delete, slot or tag");
  EXPECT_EQ(ok(s->search({{"q", "kit:live"}}))["total"], 2);
  // Kits and tags reach the library file.
  const SampleLibrary saved = library_open(root.path(), store.path());
  ASSERT_EQ(saved.kits.size(), 1u);
  EXPECT_EQ(saved.kits[0].slots[0], id("Drums/kick.wav"));
  EXPECT_EQ(saved.tags.at(id("Drums/kick.wav")), std::set<std::string>{"favourite"});
}

// Two instances with the same folder open: a tag made in one and a kit made in the other both reach
// the library file, whichever saved last.
TEST_F(Samples, TwoInstancesOnOneFolderKeepEachOthersTagsAndKits) {
  open();
  auto other = std::make_shared<InstanceSamples>(store.path());
  Events more;
  other->pick_done(std::vector<std::string>{root.path()}, more.publish());
  other->scans_wait();
  EXPECT_EQ(ok(s->tag({{"tag", "keep"}, {"id", id("Drums/kick.wav")}}))["changed"], 1);
  const Json kits = ok(other->kit({{"op", "create"}, {"name", "Other"}, {"slots", 2}}))["kits"];
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(ok(other->search({{"q", "#keep"}}))["total"], 1);
  EXPECT_EQ(ok(s->kit({{"op", "create"}, {"name", "Mine"}, {"slots", 2}}))["kits"].size(), 2u);
  const SampleLibrary saved = library_open(root.path(), store.path());
  EXPECT_EQ(saved.kits.size(), 2u);
  EXPECT_EQ(saved.tags.at(id("Drums/kick.wav")), std::set<std::string>{"keep"});
}

TEST_F(Samples, TheBankLoadsSlotsKitsAndAuditions) {
  open();
  for (const auto& [rate, expected] : std::vector<std::pair<Json, std::uint32_t>>{
           {Json(4000), 8000}, {Json(500000), 192000}, {Json(-1), 40000}, {Json(44100.5), 40000}, {Json(nullptr), 40000}, {Json(48000), 48000}})
    EXPECT_EQ(rate_param({{"rate", rate}}), expected) << rate;
  EXPECT_EQ(ok(s->slot({{"slot", 0}, {"sample", id("Drums/kick.wav")}, {"rate", 48000}})), (Json{{"bank", 1}}));
  EXPECT_EQ(s->bank().slots()[0]->pcm.size(), 4800u);
  EXPECT_EQ(s->bank().slots()[0]->name, "kick");
  // Hostile slot numbers are refused without touching the bank.
  for (const Json& slot : {Json(1000000000000ull), Json(64), Json(-1), Json(1.5), Json("0")})
    EXPECT_EQ(error(s->slot({{"slot", slot}})), "slot: expected a voice number") << slot;
  EXPECT_EQ(error(s->slot({{"slot", 1}, {"sample", id("Drums/broken.wav")}})), "Drums/broken.wav: the file has no data chunk");
  EXPECT_EQ(s->bank().version(), 1u);
  EXPECT_EQ(ok(s->audition({{"id", id("Drums/snare.wav")}})), (Json{{"ok", true}}));
  EXPECT_EQ(s->bank().audition_version(), 1u);
  EXPECT_EQ(error(s->audition({})), "id: expected a sample id");
  // A kit whose third slot fails to load leaves the bank as it was.
  const std::string k = ok(s->kit({{"op", "create"}, {"slots", 4}}))["id"];
  ok(s->kit({{"op", "slot"}, {"id", k}, {"slot", 0}, {"sample", id("Drums/kick.wav")}}));
  ok(s->kit({{"op", "slot"}, {"id", k}, {"slot", 2}, {"sample", id("Drums/broken.wav")}}));
  EXPECT_EQ(error(s->load_kit({{"id", k}})), "Drums/broken.wav: the file has no data chunk");
  EXPECT_EQ(s->bank().version(), 1u);
  ok(s->kit({{"op", "slot"}, {"id", k}, {"slot", 2}, {"sample", id("Loops/groove.wav")}}));
  EXPECT_EQ(ok(s->load_kit({{"id", k}, {"rate", 44100}})), (Json{{"kit", "Kit 1"}, {"loaded", 2}, {"bank", 2}}));
  EXPECT_EQ(s->bank().slots().size(), 4u);
  EXPECT_EQ(s->bank().slots()[2]->pcm.size(), 44100u);
  EXPECT_EQ(error(s->load_kit({{"id", "k99"}})), "no such kit");
  EXPECT_EQ(error(s->load_kit({})), "id: expected a kit id");
}

// A library file edited by hand may give a kit far more slots than a kit has: loading it decodes
// only the slots the bank keeps, and a failing sample past them does not fail the load.
TEST_F(Samples, AKitOfAFileWithMoreSlotsThanTheBankKeepsLoadsOnlyTheSlotsKept) {
  std::string slots;
  for (int i = 0; i < 200; ++i) slots += std::string(i > 0 ? "," : "") + "\"" + id(i == 150 ? "Drums/broken.wav" : "Drums/kick.wav") + "\"";
  test::write_file(store / (root_key(root.path()) + ".library.json"),
                   R"({"version":1,"root":"r","tags":{},"kits":[{"id":"k1","name":"Big","tags":[],"slots":[)" + slots +
                       R"(]}],"next_kit":2})");
  open();
  ASSERT_EQ(ok(s->state())["kits"].size(), 1u);
  EXPECT_EQ(ok(s->load_kit({{"id", "k1"}})), (Json{{"kit", "Big"}, {"loaded", 64}, {"bank", 1}}));
  EXPECT_EQ(s->bank().slots().size(), 64u);
  // The file keeps all of the kit's slots.
  EXPECT_EQ(library_open(root.path(), store.path()).kits.at(0).slots.size(), 200u);
}

// A host killed between writing a library file's temporary and renaming it leaves the temporary (an
// index's can be 35 MiB); the next holder of the files' lock takes such leftovers away, and only them.
TEST_F(Samples, AKitEditTakesAwayTheTemporariesAKilledWriterOfTheLibraryLeft) {
  open();
  const std::string key = root_key(root.path());
  const std::vector<std::string> left{"." + key + ".index.json.53c35beb70bcfa27.tmp",
                                      "." + key + ".library.json.db45d771c0793f02.tmp"};
  const std::string mine = "." + key + ".index.json.notsixteenhexdig.tmp";  // only looks alike
  for (const std::string& n : left) test::write_file(store / n, "{\"half\":");
  test::write_file(store / mine, "mine");
  ok(s->kit({{"op", "create"}, {"name", "Kit"}}));
  for (const std::string& n : left) EXPECT_FALSE(std::filesystem::exists(store / n)) << n;
  EXPECT_TRUE(std::filesystem::exists(store / mine));
  EXPECT_EQ(library_open(root.path(), store.path()).kits.size(), 1u);
}

TEST_F(Samples, AThousandRescansAtOnceRunAtMostTwoScans) {
  open();
  const std::uint64_t before = s->scans_started();
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 10; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        const Json reply = std::get<Json>(s->rescan(events.publish()));
        if (reply["scanning"] == true) answered.fetch_add(1);
      }
    });
  for (auto& t : callers) t.join();
  s->scans_wait();
  EXPECT_EQ(answered.load(), 1000);
  // Requests made while a scan runs fold into one more: however they interleave, a handful of
  // scans in all, never one thread per request.
  EXPECT_LE(s->scans_started() - before, 20u);
  // The other methods stay answerable while a scan walks.
  EXPECT_EQ(ok(s->search({}))["total"], 4);
}

// Two instances on one folder edited at the same moment from two threads (two editor pages), one
// of them rescanning now and then: every tag made in one and every kit made in the other reaches
// the library file, and no two kits share an id.
TEST_F(Samples, EditsAtTheSameMomentFromTwoInstancesAreAllKept) {
  open();
  auto other = std::make_shared<InstanceSamples>(store.path());
  other->pick_done(std::vector<std::string>{root.path()}, {});
  other->scans_wait();
  constexpr int kEach = 60;
  std::thread tagger([&] {
    for (int n = 0; n < kEach; ++n) {
      (void)s->tag({{"tag", "t" + std::to_string(n)}, {"id", id("Drums/kick.wav")}});
      if (n % 10 == 0) (void)s->rescan({});
    }
  });
  std::thread kitter([&] {
    for (int n = 0; n < kEach; ++n) (void)other->kit({{"op", "create"}, {"name", "K" + std::to_string(n)}});
  });
  tagger.join();
  kitter.join();
  s->scans_wait();
  expect_tags_and_kits_saved(kEach);
}

// The same from two processes (a host that runs each instance in a process of its own): a second
// run of this test program, given this one's folders, makes the kits while this process tags, and
// both reach the library file.
TEST_F(Samples, EditsAtTheSameMomentFromTwoProcessesAreAllKept) {
  constexpr int kEach = 60;
  constexpr const char* kChild = "VESK_SAMPLES_CHILD_FOLDERS";
  if (const char* folders = std::getenv(kChild)) {  // the second run: the store, a line feed, the root
    const std::string both = folders;
    const std::size_t cut = both.find('\n');
    auto other = std::make_shared<InstanceSamples>(both.substr(0, cut));
    other->pick_done(std::vector<std::string>{both.substr(cut + 1)}, {});
    other->scans_wait();
    for (int n = 0; n < kEach; ++n) (void)other->kit({{"op", "create"}, {"name", "K" + std::to_string(n)}});
    return;
  }
  open();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChild) + "=" + store.path() + "\n" + root.path());
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = "/proc/self/exe", filter = "--gtest_filter=Samples.EditsAtTheSameMomentFromTwoProcessesAreAllKept";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  for (int n = 0; n < kEach; ++n) (void)s->tag({{"tag", "t" + std::to_string(n)}, {"id", id("Drums/kick.wav")}});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_tags_and_kits_saved(kEach);
}

// The process's thread count, from the kernel's status of this process.
int threads_now() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A state dropped while its scan runs lets the scan run to its end on its own thread, the folded
// rescan after it: everything is published, and then no thread of it is left.
TEST_F(Samples, ADroppedStateFinishesItsScansOnTheirOwnThread) {
  const int before = threads_now();
  const std::weak_ptr<InstanceSamples> watch = s;
  s->pick_done(std::vector<std::string>{root.path()}, events.publish());
  (void)s->rescan(events.publish());  // folded into a follow-up of the running job
  s.reset();
  ASSERT_TRUE(test::eventually([&] { return watch.expired(); }, std::chrono::seconds(5))) << "the scans never ended";
  // A thread leaves the process's count a moment after it returns, so give the count a while.
  for (int i = 0; i < 200 && threads_now() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_now(), before);
  int results = 0;
  for (const Json& body : events.taken()) results += body.contains("scan") ? 1 : 0;
  EXPECT_GE(results, 1);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(store.path()) / "last.json"));
}

// An instance dropped while its scan waits for the library file (another process of the host edits
// the same library) goes at once: the host's thread never waits for the scan, which ends on its own.
TEST_F(Samples, DroppingTheInstanceNeverWaitsForItsScan) {
  open();  // the library is saved once, so its lock file is there
  SampleLibrary library = library_open(root.path(), store.path());
  const int held = ::open((*library_file_path(library) + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file: the scan's own lock waits for this one
  auto doc = HostDocument::create(host::testing::test_descriptor(), PluginFormat::Vst3, host::testing::test_presets());
  auto state = doc->samples_state([&] { return std::make_shared<InstanceSamples>(store.path()); });
  const std::weak_ptr<InstanceSamples> watch = state;
  state->pick_done(std::vector<std::string>{root.path()}, events.publish());
  state.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the walk is done: the save waits for the lock
  // The other process lets its lock go only once the drop has returned (or after 10 s, so that a
  // drop that waits for the scan fails the test instead of hanging it).
  std::atomic<bool> dropped{false};
  std::thread host([&] {
    doc.reset();
    dropped.store(true);
  });
  const bool dropped_first = test::eventually([&] { return dropped.load(); });
  ::close(held);
  host.join();
  EXPECT_TRUE(dropped_first) << "the instance's drop waited for the scan";
  // The scan ended on its own thread and let the state go.
  EXPECT_TRUE(test::eventually([&] { return watch.expired(); }, std::chrono::seconds(5)));
  // It ran to its end: the library is saved with the folder's samples.
  EXPECT_EQ(library_open(root.path(), store.path()).entries.size(), library.entries.size());
}

// A closed instance's scan, which runs to its end, never names its folder in last.json over a
// folder picked after it: the next session reopens the newest pick.
TEST_F(Samples, TheNewestPickIsTheFolderReopenedWhateverScanEndsLast) {
  TempDir other_root;
  test::write_file(other_root / "hat.wav", test::wav_tone(48000, 1, 0.1, 80));
  // The first pick's scan is held at its save, as a long walk or another process's edit would.
  SampleLibrary first = library_open(root.path(), store.path());
  const int held = ::open((*library_file_path(first) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto closed = std::make_shared<InstanceSamples>(store.path());
  const std::weak_ptr<InstanceSamples> watch = closed;
  closed->pick_done(std::vector<std::string>{root.path()}, [](Json) {});
  closed.reset();
  auto newer = std::make_shared<InstanceSamples>(store.path());
  newer->pick_done(std::vector<std::string>{other_root.path()}, [](Json) {});
  newer->scans_wait();
  ::close(held);
  ASSERT_TRUE(test::eventually([&] { return watch.expired(); })) << "the first scan never ended";
  auto next = std::make_shared<InstanceSamples>(store.path());
  ASSERT_TRUE(next->open_last([](Json) {}));
  next->scans_wait();
  EXPECT_EQ(next->state()["name"], std::filesystem::path(other_root.path()).filename().string());
}

}  // namespace
}  // namespace vesk::host::samples
