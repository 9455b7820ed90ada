// Seeded random interleavings of what an editor, a user and a host do to one instance document:
// parameter sets inside and outside gestures, host automation (direct and queued from the audio
// thread), preset loads, cables, doc applies, host renames, undo and redo, the editor closing,
// saves and restores, and refused operations of every kind. After every operation the document is
// compared with a plain model of its rules (committed state, live values, gestures, undo and redo
// stacks, journal rows, published slots), and with what the audio thread was handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"
#include "test_plugin.h"
#include "probe_rounds.h"

namespace vesk::host::testing {
namespace {
namespace docrandom {

using Json = nlohmann::json;

// The test plug-in with a second output, so that six patches are legal.
std::shared_ptr<const PluginDescriptor> probe_descriptor() {
  auto d = std::make_shared<PluginDescriptor>(*test_descriptor());
  d->outputs.push_back("vesk58:send");
  return d;
}

// The usual test presets and three more: one that moves every parameter (values out of range
// included) and patches known and unknown jacks twice, one that clears the cables, one left alone.
std::vector<Preset> probe_presets() {
  std::vector<Preset> p = test_presets();
  p.push_back(Preset{"Wide",
                     {{"cutoff", 1e6}, {"gain", -3.5}, {"mode", 2.5}, {"bypass", 0.7}, {"mix", -1.0}},
                     std::vector<Cable>{{"vesk58:out", "vesk58:note", 9},
                                        {"vesk58:send", "vesk58:voct", 1},
                                        {"vesk58:out", "vesk58:note", 4},
                                        {"x", "vesk58:gate", 0}}});
  p.push_back(Preset{"Bare", {{"mix", 0.25}}, std::vector<Cable>{}});
  p.push_back(Preset{"Init", {}, std::nullopt});
  return p;
}

// The first `count` characters of a UTF-8 text.
std::string first_chars_of(const std::string& text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && chars++ == count) return text.substr(0, i);
  }
  return text;
}

bool is_jack(const std::vector<std::string>& jacks, const std::string& name) {
  for (const std::string& j : jacks)
    if (j == name) return true;
  return false;
}

PatchMatrix matrix_of(const PluginDescriptor& d, const std::vector<Cable>& cables) {
  PatchMatrix m{};
  for (const Cable& c : cables)
    for (std::size_t o = 0; o < d.outputs.size(); ++o)
      for (std::size_t r = 0; r < d.inputs.size(); ++r)
        if (d.outputs[o] == c.from && d.inputs[r] == c.to) m[r] |= std::uint64_t{1} << o;
  return m;
}

// One recorded, undoable step, with what its apply and revert need.
struct Step {
  enum class Kind { Param, Preset, Name, Connect, Disconnect, Apply } kind = Kind::Param;
  std::string key;
  double value = 0.0, prev = 0.0;                  // Param
  const Preset* preset = nullptr;                  // Preset
  PluginState before;                              // Preset: the whole state it replaced
  std::string name, prev_name;                     // Name
  Cable cable;                                     // Connect, Disconnect
  std::size_t index = 0;                           // Disconnect
  std::map<std::string, double> set, prev_set;     // Apply
  Json doc, prev_doc;                              // Apply
};

// What the host hook and the host event queue should see from one operation.
struct Heard {
  std::vector<HostEditEvent> edits;
  bool restart = false;
};

struct Commit {
  Source source;
  std::optional<std::string> changed;
  friend bool operator==(const Commit&, const Commit&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Commit& c) {
    return out << source_text(c.source) << ":" << c.changed.value_or("-");
  }
};

constexpr std::size_t kRowLimit = 4000;

class Model {
 public:
  explicit Model(const PluginDescriptor& d) : d_(d) {
    for (const ParamSpec& row : d.params) {
      committed.params[row.key] = row.default_value;
      published.push_back(row.default_value);
      slots.push_back(row.default_value);
    }
    committed.preset = d.builtin_presets.empty() ? "Init" : d.builtin_presets.front().name;
    committed.cables = d.default_cables;
  }

  PluginState snapshot() const {
    PluginState s = committed;
    for (const auto& [k, v] : live) s.params[k] = v;
    return s;
  }

  double current(const ParamSpec& row) const {
    if (const auto it = live.find(row.key); it != live.end()) return it->second;
    return committed.params.at(row.key);
  }

  static bool same(const ParamSpec& row, double a, double b) {
    return static_cast<float>(param_normalize(row, a)) == static_cast<float>(param_normalize(row, b));
  }

  // ---- operations, as the document's rules describe them; errors are the texts expected -------

  // One recorded move of a parameter, which ends its live value.
  void record_param(const std::string& key, double value, double prev) {
    Step s;
    s.kind = Step::Kind::Param;
    s.key = key;
    s.value = value;
    s.prev = prev;
    (void)record(std::move(s));
    live.erase(key);
  }

  std::optional<std::string> param_set(const std::string& key, double value, Source source) {
    const ParamSpec* row = d_.find_param(key);
    if (!row) return "unknown param " + key;
    drain();  // the host's values stored before a set come first
    const double v = param_sanitize(*row, value);
    const double prev = current(*row);
    const bool gesture = gestures.contains(key);
    if (same(*row, v, prev) || (source == Source::Host && gesture)) return std::nullopt;
    if (source != Source::Host && !(source == Source::Ui && gesture)) {
      record_param(key, v, prev);
    } else {
      live[key] = v;
    }
    commit(source, key);
    if (source == Source::Ui) heard.edits.push_back({HostEditEvent::Perform, row->id, param_normalize(*row, v)});
    return std::nullopt;
  }

  std::optional<std::string> param_begin(const std::string& key, bool* opened) {
    const ParamSpec* row = d_.find_param(key);
    if (!row) return "unknown param " + key;
    drain();  // a host value stored before the gesture is where it starts
    *opened = !gestures.contains(key);
    if (*opened) gestures[key] = current(*row);
    heard.edits.push_back({HostEditEvent::Begin, row->id, 0.0});
    return std::nullopt;
  }

