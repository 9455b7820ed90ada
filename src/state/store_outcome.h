#pragma once
// What became of a dispatched command.

#include <variant>

#include "state/command.h"
#include "state/store_errors.h"

namespace vesk::state {

/// The command was applied and recorded.
struct Applied {
  SealedCommand sealed;  ///< the command as recorded
};

/// The command's type needs a person and an Ai participant sent it: nothing was applied, sealed or
/// recorded.
struct AwaitingConfirmation {
  Command command;  ///< the command, unchanged
};

/// Nothing was applied or recorded.
struct Rejected {
  JournalError error;  ///< why
};

/// The result of a dispatch.
using StoreOutcome = std::variant<Applied, AwaitingConfirmation, Rejected>;

}  // namespace vesk::state
