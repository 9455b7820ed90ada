// A seeded random probe of the modular patch: random documents (module kinds and counts, duplicate ids,
// skipped and inert modules, aliases, jack keys), random cords (unknown modules and jacks, duplicates,
// self-loops, feedback cycles, more than a layout joins), random control values in and out of range,
// notes started and released, cords refreshed and the transport moved between blocks of random lengths.
// After every operation the product's layout and every node's outputs are compared with a plain model
// written here: which cords are joined or set aside, each input's sources, the evaluation order with its
// one-frame feedback, each control's value, range and unit scale, and the values of the kinds whose
// arithmetic is exact (oscillator, noise, ring, mult, mixer, VCA, output, sequencer, envelope, keyboard,
// sample-and-hold, and the sections that stay silent without a KR-20 layout). The render must stay
// finite and in range, never allocate, and give the same bits for the same patch built twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/modular/modular_patch.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "seeded_rng.h"

namespace vesk::engine {
namespace {
namespace modular_probe {

using vesk::test::SeededRng;

// ---- the jack table, written out as plain text ----

struct KindText {
  // The row's name is matched exactly and case-sensitively against a module's type, so the
  // generated type "Mixer" finds no row and gets a node with no jacks.
  const char* type;
  // Jack names in the product's order: the position in this string becomes the input index that
  // step_kind reads. For the oscillator, in[0] is cv, in[1] fm and in[2] sync, so reordering a
  // string breaks the model's arithmetic as well as the layout comparison.
  const char* inputs;
  // The position in this string becomes Src::out and the slot written in a node's output array.
  // The longest row, plate-touch, has ten names, which is what the ten-element arrays in MVoice
  // hold.
  const char* outputs;
  const char* controls;  // the controls the generator gives this kind
};

// Row positions matter to the generators: random_doc draws one of all 27 rows, and
// EveryKindsLayoutFollowsTheModel takes rows 15 to 26 as the KR-20 kinds. A row added or moved
// means adjusting those numbers.
const KindText kKindTexts[] = {
    {"oscillator", "cv fm sync", "sin tri saw sqr", "freq range fine fm prange pw wave"},
    {"noise", "", "out", "colour level"},
    {"sample-hold", "in clk", "out", "rate slew"},
    {"ring", "xin yin", "out", "x y bal"},
    {"filter-bank", "in", "out", "b0 b1 b5 b9"},
    {"mult", "a0 b0", "a1 a2 a3 a4 b1 b2 b3 b4", ""},
    {"sequencer", "clk rst", "a b c gate", "len mode next rstkey sw1 sw2 sw3 sw5 a1 a2 a3 a4 a5 a6 a7 a8 b1 b3 c2"},
    {"envelope", "trig gate", "out", "att dec sus rel man mode"},
    {"mixer", "in1 in2 in3 in4", "out inv", "lvl1 lvl2 lvl3 lvl4 master"},
    {"filter", "in1 in2 cv1 cv2 key", "out", "cut range env cv key emph mode"},
    {"vca", "in cv", "out", "gain cv1"},
    {"keyboard", "note", "cv trig gate", "oct pitch glide"},
    {"output", "l r", "ol or ph", "vol phones"},
    {"plate-touch", "hld gld", "o1 o2 o3 o4 o5 o6 sum prs gat pls", "sens p1 p2 v1 v2 mode glide"},
    {"plate-lpg", "in cv", "out", "cv resp mode cut"},
    {"kr20-keyboard", "pedal", "cv trig gate", "porta"},
    {"kr20-mg", "rate", "tri sqr sel", "rate wave"},
    {"kr20-vco", "freq", "out ring wrap feed", "freq pw"},
    {"kr20-noise", "", "out", ""},
    {"kr20-mixer", "", "out", "vco1 vco2"},
    {"kr20-filters", "in hpcut lpcut", "out", "hpcut lpcut"},
    {"kr20-eg1", "trig", "out", "attack decay"},
    {"kr20-eg2", "trig", "out", "attack decay"},
    {"kr20-sh", "in", "out", ""},
    {"kr20-vca", "in gain", "out", "gain"},
    {"kr20-esp", "in", "env fv trig", "level"},
    {"kr20-output", "", "out", "vol"},
};

// Splits on whitespace, so a kind with no jacks, written as an empty string, gives an empty list
// rather than one empty name.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Returns nullptr for a type outside the table. Callers treat that as a module that still gets a
// node, with no inputs or outputs, unless skipped() leaves it out altogether.
const KindText* kind_text(const std::string& type) {
  for (const KindText& k : kKindTexts)
    if (type == k.type) return &k;
  return nullptr;
}

// These modules get no node, so every later module's node index is lower than its position in the
// document.
bool skipped(const std::string& type) { return type == "ui" || type == "unknown"; }
bool is_kr20_type(const std::string& type) { return type.rfind("kr20-", 0) == 0; }

// ---- the plain model ----

struct Src {
  // A node index into Model::nodes and a position in that node's outs. The pair is compared with
  // the layout's SourceRef entries, so both sides need the same numbering.
  int node = 0, out = 0;
  friend bool operator==(Src, Src) = default;
};

struct MControl {
  std::string key;
  // The value is kept as given, even outside lo..hi. The range is applied in render_model when a
  // cord moves the control, and scale says how far one unit on the cord moves it.
  double value = 0.0, lo = 0.0, hi = 1.0, scale = 0.2;
  std::vector<Src> srcs;
};

// A node with its jack names. inputs runs parallel to ins: inputs[j] lists the outputs summed into
// jack ins[j], in cord order.
struct MNode {
  std::string id, type;
  std::vector<std::string> ins, outs;
  std::vector<MControl> controls;
  std::vector<std::vector<Src>> inputs;
};

// The expected layout, built by build() and then updated in place by resolve() and
// apply_controls() when cords or values change, just as the product's layout is refreshed without
// rebuilding its nodes.
struct Model {
  std::vector<MNode> nodes;
  // When several modules share an id, the last one holds the entry. Cords and later control
  // changes then reach that node, while the earlier ones stay in the layout without being
  // addressable by name.
  std::map<std::string, int> id_index;
  std::map<std::string, std::pair<int, std::string>> jack_index;
  std::vector<int> order;
  // Counts the cords that join nothing: unknown endpoints, sources that are not outputs, targets
  // that are neither an input nor a control, and cords past the bound. It is compared with the
  // size of cord_problems.
  std::size_t ignored = 0;
  // Index of the node whose first output is the pitch for oscillators with no cord in cv; −1 means
  // the pitch comes from the voice's note.
  int pitch_node = -1;
  std::vector<int> kr20;  // the node of each section id ("kbd" .. "out"), −1 when absent; empty: no layout
};

// The order is significant: kKr20Edges refers to these entries by position, and expect_layout
// compares Model::kr20 with the product's section array index by index.
const char* const kKr20Ids[] = {"kbd", "mg",  "vco1", "vco2", "noise", "mix", "vcf",
                                "eg1", "eg2", "sh",   "vca",  "esp",   "out"};

// The sections' fixed order edges, by position in kKr20Ids: a source and its targets in order.
const std::vector<std::pair<int, std::vector<int>>> kKr20Edges = {{0, {2, 3, 6, 7, 8}},
                                                                  {1, {2, 3, 6, 10, 9}},
                                                                  {7, {2, 3, 6}},
                                                                  {8, {10}},
                                                                  {4, {9}},
                                                                  {2, {3, 5}},
                                                                  {3, {5}},
                                                                  {5, {6}},
                                                                  {6, {10}},
                                                                  {10, {12}}};

// Gives a control's value when no value is set for its key. The order of the tests decides: a
// fixed exception, then a few controls whose default beats the drawing, then the drawn value, the
// default, the knob position and the middle of the range.
double starting_value(const DesignControl& c, const DesignModule& m) {
  if (m.id == "vcf" && c.param == "lppeak") return 0.2;
  // For these controls the default outranks the drawn value; for others the drawn value comes
  // first. With no default they fall through to the general order below.
  if (c.default_value && ((m.type == "oscillator" && c.param == "freq") || (m.id == "vca" && c.param == "gain") ||
                          (m.id == "vco1" && (c.param == "freq" || c.param == "mgmod"))))
    return *c.default_value;
  if (c.drawn) return *c.drawn;  // the value the drawing shows
  if (c.default_value) return *c.default_value;
  // The drawing's knob position, a fraction of the range; the range's middle without one.
  if (c.min && c.max) return c.drawn_value ? *c.min + *c.drawn_value * (*c.max - *c.min) : *c.min + (*c.max - *c.min) / 2.0;
  // Reached when the control has no drawn value, no default and an incomplete range. With a range
  // of 0 to 10 the line above gives 2.5 for a knob position of 0.25 and 5 without one; a position
  // of 1.5 gives 15, which is not clamped.
  return 0.0;
}

// How much a control moves per unit of cord signal. A control in seconds ranging from 0 to 2 moves
// 0.4 per unit, so five units sweep the range. With lo above hi the result is negative, and the
// caller passes the range unsorted, so a backwards range inverts the modulation.
double scale_of(const std::string& unit, double lo, double hi) {
  if (unit == "s" || unit == "positions") return (hi - lo) / 5.0;
  if (unit == "Hz" || unit == "octaves") return 1.0;
  if (unit == "cents") return 1200.0;
  return 0.2;
}

// Expands a name once, without following an alias that leads to another alias. The name must carry
// the design's key prefix, otherwise there is no alias.
std::optional<std::string> alias_of(const DesignModules& d, const std::string& e) {
  const std::string prefix = d.key_id + ":";
  if (e.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string rest = e.substr(prefix.size());
  // The design's aliases win over the built-in ones and are returned whole, prefix included, so
  // they can point outside the design: "q:m1.out" is returned as it stands and then fails the
  // prefix test in parse.
  if (!d.aliases.empty() && d.aliases.count(rest)) return d.aliases.at(rest);
  // Built-in names are stored without the prefix and get it on return: with key id "p", "p:voct"
  // becomes "p:osc1.cv".
  static const std::map<std::string, std::string> builtin = {
      {"vcf", "vcf.in2"},  {"out", "out.ol"},     {"osc", "osc1.saw"}, {"env", "env1.out"},
      {"voct", "osc1.cv"}, {"gate", "env1.gate"}, {"note", "kb.note"}};
  if (const auto it = builtin.find(rest); it != builtin.end()) return prefix + it->second;
  return std::nullopt;
}

// Turns a cord's endpoint into a node index and a jack name. It checks that the node exists, not
// that the jack does: resolve looks the jack up, since the same name is tried as an output, an
// input or a control input.
std::optional<std::pair<int, std::string>> parse(const Model& m, const DesignModules& d, const std::string& e) {
  const std::optional<std::string> a = alias_of(d, e);
  const std::string name = a ? *a : e;
  // A jack key is looked up before the prefix and dot rules apply, so a key such as "p:J0", which
  // has no dot, still resolves.
  if (!m.jack_index.empty() && m.jack_index.count(name)) return m.jack_index.at(name);
  const std::string prefix = d.key_id + ":";
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string id = rest.substr(0, dot);
  // The short ids work in front of a jack as well: "p:osc.saw" reads as node osc1, jack saw. The
  // replacement is unconditional, so a module actually named "osc" is not reachable this way.
  if (id == "osc") id = "osc1";
  if (id == "env") id = "env1";
  if (!m.id_index.count(id)) return std::nullopt;
  return std::make_pair(m.id_index.at(id), rest.substr(dot + 1));
}

// Rebuilds the sources, the ignored count and the evaluation order from the full cord list.
// Everything it writes is cleared first, so it can run again on a used model and gives the same
// result for the same cords.
void resolve(Model& m, const DesignModules& d, const std::vector<Cord>& cords) {
  for (MNode& n : m.nodes) {
    n.inputs.assign(n.ins.size(), {});
    for (MControl& c : n.controls) c.srcs.clear();
  }
  m.ignored = 0;
  // One entry per joined cord, duplicates included. Two cords between the same nodes raise the
  // target's degree by two and lower it by two later, so duplicates do not upset the ordering.
  std::vector<std::pair<int, int>> edges;
  for (std::size_t i = 0; i < cords.size(); ++i) {
    // A layout joins at most 1024 cords; the rest are set aside.
    const auto from = i < 1024 ? parse(m, d, cords[i].from) : std::nullopt;
    // Both ends are tested against the bound before either is parsed, so a cord past it counts
    // once in ignored, like a cord with an unknown end.
    const auto to = i < 1024 ? parse(m, d, cords[i].to) : std::nullopt;
    if (!from || !to) {
      ++m.ignored;
      continue;
    }
    const auto& outs = m.nodes[from->first].outs;
    const auto o = std::find(outs.begin(), outs.end(), from->second);
    if (o == outs.end()) {
      ++m.ignored;
      continue;
    }
    const Src src{from->first, static_cast<int>(o - outs.begin())};
    MNode& t = m.nodes[to->first];
    const auto in = std::find(t.ins.begin(), t.ins.end(), to->second);
    // A real input jack is tried before the control inputs. Sources are appended in cord order,
    // and a cord listed twice gives two sources, which render_model adds together.
    if (in != t.ins.end()) {
      t.inputs[static_cast<std::size_t>(in - t.ins.begin())].push_back(src);
      edges.emplace_back(from->first, to->first);
      continue;
    }
    const std::string& j = to->second;
    bool joined = false;
    // A target that is not an input can still name a control: "cut.cv" moves the control "cut".
    // The search below stops at the first control with that key, so when a module lists a key
    // twice the second copy gets no sources.
    if (j.size() >= 3 && j.compare(j.size() - 3, 3, ".cv") == 0) {
      const std::string key = j.substr(0, j.size() - 3);
      for (MControl& c : t.controls)
        if (c.key == key) {
          c.srcs.push_back(src);
          edges.emplace_back(from->first, to->first);
          joined = true;
          break;
        }
    }
    if (!joined) ++m.ignored;
  }
  // These edges affect the order alone and add no sources. They come after the cords' edges
  // because the order in which targets are released below follows the edge list; absent sections,
  // marked −1, contribute nothing.
  if (!m.kr20.empty())
    for (const auto& [from, targets] : kKr20Edges)
      if (m.kr20[static_cast<std::size_t>(from)] >= 0)
        for (int t : targets)
          if (m.kr20[static_cast<std::size_t>(t)] >= 0 &&
              m.kr20[static_cast<std::size_t>(t)] != m.kr20[static_cast<std::size_t>(from)])
            edges.emplace_back(m.kr20[static_cast<std::size_t>(from)], m.kr20[static_cast<std::size_t>(t)]);
  const std::size_t n = m.nodes.size();
  // Counts the unfinished sources of each node. A node is ready when its count reaches zero, and a
  // node with a cord into itself never gets there, since that edge is removed only when the node
  // itself is placed.
  std::vector<int> degree(n, 0);
  for (const auto& e : edges) ++degree[static_cast<std::size_t>(e.second)];
  std::vector<bool> placed(n, false);
  std::deque<int> queue;
  // Ready nodes enter in index order and leave first in, first out, which makes the order fully
  // determined. The comparison with the product is on the exact sequence, not on any valid
  // topological order.
  for (std::size_t k = 0; k < n; ++k)
    if (degree[k] == 0) queue.push_back(static_cast<int>(k));
  m.order.clear();
  while (!queue.empty()) {
    const int k = queue.front();
    queue.pop_front();
    if (placed[static_cast<std::size_t>(k)]) continue;
    placed[static_cast<std::size_t>(k)] = true;
    m.order.push_back(k);
    for (const auto& e : edges)
      if (e.first == k && --degree[static_cast<std::size_t>(e.second)] == 0 &&
          !placed[static_cast<std::size_t>(e.second)])
        queue.push_back(e.second);
  }
  // Nodes on a cycle, or downstream of one, are added in index order. With cords 0→1, 1→2 and 2→1
  // the order is 0, 1, 2: node 1 reads node 2's output from the previous frame, and node 2 reads
  // node 1's from this one.
  for (std::size_t k = 0; k < n; ++k)
    if (!placed[k]) m.order.push_back(static_cast<int>(k));
}

// Writes the current values into the model without touching ranges or sources. Modules are found
// by id, so with duplicate ids each of them writes to the last node of that id, and the last write
// stays.
void apply_controls(Model& m, const DesignModules& d, const ControlValueMap& values) {
  if (m.id_index.empty()) return;
  for (const DesignModule& mod : d.modules) {
    if (!m.id_index.count(mod.id)) continue;
    MNode& n = m.nodes[static_cast<std::size_t>(m.id_index.at(mod.id))];
    for (const DesignControl& c : mod.controls) {
      MControl* t = nullptr;
      for (MControl& nc : n.controls)
        if (nc.key == c.param) {
          t = &nc;
          break;
        }
      // A design control without a complete range got no node control in build. Unless another
      // control of the same name exists on the node, there is nothing to write.
      if (t == nullptr) continue;
      const auto v = values.find(c.key);
      // A set value wins over the starting value and is stored unclamped. When a module lists a
      // parameter twice, both passes land on the first copy, so that copy ends with the second
      // entry's value.
      t->value = !values.empty() && v != values.end() ? v->second : starting_value(c, mod);
    }
  }
}

// Builds the model in the order the lookups need: nodes and ids first, then the KR-20 sections and
// jack keys that refer to ids, then the cords, then a second pass over the control values.
Model build(const DesignModules& d, const std::vector<Cord>& cords, const ControlValueMap& values) {
  Model m;
  for (const DesignModule& mod : d.modules) {
    if (skipped(mod.type)) continue;
    // Taken before the push, so the size is the index the node is about to get.
    m.id_index[mod.id] = static_cast<int>(m.nodes.size());
    MNode n;
    n.id = mod.id;
    n.type = mod.type;
    if (const KindText* k = kind_text(mod.type)) {
      n.ins = words(k->inputs);
      n.outs = words(k->outputs);
    }
    for (const DesignControl& c : mod.controls) {
      // A control needs both ends of its range to exist in the layout. Cords to one left out here
      // count as ignored unless the node has another control of that name.
      if (!c.min || !c.max) continue;
      MControl nc;
      nc.key = c.param;
      const auto v = values.find(c.key);
      nc.value = v != values.end() ? v->second : starting_value(c, mod);
      // The range and unit come from the first control of this name under this id anywhere in the
      // document, not from the control at hand. With duplicate ids or keys, a later control can
      // therefore have its own value but an earlier one's range.
      const DesignControl* first = nullptr;
      for (const DesignModule& other : d.modules) {
        if (other.id != mod.id) continue;
        for (const DesignControl& oc : other.controls)
          if (oc.param == c.param) {
            first = &oc;
            break;
          }
        if (first != nullptr) break;
      }
      // The control found may itself lack an end, as the test above applies to the current one.
      // The missing end then becomes 0 or 1.
      const double lo = first && first->min ? *first->min : 0.0;
      const double hi = first && first->max ? *first->max : 1.0;
      // The range is sorted because render_model clamps with it, and a clamp needs its lower end
      // first. The scale below takes the unsorted ends and keeps the sign of a backwards range.
      nc.lo = std::min(lo, hi);
      nc.hi = std::max(lo, hi);
      nc.scale = scale_of(first && first->unit ? *first->unit : "position", lo, hi);
      n.controls.push_back(nc);
    }
    m.nodes.push_back(std::move(n));
  }
  bool kr20_design = false;
  for (const DesignModule& mod : d.modules)
    kr20_design = kr20_design || (mod.type.size() > 4 && is_kr20_type(mod.type));
  // Any kr20- type makes the design a candidate, but the sections are found by id, and these four
  // ids must have nodes. Without them kr20 stays empty, meaning no layout; with them it gets one
  // entry per name in kKr20Ids.
  if (kr20_design && m.id_index.count("vco1") && m.id_index.count("vcf") && m.id_index.count("vca") &&
      m.id_index.count("out"))
    for (const char* id : kKr20Ids) m.kr20.push_back(m.id_index.count(id) ? m.id_index.at(id) : -1);
  for (const DesignModule& mod : d.modules) {
    if (!m.id_index.count(mod.id)) continue;
    // The port is recorded unchecked, so a jack with the port "nope" resolves to a node and is
    // then set aside by resolve. When two modules use the same key, the later one replaces the
    // earlier.
    for (const DesignJack& j : mod.jacks) m.jack_index[j.key] = {m.id_index.at(mod.id), j.port};
  }
  // The test is on the id "kb", whatever the module's kind, provided that it has an output. A
  // mixer named kb would supply its mix as the default pitch.
  if (m.id_index.count("kb") && !m.nodes[static_cast<std::size_t>(m.id_index.at("kb"))].outs.empty())
    m.pitch_node = m.id_index.at("kb");
  resolve(m, d, cords);
  // Not redundant after the values set above: with duplicate ids or repeated parameters this pass
  // rewrites the addressable control with the last entry's value.
  apply_controls(m, d, values);
  return m;
}

// ---- the model's render ----

struct MState {
  // One record serves all kinds, each using the fields it needs: phase belongs to the oscillator
  // and the unclocked sample-and-hold, prev_clock to the clocked one and the sequencer.
  double phase = 0, prev_sync = 0, held = 0, output = 0, prev_clock = 0, memory = 0, prev_reset = 0;
  std::uint32_t seed = 0, position = 0;
  bool next_bit = false, reset_bit = false;
  double prev_gate = 0, prev_trig = 0, sustain = 0, decay_c = 0, release_c = 0, release_from = 0, level = 0;
  // The four envelope times and levels that the derived lengths were computed from; NaN marks them
  // as not computed yet.
  std::array<double, 4> cached{};
  std::uint64_t counter = 0, attack_len = 0;
  // The envelope's stage: 0 idle, 1 attack, 2 decay towards and hold at sustain, 3 release.
  int stage = 0;
  double glide = 0;
  int trig_count = 0;
};

struct MVoice {
  double note = 60, rate = 48000;
  bool gate = true;
  std::uint64_t frames = 0, clips = 0;
  // Peak covers the last render call alone, not the voice's life, and is taken before clamping, so
  // it can exceed 1.
  double peak = 0, last = 0;
  std::optional<std::uint32_t> step;
  double beat = 0, bpf = 0;
  bool running = false;
  bool poisoned = false;  // a value went non-finite: only the output's bounds are checked from then on
  std::vector<std::array<double, 10>> out;
  std::vector<MState> state;
};

// Resets the whole voice, transport included: the clock is stopped and at beat 0 until the next
// transport operation. out and state are sized to the nodes here, and render_model indexes them
// without checks.
void start_voice(MVoice& v, const Model& m, double note, double rate) {
  v = MVoice{};
  v.note = note;
  v.rate = rate;
  v.out.assign(m.nodes.size(), {});
  v.state.assign(m.nodes.size(), {});
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    MState& s = v.state[k];
    // The seed depends on the length of the id, so noise modules with ids of equal length produce
    // the same sequence. For a two-letter id it is 0x2545F493.
    if (m.nodes[k].type == "noise") s.seed = static_cast<std::uint32_t>(m.nodes[k].id.size()) ^ 0x2545F491u;
    // NaN compares unequal to everything, which forces the envelope to compute its lengths in the
    // first frame.
    if (m.nodes[k].type == "envelope") s.cached.fill(std::nan(""));
    // The glide starts at the note's own pitch, 1 for note 72, without the octave and pitch
    // controls. With those set and a glide time, the voice slides to the offset pitch from there.
    if (m.nodes[k].type == "keyboard") s.glide = (note - 60.0) / 12.0;
  }
}

// Looks up a node's controls by name in the values of the current frame, after cords have moved
// them. The list v runs parallel to n.controls.
struct Ctl {
  const MNode& n;
  const std::vector<double>& v;
  const MControl* find(const char* key) const {
    for (const MControl& c : n.controls)
      if (c.key == key) return &c;
    return nullptr;
  }
  bool has(const char* key) const { return find(key) != nullptr; }
  // A missing control reads as 0 unless the caller gives another value. Kinds for which 0 would be
  // wrong ask has() first, as the VCA does for gain.
  double operator()(const char* key, double otherwise = 0.0) const {
    const MControl* c = find(key);
    return c ? v[static_cast<std::size_t>(c - n.controls.data())] : otherwise;
  }
};

// Exactly 0.5 still counts as low, so 0.5 to 0.6 is an edge and 0.4 to 0.5 is not. A NaN on either
// side gives no edge.
bool rising(double before, double now) { return before <= 0.5 && now > 0.5; }

// Computes one frame of one node. out arrives holding the node's previous outputs, so what a
// branch does not write is kept. conn tells an unconnected input from one that carries zero, and
// sample is written by output nodes alone.
void step_kind(const MNode& n, MState& s, const Ctl& c, const double* in, const bool* conn, double* out, MVoice& v,
               std::uint64_t frame_before, double default_pitch, double clock_step, double clock_gate, double& sample) {
  const std::string& t = n.type;
  const double rate = v.rate;
  const double gate = v.gate ? 1.0 : 0.0;
  if (t == "oscillator") {
    // A connected cv replaces the default pitch rather than adding to it.
    const double cv = conn[0] ? in[0] : default_pitch;
    const double fm = in[1] * c("fm");
    // The range switch moves the pitch two octaves per position around position 1: 0 gives −2, 2
    // gives +2 and 3 gives +4.
    const double shift = c.has("prange") ? (std::round(c("prange")) - 1.0) * 2.0 : 0.0;
    // Pitch is in octaves: 440 Hz with cv at 1 gives 880 Hz, and a fine setting of 1200 adds one
    // more octave. Finiteness is tested before the clamp, which would turn an infinity into an
    // ordinary limit.
    double f = c("freq") * std::exp2(fm + cv + shift + c("range") + c("fine") / 1200.0);
    if (!std::isfinite(f)) v.poisoned = true;
    // The upper limit is 21600 Hz at a rate of 48000. It keeps the phase step at or below 0.45, so
    // the phase passes at most one whole turn per frame.
    f = std::clamp(f, 0.0, 0.45 * rate);
    // A sync edge restarts the phase one step in, not at zero, so the frame of the edge already
    // advances.
    s.phase = rising(s.prev_sync, in[2]) ? f / rate : s.phase + f / rate;
    if (s.phase >= 1.0) s.phase -= std::floor(s.phase);
    s.prev_sync = in[2];
    const double p = s.phase;
    // Without a pw control the width reads as 0 and is raised to 0.05.
    const double pw = std::clamp(c("pw"), 0.05, 0.95);
    const double sinw = std::sin(2.0 * M_PI * p), tri = 4.0 * std::fabs(p - 0.5) - 1.0, saw = 2.0 * p - 1.0;
    const double sqr = p < 0.5 ? 1.0 : -1.0, pulse = p < pw ? 1.0 : -1.0;
    out[0] = sinw;
    out[1] = tri;
    out[2] = saw;
    out[3] = sqr;
    // The wave control changes what the saw output carries; the other three outputs keep their own
    // shapes. Without the control that output is a sine, and positions outside 0 to 4, such as 5
    // or −1, fall back to the saw.
    const double w = std::round(c("wave"));
    if (!(c.has("wave") && w == 2.0)) {
      double sel = saw;
      if (!c.has("wave") || w == 0.0)
        sel = sinw;
      else if (w == 1.0)
        sel = tri;
      else if (w == 3.0)
        sel = sqr;
      else if (w == 4.0)
        sel = pulse;
      out[2] = sel;
    }
  } else if (t == "noise") {
    // Relies on unsigned 32-bit wraparound. The next line takes the upper 24 bits and maps them to
    // −1 up to just below 1.
    s.seed = s.seed * 1664525u + 1013904223u;
    const double white = static_cast<double>((s.seed >> 8) & 0xFFFFFFu) / 8388608.0 - 1.0;
    // A one-pole low-pass that runs at every colour setting, so its memory is the same whether or
    // not the colour is changed midway. Colour then blends the white signal with four times this
    // memory.
    s.memory = s.memory + (white - s.memory) * 0.05;
    const double col = std::clamp(c("colour"), 0.0, 1.0);
    out[0] = c("level") * (white * (1 - col) + col * 4 * s.memory);
  } else if (t == "ring") {
    // At a balance of 1 the output is the product of both inputs, at 0 it is x alone. The inputs
    // are scaled first, so a missing x control silences the output.
    const double x = in[0] * c("x"), y = in[1] * c("y"), b = std::clamp(c("bal"), 0.0, 1.0);
    out[0] = b * x * y + (1 - b) * x;
  } else if (t == "mult") {
    for (int k = 0; k < 4; ++k) {
      out[k] = in[0];
      out[4 + k] = in[1];
    }
  } else if (t == "mixer") {
    // Missing levels, and a missing master, read as 0, so a mixer without its controls is silent
    // even when corded.
    out[0] = c("master") * (in[0] * c("lvl1") + in[1] * c("lvl2") + in[2] * c("lvl3") + in[3] * c("lvl4"));
    out[1] = -out[0];
  } else if (t == "vca") {
    // Gain is in decibels with a floor of −60, so −80 and −60 both give a factor of 0.001 rather
    // than silence.
    const double g = c.has("gain") ? std::pow(10.0, std::max(c("gain"), -60.0) / 20.0) : 1.0;
    // Without a cord the VCA is fully open. With one, a missing cv1 control closes it, and the
    // factor is held between 0 and 4.
    const double k = conn[1] ? std::clamp(in[1] * c("cv1"), 0.0, 4.0) : 1.0;
    out[0] = in[0] * g * (0.0 + k);
  } else if (t == "output") {
    // With no cord in r, the left input feeds both sides.
    const double r = conn[1] ? in[1] : in[0];
    const double g = c.has("vol") ? std::pow(10.0, std::max(c("vol"), -60.0) / 20.0) : 1.0;
    out[0] = in[0] * g;
    out[1] = r * g;
    out[2] = (in[0] + r) * 0.5 * c("phones");
    // Assigned, not added: when a patch has several output modules, the last one in evaluation
    // order supplies the frame's sample.
    sample = (out[0] + out[1]) * 0.5;
  } else if (t == "sample-hold") {
    if (conn[1]) {
      if (rising(s.prev_clock, in[1])) s.held = in[0];
      s.prev_clock = in[1];
    } else {
      // Without a clock cord the module times itself, at no less than 0.001 Hz. At 500 Hz and a
      // rate of 48000 it takes a new value about every 96 frames, and until the first one the held
      // value is 0.
      s.phase = s.phase + (c.has("rate") ? std::max(c("rate"), 0.001) : 0.001) / rate;
      if (s.phase >= 1) {
        s.phase -= 1;
        s.held = in[0];
      }
    }
    const double sl = std::clamp(c("slew"), 0.0, 1.0);
    // Slew turns the step into an exponential approach with a time constant of 0.2 seconds per
    // unit: 0.5 at 48000 gives 4800 frames. At 0 the output jumps straight to the held value.
    const double k = sl > 0 ? 1 - std::exp(-1 / (rate * sl * 0.2)) : 1.0;
    s.output = s.output + k * (s.held - s.output);
    out[0] = s.output;
  } else if (t == "sequencer") {
    // The finite test comes before the conversion to int, which is undefined for NaN. The fallback
    // is all eight steps, and the voice is marked because predictions stop there.
    if (!std::isfinite(c("len"))) v.poisoned = true;
    const int len =
        c.has("len") && std::isfinite(c("len")) ? static_cast<int>(std::clamp(std::round(c("len")), 1.0, 8.0)) : 8;
    // Steps left in play, in ascending order. A switch at 0.5 or above takes its step out and a
    // missing switch leaves it in; with all steps switched out the list is empty, which the code
    // below tests for.
    std::vector<std::uint32_t> played;
    static const char* sw[8] = {"sw1", "sw2", "sw3", "sw4", "sw5", "sw6", "sw7", "sw8"};
    for (int i = 0; i < len; ++i)
      if (!c.has(sw[i]) || c(sw[i]) < 0.5) played.push_back(static_cast<std::uint32_t>(i));
    const auto in_list = [&](std::uint32_t p) { return std::find(played.begin(), played.end(), p) != played.end(); };
    // Moves to the next played step with wraparound. With steps 0, 2 and 5 played, 2 goes to 5 and
    // 5 to 0; from a position no longer played, such as 1, it goes to the second entry, here 2, or
    // to the sole entry.
    const auto advance = [&] {
      if (played.empty()) return;
      const auto at = std::find(played.begin(), played.end(), s.position);
      if (at != played.end())
        s.position = at + 1 == played.end() ? played.front() : *(at + 1);
      else
        s.position = played[1 % played.size()];
    };
    const double mode = c.has("mode") ? std::round(c("mode")) : 0.0;
    if (rising(s.prev_reset, in[1])) s.position = 0;
    s.prev_reset = in[1];
    const bool next = c("next") > 0.5, rk = c("rstkey") > 0.5;
    // Any change of the next control advances, on release as well as on press. The stored bit
    // starts false, so a control that already stands high advances in the first frame.
    if (next != s.next_bit && mode != 2) advance();
    if (rk != s.reset_bit) s.position = 0;
    s.next_bit = next;
    s.reset_bit = rk;
    double g = 0;
    // In these modes clock and transport do not move the steps and the gate stays low, but a
    // position that has been switched out moves to the first played step. The clock level is still
    // stored, so returning to mode 0 does not see a stale edge.
    if (mode != 0) {
      if (!played.empty() && !in_list(s.position)) s.position = played.front();
      s.prev_clock = in[0];
    } else if (conn[0]) {
      // Advancing comes before the gate is worked out, so the gate belongs to the step just
      // reached.
      if (rising(s.prev_clock, in[0])) advance();
      s.prev_clock = in[0];
      g = in[0] > 0.5 && in_list(s.position) ? 1 : 0;
    } else if (!played.empty() && v.running) {
      const double len_d = static_cast<double>(played.size());
      // A remainder that stays non-negative for positions before the start: step −3 with eight
      // played steps gives 5, where fmod would give −3 and an invalid index.
      const double r = clock_step - len_d * std::floor(clock_step / len_d);
      s.position = played[static_cast<std::size_t>(r)];
      g = clock_gate;
    }
    static const char* as[8] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
    static const char* bs[8] = {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"};
    static const char* cs[8] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"};
    out[0] = 2 * c(as[s.position]);
    out[1] = 2 * c(bs[s.position]);
    out[2] = 2 * c(cs[s.position]);
    out[3] = g;
    // With several sequencers in a patch, the voice reports the position of the last one
    // evaluated.
    v.step = s.position;
  } else if (t == "envelope") {
    const std::array<double, 4> now = {c("att"), c("dec") * 1.0, c("sus"), c("rel")};
    bool differs = false;
    // Written as a negated equality so that NaN counts as different.
    for (int k = 0; k < 4; ++k) differs = differs || !(now[k] == s.cached[k]);
    // New settings are taken in the first frame or while the envelope is idle. One that is
    // sounding or releasing keeps its lengths, and since release does not return to stage 0, it
    // keeps them until the voice is restarted.
    if (differs && (std::isnan(s.cached[0]) || s.stage == 0)) {
      const double ln10 = std::log(10.0);
      s.attack_len = std::isfinite(now[0]) && now[0] > 0 ? static_cast<std::uint64_t>(std::round(now[0] * rate)) : 0;
      // The time is the one in which the distance to the target falls to a tenth. A decay of 0.3 s
      // at 48000 is 14400 frames, a constant of about 6254, and exp(−14400/6254) is about 0.1.
      s.decay_c = std::isfinite(now[1]) && now[1] > 0 ? now[1] * rate / ln10 : 0;
      s.sustain = std::isfinite(now[2]) ? std::clamp(now[2], 0.0, 1.0) : 0;
      s.release_c = std::isfinite(now[3]) && now[3] > 0 ? now[3] * rate / ln10 : 0;
      s.counter = 0;
      s.level = s.release_from = 0;
      s.stage = 0;
      s.cached = now;
    }
    // The gate comes from the first of these present: the manual control, a cord in gate, a cord
    // in trig, the key. A connected gate at zero therefore hides the key.
    const double g = c("man") > 0.5 ? 1.0 : (conn[1] ? in[1] : (conn[0] ? in[0] : gate));
    if (rising(s.prev_gate, g)) {
      s.stage = 1;
      s.counter = 0;
    }
    const double md = std::round(c("mode"));
    // Mode 0 alone releases when the gate falls; in other modes the envelope stays at its sustain.
    // The release starts from the current level, so letting go during the attack does not jump to
    // full level first.
    if (md == 0 && g <= 0.5 && s.prev_gate > 0.5 && s.stage != 0) {
      s.stage = 3;
      s.counter = 0;
      s.release_from = std::max(s.level, 0.0);
    }
    if (md == 2 && g > 0.5 && s.stage == 0) {
      s.stage = 1;
      s.counter = 0;
    }
    s.prev_gate = g;
    // A trigger edge is handled after the gate and overrides it. It also performs the first attack
    // frame itself: with 48 attack frames the level is 1/48. An attack of 0 or 1 frame has no ramp
    // and goes straight to the decay at full level.
    if (rising(s.prev_trig, in[0])) {
      s.stage = 1;
      s.counter = 1;
      if (s.attack_len < 2) {
        s.stage = 2;
        s.level = 1;
        s.counter = 0;
      } else {
        s.level = 1.0 / static_cast<double>(s.attack_len);
      }
    } else if (s.stage == 3) {
      ++s.counter;
      s.level = s.release_c == 0 ? 0.0 : s.release_from * std::exp(-static_cast<double>(s.counter) / s.release_c);
    } else if (s.stage == 2) {
      // A decay constant of 0 is not a special case: the quotient is minus infinity, its
      // exponential 0, and the level lands on the sustain.
      ++s.counter;
      s.level = s.sustain + (1 - s.sustain) * std::exp(-static_cast<double>(s.counter) / s.decay_c);
    } else if (s.stage == 1) {
      // The counter is raised before it is tested, so an attack of 48 frames gives 1/48 to 47/48
      // and then 1. With a length of 0 the first frame is already at 1.
      ++s.counter;
      if (s.counter < s.attack_len) {
        s.level = static_cast<double>(s.counter) / static_cast<double>(s.attack_len);
      } else {
        s.stage = 2;
        s.level = 1;
        s.counter = 0;
      }
    } else {
      s.level = 0;
    }
    // The trigger is remembered in every frame, edge or not.
    s.prev_trig = in[0];
    out[0] = s.level;
  } else if (t == "keyboard") {
    const double target = (v.note - 60) / 12 + c("oct") + c("pitch") / 12;
    const double gl = c("glide");
    // Glides at a speed that depends on the distance: one octave per glide time as the base, times
    // the distance plus one, at most four times. At 0.01 s and 48000, one octave away, the step is
    // 1/240 octave; within 1e-6 it snaps to the target.
    if (gl > 0) {
      const double a = 1 / std::max(rate * gl, 1.0);
      const double d = target - s.glide;
      const double mm = s.glide + std::min(std::fabs(d) + 1, 4.0) * std::clamp(d, -a, a);
      s.glide = std::fabs(target - mm) < 1e-6 ? target : mm;
    } else {
      s.glide = target;
    }
    // The trigger is high for the first two frames of a voice. The frame count is the one from
    // before this frame, and it carries on across blocks, so a new block does not trigger again.
    if (frame_before == 0) s.trig_count = 2;
    double trig = 0;
    if (s.trig_count > 0) {
      trig = 1;
      --s.trig_count;
    }
    out[0] = s.glide;
    out[1] = trig;
    out[2] = gate;
  }
  // Inert nodes and KR-20 sections without a layout keep their outputs.
}

// Renders n frames of the model voice; returns the samples.
std::vector<double> render_model(MVoice& v, const Model& m, std::size_t frames) {
  // Runs every node once per frame in m.order. Outputs stay in v.out between frames and calls, so
  // splitting a render into blocks makes no difference to the feedback.
  std::vector<double> result;
  double peak = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t c = v.frames++;
    // Two sequencer steps per beat: beat 3.75 gives x = 7.5, step 7 with its gate low, as the gate
    // covers the first half of a step. The beat is not advanced here; the caller moves it after
    // the block.
    const double x = 2.0 * (v.beat + v.bpf * static_cast<double>(i));
    const double clock_step = std::floor(x);
    // The fraction is taken towards zero, so before beat 0 it is never positive and the gate stays
    // high: beat −1.3 gives x = −2.6 and a fraction of −0.6.
    const double clock_gate = x - std::trunc(x) < 0.5 ? 1.0 : 0.0;
    // The pitch node's output as it stands before any node runs: it lags by one frame.
    const double default_pitch =
        m.pitch_node >= 0 ? v.out[static_cast<std::size_t>(m.pitch_node)][0] : (v.note - 60) / 12;
    double sample = 0;
    for (int k : m.order) {
      const MNode& n = m.nodes[static_cast<std::size_t>(k)];
      double in[5] = {0, 0, 0, 0, 0};
      bool conn[5] = {false, false, false, false, false};
      // Sources earlier in the order have already run in this frame, later ones still hold the
      // previous frame's output; that is the feedback delay. Several sources of one input are
      // summed.
      for (std::size_t j = 0; j < n.inputs.size(); ++j) {
        for (const Src& s : n.inputs[j])
          in[j] += v.out[static_cast<std::size_t>(s.node)][static_cast<std::size_t>(s.out)];
        conn[j] = !n.inputs[j].empty();
      }
      std::vector<double> values;
      for (const MControl& mc : n.controls) {
        // A control without cords uses its value as it stands, out of range or not. With a cord it
        // is clamped: 0.5 in a range of 0 to 2 s has a scale of 0.4, so a signal of 1 gives 0.9
        // and a signal of 10 gives 2.
        double val = mc.value;
        if (!mc.srcs.empty()) {
          double s = 0;
          for (const Src& r : mc.srcs) s += v.out[static_cast<std::size_t>(r.node)][static_cast<std::size_t>(r.out)];
          if (!std::isfinite(s)) v.poisoned = true;
          val = std::clamp(val + s * mc.scale, mc.lo, mc.hi);
        }
        values.push_back(val);
      }
      // A copy, so that a node corded to itself reads its previous outputs while it computes, and
      // kinds that write nothing hand the old ones on.
      std::array<double, 10> next = v.out[static_cast<std::size_t>(k)];
      step_kind(n, v.state[static_cast<std::size_t>(k)], Ctl{n, values}, in, conn, next.data(), v, c, default_pitch,
                clock_step, clock_gate, sample);
      for (double o : next)
        if (!std::isfinite(o)) v.poisoned = true;
      v.out[static_cast<std::size_t>(k)] = next;
    }
    if (!std::isfinite(sample)) {
      // A runaway loop plays silence and counts as a clip.
      ++v.clips;
      sample = 0;
    }
    // Counted on the unclamped sample. A sample replaced by silence above is 0 here and is not
    // counted a second time.
    if (std::fabs(sample) > 1) ++v.clips;
    peak = std::max(peak, std::fabs(sample));
    v.last = std::clamp(sample, -1.0, 1.0);
    // Once a value went non-finite the model stops predicting (a NaN through max, clamp or round).
    result.push_back(v.poisoned ? std::nan("") : v.last);
  }
  v.peak = peak;
  return result;
}

// ---- random documents ----

const char* const kIds[] = {"osc1", "env1", "kb", "m1", "m2", "vcf", "seq", "out", "a", "osc2", "vca"};
const char* const kUnits[] = {"", "s", "positions", "Hz", "octaves", "cents", "dB", "position"};

// Repeating a value in the list raises its odds, as the doubled zeros in value_for do.
double pick(SeededRng& r, std::initializer_list<double> list) {
  return *(list.begin() + r.below(static_cast<int>(list.size())));
}

// A value a control of this name may hold: small sets for switches and selectors, short times, levels
// up to a few times unity (so loops sometimes run away).
double value_for(SeededRng& r, const std::string& p) {
  if (p == "len") return pick(r, {0, 1, 2, 3, 4.5, 8, 9});
  if (p == "mode") return pick(r, {0, 0, 1, 2, 2.4, -1});
  if (p == "next" || p == "rstkey" || p == "man" || p.rfind("sw", 0) == 0) return pick(r, {0, 0, 0.5, 0.6, 1});
  // The short times reach the envelope's edge cases: 0.00002 s at 48000 rounds to one attack
  // frame, which skips the ramp, and −1 counts as no time at all.
  if (p == "att" || p == "dec" || p == "rel") return pick(r, {0, 0.00002, 0.0003, 0.001, 0.004, -1});
  if (p == "sus") return pick(r, {0, 0.3, 1, 1.5, -0.2});
  if (p == "freq") return pick(r, {0, 110, 440, 3000, 30000});
  if (p == "wave") return pick(r, {0, 1, 2, 3, 4, 5, -1, 1.5});
  if (p == "prange") return pick(r, {0, 1, 2, 3});
  if (p == "gain" || p == "vol") return pick(r, {-80, -6, 0, 6});
  if (p == "glide") return pick(r, {0, 0.0005, 0.01});
  if (p == "rate") return pick(r, {0, 500, 4000, 20000});
  if (p == "slew") return pick(r, {0, 0.001, 0.5, 2});
  if (p == "cv1") return pick(r, {0, 0.5, 1, 3, 10});
  return pick(r, {-1, 0, 0.25, 0.5, 1, 2, 10});
}

struct Doc {
  DesignModules d;
  std::vector<std::string> endpoints;  // names a cord may use, valid or not
};

// Builds a control with possible gaps: about one in ten lacks its minimum and another one in ten
// its maximum. Those get no node control, which exercises the paths for missing ends.
DesignControl make_control(SeededRng& r, const std::string& id, const std::string& param) {
  DesignControl c;
  c.key = id + "." + param;
  c.param = param;
  const int shape = r.below(10);
  if (shape != 0) c.min = pick(r, {0, -1, -10});
  if (shape != 1) c.max = pick(r, {1, 2, 10, 20000});
  if (r.below(3) == 0) std::swap(c.min, c.max);  // a range written backwards
  if (r.below(5) != 0) c.default_value = value_for(r, param);
  // Where the drawing shows it: a value, and a knob position that may fall outside the range.
  if (r.below(4) == 0) c.drawn = value_for(r, param);
  if (r.below(3) == 0) c.drawn_value = pick(r, {0.0, 0.25, 1.0, 1.5});
  const char* unit = kUnits[r.below(8)];
  if (*unit != 0) c.unit = unit;
  return c;
}

// Each random draw shapes the ones after it, so adding, removing or moving a draw changes the
// documents of all seeds.
Doc random_doc(SeededRng& r, bool audio_kinds_only, bool kr20_ids = false) {
  static const char* const render_types[] = {"oscillator", "noise",     "sample-hold", "ring",
                                             "mult",       "sequencer", "envelope",    "mixer",
                                             "vca",        "keyboard",  "output",      "mixer",
                                             "kr20-vca",   "widget",    "ui",          "unknown",
                                             "kr20-bogus", "Mixer",     "output",      "envelope",
                                             "oscillator", "sequencer", "vca",         "oscillator",
                                             "keyboard"};  // the sources and the VCA more often
  Doc doc;
  doc.d.study = "probe";
  doc.d.key_id = "p";
  doc.d.kind = "modular";
  // Small patches half the time, so that their few nodes are densely corded.
  const int count = 1 + r.below(r.below(2) == 0 ? 4 : 9);
  for (int i = 0; i < count; ++i) {
    DesignModule m;
    // Ids are drawn with repetition, so duplicates are common and kinds rarely match their names.
    // With kr20_ids, three in four come from the section names.
    m.id = kr20_ids && r.below(4) != 0 ? kKr20Ids[r.below(13)] : kIds[r.below(11)];
    if (audio_kinds_only)
      m.type = render_types[r.below(25)];
    else
      m.type = r.below(6) == 0 ? render_types[r.below(25)] : kKindTexts[r.below(27)].type;
    const KindText* k = kind_text(m.type);
    // Kinds without a table row still get controls, so the values and ranges of nodes without
    // jacks are compared too.
    const std::vector<std::string> names = k ? words(k->controls) : std::vector<std::string>{"lvl1", "x"};
    for (const std::string& p : names)
      if (r.below(3) != 0) m.controls.push_back(make_control(r, m.id, p));
    if (r.below(3) == 0) m.controls.push_back(make_control(r, m.id, "cut"));  // a control no kind reads
    if (!names.empty() && r.below(4) == 0)                                    // the same key twice
      m.controls.push_back(
          make_control(r, m.id, names[static_cast<std::size_t>(r.below(static_cast<int>(names.size())))]));
    if (r.below(3) == 0) {
      DesignJack j;
      // Three keys for all modules, so that several of them often claim the same key.
      j.key = "p:J" + std::to_string(r.below(3));
      const std::vector<std::string> ports =
          k ? words(r.below(2) ? k->outputs : k->inputs) : std::vector<std::string>{};
      j.port = ports.empty() || r.below(5) == 0
                   ? "nope"
                   : ports[static_cast<std::size_t>(r.below(static_cast<int>(ports.size())))];
      m.jacks.push_back(j);
    }
    doc.d.modules.push_back(std::move(m));
  }
  if (audio_kinds_only && r.below(4) != 0) {
    // Most patches end in an output module, so the frame's sample carries the patch.
    DesignModule m{"out", "output", {}, {}};
    if (r.below(2) == 0) m.controls.push_back(make_control(r, "out", "vol"));
    // Inserted at a random place, since its position moves the other node indices and decides
    // which module wins when the id "out" occurs twice.
    doc.d.modules.insert(doc.d.modules.begin() + r.below(static_cast<int>(doc.d.modules.size()) + 1), m);
  }
  if (r.below(3) == 0) doc.d.aliases["lead"] = "p:" + doc.d.modules[0].id + ".out";
  // Overrides a built-in name, to show that the design's aliases come first.
  if (r.below(4) == 0) doc.d.aliases["vcf"] = "p:m1.in1";
  if (r.below(6) == 0) doc.d.aliases["loop"] = "q:m1.out";
  // Endpoint names: every jack and control input of every module, plus the shorthand and broken ones.
  for (const DesignModule& m : doc.d.modules) {
    const KindText* k = kind_text(m.type);
    const std::string base = "p:" + m.id + ".";
    if (k) {
      for (const std::string& j : words(k->inputs)) doc.endpoints.push_back(base + j);
      for (const std::string& j : words(k->outputs)) doc.endpoints.push_back(base + j);
      // Outputs are listed twice to make them likelier as a cord's ends.
      for (const std::string& j : words(k->outputs)) doc.endpoints.push_back(base + j);
    }
    for (const DesignControl& c : m.controls)
      if (!(m.type == "sequencer" && c.param == "len")) doc.endpoints.push_back(base + c.param + ".cv");
  }
  for (const char* e :
       {"p:osc.saw", "p:env.out",   "p:voct",      "p:gate",      "p:note",   "p:vcf", "p:out",   "p:osc",
        "p:env",     "p:lead",      "p:loop",      "p:J0",        "p:J1",     "p:J2",  "p:m1",    "q:m1.out",
        "m1.out",    "p:ghost.out", "p:m1.cut.cv", "p:m1.zzz.cv", "p:m1..cv", "p:.cv", "p:m2.out"})
    doc.endpoints.push_back(e);
  return doc;
}

Cord random_cord(SeededRng& r, const Doc& doc) {
  const auto any = [&] {
    return doc.endpoints[static_cast<std::size_t>(r.below(static_cast<int>(doc.endpoints.size())))];
  };
  // Drawn even when it is replaced below, and kept when the chosen modules have nothing to join.
  // The braces fix the order of evaluation, so both draws happen in the same order on every
  // platform.
  Cord c{any(), any()};
  const auto module = [&]() -> const DesignModule& {
    return doc.d.modules[static_cast<std::size_t>(r.below(static_cast<int>(doc.d.modules.size())))];
  };
  if (r.below(5) < 3) {
    // Most cords join an output to an input or a control input.
    const DesignModule& a = module();
    const DesignModule& b = module();
    const KindText* ka = kind_text(a.type);
    const KindText* kb = kind_text(b.type);
    const std::vector<std::string> outs = ka ? words(ka->outputs) : std::vector<std::string>{};
    std::vector<std::string> ins = kb ? words(kb->inputs) : std::vector<std::string>{};
    // Control inputs are offered alongside the jacks, including those of controls without a full
    // range, which the layout then sets aside.
    for (const DesignControl& k : b.controls) ins.push_back(k.param + ".cv");
    if (!outs.empty() && !ins.empty())
      return {"p:" + a.id + "." + outs[static_cast<std::size_t>(r.below(static_cast<int>(outs.size())))],
              "p:" + b.id + "." + ins[static_cast<std::size_t>(r.below(static_cast<int>(ins.size())))]};
  }
  if (r.below(6) == 0) {
    // A self-loop: one of a module's outputs into one of its own inputs.
    const DesignModule& m = doc.d.modules[static_cast<std::size_t>(r.below(static_cast<int>(doc.d.modules.size())))];
    if (const KindText* k = kind_text(m.type)) {
      const std::vector<std::string> ins = words(k->inputs), outs = words(k->outputs);
      if (!ins.empty() && !outs.empty())
        c = {"p:" + m.id + "." + outs[static_cast<std::size_t>(r.below(static_cast<int>(outs.size())))],
             "p:" + m.id + "." + ins[static_cast<std::size_t>(r.below(static_cast<int>(ins.size())))]};
    }
  }
  return c;
}

// A control with a complete range and a default, for patches written by hand. The key is the id
// and parameter joined by a dot, the form that value lookups use.
DesignControl ranged(const std::string& id, const std::string& param, double lo, double hi, double value) {
  DesignControl c;
  c.key = id + "." + param;
  c.param = param;
  c.min = lo;
  c.max = hi;
  c.default_value = value;
  return c;
}

// ---- the probe ----

std::string describe(const Doc& doc, const std::vector<Cord>& cords) {
  std::string s;
  for (const DesignModule& m : doc.d.modules) s += m.id + ":" + m.type + "(" + std::to_string(m.controls.size()) + ") ";
  s += "| cords:";
  for (const Cord& c : cords) s += " " + c.from + ">" + c.to;
  return s;
}

// Compares a layout with the model field by field. An ASSERT leaves this function alone, not the
// test, and guards the indexing that follows it; callers notice failures through HasFailure.
void expect_layout(const ModularLayout& l, const Model& m, const std::string& where) {
  ASSERT_EQ(l.nodes.size(), m.nodes.size()) << where;
  std::vector<int> order(l.order.begin(), l.order.end());
  EXPECT_EQ(order, m.order) << where;
  EXPECT_EQ(l.cord_problems.size(), m.ignored) << where;
  EXPECT_EQ(l.pitch_node, m.pitch_node) << where;
  EXPECT_EQ(l.kr20.has_value(), !m.kr20.empty()) << where;
  if (l.kr20 && !m.kr20.empty()) {
    for (std::size_t k = 0; k < Kr20Layout::kSections; ++k) EXPECT_EQ(l.kr20->node[k], m.kr20[k]) << where;
  }
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    const LayoutNode& n = l.nodes[k];
    const MNode& mn = m.nodes[k];
    EXPECT_EQ(n.id, mn.id) << where;
    ASSERT_EQ(n.input_count, mn.ins.size()) << where << " node " << k;
    ASSERT_EQ(n.output_count, mn.outs.size()) << where << " node " << k;
    // The source ranges are stored as offsets, input j running from inputs[j] to inputs[j + 1].
    // The loop goes past the kind's own inputs to check that the remaining ranges are empty.
    for (std::size_t j = 0; j < kMaxNodeInputs; ++j) {
      std::vector<Src> got;
      for (std::uint32_t s = n.inputs[j]; s < n.inputs[j + 1]; ++s)
        got.push_back({l.sources[s].node, l.sources[s].output});
      const std::vector<Src> want = j < mn.inputs.size() ? mn.inputs[j] : std::vector<Src>{};
      EXPECT_TRUE(got == want) << where << " node " << mn.id << " input " << j;
    }
    ASSERT_EQ(n.controls_end - n.controls_begin, mn.controls.size()) << where << " node " << mn.id;
    for (std::size_t q = 0; q < mn.controls.size(); ++q) {
      const NodeControl& c = l.controls[n.controls_begin + q];
      const MControl& mc = mn.controls[q];
      EXPECT_EQ(c.key, mc.key) << where;
      // Values and ranges are compared exactly, not with close(), as the model uses the same
      // arithmetic and no error can build up.
      EXPECT_EQ(c.value, mc.value) << where << " " << mn.id << "." << mc.key;
      EXPECT_EQ(c.lo, mc.lo) << where << " " << mn.id << "." << mc.key;
      EXPECT_EQ(c.hi, mc.hi) << where << " " << mn.id << "." << mc.key;
      EXPECT_EQ(c.scale, mc.scale) << where << " " << mn.id << "." << mc.key;
      std::vector<Src> got;
      for (std::uint32_t s = c.inputs_begin; s < c.inputs_end; ++s)
        got.push_back({l.sources[s].node, l.sources[s].output});
      EXPECT_TRUE(got == mc.srcs) << where << " control " << mn.id << "." << mc.key;
    }
  }
}

// Absolute tolerance of 1e-9 up to magnitude 1, relative above it. NaN matches NaN, and the
// equality test lets equal infinities through, whose difference would be NaN.
bool close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// One voice of the product with its model twin.
struct Pair {
  // The storage of the voice's node states, handed to modular_voice_start. It is sized once to the
  // layout and has to outlive the voice without being resized after the start.
  std::vector<NodeRun> pool;
  ModularVoice voice;
  MVoice model;
  bool started = false;
};

struct Probe {
  SeededRng r;
  Doc doc;
  std::vector<Cord> cords;
  // Starts empty, so every control begins at its starting value; step() adds entries that stay for
  // the rest of the run.
  ControlValueMap values;
  ModularLayout layout;
  Model model;
  std::vector<double> scratch;
  std::vector<Pair> voices;
  std::vector<float> heard;  // every sample rendered, for the twin-build comparison
  std::string trail;
  std::string log;  // the operations so far
  double rate = 48000;
  // Counts the checks made with a failure on record. The driving loop stops at the first one, so
  // the log ends with the operation that broke.
  int failures = 0;

