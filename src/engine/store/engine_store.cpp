/*
 * Builds the engine's store from a fixed command catalogue, giving it its channel map, command
 * specs, reducers and history bounds, and keeps routes, controls and jacks beside it.
 */
#include "engine/store/engine_store.h"

namespace vesk::engine {
namespace {

// Static storage keeps the span and the names handed out valid. Routing is taken from
// engine_command_routes, so a channel changed here must be changed there too.
constexpr CatalogueRow kCatalogue[] = {
    {"panel.set", true, false, "panel"},
    {"sequence.set", true, false, "panel"},
    {"patch.connect", true, false, "patch"},
    {"patch.disconnect", true, false, "patch"},
    {"note.on", false, false, "play"},
    {"note.off", false, false, "play"},
    {"vintage.set", true, true, "vintage"},
};

}  // namespace

std::span<const CatalogueRow> engine_command_catalogue() { return kCatalogue; }

EngineStore build_engine_store(std::vector<StoreControl> controls, EngineStoreBounds bounds) {
  EngineStore es;
  es.routes = engine_command_routes();
  for (const CatalogueRow& row : kCatalogue)
    es.commands.push_back(state::CommandSpec{std::string(row.type), row.reversible, row.requires_human});
  es.store.set_channels(schema_registry_build(es.routes));
  for (const state::CommandSpec& spec : es.commands) es.store.register_command(spec);
  register_engine_reducers(es.store);
  for (StoreControl& c : controls) es.controls.insert_or_assign(std::move(c.key), c.range);
  es.bounds = bounds;
  // Just the journal and the stacks are bounded by the store itself; the pending bound stays in
  // es.bounds.
  es.store.set_history_bound(state::HistoryBound{bounds.journal, bounds.stacks});
  return es;
}

void set_engine_jacks(EngineStore& store, std::span<const JackEntry> jacks) {
  // Cleared first so that no jack of an earlier design remains.
  store.jacks.clear();
  for (const JackEntry& j : jacks)
    store.jacks.insert_or_assign(j.name, j.is_output ? JackDirection::Output : JackDirection::Input);
}

}  // namespace vesk::engine
