#include "engine/controls/drum_parts.h"

#include <algorithm>
#include <string>

#include "base/ascii_text.h"
#include "base/intern.h"
#include "engine/controls/control_rows.h"

namespace vesk::engine {
namespace {

const DrumPart kGaskelParts[] = {
    {"kick", "KICK", 1, 0, 0, 0.5, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"snare", "SNARE", 1, 0, 0, 0.3, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"clap", "CLAP", 1, 0, 0, 0.34, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom1", "TOM 1", 1, 0, 0, 0.42, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom2", "TOM 2", 1, 0, 0, 0.42, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom3", "TOM 3", 1, 0, 0, 0.42, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"rim", "RIM", 1, 0, 0, 0.09, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"hat", "HAT", 1, 0, 0, 0.14, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"hatop", "HATOP", 1, 0, 0, 0.42, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"crash", "CRASH", 1, 0, 0, 1.6, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"ride", "RIDE", 1, 0, 0, 0.9, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"perc", "PERC", 1, 0, 0, 0.18, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"bell", "BELL", 1, 0, 0, 1.2, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"kick2", "KICK 2", 1, 0, 0, 0.38, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"snar2", "SNARE 2", 1, 0, 0, 0.26, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"clap2", "CLAP 2", 1, 0, 0, 0.24, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom4", "TOM 4", 1, 0, 0, 0.4, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom5", "TOM 5", 1, 0, 0, 0.4, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"tom6", "TOM 6", 1, 0, 0, 0.38, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"shake", "SHAKE", 1, 0, 0, 0.22, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"zap", "ZAP", 1, 0, 0, 0.3, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"vox", "VOICE", 1, 0, 0, 0.75, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"thud", "THUD", 1, 0, 0, 0.34, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"amb", "AMB", 1, 0, 0, 1.4, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"cow", "COW", 1, 0, 0, 0.3, 0.01, 2, 0, false, {"level", "tune", "decay"}},
    {"glass", "GLASS", 1, 0, 0, 0.55, 0.01, 2, 0, false, {"level", "tune", "decay"}},
};
const DrumPart kTolvikParts[] = {
    {"kick", "BASS DRUM", 0.62, 0, 0, 0.45, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"snare", "SNARE", 0.64, 0, 0, 0.22, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"tom", "LOW TOM", 0.55, 0, 0, 0.5, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"rim", "SIDE STICK", 0.44, 0, 0, 0.06, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"clap", "CLAPS", 0.6, 0, 0, 0.3, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"chat", "CLOSED HI HAT", 0.46, 0, 0, 0.06, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"ohat", "OPEN HI HAT", 0.5, 0, 0, 0.45, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"bell", "COWBELL", 0.52, 0, 0, 0.3, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"ride", "RIDE", 0.44, 0, 0, 1.6, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"crash", "CRASH", 0.42, 0, 0, 2, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"shaker", "TAMBOURINE", 0.5, 0, 0, 0.25, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"tom_mid", "MIDDLE TOM", 0.5, 0, 0, 0.46, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"tom_hi", "HIGH TOM", 0.48, 0, 0, 0.42, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"conga", "CONGA", 0.5, 0, 0, 0.35, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
    {"cabasa", "CABASA", 0.46, 0, 0, 0.3, 0.02, 2, 0, false, {"level", "pitch", "decay"}},
};
const DrumPart kOstrelParts[] = {
    {"bd", "BASS DRUM", 0.62, -0.72, 0, 0.58, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"sd", "SNARE", 0.71, 0, 0, 0.13, 0.01, 0.3, 0, false, {"level", "tune", "snap"}},
    {"lt", "LOW TOM", 0.55, 0.72, 0, 0.51, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"mt", "MID TOM", 0.5, 1.92, 0, 0.55, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"cp", "HAND CLAP", 0.66, 0, 0, 0.37, 0.02, 0.6, 0, false, {"level", "decay"}},
    {"ch", "CLOSED HAT", 0.44, 0, 0, 0, 0, 0, 0, false, {"level"}},
    {"oh", "OPEN HAT", 0.5, 0, 0, 0.55, 0.02, 0.8, 0, false, {"level", "decay"}},
    {"lc", "LOW CONGA", 0.52, -0.96, 0, 0.53, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"hc", "HIGH CONGA", 0.48, 0.96, 0, 0.62, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"rs", "RIM SHOT", 0.4, -1.44, 0, 0, 0, 0, 0, false, {"level", "tune"}},
    {"cb", "COWBELL", 0.55, 0, 0, 0.23, 0.05, 0.6, 0, false, {"level", "tune", "decay"}},
    {"cl", "CLAVE", 0.42, 0, 0, 0, 0, 0, 0, false, {"level"}},
    {"ep", "ELECTRIC PIANO", 0.61, 0, 0, 1.44, 0.05, 2, 0, false, {"level", "tune", "decay"}},
    {"lb", "LOW BONGO", 0.5, -0.96, 0, 0.53, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"mb", "HIGH BONGO", 0.52, 0.96, 0, 0.49, 0.05, 1, 0, false, {"level", "tune", "decay"}},
    {"ma", "MARACAS", 0.64, 0, 0, 0.08, 0.01, 0.2, 0, false, {"level", "decay"}},
};
const DrumPart kTobrinParts[] = {
    {"bd", "BASS DRUM", 0.8, 0, 0.4, 0.6, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"sd", "SNARE", 0.75, 0, 0.5, 0.22, 0.02, 1, 0, false, {"level", "tune", "attack", "decay"}},
    {"lt", "LOW TOM", 0.7, 0, 0, 0.5, 0.02, 2, 0, true, {"level", "tune", "tune2", "decay"}},
    {"ht", "HI TOM", 0.7, 0, 0, 0.4, 0.02, 2, 0, true, {"level", "tune", "tune2", "decay"}},
    {"cl", "CLAP", 0.7, 0, 0.5, 0.25, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"ch", "CLOSED HAT", 0.6, 0, 0.3, 0.4, 0.01, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"oh", "OPEN HAT", 0.6, 0, 0.3, 0.6, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"lc", "LO CONGA", 0.65, 0, 0.3, 0.3, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"hc", "HI CONGA", 0.65, 0, 0.3, 0.25, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"rs", "RIM SHOT", 0.6, 0, 0.5, 0.08, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"ri", "RIDE", 0.5, 0, 0.3, 1.2, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"cr", "CRASH", 0.5, 0, 0.3, 1.6, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"rv", "REV CYM", 0.5, 0, 0.3, 0.8, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"cb", "COWBELL", 0.6, 0, 0.3, 0.3, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"tb", "TAMBOURINE", 0.55, 0, 0.3, 0.3, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
    {"hp", "HAND CLAP", 0.7, 0, 0.5, 0.2, 0.02, 2, 0, false, {"level", "tune", "attack", "decay"}},
};
const DrumPart kMerrantParts[] = {
    {"bass", "BASS DRUM", 0.62, 0, 0, 0.45, 0.02, 2, 0.04, false, {"level", "pitch", "decay", "noise"}},
    {"snare", "SNARE", 0.64, 0, 0, 0.22, 0.02, 2, 0.32, false, {"level", "pitch", "decay", "noise"}},
    {"tom1", "TOM 1", 0.58, 0, 0, 0.42, 0.02, 2, 0.06, false, {"level", "pitch", "decay", "noise"}},
    {"tom2", "TOM 2", 0.56, 0, 0, 0.4, 0.02, 2, 0.06, false, {"level", "pitch", "decay", "noise"}},
    {"tom3", "TOM 3", 0.54, 0, 0, 0.38, 0.02, 2, 0.06, false, {"level", "pitch", "decay", "noise"}},
    {"clap", "CLAP", 0.6, 0, 0, 0.28, 0.02, 2, 0.45, false, {"level", "pitch", "decay", "noise"}},
    {"hat", "HI HAT", 0.48, 0, 0, 0.09, 0.02, 2, 0.25, false, {"level", "pitch", "decay", "noise"}},
    {"ride", "RIDE", 0.44, 0, 0, 0.35, 0.02, 2, 0.2, false, {"level", "pitch", "decay", "noise"}},
    {"crash", "CRASH", 0.42, 0, 0, 0.7, 0.02, 2, 0.3, false, {"level", "pitch", "decay", "noise"}},
    {"cowbell", "COWBELL", 0.5, 0, 0, 0.4, 0.02, 2, 0.04, false, {"level", "pitch", "decay", "noise"}},
    {"conga", "CONGA", 0.52, 0, 0, 0.3, 0.02, 2, 0.08, false, {"level", "pitch", "decay", "noise"}},
    {"clave", "CLAVE", 0.46, 0, 0, 0.08, 0.02, 2, 0.04, false, {"level", "pitch", "decay", "noise"}},
};

const DrumLane kTobrinLanes[] = {
    {"bd", {1, 4, 7, 8, 11, 12, 15}}, {"sd", {5, 13}}, {"ch", {2, 3, 4, 6, 8, 10, 11, 14, 16}}, {"cl", {4, 12}},
    {"lt", {}}, {"ht", {}}, {"oh", {}}, {"lc", {}}, {"hc", {}}, {"rs", {}}, {"ri", {}}, {"cr", {}}, {"rv", {}},
    {"cb", {}}, {"tb", {}}, {"hp", {}},
};

// Where a part control's number comes from: the kit's fixed figure or a field of the part's row.
enum class From : std::uint8_t { kFixed, kLevel, kTune, kAttack, kDecay, kDecayMin, kDecayMax, kNoise };

struct PartNumber {
  From from;
  double value = 0.0;
};

// Which parts get the control.
enum class MadeFor : std::uint8_t { kEvery, kNamed, kSecondTone, kNoSecondTone };

struct KitParameter {
  std::string_view name;
  std::string_view caption;
  std::string_view unit;
  PartNumber min;
  PartNumber max;
  PartNumber default_value;
  MadeFor made_for;
  std::string_view help;
};

constexpr PartNumber fixed(double v) { return {From::kFixed, v}; }
constexpr PartNumber kLevel{From::kLevel}, kTune{From::kTune}, kAttack{From::kAttack}, kDecay{From::kDecay},
    kDecayMin{From::kDecayMin}, kDecayMax{From::kDecayMax}, kNoise{From::kNoise};

constexpr std::string_view kTolvikProvenance =
    "the engine's own: the service notes describe this voice's circuit in a sentence and state no span for its "
    "front-panel control, so its range and starting value are modelled";

const KitParameter kGaskelParameters[] = {
    {"start", "START", "words", fixed(0), fixed(4095), fixed(0), MadeFor::kEvery,
     "the word this source's read-out begins at: the address the counter takes first, so the knob skips into the "
     "sample the machine holds"},
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), fixed(1), MadeFor::kEvery,
     "this source's own share of full at the mix: the level DAC's eight-bit multiplying attenuator, whose reference "
     "the main DAC's word is fed through"},
    {"tune", "TUNE", "semitones", fixed(-24), fixed(24), fixed(0), MadeFor::kEvery,
     "this source's own pitch: the rate the counter clocks the words out at, so the sound rises and shortens "
     "together, as a stored sample does when it is read faster"},
    {"decay", "DECAY", "s", fixed(0.01), fixed(2), kDecay, MadeFor::kEvery,
     "this source's own length: the truncate point, where the read-out stops and the sound ends"},
};

const KitParameter kTolvikParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix: the level the machine's own mixer gives it, and the engine's own figure"},
    {"pitch", "PITCH", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own, up to an octave either way: the machine's tuning voltage for the snare, the "
     "toms and the conga, and the engine's own figure for the rest"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the hit takes to fall to a thousandth of its peak: the length of the machine's own sample for this "
     "voice, and the engine's own figure"},
};

const KitParameter kOstrelParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix, the position the drawing's level slider stands at"},
    {"tune", "TUNE", "semitones", fixed(-12), fixed(12), kTune, MadeFor::kNamed,
     "the voice's pitch against its own, up to an octave either way; the starting value is the position the "
     "drawing's tune slider stands at"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kNamed,
     "the time the hit takes to fall to a thousandth of its peak, the position the drawing's decay slider stands at"},
    {"snap", "SNAP", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kNamed,
     "the snappy envelope: the length of the noise's burst under the shell, in place of a decay of its own, the "
     "position the drawing's snap slider stands at"},
};

const KitParameter kTobrinParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery, "the voice's share of full at the mix"},
    {"tune", "TUNE", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own, up to an octave either way, the span the drawing prints"},
    {"tune2", "TUNE 2", "semitones", fixed(-12), fixed(12), fixed(0), MadeFor::kSecondTone,
     "the tom's second tone against its own (the drawing's second tuning knob stands in the attack row), up to an "
     "octave either way"},
    {"attack", "ATTACK", "0 to 1", fixed(0), fixed(1), kAttack, MadeFor::kNoSecondTone,
     "how hard the hit starts: nothing is the voice's own onset, one adds the full transient the engine models for "
     "it"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the hit takes to fall to a thousandth of its peak, the span the drawing prints"},
};

const KitParameter kMerrantParameters[] = {
    {"level", "LEVEL", "0 to 1", fixed(0), fixed(1), kLevel, MadeFor::kEvery,
     "the voice's share of full at the mix: the front-panel fader the card's output is carried to, and the engine's "
     "own figure"},
    {"pitch", "PITCH", "semitones", fixed(-24), fixed(24), fixed(0), MadeFor::kEvery,
     "the voice's pitch against its own: the card's T1, the rate the stored waveform is clocked out of the EPROM at, "
     "so the knob scales the whole waveform and the sound rises and shortens together"},
    {"decay", "DECAY", "s", kDecayMin, kDecayMax, kDecay, MadeFor::kEvery,
     "the time the voice's own card takes to fall to a thousandth of its peak: the decay capacitor the card's output "
     "closes on, and the engine's own figure"},
    {"noise", "NOISE", "0 to 1", fixed(0), fixed(1), kNoise, MadeFor::kEvery,
     "the share of the voice's signal that is the card's own noise source rather than the stored waveform, and the "
     "engine's own figure"},
};

struct Kit {
  std::span<const DrumPart> parts;
  std::string_view provenance;
  std::span<const KitParameter> parameters;
};

const Kit kGaskel{kGaskelParts,
                  "the engine's own: the service notes describe the sound memory and the channel it plays through in a "
                  "sentence and state no span for any one source's own numbers, so their ranges and starting values are "
                  "modelled",
                  kGaskelParameters};
const Kit kTolvik{kTolvikParts, kTolvikProvenance, kTolvikParameters};
const Kit kOstrel{kOstrelParts, kTolvikProvenance, kOstrelParameters};
const Kit kTobrin{kTobrinParts,
                  "the engine's own: the service notes describe this voice's circuit and state no span for its "
                  "front-panel control, so its range and starting value are modelled",
                  kTobrinParameters};
const Kit kMerrant{kMerrantParts,
                   "the engine's own: the service notes describe this voice's card in a sentence and state no span for "
                   "its front-panel control, so its range and starting value are modelled",
                   kMerrantParameters};

double part_number(const DrumPart& part, PartNumber n) {
  switch (n.from) {
    case From::kFixed: return n.value;
    case From::kLevel: return part.level;
    case From::kTune: return part.tune;
    case From::kAttack: return part.attack;
    case From::kDecay: return part.decay;
    case From::kDecayMin: return part.decay_min;
    case From::kDecayMax: return part.decay_max;
    case From::kNoise: return part.noise;
  }
  return n.value;
}

bool made_for(const DrumPart& part, const KitParameter& p) {
  switch (p.made_for) {
    case MadeFor::kEvery: return true;
    case MadeFor::kNamed: return std::find(part.params.begin(), part.params.end(), p.name) != part.params.end();
    case MadeFor::kSecondTone: return part.second_tone;
    case MadeFor::kNoSecondTone: return !part.second_tone;
  }
  return false;
}

std::vector<ControlSpec> part_rows(const Kit& kit) {
  std::vector<ControlSpec> out;
  for (const DrumPart& part : kit.parts)
    for (const KitParameter& p : kit.parameters)
      if (made_for(part, p))
        out.push_back(part_control(part, kit.provenance, p.name, p.caption, p.unit, part_number(part, p.min),
                                   part_number(part, p.max), part_number(part, p.default_value), p.help));
  return out;
}

// One step switch of a lane: struck (1) or not (0) at the start.
ControlSpec step_control(const DrumPart& part, int step, bool struck, std::string_view pattern_end) {
  const std::string n = std::to_string(step);
  ControlFields f{.key = intern_key(std::string(part.id) + "_step_" + n), .label = std::string(part.upper_name) + " STEP " + n,
                  .unit = "positions", .min = 0, .max = 1, .default_value = struck ? 1.0 : 0.0,
                  .source = "no pattern found in the manual model"};
  f.note = "positions (0, Off; 1, On): step " + n + " of the " + ascii_lower(part.upper_name) + " lane, " +
           std::string(pattern_end);
  return make_control(std::move(f));
}

const DrumPart& part_of_lane(std::string_view lane) {
  const auto it = std::find_if(std::begin(kTobrinParts), std::end(kTobrinParts),
                               [&](const DrumPart& p) { return p.id == lane; });
  return *it;  // every lane names a part of the table
}

}  // namespace