  std::optional<std::string> param_end(const std::string& key) {
    const ParamSpec* row = d_.find_param(key);
    if (!row) return "unknown param " + key;
    if (const auto it = gestures.find(key); it != gestures.end()) {
      const double start = it->second;
      gestures.erase(it);
      const double now = current(*row);
      // A host value that came during the gesture was refused by it, whether or not the gesture
      // moved: it is never taken, and the host hears the editor's value again.
      const bool refused = pending.contains(row->id) || refused_in_gestures.erase(row->id) > 0;
      if (!same(*row, now, start)) {
        record_param(key, now, start);
        commit(Source::Ui, key);
      }
      if (refused) {
        pending.erase(row->id);
        slots[row->id] = now;
        heard.edits.push_back({HostEditEvent::Perform, row->id, param_normalize(*row, now)});
      }
    }
    heard.edits.push_back({HostEditEvent::End, row->id, 0.0});
    return std::nullopt;
  }

  void editor_closed() {
    std::vector<std::string> keys;
    for (const auto& [k, v] : gestures) keys.push_back(k);
    for (const std::string& k : keys) (void)param_end(k);
  }

  // A value the host stores from the audio thread: in its slot at once, taken at the next drain.
  void host_store(std::uint32_t id, double legal) {
    slots[id] = legal;
    pending[id] = legal;
  }

  void drain() {
    const auto taken = std::exchange(pending, {});
    for (const auto& [id, v] : taken) {
      const ParamSpec& row = d_.params[id];
      if (gestures.contains(row.key)) {
        slots[id] = current(row);  // the editor's gesture wins over automation
        refused_in_gestures.insert(id);
        continue;
      }
      if (same(row, v, current(row))) continue;
      live[row.key] = v;
      commit(Source::Host, row.key, Publish::Held);
    }
  }

  std::optional<std::string> preset_load(const std::string& name, const std::vector<Preset>& presets) {
    drain();
    const Preset* preset = nullptr;
    for (const Preset& p : presets)
      if (p.name == name) {
        preset = &p;
        break;
      }
    if (!preset) return "no preset named " + name;
    const PluginState before = snapshot();
    Step s;
    s.kind = Step::Kind::Preset;
    s.preset = preset;
    s.before = before;
    (void)record(std::move(s));
    live.clear();
    gestures.clear();
    refused_in_gestures.clear();
    commit(Source::Preset, std::nullopt);
    resync(before.params);
    return std::nullopt;
  }

  std::optional<std::string> cable_connect(const std::string& from, const std::string& to, std::uint8_t c, Source source) {
    Step s;
    s.kind = Step::Kind::Connect;
    s.cable = {from, to, c};
    if (auto refused = record(std::move(s))) return refused;
    commit(source, std::nullopt);
    return std::nullopt;
  }

  std::optional<std::string> cable_disconnect(const std::string& from, const std::string& to, Source source) {
    const PluginState snap = snapshot();
    std::size_t index = 0;
    while (index < snap.cables.size() && !(snap.cables[index].from == from && snap.cables[index].to == to)) ++index;
    if (index == snap.cables.size()) return from + " -> " + to + " is not patched";
    Step s;
    s.kind = Step::Kind::Disconnect;
    s.cable = snap.cables[index];
    s.index = index;
    (void)record(std::move(s));
    commit(source, std::nullopt);
    return std::nullopt;
  }

  std::optional<std::string> doc_apply(const std::map<std::string, double>& set, const Json& doc, bool too_big,
                                       Source source) {
    const PluginState snap = snapshot();
    Step s;
    s.kind = Step::Kind::Apply;
    for (const auto& [k, v] : set) {
      if (!d_.find_param(k)) return "unknown param " + k;
      s.prev_set[k] = snap.params.at(k);
    }
    if (too_big) return "doc.apply: the saved state would be";  // a prefix: the size is the writer's
    s.set = set;
    s.doc = doc;
    const auto old = snap.ext.find("doc");
    s.prev_doc = old == snap.ext.end() ? Json(nullptr) : old->second;
    (void)record(std::move(s));
    for (const auto& [k, v] : set) live.erase(k);
    commit(source, std::nullopt);
    if (source == Source::Ui)
      for (const auto& [k, v] : set) {
        const ParamSpec* row = d_.find_param(k);
        heard.edits.push_back({HostEditEvent::Perform, row->id, param_normalize(*row, v)});
      }
    return std::nullopt;
  }

  std::optional<std::string> step(bool undo) {
    drain();
    std::vector<Step>& from = undo ? undo_stack : redo_stack;
    std::vector<Step>& to = undo ? redo_stack : undo_stack;
    if (from.empty()) return undo ? "no command in undo stack" : "no command in redo stack";
    const PluginState before = snapshot();
    const std::map<std::string, double> was = committed.params;
    Step s = std::move(from.back());
    from.pop_back();
    if (undo) revert(s, committed);
    else (void)apply(s, committed);
    to.push_back(std::move(s));
    ++rows;
    for (const auto& [k, v] : committed.params)
      if (const auto it = was.find(k); it == was.end() || it->second != v) live.erase(k);
    if (rows >= kRowLimit) compact();
    commit(undo ? Source::Undo : Source::Redo, std::nullopt);
    resync(before.params);
    return std::nullopt;
  }

  void preset_name(const std::string& given) {
    const std::string name = first_chars_of(given, 256);  // a host's name is kept as a restore keeps it
    if (committed.preset == name) return;
    Step s;
    s.kind = Step::Kind::Name;
    s.name = name;
    s.prev_name = committed.preset;
    (void)record(std::move(s));
    commit(Source::Host, std::nullopt);
  }

