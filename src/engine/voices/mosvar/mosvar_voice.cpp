/*
 * Renders a Mosvar note from three oscillators, noise and a feedback path through a high-pass, a
 * low-pass and an amplifier. Oscillators, envelopes and filters live in the generic voice record,
 * while the random source, the tuning tone and the last output live in the Mosvar state. Each
 * block first settles its controls, then the sample loop moves the pitch and the LFO, applies the
 * nine modulation switches and runs the signal chain. When nothing can sound, the block takes a
 * silent path instead.
 */
#include "engine/voices/mosvar/mosvar_voice.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"
#include "engine/voices/zelto/zelto_voice.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Damping of the two-pole high-pass; about the square root of 2 gives a response without a
// resonant peak.
constexpr double kRoot2 = 1.41421356474619;

// The waves as an oscillator record's kind (0 saw, 1 pulse, 2 triangle) and base width.
struct WaveKind {
  std::uint64_t kind;
  double width;
  // Marks the waves whose width the modulation may move.
  bool pulse;
};
// Indexed by the wave control cut to a whole number: 3.6 picks entry 3, the pulse of width 0.75.
constexpr WaveKind kWaves[5] = {{2, 0.5, false}, {0, 0.5, false}, {1, 0.5, true}, {1, 0.75, true}, {1, 0.15, true}};

// The external input alone does not count as sound, since it only feeds the voice's own output
// back. Without an oscillator even the tuning tone stays out.
bool silent(const MosvarKeys& k, const double* v) noexcept {
  if (!k.has_oscillator) return true;
  for (const MixOscKeys& m : k.mix)
    if (mix_osc_audible(m, v)) return false;
  if (read_on(v, k.mix_noise_on) && read(v, k.noise_level) > 0.0) return false;
  return !read_on(v, k.tuning_tone);
}

double lfo_wave(std::uint64_t wave, double p, double sh) noexcept {
  switch (wave) {
    // Triangle: -1 at phase 0, 1 at phase 0.5. Waves 1 to 3 are a falling ramp, a rising ramp and
    // a square; 4 is the held random level.
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: return 1.0 - 2.0 * p;
    case 2: return 2.0 * p - 1.0;
    case 3: return p < 0.5 ? 1.0 : -1.0;
    default: return sh;
  }
}

}  // namespace

void MosvarVoiceState::start(double note, double) noexcept {
  // A negative or NaN note seeds as key 0.
  const auto key = static_cast<std::uint32_t>(dsp::round_count(note));
  // The seed depends on the key alone, so a repeated note starts with the same random sequence.
  std::uint32_t s = (key * 2654435761u) ^ 2654435769u;
  dsp::xorshift32(s);
  rng = s;
  sh_level = 2.0 * static_cast<double>(s) / 4294967295.0 - 1.0;
  tone_phase = block_peak = last_out = 0.0;
  glide_pending = false;
}

