/*
 * Plugs a small engine into the host's documents for tests. HalfRegistration puts a TestHalf into
 * the engine registry under the id that half_descriptor also carries, and the half makes a
 * TestHalfInstance for a document. Editor calls arrive in the instance's call, which changes the
 * document by recording commands the half has declared; change notes, streams and released holds
 * go into lists that a test reads back. An instance keeps a plain reference to its half, so the
 * half has to outlive it. One mutex guards the half's limits, another the instance's lists.
 */
#pragma once
// An engine state half for the tests, registered under its own plug-in id ("test-half") so that
// documents of the product's id stay without one. It keeps two owned ext members ("blob", a text,
// and "sound", an object), declares two commands, knows two presets and three Sounds, answers a
// few editor calls of its own and records what the document tells it.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"
#include "host/document/state_half.h"
#include "test_plugin.h"

namespace vesk::host::testing {

// Shared by the descriptor, the registration and the unregistration, which have to agree for a
// document to find the half.
inline constexpr std::string_view kHalfId = "test-half";

/// The test plug-in under the half's id: cutoff log-with-off taper, gain decibel (flag 1), the rest linear.
inline std::shared_ptr<const PluginDescriptor> half_descriptor() {
  // Copied before it is changed, because test_descriptor hands out a pointer to const. Parameters,
  // jacks and presets stay as they are there.
  auto d = std::make_shared<PluginDescriptor>(*test_descriptor());
  d->id = std::string(kHalfId);
  d->name = "HalfSynth";
  return d;
}

class TestHalfInstance;

class TestHalf final : public PluginEngine {
 public:
  TestHalf() {
    // Tapers carry no parameter id, so position is the link: the entries follow the descriptor's
    // order cutoff, gain, mode, bypass, mix.
    tapers_ = {{3, 0}, {2, 1}, {0, 0}, {0, 0}, {0, 0}};
    owned_ = {"blob", "sound"};
  }
  std::string table_hash() const override { return "th-1"; }
  // The span points into the half's own vector, which is not changed after construction, so it
  // stays valid for as long as the half lives.
  std::span<const ParamTaper> param_tapers() const noexcept override { return tapers_; }
  std::string value_to_text(std::uint32_t id, double value) const override {
    // The cast cuts toward zero: parameter 4 at 0.25 becomes "#4=0" and parameter 1 at -6.5
    // becomes "#1=-6".
    return "#" + std::to_string(id) + "=" + std::to_string(static_cast<long long>(value));
  }
  std::optional<double> text_to_value(std::uint32_t, std::string_view text) const override {
    // The parameter id is ignored: "half" means 0.5 for whichever parameter is asked about, and
    // other text has no value.
    if (text == "half") return 0.5;
    return std::nullopt;
  }
  const std::vector<std::string>& owned_ext_keys() const override { return owned_; }
  std::vector<DeclaredCommand> declared_commands() const override {
    // Builds a function that copies one payload field into one ext member. A payload that is no
    // object or lacks the field fails before the state is touched. The pointers are captured by
    // value and come from string literals, so they stay valid after this method returns.
    const auto set_ext = [](const char* key, const char* field) {
      return [key, field](PluginState& s, const nlohmann::json& p) -> Status {
        if (!p.is_object() || !p.contains(field)) return fail(std::string(key) + " needs " + field);
        s.ext[key] = p.at(field);
        return {};
      };
    };
    // The first function applies the new value and the second writes "prev" back, so a payload for
    // the first two commands carries both fields. "mark.log" has no second function.
    return {
        DeclaredCommand{"blob.set", set_ext("blob", "text"), set_ext("blob", "prev"), 1},
        DeclaredCommand{"layer.copy", set_ext("sound", "value"), set_ext("sound", "prev"), 1},
        DeclaredCommand{"mark.log", set_ext("sound", "value"), nullptr, 0},
    };
  }
  EngineLimits limits() const override {
    // The limits are copied out under the lock, so a caller never sees a half-written pair while
    // set_limits runs on another thread.
    std::lock_guard lock(mu_);
    return limits_;
  }
  void set_limits(const EngineLimits& l) {
    std::lock_guard lock(mu_);
    limits_ = l;
  }
  PluginState initial_state() const override {
    // The "sound" member gets the same value that state_normalize fills in, so normalizing a fresh
    // state changes nothing unless a hook is set.
    PluginState s = initial_plugin_state(*half_descriptor());
    s.ext["sound"] = nlohmann::json::object({{"layer", 0}});
    return s;
  }
  Result<PluginState> preset_resolve(std::string_view name) const override {
    // Parameters a preset does not name keep their defaults: "Bright" moves cutoff to 8000 and
    // leaves gain at 0, while "Dark" sets both.
    if (name == "Bright") return sound_state({{"cutoff", 8000.0}}, 1);
    if (name == "Dark") return sound_state({{"cutoff", 200.0}, {"gain", -12.0}}, 2);
    return fail("no such preset");
  }
  void state_normalize(PluginState& state) const override {
    // Filled in before the hook runs, so a hook can count on "sound" being there and has the last
    // word on the state.
    if (!state.ext.contains("sound")) state.ext["sound"] = nlohmann::json::object({{"layer", 0}});
    if (normalize_hook) normalize_hook(state);
  }
  std::string state_save(const PluginState& state) const override {
    // The five-character prefix marks the bytes as this half's own; state_load demands it and
    // strips it before parsing the rest.
    std::string out = "half:";
    plugin_state_write(state, out);
    return out;
  }
  Result<PluginState> state_load(std::string_view bytes) const override {
    // Input shorter than five characters is refused here too, since substr clamps the length. The
    // substr(5) below is therefore reached only when at least five characters exist.
    if (bytes.substr(0, 5) != "half:") return fail("not a half state");
    return plugin_state_from_text(bytes.substr(5));
  }
  std::shared_ptr<EngineInstance> instance_new(const std::shared_ptr<HostDocument>& doc) override;

