// The settings of every sound engine a source can play, kept for all three sources of a layer at
// once so that switching a source's engine keeps what was set for the others. Each builder runs
// the source number n from 1 to 3; keys are the engine prefix, n, a point and the suffix.

#include <array>
#include <string>

#include <fmt/format.h>

#include "helvix/params/section_rows.h"

namespace vesk::helvix {
namespace {

using F = ParamFlag;
using T = TaperKind;
using U = ParamUnit;

constexpr std::array<std::string_view, 3> kAnalogueModels = {"Single", "DCO", "Multisaw"};
constexpr std::array<std::string_view, 6> kSubShapes = {"Square -1", "Pulse -1",  "Narrow -1",
                                                        "Mixed -1",  "Square -2", "Pulse -2"};
constexpr std::array<std::string_view, 2> kFrameBlends = {"Smooth", "Stepped"};
constexpr std::array<std::string_view, 3> kSampleModes = {"Play", "Granular", "Spectral"};
constexpr std::array<std::string_view, 4> kLoopModes = {"Off", "Forward", "Ping-pong",
                                                        "Exit on release"};
constexpr std::array<std::string_view, 6> kGrainWindows = {"Hann", "Gauss", "Tukey",
                                                           "Box",  "Decay", "Swell"};
constexpr std::array<std::string_view, 4> kResonators = {"String", "Beam", "Plate", "Tube"};
constexpr std::array<std::string_view, 8> kExciters = {"Strike", "Bow", "S1",    "S2",
                                                       "S3",     "Sub", "Noise", "Sidechain"};

// Carried by every numeric row below; the choices and the toggle go without it.
constexpr std::uint16_t kPath = F::VOICE_PATH;

// Keys of source n of an engine: "an2.wave".
struct EngineKeys {
  // A view, not a copy: the builders below pass string literals, which outlive the object.
  std::string_view prefix;
  int n;
  // Builds a new string on each call. With prefix "smp" and n 3, the suffix "gsize" gives
  // "smp3.gsize".
  std::string operator()(std::string_view suffix) const {
    return fmt::format("{}{}.{}", prefix, n, suffix);
  }
};

}  // namespace

// Pushes six rows for source 1, then the same six for 2 and 3, so the rows of one source stay
// together.
void analogue_rows(TableBuilder& b) {
  for (int n = 1; n <= 3; ++n) {
    const EngineKeys key{"an", n};
    // The group is set on the builder rather than passed to the push calls, so it has to change
    // before the first row of each source.
    b.group = fmt::format("Analogue {}", n);
    // The number after a label list repeats that list's length, here 3. Adding a label means
    // changing the array size and this number together.
    push_choice(b, key("model"), "model", kAnalogueModels, 3, 0, F::CHOICE);
    // Written as a quotient because one third has no exact decimal form.
    push_number(b, key("wave"), "wave", 0, 1, 1.0 / 3.0, T::Linear, U::Percent, "%", 0, kPath);
    // The range stops at 0.05 rather than 0, and the default 0.5 is its upper end.
    push_number(b, key("pw"), "pulse width", 0.05, 0.5, 0.5, T::Linear, U::Percent, "%", 0, kPath);
    push_number(b, key("sublvl"), "sub level", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
    push_choice(b, key("subshape"), "sub shape", kSubShapes, 6, 0, F::CHOICE);
    // Measured in cents, so the upper end of 50 is half a semitone.
    push_number(b, key("mdetune"), "Multisaw detune", 0, 50, 15, T::Linear, U::Cents, "ct", 0,
                kPath);
  }
}

// Pushes two rows per source; the position row is the one whose style is changed after the push.
void wavetable_rows(TableBuilder& b) {
  for (int n = 1; n <= 3; ++n) {
    const EngineKeys key{"wt", n};
    // The position counts from 1, not 0, so its default 1 is the first of up to 256 frames.
    b.group = fmt::format("Wavetable {}", n);
    // Frames are counted, but the position sweeps smoothly between them: shown linear.
    push_number(b, key("pos"), "position", 1, 256, 1, T::Linear, U::Count, "^frame", 0, kPath)
        .style = ParamStyle::Linear;
    push_choice(b, key("interp"), "frame blend", kFrameBlends, 2, 0, F::CHOICE);
  }
}

// The rows of all three modes are pushed whatever the mode is, so changing the mode does not
// change the set of keys.
void sample_rows(TableBuilder& b) {
  for (int n = 1; n <= 3; ++n) {
    const EngineKeys key{"smp", n};
    b.group = fmt::format("Sample {}", n);
    // The one choice in these builders that is also STRUCTURAL and NOT_DESTINATION; the other
    // choices carry CHOICE alone.
    push_choice(b, key("mode"), "mode", kSampleModes, 3, 0,
                F::STRUCTURAL | F::NOT_DESTINATION | F::CHOICE);
    // Start and end are fractions, and their defaults 0 and 1 span the full range.
    push_number(b, key("start"), "start", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
    push_number(b, key("end"), "end", 0, 1, 1, T::Linear, U::Percent, "%", 0, kPath);
    push_choice(b, key("loop"), "loop", kLoopModes, 4, 0, F::CHOICE);
    push_number(b, key("pos"), "position", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
    // A signed range whose default is not its middle: 1 stands for 100 %, and the ends for -400 %
    // and 400 %.
    push_number(b, key("scan"), "scan rate", -4, 4, 1, T::Linear, U::Percent, "%", 0, kPath);
    // Size and density both cover a ratio of 200 to 1 (0.005 to 1 s, 1 to 200 Hz), hence the log
    // taper.
    push_number(b, key("gsize"), "grain size", 0.005, 1, 0.08, T::Log, U::Time, "s", 0, kPath);
    push_number(b, key("gdens"), "grain density", 1, 200, 20, T::Log, U::Freq, "Hz", 0, kPath);
    push_number(b, key("glimit"), "grain limit", 1, 64, 16, T::Linear, U::Count, "grains", 0,
                kPath);
    push_choice(b, key("gwin"), "grain window", kGrainWindows, 6, 0, F::CHOICE);
    // The default 0 lies below the lower end 0.001, and a plain log scale cannot reach zero. So
    // this row takes LogOff where grain size takes Log.
    push_number(b, key("gspray"), "grain spray", 0.001, 1, 0, T::LogOff, U::Time, "s", 0, kPath);
    // A toggle with SETUP instead of the voice path flag.
    push_toggle(b, key("freeze"), "freeze", 0, F::SETUP | F::TOGGLE);
    push_number(b, key("mask"), "mask depth", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
    push_number(b, key("smorph"), "spectral morph", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
  }
}

void harmonic_rows(TableBuilder& b) {
  for (int n = 1; n <= 3; ++n) {
    const EngineKeys key{"hm", n};
    b.group = fmt::format("Harmonic {}", n);
    // A whole-number count held in a numeric row, with the default 64 well below the upper end
    // 512.
    push_number(b, key("limit"), "partial limit", 8, 512, 64, T::Linear, U::Count, "partials", 0,
                kPath);
    push_number(b, key("tilt"), "tilt", -12, 12, 0, T::Linear, U::DbPerOct, "dB/oct", 1, kPath);
    push_number(b, key("morph"), "spectrum morph", 0, 1, 0, T::Linear, U::Percent, "%", 0, kPath);
    // Runs both ways from 0, so it takes the signed percent unit, unlike the morph above.
    push_number(b, key("parity"), "parity", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, kPath);
  }
}

// Six rows per source, with the resonator and the exciter as separate choices, so any pairing of
// the two can be set.
void modal_rows(TableBuilder& b) {
  for (int n = 1; n <= 3; ++n) {
    const EngineKeys key{"md", n};
    b.group = fmt::format("Modal {}", n);
    push_choice(b, key("type"), "resonator", kResonators, 4, 0, F::CHOICE);
    push_number(b, key("modes"), "modes", 8, 128, 32, T::Linear, U::Count, "modes", 0, kPath);
    // From 0.01 to 20 s is a ratio of 2000 to 1; a linear taper would squeeze the short decays
    // into a sliver of the travel.
    push_number(b, key("decay"), "decay", 0.01, 20, 1.2, T::Log, U::Time, "s", 0, kPath);
    push_choice(b, key("exc"), "exciter", kExciters, 8, 0, F::CHOICE);
    push_number(b, key("bright"), "brightness", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, kPath);
    push_number(b, key("damp"), "damping", 0, 1, 0.3, T::Linear, U::Percent, "%", 0, kPath);
  }
}

}  // namespace vesk::helvix