  explicit Probe(std::uint64_t seed, bool audio_only) : r{seed} {
    doc = random_doc(r, audio_only);
    const int n = r.below(14) + static_cast<int>(doc.d.modules.size());
    for (int i = 0; i < n; ++i) cords.push_back(random_cord(r, doc));
    // Now and then many inputs are fed at once, so that chains of several modules carry signals.
    if (r.below(2) == 0)
      for (const DesignModule& m : doc.d.modules)
        if (const KindText* k = kind_text(m.type))
          for (const std::string& j : words(k->inputs)) {
            const DesignModule& from =
                doc.d.modules[static_cast<std::size_t>(r.below(static_cast<int>(doc.d.modules.size())))];
            const KindText* kf = kind_text(from.type);
            const std::vector<std::string> outs = kf ? words(kf->outputs) : std::vector<std::string>{};
            if (!outs.empty() && r.below(5) < 2)
              cords.push_back(
                  {"p:" + from.id + "." + outs[static_cast<std::size_t>(r.below(static_cast<int>(outs.size())))],
                   "p:" + m.id + "." + j});
          }
    rate = pick(r, {44100, 48000, 22050});
    // The product's layout and the model are built from the same inputs. The KR-20 step follows
    // the cords here, in refresh() and in the other tests that use it, since it works on the
    // resolved layout.
    layout = modular_build_layout(doc.d, cords, values);
    kr20_patch_from_design(layout, doc.d, values, {});
    model = build(doc.d, cords, values);
    // Room for the controls of the largest node, and at least one element for patches without any.
    // It is sized up front because the render may not allocate.
    scratch.assign(std::max<std::size_t>(layout.most_controls, 1), 0.0);
    voices.resize(2);
    for (Pair& p : voices) p.pool.resize(layout.nodes.size());
    // Voice 0 sounds from the beginning. Voice 1 stays unstarted, and is passed over by render()
    // and check(), until a note-on operation.
    start(0, 60);
    trail = describe(doc, cords);
  }

