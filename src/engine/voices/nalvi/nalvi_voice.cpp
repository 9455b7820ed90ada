/*
 * Resolves the control names once into keys, reads them into a plain parameter set, folds keys
 * into the playable span and steps the envelopes. The envelope functions keep no state of their
 * own: level, stage and release start belong to the caller, so the same code serves the voices and
 * the shared filter envelope.
 */
#include "engine/voices/nalvi/nalvi_voice.h"

#include <cmath>

#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

NalviKeys nalvi_keys(const ControlTable& t) {
  NalviKeys k;
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.volume = key("volume"), k.tuning = key("tuning"), k.key_mode = key("key_mode"), k.split_point = key("split_point");
  k.glide_time = key("glide_time"), k.bend = key("bend"), k.bend_range = key("bend_range");
  k.kb_octave = key("kb_octave"), k.hold = key("hold"), k.width = key("width"), k.detune = key("detune");
  k.mg_rate = key("mg_rate"), k.mg_dco = key("mg_dco"), k.mg_vcf = key("mg_vcf"), k.chorus_on = key("chorus_on");
  k.chorus_rate = key("chorus_rate"), k.chorus_depth = key("chorus_depth"), k.noise_level = key("noise_level");
  k.dco = {nalvi_dco_keys(t, 1), nalvi_dco_keys(t, 2)};
  k.deg = {nalvi_deg_keys(t, 1), nalvi_deg_keys(t, 2), nalvi_deg_keys(t, 3)};
  k.cutoff = key("cutoff"), k.resonance = key("resonance"), k.eg_int = key("eg_int"), k.kbd_track = key("kbd_track");
  k.vcf_slope = key("vcf_slope"), k.reverb_on = key("reverb_on"), k.reverb_level = key("reverb_level");
  k.delay_on = key("delay_on"), k.delay_level = key("delay_level"), k.delay_time = key("delay_time");
  k.delay_feedback = key("delay_feedback"), k.fx_mix = key("fx_mix");
  return k;
}

NalviParams nalvi_read_controls(const NalviKeys& k, const double* v) noexcept {
  NalviParams p;
  p.volume = read_held(v, k.volume, 0.0, 1.0);
  p.tuning = read(v, k.tuning);
  p.key_mode = read_position(v, k.key_mode, 0.0, 2.0);
  p.split_point = read(v, k.split_point);
  p.glide_time = std::fmax(read(v, k.glide_time), 0.0);
  p.bend = read_held(v, k.bend, -1.0, 1.0);
  p.bend_range = read(v, k.bend_range);
  // Positions 0, 1 and 2 become −1, 0 and +1 octave.
  p.kb_octave = static_cast<double>(read_position(v, k.kb_octave, 0.0, 2.0)) - 1.0;
  p.hold = read_on(v, k.hold);
  p.width = read_held(v, k.width, 0.0, 1.0);
  p.detune = read_position(v, k.detune, 0.0, 3.0);
  p.mg_rate = std::fmax(read(v, k.mg_rate), 0.0);
  p.mg_dco = read_position(v, k.mg_dco, 0.0, 15.0);
  p.mg_vcf = read_position(v, k.mg_vcf, 0.0, 15.0);
  p.chorus_on = read_on(v, k.chorus_on);
  p.chorus_rate = read(v, k.chorus_rate);
  p.chorus_depth = read_held(v, k.chorus_depth, 0.0, 1.0);
  p.noise_level = read_held(v, k.noise_level, 0.0, 1.0);
  for (std::size_t i = 0; i < 2; ++i) p.dco[i] = nalvi_read_dco(k.dco[i], v);
  for (std::size_t i = 0; i < 3; ++i) p.deg[i] = nalvi_read_deg(k.deg[i], v);
  p.cutoff = read(v, k.cutoff);
  p.resonance = read_held(v, k.resonance, 0.0, 1.0);
  p.eg_int = read_held(v, k.eg_int, 0.0, 1.0);
  p.kbd_track = read_held(v, k.kbd_track, 0.0, 1.0);
  p.vcf_slope = read_on(v, k.vcf_slope);
  p.reverb_on = read_on(v, k.reverb_on);
  p.reverb_level = read_held(v, k.reverb_level, 0.0, 1.0);
  p.delay_on = read_on(v, k.delay_on);
  p.delay_level = read_held(v, k.delay_level, 0.0, 1.0);
  p.delay_time = read(v, k.delay_time);
  // Staying below 1 makes the delay's repeats die away.
  p.delay_feedback = read_held(v, k.delay_feedback, 0.0, 0.95);
  p.fx_mix = read_held(v, k.fx_mix, 0.0, 1.0);
  return p;
}

