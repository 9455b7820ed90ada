/*
 * Renders Fyrnel voices block by block. A note resets the model state and marks it fresh; the
 * setup, called from the note entry or from the first rendered block, builds the wave envelope and
 * clears the mark. The render reads its controls once per block, then works out pitch, wave
 * position, mix, drive, filter and gain for each sample, keeping phases, filter memory and the
 * random generator in the state between blocks. The silence note and the render share one test for
 * an empty mix.
 */
#include "engine/voices/fyrnel/fyrnel_voice.h"

#include <cmath>

#include "engine/dsp/biquad_design.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

constexpr double kHalfRoot2 = 0.7071067811865476;
constexpr std::string_view kNothingInTheMix =
    "every source is out of the mix: the three oscillators and the noise are at nothing in the mixer, so the voice is "
    "silent";

// Negated comparisons make a NaN level count as silent, as zero and negative levels do.
bool sources_silent(const FyrnelKeys& k, const double* v) noexcept {
  return !(read(v, k.mix_dco1) > 0.0) && !(read(v, k.mix_dco2) > 0.0) && !(read(v, k.mix_dco3) > 0.0) &&
         !(read(v, k.noise_level) > 0.0);
}

// Waves 0 to 2 start at 0 and rise: a sine, a triangle (1 at p = 0.25, −1 at 0.75) and a saw that
// climbs towards 1 and drops to −1 at p = 0.5. Other numbers return the held random level.
double lfo_value(std::uint64_t wave, double p, double hold) noexcept {
  switch (wave) {
    case 0: return std::sin(dsp::kTwoPi * p);
    case 1: return p < 0.25 ? 4.0 * p : (p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0);
    case 2: return 2.0 * dsp::frac(p + 0.5) - 1.0;
    default: return hold;
  }
}

// cos(π/2) comes out near 6e-17 in doubles; cutting such rests to 0 keeps a fully spread
// oscillator off the far side.
double side_gain(double g) noexcept { return g < 1e-12 ? 0.0 : g; }

}  // namespace

void FyrnelVoiceState::start(double note, double) noexcept {
  const double rounded = std::round(note);
  // The cast goes through a signed 64-bit integer so that a negative note wraps instead of being
  // undefined; a NaN or infinite note seeds as 0.
  const std::uint32_t key = std::isfinite(rounded) ? static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded)) : 0u;
  wave_env = Envelope{};
  phase = {};
  filters = {};
  block_peak = 0.0;
  generator = (key ^ 0x9E3779B9u) * 1664525u + 1013904223u;
  lfo_hold = lcg_white(generator);
  lfo_phase = 0.37;
  wave_env_released = false;
  fresh = true;
}

FyrnelKeys fyrnel_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  FyrnelKeys k;
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.table = key("table"), k.wave_pos = key("wave_pos"), k.wave_env = key("wave_env"), k.wave_lfo = key("wave_lfo");
  k.detune = key("detune"), k.mix_dco1 = key("mix_dco1"), k.mix_dco2 = key("mix_dco2"), k.mix_dco3 = key("mix_dco3");
  k.noise_level = key("noise_level"), k.spread = key("spread"), k.pan = key("pan");
  k.filter_env = key("filter_env"), k.filter_key = key("filter_key"), k.filter_drive = key("filter_drive");
  k.volume = key("volume"), k.filter_slope = key("filter_slope"), k.lfo_wave = key("lfo_wave");
  k.lfo_rate = key("lfo_rate"), k.lfo_depth = key("lfo_depth"), k.lfo_delay = key("lfo_delay");
  k.lfo_key = key("lfo_key"), k.tuning = key("tuning"), k.sustain = key("sustain"), k.release = key("release");
  k.envelope2_sustain = key("envelope2_sustain"), k.envelope2_release = key("envelope2_release");
  k.wenv_attack = key("wenv_attack"), k.wenv_decay = key("wenv_decay"), k.wenv_sustain = key("wenv_sustain");
  k.wenv_release = key("wenv_release");
  k.cutoff = shaped_key(i, "cutoff");
  k.resonance = shaped_key(i, "resonance");
  k.has_oscillator = !oscillator_absence_note(i.tags).has_value();
  return k;
}

std::optional<std::string> fyrnel_silence_note(const IrInstance& i, const FyrnelKeys& k, const double* v) {
  if (std::optional<std::string> absent = oscillator_absence_note(i.tags)) return absent;
  if (sources_silent(k, v)) return std::string(kNothingInTheMix);
  return std::nullopt;
}

void fyrnel_voice_setup(const FyrnelKeys& k, const double* v, FyrnelVoiceState& s, double rate) noexcept {
  s.wave_env = envelope_with_times(read(v, k.wenv_attack), read(v, k.wenv_decay), read(v, k.wenv_sustain),
                                   read(v, k.wenv_release), rate);
  // With lfo_key on, a note starts the LFO at phase 0; otherwise it starts at the fixed 0.37, not
  // at a phase carried over from the last note.
  s.lfo_phase = read_on(v, k.lfo_key) ? 0.0 : 0.37;
  s.fresh = false;
}