  void start(std::size_t k, double note) {
    Pair& p = voices[k];
    modular_voice_start(p.voice, layout, p.pool, note, rate);
    start_voice(p.model, model, note, rate);
    p.started = true;
  }

  // Compares everything after an operation. The layout is compared even when a voice has gone
  // non-finite; for such a voice only the frame count still is.
  void check(const std::string& op) {
    log += op + "; ";
    const std::string where = log + " | " + trail;
    expect_layout(layout, model, where);
    for (Pair& p : voices) {
      if (!p.started) continue;
      EXPECT_EQ(p.voice.frames, p.model.frames) << where;
      if (p.model.poisoned) continue;
      EXPECT_EQ(p.voice.clips, p.model.clips) << where;
      EXPECT_TRUE(close(p.voice.peak, p.model.peak)) << where << " peak " << p.voice.peak << " vs " << p.model.peak;
      // 99 is no sequencer position, so a step present on one side and absent on the other shows
      // up as a difference.
      EXPECT_EQ(p.voice.sequencer_step.value_or(99), p.model.step.value_or(99)) << where;
      for (std::size_t k = 0; k < model.nodes.size() && k < p.voice.nodes.size(); ++k)
        for (std::size_t o = 0; o < model.nodes[k].outs.size(); ++o)
          EXPECT_TRUE(close(p.voice.nodes[k].out[o], p.model.out[k][o]))
              << where << " node " << model.nodes[k].id << " (" << model.nodes[k].type << ") out "
              << model.nodes[k].outs[o] << ": " << p.voice.nodes[k].out[o] << " vs " << p.model.out[k][o];
    }
    if (::testing::Test::HasFailure()) ++failures;
  }

