#pragma once
// The Sound edit commands: a fixed table of 22 named rows, each with four operations. Apply reads
// the Sound and the request and computes a change row; redo plays the row onto a Sound, undo plays
// it back; describe gives the edit's journal label. Every edit of a Helvix Sound goes through one
// of these rows, one command at a time, on the control side.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "helvix/model/command_error.h"
#include "helvix/params/param_source.h"
#include "helvix/sound/sound_state.h"
#include "helvix/sound/state_differences.h"

namespace vesk::helvix {

/// A value of T or the command's refusal.
template <class T>
class [[nodiscard]] CommandResult {
 public:
  CommandResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  CommandResult(CommandError error) : v_(std::in_place_index<1>, std::move(error)) {}

  /// Any: true when a value is held.
  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  /// CT: the value; only when has_value() (else std::get throws).
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  /// CT: the refusal; only when !has_value() (else std::get throws).
  const CommandError& error() const& { return std::get<1>(v_); }
  CommandError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, CommandError> v_;
};

/// What apply gives: the change row, or the refusal.
using ApplyResult = CommandResult<ChangeRow>;
/// What redo and undo give: nothing, or the refusal.
using PlayResult = std::optional<CommandError>;

/// One row of the command table.
struct SoundCommand {
  std::string_view name;  ///< "route.add" ... "xy.dice"
  /// CT: the change row for a request; never changes the Sound.
  ApplyResult (*apply)(const SoundRecord& body, const nlohmann::json& params, const ParamSource& source);
  /// CT: plays the row towards its new side.
  PlayResult (*redo)(SoundRecord& body, const ChangeRow& row, const ParamSource& source);
  /// CT: plays the row towards its old side.
  PlayResult (*undo)(SoundRecord& body, const ChangeRow& row, const ParamSource& source);
  /// CT: the edit's journal label; may be empty.
  std::string (*describe)(const ChangeRow& row, const ParamSource& source);
  std::uint32_t flag = 1;  ///< set in every row
};

/// Any: the 22 rows in table order.
std::span<const SoundCommand> sound_command_table() noexcept;
/// Any: the row whose name equals `name` exactly (case counts), or null.
const SoundCommand* find_sound_command(std::string_view name) noexcept;

/// A command that ran: the new Sound, its label and the change row.
struct SoundCommandOutcome {
  SoundRecord sound;  ///< the Sound after the edit
  std::string label;  ///< the journal label (the command name when describe gave none)
  ChangeRow row;      ///< the change row, for undo and redo
};

/// A command that did not run.
struct SoundCommandRefusal {
  std::string text;                   ///< "no document command {}" or the error's text form
  std::optional<CommandError> error;  ///< the command's own error; none for an unknown name
};

/// CT: runs one command on a Sound: finds the row by name, gives the "var." commands their
/// "base", applies, plays redo on a copy and describes. The given Sound is never changed.
std::variant<SoundCommandOutcome, SoundCommandRefusal> run_sound_command(const SoundRecord& sound,
                                                                         std::string_view name,
                                                                         const nlohmann::json& params,
                                                                         const ParamSource& source);

/// CT: the "base" a Variation command receives: the Sound's member "base", else the Sound's
/// present state as a state row.
nlohmann::json variation_base_param(const SoundRecord& sound);

}  // namespace vesk::helvix
