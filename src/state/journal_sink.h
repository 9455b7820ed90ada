#pragma once
// Where sealed commands are kept beyond the store's own journal.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "state/command.h"

namespace vesk::state {

/// Keeps sealed commands; failures carry "io error: …" or "serialisation error: …".
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  /// CT: keeps one more command.
  virtual Status append(const SealedCommand& sealed) = 0;
  /// CT: the kept commands.
  virtual Result<std::vector<SealedCommand>> load() = 0;
  /// CT: the sequence number of the last kept command, if any.
  virtual std::optional<std::uint64_t> last_seq() const = 0;
  /// CT: replaces everything kept by one command.
  virtual Status compact(const SealedCommand& sealed) = 0;
  /// CT: makes what was kept durable.
  virtual Status flush() = 0;
};

/// The standard sink: keeps only the last sequence number it was handed, and never fails.
class LastSeqSink final : public JournalSink {
 public:
  Status append(const SealedCommand& sealed) override;
  Result<std::vector<SealedCommand>> load() override;
  std::optional<std::uint64_t> last_seq() const override { return last_; }
  Status compact(const SealedCommand& sealed) override;
  Status flush() override { return {}; }

 private:
  std::optional<std::uint64_t> last_;
};

}  // namespace vesk::state