  // A restore of a state the document wrote itself (legal params, known jacks).
  void restore(const PluginState& saved) {
    PluginState rebuilt = saved;
    for (const ParamSpec& row : d_.params) {
      const auto it = saved.params.find(row.key);
      rebuilt.params[row.key] = param_sanitize(row, it == saved.params.end() ? row.default_value : it->second);
    }
    rebuilt.preset = first_chars_of(saved.preset, 256);
    rebuilt.ext.erase("session");
    committed = std::move(rebuilt);
    live.clear();
    gestures.clear();
    refused_in_gestures.clear();
    pending.clear();
    undo_stack.clear();
    redo_stack.clear();
    rows = 1;
    ++recorded;
    commit(Source::Restore, std::nullopt, Publish::All);
  }

  // ---- what the model keeps ------------------------------------------------------------------

  PluginState committed;
  std::map<std::string, double> live;
  std::map<std::string, double> gestures;
  std::set<std::uint32_t> refused_in_gestures;  // ids whose host values an open gesture refused
  std::map<std::uint32_t, double> pending;  // host values waiting for the drain, by id
  std::vector<double> published;            // by id: what the last commit that wrote it published
  std::vector<double> slots;                // by id: what the audio thread reads
  std::vector<Step> undo_stack, redo_stack;
  std::size_t rows = 0;
  std::uint64_t revision = 0;
  std::uint64_t recorded = 0;  // successful recordings so far
  std::uint64_t compactions = 0;
  bool compacted_silently = false;  // a refused recording compacted: no record carries the new status
  std::vector<Commit> commits;      // of the current operation
  Heard heard;                      // of the current operation

 private:
  enum class Publish { Moved, All, Held };

  void compact() {
    ++compactions;
    rows = 1;
    undo_stack.clear();
    redo_stack.clear();
  }

  // Records a step: compaction first at the row limit, then the reducer (which may refuse).
  std::optional<std::string> record(Step s) {
    const bool at_limit = rows >= kRowLimit;
    if (at_limit) compact();
    if (auto refused = apply(s, committed)) {
      compacted_silently |= at_limit;
      return refused;
    }
    ++rows;
    ++recorded;
    undo_stack.push_back(std::move(s));
    redo_stack.clear();
    return std::nullopt;
  }

  void commit(Source source, std::optional<std::string> key, Publish publish = Publish::Moved) {
    ++revision;
    compacted_silently = false;
    commits.push_back({source, key});
    const PluginState snap = snapshot();
    const auto write = [&](const ParamSpec& row) {
      const double v = snap.params.at(row.key);
      published[row.id] = v;
      if (publish == Publish::Held) return;
      slots[row.id] = v;
      pending.erase(row.id);  // the document's newer word (the host's own too) supersedes the queued one
      refused_in_gestures.erase(row.id);  // and the host has heard it, or hears it
    };
    if (key) {
      write(*d_.find_param(*key));
      return;
    }
    for (const ParamSpec& row : d_.params)
      if (publish == Publish::All || snap.params.at(row.key) != published[row.id]) write(row);
  }

  void resync(const std::map<std::string, double>& before) {
    const PluginState now = snapshot();
    std::vector<HostEditEvent> moved;
    for (const ParamSpec& row : d_.params) {
      const double is = param_normalize(row, now.params.at(row.key));
      if (static_cast<float>(is) != static_cast<float>(param_normalize(row, before.at(row.key)))) {
        moved.push_back({HostEditEvent::Begin, row.id, 0.0});
        moved.push_back({HostEditEvent::Perform, row.id, is});
        moved.push_back({HostEditEvent::End, row.id, 0.0});
      }
    }
    if (moved.size() > 12) heard.restart = true;
    else heard.edits.insert(heard.edits.end(), moved.begin(), moved.end());
  }

  std::vector<Cable> cables_sanitize(const std::vector<Cable>& cables) const {
    std::vector<Cable> out;
    for (const Cable& c : cables)
      if (is_jack(d_.outputs, c.from) && is_jack(d_.inputs, c.to) && !cables_have_patch(out, c.from, c.to)) out.push_back(c);
    return out;
  }

  std::optional<std::string> apply(const Step& s, PluginState& doc) const {
    switch (s.kind) {
      case Step::Kind::Param:
        doc.params[s.key] = param_sanitize(*d_.find_param(s.key), s.value);
        return std::nullopt;
      case Step::Kind::Preset:
        for (const ParamSpec& row : d_.params) {
          const auto it = s.preset->params.find(row.key);
          doc.params[row.key] = param_sanitize(row, it == s.preset->params.end() ? row.default_value : it->second);
        }
        if (s.preset->cables) doc.cables = cables_sanitize(*s.preset->cables);
        doc.preset = s.preset->name;
        return std::nullopt;
      case Step::Kind::Name:
        doc.preset = s.name;
        return std::nullopt;
      case Step::Kind::Connect: {
        const std::string reason =
            !is_jack(d_.outputs, s.cable.from) || !is_jack(d_.inputs, s.cable.to)
                ? "no such jacks: " + s.cable.from + " -> " + s.cable.to
                : cables_have_patch(doc.cables, s.cable.from, s.cable.to) ? s.cable.from + " -> " + s.cable.to + " is already patched"
                                                                   : std::string();
        if (!reason.empty())
          return "rejected: ReducerRefused { type_: CommandType(\"cable.connect\"), reason: \"" + reason + "\" }";
        doc.cables.push_back(s.cable);
        return std::nullopt;
      }
      case Step::Kind::Disconnect:
        std::erase_if(doc.cables, [&](const Cable& c) { return c.from == s.cable.from && c.to == s.cable.to; });
        return std::nullopt;
      case Step::Kind::Apply:
        for (const auto& [k, v] : s.set) doc.params[k] = param_sanitize(*d_.find_param(k), v);
        if (s.doc.is_null()) doc.ext.erase("doc");
        else doc.ext["doc"] = s.doc;
        return std::nullopt;
    }
    return std::nullopt;
  }

