#include "engine/voices/ovrisk/ovrisk_tape_loop.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::engine {

namespace {

constexpr double kTapeSeconds = 8.0;
constexpr double kMinRate = 8000.0;
// A rate above any host's would make tapes of gigabytes; past this the tape keeps its size.
constexpr double kMaxTapeRate = 384000.0;

double tape_rate(double rate) noexcept { return rate > 0.0 ? rate : 44100.0; }

std::uint64_t round_samples(double x) noexcept { return static_cast<std::uint64_t>(std::llround(x)); }

// Clipped to [-1, 1]; a NaN becomes 0 so that one bad sample cannot stay on the tape for good.
float clip(float x) noexcept { return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : (x == x ? x : 0.0f)); }

}  // namespace

std::uint64_t ovrisk_tape_samples(double rate) noexcept {
  return round_samples(std::min(std::max(tape_rate(rate), kMinRate), kMaxTapeRate) * kTapeSeconds);
}

std::uint64_t ovrisk_loop_samples(double rate, double tempo) noexcept {
  const double r = tape_rate(rate);
  // Four beats of 60 / tempo seconds; a NaN tempo counts as the floor.
  const double seconds = std::min(240.0 / std::max(std::isnan(tempo) ? 20.0 : tempo, 20.0), kTapeSeconds);
  const std::uint64_t measured = std::max<std::uint64_t>(round_samples(std::min(r * seconds, kMaxTapeRate * kTapeSeconds)), 1);
  return std::min(ovrisk_tape_samples(rate), measured);
}

void ovrisk_tape_reserve(OvriskTape& tape, double rate) {
  const std::uint64_t n = ovrisk_tape_samples(rate);
  tape.tape.reserve(n);
  tape.undo_tape.reserve(n);
}

void ovrisk_tape_loop(OvriskTape& t, std::span<float> block, OvriskTapeSwitches sw, double rate,
                      double tempo) noexcept {
  const std::uint64_t n = ovrisk_tape_samples(rate);
  if (t.tape.size() != n) {
    if (t.tape.capacity() < n || t.undo_tape.capacity() < n) {
      ++t.unsized_blocks;
      return;
    }
    t.tape.assign(n, 0.0f);
    t.undo_tape.assign(n, 0.0f);
    t.loop_length = ovrisk_loop_samples(rate, tempo);
    t.position = 0;
  }
  if (!t.seen) {
    t.last_record = sw.record;
    t.last_clear = sw.clear;
    t.last_undo = sw.undo;
    t.seen = true;
  }
  if (sw.clear != t.last_clear) {
    std::fill(t.tape.begin(), t.tape.end(), 0.0f);
    t.loop_length = ovrisk_loop_samples(rate, tempo);
    t.position = 0;
  }
  if (sw.undo != t.last_undo) std::swap(t.tape, t.undo_tape);  // a second change swaps back: redo
  if (sw.record && !t.last_record) std::copy(t.tape.begin(), t.tape.end(), t.undo_tape.begin());
  t.last_record = sw.record;
  t.last_clear = sw.clear;
  t.last_undo = sw.undo;

  const std::uint64_t length = t.loop_length;
  if (!sw.record && !sw.loop) {
    t.position = (t.position + block.size()) % length;
    return;
  }
  std::uint64_t p = t.position;
  float* tape = t.tape.data();
  for (float& x : block) {
    const std::uint64_t index = sw.shift ? length - 1 - p : p;
    const float s = x + tape[index];
    if (sw.record) tape[index] = clip(s);
    if (sw.loop) x = clip(s);
    if (++p == length) p = 0;
  }
  t.position = p;
}

}  // namespace vesk::engine
