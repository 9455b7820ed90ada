/*
 * Turns raw panel values into bounded plain records that the rest of the voice can use. Values
 * that select something are rounded and capped, envelope times get a 1 ms floor, and many levels
 * are held to 0..1. read_controls_snapshot fills both parts and the globals, while
 * read_voice_alloc_settings makes a separate pass over the same panel values.
 * apply_quick_controls_to_settings then combines the two results by changing the snapshot in
 * place, so both reads must come first. Nothing is stored here between calls.
 */
#include "engine/voices/vesk58/settings.h"

#include <algorithm>
#include <cmath>

#include "base/scalar_math.h"

namespace vesk::engine::vesk58 {
namespace {

// Rounds to the nearest whole number and caps it at top, so the result fits a table of top + 1
// entries: with top 4, 2.6 gives 3 and 9 gives 4.
std::uint32_t index_of(double v, std::uint32_t top) noexcept {
  const double r = round_half_away(v);
  if (!(r > 0)) return 0;  // negative and NaN give 0
  // The cap is tested while the value is still a double, because converting a double too large for
  // 32 bits is undefined.
  return r >= top ? top : static_cast<std::uint32_t>(r);
}
// std::max with the value second turns NaN into the floor, as the times must.
double time_of(double v) noexcept { return std::max(0.001, v); }
// NaN compares false, so it reads as off.
bool flag_of(double v) noexcept { return v >= 0.5; }

}  // namespace

// The fine tunings, osc1_pw, the f_l_ and f_r_ values and lfo_rate are handed on exactly as the
// panel gives them, and the coarse tunings are only rounded. Code that uses these must do its own
// bounding.
PartSettings read_part_settings(const Vesk58Panel& panel, PanelValues values, int part) noexcept {
  auto get = [&](PartKey k) { return panel.part(part, k, values); };
  PartSettings s;
  s.osc1_wave = index_of(get(PartKey::osc1_wave), 6);
  s.osc1_coarse = round_half_away(get(PartKey::osc1_coarse));
  s.osc1_fine = get(PartKey::osc1_fine);
  s.osc1_pw = get(PartKey::osc1_pw);
  s.osc1_ss_detune = clamp01(get(PartKey::osc1_ss_detune));
  s.osc1_ss_spread = clamp01(get(PartKey::osc1_ss_spread));
  s.osc2_wave = index_of(get(PartKey::osc2_wave), 4);
  s.osc2_coarse = round_half_away(get(PartKey::osc2_coarse));
  s.osc2_fine = get(PartKey::osc2_fine);
  s.osc2_link = index_of(get(PartKey::osc2_link), 3);
  s.osc2_depth = clamp01(get(PartKey::osc2_depth));
  s.mix_osc1 = clamp01(get(PartKey::mix_osc1));
  s.mix_osc2 = clamp01(get(PartKey::mix_osc2));
  s.mix_noise = clamp01(get(PartKey::mix_noise));
  s.f_type = index_of(get(PartKey::f_type), 20);
  s.f_slope = flag_of(get(PartKey::f_slope));
  s.f_cutoff = std::clamp(get(PartKey::f_cutoff), 20.0, 20000.0);
  s.f_res = clamp01(get(PartKey::f_res));
  s.f_env = std::clamp(get(PartKey::f_env), -1.0, 1.0);
  s.f_key = clamp01(get(PartKey::f_key));
  s.f_l_cut = get(PartKey::f_l_cut);
  s.f_r_cut = get(PartKey::f_r_cut);
  s.f_l_res = get(PartKey::f_l_res);
  s.f_r_res = get(PartKey::f_r_res);
  s.fenv_a = time_of(get(PartKey::fenv_a));
  s.fenv_d = time_of(get(PartKey::fenv_d));
  s.fenv_s = clamp01(get(PartKey::fenv_s));
  s.fenv_r = time_of(get(PartKey::fenv_r));
  s.aenv_a = time_of(get(PartKey::aenv_a));
  s.aenv_d = time_of(get(PartKey::aenv_d));
  s.aenv_s = clamp01(get(PartKey::aenv_s));
  s.aenv_r = time_of(get(PartKey::aenv_r));
  s.lfo_rate = get(PartKey::lfo_rate);
  s.lfo_wave = index_of(get(PartKey::lfo_wave), 4);
  s.lfo_pitch = clamp01(get(PartKey::lfo_pitch));
  s.lfo_filter = clamp01(get(PartKey::lfo_filter));
  s.lfo_amp = clamp01(get(PartKey::lfo_amp));
  s.level = clamp01(get(PartKey::level));
  s.pan = std::clamp(get(PartKey::pan), -1.0, 1.0);
  s.mute = flag_of(get(PartKey::mute));
  s.solo = flag_of(get(PartKey::solo));
  s.send_dist = clamp01(get(PartKey::send_dist));
  s.send_spring = clamp01(get(PartKey::send_spring));
  s.send_delay = clamp01(get(PartKey::send_delay));
  s.amp_vel = clamp01(get(PartKey::amp_vel));
  s.amp_mode = flag_of(get(PartKey::amp_mode));
  // Any value but zero sets this one, so 0.2 turns it on, where flag_of would need 0.5.
  s.aenv_curve = get(PartKey::aenv_curve) != 0.0;
  const double a4 = panel.global(GlobalKey::tun_a4, values);
  // Twelve semitones per doubling of the reference: 442 gives 12 * log2(442 / 440), about 0.079.
  // Zero, negative and NaN references fail the second test and give 0, which keeps log2 away from
  // them.
  s.tuning_offset = (a4 != 440.0 && a4 > 0.0) ? 12.0 * std::log2(a4 / 440.0) : 0.0;
  return s;
}

ControlsSnapshot read_controls_snapshot(const Vesk58Panel& panel, PanelValues values) noexcept {
  ControlsSnapshot snap;
  snap.parts[0] = read_part_settings(panel, values, 0);
  snap.parts[1] = read_part_settings(panel, values, 1);
  auto get = [&](GlobalKey k) { return panel.global(k, values); };
  GlobalSettings& g = snap.global;
  g.mode = index_of(get(GlobalKey::mode), 2);
  // Rounded to a whole number but not bounded.
  g.split = round_half_away(get(GlobalKey::split));
  g.balance = std::clamp(get(GlobalKey::balance), -1.0, 1.0);
  g.part_detune = std::clamp(get(GlobalKey::part_detune), 0.0, 50.0);
  g.master = clamp01(get(GlobalKey::master));
  MasterFxSettings& fx = g.fx;
  fx.g_f_type = index_of(get(GlobalKey::g_f_type), 2);
  fx.g_f_cutoff = std::clamp(get(GlobalKey::g_f_cutoff), 60.0, 18000.0);
  fx.g_f_res = clamp01(get(GlobalKey::g_f_res));
  fx.g_f_spread = clamp01(get(GlobalKey::g_f_spread));
  fx.g_fenv_a = time_of(get(GlobalKey::g_fenv_a));
  fx.g_fenv_d = time_of(get(GlobalKey::g_fenv_d));
  fx.g_fenv_s = clamp01(get(GlobalKey::g_fenv_s));
  fx.g_fenv_r = time_of(get(GlobalKey::g_fenv_r));
  fx.g_fenv_amt = std::clamp(get(GlobalKey::g_fenv_amt), -4.0, 4.0);
  fx.g_lfo_rate = std::clamp(get(GlobalKey::g_lfo_rate), 0.05, 30.0);
  fx.g_lfo_wave = index_of(get(GlobalKey::g_lfo_wave), 4);
  fx.g_lfo_amt = std::clamp(get(GlobalKey::g_lfo_amt), 0.0, 2.0);
  fx.fx_dist_drive = std::clamp(get(GlobalKey::fx_dist_drive), 0.0, 10.0);
  fx.fx_dist_tone = std::clamp(get(GlobalKey::fx_dist_tone), 0.0, 10.0);
  fx.fx_dist_mix = clamp01(get(GlobalKey::fx_dist_mix));
  fx.fx_spring_mix = clamp01(get(GlobalKey::fx_spring_mix));
  fx.fx_spring_drive = std::clamp(get(GlobalKey::fx_spring_drive), -6.0, 24.0);
  fx.fx_spring_pressure = clamp01(get(GlobalKey::fx_spring_pressure));
  fx.fx_delay_mix = clamp01(get(GlobalKey::fx_delay_mix));
  fx.fx_delay_time = std::clamp(get(GlobalKey::fx_delay_time), 0.0, 10.0);
  fx.fx_delay_feedback = std::clamp(get(GlobalKey::fx_delay_feedback), 0.0, 10.0);
  return snap;
}

// Reads amp_mode, amp_vel, aenv_curve and tun_a4 again although the part settings also use them;
// the two records do not depend on each other.
VoiceAllocSettings read_voice_alloc_settings(const Vesk58Panel& panel, PanelValues values) noexcept {
  auto get = [&](GlobalKey k) { return panel.global(k, values); };
  VoiceAllocSettings s;
  const double glide = get(GlobalKey::vox_glide);
  // A glide of 1 ms or less becomes exactly 0, and so does NaN, so a test against 0 is enough to
  // tell whether there is any glide.
  s.glide_time = glide > 0.001 ? static_cast<float>(glide) : 0.0f;
  s.vox_mode = index_of(get(GlobalKey::vox_mode), 2);
  // The clamp comes before the conversion so that a negative value cannot turn into a huge
  // unsigned count: -3 gives 1 and 40 gives 32.
  s.vox_count = static_cast<std::uint32_t>(std::clamp(round_half_away(get(GlobalKey::vox_count)), 1.0, 32.0));
  s.vox_steal = index_of(get(GlobalKey::vox_steal), 3);
  s.vox_prio = index_of(get(GlobalKey::vox_prio), 2);
  const double curve = std::max(round_half_away(get(GlobalKey::vox_gcurve)), 0.0);
  // Only 0 and 2 are matched, so any other rounded value, such as 3, falls back to 1. Negative
  // values were raised to 0 above.
  s.glide_curve = curve == 0.0 ? 0 : curve == 2.0 ? 2 : 1;
  s.glide_legato_only = round_half_away(get(GlobalKey::vox_gmode)) == 1.0;
  s.tun_a4 = get(GlobalKey::tun_a4);
  s.key_scale = index_of(get(GlobalKey::key_scale), 16);
  // The same control is read again with a cap of 17, since key_scale stops at 16 and cannot tell
  // the two top values apart: 16 gives 16 and false, 17 gives 16 and true.
  s.custom_scale = index_of(get(GlobalKey::key_scale), 17) == 17;
  s.key_snap = flag_of(get(GlobalKey::key_snap));
  s.qc_tone = get(GlobalKey::qc_tone);
  s.qc_length = get(GlobalKey::qc_length);
  s.qc_motion = get(GlobalKey::qc_motion);
  s.qc_space = get(GlobalKey::qc_space);
  for (int p = 0; p < 2; ++p) {
    s.amp_mode[p] = flag_of(panel.part(p, PartKey::amp_mode, values));
    // Velocity and curve are kept as raw doubles here, while read_part_settings clamps the first
    // and reduces the second to a flag.
    s.amp_vel[p] = panel.part(p, PartKey::amp_vel, values);
    s.aenv_curve[p] = panel.part(p, PartKey::aenv_curve, values);
  }
  s.key_root = get(GlobalKey::key_root);
  return s;
}

// Each control has a neutral value (tone 0, length 1, space 1) that skips its block and leaves the
// snapshot's numbers exactly as read. The changes multiply what is already there, so a second call
// on the same snapshot would compound them. qc_motion has no effect here.
void apply_quick_controls_to_settings(ControlsSnapshot& snapshot, const VoiceAllocSettings& settings) noexcept {
  const float tone = static_cast<float>(settings.qc_tone);
  if (tone != 0.0f) {
    // Two octaves per unit of tone: 1 multiplies by 4, -1 divides by 4. A cutoff of 2400 Hz at
    // tone 1 becomes 9600 Hz, and one of 6000 Hz would reach 24000 and is held at 20000.
    const double factor = std::exp2(2.0 * static_cast<double>(tone));
    for (PartSettings& p : snapshot.parts) p.f_cutoff = std::clamp(p.f_cutoff * factor, 20.0, 20000.0);
    // The master cutoff follows the same law, to 20 kHz, although its own control stops at 18 kHz.
    snapshot.global.fx.g_f_cutoff = std::clamp(snapshot.global.fx.g_f_cutoff * factor, 20.0, 20000.0);
  }
  const float length = static_cast<float>(settings.qc_length);
  if (length != 1.0f) {
    // Only the amplifier envelope's times are scaled; its sustain is a level, and the filter
    // envelope keeps its own times. With length 4, a decay of 0.4 s becomes 1.6 s and one of 8 s
    // stops at 20 s.
    const double l = std::clamp(static_cast<double>(length), 0.25, 4.0);
    for (PartSettings& p : snapshot.parts) {
      p.aenv_a = std::min(p.aenv_a * l, 20.0);
      p.aenv_d = std::min(p.aenv_d * l, 20.0);
      p.aenv_r = std::min(p.aenv_r * l, 20.0);
    }
  }
  const float space = static_cast<float>(settings.qc_space);
  if (space != 1.0f) {
    // Both the part sends and the master mixes are scaled, so 0 takes spring and delay down to
    // nothing at both ends, and 2 turns a send of 0.7 into 1.0 rather than 1.4. The distortion
    // send and mix are left alone.
    const double sp = std::clamp(static_cast<double>(space), 0.0, 2.0);
    for (PartSettings& p : snapshot.parts) {
      p.send_spring = std::min(p.send_spring * sp, 1.0);
      p.send_delay = std::min(p.send_delay * sp, 1.0);
    }
    snapshot.global.fx.fx_spring_mix = std::min(snapshot.global.fx.fx_spring_mix * sp, 1.0);
    snapshot.global.fx.fx_delay_mix = std::min(snapshot.global.fx.fx_delay_mix * sp, 1.0);
  }
}

}  // namespace vesk::engine::vesk58
