// Rows of the 25 effect-unit instances, rows 687..1122. Each unit type has one builder, used for
// every instance of the type, so two instances have the same rows under different key prefixes.
// Most effect-unit rows carry no unit text: their value text comes from the unit code alone.

#include <array>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/invariant.h"
#include "helvix/params/choice_labels.h"
#include "helvix/params/section_rows.h"
#include "helvix/params/unit_types.h"

namespace vesk::helvix {
namespace {

using T = TaperKind;
using U = ParamUnit;
using Labels = std::span<const std::string_view>;

// As in every choice list here, the position of a label is the row's value: 0 is Bell, the default
// of each band. The step count follows from the list's length, so a label added at the end extends
// the range, while one inserted earlier shifts the meaning of the values after it.
constexpr std::array<std::string_view, 8> kEqBandTypes = {
    "Bell", "Low Cut", "High Cut", "Low Shelf", "High Shelf", "Notch", "Band Pass", "All Pass"};
constexpr std::array<std::string_view, 6> kCompStyles = {"Clean", "Punch", "Glue",
                                                         "Vocal", "Drum",  "Bus"};
constexpr std::array<std::string_view, 2> kTopologies = {"Fwd", "Fbk"};
constexpr std::array<std::string_view, 2> kDetectors = {"Peak", "RMS"};
constexpr std::array<std::string_view, 3> kLimiterStyles = {"CLEAN", "DENSE", "PUNCH"};
constexpr std::array<std::string_view, 3> kLoudnessTargets = {"-9 LUFS", "-14 LUFS", "-23 LUFS"};
constexpr std::array<std::string_view, 3> kLinks = {"LINK", "L", "R"};
constexpr std::array<std::string_view, 3> kSaturationModes = {"Tape", "Console", "Tube"};
constexpr std::array<std::string_view, 3> kSaturationBands = {"1 Low", "2 Mid", "3 High"};
constexpr std::array<std::string_view, 3> kReverbModes = {"Plate", "Room", "Hall"};
constexpr std::array<std::string_view, 3> kDelayRoutings = {"Stereo", "Ping-pong", "Spread"};
constexpr std::array<std::string_view, 2> kDelayGlides = {"Tape", "Digi"};
constexpr std::array<std::string_view, 7> kDelaySyncs = {"Free",  "1/4",   "1/8", "1/8D",
                                                         "1/16", "1/16D", "1/32"};
constexpr std::array<std::string_view, 4> kDistortionModes = {"Soft", "Hard", "Fold", "Rectify"};

// Read with n - 1, so crossover 1 starts at 120 Hz. The defaults rise with n, which keeps the
// bands in order from low to high.
constexpr std::array<double, 3> kCrossoverDefaults = {120, 1200, 6000};
// Frequencies and gains pair up by index, and one loop bounded by the size of the frequency list
// reads both, so the two arrays must keep the same length. The gains fall as the frequencies rise:
// band 1 is 100 Hz at +1 dB, band 6 is 10000 Hz at -4 dB.
constexpr std::array<double, 6> kDecayBandFreqs = {100, 250, 630, 1600, 4000, 10000};
constexpr std::array<double, 6> kDecayBandGains = {1, 0.5, 0, -1, -2.5, -4};
// Ratios and levels pair up by index in the same way: tap 3 has ratio 1 and level 0.7. Every value
// must stay inside the ranges given at the push, 0.125 to 4 for a ratio and 0 to 1 for a level.
constexpr std::array<double, 6> kTapRatios = {0.25, 0.5, 1, 1.5, 2, 3};
constexpr std::array<double, 6> kTapLevels = {0.6, 0.85, 0.7, 0.45, 0.3, 0.2};

// A number row with its decimals and, where it has one, its unit text.
HelvixParamRow& number(UnitSection& s, std::string_view suffix, std::string_view label, U unit,
                       T taper, double min, double max, double default_value,
                       std::uint8_t decimals = 0, std::string_view unit_text = {}) {
  // The row is already in the table here, so the two fields are written through the reference.
  // Passing that reference on lets a caller add flags in the same statement, as the utility gain
  // does.
  HelvixParamRow& row = param_row_number(s, suffix, label, unit, taper, min, max, default_value);
  row.decimals = decimals;
  row.unit_text = unit_text;
  return row;
}

// Positions move to the end and default to 0, which makes the step count equal to the number of
// labels unless a caller asks for more.
HelvixParamRow& choice(UnitSection& s, std::string_view suffix, std::string_view label,
                       Labels labels, double default_value, std::uint16_t positions = 0) {
  return param_row_choice(s, suffix, label, labels, positions, default_value);
}

// Pushes 84 rows: 4 for the whole unit and 10 for each of the 8 bands. The first four go under the
// bare unit title that unit_rows has set.
void eq_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "channel", "channel", stereo_mid_side_labels(), 0);
  number(s, "out.gain", "output gain", U::SignedDecibel, T::Linear, -18, 18, 0, 1);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 1);
  // Every band starts off, so a new EQ changes nothing.
  for (int n = 1; n <= 8; ++n) {
    // Builds the part of the key after the unit prefix: for n = 3, "freq" becomes "band3.freq",
    // and on unit "eq1" the row ends up as "eq1.band3.freq". The string returned is a temporary
    // that lasts until the end of the push it is passed to.
    const auto key = [n](std::string_view suffix) { return fmt::format("band{}.{}", n, suffix); };
    unit_section_group(s, fmt::format("Band {}", n));
    choice(s, key("type"), "type", kEqBandTypes, 0);
    choice(s, key("chan"), "channel", stereo_mid_side_labels(), 0);
    param_row_toggle(s, key("on"), "on", false);
    number(s, key("freq"), "frequency", U::Freq, T::Log, 20, 20000, 1000);
    number(s, key("gain"), "gain", U::SignedDecibel, T::Linear, -18, 18, 0, 1);
    number(s, key("q"), "Q", U::Plain, T::Log, 0.1, 18, 1, 2);
    number(s, key("dyn"), "dynamics", U::Percent, T::Linear, 0, 1, 0);
    number(s, key("threshold"), "threshold", U::Decibel, T::Linear, -60, 0, -24, 1);
    number(s, key("attack"), "attack", U::Time, T::Log, 0.0001, 1, 0.01, 1);
    number(s, key("release"), "release", U::Time, T::Log, 0.01, 3, 0.25);
  }
}

