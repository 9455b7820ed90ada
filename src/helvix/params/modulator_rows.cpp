// The Sound's shared modulators, rows 2..137: four envelopes ("Mod 1".."Mod 4"), eight LFOs, four
// random generators and four combiners. Modulator n of a builder starts at the builder's first
// row plus (n - 1) times its rows each.

#include <array>
#include <string>

#include <fmt/format.h>

#include "helvix/params/choice_labels.h"
#include "helvix/params/section_rows.h"

namespace vesk::helvix {
namespace {

using F = ParamFlag;
using T = TaperKind;
using U = ParamUnit;

// Synced rates double from one position to the next, so the default 4 is "1/4" and one step up is
// "1/2".
constexpr std::array<std::string_view, 12> kLfoDivisions = {
    "1/64",  "1/32",   "1/16",   "1/8",    "1/4",     "1/2",
    "1 bar", "2 bars", "4 bars", "8 bars", "16 bars", "32 bars"};
// 16 positions; the upper eight are kept free for later shapes.
constexpr std::array<std::string_view, 8> kLfoShapes = {
    "Sine", "Triangle", "Saw", "Ramp", "Square", "Sample and hold", "Smooth random", "Drawn"};
constexpr std::array<std::string_view, 4> kLfoModes = {"Loop", "One-shot", "Envelope",
                                                       "Envelope loop"};
constexpr std::array<std::string_view, 2> kLfoScopes = {"Per voice", "Global"};
constexpr std::array<std::string_view, 3> kLfoRestarts = {"Free", "Note", "Bar"};
constexpr std::array<std::string_view, 6> kRandomTypes = {
    "Smooth", "Sample and hold", "Binary", "Turing", "Voice step", "Drift"};
constexpr std::array<std::string_view, 10> kCombinerOps = {
    "Add",      "Multiply", "Invert",    "Rectify",   "Quantise",
    "Lag",      "Remap",    "Crossfade", "Threshold", "Follower"};

// Input B offers "None" and the 55 modulation sources, but not the layers or the sidechain.
constexpr std::size_t kInputBCount = 56;

// Puts a dot on both sides of the number, as in "lfo.3.rate", unlike the source and filter keys,
// which join it to the letter ("s1.lvl", "f1.cut").
std::string key_of(std::string_view prefix, int n, std::string_view suffix) {
  return fmt::format("{}.{}.{}", prefix, n, suffix);
}

}  // namespace

// Five rows per envelope, rows 2 to 21. The three times are LogOff rows: they start above zero but
// also accept 0 as Off, while a value such as 0.0005 is raised to the minimum 0.001.
void envelope_rows(TableBuilder& b) {
  for (int n = 1; n <= 4; ++n) {
    b.group = fmt::format("Mod {}", n);
    push_number(b, key_of("env", n, "a"), "attack", 0.001, 20, 0.01, T::LogOff, U::Time, "s", 0, 0);
    push_number(b, key_of("env", n, "d"), "decay", 0.001, 20, 0.5, T::LogOff, U::Time, "s", 0, 0);
    push_number(b, key_of("env", n, "s"), "sustain", 0, 1, 0, T::Linear, U::Percent, "%", 0, 0);
    push_number(b, key_of("env", n, "r"), "release", 0.001, 20, 0.3, T::LogOff, U::Time, "s", 0, 0);
    push_number(b, key_of("env", n, "curve"), "curve", -1, 1, 0, T::Linear, U::SignedPercent, "%",
                0, 0);
  }
}

// Ten rows per LFO, rows 22 to 101: the shape of LFO 3 is row 22 + 2 * 10 + 3 = 45. The free rate
// and the synced division are separate rows, so each keeps its value while the sync toggle
// changes.
void lfo_rows(TableBuilder& b) {
  for (int n = 1; n <= 8; ++n) {
    b.group = fmt::format("LFO {}", n);
    push_number(b, key_of("lfo", n, "rate"), "rate", 0.01, 100, 2, T::Log, U::Hz, "Hz", 2, 0);
    push_toggle(b, key_of("lfo", n, "sync"), "tempo sync", 0, F::SETUP | F::TOGGLE);
    push_choice(b, key_of("lfo", n, "div"), "synced rate", kLfoDivisions, 12, 4, F::CHOICE);
    push_choice(b, key_of("lfo", n, "shape"), "shape", kLfoShapes, 16, 0, F::CHOICE);
    push_choice(b, key_of("lfo", n, "mode"), "mode", kLfoModes, 4, 0, F::CHOICE);
    push_choice(b, key_of("lfo", n, "poly"), "scope", kLfoScopes, 2, 0, F::CHOICE);
    push_choice(b, key_of("lfo", n, "trig"), "restart", kLfoRestarts, 3, 1, F::CHOICE);
    push_number(b, key_of("lfo", n, "phase"), "phase", 0, 360, 0, T::Linear, U::Degrees, "°", 0, 0);
    // Fade and smoothing both default to 0, the Off value of their taper, not to the 0.001
    // minimum.
    push_number(b, key_of("lfo", n, "fade"), "fade in", 0.001, 20, 0, T::LogOff, U::Time, "s", 0, 0);
    push_number(b, key_of("lfo", n, "smooth"), "smoothing", 0.001, 1, 0, T::LogOff, U::Time, "s", 0,
                0);
  }
}

// Five rows per generator, rows 102 to 121. Smoothing is a linear share from 0 to 1 here, whereas
// the LFO row with the same label is a time in seconds.
void random_rows(TableBuilder& b) {
  for (int n = 1; n <= 4; ++n) {
    b.group = fmt::format("Random {}", n);
    push_choice(b, key_of("rnd", n, "type"), "type", kRandomTypes, 6, 0, F::CHOICE);
    push_number(b, key_of("rnd", n, "rate"), "rate", 0.01, 100, 4, T::Log, U::Hz, "Hz", 2, 0);
    push_number(b, key_of("rnd", n, "steps"), "steps", 1, 64, 8, T::Linear, U::Count, "steps", 0, 0);
    push_number(b, key_of("rnd", n, "chance"), "chance", 0, 1, 0.5, T::Linear, U::Percent, "%", 0,
                0);
    push_number(b, key_of("rnd", n, "smooth"), "smoothing", 0, 1, 0, T::Linear, U::Percent, "%", 0,
                0);
  }
}

// Four rows per combiner, rows 122 to 137. Both inputs use one label list, B only its first 56
// entries, so positions 0 to 55 name the same source on either input. This works only while the
// entries withheld from B stay at the end of the list, at positions 56 to 58. first() needs a list
// of at least 56 labels; a shorter one is undefined behaviour.
void combiner_rows(TableBuilder& b) {
  const std::span<const std::string_view> inputs = combiner_input_labels();
  for (int n = 1; n <= 4; ++n) {
    b.group = fmt::format("Combiner {}", n);
    push_choice(b, key_of("cmb", n, "op"), "operation", kCombinerOps, 10, 1, F::CHOICE);
    push_number(b, key_of("cmb", n, "amt"), "amount", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, 0);
    push_choice(b, key_of("cmb", n, "srca"), "input A", inputs, 59, 0, F::CHOICE);
    push_choice(b, key_of("cmb", n, "srcb"), "input B", inputs.first(kInputBCount), 56, 0,
                F::CHOICE);
  }
}

}  // namespace vesk::helvix
