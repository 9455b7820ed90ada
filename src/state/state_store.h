#pragma once
// A store that keeps one state value and changes it only through registered commands: each is
// sealed with a sequence number, applied by its type's reducer, journaled and, when its type is
// reversible, stacked for undo. Undo and redo run the reducers on the stacked commands and are
// journaled as commands of their own ("<type>#undo", "<type>#redo").
//
// A store holds no lock: its owner serialises every call. Listeners run inside the operation that
// changed the store, on the caller's thread, after the change is complete. Operations allocate
// (history entries, payload copies), so they are not for a realtime thread in steady state.
//
// The history is unbounded unless the owner sets a HistoryBound (see store_core.h); an owner that
// never undoes or compacts uses it to keep memory flat.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "state/initial_state.h"
#include "state/reducer.h"
#include "state/store_core.h"
#include "state/store_errors.h"
#include "state/store_outcome.h"

namespace vesk::state {

template <class S>
class StateStore : public StoreCore {
 public:
  using Listener = std::function<void(const StateStore&)>;

  /// CT (not the audio thread): a store over InitialState<S>, with empty registers; a null sequencer or sink means the
  /// standard one (a counter from 0; a sink that keeps only the last number).
  explicit StateStore(std::unique_ptr<Sequencer> sequencer = nullptr,
                      std::unique_ptr<JournalSink> sink = nullptr)
      : StoreCore(std::move(sequencer), std::move(sink)), state_(InitialState<S>::make()) {}

  /// Any: the current state, a plain read; another thread may read it only while nothing changes
  /// the store (as with a store that is never dispatched to once built).
  const S& state() const noexcept { return state_; }

  /// CT (not the audio thread): enters the reducer for a type; returns the one it replaced, if any.
  std::unique_ptr<Reducer<S>> register_reducer(std::string type, std::unique_ptr<Reducer<S>> reducer);
  /// CT (not the audio thread): adds a listener, called after every change in the order added.
  void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

  /// CT (not the audio thread): applies a command of a registered type, holds it back when its type needs a person and
  /// an Ai participant sent it, or rejects it.
  StoreOutcome dispatch(Command command);
  /// CT (not the audio thread): undoes the newest stacked command; "no command in undo stack" or
  /// "reducer error: reducer failed: {}" on failure (the entry is then dropped).
  Status step_back() { return step(HistoryOp::Undo); }
  /// CT (not the audio thread): redoes the newest undone command; "no command in redo stack" or
  /// "reducer error: reducer failed: {}" on failure (the entry is then dropped).
  Status step_forward() { return step(HistoryOp::Redo); }

 private:
  StoreOutcome apply(Command command, bool reversible);
  Status step(HistoryOp op);
  Reducer<S>* find_reducer(std::string_view type) const;
  void notify() const;

  S state_;
  std::unordered_map<std::string, std::unique_ptr<Reducer<S>>, TextHash, std::equal_to<>> reducers_;
  std::vector<Listener> listeners_;
};

// ---------------------------------------------------------------------------------------------

template <class S>
std::unique_ptr<Reducer<S>> StateStore<S>::register_reducer(std::string type,
                                                            std::unique_ptr<Reducer<S>> reducer) {
  auto& slot = reducers_[std::move(type)];
  std::swap(slot, reducer);
  return reducer;
}

template <class S>
StoreOutcome StateStore<S>::dispatch(Command command) {
  const CommandSpec* spec = command_spec(command.type);
  if (!spec) return Rejected{JournalError::unknown_command_type(command.type)};
  if (command.participant.kind == ParticipantKind::Ai && spec->requires_human)
    return AwaitingConfirmation{std::move(command)};
  return apply(std::move(command), spec->reversible);
}

template <class S>
StoreOutcome StateStore<S>::apply(Command command, bool reversible) {
  if (is_journal_syntax(command.type, command.payload))
    return Rejected{JournalError::reserved_journal_syntax(command.type)};
  SealedCommand sealed = seal(std::move(command));
  Reducer<S>* reducer = find_reducer(sealed.command.type);
  if (!reducer) return Rejected{JournalError::no_reducer_registered(sealed.command.type)};
  if (Status s = reducer->apply(state_, sealed); !s)
    return Rejected{JournalError::reducer_refused(sealed.command.type, s.error())};
  record_applied(sealed, reversible);
  notify();
  return Applied{std::move(sealed)};
}

template <class S>
Status StateStore<S>::step(HistoryOp op) {
  const std::string_view empty_text = op == HistoryOp::Undo ? kNoUndoText : kNoRedoText;
  std::optional<SealedCommand> entry = take_newest(op);
  if (!entry) return fail(std::string(empty_text));
  Reducer<S>* reducer = find_reducer(entry->command.type);
  if (!reducer) {
    // Reducers are only ever replaced, so this cannot follow an apply; keep the entry regardless.
    put_back(op, std::move(*entry));
    return fail(std::string(empty_text));
  }
  const Status s = op == HistoryOp::Undo ? reducer->revert(state_, *entry) : reducer->apply(state_, *entry);
  if (!s) return fail(history_reducer_text(s.error()));
  record_step(op, std::move(*entry));
  notify();
  return {};
}

template <class S>
Reducer<S>* StateStore<S>::find_reducer(std::string_view type) const {
  const auto it = reducers_.find(type);
  return it == reducers_.end() ? nullptr : it->second.get();
}

template <class S>
void StateStore<S>::notify() const {
  for (const Listener& listener : listeners_) listener(*this);
}

}  // namespace vesk::state
