#pragma once
// What the Gorrin's step entry needs at the engine's command entry: whether a panel change is one
// press of the momentary TIE key, the text of a full sequence, and the refusal that leaves the state
// as it was while the reply still carries it.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/instance/control_values.h"
#include "engine/state_sync/command_outcome.h"

namespace vesk::engine {

struct EngineStore;
struct IrInstance;

/// CT: true only for the key "seq_tie" with a "value" of 0.5 or more whose "previous" is absent, not
/// a number or below 0.5: one press of the key (never its release or a repeated on).
bool gorrin_seq_tie_pressed(std::string_view key, const nlohmann::json& payload);

/// CT: "the sequence holds S steps[ (\"100 steps max.\", the manual's figure, page 1)] and has S: the
/// next step is refused (clear it with sequence.set, or lengthen seq_steps)", S = max(round(seq_steps), 1);
/// the mark when seq_steps takes its range from the manual and its maximum is within 0.5 of S.
std::string gorrin_seq_steps_text(const IrInstance& instance, const ControlSnapshot& snapshot);

/// CT: the rejected outcome with this reason and a copy of the store's state.
CommandOutcome gorrin_refusal_outcome(const EngineStore& store, std::string reason);

}  // namespace vesk::engine
