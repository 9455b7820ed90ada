#pragma once
// The filter section of one voice layer: drive, an optional feedback loop with a tone filter, a
// 12 dB high-pass and the two layer filters (a slot per filter and channel) in a series-to-
// parallel blend, panned, summed with the direct signals and decimated from the oversampled rate.
// Everything is reserved when the region is made; processing and rebuilding the slots for other
// filter types allocate nothing.

#include <cstdint>
#include <memory>
#include <span>

#include "helvix/dsp/halfband.h"
#include "helvix/filters/filter_slot.h"
#include "helvix/filters/layer_filter_params.h"

namespace vesk::helvix {

/// The region of one voice and layer.
struct FilterRegion {
  float fm1[64] = {}, fm2[64] = {};             ///< per-sample cutoff offsets (octaves)
  float in1[2][64] = {}, in2[2][64] = {};       ///< filter inputs per channel
  float fm_source[64] = {};                     ///< FM source at the oversampled rate
  float acc_left[64] = {}, acc_right[64] = {};  ///< sums at the oversampled rate
  FilterSlot slots[4];                          ///< left f1, left f2, right f1, right f2
  float cos1 = 0.70710677f, sin1 = 0.70710677f, cos2 = 0.70710677f, sin2 = 0.70710677f;
  std::uint32_t pan_bits[2] = {};               ///< bits of the pans the gains were made for
  bool pans_made = false;                       ///< the gains are those of pan_bits
  float hp1_state[2][2] = {}, hp2_state[2][2] = {};  ///< high-pass states per channel
  float tone_state[2] = {};                     ///< tone low-pass per channel
  float feedback_memory[2] = {};                ///< last output per channel
  float key_drive = 0.0f, key_highpass = 0.0f, key_feedback = 0.0f, key_tone = 0.0f;  ///< coefficient cache
  std::uint32_t key_oversampling = 0;
  std::uint32_t os_index = 0;                   ///< 0 none, 1 twofold, 2 fourfold
  Halfband halfbands[6];                        ///< factor 1, 2, 4; left and right each
  std::uint8_t os_stereo = 0;
  float rate = 48000.0f;                        ///< the voice's rate
  std::uint32_t factor = 1;                     ///< 1..4
  float hp_a1 = 0.0f, hp_a2 = 0.0f, hp_a3 = 0.0f, hp_k = 1.4142135f;
  float drive_gain = 1.0f, drive_inverse = 1.0f, feedback = 0.0f, tone_coef = 0.5f, tone_abs = 0.0f;
  std::uint8_t drive_on = 0, tone_on = 0, tone_high = 0, highpass_on = 0, last_stereo = 0;
  std::uint32_t built_types = 0;                ///< the type pair the slots were built for (f1 | f2 << 8)
};

/// One pair of blocks (left, right); a block shorter than needed reads as 0 beyond its end.
struct StereoIn {
  std::span<const float> left, right;
};

/// One region's chunk, as filter_region_process takes it.
struct RegionJob {
  FilterRegion* region = nullptr;
  const LayerFilterValues* values = nullptr;
  StereoIn in1, in2, direct;
  std::span<const float> fm_source;
  std::span<float> out_left, out_right;
  std::size_t frames = 0;
};

/// CT: a region at the voice's rate (48000 when not above 0) and factor (held to 1..4), with
/// Morph SVF and Ladder slots. Reserves everything the region will need. Allocates.
std::unique_ptr<FilterRegion> filter_region_new(std::uint32_t factor, float rate);
/// RT: the region as filter_region_new made it at its factor and rate, in the storage it has.
void filter_region_renew(FilterRegion& region) noexcept;
/// RT: rebuilds the four slots for a type pair (low byte filter 1, next byte filter 2).
void voice_filters_build(FilterRegion& region, std::uint32_t types) noexcept;
/// RT: rebuilds when the pair differs from the pair actually built; returns whether it did.
bool voice_filters_ensure(FilterRegion& region, std::uint32_t types) noexcept;
/// RT: onset 2 or 3 resets the filters, the high-pass, tone and feedback memories and the
/// oversamplers; below 2 does nothing.
void voice_filters_reset(FilterRegion& region, std::uint8_t onset) noexcept;
/// RT: hands a drawn response to both instances of a filter's left and right slots (filter 0 or 1).
void filter_stage_set_curve(FilterRegion& region, int filter, std::span<const float> points) noexcept;
/// RT: processes at most 16 frames: in1, in2 and direct at the oversampled rate, fm_source and
/// the outputs at the voice's rate. out_left (and out_right when stereo) hold at least
/// min(frames, 16) samples.
void filter_region_process(FilterRegion& region, const LayerFilterValues& values, StereoIn in1, StereoIn in2,
                           StereoIn direct, std::span<const float> fm_source, std::span<float> out_left,
                           std::span<float> out_right, std::size_t frames) noexcept;
/// Regions filter_region_process_group takes at most.
inline constexpr std::size_t kRegionGroup = 8;
/// RT: filter_region_process of up to kRegionGroup regions (as many voices' chunks; more are ignored):
/// the same results, the filters of a stage run side by side across the regions where they can.
void filter_region_process_group(std::span<const RegionJob> jobs) noexcept;

}  // namespace vesk::helvix