// The six gain-computer rows of the compressor (no prefix) and of each multiband band.
void dynamics_rows(UnitSection& s, std::string_view prefix) {
  // The prefix has to bring its own dot. An empty one gives "threshold", and "band2." gives
  // "band2.threshold".
  const auto key = [prefix](std::string_view name) { return fmt::format("{}{}", prefix, name); };
  number(s, key("threshold"), "threshold", U::Decibel, T::Linear, -60, 0, -18, 1);
  number(s, key("ratio"), "ratio", U::Plain, T::Log, 1, 20, 2, 1, ":1");
  number(s, key("knee"), "knee", U::Decibel, T::Linear, 0, 36, 6, 1);
  number(s, key("attack"), "attack", U::Time, T::Log, 0.0001, 0.25, 0.01, 1);
  number(s, key("release"), "release", U::Time, T::Log, 0.01, 2.5, 0.12, 1);
  number(s, key("makeup"), "make-up gain", U::SignedDecibel, T::Linear, -12, 24, 0, 1);
}

// The gain-computer rows sit between the detector and the mix, so a row added to dynamics_rows
// shifts the compressor's mix as well as every multiband band.
void compressor_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "style", "style", kCompStyles, 0);
  choice(s, "topology", "topology", kTopologies, 0);
  choice(s, "detect", "detector", kDetectors, 0);
  dynamics_rows(s, "");
  // Up to 200%: above 100% the reduction is doubled.
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 2, 1);
}

// Three crossovers split the signal into four bands, so the two loops have different limits and
// must change together. The unit has 29 rows: the switch, 3 frequencies, 4 times 6 dynamics rows
// and the mix.
void multiband_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  for (int n = 1; n <= 3; ++n) {
    unit_section_group(s, fmt::format("Crossover {}", n));
    number(s, fmt::format("xover{}.freq", n), "frequency", U::Freq, T::Log, 20, 20000,
           kCrossoverDefaults[static_cast<std::size_t>(n - 1)]);
  }
  for (int n = 1; n <= 4; ++n) {
    unit_section_group(s, fmt::format("Band {}", n));
    dynamics_rows(s, fmt::format("band{}.", n));
  }
  // The title still names Band 4 here; without this reset the mix of the whole unit would be filed
  // under that band.
  s.builder.group = s.display_name;
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 2, 1);
}

void limiter_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "style", "style", kLimiterStyles, 0);
  // Default 1 is the second label, -14 LUFS.
  choice(s, "target", "loudness target", kLoudnessTargets, 1);
  choice(s, "link", "link", kLinks, 0);
  number(s, "gain", "input gain", U::SignedDecibel, T::Linear, -12, 24, 0, 1);
  // The unit is Plain because the text "dBTP" is given here in its place.
  number(s, "ceiling", "ceiling", U::Plain, T::Linear, -30, 0, -1, 1, "dBTP");
  number(s, "release", "release", U::Time, T::Log, 0.001, 1, 0.08, 1);
  // Hold may be 0, which a log scale cannot reach, so it is linear. The log rows of this file all
  // have a minimum above 0, and a new one needs the same.
  number(s, "hold", "hold", U::Time, T::Linear, 0, 0.05, 0.005, 1);
}

