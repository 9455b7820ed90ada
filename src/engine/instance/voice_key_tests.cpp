#include "engine/instance/voice_key_tests.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_set>

#include "engine/controls/vesk58_controls.h"

namespace vesk::engine {
namespace {

using Keys = std::span<const std::string_view>;
using KeyList = std::initializer_list<std::string_view>;

bool one_of(std::string_view key, KeyList keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// "a decimal number from lo to hi" (an optional leading "+").
bool decimal_in(std::string_view text, int lo, int hi) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= lo && v <= hi;
}

// "{part}_{suffix}" with a part of `parts` and a suffix of `suffixes`.
bool part_suffix(std::string_view key, Keys parts, KeyList suffixes) {
  for (std::string_view p : parts)
    if (key.size() > p.size() && key.starts_with(p) && key[p.size()] == '_' && one_of(key.substr(p.size() + 1), suffixes))
      return true;
  return false;
}

// "{part}_step_{1..16}".
bool part_step(std::string_view key, Keys parts) {
  for (std::string_view p : parts)
    if (key.starts_with(p) && key.substr(p.size()).starts_with("_step_") && decimal_in(key.substr(p.size() + 6), 1, 16))
      return true;
  return false;
}

bool prefixed_decimal(std::string_view key, std::string_view prefix, int lo, int hi) {
  return key.starts_with(prefix) && decimal_in(key.substr(prefix.size()), lo, hi);
}

constexpr std::string_view kGaskelParts[] = {"kick", "snare", "clap", "tom1", "tom2", "tom3", "rim", "hat", "hatop",
                               "crash", "ride", "perc", "bell", "kick2", "snar2", "clap2", "tom4", "tom5",
                               "tom6", "shake", "zap", "vox", "thud", "amb", "cow", "glass"};
constexpr std::string_view kMerrantParts[] = {"bass", "snare", "tom1", "tom2", "tom3", "clap", "hat", "ride", "crash",
                                "cowbell", "conga", "clave"};
constexpr std::string_view kOstrelParts[] = {"bd", "sd", "lt", "mt", "cp", "ch", "oh", "lc", "hc", "rs", "cb", "cl", "ep", "lb", "mb", "ma"};
constexpr std::string_view kTobrinParts[] = {"bd", "sd", "lt", "ht", "cl", "ch", "oh", "lc", "hc", "rs", "ri", "cr", "rv", "cb", "tb", "hp"};
constexpr std::string_view kTolvikParts[] = {"kick", "snare", "tom", "rim", "clap", "chat", "ohat", "bell", "ride", "crash",
                               "shaker", "tom_mid", "tom_hi", "conga", "cabasa"};

constexpr std::string_view kHestelSounds[] = {"v01", "v02", "v03", "v04", "v05", "v06", "v07", "v08", "v09", "v10", "v11", "v12"};
constexpr std::string_view kKestroOscs[] = {"osc_a", "osc_b", "osc_c", "osc_d"};

}  // namespace

bool belvo_keys(std::string_view key) {
  return prefixed_decimal(key, "gate_step_", 1, 16) || prefixed_decimal(key, "gate_level_", 1, 16);
}

bool cadrel_keys(std::string_view key) {
  return one_of(key, {"run", "root", "tempo", "swing", "sound", "tuning", "volume", "rhythm", "mix_acc", "mix_drum",
                      "mix_bass", "mix_chord", "part_acc", "part_drum", "part_bass", "part_chord", "steps_per_measure"}) ||
         (key.size() >= 4 && key.starts_with("arr_"));
}

bool durvel_keys(std::string_view key) {
  return one_of(key, {"hold", "bend", "arp_on", "tuning", "volume", "key_mode", "glide_on", "arp_mode", "arp_rate",
                      "arp_latch", "arp_tempo", "arp_range", "glide_time", "split_point", "assign_prio", "voice_assign",
                      "glide_legato", "bend_pitch_depth", "bend_filter_depth"});
}

bool engine_default_keys(std::string_view key) {
  if (one_of(key, {"tempo", "steps_per_measure", "tuning", "reference_pitch", "width", "cutoff", "resonance", "env_mod",
                   "attack", "decay", "volume", "osc1_sine", "osc1_saw", "osc1_pulse", "osc1_sym", "osc1_range",
                   "osc2_sine", "osc2_saw", "osc2_pulse", "osc2_sym", "osc2_range", "osc2_shape", "osc2_freq",
                   "osc3_level", "osc3_rate", "osc3_range", "osc3_shape", "noise_amount", "noise_colour", "ring_level",
                   "vcf_level", "env_on", "env_off", "env_trig", "out_filter", "out_centre", "rev_level", "rev_mix",
                   "stick_x", "stick_y", "stick_range1", "stick_range2", "osc1_freq", "in_level1", "in_level2",
                   "ext_patch", "rear_view"}))
    return true;
  return key.size() == 6 && key.starts_with("pm") &&
         std::all_of(key.begin() + 2, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gaskel_keys(std::string_view key) {
  return one_of(key, {"scan", "tempo", "program", "out_level", "voice_tune", "voice_start", "voice_level", "voice_decay"}) ||
         part_suffix(key, kGaskelParts, {"start", "level", "tune", "decay"});
}

bool hestel_keys(std::string_view key) {
  return one_of(key, {"voice", "out_level"}) ||
         part_suffix(key, kHestelSounds,
                     {"start", "pitch", "level", "decay"});
}

bool kestro_keys(std::string_view key) {
  return part_suffix(key, kKestroOscs, {"coarse", "level", "wave", "fine"}) ||
         prefixed_decimal(key, "venv_x", 1, 5) || prefixed_decimal(key, "venv_y", 1, 5) ||
         one_of(key, {"feg_a", "feg_d", "feg_s", "feg_r", "aeg_a", "aeg_d", "aeg_s", "aeg_r"});
}

bool lindqar_keys(std::string_view key) {
  if (key.size() < 4 || key[0] != 't' || key[1] < '1' || key[1] > '8' || key[2] != '.') return false;
  return one_of(key.substr(3), {"wave1", "wave2", "osc_mode", "mix2", "detune2", "level", "pan", "low", "high", "fx",
                                "tone", "bright", "res", "env_amount", "attack", "decay", "sustain", "release", "mute",
                                "solo"});
}

bool merrant_keys(std::string_view key) {
  return one_of(key, {"voice", "tempo", "out_mix", "program", "kit_snap", "kit_tune", "kit_hold", "pad_strike",
                      "voice_level", "voice_pitch", "voice_decay", "voice_noise", "pattern_hold", "pattern_fill"}) ||
         part_suffix(key, kMerrantParts, {"level", "pitch", "decay", "noise"}) || part_step(key, kMerrantParts);
}

bool nalvi_keys(std::string_view key) {
  if (!key.starts_with("deg") || key.size() < 6 || key[3] < '1' || key[3] > '3' || key[4] != '_') return false;
  return one_of(key.substr(5), {"attack", "decay", "break", "slope", "sustain", "release"});
}

bool ostrel_keys(std::string_view key) {
  return one_of(key, {"tempo", "volume", "bass_swap", "voice_tune", "voice_level", "voice_decay"}) ||
         part_suffix(key, kOstrelParts, {"level", "tune", "decay", "snap"});
}

bool parsek_keys(std::string_view key) { return one_of(key, {"resonance", "env_mod", "cutoff", "volume"}); }

bool pellik_keys(std::string_view key) {
  return one_of(key, {"osc_tune", "osc_width", "out_level", "noise_mix", "noise_colour", "low_pitch", "low_decay",
                      "mid_pitch", "mid_decay", "high_pitch", "high_decay"});
}

bool pelloran_keys(std::string_view key) {
  if (one_of(key, {"algorithm", "feedback", "volume", "master_tune", "transpose", "mono", "glide_time", "bend",
                   "bend_range", "mod", "lfo_wave", "lfo_speed", "lfo_delay", "lfo_pmd", "lfo_amd", "lfo_sync", "pms",
                   "osc_sync", "peg_r1", "peg_r2", "peg_r3", "peg_r4", "peg_l1", "peg_l2", "peg_l3", "peg_l4",
                   "modw_range", "modw_pitch", "modw_amp", "modw_bias"}))
    return true;
  if (key.size() < 5 || !key.starts_with("op") || key[2] < '1' || key[2] > '6' || key[3] != '_') return false;
  return one_of(key.substr(4), {"on", "vel", "ams", "ratio", "level", "eg_r1", "eg_r2", "eg_r3", "eg_r4", "eg_l1",
                                "eg_l2", "eg_l3", "eg_l4", "detune", "ks_rate", "ks_break", "ks_depth", "ks_curve"});
}

bool tassik_keys(std::string_view key) {
  return one_of(key, {"mod", "bend", "hold", "volume", "tuning", "unison", "arp_on", "split_on", "layer_on", "arp_mode",
                      "layer_mix", "arp_latch", "arp_range", "arp_speed", "glide_time", "bend_range", "attenuator",
                      "split_point", "effect_mode", "effect_intensity"});
}

bool tobrin_keys(std::string_view key) {
  return one_of(key, {"tempo", "wired", "shuffle", "volume"}) ||
         part_suffix(key, kTobrinParts, {"level", "tune", "attack", "tune2", "decay"}) || part_step(key, kTobrinParts);
}

bool tolvik_keys(std::string_view key) {
  return one_of(key, {"mix", "tune", "tempo", "filter", "pattern", "threshold", "voice_level", "voice_pitch",
                      "voice_decay"}) ||
         part_suffix(key, kTolvikParts, {"level", "pitch", "decay"});
}

bool varnik_keys(std::string_view key) {
  return one_of(key, {"partial_sel", "edit_page", "edit_which", "tilt", "odd_even", "velocity_sens", "pressure_sens",
                      "pressure_in", "detune", "out_volume", "out_pan", "seq_tempo", "seq_click", "seq_play",
                      "seq_rec", "seq_dub", "seq_loop", "seq_track", "seq_return", "seq_undo", "seq_merge", "voices",
                      "attack", "decay", "sustain", "release"}) ||
         prefixed_decimal(key, "phase_", 1, 24) || prefixed_decimal(key, "partial_", 1, 24);
}

bool vintor_keys(std::string_view key) {
  return one_of(key, {"tempo", "accent", "pattern", "out_tone", "out_decay", "out_volume", "voice_bass", "voice_snare",
                      "voice_rim", "voice_clap"});
}

bool welmo_keys(std::string_view key) {
  if (one_of(key, {"kick_level", "kick_decay", "snare_level", "snare_decay", "tom_level", "tom_decay", "clap_level",
                   "clap_decay", "hat_level", "hat_decay"}))
    return true;
  for (std::string_view p : {"bass", "snare", "tom", "clap", "hat", "ride"}) {
    const std::string base = "synth_" + std::string(p);
    if (key == base + "_tone" || key == base + "_decay") return true;
  }
  return false;
}

bool yavrik_keys(std::string_view key) {
  return one_of(key, {"mod", "hold", "bend", "porta", "unison", "tuning", "volume", "key_mode", "glide_time",
                      "bend_range", "split_point"});
}

bool in_hollin_list(std::string_view key) {
  return one_of(key, {"tempo", "steps_per_measure", "tuning", "volume", "bend", "bend_pitch_depth", "osc1_freq",
                      "osc1_fine", "osc1_saw", "osc1_pulse", "osc1_tri", "osc1_pw", "osc1_shape", "osc1_key",
                      "osc2_freq", "osc2_fine", "osc2_saw", "osc2_pulse", "osc2_tri", "osc2_pw", "osc2_shape",
                      "osc2_sync", "mix_osc1", "mix_osc2", "mix_sub", "noise_level", "mix_drive", "mix_ring", "slop",
                      "hpf_cut", "hpf_res", "hpf_env", "hpf_key", "cutoff", "resonance", "env_mod", "filter_key_track",
                      "pole4", "vcf_audio", "pmod_fenv", "pmod_osc2", "attack", "decay", "sustain", "release",
                      "envelope2_attack", "envelope2_decay", "envelope2_sustain", "envelope2_release", "amp_velocity",
                      "fenv_velocity", "lfo_rate", "lfo_amount", "lfo_depth", "lfo_shape", "unison", "fx_on",
                      "fx_chorus", "fx_flange", "fx_phase", "fx_p1", "fx_p2", "fx_delay", "fx_reverb", "fx_mix"});
}

bool in_morvah_list(std::string_view key) {
  if (one_of(key, {"tuning", "volume", "mix_bal", "layer_mode", "voice_mode", "vib_spd", "vib_depth", "vib_dly",
                   "trem_spd", "trem_depth", "ring_frq", "ring_lvl", "ring_env", "sub_lvl", "sub_oct", "touch_on",
                   "touch_pit", "touch_brl", "touch_lvl", "touch_amt", "ribbon", "stick_cut", "bend_on", "octave", "bend",
                   "bend_pitch_depth", "bend_filter_depth", "hold", "voices"}))
    return true;
  if (!key.starts_with("l1_") && !key.starts_with("l2_")) return false;
  return one_of(key.substr(3), {"pw", "pwm_depth", "det", "brill", "hpf_cut", "hpf_res", "lpf_cut", "lpf_res", "vcf_il",
                                "vcf_al", "vcf_atk", "vcf_dec", "vcf_rel", "amp_il", "amp_al", "amp_atk", "amp_dec",
                                "amp_rel", "level", "saw", "sqr", "pwm", "sub", "vib", "trm", "rng", "bnd"});
}

bool in_dravin_list(std::string_view key) {
  return one_of(key, {"osc1_octave", "osc2_octave", "osc3_octave", "osc1_wave", "osc2_wave", "osc3_wave", "osc1_tune",
                      "osc2_tune", "osc3_tune", "osc1_key", "osc2_key", "osc3_key", "osc2_sync", "osc3_sync", "mix_osc1",
                      "mix_osc2", "mix_osc3", "mix_osc1_on", "mix_osc2_on", "mix_osc3_on", "noise_level", "mix_noise_on",
                      "cutoff", "resonance", "env_mod", "filter_key_track", "filter_space", "filter_lp_on",
                      "filter_hp_on", "filter_link", "envelope2_attack", "envelope2_decay", "envelope2_sustain",
                      "envelope2_release", "attack", "decay", "sustain", "release", "lfo_rate", "lfo_depth", "lfo_wave",
                      "mod_amount", "mod_wheel", "bus_lfo_pitch", "bus_lfo_filter", "bus_lfo_wave", "bus_wheel_pitch",
                      "bus_wheel_filter", "bus_wheel_wave", "bus_pad_pitch", "bus_pad_filter", "bus_pad_wave", "pad_x",
                      "pad_y", "pad_x_amount", "pad_y_amount", "pad_hold", "glide", "porta", "legato", "tuning", "bend",
                      "bend_pitch_depth", "tuning_tone", "volume", "mix_ext", "mix_ext_on", "ext_patch", "rear_view"});
}

bool in_fyrnel_list(std::string_view key) {
  return one_of(key, {"wave_pos", "table", "wave_env", "wave_lfo", "detune", "spread", "mix_dco1", "mix_dco2",
                      "mix_dco3", "noise_level", "glide", "tuning", "cutoff", "resonance", "filter_env", "filter_key",
                      "filter_drive", "filter_slope", "envelope2_attack", "envelope2_decay", "envelope2_sustain",
                      "envelope2_release", "attack", "decay", "sustain", "release", "wenv_attack", "wenv_decay",
                      "wenv_sustain", "wenv_release", "lfo_rate", "lfo_depth", "lfo_delay", "lfo_wave", "lfo_key",
                      "volume", "pan"});
}

bool in_ulvet_list(std::string_view key) {
  return one_of(key, {"voice_mode", "legato", "hold", "wave", "table", "detune", "tune", "osc_level", "sub_level",
                      "noise_level", "wave_env", "wave_lfo", "cutoff", "resonance", "filter_env", "key_follow",
                      "vel_cutoff", "drive", "slope", "env_invert", "res_env", "amp_a", "amp_d", "amp_s", "amp_r",
                      "filt_a", "filt_d", "filt_s", "filt_r", "wave_a", "wave_d", "wave_s", "wave_r", "lfo_rate",
                      "lfo_depth", "lfo_delay", "lfo_shape", "bend", "bend_range", "mod_wheel", "volume",
                      "reference_pitch"});
}

bool in_gorrin_list(std::string_view key) {
  return one_of(key, {"saw_level", "pulse_level", "sub_level", "noise_level", "sub_mode", "pulse_width", "pw_source",
                      "vco_range", "transpose", "tuning", "reference_pitch", "lfo_rate", "lfo_wave", "lfo_pitch",
                      "lfo_cutoff", "hpf_cut", "vcf_cut", "resonance", "env_mod", "filter_key", "attack", "decay",
                      "sustain", "release", "env_trigger", "vca_mode", "volume", "glide", "glide_mode", "bend",
                      "bend_pitch_depth", "hold", "arp_mode", "seq_load", "seq_rest", "seq_tie", "seq_run", "seq_steps"});
}

bool in_fennok_list(std::string_view key) {
  return one_of(key, {"volume", "pan", "tuning", "transpose", "bend", "bend_range", "glide", "key_mode", "twin_mode",
                      "twin_detune", "twin_spread", "hold", "voices", "punch", "osc1_shape", "osc1_wave", "osc1_pw",
                      "osc1_semitone", "osc1_keyfollow", "osc2_shape", "osc2_wave", "osc2_pw", "osc2_semitone",
                      "osc2_detune", "osc2_fm", "osc2_sync", "osc2_env", "osc2_fm_env", "osc2_keyfollow",
                      "osc_sub_shape", "osc_sub_level", "noise_level", "osc_balance", "osc_volume", "filter_cutoff",
                      "filter_res_1", "filter_env_1", "filter_key_1", "filter_mode_1", "filter_cutoff_2",
                      "filter_res_2", "filter_env_2", "filter_key_2", "filter_mode_2", "filter_balance",
                      "filter_routing", "filter_saturation", "env1_attack", "env1_decay", "env1_sustain", "env1_time",
                      "env1_release", "env2_attack", "env2_decay", "env2_sustain", "env2_time", "env2_release",
                      "lfo1_rate", "lfo1_shape", "lfo1_pitch1", "lfo1_pitch2", "lfo1_pw", "lfo1_reso", "lfo2_rate",
                      "lfo2_shape", "lfo2_shape_amt", "lfo2_fm", "lfo2_cutoff1", "lfo2_cutoff2", "lfo2_pan",
                      "lfo3_rate", "lfo3_shape", "mod1_amt", "mod2_amt", "mod3_amt", "mod4_amt", "mod5_amt",
                      "lfo3_amount", "lfo3_dest", "chorus_mix", "chorus_rate", "chorus_depth", "chorus_feedback",
                      "delay_send", "delay_time", "delay_feedback", "delay_rate", "delay_depth", "arp_mode",
                      "arp_octaves", "arp_clock", "clock_tempo", "osc1_fm"});
}

bool in_zelto_list(std::string_view key) {
  return one_of(key, {"tuning", "glide", "porta", "mod_mix", "osc_mod_on", "filter_mod_on", "osc3_key", "osc1_octave",
                      "osc2_octave", "osc3_octave", "osc1_wave", "osc2_wave", "osc3_wave", "osc2_tune", "osc3_tune",
                      "mix_osc1", "mix_osc2", "mix_osc3", "mix_osc1_on", "mix_osc2_on", "mix_osc3_on", "noise_level",
                      "mix_noise_on", "cutoff", "resonance", "env_mod", "filter_kbd_1", "filter_kbd_2",
                      "envelope2_attack", "envelope2_decay", "envelope2_sustain", "attack", "decay", "sustain",
                      "volume", "main_on", "bend", "bend_pitch_depth", "mod_wheel", "a440_on", "phones", "mix_ext",
                      "mix_ext_on", "ext_patch", "rear_view"});
}

bool in_ovrisk_list(std::string_view key) {
  return one_of(key, {"fx", "env", "mod", "rec", "mic", "mode", "hold", "loop", "undo", "line", "tempo", "shape",
                      "shift", "clear", "tuning", "volume", "filter", "oct_up", "oct_down", "ext_patch", "rear_view",
                      "tape_speed", "steps_per_measure"});
}

bool in_vesk58_list(std::string_view key) {
  static const std::unordered_set<std::string_view> keys = [] {
    std::unordered_set<std::string_view> s;
    for (const Vesk58Row& r : vesk58_control_rows()) s.insert(r.row.key);
    return s;
  }();
  return keys.contains(key);
}

}  // namespace vesk::engine