  void render(std::size_t k, std::size_t frames) {
    Pair& p = voices[k];
    if (!p.started) return;
    // Allocated before the counting scope opens, so that the count covers the product's render
    // alone.
    std::vector<float> out(frames);
    std::size_t allocations = 0;
    {
      vesk::test::AllocationScope scope;
      modular_render(p.voice, layout, scratch, out);
      allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u) << "the render allocated | " << trail;
    const std::vector<double> want = render_model(p.model, model, frames);
    for (std::size_t i = 0; i < frames; ++i) {
      EXPECT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f) << "sample " << out[i] << " | " << trail;
      // NaN from the model means that it makes no prediction; the bounds above still apply to the
      // product's sample.
      if (!std::isnan(want[i])) {
        EXPECT_TRUE(close(out[i], static_cast<float>(want[i]))) << "frame " << i << ": " << out[i] << " vs " << want[i];
      }
    }
    heard.insert(heard.end(), out.begin(), out.end());
    // A released, quiet patch that has rendered 4096 frames is dropped; any other is kept (no KR-20 layout
    // here, so a patch that is not quiet is kept).
    std::vector<ModularVoice> list = {p.voice};
    modular_retain_voices(list, layout);
    // Written as "not above" so that a NaN peak counts as quiet. The copy in list is the one
    // dropped; the voice itself goes on.
    const bool dropped = !p.model.gate && p.model.frames >= 4096 && !(p.voice.peak > 1e-4);
    EXPECT_EQ(list.size(), dropped ? 0u : 1u) << "retain after " << p.model.frames << " frames, peak " << p.voice.peak;
    // The render leaves the beat position to its caller. The model takes over the product's new
    // position rather than adding up its own, so the two cannot drift apart by rounding.
    if (p.voice.clock_running) {
      p.voice.beat_position += p.voice.beats_per_sample * static_cast<double>(frames);
      p.model.beat = p.voice.beat_position;
    }
  }

