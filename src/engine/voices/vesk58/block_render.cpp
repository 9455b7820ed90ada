#include "engine/voices/vesk58/block_render.h"

#include <algorithm>

#include "engine/voices/vesk58/output_stage.h"
#include "engine/voices/vesk58/section_use.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/voice_render.h"
#include "engine/voices/vesk58/voice_start.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr std::size_t kGrid = 16;

struct PartBuffers {
  float* ch[4];  // a left, a right, b left, b right
  PartChannels channels() const noexcept { return {ch[0], ch[1], ch[2], ch[3]}; }
};

PartBuffers clear_parts(Vesk58State& state, std::size_t n) noexcept {
  PartBuffers b;
  for (std::size_t c = 0; c < 4; ++c) {
    b.ch[c] = state.part_buffers.data() + c * state.max_frames;
    std::fill(b.ch[c], b.ch[c] + n, 0.0f);
  }
  return b;
}

// Own-oscillator render of every voice over [lo, hi); a part that would take the Helvix path plays
// its own oscillators until the Helvix part render joins.
void render_voices(Vesk58State& state, const ControlsSnapshot& snap, const PartDerived derived[2],
                   const PartGains gains[2], PartBuffers& b, std::size_t lo, std::size_t hi, double peaks[]) noexcept {
  for (std::size_t v = 0; v < state.voice_count; ++v) {
    Vesk58Voice& voice = state.voices[v];
    const std::size_t p = voice.part > 1 ? 1 : voice.part;
    const PartSettings& s = voice.has_own_settings ? voice.own_settings : snap.parts[p];
    const double peak = render_voice_own(voice, s, derived[p], gains[p], b.ch[2 * p], b.ch[2 * p + 1], lo, hi);
    peaks[v] = std::max(peaks[v], peak);
  }
}

void render_light(Vesk58State& state, const ControlsSnapshot& snap, std::size_t n, float* left,
                  float* right) noexcept {
  vesk58_mod_drop(state);
  PartBuffers b = clear_parts(state, n);
  PartGains gains[2];
  part_gains(snap, gains);
  const double rate = vesk58_rate(state);
  const PartDerived derived[2] = {derive_part(snap.parts[0], rate), derive_part(snap.parts[1], rate)};
  double peaks[kMaxVoices] = {};
  render_voices(state, snap, derived, gains, b, 0, n, peaks);
  for (std::size_t v = 0; v < state.voice_count; ++v) state.voices[v].peak = peaks[v];
  vesk58_output_stage(state, snap, b.channels(), n, OutputContext{0.0f, false, 2}, left, right);
}

// The full path on the 16-frame grid the modulation matrix counts. This build runs the grid, the
// quick controls and the tone tilt; modulation steps, glides, patterns and racks join at the marked
// places.
void render_full(Vesk58State& state, ControlsSnapshot snap, const Vesk58Panel& panel, PanelValues values,
                 std::size_t n, float* left, float* right) noexcept {
  vesk58_mod_ensure(state);
  const VoiceAllocSettings alloc = read_voice_alloc_settings(panel, values);
  apply_quick_controls_to_settings(snap, alloc);
  PartBuffers b = clear_parts(state, n);
  PartGains gains[2];
  part_gains(snap, gains);
  const double rate = vesk58_rate(state);
  const PartDerived derived[2] = {derive_part(snap.parts[0], rate), derive_part(snap.parts[1], rate)};
  double peaks[kMaxVoices] = {};
  for (std::size_t i = 0; i < n;) {
    const std::size_t phase = state.mod_matrix.sample_counter % kGrid;
    const std::size_t len = std::min(kGrid - phase, n - i);
    if (phase == 0) {
      // Modulation step: each voice's glide and own routes (at rest: the pitch is the note).
      for (std::size_t v = 0; v < state.voice_count; ++v) {
        Vesk58Voice& voice = state.voices[v];
        if (voice.has_mod) voice.osc.pitch = voice.mod.glide.current;
        voice.has_own_settings = false;
      }
    }
    render_voices(state, snap, derived, gains, b, i, i + len, peaks);
    state.mod_matrix.sample_counter += len;
    i += len;
  }
  for (std::size_t v = 0; v < state.voice_count; ++v) state.voices[v].peak = peaks[v];
  const float tilt = static_cast<float>(alloc.qc_tone * 6.0);
  vesk58_output_stage(state, snap, b.channels(), n, OutputContext{tilt, false, 0}, left, right);
}

void render_piece(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t n, float* left,
                  float* right) noexcept {
  const ControlsSnapshot snap = read_controls_snapshot(panel, values);
  const bool light = !vesk58_mod_in_use(state.model, panel, values) &&
                     !vesk58_effects_in_use(state.model, panel, values) && !state.sound_loaded;
  if (light) render_light(state, snap, n, left, right);
  else render_full(state, snap, panel, values, n, left, right);
}

}  // namespace

void vesk58_render_block(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t frames,
                         float* left, float* right) noexcept {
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