  void revert(const Step& s, PluginState& doc) const {
    switch (s.kind) {
      case Step::Kind::Param:
        doc.params[s.key] = param_sanitize(*d_.find_param(s.key), s.prev);
        return;
      case Step::Kind::Preset:
        doc = s.before;
        return;
      case Step::Kind::Name:
        doc.preset = s.prev_name;
        return;
      case Step::Kind::Connect:
        std::erase_if(doc.cables, [&](const Cable& c) { return c.from == s.cable.from && c.to == s.cable.to; });
        return;
      case Step::Kind::Disconnect:
        if (!cables_have_patch(doc.cables, s.cable.from, s.cable.to))
          doc.cables.insert(doc.cables.begin() + static_cast<std::ptrdiff_t>(std::min(s.index, doc.cables.size())), s.cable);
        return;
      case Step::Kind::Apply:
        for (const auto& [k, v] : s.prev_set) doc.params[k] = param_sanitize(*d_.find_param(k), v);
        if (s.prev_doc.is_null()) doc.ext.erase("doc");
        else doc.ext["doc"] = s.prev_doc;
        return;
    }
  }

  const PluginDescriptor& d_;
};

// ---- the random source ---------------------------------------------------------------------------

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool one_in(std::size_t n) { return pick(n) == 0; }
  double unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

  // A value for a parameter: inside, around and outside its range, the current one, one at the
  // same 32-bit position, halves of a choice and non-finite numbers.
  double value_for(const ParamSpec& row, double current) {
    switch (pick(10)) {
      case 0: return current;
      case 1: return current + (row.max - row.min) * 1e-10;  // the same 32-bit position
      case 2: return std::nan("");
      case 3: return one_in(2) ? HUGE_VAL : -HUGE_VAL;
      case 4: return row.min - (row.max - row.min) * unit();
      case 5: return row.max + (row.max - row.min) * unit();
      case 6: return std::floor(row.min + (row.max - row.min) * unit()) + 0.5;
      default: return row.min + (row.max - row.min) * unit();
    }
  }

  Json doc_value() {
    switch (pick(8)) {
      case 0: return nullptr;
      case 1: return Json{{"layers", Json::array({1, 2.0})}};
      case 2: return Json{{"layers", Json::array({1, 2})}};  // the same value in another representation
      case 3: return Json::array({pick(3), "t\"ext", true});
      case 4: return static_cast<double>(pick(4)) * 0.5;
      case 5: {
        static const char* parts[] = {"a", "\xC3\xA9", "/", "\""};
        std::string text;
        for (std::size_t n = pick(5); n > 0; --n) text += parts[pick(4)];
        return text;
      }
      case 6: return Json::object();
      default: return Json{{"n", pick(4)}, {"nested", {{"x", unit()}}}};
    }
  }

  std::string preset_name() {
    static const char* names[] = {"Mine", "Warm", "", "Init", "\xE2\x82\xAC sp\"ace", "Patched"};
    if (one_in(12)) return std::string(300, "nx"[pick(2)]);  // longer than a restore keeps
    return names[pick(6)];
  }

 private:
  std::mt19937_64 rng_;
};

// ---- the probe ----------------------------------------------------------------------------------

class Probe {
 public:
  explicit Probe(std::uint64_t seed)
      : d_(probe_descriptor()),
        presets_(probe_presets()),
        doc_(HostDocument::create(d_, PluginFormat::Vst3, presets_)),
        other_(HostDocument::create(d_, PluginFormat::Au, presets_)),
        model_(*d_),
        dice_(seed) {
    doc_->pump_attach([this](const HostEditEvent& e) { edits_.push_back(e); });
    doc_->listen([this](const ChangeRecord& r) {
      records_.push_back(r);
      // The publishing listener writes each record's state text; the cache must follow the revision.
      if (dice_.one_in(3)) (void)doc_->state_text(r);
    });
    const RtBlockInput first = doc_->pending_take_rt({}, 0);
    rt_values_ = first.values;
    EXPECT_TRUE(first.matrix_arrived);
    rt_matrix_ = first.matrix;
    last_seq_ = doc_->seq();
  }

