// The voice's material library, material requests and request thread, against a HOME of the
// test's own with a Materials folder and a sample library root.

#include "engine/voices/vesk58/material_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "alloc_counter.h"
#include "audio_fixtures.h"
#include "eventually.h"
#include "material_home.h"
#include "engine/voices/vesk58/material_registry.h"
#include "engine/voices/vesk58/material_requests.h"
#include "engine/voices/vesk58/material_thread.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"

namespace vesk::engine::vesk58 {
namespace {

namespace fs = std::filesystem;

using Home = testing::MaterialHome;
Home& home() { return testing::material_home(); }

test::Bytes tone(double hz, double seconds = 0.25) { return test::wav16(test::sine_wave(hz, seconds, 48000), 1, 48000); }

// The folders and what they allow, as the process's first test finds them.
void folders_come_from_home_and_last_json() {
  Home& h = home();
  const std::vector<fs::path> folders = material_folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], h.library);
  EXPECT_EQ(folders[1], h.materials);
  EXPECT_TRUE(material_path_allowed(h.materials / "x.wav"));
  EXPECT_FALSE(material_path_allowed(h.outside / "x.wav"));
  EXPECT_FALSE(material_path_allowed(h.materials / "../../../../../Elsewhere/x.wav"));
  EXPECT_FALSE(material_path_allowed("relative.wav"));
}

TEST(MaterialLibrary, FoldersComeFromHomeAndLastJson) { folders_come_from_home_and_last_json(); }

TEST(MaterialLibrary, TargetsTakeTheirKindsOfFile) {
  Home& h = home();
  test::write_bytes(h.materials / "kit.sfz", {'<', 'r', '>'});
  const std::string sfz = (h.materials / "kit.sfz").string(), folder = h.materials.string(),
                    wav = (h.materials / "a.wav").string();
  // Positions: 0 Off, 1 Analogue, 2 Wavetable, 3 Harmonic, 4 Modal, 5 Sample.
  const ControlValues c{{"a_s1_engine", 2}, {"a_s2_engine", 5}, {"a_s3_engine", 4}, {"b_s1_engine", 3}, {"b_s2_engine", 1}};
  using K = MaterialLoadKind::Kind;
  struct Case {
    const char* target;
    std::string path;
    std::variant<K, std::string> want;
    bool spectrum_b = false, wavetable = false;
  } cases[] = {
      {"a.s1", sfz, "wrong-kind (-32020): a.s1 is on Wavetable, which reads a Table: an SFZ is a Zone set (a Sample source reads it)"},
      {"a.s1", folder, K::TableFromFolder, false, true},
      {"a.s1", wav, K::TableFromFile, false, true},
      {"a.s2", sfz, K::ZoneSet},
      {"a.s2", folder, K::ZoneSet},
      {"a.s2", wav, K::Recording},
      {"a.s3", wav, "wrong-kind (-32020): a.s3 is on Modal, which reads no Material"},
      {"b.s1", wav, "wrong-kind (-32020): b.s1 is on Harmonic, which reads a spectrum, not a Material: give its spectrum B a file"},
      {"b.s2", wav, "wrong-kind (-32020): b.s2 is on Analogue, which reads no Material"},
      {"a.noi", folder, "wrong-kind (-32020): Noise reads one Recording: drop one audio file"},
      {"b.noi", sfz, "wrong-kind (-32020): Layer B Noise reads one Recording: drop one audio file"},
      {"conv1", wav, K::Recording},
      {"a.hm1.b", folder, "wrong-kind (-32020): a spectrum B reads one Table: drop one audio file"},
      {"b.hm3.b", wav, K::TableFromFile, true, false},
      {"b.s3", wav, "b.s3 reads no Material (a.s1 to b.s3, a spectrum B such as a.hm1.b, a.noi, b.noi or conv1)"},
      {"zz", wav, "zz reads no Material (a.s1 to b.s3, a spectrum B such as a.hm1.b, a.noi, b.noi or conv1)"},
  };
  for (const Case& k : cases) {
    const auto got = material_target_check(c, k.target, k.path);
    if (const auto* text = std::get_if<std::string>(&k.want)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << k.target << " " << k.path;
      EXPECT_EQ(std::get<std::string>(got), *text);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<MaterialLoadKind>(got)) << k.target << ": " << std::get<std::string>(got);
    const MaterialLoadKind& kind = std::get<MaterialLoadKind>(got);
    EXPECT_EQ(kind.kind, std::get<K>(k.want)) << k.target << " " << k.path;
    EXPECT_EQ(kind.spectrum_b, k.spectrum_b) << k.target;
    EXPECT_EQ(kind.wavetable, k.wavetable) << k.target;
  }
}

