// The patch layout: nodes from the document's modules, cords resolved into connections (a cord that
// cannot be joined is set aside with a text), the evaluation order, and the control values.
#include "engine/modular/modular_patch.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "engine/design/module_controls.h"

namespace vesk::engine {
namespace {

using Jacks = std::initializer_list<std::string_view>;

// A row's list positions are the indexes the layout uses: an input's position picks its slot in
// LayoutNode::inputs, an output's position becomes SourceRef::output, and a control's position
// picks its slot in LayoutNode::named. Reordering a list therefore renumbers jacks or controls for
// whatever reads them by index.
struct KindRow {
  std::string_view type;
  ModuleKind kind;
  Jacks inputs;
  Jacks outputs;
  Jacks controls;  ///< the controls the kind reads by name, in its own order
};

// Rows must stay within the fixed arrays of the header: at most 5 inputs (filter uses all 5), 10
// outputs (plate-touch uses all 10) and 40 named controls (sequencer has 36).
const KindRow kKinds[] = {
    {"oscillator", ModuleKind::kOscillator, {"cv", "fm", "sync"}, {"sin", "tri", "saw", "sqr"},
     {"freq", "range", "fine", "fm", "prange", "pw", "wave"}},
    {"noise", ModuleKind::kNoise, {}, {"out"}, {"colour", "level"}},
    {"sample-hold", ModuleKind::kSampleHold, {"in", "clk"}, {"out"}, {"rate", "slew"}},
    {"ring", ModuleKind::kRing, {"xin", "yin"}, {"out"}, {"x", "y", "bal"}},
    {"filter-bank", ModuleKind::kFilterBank, {"in"}, {"out"}, {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"}},
    {"mult", ModuleKind::kMult, {"a0", "b0"}, {"a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4"}, {}},
    {"sequencer", ModuleKind::kSequencer, {"clk", "rst"}, {"a", "b", "c", "gate"},
     {"len", "mode", "next", "rstkey", "sw1", "sw2", "sw3", "sw4", "sw5", "sw6", "sw7", "sw8", "a1", "a2", "a3", "a4",
      "a5", "a6", "a7", "a8", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}},
    {"envelope", ModuleKind::kEnvelope, {"trig", "gate"}, {"out"}, {"att", "dec", "sus", "rel", "man", "mode"}},
    {"mixer", ModuleKind::kMixer, {"in1", "in2", "in3", "in4"}, {"out", "inv"}, {"lvl1", "lvl2", "lvl3", "lvl4", "master"}},
    {"filter", ModuleKind::kFilter, {"in1", "in2", "cv1", "cv2", "key"}, {"out"},
     {"cut", "range", "env", "cv", "key", "emph", "mode"}},
    {"vca", ModuleKind::kVca, {"in", "cv"}, {"out"}, {"gain", "cv1"}},
    {"keyboard", ModuleKind::kKeyboard, {"note"}, {"cv", "trig", "gate"}, {"oct", "pitch", "glide"}},
    {"output", ModuleKind::kOutput, {"l", "r"}, {"ol", "or", "ph"}, {"vol", "phones"}},
    {"plate-touch", ModuleKind::kPlateTouch, {"hld", "gld"}, {"o1", "o2", "o3", "o4", "o5", "o6", "sum", "prs", "gat", "pls"},
     {"sens", "p1", "p2", "p3", "p4", "p5", "p6", "v1", "v2", "v3", "v4", "v5", "v6", "mode", "glide"}},
    {"plate-lpg", ModuleKind::kPlateLpg, {"in", "cv"}, {"out"}, {"cv", "resp", "mode", "cut"}},
    {"kr20-keyboard", ModuleKind::kKr20Keyboard, {"pedal"}, {"cv", "trig", "gate"}, {"porta"}},
    {"kr20-mg", ModuleKind::kKr20Mg, {"rate"}, {"tri", "sqr", "sel"}, {"rate", "wave"}},
    {"kr20-vco", ModuleKind::kKr20Vco, {"freq"}, {"out", "ring", "wrap", "feed"},
     {"mgmod", "egmod", "pitch", "freq", "sync", "pw", "pwm", "wave", "ring"}},
    {"kr20-noise", ModuleKind::kKr20Noise, {}, {"out"}, {}},
    {"kr20-mixer", ModuleKind::kKr20Mixer, {}, {"out"}, {"vco1", "vco2"}},
    {"kr20-filters", ModuleKind::kKr20Filters, {"in", "hpcut", "lpcut"}, {"out"},
     {"hpcut", "lpcut", "hppeak", "lppeak", "egint", "hpmg", "lpmg", "kbd"}},
    {"kr20-eg1", ModuleKind::kKr20Eg1, {"trig"}, {"out"}, {"delay", "attack", "hold", "decay", "release", "sustain"}},
    {"kr20-eg2", ModuleKind::kKr20Eg2, {"trig"}, {"out"}, {"delay", "attack", "hold", "decay", "release", "sustain"}},
    {"kr20-sh", ModuleKind::kKr20Sh, {"in"}, {"out"}, {}},
    {"kr20-vca", ModuleKind::kKr20Vca, {"in", "gain"}, {"out"}, {"gain", "egmod", "mgmod"}},
    {"kr20-esp", ModuleKind::kKr20Esp, {"in"}, {"env", "fv", "trig"}, {"level", "thresh", "freq", "ext"}},
    {"kr20-output", ModuleKind::kKr20Output, {}, {"out"}, {"vol", "tune"}},
};

// Linear scan with an exact, case-sensitive match. The pointer goes into the static table, so it
// stays valid for the whole run; null means the type has no row.
const KindRow* kind_row(std::string_view type) noexcept {
  for (const KindRow& r : kKinds)
    if (r.type == type) return &r;
  return nullptr;
}

bool is_kr20_row(const KindRow* r) noexcept { return r != nullptr && r->type.starts_with("kr20-"); }

// The list comes by value, but a copied initializer_list shares the backing array of the table
// row, so the span outlives the parameter.
std::span<const std::string_view> span_of(Jacks j) noexcept { return {j.begin(), j.size()}; }

// The built-in aliases of endpoint names after the prefix.
struct Alias {
  // Both texts leave out the document's key and the colon; modular_io_alias puts them back in
  // front of the target.
  std::string_view rest, target;
};
// With key "k", "k:vcf" becomes "k:vcf.in2". The targets assume module ids such as "osc1", "env1"
// and "kb"; whether the document has them only shows when the endpoint is looked up.
constexpr Alias kAliases[] = {{"vcf", "vcf.in2"}, {"out", "out.ol"},   {"osc", "osc1.saw"}, {"env", "env1.out"},
                              {"voct", "osc1.cv"}, {"gate", "env1.gate"}, {"note", "kb.note"}};

// The KR-20 order edges: a section's targets, for the sections that exist.
struct Kr20Edges {
  Kr20Layout::Section from;
  std::initializer_list<Kr20Layout::Section> to;
};
// These edges shape the evaluation order only and add no sources. The mixer and output sections
// have no input jacks, so unless a cord moves one of their controls, this table alone places them
// after what they depend on.
const Kr20Edges kKr20Edges[] = {
    {Kr20Layout::kKbd, {Kr20Layout::kVco1, Kr20Layout::kVco2, Kr20Layout::kVcf, Kr20Layout::kEg1, Kr20Layout::kEg2}},
    {Kr20Layout::kMg, {Kr20Layout::kVco1, Kr20Layout::kVco2, Kr20Layout::kVcf, Kr20Layout::kVca, Kr20Layout::kSh}},
    {Kr20Layout::kEg1, {Kr20Layout::kVco1, Kr20Layout::kVco2, Kr20Layout::kVcf}},
    {Kr20Layout::kEg2, {Kr20Layout::kVca}},
    {Kr20Layout::kNoise, {Kr20Layout::kSh}},
    {Kr20Layout::kVco1, {Kr20Layout::kVco2, Kr20Layout::kMix}},
    {Kr20Layout::kVco2, {Kr20Layout::kMix}},
    {Kr20Layout::kMix, {Kr20Layout::kVcf}},
    {Kr20Layout::kVcf, {Kr20Layout::kVca}},
    {Kr20Layout::kVca, {Kr20Layout::kOut}},
};
// Must keep the order of Kr20Layout::Section, because kr20_layout uses the position here as the
// section number.
constexpr std::string_view kKr20Ids[Kr20Layout::kSections] = {"kbd", "mg",  "vco1", "vco2", "noise", "mix", "vcf",
                                                               "eg1", "eg2", "sh",   "vca",  "esp",   "out"};

// Sections are found by module id alone; the module's type is not compared. The layout's id_index
// must already be filled.
std::optional<Kr20Layout> kr20_layout(const ModularLayout& l) {
  Kr20Layout k;
  for (std::size_t s = 0; s < Kr20Layout::kSections; ++s) {
    const auto it = l.id_index.find(kKr20Ids[s]);
    k.node[s] = it == l.id_index.end() ? -1 : static_cast<std::int32_t>(it->second);
  }
  // Without any of these four there is no KR-20 layout at all; the other sections may be −1. Code
  // that holds a Kr20Layout can thus index nodes with these four directly, as
  // kr20_patch_from_design does with kOut.
  for (Kr20Layout::Section s : {Kr20Layout::kVco1, Kr20Layout::kVcf, Kr20Layout::kVca, Kr20Layout::kOut})
    if (k.node[s] < 0) return std::nullopt;
  return k;
}

// How a control input moves a control of a unit.
double unit_scale(std::string_view unit, double lo, double hi) noexcept {
  // Five volts cross the whole range: a control from 0 to 10 s moves 2 s per volt.
  if (unit == "s" || unit == "positions") return (hi - lo) / 5.0;
  if (unit == "Hz" || unit == "octaves") return 1.0;
  // 1200 cents are one octave, so a control in cents follows one volt per octave.
  if (unit == "cents") return 1200.0;
  // For a position from 0 to 1 this again means five volts for full travel; unlike the first case
  // it does not depend on the range.
  return 0.2;
}

std::string cord_text(const Cord& c) { return "the cord from " + c.from + " to " + c.to; }

// A generic control's value in a module's own unit.
double module_unit_value(std::string_view module, std::string_view param, double v) noexcept {
  const double c = std::clamp(v, 0.0, 1.0);
  // Linear gain to decibels with a floor of −60: 0.5 gives about −6.02, and 0.0001 would be −80
  // but gives −60. Zero and below are caught first because their logarithm is not finite. The
  // unclamped v is used, so a gain above 1 gives positive decibels.
  if (module == "vca" && param == "gain") return v <= 0.0 ? -60.0 : std::fmax(20.0 * std::log10(v), -60.0);
  // Exponential sweep over three decades: 0 gives 20, 0.5 about 632 and 1 gives 20000.
  if (module == "vcf" && param == "cut") return 20.0 * std::pow(1000.0, c);
  // Keeps the width between 0.05 and 0.95, with 0.5 staying 0.5.
  if (module == "osc1" && param == "pw") return 0.05 + 0.9 * c;
  if (module == "osc1" && param == "wave") {
    const double r = std::round(v);
    // The two sides number the waves differently: 1 becomes 3, 2 becomes 1, and 0 or any other
    // number becomes 2.
    return r == 1.0 ? 3.0 : (r == 2.0 ? 1.0 : 2.0);
  }
  if (module == "kb" && param == "pitch") return v / 100.0;
  return v;
}

}  // namespace

// The two "no table row" results differ in effect. nullopt keeps the module out of the layout,
// while kInert still gives it a node that holds its controls but has no jacks. The two names need
// the early test, as they would otherwise come out as inert.
std::optional<ModuleKind> module_kind(std::string_view type) noexcept {
  if (type == "ui" || type == "unknown") return std::nullopt;
  const KindRow* r = kind_row(type);
  return r != nullptr ? r->kind : ModuleKind::kInert;
}

std::span<const std::string_view> kr20_input_jacks(std::string_view type) noexcept {
  const KindRow* r = kind_row(type);
  return is_kr20_row(r) ? span_of(r->inputs) : std::span<const std::string_view>();
}
std::span<const std::string_view> kr20_output_jacks(std::string_view type) noexcept {
  const KindRow* r = kind_row(type);
  return is_kr20_row(r) ? span_of(r->outputs) : std::span<const std::string_view>();
}
std::span<const std::string_view> modular_input_jacks(std::string_view type) noexcept {
  // A KR-20 row with an empty list falls through to the table lookup below, which returns the same
  // empty list.
  if (const auto k = kr20_input_jacks(type); !k.empty()) return k;
  const KindRow* r = kind_row(type);
  return r != nullptr ? span_of(r->inputs) : std::span<const std::string_view>();
}
std::span<const std::string_view> modular_output_jacks(std::string_view type) noexcept {
  if (const auto k = kr20_output_jacks(type); !k.empty()) return k;
  const KindRow* r = kind_row(type);
  return r != nullptr ? span_of(r->outputs) : std::span<const std::string_view>();
}

// Only one step is taken: the result is not looked up as an alias again. nullopt means "not an
// alias", which callers treat as "use the text as it is".
std::optional<std::string> modular_io_alias(const DesignModules& design, std::string_view endpoint) {
  const std::string prefix = design.key_id + ":";
  if (!endpoint.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = endpoint.substr(prefix.size());
  // The document's aliases win over the built-in ones of the same name. Their targets are returned
  // unchanged, so they have to be complete endpoints with the prefix, unlike those in kAliases.
  if (!design.aliases.empty())
    if (const auto it = design.aliases.find(std::string(rest)); it != design.aliases.end()) return it->second;
  for (const Alias& a : kAliases)
    if (a.rest == rest) return prefix + std::string(a.target);
  return std::nullopt;
}

// Tries the alias, then the whole name as a jack key, then a split into module and jack. Only the
// module is checked on the split path; the jack text may name nothing, and modular_resolve_cords
// decides that.
std::optional<std::pair<std::uint16_t, std::string>> modular_parse_endpoint(const ModularLayout& l,
                                                                            const DesignModules& design,
                                                                            std::string_view endpoint) {
  const std::optional<std::string> alias = modular_io_alias(design, endpoint);
  const std::string name = alias ? *alias : std::string(endpoint);
  if (!l.jack_index.empty())
    if (const auto it = l.jack_index.find(name); it != l.jack_index.end()) return it->second;
  const std::string prefix = design.key_id + ":";
  if (!std::string_view(name).starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  // The first dot splits, so "k:vcf.cut.cv" gives module "vcf" and jack "cut.cv", the form that
  // addresses a control input.
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view module = rest.substr(0, dot);
  // The short names are replaced without looking for a module that really has the id "osc" or
  // "env"; such a module is reached through its jack keys.
  if (module == "osc") module = "osc1";
  if (module == "env") module = "env1";
  const auto it = l.id_index.find(module);
  if (it == l.id_index.end()) return std::nullopt;
  return std::make_pair(it->second, std::string(rest.substr(dot + 1)));
}

// The steps depend on each other: nodes and controls come first, then the KR-20 sections and the
// jack index, which need id_index, and the cords last, since resolving them uses all of these.
ModularLayout modular_build_layout(const DesignModules& design, std::span<const Cord> cords, const ControlValueMap& values) {
  ModularLayout l;
  l.prefix = design.key_id;
  for (const DesignModule& m : design.modules) {
    const std::optional<ModuleKind> kind = module_kind(m.type);
    if (!kind) continue;
    // Skipped modules take no index, so a node's index can be lower than its module's position in
    // the document.
    const auto index = static_cast<std::uint16_t>(l.nodes.size());
    // If two modules share an id, both become nodes but the id leads to the later one, and so do
    // the endpoints that name it.
    l.id_index.insert_or_assign(m.id, index);
    LayoutNode n;
    n.id = m.id;
    n.type = m.type;
    n.kind = *kind;
    const KindRow* row = *kind == ModuleKind::kInert ? nullptr : kind_row(m.type);
    n.input_count = static_cast<std::uint8_t>(row ? row->inputs.size() : 0);
    n.output_count = static_cast<std::uint8_t>(row ? row->outputs.size() : 0);
    // A node's controls lie side by side in l.controls, so a begin and an end describe them.
    // Nothing else may be appended there until controls_end is taken.
    n.controls_begin = static_cast<std::uint32_t>(l.controls.size());
    for (const DesignControl& c : m.controls) {
      // A control without both limits gets no NodeControl, so a named slot for it stays −1 and a
      // cord to its control input is set aside.
      if (!c.min || !c.max) continue;
      NodeControl nc;
      nc.key = c.param;
      // The snapshot is keyed by the control's document-wide key, while NodeControl::key holds the
      // module's own name for it.
      const auto set = values.find(c.key);
      nc.value = set != values.end() ? set->second : modular_control_value(c, m.id, m.type);
      // A control input moves the control by its unit within the range of the first control of this
      // key among the document's modules of the node's id.
      const DesignControl* first = nullptr;
      for (const DesignModule& other : design.modules)
        if (other.id == m.id && first == nullptr)
          for (const DesignControl& oc : other.controls)
            if (oc.param == c.param) {
              first = &oc;
              break;
            }
      // Each missing limit gets its own default: with only a maximum of 10 the range is 0 to 10.
      const double lo = first && first->min ? *first->min : 0.0;
      const double hi = first && first->max ? *first->max : 1.0;
      // Ordered here because the clamp needs lo not above hi, even if the document gives the
      // limits the other way round.
      nc.lo = std::fmin(lo, hi);
      nc.hi = std::fmax(lo, hi);
      // The limits go in unsorted, so a reversed range of 10 to 0 in seconds gives a scale of −2:
      // a rising input then moves the control towards its maximum of 0. A control without a unit
      // counts as a position.
      nc.scale = unit_scale(first && first->unit ? std::string_view(*first->unit) : std::string_view("position"), lo, hi);
      l.controls.push_back(std::move(nc));
    }
    n.controls_end = static_cast<std::uint32_t>(l.controls.size());
    l.most_controls = std::max<std::size_t>(l.most_controls, n.controls_end - n.controls_begin);
    // The array starts as zeros, and 0 would mean the node's first control, so absent controls
    // must be marked −1 explicitly.
    n.named.fill(-1);
    if (row != nullptr) {
      std::size_t k = 0;
      for (std::string_view name : row->controls) {
        for (std::uint32_t c = n.controls_begin; c < n.controls_end; ++c)
          if (l.controls[c].key == name) {
            // The index is relative to controls_begin. If a vca module lists "cv1" before "gain",
            // named starts with 1, 0, as the row's order is "gain", "cv1". Of controls with the
            // same key the first one counts.
            n.named[k] = static_cast<std::int16_t>(c - n.controls_begin);
            break;
          }
        ++k;
      }
    }
    l.nodes.push_back(std::move(n));
  }
  if (is_kr20_design(design)) l.kr20 = kr20_layout(l);
  // A second pass, so that with shared ids the jacks point to the node that finally holds the id.
  // A repeated jack key keeps its last entry.
  for (const DesignModule& m : design.modules) {
    const auto it = l.id_index.find(m.id);
    if (it == l.id_index.end()) continue;
    for (const DesignJack& j : m.jacks) l.jack_index.insert_or_assign(j.key, std::make_pair(it->second, j.port));
  }
  // An inert module called "kb" has no outputs and leaves pitch_node at −1.
  if (const auto kb = l.id_index.find("kb"); kb != l.id_index.end() && l.nodes[kb->second].output_count > 0)
    l.pitch_node = kb->second;
  modular_resolve_cords(l, design, cords);
  return l;
}

// Can run again on a built layout, as it rebuilds the sources, their ranges, the problem texts and
// the order while leaving nodes and control values alone. The cords passed in must not be a view
// of layout.cords, which is overwritten before they are read.
void modular_resolve_cords(ModularLayout& l, const DesignModules& design, std::span<const Cord> cords) {
  const std::size_t n = l.nodes.size();
  // One list per possible jack, at node × kMaxNodeInputs + jack, whether or not the node has that
  // jack.
  std::vector<std::vector<SourceRef>> inputs(n * kMaxNodeInputs);
  std::vector<std::vector<SourceRef>> control_inputs(l.controls.size());
  // Pairs of source and target node for the ordering, one per joined cord; repeated pairs are
  // kept.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> edges;
  // Keeps the cords that fail to join too; cord_problems tells which ones those are.
  l.cords.assign(cords.begin(), cords.end());
  l.cord_problems.clear();
  for (const Cord& cord : cords) {
    // The state's cords come from outside: past a bound they are set aside, not joined.
    if (&cord - cords.data() >= static_cast<std::ptrdiff_t>(kMaxPatchCords)) {
      // The bound goes by position in the list, so cords that failed to join count towards it as
      // well.
      l.cord_problems.push_back(cord_text(cord) + " is past the " + std::to_string(kMaxPatchCords) +
                                " cords a patch joins");
      continue;
    }
    const auto from = modular_parse_endpoint(l, design, cord.from);
    const auto to = modular_parse_endpoint(l, design, cord.to);
    if (!from || !to) {
      // If neither end is found, the text names the starting one.
      l.cord_problems.push_back(cord_text(cord) + " names a jack the design does not have: " + (from ? cord.to : cord.from));
      continue;
    }
    const LayoutNode& src = l.nodes[from->first];
    const LayoutNode& dst = l.nodes[to->first];
    const auto outs = src.kind == ModuleKind::kInert ? std::span<const std::string_view>() : modular_output_jacks(src.type);
    const auto out = std::find(outs.begin(), outs.end(), from->second);
    if (out == outs.end()) {
      l.cord_problems.push_back(cord_text(cord) + " starts at \"" + from->second + "\", which is not an output of " + src.id);
      continue;
    }
    const SourceRef ref{from->first, static_cast<std::uint8_t>(out - outs.begin())};
    const auto ins = dst.kind == ModuleKind::kInert ? std::span<const std::string_view>() : modular_input_jacks(dst.type);
    // A real input jack takes precedence over the control-input reading below. Several cords may
    // end at one jack, each adding a source.
    if (const auto in = std::find(ins.begin(), ins.end(), to->second); in != ins.end()) {
      inputs[to->first * kMaxNodeInputs + static_cast<std::size_t>(in - ins.begin())].push_back(ref);
      edges.emplace_back(from->first, to->first);
      continue;
    }
    const std::string& jack = to->second;
    // "cut.cv" means the control input of the control "cut". A plain "cv" is too short to match
    // and can only be an input jack.
    if (jack.size() >= 3 && jack.ends_with(".cv")) {
      const std::string_view key = std::string_view(jack).substr(0, jack.size() - 3);
      bool joined = false;
      for (std::uint32_t c = dst.controls_begin; c < dst.controls_end && !joined; ++c)
        if (l.controls[c].key == key) {
          control_inputs[c].push_back(ref);
          edges.emplace_back(from->first, to->first);
          joined = true;
        }
      // An unknown control key drops through to the problem text below.
      if (joined) continue;
    }
    l.cord_problems.push_back(cord_text(cord) + " ends at \"" + jack + "\", which is neither an input of " + dst.id +
                              " nor the control input of one of its controls");
  }
  // Flatten the connections: each input's and control input's sources, in cord order.
  l.sources.clear();
  for (std::size_t k = 0; k < n; ++k) {
    LayoutNode& node = l.nodes[k];
    for (std::size_t j = 0; j < kMaxNodeInputs; ++j) {
      // Where one jack's sources end the next one's begin. Starting at 10 with two sources on jack
      // 0 and one on jack 2, the six entries are 10, 12, 12, 13, 13, 13.
      node.inputs[j] = static_cast<std::uint32_t>(l.sources.size());
      const auto& list = inputs[k * kMaxNodeInputs + j];
      l.sources.insert(l.sources.end(), list.begin(), list.end());
    }
    // The closing entry must be taken before the control sources are appended, or they would count
    // as sources of the last jack.
    node.inputs[kMaxNodeInputs] = static_cast<std::uint32_t>(l.sources.size());
    // Cleared first because an earlier run may have set it.
    node.controls_moved = false;
    for (std::uint32_t c = node.controls_begin; c < node.controls_end; ++c) {
      l.controls[c].inputs_begin = static_cast<std::uint32_t>(l.sources.size());
      l.sources.insert(l.sources.end(), control_inputs[c].begin(), control_inputs[c].end());
      l.controls[c].inputs_end = static_cast<std::uint32_t>(l.sources.size());
      node.controls_moved = node.controls_moved || !control_inputs[c].empty();
    }
  }
  if (l.kr20)
    for (const Kr20Edges& e : kKr20Edges) {
      const std::int32_t a = l.kr20->node[e.from];
      if (a < 0) continue;
      for (Kr20Layout::Section t : e.to) {
        const std::int32_t b = l.kr20->node[t];
        if (b >= 0 && b != a) edges.emplace_back(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b));
      }
    }
  // Kahn's order, first in first out; nodes on a feedback loop (or fed from one) come last in index order.
  std::vector<std::size_t> degree(n, 0);
  // Repeated edges count each time and are taken off each time in the loop below, so two cords
  // between the same nodes balance out.
  for (const auto& e : edges) ++degree[e.second];
  std::vector<bool> placed(n, false);
  std::deque<std::uint16_t> queue;
  for (std::size_t k = 0; k < n; ++k)
    if (degree[k] == 0) queue.push_back(static_cast<std::uint16_t>(k));
  l.order.clear();
  while (!queue.empty()) {
    const std::uint16_t k = queue.front();
    queue.pop_front();
    if (placed[k]) continue;
    placed[k] = true;
    l.order.push_back(k);
    for (const auto& e : edges)
      if (e.first == k && --degree[e.second] == 0 && !placed[e.second]) queue.push_back(e.second);
  }
  // With cords 0→1, 1→2, 2→1 and 2→3 and a free node 4, the queue yields 0, 4 and this loop adds
  // 1, 2, 3. A node corded to itself ends up here too, so each node still runs once.
  for (std::size_t k = 0; k < n; ++k)
    if (!placed[k]) l.order.push_back(static_cast<std::uint16_t>(k));
}

// Works on a layout already built from the same document, and changes only control values and
// master_tune, not connections or order.
void kr20_patch_from_design(ModularLayout& l, const DesignModules& design, const ControlValueMap& values,
                            const std::map<std::string, PlainControlValue, std::less<>>& plain) {
  // Stays 1 unless both the default and the set reference are above zero. With a default of 440
  // and a setting of 442, an oscillator at 220 goes to 221.
  double ratio = 1.0;
  if (const auto ref = plain.find("reference_pitch"); ref != plain.end())
    if (ref->second.control.default_value > 0.0 && ref->second.value > 0.0)
      ratio = ref->second.value / ref->second.control.default_value;
  const bool kr20 = is_kr20_design(design);
  // Without nodes the function leaves early, and master_tune keeps its value.
  if (l.id_index.empty()) return;
  for (const DesignModule& m : design.modules) {
    const auto node = l.id_index.find(m.id);
    if (node == l.id_index.end()) continue;
    const LayoutNode& n = l.nodes[node->second];
    for (const DesignControl& c : m.controls) {
      NodeControl* target = nullptr;
      for (std::uint32_t k = n.controls_begin; k < n.controls_end && target == nullptr; ++k)
        if (l.controls[k].key == c.param) target = &l.controls[k];
      // Controls that got no NodeControl while building, for want of a limit, are passed over
      // here.
      if (target == nullptr) continue;
      double v;
      const std::optional<std::string_view> generic = module_engine_name(m.id, c.param);
      // The generic value comes first, then the snapshot, then the starting value. KR-20 designs
      // skip the generic step.
      const auto folded = !plain.empty() && !kr20 && generic ? plain.find(*generic) : plain.end();
      if (folded != plain.end()) {
        v = module_unit_value(m.id, c.param, folded->second.value);
      } else if (const auto set = values.find(c.key); !values.empty() && set != values.end()) {
        v = set->second;
      } else {
        v = modular_control_value(c, m.id, m.type);
      }
      // Applied whichever source the value came from. Since v is read afresh on each call,
      // repeated calls do not multiply the ratio up. modular_build_layout does not apply it, so
      // frequencies follow the reference only after this function has run.
      if (m.type == "oscillator" && c.param == "freq") v *= ratio;
      target->value = v;
    }
  }
  // Read after the loop above so that it sees the new "tune" value; it stays 0 without KR-20
  // sections or without that control.
  l.master_tune = 0.0;
  if (l.kr20) {
    const LayoutNode& out = l.nodes[static_cast<std::size_t>(l.kr20->node[Kr20Layout::kOut])];
    for (std::uint32_t k = out.controls_begin; k < out.controls_end; ++k)
      if (l.controls[k].key == "tune") {
        l.master_tune = l.controls[k].value;
        break;
      }
  }
}

}  // namespace vesk::engine
