/*
 * Gives an issuer kind its text; any value except Ai reads "User".
 */
#include "state/command.h"

namespace vesk::state {

std::string_view participant_kind_text(ParticipantKind kind) noexcept {
  return kind == ParticipantKind::Ai ? "Ai" : "User";
}

}  // namespace vesk::state