  /// A state of the test plug-in's defaults with some values and a Sound layer.
  static PluginState sound_state(std::map<std::string, double> params, int layer) {
    PluginState s = initial_plugin_state(*half_descriptor());
    // Overwrites defaults by key with no check of name or range, so a misspelt key would be added
    // as a new entry.
    for (auto& [k, v] : params) s.params[k] = v;
    s.ext["sound"] = nlohmann::json::object({{"layer", layer}});
    return s;
  }

  // Lets a test change the state during normalizing. It is read without a lock, so set it before
  // another thread can normalize a state.
  std::function<void(PluginState&)> normalize_hook;

 private:
  std::vector<ParamTaper> tapers_;
  std::vector<std::string> owned_;
  // Guards limits_ alone; the two vectors are filled in the constructor and only read afterwards.
  // It is mutable so that the const limits() can lock it.
  mutable std::mutex mu_;
  EngineLimits limits_;
};

// The lists and their mutex are public so that a test can lock mu and look at them directly.
class TestHalfInstance final : public EngineInstance {
 public:
  explicit TestHalfInstance(TestHalf& half) : half_(half) {}

  void on_change(const std::shared_ptr<HostDocument>&, const EngineChangeNote& note) override {
    std::lock_guard lock(mu);
    notes.push_back(note);
  }
  CallOutcome call(const std::shared_ptr<HostDocument>& doc, std::string_view method, const nlohmann::json& params) override {
    if (method == "blob-fill") {
      // The whole state's text becomes `bytes` long through the owned "blob" member.
      const auto want = params.value("bytes", std::uint64_t{0});
      PluginState s = doc->doc_state_snapshot();
      // Read before the member is cleared below. A state without a blob still gets a text here, so
      // the payload always has the "prev" field that the command's second function requires.
      const nlohmann::json prev = s.ext.contains("blob") ? s.ext.at("blob") : nlohmann::json("");
      // The length is measured on a snapshot with an empty blob, and letters make up the
      // difference: with a base of 200 bytes and 1000 wanted, 800 letters are added. Lowercase
      // letters need no JSON escape, so each adds one byte.
      s.ext["blob"] = "";
      const std::uint64_t base = plugin_state_encoded_len(s);
      // Has to come before the subtraction: both numbers are unsigned, and a smaller want would
      // wrap to an enormous length. A call without "bytes" asks for 0 and ends here.
      if (want < base) return protocol::HostError::invalid("blob-fill: at least " + std::to_string(base) + " bytes");
      std::string text(want - base, 'x');
      // 7 and 26 share no factor, so the text runs through all 26 letters (a, h, o, v, c and so
      // on) before it repeats.
      for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
      auto r = doc->command_record("blob.set", nlohmann::json{{"text", std::move(text)}, {"prev", prev}}, true, Source::Ui);
      if (auto* e = std::get_if<protocol::HostError>(&r)) return *e;
      return nlohmann::json{{"seq", std::get<std::uint64_t>(r)}};
    }
    if (method == "layer-copy") {
      // Works on a copy, so the [] lookup below cannot add a member to the document's state; were
      // "sound" missing, "prev" would be recorded as null.
      PluginState s = doc->doc_state_snapshot();
      auto r = doc->command_record(
          "layer.copy", nlohmann::json{{"value", {{"layer", params.value("layer", 0)}}}, {"prev", s.ext["sound"]}}, true,
          Source::Ui);
      if (auto* e = std::get_if<protocol::HostError>(&r)) return *e;
      return nlohmann::json{{"seq", std::get<std::uint64_t>(r)}};
    }
    if (method == "limits-set") {
      // Starts from the current limits so that a field missing from the call keeps its value. The
      // limits belong to the half, so the change reaches its other instances as well.
      EngineLimits l = half_.limits();
      l.max_message_bytes = params.value("inline", l.max_message_bytes);
      l.part_bytes = params.value("part", l.part_bytes);
      half_.set_limits(l);
      return nlohmann::json(nullptr);
    }
    if (method == "notes") {
      std::lock_guard lock(mu);
      nlohmann::json out = nlohmann::json::array();
      // A note without a key becomes null instead of being dropped, so the array's length is the
      // number of changes seen.
      for (const auto& n : notes) out.push_back(n.key ? nlohmann::json(*n.key) : nlohmann::json(nullptr));
      return out;
    }
    // Leaves the method by an exception, whereas "refuse" returns an error value, so tests can
    // drive both kinds of failure.
    if (method == "crash") throw std::runtime_error("crash");
    if (method == "refuse") return protocol::HostError::limit("refused by the half");
    // Says that the method is unknown here, which the caller can tell apart from an error.
    return CallNotHandled{};
  }
  void tick(const std::shared_ptr<HostDocument>&, const std::string&, const EngineEmitter& emit) override {
    // Counted up before it is sent, so the first tick carries n = 1.
    emit("half-tick", nlohmann::json{{"n", ++ticks}});
  }
  nlohmann::json hello_extra(const std::shared_ptr<HostDocument>&) override {
    return nlohmann::json{{"engineName", "test-half"}};
  }
  void stream(const std::shared_ptr<HostDocument>&, std::string_view name, const std::vector<std::string>& keys,
              bool open) override {
    std::lock_guard lock(mu);
    // Keeps the number of keys, not their names: opening "scope" with three keys records
    // "+scope:3", closing it "-scope:3".
    streams.push_back(std::string(open ? "+" : "-") + std::string(name) + ":" + std::to_string(keys.size()));
  }
  HostResult<LoadedSound> preset_browse_load(const std::shared_ptr<HostDocument>&, const BrowseRequest& r) override {
    if (r.from == BrowseRequest::From::Path) return protocol::HostError::not_found_kind("no Sound at " + r.source);
    static const std::map<std::string, std::pair<double, int>, std::less<>> kSounds = {
        {"Bell", {3000.0, 11}}, {"Brass", {1200.0, 12}}, {"Choir", {600.0, 13}}};
    const auto it = kSounds.find(r.source);
    // Only a short unknown name is an error. One of 256 bytes or more loads with cutoff 5000 and
    // layer 99, and comes back in both the name and the text, so its length carries into the
    // answer.
    if (it == kSounds.end() && r.source.size() < 256)
      return protocol::HostError{"no Sound named " + r.source, "NotFound", -32023};
    const auto [cutoff, layer] = it == kSounds.end() ? std::pair{5000.0, 99} : it->second;
    return LoadedSound{r.source, TestHalf::sound_state({{"cutoff", cutoff}}, layer), {"text of " + r.source}};
  }
  nlohmann::json describe(const std::shared_ptr<HostDocument>&, const JournalEntry& e) override {
    std::string text = e.type;
    // A "param.set" entry with key "mix" reads "Set mix"; other entries show their type. The key
    // has to be a text, or get throws.
    if (e.type == "param.set" && e.payload.contains("key")) text = "Set " + e.payload.at("key").get<std::string>();
    return nlohmann::json{{"seq", e.seq}, {"text", text}, {"type", e.type}, {"payload", e.payload}};
  }
  void hold_released(const std::shared_ptr<HostDocument>&, std::string_view name) override {
    std::lock_guard lock(mu);
    released.emplace_back(name);
  }

  std::mutex mu;
  std::vector<EngineChangeNote> notes;
  std::vector<std::string> streams;
  std::vector<std::string> released;
  std::atomic<int> ticks{0};

 private:
  TestHalf& half_;
};

// Defined down here because make_shared needs the complete TestHalfInstance, which is declared
// after TestHalf.
inline std::shared_ptr<EngineInstance> TestHalf::instance_new(const std::shared_ptr<HostDocument>&) {
  return std::make_shared<TestHalfInstance>(*this);
}

/// Registers a fresh test half for the test's life.
struct HalfRegistration {
  HalfRegistration() : half(std::make_shared<TestHalf>()) { engine_register(std::string(kHalfId), half); }
  // Unregisters before the member below gives up its share of the half.
  ~HalfRegistration() { engine_unregister(kHalfId); }
  // Gives a test access to normalize_hook and set_limits, and keeps the half alive for instances
  // that refer to it.
  std::shared_ptr<TestHalf> half;
};

/// The test half's instance of a document.
inline TestHalfInstance& half_instance(HostDocument& doc) {
  // The cast is unchecked: the document must have an engine instance, and this half must have made
  // it.
  return static_cast<TestHalfInstance&>(*doc.engine_instance());
}

}  // namespace vesk::host::testing
