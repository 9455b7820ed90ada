/*
 * Turns a layer's textual parameter keys into references once, then turns those references and a
 * block's values into ready filter settings. filter_param_indices does the lookups and builds
 * strings, so the per-block readers work from its result and touch no text. layer_filter_values is
 * the main reader: it fills both filters from one shared base and takes each cutoff from
 * filter_cutoff_value. Out-of-range values are bounded here, with NaN replaced or passed on as
 * each field needs.
 */
#include "helvix/filters/layer_filter_params.h"

#include <string>

#include "base/scalar_math.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// A key the source lacks gives a reference flagged 0 that carries the caller's fallback; a found
// key carries its index and the source's own default instead.
ParamRef resolve(const ParamSource& source, const std::string& key, float missing = 0.0f) {
  const ParamIndex found = source.index_of(key);
  if (!found) return ParamRef{0, 0, missing};
  return ParamRef{1, found.index, source.default_value(found.index)};
}

// Rounded half away from zero, at least 0, at most hi; NaN counts as 0. Rounding v itself (not
// truncating v + 0.5, which rounds up in f32 just below a half) keeps 0.49999997 at 0.
std::uint32_t choice(float v, std::uint32_t hi) noexcept {
  const float r = round_half_away(v);
  if (!(r > 0.0f)) return 0;
  // The comparison comes before the cast because converting a float too large for the integer
  // type, or infinity, is undefined.
  return r >= static_cast<float>(hi) ? hi : static_cast<std::uint32_t>(r);
}

// Clamped to 0..1 with NaN passed through as it is.
float unit_pass_nan(float v) noexcept { return v != v ? v : clampf(v, 0.0f, 1.0f); }

// The filter number counts from 0 here, while filter_key_indices takes 1 or 2 because the number
// becomes part of the key text.
const FilterKeyRefs& refs_of(const LayerFilterIndices& x, int filter) noexcept {
  return filter == 0 ? x.filter1 : x.filter2;
}

}  // namespace

FilterKeyRefs filter_key_indices(const ParamSource& source, std::uint32_t layer, int filter) {
  // Layer 1 with filter 2 gives the prefix "b.f2.", so the cutoff key reads "b.f2.cut".
  const std::string p = std::string(layer == 0 ? "a" : "b") + ".f" + std::to_string(filter) + ".";
  // The order must match the members of FilterKeyRefs: all ten have one type, so a swapped pair
  // would still compile.
  return FilterKeyRefs{resolve(source, p + "on"),  resolve(source, p + "type"), resolve(source, p + "cut"),
                       resolve(source, p + "res"), resolve(source, p + "drive"), resolve(source, p + "var"),
                       resolve(source, p + "key"), resolve(source, p + "fm"),   resolve(source, p + "pan"),
                       resolve(source, p + "lvl")};
}

LayerFilterIndices filter_param_indices(const ParamSource& source, std::uint32_t layer) {
  LayerFilterIndices x;
  const std::string l = layer == 0 ? "a" : "b";
  x.filter1 = filter_key_indices(source, layer, 1);
  x.filter2 = filter_key_indices(source, layer, 2);
  x.blend = resolve(source, l + ".flt.blend");
  x.drive_amount = resolve(source, l + ".drv.amt");
  x.highpass = resolve(source, l + ".hp.cut");
  x.feedback = resolve(source, l + ".fb.amt");
  x.feedback_tone = resolve(source, l + ".fb.tone");
  x.analogue_amount = resolve(source, l + ".ana.amt", 0.2f);
  x.onset = resolve(source, l + ".ana.onset");
  // The fallback 1 counts as an engine being present, so a source without this key keeps its FM
  // depth.
  x.slot1_engine = resolve(source, l + ".s1.engine", 1.0f);
  x.layer = layer;
  return x;
}

float filter_cutoff_value(const LayerFilterIndices& indices, const BlockValues& values, int filter,
                          std::optional<std::pair<float, float>> factors, float note, float blend) noexcept {
  const FilterKeyRefs& r = refs_of(indices, filter);
  float c = clampf(param_ref_read(r.cut, values), 20.0f, 20000.0f);
  const float t = clampf(param_ref_read(r.key, values), 0.0f, 2.0f);
  // Tracking is in octaves: at t = 1, note 72 doubles the cutoff and note 48 halves it. It follows
  // the clamp, so the result may leave 20..20000.
  if (t != 0.0f) c = c * helvix_exp2((note - 60.0f) * t / 12.0f);
  if (factors) {
    const float b = clampf(blend, 0.0f, 1.0f);
    const float factor = filter == 0 ? factors->first : factors->second;
    // Blends from no change to the full factor: b = 0.5 with factor 1.2 multiplies the cutoff by
    // 1.1.
    c = c * (b * (factor - 1.0f) + 1.0f);
  }
  // c - c is 0 only for a finite c; infinity and NaN both become 20000.
  return (c - c == 0.0f) ? c : 20000.0f;
}

