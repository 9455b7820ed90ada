#pragma once
// Small readers of command payloads used by the patch commands.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace vesk::engine {

/// Which way a jack faces.
enum class JackDirection { Output, Input };

/// Jacks by name, in byte order.
using JackMap = std::map<std::string, JackDirection, std::less<>>;

/// CT: the text under `key`; "patch.connect needs a {}" when it is missing or not text.
Result<std::string> payload_text_field(const nlohmann::json& payload, std::string_view key);
/// CT: the jack's direction; "the instrument has no jack {} to patch" for an unknown name.
Result<JackDirection> jack_direction(const JackMap& jacks, std::string_view name);

}  // namespace vesk::engine
