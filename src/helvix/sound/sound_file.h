#pragma once
// Reading a Sound file: size limits, JSON, identification, schema upgrades, then the member
// reader. Every failure is one sentence inside "Not opened: ...".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/sound_reader.h"

namespace vesk::helvix {

/// The schema every written document carries.
inline constexpr std::uint32_t kCurrentSchema = 1;
/// Largest file offered for reading.
inline constexpr std::uint64_t kSoundFileLimit = 1048576;
/// Largest Sound (kind "preset").
inline constexpr std::uint64_t kSoundSizeLimit = 262144;
/// Largest Variation as compact JSON.
inline constexpr std::uint64_t kVariationSizeLimit = 8192;

/// One schema upgrade: rewrites a document of `from` into one of from + 1, in place.
struct UpgradeStep {
  std::uint32_t from = 0;                        ///< the schema it upgrades from
  std::function<void(nlohmann::json&)> apply;    ///< the rewrite
};

/// A document's header: its schema number and kind text.
struct SoundIdentity {
  std::uint32_t schema = 1;  ///< held at most 4,294,967,295
  std::string kind;          ///< empty when the document has none (or it is not text)
};

/// A value or the message that says why not.
template <typename T>
using SoundResult = std::variant<T, std::string>;

/// CT: one JSON value from the text (only white space may follow), or the wrapped message.
SoundResult<nlohmann::json> parse_sound_text(std::string_view text);
/// CT: a document read into a state with its notes, or the wrapped message.
SoundResult<ReadSound> read_sound_file(nlohmann::json document, std::uint64_t size, const ParamSource& controls,
                                       std::uint32_t current_schema, std::span<const UpgradeStep> steps);
/// CT: text to state: parse_sound_text, then read_sound_file with the current schema.
SoundResult<ReadSound> read_sound_text(std::string_view text, const ParamSource& controls);
/// CT: the header of a document, or the wrapped message.
SoundResult<SoundIdentity> identify_sound_file(const nlohmann::json& document);
/// CT: the upgraded document with the schema the file had, or the (unwrapped) message.
SoundResult<std::uint32_t> upgrade_schema(nlohmann::json& document, std::uint32_t current_schema,
                                          std::span<const UpgradeStep> steps);
/// CT: reads a document in document mode; the name comes from "name", else "preset".
ReadSound sound_from_text_doc(const nlohmann::json& document, const ParamSource& controls);
/// CT: nothing, or "this Sound is {} and a Sound file is at most {}".
std::optional<std::string> check_sound_size(std::uint64_t bytes);
/// CT: nothing, or "this Variation is {} and a Variation is at most {}".
std::optional<std::string> check_variation_size(const nlohmann::json& variation);

}  // namespace vesk::helvix
