/*
 * Answers, with one function per voice model, whether a control key belongs to that model. The
 * answer comes from a literal list searched by one_of, from the model's control table through
 * rows_have_key, or from a set built out of the Vesk58 rows on first use. The literal lists and
 * the set match whole keys byte for byte, so case and suffixes count. No function calls another
 * model's, so a key that several models use, such as "cutoff", has to stand in each literal list
 * that should accept it.
 */
#include "engine/instance/voice_key_tests.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_set>

#include "engine/controls/control_table.h"
#include "engine/controls/fennok_controls.h"
#include "engine/controls/gorrin_controls.h"
#include "engine/controls/ulvet_controls.h"
#include "engine/controls/vesk58_controls.h"

namespace vesk::engine {
namespace {

using KeyList = std::initializer_list<std::string_view>;

// Scans from the front and stops at the first equal key, so order affects only speed and a
// repeated entry changes nothing. An unlisted key, the empty one included, runs to the end and
// gives false. The braces at each call make a temporary array that lives only for that call, so a
// KeyList must not be stored.
bool one_of(std::string_view key, KeyList keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

}  // namespace

// The oscillators are not symmetric here: "osc1_key" is accepted but "osc2_key" is not, and
// "osc2_sync" is accepted but "osc1_sync" is not. A key has to be added for each oscillator
// separately.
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

// Tests in two stages: first the keys that stand alone, then the keys that exist once per layer
// under an "l1_" or "l2_" prefix. "l2_saw" passes the second stage as "saw", while a bare "saw"
// gives false because it is missing from the first list.
bool in_morvah_list(std::string_view key) {
  if (one_of(key, {"tuning", "volume", "mix_bal", "layer_mode", "voice_mode", "vib_spd", "vib_depth", "vib_dly",
                   "trem_spd", "trem_depth", "ring_frq", "ring_lvl", "ring_env", "sub_lvl", "sub_oct", "touch_on",
                   "touch_pit", "touch_brl", "touch_lvl", "touch_amt", "ribbon", "stick_cut", "bend_on", "octave", "bend",
                   "bend_pitch_depth", "bend_filter_depth", "hold", "voices"}))
    return true;
  // Both prefixes are three characters long, which is what makes substr(3) below valid and exact.
  // A prefix of another length would need its own cut.
  if (!key.starts_with("l1_") && !key.starts_with("l2_")) return false;
  // Holds the names without their prefix, so one entry covers both layers. "l1_" alone leaves an
  // empty rest and gives false, and so does "l1_tuning", since "tuning" is listed only as a key
  // that stands alone.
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

// This model has its own names for some filter controls: "filter_env" and "filter_key" match,
// while "env_mod" and "filter_key_track" from other lists do not.
bool in_fyrnel_list(std::string_view key) {
  return one_of(key, {"wave_pos", "table", "wave_env", "wave_lfo", "detune", "spread", "mix_dco1", "mix_dco2",
                      "mix_dco3", "noise_level", "glide", "tuning", "cutoff", "resonance", "filter_env", "filter_key",
                      "filter_drive", "filter_slope", "envelope2_attack", "envelope2_decay", "envelope2_sustain",
                      "envelope2_release", "attack", "decay", "sustain", "release", "wenv_attack", "wenv_decay",
                      "wenv_sustain", "wenv_release", "lfo_rate", "lfo_depth", "lfo_delay", "lfo_wave", "lfo_key",
                      "volume", "pan"});
}

// For this model and the next two the control table is the only source, so their keys are changed
// in the table and not here.
bool in_ulvet_list(std::string_view key) { return rows_have_key(ulvet_rows(), key); }

bool in_gorrin_list(std::string_view key) { return rows_have_key(gorrin_rows(), key); }

bool in_fennok_list(std::string_view key) { return rows_have_key(fennok_rows(), key); }

// There is no "release" and no "envelope2_release" in this list, although the other envelope
// stages are present, so both give false. Likewise "osc2_tune" and "osc3_tune" match but
// "osc1_tune" does not.
bool in_zelto_list(std::string_view key) {
  return one_of(key, {"tuning", "glide", "porta", "mod_mix", "osc_mod_on", "filter_mod_on", "osc3_key", "osc1_octave",
                      "osc2_octave", "osc3_octave", "osc1_wave", "osc2_wave", "osc3_wave", "osc2_tune", "osc3_tune",
                      "mix_osc1", "mix_osc2", "mix_osc3", "mix_osc1_on", "mix_osc2_on", "mix_osc3_on", "noise_level",
                      "mix_noise_on", "cutoff", "resonance", "env_mod", "filter_kbd_1", "filter_kbd_2",
                      "envelope2_attack", "envelope2_decay", "envelope2_sustain", "attack", "decay", "sustain",
                      "volume", "main_on", "bend", "bend_pitch_depth", "mod_wheel", "a440_on", "phones", "mix_ext",
                      "mix_ext_on", "ext_patch", "rear_view"});
}

// Short words such as "fx" match only as the whole key; "fx_on" gives false.
bool in_ovrisk_list(std::string_view key) {
  return one_of(key, {"fx", "env", "mod", "rec", "mic", "mode", "hold", "loop", "undo", "line", "tempo", "shape",
                      "shift", "clear", "tuning", "volume", "filter", "oct_up", "oct_down", "ext_patch", "rear_view",
                      "tape_speed", "steps_per_measure"});
}

bool in_vesk58_list(std::string_view key) {
  // Built once, on the first call, and that initialization is thread-safe by the language rules.
  // Later calls only read the set, so it keeps the rows as they were at that first call.
  static const std::unordered_set<std::string_view> keys = [] {
    std::unordered_set<std::string_view> s;
    // Stores views and not copies, so the key texts of the rows have to stay alive as long as the
    // program may call this. Rows that share a key collapse into one entry.
    for (const Vesk58Row& r : vesk58_control_rows()) s.insert(r.row.key);
    return s;
  }();
  return keys.contains(key);
}

}  // namespace vesk::engine