  // Records `rows` steps quickly (the model follows), to bring the journal near its row limit.
  void prefill(std::size_t rows) {
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = (i % 2) ? 0.25 : 0.75;
      ASSERT_TRUE(doc_->param_set("mix", v, Source::Ui));
      (void)model_.param_set("mix", v, Source::Ui);
    }
    ASSERT_EQ(doc_->journal_rows(), model_.rows);
    edits_.clear();
    records_.clear();
    model_.heard = {};
    model_.commits.clear();
    last_seq_ = doc_->seq();
    last_recorded_ = model_.recorded;
  }

  void run(std::size_t ops) {
    for (std::size_t i = 0; i < ops && !::testing::Test::HasFatalFailure(); ++i) {
      op_ = i;
      one_operation();
      check();
    }
    if (::testing::Test::HasFatalFailure()) return;
    // Finally: the editor closes, then every step is undone and redone.
    doc_->editor_closed();
    model_.editor_closed();
    check();
    while (!model_.undo_stack.empty()) {
      expect_same(doc_->doc_undo(), model_.step(true), "final undo");
      check();
    }
    while (!model_.redo_stack.empty()) {
      expect_same(doc_->doc_redo(), model_.step(false), "final redo");
      check();
    }
  }

  std::size_t refusals() const { return refusals_; }
  /// Keeps the journal growing: no restores here.
  void without_restores() { restores_ = false; }
  std::uint64_t compactions() const { return model_.compactions; }

 private:
  const ParamSpec& random_param() { return d_->params[dice_.pick(d_->params.size())]; }
  std::string random_key() { return dice_.one_in(25) ? std::string("nope") : random_param().key; }

  // A Status or a Result against the model's refusal text (none: it must succeed).
  template <class Outcome>
  void expect_same(const Outcome& got, const std::optional<std::string>& want, const char* what) {
    if (want) {
      EXPECT_FALSE(got) << what << " at op " << op_;
      if (!got) {
        EXPECT_EQ(got.error().rfind(*want, 0), 0u) << what << " at op " << op_ << ": " << got.error();
      }
    } else {
      EXPECT_TRUE(got) << what << " at op " << op_ << ": " << (got ? "" : got.error());
    }
  }

  // Takes a snapshot of what a refusal must leave alone.
  struct Before {
    std::string text;
    History history;
    std::uint64_t revision, seq;
    std::size_t rows, records, edits;
  };
  Before before_now() {
    take_rt();
    return {state_text(doc_->doc_state_snapshot()), doc_->doc_history(), doc_->revision(), doc_->seq(),
            doc_->journal_rows(), records_.size(), edits_.size()};
  }
  void expect_untouched(const Before& b, const char* what) {
    ++refusals_;
    EXPECT_EQ(state_text(doc_->doc_state_snapshot()), b.text) << what << " at op " << op_;
    EXPECT_EQ(doc_->revision(), b.revision) << what << " at op " << op_;
    EXPECT_EQ(doc_->seq(), b.seq) << what << " at op " << op_;
    EXPECT_EQ(records_.size(), b.records) << what << " at op " << op_;
    EXPECT_EQ(edits_.size(), b.edits) << what << " at op " << op_;
    // At the row limit a refused recording compacts first; otherwise the undo status stands.
    if (b.rows < kRowLimit) {
      EXPECT_EQ(doc_->doc_history(), b.history) << what << " at op " << op_;
      EXPECT_EQ(doc_->journal_rows(), b.rows) << what << " at op " << op_;
    }
    const RtBlockInput in = doc_->pending_take_rt({}, 0);
    EXPECT_FALSE(in.matrix_arrived) << what << " at op " << op_;
    EXPECT_EQ(in.doc_value, nullptr) << what << " at op " << op_;
  }

  // What a block takes from the channels: the newest matrix and doc value sent.
  void take_rt() {
    const RtBlockInput in = doc_->pending_take_rt({}, 0);
    if (in.matrix_arrived) rt_matrix_ = in.matrix;
    if (in.doc_value) rt_doc_ = in.doc_value->is_null() ? std::nullopt : std::optional<Json>(*in.doc_value);
  }

  // Values the host stores from its threads, left queued for the operation that follows.
  void queue_host_values() {
    for (std::size_t n = 1 + dice_.pick(3); n > 0; --n) {
      const ParamSpec& row = random_param();
      if (dice_.one_in(2)) {
        const double legal = doc_->param_set_host(row.id, dice_.unit() * 1.2 - 0.1);
        model_.host_store(row.id, legal);
      } else {
        const double plain = dice_.value_for(row, model_.current(row));
        doc_->param_value_store(row.id, plain);
        model_.host_store(row.id, param_sanitize(row, plain));
      }
    }
  }

  void one_operation() {
    const std::size_t roll = dice_.pick(100);
    if (roll < 12) {  // an editor set, inside or outside a gesture
      const ParamSpec& row = random_param();
      const double v = dice_.value_for(row, model_.current(row));
      expect_same(doc_->param_set(row.key, v, Source::Ui), model_.param_set(row.key, v, Source::Ui), "param set");
    } else if (roll < 20) {  // a gesture begins
      const std::string key = random_key();
      bool opened = false;
      const auto want = model_.param_begin(key, &opened);
      const auto got = doc_->param_begin(key);
      expect_same(got, want, "param begin");
      if (got && !want) {
        EXPECT_EQ(*got, opened) << "param begin at op " << op_;
      }
    } else if (roll < 27) {  // a gesture ends, sometimes where it began
      std::string key = random_key();
      if (!model_.gestures.empty() && dice_.one_in(2)) {
        auto it = model_.gestures.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(dice_.pick(model_.gestures.size())));
        key = it->first;
        if (dice_.one_in(2)) {
          const double start = it->second;
          expect_same(doc_->param_set(key, start, Source::Ui), model_.param_set(key, start, Source::Ui), "move back");
        }
      }
      expect_same(doc_->param_end(key), model_.param_end(key), "param end");
    } else if (roll < 35) {  // host automation set straight into the document
      const ParamSpec& row = random_param();
      const double v = dice_.value_for(row, model_.current(row));
      expect_same(doc_->param_set(row.key, v, Source::Host), model_.param_set(row.key, v, Source::Host), "host set");
    } else if (roll < 43) {  // host values queued, then whatever comes next
      queue_host_values();
      follow_up();
    } else if (roll < 49) {
      preset_load();
    } else if (roll < 56) {
      cable_connect();
    } else if (roll < 61) {
      cable_disconnect();
    } else if (roll < 68) {
      doc_apply();
    } else if (roll < 78) {
      undo_redo(true);
    } else if (roll < 85) {
      undo_redo(false);
    } else if (roll < 88) {
      const std::string name = dice_.preset_name();
      ASSERT_TRUE(doc_->preset_name_host(name));
      model_.preset_name(name);
    } else if (roll < 90) {
      doc_->editor_opened();
      if (dice_.one_in(2)) doc_->editor_opened();
      while (doc_->editors_open() > 0) doc_->editor_window_closed();  // the last one ends the gestures
      model_.editor_closed();
    } else if (roll < 95) {
      save_and_restore_elsewhere();
    } else if (roll < 98) {
      if (restores_) restore_here();
    } else {
      refused_restore();
    }
  }

  // What follows queued host values: an operation that takes them first, one that leaves their
  // parameters alone, or one that may supersede them.
  void follow_up() {
    switch (dice_.pick(7)) {
      case 0: preset_load(); break;
      case 1: undo_redo(true); break;
      case 2: undo_redo(false); break;
      case 3: cable_connect(); break;
      case 4: doc_apply(); break;
      case 5: {  // the host's main thread sets one straight after its audio thread queued values
        const ParamSpec& row = model_.pending.empty() ? random_param() : d_->params[model_.pending.begin()->first];
        const double v = dice_.value_for(row, model_.current(row));
        expect_same(doc_->param_set(row.key, v, Source::Host), model_.param_set(row.key, v, Source::Host), "host after host");
        break;
      }
      default: {
        const ParamSpec& row = random_param();
        const double v = dice_.value_for(row, model_.current(row));
        expect_same(doc_->param_set(row.key, v, Source::Ui), model_.param_set(row.key, v, Source::Ui), "set after host");
      }
    }
  }

  void preset_load() {
    static const char* names[] = {"Warm", "Patched", "Wide", "Bare", "Init", "Cold"};
    const std::string name = names[dice_.pick(6)];
    const bool refused = name == "Cold";
    const std::optional<Before> b = refused && model_.pending.empty() ? std::optional(before_now()) : std::nullopt;
    if (refused && model_.pending.empty()) model_.drain();
    expect_same(doc_->preset_load(name), model_.preset_load(name, presets_), "preset load");
    if (b) expect_untouched(*b, "unknown preset");
  }

  void cable_connect() {
    static const char* from[] = {"vesk58:out", "vesk58:send", "vesk58:gate", ""};
    static const char* to[] = {"vesk58:note", "vesk58:voct", "vesk58:gate", "vesk58:out", "nowhere"};
    const std::string f = from[dice_.pick(dice_.one_in(4) ? 4 : 2)];
    const std::string t = to[dice_.pick(dice_.one_in(4) ? 5 : 3)];
    const auto c = static_cast<std::uint8_t>(dice_.pick(256));
    const Source source = dice_.one_in(4) ? Source::Host : Source::Ui;
    const bool refused = !is_jack(d_->outputs, f) || !is_jack(d_->inputs, t) || cables_have_patch(model_.snapshot().cables, f, t);
    const std::optional<Before> b = refused && model_.pending.empty() ? std::optional(before_now()) : std::nullopt;
    if (b) model_.drain();
    expect_same(doc_->cable_connect(f, t, c, source), model_.cable_connect(f, t, c, source), "cable connect");
    if (b) expect_untouched(*b, "refused cable");
  }

  void cable_disconnect() {
    const PluginState snap = model_.snapshot();
    std::string f = "vesk58:gate", t = "vesk58:out";  // swapped: never patched
    if (!snap.cables.empty() && !dice_.one_in(4)) {
      const Cable& c = snap.cables[dice_.pick(snap.cables.size())];
      f = c.from;
      t = c.to;
    } else if (dice_.one_in(2)) {
      f = "vesk58:send";
      t = "vesk58:gate";
    }
    const Source source = dice_.one_in(4) ? Source::Host : Source::Ui;
    const bool refused = !cables_have_patch(snap.cables, f, t);
    const std::optional<Before> b = refused ? std::optional(before_now()) : std::nullopt;
    if (b) model_.drain();
    expect_same(doc_->cable_disconnect(f, t, source), model_.cable_disconnect(f, t, source), "cable disconnect");
    if (b) expect_untouched(*b, "unpatched cable");
  }

  void doc_apply() {
    std::map<std::string, double> set;
    for (std::size_t n = dice_.pick(4); n > 0; --n) {
      const ParamSpec& row = random_param();
      set[row.key] = dice_.value_for(row, model_.current(row));
    }
    const bool unknown = dice_.one_in(12);
    if (unknown) set["zzz"] = 1.0;
    const bool too_big = !unknown && dice_.one_in(30);
    const Json value = too_big ? Json(std::string(kSavedStateLimit, 'd')) : dice_.doc_value();
    const Source source = dice_.one_in(4) ? Source::Host : Source::Ui;
    const bool refused = unknown || too_big;
    const std::optional<Before> b = refused ? std::optional(before_now()) : std::nullopt;
    if (b) model_.drain();
    expect_same(doc_->doc_apply(set, value, "label", source), model_.doc_apply(set, value, too_big, source), "doc apply");
    if (b) expect_untouched(*b, unknown ? "unknown key in a batch" : "doc too large");
  }

  void undo_redo(bool undo) {
    const bool refused = (undo ? model_.undo_stack : model_.redo_stack).empty();
    const std::optional<Before> b = refused && model_.pending.empty() ? std::optional(before_now()) : std::nullopt;
    const auto want = model_.step(undo);
    expect_same(undo ? doc_->doc_undo() : doc_->doc_redo(), want, undo ? "undo" : "redo");
    if (b) expect_untouched(*b, undo ? "undo with nothing to undo" : "redo with nothing to redo");
  }

  // Save here, restore into another instance and save there: the same bytes (a host's preset name
  // is kept only as long as a restore keeps it).
  void save_and_restore_elsewhere() {
    model_.drain();
    const std::string first = doc_->state_save();
    saves_.push_back({first, model_.snapshot()});
    ASSERT_TRUE(other_->state_restore(first)) << first;
    EXPECT_EQ(state_text(other_->doc_state_snapshot()), state_text(model_.snapshot())) << "op " << op_;
    EXPECT_EQ(other_->doc_history(), (History{0, 0, {}})) << "op " << op_;
    EXPECT_EQ(other_->state_save(), first) << "op " << op_;
  }

  // Restores here a state saved earlier (or the current one): nothing before it can be undone.
  void restore_here() {
    model_.drain();
    if (saves_.empty() || dice_.one_in(3)) saves_.push_back({doc_->state_save(), model_.snapshot()});
    const auto& [bytes, state] = saves_[dice_.pick(saves_.size())];
    const bool queued = dice_.one_in(3);
    if (queued) queue_host_values();  // dropped by the restore, never applied after it
    ASSERT_TRUE(doc_->state_restore(bytes)) << bytes;
    model_.restore(state);
  }

  void refused_restore() {
    static const std::string big(kSavedStateLimit + 1, ' ');
    const std::string bad[] = {"{}", "not json", R"({"params":{},"preset":"x"} trailing)", big, ""};
    const std::string& bytes = bad[dice_.pick(5)];
    model_.drain();
    const Before b = before_now();
    EXPECT_FALSE(doc_->state_restore(bytes)) << "op " << op_;
    expect_untouched(b, "refused restore");
  }

  // Everything the document and the model must agree on after an operation.
  void check() {
    const PluginState snap = doc_->doc_state_snapshot();
    model_.drain();
    const PluginState want = model_.snapshot();
    ASSERT_EQ(state_text(snap), state_text(want)) << "op " << op_;

    // Legal values only, every parameter present.
    ASSERT_EQ(snap.params.size(), d_->params.size());
    for (const ParamSpec& row : d_->params) {
      const double v = snap.params.at(row.key);
      EXPECT_TRUE(v >= row.min && v <= row.max) << row.key << " " << v << " op " << op_;
      if (row.kind == ParamKind::Choice) {
        EXPECT_EQ(v, std::round(v)) << row.key << " op " << op_;
      }
      if (row.kind == ParamKind::Toggle) {
        EXPECT_TRUE(v == 0.0 || v == 1.0) << row.key << " op " << op_;
      }
    }
    for (const Cable& c : snap.cables) {
      EXPECT_TRUE(is_jack(d_->outputs, c.from) && is_jack(d_->inputs, c.to));
    }

    // The counters: revision per commit, seq per recording, the undo status as the model's stacks.
    EXPECT_EQ(doc_->revision(), model_.revision) << "op " << op_;
    const std::uint64_t seq = doc_->seq();
    if (model_.recorded != last_recorded_) {
      if (last_recorded_ > 0) {  // the first recorded command has seq 0
        EXPECT_GT(seq, last_seq_) << "op " << op_;
      }
    } else {
      EXPECT_EQ(seq, last_seq_) << "op " << op_;
    }
    last_seq_ = seq;
    last_recorded_ = model_.recorded;
    const History history = doc_->doc_history();
    EXPECT_EQ(history, (History{model_.undo_stack.size(), model_.redo_stack.size(), {}})) << "op " << op_;
    EXPECT_EQ(doc_->journal_rows(), model_.rows) << "op " << op_;
    EXPECT_LE(model_.rows, kRowLimit);

    // The listeners saw one record per commit, in order, the last one with the current state.
    std::vector<Commit> seen;
    for (const ChangeRecord& r : records_) seen.push_back({r.source, r.changed});
    EXPECT_EQ(seen, model_.commits) << "op " << op_;
    for (std::size_t i = 1; i < records_.size(); ++i) {
      EXPECT_EQ(records_[i].revision, records_[i - 1].revision + 1);
    }
    if (!records_.empty()) {
      EXPECT_EQ(records_.back().revision, model_.revision);
      EXPECT_EQ(state_text(records_.back().state), state_text(snap)) << "op " << op_;
      if (!model_.compacted_silently) {
        EXPECT_EQ(records_.back().history, history) << "op " << op_;
      }
    }

    // The host heard what the rules say.
    EXPECT_EQ(edits_, model_.heard.edits) << "op " << op_;
    const std::vector<HostEvent> events = doc_->host_events_take();
    const std::vector<HostEvent> restart = {{0, 0, 0}};
    EXPECT_EQ(events, model_.heard.restart ? restart : std::vector<HostEvent>()) << "op " << op_;

    // The audio side: every slot as the model has it and at the document's position, and, when
    // the block takes what was sent, the patching and the doc of the document.
    for (const ParamSpec& row : d_->params) {
      const double slot = rt_values_->rt_param_value_at(row.id);
      EXPECT_EQ(slot, model_.slots[row.id]) << row.key << " op " << op_;
      EXPECT_TRUE(Model::same(row, slot, snap.params.at(row.key))) << row.key << " " << slot << " op " << op_;
    }
    if (dice_.one_in(3)) {
      take_rt();
      EXPECT_EQ(rt_matrix_, matrix_of(*d_, snap.cables)) << "op " << op_;
      EXPECT_EQ(doc_->last_matrix_copy(), rt_matrix_) << "op " << op_;
      const auto it = snap.ext.find("doc");
      EXPECT_EQ(rt_doc_.has_value(), it != snap.ext.end()) << "op " << op_;
      if (rt_doc_ && it != snap.ext.end()) {
        EXPECT_TRUE(json_same(*rt_doc_, it->second)) << "op " << op_;
      }
    }
    if (dice_.one_in(4)) {
      std::string object_text;
      plugin_state_object_write(snap, object_text);
      EXPECT_EQ(*doc_->state_text_now(), object_text) << "op " << op_;
    }

    records_.clear();
    edits_.clear();
    model_.commits.clear();
    model_.heard = {};
    model_.compacted_silently = false;
  }

  std::shared_ptr<const PluginDescriptor> d_;
  std::vector<Preset> presets_;
  std::shared_ptr<HostDocument> doc_, other_;
  Model model_;
  Dice dice_;
  std::vector<HostEditEvent> edits_;
  std::vector<ChangeRecord> records_;
  RtValues* rt_values_ = nullptr;
  PatchMatrix rt_matrix_{};
  std::optional<Json> rt_doc_;
  std::vector<std::pair<std::string, PluginState>> saves_;
  std::uint64_t last_seq_ = 0, last_recorded_ = 0;
  std::size_t op_ = 0, refusals_ = 0;
  bool restores_ = true;
};

