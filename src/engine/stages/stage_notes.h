#pragma once
// The engine's fixed notes per component kind, the Fyrnel stage notes, and a text helper of the
// stage lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::engine {

/// CT: the notes attached to every component of this kind (never empty).
std::vector<std::string> component_kind_note(std::uint8_t kind);
/// CT: the Fyrnel notes of a kind (0, 1, 2, 3, 5, 6, 7, 11), whitespace collapsed; none otherwise.
std::optional<std::vector<std::string>> stage_kind_notes(std::uint8_t kind);
/// CT: each text with its white-space runs collapsed to single blanks, ends trimmed.
std::vector<std::string> collapse_whitespace(std::span<const std::string> texts);

}  // namespace vesk::engine
