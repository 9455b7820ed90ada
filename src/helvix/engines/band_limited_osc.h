#pragma once
// Band-limited oscillator core: a naive waveform from a double-precision phase, with minimum-phase
// step and ramp corrections added at every edge and corner (also along warped and synced paths),
// and the layer's sub oscillator built on it.

#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/uncleared_room.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/engines/blep_table.h"
#include "helvix/engines/engine_params.h"
#include "helvix/engines/engine_types.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// The phase just below one turn, where a wave is read at its end.
inline constexpr double kAlmostOne = 0.9999999999;

/// Pending corrections of one oscillator voice.
struct BlepRing {
  float values[32] = {};      ///< corrections for the next 32 samples
  std::uint32_t pos = 0;      ///< entry of the current sample
  /// RT: naive + the current entry, which is cleared; advances.
  float read(float naive) noexcept {
    const float y = naive + values[pos];
    values[pos] = 0.0f;
    pos = (pos + 1) & 31u;
    return y;
  }
  /// RT: read() of naive[0] .. naive[n - 1] in turn into out (out may be naive, never the ring); n a
  /// count, or a whole sub-block's 16 as a constant (a std::integral_constant).
  template <class Count>
  void read_run(const float* naive, float* out, Count count) noexcept {
    const std::size_t n = count;
    std::uint32_t p = pos;
    // Four entries at a time where they lie together before the ring wraps: each entry's sum and
    // clearing as read() does.
    const auto four = [&] [[gnu::always_inline]](std::size_t i) noexcept {
      FloatLanes x, c;
      __builtin_memcpy(&x, naive + i, sizeof x);
      __builtin_memcpy(&c, values + p, sizeof c);
      x = x + c;
      __builtin_memcpy(out + i, &x, sizeof x);
      const FloatLanes zero = {};
      __builtin_memcpy(values + p, &zero, sizeof zero);
      p = (p + 4) & 31u;
    };
    // A constant 16 from 0 or 16 (where such runs leave the ring): its entries lie together before
    // the end, read eight lanes a step (a pair of four where the build has no wider registers) at
    // fixed offsets, each lane's sum and clearing as read()'s.
    if constexpr (!std::is_integral_v<Count>) {
      static_assert(Count::value == 16);
      if ((p & 15u) == 0) {
        for (std::size_t i = 0; i < 16; i += 8) {
          FloatLanes8 x, c;
          __builtin_memcpy(&x, naive + i, sizeof x);
          __builtin_memcpy(&c, values + p + i, sizeof c);
          x = x + c;
          __builtin_memcpy(out + i, &x, sizeof x);
          const FloatLanes8 zero = {};
          __builtin_memcpy(values + p + i, &zero, sizeof zero);
        }
        pos = p ^ 16u;
        return;
      }
    }
    // A chunk of 16 from a multiple of four (the usual run): every four lie together, so no test
    // between them.
    if (n == 16 && (p & 3u) == 0) {
      for (std::size_t i = 0; i < 16; i += 4) four(i);
      pos = p;
      return;
    }
    for (std::size_t i = 0; i < n;) {
      if (i + 4 <= n && p + 4 <= 32) {
        four(i);
        i += 4;
        continue;
      }
      const float y = naive[i] + values[p];
      values[p] = 0.0f;
      p = (p + 1) & 31u;
      out[i++] = y;
    }
    pos = p;
  }
  /// RT: read_run of n values on a ring whose entries are all +0, for a caller that flushes them:
  /// their sums with +0 differ only where -0 becomes +0, which a flush makes +0 anyway.
  void skip_clear(std::size_t n) noexcept { pos = static_cast<std::uint32_t>((pos + n) & 31u); }
  /// RT: clears every entry and the position.
  void clear() noexcept { *this = BlepRing{}; }
};