// ---- a timeline of texts for the plain undo property ---------------------------------------------

// Editor-side steps only, each finished before the next (no host automation, gestures closed
// within one step): every recorded step's "prev" is then the committed state, so stepping back
// gives each earlier text exactly.
class Timeline {
 public:
  explicit Timeline(std::uint64_t seed)
      : d_(probe_descriptor()), doc_(HostDocument::create(d_, PluginFormat::Vst3, probe_presets())), dice_(seed) {
    texts_.push_back(text());
  }

  void run(std::size_t ops) {
    for (std::size_t i = 0; i < ops && !::testing::Test::HasFatalFailure(); ++i) {
      const std::size_t roll = dice_.pick(10);
      if (roll < 2) {
        ASSERT_EQ(bool(doc_->doc_undo()), at_ > 0) << "op " << i;
        if (at_ > 0) --at_;
      } else if (roll < 3) {
        ASSERT_EQ(bool(doc_->doc_redo()), at_ + 1 < texts_.size()) << "op " << i;
        if (at_ + 1 < texts_.size()) ++at_;
      } else {
        const std::uint64_t rows = doc_->journal_rows();
        editor_step();
        if (doc_->journal_rows() != rows) {  // recorded: the redo side is gone
          ++recorded_;
          texts_.resize(++at_);
          texts_.push_back(text());
        }
      }
      ASSERT_EQ(text(), texts_[at_]) << "op " << i;
      ASSERT_EQ(doc_->doc_history(), (History{at_, texts_.size() - 1 - at_, {}})) << "op " << i;
    }
    // Undoing every recorded step gives the start; redoing them all gives the end.
    for (std::size_t i = at_; i > 0; --i) {
      ASSERT_TRUE(doc_->doc_undo());
    }
    EXPECT_FALSE(doc_->doc_undo());
    EXPECT_EQ(text(), texts_.front());
    for (std::size_t i = 0; i + 1 < texts_.size(); ++i) {
      ASSERT_TRUE(doc_->doc_redo());
    }
    EXPECT_FALSE(doc_->doc_redo());
    EXPECT_EQ(text(), texts_.back());
    EXPECT_EQ(doc_->doc_history(), (History{texts_.size() - 1, 0, {}}));
  }