// Pushes the same 22 rows whatever the mode is: the Tape and Tube groups are there in Console mode
// too, so the row numbers do not depend on a setting.
void saturation_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "mode", "mode", kSaturationModes, 1);
  number(s, "drive", "drive", U::SignedDecibel, T::Linear, 0, 36, 6, 1);
  number(s, "tone", "tone", U::SignedPercent, T::Linear, -1, 1, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 1);
  number(s, "output", "output gain", U::SignedDecibel, T::Linear, -18, 18, 0, 1);
  // The band rows serve a stand-alone saturator with bands; the Sound's runs as one band.
  choice(s, "band", "band", kSaturationBands, 1);
  // This group, without a number, holds the shared frequency alone; the numbered groups of the
  // loop hold drive, mix and output for each band.
  unit_section_group(s, "Band");
  number(s, "band.freq", "frequency", U::Freq, T::Log, 400, 12000, 6000);
  for (int n = 1; n <= 3; ++n) {
    const auto key = [n](std::string_view suffix) { return fmt::format("band{}.{}", n, suffix); };
    unit_section_group(s, fmt::format("Band {}", n));
    number(s, key("drive"), "drive", U::SignedDecibel, T::Linear, 0, 36, 6, 1);
    number(s, key("mix"), "mix", U::Percent, T::Linear, 0, 1, 1);
    number(s, key("output"), "output gain", U::SignedDecibel, T::Linear, -18, 18, 0, 1);
  }
  unit_section_group(s, "Tape");
  // The default of 22.5 is halfway between the two ends, 15 and 30 ips.
  number(s, "tape.speed", "speed", U::Plain, T::Linear, 15, 30, 22.5, 1, "ips");
  number(s, "tape.bias", "bias", U::SignedPercent, T::Linear, -1, 1, 0);
  number(s, "tape.hiss", "hiss", U::Percent, T::Linear, 0, 1, 0);
  number(s, "tape.wow", "wow", U::Percent, T::Linear, 0, 1, 0);
  unit_section_group(s, "Tube");
  // Unlike the tape bias, which rests at 0, this one starts off centre at 0.3.
  number(s, "tube.bias", "bias", U::SignedPercent, T::Linear, -1, 1, 0.3);
}

void reverb_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // Default 2 is Hall, the last label.
  choice(s, "mode", "mode", kReverbModes, 2);
  number(s, "size", "size", U::Percent, T::Linear, 0, 1, 0.45);
  number(s, "decay", "decay", U::Time, T::Log, 0.2, 12, 2.2, 2);
  number(s, "predelay", "pre-delay", U::Time, T::Linear, 0, 0.25, 0.024, 1);
  number(s, "damp", "damping", U::Percent, T::Linear, 0, 1, 0.55);
  // The width goes up to 1.5, shown as 150%, with the default of 1 at two thirds of the range.
  number(s, "width", "width", U::Percent, T::Linear, 0, 1.5, 1);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.3);
  number(s, "duck", "duck", U::Percent, T::Linear, 0, 1, 0);
  param_row_toggle(s, "freeze", "freeze", false);
  for (std::size_t i = 0; i < kDecayBandFreqs.size(); ++i) {
    // The arrays count from 0 and the keys from 1: i = 0 makes rate1.freq with 100 Hz and
    // rate1.gain with +1 dB.
    const std::size_t n = i + 1;
    unit_section_group(s, fmt::format("Decay band {}", n));
    number(s, fmt::format("rate{}.freq", n), "frequency", U::Freq, T::Log, 40, 20000,
           kDecayBandFreqs[i]);
    number(s, fmt::format("rate{}.gain", n), "gain", U::SignedDecibel, T::Linear, -6, 6,
           kDecayBandGains[i], 1);
  }
}

