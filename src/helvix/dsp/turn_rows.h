#pragma once
// Rows of lanes turned into columns (a square transpose by moves only): the kernels that run one
// channel (or mode) a lane read and write their blocks as rows and step them as per-sample vectors.

#include "helvix/dsp/float_lanes.h"

namespace vesk::helvix {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
/// Four f64 lanes.
using DoubleLanes = double __attribute__((vector_size(32)));

/// Any: four rows of four lanes (FloatLanes or DoubleLanes) turned into four columns.
template <class V>
[[gnu::always_inline]] inline void turn_rows(V (&r)[4]) noexcept {
  const V t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const V t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

/// Any: eight rows of eight lanes turned into eight columns (inside functions built for the wide
/// kernels).
[[gnu::always_inline]] inline void turn_rows(FloatLanes8 (&r)[8]) noexcept {
  FloatLanes8 t[8], u[8];
  for (int h = 0; h < 8; h += 2) {
    t[h] = __builtin_shufflevector(r[h], r[h + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[h + 1] = __builtin_shufflevector(r[h], r[h + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int h = 0; h < 8; h += 4) {
    u[h] = __builtin_shufflevector(t[h], t[h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[h + 1] = __builtin_shufflevector(t[h], t[h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[h + 2] = __builtin_shufflevector(t[h + 1], t[h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[h + 3] = __builtin_shufflevector(t[h + 1], t[h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int c = 0; c < 4; ++c) {
    r[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}
#pragma GCC diagnostic pop

}  // namespace vesk::helvix