  // Updates both sides in place, in the same sequence, without restarting the voices: the nodes
  // stay, and with them the running states that the voices hold.
  void refresh() {
    modular_resolve_cords(layout, doc.d, cords);
    kr20_patch_from_design(layout, doc.d, values, {});
    resolve(model, doc.d, cords);
    apply_controls(model, doc.d, values);
  }

  // One random operation: rendering takes most of the weight, then cord and control changes,
  // gates, transport and new notes. All draws come from the probe's generator, so a seed replays
  // the whole sequence.
  void step() {
    const int op = r.below(20);
    std::string name;
    Pair& aged = voices[static_cast<std::size_t>(r.below(2))];
    if (op == 0 && aged.started && aged.model.frames > 0 && r.below(2) == 0) {
      // The patch has lived long: only the frame count moves (nothing modelled here reads it after the first
      // frame), so that the drop rule after 4096 frames comes into play.
      aged.voice.frames += 4000;
      aged.model.frames += 4000;
      name = "age";
    } else if (op < 9) {
      // Mostly up to 24 frames, a quarter of the time up to 300, so block boundaries fall in the
      // middle of attacks, glides and trigger pulses.
      const std::size_t frames = 1 + static_cast<std::size_t>(r.below(r.below(4) == 0 ? 300 : 24));
      const std::size_t k = static_cast<std::size_t>(r.below(2));
      render(k, frames);
      name = "render " + std::to_string(frames) + " on voice " + std::to_string(k);
    } else if (op < 11) {
      const std::size_t k = static_cast<std::size_t>(r.below(2));
      const bool gate = r.below(3) == 0;
      voices[k].voice.gate = voices[k].model.gate = gate;
      name = std::string("gate ") + (gate ? "on" : "off");
    } else if (op < 12) {
      const double note = pick(r, {48, 60, 61, 67.5, 72});
      // Restarts voice 1 on a layout that may have been refreshed many times, while voice 0 keeps
      // its old state.
      start(1, note);
      name = "note on " + std::to_string(note);
    } else if (op < 15) {
      const int what = r.below(4);
      if (what == 0 && !cords.empty())
        cords.erase(cords.begin() + r.below(static_cast<int>(cords.size())));
      else if (what == 1 && !cords.empty())
        cords.push_back(cords[static_cast<std::size_t>(r.below(static_cast<int>(cords.size())))]);
      else
        cords.push_back(random_cord(r, doc));
      refresh();
      if (r.below(2) == 0) {
        // A second refresh with nothing changed leaves the layout as it was.
        const std::vector<std::uint16_t> order = layout.order;
        const std::vector<SourceRef> sources = layout.sources;
        refresh();
        EXPECT_EQ(layout.order, order);
        EXPECT_TRUE(layout.sources == sources);
      }
      trail = describe(doc, cords);
      name = "refresh";
    } else if (op < 18) {
      // With duplicate ids, the value set under this key applies to each of the modules that share
      // it, as the key is built from id and parameter.
      const DesignModule& m = doc.d.modules[static_cast<std::size_t>(r.below(static_cast<int>(doc.d.modules.size())))];
      if (!m.controls.empty()) {
        const DesignControl& c = m.controls[static_cast<std::size_t>(r.below(static_cast<int>(m.controls.size())))];
        values[c.key] = value_for(r, c.param);
        if (r.below(4) == 0) values[c.key] += 1000;  // far out of range
      }
      refresh();
      name = "control change";
    } else {
      for (Pair& p : voices) {
        p.voice.clock_running = r.below(3) != 0;
        p.voice.beat_position = pick(r, {0, 0.2, 3.75, -1.3, 1000.5});
        p.voice.beats_per_sample = pick(r, {0, 0.001, 0.01, 0.25});
        // The model needs its own copy of the transport, including the position, because
        // start_voice resets it and render_model reads it.
        p.model.running = p.voice.clock_running;
        p.model.beat = p.voice.beat_position;
        p.model.bpf = p.voice.beats_per_sample;
      }
      name = "transport";
    }
    check(name);
  }
};

std::uint64_t seed_count() {
  const char* env = std::getenv("VESK_MODULAR_PROBE_SEEDS");
  // Text that is not a number converts to 0, and the loops over seeds then run nothing.
  return env != nullptr ? std::strtoull(env, nullptr, 10) : 160;
}

TEST(ModularPatchProbe, LayoutsAndValuesFollowTheModelUnderRandomOperations) {
  const std::uint64_t seeds = seed_count();
  const char* first = std::getenv("VESK_MODULAR_PROBE_FIRST");
  // The first seed can be set to replay one case. The last is still the seed count, so a first
  // seed above it runs nothing.
  for (std::uint64_t seed = first ? std::strtoull(first, nullptr, 10) : 1; seed <= seeds; ++seed) {
    Probe p(seed * 7919, true);
    for (int i = 0; i < 60 && p.failures == 0; ++i) p.step();
    ASSERT_EQ(p.failures, 0) << "seed " << seed;
  }
}

TEST(ModularPatchProbe, EveryKindsLayoutFollowsTheModel) {
  const std::uint64_t seeds = seed_count();
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    SeededRng r{seed * 104729};
    // Every other seed names its modules mostly by the KR-20 section ids, so that layouts are found.
    Doc doc = random_doc(r, false, seed % 2 == 0);
    // Appends the four ids that a KR-20 layout requires, with types from the KR-20 rows. Coming
    // last, they win over earlier modules of the same id, so every fourth seed has a layout.
    if (seed % 4 == 0)
      for (const char* id : {"vco1", "vcf", "vca", "out"})
        doc.d.modules.push_back({id, kKindTexts[15 + r.below(12)].type, {}, {}});
    std::vector<Cord> cords;
    const int n = r.below(40);
    for (int i = 0; i < n; ++i) cords.push_back(random_cord(r, doc));
    ModularLayout l = modular_build_layout(doc.d, cords, {});
    kr20_patch_from_design(l, doc.d, {}, {});
    const Model m = build(doc.d, cords, {});
    expect_layout(l, m, describe(doc, cords));
    // Whatever kinds and cords, the render stays finite and in range, also with a loop that runs away to
    // infinity and NaN moving controls and inputs everywhere.
    if (seed % 3 == 0) {
      doc.d.modules.push_back({"rx",
                               "mixer",
                               {ranged("rx", "lvl1", 0, 10, 10), ranged("rx", "lvl2", 0, 10, 5),
                                ranged("rx", "lvl3", 0, 1, 1), ranged("rx", "master", 0, 10, 10)},
                               {}});
      doc.d.modules.push_back({"rxo", "oscillator", {ranged("rxo", "freq", 0, 20000, 440)}, {}});
      // Each frame multiplies the loop by 10·(10 − 5) = 50, which passes the range of a double
      // after about 180 frames, well within the 1024 rendered below.
      cords = {{"p:rxo.sqr", "p:rx.in3"}, {"p:rx.out", "p:rx.in1"}, {"p:rx.inv", "p:rx.in2"}};
      for (const std::string& e : doc.endpoints)
        if (r.below(3) == 0) cords.push_back({r.below(2) ? "p:rx.out" : "p:rx.inv", e});
      // The pool and the voice are made after this, so they match the layout with the two added
      // modules.
      l = modular_build_layout(doc.d, cords, {});
      kr20_patch_from_design(l, doc.d, {}, {});
    }
    std::vector<NodeRun> pool(l.nodes.size());
    std::vector<double> scratch(std::max<std::size_t>(l.most_controls, 1));
    ModularVoice v;
    modular_voice_start(v, l, pool, 60, 48000);
    std::vector<float> out(seed % 3 == 0 ? 1024 : 256);
    modular_render(v, l, scratch, out);
    for (float s : out) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0f) << describe(doc, cords);
    if (::testing::Test::HasFailure()) FAIL() << "seed " << seed;
  }
}

