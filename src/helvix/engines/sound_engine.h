#pragma once
// The operation table every sound engine offers a source slot: one engine renders the eight
// unison voices of one played note, one voice per process call, at most 16 samples at a time.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/splitmix.h"
#include "helvix/engines/engine_params.h"
#include "helvix/engines/engine_types.h"

namespace vesk::helvix {

/// A sound engine: eight voice states behind six operations. Built on the control side; every
/// operation but the destructor runs on the audio thread and allocates nothing.
class SoundEngine {
 public:
  virtual ~SoundEngine() = default;
  /// RT: the engine's kind.
  virtual std::uint8_t kind() const noexcept = 0;
  /// RT: the tag word the engine was built with.
  virtual std::uint32_t tail_word() const noexcept = 0;
  /// RT: prepares voice v (above 7 uses 7) for a new note.
  virtual void reset_voice(std::uint32_t v, const NoteStart& note) noexcept = 0;
  /// RT: note-off for voice v.
  virtual void release_voice(std::uint32_t v) noexcept = 0;
  /// RT: every voice as the engine was built (no note started), keeping its material and tables: a
  /// voice that reuses a built engine starts as on a new one.
  virtual void renew() noexcept = 0;
  /// RT: renders n (<= 16) samples of voice v into out, which the caller cleared.
  virtual void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch,
                       CrossSource cross, float* out, std::size_t n) noexcept = 0;
  /// RT: process, for a caller built for the wide kernels while they are in use: an engine with a
  /// build of its own for them goes straight to it, without asking again which build is in use.
  virtual void process_wide(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch,
                            CrossSource cross, float* out, std::size_t n) noexcept {
    process(v, settings, pitch, cross, out, n);
  }
  /// RT: load figure of one voice.
  virtual float cost(const EngineParams& settings, std::uint8_t quality) const noexcept = 0;
};

/// RT: v limited to 7.
inline std::uint32_t engine_voice_index(std::uint32_t v) noexcept { return v > 7 ? 7 : v; }

/// A uniform value in [0, 1) from the top 24 bits of a mixed word.
inline float splitmix_unit(std::uint64_t mixed) noexcept {
  return static_cast<float>(mixed >> 40) / 16777216.0f;
}