MosvarKeys mosvar_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  MosvarKeys k;
  for (std::uint32_t n = 0; n < 3; ++n) {
    const std::string p = "osc" + std::to_string(n + 1);
    k.octave[n] = prefixed_index(t, p, "_octave");
    k.wave[n] = prefixed_index(t, p, "_wave");
    k.tune[n] = prefixed_index(t, p, "_tune");
    k.key[n] = prefixed_index(t, p, "_key");
    k.mix[n] = mix_osc_keys(t, n + 1);
  }
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.osc2_sync = key("osc2_sync"), k.osc3_sync = key("osc3_sync"), k.noise_level = key("noise_level");
  k.mix_noise_on = key("mix_noise_on"), k.mix_ext = key("mix_ext"), k.mix_ext_on = key("mix_ext_on");
  k.ext_patch = key("ext_patch"), k.filter_lp_on = key("filter_lp_on"), k.filter_hp_on = key("filter_hp_on");
  k.filter_link = key("filter_link"), k.filter_key_track = key("filter_key_track"), k.filter_space = key("filter_space");
  k.volume = key("volume"), k.lfo_rate = key("lfo_rate"), k.lfo_wave = key("lfo_wave"), k.lfo_depth = key("lfo_depth");
  k.mod_wheel = key("mod_wheel"), k.mod_amount = key("mod_amount"), k.pad_x = key("pad_x"), k.pad_y = key("pad_y");
  k.pad_x_amount = key("pad_x_amount"), k.pad_y_amount = key("pad_y_amount"), k.tuning_tone = key("tuning_tone");
  // Three destinations (pitch, filter, wave) for each of three sources (LFO, wheel, pad). The
  // renderer picks them by number, so the order is fixed: bus[4] is wheel to filter.
  const char* bus[9] = {"bus_lfo_pitch",  "bus_lfo_filter", "bus_lfo_wave",   "bus_wheel_pitch", "bus_wheel_filter",
                        "bus_wheel_wave", "bus_pad_pitch",  "bus_pad_filter", "bus_pad_wave"};
  for (std::size_t b = 0; b < 9; ++b) k.bus[b] = key(bus[b]);
  k.bend = key("bend"), k.bend_pitch_depth = key("bend_pitch_depth"), k.tuning = key("tuning");
  k.glide = key("glide"), k.porta = key("porta");
  k.cutoff = shaped_key(i, "cutoff");
  k.resonance = shaped_key(i, "resonance");
  k.env_mod = shaped_key(i, "env_mod");
  k.has_oscillator = !oscillator_absence_note(i.tags).has_value();
  return k;
}

std::optional<std::string> mosvar_silence_note(const IrInstance& i, const MosvarKeys& k, const double* v) {
  // Tested first because silent() is also true without an oscillator, and would then give the less
  // exact reason.
  if (std::optional<std::string> absent = oscillator_absence_note(i.tags)) return absent;
  if (silent(k, v)) return std::string(kThreeOscillatorsOut);
  return std::nullopt;
}

