#pragma once
// The controls builders of the engine's own keyboard voices: the partials voice, the sub-oscillator
// voice and the second-oscillator voice (its shared rows, then its plain or digital path). Their rows
// are written here; a few take spans, pages and sources from the manual's stated quantities, and a
// few mend controls the earlier passes made.

#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/controls/stated_controls.h"

namespace vesk::engine {

/// The six design flags of the sub-oscillator voice.
struct OscillatorMixerFlags {
  bool sub = false;        ///< a sub-oscillator
  bool noise = false;      ///< a noise source
  bool highpass = false;   ///< a stepped high-pass
  bool chorus = false;     ///< a chorus
  bool duophonic = false;  ///< the duophonic form of the design
  bool mixer = false;      ///< the duophonic form with an oscillator mixer
};

/// CT: the partials voice: up to 42 rows; its twelve own keys always replace the design's, an earlier
/// control wins every other key. Spans the manual states replace the engine's.
void partials_controls(StatedControls& design, bool chorus, bool reverb);
/// CT: the sub-oscillator voice: up to 41 rows appended; attack, decay and release the manual gave a
/// test timing are mended instead of added.
void oscillator_mixer_controls(StatedControls& design, const OscillatorMixerFlags& flags);
/// CT: the second-oscillator voice's shared rows: up to 21 appended; mends the design's decay and a
/// single-valued attack.
void two_oscillator_controls(std::vector<ControlSpec>& controls, bool notch);
/// CT: the second-oscillator voice without the digital path: up to 7 rows appended.
void plain_path_controls(std::vector<ControlSpec>& controls);
/// CT: the second-oscillator voice with the digital path or the chorus: removes pitch_bend, mends the
/// two wave controls, and appends up to 10 rows whose keys the design does not hold yet.
void digital_path_controls(StatedControls& design, bool bitpath, bool chorus);

}  // namespace vesk::engine
