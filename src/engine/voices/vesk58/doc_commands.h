#pragma once
// The editor's document commands (a Pattern cell press, randomise, a lock toggle, a drawn curve
// point, a scale note, an XY corner, the dice buttons) rewritten into Sound edit commands with
// complete parameters, from the command's own parameters, the voice's selection controls and the
// Sound. Some bring a counter kept in the Sound, so the next press of the same button differs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/sound_mapping.h"

namespace vesk::engine::vesk58 {

/// The command is not a document command: it runs as it came.
struct DocPassThrough {};
/// The Sound edit command a document command becomes.
struct DocTranslated {
  std::string name;
  nlohmann::json params;
  std::optional<std::pair<std::string, std::int64_t>> counter;  ///< Sound entry and its next value
};
/// The document command cannot be made (its message).
struct DocFailed {
  std::string message;
};
using DocCommand = std::variant<DocPassThrough, DocTranslated, DocFailed>;

/// CT: the edit command a document command stands for; reads only.
DocCommand doc_command_translate(const SoundView& view, const ControlValues& controls, std::string_view name,
                                 const nlohmann::json& params);
/// CT: a copy of Pattern slot `slot` (from 0) of an owner in the Sound's entries, or null.
nlohmann::json step_slot_read(const std::map<std::string, nlohmann::json>& entries, std::string_view owner,
                              std::size_t slot);
/// CT: the request's text member `key`, or null when the request is no object or the member no text.
const std::string* text_param(const nlohmann::json& params, std::string_view key);
/// CT: the whole-number "n" of every Variation that has one, in order.
std::vector<std::uint8_t> variation_numbers(const nlohmann::json& variations);

}  // namespace vesk::engine::vesk58
