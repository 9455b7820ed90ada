// A seeded random probe of the voice's materials: files written, damaged, moved, changed and
// removed in the library folders and elsewhere; picks; Sounds that name materials by content id
// loaded into a voice and handed to the material request thread (started, held, fed, stopped);
// blocks rendered meanwhile; statuses read. After every step the product is compared with a small
// model of the rules: which materials are cached, registered and assigned to the voice, each one's
// status entry to the letter, the generation counter, and that a block allocates nothing.
//
// The probe's own HOME: this program runs nothing else, so the library's folders are its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../../helvix/material/flac_fixture.h"
#include "alloc_counter.h"
#include "audio_fixtures.h"
#include "material_home.h"
#include "engine/voices/vesk58/material_library.h"
#include "engine/voices/vesk58/material_registry.h"
#include "engine/voices/vesk58/material_requests.h"
#include "engine/voices/vesk58/material_thread.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_loader.h"
#include "helvix/material/material_locate.h"
#include "vesk58_fixture.h"

namespace vesk::engine::vesk58 {
namespace {
namespace material_probe {

namespace fs = std::filesystem;
using json = nlohmann::json;
using helvix::MaterialHash;

using Home = testing::MaterialHome;
Home& home() { return testing::material_home(); }

std::string stem_of(const fs::path& p) { return p.stem().string(); }

std::optional<MaterialHash> content_hash(const fs::path& p) {
  auto h = helvix::file_content_hash(p, helvix::default_material_limits(), helvix::no_progress());
  if (!h) return std::nullopt;
  return h.value();
}

// Jobs the loader has been given so far: the id of a job submitted now, less one. The probe job
// asks for the analysis of an id nothing has, which fails at once.
std::uint64_t loader_jobs() {
  helvix::MaterialLoader& loader = material_loader();
  const std::uint64_t id = loader.submit(helvix::job_request::Analyse{MaterialHash{0xEE, 0xEE}});
  (void)loader.wait(id, 10, 0);
  return id;
}

// The content id a file gets as a Table in one of the loader's forms, worked out by a loader and a
// cache of the probe's own, so that the process's cache learns nothing from it.
std::optional<MaterialHash> table_hash(const fs::path& p, const TableForm& form) {
  // The same audio in the same form is the same Table: each is worked out once.
  static std::map<std::tuple<MaterialHash, int, std::uint64_t>, std::optional<MaterialHash>> known;
  const std::optional<MaterialHash> audio = content_hash(p);
  if (!audio) return std::nullopt;
  const auto key = std::make_tuple(*audio, int{form.mode}, form.frames);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  static helvix::MaterialCache* cache = new helvix::MaterialCache(std::uint64_t{1} << 30);
  static helvix::MaterialLoader* loader = new helvix::MaterialLoader(*cache);
  const std::uint64_t id =
      loader->submit(helvix::job_request::Build{helvix::build_kind::TableFromFile{form.mode, form.frames}, {p}, 0});
  const helvix::JobPoll poll = loader->wait(id, 30, 0);
  std::optional<MaterialHash> out;
  if (poll.kind == helvix::JobPoll::Kind::Ready && poll.material) out = poll.material->hash;
  known[key] = out;
  return out;
}

// The request thread's stand-in handler: counts entries, may be held at a gate before the request
// (as a long load would hold it), then runs the voice's material request and records the order.
struct Worker {
  std::mutex lock;
  std::condition_variable cv;
  bool gate_open = true;
  std::vector<int> handled;  // document tags in the order handled
  std::atomic<int> entered{0}, finished{0};