  /// Steps recorded over the run (the timeline itself loses the redo side at each recording).
  std::size_t recorded() const { return recorded_; }

 private:
  // A gesture that ends where it began leaves its live value, and an undo that gives a parameter
  // back only the other zero (a choice rounds -0.3 to -0) does not change its value, so the live
  // zero stays over it: the texts are compared with their zeros unsigned.
  std::string text() {
    PluginState s = doc_->doc_state_snapshot();
    for (auto& [key, value] : s.params)
      if (value == 0.0) value = 0.0;
    return state_text(s);
  }

  void editor_step() {
    const ParamSpec& row = d_->params[dice_.pick(d_->params.size())];
    const double current = doc_->doc_state_snapshot().params.at(row.key);
    switch (dice_.pick(7)) {
      case 0: (void)doc_->param_set(row.key, dice_.value_for(row, current), Source::Ui); break;
      case 1: {
        (void)doc_->param_begin(row.key);
        // Moves clear of the start's 32-bit position (one there would stay live, unrecorded), or
        // back to the start itself.
        for (std::size_t n = dice_.pick(5); n > 0; --n)
          (void)doc_->param_set(row.key, row.min + (row.max - row.min) * dice_.unit(), Source::Ui);
        if (dice_.one_in(3)) (void)doc_->param_set(row.key, current, Source::Ui);
        (void)doc_->param_end(row.key);
        break;
      }
      case 2: {
        static const char* names[] = {"Warm", "Patched", "Wide", "Bare", "Init", "Cold"};
        (void)doc_->preset_load(names[dice_.pick(6)]);
        break;
      }
      case 3: {
        static const char* to[] = {"vesk58:note", "vesk58:voct", "vesk58:gate", "nowhere"};
        (void)doc_->cable_connect(dice_.one_in(2) ? "vesk58:out" : "vesk58:send", to[dice_.pick(4)],
                                  static_cast<std::uint8_t>(dice_.pick(256)), Source::Ui);
        break;
      }
      case 4: {
        const auto cables = doc_->doc_state_snapshot().cables;
        if (!cables.empty()) {
          const Cable& c = cables[dice_.pick(cables.size())];
          (void)doc_->cable_disconnect(c.from, c.to, Source::Ui);
        }
        break;
      }
      case 5: {
        std::map<std::string, double> set;
        for (std::size_t n = dice_.pick(4); n > 0; --n) {
          const ParamSpec& r = d_->params[dice_.pick(d_->params.size())];
          set[r.key] = dice_.value_for(r, current);
        }
        if (dice_.one_in(8)) set["zzz"] = 0.0;
        (void)doc_->doc_apply(set, dice_.doc_value(), "step", Source::Ui);
        break;
      }
      default: (void)doc_->preset_name_host(dice_.preset_name()); break;
    }
  }

