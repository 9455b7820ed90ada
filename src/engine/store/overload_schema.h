#pragma once
// Channels as conductors: every command drives its channel with a weight; one command heavier than the
// surge rating is an over-voltage, a channel that has carried more than its load rating overheats,
// and every violation costs the conductor part of its life. Computed from the journal after the fact;
// it never refuses a command.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/state_sync/state_snapshot.h"
#include "state/channel_map.h"

namespace vesk::engine {

/// Channels, weights, ratings, costs, health and initial loads.
struct OverloadSchema {
  std::vector<std::string> channels;
  std::map<std::string, std::uint64_t, std::less<>> weights;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> ratings;  ///< (load, surge)
  std::map<std::string, std::uint16_t, std::less<>> health;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> costs;    ///< (surge, overheat)
  std::map<std::string, std::uint64_t, std::less<>> initial_load;
};

inline constexpr std::pair<std::uint64_t, std::uint64_t> kDefaultCosts{20000, 100};

/// CT: sets a command type's weight.
OverloadSchema& schema_command(OverloadSchema& s, std::string_view type, std::uint64_t weight);
/// CT: declares a channel (once) and sets its ratings.
OverloadSchema& schema_channel(OverloadSchema& s, std::string_view channel, std::uint64_t load, std::uint64_t surge);
/// CT: sets a channel's surge and overheat costs.
OverloadSchema& schema_channel_rate(OverloadSchema& s, std::string_view channel, std::uint64_t surge_cost,
                                    std::uint64_t overheat_cost);
/// CT: sets a channel's initial load.
OverloadSchema& schema_initial_load(OverloadSchema& s, std::string_view channel, std::uint64_t load);
/// Any: the ratings (load, surge) of a channel, or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> schema_ratings(const OverloadSchema& s, std::string_view channel);
/// Any: the costs (surge, overheat) of a channel, (20000, 100) when unset.
std::pair<std::uint64_t, std::uint64_t> schema_costs(const OverloadSchema& s, std::string_view channel);

/// A declared channel.
struct ChannelDecl {
  std::string name;
  std::uint8_t kind = 0;  ///< 0 ordinary; 2 a channel where reversible commands are out of place
  friend bool operator==(const ChannelDecl&, const ChannelDecl&) = default;
};

/// Declared channels and the channel of each command type.
struct RouteTable {
  std::vector<std::string> channels;
  std::map<std::string, std::string, std::less<>> routes;
  std::map<std::string, ChannelDecl, std::less<>> declarations;
};

/// CT: declares a channel (once), replacing an older declaration of the name.
RouteTable& schema_channel_decl(RouteTable& t, ChannelDecl decl);
/// CT: routes a command type to a channel.
RouteTable& schema_route(RouteTable& t, std::string_view type, std::string_view channel);
/// Any: the declaration of the type's channel, or none.
const ChannelDecl* route_lookup(const RouteTable& t, std::string_view type);
/// CT: the store's channel map: the declared channels, then the routes.
state::ChannelMap schema_registry_build(const RouteTable& t);

/// A recorded command as admission reads it.
struct AdmittedCommand {
  std::string_view type;
  std::string_view channel;
  std::uint64_t seq = 0;
  std::uint64_t payload_size = 0;
};

/// The running state of one channel.
struct ChannelState {
  struct Surge { std::uint64_t at, weight, excess; };
  struct Overheat { std::uint64_t at, load, excess; };
  std::string name;
  std::optional<std::uint64_t> failed_at;
  std::optional<Surge> worst_surge;
  std::optional<Overheat> worst_overheat;
  std::uint64_t load_rating = 0, surge_rating = 0, surge_cost = 0, overheat_cost = 0;
  std::uint64_t life = 0, load = 0, peak_weight = 0, violations = 0, commands = 0;
  std::uint16_t health = 1000;
};

/// A schema prepared for admission.
struct OverloadState {
  OverloadSchema schema;
  std::vector<ChannelState> channels;  ///< in declaration order
};

/// What one admission did.
struct AdmitOutcome {
  std::uint64_t weight = 0, scaled_size = 0;
  std::uint16_t health_before = 0, health_after = 0;
  bool surged = false;
  std::uint8_t kind = 0;  ///< 0 within rating, 1 over its load rating, 2 undeclared channel
};

/// An over-voltage, an overheat or a failure of one channel.
struct OverloadEvent {
  enum class Kind : std::uint8_t { OverVoltage, Overheat, Failed };
  Kind kind = Kind::Failed;
  std::string channel;
  std::uint64_t at = 0;
  std::uint64_t amount = 0;  ///< the weight (over-voltage) or the load (overheat)
  std::uint64_t rating = 0;  ///< the surge or load rating
};

/// One channel's totals.
struct ChannelReport {
  std::optional<std::uint64_t> failed_at;
  std::string name;
  std::uint64_t load_rating = 0, surge_rating = 0, load = 0, peak_weight = 0, violations = 0;
  std::uint16_t health = 1000, remaining = 1000;
  friend bool operator==(const ChannelReport&, const ChannelReport&) = default;
};

/// CT: a state per declared channel at full life and its initial load.
OverloadState overload_prepare(const OverloadSchema& schema);
/// Any: a channel's load after a weight: a panel preloaded by very many hours stays at the largest count.
std::uint64_t saturating_load(std::uint64_t load, std::uint64_t weight) noexcept;
/// CT: admits one command of a known weight to one channel's state.
AdmitOutcome admit_weight(ChannelState& channel, std::uint64_t weight, std::uint64_t seq, std::uint64_t payload_size);
/// CT: admits one recorded command (where every number of the schema is enforced).
AdmitOutcome overload_admit(OverloadState& state, const AdmittedCommand& command);
/// CT: per channel: its worst surge, its worst overheat, its failure.
std::vector<OverloadEvent> overload_events(const OverloadState& state);
/// CT: one report per declared channel.
std::vector<ChannelReport> channel_reports(const OverloadState& state);
/// CT: "over-voltage: `{}` was driven with {} at phase {}, over its surge rating of {}" and the others.
std::string overload_event_text(const OverloadEvent& event);

/// CT: the engine's schema (command weights, ratings, costs).
OverloadSchema engine_channel_budgets();
/// CT: the engine's channels and routes.
RouteTable engine_command_routes();
/// CT: the engine's schema aged by the vintage: lower ratings, dearer overheating, a preloaded panel.
OverloadSchema vintage_schema(const std::optional<Vintage>& vintage);

}  // namespace vesk::engine
