// Seeded random interleavings of what a page, a controller and a host do to one instance's editor
// session and MIDI learn: learn-start, -cancel and -clear with good and bad params, session-set,
// controller, bend and pressure events on the audio side's learn, saves, and restores of saved,
// hand-made and damaged sessions. After every operation the instance is compared with a plain model
// of the rules (the waiting key, the bindings, the editor object, each event's parameter change,
// the saved form), across plug-ins that have each, some or none of the keys with a fixed meaning;
// and a controller the audio thread learns while the page writes its session, round after round.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/plugin_state.h"
#include "host/document/session_store.h"
#include "host/files/user_methods.h"
#include "test_plugin.h"
#include "user_files_support.h"

namespace vesk::host::files {
namespace {
namespace learnrandom {

using Json = nlohmann::json;

// The test plug-in with some of the keys MIDI learn gives a fixed meaning, and service parameters.
struct Variant {
  std::vector<std::string> extra;     // keys appended to the test plug-in's five
  std::vector<std::string> services;  // keys appended in the "service" group
};

const std::vector<Variant>& variants() {
  static const std::vector<Variant> v{
      {{"pitch_bend", "pressure", "mod_wheel"}, {"service.midi"}},
      {{"bend", "aftertouch", "mod_wheel", "pitch_bend", "pressure"}, {"service.midi", "service.zoom"}},
      {{"mod_wheel"}, {}},  // pressure falls to the wheel
      {{}, {"service.midi"}},
  };
  return v;
}

std::shared_ptr<const PluginDescriptor> descriptor_of(const Variant& v) {
  auto d = std::make_shared<PluginDescriptor>(*host::testing::test_descriptor());
  for (const std::string& k : v.extra)
    d->params.push_back(host::testing::make_param(static_cast<std::uint32_t>(d->params.size()), k, 0, 1, 0));
  for (const std::string& k : v.services) {
    d->params.push_back(host::testing::make_param(static_cast<std::uint32_t>(d->params.size()), k, 0, 1, 0));
    d->params.back().group = "service";
  }
  return d;
}

bool learnable(unsigned c) { return c >= 1 && c <= 127 && c != 32 && c != 64 && c < 120; }

// The rules of the session and its learn, written plainly.
struct Model {
  const PluginDescriptor* d = nullptr;
  std::optional<std::string> pending;
  Json editor;  // null until set
  std::map<std::uint8_t, std::string> learn;

  std::optional<std::uint32_t> id_of(const std::string& key) const {
    for (const ParamSpec& p : d->params)
      if (p.key == key) return p.id;
    return std::nullopt;
  }
  std::optional<std::uint32_t> first_of(std::initializer_list<const char*> keys) const {
    for (const char* k : keys)
      if (auto id = id_of(k)) return id;
    return std::nullopt;
  }

  Json view() const {
    Json l = Json::array();
    for (const auto& [cc, key] : learn) l.push_back(Json{{"cc", cc}, {"key", key}});
    return Json{{"editor", editor}, {"learn", l}, {"pending", pending ? Json(*pending) : Json(nullptr)}};
  }

