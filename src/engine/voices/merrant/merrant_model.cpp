// The Merrant: twelve voice cards, each a short stored waveform read through its addresses at the
// part's pitch, smoothed, blended with band-passed noise and shaped by a decay; eight kit programs,
// a voice selector whose four knobs edit one part, and a sixteen-step pattern per part played on the
// host's sixteenths once started, with a pad, a hold and a fill, and the engine's stored sequence
// laid over it.
#include "engine/voices/merrant/merrant_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/invariant.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/kit_voice_controls.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

// These values index the card table and name the rows of the step pattern, so their order must
// match kCards.
enum : std::uint8_t { kBass, kSnare, kTom1, kTom2, kTom3, kClap, kHat, kRide, kCrash, kCowbell, kConga, kClave };

/// A kit program's modifier of one part: level ×, tune +, decay ×, noise ×.
struct Modifier {
  std::uint8_t part;
  double level, tune, decay, noise;
};
// The list only views its modifiers. They live as long as kPrograms because they are written in
// its initialiser; a list assigned later from a temporary would dangle.
struct Program {
  std::string_view name;
  std::initializer_list<Modifier> modifiers;
};

// Parts a program does not list keep their own settings, so ROOM changes nothing.
const Program kPrograms[8] = {
    {"ROOM", {}},
    {"DRY", {{kSnare, 1, 0, 0.9, 0.55}, {kClap, 1, 0, 1, 0.4}, {kRide, 1, 0, 1, 0.65}}},
    {"DEEP", {{kBass, 1.15, -3, 1.3, 1}, {kTom1, 1, -2, 1.15, 1}, {kTom2, 1, -2, 1.15, 1}}},
    {"TIGHT", {{kBass, 1, 0, 0.55, 1}, {kSnare, 1, 0, 0.6, 1}, {kHat, 1, 0, 0.5, 1}}},
    {"METAL", {{kHat, 1.15, 0, 1.2, 1.3}, {kRide, 1.1, 0, 1.25, 1.3}, {kCrash, 1.1, 0, 1.2, 1.3}}},
    {"LOUD", {{kBass, 1.1, 0, 1, 1}, {kSnare, 1.1, 0, 1, 1.1}, {kClap, 1.1, 0, 1, 1}}},
    {"SNARE LEAD", {{kSnare, 1.35, 0, 1, 1.2}, {kBass, 0.85, 0, 1, 1}, {kClap, 0.8, 0, 1, 1}}},
    {"ACCENT", {{kClave, 1.3, 0, 1, 1}, {kCowbell, 1.2, 0, 1.1, 1}, {kBass, 1, 0, 1.25, 1}}},
};

/// A voice card's sound memory: its length, addresses, low-pass corner and noise band.
struct VoiceCard {
  double length, addresses, corner, band;
};
constexpr VoiceCard kCards[12] = {
    {0.5, 4096, 2000, 4000},  {0.3, 4096, 3400, 5000},  {0.42, 4096, 2400, 3000}, {0.4, 4096, 2400, 3200},
    {0.38, 4096, 2400, 3400}, {0.34, 4096, 3000, 2500}, {0.14, 4096, 7000, 8000}, {0.35, 4096, 2900, 5000},
    {0.7, 8192, 2900, 6000},  {0.42, 4096, 2400, 3000}, {0.32, 4096, 3200, 3200}, {0.1, 4096, 10000, 6000},
};

// The phase is the integral of a falling frequency, base + sweep * exp(-k * t). The bass call (48,
// 31, 26) starts at 79 Hz and settles towards 48 Hz. k must not be 0.
double sweep(double base, double sweep, double k, double t) noexcept {
  return std::sin(dsp::kTwoPi * (base * t + sweep / k * (1.0 - std::exp(-k * t))));
}

