#pragma once
// The Ovrisk's tape section: an eight-second loop of tape onto which what the instrument sounds is
// recorded again and again (sound on sound), played back under the instrument, reversed, wiped and
// undone. It runs over the mono block of the instrument's voices, in place.
//
// The tapes are sized when the rate is set (ovrisk_tape_reserve); a block never allocates: without
// room for the rate's tape it passes the block unchanged and counts it.

#include <cstdint>
#include <span>
#include <vector>

namespace vesk::engine {

/// The tape state, in the engine's Ovrisk slot; created empty.
struct OvriskTape {
  std::vector<float> tape;       ///< the active tape, eight seconds once sized
  std::vector<float> undo_tape;  ///< the tape as it was when the last record pass began
  std::uint64_t loop_length = 0; ///< samples in use, 1 ≤ loop length ≤ tape length once sized
  std::uint64_t position = 0;    ///< the play and record head, below the loop length
  bool last_record = false, last_clear = false, last_undo = false;
  bool seen = false;             ///< the switch positions have been seen once
  std::uint64_t unsized_blocks = 0;  ///< blocks passed through because the tape had no room
};

/// The switches of one block, each on at 0.5 or more of its control.
struct OvriskTapeSwitches {
  bool record = false;
  bool loop = false;
  bool shift = false;  ///< reverse
  bool clear = false;
  bool undo = false;
};

/// Any: samples of the whole tape: round(max(rate, 8000) × 8), the rate capped at 384 kHz.
std::uint64_t ovrisk_tape_samples(double rate) noexcept;
/// Any: the measured loop: four beats at the tempo (taken as at least 20), at most the tape.
std::uint64_t ovrisk_loop_samples(double rate, double tempo) noexcept;

/// CT: makes room for both tapes at this rate (44100 when not above 0).
void ovrisk_tape_reserve(OvriskTape& tape, double rate);

/// RT: runs the block through the tape: clear and undo act on a change of their switch, a record
/// pass keeps an undo copy, the head moves on whether or not anything records or plays.
void ovrisk_tape_loop(OvriskTape& tape, std::span<float> block, OvriskTapeSwitches sw, double rate,
                      double tempo) noexcept;

}  // namespace vesk::engine