void picks_load_register_and_stay_inside_allowed_folders() {
  Home& h = home();
  test::write_bytes(h.materials / "Lead A3.wav", tone(220));
  const ControlValues c{{"a_s1_engine", 5}};
  const std::uint64_t before = material_generation();
  auto picked = material_pick(c, "a.s1", (h.materials / "Lead A3.wav").string());
  ASSERT_TRUE(std::holds_alternative<PickedMaterial>(picked)) << std::get<std::string>(picked);
  const PickedMaterial& p = std::get<PickedMaterial>(picked);
  EXPECT_EQ(material_generation(), before + 1);
  EXPECT_EQ(p.record.id, "m" + helvix::hex_lower(p.material->hash).substr(0, 12));
  EXPECT_EQ(p.record.kind, "recording");
  EXPECT_EQ(p.record.hash, helvix::material_id_text(p.material->hash));
  EXPECT_EQ(p.record.name, "Lead A3");
  // Registered with its analysis: the voices find it by content id.
  const helvix::MaterialHandle registered = material_registry_get(p.material->hash);
  ASSERT_TRUE(registered && registered->analysis);
  EXPECT_NEAR(*registered->analysis->pitch_hz, 220.0f, 1.0f);
  EXPECT_EQ(material_registry().path(p.material->hash), std::optional<std::string>((h.materials / "Lead A3.wav").string()));

  // A noise pick loads and advances the generation but registers nothing.
  test::write_bytes(h.materials / "noise.wav", tone(1234));
  auto noise = material_pick(c, "a.noi", (h.materials / "noise.wav").string());
  ASSERT_TRUE(std::holds_alternative<PickedMaterial>(noise));
  EXPECT_EQ(material_generation(), before + 2);
  EXPECT_EQ(material_registry_get(std::get<PickedMaterial>(noise).material->hash), nullptr);

  // A path the user never picked from, outside the library, is not read; once its folder is allowed it is.
  // The folder allowed is a new one of each run's own, not Elsewhere: an allowed folder stays allowed
  // for the rest of the process, where the other tests of a whole program's run (and this one's next
  // run) find their folders outside.
  static int runs = 0;
  const fs::path granted = h.outside.parent_path() / ("Picked " + std::to_string(++runs));
  fs::create_directories(granted);
  test::write_bytes(granted / "far.wav", tone(300));
  const std::string far = (granted / "far.wav").string();
  auto refused = material_pick(c, "a.s1", far);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "not-found (-32023): " + far + " is neither in a folder the user picked nor in the Materials folder");
  material_allow_root(granted);
  EXPECT_TRUE(std::holds_alternative<PickedMaterial>(material_pick(c, "a.s1", far)));
  EXPECT_EQ(std::get<std::string>(material_pick(c, "a.s1", (h.materials / "none.wav").string())),
            "unreadable: " + (h.materials / "none.wav").string() + ": No such file or directory");
}

TEST(MaterialLibrary, PicksLoadRegisterAndStayInsideAllowedFolders) { picks_load_register_and_stay_inside_allowed_folders(); }

// A whole program's run takes its tests in any order (shuffled, or one test after another in one
// process): the folders test after the pick test still finds Elsewhere outside.
TEST(MaterialLibrary, TheFoldersAreAsBeforeAfterAPick) {
  picks_load_register_and_stay_inside_allowed_folders();
  folders_come_from_home_and_last_json();
}

