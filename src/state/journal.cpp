#include "state/journal.h"

#include <nlohmann/json.hpp>

namespace vesk::state {
namespace {

std::string_view op_text(HistoryOp op) { return op == HistoryOp::Undo ? "undo" : "redo"; }

std::optional<HistoryOp> suffix_op(std::string_view type) {
  if (type.size() <= kUndoSuffix.size()) return std::nullopt;
  const std::string_view tail = type.substr(type.size() - kUndoSuffix.size());
  if (tail == kUndoSuffix) return HistoryOp::Undo;
  if (tail == kRedoSuffix) return HistoryOp::Redo;
  return std::nullopt;
}

}  // namespace

nlohmann::json JournalOp::to_value() const {
  return nlohmann::json::object({{"of", ulid_text(of)}, {"op", op_text(op)}});
}

Command journal_op_command(HistoryOp op, const SealedCommand& entry, std::uint64_t journal_length) {
  const Command& e = entry.command;
  Command record;
  record.type = e.type;
  record.type += op == HistoryOp::Undo ? kUndoSuffix : kRedoSuffix;
  record.participant = e.participant;
  record.caused_by = ulid_text(e.id);
  record.payload = nlohmann::json::object(
      {{std::string(kJournalKey), JournalOp{op, e.id}.to_value()}});
  // The record's id keeps the command's random bits, stirred by the journal position and the step,
  // under the command's own time, so that every record of one command has an id of its own.
  const std::uint64_t k = op == HistoryOp::Undo ? 1 : 2;
  record.id.lo = e.id.lo ^ (journal_length << 40) ^ k;
  record.id.hi = (e.ts << 16) | ((e.id.hi & 0xFFFF) ^ ((journal_length >> 24) & 0xFFFF));
  record.ts = e.ts;
  record.reversible = false;
  return record;
}

std::optional<JournalBaseType> journal_base_type(std::string_view type) {
  const auto op = suffix_op(type);
  if (!op) return std::nullopt;
  return JournalBaseType{*op, std::string(type.substr(0, type.size() - kUndoSuffix.size()))};
}

bool is_journal_syntax(std::string_view type, const nlohmann::json& payload) {
  if (suffix_op(type)) return true;
  return payload.is_object() && payload.contains(kJournalKey);
}

Ulid new_entry_id() { return new_ulid(); }

}  // namespace vesk::state
