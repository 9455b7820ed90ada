#pragma once
// The part of a state store that does not depend on the state's type: the command register, the
// sequencer, the journal with its undo and redo stacks, the sink, the channel map, compaction and
// the optional bound on history. StateStore<S> adds the state, its reducers and listeners.
//
// A store holds no lock; its owner serialises every call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "base/text_hash.h"
#include "state/channel_map.h"
#include "state/command.h"
#include "state/command_spec.h"
#include "state/journal.h"
#include "state/journal_sink.h"
#include "state/sequencer.h"

namespace vesk::state {

/// Sealed commands in the order they happened (a stack's newest is last).
using History = std::deque<SealedCommand>;

/// How much history a store keeps. The default keeps everything; an owner that never undoes or
/// compacts can bound it so that memory stays flat however many commands arrive.
struct HistoryBound {
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  std::size_t journal = kUnbounded;  ///< most journal entries kept; the oldest go first
  std::size_t stacks = kUnbounded;   ///< most entries kept on each of the undo and redo stacks
};

/// Receives each journal entry a bound pushes out, oldest first, just before it is dropped.
using EvictedEntryFn = std::function<void(const SealedCommand&)>;

using vesk::TextHash;

class StoreCore {
 public:
  StoreCore(const StoreCore&) = delete;
  StoreCore& operator=(const StoreCore&) = delete;
  StoreCore(StoreCore&&) = default;
  StoreCore& operator=(StoreCore&&) = default;
  ~StoreCore() = default;

  /// CT (not the audio thread): every applied command and every undo and redo record, oldest first.
  const History& journal() const noexcept { return journal_; }
  /// CT (not the audio thread): applied commands of reversible types, newest last.
  const History& undo_stack() const noexcept { return undo_; }
  /// CT (not the audio thread): commands taken back by undo, newest last.
  const History& redo_stack() const noexcept { return redo_; }
  /// CT (not the audio thread): the owner's channels and routes.
  const ChannelMap& channels() const noexcept { return channels_; }
  /// CT (not the audio thread): replaces the channel map.
  void set_channels(ChannelMap channels) { channels_ = std::move(channels); }

  /// CT (not the audio thread): enters a command type; an entry for the same type is replaced.
  void register_command(CommandSpec spec);
  /// CT (not the audio thread): the registered entry of a type, or null.
  const CommandSpec* command_spec(std::string_view type) const;

  /// CT (not the audio thread): the sequencer that numbers this store's commands.
  const Sequencer& sequencer() const noexcept { return *sequencer_; }
  /// CT (not the audio thread): the sink that keeps this store's commands.
  const JournalSink& sink() const noexcept { return *sink_; }

  /// CT (not the audio thread): replaces the whole history by `command`, numbered like the newest
  /// journal entry (with an empty journal the sink's last number, else 0), and empties both stacks. Returns that number or
  /// "persistence error: {}" when the sink refuses, which leaves everything as it was.
  Result<std::uint64_t> compact(Command command);

  /// CT (not the audio thread): bounds the journal and the stacks from now on; `on_evict` sees each
  /// journal entry pushed out. Entries beyond a bound are dropped at once.
  void set_history_bound(HistoryBound bound, EvictedEntryFn on_evict = {});
  /// CT (not the audio thread): the bound in force.
  const HistoryBound& history_bound() const noexcept { return bound_; }
  /// CT (not the audio thread): how many journal entries the bound has pushed out so far.
  std::uint64_t evicted_count() const noexcept { return evicted_; }

 protected:
  StoreCore(std::unique_ptr<Sequencer> sequencer, std::unique_ptr<JournalSink> sink);

  /// Numbers a command; the counter advances whatever follows.
  SealedCommand seal(Command command) { return sequencer_->seal(std::move(command)); }
  /// Journals an applied command and, for a reversible type, stacks it and clears redo.
  void record_applied(const SealedCommand& sealed, bool reversible);
  /// Takes the newest entry off the undo stack (for undo) or the redo stack (for redo).
  std::optional<SealedCommand> take_newest(HistoryOp op);
  /// Puts an entry taken by take_newest back where it was.
  void put_back(HistoryOp op, SealedCommand entry);
  /// Journals the step's record and moves the entry to the other stack.
  void record_step(HistoryOp op, SealedCommand entry);

 private:
  void append_journal(SealedCommand sealed);
  void hand_to_sink(const SealedCommand& sealed);
  void push_bounded(History& stack, SealedCommand entry);
  void trim_journal();

  std::unique_ptr<Sequencer> sequencer_;
  std::unique_ptr<JournalSink> sink_;
  std::unordered_map<std::string, CommandSpec, TextHash, std::equal_to<>> commands_;
  ChannelMap channels_;
  History journal_;
  History undo_;
  History redo_;
  HistoryBound bound_;
  EvictedEntryFn on_evict_;
  std::uint64_t evicted_ = 0;
  std::uint64_t evicted_since_compaction_ = 0;  ///< the part of the unbounded journal's length that is gone
};

}  // namespace vesk::state