// The cutoff and resonance offsets, stereo and pan_balance are not parameters: they keep their
// defaults here.
LayerFilterValues layer_filter_values(const LayerFilterIndices& indices, const BlockValues& values,
                                      std::uint32_t oversampling, std::uint8_t quality,
                                      std::optional<std::pair<float, float>> factors, float rate,
                                      float note) noexcept {
  LayerFilterValues v;
  FilterSettings base;
  filter_settings_set_quality(base, quality);
  v.oversampling = oversampling >= 4 ? 4 : (oversampling == 0 ? 1 : oversampling);
  // The filters run at the oversampled rate, after the factor is brought into 1..4: 48000 with
  // factor 2 gives 96000.
  base.sample_rate = rate * static_cast<float>(v.oversampling);
  const float blend = clampf(param_ref_read(indices.analogue_amount, values), 0.0f, 1.0f);
  // The value is rounded first, so 0.4 means no engine and both FM depths become 0.
  const bool has_engine = choice(param_ref_read(indices.slot1_engine, values), 5) != 0;
  // The fields of filter 1 and filter 2, side by side in the record.
  struct Fields {
    FilterSettings* settings;
    FilterType* type;
    float *fm, *pan, *level;
    std::uint8_t* on;
  };
  const Fields fields[2] = {{&v.settings1, &v.type1, &v.fm1, &v.pan1, &v.level1, &v.on1},
                            {&v.settings2, &v.type2, &v.fm2, &v.pan2, &v.level2, &v.on2}};
  for (int i = 0; i < 2; ++i) {
    const FilterKeyRefs& r = refs_of(indices, i);
    const Fields& out = fields[i];
    FilterSettings& s = *out.settings;
    // The copy brings in quality and sample rate and must come first, since it overwrites the
    // whole record.
    s = base;
    s.cutoff = filter_cutoff_value(indices, values, i, factors, note, blend);
    s.resonance = unit_pass_nan(param_ref_read(r.res, values));
    s.drive = unit_pass_nan(param_ref_read(r.drive, values));
    s.variant = unit_pass_nan(param_ref_read(r.var, values));
    *out.type = static_cast<FilterType>(choice(param_ref_read(r.type, values), 17));
    *out.fm = has_engine ? 4.0f * clampf(param_ref_read(r.fm, values), -1.0f, 1.0f) : 0.0f;
    *out.pan = clampf(param_ref_read(r.pan, values), -1.0f, 1.0f);
    // At or below -143.9 dB the gain is exactly 0, not merely tiny; above 6 dB it is held at 6.
    const float lvl = param_ref_read(r.lvl, values);
    *out.level = lvl <= -143.9f ? 0.0f : db_to_gain(lvl < 6.0f ? lvl : 6.0f);
    *out.on = param_ref_read(r.on, values) >= 0.5f ? 1 : 0;
  }
  v.drive_amount = clampf(param_ref_read(indices.drive_amount, values), 0.0f, 24.0f);
  const float hp = param_ref_read(indices.highpass, values);
  // NaN is tested separately so that it switches the high-pass off.
  v.highpass = hp != hp ? 0.0f : clampf(hp, 0.0f, 2000.0f);
  v.feedback = clampf(param_ref_read(indices.feedback, values), 0.0f, 1.0f);
  v.feedback_tone = clampf(param_ref_read(indices.feedback_tone, values), -1.0f, 1.0f);
  v.blend = clampf(param_ref_read(indices.blend, values), 0.0f, 1.0f);
  v.onset = static_cast<std::uint8_t>(choice(param_ref_read(indices.onset, values), 3));
  return v;
}

// Note 60 makes the tracking exponent 0 and the absent factors skip the blend, so the cutoff is
// the clamped parameter itself.
LayerFilterValues filter_params_read(const LayerFilterIndices& indices, const BlockValues& values,
                                     std::uint32_t oversampling, std::uint8_t quality, float rate) noexcept {
  return layer_filter_values(indices, values, oversampling, quality, std::nullopt, rate, 60.0f);
}

}  // namespace vesk::helvix
