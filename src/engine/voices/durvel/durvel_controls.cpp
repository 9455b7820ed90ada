/*
 * Control values become plain sound and playing settings in two stages. At build time the design
 * is chosen from the instance's tags and control names are resolved to indices, together with
 * figures parsed from the manual for one design. At run time the readers combine those indices
 * with the current value array, branch on the design and return freshly filled structs, so nothing
 * is kept between reads. Settings that a design does not fill keep the defaults of the structs.
 * The playing settings must be read before a note can be assigned to layers, since that step works
 * from them alone.
 */
#include "engine/voices/durvel/durvel_controls.h"

#include <cmath>
#include <string>

#include "base/ascii_text.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"
#include "engine/model/stated_values.h"
#include "engine/voices/durvel/durvel_keys.h"

namespace vesk::engine {

using durvel_keys_detail::LayerKey;
using durvel_keys_detail::PerfKey;

namespace {

// Entry i must be the name of the LayerKey numbered i: durvel_keys stores the index found for text
// i at place i, and LayerValues looks it up by the enum's number. A name out of order would
// silently read another control.
constexpr std::string_view kLayerKeyText[] = {
#define VESK_KEY(k) #k,
    VESK_DURVEL_LAYER_KEYS(VESK_KEY)
#undef VESK_KEY
};
// The same pairing holds between this list and PerfKey.
constexpr std::string_view kPerfKeyText[] = {
#define VESK_KEY(k) #k,
    VESK_DURVEL_PERFORMANCE_KEYS(VESK_KEY)
#undef VESK_KEY
};

// One layer's values: each read takes the published value at the key's place.
struct LayerValues {
  // A view that owns nothing: both the key array and the values must outlive it, so it is made
  // afresh for each read.
  const std::array<ControlIndex, DurvelKeys::kLayerKeys>& keys;
  const double* values;
  // Gives the value as published, with no limits applied; the layer readers use it for times,
  // frequencies and cents.
  double operator()(LayerKey k) const noexcept { return values[keys[static_cast<std::size_t>(k)].value]; }
  bool on(LayerKey k) const noexcept { return (*this)(k) >= 0.5; }
  double held(LayerKey k, double lo, double hi) const noexcept { return dsp::clamp_tolerant((*this)(k), lo, hi); }
  std::uint64_t position(LayerKey k, double lo, double hi) const noexcept {
    return read_position(values, keys[static_cast<std::size_t>(k)], lo, hi);
  }
};

// The same four kinds of read for the controls that belong to the whole instrument and carry no
// layer prefix.
struct PerfValues {
  const std::array<ControlIndex, DurvelKeys::kPerformanceKeys>& keys;
  const double* values;
  double operator()(PerfKey k) const noexcept { return values[keys[static_cast<std::size_t>(k)].value]; }
  bool on(PerfKey k) const noexcept { return (*this)(k) >= 0.5; }
  double held(PerfKey k, double lo, double hi) const noexcept { return dsp::clamp_tolerant((*this)(k), lo, hi); }
  std::uint64_t position(PerfKey k, double lo, double hi) const noexcept {
    return read_position(values, keys[static_cast<std::size_t>(k)], lo, hi);
  }
};

// The key follow index 0, 1, 2 as 0, 0.5, 1.
double key_follow_of(std::uint64_t index) noexcept { return static_cast<double>(index) * 0.5; }

// n of 1 reads the first envelope and any other n the second. The sustain is held to 0..1, while
// the times pass through as they are. Key follow at position 1 becomes 0.5, which makes the times
// at note 72 about 0.71 of those at note 60.
DurvelEnvelope durvel_read_envelope(const LayerValues& v, int n) noexcept {
  const bool first = n == 1;
  DurvelEnvelope e;
  e.attack_s = v(first ? LayerKey::env1_a : LayerKey::env2_a);
  e.decay_s = v(first ? LayerKey::env1_d : LayerKey::env2_d);
  e.sustain = v.held(first ? LayerKey::env1_s : LayerKey::env2_s, 0.0, 1.0);
  e.release_s = v(first ? LayerKey::env1_r : LayerKey::env2_r);
  e.inverted = v.on(first ? LayerKey::env1_pol : LayerKey::env2_pol);
  e.legato = v.on(first ? LayerKey::env1_trig : LayerKey::env2_trig);
  e.key_follow = key_follow_of(v.position(first ? LayerKey::env1_key : LayerKey::env2_key, 0.0, 2.0));
  return e;
}

// Yavrik's envelopes: "fenv" (the cutoff's) or "aenv" (the amplifier's); no key follow.
DurvelEnvelope yavrik_read_envelope(const LayerValues& v, bool filter) noexcept {
  // Key follow, polarity and legato are not set here, so these envelopes keep fixed times, swing
  // up and restart on each key.
  DurvelEnvelope e;
  e.attack_s = v(filter ? LayerKey::fenv_a : LayerKey::aenv_a);
  e.decay_s = v(filter ? LayerKey::fenv_d : LayerKey::aenv_d);
  e.sustain = v.held(filter ? LayerKey::fenv_s : LayerKey::aenv_s, 0.0, 1.0);
  e.release_s = v(filter ? LayerKey::fenv_r : LayerKey::aenv_r);
  return e;
}

// The fullest of the four panels, mapped almost one control to one field. Levels and most filter
// depths are held to 0..1; pitch and width depths, times and frequencies pass through without
// limits.
DurvelLayer durvel_layer(const LayerValues& v) noexcept {
  DurvelLayer l;
  l.lfo_rate_hz = v(LayerKey::lfo_rate);
  l.lfo_delay_s = v(LayerKey::lfo_delay);
  l.lfo_wave = v.position(LayerKey::lfo_wave, 0.0, 3.0);
  l.lfo_key_trigger = v.on(LayerKey::lfo_trig);
  l.lfo_pitch_depth = v(LayerKey::mod_lfo);
  l.env_pitch_depth = v(LayerKey::mod_env);
  l.pitch_mod_osc1 = v.on(LayerKey::mod_v1);
  l.pitch_mod_osc2 = v.on(LayerKey::mod_v2);
  l.pitch_env_source = v.position(LayerKey::mod_src, 0.0, 1.0);
  l.pitch_env_inverted = v.on(LayerKey::mod_pol);
  l.osc1.pulse_width = v(LayerKey::v1_pw);
  l.osc1.pwm_depth = v(LayerKey::v1_pwm);
  // Positions 0..3 are used directly as the range index, giving pitch factors 0.5, 1, 2 and 4.
  l.osc1.range = static_cast<std::int32_t>(v.position(LayerKey::v1_range, 0.0, 3.0));
  l.osc1.wave = v.position(LayerKey::v1_wave, 0.0, 3.0);
  // One width source serves both oscillators.
  l.osc1.pw_source = l.osc2.pw_source = v.position(LayerKey::v1_pwsrc, 0.0, 2.0);
  l.osc2.pulse_width = v(LayerKey::v2_pw);
  l.osc2.pwm_depth = v(LayerKey::v2_pwm);
  l.osc2.range = static_cast<std::int32_t>(v.position(LayerKey::v2_range, 0.0, 3.0));
  l.osc2.wave = v.position(LayerKey::v2_wave, 0.0, 3.0);
  l.osc2.tune_cents = v(LayerKey::v2_fine);
  l.cross_mod = v(LayerKey::v1_xmod);
  l.osc2_sync = v.on(LayerKey::v2_sync);
  l.osc2_key_track = v.on(LayerKey::v2_key);
  l.osc2_low = v.on(LayerKey::v2_low);
  l.mix_osc1 = v.held(LayerKey::mix_v1, 0.0, 1.0);
  l.mix_osc2 = v.held(LayerKey::mix_v2, 0.0, 1.0);
  l.mix_noise = v.held(LayerKey::mix_noise, 0.0, 1.0);
  l.pink_noise = v.on(LayerKey::mix_color);
  l.mixer_drive = v.on(LayerKey::mix_drive);
  l.hpf_cutoff_hz = v(LayerKey::hpf_cut);
  l.hpf_12db = v.on(LayerKey::hpf_slope);
  l.hpf_on = v.on(LayerKey::hpf_on);
  l.vcf_cutoff_hz = v(LayerKey::vcf_cut);
  l.vcf_resonance = v.held(LayerKey::vcf_res, 0.0, 1.0);
  l.vcf_env_depth = v.held(LayerKey::vcf_env, 0.0, 1.0);
  l.vcf_key_follow = v.held(LayerKey::vcf_key, 0.0, 1.0);
  l.vcf_lfo_depth = v.held(LayerKey::vcf_lfo, 0.0, 1.0);
  l.vcf_four_pole = v.on(LayerKey::vcf_pole);
  l.vcf_env_source = v.position(LayerKey::vcf_src, 0.0, 1.0);
  l.vcf_env_inverted = v.on(LayerKey::vcf_pol);
  l.resonance_free = v.on(LayerKey::vcf_reso);
  l.vca_level = v.held(LayerKey::vca_level, 0.0, 1.0);
  l.vca_lfo_depth = v.held(LayerKey::vca_lfo, 0.0, 1.0);
  l.vca_gate_mode = v.on(LayerKey::vca_mode);
  l.vca_env_source = v.position(LayerKey::vca_src, 0.0, 1.0);
  // Both envelopes are read whatever the source switches say; vcf_env_source, vca_env_source and
  // the pitch source choose between them later.
  l.env1 = durvel_read_envelope(v, 1);
  l.env2 = durvel_read_envelope(v, 2);
  return l;
}

// The layer depth of Yavrik and Tassik: the LFO depth plus the modulation lever, held to 0..1.
double layer_depth(const LayerValues& v, const double* values, ControlIndex mod) noexcept {
  // The lever is held before it is added, so a value below 0 cannot take away from the LFO depth.
  // A depth of 0.7 with the lever at 0.5 makes 1.2 and is held to 1.
  return dsp::clamp_tolerant(v(LayerKey::lfo_depth) + dsp::clamp_tolerant(values[mod.value], 0.0, 1.0), 0.0, 1.0);
}

// One shared depth, worked out by layer_depth, feeds every LFO destination, and a switch per
// destination lets it through or replaces it with 0. Most of the fixed assignments fill in what
// this panel has no control for.
DurvelLayer yavrik_layer(const LayerValues& v, double depth) noexcept {
  DurvelLayer l;
  auto depth_if = [&](LayerKey k) { return v(k) >= 0.5 ? depth : 0.0; };
  l.lfo_rate_hz = v(LayerKey::lfo_rate);
  // The same switch sets the depth and selects oscillator 2 as the target, so the LFO does not
  // bend oscillator 1.
  l.lfo_pitch_depth = depth_if(LayerKey::o2_lfo);
  l.pitch_mod_osc1 = false;
  l.pitch_mod_osc2 = v.on(LayerKey::o2_lfo);
  l.osc1.wave = 1;
  l.osc1.tune_cents = 0.0;
  // Source 1 is the LFO, so o1_lfo decides whether the width moves at all. Oscillator 2 has source
  // 0 and depth 0, which keeps its width still.
  l.osc1.pw_source = 1;
  l.osc1.pulse_width = v(LayerKey::o1_pw);
  l.osc1.pwm_depth = depth_if(LayerKey::o1_lfo);
  // Three positions are used without an offset, giving pitch factors 0.5, 1 and 2; Tassik's three
  // start one octave higher.
  l.osc1.range = static_cast<std::int32_t>(v.position(LayerKey::o1_octave, 0.0, 2.0));
  // With these set, the saw and pulse switches replace `wave`, so both shapes can be on together.
  l.osc1.switches = OscillatorSwitches{static_cast<std::uint8_t>(v.on(LayerKey::o1_saw) ? 1 : 0),
                                       static_cast<std::uint8_t>(v.on(LayerKey::o1_pulse) ? 1 : 0), 0};
  l.osc2.wave = 1;
  l.osc2.pwm_depth = 0.0;
  l.osc2.pw_source = 0;
  l.osc2.pulse_width = v(LayerKey::o2_pw);
  l.osc2.range = static_cast<std::int32_t>(v.position(LayerKey::o2_octave, 0.0, 2.0));
  l.osc2.tune_cents = v(LayerKey::o2_detune);
  l.osc2.switches = OscillatorSwitches{static_cast<std::uint8_t>(v.on(LayerKey::o2_saw) ? 1 : 0),
                                       static_cast<std::uint8_t>(v.on(LayerKey::o2_pulse) ? 1 : 0), 0};
  l.osc2_sync = v.on(LayerKey::o2_sync);
  l.mix_osc1 = 1.0;
  l.mix_osc2 = 1.0;
  l.mix_noise = 0.0;
  l.vcf_cutoff_hz = v(LayerKey::vcf_cut);
  l.vcf_resonance = v.held(LayerKey::vcf_res, 0.0, 1.0);
  l.vcf_env_depth = v.held(LayerKey::vcf_env, 0.0, 1.0);
  l.vcf_key_follow = v.held(LayerKey::vcf_kbd, 0.0, 1.0);
  l.vcf_lfo_depth = depth_if(LayerKey::vcf_lfo);
  // Rounding first makes 0.5 the turning point: 0.4 counts as position 0, 0.5 as position 1.
  l.vcf_four_pole = std::round(v(LayerKey::vcf_poles)) >= 1.0;
  l.vca_level = 1.0;
  // Source 1 is env2, filled below from the amplifier's envelope. The filter's source stays at its
  // default 0, which is env1, so swapping the two reads would swap the envelopes' roles.
  l.vca_env_source = 1;
  l.env1 = yavrik_read_envelope(v, true);
  l.env2 = yavrik_read_envelope(v, false);
  // Yavrik mixes LFO shapes instead of choosing one, so lfo_wave is not read for it.
  l.lfo_shapes = DurvelLfoShapes{v.on(LayerKey::lfo_sine), v.on(LayerKey::lfo_square), v.on(LayerKey::lfo_sh)};
  l.osc2_key_track = true;
  return l;
}

// Uses the same gated depth as Yavrik, but can send it to both oscillators' pitch, the filter and
// the amplifier.
DurvelLayer tassik_layer(const LayerValues& v, double depth) noexcept {
  DurvelLayer l;
  auto depth_if = [&](LayerKey k) { return v(k) >= 0.5 ? depth : 0.0; };
  // Oscillator 2's third wave position is the square; oscillator 1's is the pulse of its width.
  const std::uint64_t b_wave = v.position(LayerKey::b_wave, 0.0, 2.0);
  // Positions 0 and 1 are already the triangle and saw numbers. Position 2 would mean the pulse
  // with a variable width, so it is moved to 3.
  l.osc2.wave = b_wave == 2 ? 3 : b_wave;
  l.lfo_rate_hz = v(LayerKey::lfo_rate);
  l.lfo_delay_s = v(LayerKey::lfo_delay);
  // There is no trigger switch to read here: any delay above zero turns the key trigger on, and a
  // zero delay leaves it off.
  l.lfo_key_trigger = l.lfo_delay_s > 0.0;
  l.lfo_wave = v.position(LayerKey::lfo_wave, 0.0, 3.0);
  l.lfo_pitch_depth = depth_if(LayerKey::mod_vco);
  l.pitch_mod_osc1 = l.pitch_mod_osc2 = v.on(LayerKey::mod_vco);
  l.osc1.pulse_width = v(LayerKey::a_pw);
  l.osc1.pwm_depth = v(LayerKey::a_pwm);
  l.osc1.pw_source = 1;
  // The added 1 turns positions 0..2 into range indices 1..3, so the pitch factors are 1, 2 and 4.
  l.osc1.range = static_cast<std::int32_t>(v.position(LayerKey::a_octave, 0.0, 2.0)) + 1;
  l.osc1.wave = v.position(LayerKey::a_wave, 0.0, 2.0);
  // The coarse and fine controls are summed into one offset and so must share the unit of cents:
  // 300 and −12 give 288.
  l.osc1.tune_cents = v(LayerKey::a_tune) + v(LayerKey::a_fine);
  l.osc2.pulse_width = 0.5;
  l.osc2.pwm_depth = 0.0;
  l.osc2.pw_source = 0;
  l.osc2.range = static_cast<std::int32_t>(v.position(LayerKey::b_octave, 0.0, 2.0)) + 1;
  l.osc2.tune_cents = v(LayerKey::b_tune) + v(LayerKey::b_detune);
  l.osc2_sync = v.on(LayerKey::b_sync);
  l.mix_osc1 = v.held(LayerKey::mix_a, 0.0, 1.0);
  l.mix_osc2 = v.held(LayerKey::mix_b, 0.0, 1.0);
  l.mix_noise = v.held(LayerKey::mix_noise, 0.0, 1.0);
  l.vcf_cutoff_hz = v(LayerKey::vcf_cut);
  l.vcf_resonance = v.held(LayerKey::vcf_res, 0.0, 1.0);
  l.vcf_env_depth = v.held(LayerKey::vcf_env, 0.0, 1.0);
  // The limit is 1.5 here and not 1, so at the top the cutoff moves an octave and a half for each
  // octave of key.
  l.vcf_key_follow = v.held(LayerKey::vcf_kbd, 0.0, 1.5);
  l.vcf_lfo_depth = depth_if(LayerKey::mod_vcf);
  l.vcf_four_pole = true;
  l.vca_level = v.held(LayerKey::vca_level, 0.0, 1.0);
  l.vca_lfo_depth = depth_if(LayerKey::mod_vca);
  l.vca_gate_mode = v.on(LayerKey::vca_mode);
  l.vca_env_source = 0;
  // One envelope serves the filter and the amplifier.
  DurvelEnvelope e;
  e.attack_s = v(LayerKey::env_a);
  e.decay_s = v(LayerKey::env_d);
  e.sustain = v.held(LayerKey::env_s, 0.0, 1.0);
  e.release_s = v(LayerKey::env_r);
  // With identical copies in both places, the filter and amplifier follow the same shape whichever
  // source number they use. Filling one alone would leave the other with zero times and no
  // sustain.
  l.env1 = l.env2 = e;
  l.sub_octaves = v.position(LayerKey::sub, 0.0, 2.0);
  l.osc2_key_track = true;
  return l;
}

// Takes the keys as well as the layer view because cutoff, resonance and envelope amount are
// shaped keys stored outside the layer array.
DurvelLayer parsek_layer(const DurvelKeys& keys, const LayerValues& v) noexcept {
  DurvelLayer l;
  // An oscillator sounds when one of its three waves is on (read in order, the first on ends it).
  const bool a_on = v.on(LayerKey::a_saw) || v.on(LayerKey::a_tri) || v.on(LayerKey::a_pulse);
  const bool b_on = v.on(LayerKey::b_saw) || v.on(LayerKey::b_tri) || v.on(LayerKey::b_pulse);
  // With the release switch off the amplifier still gets 5 ms to fall, whatever the release
  // control says. The other fields of env2 are filled further down and leave this one alone.
  l.env2.release_s = v.on(LayerKey::release_on) ? v(LayerKey::release) : 0.005;
  l.lfo_rate_hz = v(LayerKey::lfo_rate);
  l.lfo_wave = v.position(LayerKey::lfo_shape, 0.0, 2.0);
  // Settings common to both oscillators: no width modulation, and range 1, which is a pitch factor
  // of 1.
  for (DurvelOscillator* o : {&l.osc1, &l.osc2}) {
    o->pwm_depth = 0.0;
    o->wave = 1;
    o->pw_source = 0;
    o->range = 1;
  }
  l.osc1.tune_cents = 0.0;
  l.osc1.pulse_width = v(LayerKey::a_pw);
  l.osc2.pulse_width = v(LayerKey::b_pw);
  l.osc2.tune_cents = v(LayerKey::b_fine);
  l.osc2_sync = v.on(LayerKey::sync);
  l.osc2_key_track = v.on(LayerKey::b_kbd);
  l.osc2_low = v.on(LayerKey::b_lo);
  // An oscillator with all its wave switches off is silenced through its mixer level, whatever the
  // mix control says.
  l.mix_osc1 = a_on ? v.held(LayerKey::mix_a, 0.0, 1.0) : 0.0;
  l.mix_osc2 = b_on ? v.held(LayerKey::mix_b, 0.0, 1.0) : 0.0;
  l.mix_noise = v.held(LayerKey::noise_level, 0.0, 1.0);
  // The cutoff through the design's taper, then the cutoff law 20 × 800^x.
  const double x = dsp::clamp_tolerant(tapered_value(keys.cutoff, v.values), 0.0, 1.0);
  // Each equal move of x multiplies the cutoff by the same amount: 0 gives 20 Hz, 0.5 about 566 Hz
  // and 1 gives 16000 Hz. Holding x to 0..1 first keeps the result in that range.
  l.vcf_cutoff_hz = 20.0 * std::pow(800.0, x);
  l.vcf_resonance = dsp::clamp_tolerant(v.values[keys.resonance.index.value], 0.0, 1.0);
  l.vcf_env_depth = dsp::clamp_tolerant(v.values[keys.env_mod.index.value], 0.0, 1.0);
  // The two switches are not exclusive: full tracking wins when both are on, and half counts when
  // full is off.
  l.vcf_key_follow = v.on(LayerKey::kbd_full) ? 1.0 : (v.on(LayerKey::kbd_half) ? 0.5 : 0.0);
  l.vcf_four_pole = true;
  l.vca_level = 1.0;
  l.vca_env_source = 1;
  // The numbering crosses over: the controls named envelope2 fill env1, which the filter follows
  // by default, while the plain attack, decay, sustain and release fill env2, chosen for the
  // amplifier by source 1.
  l.env1.attack_s = v(LayerKey::envelope2_attack);
  l.env1.decay_s = v(LayerKey::envelope2_decay);
  l.env1.sustain = v.held(LayerKey::envelope2_sustain, 0.0, 1.0);
  l.env1.release_s = v(LayerKey::envelope2_release);
  l.env2.attack_s = v(LayerKey::attack);
  l.env2.decay_s = v(LayerKey::decay);
  l.env2.sustain = v.held(LayerKey::sustain, 0.0, 1.0);
  return l;
}

bool name_contains(std::string_view name, std::string_view text) {
  return text_contains(ascii_lower(name), ascii_lower(text));
}

// Matches any name that contains the text, so with several matches the order of the span decides.
// The pointer refers into the caller's values and is null when nothing matches.
const ModelValue* first_named(std::span<const ModelValue> values, std::string_view text) {
  for (const ModelValue& v : values)
    if (name_contains(v.name, text)) return &v;
  return nullptr;
}

}  // namespace

DurvelDesign durvel_design(const IrInstance& instance) {
  if (has_tag(instance, "parsek")) return DurvelDesign::Parsek;
  if (has_tag(instance, "yavrik")) return DurvelDesign::Yavrik;
  if (has_tag(instance, "tassik")) return DurvelDesign::Tassik;
  return DurvelDesign::Durvel;
}

std::pair<std::uint64_t, bool> tassik_voice_count(std::span<const ModelValue> values) {
  const ModelValue* v = first_named(values, "voice count");
  if (v == nullptr) return {6, false};
  const std::optional<double> n = parse_stated_number(v->value);
  // The test comes before rounding, so 1.9 is refused rather than rounded up to 2, and the negated
  // form refuses NaN too. Of the accepted numbers, 7.6 becomes 8 and 15 is held to 12.
  if (!n || !(*n >= 2.0)) return {6, false};
  return {static_cast<std::uint64_t>(std::clamp(std::round(*n), 2.0, 12.0)), true};
}

std::pair<double, bool> tassik_unison_spread(std::span<const ModelValue> values) {
  const ModelValue* v = first_named(values, "Poly-to-Unison note difference");
  if (v == nullptr) return {0.0, false};
  const std::optional<double> n = parse_stated_number(v->value);
  // Zero is a valid stated spread; the flag is what tells it apart from the 0 returned when
  // nothing usable was found.
  if (!n || !(*n >= 0.0)) return {0.0, false};
  return {*n, true};
}

double tassik_attenuator_step(std::span<const ModelValue> values) {
  const ModelValue* range = first_named(values, "VCA attenuator range");
  const ModelValue* steps = first_named(values, "VCA attenuator step count");
  if (range == nullptr || steps == nullptr) return 2.0;
  const std::size_t tilde = range->value.find('~');
  if (tilde == std::string::npos) return 2.0;
  // The halves on either side of the first tilde are views into the model's own string, which
  // stays alive throughout the call.
  const std::string_view text(range->value);
  const std::optional<double> low = parse_stated_number(text.substr(0, tilde));
  const std::optional<double> high = parse_stated_number(text.substr(tilde + 1));
  const std::optional<double> count = parse_stated_number(steps->value);
  // A count of at least 2 keeps the divisor at 1 or more, and high above low keeps the step
  // positive. A range of 0 to 30 in 11 steps gives 30 / 10 = 3 dB.
  if (!low || !high || !count || !(*count >= 2.0) || !(*high > *low)) return 2.0;
  return (*high - *low) / (*count - 1.0);
}

TassikFigures tassik_figures(std::span<const ModelValue> values) {
  TassikFigures f;
  std::tie(f.voice_count, f.voice_count_found) = tassik_voice_count(values);
  std::tie(f.unison_spread_cents, f.unison_spread_found) = tassik_unison_spread(values);
  f.attenuator_step_db = tassik_attenuator_step(values);
  return f;
}

// The design must be settled first, because it decides the prefixes and whether the manual is
// consulted. This work over names belongs to building the engine; the readers afterwards need just
// the resulting indices.
DurvelKeys durvel_keys(const IrInstance& instance) {
  DurvelKeys k;
  k.design = durvel_design(instance);
  const ControlTable& t = instance.controls;
  for (std::uint8_t layer = 0; layer < 2; ++layer) {
    // Parsek's empty prefix makes both passes look up the same names, so its two layers hold the
    // same indices.
    const std::string_view prefix = k.design == DurvelDesign::Parsek ? "" : (layer == 0 ? "upper." : "lower.");
    for (std::size_t i = 0; i < DurvelKeys::kLayerKeys; ++i) k.layer[layer][i] = prefixed_index(t, prefix, kLayerKeyText[i]);
  }
  for (std::size_t i = 0; i < DurvelKeys::kPerformanceKeys; ++i) k.performance[i] = t.index_of(kPerfKeyText[i]);
  k.cutoff = shaped_key(instance, "cutoff");
  k.resonance = shaped_key(instance, "resonance");
  k.env_mod = shaped_key(instance, "env_mod");
  // For the other designs the figures stay at their defaults, and durvel_read_performance does not
  // look at them.
  if (k.design == DurvelDesign::Tassik) k.tassik = tassik_figures(instance.manual.values);
  return k;
}

DurvelLayer durvel_read_layers(const DurvelKeys& keys, std::uint8_t layer, const double* values) noexcept {
  // A layer number above 1 is treated as the lower layer, which keeps the index inside the
  // two-entry array.
  const LayerValues v{keys.layer[layer > 1 ? 1 : layer], values};
  // The lever is an instrument-wide control, so one movement deepens the LFO in both layers, each
  // on top of its own depth setting.
  const ControlIndex mod = keys.performance[static_cast<std::size_t>(PerfKey::mod)];
  switch (keys.design) {
    case DurvelDesign::Parsek: return parsek_layer(keys, LayerValues{keys.layer[0], values});
    case DurvelDesign::Yavrik: return yavrik_layer(v, layer_depth(v, values, mod));
    case DurvelDesign::Tassik: return tassik_layer(v, layer_depth(v, values, mod));
    case DurvelDesign::Durvel: break;
  }
  return durvel_layer(v);
}

DurvelPerformance durvel_read_performance(const DurvelKeys& keys, const double* values) noexcept {
  const PerfValues v{keys.performance, values};
  DurvelPerformance p;
  // Bend, tuning and volume are read the same way for every design. They come before the switch
  // because Tassik scales the volume already stored here.
  p.bend = v.held(PerfKey::bend, -1.0, 1.0);
  p.tuning_cents = v(PerfKey::tuning);
  p.volume = v.held(PerfKey::volume, 0.0, 1.0);
  switch (keys.design) {
    case DurvelDesign::Durvel:
      p.key_mode = v.position(PerfKey::key_mode, 0.0, 2.0);
      p.zone_point = std::round(v(PerfKey::split_point));
      p.voice_assign = v.position(PerfKey::voice_assign, 0.0, 3.0);
      p.note_priority = v.position(PerfKey::assign_prio, 0.0, 2.0);
      p.glide_time_s = v(PerfKey::glide_time);
      p.arp_tempo_bpm = v(PerfKey::arp_tempo);
      p.arp_direction = v.position(PerfKey::arp_mode, 0.0, 3.0);
      p.arp_step = v.position(PerfKey::arp_rate, 0.0, 2.0);
      p.arp_range = v.position(PerfKey::arp_range, 0.0, 2.0);
      p.bend_pitch_depth = v(PerfKey::bend_pitch_depth);
      p.bend_filter_depth = v(PerfKey::bend_filter_depth);
      p.glide_on = v.on(PerfKey::glide_on);
      p.glide_legato = v.on(PerfKey::glide_legato);
      p.hold = v.on(PerfKey::hold);
      p.arp_on = v.on(PerfKey::arp_on);
      p.arp_latch = v.on(PerfKey::arp_latch);
      break;
    case DurvelDesign::Yavrik:
      p.key_mode = v.position(PerfKey::key_mode, 0.0, 2.0);
      p.zone_point = std::round(v(PerfKey::split_point));
      // A single unison switch stands where Durvel has four assignments: on gives 2, unison, and
      // off gives 0.
      p.voice_assign = v.on(PerfKey::unison) ? 2 : 0;
      p.glide_time_s = v(PerfKey::glide_time);
      p.bend_pitch_depth = v(PerfKey::bend_range);
      p.mod_wheel = v.held(PerfKey::mod, 0.0, 1.0);
      p.glide_on = v.on(PerfKey::porta);
      p.hold = v.on(PerfKey::hold);
      break;
    case DurvelDesign::Tassik: {
      const TassikFigures& f = keys.tassik;
      p.key_mode = 0;
      p.zone_point = std::round(v(PerfKey::split_point));
      p.voice_assign = v.on(PerfKey::unison) ? 2 : 0;
      p.glide_time_s = v(PerfKey::glide_time);
      // The speed control works in steps per second. With eighth steps, a speed of 8 gives 240
      // BPM, which is 480 eighths a minute or 8 a second. Changing arp_step alone would break this
      // relation.
      p.arp_tempo_bpm = 30.0 * v(PerfKey::arp_speed);
      p.arp_direction = v.position(PerfKey::arp_mode, 0.0, 2.0);
      p.arp_step = 0;
      p.arp_range = v.position(PerfKey::arp_range, 0.0, 2.0);
      p.bend_pitch_depth = v(PerfKey::bend_range);
      p.mod_wheel = v.held(PerfKey::mod, 0.0, 1.0);
      p.voice_count = f.voice_count;
      // Voices are split evenly with the remainder dropped: 6 gives 3 per layer and 7 also gives
      // 3. The lower limit makes sure a layer never gets zero voices.
      p.voices_per_layer = f.voice_count / 2 > 1 ? f.voice_count / 2 : 1;
      p.layer_mix = v.held(PerfKey::layer_mix, 0.0, 1.0);
      p.unison_spread_cents = f.unison_spread_cents;
      // Filling this optional sends durvel_trigger_flags down its switch-based path, where
      // key_mode is not used.
      p.zone_switches = DurvelZoneSwitches{v.on(PerfKey::split_on), v.on(PerfKey::layer_on)};
      p.glide_on = p.glide_time_s > 0.0;
      p.hold = v.on(PerfKey::hold);
      p.arp_on = v.on(PerfKey::arp_on);
      p.arp_latch = v.on(PerfKey::arp_latch);
      // The attenuator steps the volume in the manual's dB steps.
      p.volume = std::pow(10.0, std::round(v(PerfKey::attenuator)) * f.attenuator_step_db / 20.0) * p.volume;
      break;
    }
    case DurvelDesign::Parsek:
      p.zone_point = 60.0;
      p.voice_assign = v.on(PerfKey::unison) ? 2 : 0;
      p.glide_time_s = v(PerfKey::glide);
      p.bend_pitch_depth = v(PerfKey::bend_pitch_depth);
      // With a single layer, all five voices belong to it, and key_mode stays at its default 0,
      // the whole keyboard.
      p.voice_count = 5;
      p.voices_per_layer = 5;
      // There is no glide switch, so a time of half a millisecond or less counts as off.
      p.glide_on = v(PerfKey::glide) > 0.0005;
      break;
  }
  return p;
}

LayerList durvel_trigger_flags(const DurvelPerformance& p, double note) noexcept {
  LayerAssignmentSettings s;
  s.split_point = p.zone_point;
  // The mode tells the assignment which settings to use: 0 or 1 goes with layer_switch, while 2
  // goes with key_mode. Tassik is the one design whose settings carry the switches; the other
  // three take the second branch.
  if (p.zone_switches) {
    s.mode = p.zone_switches->zones ? 1 : 0;
    s.layer_switch = p.zone_switches->layer ? 1 : 0;
  } else {
    s.mode = 2;
    s.key_mode = p.key_mode;
  }
  return durvel_layer_assignment(s, note);
}

}  // namespace vesk::engine