  void handle(const json& doc) {
    entered.fetch_add(1);
    {
      std::unique_lock g(lock);
      cv.wait(g, [&] { return gate_open; });
    }
    vesk58_material_request(doc);
    {
      std::lock_guard g(lock);
      handled.push_back(doc.value("probe_tag", -1));
    }
    finished.fetch_add(1);
  }
  void set_gate(bool open) {
    {
      std::lock_guard g(lock);
      gate_open = open;
    }
    cv.notify_all();
  }
};

// Waits (a few seconds at most) for a condition the thread brings about.
template <typename F>
bool wait_for(F f) {
  for (int i = 0; i < 20000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return f();
}

const char* const kTargets[] = {"a.s1", "a.s2", "b.s1", "a.noi", "b.noi", "conv1", "a.hm1.b"};
// Where each target sits in a part's material set (part, entry), conv1 apart.
std::pair<int, int> target_place(const std::string& t) {
  const int part = t[0] == 'b' ? 1 : 0;
  if (t.size() == 4 && t[2] == 's') return {part, t[3] - '1'};
  if (t.find(".hm") != std::string::npos) return {part, 3 + (t[4] - '1')};
  return {part, 6};  // noise
}

struct StatusModel {
  enum class State { Loaded, Located, Missing } state = State::Loaded;
  std::string text;
};

struct Probe {
  explicit Probe(unsigned seed_in)
      : seed(seed_in), rng(seed_in), rig(48000.0, 512, test::Build::Full) {
    Home& h = home();
    const std::string sub = "s" + std::to_string(seed);
    places = {h.materials / sub, h.materials / sub / "deep", h.library / sub, h.outside / sub};
    for (const fs::path& p : places) fs::create_directories(p);
    gen = material_generation();
    threads_before = material_threads_running();
    rig.set("route_64_curve", 1);  // the full path
    rig.set("mode", 0);            // every note plays part a
    rig.set("a_s1_engine", 5);     // Sample: plays the material assigned to a.s1
    rig.set("a_s1_lvl", 1.0);
    rig.note_on(57);
    start_thread();
  }
  ~Probe() {
    worker->set_gate(true);
    sender.reset();
    // The thread ends by itself once what it runs is handled; the next probe starts without it.
    (void)wait_for([&] { return material_threads_running() == threads_before; });
  }

  unsigned seed;
  std::mt19937 rng;
  test::Vesk58Rig rig;
  std::vector<fs::path> places;  // three allowed folders, then one outside them
  std::size_t threads_before = 0;
  std::shared_ptr<Worker> worker = std::make_shared<Worker>();  // shared with the thread, which outlives the sender
  std::unique_ptr<MaterialRequestSender> sender;
  int sent = 0;               // documents the channel took
  SharedSound pending;        // loaded, not yet taken by the thread (as the DSP object keeps it)
  std::vector<int> sent_tags;  // in the order the channel took them
  std::map<int, json> docs_by_tag;
  int next_tag = 0;
  int applied = 0;  // handled documents the model has been told of

  // The model.
  std::uint64_t gen = 0;
  std::map<fs::path, std::optional<MaterialHash>> files;  // path -> content id (none: damaged)
  std::set<MaterialHash> cached, registered;
  std::set<MaterialHash> table_ids;  // Table ids the Sounds name
  std::map<fs::path, std::optional<MaterialHash>> table_copies;  // files only Table loads read
  int copies = 0;
  int tables_left = 1;  // Table picks and Table records a run makes
  std::map<MaterialHash, std::string> cached_name;
  std::map<MaterialHash, helvix::MaterialHandle> registry_handles;  // the entry each id was registered as
  std::map<MaterialHash, StatusModel> statuses;
  std::vector<json> records;  // records the Sounds may name
  std::vector<fs::path> gone;  // paths that held a file once
  json sound = nullptr;        // the Sound the voice has loaded
  std::uint64_t voice_gen = 0;
  bool voice_has_assignments = false;
  std::map<std::string, std::optional<MaterialHash>> voice_expected;  // target -> present material
  std::map<std::string, bool> voice_registered;  // target -> registered when the sets were built
  std::uint64_t steps = 0;
  std::map<std::string, int> tally;  // what the run reached (printed with VESK58_MATERIAL_PROBE_TALLY)

  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
  bool allowed(const fs::path& p) const { return p.string().rfind(home().outside.string(), 0) != 0; }
  bool in_folders(const fs::path& p) const { return allowed(p); }

  void start_thread() {
    if (sender) return;
    sender = std::make_unique<MaterialRequestSender>([w = worker](const json& d) { w->handle(d); });
    ASSERT_TRUE(sender->running());
  }

  // --- files ---------------------------------------------------------------------------------
  // A tone of its own per content and seed, in the format the file's name says.
  void write_audio(int content, const fs::path& path) {
    const double hz = 150.0 + 97.0 * content + 3.0 * seed;
    const std::vector<float> s = test::sine_wave(hz, 0.02 + 0.005 * content, 48000, 0.3 + 0.05 * content);
    const std::string ext = path.extension().string();
    if (ext == ".flac") {
      EXPECT_TRUE(test::write_flac(path, s, 1, 48000, 16));
    } else if (ext == ".aif") {
      test::write_bytes(path, test::aiff16(s, 1, 48000.0));
    } else {
      test::write_bytes(path, chance(0.5) ? test::wav16(s, 1, 48000) : test::wav_float(s, 1, 48000));
    }
  }
  test::Bytes damaged_bytes() {
    test::Bytes b = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k'};
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(pick(256)));
    return b;
  }
  void write_file(const fs::path& p) {
    if (chance(0.15)) {
      test::write_bytes(p, damaged_bytes());
      files[p] = std::nullopt;
      return;
    }
    write_audio(static_cast<int>(pick(7)), p);
    files[p] = content_hash(p);
    ASSERT_TRUE(files[p]) << p;
  }
  fs::path new_path() {
    static const char* const kExt[] = {".wav", ".aif", ".wav", ".flac"};
    const fs::path folder = places[pick(4)];
    return folder / ("tone" + std::to_string(pick(40)) + kExt[pick(4)]);
  }
  void op_write() { write_file(new_path()); }
  void op_remove() {
    if (files.empty()) return;
    auto it = std::next(files.begin(), pick(static_cast<std::uint32_t>(files.size())));
    fs::remove(it->first);
    gone.push_back(it->first);
    files.erase(it);
  }
  void op_move() {
    if (files.empty()) return;
    auto it = std::next(files.begin(), pick(static_cast<std::uint32_t>(files.size())));
    const fs::path to = places[pick(4)] / ("moved" + std::to_string(pick(40)) + it->first.extension().string());
    if (to == it->first) return;
    fs::rename(it->first, to);
    files[to] = it->second;
    gone.push_back(it->first);
    files.erase(it->first);
  }
  void op_change() {
    if (files.empty()) return;
    auto it = std::next(files.begin(), pick(static_cast<std::uint32_t>(files.size())));
    const fs::path p = it->first;
    write_file(p);
  }

  // --- picks ---------------------------------------------------------------------------------
  void cache_add(const MaterialHash& h, const std::string& name) {
    if (cached.insert(h).second) cached_name[h] = name;
  }
  void register_add(const MaterialHash& h) { registered.insert(h); }

  void op_pick() {
    fs::path p;
    if (!files.empty() && !chance(0.15)) {
      p = std::next(files.begin(), pick(static_cast<std::uint32_t>(files.size())))->first;
    } else {
      p = places[pick(3)] / ("never" + std::to_string(pick(5)) + ".wav");
    }
    const std::uint32_t which = pick(20);
    std::string target = which < 12 ? "a.s1" : which < 13 ? "a.s2" : which < 17 ? "a.noi" : "conv1";
    if (target == "a.s2" && tables_left-- <= 0) target = "a.s1";
    const ControlValues controls{{"a_s1_engine", 5}, {"a_s2_engine", 2}};  // Sample, Wavetable
    // A file read as a Table is read from a copy of its own, so the model need not follow what the
    // cache keeps of one file's two forms (ATableMadeFromAFileIsNotWhatTheFileImportsAs below holds
    // that a file made into a Table still imports as its Recording).
    const bool table = target == "a.s2";
    if (table && files.count(p) && files[p] && allowed(p)) p = table_copy(p);
    const auto got = material_pick(controls, target, p.string());
    auto f = files.find(p);
    if (table && table_copies.count(p)) f = table_copies.find(p);
    if (!allowed(p)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << p;
      EXPECT_EQ(std::get<std::string>(got), "not-found (-32023): " + p.string() +
                                                " is neither in a folder the user picked nor in the Materials folder");
      return;
    }
    if (f == files.end()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << p;
      EXPECT_EQ(std::get<std::string>(got), "unreadable: " + p.string() + ": No such file or directory");
      return;
    }
    if (!f->second) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << "a damaged file was picked: " << p;
      EXPECT_FALSE(std::get<std::string>(got).empty());
      return;
    }
    ASSERT_TRUE(std::holds_alternative<PickedMaterial>(got)) << p << ": " << std::get<std::string>(got);
    ++tally["pick " + target];
    const PickedMaterial& m = std::get<PickedMaterial>(got);
    // A wavetable slot takes whole 2048-sample frames as they are, else 64 frames cut from the sound
    // (the probe's tones are never whole frames).
    std::optional<MaterialHash> want = f->second;
    if (table) {
      EXPECT_FALSE(table_hash(p, kTableForms[0])) << p;
      want = table_hash(p, kTableForms[1]);
    }
    ASSERT_TRUE(want);
    const MaterialHash h = *want;
    EXPECT_EQ(m.material->hash, h) << p;
    const std::string name = cached.count(h) ? cached_name[h] : stem_of(p);
    cache_add(h, stem_of(p));
    if (target == "a.s1" || table) register_add(h);
    ++gen;
    EXPECT_EQ(m.record.id, "m" + helvix::hex_lower(h).substr(0, 12));
    EXPECT_EQ(m.record.kind, table ? "table" : "recording");
    EXPECT_EQ(m.record.hash, helvix::material_id_text(h));
    EXPECT_EQ(m.record.name, name) << p;
    EXPECT_EQ(m.record.path, p.string());
    records.push_back(json{{"id", m.record.id}, {"kind", m.record.kind}, {"hash", m.record.hash},
                           {"name", m.record.name}, {"path", m.record.path}});
  }

