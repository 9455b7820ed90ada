#pragma once
// Source slots: one engine behind a slot that renders its unison voices chunk by chunk (at most
// 16 base-rate samples) with level and pan ramps, oversampling by 1, 2 or 4 and two post-engine
// shapes; and the chain buffers through which a slot hears the sub, the noise and earlier slots.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/invariant.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/halfband.h"
#include "helvix/engines/curve_map.h"
#include "helvix/engines/engine_params.h"
#include "helvix/engines/sound_engine.h"
#include "helvix/engines/unison_spread.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// State of one post-engine shape.
struct ShapeState {
  std::uint8_t last_type = 0;       ///< type seen last (read every chunk: kept away from the table)
  float held[2] = {};               ///< Crush held value per channel
  float hold_count[2] = {1.0f, 1.0f};  ///< Crush counter per channel
  Svf filter[2];                    ///< per channel
  std::array<float, 1025> remap{};  ///< Remap table
};

/// The chain buffers of a part voice: entry 0 Sub, 1 Noise, 2..4 slots S1..S3.
struct ChainBuffers {
  float values[5][16] = {};         ///< per entry
  std::uint64_t counts[5] = {};     ///< 0..16
};

/// The five views a slot may listen to, by ShapeSource.
struct CrossSources {
  CrossSource views[5];  ///< Sub, Noise, S1, S2, S3 order is kept by index below
  /// RT: the view of a shape source (S1 = 0 .. Noise = 4); no view otherwise.
  CrossSource of(std::uint8_t source) const noexcept;
};

/// One source slot of a sounding part voice.
struct SourceSlot {
  float gain_l_start[8] = {}, gain_l_reached[8] = {};   ///< per voice
  float gain_r_start[8] = {}, gain_r_reached[8] = {};   ///< per voice
  float level_start[8] = {}, level_reached[8] = {};     ///< per voice
  float chain[16] = {};                                 ///< mono sum x slot level, base rate
  float voice_pan[8] = {};                              ///< pan used last chunk
  float voice_pitch[8] = {};                            ///< unison offset used last chunk
  float pan_l_start = 1.0f, pan_l_reached = 1.0f;       ///< slot pan left gain
  float pan_r_start = 1.0f, pan_r_reached = 1.0f;       ///< slot pan right gain
  float amount_start[2] = {}, amount_reached[2] = {};   ///< shape amounts
  std::unique_ptr<SoundEngine> engine;                  ///< the engine
  float slot_level_start = 0.0f, slot_level_reached = 0.0f;  ///< slot level
  std::uint64_t chain_count = 0;                        ///< 0..16
  std::uint8_t shape_os_used[2] = {};                   ///< 1 when a shape's pair ran since it was cleared
  float rate = 48000.0f;                                ///< base rate
  std::int32_t note = 69;                               ///< rounded note of the last reset
  std::uint8_t kind = 0;                                ///< engine kind at build
  std::uint8_t part = 0, slot = 0;                      ///< part (0 a, 1 b) and slot index
  std::uint8_t first_chunk = 1;                         ///< 1 after build and reset
  std::uint8_t stereo = 0;                              ///< last render was stereo
  std::uint8_t live_voices = 8;                         ///< voices from here on hold only +0 ramps and pan
  std::uint8_t stack_made = 0;                          ///< 1 once `stack` holds a unison stack
  std::uint32_t stack_note = 0;                         ///< the note `stack` was made for
  UnisonSettings stack_settings;                        ///< the settings `stack` was made from
  UnisonSpread stack;                                   ///< the last unison stack (a pure function of the two)
  float target_l[8] = {}, target_r[8] = {};             ///< active voices' gain targets for `stack` and the level
  float target_level[8] = {}, target_pan[8] = {};       ///< active voices' level and pan targets, likewise
  std::uint32_t targets_level = 0;                      ///< the slot level's bits the targets were made for
  std::uint8_t targets_made = 0;                        ///< 1 once the targets hold `stack`'s
  std::uint8_t targets_finite = 0;                      ///< bit v: voice v's three gain targets are finite
  std::uint8_t pan_made = 0;                            ///< 1 once the two below hold pan_for's gains
  std::uint32_t pan_for = 0;                            ///< the bits of the slot pan setting last seen
  float pan_l_target = 1.0f, pan_r_target = 1.0f;       ///< that setting's left and right gains
  // Below the fields every chunk reads: the oversamplers' and shapes' large states.
  Halfband out_os[2][2];                                ///< per channel: factor 2, factor 4
  Halfband shape_os[2][2];                              ///< per shape: factor 2, factor 4
  ShapeState shapes[2];                                 ///< shape 1 and 2
};

/// A slot's stereo output of one chunk at the oversampled rate.
struct SlotOutput {
  float left[64] = {};      ///< left
  float right[64] = {};     ///< right
  std::size_t length = 0;   ///< k = n x factor
};

/// A slot's chunk between its base-rate part and its oversampled part.
struct SlotChunk {
  float left[16] = {};      ///< base-rate left sum
  float right[16] = {};     ///< base-rate right sum (used when stereo)
  std::uint32_t n = 0;      ///< base-rate samples
  std::uint32_t f = 1;      ///< oversampling factor
  float level = 0.0f;       ///< the slot level the settings give (clamped)
  float pan_l = 1.0f;       ///< the slot pan's left gain the settings give
  float pan_r = 1.0f;       ///< the slot pan's right gain the settings give
  float reach = 1.0f;       ///< how far the ramps go by the chunk's end
  std::uint8_t stereo = 0;  ///< the right channel is in use
  std::uint8_t first = 0;   ///< first chunk after build or reset
};

