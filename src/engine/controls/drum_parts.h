#pragma once
// The drum kits' part tables and the controls generated from them: a few controls for every part
// (a level, a tune or pitch, a decay, and a start, an attack, a second tune, a snap or a noise share
// where the kit has them) and, for two kits, sixteen step switches for every lane. Generated keys
// are kept once for the process, so building a kit again makes no new key text.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// When a struck part has ended, by its time since the strike t and its decay d: scaled t > 1.3 d +
/// 0.05; plain t > d + 0.01; floored t > 1.3 max(d, 0.14) + 0.05; floored long with 0.77 in place of 0.14.
enum class PartGate : std::uint8_t { kScaled, kPlain, kFloored, kFlooredLong };

/// One row of a kit's part table: read-only data, shared by the kit's controls and its voice (whose
/// part synths pair with the rows by index).
struct DrumPart {
  std::string_view id;            ///< the part's key stem ("kick", "bd")
  std::string_view short_name;    ///< "KIK", "BD"
  std::string_view upper_name;    ///< its caption ("BASS DRUM")
  std::string_view display_name;  ///< "Kick", "ClosedHiHat"
  std::initializer_list<std::string_view> chokes;  ///< ids this part silences, and that silence it
  std::initializer_list<std::string_view> params;  ///< the part's parameters ("level", "tune", ...)
  double base_pitch;            ///< Hz (1 for noise-only parts, 0 where the synth has its own constants)
  double level;                 ///< starting level, 0 to 1
  double tune;                  ///< starting tune (or tune offset), semitones
  double attack;                ///< starting attack (or snap), 0 to 1
  double decay;                 ///< starting decay, seconds
  double decay_min;             ///< decay span, seconds
  double decay_max;
  double noise;                 ///< starting noise share (the kits without one hold 0)
  PartGate gate;                ///< when a struck part has ended
  std::uint8_t note;            ///< the note the part answers to where the kit maps notes by its table
  bool second_tone;             ///< a second tuning in place of an attack
};

/// One lane of the Tobrin's pattern: its part and the steps (1 to 16) the starting pattern strikes.
struct DrumLane {
  std::string_view lane;
  std::initializer_list<int> steps;
};

/// Any: the kits' part tables, in table order (26, 15, 16, 16, 12, 4, 6, 3 and 10 rows).
std::span<const DrumPart> gaskel_parts();
std::span<const DrumPart> tolvik_parts();
std::span<const DrumPart> ostrel_parts();
std::span<const DrumPart> tobrin_parts();
std::span<const DrumPart> merrant_parts();
std::span<const DrumPart> vintor_parts();
std::span<const DrumPart> welmo_parts();
std::span<const DrumPart> pellik_parts();
std::span<const DrumPart> cadrel_parts();
/// Any: the Tobrin's 16 lanes, in pattern order.
std::span<const DrumLane> tobrin_lanes();

/// CT: one part's control "{id}_{parameter}", labelled "{upper_name} {caption}", with the kit's
/// provenance at the head of its note.
ControlSpec part_control(const DrumPart& part, std::string_view provenance, std::string_view parameter,
                         std::string_view caption, std::string_view unit, double min, double max, double default_value,
                         std::string_view help);

/// CT: the part controls of a kit, part after part, in table order (104, 45, 40, 64 and 48).
std::vector<ControlSpec> gaskel_part_rows();
std::vector<ControlSpec> tolvik_part_rows();
std::vector<ControlSpec> ostrel_part_rows();
std::vector<ControlSpec> tobrin_part_rows();
std::vector<ControlSpec> merrant_part_rows();
/// CT: the step switches "{lane}_step_{n}", lane after lane, steps 1 to 16 (256 and 192).
std::vector<ControlSpec> tobrin_step_rows();
std::vector<ControlSpec> merrant_step_rows();

}  // namespace vesk::engine
