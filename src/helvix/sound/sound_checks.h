#pragma once
// The checks that decide whether one member of a Sound (or one part of it) may be taken as it is.
// Each gives success or one lower-case sentence naming the first thing found wrong; object keys
// are walked in byte order, so of two wrong keys the one that sorts first is reported.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/load_note.h"

namespace vesk::helvix {

struct MaterialRef;

/// Success, or the message of the first thing found wrong.
using CheckResult = std::optional<std::string>;  // nullopt = success

/// The 12 semitone flags of a custom scale (0 = C).
using ScaleFlags = std::array<bool, 12>;

/// CT: a seed (a whole number 0..999999), or the message.
std::optional<std::uint32_t> check_seed(const nlohmann::json& value, std::string* message = nullptr);
/// CT: one Pattern (the value of one steps owner).
CheckResult check_pattern(const nlohmann::json& value);
/// CT: one element of a Pattern's slots.
CheckResult check_pattern_slot(const nlohmann::json& value);
/// CT: one lane of a Pattern slot.
CheckResult check_pattern_lanes(std::string_view lane, const nlohmann::json& value);
/// CT: a custom scale; its flags on success.
std::optional<ScaleFlags> check_scale(const nlohmann::json& value, std::string* message = nullptr);
/// CT: a named tuning.
CheckResult check_tuning(const nlohmann::json& value);
/// Any: the total byte length of a tuning's scl, kbm and tun texts.
std::size_t tuning_file_size(const nlohmann::json& tuning) noexcept;
/// CT: the whole meta object.
CheckResult check_meta(const nlohmann::json& value);
/// Any: true when some note is not a list of exactly four numbers.
bool check_clip_notes(const nlohmann::json& notes) noexcept;
/// CT: one Tip.
CheckResult check_tip(const nlohmann::json& value);
/// CT: removes, in place and in order, every Tip that check_tip refuses.
void collect_tips(nlohmann::json& tips);
/// CT: repairs meta in place while a Sound is read; adds Adjusted notes "meta.<key>".
void check_meta_parts(nlohmann::json& meta, LoadNotes& notes);
/// CT: one drawn envelope.
CheckResult check_envelope(const nlohmann::json& value);
/// CT: one spectrum.
CheckResult check_spectrum(const nlohmann::json& value);
/// CT: one drawn curve of a kind (see drawn_kind).
CheckResult check_curve(std::uint8_t kind, const nlohmann::json& value);
/// CT: one Macro name.
CheckResult check_macros(const nlohmann::json& value);
/// CT: one parameter value against one row of a source.
CheckResult sound_check_number(const ParamSource& controls, std::uint16_t row, double x);
/// CT: the keys of material_fields entries that match no Material (by id and hash), in key order.
std::vector<std::string> stale_material_fields(const nlohmann::json& fields,
                                               const std::vector<MaterialRef>& materials);

/// The eight Pattern lane names, in their stored order.
inline constexpr std::array<std::string_view, 8> kPatternLanes = {"gate", "chance", "pitch", "octave",
                                                                  "vel",  "dur",    "ratchet", "mod"};

/// CT: text with at most `max_chars` characters: cut to that many when longer.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

/// CT: "N.N KB": a byte count in kibibytes with exactly one decimal.
std::string kib_text(std::uint64_t bytes);

}  // namespace vesk::helvix
