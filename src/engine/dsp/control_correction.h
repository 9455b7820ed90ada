#pragma once
// Per-control corrections the module classifier derives from wear (scale, offset, health), keyed
// by control key in a sorted map; the voices' readers apply them after a control's taper.

#include <functional>
#include <map>
#include <string>

namespace vesk::engine {

/// One control's correction: v' = clamp((v × scale + offset) × health, 0, 1).
struct ControlCorrection {
  double scale = 1.0;
  double offset = 0.0;
  double health = 1.0;
  friend bool operator==(const ControlCorrection&, const ControlCorrection&) = default;
};

/// Corrections by control key.
using ControlCorrections = std::map<std::string, ControlCorrection, std::less<>>;

}  // namespace vesk::engine
