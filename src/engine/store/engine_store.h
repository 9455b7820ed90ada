#pragma once
// The engine's command catalogue (seven command types with their channels, weights and flags) and the
// store the engine keeps over its state, with what it keeps beside it: the routes, the live controls'
// ranges for the panel.set checks, the design's jacks, the held-back commands and the command counter.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/ir/jack_list.h"
#include "engine/state_sync/engine_reducers.h"
#include "engine/state_sync/payload_fields.h"
#include "engine/store/electric_ledger.h"
#include "engine/store/overload_schema.h"
#include "state/command_spec.h"

namespace vesk::engine {

/// One row of the catalogue.
struct CatalogueRow {
  std::string_view type;
  bool reversible;
  bool requires_human;
  std::string_view channel;
};

/// Any: the seven command types in catalogue order.
std::span<const CatalogueRow> engine_command_catalogue();

/// A live control as handed to the store.
struct StoreControl {
  std::string key;
  ControlBounds range;
};

/// How much the engine's store keeps. A host may automate parameters for hours: the journal, the undo
/// and redo stacks and the list of held-back commands stay within these bounds (the oldest go first).
struct EngineStoreBounds {
  std::size_t journal = 4096;
  std::size_t stacks = 1024;
  std::size_t pending = 64;
};

/// The engine's store and what it keeps beside it.
struct EngineStore {
  SnapshotStore store;
  RouteTable routes;
  std::vector<state::CommandSpec> commands;
  std::deque<state::Command> pending;                            ///< held back, oldest first, bounded
  std::map<std::string, ControlBounds, std::less<>> controls;     ///< live controls by key
  JackMap jacks;                                                 ///< empty unless the design has jacks
  std::uint64_t command_count = 0;
  EngineStoreBounds bounds;
  ElectricLedger ledger;                                         ///< the journal folded for the ageing report
};

/// CT: a store with the seven command types, their reducers, the channel map and the given controls
/// (of a key given twice the later wins); its journal and stacks are bounded.
EngineStore build_engine_store(std::vector<StoreControl> controls, EngineStoreBounds bounds = {});
/// CT: replaces the jack map (of a name given twice the later wins).
void set_engine_jacks(EngineStore& store, std::span<const JackEntry> jacks);

}  // namespace vesk::engine