/// One naive waveform of an oscillator's mix.
struct OscComponent {
  double pw = 0.5;          ///< pulse width (pulse)
  float high = 1.0f;        ///< pulse high level
  float low = -1.0f;        ///< pulse low level
  float weight = 1.0f;      ///< mix weight
  std::uint8_t type = 1;    ///< 0 triangle, 1 saw, 2 pulse
};

/// Phase state of one oscillator voice.
struct OscPhase {
  double phase = 0.0;          ///< 0 <= phase < 1 (event timeline)
  double prev_offset = 0.0;    ///< phase offset of the previous sample
  double prev_warped = 0.0;    ///< warp(phase) + offset of the previous sample
  float delayed[8] = {};       ///< naive values waiting to line up with their corrections
  std::uint32_t head = 0;      ///< oldest entry of delayed
  std::uint8_t started = 0;    ///< 0 after a reset
  std::uint32_t wraps = 0;     ///< wrap counter
};

/// One stage of a phase warp.
struct WarpStage {
  std::uint8_t kind = 0;  ///< 0 none, 1 multiply, 2 bend, 3 compress, 4 mirror, 5 two-slope
  double k = 1.0;         ///< factor or breakpoint
  double a = 1.0;         ///< slope below the breakpoint
  double b = 1.0;         ///< slope above the breakpoint
};

/// Two warp stages applied in order, with the breakpoint correction of a single breakpoint stage.
struct PhaseWarp {
  WarpStage stages[2];           ///< applied in order
  bool identity = true;          ///< no stage warps
  bool has_break = false;        ///< one breakpoint stage alone
  double break_x = 0.0;          ///< breakpoint (unwarped phase)
  double break_change = 0.0;     ///< warp slope change at the breakpoint
};

/// RT: the warp for two engine-side shapes (types 1..5; others give no stage) at an increment.
PhaseWarp phase_warp_setup(const std::uint8_t (&types)[2], const float (&amounts)[2], double inc) noexcept;
/// RT: the stages of a warp that is not the identity applied to p.
double phase_warp_stages(const PhaseWarp& warp, double p) noexcept;
/// RT: warp(p) for 0 <= p < 1 (the whole part of a multiply stage is kept).
inline double phase_warp_apply(const PhaseWarp& warp, double p) noexcept {
  return warp.identity ? p : phase_warp_stages(warp, p);
}
/// RT: the naive mix at a warped phase (its fractional part is used).
float osc_mix_value(const OscComponent* components, int count, double warped) noexcept;

/// RT: one sample of one oscillator: advances the phase, inserts the corrections of every edge
/// and corner along the (warped, offset) path into the ring and returns the naive mix value,
/// delayed so that it lines up with those corrections. The caller reads the ring afterwards.
float osc_step(OscPhase& state, double inc, double offset, float g, const PhaseWarp& warp,
               const OscComponent* components, int count, BlepRing& ring, const BlepTables& table,
               bool band_limit) noexcept;
/// RT: inserts the step and slope corrections of every event point crossed by a straight piece
/// of warped phase from c to d spanning the sample fractions e .. e + f.
void osc_insert_steps(double c, double d, double e, double f, const OscComponent* components, int count,
                      float g, BlepRing& ring, const BlepTables& table) noexcept;
/// RT: inserts one step of height h at fraction t of the current sample interval. With whole_lag
/// the naive signal lags its events by the table's whole lag (osc_step), else by exactly its delay.
void blep_insert_step(BlepRing& ring, const BlepTables& table, double t, float h, bool whole_lag = true) noexcept;
/// RT: inserts one slope change of size a at fraction t (lag as for blep_insert_step).
void blep_insert_ramp(BlepRing& ring, const BlepTables& table, double t, float a, bool whole_lag = true) noexcept;

