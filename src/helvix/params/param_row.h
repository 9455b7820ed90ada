#pragma once
// One Helvix parameter: what it is called, which values it takes, how it is shown, what it may
// do and how it is explained. Rows live in the process-wide table (param_table.h); their index
// is the parameter's number everywhere.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "helvix/params/value_taper.h"

namespace vesk::helvix {

/// What kind of value a row holds.
enum class HelvixParamKind : std::uint8_t {
  Number = 0,  ///< a number in min..max along a taper
  Toggle = 1,  ///< Off (0) or On (1)
  Choice = 2,  ///< a whole position 0..steps-1; any kind byte above 2 behaves as a choice
};

/// How a control shows the row.
enum class ParamStyle : std::uint8_t {
  Stepped = 0,  ///< toggles, whole counts and note numbers
  Log = 1,      ///< log and log-with-Off numbers
  Linear = 2,   ///< other numbers
  List = 3,     ///< choice lists
};

/// The rule that writes a row's value text (value_text.h).
enum class ParamUnit : std::uint8_t {
  Freq = 0,           ///< "440 Hz", "12.3 kHz"
  Hz = 1,             ///< rates with the row's decimals
  SignedFreq = 2,     ///< "+5.00 Hz"
  FreqOrOff = 3,      ///< "Off" at 0, else as Freq
  Time = 4,           ///< "12.3 ms", "1.20 s"
  Decibel = 5,        ///< "-6.0 dB", "-inf dB"
  SignedDecibel = 6,  ///< "+3.0 dB"
  DbPerOct = 7,       ///< "+3.0 dB/oct"
  Percent = 8,        ///< "50%"
  SignedPercent = 9,  ///< "+30%"
  Cents = 10,         ///< "+5 ct"
  Semitones = 11,     ///< "+3 st"
  Octaves = 12,       ///< "-2 oct"
  Ratio = 13,         ///< "x0.25"
  Degrees = 14,       ///< "91°"
  Count = 15,         ///< "8 steps", "frame 256"
  Note = 16,          ///< "C3"
  Choice = 17,        ///< the choice label
  Toggle = 18,        ///< "On" or "Off"
  Plain = 19,         ///< the number and the unit text, "4.0 :1"
};

/// Bits of a row's flag word.
struct ParamFlag {
  static constexpr std::uint16_t STRUCTURAL = 1;        ///< changes the Sound's structure; never randomised
  static constexpr std::uint16_t VOICE_PATH = 2;        ///< a number on a layer's voice path
  static constexpr std::uint16_t RAMP = 4;              ///< modulated in sub-steps within a block
  static constexpr std::uint16_t NOT_DESTINATION = 8;   ///< no route may target the row
  static constexpr std::uint16_t SETUP = 16;            ///< set-up; never randomised
  static constexpr std::uint16_t CHOICE = 32;           ///< every choice row
  static constexpr std::uint16_t TOGGLE = 64;           ///< every toggle row
  static constexpr std::uint16_t PROJECT = 128;         ///< belongs to the project, not the Sound
  static constexpr std::uint16_t NO_CC_MAP = 256;       ///< the controller map refuses the row
};

/// One parameter row. Unit texts, choice lists and help texts are static; key, label and group
/// title are owned.
struct HelvixParamRow {
  std::string key;                            ///< dotted key, unique in the table ("a.f1.cut")
  std::string label;                          ///< short label ("cutoff")
  std::string group;                          ///< group title ("A Filter 1", "EQ 1 Band 3")
  std::string_view unit_text;                 ///< text after a value ("Hz", "%"), often empty
  std::span<const std::string_view> choices;  ///< labels of a choice row, in value order
  std::string_view help;                      ///< help sentence, empty when none
  std::string_view try_text;                  ///< thing to try, empty when none
  double min = 0.0;                           ///< lower bound
  double max = 1.0;                           ///< upper bound; steps - 1 on a choice row
  double default_value = 0.0;                 ///< value of a new Sound
  std::uint16_t steps = 0;                    ///< positions of a choice row, else 0
  std::uint16_t flags = 0;                    ///< ParamFlag bits
  HelvixParamKind kind = HelvixParamKind::Number;  ///< number, toggle or choice
  TaperKind taper = TaperKind::Linear;        ///< taper of a number row; Linear otherwise
  ParamStyle style = ParamStyle::Stepped;     ///< control style
  ParamUnit unit = ParamUnit::Freq;           ///< value-text rule
  std::uint8_t decimals = 0;                  ///< decimals of the value text

  /// Any: true when every bit of `flag` is set.
  bool has_flag(std::uint16_t flag) const noexcept { return (flags & flag) == flag; }
  /// Any: true for choice rows (kind 2 and any kind byte above it).
  bool is_choice() const noexcept { return static_cast<std::uint8_t>(kind) >= 2; }
};

/// CT: a new row with owned copies of key and label and every other field at its start value.
HelvixParamRow param_row_new(std::string_view key, std::string_view label, HelvixParamKind kind,
                             ParamUnit unit);

/// Any: the style a row's other fields imply (toggle Stepped; choice List, or Stepped with
/// STRUCTURAL; log numbers Log; counts and notes Stepped; other numbers Linear).
ParamStyle param_style_rule(const HelvixParamRow& row) noexcept;

/// Any: the legal value of the row nearest to x (NaN gives the default).
double param_row_clamp(const HelvixParamRow& row, double x) noexcept;
/// Any: position 0..1 of a value: clamped first, then mapped along the row's taper.
double param_row_normalize(const HelvixParamRow& row, double x) noexcept;
/// Any: value of a position: mapped along the row's taper, then clamped.
double param_row_denormalize(const HelvixParamRow& row, double position) noexcept;

}  // namespace vesk::helvix