// Pushes 27 rows, changing the title for the taps, Drive, Tone and Modulation and returning to the
// unit title for the last two.
void delay_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "routing", "routing", kDelayRoutings, 0);
  choice(s, "glide", "glide", kDelayGlides, 1);
  // A dotted eighth is three quarters of a beat, which at 120 beats per minute is 0.75 * 0.5 s =
  // 0.375 s. The free time therefore starts at the length that the default sync, 1/8D, has at that
  // tempo.
  number(s, "time", "time", U::Time, T::Log, 0.001, 2, 0.375, 1);
  choice(s, "sync", "sync", kDelaySyncs, 3);
  // The range stops at 0.95 because a loop with a gain of 1 repeats without dying away. The
  // phaser, flanger and shifter keep the same limit, the first two with either sign.
  number(s, "fb", "feedback", U::Percent, T::Linear, 0, 0.95, 0.5);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.3);
  number(s, "spread", "spread", U::Percent, T::Linear, 0, 1, 0.7);
  for (std::size_t i = 0; i < kTapRatios.size(); ++i) {
    const std::size_t n = i + 1;
    unit_section_group(s, fmt::format("Tap {}", n));
    // The ratio is on a log taper, so halving and doubling cover equal travel: 0.125 to 4 spans
    // five doublings, with 1 three doublings up from the bottom.
    number(s, fmt::format("tap{}.ratio", n), "ratio", U::Ratio, T::Log, 0.125, 4, kTapRatios[i], 2);
    number(s, fmt::format("tap{}.level", n), "level", U::Percent, T::Linear, 0, 1, kTapLevels[i]);
  }
  unit_section_group(s, "Drive");
  number(s, "drive.amount", "amount", U::Percent, T::Linear, 0, 1, 0.2);
  unit_section_group(s, "Tone");
  number(s, "tone.lp", "low-pass", U::Freq, T::Log, 200, 20000, 5200);
  number(s, "tone.hp", "high-pass", U::Freq, T::Log, 20, 1000, 120);
  unit_section_group(s, "Modulation");
  number(s, "mod.depth", "depth", U::Percent, T::Linear, 0, 1, 0.12);
  number(s, "mod.rate", "rate", U::Hz, T::Log, 0.05, 10, 0.35, 2);
  // Ducking and freeze belong to the whole delay, so the title leaves Modulation before they are
  // pushed.
  s.builder.group = s.display_name;
  number(s, "duck", "duck", U::Percent, T::Linear, 0, 1, 0);
  param_row_toggle(s, "freeze", "freeze", false);
}

void distortion_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  choice(s, "mode", "mode", kDistortionModes, 0);
  number(s, "drive", "drive", U::SignedDecibel, T::Linear, 0, 36, 12, 1);
  number(s, "tone", "tone", U::SignedPercent, T::Linear, -1, 1, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 1);
}

void lofi_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // A Count row names what it counts through its unit text, here and in the chorus, ensemble and
  // phaser.
  number(s, "bits", "bits", U::Count, T::Linear, 1, 24, 12, 0, "bits");
  number(s, "rate", "sample rate", U::Freq, T::Log, 200, 48000, 12000);
  number(s, "noise", "noise", U::Percent, T::Linear, 0, 1, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 1);
}

void chorus_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  number(s, "voices", "voices", U::Count, T::Linear, 1, 4, 2, 0, "voices");
  number(s, "rate", "rate", U::Hz, T::Log, 0.05, 10, 0.5, 2);
  number(s, "depth", "depth", U::Percent, T::Linear, 0, 1, 0.4);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.5);
}

void ensemble_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // The ensemble needs at least 2 voices, where the chorus goes down to 1.
  number(s, "voices", "voices", U::Count, T::Linear, 2, 6, 3, 0, "voices");
  number(s, "detune", "detune", U::Percent, T::Linear, 0, 1, 0.35);
  number(s, "width", "width", U::Percent, T::Linear, 0, 1, 1);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.5);
}

void phaser_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  number(s, "poles", "poles", U::Count, T::Linear, 2, 12, 6, 0, "poles");
  number(s, "rate", "rate", U::Hz, T::Log, 0.05, 10, 0.3, 2);
  number(s, "depth", "depth", U::Percent, T::Linear, 0, 1, 0.6);
  // Feedback is signed here and in the flanger, so the percent unit is the signed one and 0 lies
  // in the middle of the range.
  number(s, "fb", "feedback", U::SignedPercent, T::Linear, -0.95, 0.95, 0.3);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.5);
}

void flanger_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  number(s, "rate", "rate", U::Hz, T::Log, 0.05, 10, 0.2, 2);
  number(s, "depth", "depth", U::Percent, T::Linear, 0, 1, 0.5);
  number(s, "fb", "feedback", U::SignedPercent, T::Linear, -0.95, 0.95, 0.5);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.5);
}

void shifter_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // The shift runs through 0 to negative values, which rules out a log taper; two decimals keep
  // small shifts such as the default of 5 Hz readable.
  number(s, "freq", "shift", U::SignedFreq, T::Linear, -2000, 2000, 5, 2);
  number(s, "fb", "feedback", U::Percent, T::Linear, 0, 0.95, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.5);
}

