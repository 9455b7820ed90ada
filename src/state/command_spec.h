#pragma once
// One entry of a store's command register.

#include <string>

namespace vesk::state {

/// A command type a store accepts, with its two flags.
struct CommandSpec {
  std::string type;             ///< the command type
  bool reversible = false;      ///< applied commands go on the undo stack
  bool requires_human = false;  ///< such commands from an Ai participant wait for a person

  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

}  // namespace vesk::state
