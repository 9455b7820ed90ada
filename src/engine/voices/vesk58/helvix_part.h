#pragma once
// The Helvix side of one voice's part: up to three Helvix source slots, the Sub and the noise added to
// the part's own oscillators, all through the two-stage filter region at 1, 2 or 4 times
// oversampling, sixteen frames at a time.
//
// Realtime shape: every voice owns one HelvixPart, built with its filter region and oversamplers when
// the sample rate is set. Engines are never built on the audio thread: for each part the control side
// builds an engine bank (one source slot per slot and engine kind, with the part's materials and the
// Sound's curves) per voice and hands it over lock-free; the render only picks engines from its bank,
// and replaced banks go back to the control side to be freed.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/voices/vesk58/source_slots.h"
#include "helvix/dsp/halfband.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/engines/noise_source.h"
#include "helvix/filters/filter_region.h"
#include "helvix/rt/handoff.h"

namespace vesk::engine::vesk58 {

/// Engine kinds a bank holds per slot (the Helvix kinds 0..6).
inline constexpr std::size_t kBankKinds = 7;

/// A part's Helvix settings for a chunk or a modulation step.
struct HelvixPartSettings {
  SlotSettings slots[3];  ///< off where the kind is kNone; the engines run at the part's factor
  helvix::LayerFilterValues filter;  ///< onset in filter.onset
  helvix::SubParams sub;
  helvix::NoiseParams noise;
  helvix::BlockValues values;        ///< the base and modulated values the settings were read from
  std::uint32_t factor = 1;          ///< oversampling 1, 2 or 4
  std::uint8_t part = 0;
  std::uint8_t quality = 1;          ///< 0 Draft, 1 Standard, 2 Render
};

/// A voice's filter-1 control for one sub-block.
struct VoiceFilterControl {
  float cutoff = 1000.0f;  ///< Hz
  float res = 0.0f;
  float drive = 0.0f;      ///< filter-1 drive 0..1
  float slope = 0.0f;      ///< f_slope as 1/0 for types 0..2, else the filter-1 variant
  float fm = 0.0f;         ///< filter-1 FM x 4
  float l_cut = 0.0f, r_cut = 0.0f, l_res = 0.0f, r_res = 0.0f;
  std::uint8_t type = 6;   ///< filter-1 type code (helvix_filter_code)
};

/// The note a part was last restarted for.
struct PartNoteRecord {
  float note = 69.0f, velocity = 1.0f;
  std::uint32_t note_id = 0, seed = 1;
  std::uint8_t zero = 0, onset = 0, part = 2;  ///< part 2: no note yet
};

/// One voice's engines for one part: a source slot per slot and kind, built with the part's materials
/// and the Sound's curves, which it keeps alive.
struct EngineBank {
  std::array<std::array<std::unique_ptr<helvix::SourceSlot>, kBankKinds>, 3> slots;
  PartMaterialsRef materials;  ///< never null
  CurveSetRef curves;          ///< never null
};

/// The audio side's hold on a voice's bank of one part (the control side publishes into `shared`).
struct BankHold {
  std::shared_ptr<helvix::HandoffShared<EngineBank>> shared;
  helvix::HandoffBox<EngineBank>* current = nullptr;
};

/// The Helvix side of one voice.
struct HelvixPart {
  float f1_left[64] = {}, f1_right[64] = {}, f2_left[64] = {}, f2_right[64] = {};
  float direct_left[64] = {}, direct_right[64] = {};  ///< a sub-block's values once a source reaches them
  float up_scratch[64] = {};
  helvix::ChainBuffers chain;
  helvix::SourceSlot* engines[3] = {};  ///< the slot engines in use (owned by the bank)
  std::uint8_t engine_kinds[3] = {helvix::engine_kind::kNone, helvix::engine_kind::kNone,
                                  helvix::engine_kind::kNone};
  helvix::SlotOutput slot_out[3];  ///< per slot: the slots are brought up together
  helvix::SlotChunk slot_chunks[3];
  helvix::Halfband own_left[2], own_right[2], sub_os[2], noise_os[2];  ///< factor 2 and factor 4 each
  std::unique_ptr<helvix::FilterRegion> region;
  helvix::NoiseSource noise;
  helvix::SubOsc sub;
  float rate = 48000.0f;
  PartNoteRecord note;
  std::uint8_t f1_type = 6, f2_type = 0;
  bool slot_id_present[3] = {};
  helvix::MaterialHash slot_id[3] = {};
  bool noise_id_present = false;
  helvix::MaterialHash noise_id{};
  std::uint8_t part = 0;
  bool curves_applied = false;  ///< drawn filter responses applied for the types and curves in force
  bool sub_started = false;     ///< the Sub has started a note
  BankHold banks[2];            ///< part a, part b
  const CurveSet* curves_in_force = nullptr;
  ~HelvixPart();
};

/// The Helvix side of every voice, with the control side's handles.
struct HelvixSection {
  std::vector<std::unique_ptr<HelvixPart>> voices;
  float rate = 48000.0f;
  PartMaterialsRef materials[2];
  CurveSetRef curves;
};

/// CT: a voice's Helvix side for part 0/1 at the rate (48000 when not above 0): Sub, noise, four
/// oversampler pairs, the filter region at factor 4, no engines and no note. Its slots play once a bank
/// is published into `banks[part].shared` (helvix_section_new does that). Allocates.
std::unique_ptr<HelvixPart> helvix_part_new(int part, float rate);
/// CT: a bank for one voice and part: every engine kind per slot with the materials and curves.
std::unique_ptr<EngineBank> engine_bank_build(int part, float rate, PartMaterialsRef materials, CurveSetRef curves);
/// CT: the Helvix side of `voices` voices at the rate, each with banks for both parts (no materials,
/// no curves) published. Allocates (several MB: engines and filter regions).
std::unique_ptr<HelvixSection> helvix_section_new(float rate, std::size_t voices);
/// CT: installs a Sound's curves (null: none) for both parts: new banks for every voice are built and
/// published (nothing when the set is in force already); voices take them at their next sub-block.
/// Frees banks the audio side gave back.
void helvix_section_set_sound(HelvixSection& section, CurveSetRef curves);
/// CT: installs a part's materials (null: none): new banks for that part are published (nothing when
/// the set is in force already).
void helvix_section_set_materials(HelvixSection& section, int part, PartMaterialsRef materials);
/// CT: frees banks the audio side gave back; returns how many.
std::uint64_t helvix_section_reclaim(HelvixSection& section) noexcept;

/// RT: the side as helvix_part_new made it, for a new voice of the slot: buffers, oversamplers, filter
/// region, Sub and noise at their start, no engines in use and no note; the banks, the part, the curves
/// in force and the storage are kept, so nothing is allocated or freed.
void helvix_part_renew(HelvixPart& hp) noexcept;
/// RT: restarts the voice's Helvix side for a note of part 0/1 with an onset code (0 Free, 1 Reset
/// osc, 2 Reset filter, 3 Reset all): engines restarted, Sub and noise seeded, filters re-prepared
/// for codes 2 and 3.
void helvix_part_restart(HelvixPart& hp, int part, float note, float velocity, std::uint32_t note_id,
                         std::uint8_t onset) noexcept;
/// RT: note-off for every engine in use.
void helvix_part_release(HelvixPart& hp) noexcept;
/// RT: one sub-block: frames = min(in_left, out_left) (at most 16, and frames x factor at most 64);
/// the own oscillators' input plus slots, Sub and noise through the filter region into the outputs.
/// pitch is the part's MIDI pitch at the sub-block's start.
void helvix_part_render(HelvixPart& hp, const HelvixPartSettings& settings, std::span<const float> in_left,
                        std::span<const float> in_right, const VoiceFilterControl& control,
                        std::span<float> out_left, double pitch, std::span<float> out_right) noexcept;

/// One voice's sub-block as helvix_part_render takes it.
struct PartChunk {
  HelvixPart* part = nullptr;
  const HelvixPartSettings* settings = nullptr;
  std::span<const float> in_left, in_right;
  const VoiceFilterControl* control = nullptr;
  std::span<float> out_left, out_right;
  double pitch = 69.0;
};
/// RT: helvix_part_render of up to eight voices' sub-blocks (helvix::kRegionGroup; different parts; more
/// are ignored): the same results, their filter regions side by side where they can.
void helvix_part_render_group(std::span<const PartChunk> chunks) noexcept;

/// RT: a part's Helvix settings from the Helvix values (modulated may be empty), with optional slot
/// pitches (three, or null).
HelvixPartSettings read_helvix_part_settings(float rate, std::span<const float> base,
                                             std::span<const float> modulated, int part,
                                             const float* slot_pitches) noexcept;
/// Any: the oversampling factor for a quality (0 Draft, 1 Standard, 2 Render) at a rate.
std::uint32_t helvix_oversampling(std::uint8_t quality, double rate) noexcept;

}  // namespace vesk::engine::vesk58
