#pragma once
// The reader of SFZ instrument text: the regions with their sample paths and the few opcodes a
// zone set uses (keys, velocities, root, loop, tune, volume), with the control, global, master
// and group scopes merged in. Everything else the format says is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::helvix {

/// One region of an SFZ file.
struct SfzRegion {
  std::string sample;                      ///< default_path + sample, backslashes as slashes; never empty
  std::optional<std::string> loop_mode;    ///< as written
  std::optional<std::uint32_t> loop_start; ///< frame in the sample file
  std::optional<std::uint32_t> loop_end;   ///< frame in the sample file, inclusive
  float tune = 0.0f;                       ///< cents
  float volume = 0.0f;                     ///< dB
  std::optional<std::uint8_t> pitch_keycenter;  ///< root key
  std::uint8_t lokey = 0, hikey = 127;     ///< keys
  std::uint8_t lovel = 0, hivel = 127;     ///< velocities
};

/// CT: the regions of an SFZ text, in the order they are finished; never fails.
std::vector<SfzRegion> parse_sfz(std::string_view text);
/// CT: an SFZ number (decimal floating-point text, inf and nan in any case) after trimming.
std::optional<float> parse_sfz_number(std::string_view text) noexcept;

}  // namespace vesk::helvix
