/*
 * Numbers commands from one counter that observe can only raise: at 3, observe(5) makes the next
 * seal give 5.
 */
#include "state/sequencer.h"

#include <utility>

namespace vesk::state {

SealedCommand CounterSequencer::seal(Command command) {
  return SealedCommand{std::move(command), next_++};
}

void CounterSequencer::observe(std::uint64_t seq) {
  if (next_ < seq) next_ = seq;
}

}  // namespace vesk::state
