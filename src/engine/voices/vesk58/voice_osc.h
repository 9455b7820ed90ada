#pragma once
// One Vesk58 voice advanced by one sample: part LFO, filter and amp envelopes, oscillator 1 (seven
// waves with the twelve-saw SUPERSAW), oscillator 2 with its link (SYNC, RING, FM), noise and mixer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/voices/vesk58/settings.h"

namespace vesk::engine::vesk58 {

/// Envelope stages.
enum EnvStage : std::uint8_t { kIdle = 0, kAttack = 1, kDecaySustain = 2, kRelease = 3 };

inline constexpr int kSupersawCount = 12;
/// The SUPERSAW saws' detune and pan positions, outermost first.
inline constexpr std::array<double, kSupersawCount> kSupersawTable = {-1.0, -0.8, -0.6, -0.4, -0.2, -0.04,
                                                                      0.04, 0.2,  0.4,  0.6,  0.8,  1.0};

/// The running state of one voice's oscillators, envelopes and LFO.
struct VoiceOscState {
  double pitch = 60;         ///< semitones (MIDI note), glide applied
  double detune_cents = 0;   ///< part b's detune in DUAL mode
  double velocity = 1;       ///< 0..1 after the velocity curve
  double ext_amp = 0;        ///< replaces the amp envelope when has_ext_amp
  bool has_ext_amp = false;
  std::uint8_t gate = 0;     ///< the key is held
  double osc1_phase = 0;
  std::array<double, kSupersawCount> supersaw_phases{};
  double osc2_phase = 0, osc2_last = 0;
  double fenv_value = 0, aenv_value = 0;
  std::uint8_t fenv_stage = kIdle, aenv_stage = kIdle;
  double lfo_phase = 0;
  double sh_value = 0;
  std::uint32_t sh_state = 1;
  std::uint32_t noise_state = 1;
  // Cached oscillator increments: recomputed only when their exponent changes (same bits either way).
  double key1 = 0, key2 = 0, key_sr = 0, dt1 = 0, dt2 = 0;
  // Each saw's increment and its reciprocal, remade when oscillator 1's increment or the detune moves.
  double ss_dt = -1, ss_detune = -1;
  std::array<double, kSupersawCount> ss_inc{}, ss_inv{};
};

/// Values of one part's settings that stay the same for a whole block, computed once per block.
struct PartDerived {
  double fenv_att = 0, fenv_dec = 0, fenv_rel = 0;  ///< per-sample attack step, decay and release shares
  double aenv_att = 0, aenv_dec = 0, aenv_rel = 0;
  std::array<double, kSupersawCount> ss_ratio{};   ///< frequency ratio of each saw
  std::array<double, kSupersawCount> ss_left{}, ss_right{};  ///< pan weights of each saw, 1/12 included
  double pw = 0.5;
  double lfo_inc = 0;                ///< LFO phase step per sample
  double fine1 = 0, fine2 = 0;       ///< oscillator fine tunings in semitones
  double mix_norm = 1;     ///< 1 / max(mix sum, 1)
  bool lfo_used = false;   ///< the LFO's value reaches pitch, filter or amplitude
  double sr = 44100;
  /// The inputs the exponentials and quotients above were made from (NaN: not made yet), so that a
  /// part whose settings stay put reuses them (a voice's own settings are derived every grid step).
  struct Made {
    double sr = std::numeric_limits<double>::quiet_NaN();
    double fenv_d = sr, fenv_r = sr, aenv_d = sr, aenv_r = sr, ss_detune = sr;
    double fenv_a = sr, aenv_a = sr, ss_spread = sr, lfo_rate = sr, mix_sum = sr;
  } made;
};

/// One sample of a voice.
struct VoiceSampleOut {
  double left = 0, right = 0;  ///< mixer output
  double cutoff_offset = 0;    ///< octaves added to the part's cutoff
  double amplitude = 0;        ///< 0..1 before level and pan
  /// note + LFO pitch + detune, semitones: the pitch the Helvix part is handed, without the tuning
  /// offset, as its engines tune to concert pitch themselves (the part's own oscillators take the
  /// offset into their increments)
  double pitch = 0;
};

/// Any: the block constants of a part's settings at a sample rate.
PartDerived derive_part(const PartSettings& settings, double sr) noexcept;
/// Any: the same into `d`, remaking its exponentials only where their inputs moved (same values).
void derive_part_into(PartDerived& d, const PartSettings& settings, double sr) noexcept;
/// Any: xorshift32 step (shifts 13, 17, 5).
std::uint32_t xorshift32(std::uint32_t x) noexcept;
/// Any: a generator state mapped to -1..1.
inline double unit_noise(std::uint32_t u) noexcept { return 2.0 * u / 4294967295.0 - 1.0; }

/// RT: advances the voice by one sample and gives its mixer output and control values.
VoiceSampleOut vesk58_voice_sample(VoiceOscState& v, const PartSettings& s, const PartDerived& d) noexcept;

/// The most frames one call of vesk58_voice_frames gives (a run; the voice render keeps a run's rows in
/// the state's VoiceRunScratch, off the audio thread's stack).
inline constexpr std::size_t kFrameRun = 128;
/// RT: body(j) for j = 0, step, 2 step ... below n. A fixed count (with_run_length's) runs as the
/// compiler lays it out (unrolled whole); a variable one two passes of its loop at a time (its count and
/// test once for both), which the fixed one's would not take.
template <std::size_t Step = 1, class N, class Body>
[[gnu::always_inline]] inline void for_frames(N n, Body body) noexcept {
  if constexpr (std::is_same_v<N, std::size_t>) {
#pragma GCC unroll 2
    for (std::size_t j = 0; j < n; j += Step) body(j);
  } else {
    for (std::size_t j = 0; j < n; j += Step) body(j);
  }
}

/// A run of frames of a voice: mixer output, cutoff offset and amplitude per frame.
struct VoiceFrames {
  double left[kFrameRun], right[kFrameRun], cutoff_offset[kFrameRun], amplitude[kFrameRun];
  double first_pitch = 0;  ///< the pitch (vesk58_voice_sample's) of the run's first frame
  bool cutoff_held = false;  ///< every frame's cutoff offset is frame 0's (then only frame 0's is written)
};
/// RT: advances the voice by n (at most kFrameRun) samples, giving exactly the values of n calls of
/// vesk58_voice_sample (a cutoff offset that holds for the run only in frame 0); each step runs over the whole run where the settings let the oscillators run
/// apart (no SYNC, FM or noise). With ext_amp, frame j runs with the external amplitude ext_amp[j]
/// (has_ext_amp set), as if each value were set before its sample.
void vesk58_voice_frames(VoiceOscState& v, const PartSettings& s, const PartDerived& d, std::size_t n,
                         VoiceFrames& out, const double* ext_amp = nullptr) noexcept;

/// One voice's part of a group's run: its state, settings, block constants, frames and outside
/// amplitudes (or null).
struct VoiceFramesJob {
  VoiceOscState* v;
  const PartSettings* s;
  const PartDerived* d;
  VoiceFrames* f;
  const double* ext_amp;
};
/// The working rows of a group of up to four voices' runs (their increments, envelopes and terms per
/// frame): tens of kilobytes, so the render keeps one in the state's VoiceRunScratch rather than on the
/// audio thread's stack, whose size the host chooses. Opaque: only vesk58_voice_frames_group reads it.
struct alignas(64) VoiceFramesWork {
  static constexpr std::size_t kBytes = 4 * 9344;
  unsigned char bytes[kBytes];
};
/// RT: vesk58_voice_frames of each of `count` voices (the same values for each). Of every four, voices
/// whose oscillators run as saws (oscillator 1's saw or the SUPERSAW's phase, oscillator 2's saw)
/// without the LFO's value step those chains side by side, one voice a lane. `work` holds the rows.
void vesk58_voice_frames_group(const VoiceFramesJob* jobs, std::size_t count, std::size_t n,
                               VoiceFramesWork& work) noexcept;

}  // namespace vesk::engine::vesk58
