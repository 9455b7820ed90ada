/*
 * Writes a command outcome as one JSON object: the visitor picks the overload for the held
 * alternative, which opens the object with its result tag and own fields, and finish adds the
 * state and closes it.
 */
#include "engine/state_sync/command_outcome.h"

#include "base/json_writer.h"
#include "state/command_json.h"

namespace vesk::engine {
namespace {

struct Writer {
  std::string& out;

  void operator()(const AppliedOutcome& o) const {
    out += "{\"result\":\"applied\",\"sealed\":";
    state::serialize_sealed_command(o.sealed, out);
    finish(o.state);
  }
  void operator()(const AwaitingOutcome& o) const {
    out += "{\"result\":\"awaiting_confirmation\",\"cmd\":";
    state::serialize_command(o.cmd, out);
    out += ",\"reason\":";
    append_json_string(out, o.reason);
    finish(o.state);
  }
  void operator()(const RejectedOutcome& o) const {
    out += "{\"result\":\"rejected\",\"reason\":";
    append_json_string(out, o.reason);
    finish(o.state);
  }
  // Each overload has to end here, after at least one field, because of the leading comma and the
  // closing brace.
  void finish(const StateSnapshot& state) const {
    out += ",\"state\":";
    serialize_state_snapshot(state, out);
    out += '}';
  }
};

}  // namespace

void serialize_command_outcome(const CommandOutcome& outcome, std::string& out) {
  std::visit(Writer{out}, outcome);
}

}  // namespace vesk::engine
