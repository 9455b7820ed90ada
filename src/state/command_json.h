#pragma once
// Compact JSON forms of the command records, keys in a fixed order so that one command always
// gives one text.

#include <string>

#include "state/command.h"

namespace vesk::state {

/// CT: appends {"kind":…,"id":…}.
void serialize_participant(const Participant& participant, std::string& out);
/// CT: appends {"id","type_","participant","ts","reversible","caused_by","payload"} in that order.
void serialize_command(const Command& command, std::string& out);
/// CT: appends {"command":…,"seq":…}.
void serialize_sealed_command(const SealedCommand& sealed, std::string& out);

}  // namespace vesk::state
