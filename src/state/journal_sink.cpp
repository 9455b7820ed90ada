/*
 * Remembers one sequence number and no commands, so load gives an empty list even after an append.
 */
#include "state/journal_sink.h"

namespace vesk::state {

Status LastSeqSink::append(const SealedCommand& sealed) {
  last_ = sealed.seq;
  return {};
}

Result<std::vector<SealedCommand>> LastSeqSink::load() { return std::vector<SealedCommand>{}; }

Status LastSeqSink::compact(const SealedCommand& sealed) {
  last_ = sealed.seq;
  return {};
}

}  // namespace vesk::state
