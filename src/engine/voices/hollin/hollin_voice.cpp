/*
 * Renders a voice of two oscillators, a sub-oscillator and noise through drive, a high-pass, a
 * low-pass, the amplifier and a small effects section. hollin_keys resolves the controls, start()
 * clears the state for a key, and hollin_render_voice turns control values into block constants
 * before its sample loop. Oscillator 2 runs ahead of oscillator 1 because it can sync and modulate
 * it. The room state holds the effect lines and also the pair of random detunings that start()
 * writes and the render reads.
 */
#include "engine/voices/hollin/hollin_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// 2^(9/1200): the unison copies run this much faster than their oscillators.
constexpr double kNineCents = 1.005212140041476;

double held01(const double* v, ControlIndex i) noexcept { return read_held(v, i, 0.0, 1.0); }

double oscillator(const HollinOscTimbre& t, double phase, double dt) noexcept {
  return engine_blep_osc_sample(t.saw_on, t.pulse_on, t.triangle_on, t.shape, t.pulse_width, phase, dt);
}

// Moves a phase on and returns 1 when it wrapped, else 0. Taking off the floor brings it below one
// even after several cycles in a step.
double advance(double& phase, double dt) noexcept {
  phase += dt;
  const bool wrapped = phase >= 1.0;
  if (wrapped) phase -= std::floor(phase);
  return wrapped ? 1.0 : 0.0;
}

template <class Line>
double line_step(Line& line, std::uint64_t& index, double in, double feedback) noexcept {
  // The old sample is read before its place is overwritten, so the delay equals the line's full
  // length. The line must not be empty and the index must lie inside it.
  const double out = line[index];
  line[index] = static_cast<float>(in + feedback * out);
  if (++index == line.size()) index = 0;
  return out;
}

}  // namespace

std::array<double, 2> hollin_slop(std::uint32_t seed) noexcept {
  // An unsigned multiply spreads neighbouring seeds apart. Each result keeps the top 24 bits,
  // divides by 2^24 and maps 0..1 to −1..1, with 1 excluded: 8388608 gives exactly 0.
  const std::uint32_t a = seed * 0x9E3779B1u;
  return {static_cast<double>((a + 0x9E37u) >> 8) / 16777216.0 * 2.0 - 1.0,
          static_cast<double>((a + 0x13C6Eu) >> 8) / 16777216.0 * 2.0 - 1.0};
}

HollinVoiceState::HollinVoiceState(double rate) : room(engine_reverb_state_new(0, rate)) {}

// Replaces the whole room, including the random pair, which the next start() writes again.
void HollinVoiceState::rate_set(double rate) { room = engine_reverb_state_new(0, rate); }

void HollinVoiceState::start(double note, double) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(dsp::round_count(note));
  // The detuning depends only on the rounded key, so a key struck again is detuned the same way.
  const std::array<double, 2> slop = hollin_slop(key ^ 0x5EEDu);
  room.random[0] = slop[0];
  room.random[1] = slop[1];
  // Lines are cleared in place, keeping their lengths, so no echo of the previous note sounds in
  // this one.
  std::fill(room.early.begin(), room.early.end(), 0.0f);
  std::fill(room.long_line.begin(), room.long_line.end(), 0.0f);
  for (auto& c : room.combs) std::fill(c.begin(), c.end(), 0.0f);
  for (std::uint64_t& i : room.index) i = 0;
  for (double& f : room.filter) f = 0.0;
  osc1_phase = osc2_phase = osc1_dup_phase = osc2_dup_phase = sub_phase = 0.0;
  lfo_phase = lfo_hold = fx_lfo_phase = 0.0;
  hpf = lpf = TwoPoleState{};
}

