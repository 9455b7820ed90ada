#pragma once
// A state command as its caller states it, before the store has accepted it, and its readers.
// Reading is tolerant: keys in any order, unknown keys skipped, optional fields missing or null,
// and the record may also be an array of its fields in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_box.h"
#include "base/result.h"
#include "engine/state_sync/state_snapshot.h"
#include "state/command.h"

namespace vesk::engine {

/// A command as requested.
struct CommandRequest {
  std::string type;                               ///< the command type ("type" or "type_")
  JsonBox payload;                                ///< null when missing
  std::optional<state::Participant> participant;  ///< who issues it
  std::optional<std::string> id;                  ///< ULID text, when given
  std::optional<std::uint64_t> ts;                ///< milliseconds since 1970
  std::optional<bool> reversible;                 ///< the type's default when missing
  std::optional<std::string> caused_by;           ///< id of the causing command
  std::vector<RepeatedKey> payload_repeats;       ///< keys the payload's text repeats (read from text only)

  friend bool operator==(const CommandRequest&, const CommandRequest&) = default;
};

/// CT: reads a request from JSON text; failures end in " at line L column C".
Result<CommandRequest> read_command_request(std::string_view text);
/// CT: reads a request from a parsed value; the same rules and messages, without a position.
Result<CommandRequest> read_command_request_value(const nlohmann::json& value);
/// CT: reads a participant from a parsed value ({"kind","id"} or [kind, id]).
Result<state::Participant> read_participant_value(const nlohmann::json& value);

}  // namespace vesk::engine
