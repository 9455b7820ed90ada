#pragma once
// The modular patch voice: a patch of modules built from the design-modules document (keyboards,
// oscillators, filters, amplifiers, envelopes, LFOs, sequencers and outputs) joined by the patch
// cords, rendered sample by sample in document order (a cord into an earlier module carries the
// previous sample). The patch's shape is resolved once per design (ModularLayout); a voice is a
// fixed-size record, so notes take and drop voices without allocating.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/design/design_modules.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/envelope.h"

namespace vesk::engine {

inline constexpr std::size_t kMaxModules = 32;
inline constexpr std::size_t kModuleInputs = 4;   ///< audio, pitch CV, gate, modulation
inline constexpr std::size_t kModuleParams = 8;
inline constexpr std::size_t kSequencerSteps = 8;

/// What a module does, from its type text.
enum class ModuleKind : std::uint8_t { Keyboard, Oscillator, Filter, Amplifier, Envelope, Lfo, Sequencer, Output, Other };

/// A module's resolved shape: kind, parameter indices and where its inputs come from.
struct ModuleLayout {
  ModuleKind kind = ModuleKind::Other;
  std::array<ControlIndex, kModuleParams> params{};  ///< by parameter slot (kind-specific)
  std::array<bool, kModuleParams> has_param{};
  std::array<ControlIndex, kSequencerSteps> steps{};
  std::uint8_t step_count = 0;
  std::array<std::int16_t, kModuleInputs> input{};   ///< signal index (module × 2 + port), or -1
};

/// The design's patch shape, resolved once on the control side.
struct ModularLayout {
  std::array<ModuleLayout, kMaxModules> modules{};
  std::size_t count = 0;
  std::vector<std::pair<std::string, std::string>> cords;  ///< the cords in use (document, then state)
};

/// One module's running state.
struct ModuleState {
  double phase = 0.0;
  Envelope envelope;
  FourPoleFilter filter;
  bool gate_was_on = false;
  std::optional<std::uint64_t> step;
  double out[2] = {0.0, 0.0};
};

/// One voice of the patch.
struct ModularVoice {
  double note = 60.0;
  bool gate = false;
  bool free_running = false;
  double sample_rate = 44100.0;
  std::span<const std::string> cord_problems;  ///< the cords the layout could not join (the engine keeps them)
  bool prepared = false;
  std::uint64_t prepared_changes = 0;
  double beat_position = 0.0;
  double beats_per_sample = 0.0;
  bool clock_running = false;
  double key_value = 0.0;   ///< the keyboard's pitch CV now
  double key_target = 0.0;  ///< the note's pitch CV, (note − 60) / 12; the keyboard glides to it in ~10 ms
  bool has_keyboard = false;
  double level = 0.0;      ///< loudness of the last block (peak), for dropping finished voices
  std::array<ModuleState, kMaxModules> modules{};
};

/// CT: resolves the patch: module kinds, their controls against the table, the cords (the document's
/// and the state's, as (from, to) jack keys). Cords that cannot be joined get a text in `problems`.
ModularLayout modular_layout(const DesignModules& design, const ControlTable& table,
                             std::span<const std::pair<std::string, std::string>> state_cords,
                             std::vector<std::string>* problems);

/// RT: a voice for a note at a rate, its gate on (played) or off (free-running).
void modular_voice_start(ModularVoice& voice, const ModularLayout& layout, double note, double rate, bool gate) noexcept;
/// RT: renders a block of the voice's patch into `out` with the control values by dense index.
void modular_render(ModularVoice& voice, const ModularLayout& layout, const double* values, std::span<float> out) noexcept;
/// RT: the keyboard's value, when the patch has a keyboard.
std::optional<double> modular_key_value(const ModularVoice& voice) noexcept;
/// RT: sets the keyboard's value, when the patch has a keyboard.
void modular_set_key_value(ModularVoice& voice, double value) noexcept;
/// RT: drops released voices whose last block was silent (level ≤ 0.0001); never the free-running one.
void modular_retain_voices(std::vector<ModularVoice>& voices) noexcept;
/// Any: the kind a module's type text names.
ModuleKind module_kind_of(std::string_view type) noexcept;

}  // namespace vesk::engine
