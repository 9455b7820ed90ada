#pragma once
// What the host-block guards share: keys struck and let go at random frames, the lengths of a
// host's blocks (whole, or cut at random), and the beat a playing host gives at a frame.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "signals.h"

namespace vesk::test {

/// A key struck (`on`) or let go at a frame of the whole run.
struct KeyEvent {
  std::uint32_t at = 0;
  bool on = true;
  std::uint8_t key = 60;
};

/// `count` keys from frame 0 on, less than 1,500 frames apart, keys 36 to 83; a key let go is one
/// still down.
inline std::vector<KeyEvent> random_key_events(std::mt19937& rng, std::size_t count = 24) {
  std::vector<KeyEvent> keys;
  std::vector<std::uint8_t> down;
  for (std::uint32_t at = 0; keys.size() < count;) {
    at += static_cast<std::uint32_t>(rng() % 1500);
    if (!down.empty() && rng() % 2 == 0) {
      const std::size_t i = rng() % down.size();
      keys.push_back({at, false, down[i]});
      down.erase(down.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      keys.push_back({at, true, static_cast<std::uint8_t>(36 + rng() % 48)});
      down.push_back(keys.back().key);
    }
  }
  return keys;
}

/// The next block's length: 512 frames when `whole`, else drawn from `cuts`: 16 to 640 frames on the
/// 16-frame grid when `on_grid`, 1 to 700 frames otherwise.
inline std::uint32_t host_block_length(std::mt19937& cuts, bool whole, bool on_grid) {
  if (whole) return 512;
  return static_cast<std::uint32_t>(on_grid ? 16 * (1 + cuts() % 40) : 1 + cuts() % 700);
}

/// The beat a host playing at `tempo` from beat `start` (0.375 unless told) gives a block starting
/// `frames` in, worked out from the frames played, as a host works out each piece of a block it cuts.
inline double host_beat(std::uint64_t frames, double tempo, double rate = 48000.0, double start = 0.375) {
  return start + static_cast<double>(frames) * tempo / 60.0 / rate;
}

/// How the renders of whole and cut blocks differ, "" when they agree: bit for bit, or with a part's
/// pattern on within kPatternEndsWithin.
inline std::string cut_blocks_difference(std::span<const float> whole, std::span<const float> cut, bool pattern) {
  if (!pattern) return first_bits_difference(whole, cut);
  const double most = largest_difference(whole, cut);
  return most < kPatternEndsWithin ? "" : "apart by " + std::to_string(most) + " with a pattern on";
}

}  // namespace vesk::test
