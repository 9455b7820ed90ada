// The Tolvik: fifteen parts synthesised in real time, struck by notes through its table's note map,
// with voice-wide level, pitch and decay, a master tune in cents, a threshold that silences soft
// strikes, and a low-pass after the soft clip.
#include "engine/voices/tolvik/tolvik_model.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

double pitch(const SoundingPart& p) noexcept { return p.base_pitch * p.pitch_ratio; }

double kick(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  // The sine's argument is the closed-form integral of a falling pitch, b * (1 + 1.9 * exp(-60t)),
  // so the sweep needs no stored phase: a 50 Hz part starts at 145 Hz and settles at 50.
  const double body = s.lp(420.0, std::sin(dsp::kTwoPi * b * (t + (1.9 / 60.0) * (1.0 - std::exp(-60.0 * t)))));
  const double burst = 0.35 * std::exp(-500.0 * t) * s.hp(2200.0, s.noise());
  return 1.1 * std::tanh(1.7 * body * part_env(t, q.decay) + burst);
}

double snare(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  const double tone = 0.55 * s.sine(b) + 0.28 * s.sine(1.48 * b);
  const double noise = s.bp(3200.0, 0.8, s.noise());
  // The noise fades at a fixed rate, to a tenth in about 33 ms, so the decay setting lengthens
  // only the tone.
  return 1.05 * std::tanh(1.25 * std::exp(-70.0 * t) * noise + tone * part_env(t, 0.55 * q.decay));
}

double tom(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double body = s.lp(900.0, 1.3 * s.sine(pitch(p) * (1.0 + 0.7 * std::exp(-45.0 * t))));
  const double noise = 0.3 * std::exp(-260.0 * t) * s.lp(2600.0, s.noise());
  return std::tanh(body * part_env(t, q.decay) + noise);
}

double rim(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double h = s.bp(2400.0, 1.2, s.noise());
  return std::tanh(2.0 * (1.7 * h + 0.25 * s.sine(2.0 * pitch(p))) * part_env(t, q.decay));
}

double clap(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double h = s.bp(1100.0 * p.pitch_ratio, 1.4, s.noise());
  // Three bursts restart every 10 ms until 30 ms; the tail enters at 20 ms, under the third.
  const double w = t < 0.03 ? std::exp(-600.0 * std::fmod(t, 0.01)) : 0.0;
  const double v = t >= 0.02 ? 0.6 * part_env(t - 0.02, q.decay) : 0.0;
  return std::tanh(2.6 * h * (w + v));
}

double hat(SoundingPart& p, const PartParams& q, double t, double drive) noexcept {
  PartSignals s(p, 6);
  const double x = obrel_metallic_squares(p, p.pitch_ratio) + 0.12 * s.noise();
  const double y = s.hp(6500.0, s.hp(6500.0, x));
  // The envelope sits inside the tanh, so the start saturates and the sound grows less distorted
  // as it fades; a larger drive also holds the loud part longer.
  return std::tanh(drive * part_env(t, q.decay) * y);
}
double chat(SoundingPart& p, const PartParams& q, double t) noexcept { return hat(p, q, t, 22.0); }
double ohat(SoundingPart& p, const PartParams& q, double t) noexcept { return hat(p, q, t, 18.0); }

double bell(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  const double sq = 0.5 * part_square(s, b) + 0.5 * part_square(s, 1.46 * b);
  return (0.2 * sq + 1.5 * s.bp(1.3 * b, 2.2, sq)) * part_env(t, q.decay);
}

double ride(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = pitch(p);
  const double m = 0.5 * s.sine(b) + 0.3 * s.sine(1.51 * b) + 0.18 * s.sine(2.43 * b);
  const double h = s.hp(3000.0, s.bp(5200.0, 0.7, s.noise()));
  // The pitched ping drops to a tenth in about 105 ms whatever the decay; the decay parameter
  // shapes only the hiss.
  return std::tanh(1.6 * std::exp(-22.0 * t) * m + 1.5 * h * part_env(t, q.decay));
}

double crash(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double c = s.hp(2200.0, s.bp(3600.0, 0.6, s.noise()));
  // The first factor softens the onset, reaching 63% after 25 ms, while the decay envelope is
  // applied separately.
  const double a = (1.0 - std::exp(-40.0 * t)) * (0.8 * obrel_metallic_squares(p, 0.8 * p.pitch_ratio) + 1.2 * c);
  return std::tanh(1.6 * part_env(t, q.decay) * a);
}

double shaker(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double l = s.bp(6800.0 * p.pitch_ratio, 0.8, s.noise());
  // The 42 Hz tremor stays fixed when the part is tuned; only the band-pass follows the pitch
  // ratio.
  return std::tanh(3.2 * part_env(t, q.decay) * l * (1.0 + 0.5 * s.sine(42.0)));
}

