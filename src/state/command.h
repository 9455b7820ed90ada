#pragma once
// The command records every store works with: who issued a command, the command itself and the
// command once the store has given it its sequence number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ids.h"
#include "base/json_box.h"

namespace vesk::state {

/// The kind of a command's issuer.
enum class ParticipantKind : std::uint8_t { User = 0, Ai = 1 };

/// CT: "User" or "Ai".
std::string_view participant_kind_text(ParticipantKind kind) noexcept;

/// Who issued a command.
struct Participant {
  ParticipantKind kind = ParticipantKind::User;  ///< a person or an automated agent
  std::string id;                                ///< the issuer's id text

  friend bool operator==(const Participant&, const Participant&) = default;
};

/// A command as a store applies it.
struct Command {
  Ulid id;                               ///< the command's id
  std::string type;                      ///< the command type, such as "panel.set"
  Participant participant;               ///< who issued it
  std::uint64_t ts = 0;                  ///< milliseconds since 1970
  bool reversible = false;               ///< carried along; stores decide by the registered type
  std::optional<std::string> caused_by;  ///< id text of the causing command
  JsonBox payload;                       ///< the command's arguments (a JSON value)

  friend bool operator==(const Command&, const Command&) = default;
};

/// A command with the sequence number its store sealed it with.
struct SealedCommand {
  Command command;        ///< the command
  std::uint64_t seq = 0;  ///< its sequence number

  friend bool operator==(const SealedCommand&, const SealedCommand&) = default;
};

}  // namespace vesk::state
