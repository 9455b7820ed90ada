#pragma once
// The one canonical text of a Sound: compact JSON whose objects list their keys in the order of
// the Sound's structure (header first, members in their documented order, parameters in table
// order), so the same Sound always gives the same bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"

namespace vesk::helvix {

class SoundKeyIndex;

/// CT: the canonical text of a Sound document.
std::string sound_to_text(const nlohmann::json& document, const ParamSource& controls);
/// CT: appends the canonical text of one value in a context (0 for a whole document).
void write_canonical_json(std::string& out, const SoundKeyIndex& keys, const nlohmann::json& value, std::uint8_t context);
/// Any: the context of a member's value from its parent's context and key.
std::uint8_t child_context(std::uint8_t parent, std::string_view key) noexcept;

}  // namespace vesk::helvix