  std::shared_ptr<const PluginDescriptor> d_;
  std::shared_ptr<HostDocument> doc_;
  Dice dice_;
  std::vector<std::string> texts_;
  std::size_t at_ = 0;
  std::size_t recorded_ = 0;
};

}  // namespace docrandom

TEST(DocumentRandom, InterleavedEditorUserAndHostOperationsFollowTheDocumentsRules) {
  std::size_t refusals = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({1u, 2u, 3u, 0x5eedu})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    docrandom::Probe probe(seed);
    probe.run(400);
    refusals += probe.refusals();
  }
  EXPECT_GT(refusals, 40u);  // the sequences do reach the refusals
}

// Near the row limit the journal is compacted, before a recording (also one that is then
// refused) and after an undo or redo; the undo status and the rows follow the model across it.
TEST(DocumentRandom, CompactionAtTheRowLimitKeepsTheDocumentAndClearsTheStacks) {
  std::uint64_t compactions = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({7u, 8u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    docrandom::Probe probe(seed);
    probe.without_restores();
    probe.prefill(docrandom::kRowLimit - 60);
    probe.run(300);
    compactions += probe.compactions();
  }
  EXPECT_GT(compactions, 0u);
}

TEST(DocumentRandom, UndoingEveryStepGivesTheStartTextAndRedoingThemAllTheEnd) {
  for (const std::uint64_t seed : vesk::test::probe_seeds({11u, 12u, 13u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    docrandom::Timeline timeline(seed);
    timeline.run(300);
    EXPECT_GT(timeline.recorded(), 50u);
  }
}

}  // namespace
}  // namespace vesk::host::testing
