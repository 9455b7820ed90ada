#pragma once
// The Vesk58 panel as the voice reads it: every key the voice needs is resolved to a control index
// once per engine; a block then reads values by index from a dense value array, with the same rules
// as control_value (unknown key 0, default when unset or switched off, else clamped to the range).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine::vesk58 {

/// Dense control values in control-table order; NaN (or any non-finite value) means "not set".
using PanelValues = std::span<const double>;

/// Keys read once per part, formed as the part prefix, "_" and the name.
enum class PartKey : std::uint8_t {
  osc1_wave, osc1_coarse, osc1_fine, osc1_pw, osc1_ss_detune, osc1_ss_spread,
  osc2_wave, osc2_coarse, osc2_fine, osc2_link, osc2_depth,
  mix_osc1, mix_osc2, mix_noise,
  f_type, f_slope, f_cutoff, f_res, f_env, f_key, f_l_cut, f_r_cut, f_l_res, f_r_res,
  fenv_a, fenv_d, fenv_s, fenv_r, aenv_a, aenv_d, aenv_s, aenv_r,
  lfo_rate, lfo_wave, lfo_pitch, lfo_filter, lfo_amp,
  level, pan, mute, solo, send_dist, send_spring, send_delay, amp_vel, amp_mode, aenv_curve,
  // The Helvix side's switches (whether a part leaves its own oscillators) and the part's rack use.
  s1_engine, s1_lvl, s2_engine, s2_lvl, s3_engine, s3_lvl, sub_on, noi_on, f2_on, drv_amt, hp_cut, fb_amt,
  f1_drive, f1_var, f1_fm, lay_send, pat_on,
  count
};

/// Unprefixed keys.
enum class GlobalKey : std::uint8_t {
  mode, split, balance, part_detune, master,
  g_f_type, g_f_cutoff, g_f_res, g_f_spread, g_fenv_a, g_fenv_d, g_fenv_s, g_fenv_r, g_fenv_amt,
  g_lfo_rate, g_lfo_wave, g_lfo_amt,
  fx_dist_drive, fx_dist_tone, fx_dist_mix, fx_spring_mix, fx_spring_drive, fx_spring_pressure,
  fx_delay_mix, fx_delay_time, fx_delay_feedback,
  vox_glide, vox_mode, vox_count, vox_steal, vox_prio, vox_gcurve, vox_gmode,
  tun_a4, key_root, key_scale, key_snap, qc_tone, qc_length, qc_motion, qc_space, xy_mode,
  fxa_slot1, fxa_slot2, fxa_slot3, fxb_slot1, fxb_slot2, fxb_slot3,
  fxx_slot1, fxx_slot2, fxx_slot3, fxm_slot1, fxm_slot2, fxm_slot3,
  count
};

/// The four fields of each of the 64 modulation routes.
enum class RouteField : std::uint8_t { src, dst, amount, curve, count };
inline constexpr int kRouteCount = 64;

/// Every key the voice reads, resolved against one engine's control table.
class Vesk58Panel {
 public:
  /// CT: an empty panel: every key is unknown and reads 0.
  Vesk58Panel();
  /// CT: resolves every key once; `switched_off` lists the keys whose build feature is off (they
  /// always read their default, whatever is set).
  Vesk58Panel(const ControlTable& table, std::span<const std::string_view> switched_off);

  /// RT: a part key of part 0 (a) or 1 (b).
  double part(int part, PartKey key, PanelValues values) const noexcept {
    return read(static_cast<std::size_t>(part) * kPartCount + static_cast<std::size_t>(key), values);
  }
  /// RT: an unprefixed key.
  double global(GlobalKey key, PanelValues values) const noexcept {
    return read(2 * kPartCount + static_cast<std::size_t>(key), values);
  }
  /// RT: field `field` of route n (1..64).
  double route(int n, RouteField field, PanelValues values) const noexcept {
    return read(2 * kPartCount + kGlobalCount + static_cast<std::size_t>(n - 1) * kRouteFields +
                    static_cast<std::size_t>(field),
                values);
  }

  /// CT: the control index of a key the panel resolved, or -1 (tests and hosts set values by it).
  static std::int32_t index_of(const ControlTable& table, std::string_view key) noexcept;

 private:
  static constexpr std::size_t kPartCount = static_cast<std::size_t>(PartKey::count);
  static constexpr std::size_t kGlobalCount = static_cast<std::size_t>(GlobalKey::count);
  static constexpr std::size_t kRouteFields = static_cast<std::size_t>(RouteField::count);

  struct Slot {
    double min = 0.0, max = 0.0, default_value = 0.0;
    std::int32_t index = -1;   // -1: the key is not in the table (reads 0)
    bool fixed_default = false;  // switched off by the build, or a broken range
  };

  double read(std::size_t slot, PanelValues values) const noexcept;

  std::vector<Slot> slots_;
};

/// CT: each key's control_value (0 for an unknown key, the default when nothing finite is set, else
/// the set value clamped) into `out` under the key, in list order, so a later duplicate wins.
void read_keys_into_map(std::span<const std::string_view> keys, const ControlTable& table,
                        const ControlValueMap& values, ControlValueMap& out);

}  // namespace vesk::engine::vesk58