// Keeps the note name and changes only the octave: 100 goes to 88 and then 76, while 84 and 36
// stay as they are.
double nalvi_fold(double key) noexcept {
  if (!std::isfinite(key)) return 36.0;
  double j = key;
  // A key far off the keyboard is brought near it at once: stepping by octaves would take as many
  // steps as it has octaves, and for ever past 2^53, where a step of 12 changes nothing.
  if (std::fabs(j) > 1e4) j = 60.0 + std::fmod(j - 60.0, 12.0);
  while (j > 84.0) j -= 12.0;
  while (j < 36.0) j += 12.0;
  return j;
}

void nalvi_envelope_step(double& level, std::uint8_t& stage, double release_from, const NalviDeg& d,
                         double r) noexcept {
  const double s = d.sustain;
  // The breakpoint is a share of the way from sustain to peak: sustain 0.5 and breakpoint 0.5 give
  // 0.75.
  const double b = s + (1.0 - s) * d.breakpoint;
  switch (stage) {
    case kNalviAttack:
      // Times are for the full climb from 0 to 1, so an attack from 0.5 takes half as long. The
      // floor of 0.0005 s prevents a division by zero.
      level += 1.0 / (r * std::fmax(d.attack, 0.0005));
      if (level >= 1.0) {
        level = 1.0;
        stage = kNalviDecay;
      }
      break;
    case kNalviDecay:
      // A breakpoint at the peak leaves nothing to decay; without this test the step would be
      // about zero and the stage could last almost for ever.
      if (1.0 - b <= 1e-9) {
        stage = kNalviSlope;
        break;
      }
      level -= (1.0 - b) / (r * std::fmax(d.decay, 0.0005));
      if (level <= b) {
        level = b;
        stage = kNalviSlope;
      }
      break;
    case kNalviSlope:
      // Likewise the slope is skipped when breakpoint and sustain coincide.
      if (b - s <= 1e-9 || level <= s) {
        stage = kNalviSustain;
        break;
      }
      level -= (b - s) / (r * std::fmax(d.slope, 0.0005));
      if (level <= s) {
        level = s;
        stage = kNalviSustain;
      }
      break;
    case kNalviSustain: {
      // A sustain control moved during a note is followed at a limited speed, full scale in 2 ms:
      // at most 1/96 per sample at 48000 Hz.
      const double most = 1.0 / (0.002 * r);
      level = level < s ? std::fmin(level + most, s) : std::fmax(level - most, s);
      break;
    }
    case kNalviRelease:
      // The step is a share of the starting level, so the release lasts its set time from any
      // height: from 0.5 over 1 s it loses 0.5 per second.
      level -= release_from / (r * std::fmax(d.release, 0.0005));
      // A release from silence has a step of about zero, so it is ended here directly.
      if (release_from <= 1e-9 || level <= 0.0) {
        level = 0.0;
        stage = kNalviFinished;
      }
      break;
    default: break;
  }
}

void nalvi_release(NalviVoice& v) noexcept {
  v.gate = 0;
  // Letting go twice must not take a new starting level, which would slow a release already under
  // way.
  if (v.stage == kNalviRelease || v.stage == kNalviFinished) return;
  v.release_from = v.level;
  v.stage = kNalviRelease;
}

}  // namespace vesk::engine