  // --- Sounds --------------------------------------------------------------------------------
  std::string hash_text(const MaterialHash& h) {
    std::string hex = helvix::hex_lower(h);
    if (chance(0.2))
      for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return chance(0.2) ? hex : "sha256:" + hex;
  }
  json made_record() {
    const int id = static_cast<int>(pick(1000));
    const std::string rid = "x" + std::to_string(id);
    switch (pick(10)) {
      case 0:
      case 9: {  // a material no file holds
        MaterialHash h{};
        h[0] = 0xA5;
        h[1] = static_cast<std::uint8_t>(seed);
        h[2] = static_cast<std::uint8_t>(pick(8));
        return json{{"id", rid}, {"kind", "recording"}, {"hash", hash_text(h)}, {"name", "Ghost"},
                    {"path", (places[0] / "ghost.wav").string()}};
      }
      case 1:  // no content id
        return json{{"id", rid}, {"kind", "recording"}, {"hash", "sha256:nothex"}, {"name", "bad"}, {"path", ""}};
      case 2: {  // a zone set whose folder is gone, carrying a recording's id: never searched for
        const auto h = any_hash();
        if (!h) return made_record();
        // Named as the file that holds it, so that a search would find it.
        return json{{"id", rid}, {"kind", "zoneset"}, {"hash", hash_text(*h)}, {"name", stem_of(path_of(*h))},
                    {"path", (places[pick(4)] / "gone-kit").string()}};
      }
      case 7: {  // a file as a Table in one of the forms, under its path or another
        if (tables_left <= 0) return made_record();  // a Table build takes a good part of a second
        --tables_left;
        const auto h = any_hash();
        if (!h) return made_record();
        const fs::path at = path_of(*h);
        if (!allowed(at)) return made_record();
        const fs::path copy = table_copy(at);
        const auto th = table_hash(copy, kTableForms[1]);  // the form a Wavetable pick makes
        if (!th) return made_record();
        table_ids.insert(*th);
        // Its own copy, or a path that holds nothing.
        const fs::path where = chance(0.8) ? copy : copy.parent_path() / "no-table.wav";
        return json{{"id", rid}, {"kind", "table"}, {"hash", hash_text(*th)}, {"name", stem_of(copy)},
                    {"path", where.string()}};
      }
      case 3: {  // no name: skipped by requests
        const auto h = any_hash();
        if (!h) return made_record();
        return json{{"id", rid}, {"kind", "recording"}, {"hash", hash_text(*h)}};
      }
      default: {  // a file's content under its path, an old path, or none
        const auto h = any_hash();
        if (!h) return made_record();
        const fs::path at = path_of(*h);
        std::string name = chance(0.2) ? "file" + std::to_string(id) : stem_of(at);
        if (chance(0.2)) name += ".WAV";
        if (chance(0.2)) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        json r{{"id", rid}, {"hash", hash_text(*h)}, {"name", name}};
        if (chance(0.8)) r["kind"] = "recording";
        const std::uint32_t how = pick(5);
        if (how == 0 && !gone.empty()) r["path"] = gone[pick(static_cast<std::uint32_t>(gone.size()))].string();
        if (how == 1) r["path"] = 5;
        if (how >= 2) r["path"] = at.string();
        // A path relative to the library root: read under the first library folder.
        if (how == 4) r["path"] = fs::path(at).lexically_relative(home().library).string();
        return r;
      }
    }
  }
  // A copy of a file, beside it, that only Table loads read (kept out of the files the probe moves).
  fs::path table_copy(const fs::path& p) {
    const fs::path copy = p.parent_path() / ("wt" + std::to_string(copies++) + p.extension().string());
    fs::copy_file(p, copy);
    table_copies[copy] = files.at(p);
    return copy;
  }
  std::optional<MaterialHash> any_hash() {
    std::vector<MaterialHash> all;
    for (const auto& [p, h] : files)
      if (h) all.push_back(*h);
    if (all.empty()) return std::nullopt;
    return all[pick(static_cast<std::uint32_t>(all.size()))];
  }
  fs::path path_of(const MaterialHash& h) {
    std::vector<fs::path> all;
    for (const auto& [p, fh] : files)
      if (fh == h) all.push_back(p);
    return all.empty() ? places[0] / "none.wav" : all[pick(static_cast<std::uint32_t>(all.size()))];
  }

