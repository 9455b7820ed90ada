// The Gaskel: 26 stored sounds played at 26040 words a second and pitched by that rate, struck by
// notes through its table's note map and by the engine's stored sequence on the host's sixteenths;
// eight programs modify chosen parts, and four voice knobs edit the scanned part.
#include "engine/voices/gaskel/gaskel_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/kit_voice_controls.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

/// A program's modifier of one part: level ×, tune +, decay ×.
struct Modifier {
  std::uint8_t part;
  double level, tune, decay;
};
struct Program {
  std::string_view name;
  std::initializer_list<Modifier> modifiers;
};

// These numbers index kLength, the generator's switch, gaskel_parts() and the synth table, so a
// part added or moved here must be added or moved in all of them.
enum : std::uint8_t {
  kKick, kSnare, kClap, kTom1, kTom2, kTom3, kRim, kHat, kHatop, kCrash, kRide, kPerc, kBell, kKick2, kSnar2, kClap2,
  kTom4, kTom5, kTom6, kShake, kZap, kVox, kThud, kAmb, kCow, kGlass
};

// Ordered by program number, program 1 first. A program changes only the parts it lists, so the
// empty list leaves all of them alone.
const Program kPrograms[8] = {
    {"BASIC", {}},
    {"PUNCH", {{kKick, 1.15, 0, 1.2}, {kSnare, 1.0, 0, 0.85}}},
    {"METAL", {{kCrash, 1.1, 0, 1.25}, {kRide, 1.1, 0, 1.3}, {kBell, 1.05, 0, 1.2}}},
    {"DEEP", {{kKick, 1.1, -2, 1.3}, {kTom1, 1.0, -1, 1.2}, {kTom2, 1.0, -1, 1.2}}},
    {"TIGHT", {{kKick, 1.0, 0, 0.6}, {kSnare, 1.0, 0, 0.65}, {kHat, 1.0, 0, 0.5}}},
    {"LOUD", {{kKick, 1.1, 0, 1.0}, {kSnare, 1.1, 0, 1.0}, {kClap, 1.1, 0, 1.0}}},
    {"SNARE LEAD", {{kSnare, 1.35, 0, 1.0}, {kSnar2, 1.35, 0, 1.0}, {kKick, 0.85, 0, 1.0}}},
    {"ACCENT", {{kHat, 1.3, 0, 1.0}, {kHatop, 1.25, 0, 1.1}, {kKick, 1.0, 0, 1.2}}},
};

// The stored sounds' lengths in seconds, by part (the toms 4 to 6 keep the other toms' 0.42 s).
constexpr double kLength[26] = {0.5,  0.3,  0.34, 0.42, 0.42, 0.42, 0.09, 0.14, 0.42, 1.6, 0.9,  0.18, 1.2,
                                0.38, 0.26, 0.24, 0.42, 0.42, 0.42, 0.22, 0.3,  0.75, 0.34, 1.4, 0.3,  0.55};

double S(double f, double tau) noexcept { return std::sin(dsp::kTwoPi * f * tau); }
// k is a rate per second: the level falls to 37 % after 1/k seconds, so E(9) takes about 0.11 s.
double E(double k, double tau) noexcept { return std::exp(-k * tau); }

// A swept body: base + sweep × e^(−kτ) Hz, under E(decay), and its noise under E(1.6 k).
double swept(double base, double sweep, double k, double decay, double noise_level, double n, double tau) noexcept {
  // The sine's argument is the integral of the falling frequency, which keeps the phase
  // continuous; multiplying the momentary frequency by τ would bend the pitch wrongly. The kick
  // with 110, 27.5 and 26 starts at 137.5 Hz and is near 112 Hz after 0.1 s. k divides, so it must
  // not be 0.
  return std::sin(dsp::kTwoPi * (base * tau + (sweep / k) * (1.0 - E(k, tau)))) * E(decay, tau) +
         noise_level * n * E(1.6 * k, tau);
}

