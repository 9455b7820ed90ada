// The table of described tape echo panels.
#include "engine/dsp/tape_echo_job.h"

namespace vesk::engine {

namespace {

using R = PanelSpec;
using std::nullopt;

// The table is a function-local static: the first call builds it, with thread-safe initialisation,
// and later calls only return the reference. That first call allocates the vectors, so it belongs
// outside the audio path.
const std::vector<PanelModelSpec>& models() {
  // Each row holds an id, a title, a word for where the description comes from, and the controls
  // in panel order. The ids are lookup keys: engine_tape_echo_panel asks for "tarsk-te-101" and
  // "tarsk-te-150" by exact text, and changing either here alone would end in the broken
  // invariant. Repeated names within a row, such as the two MIC VOLUME knobs, are separate
  // controls, and the job adds both microphone volumes together.
  static const std::vector<PanelModelSpec> table = {
      {"halden-tapeloop", "Tapeloop", "photo",
       {R{"ECHO / SOUND ON SOUND", "toggle switch", {"ECHO", "SOUND ON SOUND"}, nullopt},
        R{"ECHO SUSTAIN", "knob", {}, nullopt},
        R{"ECHO VOLUME", "knob", {}, nullopt},
        R{"ECHO DELAY", "horizontal slider on the tape deck", {}, nullopt}}},
      {"tarsk-ae-10", "Analog Echo AE-10", "manual",
       {R{"INPUT level", "slide switch", {"-50dB", "-35dB", "-20dB"}, nullopt},
        R{"VOLUME", "knob", {}, nullopt},
        R{"REPEAT RATE", "knob", {}, nullopt},
        R{"INTENSITY", "knob", {}, nullopt},
        R{"VOLUME", "knob", {}, nullopt},
        R{"OUTPUT", "slide switch", {"H", "L"}, nullopt},
        R{"POWER", "paddle switch", {}, nullopt}}},
      {"tarsk-ae-30", "Analog Chorus-Echo AE-30", "photo",
       {R{"MIC VOLUME", "knob", {}, "recalled"},
        R{"INSTRUMENT VOLUME", "knob", {}, "recalled"},
        R{"INTENSITY", "knob", {}, "recalled"},
        R{"SELECTOR", "vertical slide switch", {"CHORUS", "OFF", "ECHO"}, nullopt},
        R{"REPEAT RATE", "knob", {}, "recalled"},
        R{"INTENSITY", "knob", {}, "recalled"},
        R{"ECHO VOLUME", "knob", {}, "recalled"},
        R{"TONE", "knob", {}, "recalled"},
        R{"LEVEL (input)", "slide switch", {"-50", "-35", "-20 dB"}, nullopt},
        R{"LEVEL (output)", "slide switch", {"-20", "-35 dB"}, nullopt},
        R{"POWER", "push button", {"ON", "OFF"}, nullopt}}},
      {"tarsk-te-101", "Tape Echo TE-101", "photo",
       {R{"MIC VOLUME", "knob", {}, nullopt},
        R{"MIC VOLUME", "knob", {}, nullopt},
        R{"INSTRUMENT VOLUME", "knob", {}, nullopt},
        R{"MODE SELECTOR", "rotary selector", {"1", "2", "3", "4", "5", "6"}, nullopt},
        R{"REPEAT RATE", "knob", {}, nullopt},
        R{"INTENSITY", "knob", {}, nullopt},
        R{"ECHO VOLUME", "knob", {}, nullopt},
        R{"ECHO / NORMAL", "slide switch", {"ECHO", "NORMAL"}, nullopt},
        R{"H M L", "slide switch", {"H", "M", "L"}, nullopt},
        R{"POWER", "toggle switch", {"ON", "OFF"}, nullopt}}},
      {"tarsk-te-150", "Tape Echo TE-150", "photo",
       {R{"MIC VOLUME", "knob", {}, nullopt},
        R{"MIC VOLUME", "knob", {}, nullopt},
        R{"INSTRUMENT VOLUME", "knob", {}, nullopt},
        R{"MODE SELECTOR", "rotary selector", {"1", "2", "3", "4", "5", "6"}, nullopt},
        R{"REPEAT RATE", "knob", {}, nullopt},
        R{"INTENSITY", "knob", {}, nullopt},
        R{"ECHO VOLUME", "knob", {}, nullopt},
        R{"(output level)", "slide switch", {}, nullopt},
        R{"POWER", "push button", {"ON", "OFF"}, nullopt}}},
      {"tarsk-te-301", "Chorus Echo TE-301", "photo",
       {R{"LEVEL (input 1)", "slide switch", {"-20", "-35", "-50dB"}, nullopt},
        R{"VOLUME (input 1)", "knob", {}, nullopt},
        R{"LEVEL (input 2)", "slide switch", {"-20", "-35", "-50dB"}, nullopt},
        R{"VOLUME (input 2)", "knob", {}, nullopt},
        R{"LEVEL (input 3)", "slide switch", {"-20", "-35", "-50dB"}, nullopt},
        R{"VOLUME (input 3)", "knob", {}, nullopt},
        R{"DIRECT SIG.", "slide switch", {"ON", "OFF"}, nullopt},
        R{"INTENSITY", "knob", {}, nullopt},
        R{"MODE", "rotary selector", {"1", "2", "3", "4", "5", "6"}, nullopt},
        R{"VOLUME", "knob", {}, nullopt},
        R{"REPEAT RATE", "knob", {}, nullopt},
        R{"INTENSITY", "knob", {}, nullopt},
        R{"VOLUME", "knob", {}, nullopt},
        R{"CHORUS", "push button (cream)", {}, nullopt},
        R{"ECHO", "push button (cream)", {}, nullopt},
        R{"S. ON S.", "toggle switch", {"ON", "OFF"}, nullopt},
        R{"BASS", "knob", {}, nullopt},
        R{"TREBLE", "knob", {}, nullopt},
        R{"LEVEL (output)", "slide switch", {"H -15dB", "M -25dB", "L -35dB"}, nullopt},
        R{"ECHO / SINGLE DELAY", "small toggle switch on the jack strip", {"ECHO", "SINGLE DELAY"}, nullopt},
        R{"POWER", "toggle switch", {"ON", "OFF"}, nullopt}}},
  };
  // Returned by reference because the accessor below hands out a view of it; a copy would die at
  // the end of that call and leave the view dangling.
  return table;
}

}  // namespace

// The span points straight into the static table, which is const and is never resized, so callers
// may keep it until static objects are destroyed at exit. Position order matters to those who use
// the rows: the job treats position 1 of the power and echo/normal switches as OFF and NORMAL, and
// takes 0, 1 and 2 of the level switch as H, M and L. Reordering the names would therefore call
// for matching changes in engine_tape_echo_apply_panel.
std::span<const PanelModelSpec> tape_echo_panel_models() { return models(); }

}  // namespace vesk::engine
