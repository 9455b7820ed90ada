#pragma once
// The voice's Sound command runner: every Sound edit the editor asks for, as a named command with
// JSON parameters. Two readings of the Sound, the Variations' base and two material commands are
// answered here; every other command (document commands first translated) runs as a Sound edit
// command on the view built from the voice's controls and stored Sound. Stateless: the caller stores
// the new Sound and sets the changed controls.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/sound_mapping.h"

namespace vesk::engine::vesk58 {

/// What a command that ran gives.
struct SoundCommandResult {
  std::string label;                       ///< the journal text; empty for the readings
  nlohmann::json row;                      ///< the change row, or the reading's reply
  std::optional<nlohmann::json> document;  ///< the Sound to store; none for the readings
  ControlValues controls;                  ///< the controls whose values the command changed
};

/// CT: runs one command; the result, or the refusal text. The inputs are never changed.
std::variant<SoundCommandResult, std::string> run_sound_command(const ControlValues& controls,
                                                                const nlohmann::json& sound, std::string_view name,
                                                                const nlohmann::json& params);

}  // namespace vesk::engine::vesk58
