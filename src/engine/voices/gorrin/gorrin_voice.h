#pragma once
// The Gorrin's voice: one oscillator (a ramp and a pulse on one phase), a sub-oscillator with three
// modes, noise, a one-pole high-pass ahead of a resonant four-pole low-pass, one envelope, an LFO that
// also clocks the arpeggiator and the sequencer, and a gate-or-envelope amplifier. Here are the laws
// the Gorrin model uses at a note (its pitch and envelope) and the per-block render, which can stop
// at the LFO's events so the model clocks its players from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/generic/envelope.h"
#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/gorrin/gorrin_control_surface.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Gorrin's own state of its voice record.
struct GorrinVoiceState final : VoiceModelState {
  GorrinControlSurface surface{};  ///< octave offsets: four range stops, then three transpose positions
  double osc_phase = 0.0;
  std::uint64_t sub_cycles = 4;    ///< oscillator cycles counted for the sub-oscillator
  double lfo_phase = 0.0;
  double sample_hold = 0.0;
  double smoothed_gate = 0.0;
  double peak = 0.0;               ///< the largest output magnitude of the last block
  std::uint32_t sample_hold_state = 0x1f2e3d4cu;

  void start(double note, double rate) noexcept override;
};

/// The Gorrin's keys, resolved when the engine is built.
struct GorrinKeys {
  ControlIndex sustain, release, tuning, bend, bend_pitch_depth, vco_range, transpose, reference_pitch, saw_level,
      pulse_level, sub_level, noise_level, sub_mode, pulse_width, pw_source, lfo_rate, lfo_wave, lfo_pitch, lfo_cutoff,
      env_trigger, vca_mode, hpf_cut, vcf_cut, filter_key, volume, attack, decay;
  ShapedKey resonance, env_mod;
  std::optional<ControlBounds> vcf_cut_bounds;  ///< the cutoff control's range, when the table has it
  std::optional<std::string> absence;            ///< the oscillator-absence note
};

/// CT: the keys of an instance.
GorrinKeys gorrin_keys(const IrInstance& instance);

/// RT: the low-pass cutoff in Hz: `vcf_cut`, worn along its own logarithmic range when the ageing
/// holds a trim for it (and the range is positive and not empty).
double gorrin_cutoff_hz(const GorrinKeys& keys, const VoiceAgeing& ageing, const double* values) noexcept;

/// The two sentences of a silent Gorrin.
inline constexpr std::string_view kGorrinSourcesSilence =
    "the saw, the pulse, the sub-oscillator and the noise are all at nothing in the source mixer, so the voice is "
    "silent";
inline constexpr std::string_view kGorrinVolumeSilence = "the output volume is at nothing, so the voice is silent";

/// RT: why the voice is silent under these values, or nothing.
std::optional<std::string_view> gorrin_silence_note(const GorrinKeys& keys, const double* values) noexcept;

/// RT: the envelope of a new note, in its attack: `attack`, `decay` (scaled by the ageing's decay
/// scale), `sustain` and `release` at this rate.
Envelope gorrin_read_adsr(const GorrinKeys& keys, const double* values, double decay_scale, double rate) noexcept;

/// RT: the frequency of a key: reference × 2^(range + transpose + (key − 69) / 12), tuned and bent.
double gorrin_pitch(const GorrinKeys& keys, const GorrinControlSurface& surface, const double* values,
                    double key) noexcept;

/// Any: the pulse width by its source (0 the LFO wave, 1 by hand, 2 the envelope): a width above 0.5
/// folds back below it, then it is held to 0.02..0.5.
double gorrin_pulse_width(double width, std::uint64_t source, double wave, double envelope) noexcept;
/// Any: the sub-oscillator's level in oscillator cycle c: mode 0 a square an octave down, 1 two
/// octaves down, 2 a pulse two octaves down (+1 one cycle in four, −1/3 the others).
double gorrin_sub_level(std::uint64_t mode, std::uint64_t cycle) noexcept;

/// The LFO's event at a sample: the end of a cycle, its middle, or none.
enum class GorrinEvent : std::uint8_t { CycleEnd = 0, Middle = 1, None = 2 };

/// What a render gave: the samples written and the event it stopped on (None without a stop).
struct GorrinBlock {
  std::size_t samples = 0;
  GorrinEvent event = GorrinEvent::None;
};

/// RT: renders up to out.size() samples of the voice; with `event_stop` the block ends on the first
/// sample at which the LFO ends a cycle or passes its middle. A record without a Gorrin state
/// renders zeros.
GorrinBlock gorrin_voice_render(const GorrinKeys& keys, const double* values, const VoiceAgeing& ageing,
                                VoiceRecord& voice, std::span<float> out, bool event_stop) noexcept;

}  // namespace vesk::engine