void mosvar_render_voice(const MosvarKeys& k, const double* v, const VoiceAgeing& age, VoiceRecord& voice,
                         std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<MosvarVoiceState>(voice, out);
  if (s == nullptr) return;
  const double r = voice.sample_rate;
  // Leaves before a pending glide is worked out, so it waits for the first block that can sound.
  // The peak is cleared so that no old reading remains.
  if (silent(k, v)) {
    silent_voice_block(voice, out);
    s->block_peak = 0.0;
    return;
  }
  // The exponent is in cents: a bend of 0.5 with a depth of 2 adds 100, one semitone.
  voice.target_hz = dsp::note_to_hz(voice.note) *
                    std::exp2((read_held(v, k.bend, -1.0, 1.0) * read(v, k.bend_pitch_depth) * 100.0 + read(v, k.tuning) +
                               age.pitch_offset_cents) /
                              1200.0);
  const bool porta = read_on(v, k.porta);
  // Needs the new target set above. The glide is linear in Hz: 220 to 440 Hz in 0.5 s at 48 kHz
  // moves 220 / 24,000 Hz per sample. The floor of one sample avoids a division by zero.
  if (s->glide_pending) {
    const double g = std::isnan(read(v, k.glide)) ? 0.0 : std::fmax(read(v, k.glide), 0.0);
    voice.glide_step = (voice.target_hz - voice.current_hz) / std::fmax(r * g, 1.0);
    voice.gliding = g > 0.0 && porta;
    s->glide_pending = false;
  }
  std::array<double, 3> factor{};
  std::array<double, 3> level{};
  std::array<OscState*, 3> osc = {&voice.osc1, &voice.osc2, &voice.osc3};
  std::array<bool, 3> pulse{};
  std::array<double, 3> width{};
  for (std::size_t n = 0; n < 3; ++n) {
    // With its key switch off an oscillator is scaled back to the pitch of note 60: note 72 gets a
    // factor of 0.5. Bend and glide still reach it.
    factor[n] = footage_factor(read(v, k.octave[n])) * std::exp2(read(v, k.tune[n]) / 1200.0) *
                (read_on(v, k.key[n]) ? 1.0 : dsp::note_to_hz(60.0) / dsp::note_to_hz(voice.note));
    const WaveKind& w = kWaves[dsp::truncate_count(clamp_tolerant(read(v, k.wave[n]), 0.0, 4.0))];
    osc[n]->waveform = w.kind;
    osc[n]->pulse_width = w.width;
    pulse[n] = w.pulse;
    width[n] = w.width;
    level[n] = read_on(v, k.mix[n].on) ? read_held(v, k.mix[n].level, 0.0, 1.0) : 0.0;
  }
  const bool sync2 = read_on(v, k.osc2_sync), sync3 = read_on(v, k.osc3_sync);
  const double ln = read_on(v, k.mix_noise_on) ? read_held(v, k.noise_level, 0.0, 1.0) : 0.0;
  const double le = read_on(v, k.mix_ext_on) && read_on(v, k.ext_patch) ? read_held(v, k.mix_ext, 0.0, 1.0) : 0.0;
  // Only sums above 1 are scaled down: three full oscillators divide by 3, a single one at 0.5
  // keeps its level.
  const double d = std::fmax(level[0] + level[1] + level[2] + ln, 1.0);
  const bool lp = read_on(v, k.filter_lp_on), hp = read_on(v, k.filter_hp_on), link = read_on(v, k.filter_link);
  const double base = shaped_cutoff_hz(k.cutoff, v, age);
  const double track = read_held(v, k.filter_key_track, 0.0, 1.0);
  const double res = clamp_tolerant(tapered_trimmed_value(k.resonance, v, age), 0.0, 1.0);
  const double env = clamp_tolerant(tapered_trimmed_value(k.env_mod, v, age), 0.0, 1.0);
  // Ratio of the high-pass cutoff to the low-pass one, in octaves around 4: a setting of 5 doubles
  // it.
  const double space = std::exp2(read(v, k.filter_space) - 4.0);
  const double vol = read_held(v, k.volume, 0.0, 1.0);
  const double lfo_rate = read(v, k.lfo_rate);
  const std::uint64_t lfo_kind = dsp::truncate_count(clamp_tolerant(read(v, k.lfo_wave), 0.0, 4.0));
  const double depth = read_held(v, k.lfo_depth, 0.0, 1.0);
  const double wheel = read_held(v, k.mod_wheel, 0.0, 1.0) * read_held(v, k.mod_amount, 0.0, 1.0);
  const double pad_x = read_held(v, k.pad_x, 0.0, 1.0) * read_held(v, k.pad_x_amount, 0.0, 1.0);
  const double pad_y = read_held(v, k.pad_y, 0.0, 1.0) * read_held(v, k.pad_y_amount, 0.0, 1.0);
  std::array<double, 9> bus{};
  for (std::size_t b = 0; b < 9; ++b) bus[b] = read_on(v, k.bus[b]) ? 1.0 : 0.0;
  const bool tone = read_on(v, k.tuning_tone);
  const double top = 0.45 * r;
  double peak = 0.0;
  for (float& o : out) {
    const double n = static_cast<double>(voice.sample_counter++);
    if (porta && voice.gliding) linear_glide_step(voice);
    else voice.current_hz = voice.target_hz;
    voice.lfo_phase += lfo_rate / r;
    // The held random level changes once per LFO wrap.
    if (voice.lfo_phase >= 1.0) {
      voice.lfo_phase -= std::floor(voice.lfo_phase);
      s->sh_level = 2.0 * static_cast<double>(dsp::xorshift32(s->rng)) / 4294967295.0 - 1.0;
    }
    const double w = lfo_wave(lfo_kind, voice.lfo_phase, s->sh_level);
    const double l = depth * w, m = wheel * w;
    double f = voice.current_hz *
               std::exp2((200.0 * pad_x * bus[6] + 100.0 * l * bus[0] + 100.0 * m * bus[3]) / 1200.0);
    f *= ageing_wander_factor(age, n, r);
    // The shift is added to the wave's own width each sample, so it does not build up. A full LFO
    // adds 0.4: 0.5 becomes 0.9, and 0.75 stops at 0.95.
    const double q = 0.4 * (0.5 * (pad_x + pad_y) * bus[8] + l * bus[2] + m * bus[5]);
    for (std::size_t i = 0; i < 3; ++i)
      if (pulse[i]) osc[i]->pulse_width = clamp_tolerant(width[i] + q, 0.05, 0.95);
    // A drop in phase shows that oscillator 1 has wrapped, so it must step first; the synced
    // oscillators are reset before their own step in the same sample.
    const double before = voice.osc1.phase;
    const double o1 = generic_osc_step(voice.osc1, factor[0] * f, r);
    const bool wrapped = voice.osc1.phase < before;
    if (sync2 && wrapped) voice.osc2.phase = 0.0;
    const double o2 = generic_osc_step(voice.osc2, factor[1] * f, r);
    if (sync3 && wrapped) voice.osc3.phase = 0.0;
    const double o3 = generic_osc_step(voice.osc3, factor[2] * f, r);
    const double white = lcg_white(lcg_next(voice.noise_seed));
    double x = (level[0] * o1 + level[1] * o2 + level[2] * o3 + ln * white) / d;
    // Feeds back the previous output sample with a gain of up to 6; tanh keeps the result within
    // 1.
    if (le > 0.0) x = std::tanh(x + 6.0 * le * s->last_out);
    const double c2 = envelope_step(voice.envelope2);
    // Sum of octaves: with full tracking note 72 adds one, and the second envelope adds up to five
    // at full depth and level.
    const double c = std::exp2(3.0 * pad_y * bus[7] + 2.0 * l * bus[1] + 2.0 * m * bus[4] +
                               track * (voice.note - 60.0) / 12.0 + 5.0 * env * c2);
    if (hp) {
      // Without the link the high-pass ignores the cutoff modulation. The clamp comes before the
      // tangent, which grows without bound towards half the sample rate.
      const double fh = clamp_tolerant(space * (link ? base * c : base), 5.0, top);
      const double g = std::tan(dsp::kPi * fh / r);
      const double a1 = 1.0 / (g * (g + kRoot2) + 1.0), a2 = g * a1;
      double& s1 = voice.two_pole.ic1;
      double& s2 = voice.two_pole.ic2;
      // Band and low must both be taken from the old states before either is updated.
      const double band = a1 * s1 + a2 * (x - s2);
      const double low = s2 + a2 * s1 + g * a2 * (x - s2);
      s1 = 2.0 * band - s1;
      s2 = 2.0 * low - s2;
      x = x - kRoot2 * band - low;
    }
    if (lp) x = engine_resonance_law(voice.filter, x, base * c, res * (1.0 - age.resonance_skew), r);
    const double c1 = envelope_step(voice.envelope);
    voice.last_gain = vol * c1;
    double y = ageing_amplified(x, vol * c1, age);
    // Only the output is muted: envelopes and filters have already moved, so the sound resumes
    // where it would have been.
    if (ageing_dropout(age, n, r)) y = 0.0;
    // The tone replaces the voice rather than joining it, at half the volume and without the
    // envelope.
    if (tone) {
      s->tone_phase += 440.0 / r;
      if (s->tone_phase >= 1.0) s->tone_phase -= std::floor(s->tone_phase);
      y = 0.5 * vol * std::sin(dsp::kTwoPi * s->tone_phase);
    }
    // Held to -1..1 because it feeds the next sample's external input; clips are counted from the
    // unheld value.
    s->last_out = clamp_tolerant(y, -1.0, 1.0);
    if (std::fabs(y) > 1.0) ++voice.clip_count;
    o = voice_output_sample(y);
    peak = std::fmax(peak, std::fmin(std::fabs(y), 1.0));
  }
  s->block_peak = peak;
}

}  // namespace vesk::engine
