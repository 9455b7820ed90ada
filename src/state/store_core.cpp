/*
 * Keeps the history behind a state store. An applied command goes to the journal, then to the undo
 * stack if reversible, then to the sink. A history step takes an entry off one stack and, once its
 * reducer has succeeded, journals a new record and moves the entry to the other stack. Compaction
 * leaves one journal entry and two empty stacks.
 */
#include "state/store_core.h"

#include <cstdio>

#include "state/store_errors.h"

namespace vesk::state {

StoreCore::StoreCore(std::unique_ptr<Sequencer> sequencer, std::unique_ptr<JournalSink> sink)
    : sequencer_(sequencer ? std::move(sequencer) : std::make_unique<CounterSequencer>()),
      sink_(sink ? std::move(sink) : std::make_unique<LastSeqSink>()) {}

void StoreCore::register_command(CommandSpec spec) {
  std::string key = spec.type;
  commands_.insert_or_assign(std::move(key), std::move(spec));
}

const CommandSpec* StoreCore::command_spec(std::string_view type) const {
  const auto it = commands_.find(type);
  return it == commands_.end() ? nullptr : &it->second;
}

void StoreCore::record_applied(const SealedCommand& sealed, bool reversible) {
  append_journal(sealed);
  if (reversible) {
    push_bounded(undo_, sealed);
    // A command that is not reversible leaves both stacks alone, so redo stays possible after it.
    redo_.clear();
  }
  hand_to_sink(sealed);
}

std::optional<SealedCommand> StoreCore::take_newest(HistoryOp op) {
  History& source = op == HistoryOp::Undo ? undo_ : redo_;
  if (source.empty()) return std::nullopt;
  SealedCommand entry = std::move(source.back());
  source.pop_back();
  return entry;
}

void StoreCore::put_back(HistoryOp op, SealedCommand entry) {
  (op == HistoryOp::Undo ? undo_ : redo_).push_back(std::move(entry));
}

void StoreCore::record_step(HistoryOp op, SealedCommand entry) {
  // Record ids are derived from the journal's length; entries evicted since the last compaction
  // still count, so that ids do not depend on the bound.
  const std::uint64_t length = evicted_since_compaction_ + journal_.size();
  // The record gets a sequence number of its own, while entry keeps its first one through every
  // later undo and redo.
  SealedCommand record = seal(journal_op_command(op, entry, length));
  append_journal(record);
  hand_to_sink(record);
  push_bounded(op == HistoryOp::Undo ? redo_ : undo_, std::move(entry));
}

Result<std::uint64_t> StoreCore::compact(Command command) {
  std::uint64_t keep = 0;
  if (!journal_.empty()) keep = journal_.back().seq;
  else if (const auto last = sink_->last_seq()) keep = *last;
  // The number is reused, not drawn from the sequencer: if the newest entry has 7, the compacted
  // command gets 7 too.
  SealedCommand pair{std::move(command), keep};
  // The sink goes first, so that its refusal returns before the journal or the stacks change.
  if (Status s = sink_->compact(pair); !s) return fail(history_persistence_text(s.error()));
  journal_.clear();
  evicted_since_compaction_ = 0;
  journal_.push_back(std::move(pair));
  undo_.clear();
  redo_.clear();
  return keep;
}

void StoreCore::set_history_bound(HistoryBound bound, EvictedEntryFn on_evict) {
  bound_ = bound;
  on_evict_ = std::move(on_evict);
  trim_journal();
  while (undo_.size() > bound_.stacks) undo_.pop_front();
  while (redo_.size() > bound_.stacks) redo_.pop_front();
}

void StoreCore::append_journal(SealedCommand sealed) {
  journal_.push_back(std::move(sealed));
  trim_journal();
}

void StoreCore::trim_journal() {
  while (journal_.size() > bound_.journal) {
    if (on_evict_) on_evict_(journal_.front());
    journal_.pop_front();
    ++evicted_;
    // With a journal bound of 2 and 5 entries since compaction, 3 evicted plus 2 kept still give
    // record_step a length of 5.
    ++evicted_since_compaction_;
  }
}

void StoreCore::push_bounded(History& stack, SealedCommand entry) {
  if (bound_.stacks == 0) return;
  stack.push_back(std::move(entry));
  while (stack.size() > bound_.stacks) stack.pop_front();
}

void StoreCore::hand_to_sink(const SealedCommand& sealed) {
  // A failure here is only printed, because the command is already applied and journaled.
  if (Status s = sink_->append(sealed); !s)
    std::fprintf(stderr, "[yoln] persistence error: %s\n", s.error().c_str());
}

}  // namespace vesk::state