/// Each sample's shaped set-up of a chunk (at most 16 samples), made side by side before the samples
/// run (their divisions overlap), in storage that is not cleared first: only the steps made are read.
/// A held chunk (the usual one) keeps its first step alone: every sample has its increment and amounts.
class ShapedRun {
 public:
  /// RT: makes the steps of samples 0 .. n - 1 (n <= 16), as shaped_step makes each.
  void make(const PitchRamp& pitch, const ShapeSettings* shapes, const float* shape_start, std::uint32_t S,
            std::uint32_t L, std::size_t n, double a4, double rate) noexcept {
    if (n > 16) n = 16;
    S_ = S;
    L_ = L;
    n_ = n;
    held_ = n > 0 && holds(pitch, shapes, shape_start);
    if (held_) {
      // A held pitch and held amounts move by exactly zero (a finite difference of +-0 times a finite
      // fraction): every sample has the first's increment and amounts, only the ramp's fraction moves,
      // and that is made where it is read (few chunks read more than the first).
      first_ = shaped_step(pitch, shapes, shape_start, S, L, 0, n, a4, rate);
      return;
    }
    for (std::size_t i = 0; i < n; ++i)
      new (room_.data() + i) ShapedStep(shaped_step(pitch, shapes, shape_start, S, L, i, n, a4, rate));
  }
  /// RT: every sample has the first's increment and amounts.
  bool held() const noexcept { return held_; }
  /// RT: sample i's phase increment (made by make).
  double inc(std::size_t i) const noexcept { return held_ ? first_.inc : at(i).inc; }
  /// RT: sample i's two shape amounts (made by make).
  const float (&amounts(std::size_t i) const noexcept)[2] { return held_ ? first_.amounts : at(i).amounts; }
  /// RT: how far the settings' ramp has gone at sample i (made by make).
  float ramp(std::size_t i) const noexcept { return held_ ? shaped_ramp(S_, L_, i, n_) : at(i).ramp; }

 private:
  // Both ends of the pitch (its ratios) and of each shape amount are the same finite value.
  static bool holds(const PitchRamp& pitch, const ShapeSettings* shapes, const float* shape_start) noexcept {
    if (pitch.track->mode == 1 || !(pitch.start == pitch.end) || !std::isfinite(pitch.start)) return false;
    for (int s = 0; s < 2; ++s) {
      const ValueTrack& t = shapes[s].amount;
      if (t.mode == 1 || !(t.value == shape_start[s]) || !std::isfinite(t.value)) return false;
    }
    return true;
  }
  const ShapedStep& at(std::size_t i) const noexcept { return room_.data()[i]; }
  bool held_ = false;
  std::uint32_t S_ = 0, L_ = 0;
  std::size_t n_ = 0;
  ShapedStep first_;
  UnclearedRoom<ShapedStep, 16> room_;
};

/// The layer's sub oscillator.
struct SubOsc {
  double rate = 48000.0;              ///< at least 1
  OscPhase osc;                       ///< phase state (the sine reads and moves its phase too)
  BlepRing ring;                      ///< corrections
  const BlepTables* table = nullptr;  ///< shared tables
  float level = 0.0f;                 ///< level reached at the end of the last block
  std::uint8_t first_level = 1;       ///< 1 until the first block sets the level
  std::uint8_t ring_read = 0;         ///< sine samples read since a wave that corrects (32: the ring is clear)
  PitchMemo ratio;                    ///< the last pitch's ratio
};

/// CT: a sub oscillator at a rate (48000 when not above 0 is the caller's business; at least 1 here).
SubOsc analogue_osc_new(float rate);
/// RT: the sub oscillator as analogue_osc_new made it at its rate.
void analogue_osc_renew(SubOsc& sub) noexcept;
/// RT: renders n samples (n <= 16) of the sub oscillator.
void analogue_osc_render(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch, float* out,
                         std::size_t n) noexcept;

/// RT: asks for the cache lines of bytes at p at once (state left cold since the last chunk), so
/// that their misses overlap instead of following one another.
inline void prefetch_lines(const void* p, std::size_t bytes) noexcept {
  const char* const c = static_cast<const char*>(p);
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
}

}  // namespace vesk::helvix