HollinKeys hollin_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  HollinKeys k;
  // Oscillators are numbered from 1 in the control names and from 0 in this array.
  k.osc = {hollin_osc_keys(t, 1), hollin_osc_keys(t, 2)};
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.sustain = key("sustain"), k.release = key("release"), k.envelope2_sustain = key("envelope2_sustain");
  k.envelope2_release = key("envelope2_release"), k.bend = key("bend"), k.bend_pitch_depth = key("bend_pitch_depth");
  k.tuning = key("tuning"), k.slop = key("slop"), k.osc1_key = key("osc1_key"), k.mix_osc1 = key("mix_osc1");
  k.mix_osc2 = key("mix_osc2"), k.mix_sub = key("mix_sub"), k.noise_level = key("noise_level");
  k.mix_ring = key("mix_ring"), k.osc2_sync = key("osc2_sync"), k.unison = key("unison"), k.pole4 = key("pole4");
  k.fx_on = key("fx_on"), k.fx_phase = key("fx_phase"), k.fx_flange = key("fx_flange"), k.mix_drive = key("mix_drive");
  k.hpf_cut = key("hpf_cut"), k.hpf_res = key("hpf_res"), k.hpf_env = key("hpf_env"), k.hpf_key = key("hpf_key");
  k.cutoff = key("cutoff"), k.resonance = key("resonance"), k.env_mod = key("env_mod");
  k.filter_key_track = key("filter_key_track"), k.vcf_audio = key("vcf_audio"), k.pmod_fenv = key("pmod_fenv");
  k.pmod_osc2 = key("pmod_osc2"), k.amp_velocity = key("amp_velocity"), k.fenv_velocity = key("fenv_velocity");
  k.lfo_rate = key("lfo_rate"), k.lfo_amount = key("lfo_amount"), k.lfo_depth = key("lfo_depth");
  k.lfo_shape = key("lfo_shape"), k.volume = key("volume"), k.fx_mix = key("fx_mix"), k.fx_delay = key("fx_delay");
  k.fx_reverb = key("fx_reverb"), k.fx_p1 = key("fx_p1"), k.fx_p2 = key("fx_p2");
  return k;
}

