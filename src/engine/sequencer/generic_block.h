#pragma once
// The generic path of a block: the engine clock and, while a pattern runs, the step sequencer that
// splits the block at step boundaries, renders the generic voices for each chunk and plays each new
// step between chunks.

#include <cmath>
#include <cstdint>
#include <span>

#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

/// The engine clock as the block render advances it.
struct EngineClock {
  bool prepared = false;
  std::uint64_t frames_rendered = 0;
  double beats_rendered = 0.0;
  double beats_per_sample = 0.0;

  /// RT: advances by n frames while prepared.
  void advance(std::uint64_t n) noexcept {
    if (!prepared) return;
    frames_rendered += n;
    beats_rendered += beats_per_sample * static_cast<double>(n);
  }
};

/// RT: floor(L / 4 × beats) mod L: the step a beat position falls on in a one-measure pattern. A beat
/// position past every double (a rate so small that a sample spans infinitely many beats) falls on
/// step 0, as a NaN one does, so the index always names a step of the pattern.
inline std::uint64_t pattern_step_at(std::uint64_t length, double beats) noexcept {
  const double s = std::floor(static_cast<double>(length) / 4.0 * beats);
  if (!(s > 0.0) || !std::isfinite(s)) return 0;
  return static_cast<std::uint64_t>(std::fmod(s, static_cast<double>(length)));
}

/// RT: renders `out` through `mix(span)` in chunks, playing each new step with `play(step)` after
/// the chunk before it. Without a pattern the clock advances by the whole block.
template <class Mix, class Play>
void render_generic_path(PatternState* pattern, EngineClock& clock, std::span<float> out, Mix&& mix,
                         Play&& play) noexcept {
  const std::uint64_t frames = out.size();
  std::uint64_t p = 0;
  while (p < frames) {
    const std::uint64_t n = frames - p;
    std::uint64_t chunk = n;
    bool carried = false;
    StoredStep step{};
    if (pattern == nullptr) {
      clock.advance(n);
    } else {
      const std::uint64_t length = pattern->length < 1 ? 1 : pattern->length;
      if (clock.prepared) {
        for (std::uint64_t k = 1; k <= n; ++k) {
          clock.frames_rendered += 1;
          clock.beats_rendered += clock.beats_per_sample;
          const std::uint64_t s = pattern_step_at(length, clock.beats_rendered);
          if (s != pattern->position) {
            chunk = k;
            carried = true;
            pattern->position = s;
            break;
          }
        }
      } else {
        const std::uint64_t s = pattern_step_at(length, clock.beats_rendered);
        if (s != pattern->position) {
          chunk = 1;
          carried = true;
          pattern->position = s;
        }
      }
      if (carried) {
        if (pattern->position < pattern->steps.size()) step = pattern->steps[pattern->position];
        else carried = false;  // a clock always holds `length` steps; guard a broken one
      }
    }
    mix(out.subspan(p, chunk));
    p += chunk;
    if (carried) play(step);
  }
}

}  // namespace vesk::engine
