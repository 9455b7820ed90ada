#pragma once
// A Sound after it has been read and checked: every member typed, every value usable without
// asking again, and everything that could not be taken kept in the set-aside bag so that writing
// the state back loses nothing. Parameter values are stored by row index of the source the Sound
// was read against.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/route_record.h"
#include "helvix/sound/sound_checks.h"

namespace vesk::helvix {

/// The seed of a new Sound.
inline constexpr std::uint32_t kInitSeed = 527113;

/// One Material of a Sound.
struct MaterialRef {
  std::string id;    ///< 1..64 bytes, unique within the Sound
  std::string kind;  ///< "recording", "zoneset" or "table"
  std::string hash;  ///< content hash text beginning "sha256:"
  std::string name;  ///< display name, may be empty
  std::string path;  ///< where the file came from; a hint only, never opened from here

  bool operator==(const MaterialRef&) const = default;
};

/// The checked in-memory form of a Sound.
struct SoundState {
  std::string name;                              ///< at most 64 characters
  std::vector<double> params;                    ///< one value per row of the source
  std::uint32_t seed = kInitSeed;                ///< 0..999999
  std::vector<Route> routes;                     ///< checked, ascending slot order
  std::map<std::string, nlohmann::json> curves;  ///< drawn curves, envelopes, spectra by name
  std::map<std::string, nlohmann::json> steps;   ///< Patterns by owner ("a.pat", "b.pat")
  std::vector<MaterialRef> materials;            ///< ids unique, in document order
  std::map<std::string, std::string> assign;     ///< Material target to Material id
  std::vector<nlohmann::json> variations;        ///< at most 8, ascending n
  std::array<std::uint8_t, 4> corners{};         ///< Variation on each XY corner, 0 = empty
  std::map<std::string, std::string> macros;     ///< display names of the nameable controls
  std::optional<nlohmann::json> tuning;          ///< the tuning, absent when none
  std::optional<ScaleFlags> scale;               ///< the custom scale, absent when none
  std::map<std::string, std::uint32_t> alg;      ///< algorithm family to version
  nlohmann::json meta;                           ///< repaired details (an object), or null
  nlohmann::json unknown = nlohmann::json::object();  ///< the set-aside bag

  bool operator==(const SoundState& other) const;
};

/// The form in which the edit commands hold a Sound.
struct SoundRecord {
  std::string name;                              ///< the Sound's name
  std::map<std::string, double> params;          ///< parameter key to value
  std::map<std::string, nlohmann::json> ext;     ///< every other top-level key

  bool operator==(const SoundRecord&) const = default;
};

/// Any: a and b have the same bits (a NaN's payload and the sign of zero count, as a round trip keeps
/// them).
bool same_bits(double a, double b) noexcept;

/// Any: the Material's content id when its hash is "sha256:" and 64 lower-case hex digits, else
/// nothing. Only such a hash may key a cache or a file lookup; any other text is kept for the
/// round trip and never used to find anything.
std::optional<std::string_view> material_hash_key(const MaterialRef& material) noexcept;

/// CT: the Init Sound of a source: name "Init", defaults, seed 527113, everything else empty.
SoundState init_sound(const ParamSource& source);
/// Any: true for the fourteen state member keys (besides name and params).
bool is_sound_key(std::string_view key) noexcept;
/// Any: the members an A/B switch replaces: the same fourteen keys.
bool is_switched_member(std::string_view key) noexcept;
/// Any: true for every top-level key the Sound format knows.
bool is_known_document_key(std::string_view key) noexcept;
/// Any: a key of a route object other than the route keys.
bool is_route_extra_key(std::string_view key) noexcept;
/// Any: a key of a Material object other than the Material keys.
bool is_material_extra_key(std::string_view key) noexcept;
/// CT: clears a record for an A/B switch: the switched members and every parameter that is not
/// an instance setting.
void strip_switched_members(SoundRecord& record, const ParamSource& controls);

}  // namespace vesk::helvix