TEST(MaterialLibrary, TablesAnalyseTheirFirstCycle) {
  std::vector<float> saw(2048);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<float>(2.0 * i / 2048.0 - 1.0);
  // A second frame, a full-scale fifth harmonic, is not what the analysis reads.
  std::vector<float> two = saw;
  for (std::size_t i = 0; i < 2048; ++i) two.push_back(static_cast<float>(std::sin(2.0 * M_PI * 5.0 * i / 2048.0)));
  for (const auto& [frames, level] : {std::pair{1u, saw}, std::pair{2u, two}}) {
    SCOPED_TRACE(frames);
    helvix::Table t;
    t.frames = frames;
    t.levels = {level};
    helvix::Material m;
    m.payload = t;
    const helvix::MaterialAnalysis a = material_analyse(m);
    EXPECT_EQ(a.pitch_hz, std::optional<float>(23.4375f));
    ASSERT_GE(a.partials.size(), 8u);
    EXPECT_NEAR(a.partials[0].freq_hz, 23.4375f, 0.5f);
    EXPECT_NEAR(a.partials[1].amplitude / a.partials[0].amplitude, 0.5f, 0.05f);  // a saw's harmonics fall as 1/k
    EXPECT_NEAR(a.partials[4].amplitude / a.partials[0].amplitude, 0.2f, 0.05f);
  }
  helvix::Material empty_set;
  empty_set.payload = helvix::ZoneSet{};
  const helvix::MaterialAnalysis e = material_analyse(empty_set);
  EXPECT_TRUE(e.partials.empty() && e.spectra.empty() && !e.pitch_hz);
  for (float v : e.vector) EXPECT_EQ(v, 0.0f);
}

TEST(MaterialRequests, LoadLocateOrMissAndReportStatus) {
  Home& h = home();
  // A: already cached (picked earlier in this process or now).
  test::write_bytes(h.materials / "cached.wav", tone(500));
  auto a = material_load({MaterialLoadKind::Kind::Recording}, h.materials / "cached.wav");
  ASSERT_TRUE(a);
  // B: a recording whose file moved from Elsewhere into the library, under a new name.
  test::write_bytes(h.outside / "moved/orig.wav", tone(610));
  const helvix::MaterialHash b_hash =
      helvix::file_content_hash(h.outside / "moved/orig.wav", helvix::default_material_limits(), helvix::no_progress()).value();
  fs::create_directories(h.library / "sub");
  fs::rename(h.outside / "moved/orig.wav", h.library / "sub/orig.wav");
  // C: a zone set whose folder is gone. D: a file whose audio changed. E: an id that is no id.
  test::write_bytes(h.materials / "changed.wav", tone(700));
  const auto rec = [](const std::string& hash, const std::string& name, const std::string& kind, const std::string& path,
                      const std::string& id) {
    return nlohmann::json{{"id", id}, {"hash", hash}, {"name", name}, {"kind", kind}, {"path", path}};
  };
  const std::string bogus = helvix::material_id_text(helvix::MaterialHash{7});
  const nlohmann::json sound = {
      {"materials",
       {rec(helvix::material_id_text((*a)->hash), "cached", "recording", (h.materials / "cached.wav").string(), "ma"),
        rec(helvix::material_id_text(b_hash), "orig.wav", "recording", (h.outside / "moved/orig.wav").string(), "mb"),
        rec(helvix::material_id_text(helvix::MaterialHash{1}), "Kit", "zoneset", (h.outside / "gone").string(), "mc"),
        rec(bogus, "changed.wav", "recording", (h.materials / "changed.wav").string(), "md"),
        rec("sha256:nothex", "bad", "recording", "", "me")}}};
  const std::uint64_t before = material_generation();
  vesk58_material_request(sound);
  EXPECT_EQ(material_generation(), before + 1);  // only the located one advanced it
  const nlohmann::json status = nlohmann::json::parse(material_status(sound));
  ASSERT_EQ(status.size(), 5u);
  EXPECT_EQ(status[0], (nlohmann::json{{"id", "ma"}, {"kind", "recording"}, {"name", "cached"}, {"state", "loaded"}}));
  EXPECT_EQ(status[1]["state"], "located");
  EXPECT_EQ(status[1]["path"], (h.library / "sub/orig.wav").string());
  EXPECT_EQ(status[2]["state"], "missing");
  EXPECT_EQ(status[2]["why"], "\"Kit\" is missing: it is not at " + (h.outside / "gone").string() +
                                  ", and Locate did not find it in the library folder");
  EXPECT_EQ(status[3]["state"], "missing");  // the file there holds other audio
  EXPECT_EQ(status[4], (nlohmann::json{{"id", "me"}, {"kind", "recording"}, {"name", "bad"}, {"state", "missing"}}));
  EXPECT_NE(material_registry_get(b_hash), nullptr);

  // A missing material is not retried, even once its file appears.
  const std::uint64_t again = material_generation();
  vesk58_material_request(sound);
  EXPECT_EQ(material_generation(), again);
  const nlohmann::json later = nlohmann::json::parse(material_status(sound));
  EXPECT_EQ(later[3]["state"], "missing");
  // A material cached since keeps the status its request found it with, and where it was found.
  EXPECT_EQ(later[1]["state"], "located");
  EXPECT_EQ(later[1]["path"], (h.library / "sub/orig.wav").string());
  EXPECT_EQ(material_status(nlohmann::json::object()), "[]");
}

