/*
 * Renders one monophonic voice per record, with oscillators, mixer, filter and envelopes worked
 * out sample by sample. Controls are resolved to indices once, read once per block and held
 * through the sample loop, so a control change is heard from the next block. Phases and the
 * feedback sample persist in the voice's own state, while envelopes, glide, filter and noise seed
 * persist in the generic record. The same silence test serves the renderer and the note that
 * explains a silent voice.
 */
#include "engine/voices/zelto/zelto_voice.h"

#include <cmath>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Nothing to hear: the main switch off, or every source out of the mix.
bool silent(const ZeltoKeys& k, const double* v) noexcept {
  // The headphone feedback does not count as a source, because it only returns the voice's own
  // output.
  if (!k.has_oscillator || !read_on(v, k.main_on)) return true;
  for (const MixOscKeys& m : k.mix)
    if (mix_osc_audible(m, v)) return false;
  return !(read_on(v, k.mix_noise_on) && read(v, k.noise_level) > 0.0);
}

std::uint64_t wave_of(const double* v, ControlIndex i) noexcept {
  // Held to 0..5 and then truncated: 2.9 picks wave 2 and 7 picks wave 5.
  return dsp::truncate_count(clamp_tolerant(read(v, i), 0.0, 5.0));
}

}  // namespace

void ZeltoVoiceState::start(double, double) noexcept {
  // A pooled record takes a new voice: its oscillators start from zero like a record built new.
  osc_phase = {};
  block_peak = 0.0;
  // Without this the previous voice's last sample would feed into the new voice's first one.
  phones_out = 0.0;
}

ZeltoKeys zelto_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  ZeltoKeys k;
  for (std::uint32_t n = 0; n < 3; ++n) {
    const std::string p = "osc" + std::to_string(n + 1);
    k.octave[n] = prefixed_index(t, p, "_octave");
    k.wave[n] = prefixed_index(t, p, "_wave");
    k.mix[n] = mix_osc_keys(t, n + 1);
  }
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.osc2_tune = key("osc2_tune"), k.osc3_tune = key("osc3_tune"), k.osc3_key = key("osc3_key");
  k.noise_level = key("noise_level"), k.mix_noise_on = key("mix_noise_on"), k.mix_ext = key("mix_ext");
  k.mix_ext_on = key("mix_ext_on"), k.ext_patch = key("ext_patch"), k.phones = key("phones");
  k.filter_kbd_1 = key("filter_kbd_1"), k.filter_kbd_2 = key("filter_kbd_2");
  // These flags let the renderer leave a tracking switch out of the sum when the design lacks it.
  k.has_kbd_1 = k.filter_kbd_1 != t.no_control(), k.has_kbd_2 = k.filter_kbd_2 != t.no_control();
  k.sustain = key("sustain"), k.decay = key("decay"), k.envelope2_sustain = key("envelope2_sustain");
  k.envelope2_decay = key("envelope2_decay"), k.bend = key("bend"), k.bend_pitch_depth = key("bend_pitch_depth");
  k.tuning = key("tuning"), k.volume = key("volume"), k.mod_mix = key("mod_mix"), k.mod_wheel = key("mod_wheel");
  k.osc_mod_on = key("osc_mod_on"), k.filter_mod_on = key("filter_mod_on"), k.porta = key("porta");
  k.main_on = key("main_on");
  k.cutoff = shaped_key(i, "cutoff");
  k.resonance = shaped_key(i, "resonance");
  k.env_mod = shaped_key(i, "env_mod");
  k.has_oscillator = !oscillator_absence_note(i.tags).has_value();
  return k;
}

double zelto_mix_level(const MixOscKeys& k, const double* v) noexcept {
  return read_on(v, k.on) ? read_held(v, k.level, 0.0, 1.0) : 0.0;
}