// The stored value of a card at address position u (0 to 1), t = u × length seconds in.
double card_wave(std::size_t part, double u) noexcept {
  static constexpr double kHatP[6][2] = {{0.5, 317}, {0.42, 465}, {0.36, 621}, {0.3, 802}, {0.24, 1073}, {0.2, 1429}};
  static constexpr double kRide1[3][2] = {{0.45, 520}, {0.26, 783}, {0.16, 1187}};
  static constexpr double kRide2[5][2] = {{0.4, 640}, {0.32, 913}, {0.26, 1327}, {0.2, 1889}, {0.15, 2611}};
  static constexpr double kCrashP[7][2] = {{0.46, 312}, {0.4, 487},  {0.34, 743}, {0.28, 1097},
                                           {0.22, 1613}, {0.17, 2311}, {0.12, 3277}};
  static constexpr double kBellP[4][2] = {{0.62, 562}, {0.48, 845}, {0.3, 1124}, {0.18, 1690}};
  // Time is measured along the card, not from the strike, so a card read faster also has faster
  // sweeps and decays.
  const double t = u * kCards[part].length;
  const double nu = stored_position_noise(u);
  const auto E = [t](double k) { return std::exp(-k * t); };
  switch (part) {
    case kBass: return E(7) * sweep(48, 31, 26, t) + 0.3 * E(130) * nu;
    case kSnare: return E(9) * (0.62 * std::sin(dsp::kTwoPi * 182 * t) + 0.3 * std::sin(dsp::kTwoPi * 268 * t)) + 0.85 * E(42) * nu;
    case kTom1: return E(8) * sweep(82, 18.942, 42, t) + 0.34 * E(60) * nu;
    case kTom2: return E(8) * sweep(110, 24.2, 42, t) + 0.34 * E(60) * nu;
    case kTom3: return E(8) * sweep(147, 30.723, 42, t) + 0.34 * E(60) * nu;
    case kClap: {
      // Three short bursts start at 0, 11 and 22 ms. The longer tail starts with the third one.
      const double b = t < 0.033 ? std::exp(-640.0 * std::fmod(t, 0.011)) : 0.0;
      const double tail = t >= 0.022 ? 0.55 * std::exp(-10.0 * (t - 0.022)) : 0.0;
      return 1.25 * nu * (b + tail);
    }
    case kHat: return 0.45 * E(30) * nu + 0.55 * E(15) * sine_sum(kHatP, t);
    case kRide: return 1.1 * E(9) * sine_sum(kRide1, t) + 0.42 * E(5.6) * sine_sum(kRide2, t) + 0.22 * E(6.2) * nu;
    // The sines swell in from 0, reaching about 63% of their envelope after 38 ms, so noise alone
    // makes the strike.
    case kCrash: return 0.26 * E(4.6) * nu + 0.4 * (1.0 - E(26)) * E(4.2) * sine_sum(kCrashP, t);
    case kCowbell: return 0.18 * E(40) * nu + 0.5 * E(9.5) * sine_sum(kBellP, t);
    case kConga: return 1.15 * E(9) * sweep(196, 68.992, 55, t) + 0.42 * E(70) * nu;
    case kClave: return 0.7 * E(28) * std::sin(dsp::kTwoPi * 1180 * t) + 0.55 * E(110) * nu;
    default: return 0.0;
  }
}

double voice_card(SoundingPart& p, const PartParams& q, double t) noexcept {
  const VoiceCard& card = kCards[p.part % 12];
  // A pitch ratio of 2 plays a 0.5 s card in 0.25 s. The floor of 0.05 limits the stretch to 20
  // times.
  const double length = card.length / std::fmax(p.pitch_ratio, 0.05);
  if (t >= length) return 0.0;  // the card has run out
  PartSignals s(p);
  double& phase = s.take();
  // The phase is held to whole addresses, which gives the stepped sound of a short memory: with
  // 4096 addresses, 0.3 is read at 1228 / 4096.
  const double u = std::floor(card.addresses * phase) / card.addresses;
  // One pass over the card takes exactly its length: 0.5 s at 48000 Hz is 24000 samples, so each
  // of 4096 addresses lasts nearly 6 samples.
  phase = dsp::wrap_phase(phase + 1.0 / (length * p.rate));
  // Three low-passes in a row soften the steps between addresses.
  const double smooth = s.lp(card.corner, s.lp(card.corner, s.lp(card.corner, card_wave(p.part % 12, u))));
  const double band = s.bp(card.band, 0.7, s.noise());
  const double k = std::clamp(q.sixth, 0.0, 1.0);
  // The decay falls to about 0.001 at the decay time, which is capped at the card's length so that
  // a long setting still fades before the card runs out.
  return ((1.0 - k) * smooth + k * 0.8 * band) * std::exp(-6.9078 * t / std::fmax(std::fmin(q.decay, length), 0.001));
}

// One function serves all twelve parts, since it finds its card from the part number.
constexpr PartSynth kSynths[12] = {voice_card, voice_card, voice_card, voice_card, voice_card, voice_card,
                                   voice_card, voice_card, voice_card, voice_card, voice_card, voice_card};

