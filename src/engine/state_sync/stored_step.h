#pragma once
// One step of the step sequencer as the state stores it and "sequence.set" takes it; kept apart from
// the snapshot so that the plug-in's parameter headers can name it without the snapshot's JSON.

namespace vesk::engine {

/// One stored step of the step sequencer.
struct StoredStep {
  double note = 0.0;    ///< the step's note number
  bool accent = false;  ///< accented
  bool slide = false;   ///< tied to the step before
  double value = 1.0;   ///< level: 1.0 a played note, 0.0 or below a rest

  friend bool operator==(const StoredStep&, const StoredStep&) = default;
};

}  // namespace vesk::engine