/// Frequency in Hz of sample i of a chunk: a4 x 2^(pitch / 12); mode 1 reads the per-sample
/// pitch, else the ratio moves linearly from start to end. A non-finite pitch counts as -10000.
double pitch_track_frequency(const PitchTrack& pitch, std::size_t i, std::size_t n, double a4) noexcept;
/// A chunk's pitch track with the ratios of its two ends made once: the series behind 2^x then runs
/// once per chunk instead of once per sample (mode 1 still reads each sample's own pitch).
struct PitchRamp {
  const PitchTrack* track = nullptr;
  double start = 1.0, end = 1.0;  ///< 2^(pitch / 12) at the chunk's start and end (mode 0)
  /// RT: exactly pitch_track_frequency(*track, i, n, a4); inline, as the oscillators ask it per sample.
  double frequency(std::size_t i, std::size_t n, double a4) const noexcept {
    if (track->mode == 1) return a4 * sample_ratio(i);
    return a4 * (start + (end - start) * static_cast<double>(i) / static_cast<double>(n == 0 ? 1 : n));
  }
  /// RT: 2^(pitch / 12) of sample i's own pitch (mode 1; i above 15 reads sample 15).
  double sample_ratio(std::size_t i) const noexcept;
  /// RT: sample_ratio of samples 0 to n - 1 (n at most 16) into out, their series side by side.
  void sample_ratios(double* out, std::size_t n) const noexcept;
};
/// RT: the ramp of a pitch track.
PitchRamp pitch_ramp(const PitchTrack& pitch) noexcept;
/// RT: the frequency ratio 2^(pitch / 12) of a pitch in semitones from A4 (one that is not finite
/// counts as -10000).
double pitch_ratio(float pitch) noexcept;
/// RT: pitch_ratio's work when the memo does not hold the pitch's bits: the ratio computed and kept.
double pitch_ratio_kept(float pitch, PitchMemo& memo) noexcept;
/// RT: the frequency ratio of a pitch in semitones from A4 (one that is not finite counts as far below
/// hearing), taken from the memo when the pitch has the memo's bits, else computed and kept there
/// (inline: the usual chunk's pitch is the memo's).
inline double pitch_ratio(float pitch, PitchMemo& memo) noexcept {
  if (memo.valid && memo.bits == std::bit_cast<std::uint32_t>(pitch)) return memo.ratio;
  return pitch_ratio_kept(pitch, memo);
}
/// RT: pitch_ramp, with the start's ratio taken from the memo when the pitch has the memo's bits
/// (the same ratio), else computed and kept there (inline: the engines ask it once a chunk and voice).
inline PitchRamp pitch_ramp(const PitchTrack& pitch, PitchMemo& memo) noexcept {
  if (pitch.mode == 1) return pitch_ramp(pitch);
  PitchRamp r;
  r.track = &pitch;
  r.start = pitch_ratio(pitch.start, memo);
  r.end = std::bit_cast<std::uint32_t>(pitch.end) == memo.bits ? r.start : pitch_ratio(pitch.end);
  return r;
}
/// RT: exactly pitch_track_frequency(pitch, 0, n, a4) for any n: the chunk's first frequency, its ratio
/// taken from the memo as pitch_ratio does (the chunk's end is never worked out).
inline double pitch_first_frequency(const PitchTrack& pitch, PitchMemo& memo, double a4) noexcept {
  // At sample 0 the ramp adds (end - start) x 0, a zero, to a positive start: the start's ratio alone.
  return a4 * pitch_ratio(pitch.mode == 1 ? pitch.values[0] : pitch.start, memo);
}
/// The per-sample set-up the shaped oscillators share.
struct ShapedStep {
  float ramp = 0.0f;                   ///< how far the settings' ramp has gone (0 to 1)
  double inc = 0.0;                    ///< phase increment in cycles per sample: 0 to 0.5, 0 for NaN
  float amounts[2] = {0.0f, 0.0f};     ///< the two shape amounts, 0 where not finite
};
/// RT: how far the settings' ramp has gone at sample i of an n-sample chunk, at sample S of a ramp of
/// L samples (L 0: the ramp spans the chunk).
inline float shaped_ramp(std::uint32_t S, std::uint32_t L, std::size_t i, std::size_t n) noexcept {
  return L > 0 ? std::min(static_cast<float>(S + 1 + i) / static_cast<float>(L), 1.0f)
               : static_cast<float>(i + 1) / static_cast<float>(n);
}
/// RT: sample i of an n-sample chunk, at sample S of a ramp of L samples (L 0: the ramp spans the chunk).
inline ShapedStep shaped_step(const PitchRamp& pitch, const ShapeSettings* shapes, const float* shape_start,
                              std::uint32_t S, std::uint32_t L, std::size_t i, std::size_t n, double a4,
                              double rate) noexcept {
  ShapedStep st;
  st.ramp = shaped_ramp(S, L, i, n);
  const double inc = pitch.frequency(i, n, a4) / rate;
  st.inc = !(inc == inc) ? 0 : inc < 0 ? 0 : inc > 0.5 ? 0.5 : inc;
  for (int s = 0; s < 2; ++s) {
    const ValueTrack& t = shapes[s].amount;
    const float a = t.mode == 1 ? t.values[i < 15 ? i : 15] : shape_start[s] + (t.value - shape_start[s]) * st.ramp;
    st.amounts[s] = std::isfinite(a) ? a : 0.0f;
  }
  return st;
}

/// Any: a4 clamped to 1..20000, 440 when not finite (inline: every engine asks it per chunk).
inline double engine_a4(float a4) noexcept {
  if (!std::isfinite(a4)) return 440.0;
  return a4 < 1 ? 1.0 : a4 > 20000 ? 20000.0 : a4;
}

}  // namespace vesk::helvix
