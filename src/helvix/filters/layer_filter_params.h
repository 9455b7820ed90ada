#pragma once
// A layer's filter section parameters: keys resolved once per Sound load, values read once per
// block into two ready FilterSettings and the section's other values, clamped to their ranges.

#include <cstdint>
#include <optional>
#include <utility>

#include "helvix/filters/filter_core.h"
#include "helvix/params/block_values.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// References of one filter's ten keys, in the order on, type, cut, res, drive, var, key, fm, pan, lvl.
struct FilterKeyRefs {
  ParamRef on, type, cut, res, drive, var, key, fm, pan, lvl;
};

/// References of a layer's filter section.
struct LayerFilterIndices {
  FilterKeyRefs filter1, filter2;  ///< the two filters
  ParamRef blend, drive_amount, highpass, feedback, feedback_tone, analogue_amount, onset, slot1_engine;
  std::uint32_t layer = 0;  ///< 0 for a, 1 for b
};

/// One block's values of a layer's filter section.
struct LayerFilterValues {
  FilterSettings settings1, settings2;  ///< ready settings of filter 1 and 2
  std::uint32_t oversampling = 1;       ///< 1, 2, 3 or 4
  float drive_amount = 0.0f;            ///< dB of soft saturation, 0..24
  float highpass = 0.0f;                ///< Hz, 0 (off) .. 2000
  float feedback = 0.0f;                ///< 0..1
  float feedback_tone = 0.0f;           ///< -1 (low-passed) .. 1 (high-passed)
  float blend = 0.0f;                   ///< 0 series .. 1 parallel
  float pan1 = 0.0f, pan2 = 0.0f;       ///< -1..1
  float level1 = 1.0f, level2 = 1.0f;   ///< gains
  float fm1 = 0.0f, fm2 = 0.0f;         ///< FM depth in octaves
  float cut_offset_left = 0.0f, cut_offset_right = 0.0f;  ///< filter 1 cutoff offsets (octaves)
  float res_offset_left = 0.0f, res_offset_right = 0.0f;  ///< filter 1 resonance offsets
  std::uint8_t on1 = 0, on2 = 0;        ///< filters switched on
  FilterType type1 = 0, type2 = 0;      ///< filter types
  std::uint8_t stereo = 0;              ///< two channels processed
  std::uint8_t pan_balance = 0;         ///< with stereo: pan acts as a balance
  std::uint8_t onset = 0;               ///< 0 Free, 1 Reset osc, 2 Reset filter, 3 Reset all
};

/// CT: resolves every key of a layer's section (layer 0 = "a", 1 = "b"). Allocates key texts.
LayerFilterIndices filter_param_indices(const ParamSource& source, std::uint32_t layer);
/// CT: the ten references of one filter (number 1 or 2).
FilterKeyRefs filter_key_indices(const ParamSource& source, std::uint32_t layer, int filter);
/// RT: reads a block at reference note 60 and without per-note cutoff factors.
LayerFilterValues filter_params_read(const LayerFilterIndices& indices, const BlockValues& values,
                                     std::uint32_t oversampling, std::uint8_t quality, float rate) noexcept;
/// RT: the reader itself; factors are per-note cutoff factors blended in by the analogue amount.
LayerFilterValues layer_filter_values(const LayerFilterIndices& indices, const BlockValues& values,
                                      std::uint32_t oversampling, std::uint8_t quality,
                                      std::optional<std::pair<float, float>> factors, float rate,
                                      float note) noexcept;
/// RT: a filter's cutoff in Hz with key tracking around note 60 and the optional factor.
float filter_cutoff_value(const LayerFilterIndices& indices, const BlockValues& values, int filter,
                          std::optional<std::pair<float, float>> factors, float note, float blend) noexcept;

}  // namespace vesk::helvix
