#pragma once
// How far a host's reported beat may sit off where a player's last block ended at a steady tempo: a
// host that gives its position in ticks (960 or 480 a quarter note) rounds each block's beat by up
// to half a tick, so two blocks meet up to a tick apart, and that is no jump. Two ticks at 480.

namespace vesk {

inline constexpr double kHostTickSlackBeats = 1.0 / 240.0;

}  // namespace vesk