/// CT: builds the engine of a kind (materials shared read-only; kinds above 6 are modal).
std::unique_ptr<SoundEngine> engine_build(std::uint8_t kind, std::uint32_t tag, const EngineConfig& config,
                                          MaterialHandle material, const CurveMap& curves, std::uint8_t part,
                                          std::uint8_t slot, float rate);
/// CT: a slot wrapping a new engine of the kind, in its fresh state. Allocates.
std::unique_ptr<SourceSlot> engine_slot_build(std::uint8_t kind, std::uint32_t tag, const EngineConfig& config,
                                              MaterialHandle material, const CurveMap& curves, std::uint8_t part,
                                              std::uint8_t slot, float rate);
/// RT: starts every voice of the slot on a note.
void engine_slot_reset(SourceSlot& slot, const NoteStart& note) noexcept;
/// RT: the slot as engine_slot_build made it, in its storage: the engine's voices, every ramp, the
/// chain values, the oversamplers and the shapes' states at their start; its engine, material, shape
/// tables and rate kept. A built slot picked for another voice or kind starts as a new one.
void engine_slot_renew(SourceSlot& slot) noexcept;
/// RT: note-off for every voice.
void engine_release_all(SourceSlot& slot) noexcept;
/// RT: renders one chunk of min(count, 16) base-rate samples into out (k = n x factor samples).
void engine_render_block(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                         const CrossSources& sources, std::size_t count, SlotOutput& out) noexcept;
/// RT: engine_render_block's base-rate part: the engine voices' sums and the slot's chain values (what
/// later slots hear). Follow it with engine_upsample_many and engine_render_finish.
void engine_render_base(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                        const CrossSources& sources, std::size_t count, SlotChunk& chunk) noexcept;
/// RT: engine_render_base as built for the wide kernels, for a caller that has already found them in
/// use (the same bits).
void engine_render_base_wide(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                             const CrossSources& sources, std::size_t count, SlotChunk& chunk) noexcept;
/// RT: brings the chunks of count slots to their oversampled rate in outs, their channels side by side
/// (every channel's bits as when its slot renders alone). At factor 1 the samples stay in the chunk,
/// where engine_render_finish takes them.
void engine_upsample_many(SourceSlot* const* slots, const SlotChunk* chunks, SlotOutput* const* outs,
                          int count) noexcept;
/// RT: engine_render_block's oversampled part: the shapes and the slot's level and pan, in out (the
/// level and pan as engine_render_base found them in the same settings). The sources may hold the
/// views of this slot and later ones (once they have rendered too): the shapes never hear those.
void engine_render_finish(SourceSlot& slot, const SlotParams& settings, const CrossSources& sources,
                          const SlotChunk& chunk, SlotOutput& out) noexcept;
/// RT: the slot's chain values of the last chunk.
inline const float* engine_chain_values(const SourceSlot& slot, std::size_t& count) noexcept {
  count = static_cast<std::size_t>(slot.chain_count);
  return slot.chain;
}

/// RT: entry e's storage (0 Sub, 1 Noise, 2 a slot with its index k) for a source that renders its
/// min(count, 16) values straight into it (the entry holds them from here on).
inline float* chain_slot_place(ChainBuffers& chain, std::uint32_t entry, std::uint32_t slot_index,
                               std::size_t count) noexcept {
  const std::uint32_t e = entry >= 2 ? 2 + (slot_index > 2 ? 2 : slot_index) : entry;
  chain.counts[e] = count > 16 ? 16 : count;
  return chain.values[e];
}
/// RT: stores up to 16 values as entry e (0 Sub, 1 Noise, 2 a slot with its index k). Inline, as are
/// the views below: called per slot and sub-block, a call cost as much as the work.
inline void chain_slot_store(ChainBuffers& chain, std::uint32_t entry, std::uint32_t slot_index, const float* values,
                             std::size_t count) noexcept {
  float* const to = chain_slot_place(chain, entry, slot_index, count);
  // A whole chunk as one fixed-size copy (a variable length costs a string move's start-up).
  if (count >= 16) {
    std::memcpy(to, values, 16 * sizeof(float));
  } else {
    std::memcpy(to, values, count * sizeof(float));
  }
}
/// RT: clears entry e (slot index k for entry 2).
void chain_slot_clear(ChainBuffers& chain, std::uint32_t entry, std::uint32_t slot_index) noexcept;
/// RT: what slot k hears: Sub, Noise and the slots before it.
inline CrossSources chain_cross_sources(const ChainBuffers& chain, std::uint32_t k) noexcept {
  CrossSources s;
  for (std::uint32_t e = 0; e < 5; ++e) {
    if (chain.counts[e] > 16) broken_invariant("more than 16 cross sources of one engine");
    // A slot hears the Sub, the Noise and the slots before it, never itself or a later one.
    const bool heard = e < 2 || (e - 2) < k;
    if (heard && chain.counts[e] > 0) s.views[e] = CrossSource{chain.values[e], static_cast<std::size_t>(chain.counts[e])};
  }
  return s;
}

/// RT: one post-engine shape on one channel, in place (amount per oversampled sample).
void shape_process(ShapeState& state, std::uint8_t type, int channel, float* x, std::size_t k,
                   const float* amount, const float* source, std::size_t source_count, float rate) noexcept;
/// CT: the Remap table of shape 1 or 2 of a slot from the Sound's curves (identity line when none).
std::array<float, 1025> shape_table_lookup(std::uint8_t part, std::uint8_t slot, int shape, const CurveMap& curves);
/// CT: 1025 points of a drawn curve ((x, y, bend) triples) clamped to -1..1, or the identity line.
std::array<float, 1025> shape_table_build(const std::vector<float>* points);

}  // namespace vesk::helvix
