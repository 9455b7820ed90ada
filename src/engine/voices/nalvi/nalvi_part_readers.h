#pragma once
// The Nalvi's part readers: an oscillator group ("dco1_..." lower, "dco2_..." upper) and a digital
// envelope generator ("deg1_..." to "deg3_...").

#include <cstdint>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// One oscillator group.
struct NalviDco {
  std::uint64_t octave = 0;  ///< 0 an octave below the key .. 3 two octaves above
  std::uint64_t wave = 0;    ///< 0 addition (feet 1, 1, 1, 1), 1 division (1, 1/2, 1/4, 1/8)
  double level = 0.0;        ///< 0..1
};
/// One digital envelope generator.
struct NalviDeg {
  double attack = 0.0, decay = 0.0;  ///< seconds, as read
  double breakpoint = 0.0;           ///< 0..1 of the way from the sustain up to the peak
  double slope = 0.0;                ///< seconds, as read
  double sustain = 0.0;              ///< 0..1
  double release = 0.0;              ///< seconds, as read
};

struct NalviDcoKeys {
  ControlIndex octave, wave, level;
};
struct NalviDegKeys {
  ControlIndex attack, decay, breakpoint, slope, sustain, release;
};

/// CT: the keys of group n (1 or 2) and of generator n (1 to 3).
NalviDcoKeys nalvi_dco_keys(const ControlTable& table, int n);
NalviDegKeys nalvi_deg_keys(const ControlTable& table, int n);

/// RT: the parts under these values.
NalviDco nalvi_read_dco(const NalviDcoKeys& keys, const double* values) noexcept;
NalviDeg nalvi_read_deg(const NalviDegKeys& keys, const double* values) noexcept;

}  // namespace vesk::engine
