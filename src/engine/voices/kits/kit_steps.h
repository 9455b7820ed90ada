#pragma once
// Where a kit's pattern steps fall: the block's span of host beats, the frame a step's beat lands on,
// and step counting that holds at negative beats (a host's pre-roll) as well as positive ones.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/host_ticks.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

/// The block's span of beats (quarter notes) while the transport plays.
struct KitTransport {
  bool playing = false;
  double start = 0.0;  ///< the beat at the block's first frame
  double end = 0.0;    ///< the beat just after its last frame
};

/// Any: the frames from the block's start to a beat time. The block's span gathers a rounding at
/// every block, so a beat that falls on a frame comes out a hair beside it by an amount that depends
/// on where the blocks were cut: within a millionth of a frame it is that frame.
inline double kit_frames_to(double time, const KitTransport& t, std::size_t frames) noexcept {
  return dsp::snap_to_whole((time - t.start) / ((t.end - t.start) / static_cast<double>(frames)), 1e-6);
}

/// Any: whether a beat time before the block's end falls in the block: one on the frame just after
/// its end (a rounding before it) belongs to the next block's first frame.
inline bool kit_step_in_block(double time, const KitTransport& t, std::size_t frames) noexcept {
  return time < t.end && kit_frames_to(time, t, frames) < static_cast<double>(frames);
}

/// Any: the frame a beat time lands on: 0 at or before the block's start, else the whole frames to
/// it (kit_frames_to rounded down), at most the last frame.
inline std::uint32_t kit_step_frame(double time, const KitTransport& t, std::size_t frames) noexcept {
  if (frames == 0 || time <= t.start) return 0;
  const double f = std::floor(kit_frames_to(time, t, frames));
  const double last = static_cast<double>(frames - 1);
  return static_cast<std::uint32_t>(f < last ? (f > 0.0 ? f : 0.0) : last);
}

/// Any: x rounded down to a whole step count, held within ±2^62 (NaN gives 0).
inline std::int64_t floor_steps(double x) noexcept {
  constexpr double kMost = 4611686018427387904.0;
  if (!(x == x)) return 0;
  const double f = std::floor(x);
  return f >= kMost ? static_cast<std::int64_t>(kMost) : (f <= -kMost ? -static_cast<std::int64_t>(kMost) : static_cast<std::int64_t>(f));
}
/// Any: x truncated toward zero to a whole step count, held within ±2^62 (NaN gives 0).
inline std::int64_t trunc_steps(double x) noexcept { return floor_steps(std::trunc(x)); }
/// Any: n modulo m taken non-negative (m above 0).
inline std::uint64_t step_mod(std::int64_t n, std::uint64_t m) noexcept {
  const std::int64_t r = n % static_cast<std::int64_t>(m);
  return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(m) : r);
}

/// Any: the beat of sixteenth n, straight.
inline double sixteenth_beat(std::int64_t n) noexcept { return static_cast<double>(n) / 4.0; }

/// Any: the first sixteenth, counted from floor(4 × start), whose beat `time(n)` is not before
/// `start`: a step just 1e-9 before it still counts as at it (a step belongs to one block only).
template <class Time>
std::int64_t kit_first_step(double start, const Time& time) noexcept {
  std::int64_t n = floor_steps(4.0 * start);
  if (time(n) < start - 1e-9) ++n;
  return n;
}

/// How far a host's tempo ramp may carry a block's start from where the kit's span of the last block
/// ended. A host ramping its tempo moves its beat on through the tempos it passes, while the last
/// block's span ran at the tempo at its start: the next block then begins off that span's end by up
/// to the change in beats per frame times the frames it ran (short of it when the tempo falls), and
/// that is no jump. A ramp moves the tempo by a small share a block; a larger change is a tempo step,
/// where blocks meet exactly, and gets no allowance.
struct KitRampSeam {
  static constexpr double kMostRampShare = 0.125;
  double last_per_frame = 0.0;  ///< the last block's beats per frame
  double last_frames = 0.0;     ///< the last block's frame count

  /// RT: the allowance, in beats, for the block spanning `t` over `frames` frames; the block is kept
  /// for the next call.
  double drift(const KitTransport& t, std::size_t frames) noexcept {
    const double per_frame = frames > 0 ? (t.end - t.start) / static_cast<double>(frames) : 0.0;
    const double change = std::fabs(per_frame - last_per_frame);
    const double allowance = change <= kMostRampShare * last_per_frame ? last_frames * change : 0.0;
    last_per_frame = per_frame;
    last_frames = static_cast<double>(frames);
    return allowance;
  }
};

/// RT: whether a block starting at `start` goes on from one that ended at `last_end`: not before it
/// by more than a rounding, a tempo ramp's `drift` and a host's tick slack.
inline bool kit_block_joins(double start, double last_end, double drift) noexcept {
  return start >= last_end - 0.000001 - drift - kHostTickSlackBeats;
}

/// Where a kit's pattern stands between blocks: the last step struck and the beat the last block
/// ended at, so the count continues across blocks until the host jumps.
struct KitStepCursor {
  std::optional<std::int64_t> last_step;
  std::optional<double> last_end;
  KitRampSeam seam;

  /// RT: takes the block's span (start before end) over `frames` frames: a jump from where the last
  /// block ended, back (beyond kit_block_joins) or forward by more than a beat, forgets the last step.
  void follow(const KitTransport& t, std::size_t frames) noexcept {
    const double drift = seam.drift(t, frames);
    if (last_end && (!kit_block_joins(t.start, *last_end, drift) || t.start > *last_end + 1.0)) last_step.reset();
    last_end = t.end;
  }
  /// RT: the step after the last one struck, or `fresh` while none is known.
  std::int64_t next(std::int64_t fresh) const noexcept { return last_step ? *last_step + 1 : fresh; }
  /// RT: the last step's place in a pattern of `length` steps, or none.
  std::optional<std::uint64_t> step_in(std::uint64_t length) const noexcept {
    if (!last_step) return std::nullopt;
    return step_mod(*last_step, length);
  }
  /// RT: forgets the step and the position.
  void forget() noexcept {
    last_step.reset();
    last_end.reset();
    seam = KitRampSeam{};
  }
};

}  // namespace vesk::engine
