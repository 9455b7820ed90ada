#include "engine/voices/vesk58/block_render.h"

#include <algorithm>

#include "engine/voices/vesk58/base_values.h"
#include "engine/voices/vesk58/chunk_render.h"
#include "engine/voices/vesk58/helvix_voice_render.h"
#include "engine/voices/vesk58/note_events.h"
#include "engine/voices/vesk58/source_slots.h"
#include "engine/voices/vesk58/output_stage.h"
#include "engine/voices/vesk58/section_use.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/voice_render.h"
#include "engine/voices/vesk58/voice_start.h"

namespace vesk::engine::vesk58 {
namespace {


// The light path: every voice for the whole block with its part's settings, through the Helvix path
// (in pieces ending on the 16-frame grid) when its part uses it, else by its own oscillators.
void render_light(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, const ControlsSnapshot& snap,
                  std::size_t n, float* left, float* right) noexcept {
  vesk58_mod_drop(state);
  PartBuffers b = vesk58_clear_parts(state, n);
  // The grid's clock runs on through the light path too (the matrix set aside keeps counting; it
  // starts again from 0 when it comes back into use).
  const std::uint64_t clock = vesk58_light_clock(state, n);
  if (state.voice_count == 0) {
    // Nothing sounds: the output stage has only its clocks to move on (or tails to play).
    OutputContext silent;
    silent.parts_silent = true;
    vesk58_output_stage(state, snap, b.channels(), n, silent, left, right);
    vesk58_remember_light_silence(state, values, snap);
    return;
  }
  PartGains gains[2];
  part_gains(snap, gains);
  const double rate = vesk58_rate(state);
  for (int p = 0; p < 2; ++p) derive_part_into(state.part_derived[p], snap.parts[p], rate);
  const PartDerived* derived = state.part_derived;
  bool helvix[2] = {false, false};
  HelvixPartSettings settings[2];
  Filter1Drive drive[2];
  if (state.helvix && state.mod_matrix) {
    for (int p = 0; p < 2; ++p) helvix[p] = vesk58_part_uses_helvix(state.model, panel, values, p);
    if (helvix[0] || helvix[1]) {
      vesk58_base_values(state, panel, values);
      for (int p = 0; p < 2; ++p)
        if (helvix[p])
          settings[p] = read_helvix_part_settings(static_cast<float>(rate), state.mod_matrix->base, {}, p, nullptr);
    }
  }
  for (int p = 0; p < 2; ++p) drive[p] = read_filter1_drive(panel, values, p);
  // The voices of their own oscillators render part by part, their filters side by side (what they
  // give one after the other: each part's channels take its voices in order).
  Vesk58Voice* own[2][kMaxVoices];
  std::size_t own_count[2] = {0, 0}, own_index[2][kMaxVoices];
  for (std::size_t v = 0; v < state.voice_count; ++v) {
    Vesk58Voice& voice = state.voices[v];
    const std::size_t p = voice.part > 1 ? 1 : voice.part;
    if (helvix[p]) {
      // The light path restarts from the pitch (it does not glide, so that is where the note sounds).
      HelvixPart& hp = vesk58_helvix_side(state, voice, v, settings[p], voice.osc.pitch);
      // Its sub-blocks end on the grid lines of the running count, as in the full path, so a host's
      // cut off the grid moves no later sub-block.
      voice.peak = 0.0;
      for (std::size_t i = 0; i < n;) {
        const std::size_t len = std::min(kModGrid - static_cast<std::size_t>((clock + i) % kModGrid), n - i);
        voice.peak = std::max(voice.peak, render_voice_helvix(voice, hp, snap.parts[p], derived[p], settings[p],
                                                              drive[p], gains[p], b.ch[2 * p], b.ch[2 * p + 1], i,
                                                              i + len));
        i += len;
      }
    } else {
      own_index[p][own_count[p]] = v;
      own[p][own_count[p]++] = &voice;
    }
  }
  for (std::size_t p = 0; p < 2; ++p) {
    double peaks[kMaxVoices];
    render_voices_own(own[p], own_count[p], snap.parts[p], derived[p], gains[p], b.ch[2 * p], b.ch[2 * p + 1], 0, n,
                      peaks, *state.run_scratch);
    for (std::size_t i = 0; i < own_count[p]; ++i) state.voices[own_index[p][i]].peak = peaks[i];
  }
  vesk58_output_stage(state, snap, b.channels(), n, OutputContext{}, left, right);
}

// The full path: the modulation matrix in use, the racks made ready when the rack section is, and the
// chunk render over the whole block, or over pieces of at most 512 frames while racks run.
void render_full(Vesk58State& state, const ControlsSnapshot& snap, const Vesk58Panel& panel, PanelValues values,
                 std::size_t n, float* left, float* right) noexcept {
  vesk58_mod_ensure(state, panel, values);
  if (!vesk58_effects_in_use(state.model, panel, values) || !state.racks) {
    state.racks_ready = false;
    vesk58_render_chunk(state, panel, values, 0, n, snap, left, right);
    return;
  }
  if (state.racks_dropped) {
    // Back from the light path, the racks start as new ones would: no echo or pattern from before.
    vesk58_racks_restart(*state.racks, state.sound_rt);
    state.racks_dropped = false;
  }
  state.racks_ready = state.racks_ran = true;
  // Each chunk reads the beat it starts at, so a block longer than a chunk places its pattern steps
  // where shorter blocks would.
  // A block of no frames is one chunk of none: its output stage still removes the finished voices.
  std::size_t done = 0;
  do {
    const std::size_t k = std::min(kRackChunkFrames, n - done);
    vesk58_render_chunk(state, panel, values, done, k, snap, left + done, right + done);
    done += k;
  } while (done < n);
}

void render_piece(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t n, float* left,
                  float* right) noexcept {
  if (vesk58_pass_silence(state, values, n, left, right)) return;
  const ControlsSnapshot snap = read_controls_snapshot(panel, values);
  const bool light = !vesk58_mod_in_use(state.model, panel, values) &&
                     !vesk58_effects_in_use(state.model, panel, values) && !state.sound_loaded;
  if (light) {
    // The light path drops the racks: they are kept built (no freeing here) and started afresh when
    // the full path takes them up again.
    state.racks_dropped = state.racks_dropped || state.racks_ran;
    state.racks_ready = state.racks_ran = false;
    render_light(state, panel, values, snap, n, left, right);
  } else {
    render_full(state, snap, panel, values, n, left, right);
  }
}

}  // namespace

void vesk58_render_block(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t frames,
                         float* left, float* right) noexcept {
  vesk58_take_sound(state);
  // The block plays its values with the XY morph's controls set over them, and so does the release
  // of orphaned voices: a pattern the morph switches on keeps its notes.
  values = vesk58_xy_morph_values(state, values);
  vesk58_release_orphans(state, panel, values);
  if (frames == 0) {
    render_piece(state, panel, values, 0, left, right);
    return;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, state.max_frames);
    render_piece(state, panel, values, n, left + done, right + done);
    done += n;
  }
}

}  // namespace vesk::engine::vesk58
