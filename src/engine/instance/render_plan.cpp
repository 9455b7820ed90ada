/*
 * Works out from the tags and nets how a design's stages are joined. It lists the missing roles,
 * links the present signal stages into a chain, then adds control links and side signal links.
 * Each link goes through link_stages, whose net test decides whether a net is cited as evidence or
 * the role order is assumed. The net tests take indices into ir.components, which the present tags
 * supply.
 */
#include "engine/instance/render_plan.h"

#include <algorithm>
#include <unordered_set>

#include "engine/components/component_kinds.h"

namespace vesk::engine {
namespace {

// Returns the first present tag, so when a name is listed twice the earlier entry supplies the
// component. The pointer is into the caller's span.
const ModelTag* present_tag(std::span<const ModelTag> tags, std::string_view name) {
  for (const ModelTag& t : tags)
    if (t.present && t.name == name) return &t;
  return nullptr;
}

std::string stage_component(const ModelTag& tag) { return tag.component_name ? *tag.component_name : tag.name; }

using NetTest = std::optional<std::string> (*)(const Ir&, std::uint64_t, std::uint64_t);

void link_stages(RenderPlan& plan, const Ir& ir, std::span<const ModelTag> tags, std::string_view from,
                 std::string_view to, std::string_view kind, NetTest test) {
  const ModelTag* a = present_tag(tags, from);
  const ModelTag* b = present_tag(tags, to);
  // A missing end drops the link before either counter moves. Every link that is added raises
  // exactly one counter, so joined plus ordered equals the number of links.
  if (!a || !b) return;
  StageLink link{std::string(from), std::string(to), std::string(kind), {}, {}};
  if (std::optional<std::string> net = test(ir, a->component, b->component)) {
    ++plan.joined;
    link.basis = "net " + *net;
    link.note = "the IR joins a terminal of " + stage_component(*a) + " and a terminal of " + stage_component(*b) +
                " on net " + *net;
  } else {
    ++plan.ordered;
    link.basis = "role order";
    link.note = "the design gives " + stage_component(*a) + " and " + stage_component(*b) +
                " no terminals on a shared net, so the engine joins them in the order a " + std::string(from) +
                " feeds a " + std::string(to);
  }
  plan.links.push_back(std::move(link));
}

bool names(const IrNet& net, std::string_view id) {
  return std::any_of(net.members.begin(), net.members.end(), [&](const IrNetMember& m) { return m.component == id; });
}

}  // namespace

std::string_view absent_stage_note(std::string_view role) noexcept {
  if (role == "oscillator") return "no source: the render is silent, and says so";
  if (role == "filter")
    return "the source passes to the next stage unfiltered; cutoff, resonance and env mod are withheld because nothing would act on them";
  if (role == "amplifier")
    return "nothing applies the level to the signal: the output is the stage before it at full level; volume and accent are withheld";
  if (role == "output") return "the last stage's output is taken as the instrument's output";
  if (role == "envelope")
    return "nothing shapes the level over time: the gate is a rectangle, full while the note is held and nothing after; decay and gate pulse width are withheld";
  if (role == "sequencer")
    return "a pattern cannot be played: the sequencer render refuses; tempo and steps per measure are withheld";
  if (role == "lfo") return "nothing moves the pitch over time; lfo rate and lfo depth are withheld";
  return {};
}

std::optional<std::string> signal_net(const Ir& ir, std::uint64_t a, std::uint64_t b) {
  // An index past the end counts as no net rather than as an error.
  if (a >= ir.components.size() || b >= ir.components.size()) return std::nullopt;
  const std::string& ida = ir.components[a].id;
  const std::string& idb = ir.components[b].id;
  // Power components are collected over the whole design, because a third member can rule a net
  // out, not just a or b. The views point at ids held by ir, which outlives the set.
  std::unordered_set<std::string_view> power;
  for (const IrComponent& c : ir.components) {
    const auto kinds = stereotype_kinds(c.stereotypes);
    if (std::find(kinds.begin(), kinds.end(), kKindPower) != kinds.end()) power.insert(c.id);
  }
  const IrNet* best = nullptr;
  for (const IrNet& net : ir.nets) {
    if (!names(net, ida) || !names(net, idb)) continue;
    if (std::any_of(net.members.begin(), net.members.end(),
                    [&](const IrNetMember& m) { return power.contains(m.component); }))
      continue;
    // The strict comparison keeps the earlier net on a tie: candidates with 5, 3 and 3 members
    // yield the first one with 3.
    if (!best || net.members.size() < best->members.size()) best = &net;
  }
  if (!best) return std::nullopt;
  return best->name;
}

std::optional<std::string> shared_net(const Ir& ir, std::uint64_t a, std::uint64_t b) {
  if (a >= ir.components.size() || b >= ir.components.size()) return std::nullopt;
  // The first match in net order is taken whatever its size, and nets with a power component count
  // too, unlike in signal_net.
  for (const IrNet& net : ir.nets)
    if (names(net, ir.components[a].id) && names(net, ir.components[b].id)) return net.name;
  return std::nullopt;
}

bool lfo_reaches_filter(std::span<const ModelTag> tags, const Ir& ir) {
  const ModelTag* lfo = present_tag(tags, "lfo");
  const ModelTag* filter = present_tag(tags, "filter");
  return lfo && filter && signal_net(ir, lfo->component, filter->component).has_value();
}

RenderPlan render_plan(const Ir& ir, std::span<const ModelTag> tags) {
  RenderPlan plan;
  for (std::string_view role : {"oscillator", "filter", "amplifier", "output", "envelope", "sequencer", "lfo"})
    if (!present_tag(tags, role)) plan.absent.push_back({std::string(role), std::string(absent_stage_note(role))});
  // Missing roles are left out and the neighbours close up: without a filter, the oscillator is
  // linked straight to the amplifier.
  std::vector<std::string_view> chain;
  for (std::string_view role : {"oscillator", "filter", "amplifier", "output"})
    if (present_tag(tags, role)) chain.push_back(role);
  const bool osc2 = present_tag(tags, "oscillator2") != nullptr;
  // With a second oscillator the chain accepts only nets free of power components. With a single
  // one, any shared net will do.
  const NetTest chain_test = osc2 ? &signal_net : &shared_net;
  // Writing the bound as i + 1 keeps an empty chain from wrapping the unsigned size below zero.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) link_stages(plan, ir, tags, chain[i], chain[i + 1], "signal", chain_test);
  if (!tags.empty()) {
    // The second oscillator feeds whatever follows the first in the chain: the filter, or the
    // amplifier when there is no filter. The size test guards the index.
    if (osc2 && chain.size() >= 2) link_stages(plan, ir, tags, "oscillator2", chain[1], "signal", &signal_net);
    if (const ModelTag* env = present_tag(tags, "envelope")) {
      const ModelTag* env2 = present_tag(tags, "envelope2");
      for (std::string_view target : {"filter", "amplifier"}) {
        const ModelTag* t = present_tag(tags, target);
        if (!t) continue;
        if (env2) {
          std::string_view controller;
          // A signal net decides first, and the first envelope is tried before the second. When
          // neither is joined to the target, the filter is given envelope2 and the amplifier
          // envelope. link_stages repeats the same net test, so its basis agrees with this choice.
          if (signal_net(ir, env->component, t->component)) controller = "envelope";
          else if (signal_net(ir, env2->component, t->component)) controller = "envelope2";
          else controller = target == "filter" ? "envelope2" : "envelope";
          link_stages(plan, ir, tags, controller, target, "control", &signal_net);
        } else {
          link_stages(plan, ir, tags, "envelope", target, "control", &shared_net);
        }
      }
    }
    if (present_tag(tags, "lfo") && present_tag(tags, "oscillator")) {
      link_stages(plan, ir, tags, "lfo", "oscillator", "control", &shared_net);
      // This link is added only when a net proves it, so it cannot end up with "role order" as its
      // basis.
      if (lfo_reaches_filter(tags, ir)) link_stages(plan, ir, tags, "lfo", "filter", "control", &signal_net);
    }
    // These links stand beside the chain and do not replace any of it: a design with a highpass
    // keeps its direct oscillator to filter link as well as the two through the highpass.
    static constexpr std::pair<std::string_view, std::string_view> kExtra[] = {
        {"suboscillator", "filter"}, {"noise", "filter"}, {"oscillator", "highpass"},
        {"highpass", "filter"}, {"amplifier", "chorus"}, {"chorus", "output"}};
    for (const auto& [from, to] : kExtra)
      if (present_tag(tags, from) && present_tag(tags, to)) link_stages(plan, ir, tags, from, to, "signal", &signal_net);
  }
  // The source stays empty when the chain begins at a later stage. The last stage is the last role
  // present, for example the filter when both amplifier and output are missing.
  if (!chain.empty()) {
    if (chain.front() == "oscillator") plan.source = "oscillator";
    plan.last_stage = std::string(chain.back());
  }
  return plan;
}

}  // namespace vesk::engine
