// The processing groups every layer repeats after its engines: analogue core, two filters, the
// filter blend, the amp and its envelope (positions 174..208 of a layer block).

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

constexpr std::array<std::string_view, 4> kOnsets = {"Free", "Reset osc", "Reset filter",
                                                     "Reset all"};
constexpr std::array<std::string_view, 2> kAmpModes = {"Envelope", "Gate"};

// The flag for the number rows below; choice and toggle rows leave it out, since VOICE_PATH marks
// numbers only.
constexpr std::uint16_t kProcessingPath = F::VOICE_PATH;

}  // namespace

// Seven rows, block positions 174 to 180. Their order and count place both filters and everything
// after them.
void analogue_core_rows(TableBuilder& b) {
  b.group = "Analogue core";
  push_number(b, "drv.amt", "drive", 0, 24, 0, T::Linear, U::Decibel, "dB", 1, kProcessingPath);
  // Defaults to 0, the Off value of its log-with-Off taper.
  push_number(b, "hp.cut", "high-pass", 20, 2000, 0, T::LogOff, U::FreqOrOff, "Hz", 0, kProcessingPath);
  push_number(b, "fb.amt", "feedback", 0, 1, 0, T::Linear, U::Percent, "%", 0, kProcessingPath);
  push_number(b, "fb.tone", "feedback tone", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, kProcessingPath);
  push_number(b, "ana.amt", "Analogue", 0, 1, 0.2, T::Linear, U::Percent, "%", 0, kProcessingPath);
  push_number(b, "ana.drift", "Drift", 0, 30, 3, T::Linear, U::Cents, "ct", 0, kProcessingPath);
  push_choice(b, "ana.onset", "Onset", kOnsets, 4, 0, F::CHOICE);
}

// Ten rows per filter: filter 1 takes positions 181 to 190, filter 2 takes 191 to 200. Any n other
// than 1 gets the defaults of filter 2: off, type 0 and the cutoff fully open at 20000 Hz. The
// keys come out as "f1.cut", and the push adds the layer prefix.
void filter_rows(TableBuilder& b, int n) {
  const bool first = n == 1;
  const auto key = [n](std::string_view suffix) { return fmt::format("f{}.{}", n, suffix); };
  b.group = fmt::format("Filter {}", n);
  push_toggle(b, key("on"), "on", first ? 1 : 0, F::SETUP | F::TOGGLE);
  // 64 positions, 18 labelled; filter 1 starts as "Morph SVF", filter 2 as "Ladder".
  push_choice(b, key("type"), "type", filter_type_labels(), 64, first ? 4 : 0, F::CHOICE);
  push_number(b, key("cut"), "cutoff", 20, 20000, first ? 8000 : 20000, T::Log, U::Freq, "Hz", 0,
              kProcessingPath);
  push_number(b, key("res"), "resonance", 0, 1, 0, T::Linear, U::Percent, "%", 0, kProcessingPath);
  push_number(b, key("drive"), "drive", 0, 1, 0, T::Linear, U::Percent, "%", 0, kProcessingPath);
  push_number(b, key("var"), "variant", 0, 1, 0, T::Linear, U::Percent, "%", 0, kProcessingPath);
  // The range goes past one: 0.5 reads as 50% and the maximum 2 as 200%.
  push_number(b, key("key"), "key tracking", 0, 2, 0.5, T::Linear, U::Percent, "%", 0, kProcessingPath);
  // The one filter row with RAMP, so its modulation is applied in sub-steps within a block.
  push_number(b, key("fm"), "FM from S1", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0,
              kProcessingPath | F::RAMP);
  push_number(b, key("pan"), "pan", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, kProcessingPath);
  push_number(b, key("lvl"), "level", -144, 6, 0, T::Decibel, U::Decibel, "dB", 1, kProcessingPath);
}

// A single row at position 201, kept apart from filter_rows because it concerns both filters and
// must not be repeated for each.
void filter_blend_rows(TableBuilder& b) {
  b.group = "Filters";
  push_number(b, "flt.blend", "parallel", 0, 1, 0, T::Linear, U::Percent, "%", 0, kProcessingPath);
}

// Two rows, positions 202 and 203; the mode starts at 0, "Envelope".
void amp_rows(TableBuilder& b) {
  b.group = "Amp";
  push_choice(b, "amp.mode", "mode", kAmpModes, 2, 0, F::CHOICE);
  push_number(b, "amp.vel", "velocity to level", 0, 1, 0.5, T::Linear, U::Percent, "%", 0, kProcessingPath);
}

// Five rows, positions 204 to 208, directly before the pattern rows. Sustain is a level from 0 to
// 1, while attack, decay and release are seconds on a LogOff taper: 0 stays 0 as Off, and anything
// between 0 and 0.001 is raised to 0.001. Unlike the shared "Mod" envelopes, these rows belong to
// a layer and carry VOICE_PATH.
void amp_envelope_rows(TableBuilder& b) {
  b.group = "Amp envelope";
  push_number(b, "aenv.a", "attack", 0.001, 20, 0.002, T::LogOff, U::Time, "s", 1, kProcessingPath);
  push_number(b, "aenv.d", "decay", 0.001, 20, 0.3, T::LogOff, U::Time, "s", 0, kProcessingPath);
  push_number(b, "aenv.s", "sustain", 0, 1, 0.8, T::Linear, U::Percent, "%", 0, kProcessingPath);
  push_number(b, "aenv.r", "release", 0.001, 20, 0.25, T::LogOff, U::Time, "s", 0, kProcessingPath);
  push_number(b, "aenv.curve", "curve", -1, 1, 0, T::Linear, U::SignedPercent, "%", 0, kProcessingPath);
}

}  // namespace vesk::helvix
