#pragma once
// Root notes and velocity layers of sample files: note names and numbers in file names (C3 is 60),
// velocity layers ("v3") and dynamics ("mf"), SFZ key values (C4 is 60), the key ranges that split
// the keyboard between roots, and a pitch detector for samples whose names say nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::helvix {

/// Velocity tag kinds of a file name.
enum class VelocityKind : std::uint8_t { Layer = 0, Dynamic = 1, None = 2 };

/// What a file name says about its sample.
struct FileNameTags {
  bool found = false;                       ///< a note was found
  std::uint8_t note = 0;                    ///< 0..127 (0 when none)
  VelocityKind kind = VelocityKind::None;   ///< velocity tag kind
  std::uint8_t value = 0;                   ///< layer 1..16 or dynamic index 0..7 (ppp..fff)
  /// Any: the packed form: bit 0 found, bits 8..15 note, 16..23 kind, 24..31 value.
  std::uint32_t packed() const noexcept {
    return (found ? 1U : 0U) | std::uint32_t{note} << 8 | std::uint32_t{static_cast<std::uint8_t>(kind)} << 16 |
           std::uint32_t{value} << 24;
  }
};

/// The pitch detector's answer.
struct PitchEstimate {
  bool found = false;    ///< a fundamental was found
  double lag = 0.0;      ///< period in samples
  double f0 = 0.0;       ///< Hz
  double clarity = 0.0;  ///< 0..1
};

/// Any: a note name token (2..5 bytes: letter, accidental, octave digit with optional "-") with
/// the octave base (2 for file names, 1 for SFZ); none outside 0..127.
std::optional<std::uint8_t> parse_note_name(std::string_view token, std::uint32_t base) noexcept;
/// CT: the note and velocity tag a file name (without folder and extension) carries.
FileNameTags parse_file_name_tags(std::string_view name);
/// CT: an SFZ key value: a MIDI number 0..127 or a note name (C4 = 60).
std::optional<std::uint8_t> parse_sfz_key(std::string_view value);
/// CT: a key range per root (roots in ascending order): the keyboard split between the distinct
/// rounded roots without gaps.
std::vector<std::pair<std::uint8_t, std::uint8_t>> spread_key_ranges(std::span<const float> roots);
/// CT: the fundamental of mono samples by normalised autocorrelation of the loudest window.
PitchEstimate detect_pitch(std::span<const float> samples, float rate);
/// CT: the MIDI note of a frequency, 69 + 12 ln(f / 440) / ln 2 through the material logarithm;
/// none outside 0..127.
std::optional<float> note_of_frequency(double f0) noexcept;

}  // namespace vesk::helvix