  json make_sound() {
    json list = json::array();
    const std::uint32_t n = 1 + pick(5);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!records.empty() && chance(0.5))
        list.push_back(records[pick(static_cast<std::uint32_t>(records.size()))]);
      else
        list.push_back(made_record());
      if (chance(0.1)) list.push_back(list.back());  // the same record twice
      if (chance(0.15) && list.back().contains("id")) {
        json again = made_record();  // another material under an id already used: the later one counts
        again["id"] = list.back()["id"];
        list.push_back(again);
      }
    }
    json assign = json::object();
    const std::uint32_t k = pick(4);
    for (std::uint32_t i = 0; i < k; ++i) {
      const json& r = list[pick(static_cast<std::uint32_t>(list.size()))];
      assign[chance(0.4) ? "a.s1" : kTargets[pick(7)]] = chance(0.9) && r.contains("id") ? r["id"] : json("nobody");
    }
    json s{{"materials", list}, {"seed", 7}};
    if (!assign.empty()) s["assign"] = assign;
    return s;
  }

  // The assignments a Sound makes: target -> content id.
  static std::map<std::string, MaterialHash> assignments(const json& s) {
    std::map<std::string, MaterialHash> ids;
    for (const json& r : s.value("materials", json::array())) {
      if (!r.is_object() || !r.contains("id") || !r["id"].is_string() || !r.contains("hash") ||
          !r["hash"].is_string())
        continue;
      if (auto h = helvix::parse_material_id(r["hash"].get<std::string>())) ids[r["id"].get<std::string>()] = *h;
    }
    std::map<std::string, MaterialHash> out;
    const json assign = s.value("assign", json::object());
    for (const auto& [target, id] : assign.items()) {
      if (!id.is_string()) continue;
      const auto f = ids.find(id.get<std::string>());
      if (f != ids.end()) out[target] = f->second;
    }
    return out;
  }

