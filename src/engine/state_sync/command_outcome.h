#pragma once
// What became of a state command, with the engine's state afterwards, and its JSON form.

#include <string>
#include <variant>

#include "engine/state_sync/state_snapshot.h"
#include "state/command.h"

namespace vesk::engine {

/// The command was applied; state is the state after it.
struct AppliedOutcome {
  state::SealedCommand sealed;  ///< the command as journaled
  StateSnapshot state;          ///< the state afterwards
};

/// The command waits for a person to confirm it; state is unchanged.
struct AwaitingOutcome {
  state::Command cmd;  ///< the command held back
  std::string reason;  ///< why it waits
  StateSnapshot state; ///< the unchanged state
};

/// The command was refused; state is unchanged.
struct RejectedOutcome {
  std::string reason;  ///< why
  StateSnapshot state; ///< the unchanged state
};

/// The result of a state command.
using CommandOutcome = std::variant<AppliedOutcome, AwaitingOutcome, RejectedOutcome>;

/// CT: appends the outcome as compact JSON: "result" first, "state" last.
void serialize_command_outcome(const CommandOutcome& outcome, std::string& out);

}  // namespace vesk::engine
