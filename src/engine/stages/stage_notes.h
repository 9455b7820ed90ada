#pragma once
// The engine's fixed notes per component kind, the Fyrnel stage notes, and two text helpers of the
// stage lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::engine {

/// CT: the notes attached to every component of this kind (never empty).
std::vector<std::string> component_kind_note(std::uint8_t kind);
/// CT: the Fyrnel notes of a kind (0, 1, 2, 3, 5, 6, 7, 11), whitespace collapsed; none otherwise.
std::optional<std::vector<std::string>> stage_kind_notes(std::uint8_t kind);
/// CT: each text with its white-space runs collapsed to single blanks, ends trimmed.
std::vector<std::string> collapse_whitespace(std::span<const std::string> texts);
/// CT: the strings under "reading" of the objects among the values, in order.
std::vector<std::string> reading_texts(std::span<const nlohmann::json> values);

}  // namespace vesk::engine