void filter_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // Asks for 64 positions, so the value range is at least 0 to 63 even when the shared label list
  // is shorter. Default 4 is the fifth label.
  choice(s, "type", "type", filter_type_labels(), 4, 64);
  number(s, "cut", "cutoff", U::Freq, T::Log, 20, 20000, 2000);
  number(s, "res", "resonance", U::Percent, T::Linear, 0, 1, 0);
  number(s, "drive", "drive", U::Percent, T::Linear, 0, 1, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 1);
}

void convolve_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  number(s, "pre", "pre-delay", U::Time, T::Linear, 0, 0.25, 0);
  // The default of 2 s is also the maximum, so the length starts fully open and can only be
  // reduced.
  number(s, "len", "length", U::Time, T::Log, 0.01, 2, 2);
  number(s, "tone", "tone", U::SignedPercent, T::Linear, -1, 1, 0);
  number(s, "mix", "mix", U::Percent, T::Linear, 0, 1, 0.3);
}

void utility_unit_rows(UnitSection& s) {
  param_row_toggle(s, "on", "on", true);
  // The flag is added to the stored row within this statement, before the next push can move it.
  // The minimum of -144 dB matches the bottom of the Sound's output volume, but the top is 12 dB
  // instead of 6.
  number(s, "gain", "gain", U::Decibel, T::Decibel, -144, 12, 0, 1).flags |= ParamFlag::RAMP;
  number(s, "width", "width", U::Percent, T::Linear, 0, 2, 1);
  number(s, "pan", "pan", U::SignedPercent, T::Linear, -1, 1, 0);
  // Defaults to 0, the Off value of its log-with-Off taper.
  number(s, "mono", "mono below", U::FreqOrOff, T::LogOff, 20, 500, 0);
}

using UnitBuilder = void (*)(UnitSection&);

// Ties a unit type's id to the function that pushes its rows. A builder sees only the section, so
// the instances of a type differ in key prefix and title but not in their rows or defaults.
struct UnitBuilderEntry {
  std::string_view type_id;
  UnitBuilder build;
};

// Entries are found by id, so their order has no effect on the table; row order comes from
// unit_instance_ids. A new unit type needs an entry here, or unit_rows stops at its
// missing-builder check. The array size is written out and has to grow with the list.
constexpr std::array<UnitBuilderEntry, 17> kBuilders = {{
    {"eq", eq_unit_rows},
    {"mb", multiband_unit_rows},
    {"lim", limiter_unit_rows},
    {"sat", saturation_unit_rows},
    {"ens", ensemble_unit_rows},
    {"comp", compressor_unit_rows},
    {"verb", reverb_unit_rows},
    {"dist", distortion_unit_rows},
    {"lofi", lofi_unit_rows},
    {"chor", chorus_unit_rows},
    {"phas", phaser_unit_rows},
    {"flng", flanger_unit_rows},
    {"filt", filter_unit_rows},
    {"conv", convolve_unit_rows},
    {"util", utility_unit_rows},
    {"delay", delay_unit_rows},
    {"shift", shifter_unit_rows},
}};

}  // namespace

// Must run with the builder's layer at 2, or the keys would get a layer prefix. The 251 Sound rows
// and two layer blocks of 218 rows come first: 251 + 2 * 218 = 687, the first row here. Changing
// the order of the instance ids, or the number of rows in a builder, renumbers the rows that
// follow.
void unit_rows(TableBuilder& builder) {
  for (const std::string_view id : unit_instance_ids()) {
    const std::optional<UnitTypeName> type = unit_type_name(id);
    // The type is dereferenced on the next line, so this call must not return.
    if (!type) broken_invariant("a unit id", id);
    // The title joins name and number, as in "EQ 1". The section holds a reference to the builder
    // and a view of the id, so it is made afresh for each instance and not kept beyond its turn.
    UnitSection section{fmt::format("{} {}", type->display_name, type->number), builder, id};
    // Set before the builder runs, because the unit-wide rows at its start do not set a title
    // themselves.
    builder.group = section.display_name;
    UnitBuilder build = nullptr;
    for (const UnitBuilderEntry& entry : kBuilders) {
      // The search goes on after a match, so with two entries of the same id the later one would
      // win.
      if (entry.type_id == type->type_id) build = entry.build;
    }
    if (build == nullptr) broken_invariant("no row builder for unit type", type->type_id);
    build(section);
  }
  // Removes the title of the last unit, so that rows pushed afterwards do not inherit it.
  builder.group.clear();
}

}  // namespace vesk::helvix
