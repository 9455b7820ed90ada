/*
 * Renders a Morvah note as two layers summed into one mono block. Controls are read once per block
 * and turned into pitches, rates and gains; the sample loop then runs the shared vibrato, tremolo,
 * touch and ring fades, and for each layer its envelopes, oscillators, ring modulator, high-pass,
 * brilliance tilt and low-pass, in that order. All running state sits in the voice's own state
 * object, which must be started for a new note; the first block after that loads the envelopes'
 * initial levels.
 */
#include "engine/voices/morvah/morvah_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/ir_instance.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

double held01(const double* v, ControlIndex i) noexcept { return read_held(v, i, 0.0, 1.0); }

// Taking off the floor, rather than 1, keeps the phase within one cycle even for steps longer than
// a cycle: 0.9 plus 0.3 gives 0.2.
double wrap_add(double& phase, double step) noexcept {
  phase += step;
  phase -= std::floor(phase);
  return phase;
}

// A layer envelope: a straight attack to its attack level (or a glide down to it), a decay to the
// middle of its two levels, a release; samples = seconds × rate, at least 1.
void layer_envelope(double& level, std::uint8_t& stage, bool gate, double initial, double attack_level,
                    double attack_s, double decay_s, double release_s, double rate) noexcept {
  // Release can begin from either earlier stage and is not left again here: a gate that returns
  // does not restart the attack, only a new start does.
  if (!gate) stage = 2;
  switch (stage) {
    case 0: {
      const double n = std::fmax(attack_s * rate, 1.0);
      if (level <= attack_level) {
        // The step is fixed by the whole distance: from 0.2 to 1.0 in 10 ms at 48 kHz it is 0.8 /
        // 480 per sample. The 0.0001 floor keeps the level moving when both levels are equal, so
        // the stage still ends.
        level += std::fmax(std::fabs(attack_level - initial), 0.0001) / n;
        if (level >= attack_level) {
          level = attack_level;
          stage = 1;
        }
      } else {
        // Going down, the level covers a fraction of the remaining distance, capped at 1 so that
        // it cannot overshoot. Such a curve only nears its target, hence the 0.001 threshold for
        // moving on.
        level += std::fmin(3.0 / n, 1.0) * (attack_level - level);
        if (std::fabs(level - attack_level) < 0.001) stage = 1;
      }
      break;
    }
    case 1:
      // exp(-2.3) is about 0.1, so after the decay time a tenth of the distance is left. Levels of
      // 0 and 1 settle at 0.5.
      level += (1.0 - std::exp(-2.3 / std::fmax(decay_s * rate, 1.0))) * ((initial + attack_level) / 2.0 - level);
      break;
    default:
      level -= (1.0 - std::exp(-2.3 / std::fmax(release_s * rate, 1.0))) * level;
      break;
  }
}

}  // namespace

void MorvahVoiceState::start(double, double) noexcept {
  layers = {};
  vib_phase = trem_phase = 0.0;
  ring_gain = touch_env = 1.0;
  last_out = {};
  // The initial envelope levels depend on controls that are not at hand here, so the first render
  // fills them in.
  initialised = false;
}

MorvahKeys morvah_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  MorvahKeys k;
  k.layers = {morvah_layer_keys(t, 1), morvah_layer_keys(t, 2)};
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.tuning = key("tuning"), k.octave = key("octave"), k.mix_bal = key("mix_bal"), k.layer_mode = key("layer_mode");
  k.voice_mode = key("voice_mode"), k.vib_spd = key("vib_spd"), k.vib_depth = key("vib_depth");
  k.vib_dly = key("vib_dly"), k.trem_spd = key("trem_spd"), k.trem_depth = key("trem_depth");
  k.ring_frq = key("ring_frq"), k.ring_lvl = key("ring_lvl"), k.ring_env = key("ring_env"), k.sub_lvl = key("sub_lvl");
  k.sub_oct = key("sub_oct"), k.touch_on = key("touch_on"), k.touch_amt = key("touch_amt");
  k.touch_pit = key("touch_pit"), k.touch_brl = key("touch_brl"), k.touch_lvl = key("touch_lvl");
  k.bend = key("bend"), k.bend_pitch_depth = key("bend_pitch_depth"), k.bend_on = key("bend_on");
  k.ribbon = key("ribbon"), k.stick_cut = key("stick_cut"), k.bend_filter_depth = key("bend_filter_depth");
  k.volume = key("volume");
  // Lets the renderer use a factor of 1 when the table has no octave control.
  k.has_octave = k.octave != t.no_control();
  return k;
}

