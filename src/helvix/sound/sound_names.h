#pragma once
// The short keys a Sound refers to things by (drawn curve names, drawn point keys, modulation
// source keys, Material targets, section prefixes), the parsers that recognise them and the
// English names that messages and journal texts use for them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::helvix {

struct CommandError;

/// Number of modulation sources.
inline constexpr std::size_t kModSourceCount = 55;

/// Any: the 55 modulation source keys in source-id order.
std::span<const std::string_view, kModSourceCount> mod_source_keys() noexcept;

/// Drawn curve kinds (the name of an entry of a Sound's curves decides its kind).
namespace drawn_kind {
inline constexpr std::uint8_t kLfo = 0;        ///< "lfo.N": an LFO shape
inline constexpr std::uint8_t kEnvelope = 1;   ///< "env.N", "a.aenv", "b.aenv"
inline constexpr std::uint8_t kRoute = 2;      ///< "mod.N": a route's drawn curve
inline constexpr std::uint8_t kShape = 3;      ///< "a.s1.sh1": a source shape
inline constexpr std::uint8_t kMask = 4;       ///< "a.smp1": a sample mask
inline constexpr std::uint8_t kVelocity = 5;   ///< "a.amp.vel": a velocity curve
inline constexpr std::uint8_t kFilter = 6;     ///< "a.f1": a filter curve
inline constexpr std::uint8_t kSpectrum = 7;   ///< "a.hm1": a harmonic spectrum
inline constexpr std::uint8_t kCombiner = 8;   ///< "cmb.N": a combiner curve
inline constexpr std::uint8_t kNone = 255;     ///< not a drawn curve
}  // namespace drawn_kind

/// Any: the value of an index text (digits only, no leading zero, 1..maximum), or nothing.
std::optional<std::uint32_t> parse_key_index(std::string_view text, std::uint32_t maximum) noexcept;
/// Any: the drawn curve kind of a name; 255 when it names none.
std::uint8_t parse_drawn_key(std::string_view key) noexcept;

/// One coordinate of one point or stage of a drawn curve that a route may aim at.
struct DrawnPoint {
  std::string curve;        ///< the curve's name ("lfo.3")
  std::uint32_t number = 0; ///< point 1..64 or stage 1..32
  bool point = true;        ///< a point of an LFO shape (true) or an envelope stage (false)
  char letter = 'x';        ///< 'x'/'y' for points, 't'/'l' for stages
};
/// CT: the parts of a drawn point key ("lfo.3.pt2y", "env.1.st4t"), or nothing.
std::optional<DrawnPoint> resolve_control(std::string_view key);

/// A place that can play a Material.
struct SourceTarget {
  std::uint8_t kind = 255;   ///< 0 source slot, 1 harmonic spectrum B, 2 noise, 3 convolver, 255 none
  std::uint8_t layer = 0;    ///< 0 for a, 1 for b (0 for convolvers)
  std::uint8_t index = 0;    ///< slot, engine or convolver number; 0 for noise
};
/// Any: the Material target a key names (kind 255 when none).
SourceTarget parse_source_target(std::string_view key) noexcept;

/// Any: true for one of the 55 source keys (exact bytes).
bool is_mod_source(std::string_view key) noexcept;
/// Any: the source id of a key, or nothing.
std::optional<std::uint8_t> mod_source_id(std::string_view key) noexcept;
/// Any: true for "mac.m1".."mac.m8", "xy.x" and "xy.y".
bool is_named_control(std::string_view key) noexcept;
/// CT: the display name of a source key ("LFO 3"); any other key unchanged.
std::string mod_source_name(std::string_view key);
/// CT: the name of a drawn curve or of a source that owns drawn or named data.
std::string source_display_name(std::string_view key);
/// CT: the name of a control or drawn point; `layered` names layer A controls "Layer A ..." too.
std::string control_display_name(std::string_view key, bool layered);
/// CT: the name of a section given by its key prefix ("a.f1": "Layer A Filter 1").
std::string section_display_name(std::string_view prefix);
/// CT: the refusal of removing a Tip a control does not have: "{name} has no Tip", kind "not-found".
CommandError tip_not_found_error(std::string_view key, bool layered);
/// CT: a route amount written in the units of its destination ("+4.98 oct").
std::string sound_unit_text(std::string_view destination, double amount);
/// CT: sign, |v| rounded to `decimals` and the unit, with nothing between ("-12 ct").
std::string amount_text(double v, int decimals, std::string_view unit);

}  // namespace vesk::helvix
