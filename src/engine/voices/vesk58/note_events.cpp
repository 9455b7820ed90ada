#include "engine/voices/vesk58/note_events.h"

#include <algorithm>
#include <cmath>

#include "engine/voices/vesk58/base_values.h"
#include "engine/voices/vesk58/rack_setup.h"
#include "engine/voices/vesk58/section_use.h"
#include "helvix/play/pattern_player.h"
#include "helvix/play/voice_glide.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/voice_start.h"

namespace vesk::engine::vesk58 {

void vesk58_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, double note,
                    double sample_rate) noexcept {
  if (std::isfinite(sample_rate) && sample_rate > 0.0) state.sample_rate = sample_rate;
  vesk58_take_sound(state);
  values = vesk58_xy_morph_values(state, values);
  const ControlsSnapshot snap = read_controls_snapshot(panel, values);
  held_notes_press(state, note);
  state.new_key = 1;
  // The pattern players play each key at the velocity it was pressed with (0..127).
  if (state.racks) {
    const double vel = std::clamp(std::round(state.next_velocity * 127.0), 1.0, 127.0);
    for (auto& player : state.racks->players)
      if (player) player->velocities[pattern_key(note)] = static_cast<std::uint8_t>(vel);
  }
  int routed[2];
  const int count = parts_for_note(snap.global.mode, note, snap.global.split, routed);

  if (vesk58_mod_in_use(state.model, panel, values) || vesk58_effects_in_use(state.model, panel, values) ||
      state.sound_loaded) {
    const VoiceAllocSettings settings = vesk58_alloc_settings(state, panel, values);
    vesk58_mod_ensure(state, panel, values);
    // A part whose pattern plays takes its keys from the held list instead.
    int parts[2];
    int n = 0;
    for (int i = 0; i < count; ++i)
      if (!(panel.part(routed[i], PartKey::pat_on, values) >= 0.5)) parts[n++] = routed[i];
    state.mode = snap.global.mode;
    state.split_note = snap.global.split;
    vesk58_base_values(state, panel, values);
    vesk58_voice_start(state, snap.global.mode, note, snap.global.part_detune, state.next_velocity, settings,
                       std::span<const int>(parts, static_cast<std::size_t>(n)));
    return;
  }
  state.mode = snap.global.mode;
  state.split_note = snap.global.split;
  vesk58_plain_start(state, snap.global.mode, note, snap.global.part_detune,
                     std::span<const int>(routed, static_cast<std::size_t>(count)));
}

void vesk58_apply_controls(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, double note) noexcept {
  held_notes_remove(state, note);
  // A part whose pattern plays does not fall back to a key still held: the player would never
  // release that key.
  bool pattern[2] = {false, false};
  if (state.racks_ready)
    for (int p = 0; p < 2; ++p) pattern[p] = part_pattern_on(panel, values, p);
  if (state.has_mod_matrix) {
    const VoiceAllocSettings settings = vesk58_alloc_settings(state, panel, values);
    if (settings.vox_mode != 0) {
      const helvix::GlideSettings glide{settings.glide_time, settings.glide_curve,
                                        static_cast<std::uint8_t>(settings.glide_legato_only ? 1 : 0)};
      const std::uint16_t mask = glide_mask(settings);
      const auto rate = static_cast<float>(vesk58_rate(state));
      vesk58_base_values(state, panel, values);
      // The parts falling back to a key on one release play one note to the modulation: they share
      // its note serial (the first part's note id), as the parts of a note-on do.
      const std::uint64_t serial = state.note_counter + 1;
      for (int p = 0; p < 2; ++p) {
        if (pattern[p]) continue;
        Vesk58Voice* voice = nullptr;
        for (std::size_t i = 0; i < state.voice_count; ++i) {
          Vesk58Voice& v = state.voices[i];
          if (v.part == static_cast<std::uint64_t>(p) && v.osc.gate && v.note == note) {
            voice = &v;
            break;
          }
        }
        if (voice == nullptr) continue;
        bool any = false;
        double key = 0.0;
        for (std::size_t i = 0; i < state.held_count; ++i) {
          const double h = state.held_notes[i];
          if (!note_routes_to_part(state, h, p)) continue;
          if (!any || settings.vox_prio == 0 || (settings.vox_prio == 1 && h < key) ||
              (settings.vox_prio == 2 && h > key))
            key = h;
          any = true;
        }
        if (!any) continue;
        voice->note = key;
        voice->note_id = ++state.note_counter;
        voice->mod_serial = serial;
        if (voice->has_mod) {
          helvix::voice_glide_retarget(voice->mod.glide, true, glide, mask, static_cast<float>(key), rate, 1.0f);
          voice->osc.pitch = voice->mod.glide.current;
        } else {
          voice->osc.pitch = key;
        }
        if (settings.vox_mode == 1) {
          voice->osc.fenv_stage = kAttack;
          voice->osc.aenv_stage = kAttack;
          if (voice->has_mod) vesk58_restart_mod(state, *voice);
        }
        state.has_last_note[p] = true;
        state.last_note[p] = key;
      }
    }
  }
  // A part's player releases only the notes it has sounded: a voice the keys started before the
  // pattern came on, and that the player has not taken up, ends with its key or it would sound for
  // ever (a note the player has only queued is dropped with its note off once the keys are up). The
  // player plays a key as its whole note number, with the fraction of a semitone its step adds: a
  // tuned key's release is never the note off of a voice a pattern note started or took, though
  // that fraction can land it on the key's pitch.
  const std::uint8_t key = pattern_key(note);
  const bool whole = note == static_cast<double>(key);
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    if (!v.osc.gate || v.note != note) continue;
    const std::size_t p = v.part > 1 ? 1 : v.part;
    if (!whole && pattern[p] && v.pattern_note != 0) continue;
    const bool player_ends_it = whole && pattern[p] && state.racks && state.racks->players[p] && state.mod_matrix &&
                                helvix::pattern_note_off_pending(*state.racks->players[p], key,
                                                                 state.mod_matrix->sample_counter);
    if (!player_ends_it) vesk58_release_voice(state, v);
  }
}

void vesk58_release_orphans(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept {
  bool pattern[2] = {false, false};
  if (state.racks)
    for (int p = 0; p < 2; ++p) pattern[p] = part_pattern_on(panel, values, p);
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    if (!v.osc.gate || pattern[v.part > 1 ? 1 : v.part]) continue;
    bool held = false;
    for (std::size_t h = 0; h < state.held_count && !held; ++h) held = state.held_notes[h] == v.note;
    if (!held) vesk58_release_voice(state, v);
  }
}

}  // namespace vesk::engine::vesk58