void fyrnel_render(const FyrnelKeys& k, const double* v, const VoiceAgeing& age, FyrnelWaveCache& waves,
                   VoiceRecord& voice, std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<FyrnelVoiceState>(voice, out);
  if (s == nullptr) return;
  // Returns before the setup and the envelope steps, so a state still fresh stays so until a block
  // with a source in the mix.
  if (!k.has_oscillator || sources_silent(k, v)) {
    silent_voice_block(voice, out);
    return;
  }
  const double rate = voice.sample_rate;
  if (s->fresh) fyrnel_voice_setup(k, v, *s, rate);
  // Sustain and release follow the controls in each block, also while the note sounds; the wave
  // envelope's attack and decay stay as the setup read them.
  envelope_follow(voice.envelope, read(v, k.sustain), read(v, k.release), rate);
  envelope_follow(voice.envelope2, read(v, k.envelope2_sustain), read(v, k.envelope2_release), rate);
  envelope_follow(s->wave_env, read(v, k.wenv_sustain), read(v, k.wenv_release), rate);
  if (!voice.held && !s->wave_env_released) {
    envelope_release(s->wave_env);
    s->wave_env_released = true;
  }
  voice.target_hz = dsp::note_to_hz(voice.note) * std::exp2((read(v, k.tuning) + age.pitch_offset_cents) / 1200.0);

  const std::uint64_t table = read_position(v, k.table, 0.0, 31.0);
  const double base_position = read_held(v, k.wave_pos, 0.0, 63.0);
  const double wave_env = read_held(v, k.wave_env, -1.0, 1.0);
  const double wave_lfo = read_held(v, k.wave_lfo, 0.0, 1.0);
  const double detune = std::exp2(read(v, k.detune) / 1200.0);
  const double mix1 = read_held(v, k.mix_dco1, 0.0, 1.0), mix2 = read_held(v, k.mix_dco2, 0.0, 1.0);
  const double mix3 = read_held(v, k.mix_dco3, 0.0, 1.0), noise_level = read_held(v, k.noise_level, 0.0, 1.0);
  const double spread = read_held(v, k.spread, 0.0, 1.0);
  const double pan = read_held(v, k.pan, -1.0, 1.0);
  const double cutoff_base = shaped_cutoff_hz(k.cutoff, v, age);
  const double filter_env = read_held(v, k.filter_env, -1.0, 1.0);
  const double filter_key = read_held(v, k.filter_key, 0.0, 1.0);
  const double drive = read_held(v, k.filter_drive, 0.0, 1.0);
  const double volume = read_held(v, k.volume, 0.0, 1.0);
  const bool slope24 = read_on(v, k.filter_slope);
  const std::uint64_t lfo_wave = read_position(v, k.lfo_wave, 0.0, 3.0);
  const double lfo_rate = read(v, k.lfo_rate);
  const double lfo_depth = read_held(v, k.lfo_depth, 0.0, 1.0);
  const double lfo_delay = std::fmax(read(v, k.lfo_delay), 0.0);
  const double res = clamp_tolerant(tapered_trimmed_value(k.resonance, v, age) * (1.0 - age.resonance_skew), 0.0, 1.0);
  const double q = resonance_law_q(res);

  // Spread turns oscillators 2 and 3 in opposite directions from the centre angle π/4: at 0 both
  // sit in the middle, at 1 the angles are π/2 and 0, so oscillator 2 is only right and 3 only
  // left.
  const double theta2 = (spread + 1.0) * dsp::kPi / 4.0, theta3 = (1.0 - spread) * dsp::kPi / 4.0;
  const double l2 = side_gain(std::cos(theta2)), r2 = side_gain(std::sin(theta2));
  const double l3 = side_gain(std::cos(theta3)), r3 = side_gain(std::sin(theta3));
  double pan_l = 1.0, pan_r = 1.0;
  if (pan != 0.0) {
    const double theta = (pan + 1.0) * dsp::kPi / 4.0;
    pan_l = std::sqrt(2.0) * std::cos(theta);
    pan_r = std::sqrt(2.0) * std::sin(theta);
  }
  // Only a sum of levels above 1 is scaled down: four full sources get 1/4 each, while levels
  // adding up to 0.5 stay as set.
  const double norm = 1.0 / std::fmax(mix1 + mix2 + mix3 + noise_level, 1.0);
  // Dividing by tanh(k) keeps an input of 1 at 1 for every drive, so drive lifts the quieter part:
  // at 0.5 (k = 3) an input of 0.1 becomes 0.05 + 0.5 × 0.2913 / 0.9951, about 0.196.
  const double drive_k = 1.0 + 4.0 * drive;
  const double drive_norm = std::tanh(drive_k);
  const double top = 0.45 * rate;
  double peak = 0.0;

  for (float& o : out) {
    const double n = static_cast<double>(voice.sample_counter++);
    const double t = n / rate;
    linear_glide_step(voice);
    // The noise and the random LFO draw from one generator: one draw in each sample, even at noise
    // level 0, and one more at each LFO wrap, so changing the order of the draws changes both
    // sequences.
    const double noise = lcg_white(lcg_next(s->generator));
    s->lfo_phase += lfo_rate / rate;
    if (s->lfo_phase >= 1.0) {
      s->lfo_phase -= std::floor(s->lfo_phase);
      s->lfo_hold = lcg_white(lcg_next(s->generator));
    }
    // The delay is also the fade time: with 0.5 s the LFO is at nothing until 0.5 s and reaches
    // full depth at 1 s.
    const double fade = !(lfo_delay > 0.0) ? 1.0 : (t < lfo_delay ? 0.0 : std::fmin((t - lfo_delay) / lfo_delay, 1.0));
    const double lfo = lfo_value(lfo_wave, s->lfo_phase, s->lfo_hold);
    const double wenv = envelope_step(s->wave_env);
    const double position =
        clamp_tolerant(base_position + wave_lfo * 31.5 * fade * lfo + wave_env * 63.0 * wenv, 0.0, 63.0);
    double f = voice.current_hz * ageing_wander_factor(age, n, rate);
    f *= std::exp2(lfo_depth * fade * lfo * 100.0 / 1200.0);
    const double inc1 = clamp_tolerant(f / rate, 0.0, 0.5);
    const double inc2 = clamp_tolerant(detune * f / rate, 0.0, 0.5);
    const double inc3 = clamp_tolerant(0.5 * f / rate, 0.0, 0.5);
    const double s1 = fyrnel_wave_sample(waves, table, position, s->phase[0], inc1);
    const double s2 = fyrnel_wave_sample(waves, table, position, s->phase[1], inc2);
    const double s3 = fyrnel_wave_sample(waves, table, position, s->phase[2], inc3);
    s->phase[0] = dsp::frac(s->phase[0] + inc1);
    s->phase[1] = dsp::frac(s->phase[1] + inc2);
    s->phase[2] = dsp::frac(s->phase[2] + inc3);
    const double fenv = envelope_step(voice.envelope2);
    // Key tracking and envelope add up in octaves: at full tracking note 72 doubles the cutoff,
    // and a full envelope multiplies it by 2^5 = 32. The tracking uses the played note, not the
    // gliding pitch.
    const double cutoff = clamp_tolerant(
        cutoff_base * std::exp2(filter_key * (voice.note - 60.0) / 12.0 + 5.0 * filter_env * fenv), 20.0, top);
    const double a = envelope_step(voice.envelope);
    double xl = norm * (kHalfRoot2 * noise_level * noise + kHalfRoot2 * mix1 * s1 + l2 * mix2 * s2 + l3 * mix3 * s3);
    double xr = norm * (kHalfRoot2 * noise_level * noise + kHalfRoot2 * mix1 * s1 + r2 * mix2 * s2 + r3 * mix3 * s3);
    xl = (1.0 - drive) * xl + drive * std::tanh(drive_k * xl) / drive_norm;
    xr = (1.0 - drive) * xr + drive * std::tanh(drive_k * xr) / drive_norm;
    BiquadCoefs c;
    engine_biquad_design(c, 0, cutoff, q, rate);
    for (BiquadStage& st : s->filters) st.c = c;
    // Both stages run at either slope, so the second one's memory is current when the slope
    // switches in mid-note.
    const double y1l = biquad_stage_step(s->filters[0], xl);
    const double y2l = biquad_stage_step(s->filters[1], y1l);
    const double y1r = biquad_stage_step(s->filters[2], xr);
    const double y2r = biquad_stage_step(s->filters[3], y1r);
    const double yl = slope24 ? y2l : y1l, yr = slope24 ? y2r : y1r;
    double left = pan_l * volume * a * yl, right = pan_r * volume * a * yr;
    if (age.vca_bleed > 0.0) {
      left += age.vca_bleed * yl;
      right += age.vca_bleed * yr;
    }
    // A dropout blanks only the output; oscillators, envelopes and filters have already advanced
    // by this point.
    if (ageing_dropout(age, n, rate)) left = right = 0.0;
    if (std::fabs(left) > 1.0 || std::fabs(right) > 1.0) ++voice.clip_count;
    const float fl = voice_output_sample(left), fr = voice_output_sample(right);
    peak = std::fmax(peak, std::fmax(std::fmin(std::fabs(left), 1.0), std::fmin(std::fabs(right), 1.0)));
    o = static_cast<float>((static_cast<double>(fl) + static_cast<double>(fr)) * 0.5);
  }
  s->block_peak = peak;
}

}  // namespace vesk::engine