  void voice_reload_model() {
    voice_gen = gen;
    const auto a = sound.is_object() ? assignments(sound) : std::map<std::string, MaterialHash>{};
    voice_has_assignments = !a.empty();
    voice_expected.clear();
    for (const char* t : kTargets) {
      const auto f = a.find(t);
      if (f != a.end() && (registered.count(f->second) || cached.count(f->second)))
        voice_expected[t] = f->second;
      else
        voice_expected[t] = std::nullopt;
      voice_registered[t] = f != a.end() && registered.count(f->second) == 1;
    }
  }

  void op_load_sound() {
    const int tag = next_tag++;
    json s = make_sound();
    s["probe_tag"] = tag;
    docs_by_tag[tag] = s;
    vesk58_load_sound(rig.state(), s);
    sound = s;
    voice_reload_model();
    pending = std::make_shared<const json>(s);  // a newer Sound replaces one still waiting
    pending_tag = tag;
    hand_on();
  }

  // As the block process does: a waiting Sound goes to the thread when it has room. Inside a block
  // only the send runs (no wait, no allocation); what the probe waits for comes after the block.
  MaterialRequestSender::Sent send_once() {
    if (!sender) {
      pending.reset();  // nobody will take it
      return MaterialRequestSender::Sent::Closed;
    }
    return sender->try_send(pending);
  }
  // What a send did, told to the model outside the block.
  void sent_what(MaterialRequestSender::Sent r) {
    if (r == MaterialRequestSender::Sent::Closed) return;
    if (r == MaterialRequestSender::Sent::Sent) {
      EXPECT_EQ(pending, nullptr);
      ++sent;
      sent_tags.push_back(pending_tag);
      // Held: the first document is taken and sits in the handler, the next one waits in the channel.
      if (gate_closed && !held) {
        held = true;
        taken_wait = true;
      } else if (gate_closed) {
        EXPECT_FALSE(slot_full) << "a second document was taken while one waits";
        slot_full = true;
      }
    } else {
      EXPECT_NE(pending, nullptr);
      EXPECT_TRUE(gate_closed && held && slot_full) << "the channel was full with room in it (step " << steps << ")";
      ++tally["send full"];
    }
    after_send();
  }
  // After a send (outside any block): the thread has taken what it can take.
  void after_send() {
    if (taken_wait) {
      taken_wait = false;
      ASSERT_TRUE(wait_for([&] { return worker->entered.load() == sent; })) << "the thread did not take it";
    }
    if (!gate_closed) {
      ASSERT_TRUE(wait_for([&] { return worker->finished.load() == sent; })) << "a request hung";
    }
  }
  void hand_on() {
    if (!pending) return;
    MaterialRequestSender::Sent r;
    {
      test::AllocationScope scope;
      r = send_once();
      if (sender) {
        EXPECT_EQ(scope.count(), 0u) << "a send allocated";
      }
    }
    if (r == MaterialRequestSender::Sent::Sent && !gate_closed) render_blocks(pick(4), false);  // while it runs
    sent_what(r);
  }
  int pending_tag = -1;
  bool gate_closed = false, held = false, slot_full = false, taken_wait = false;

  void op_gate() {
    if (!gate_closed) {
      settle();
      gate_closed = true;
      worker->set_gate(false);
    } else {
      open_gate();
    }
  }
  void open_gate() {
    if (!gate_closed) return;
    gate_closed = held = slot_full = false;
    worker->set_gate(true);
    ASSERT_TRUE(wait_for([&] { return worker->finished.load() == sent; }));
  }

