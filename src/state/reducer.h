#pragma once
// How a store changes its state: one reducer per command type.

#include "base/result.h"
#include "state/command.h"

namespace vesk::state {

/// Applies and reverts the commands of one type on a state of type S. A reducer that fails
/// returns its message and leaves the state exactly as it was.
template <class S>
class Reducer {
 public:
  virtual ~Reducer() = default;
  /// CT: changes the state as the command says.
  virtual Status apply(S& state, const SealedCommand& command) = 0;
  /// CT: changes the state back as far as the command's payload allows.
  virtual Status revert(S& state, const SealedCommand& command) = 0;
};

}  // namespace vesk::state