double conga(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double tone = s.sine(pitch(p) * (1.0 + 1.1 * std::exp(-60.0 * t)));
  const double u = s.bp(1800.0, 1.0, s.noise());
  return std::tanh(0.55 * std::exp(-160.0 * t) * u + 1.2 * tone * part_env(t, 0.8 * q.decay));
}

double cabasa(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double g = s.bp(5200.0 * p.pitch_ratio, 0.9, s.noise());
  // A rattle with a 12 ms cycle: open for the first 4.2 ms, then down to 0.18 rather than shut, so
  // the noise never stops between grains.
  const double gate = std::fmod(t, 0.012) < 0.0042 ? 1.0 : 0.18;
  return std::tanh(3.4 * part_env(t, q.decay) * gate * g);
}

// Position selects the part, so the order must match tolvik_parts(); three rows share the tom
// function.
constexpr PartSynth kSynths[] = {kick, snare, tom,  rim,   clap,   chat, ohat,  bell,
                                 ride, crash, shaker, tom, tom, conga, cabasa};

struct TolvikSlot final : KitSlot {
  ControlIndex mix, filter, voice_level, voice_pitch, voice_decay, threshold, tune;
  // Lives in the slot because the filter must continue from one block to the next; render hands
  // its address to the mix.
  double lowpass = 0.0;  ///< the output low-pass memory
};

TolvikSlot& slot(Engine& e) noexcept { return model_slot<TolvikSlot>(e); }

constexpr SlotControl<TolvikSlot> kControls[] = {
    {&TolvikSlot::mix, "mix"},
    {&TolvikSlot::filter, "filter"},
    {&TolvikSlot::voice_level, "voice_level"},
    {&TolvikSlot::voice_pitch, "voice_pitch"},
    {&TolvikSlot::voice_decay, "voice_decay"},
    {&TolvikSlot::threshold, "threshold"},
    {&TolvikSlot::tune, "tune"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  return make_kit_slot<TolvikSlot>(e, tolvik_parts(), kSynths, kControls);
}

// Combines a part's own controls with the voice-wide ones for one strike; both the note and the
// block path use it, so they follow the same limits.
PartParams part_params(const TolvikSlot& s, const double* v, std::size_t part, double velocity) noexcept {
  const PartKeys& k = s.keys[part];
  PartParams p;
  p.level = std::clamp(std::clamp(v[k.level.value], 0.0, 1.0) * std::clamp(v[s.voice_level.value], 0.0, 1.0), 0.0, 1.0);
  // Semitones, with the master tune converted from cents: 7 + 12 + 50 cents gives 19.5, while 7 +
  // 24 is held at 24.
  p.tune = std::clamp(std::clamp(v[k.pitch.value], -12.0, 12.0) + std::clamp(v[s.voice_pitch.value], -24.0, 24.0) +
                          v[s.tune.value] / 100.0,
                      -24.0, 24.0);
  // A voice decay of 0.4 is neutral: a part decay of 0.3 with a voice decay of 0.8 gives 0.6 s.
  // The floors keep a zero control from producing a zero decay.
  p.decay = std::clamp(std::fmax(v[k.decay.value], 0.005) * std::fmax(v[s.voice_decay.value] / 0.4, 0.05), 0.005, 4.0);
  p.velocity = std::clamp(velocity, 0.0, 1.0);
  // The strike must exceed the threshold: one equal to it is silenced, so a threshold of 1 mutes
  // even a full strike.
  if (!(p.velocity > std::clamp(v[s.threshold.value], 0.0, 1.0))) p.velocity = 0.0;
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  TolvikSlot& s = slot(e);
  kit_strike_note(s, note, true, rate, [&](std::size_t part) { return part_params(s, kit_values(e), part, 1.0); });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  TolvikSlot& s = slot(e);
  const double* v = kit_values(e);
  // Falls back to 44100 while the kit has no rate, so the pole is not computed from a zero rate.
  const double r = s.kit.rate > 0.0 ? s.kit.rate : 44100.0;
  const double fc = std::clamp(v[s.filter.value], 20.0, 20000.0);
  const KitMix mix{0, std::clamp(v[s.mix.value], 0.0, 2.0), &s.lowpass, pole(fc, r)};
  // Parameters are worked out per event from this block's control values.
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(s, v, ev.part, 1.0); }, mix);
}

}  // namespace

// The row is built on the first call and shared afterwards, so the returned reference stays valid.
const VoiceModel& tolvik_voice_model() {
  static const VoiceModel row = kit_row("tolvik", is_tolvik, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