TEST(ModularPatchProbe, CordsPastTheBoundAreSetAside) {
  SeededRng r{99};
  Doc doc = random_doc(r, true);
  doc.d.modules.push_back({"m9", "mixer", {}, {}});
  doc.d.modules.push_back({"m8", "mult", {}, {}});
  std::vector<Cord> cords;
  // Every second cord is known to join, so at least 512 of the first 1024 are sources of one
  // input. The last six lie past the bound and are expected among the problems, valid or not.
  for (int i = 0; i < 1030; ++i) cords.push_back(i % 2 ? Cord{"p:m8.a1", "p:m9.in1"} : random_cord(r, doc));
  ModularLayout l = modular_build_layout(doc.d, cords, {});
  kr20_patch_from_design(l, doc.d, {}, {});
  const Model m = build(doc.d, cords, {});
  expect_layout(l, m, "1030 cords");
}

TEST(ModularPatchProbe, TheSamePatchBuiltTwiceRendersTheSameBits) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    std::vector<float> first, second;
    for (std::vector<float>* heard : {&first, &second}) {
      Probe p(seed * 31337, true);
      // The steps are not cut short on a failure, so both builds go through the same forty
      // operations.
      for (int i = 0; i < 40; ++i) p.step();
      *heard = p.heard;
    }
    ASSERT_EQ(first.size(), second.size());
    // Compares bytes rather than values, so even a zero of the other sign counts as a difference.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0) << "seed " << seed;
  }
}