std::array<double, 2> morvah_layer_weights(const MorvahKeys& k, const double* v, double note) noexcept {
  // Balance 0.5 gives both layers full weight, and moving away lowers only the other layer: 0.25
  // gives {1, 0.5}, 0 gives {1, 0}.
  const double b = held01(v, k.mix_bal);
  const double w1 = 1.0 - 2.0 * std::fmax(b - 0.5, 0.0);
  const double w2 = 1.0 - 2.0 * std::fmax(0.5 - b, 0.0);
  const double mode = std::round(read(v, k.layer_mode));
  if (mode == 1.0) return {w1, 0.0};
  if (mode == 2.0) return {0.0, w2};
  // Mode 3 splits the keyboard: note 59 plays layer I, note 60 layer II. Values other than 1, 2
  // and 3 play both.
  if (mode == 3.0) return note < 60.0 ? std::array<double, 2>{w1, 0.0} : std::array<double, 2>{0.0, w2};
  return {w1, w2};
}

void morvah_render_voice(const MorvahKeys& k, const double* v, VoiceRecord& voice, std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<MorvahVoiceState>(voice, out);
  if (s == nullptr) return;
  const double r = voice.sample_rate;
  const double octave = k.has_octave ? std::exp2(std::round(read(v, k.octave))) : 1.0;
  const double f = dsp::note_to_hz(voice.note) * std::exp2(read(v, k.tuning) / 1200.0) * octave;
  voice.target_hz = f;
  const std::array<double, 2> weight = morvah_layer_weights(k, v, voice.note);
  // Voice mode 1 brings in the two side copies at 0.9 even with the detune at zero.
  const double unison = std::round(read(v, k.voice_mode)) == 1.0 ? 0.9 : 0.0;
  const double vib_rate = 0.5 * std::pow(20.0, held01(v, k.vib_spd));
  const double vib_depth = held01(v, k.vib_depth), vib_delay = 2.0 * held01(v, k.vib_dly);
  const double trem_rate = 0.5 * std::pow(24.0, held01(v, k.trem_spd)), trem_depth = held01(v, k.trem_depth);
  const double ring_hz = 20.0 * std::pow(100.0, held01(v, k.ring_frq)), ring_level = held01(v, k.ring_lvl);
  // Ring fade per sample: a control of 1 gives a time constant of 25 ms, 0 gives a factor of 1 and
  // so no fade.
  const double ring_decay = std::exp(-40.0 * held01(v, k.ring_env) / r);
  const double sub_level = held01(v, k.sub_lvl), divider = read_on(v, k.sub_oct) ? 4.0 : 2.0;
  const double touch = read_on(v, k.touch_on) ? held01(v, k.touch_amt) : 0.0;
  // Touch is measured from a neutral velocity, 0.5 for brightness and cutoff but 0.7 for gain.
  // With touch and its level at 1, velocity 1 gives a gain of 1.45, while velocity 0 would give
  // -0.05 and is held at 0, as a negative gain would flip the signal.
  const double vel = clamp_tolerant(voice.velocity_scale, 0.0, 1.0);
  const double touch_pitch = touch * read(v, k.touch_pit) * vel;
  const double touch_bright = (vel - 0.5) * touch * read(v, k.touch_brl);
  const double touch_cut = 4.0 * (vel - 0.5) * touch * read(v, k.touch_brl);
  const double touch_gain = std::fmax(1.0 + 1.5 * (vel - 0.7) * touch * read(v, k.touch_lvl), 0.0);
  const double bend = read(v, k.bend);
  const double bend_pitch = read_on(v, k.bend_on) ? bend * read(v, k.bend_pitch_depth) : 0.0;
  // Semitones: 0.5 is the rest position, 0 and 1 are an octave down and up.
  const double ribbon_pitch = (read(v, k.ribbon) - 0.5) * 24.0;
  const double bend_cut = 3.0 * held01(v, k.stick_cut) + 2.0 * read(v, k.bend_filter_depth) * std::fabs(bend);
  const double volume = held01(v, k.volume);
  std::array<MorvahLayer, 2> layer = {morvah_read_layer(k.layers[0], v, weight[0]),
                                      morvah_read_layer(k.layers[1], v, weight[1])};
  // The record's envelope is stepped below but does not scale the sound; the layers have their
  // own. Its release follows the longest amplifier release among layers with weight, so a muted
  // layer has no say. One second at 48 kHz gives about 52,115 samples.
  double longest = 0.0;
  for (std::size_t l = 0; l < 2; ++l)
    if (weight[l] > 0.0) longest = std::fmax(longest, layer[l].amp_release_s);
  const double coefficient = r * 2.5 * std::fmax(longest, 0.05) / std::numbers::ln10;
  voice.envelope.release_set = 1;
  voice.envelope.sustain = 1.0;
  voice.envelope.release_tau = coefficient > 0.0 && std::isfinite(coefficient) ? coefficient : 0.0;
  if (!s->initialised) {
    for (std::size_t l = 0; l < 2; ++l) {
      s->layers[l].fenv_level = layer[l].filter_initial_level;
      s->layers[l].aenv_level = layer[l].amp_initial_level;
      s->layers[l].fenv_stage = s->layers[l].aenv_stage = 0;
    }
    s->initialised = true;
  }
  // The touch pitch offset dies away with a 0.1 s time constant. The limit of 0.45 of the rate
  // keeps both filter cutoffs below half the sample rate.
  const double touch_decay = std::exp(-1.0 / (0.1 * r));
  const double tone_coef = 1.0 - std::exp(-dsp::kTwoPi * 2000.0 / r);
  const double top = 0.45 * r;

  for (float& o : out) {
    const double n = static_cast<double>(voice.sample_counter++);
    envelope_step(voice.envelope);
    wrap_add(s->vib_phase, vib_rate / r);
    wrap_add(s->trem_phase, trem_rate / r);
    s->touch_env *= touch_decay;
    s->ring_gain *= ring_decay;
    // Vibrato fades in from the note's start: with a 1 s delay it is at half depth after half a
    // second. A zero delay skips the division.
    const double fade = vib_delay > 0.0 ? std::fmin((n + 1.0) / r / vib_delay, 1.0) : 1.0;
    const double vibrato = vib_depth * std::sin(dsp::kTwoPi * s->vib_phase) * fade;
    const double tremolo = 1.0 - 0.5 * trem_depth * (std::sin(dsp::kTwoPi * s->trem_phase) + 1.0);
    double sum = 0.0;
    for (std::size_t l = 0; l < 2; ++l) {
      const MorvahLayer& p = layer[l];
      MorvahLayerState& st = s->layers[l];
      // Both envelopes advance even for a layer without weight, so one brought in by the balance
      // during a note enters at the right point of its contour. Its oscillators and filters stand
      // still meanwhile.
      layer_envelope(st.fenv_level, st.fenv_stage, voice.held, p.filter_initial_level, p.filter_attack_level,
                     p.filter_attack_s, p.filter_decay_s, p.filter_release_s, r);
      layer_envelope(st.aenv_level, st.aenv_stage, voice.held, p.amp_initial_level, p.amp_attack_level, p.amp_attack_s,
                     p.amp_decay_s, p.amp_release_s, r);
      if (!(weight[l] > 0.0)) continue;
      const double m = std::exp2((ribbon_pitch + touch_pitch * s->touch_env + (p.vibrato_on ? vibrato : 0.0) +
                                  (p.bend_on ? bend_pitch : 0.0)) /
                                 12.0);
      // Detune raises both the weight and the spread of the side copies: 0.5 gives 0.6 and 18
      // cents either way. At zero, without unison, only the centre copy runs.
      const double side = clamp_tolerant(unison + 1.2 * p.detune, 0.0, 1.0);
      const double cents = 6.0 + 24.0 * p.detune;
      const std::array<double, 3> ratio = {1.0, std::exp2(cents / 1200.0), std::exp2(-cents / 1200.0)};
      const std::array<double, 3> copy_weight = {1.0, side, side};
      wrap_add(st.pwm_phase, (l == 0 ? 0.7 : 0.55) / r);
      const double pw = clamp_tolerant(
          p.pulse_width + (p.pwm_on ? 0.4 * p.pwm_depth * std::sin(dsp::kTwoPi * st.pwm_phase) : 0.0), 0.05, 0.95);
      double osc_sum = 0.0, weights = 0.0;
      for (std::size_t c = 0; c < 3; ++c) {
        if (!(copy_weight[c] > 0.0)) continue;
        const double dt = clamp_tolerant(f * m * ratio[c] / r, 0.0, 0.45);
        const double ph = dsp::wrap_phase(st.osc_phase[c]);
        // The correction smooths the jump at the wrap; the square needs a second one at its
        // falling edge, where the phase passes the pulse width.
        const double saw = 2.0 * ph - 1.0 - polyblep(ph, dt);
        const double square = (ph < pw ? 1.0 : -1.0) + polyblep(ph, dt) - polyblep(dsp::frac(ph + 1.0 - pw), dt);
        osc_sum += copy_weight[c] * (p.saw_level * saw + p.square_level * square);
        weights += copy_weight[c];
        st.osc_phase[c] = dsp::frac(ph + dt);
      }
      // Dividing by the copies' weights and the number of waves keeps the loudness from growing as
      // more are switched on. The floor of 1 avoids dividing by zero with both waves off.
      double osc = weights > 0.0 ? (osc_sum * 0.5) / (weights * std::fmax(p.saw_level + p.square_level, 1.0)) : 0.0;
      if (p.sub_on) {
        wrap_add(st.sub_phase, clamp_tolerant(f * m / divider / r, 0.0, 0.45));
        osc += st.sub_phase < 0.5 ? 0.5 * sub_level : -0.5 * sub_level;
      }
      // The modulated signal replaces part of the dry one, so as the ring gain fades the layer
      // returns to its plain sound.
      if (ring_level > 0.0 && p.ring_on) {
        wrap_add(st.ring_phase, ring_hz / r);
        const double rg = ring_level * s->ring_gain;
        osc = osc * (1.0 - rg) + rg * osc * std::sin(dsp::kTwoPi * st.ring_phase);
      }
      const double fh = clamp_tolerant(p.hpf_cutoff_hz, 20.0, top);
      const double g = clamp_tolerant(2.0 * std::sin(dsp::kPi * fh / r), 0.0, 1.2);
      const double q = clamp_tolerant(p.hpf_resonance, 0.0, 1.0);
      // The low integrator moves first and the high output uses its new value. Damping runs from
      // 1.4 down to 0.15 at full resonance. A non-finite state would feed itself for the rest of
      // the note, so both integrators are then cleared.
      st.hp_low += g * st.hp_band;
      const double high = osc - st.hp_low - (1.4 - 1.25 * q) * st.hp_band;
      st.hp_band += g * high;
      if (!std::isfinite(st.hp_low) || !std::isfinite(st.hp_band)) st.hp_low = st.hp_band = 0.0;
      st.tone_smooth += tone_coef * (high - st.tone_smooth);
      const double bright = clamp_tolerant(touch_bright + p.brilliance, 0.0, 1.0);
      // The highs above the 2 kHz smoother are scaled by 0.25 to 1.75, with 0.5 leaving the tone
      // flat. Resonance subtracts the last stage's output from the previous sample; the clamp and
      // tanh bound that loop.
      const double x = clamp_tolerant(st.tone_smooth + (high - st.tone_smooth) * (1.5 * bright + 0.25) -
                                          3.6 * clamp_tolerant(p.lpf_resonance, 0.0, 1.0) * st.lp[3],
                                      -4.0, 4.0);
      const double y = std::tanh(x);
      // The exponent counts octaves and the envelope is neutral at 0.5: a level of 1 adds four
      // octaves, taking 500 Hz to 8 kHz.
      const double fl = clamp_tolerant(
          p.lpf_cutoff_hz * std::exp2(touch_cut + 8.0 * (st.fenv_level - 0.5) + (p.bend_on ? bend_cut : 0.0)), 20.0, top);
      const double gl = clamp_tolerant(1.0 - std::exp(-dsp::kTwoPi * fl / r), 0.0, 0.92);
      st.lp[0] += gl * (y - st.lp[0]);
      st.lp[1] += gl * (st.lp[0] - st.lp[1]);
      st.lp[2] += gl * (st.lp[1] - st.lp[2]);
      st.lp[3] += gl * (st.lp[2] - st.lp[3]);
      if (!std::isfinite(st.lp[3])) st.lp = {};
      const double sample = weight[l] * (p.tremolo_on ? tremolo : 1.0) * touch_gain * st.aenv_level * st.lp[3] * p.level;
      s->last_out[l] = sample;
      sum += sample;
    }
    const double y = volume * sum;
    if (std::fabs(y) > 1.0) ++voice.clip_count;
    o = voice_output_sample(y);
  }
}

}  // namespace vesk::engine