TEST(MaterialRequestThread, SendsWithoutWaitingAndKeepsOrder) {
  std::vector<std::string> seen;
  std::mutex seen_lock;
  std::latch first_started(1), go_on(1);
  std::atomic<int> handled{0};
  auto sender = std::make_unique<MaterialRequestSender>([&](const nlohmann::json& doc) {
    {
      std::lock_guard g(seen_lock);
      seen.push_back(doc["name"].get<std::string>());
    }
    if (handled.fetch_add(1) == 0) {
      first_started.count_down();
      go_on.wait();
    }
  });
  ASSERT_TRUE(sender->running());
  SharedSound one = std::make_shared<const nlohmann::json>(nlohmann::json{{"name", "one"}});
  SharedSound two = std::make_shared<const nlohmann::json>(nlohmann::json{{"name", "two"}});
  SharedSound three = std::make_shared<const nlohmann::json>(nlohmann::json{{"name", "three"}});
  {
    vesk::test::AllocationScope scope;
    EXPECT_EQ(sender->try_send(one), MaterialRequestSender::Sent::Sent);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(scope.count(), 0u);
  }
  first_started.wait();
  EXPECT_EQ(sender->try_send(two), MaterialRequestSender::Sent::Sent);     // the one waiting place
  EXPECT_EQ(sender->try_send(three), MaterialRequestSender::Sent::Full);   // stays with the sender
  EXPECT_NE(three, nullptr);
  go_on.count_down();
  while (sender->try_send(three) == MaterialRequestSender::Sent::Full) std::this_thread::yield();
  sender.reset();  // the thread ends once what waits is handled
  for (int i = 0; i < 2000 && handled.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard g(seen_lock);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(MaterialRequestThread, DroppingTheSenderEndsItsThreadWithoutWaitingForIt) {
  // The count is the process's: the sender of the test before may still have its thread ending.
  ASSERT_TRUE(test::eventually([] { return material_threads_running() == 0; }));
  const std::size_t before = 0;
  {
    MaterialRequestSender sender([](const nlohmann::json&) {});
    ASSERT_TRUE(sender.running());
    EXPECT_EQ(material_threads_running(), before + 1);
  }
  EXPECT_TRUE(test::eventually([&] { return material_threads_running() == before; }));

  // Dropped while a request runs (a long decode, a load waiting on the loader): the drop returns
  // at once, and the request and a document still waiting are handled on the thread, which then
  // ends. The handler's state is shared with the thread, which outlives the sender.
  auto handled = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::latch>(1);
  auto go_on = std::make_shared<std::latch>(1);
  auto busy = std::make_unique<MaterialRequestSender>([handled, started, go_on](const nlohmann::json&) {
    if (handled->fetch_add(1) == 0) {
      started->count_down();
      go_on->wait();
    }
  });
  SharedSound first = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  SharedSound second = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  ASSERT_EQ(busy->try_send(first), MaterialRequestSender::Sent::Sent);
  started->wait();
  ASSERT_EQ(busy->try_send(second), MaterialRequestSender::Sent::Sent);
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    busy.reset();
    dropped.store(true);
  });
  const bool dropped_first = test::eventually([&] { return dropped.load(); });
  go_on->count_down();  // the request ends either way, so a drop that waits cannot hang the test
  dropper.join();
  EXPECT_TRUE(dropped_first) << "the drop waited for the request the thread ran";
  EXPECT_TRUE(test::eventually([&] { return handled->load() == 2 && material_threads_running() == before; }))
      << handled->load() << " handled";
}

TEST(MaterialRequestThread, AHandlerThatDropsItsSenderLetsTheThreadEnd) {
  const std::size_t before = material_threads_running();
  std::unique_ptr<MaterialRequestSender> own;
  std::latch dropped(1);
  own = std::make_unique<MaterialRequestSender>([&](const nlohmann::json&) {
    own.reset();  // the drop runs on the thread itself
    dropped.count_down();
  });
  SharedSound doc = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  ASSERT_EQ(own->try_send(doc), MaterialRequestSender::Sent::Sent);
  dropped.wait();
  for (int i = 0; i < 2000 && material_threads_running() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(material_threads_running(), before);
}

}  // namespace
}  // namespace vesk::engine::vesk58
