// Sound-level rows other than the modulators and racks: layer mode, route depths, macros, quick
// controls, XY pad, voices, tuning, key and scale, output.

#include <array>
#include <string>

#include <fmt/format.h>

#include "helvix/params/section_rows.h"

namespace vesk::helvix {
namespace {

using F = ParamFlag;
using T = TaperKind;
using U = ParamUnit;

// A choice row's value is a position in its label list, counted from 0, so the order of the labels
// is part of what a value means: 2 is Velocity here. The step count is passed by hand at the push,
// so adding a label also means raising the count there: 5 steps give a highest value of 4.
constexpr std::array<std::string_view, 5> kZoneModes = {"Stack", "Split", "Velocity", "Crossfade",
                                                        "Cycle"};
constexpr std::array<std::string_view, 2> kXyModes = {"Control", "Morph"};
constexpr std::array<std::string_view, 3> kVoiceModes = {"Poly", "Mono", "Legato"};
constexpr std::array<std::string_view, 4> kStealModes = {"Oldest", "Quietest", "Lowest", "Highest"};
constexpr std::array<std::string_view, 3> kPriorities = {"Last", "Lowest", "Highest"};
constexpr std::array<std::string_view, 3> kGlideCurves = {"Linear", "Exponential", "Glissando"};
constexpr std::array<std::string_view, 2> kGlideModes = {"Always", "Legato only"};
constexpr std::array<std::string_view, 12> kKeyRoots = {"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
// "Off", the 16 scales of the scale tables in their order, and "Custom".
constexpr std::array<std::string_view, 18> kScales = {
    "Off",           "Major",          "Dorian",           "Phrygian",         "Lydian",
    "Mixolydian",    "Minor (Aeolian)", "Locrian",         "Harmonic minor",   "Melodic minor",
    "Major pentatonic", "Minor pentatonic", "Blues",       "Whole tone",       "Diminished",
    "Phrygian dominant", "Hungarian minor", "Custom"};
constexpr std::array<std::string_view, 3> kQualities = {"Draft", "Standard", "Render"};
constexpr std::array<std::string_view, 2> kBounceModes = {"Render", "Same"};

}  // namespace

// The order of the calls fixes the row numbers. From an empty table the layer mode and crossfade
// take rows 0 and 1; counting back from the racks at 234, output has 231 to 233, tuning 227,
// voices 217 to 226, macros 202 to 209 and route depths 138 to 201. A row added to one section
// moves every row after it, including the layer blocks and the effect units.
void sound_rows(TableBuilder& b) {
  zone_rows(b);
  envelope_rows(b);
  lfo_rows(b);
  random_rows(b);
  combiner_rows(b);
  route_depth_rows(b);
  macro_rows(b);
  quick_control_rows(b);
  xy_rows(b);
  voice_rows(b);
  tuning_rows(b);
  key_scale_rows(b);
  output_rows(b);
  rack_rows(b);
}

void zone_rows(TableBuilder& b) {
  b.group = "Layers";
  push_choice(b, "zone.mode", "layer mode", kZoneModes, 5, 0,
              F::STRUCTURAL | F::NOT_DESTINATION | F::SETUP | F::CHOICE);
  push_number(b, "zone.xfade", "crossfade", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, 0);
}

// The title is set inside the loop because each route is a group of its own. Numbering starts at
// 1, so the keys run from mod.1.amount to mod.64.amount.
void route_depth_rows(TableBuilder& b) {
  for (int n = 1; n <= 64; ++n) {
    b.group = fmt::format("Route {}", n);
    push_number(b, fmt::format("mod.{}.amount", n), "depth", -1, 1, 0, T::Linear, U::SignedPercent,
                "%", 0, 0);
  }
}

void macro_rows(TableBuilder& b) {
  b.group = "Macros";
  for (int n = 1; n <= 8; ++n) {
    push_number(b, fmt::format("mac.m{}", n), fmt::format("macro {}", n), 0, 1, 0.5, T::Linear,
                U::Percent, "%", 0, 0);
  }
}

// All four controls default to the middle of their travel. Length is a ratio on a log taper, where
// the middle is the geometric mean: the square root of 0.25 * 4 is 1, so a quarter and four times
// lie equally far from the default.
void quick_control_rows(TableBuilder& b) {
  b.group = "Quick controls";
  push_number(b, "qc.tone", "Tone", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, F::SETUP);
  push_number(b, "qc.length", "Length", 0.25, 4, 1, T::Log, U::Ratio, "x", 2, F::SETUP);
  push_number(b, "qc.motion", "Motion", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, F::SETUP);
  push_number(b, "qc.space", "Space", 0, 2, 1, T::Linear, U::Percent, "%", 0, F::SETUP);
}

void xy_rows(TableBuilder& b) {
  b.group = "XY pad";
  push_number(b, "xy.x", "X", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, 0);
  push_number(b, "xy.y", "Y", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, 0);
  push_choice(b, "xy.mode", "mode", kXyModes, 2, 0, F::CHOICE);
}

// Glide time is the one row of this group without NOT_DESTINATION; the shared constant covers the
// five choices, and the other rows spell the flag out.
void voice_rows(TableBuilder& b) {
  constexpr std::uint16_t kSetupChoice = F::NOT_DESTINATION | F::SETUP | F::CHOICE;
  b.group = "Voices";
  push_choice(b, "vox.mode", "voice mode", kVoiceModes, 3, 0, kSetupChoice);
  push_number(b, "vox.count", "polyphony", 1, 32, 16, T::Linear, U::Count, "notes", 0,
              F::NOT_DESTINATION | F::SETUP);
  push_choice(b, "vox.steal", "steal", kStealModes, 4, 0, kSetupChoice);
  push_choice(b, "vox.prio", "note priority", kPriorities, 3, 0, kSetupChoice);
  // Defaults to 0, the Off value of its log-with-Off taper.
  push_number(b, "vox.glide", "glide time", 0.001, 10, 0, T::LogOff, U::Time, "s", 0, F::SETUP);
  // Default 1 is Exponential, the second label; the other choices of this group start on their
  // first.
  push_choice(b, "vox.gcurve", "glide curve", kGlideCurves, 3, 1, kSetupChoice);
  push_choice(b, "vox.gmode", "glide mode", kGlideModes, 2, 0, kSetupChoice);
  push_number(b, "vox.bend", "bend range", 0, 24, 2, T::Linear, U::Semitones, "st", 0,
              F::NOT_DESTINATION | F::SETUP);
  push_toggle(b, "vox.mpe", "MPE", 0, F::NOT_DESTINATION | F::SETUP | F::TOGGLE);
  push_number(b, "vox.mpebend", "MPE bend range", 0, 96, 48, T::Linear, U::Semitones, "st", 0,
              F::NOT_DESTINATION | F::SETUP);
}

void tuning_rows(TableBuilder& b) {
  b.group = "Tuning";
  // The range is about one semitone either way of 440 Hz: 440 / 1.0595 is 415.3 and 440 * 1.0595
  // is 466.2.
  push_number(b, "tun.a4", "concert pitch", 415, 466, 440, T::Log, U::Hz, "Hz", 1,
              F::NOT_DESTINATION | F::SETUP);
}

void key_scale_rows(TableBuilder& b) {
  b.group = "Key and Scale";
  push_choice(b, "key.root", "key", kKeyRoots, 12, 0, F::NOT_DESTINATION | F::SETUP | F::CHOICE);
  // 0 is Off and 17 is Custom, so a value k from 1 to 16 means the k-th scale, which is index k -
  // 1 in a list counted from 0.
  push_choice(b, "key.scale", "scale", kScales, 18, 0, F::NOT_DESTINATION | F::SETUP | F::CHOICE);
  push_toggle(b, "key.snap", "pitch snap", 0, F::NOT_DESTINATION | F::SETUP | F::TOGGLE);
}

void output_rows(TableBuilder& b) {
  // Quality and bounce belong to the project: the Sound does not store them.
  constexpr std::uint16_t kProjectChoice =
      F::STRUCTURAL | F::NOT_DESTINATION | F::SETUP | F::CHOICE | F::PROJECT;
  b.group = "Output";
  push_number(b, "out.vol", "volume", -144, 6, 0, T::Decibel, U::Decibel, "dB", 1, F::SETUP);
  push_choice(b, "out.quality", "quality", kQualities, 3, 1, kProjectChoice);
  push_choice(b, "out.bounce", "bounce with", kBounceModes, 2, 0, kProjectChoice);
}

}  // namespace vesk::helvix
