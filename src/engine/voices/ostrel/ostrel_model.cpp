// The Ostrel: sixteen parts synthesised in real time, struck by notes through its table's note map
// (one switch lets the bass drum and the low conga trade notes), with voice-wide level, tune and
// decay over each part's own.
#include "engine/voices/ostrel/ostrel_model.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

double pitch(const SoundingPart& p) noexcept { return p.base_pitch * p.pitch_ratio; }

// The pitch starts at 3.75 times its resting value and drops quickly, then more slowly. The noise
// click joins after the saturation and has its own fast fall, so the decay control does not
// stretch it.
double bd(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double sq = part_square(s, pitch(p) * (1.0 + 2.4 * std::exp(-55.0 * t) + 0.35 * std::exp(-12.0 * t)));
  const double body = std::tanh(1.5 * s.lp(320.0, sq));
  const double burst = (0.6 * q.third + 0.4) * 0.3 * std::exp(-900.0 * t) * s.hp(1800.0, s.noise());
  return 1.15 * (body * part_env(t, q.decay) + burst);
}

// The two triangles, 1.61 apart in frequency, always fall by 60 dB in 0.14 s. The decay control
// shapes only the noise.
double sd(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double g = pitch(p) * (1.0 + 0.35 * std::exp(-120.0 * t));
  const double p1 = s.phase(g), p2 = s.phase(1.61 * g);
  const double tone = (0.7 * part_tri(p1) + 0.32 * part_tri(p2)) * std::exp(-6.9078 * t / 0.14);
  const double noise = s.bp(2400.0, 0.9, s.noise());
  return std::tanh(1.1 * tone + 1.3 * noise * part_env(t, q.decay));
}

// Shared by six parts, which differ in the pitch and parameters they bring; the sweep starts at
// 1.9 times the pitch.
double tom(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double tone = std::tanh(1.25 * s.sine(pitch(p) * (1.0 + 0.9 * std::exp(-40.0 * t)))) * part_env(t, q.decay);
  return 0.95 * (tone + 0.25 * std::exp(-300.0 * t) * s.lp(3000.0, s.noise()));
}

double clap(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double h = s.bp(1050.0 * p.pitch_ratio, 1.5, s.noise());
  // Three sharp bursts 9 ms apart, as fmod restarts the fall at 0, 9 and 18 ms. The tail below
  // begins with the third burst, at 18 ms.
  const double w = t < 3.0 * 0.009 ? std::exp(-500.0 * std::fmod(t, 0.009)) : 0.0;
  const double v = t >= 0.018 ? 0.7 * part_env(t - 0.018, q.decay) : 0.0;
  return std::tanh(2.4 * h * (w + v));
}

double hat(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double x = obrel_metallic_squares(p, p.pitch_ratio) + (0.6 * q.third + 0.4) * 0.05 * s.noise();
  // Two high-passes in series cut the lows more steeply than one would.
  return 4.5 * part_env(t, q.decay) * s.hp(7000.0, s.hp(7000.0, x));
}

double rs(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double tri = part_tri(s.phase(1.4 * pitch(p)));
  const double band = s.bp(1700.0, 1.6, s.noise());
  return std::tanh(2.2 * part_env(t, q.decay) * (1.2 * band + 0.35 * std::exp(-6.9078 * t / 0.05) * tri));
}

double cb(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  const double sq = 0.5 * part_square(s, b) + 0.5 * part_square(s, 1.48 * b);
  // The band sits between the two squares, at 1.25 against 1 and 1.48 times the pitch.
  return 1.1 * (std::tanh(0.25 * sq + 1.4 * s.bp(1.25 * b, 2.4, sq)) * part_env(t, q.decay) +
                0.08 * q.third * std::exp(-600.0 * t) * sq);
}

double cl(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  return std::tanh(2.6 * s.bp(b, 6.0, part_square(s, b)) * part_env(t, q.decay));
}

double ep(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  // The top partial is slightly off the third harmonic: at 200 Hz it sounds at 602 Hz, not 600.
  const double m = 0.7 * s.sine(b) + 0.22 * s.sine(2.0 * b) + 0.1 * s.sine(3.01 * b);
  return 0.9 * (m * part_env(t, q.decay) + 0.35 * std::exp(-9.0 * t) * s.bp(4.0 * b, 1.6, m));
}

double ma(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double l = s.bp(6200.0 * p.pitch_ratio, 0.9, s.noise());
  // The 38 Hz sine swings the gain between 0.5 and 1.5, which gives the noise its flutter.
  return std::tanh(3.0 * part_env(t, q.decay) * l * (1.0 + 0.5 * s.sine(38.0)));
}

// Indexed by part number, so the order has to follow ostrel_parts(); entries 0 and 7 are the pair
// that bass_swap trades.
constexpr PartSynth kSynths[] = {bd, sd, tom, tom, clap, hat, hat, tom, tom, rs, cb, cl, ep, tom, tom, ma};

struct OstrelSlot final : KitSlot {
  ControlIndex volume, voice_level, voice_tune, voice_decay, bass_swap;
};

OstrelSlot& slot(Engine& e) noexcept { return model_slot<OstrelSlot>(e); }

constexpr SlotControl<OstrelSlot> kControls[] = {
    {&OstrelSlot::volume, "volume"},           {&OstrelSlot::voice_level, "voice_level"},
    {&OstrelSlot::voice_tune, "voice_tune"},   {&OstrelSlot::voice_decay, "voice_decay"},
    {&OstrelSlot::bass_swap, "bass_swap"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  return make_kit_slot<OstrelSlot>(e, ostrel_parts(), kSynths, kControls);
}

constexpr std::size_t kBassDrum = 0, kLowConga = 7;

// Picks the part for a note, folds the voice-wide controls into that part's own and triggers it. A
// note without a part does nothing.
void note_on(Engine& e, bool, double note, double rate) noexcept {
  OstrelSlot& s = slot(e);
  const double* v = kit_values(e);
  std::optional<std::size_t> part = kit_note_part(ostrel_parts(), note, true);
  if (!part) return;
  // Swapping before the set-up means the struck part brings its own controls: the bass drum's note
  // plays part 7 with part 7's level, tune and decay.
  if (v[s.bass_swap.value] >= 0.5 && (*part == kBassDrum || *part == kLowConga))
    part = *part == kBassDrum ? kLowConga : kBassDrum;
  PartParams p = obrel_setup_part(v, ostrel_parts(), s.keys, *part, 1.0);
  p.level = std::clamp(p.level * v[s.voice_level.value], 0.0, 1.0);
  // The voice-wide tune counts in hundredths of the part's unit, so 50 adds 0.5.
  p.tune = std::clamp(p.tune + v[s.voice_tune.value] / 100.0, -24.0, 24.0);
  // A voice-wide decay of 0.5 leaves the part's decay as it is, 1 doubles it and 0 cuts it to a
  // twentieth, all within 0.005 to 4.
  p.decay = std::clamp(p.decay * std::fmax(2.0 * v[s.voice_decay.value], 0.05), 0.005, 4.0);
  obrel_trigger_part(s.kit, s.table, *part, p, rate);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  OstrelSlot& s = slot(e);
  const double* v = kit_values(e);
  // Volume is read for each block and so reaches parts already sounding, whereas level, tune and
  // decay are worked out when the note strikes.
  kit_render_block(e, s, b, [](const KitEvent&) { return PartParams{}; }, KitMix{0, std::clamp(v[s.volume.value], 0.0, 1.0)});
}

}  // namespace

const VoiceModel& ostrel_voice_model() {
  static const VoiceModel row = kit_row("ostrel", is_ostrel, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
