#pragma once
// The 55 modulation sources, what a control looks like as a destination, who owns a destination
// key, and the seeded random streams every generator and voice derives its randomness from.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/splitmix.h"
#include "helvix/params/param_source.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {

/// A modulation source id, 0..54, in the order of mod_source_keys().
using ModSourceId = std::uint8_t;

/// "No source" in a u8 source field.
inline constexpr std::uint8_t kNoSource = 0xff;

/// Source ids the evaluator treats specially.
namespace src {
inline constexpr ModSourceId kAmpEnvA = 0;
inline constexpr ModSourceId kEnv1 = 2;
inline constexpr ModSourceId kLfo1 = 6;
inline constexpr ModSourceId kRnd1 = 14;
inline constexpr ModSourceId kCmb1 = 18;
inline constexpr ModSourceId kPatA = 22;
inline constexpr ModSourceId kPatB = 23;
inline constexpr ModSourceId kMacro1 = 24;
inline constexpr ModSourceId kXyX = 32;
inline constexpr ModSourceId kXyY = 33;
inline constexpr ModSourceId kVelocity = 34;
inline constexpr ModSourceId kReleaseVelocity = 35;
inline constexpr ModSourceId kKey = 36;
inline constexpr ModSourceId kPitchBend = 38;
inline constexpr ModSourceId kPolyPressure = 40;
inline constexpr ModSourceId kMpePitch = 41;
inline constexpr ModSourceId kVoiceIndex = 51;
inline constexpr ModSourceId kAlternate = 52;
inline constexpr ModSourceId kUnisonIndex = 53;
inline constexpr ModSourceId kNoteRandom = 54;
}  // namespace src

// The key table itself (mod_source_keys, mod_source_id) lives with the Sound's names.
/// Any: the fixed scope of a source: true for voice scope (LFOs and combiners default to Sound
/// scope here; the evaluator decides them anew every block).
bool mod_source_fixed_per_voice(ModSourceId id) noexcept;
/// Any: the fixed polarity of a source: true when bipolar (random generators are bipolar here).
bool mod_source_fixed_bipolar(ModSourceId id) noexcept;

/// A control seen as a possible destination: what every plan destination of a control starts from.
struct ControlDestination {
  double span = 0.0;            ///< range width in octaves for log tapers, else 0
  float min = 0.0f;             ///< lower end
  float max = 0.0f;             ///< upper end
  std::uint8_t owner_kind = 1;  ///< 0 layer control, 1 other, 2 modulator setting, 3 route amount
  std::uint8_t owner = 0;       ///< owning source id (kind 2) or slot - 1 (kind 3)
  std::uint8_t taper = 0;       ///< taper byte
  std::uint8_t stepped = 0;     ///< 1 for choices and toggles
  std::uint8_t ramp = 0;        ///< 1 when the row carries RAMP
};

/// Any: the destination description of control i of a source.
ControlDestination control_destination(const ParamSource& controls, std::uint16_t i) noexcept;

/// Any: (owner_kind, owner) of a destination key.
std::pair<std::uint8_t, std::uint8_t> dest_key_owner(std::string_view key) noexcept;
/// Any: log2(max / min) in f64 for taper 1 or 3 with 0 < min < max, else 0.
double range_octaves(std::uint8_t taper, float min, float max) noexcept;
/// Any: a number inside a key: decimal digits, no leading zero unless "0", fits 64 bits.
std::optional<std::uint64_t> parse_decimal_index(std::string_view text) noexcept;

/// The roots of a seed's random streams.
struct ModStreams {
  std::uint64_t seed_hash = 0;  ///< S = splitmix64(seed ^ G)
  std::uint64_t base = 0;       ///< T = splitmix64(S ^ stream salt)
};
/// Any: S and T of a seed.
ModStreams mod_streams(std::uint32_t seed) noexcept;
/// Any: stream k (0..3 random generators, 4..11 LFOs) for a voice index.
std::uint64_t mod_stream(const ModStreams& streams, std::uint32_t voice_index, std::uint32_t k) noexcept;
/// Any: the note-random value of a note serial, 0 <= v < 1.
float mod_note_random(const ModStreams& streams, std::uint32_t serial) noexcept;

}  // namespace vesk::helvix
