#pragma once
// The Ulvet's controls and its voice: two wave oscillators reading one of eight tables of 64 waves
// (the second detuned against the first), a sine sub-oscillator an octave down, noise, a resonant
// ladder low-pass with drive and a 12 or 24 dB slope, three envelopes (amplifier, filter, wave
// position) and a delayed LFO with four shapes. The cutoff moves in the steps of the instrument's
// stated converter resolution; the polyphony is its stated voice count.

#include <array>
#include <cstdint>
#include <span>

#include "engine/controls/control_spec.h"
#include "engine/generic/envelope.h"
#include "engine/voices/shared/keyboard_reads.h"
#include "engine/voices/ulvet/ulvet_wave_bank.h"

namespace vesk::engine {

struct IrInstance;

/// The Ulvet's controls as one voice call reads them.
struct UlvetParams {
  Adsr amp, filter, wave_env;
  double wave = 0.0;              ///< position in the table, 0..63
  std::uint64_t table = 0;        ///< 0..7
  double detune = 0.0, tune = 0.0;  ///< cents
  double osc_level = 0.0, sub_level = 0.0, noise_level = 0.0;
  double wave_env_depth = 0.0;    ///< −1..1: 63 waves at ±1
  double wave_lfo = 0.0;          ///< 0..1: 31 waves either way at 1
  double cutoff = 0.0;            ///< Hz
  double resonance = 0.0;
  double filter_env = 0.0;        ///< −1..1: 5 octaves at ±1
  double key_follow = 0.0;
  double vel_cutoff = 0.0;
  double drive = 0.0;
  double res_env = 0.0;
  double lfo_rate = 0.0, lfo_depth = 0.0, lfo_delay = 0.0;
  std::uint64_t lfo_shape = 0;    ///< 0 triangle, 1 square, 2 rising saw, 3 sample and hold
  double bend = 0.0, bend_range = 0.0, mod_wheel = 0.0;
  double volume = 0.0;            ///< dB
  double reference_pitch = 440.0;
  std::uint64_t voice_count = 8;  ///< the stated voice count, 1..16
  double converter_levels = 4096.0;
  bool mono = false, legato = false, hold = false, four_pole = false, env_inverted = false;
};

/// The Ulvet's keys and stated facts, resolved when the engine is built.
struct UlvetKeys {
  ControlIndex voice_mode, legato, hold, wave, table, detune, tune, osc_level, sub_level, noise_level, wave_env,
      wave_lfo, cutoff, resonance, filter_env, key_follow, vel_cutoff, drive, slope, env_invert, res_env, lfo_rate,
      lfo_depth, lfo_delay, lfo_shape, bend, bend_range, mod_wheel, volume, reference_pitch;
  AdsrKeys amp, filter, wave_adsr;
  double stated_voices = 8.0;
  double stated_bits = 12.0;
};

/// CT: the keys and facts of an instance.
UlvetKeys ulvet_keys(const IrInstance& instance);
/// RT: the controls under these values.
UlvetParams ulvet_read_controls(const UlvetKeys& keys, const double* values) noexcept;

/// One wave oscillator of a voice and the cycle it reads.
struct UlvetOscillator {
  bool has_cycle = false;
  std::uint64_t table = 0;
  double position = 0.0;
  std::uint64_t harmonics = 0;
  double phase = 0.0;
  UlvetCycle cycle{};
};

/// One voice.
struct UlvetVoiceState {
  std::array<UlvetOscillator, 2> oscillators;
  Envelope amp, filter, wave;
  double note = 0.0, velocity = 0.0, sample_rate = 44100.0;
  std::uint64_t counter = 0;  ///< samples since the note
  double sub_phase = 0.0, lfo_phase = 0.0, sample_hold = 0.0;
  double ladder[4] = {0.0, 0.0, 0.0, 0.0};
  double g = 0.0;             ///< the ladder's coefficient
  double f1 = 0.0, f2 = 0.0;  ///< the oscillators' frequencies at the latest pitch update
  double amp_level = 0.0;
  std::uint32_t noise = 0;
  bool held = false;
};

/// Any: the pitch bend in cents: nothing within 0.06 of the centre, then the rest of the travel
/// stretched to the whole range.
double ulvet_bend_cents(double bend, double range) noexcept;
/// Any: a cutoff (already held to 20 Hz..top) moved to the converter's nearest step on the
/// logarithmic scale from 20 Hz to 20 kHz, at most `top`.
double ulvet_cutoff_step(double cutoff, double levels, double top) noexcept;
/// Any: the harmonics an oscillator's cycle holds at a frequency: floor(top / max(f, 1)), 1..32.
std::uint64_t ulvet_harmonic_count(double frequency, double top) noexcept;
/// Any: the LFO's delayed start at sample k: nothing until the delay has passed, then a 50 ms fade-in
/// (1 at once without a delay).
double ulvet_lfo_fade(std::uint64_t k, double rate, double delay) noexcept;

/// RT: a new voice: the three envelopes from the params in their attack, the noise seeded from the
/// serial and the note, its first sample-and-hold value drawn.
UlvetVoiceState ulvet_voice_init(const UlvetParams& params, double note, double rate, double velocity,
                                 std::uint64_t serial) noexcept;

/// RT: adds out.size() samples of the voice into `out` and moves it on.
void ulvet_render_voice(UlvetVoiceState& voice, const UlvetParams& params, std::span<float> out) noexcept;

}  // namespace vesk::engine