  std::optional<std::pair<std::uint32_t, double>> event(unsigned kind, unsigned data, unsigned value) {
    if (kind == 3) {
      if (!learnable(data)) return std::nullopt;
      const double x = static_cast<double>(std::min(value, 127u)) / 127.0;
      if (pending) {
        if (const auto id = id_of(*pending)) {
          std::erase_if(learn, [&](const auto& b) { return b.second == *pending; });
          learn[static_cast<std::uint8_t>(data)] = *pending;
          pending.reset();
          return std::pair{*id, x};
        }
        pending.reset();
      }
      if (const auto it = learn.find(static_cast<std::uint8_t>(data)); it != learn.end())
        if (const auto id = id_of(it->second)) return std::pair{*id, x};
      if (data == 1)
        if (const auto id = id_of("mod_wheel")) return std::pair{*id, x};
      return std::nullopt;
    }
    if (kind == 4) {
      if (const auto id = first_of({"bend", "pitch_bend"}))
        return std::pair{*id, static_cast<double>(std::min(value, 16383u)) / 16383.0};
      return std::nullopt;
    }
    if (kind == 5) {
      if (const auto id = first_of({"aftertouch", "pressure", "mod_wheel"}))
        return std::pair{*id, static_cast<double>(std::min(data, 127u)) / 127.0};
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<Json> saved() const {
    const bool has_editor = editor.is_object() && !editor.empty();
    if (!has_editor && learn.empty()) return std::nullopt;
    Json l = Json::object();
    for (const auto& [cc, key] : learn) l[std::to_string(cc)] = key;
    return Json{{"editor", has_editor ? editor : Json::object()}, {"learn", l}, {"v", 1}};
  }

  // A restored state's session replaces the whole entry.
  void restore(const Json* session) {
    pending.reset();
    editor = nullptr;
    learn.clear();
    if (session == nullptr || !session->is_object()) return;
    if (const auto e = session->find("editor"); e != session->end() && e->is_object() && e->dump().size() <= 65536)
      editor = *e;
    const auto l = session->find("learn");
    if (l == session->end() || !l->is_object()) return;
    for (const auto& [name, value] : l->items()) {  // key order: a later name of the same number wins
      std::string digits = name;
      if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const unsigned c = static_cast<unsigned>(std::stoul(digits));
      if (!learnable(c) || !value.is_string() || value.get<std::string>().size() > 128) continue;
      learn[static_cast<std::uint8_t>(c)] = value.get<std::string>();
    }
  }
};

struct Probe {
  std::mt19937 rng;
  const Variant& variant;
  std::shared_ptr<const PluginDescriptor> d;
  std::shared_ptr<HostDocument> doc;
  std::shared_ptr<MidiLearn> learn;
  Model m;
  std::vector<std::pair<std::string, Model>> saves;  // bytes saved and the model then
  std::string trail;

  Probe(std::uint32_t seed, const Variant& v)
      : rng(seed), variant(v), d(descriptor_of(v)), doc(HostDocument::create(d, PluginFormat::Vst3, {})) {
    learn = session_midi_learn(doc->instance_id(), d);
    m.d = d.get();
  }

  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return pick(100) < percent; }

  std::string any_key() {
    static const std::vector<std::string> strays{"nope", "", "Cutoff", "service", "cutoff ", std::string(129, 'k')};
    const unsigned n = static_cast<unsigned>(d->params.size());
    if (chance(80)) return d->params[pick(n)].key;
    return strays[pick(static_cast<unsigned>(strays.size()))];
  }
  // Mostly controllers that can be learned, often the same few, sometimes any byte.
  unsigned any_cc() {
    static const unsigned common[] = {1, 7, 20, 21, 71, 74, 119};
    if (chance(60)) return common[pick(7)];
    return pick(128);
  }

  ServiceOutcome call(std::string_view method, const Json& params) { return session_command(*doc, method, params); }

  void expect_reply(std::string_view method, const Json& params, const Json& want) {
    const auto out = call(method, params);
    ASSERT_TRUE(std::holds_alternative<Json>(out))
        << method << " " << params.dump() << ": " << (std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : "");
    EXPECT_EQ(std::get<Json>(out), want) << method << " " << params.dump();
  }
  void expect_error(std::string_view method, const Json& params, const std::string& want) {
    const auto out = call(method, params);
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << method << " " << params.dump();
    EXPECT_EQ(std::get<std::string>(out), want);  // the model is untouched: the next check shows nothing moved
  }

  void learn_start() {
    Json params = Json::object();
    if (chance(92)) params["key"] = chance(95) ? Json(any_key()) : Json(7);
    trail += "start " + params.dump() + "\n";
    const Json* k = params.contains("key") ? &params["key"] : nullptr;
    if (k == nullptr || !k->is_string()) return expect_error("learn-start", params, "missing param `key`");
    const std::string key = k->get<std::string>();
    const auto id = m.id_of(key);
    if (!id) return expect_error("learn-start", params, "no parameter " + key);
    if (d->params[*id].group == "service")
      return expect_error("learn-start", params, key + " is a service of the plug-in, not a control a controller moves");
    m.pending = key;
    expect_reply("learn-start", params, Json{{"pending", key}});
  }

  void learn_clear() {
    Json params = Json::object();
    std::optional<std::uint8_t> cc;
    std::optional<std::string> key;
    switch (pick(6)) {
      case 0: break;
      case 1: params["cc"] = any_cc() + (chance(20) ? 256u * (1 + pick(3)) : 0u); break;
      case 2: params["key"] = any_key(); break;
      case 3: params["cc"] = any_cc(); params["key"] = any_key(); break;
      case 4: params["cc"] = chance(50) ? Json(-1 - static_cast<int>(pick(300))) : Json(74.0); break;
      default: params["cc"] = "74"; params["key"] = 3; break;
    }
    if (const auto c = params.find("cc"); c != params.end() && c->is_number_integer() && c->get<std::int64_t>() >= 0)
      cc = static_cast<std::uint8_t>(c->get<std::int64_t>() & 0xFF);
    if (const auto k = params.find("key"); k != params.end() && k->is_string()) key = k->get<std::string>();
    trail += "clear " + params.dump() + "\n";
    m.pending.reset();
    std::erase_if(m.learn, [&](const auto& b) { return (cc && b.first == *cc) || (key && b.second == *key); });
    expect_reply("learn-clear", params, m.view());
  }

  void session_set() {
    Json params = Json::object();
    switch (pick(5)) {
      case 0: params["editor"] = Json::object(); break;
      case 1: params["editor"] = Json{{"tab", std::to_string(pick(4))}}; break;
      case 2: params["editor"] = chance(50) ? Json::array() : Json("tab"); break;
      case 3: break;
      default: {  // at and one past the 64 KB bound
        Json e{{"k", std::string(65536 - 8 + pick(2), 'x')}};
        params["editor"] = std::move(e);
      }
    }
    trail += "session-set " + std::to_string(params.contains("editor") ? params["editor"].dump().size() : 0) + "\n";
    const auto e = params.find("editor");
    if (e == params.end() || !e->is_object()) return expect_error("session-set", params, "missing object param `editor`");
    if (e->dump().size() > 65536) return expect_error("session-set", params, "the editor's session is over 64 KB");
    m.editor = *e;
    expect_reply("session-set", params, Json{{"ok", true}});
  }

  void event() {
    static const unsigned kinds[] = {0, 1, 2, 3, 3, 3, 3, 4, 5, 6};
    const unsigned kind = kinds[pick(10)];
    const unsigned data = kind == 3 ? any_cc() : pick(256);
    const unsigned value = kind == 4 ? pick(20000) : pick(200);
    trail += "event " + std::to_string(kind) + " " + std::to_string(data) + " " + std::to_string(value) + "\n";
    const auto want = m.event(kind, data, value);
    const auto got = learn->apply(static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(data), static_cast<std::uint16_t>(value));
    ASSERT_EQ(got.has_value(), want.has_value()) << trail;
    if (want) {
      EXPECT_EQ(got->id, want->first) << trail;
      EXPECT_EQ(got->position, want->second) << trail;
    }
  }

  void save() {
    trail += "save\n";
    const std::string bytes = doc->state_save();
    const Json state = Json::parse(bytes);
    const auto want = m.saved();
    const Json* ext = state.contains("ext") ? &state["ext"] : nullptr;
    if (!want) {
      EXPECT_TRUE(ext == nullptr || !ext->contains("session")) << bytes;
    } else {
      ASSERT_NE(ext, nullptr) << bytes;
      ASSERT_TRUE(ext->contains("session")) << bytes;
      EXPECT_EQ((*ext)["session"], *want);
    }
    saves.emplace_back(bytes, m);
  }

  Json hand_made_session() {
    switch (pick(5)) {
      case 0: return Json::array();
      case 1: return Json("session");
      default: break;
    }
    Json s = Json::object();
    switch (pick(4)) {
      case 0: s["editor"] = Json{{"tab", "mod"}}; break;
      case 1: s["editor"] = Json::array(); break;
      case 2: s["editor"] = Json{{"k", std::string(65536 - 8 + pick(2), 'x')}}; break;
      default: break;
    }
    if (chance(85)) {
      static const std::vector<std::string> names{"0", "1", "7", "+7", "07", "+07", "7", "+7", "32", "64", "74", "+74", "119", "120",
                                                  "127", "128", "256", "x", "", "-1", "7.0", " 7", "++7", "1e1"};
      Json l = Json::object();
      for (unsigned i = 0, n = pick(8); i < n; ++i) {
        const std::string& name = names[pick(static_cast<unsigned>(names.size()))];
        switch (pick(6)) {
          case 0: l[name] = 3; break;
          case 1: l[name] = std::string(128 + pick(2), 'k'); break;
          default: l[name] = any_key(); break;
        }
      }
      s["learn"] = chance(90) ? l : Json::array();
    }
    s["v"] = 1;
    return s;
  }

  void restore() {
    if (!saves.empty() && chance(50)) {
      const auto& [bytes, then] = saves[pick(static_cast<unsigned>(saves.size()))];
      trail += "restore saved\n";
      ASSERT_TRUE(doc->state_restore(bytes)) << bytes;
      // What was saved was checked against the model then; its restore is the model's restore of that form.
      const auto form = then.saved();
      m.restore(form ? &*form : nullptr);
      return;
    }
    Json state{{"params", Json::object()}, {"preset", "x"}, {"cables", Json::array()}};
    std::optional<Json> session;
    if (chance(85)) session = hand_made_session();
    if (session) state["ext"] = Json{{"session", *session}};
    trail += "restore " + state.dump().substr(0, 200) + "\n";
    ASSERT_TRUE(doc->state_restore(state.dump())) << state.dump();
    m.restore(session ? &*session : nullptr);
  }

  // The audio side's meaning of some controllers, now and then of every one, before anything takes
  // its learning into the entry (when nothing waits, events change nothing); then the instance's view.
  void check() {
    if (!m.pending) controllers_check();
    expect_reply("session-get", Json::object(), m.view());
  }
  void controllers_check() {
    const bool all = chance(15);
    for (unsigned i = 0; i < (all ? 128u : 6u); ++i) {
      const unsigned c = all ? i : any_cc();
      const auto want = m.event(3, c, 100);
      const auto got = learn->apply(3, static_cast<std::uint8_t>(c), 100);
      ASSERT_EQ(got.has_value(), want.has_value()) << "controller " << c << "\n" << trail;
      if (want) {
        EXPECT_EQ(got->id, want->first) << "controller " << c << "\n" << trail;
      }
    }
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: learn_start(); break;
        case 4: trail += "cancel\n"; m.pending.reset(); expect_reply("learn-cancel", Json::object(), Json{{"pending", nullptr}}); break;
        case 5: case 6: learn_clear(); break;
        case 7: session_set(); break;
        case 8: save(); break;
        case 9: restore(); break;
        default: event(); break;
      }
      if (::testing::Test::HasFailure()) break;
      check();
    }
  }
};

class LearnRandom : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  test::TempHome home;
};

TEST_P(LearnRandom, TheSessionAndItsLearnFollowTheirRulesThroughAnyInterleaving) {
  const std::uint32_t seed = GetParam();
  const Variant& v = variants()[seed % variants().size()];
  Probe probe(seed, v);
  probe.run(1500);
  EXPECT_FALSE(HasFailure()) << "seed " << seed << "\n" << probe.trail.substr(probe.trail.size() > 4000 ? probe.trail.size() - 4000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LearnRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// A controller the audio thread learns while the page writes its session (which takes the audio
// side's learning into the entry and rewrites the audio side's bindings from it) stays learned on
// the audio side, not only in the entry. Each round the controller comes at another moment of the
// page's call, so over the rounds it meets every step of it.
TEST(LearnRace, AControllerLearnedWhileThePageWritesItsSessionStaysLearned) {
  test::TempHome home;
  const auto d = descriptor_of(variants()[0]);
  auto doc = HostDocument::create(d, PluginFormat::Vst3, {});
  const auto learn = session_midi_learn(doc->instance_id(), d);
  const int rounds = 20000;
  std::atomic<int> go{-1};
  std::atomic<int> done{-1};
  std::thread audio([&] {
    for (int r = 0; r < rounds; ++r) {
      while (go.load(std::memory_order_acquire) != r) std::this_thread::yield();
      for (volatile int wait = 0; wait < (r * 7) % 3001;) wait = wait + 1;
      (void)learn->apply(3, static_cast<std::uint8_t>(10 + r % 20), 64);
      done.store(r, std::memory_order_release);
    }
  });
  int lost = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::uint8_t cc = static_cast<std::uint8_t>(10 + r % 20);
    (void)session_command(*doc, "learn-start", Json{{"key", "cutoff"}});
    go.store(r, std::memory_order_release);
    (void)session_command(*doc, "session-set", Json{{"editor", Json{{"round", r}}}});
    while (done.load(std::memory_order_acquire) != r) std::this_thread::yield();
    const auto change = learn->apply(3, cc, 64);  // the audio side alone, before anything drains
    if (!change || change->id != 0) ++lost;
    (void)session_command(*doc, "learn-clear", Json{{"cc", cc}});
  }
  audio.join();
  EXPECT_EQ(lost, 0);
}

}  // namespace learnrandom
}  // namespace
}  // namespace vesk::host::files
