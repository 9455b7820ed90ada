#pragma once
// The shared band-limited step and ramp tables the oscillators add at every edge and corner.

#include <cstdint>

namespace vesk::helvix {

/// Minimum-phase band-limited step (rows by sub-sample offset t/32, 32 taps each) and its integral.
struct BlepTables {
  float step[33][32] = {};  ///< step[t][k] = S[min(t + 32k, 1024)]
  float ramp[33][32] = {};  ///< ramp[t][k] = R[min(t + 32k, 1024)]
  float delay = 0.0f;       ///< 32 - R[1024]: the step's centre in samples
  std::uint32_t lag = 1;    ///< whole samples the naive waveform lags its events: ceil(delay), 1..8
  float lag_fraction = 0.0f; ///< lag - delay, by which corrections are placed earlier
};

/// CT: computes the tables (deterministic; allocates work buffers and frees them).
BlepTables blep_table_build();
/// Any: the process-wide tables, built by the first caller (control side: engine and oscillator
/// constructors call it, so the audio thread only reads).
const BlepTables& blep_tables();

}  // namespace vesk::helvix