// The stored sound of each part at τ seconds in (o: 0 to 1 through it).
double generator(std::size_t part, double tau, double o) noexcept {
  // The noise is asked for by position alone, not by the voice or the time of the stroke.
  const double n = stored_position_noise(o);
  static constexpr double kHatP[6][2] = {{0.5, 317}, {0.42, 465}, {0.36, 621}, {0.3, 802}, {0.24, 1073}, {0.2, 1429}};
  static constexpr double kHatopP[6][2] = {{0.46, 317}, {0.4, 465}, {0.34, 621}, {0.29, 802}, {0.23, 1073}, {0.19, 1429}};
  static constexpr double kCrashP[7][2] = {{0.46, 312}, {0.4, 487},  {0.34, 743}, {0.28, 1097},
                                           {0.22, 1613}, {0.17, 2311}, {0.12, 3277}};
  static constexpr double kRide1[3][2] = {{0.45, 520}, {0.26, 783}, {0.16, 1187}};
  static constexpr double kRide2[5][2] = {{0.4, 640}, {0.32, 913}, {0.26, 1327}, {0.2, 1889}, {0.15, 2611}};
  static constexpr double kBellP[4][2] = {{0.44, 523}, {0.26, 1046}, {0.16, 1567}, {0.1, 2093}};
  static constexpr double kVoxP[3][2] = {{0.55, 210}, {0.22, 420}, {0.18, 700}};
  static constexpr double kGlassP[4][2] = {{0.42, 1867}, {0.28, 2790}, {0.18, 3721}, {0.1, 4651}};
  switch (part) {
    case kKick: return swept(110, 27.5, 26, 7, 0.3, n, tau);
    case kKick2: return swept(150, 28.5, 34, 9, 0.22, n, tau);
    case kTom1: return swept(82, 17.22, 42, 8, 0.34, n, tau);
    case kTom2: return swept(110, 23.1, 42, 8, 0.34, n, tau);
    case kTom3: return swept(147, 30.87, 42, 8, 0.34, n, tau);
    case kTom4: return swept(168, 35.28, 42, 8, 0.34, n, tau);
    case kTom5: return swept(196, 41.16, 42, 8, 0.34, n, tau);
    case kTom6: return swept(224, 47.04, 42, 8, 0.34, n, tau);
    // The noise fades faster than the tone, at 42 against 9 per second, so the stroke starts as a
    // noise burst and ends as two sines.
    case kSnare: return (0.62 * S(182, tau) + 0.3 * S(268, tau)) * E(9, tau) + 0.85 * n * E(42, tau);
    case kSnar2: return (0.54 * S(214, tau) + 0.3 * S(331, tau)) * E(11, tau) + 0.95 * n * E(58, tau);
    case kClap: {
      // Three bursts, at 0, 11 and 22 ms, come from the remainder, which restarts the decay; each
      // has fallen below 0.1 % before the next. The tail c starts together with the third burst.
      const double b = tau < 0.033 ? std::exp(-640.0 * std::fmod(tau, 0.011)) : 0.0;
      const double c = tau >= 0.022 ? 0.55 * std::exp(-10.0 * (tau - 0.022)) : 0.0;
      return 1.25 * n * (b + c);
    }
    case kClap2: {
      // The same build with bursts 9 ms apart; the tail joins the third one at 18 ms.
      const double b = tau < 0.027 ? std::exp(-780.0 * std::fmod(tau, 0.009)) : 0.0;
      const double c = tau >= 0.018 ? 0.4 * std::exp(-14.0 * (tau - 0.018)) : 0.0;
      return 1.15 * n * (b + c);
    }
    case kRim: return 0.45 * S(812, tau) * E(42, tau) + 1.4 * n * E(150, tau);
    case kHat: return 0.55 * E(15, tau) * sine_sum(kHatP, tau) + 0.45 * n * E(30, tau);
    case kHatop: return 0.5 * E(5.4, tau) * sine_sum(kHatopP, tau) + 0.4 * n * E(11, tau);
    // The factor 1 − E(40) fades the partials in, to 63 % after 25 ms, so the noise is heard
    // first.
    case kCrash: return E(1.5, tau) * (1.0 - E(40, tau)) * sine_sum(kCrashP, tau) + 0.16 * n * E(4.5, tau);
    case kRide:
      // Two groups of partials: the first dies quickly, at 9 per second, and marks the stroke,
      // while the second rings on at 2.6.
      return 1.1 * E(9, tau) * sine_sum(kRide1, tau) + 0.42 * E(2.6, tau) * sine_sum(kRide2, tau) + 0.22 * n * E(3.2, tau);
    case kPerc: return 0.8 * E(26, tau) * (0.5 * S(940, tau) + 0.3 * S(1310, tau)) + 0.9 * n * E(190, tau);
    case kBell: return 0.9 * E(1.9, tau) * sine_sum(kBellP, tau) + 0.18 * n * E(120, tau);
    case kShake: return 1.2 * n * E(26, tau) + 0.4 * S(68, tau) * E(34, tau);
    // The noise is full for the first 3.3 ms of each 11 ms and at 0.12 for the rest, which gives a
    // buzz at about 91 Hz.
    case kZap: return 1.4 * E(13, tau) * n * (std::fmod(tau, 0.011) < 0.0033 ? 1.0 : 0.12);
    case kVox: return 0.9 * E(4.4, tau) * sine_sum(kVoxP, tau) + 0.1 * n * E(90, tau);
    case kThud: return 1.2 * S(74, tau) * E(9, tau) + 0.16 * n * E(70, tau);
    // The product of a rise and a fall starts at 0 and swells to its peak near 0.38 s.
    case kAmb: return 0.55 * E(1.7, tau) * (1.0 - E(2.2, tau)) * n;
    case kCow: return 1.1 * E(11, tau) * (0.5 * S(540, tau) + 0.5 * S(789, tau));
    case kGlass: return 0.8 * E(4.4, tau) * sine_sum(kGlassP, tau) + 0.14 * n * E(150, tau);
    default: return 0.0;
  }
}