// A mixer fed by its own out and inv (gains 100 and 50) runs away to infinity within a few hundred frames and then to
// NaN (infinity minus infinity); its output moves a sequencer's length through a control input. The length is
// then not a number, and the sequencer must still play within its eight steps (a length converted as it came was a
// huge step count, written past the eight-entry step list).
TEST(ModularPatchProbe, ASequencerLengthARunawayLoopMakesNotANumberPlaysItsEightSteps) {
  DesignModules d;
  d.key_id = "p";
  d.kind = "modular";
  d.modules.push_back({"osc1", "oscillator", {ranged("osc1", "freq", 0, 20000, 440)}, {}});
  d.modules.push_back({"m1",
                       "mixer",
                       {ranged("m1", "lvl1", 0, 10, 10), ranged("m1", "lvl2", 0, 10, 5), ranged("m1", "lvl3", 0, 1, 1),
                        ranged("m1", "master", 0, 10, 10)},
                       {}});
  d.modules.push_back({"seq", "sequencer", {ranged("seq", "len", 1, 8, 4)}, {}});
  const std::vector<Cord> cords = {
      {"p:osc1.sqr", "p:m1.in3"}, {"p:m1.out", "p:m1.in1"}, {"p:m1.inv", "p:m1.in2"}, {"p:m1.out", "p:seq.len.cv"}};
  const ModularLayout l = modular_build_layout(d, cords, {});
  // Nodes follow the order of the modules above, so pool[1] is the mixer and pool[2] the sequencer
  // in the checks at the end.
  std::vector<NodeRun> pool(l.nodes.size());
  std::vector<double> scratch(std::max<std::size_t>(l.most_controls, 1));
  ModularVoice v;
  modular_voice_start(v, l, pool, 60, 48000);
  // Long enough for the loop to reach NaN and for the sequencer to run on with it for many frames.
  std::vector<float> out(2048);
  modular_render(v, l, scratch, out);
  EXPECT_TRUE(std::isnan(pool[1].out[0]));
  EXPECT_LT(pool[2].state.position, 8u);
}