void hollin_render_voice(const HollinKeys& k, const double* v, VoiceRecord& voice, std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<HollinVoiceState>(voice, out);
  if (s == nullptr) return;
  const double r = voice.sample_rate;
  // Sustain and release are taken again for each block, so moving these controls reaches a note
  // already sounding.
  envelope_follow(voice.envelope, read(v, k.sustain), read(v, k.release), r);
  envelope_follow(voice.envelope2, read(v, k.envelope2_sustain), read(v, k.envelope2_release), r);
  voice.envelope.release_set = voice.envelope2.release_set = 1;
  // Bend depth is in semitones and tuning in cents: a full bend at depth 2 gives 2^(1/6), about
  // 1.122.
  const double bend = std::exp2(read_held(v, k.bend, -1.0, 1.0) * read(v, k.bend_pitch_depth) / 12.0 +
                                read(v, k.tuning) / 1200.0);
  const double pitch = dsp::note_to_hz(voice.note) * bend;
  voice.target_hz = pitch;
  // At full slop an oscillator drifts from its pitch by at most 0.15 semitone.
  const double slop = held01(v, k.slop) * 0.15;
  // With key tracking off, oscillator 1 stays at note 60 but still follows bend and tuning.
  const double base1 = read_on(v, k.osc1_key) ? pitch : dsp::note_to_hz(60.0) * bend;
  const double f1 = base1 * std::exp2((hollin_osc_pitch(k.osc[0], v) + slop * s->room.random[0]) / 12.0);
  const double f2 = pitch * std::exp2((hollin_osc_pitch(k.osc[1], v) + slop * s->room.random[1]) / 12.0);
  const HollinOscTimbre t1 = hollin_osc_timbre(k.osc[0], v, v), t2 = hollin_osc_timbre(k.osc[1], v, v);
  const double mix1 = held01(v, k.mix_osc1), mix2 = held01(v, k.mix_osc2), mix_sub = held01(v, k.mix_sub);
  const double noise_level = held01(v, k.noise_level);
  // Levels are scaled down only when they sum to more than 1, so a lone quiet source stays quiet.
  const double norm = 1.0 / std::fmax(mix1 + mix2 + mix_sub + noise_level, 1.0);
  const bool ring = read_on(v, k.mix_ring), sync = read_on(v, k.osc2_sync), unison = read_on(v, k.unison);
  const bool pole4 = read_on(v, k.pole4), fx_on = read_on(v, k.fx_on), fx_phase = read_on(v, k.fx_phase);
  const bool fx_flange = read_on(v, k.fx_flange);
  // The gain runs from 1 to 8. Dividing by tanh of the gain maps an input of 1 back to 1 at any
  // drive.
  const double drive = held01(v, k.mix_drive), drive_gain = 7.0 * drive + 1.0, drive_norm = std::tanh(drive_gain);
  // The control is exponential, 20 to 5000 Hz, with about 316 Hz at its middle; the low-pass below
  // runs from 20 to 20000 in the same way.
  const double hp_cut = 20.0 * std::pow(250.0, held01(v, k.hpf_cut));
  const double hp_q = clamp_tolerant(6.0 * held01(v, k.hpf_res) + 0.7, 0.5, 10.0);
  const double hp_env = held01(v, k.hpf_env), hp_key = held01(v, k.hpf_key);
  const double lp_cut = 20.0 * std::pow(1000.0, held01(v, k.cutoff));
  const double resonance = held01(v, k.resonance);
  const double lp_q = clamp_tolerant(6.0 * resonance + 0.7, 0.5, 10.0);
  const double env_mod = held01(v, k.env_mod), key_track = held01(v, k.filter_key_track);
  const double vcf_audio = held01(v, k.vcf_audio);
  const double octaves = (voice.note - 60.0) / 12.0;
  const double hp_key_oct = octaves * hp_key, lp_key_oct = octaves * key_track;
  const double pmod_fenv = held01(v, k.pmod_fenv), pmod_osc2 = held01(v, k.pmod_osc2);
  const double vel = clamp_tolerant(voice.velocity_scale, 0.0, 1.0);
  const double amp_vel = held01(v, k.amp_velocity), fenv_vel = held01(v, k.fenv_velocity);
  // The amount blends between no velocity effect and full effect: amount 0.5 at velocity 0.4 gives
  // 0.7.
  const double av = 1.0 - amp_vel + amp_vel * vel, fv = 1.0 - fenv_vel + fenv_vel * vel;
  const double lfo_rate = read(v, k.lfo_rate);
  const double lfo_depth = clamp_tolerant(read(v, k.lfo_amount) + read(v, k.lfo_depth), 0.0, 1.0);
  const std::uint64_t lfo_shape = read_position(v, k.lfo_shape, 0.0, 4.0);
  const double volume = held01(v, k.volume);
  const double fx_mix = held01(v, k.fx_mix), fx_delay = held01(v, k.fx_delay), fx_reverb = held01(v, k.fx_reverb);
  // Phase takes precedence over flange, here and in the delays below. With neither, the swept line
  // has a longer delay and no feedback.
  const double feedback = fx_phase ? -0.5 : (fx_flange ? 0.5 : 0.0);
  const double base_delay = fx_phase ? 0.001 : (fx_flange ? 0.002 : 0.012);
  const double sweep = (fx_phase ? 0.0008 : (fx_flange ? 0.0015 : 0.006)) * held01(v, k.fx_p2);
  const double sweep_rate = 0.1 * std::pow(50.0, held01(v, k.fx_p1));
  const double top = 0.45 * r;
  RoomState& room = s->room;
  // Effect times are counted at the rate the room was built for, not at the voice's.
  const double fx_rate = room.rate;
  const double line_n = static_cast<double>(room.early.size());

  for (float& o : out) {
    ++voice.sample_counter;
    // A new held level is drawn when the LFO wraps, from the same generator that supplies the
    // audio noise.
    if (advance(s->lfo_phase, lfo_rate / r) > 0.0) s->lfo_hold = lcg_white(lcg_next(voice.noise_seed));
    const double p = s->lfo_phase;
    const double w = lfo_shape == 0 ? 4.0 * std::fabs(p - 0.5) - 1.0
                     : lfo_shape == 1 ? 2.0 * p - 1.0
                     : lfo_shape == 2 ? 1.0 - 2.0 * p
                     : lfo_shape == 3 ? (p < 0.5 ? 1.0 : -1.0)
                                      : s->lfo_hold;
    // One value serves two units: up to ±2 semitones where it bends the pitches, up to ±2 octaves
    // where it is added to the cutoff.
    const double m = 2.0 * lfo_depth * w;
    const double ef = envelope_step(voice.envelope2);
    const double dt2 = clamp_tolerant(f2 * std::exp2(m / 12.0) / r, 0.0, 0.5);
    double z = oscillator(t2, s->osc2_phase, dt2);
    const bool wrapped2 = advance(s->osc2_phase, dt2) > 0.0;
    if (unison) {
      // The copy has its own phase, and averaging the pair keeps the level within that of a single
      // oscillator.
      const double dup = clamp_tolerant(dt2 * kNineCents, 0.0, 0.5);
      z = (z + oscillator(t2, s->osc2_dup_phase, dup)) / 2.0;
      advance(s->osc2_dup_phase, dup);
    }
    // The reset comes before oscillator 1 is read, so it is heard in the same sample as the wrap
    // of oscillator 2.
    if (sync && wrapped2) s->osc1_phase = 0.0;
    // The envelope raises the pitch by up to 24 semitones and oscillator 2 moves it by up to 12 at
    // a sample of ±1. The step is held to half a cycle.
    const double dt1 =
        clamp_tolerant(f1 * std::exp2((m + 24.0 * pmod_fenv * fv * ef + 12.0 * pmod_osc2 * z) / 12.0) / r, 0.0, 0.5);
    double y = oscillator(t1, s->osc1_phase, dt1);
    advance(s->osc1_phase, dt1);
    if (unison) {
      const double dup = clamp_tolerant(dt1 * kNineCents, 0.0, 0.5);
      y = (y + oscillator(t1, s->osc1_dup_phase, dup)) / 2.0;
      advance(s->osc1_dup_phase, dup);
    }
    // Half of oscillator 1's step puts the sub an octave below it, with all its modulation.
    advance(s->sub_phase, dt1 / 2.0);
    const double sub = s->sub_phase < 0.5 ? mix_sub : -mix_sub;
    const double noise = lcg_white(lcg_next(voice.noise_seed));
    // Ring modulation replaces oscillator 1 by the product; oscillator 2 keeps its own place in
    // the mix.
    double x = norm * (mix2 * z + mix1 * (ring ? z * y : y) + sub + noise_level * noise);
    if (drive > 0.0) x = std::tanh(drive_gain * x) / drive_norm;
    // At its lowest setting with no envelope amount the high-pass is skipped, and its memory
    // stands still meanwhile.
    if (hp_env > 0.0 || hp_cut > 20.2) {
      const double fc = clamp_tolerant(hp_cut * std::exp2(hp_key_oct + 4.0 * hp_env * fv * ef), 20.0, top);
      x = engine_two_pole_outputs(s->hpf, x, std::fmax(fc, 5.0), hp_q, r).high;
    }
    const double c = clamp_tolerant(lp_cut * std::exp2(lp_key_oct + 6.0 * env_mod * fv * ef + 3.0 * vcf_audio * z + m), 20.0,
                                    top);
    // The two low-passes keep separate memories, and only the selected one advances.
    const double yf = pole4 ? engine_resonance_law(voice.filter, x, c, resonance, r)
                            : engine_two_pole_outputs(s->lpf, x, std::fmax(c, 5.0), lp_q, r).low;
    const double ea = envelope_step(voice.envelope);
    double sample = volume * yf * av * ea * 0.5;
    if (fx_on) {
      advance(s->fx_lfo_phase, sweep_rate / fx_rate);
      // The limits keep the tap between the newest sample and the far end of the line, so both
      // interpolated neighbours are there to read.
      const double delay = std::fmin(std::fmax(fx_rate * (base_delay + sweep * std::sin(dsp::kTwoPi * s->fx_lfo_phase)), 1.0),
                                     line_n - 2.0);
      // With 1000 samples, write index 10 and delay 12.5, q is 997.5: the tap is the mean of
      // samples 997 and 998.
      double q = std::fmod(line_n + static_cast<double>(room.index[0]) - delay, line_n);
      if (q < 0.0) q += line_n;
      const std::size_t i = static_cast<std::size_t>(std::floor(q)) % room.early.size();
      const std::size_t j = i + 1 == room.early.size() ? 0 : i + 1;
      const double frac = q - std::floor(q);
      const double tap = (1.0 - frac) * room.early[i] + frac * room.early[j];
      // The write follows the read, so the feedback uses the delayed sample and not the one being
      // stored.
      room.early[room.index[0]] = static_cast<float>(sample + feedback * tap);
      if (++room.index[0] == room.early.size()) room.index[0] = 0;
      const double echo = line_step(room.long_line, room.index[1], sample, 0.4);
      double combs = 0.0;
      // The three combs are averaged, and their positions sit in the room's indices 2 to 4.
      for (std::size_t cb = 0; cb < 3; ++cb) combs += line_step(room.combs[cb], room.index[2 + cb], sample, 0.78) / 3.0;
      // The effects are added to the dry sound, which keeps its level. They come after the
      // envelope, so their tails can outlast it while the voice is rendered.
      sample += fx_mix * (tap + fx_delay * echo + fx_reverb * combs);
    }
    // Overloads are counted before the output conversion, from the full sum with its effects.
    if (std::fabs(sample) > 1.0) ++voice.clip_count;
    o = voice_output_sample(sample);
  }
}

}  // namespace vesk::engine