  // Every document handed on is handled, in order; the model then learns of each.
  void settle() {
    open_gate();
    for (int i = 0; i < 4 && pending; ++i) hand_on();
    ASSERT_EQ(pending, nullptr);
    ASSERT_TRUE(wait_for([&] { return worker->finished.load() == sent; }));
    std::vector<int> order;
    {
      std::lock_guard g(worker->lock);
      order = worker->handled;
    }
    ASSERT_EQ(order, sent_tags) << "documents handled out of the order they were loaded";
    for (; applied < static_cast<int>(order.size()); ++applied) model_request(docs_by_tag.at(order[applied]));
  }

  void op_stop_thread() {
    if (!sender) return;
    open_gate();
    sender.reset();  // what waits is handled before the thread ends
    settle();
  }

  // The rules of a request, per record.
  void model_request(const json& s) {
    for (const json& r : s.value("materials", json::array())) {
      if (!r.is_object() || !r.contains("hash") || !r["hash"].is_string() || !r.contains("name") ||
          !r["name"].is_string())
        continue;
      const auto parsed = helvix::parse_material_id(r["hash"].get<std::string>());
      if (!parsed) continue;
      const MaterialHash h = *parsed;
      const std::string name = r["name"].get<std::string>();
      const std::string kind = r.contains("kind") && r["kind"].is_string() ? r["kind"].get<std::string>() : "recording";
      const bool path_text = r.contains("path") && r["path"].is_string();
      const std::string path = path_text ? r["path"].get<std::string>() : "";
      if (cached.count(h)) {
        ++tally["request cached"];
        statuses.try_emplace(h, StatusModel{StatusModel::State::Loaded, {}});
        continue;
      }
      if (const auto st = statuses.find(h); st != statuses.end() && st->second.state == StatusModel::State::Missing)
        continue;
      std::optional<StatusModel> status;
      const bool relative = path_text && !path.empty() && !fs::path(path).is_absolute();
      const auto f = files.find(fs::path(path));
      const bool exists = path_text && !path.empty() && f != files.end();
      if (relative && kind == "recording") {
        // Only a file under the first folder whose content id is the record's is read.
        const auto under = files.find(home().library / path);
        if (under != files.end() && under->second == h && path.find("..") == std::string::npos) {
          ++tally["request relative"];
          cache_add(h, stem_of(under->first));
          register_add(h);
          status = StatusModel{StatusModel::State::Loaded, {}};
        }
      }
      const auto tc = table_copies.find(fs::path(path));
      if (kind == "table" && path_text && tc != table_copies.end() && tc->second) {
        // The Table forms in order; each one that loads is cached, the first with the id is taken.
        for (const TableForm& form : kTableForms) {
          const auto th = table_hash(path, form);
          if (!th) continue;
          cache_add(*th, stem_of(path));
          if (*th == h) {
            ++tally["request table loaded"];
            register_add(h);
            status = StatusModel{StatusModel::State::Loaded, {}};
            break;
          }
        }
      } else if (exists && allowed(path) && kind != "zoneset" && kind != "table") {
        if (f->second) cache_add(*f->second, stem_of(path));  // whatever the file holds is loaded
        if (f->second == h) {
          register_add(h);
          status = StatusModel{StatusModel::State::Loaded, {}};
        }
      }
      if (!status && kind != "zoneset" && kind != "table") {
        std::vector<fs::path> where;
        // Locate looks at the files that bear the record's name (letter case and one audio
        // extension aside) and takes the first whose content id is the record's.
        for (const auto& [p, fh] : files)
          if (fh == h && in_folders(p) && helvix::name_key(stem_of(p)) == helvix::name_key(name)) where.push_back(p);
        if (!where.empty()) {
          cache_add(h, stem_of(where.front()));
          register_add(h);
          // Which copy Locate finds is its ranking's business: any copy in the folders will do.
          const std::optional<MaterialStatus> got = material_status_get(h);
          std::string at = got ? got->text : "";
          if (std::find(where.begin(), where.end(), fs::path(at)) == where.end()) {
            ADD_FAILURE() << "located at " << at << ", which holds no copy";
            at = where.front().string();
          }
          status = StatusModel{StatusModel::State::Located, at};
        }
      }
      if (!status)
        status = StatusModel{StatusModel::State::Missing, "\"" + name + "\" is missing: it is not at " + path +
                                                              ", and Locate did not find it in the library folder"};
      ++tally[status->state == StatusModel::State::Loaded    ? "request loaded"
              : status->state == StatusModel::State::Located ? "request located"
                                                             : "request missing"];
      if (status->state != StatusModel::State::Missing) ++gen;
      statuses[h] = *status;
    }
  }

