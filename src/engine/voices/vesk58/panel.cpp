/*
 * Resolves control names to table positions once, so that reading a panel value later needs no
 * string lookup. The constructor builds the full key list, part A, part B, globals, then
 * modulation routes, and stores for each key its table index, range and default in a slot at the
 * same position. Reads then go by slot number into the caller's value array and fall back to the
 * stored default where the value cannot be used. The order of the name tables therefore fixes the
 * slot numbers.
 */
#include "engine/voices/vesk58/panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace vesk::engine::vesk58 {
namespace {

// Entries stand in PartKey order, since position alone ties a name to its slot: osc1_coarse is
// entry 1, so a_osc1_coarse takes slot 1 and b_osc1_coarse the slot one table length later. A
// surplus name fails to compile, but a shortfall leaves empty names at the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(PartKey::count)> kPartNames = {
    "osc1_wave", "osc1_coarse", "osc1_fine", "osc1_pw", "osc1_ss_detune", "osc1_ss_spread",
    "osc2_wave", "osc2_coarse", "osc2_fine", "osc2_link", "osc2_depth",
    "mix_osc1", "mix_osc2", "mix_noise",
    "f_type", "f_slope", "f_cutoff", "f_res", "f_env", "f_key", "f_l_cut", "f_r_cut", "f_l_res", "f_r_res",
    "fenv_a", "fenv_d", "fenv_s", "fenv_r", "aenv_a", "aenv_d", "aenv_s", "aenv_r",
    "lfo_rate", "lfo_wave", "lfo_pitch", "lfo_filter", "lfo_amp",
    "level", "pan", "mute", "solo", "send_dist", "send_spring", "send_delay", "amp_vel", "amp_mode", "aenv_curve",
    "s1_engine", "s1_lvl", "s2_engine", "s2_lvl", "s3_engine", "s3_lvl", "sub_on", "noi_on", "f2_on", "drv_amt",
    "hp_cut", "fb_amt", "f1_drive", "f1_var", "f1_fm", "lay_send", "pat_on"};

constexpr std::array<std::string_view, static_cast<std::size_t>(GlobalKey::count)> kGlobalNames = {
    "mode", "split", "balance", "part_detune", "master",
    "g_f_type", "g_f_cutoff", "g_f_res", "g_f_spread", "g_fenv_a", "g_fenv_d", "g_fenv_s", "g_fenv_r", "g_fenv_amt",
    "g_lfo_rate", "g_lfo_wave", "g_lfo_amt",
    "fx_dist_drive", "fx_dist_tone", "fx_dist_mix", "fx_spring_mix", "fx_spring_drive", "fx_spring_pressure",
    "fx_delay_mix", "fx_delay_time", "fx_delay_feedback",
    "vox_glide", "vox_mode", "vox_count", "vox_steal", "vox_prio", "vox_gcurve", "vox_gmode",
    "tun_a4", "key_root", "key_scale", "key_snap", "qc_tone", "qc_length", "qc_motion", "qc_space", "xy_mode",
    "fxa_slot1", "fxa_slot2", "fxa_slot3", "fxb_slot1", "fxb_slot2", "fxb_slot3",
    "fxx_slot1", "fxx_slot2", "fxx_slot3", "fxm_slot1", "fxm_slot2", "fxm_slot3"};

constexpr std::array<std::string_view, static_cast<std::size_t>(RouteField::count)> kRouteFormat = {
    "_src", "_dst", "_amount", "_curve"};

}  // namespace

// Makes as many slots as the table constructor reserves keys for.
Vesk58Panel::Vesk58Panel() : slots_(2 * kPartCount + kGlobalCount + kRouteCount * kRouteFields) {}

// The pointer difference is a valid index only because find returns an element of the array behind
// controls(); -1 marks an unknown key.
std::int32_t Vesk58Panel::index_of(const ControlTable& table, std::string_view key) noexcept {
  const ControlSpec* spec = table.find(key);
  return spec == nullptr ? -1 : static_cast<std::int32_t>(spec - table.controls().data());
}

Vesk58Panel::Vesk58Panel(const ControlTable& table, std::span<const std::string_view> switched_off) {
  std::vector<std::string> keys;
  keys.reserve(2 * kPartCount + kGlobalCount + kRouteCount * kRouteFields);
  for (const char* prefix : {"a_", "b_"})
    for (std::string_view name : kPartNames) keys.push_back(prefix + std::string(name));
  for (std::string_view name : kGlobalNames) keys.emplace_back(name);
  for (int n = 1; n <= kRouteCount; ++n)
    for (std::string_view field : kRouteFormat)
      // The route amounts live with the modulation amounts ("mod_N_amount"), the rest under "route_N".
      keys.push_back((field == "_amount" ? "mod_" : "route_") + std::to_string(n) + std::string(field));

  slots_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Slot& slot = slots_[i];
    slot.index = index_of(table, keys[i]);
    if (slot.index < 0) continue;
    const ControlSpec& spec = table.controls()[static_cast<std::size_t>(slot.index)];
    slot.min = spec.min;
    slot.max = spec.max;
    slot.default_value = spec.default_value;
    // The negated comparison also catches NaN bounds; such a range, like a reversed one, must
    // never reach std::clamp in read.
    slot.fixed_default = !(spec.min <= spec.max) ||
                         std::find(switched_off.begin(), switched_off.end(), keys[i]) != switched_off.end();
  }
}

double Vesk58Panel::read(std::size_t slot_index, PanelValues values) const noexcept {
  const Slot& slot = slots_[slot_index];
  if (slot.index < 0) return 0.0;
  if (slot.fixed_default || static_cast<std::size_t>(slot.index) >= values.size()) return slot.default_value;
  const double v = values[static_cast<std::size_t>(slot.index)];
  // Checked before the clamp, which would let NaN through and turn an infinity into a range limit
  // instead of the default.
  if (!std::isfinite(v)) return slot.default_value;
  return std::clamp(v, slot.min, slot.max);
}

// Overwrites entries already in out for these keys and leaves its others alone.
void read_keys_into_map(std::span<const std::string_view> keys, const ControlTable& table,
                        const ControlValueMap& values, ControlValueMap& out) {
  for (const std::string_view key : keys) out.insert_or_assign(key, control_value(table, key, values));
}

}  // namespace vesk::engine::vesk58
