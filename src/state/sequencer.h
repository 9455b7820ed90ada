#pragma once
// What gives commands their sequence numbers.

#include <cstdint>

#include "state/command.h"

namespace vesk::state {

/// Numbers commands for a store.
class Sequencer {
 public:
  virtual ~Sequencer() = default;
  /// CT: gives the command the next number.
  virtual SealedCommand seal(Command command) = 0;
  /// CT: later seals number from `seq` onwards, never lower than they would have.
  virtual void observe(std::uint64_t seq) = 0;
};

/// The standard sequencer: one counter from 0, raised by one per seal.
class CounterSequencer final : public Sequencer {
 public:
  /// CT: a counter starting at `first`.
  explicit CounterSequencer(std::uint64_t first = 0) noexcept : next_(first) {}
  SealedCommand seal(Command command) override;
  void observe(std::uint64_t seq) override;
  /// CT: the number the next seal gives.
  std::uint64_t next() const noexcept { return next_; }

 private:
  std::uint64_t next_;
};

}  // namespace vesk::state
