#pragma once
// The road by which the world outside the engine changes its state: a request is completed and
// checked against what the engine knows (its live controls and their ranges, its jacks, its state),
// dispatched to the engine's store and answered with an outcome that carries the state afterwards.

#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/state_sync/command_outcome.h"
#include "engine/state_sync/command_request.h"
#include "state/command.h"

namespace vesk::engine {

struct Engine;
struct EngineStore;
struct IrInstance;

/// CT: a copy of the store's state.
StateSnapshot engine_state_snapshot(const EngineStore& store);
/// OFF: completes, checks and dispatches one request; every refusal is a rejected outcome.
CommandOutcome apply_state_command(EngineStore& store, CommandRequest request);
/// OFF: apply_state_command behind the voice models' own steps (the Gorrin step entry, the drum kits'
/// panel routing). The store changes: the audio path reads it, so no block may render meanwhile.
CommandOutcome apply_command(IrInstance& instance, CommandRequest request);
/// OFF: reads a request from JSON text, applies it as `caller` (the trusted caller's participant; the
/// text's own participant is not believed) and writes the outcome as JSON text. An unreadable text
/// is an error: "the command is not valid JSON: {}". The values, the ageing report and a modular
/// patch's knobs and cords reach the voices at the next block (refresh_engine_controls runs here).
Result<std::string> apply_command_json(Engine& engine, std::string_view text, const state::Participant& caller);

/// CT: the participant the plug-in shell applies its commands as (the user "host").
state::Participant host_participant();

}  // namespace vesk::engine