std::span<const DrumPart> gaskel_parts() { return kGaskelParts; }
std::span<const DrumPart> tolvik_parts() { return kTolvikParts; }
std::span<const DrumPart> ostrel_parts() { return kOstrelParts; }
std::span<const DrumPart> tobrin_parts() { return kTobrinParts; }
std::span<const DrumPart> merrant_parts() { return kMerrantParts; }
std::span<const DrumLane> tobrin_lanes() { return kTobrinLanes; }

ControlSpec part_control(const DrumPart& part, std::string_view provenance, std::string_view parameter,
                         std::string_view caption, std::string_view unit, double min, double max, double default_value,
                         std::string_view help) {
  ControlFields f{.key = intern_key(std::string(part.id) + "_" + std::string(parameter)),
                  .label = std::string(part.upper_name) + " " + std::string(caption), .unit = std::string(unit),
                  .min = min, .max = max, .default_value = default_value};
  f.source = "no " + ascii_lower(f.label) + " found in the manual model";
  f.note.append(provenance).append("; ").append(help);
  return make_control(std::move(f));
}

std::vector<ControlSpec> gaskel_part_rows() { return part_rows(kGaskel); }
std::vector<ControlSpec> tolvik_part_rows() { return part_rows(kTolvik); }
std::vector<ControlSpec> ostrel_part_rows() { return part_rows(kOstrel); }
std::vector<ControlSpec> tobrin_part_rows() { return part_rows(kTobrin); }
std::vector<ControlSpec> merrant_part_rows() { return part_rows(kMerrant); }

std::vector<ControlSpec> tobrin_step_rows() {
  std::vector<ControlSpec> out;
  out.reserve(256);
  for (const DrumLane& lane : kTobrinLanes)
    for (int n = 1; n <= 16; ++n)
      out.push_back(step_control(part_of_lane(lane.lane), n,
                                 std::find(lane.steps.begin(), lane.steps.end(), n) != lane.steps.end(),
                                 "struck when the Tonmarra's sequencer passes it; the starting pattern is the one the "
                                 "drawing prints"));
  return out;
}

std::vector<ControlSpec> merrant_step_rows() {
  std::vector<ControlSpec> out;
  out.reserve(192);
  for (const DrumPart& part : kMerrantParts)
    for (int n = 1; n <= 16; ++n)
      out.push_back(step_control(part, n, false, "struck when the lanes run and the clock passes it"));
  return out;
}

}  // namespace vesk::engine