std::optional<std::string> zelto_silence_note(const IrInstance& i, const ZeltoKeys& k, const double* v) {
  // The order matters: silent() is also true for a missing oscillator or a main switch that is
  // off, so testing it first would report the mixer as the cause.
  if (std::optional<std::string> absent = oscillator_absence_note(i.tags)) return absent;
  if (!read_on(v, k.main_on)) return std::string(kZeltoMainOff);
  if (silent(k, v)) return std::string(kThreeOscillatorsOut);
  return std::nullopt;
}

void zelto_render_voice(const ZeltoKeys& k, const double* v, const VoiceAgeing& age, VoiceRecord& voice,
                        std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<ZeltoVoiceState>(voice, out);
  if (s == nullptr) return;
  const double r = voice.sample_rate;
  if (silent(k, v)) {
    silent_voice_block(voice, out);
    // Clears the peak of the last audible block, which would otherwise stand through the silence.
    s->block_peak = 0.0;
    return;
  }
  envelope_follow(voice.envelope, read(v, k.sustain), read(v, k.decay), r);
  envelope_follow(voice.envelope2, read(v, k.envelope2_sustain), read(v, k.envelope2_decay), r);
  envelope_give_release(voice.envelope, voice.held);
  envelope_give_release(voice.envelope2, voice.held);
  // The exponent is in cents over 1200. Bend depth is in semitones, hence the 100: a bend of 0.5
  // at depth 2 gives 100 cents, a factor of about 1.0595.
  voice.target_hz = dsp::note_to_hz(voice.note) *
                    std::exp2((read_held(v, k.bend, -1.0, 1.0) * read(v, k.bend_pitch_depth) * 100.0 + read(v, k.tuning) +
                               age.pitch_offset_cents) /
                              1200.0);
  const double f1 = footage_factor(read(v, k.octave[0])), f2 = footage_factor(read(v, k.octave[1]));
  const double f3 = footage_factor(read(v, k.octave[2]));
  const double t2 = std::exp2(read(v, k.osc2_tune) / 1200.0), t3 = std::exp2(read(v, k.osc3_tune) / 1200.0);
  // With its keyboard switch off, oscillator 3 has the played note cancelled and sits at the pitch
  // of note 60: note 72 gives 0.5. Bend, tuning and glide still reach it through the shared
  // frequency.
  const double k3 = read_on(v, k.osc3_key) ? 1.0 : dsp::note_to_hz(60.0) / dsp::note_to_hz(voice.note);
  const std::uint64_t w1 = wave_of(v, k.wave[0]), w2 = wave_of(v, k.wave[1]), w3 = wave_of(v, k.wave[2]);
  const double l1 = zelto_mix_level(k.mix[0], v), l2 = zelto_mix_level(k.mix[1], v), l3 = zelto_mix_level(k.mix[2], v);
  const double ln = read_on(v, k.mix_noise_on) ? read_held(v, k.noise_level, 0.0, 1.0) : 0.0;
  const double le = read_on(v, k.mix_ext_on) && read_on(v, k.ext_patch) ? read_held(v, k.mix_ext, 0.0, 1.0) : 0.0;
  const double h = read_held(v, k.phones, 0.0, 1.0);
  // Scales the mix down only when the levels add up to more than 1: four sources at 1 are divided
  // by 4, a single one at 0.5 keeps its level.
  const double d = std::fmax(l1 + l2 + l3 + ln, 1.0);
  const double base = shaped_cutoff_hz(k.cutoff, v, age);
  // The switches add up: one third, two thirds, or with both on a full octave of cutoff per octave
  // of keys.
  const double track = (k.has_kbd_1 && read_on(v, k.filter_kbd_1) ? 1.0 / 3.0 : 0.0) +
                       (k.has_kbd_2 && read_on(v, k.filter_kbd_2) ? 2.0 / 3.0 : 0.0);
  const double res = clamp_tolerant(tapered_trimmed_value(k.resonance, v, age), 0.0, 1.0);
  const double env = clamp_tolerant(tapered_trimmed_value(k.env_mod, v, age), 0.0, 1.0);
  const double vol = read_held(v, k.volume, 0.0, 1.0);
  const double m = read_held(v, k.mod_mix, 0.0, 1.0);
  const double wheel = read_held(v, k.mod_wheel, 0.0, 1.0);
  const double wp = read_on(v, k.osc_mod_on) ? wheel : 0.0, wf = read_on(v, k.filter_mod_on) ? wheel : 0.0;
  const bool glide = read_on(v, k.porta);
  const double top = 0.45 * r;
  double peak = 0.0;
  for (float& o : out) {
    const double n = static_cast<double>(voice.sample_counter++);
    // Without glide the pitch is pinned to the target on every sample, so switching glide on later
    // starts from the pitch being heard.
    if (glide) linear_glide_step(voice);
    else voice.current_hz = voice.target_hz;
    const double f = voice.current_hz * ageing_wander_factor(age, n, r);
    const std::uint32_t seed = lcg_next(voice.noise_seed);
    // Oscillator 3 runs first because its output is part of the modulation that bends the other
    // two. Its own pitch takes no modulation. The step is capped at half a cycle per sample.
    const double dt3 = clamp_tolerant(f3 * t3 * k3 * f / r, 0.0, 0.5);
    const double o3 = engine_polyblep_step(w3, s->osc_phase[2], dt3);
    s->osc_phase[2] = dsp::frac(s->osc_phase[2] + dt3);
    const double white = lcg_white(seed);
    const double mod = m * white + (1.0 - m) * o3;
    // Full wheel and a modulation of 1 raise the pitch by 200 cents, a factor of about 1.1225.
    const double q = std::exp2(wp * mod * 200.0 / 1200.0);
    const double dt1 = clamp_tolerant(f1 * f * q / r, 0.0, 0.5);
    const double dt2 = clamp_tolerant(f2 * t2 * f * q / r, 0.0, 0.5);
    const double o1 = engine_polyblep_step(w1, s->osc_phase[0], dt1);
    const double o2 = engine_polyblep_step(w2, s->osc_phase[1], dt2);
    s->osc_phase[0] = dsp::frac(s->osc_phase[0] + dt1);
    s->osc_phase[1] = dsp::frac(s->osc_phase[1] + dt2);
    double x = (ln * white + l3 * o3 + l1 * o1 + l2 * o2) / d;
    // Uses the previous sample's output, which makes the feedback loop computable. The tanh bounds
    // a loop that can add up to six times that sample; without feedback the mix passes unshaped.
    if (le > 0.0) x = std::tanh(x + 6.0 * le * s->phones_out);
    const double c2 = envelope_step(voice.envelope2);
    const double c1 = envelope_step(voice.envelope);
    // The exponent is in octaves: a 500 Hz base with full tracking at note 72 (+1) and full
    // contour at 0.4 (+2) gives 4000 Hz. The upper limit is 0.45 of the sample rate.
    const double cutoff =
        clamp_tolerant(base * std::exp2(2.0 * wf * mod + track * (voice.note - 60.0) / 12.0 + 5.0 * env * c2), 20.0, top);
    const double y = engine_resonance_law(voice.filter, x, cutoff, res * (1.0 - age.resonance_skew), r);
    voice.last_gain = vol * c1;
    double y_out = ageing_amplified(y, vol * c1, age);
    if (ageing_dropout(age, n, r)) y_out = 0.0;
    // Counted on the value before voice_output_sample, so overshoots are seen at their true size.
    if (std::fabs(y_out) > 1.0) ++voice.clip_count;
    o = voice_output_sample(y_out);
    s->phones_out = h * static_cast<double>(o);
    peak = std::fmax(peak, std::fmin(std::fabs(y_out), 1.0));
  }
  s->block_peak = peak;
}

}  // namespace vesk::engine