struct MerrantSlot final : KitSlot {
  KitStepCursor cursor;
  // While latched, latched_step is the pattern step repeated on each sixteenth.
  bool hold_latched = false;
  std::uint32_t latched_step = 0;
  // The pad value of the previous block, kept so that a pad left at one value strikes only once.
  double last_pad = 0.0;
  ControlIndex out_mix, program, voice, kit_hold, kit_tune, kit_snap, pad, hold, fill;
  PanelKnobs knobs;  ///< voice_level, voice_pitch, voice_decay, voice_noise
  std::array<std::array<ControlIndex, 16>, 12> step_keys{};
};

MerrantSlot& slot(Engine& e) noexcept { return model_slot<MerrantSlot>(e); }

constexpr SlotControl<MerrantSlot> kControls[] = {
    {&MerrantSlot::out_mix, "out_mix"},   {&MerrantSlot::program, "program"},
    {&MerrantSlot::voice, "voice"},       {&MerrantSlot::kit_hold, "kit_hold"},
    {&MerrantSlot::kit_tune, "kit_tune"}, {&MerrantSlot::kit_snap, "kit_snap"},
    {&MerrantSlot::pad, "pad_strike"},    {&MerrantSlot::hold, "pattern_hold"},
    {&MerrantSlot::fill, "pattern_fill"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<MerrantSlot>(e, merrant_parts(), kSynths, kControls);
  s->knobs = panel_knobs(e, merrant_voice_knobs());
  // The ids are built and looked up once here, so rendering reads the steps by index without
  // making strings. The step numbers in the ids start at 1, the array's at 0.
  for (std::size_t r = 0; r < 12; ++r)
    for (std::size_t n = 0; n < 16; ++n)
      s->step_keys[r][n] = e.instance.controls.index_of(std::string(merrant_parts()[r].id) + "_step_" + std::to_string(n + 1));
  return s;
}

PartParams part_params(Engine& e, const MerrantSlot& s, const double* v, std::size_t part, double velocity) noexcept {
  if (part >= 12) broken_invariant("a Merrant part index is below 12");
  const PartKeys& k = s.keys[part];
  // The selected part reads a knob's own set value over its own (the settle pass).
  const PanelKnobRead read = panel_knob_read(e, s.knobs, v, part == merrant_voice_index(v[s.voice.value]));
  // Level, decay and noise factors start at 1 and multiply, while tune starts at 0 and adds, so a
  // part without a modifier passes through unchanged.
  double lf = 1.0, tune = 0.0, df = 1.0, nf = 1.0;
  for (const Modifier& m : kPrograms[merrant_program_index(v[s.program.value])].modifiers)
    if (m.part == part) {
      lf *= m.level;
      tune += m.tune;
      df *= m.decay;
      nf *= m.noise;
    }
  PartParams p;
  // The part's level is limited before and after the program scales it: in LOUD, a bass level of
  // 0.95 becomes 1.045 and is cut to 1.
  p.level = std::clamp(lf * std::clamp(read(k.level, 0), 0.0, 1.0), 0.0, 1.0);
  // kit_tune is in hundredths of the other two: in DEEP, a bass pitch of 5 with kit_tune at 50
  // gives -3 + 5 + 0.5 = 2.5.
  p.tune = std::clamp(tune + std::clamp(read(k.pitch, 1), -24.0, 24.0) + v[s.kit_tune.value] / 100.0, -48.0, 48.0);
  // A kit_hold of 0.5 is neutral. In DEEP, a bass decay of 0.4 then becomes 1.3 * 0.4 * 1 = 0.52,
  // and at 0 the factor is still 0.02, never silence.
  p.decay = std::clamp(df * std::fmax(read(k.decay, 2), 0.005) * std::fmax(2.0 * v[s.kit_hold.value], 0.02), 0.005, 4.0);
  p.velocity = std::clamp(std::clamp(velocity, 0.0, 1.0) * std::clamp(v[s.kit_snap.value], 0.0, 1.0), 0.0, 1.0);
  // This is the noise share that voice_card blends in.
  p.sixth = std::clamp(nf * std::clamp(read(k.noise, 3), 0.0, 1.0), 0.0, 1.0);
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  MerrantSlot& s = slot(e);
  kit_strike_note(s, note, true, rate, [&](std::size_t part) { return part_params(e, s, kit_values(e), part, 1.0); });
}

// The block's strikes: the pad on a change of its control, then, while started and playing, the
// step pattern (or the fill) on the block's sixteenths with the stored sequence over it.
void pattern_events(Engine& e, MerrantSlot& s, const double* v, const KitTransport& t, std::size_t frames) noexcept {
  const double pad = std::round(v[s.pad.value]);
  // Pad values 1 to 12 strike parts 0 to 11 at the block's first frame, even with the pattern
  // stopped. Going 3, 0, 3 strikes twice, while staying at 3 strikes once.
  if (pad >= 1.0 && pad <= 12.0 && pad != s.last_pad) s.events.add(0, static_cast<std::uint32_t>(pad) - 1);
  s.last_pad = pad;
  const bool hold = v[s.hold.value] >= 0.5;
  if (!(t.playing && t.end > t.start && s.running)) {
    // Forgetting the last step lets the pattern start afresh on the next run. A latched step
    // survives the stop as long as the hold stays on.
    s.cursor.last_step.reset();
    if (!hold) s.hold_latched = false;
    return;
  }
  s.cursor.follow(t, frames);
  const bool fill = v[s.fill.value] >= 0.5;
  const std::span<const StoredStep> stored = played_sequence(e);
  // Start is in beats, so four times it counts sixteenths: beat 2.25 is sixteenth 9. In the
  // callback, c is the running sixteenth and j its frame in the block.
  kit_each_step(s.cursor.next(floor_steps(4.0 * t.start)), t, frames, sixteenth_beat, [&](std::int64_t c, std::uint32_t j) {
    // The first sixteenth after the hold goes on picks the step: at c = 21 step 5 is latched and
    // then repeated until the hold goes off.
    if (hold && !s.hold_latched) {
      s.hold_latched = true;
      s.latched_step = static_cast<std::uint32_t>(step_mod(c, 16));
    }
    if (!hold) s.hold_latched = false;
    // A fill replaces both the pattern and the stored sequence with a run of four strikes,
    // starting on tom 3 and ending on the snare.
    if (fill) {
      static constexpr std::uint32_t kFill[4] = {kTom3, kTom2, kTom1, kSnare};
      s.events.add(j, kFill[step_mod(c, 4)]);
    } else {
      const std::uint32_t step = hold ? s.latched_step : static_cast<std::uint32_t>(step_mod(c, 16));
      for (std::uint32_t row = 0; row < 12; ++row)
        if (v[s.step_keys[row][step].value] >= 0.5) s.events.add(j, row);
      if (!stored.empty()) {
        // The step, not the running count, selects the stored note. With 6 notes, step 7 plays
        // entry 1, and the sequence starts again whenever the step returns to 0. A hold freezes it
        // as well.
        const double note = std::round(stored[step % stored.size()].note);
        const std::optional<std::size_t> part = kit_note_part(merrant_parts(), note, true);
        // A part already struck by its own step is skipped, so that it is not struck twice on one
        // frame.
        if (part && !(v[s.step_keys[*part][step].value] >= 0.5)) s.events.add(j, static_cast<std::uint32_t>(*part));
      }
    }
    // Recorded after every sixteenth, fill or not, so the cursor knows which ones have been
    // played.
    s.cursor.last_step = c;
  });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  MerrantSlot& s = slot(e);
  const double* v = kit_values(e);
  // The block's strikes must be queued before kit_render_block runs, which asks for each event's
  // settings through the callback.
  pattern_events(e, s, v, kit_host_else_engine_transport(e, b), b.left.size());
  // The output level is in decibels: 0 gives a gain of 1, and the lower limit of -60 gives 0.001
  // rather than silence.
  const KitMix mix{0, std::pow(10.0, std::clamp(v[s.out_mix.value], -60.0, 6.0) / 20.0)};
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(e, s, v, ev.part, 1.0); }, mix);
}

// Stops the pattern and drops its place and latch. The last pad value is kept, so a pad control
// still set does not strike again.
void reset(Engine& e) noexcept {
  MerrantSlot& s = slot(e);
  s.running = false;
  s.cursor.forget();
  s.hold_latched = false;
}

std::int32_t step_report(const Engine& e) noexcept {
  return kit_step_report(kit_running_step(e, model_slot<MerrantSlot>(e).cursor, 16));
}

std::string status(Engine& e) {
  return kit_running_status(e, slot(e).cursor, 16, "the Merrant's twelve lanes on the master clock");
}

}  // namespace

const VoiceModel& merrant_voice_model() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const VoiceModel row =
      sequenced_kit_row("merrant", is_merrant, make_slot, note_on, render, reset, status, step_report);
  return row;
}

}  // namespace vesk::engine
