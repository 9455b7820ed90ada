/*
 * Turns control names into table places at build time and applies the shared taper, wear and
 * switch rules when a block reads them. The resolving functions build strings or search by name,
 * while the reading functions index the values array with the places already found, so both must
 * come from the same table.
 */
#include "engine/voices/shared/keyboard_reads.h"

#include <string>

#include "engine/dsp/control_laws.h"
#include "engine/instance/control_bindings.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

ControlIndex prefixed_index(const ControlTable& table, std::string_view prefix, std::string_view key) {
  std::string k(prefix);
  k += key;
  return table.index_of(k);
}

ShapedKey shaped_key(const IrInstance& instance, std::string_view key) {
  ShapedKey k;
  k.key = key;
  k.index = instance.controls.index_of(key);
  k.present = k.index != instance.controls.no_control();
  // The taper is looked up only for a key the table has; a missing key or row leaves it at none.
  const TaperRow* row = k.present ? taper_row(instance.tapers, key) : nullptr;
  k.taper = row == nullptr ? static_cast<std::uint8_t>(kTaperNone) : row->kind;
  return k;
}

double tapered_value(const ShapedKey& key, const double* values) noexcept {
  return apply_control_taper(key.taper, values[key.index.value]);
}

const ControlCorrection* key_trim(const VoiceAgeing& ageing, std::string_view key) noexcept {
  // No wear table and an empty one both mean no correction, so the search is skipped.
  if (ageing.trims == nullptr || ageing.trims->empty()) return nullptr;
  const auto it = ageing.trims->find(key);
  return it == ageing.trims->end() ? nullptr : &it->second;
}

double tapered_trimmed_value(const ShapedKey& key, const double* values, const VoiceAgeing& ageing) noexcept {
  const double v = tapered_value(key, values);
  const ControlCorrection* c = key_trim(ageing, key.key);
  return c == nullptr ? v : apply_correction(*c, v);
}

double shaped_cutoff_hz(const ShapedKey& key, const double* values, const VoiceAgeing& ageing) noexcept {
  // Passes the raw value, since the law takes the taper and trim itself; a tapered value here
  // would be shaped twice.
  return cutoff_law_hz(values[key.index.value], key.taper, key_trim(ageing, key.key));
}

AdsrKeys prefixed_adsr_keys(const ControlTable& table, std::string_view prefix) {
  return {prefixed_index(table, prefix, "_a"), prefixed_index(table, prefix, "_d"),
          prefixed_index(table, prefix, "_s"), prefixed_index(table, prefix, "_r")};
}

Adsr read_prefixed_adsr(const AdsrKeys& k, const double* values) noexcept {
  return {read(values, k.a), read(values, k.d), read_held(values, k.s, 0.0, 1.0), read(values, k.r)};
}

double footage_factor(double position) noexcept {
  static constexpr double kFactors[6] = {1.0 / 64.0, 0.25, 0.5, 1.0, 2.0, 4.0};
  const double t = dsp::clamp_tolerant(std::trunc(position), 0.0, 5.0);
  // Position 2.9 truncates to 2 and gives 0.5. The range test fails for NaN, which therefore picks
  // index 0 instead of reaching the cast.
  return kFactors[t >= 0.0 && t <= 5.0 ? static_cast<std::size_t>(t) : 0];
}

MixOscKeys mix_osc_keys(const ControlTable& table, std::uint32_t n) {
  // For n = 2 the keys are "mix_osc2_on" and "mix_osc2".
  const std::string base = "mix_osc" + std::to_string(n);
  return {table.index_of(base + "_on"), table.index_of(base)};
}

bool mix_osc_audible(const MixOscKeys& k, const double* values) noexcept {
  if (!read_on(values, k.on)) return false;
  return read(values, k.level) > 0.0;
}

}  // namespace vesk::engine
