#pragma once
// What the sample engines play: a material turned into recordings, key/velocity zones, slice
// markers and a root note; and the zone (or slice) a note and velocity pick.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "helvix/material/material.h"

namespace vesk::helvix {

/// What a voice plays: a range of a recording and its tuning.
struct ZonePlayback {
  std::uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;  ///< frames
  float root = 60.0f;                                             ///< note number
  float tune = 0.0f;                                              ///< cents
  float volume = 0.0f;                                            ///< dB
  std::uint16_t recording = 0;                                    ///< index into recordings
};

/// One zone as the engines read it.
struct EngineZone : ZonePlayback {
  std::uint8_t lokey = 0, hikey = 127, lovel = 0, hivel = 127;  ///< ranges
};

/// The engines' view of a material.
struct SampleSource {
  std::vector<std::shared_ptr<const Recording>> recordings;  ///< shared recordings
  std::vector<EngineZone> zones;                             ///< zones of a zone set
  std::vector<std::uint32_t> slices;                         ///< slice markers
  float root = 60.0f;                                        ///< root note
};

/// The zone a note picks.
struct ZonePick : ZonePlayback {
  bool found = true;  ///< false: no zone covers the note
};

/// CT: the source of a material (none gives an empty source with root 60). Allocates.
SampleSource sample_source_new(const MaterialHandle& material);
/// RT: the zone for a key and velocity; an empty range (start = end) when none matches.
ZonePick zone_pick(const SampleSource& source, std::uint8_t key, std::uint8_t velocity) noexcept;
/// CT: a root note named in a file name ("Piano_C4.wav" gives 72), or none.
std::optional<float> root_from_file_name(std::string_view name);
/// Any: 69 + 12 log2(f / 440); 60 for f not above 0.
double frequency_to_note(double f) noexcept;
/// CT: markers below limit, sorted, without duplicates, at most 64.
std::vector<std::uint32_t> slice_markers(std::vector<std::uint32_t> markers, std::uint32_t limit);

}  // namespace vesk::helvix
