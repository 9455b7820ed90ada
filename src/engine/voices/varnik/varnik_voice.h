#pragma once
// The Varnik's voice on a generic voice record: twenty-four harmonic partials whose levels and starting
// phases the player draws, shaped by a spectral tilt, an odd/even balance, the key pressure and the
// record's envelope. The amplitudes, the gain and the silence decision are made once a block.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/controls/control_spec.h"
#include "engine/generic/voice_record.h"

namespace vesk::engine {

struct IrInstance;

inline constexpr std::size_t kVarnikPartials = 24;

/// The Varnik's controls, resolved in the design's table.
struct VarnikKeys {
  std::array<ControlIndex, kVarnikPartials> level, phase;  ///< "partial_1".."partial_24", "phase_1".."phase_24"
  ControlIndex sustain, release, detune, tilt, odd_even, pressure_sens, pressure_in, velocity_sens, out_volume;
  bool has_oscillator = true;  ///< the design has an oscillator stage
};

/// The partials' state of one generic voice record.
struct VarnikPartialState final : VoiceModelState {
  std::array<double, kVarnikPartials> phase{};  ///< cycles, 0..1
  double peak = 0.0;                            ///< the largest output of the last block, at most 1

  /// RT: a new note: every phase at 0.
  void start(double note, double rate) noexcept override;
};

/// The partials' levels (0..1) and starting phases (cycles, 0..1).
struct VarnikPartials {
  std::array<double, kVarnikPartials> level{}, phase{};
};

inline constexpr std::string_view kVarnikVolumeSilence = "the volume is at its least, so the instrument is silent";
inline constexpr std::string_view kVarnikPartialSilence =
    "every partial is at nothing, so the voice has nothing to sum and is silent";

/// CT: the keys in the instance's table.
VarnikKeys varnik_keys(const IrInstance& instance);
/// RT: the partials under these values.
VarnikPartials varnik_partials(const VarnikKeys& keys, const double* values) noexcept;
/// CT: why the voice is silent (a missing oscillator stage, the least volume, every partial at
/// nothing), or none.
std::optional<std::string> varnik_silence_note(const IrInstance& instance, const VarnikKeys& keys, const double* values);
/// RT: renders the voice into `out` and advances it; a record without partial state renders silence.
void varnik_render_voice(const VarnikKeys& keys, const double* values, VoiceRecord& voice, std::span<float> out) noexcept;

}  // namespace vesk::engine