// The engine's list of patches under random notes, releases and blocks: a resident patch first, then one
// patch per played note in start order. At note on, a design of fewer than two voices drops every played
// patch; with more, patches of the same note go, then the oldest while they number the voice count. A note
// off releases that note's patches, all notes off every played patch. After each block a patch goes only
// when it is released, has rendered 4096 frames and its last block's peak is at most 1e-4.
TEST(ModularPatchProbe, TheEnginesPatchListFollowsTheVoiceRules) {
  const char* netlist = R"({"format":"quarnetix-netlist/1","design":"patch","components":[
      {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]}],"nets":[]})";
  const char* poly = R"({"values":[{"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"}]})";
  const std::string doc = R"({"study":"t","keyId":"p","kind":"modular","modules":[
      {"id":"kb","type":"keyboard","controls":[]},
      {"id":"osc1","type":"oscillator","controls":[{"key":"osc1.freq","param":"freq","min":20,"max":2000,
        "default":261.6256,"unit":"Hz"},{"key":"osc1.wave","param":"wave","min":0,"max":4,"default":2}]},
      {"id":"env1","type":"envelope","controls":[{"key":"env1.att","param":"att","min":0,"max":2,"default":0.001},
        {"key":"env1.dec","param":"dec","min":0,"max":2,"default":0.02},
        {"key":"env1.sus","param":"sus","min":0,"max":1,"default":0.5},
        {"key":"env1.rel","param":"rel","min":0,"max":2,"default":0.01}]},
      {"id":"vca","type":"vca","controls":[{"key":"vca.cv1","param":"cv1","min":0,"max":1,"default":1}]},
      {"id":"out","type":"output","controls":[]}],
    "cords":[{"from":"p:kb.cv","to":"p:voct"},{"from":"p:osc.saw","to":"p:vca.in"},{"from":"p:kb.gate","to":"p:gate"},
             {"from":"p:env1.out","to":"p:vca.cv"},{"from":"p:vca.out","to":"p:out.l"}]})";
  for (const char* manual : {"{}", poly})
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      Result<Engine> made = engine_from_documents(netlist, manual, doc);
      ASSERT_TRUE(made) << made.error();
      Engine& e = *made;
      set_sample_rate(e, 48000.0);
      // The voice count and the articulator mode are read from the engine, so the expected list
      // follows the design's own rules instead of repeating numbers here.
      const GenericReads reads = engine_generic_reads(e);
      const std::uint64_t count = generic_voice_count(reads);
      const bool articulated = generic_articulator_mode(reads);
      // The expected list holds one entry per played patch, oldest first. The resident patch is
      // not in it, so entry k stands for modular_voices[k + 1].
      struct Played {
        double note;
        bool gate;
        std::uint64_t frames;
      };
      std::vector<Played> want;
      SeededRng r{seed * 2654435761u};
      std::vector<float> left(512), right(512);
      std::string log;
      for (int op = 0; op < 120; ++op) {
        const int what = r.below(10);
        if (what < 3) {
          const double note = 48.0 + r.below(20);
          log += "on " + std::to_string(note) + "; ";
          if (count < 2) {
            want.clear();
          } else {
            // In articulated mode released patches go first, before the same-note rule and the
            // count, so they do not push out a patch that is still held.
            if (articulated) std::erase_if(want, [](const Played& p) { return !p.gate; });
            std::erase_if(want, [&](const Played& p) { return p.note == note; });
            while (want.size() >= count) want.erase(want.begin());
          }
          // The expected list is trimmed before this call and extended after it; the new patch
          // goes at the end on both sides, with no frames rendered.
          note_on_entry(e, false, note, 48000.0);
          want.push_back({note, true, 0});
        } else if (what < 5) {
          const double note = 48.0 + r.below(20);
          log += "off " + std::to_string(note) + "; ";
          note_off(e, note);
          for (Played& p : want)
            if (p.note == note) p.gate = false;
        } else if (what < 6) {
          log += "all off; ";
          all_notes_off(e);
          for (Played& p : want) p.gate = false;
        } else {
          const std::size_t frames = 1 + static_cast<std::size_t>(r.below(r.below(3) == 0 ? 512 : 64));
          log += "block " + std::to_string(frames) + "; ";
          std::size_t allocations = 0;
          {
            vesk::test::AllocationScope scope;
            render_block(e, std::span<float>(left).first(frames), std::span<float>(right).first(frames));
            allocations = scope.count();
          }
          EXPECT_EQ(allocations, 0u) << log;
          for (std::size_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::fabs(left[i]) <= 1.0f);
          for (Played& p : want) p.frames += frames;
          // The patches left are those of the list in order; the ones gone were released and old enough.
          std::vector<Played> kept;
          // Starts at 1 to step over the resident patch.
          std::size_t at = 1;
          // Walks both lists together: a patch that matches at the current place is kept, any
          // other is taken as gone. Matching by note is enough, since at note on patches of the
          // same note are dropped, or all of them are.
          for (const Played& p : want) {
            const bool there = at < e.modular_voices.size() && e.modular_voices[at].note == p.note;
            if (there) {
              const ModularVoice& v = e.modular_voices[at++];
              EXPECT_FALSE(!p.gate && p.frames >= 4096 && v.peak <= 1e-4) << "a finished patch is kept | " << log;
              kept.push_back(p);
            } else {
              EXPECT_TRUE(!p.gate && p.frames >= 4096) << "a patch of note " << p.note << " went early | " << log;
            }
          }
          EXPECT_EQ(at, e.modular_voices.size()) << log;
          // The list takes over what the engine dropped, because the peak is known to the engine
          // alone; what is checked is that each drop was permitted and none was missed.
          want = kept;
        }
        ASSERT_FALSE(e.modular_voices.empty());
        EXPECT_TRUE(e.modular_voices[0].free_running) << log;
        EXPECT_FALSE(e.modular_voices[0].gate) << log;
        // Checked before the loop below, which indexes the engine's list by the expected one.
        ASSERT_EQ(e.modular_voices.size(), want.size() + 1) << log;
        for (std::size_t k = 0; k < want.size(); ++k) {
          EXPECT_EQ(e.modular_voices[k + 1].note, want[k].note) << log;
          EXPECT_EQ(e.modular_voices[k + 1].gate, want[k].gate) << log;
          EXPECT_EQ(e.modular_voices[k + 1].frames, want[k].frames) << log;
        }
        if (::testing::Test::HasFailure()) FAIL() << "seed " << seed << " voices " << count;
      }
    }
}

}  // namespace modular_probe
}  // namespace
}  // namespace vesk::engine
