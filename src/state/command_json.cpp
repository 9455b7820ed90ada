/*
 * Writes the command records as JSON onto the end of the caller's string, each larger record
 * nesting the smaller one: sealed command, command, participant. Nothing clears the string first,
 * so text already in it stays in front.
 */
#include "state/command_json.h"

#include "base/json_writer.h"

namespace vesk::state {

void serialize_participant(const Participant& participant, std::string& out) {
  out += "{\"kind\":";
  append_json_string(out, participant_kind_text(participant.kind));
  out += ",\"id\":";
  append_json_string(out, participant.id);
  out += '}';
}

void serialize_command(const Command& command, std::string& out) {
  out += "{\"id\":";
  append_json_string(out, ulid_text(command.id));
  out += ",\"type_\":";
  append_json_string(out, command.type);
  out += ",\"participant\":";
  serialize_participant(command.participant, out);
  out += ",\"ts\":";
  out += std::to_string(command.ts);
  out += ",\"reversible\":";
  out += command.reversible ? "true" : "false";
  out += ",\"caused_by\":";
  // A command without a cause still gets the key, with null as its value, so the keys are the same
  // for every command.
  if (command.caused_by) append_json_string(out, *command.caused_by);
  else out += "null";
  out += ",\"payload\":";
  append_compact(out, command.payload);
  out += '}';
}

void serialize_sealed_command(const SealedCommand& sealed, std::string& out) {
  out += "{\"command\":";
  serialize_command(sealed.command, out);
  out += ",\"seq\":";
  out += std::to_string(sealed.seq);
  out += '}';
}

}  // namespace vesk::state
