// One layer block of 218 rows, built twice (layer a, then layer b). The push puts "a." or "b."
// before every key and the layer's letter before every group title. Positions in the block:
// layer and zone 0-8, sources 9-68, sub and noise 69-77, engines 78-173, processing 174-208,
// pattern 209-217.

#include <array>
#include <string>

#include <fmt/format.h>

#include "helvix/params/section_rows.h"

namespace vesk::helvix {
namespace {

using F = ParamFlag;
using T = TaperKind;
using U = ParamUnit;

// A choice row holds a span into its label array, not a copy, so these arrays need the static
// storage that namespace-scope constexpr gives them. A choice value is a position in its list, so
// a label inserted between "As Sound" and "Mono" would give value 1 a new meaning.
constexpr std::array<std::string_view, 3> kLayerVoiceModes = {"As Sound", "Mono", "Legato"};
// 16 positions; the upper ten are kept free for later engines.
constexpr std::array<std::string_view, 6> kEngines = {"Off",    "Analogue", "Wavetable",
                                                      "Sample", "Harmonic", "Modal"};
constexpr std::array<std::string_view, 2> kRoutes = {"Filters", "Direct"};
constexpr std::array<std::string_view, 3> kUnisonModes = {"Detune", "Chord", "Octave"};
constexpr std::array<std::string_view, 12> kChords = {
    "Fifth",    "Major",      "Minor",   "Sus2",       "Sus4",        "Major 7",
    "Minor 7",  "Dominant 7", "Add 9",   "Minor 9",    "Diminished",  "Augmented"};
// 32 positions; the upper ones are kept free for later shapes.
constexpr std::array<std::string_view, 13> kShapeTypes = {
    "Off",  "Sync", "Bend",  "Pulse width", "Mirror", "Phase distortion", "FM",
    "Fold", "Drive", "Ring", "Crush",       "Filter", "Remap"};
constexpr std::array<std::string_view, 5> kShapeSources = {"S1", "S2", "S3", "Sub", "Noise"};
constexpr std::array<std::string_view, 4> kSubWaves = {"Sine", "Triangle", "Saw", "Square"};
constexpr std::array<std::string_view, 2> kSubOctaves = {"-2", "-1"};
constexpr std::array<std::string_view, 6> kNoiseTypes = {"White",   "Pink",     "Brown",
                                                         "Crackle", "Recorded", "Sidechain"};
constexpr std::array<std::string_view, 2> kPatternModes = {"Arp", "Sequence"};
// Every note length takes three neighbouring positions: plain, D, T. The default of pat.rate, 3,
// is therefore 1/16, with 1/16D at 4 and 1/16T at 5.
constexpr std::array<std::string_view, 18> kPatternRates = {
    "1/32", "1/32D", "1/32T", "1/16", "1/16D", "1/16T", "1/8",   "1/8D",    "1/8T",
    "1/4",  "1/4D",  "1/4T",  "1/2",  "1/2D",  "1/2T",  "1 bar", "1 bar D", "1 bar T"};
// 16 positions; the upper seven are kept free for later orders.
constexpr std::array<std::string_view, 9> kPatternOrders = {
    "Up", "Down", "Up/Down", "Down/Up", "As played", "Random", "Converge", "Diverge", "Chord"};

void layer_and_zone_rows(TableBuilder& b, std::uint8_t layer) {
  b.group = "Layer";
  // Only this row differs between the layers: a new Sound plays layer a alone.
  push_toggle(b, "lay.on", "on", layer == 0 ? 1 : 0, F::SETUP | F::TOGGLE);
  push_number(b, "lay.vol", "level", -144, 6, 0, T::Decibel, U::Decibel, "dB", 1, F::RAMP);
  push_number(b, "lay.pan", "pan", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, 0);
  push_number(b, "lay.send", "Aux send", 0, 1, 0, T::Linear, U::Percent, "%", 0, 0);
  push_choice(b, "lay.voice", "voice mode", kLayerVoiceModes, 3, 0,
              F::NOT_DESTINATION | F::SETUP | F::CHOICE);

  // Low and high are separate rows: param_row_clamp holds each within its own bounds and does not
  // compare the two. The defaults span the whole range, so a new zone leaves out no key or
  // velocity.
  b.group = "Zone";
  push_number(b, "zone.keylo", "lowest key", 0, 127, 0, T::Linear, U::Note, "", 0, F::SETUP);
  push_number(b, "zone.keyhi", "highest key", 0, 127, 127, T::Linear, U::Note, "", 0, F::SETUP);
  push_number(b, "zone.vello", "lowest velocity", 1, 127, 1, T::Linear, U::Count, "", 0, F::SETUP);
  push_number(b, "zone.velhi", "highest velocity", 1, 127, 127, T::Linear, U::Count, "", 0,
              F::SETUP);
}

// Appends exactly 20 rows for source n, so a row's block position is 9 + 20 * (n - 1) + its offset
// here. For s2.lvl that is 9 + 20 + 1 = 30, which makes it table row 281 in layer a and 499 in
// layer b. A push added for one value of n alone would break this even spacing.
void source_rows(TableBuilder& b, int n) {
  constexpr std::uint16_t kSourcePath = F::VOICE_PATH;
  // The three pitch rows and the shape amounts carry RAMP as well, so their modulation moves in
  // sub-steps inside a block; the other number rows of a source do without it.
  constexpr std::uint16_t kPathRamp = F::VOICE_PATH | F::RAMP;
  // Returns a temporary string that lives until the end of the push it is passed to. That is long
  // enough, because the row owns its key.
  const auto key = [n](std::string_view suffix) { return fmt::format("s{}.{}", n, suffix); };

  b.group = fmt::format("Source {}", n);
  // Only source 1 starts with an engine (1, "Analogue"); sources 2 and 3 start at "Off". The step
  // count is 16 for 6 labels, so max is 15 and param_row_clamp lets the unlabelled positions 6 to
  // 15 through: readers of the value must cope with them. STRUCTURAL also makes param_style_rule
  // return Stepped instead of List.
  push_choice(b, key("engine"), "engine", kEngines, 16, n == 1 ? 1 : 0,
              F::STRUCTURAL | F::NOT_DESTINATION | F::CHOICE);
  push_number(b, key("lvl"), "level", 0, 1, 0.75, T::Linear, U::Percent, "%", 0, kSourcePath);
  push_number(b, key("pan"), "pan", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, kSourcePath);
  push_number(b, key("oct"), "octave", -4, 4, 0, T::Linear, U::Octaves, "oct", 0, kPathRamp);
  push_number(b, key("semi"), "semitones", -12, 12, 0, T::Linear, U::Semitones, "st", 0, kPathRamp);
  push_number(b, key("fine"), "fine tune", -100, 100, 0, T::Linear, U::Cents, "ct", 0, kPathRamp);
  push_choice(b, key("route"), "route", kRoutes, 2, 0, F::CHOICE);
  push_number(b, key("bal"), "filter balance", 0, 1, 0, T::Linear, U::Percent, "%", 0, kSourcePath);
  push_number(b, key("uni"), "unison voices", 1, 8, 1, T::Linear, U::Count, "voices", 0, kSourcePath);
  push_choice(b, key("unimode"), "unison mode", kUnisonModes, 3, 0, F::CHOICE);
  push_number(b, key("detune"), "unison detune", 0, 100, 20, T::Linear, U::Cents, "ct", 0, kSourcePath);
  push_number(b, key("spread"), "unison spread", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, kSourcePath);
  push_number(b, key("width"), "unison width", 0, 1, 0, T::Linear, U::Percent, "%", 0, kSourcePath);
  push_choice(b, key("chord"), "chord", kChords, 12, 1, F::CHOICE);
  // The two shape slots: both types, then both amounts, then both sources.
  for (int slot = 1; slot <= 2; ++slot) {
    // Makes keys such as "s2.sh1type", at offsets 14 and 15 of the source. With 32 steps a
    // position normalizes against 31, so a label added in a free place leaves the normalized
    // positions of the existing shapes as they are.
    push_choice(b, key(fmt::format("sh{}type", slot)), fmt::format("shape {} type", slot),
                kShapeTypes, 32, 0, F::CHOICE);
  }
  // Offsets 16 and 17. Folding the three loops into one would interleave type, amount and source
  // and so renumber rows: sh1amt would move from 16 to 15.
  for (int slot = 1; slot <= 2; ++slot) {
    push_number(b, key(fmt::format("sh{}amt", slot)), fmt::format("shape {} amount", slot), 0, 1,
                0, T::Linear, U::Percent, "%", 0, kPathRamp);
  }
  for (int slot = 1; slot <= 2; ++slot) {
    push_choice(b, key(fmt::format("sh{}src", slot)), fmt::format("shape {} source", slot),
                kShapeSources, 5, 1, F::CHOICE);
  }
}

void sub_and_noise_rows(TableBuilder& b) {
  b.group = "Sub";
  push_toggle(b, "sub.on", "on", 0, F::SETUP | F::TOGGLE);
  push_choice(b, "sub.wave", "wave", kSubWaves, 4, 0, F::CHOICE);
  // Position 1 is the label "-1", so a new Sound has the sub one octave down; the row's value is
  // the position, not the octave number.
  push_choice(b, "sub.oct", "octave", kSubOctaves, 2, 1, F::CHOICE);
  push_number(b, "sub.lvl", "level", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, F::VOICE_PATH);
  push_choice(b, "sub.route", "route", kRoutes, 2, 0, F::CHOICE);

  b.group = "Noise";
  push_toggle(b, "noi.on", "on", 0, F::SETUP | F::TOGGLE);
  push_choice(b, "noi.type", "type", kNoiseTypes, 6, 0, F::CHOICE);
  push_number(b, "noi.lvl", "level", 0, 1, 0.25, T::Linear, U::Percent, "%", 0, F::VOICE_PATH);
  push_choice(b, "noi.route", "route", kRoutes, 2, 0, F::CHOICE);
}

// Closes the block with its last nine rows, positions 209 to 217; whatever is pushed next belongs
// to layer b or to the effect units.
void pattern_rows(TableBuilder& b) {
  b.group = "Pattern";
  push_toggle(b, "pat.on", "on", 0, F::SETUP | F::TOGGLE);
  push_choice(b, "pat.mode", "mode", kPatternModes, 2, 0, F::CHOICE);
  push_choice(b, "pat.rate", "rate", kPatternRates, 18, 3, F::CHOICE);
  push_choice(b, "pat.order", "order", kPatternOrders, 16, 0, F::CHOICE);
  // Whole octaves: shown stepped although octave rows are usually linear.
  push_number(b, "pat.oct", "octaves", 1, 4, 1, T::Linear, U::Octaves, "oct", 0, 0).style =
      ParamStyle::Stepped;
  push_number(b, "pat.swing", "swing", 0.5, 0.75, 0.5, T::Linear, U::Percent, "%", 0, 0);
  // The default 0 lies below min on purpose: on a LogOff row it means Off, and param_row_clamp
  // keeps it instead of raising it to 0.001.
  push_number(b, "pat.strum", "strum", 0.001, 0.1, 0, T::LogOff, U::Time, "s", 0, 0);
  push_toggle(b, "pat.latch", "latch", 0, F::SETUP | F::TOGGLE);
  push_number(b, "pat.slot", "slot", 1, 8, 1, T::Linear, U::Count, "^slot", 0, 0);
}

}  // namespace

// The call order fixes each parameter's number, so a row added or removed here shifts everything
// after it and must be matched in kLayerRowCount, kLayerBRowBase, kUnitRowBase and
// kHelvixParamCount. The five engine builders from analogue_rows to modal_rows must together give
// 96 rows, positions 78 to 173. `layer` only chooses the default of lay.on; the caller has to set
// the builder's own layer to the same value first, since the prefixes depend on that.
void layer_rows(TableBuilder& b, std::uint8_t layer) {
  layer_and_zone_rows(b, layer);
  for (int n = 1; n <= 3; ++n) source_rows(b, n);
  sub_and_noise_rows(b);
  analogue_rows(b);
  wavetable_rows(b);
  sample_rows(b);
  harmonic_rows(b);
  modal_rows(b);
  analogue_core_rows(b);
  filter_rows(b, 1);
  filter_rows(b, 2);
  filter_blend_rows(b);
  amp_rows(b);
  amp_envelope_rows(b);
  pattern_rows(b);
}

}  // namespace vesk::helvix