  // --- the voice -----------------------------------------------------------------------------
  void render_blocks(std::uint32_t n, bool send = true) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool sends = send && pending && sender;
      const std::size_t frames = 64 + pick(4) * 64;
      MaterialRequestSender::Sent r = MaterialRequestSender::Sent::Closed;
      {
        test::AllocationScope scope;
        if (sends) r = sender->try_send(pending);
        rig.render_scratch(frames);
        EXPECT_EQ(scope.count(), 0u) << "a block allocated (step " << steps << ")";
      }
      if (sends) sent_what(r);
    }
  }

  void op_blocks() {
    render_blocks(1 + pick(3));
    check_banks();
  }

  void op_refresh() {
    settle();
    const bool want = voice_has_assignments && voice_gen != gen;
    EXPECT_EQ(vesk58_materials_refresh(rig.state()), want) << "step " << steps;
    if (want) voice_reload_model();
    ++tally[want ? "refresh reloads" : "refresh keeps"];
    render_blocks(1);
    check_banks();
  }

  void check_voice() {
    const MaterialLoad& m = rig.state().materials;
    EXPECT_EQ(m.has_assignments, voice_has_assignments);
    for (const char* t : kTargets) {
      const std::string target = t;
      helvix::MaterialHandle got;
      if (target == "conv1") {
        got = m.conv1;
      } else {
        const auto [part, entry] = target_place(target);
        const PartMaterialsRef& set = part == 0 ? m.a_materials : m.b_materials;
        ASSERT_TRUE(set);
        got = set->entries[static_cast<std::size_t>(entry)];
      }
      const std::optional<MaterialHash>& want = voice_expected[target];
      ASSERT_EQ(got != nullptr, want.has_value()) << target << " (step " << steps << ")";
      if (!want) continue;
      EXPECT_EQ(got->hash, *want) << target;
      // A registered material comes with its analysis.
      // The registry's copy carries the analysis; the cache's (a noise or an impulse) may not.
      if (voice_registered[target]) {
        EXPECT_TRUE(got->analysis) << target;
        EXPECT_EQ(got, material_registry_get(*want)) << target;
      }
    }
  }

  // The sounding voice plays the sets the control side handed over last.
  void check_banks() {
    const HelvixSection* hs = rig.state().helvix.get();
    if (hs == nullptr || hs->voices.empty()) return;
    const HelvixPart& hp = *hs->voices.front();
    if (hp.banks[0].current == nullptr || !hp.banks[0].current->object) return;
    const PartMaterialsRef& playing = hp.banks[0].current->object->materials;
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->entries, rig.state().materials.a_materials->entries) << "step " << steps;
    ++tally[playing->entries[0] ? "block plays a.s1" : "block plays no a.s1"];
  }

  void check_library() {
    EXPECT_EQ(material_generation(), gen) << "step " << steps;
    std::set<MaterialHash> known = cached;
    known.insert(table_ids.begin(), table_ids.end());
    for (const auto& [p, h] : files)
      if (h) known.insert(*h);
    for (const MaterialHash& h : known) {
      EXPECT_EQ(helvix::material_cache().get(h) != nullptr, cached.count(h) == 1) << helvix::hex_lower(h);
      const helvix::MaterialHandle reg = material_registry_get(h);
      EXPECT_EQ(reg != nullptr, registered.count(h) == 1) << helvix::hex_lower(h) << " (step " << steps << ")";
      if (reg) {
        EXPECT_TRUE(reg->analysis);
        // Registered once: a later load of the same material leaves the registry's entry alone.
        const auto [first, added] = registry_handles.try_emplace(h, reg);
        EXPECT_TRUE(added || first->second == reg) << "registered again: " << helvix::hex_lower(h);
      }
    }
  }

  json status_model(const json& s) const {
    json out = json::array();
    if (!s.is_object() || !s.contains("materials") || !s["materials"].is_array()) return out;
    for (const json& r : s["materials"]) {
      json e = json::object();
      for (const char* key : {"id", "name", "kind"}) e[key] = r.is_object() && r.contains(key) ? r[key] : json(nullptr);
      std::optional<MaterialHash> h;
      if (r.is_object() && r.contains("hash") && r["hash"].is_string())
        h = helvix::parse_material_id(r["hash"].get<std::string>());
      const auto st = h ? statuses.find(*h) : statuses.end();
      if (!h) {
        e["state"] = "missing";
      } else if (cached.count(*h)) {
        if (st != statuses.end() && st->second.state == StatusModel::State::Located) {
          e["state"] = "located";
          e["path"] = st->second.text;
        } else {
          e["state"] = "loaded";
        }
      } else if (st != statuses.end() && st->second.state == StatusModel::State::Missing) {
        e["state"] = "missing";
        if (!st->second.text.empty()) e["why"] = st->second.text;
      } else {
        e["state"] = "loading";
      }
      out.push_back(e);
    }
    return out;
  }

  void op_status() {
    settle();
    const json got = json::parse(material_status(sound));
    EXPECT_EQ(got, status_model(sound)) << "step " << steps;
  }

  // A Sound whose materials are all cached or known missing loads nothing and moves nothing.
  void op_repeat_request() {
    if (!sound.is_object()) return;
    settle();
    // Whether every record a request reads is cached or known missing (a Sound replaced before the
    // thread took it, or dropped with the thread, may never have been asked for).
    bool settled = true;
    for (const json& r : sound["materials"]) {
      if (!r.contains("hash") || !r["hash"].is_string() || !r.contains("name") || !r["name"].is_string()) continue;
      const auto h = helvix::parse_material_id(r["hash"].get<std::string>());
      if (!h) continue;
      const auto st = statuses.find(*h);
      const bool missing = st != statuses.end() && st->second.state == StatusModel::State::Missing;
      settled = settled && (cached.count(*h) == 1 || missing);
    }
    const std::uint64_t before = loader_jobs();
    const std::uint64_t gen_before = material_generation();
    vesk58_material_request(sound);
    model_request(sound);
    const std::uint64_t after = loader_jobs();
    if (settled) {
      ++tally["repeat request"];
      EXPECT_EQ(after - before - 1, 0u) << "a request for materials already loaded or missing went to the loader";
      EXPECT_EQ(material_generation(), gen_before);
    }
  }

  void step() {
    ++steps;
    if (gate_closed) {
      // While the thread is held: Sounds pile up behind it, blocks go on, files and picks change.
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: op_load_sound(); break;
        case 3:
        case 4: op_blocks(); break;
        case 5: op_write(); break;
        case 6: op_pick(); break;
        case 7: open_gate(); break;
      }
      if (!gate_closed) {
        settle();
        check_library();
      }
      check_voice();
      return;
    }
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: op_write(); break;
      case 3: op_remove(); break;
      case 4: op_move(); break;
      case 5: op_change(); break;
      case 6:
      case 7: op_pick(); break;
      case 8:
      case 9: op_load_sound(); break;
      case 10: op_blocks(); break;
      case 11: op_refresh(); break;
      case 12: op_status(); break;
      case 13: op_gate(); break;
      case 14:
        if (sender)
          op_stop_thread();
        else
          start_thread();
        break;
      case 15: op_repeat_request(); break;
    }
    if (!gate_closed) {
      settle();
      check_library();
    }
    check_voice();
  }
};

