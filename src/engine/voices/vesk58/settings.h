#pragma once
// The Vesk58 panel read once per block into clamped plain records: both parts, the global controls
// with the master effects, and the voice-allocation, key and quick-control settings.

#include <cstdint>

#include "engine/voices/vesk58/panel.h"

namespace vesk::engine::vesk58 {

/// One part's controls after their treatment (indices rounded and clamped, times at least 1 ms).
struct PartSettings {
  double fenv_a = 0.01, fenv_d = 0.4, fenv_s = 0.3, fenv_r = 0.3;
  double aenv_a = 0.01, aenv_d = 0.4, aenv_s = 0.6, aenv_r = 0.3;
  std::uint32_t osc1_wave = 6;  ///< 0 SAW, 1 PULSE, 2 SQUARE, 3 TRIANGLE, 4 SINE, 5 NOISE, 6 SUPERSAW
  double osc1_coarse = 0, osc1_fine = 0, osc1_pw = 0.5, osc1_ss_detune = 0.4, osc1_ss_spread = 0.7;
  std::uint32_t osc2_wave = 0;  ///< 0 SAW, 1 SQUARE, 2 TRIANGLE, 3 SINE, 4 NOISE
  double osc2_coarse = 0, osc2_fine = 6;
  std::uint32_t osc2_link = 0;  ///< 0 OFF, 1 SYNC, 2 RING, 3 FM
  double osc2_depth = 0.3;
  double mix_osc1 = 0.8, mix_osc2 = 0.5, mix_noise = 0;
  std::uint32_t f_type = 0;  ///< 0 LP, 1 BP, 2 HP, 3.. the Helvix filter types
  double f_cutoff = 2400, f_res = 0.2, f_env = 0.4, f_key = 0.5;
  double f_l_cut = 0, f_r_cut = 0, f_l_res = 0, f_r_res = 0;
  double lfo_rate = 5;
  std::uint32_t lfo_wave = 0;  ///< 0 SINE, 1 TRIANGLE, 2 SAW, 3 SQUARE, 4 S&H
  double lfo_pitch = 0, lfo_filter = 0, lfo_amp = 0;
  double level = 0.8, pan = 0;
  double send_dist = 0, send_spring = 0, send_delay = 0;
  double amp_vel = 0.6;
  double tuning_offset = 0;  ///< semitones from the concert pitch, the same for both parts
  bool f_slope = true, mute = false, solo = false;
  bool amp_mode = false;    ///< Gate when set
  bool aenv_curve = false;  ///< the amplifier follows the Helvix amp envelope
};

/// The master filter and the three send effects.
struct MasterFxSettings {
  double g_fenv_a = 0.01, g_fenv_d = 0.5, g_fenv_s = 0.5, g_fenv_r = 0.5;
  std::uint32_t g_f_type = 0;  ///< 0 LP, 1 BP, 2 HP
  double g_f_cutoff = 18000, g_f_res = 0, g_f_spread = 0, g_fenv_amt = 0;
  double g_lfo_rate = 2;
  std::uint32_t g_lfo_wave = 0;
  double g_lfo_amt = 0;
  double fx_dist_drive = 5, fx_dist_tone = 5, fx_dist_mix = 0.5;
  double fx_spring_mix = 0.5, fx_spring_drive = 6, fx_spring_pressure = 0;
  double fx_delay_mix = 0.5, fx_delay_time = 5, fx_delay_feedback = 3;

  friend bool operator==(const MasterFxSettings&, const MasterFxSettings&) = default;
};

/// Keyboard mode, split, balance, detune, master level and the master effects.
struct GlobalSettings {
  std::uint32_t mode = 1;  ///< 0 SINGLE, 1 DUAL, 2 SPLIT
  double split = 60, balance = 0, part_detune = 8, master = 0.8;
  MasterFxSettings fx;
};

/// Both parts and the global controls, read once per block.
struct ControlsSnapshot {
  PartSettings parts[2];
  GlobalSettings global;
};

/// How notes take voices, the tuning and key, and the quick controls.
struct VoiceAllocSettings {
  double amp_vel[2] = {0.6, 0.6};
  double aenv_curve[2] = {0, 0};
  std::uint32_t vox_mode = 0;   ///< 0 Poly, 1 Mono, 2 Legato
  std::uint32_t vox_count = 16; ///< 1..32 (at most 16 voices sound)
  std::uint32_t vox_steal = 0;  ///< 0 Oldest, 1 Quietest, 2 Lowest, 3 Highest
  std::uint32_t vox_prio = 0;   ///< 0 Last, 1 Lowest, 2 Highest
  double tun_a4 = 440;
  double qc_tone = 0, qc_length = 1, qc_motion = 0, qc_space = 1;
  double key_root = 0;
  float glide_time = 0;         ///< seconds; 0 when at most 1 ms
  std::uint8_t glide_curve = 1; ///< 0 Linear, 1 Exponential, 2 Glissando
  bool glide_legato_only = false;
  std::uint32_t key_scale = 0;  ///< scale index 0..16 (17, Custom, reads 16 here)
  bool custom_scale = false;    ///< key_scale reads 17 (Custom): the loaded Sound's scale applies
  std::uint16_t custom_mask = 0;  ///< the loaded Sound's scale (bit n: note n), set by the voice
  bool amp_mode[2] = {false, false};
  bool key_snap = false;
};

/// RT: one part's settings (part 0 a, 1 b).
PartSettings read_part_settings(const Vesk58Panel& panel, PanelValues values, int part) noexcept;
/// RT: parts a and b, then the global keys.
ControlsSnapshot read_controls_snapshot(const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: the voice-allocation, key and quick-control settings.
VoiceAllocSettings read_voice_alloc_settings(const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: the quick controls' effect on the part and master settings (tone, length, space).
void apply_quick_controls_to_settings(ControlsSnapshot& snapshot, const VoiceAllocSettings& settings) noexcept;

}  // namespace vesk::engine::vesk58
