/*
 * Keeps shared label lists in constant arrays and hands them out as spans, without copying or
 * allocating. The arrays have static storage, so a span and the texts it reaches stay valid for
 * the whole program. A label is found by its position, so order matters as much as wording.
 */
#include "helvix/params/choice_labels.h"

#include <array>

namespace vesk::helvix {
namespace {

// The size is written out: an extra label fails to compile, but a missing one would leave an empty
// text at the end.
constexpr std::array<std::string_view, 18> kFilterTypes = {
    "Ladder",   "Cascade", "Diode",     "Sallen-Key", "Morph SVF", "OTA",
    "Low-pass", "High-pass", "Band-pass", "Notch",    "Peak",      "All-pass",
    "Comb",     "Formant", "Phaser",    "Flanger",    "Drawn",     "Resonator"};

// Position 0 is the empty slot, so the units start at 1: "EQ 1" is 1 and "Utility 2" is 25.
constexpr std::array<std::string_view, 26> kRackSlots = {
    "Empty",        "EQ 1",         "EQ 2",         "Compressor 1",        "Compressor 2",
    "Multiband 1",  "Limiter 1",    "Saturation 1", "Saturation 2",        "Reverb 1",
    "Reverb 2",     "Delay 1",      "Delay 2",      "Distortion 1",        "Distortion 2",
    "Lo-fi 1",      "Chorus 1",     "Ensemble 1",   "Phaser 1",            "Flanger 1",
    "Frequency shifter 1", "Filter 1", "Filter 2",  "Convolve 1",          "Utility 1",
    "Utility 2"};

// The last three labels must stay last. "None" and the 55 sources fill positions 0 to 55, so a
// list cut to its first 56 ends at "Note random" and leaves out "Layer A" at 56.
constexpr std::array<std::string_view, 59> kCombinerInputs = {
    "None",
    "Amp A",      "Amp B",
    "Mod 1",      "Mod 2",      "Mod 3",      "Mod 4",
    "LFO 1",      "LFO 2",      "LFO 3",      "LFO 4",
    "LFO 5",      "LFO 6",      "LFO 7",      "LFO 8",
    "Random 1",   "Random 2",   "Random 3",   "Random 4",
    "Combiner 1", "Combiner 2", "Combiner 3", "Combiner 4",
    "Mod lane A", "Mod lane B",
    "Macro 1",    "Macro 2",    "Macro 3",    "Macro 4",
    "Macro 5",    "Macro 6",    "Macro 7",    "Macro 8",
    "XY X",       "XY Y",
    "Velocity",   "Release velocity", "Key",
    "Mod wheel",  "Pitch bend", "Pressure",   "Poly pressure",
    "MPE Pitch",  "MPE Slide",  "MPE Press",
    "Sustain",    "Expression", "Breath",
    "CC A",       "CC B",       "CC C",       "CC D",
    "Voice",      "Alternate",  "Unison",     "Note random",
    "Layer A",    "Layer B",    "Sidechain"};

constexpr std::array<std::string_view, 3> kStereoMidSide = {"Stereo", "Mid", "Side"};

}  // namespace

std::span<const std::string_view> filter_type_labels() noexcept { return kFilterTypes; }
std::span<const std::string_view> rack_slot_labels() noexcept { return kRackSlots; }
std::span<const std::string_view> combiner_input_labels() noexcept { return kCombinerInputs; }
std::span<const std::string_view> stereo_mid_side_labels() noexcept { return kStereoMidSide; }

}  // namespace vesk::helvix