class MaterialProbe : public ::testing::TestWithParam<unsigned> {};

TEST_P(MaterialProbe, LibraryRequestsThreadAndVoiceFollowTheRules) {
  const char* env = std::getenv("VESK58_MATERIAL_PROBE_STEPS");
  const int n = env != nullptr ? std::max(1, std::atoi(env)) : 120;
  Probe probe(GetParam());
  for (int i = 0; i < n && !HasFatalFailure() && !::testing::Test::HasFailure(); ++i) probe.step();
  probe.settle();
  probe.check_library();
  probe.op_status();
  if (std::getenv("VESK58_MATERIAL_PROBE_TALLY") != nullptr)
    for (const auto& [what, count] : probe.tally) std::printf("  %s: %d\n", what.c_str(), count);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MaterialProbe, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// A file picked for a Wavetable slot and then for a Sample slot is a Recording the second time: the
// Table made from the file does not stand for the file's import.
TEST(MaterialProbe, ATableMadeFromAFileIsNotWhatTheFileImportsAs) {
  Home& h = home();
  const fs::path p = h.materials / "both-ways.wav";
  test::write_bytes(p, test::wav16(test::sine_wave(333.0, 0.03, 48000), 1, 48000));
  const ControlValues c{{"a_s1_engine", 5}, {"a_s2_engine", 2}};  // Sample, Wavetable
  const auto table = material_pick(c, "a.s2", p.string());
  ASSERT_TRUE(std::holds_alternative<PickedMaterial>(table));
  EXPECT_EQ(std::get<PickedMaterial>(table).record.kind, "table");
  const auto recording = material_pick(c, "a.s1", p.string());
  ASSERT_TRUE(std::holds_alternative<PickedMaterial>(recording));
  EXPECT_EQ(std::get<PickedMaterial>(recording).record.kind, "recording");
  EXPECT_EQ(std::get<PickedMaterial>(recording).material->hash, content_hash(p));
}

}  // namespace material_probe
}  // namespace
}  // namespace vesk::engine::vesk58
