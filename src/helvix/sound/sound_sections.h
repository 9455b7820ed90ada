#pragma once
// The sections a Sound's parameters fall into (a layer's filters, the LFOs, the racks, the effect
// units...), the index from a key to its section, and which sections a given Sound uses.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "helvix/fx/rack_slot.h"

namespace vesk::helvix {

/// What sort of section it is.
enum class SectionKind : std::uint8_t {
  LayerMixer = 0, SourceSlot = 1, Sub = 2, Noise = 3, Core = 4, Filter = 5, Amp = 6, Pattern = 7, Zone = 8,
  ModEnvelope = 9, Lfo = 10, Random = 11, Combiner = 12, Macros = 13, QuickControls = 14, XyPad = 15,
  Rack = 16, Unit = 17, Voice = 18, Tuning = 19, KeyScale = 20, Output = 21,
};

/// One section of the catalogue.
struct Section {
  std::string id;                     ///< "a.f1", "lfo.3", "fxm", "verb1"
  std::string name;                   ///< "Layer A Filter 1", "LFO 3"
  std::vector<std::string> prefixes;  ///< the key prefixes that belong to it
  SectionKind kind = SectionKind::LayerMixer;  ///< its kind
  std::uint8_t index = 0;             ///< slot, filter, modulator, rack or unit number; 0 when none
  char layer = 0;                     ///< 'a', 'b' or 0
};

/// Number of sections in the catalogue.
inline constexpr std::size_t kSectionCount = 81;

/// Any: the catalogue (built once on first use).
std::span<const Section> section_id_lists();
/// Any: true when the key equals the prefix or begins with it followed by '.'.
bool key_has_prefix(std::string_view key, std::string_view prefix) noexcept;
/// CT: the section a parameter key belongs to, or null.
const Section* find_key_section(std::string_view key);

/// Which sections one Sound uses.
struct SoundUsage {
  std::span<const double> values;            ///< one value per row of the global table
  std::set<std::string> used_sources;        ///< source keys the Sound's routes use
  std::array<std::int8_t, kRackUnits> unit_rack{};  ///< rack 0..3 a unit is placed in; -1 when not placed
};

/// CT: the usage of a Sound: its values (by global row) and its route objects.
SoundUsage sound_usage(std::span<const double> values, const nlohmann::json& routes);
/// Any: the value of a key's row, 0 when the key names no row.
double usage_value(const SoundUsage& usage, std::string_view key) noexcept;
/// Any: true when the layer's on switch is at least 0.5.
bool layer_on(const SoundUsage& usage, char layer) noexcept;
/// CT: whether a section is in use.
bool section_in_use(const SoundUsage& usage, const Section& section);
/// CT: whether an engine key belongs to the engine its source slot has selected.
bool key_engine_live(const SoundUsage& usage, std::string_view key);

}  // namespace vesk::helvix