// Every part plays its stored sound, computed as it is read out: the word at a read position is the
// generator rounded to the 12-bit scale.
double stored_sound(SoundingPart& p, const PartParams& q, double t) noexcept {
  // The kick's 0.5 s make 0.5 × 26040 = 13020 words. The sound is a function of the read position,
  // so a faster readout raises the pitch and shortens the sound together.
  const double words = kStoredWordRate * kLength[p.part % 26];
  bool ended = false;
  return obrel_stored_readout(
      p, q, t, words,
      [&](double pos) { return std::round(generator(p.part, pos / kStoredWordRate, pos / words) * 2047.0) / 2047.0; },
      ended);
}

constexpr PartSynth kSynths[26] = {
    stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound,
    stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound,
    stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound, stored_sound,
    stored_sound, stored_sound, stored_sound, stored_sound, stored_sound};

struct GaskelSlot final : KitSlot {
  ControlIndex out_level, scan, program;
  PanelKnobs knobs;  ///< voice_start, voice_level, voice_tune, voice_decay
};

GaskelSlot& slot(Engine& e) noexcept { return model_slot<GaskelSlot>(e); }

constexpr SlotControl<GaskelSlot> kControls[] = {
    {&GaskelSlot::out_level, "out_level"}, {&GaskelSlot::scan, "scan"}, {&GaskelSlot::program, "program"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<GaskelSlot>(e, gaskel_parts(), kSynths, kControls);
  s->knobs = panel_knobs(e, gaskel_voice_knobs());
  return s;
}

PartParams part_params(Engine& e, const GaskelSlot& s, const double* v, std::size_t part, double velocity) noexcept {
  const PartKeys& k = s.keys[part];
  // The scanned part reads a knob's own set value over its own (the settle pass).
  const PanelKnobRead read = panel_knob_read(e, s.knobs, v, part == gaskel_scan_index(v[s.scan.value]));
  // The second argument of each read numbers the knob in the order the slot lists them: 0 start, 1
  // level, 2 tune, 3 decay.
  const double level = std::clamp(read(k.level, 1), 0.0, 1.0);
  double tune = std::clamp(read(k.tune, 2), -24.0, 24.0);
  double decay = std::clamp(read(k.decay, 3), 0.005, 2.0);
  const double start = read(k.start, 0);
  double factor = 1.0;
  // Program numbers count from 1 and must stay within 1 to 8 for this index.
  for (const Modifier& m : kPrograms[gaskel_program_number(v[s.program.value]) - 1].modifiers)
    if (m.part == part) {
      factor *= m.level;
      tune += m.tune;
      decay *= m.decay;
    }
  PartParams p;
  // Clamped a second time because a modifier can leave the range: the kick in DEEP with decay 1.8
  // would reach 2.34 and is held at 2.0, and its tune of −23 would reach −25 and is held at −24.
  p.level = std::clamp(factor * level * gaskel_parts()[part].level, 0.0, 1.0);
  p.tune = std::clamp(tune, -24.0, 24.0);
  p.decay = std::clamp(decay, 0.005, 2.0);
  p.velocity = std::clamp(velocity, 0.0, 1.0);
  p.start = std::clamp(start, 0.0, 4095.0);
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  GaskelSlot& s = slot(e);
  // The accent flag is ignored and the velocity is fixed at 1, as it is for the strikes of the
  // stored sequence.
  kit_strike_note(s, note, true, rate, [&](std::size_t part) { return part_params(e, s, kit_values(e), part, 1.0); });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  GaskelSlot& s = slot(e);
  const double* v = kit_values(e);
  const KitTransport t = kit_host_transport(e, b);
  const std::span<const StoredStep> steps = played_sequence(e);
  if (t.playing && !steps.empty() && t.end > t.start)
    // Each sixteenth strikes once, in the block its time falls in, also where the host's beat comes
    // a rounding beside a block's edge.
    kit_each_step_once(t, b.left.size(), sixteenth_beat,
                       [&](std::int64_t k, std::uint32_t frame) {
                         // The step count wraps around the sequence's length, and a note that no
                         // part takes adds no event.
                         if (const std::optional<std::size_t> part =
                                 kit_note_part(gaskel_parts(), steps[step_mod(k, steps.size())].note, true))
                           s.events.add(frame, static_cast<std::uint32_t>(*part));
                       });
  // Decibels become a factor: −6 gives about 0.5 and 6 about 2. The floor of −60 still passes
  // 0.001, so this control never mutes fully.
  const KitMix mix{0, std::pow(10.0, std::clamp(v[s.out_level.value], -60.0, 6.0) / 20.0)};
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(e, s, v, ev.part, 1.0); }, mix);
}

}  // namespace

const VoiceModel& gaskel_voice_model() {
  static const VoiceModel row = kit_row("gaskel", is_gaskel, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
