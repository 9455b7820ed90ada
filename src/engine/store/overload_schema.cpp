/*
 * Computes how commands load and wear out the engine's channels, and holds the engine's own
 * weights, ratings and routes. A schema is filled by the schema_ functions, overload_prepare turns
 * it into one running state per channel, and each admitted command then changes its channel's load
 * and life. Load adds up and is never released, while life falls with each surge or overheat until
 * the channel fails. Events and reports are read from the state afterwards. vintage_schema gives
 * the same budgets weakened by the instrument's age.
 */
#include "engine/store/overload_schema.h"

#include <algorithm>
#include <cmath>

#include "base/invariant.h"
#include "engine/dsp/dsp_math.h"
#include "engine/parts/parts.h"

namespace vesk::engine {

OverloadSchema& schema_command(OverloadSchema& s, std::string_view type, std::uint64_t weight) {
  s.weights.insert_or_assign(std::string(type), weight);
  return s;
}

OverloadSchema& schema_channel(OverloadSchema& s, std::string_view channel, std::uint64_t load, std::uint64_t surge) {
  // The name is listed just once, so setting a channel's ratings again keeps its place in the
  // order that states, events and reports follow.
  if (!s.ratings.contains(channel)) s.channels.emplace_back(channel);
  s.ratings.insert_or_assign(std::string(channel), std::pair{load, surge});
  return s;
}

OverloadSchema& schema_channel_rate(OverloadSchema& s, std::string_view channel, std::uint64_t surge_cost,
                                    std::uint64_t overheat_cost) {
  s.costs.insert_or_assign(std::string(channel), std::pair{surge_cost, overheat_cost});
  return s;
}

OverloadSchema& schema_initial_load(OverloadSchema& s, std::string_view channel, std::uint64_t load) {
  s.initial_load.insert_or_assign(std::string(channel), load);
  return s;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> schema_ratings(const OverloadSchema& s, std::string_view channel) {
  const auto it = s.ratings.find(channel);
  if (it == s.ratings.end()) return std::nullopt;
  return it->second;
}

std::pair<std::uint64_t, std::uint64_t> schema_costs(const OverloadSchema& s, std::string_view channel) {
  const auto it = s.costs.find(channel);
  // A channel without costs of its own gets the default pair, so costs are optional where ratings
  // are not.
  return it == s.costs.end() ? kDefaultCosts : it->second;
}

RouteTable& schema_channel_decl(RouteTable& t, ChannelDecl decl) {
  if (!t.declarations.contains(decl.name)) t.channels.push_back(decl.name);
  // The key is copied before `decl` is moved from, so it doesn't depend on what the move leaves
  // behind.
  std::string name = decl.name;
  t.declarations.insert_or_assign(std::move(name), std::move(decl));
  return t;
}

RouteTable& schema_route(RouteTable& t, std::string_view type, std::string_view channel) {
  t.routes.insert_or_assign(std::string(type), std::string(channel));
  return t;
}

// Null means either no route or a route to an undeclared channel. The pointer leads into the
// table, so it must not outlive it.
const ChannelDecl* route_lookup(const RouteTable& t, std::string_view type) {
  const auto r = t.routes.find(type);
  if (r == t.routes.end()) return nullptr;
  const auto d = t.declarations.find(r->second);
  return d == t.declarations.end() ? nullptr : &d->second;
}

state::ChannelMap schema_registry_build(const RouteTable& t) {
  state::ChannelMap map;
  for (const std::string& name : t.channels) {
    const ChannelDecl& d = t.declarations.at(name);
    map.channels.insert_or_assign(d.name, state::Channel{d.name, d.kind});
  }
  // Routes are copied as they are, even if their channel has no declaration; route_lookup is what
  // checks that.
  for (const auto& [type, channel] : t.routes) map.routes.insert_or_assign(type, channel);
  return map;
}

OverloadState overload_prepare(const OverloadSchema& schema) {
  OverloadState st;
  st.schema = schema;
  for (const std::string& name : schema.channels) {
    const auto ratings = schema_ratings(schema, name);
    // schema_channel writes the name and the ratings together, so this trips when a schema's
    // channel list was filled some other way.
    if (!ratings) broken_invariant("a channel declared without its ratings");
    ChannelState c;
    c.name = name;
    const auto h = schema.health.find(name);
    c.health = h == schema.health.end() ? std::uint16_t{1000} : h->second;
    std::tie(c.load_rating, c.surge_rating) = *ratings;
    std::tie(c.surge_cost, c.overheat_cost) = schema_costs(schema, name);
    const auto l = schema.initial_load.find(name);
    c.load = l == schema.initial_load.end() ? 0 : l->second;
    // Life is counted in thousandths of a health point so that small costs show up: health 1000
    // gives a life of 1,000,000, and an overheat cost of 120 takes 0.12 of a point.
    c.life = std::uint64_t{c.health} * 1000;
    st.channels.push_back(std::move(c));
  }
  return st;
}

std::uint64_t saturating_load(std::uint64_t load, std::uint64_t weight) noexcept {
  // Compares before adding, since the unsigned sum would wrap to a small load and a channel far
  // over its rating would look idle.
  return load > UINT64_MAX - weight ? UINT64_MAX : load + weight;
}

namespace {

std::uint64_t saturating_cost(std::uint64_t life, std::uint64_t units, std::uint64_t cost) {
  // Dividing avoids the overflow that units * cost could have, and testing units first avoids
  // dividing by zero. With life 10,000, 4 units at 2000 leave 2000; 6 units give 2000 > 1666, so
  // 0.
  if (units != 0 && cost > life / units) return 0;  // the product takes the whole life (or overflows)
  return life - units * cost;
}

}  // namespace

// Applies one command to one channel: first the surge test on its own weight, then the overheat
// test on the summed load. A command can fail both, which counts as two violations and costs life
// twice. The scaled size and health_before are taken from the life before either cost.
AdmitOutcome admit_weight(ChannelState& c, std::uint64_t weight, std::uint64_t seq, std::uint64_t payload_size) {
  AdmitOutcome out;
  const std::uint64_t life_before = c.life;
  out.weight = weight;
  // size × life / 1,000,000 without overflowing: life is at most 65,535,000.
  out.scaled_size = (payload_size / 1000000u) * life_before + (payload_size % 1000000u) * life_before / 1000000u;
  out.health_before = static_cast<std::uint16_t>(life_before / 1000);
  if (weight > c.surge_rating) {
    const std::uint64_t excess = weight - c.surge_rating;
    ++c.violations;
    c.life = saturating_cost(c.life, excess, c.surge_cost);
    // The strict comparison keeps the earliest of equally bad surges.
    if (!c.worst_surge || c.worst_surge->excess < excess) c.worst_surge = ChannelState::Surge{seq, weight, excess};
  }
  c.peak_weight = std::max(c.peak_weight, weight);
  c.load = saturating_load(c.load, weight);
  // The rating itself is still allowed. On a channel rated 12, two commands of weight 6 reach 12
  // without harm; the third makes 18, an excess of 6. Load doesn't fall, so each later command
  // overheats as well.
  if (c.load > c.load_rating) {
    const std::uint64_t excess = c.load - c.load_rating;
    ++c.violations;
    c.life = c.life > c.overheat_cost ? c.life - c.overheat_cost : 0;
    if (!c.worst_overheat || c.worst_overheat->excess < excess)
      c.worst_overheat = ChannelState::Overheat{seq, c.load, excess};
  }
  // Keeps the first command that leaves the life at 0. Later commands are still counted and still
  // add load.
  if (c.life == 0 && !c.failed_at) c.failed_at = seq;
  ++c.commands;
  out.health_after = static_cast<std::uint16_t>(c.life / 1000);
  out.surged = weight > c.surge_rating;
  out.kind = c.load > c.load_rating ? 1 : 0;
  return out;
}

AdmitOutcome overload_admit(OverloadState& state, const AdmittedCommand& command) {
  const auto it = std::find_if(state.channels.begin(), state.channels.end(),
                               [&](const ChannelState& c) { return c.name == command.channel; });
  // Kind 2 tells the caller that the channel is not in the schema; nothing was admitted and no
  // state changed.
  if (it == state.channels.end()) {
    AdmitOutcome out;
    out.kind = 2;
    return out;
  }
  // A type without a weight counts as 1, so an unlisted command still adds load.
  const auto w = state.schema.weights.find(command.type);
  return admit_weight(*it, w == state.schema.weights.end() ? 1 : w->second, command.seq, command.payload_size);
}

// Gives at most three events per channel, in declaration order: its worst surge, its worst
// overheat and its failure. They are not sorted by sequence number across channels.
std::vector<OverloadEvent> overload_events(const OverloadState& state) {
  std::vector<OverloadEvent> out;
  for (const ChannelState& c : state.channels) {
    if (c.worst_surge)
      out.push_back({OverloadEvent::Kind::OverVoltage, c.name, c.worst_surge->at, c.worst_surge->weight, c.surge_rating});
    if (c.worst_overheat)
      out.push_back({OverloadEvent::Kind::Overheat, c.name, c.worst_overheat->at, c.worst_overheat->load, c.load_rating});
    // A failure has no amount or rating, so both are 0 and overload_event_text leaves them out.
    if (c.failed_at) out.push_back({OverloadEvent::Kind::Failed, c.name, *c.failed_at, 0, 0});
  }
  return out;
}

std::vector<ChannelReport> channel_reports(const OverloadState& state) {
  std::vector<ChannelReport> out;
  for (const ChannelState& c : state.channels)
    out.push_back({c.failed_at, c.name, c.load_rating, c.surge_rating, c.load, c.peak_weight, c.violations, c.health,
                   static_cast<std::uint16_t>(c.life / 1000)});
  return out;
}

std::string overload_event_text(const OverloadEvent& e) {
  switch (e.kind) {
    case OverloadEvent::Kind::OverVoltage:
      return "over-voltage: `" + e.channel + "` was driven with " + std::to_string(e.amount) + " at phase " +
             std::to_string(e.at) + ", over its surge rating of " + std::to_string(e.rating);
    case OverloadEvent::Kind::Overheat:
      return "overheat: `" + e.channel + "` had taken " + std::to_string(e.amount) + " at phase " + std::to_string(e.at) +
             ", over its rating of " + std::to_string(e.rating);
    case OverloadEvent::Kind::Failed:
      return "failed: the conductor on `" + e.channel + "` was destroyed at phase " + std::to_string(e.at);
  }
  // Reached just for a value outside the enum, which gives an empty text.
  return {};
}

// On a new instrument none of these commands surges on its routed channel: sequence.set weighs 8
// on "panel", whose surge rating is 8, and vintage.set weighs 6 against 6. Raising a weight or
// lowering a rating here changes that.
OverloadSchema engine_channel_budgets() {
  OverloadSchema s;
  schema_command(s, "panel.set", 1);
  schema_command(s, "sequence.set", 8);
  schema_command(s, "patch.connect", 2);
  schema_command(s, "patch.disconnect", 2);
  schema_command(s, "note.on", 1);
  schema_command(s, "note.off", 1);
  schema_command(s, "vintage.set", 6);
  schema_channel(s, "panel", 64, 8);
  schema_channel(s, "patch", 32, 4);
  schema_channel(s, "play", 512, 32);
  schema_channel(s, "vintage", 12, 6);
  schema_channel(s, "meters", 64, 8);
  // A surge costs 2000 per unit of excess, an overheat a flat 120 per command. From a life of
  // 1,000,000, overheating alone takes 8,334 commands to reach 0.
  for (std::string_view c : {"panel", "patch", "play", "vintage", "meters"}) schema_channel_rate(s, c, 2000, 120);
  return s;
}

RouteTable engine_command_routes() {
  RouteTable t;
  for (std::string_view c : {"panel", "patch", "play", "vintage"}) schema_channel_decl(t, {std::string(c), 0});
  // No route below leads to "meters"; it is declared with kind 2, the kind that
  // electric_model_build checks for reversible commands.
  schema_channel_decl(t, {"meters", 2});
  schema_route(t, "panel.set", "panel");
  schema_route(t, "sequence.set", "panel");
  schema_route(t, "patch.connect", "patch");
  schema_route(t, "patch.disconnect", "patch");
  schema_route(t, "note.on", "play");
  schema_route(t, "note.off", "play");
  schema_route(t, "vintage.set", "vintage");
  return t;
}

OverloadSchema vintage_schema(const std::optional<Vintage>& vintage) {
  OverloadSchema s = engine_channel_budgets();
  if (!vintage) return s;
  // The NaN test must come first, because std::max(NaN, 0.0) returns the NaN. Negative years count
  // as 0.
  const double years = std::isnan(vintage->years) ? 0.0 : std::max(vintage->years, 0.0);
  const double d = climate_factor(vintage->climate) * years / 50.0;
  // Ratings shrink with d down to half at d = 1 and no further, while the overheat cost keeps
  // growing with e. At d = 1 "panel" goes from 64 and 8 to 32 and 4, and its overheat cost from
  // 120 to 240. A sequence.set of weight 8 then surges by 4 and costs 8000 life.
  const double k = std::max(1.0 - 0.5 * std::min(d, 1.0), 0.05);
  const double e = 1.0 + d;
  for (std::string_view c : {"panel", "patch", "play", "vintage", "meters"}) {
    const auto r = schema_ratings(s, c);
    if (!r) continue;
    schema_channel(s, c, dsp::truncate_count(std::max(k * static_cast<double>(r->first), 1.0)),
                   dsp::truncate_count(std::max(k * static_cast<double>(r->second), 1.0)));
    const auto [surge_cost, overheat_cost] = schema_costs(s, c);
    // A very old instrument's cost, like its hours, saturates at what a count holds.
    schema_channel_rate(s, c, surge_cost, dsp::truncate_count(e * static_cast<double>(overheat_cost)));
  }
  const double hours = std::isnan(vintage->hours) ? 0.0 : std::max(vintage->hours, 0.0);
  // Hours of use become load already on "panel". With 0 years and 100 hours, the first panel.set
  // brings the load to 101 against a rating of 64, so it overheats at once.
  schema_initial_load(s, "panel", dsp::truncate_count(hours));
  return s;
}

}  // namespace vesk::engine
