#include "engine/voices/vesk58/voice_start.h"

#include <algorithm>

namespace vesk::engine::vesk58 {
namespace {

// The glide's curves come with the Helvix modulation; until then a glide rests on its target, which
// is what every glide does with a glide time of 0.
void glide_rest(GlideState& g, double note) noexcept {
  g.start = g.target = g.current = static_cast<float>(note);
  g.elapsed = g.total = 0;
  g.fresh = 1;
}

void mod_voice_start(Vesk58State& state, Vesk58Voice& v) noexcept {
  if (v.mod.released || !v.has_mod) ++state.mod_matrix.held_voices;
  v.has_mod = true;
  v.mod.released = false;
  v.mod.part = static_cast<std::uint8_t>(v.part);
}

void restart_envelopes(VoiceOscState& o) noexcept {
  o.fenv_stage = kAttack;
  o.aenv_stage = kAttack;
}

// A fresh voice record: everything cleared, envelopes at attack from the carried values.
void fresh_voice(Vesk58Voice& v, int part, std::uint64_t id, double note, double velocity, double detune,
                 double fenv, double aenv) noexcept {
  v = Vesk58Voice{};
  v.part = static_cast<std::uint64_t>(part);
  v.note_id = id;
  v.note = note;
  v.osc.pitch = note;
  v.osc.velocity = velocity;
  v.osc.detune_cents = detune;
  v.osc.fenv_value = fenv;
  v.osc.aenv_value = aenv;
  restart_envelopes(v.osc);
  seed_voice(v.osc, id);
  v.osc.gate = 1;
}

std::size_t live_count(const Vesk58State& state) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < state.voice_count; ++i) n += voice_is_live(state.voices[i]) ? 1 : 0;
  return n;
}

bool alone_on_part(const Vesk58State& state, double note, int part) noexcept {
  for (std::size_t i = 0; i < state.held_count; ++i) {
    const double h = state.held_notes[i];
    if (note_routes_to_part(state, h, part) && h != note) return false;
  }
  return true;
}

}  // namespace

int pick_steal_voice(std::uint32_t rule, std::span<const Vesk58Voice> voices, bool released_only) noexcept {
  int best = -1;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Vesk58Voice& v = voices[i];
    if (released_only && v.osc.gate) continue;
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const Vesk58Voice& b = voices[static_cast<std::size_t>(best)];
    bool take = false;
    switch (rule) {
      case 1: take = v.peak < b.peak; break;
      case 2: take = v.note < b.note; break;
      case 3: take = v.note >= b.note; break;
      default: take = v.note_id < b.note_id; break;
    }
    if (take) best = static_cast<int>(i);
  }
  return best;
}

void seed_voice(VoiceOscState& osc, std::uint64_t note_id) noexcept {
  const auto w = static_cast<std::uint32_t>(note_id);
  const std::uint32_t h = w * 2654435761u;
  osc.sh_state = xorshift32((h & ~1u) ^ 0x9E3779B9u);
  osc.sh_value = unit_noise(osc.sh_state);
  osc.noise_state = (w * 2042384677u) | 1u;
}

void vesk58_voice_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune, double velocity,
                        const VoiceAllocSettings& settings, std::span<const int> parts) noexcept {
  for (const int p : parts) {
    // The Sound's velocity curves ("a.amp.vel", "b.amp.vel") shape this when a Sound is loaded.
    const double vel = velocity;
    const std::uint64_t w = ++state.note_counter;
    const bool alone = alone_on_part(state, note, p);

    if (settings.vox_mode != 0) {
      Vesk58Voice* taken = nullptr;
      for (std::size_t i = state.voice_count; i-- > 0;) {
        Vesk58Voice& v = state.voices[i];
        if (v.part == static_cast<std::uint64_t>(p) && voice_is_live(v)) {
          taken = &v;
          break;
        }
      }
      if (taken != nullptr) {
        Vesk58Voice& v = *taken;
        v.note = note;
        v.note_id = w;
        v.osc.velocity = vel;
        const bool was_gated = v.osc.gate != 0;
        v.osc.gate = 1;
        if (v.has_mod) {
          glide_rest(v.mod.glide, note);
          v.osc.pitch = v.mod.glide.current;
        } else {
          v.osc.pitch = note;
        }
        if (!(settings.vox_mode == 2 && was_gated && !alone)) {
          restart_envelopes(v.osc);
          if (v.has_mod && state.has_mod_matrix) mod_voice_start(state, v);
        }
        state.has_last_note[p] = true;
        state.last_note[p] = note;
        continue;
      }
    }

    // Choose the slot.
    std::size_t slot = state.voice_count;
    double fenv = 0.0, aenv = 0.0;
    bool found = false;
    if (state.voice_count > 0) {
      for (std::size_t i = 0; i < state.voice_count; ++i) {
        const Vesk58Voice& v = state.voices[i];
        if (v.part == static_cast<std::uint64_t>(p) && v.note == note) {
          slot = i;
          fenv = v.osc.fenv_value;
          aenv = v.osc.aenv_value;
          found = true;
          break;
        }
      }
      const std::size_t cap = std::min<std::size_t>(settings.vox_count, kMaxVoices);
      if (!found && !(live_count(state) < cap && state.voice_count < kMaxVoices)) {
        const std::span<const Vesk58Voice> all(state.voices.data(), state.voice_count);
        int pick = pick_steal_voice(settings.vox_steal, all, true);
        if (pick < 0) pick = pick_steal_voice(settings.vox_steal, all, false);
        slot = static_cast<std::size_t>(pick);
      }
    }
    if (slot == state.voice_count) ++state.voice_count;
    Vesk58Voice& v = state.voices[slot];
    // A dropped record that still counted as held leaves the matrix's count.
    if (v.has_mod && !v.mod.released && state.mod_matrix.held_voices > 0) --state.mod_matrix.held_voices;
    const double detune = (p == 1 && mode == 1) ? part_detune : 0.0;
    fresh_voice(v, p, w, note, vel, detune, fenv, aenv);
    if (state.has_mod_matrix) {
      glide_rest(v.mod.glide, note);
      v.osc.pitch = v.mod.glide.current;
      mod_voice_start(state, v);
    }
    state.has_last_note[p] = true;
    state.last_note[p] = note;
  }
}

void vesk58_plain_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune,
                        std::span<const int> parts) noexcept {
  for (const int p : parts) {
    const std::uint64_t w = ++state.note_counter;
    std::size_t slot = state.voice_count;
    double fenv = 0.0, aenv = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < state.voice_count; ++i) {
      const Vesk58Voice& v = state.voices[i];
      if (v.part == static_cast<std::uint64_t>(p) && v.note == note) {
        slot = i;
        fenv = v.osc.fenv_value;
        aenv = v.osc.aenv_value;
        found = true;
        break;
      }
    }
    if (!found && state.voice_count >= kMaxVoices) {
      const std::span<const Vesk58Voice> all(state.voices.data(), state.voice_count);
      int pick = pick_steal_voice(0, all, true);
      if (pick < 0) pick = pick_steal_voice(0, all, false);
      slot = static_cast<std::size_t>(pick);
    }
    if (slot == state.voice_count) ++state.voice_count;
    const double detune = (p == 1 && mode == 1) ? part_detune : 0.0;
    fresh_voice(state.voices[slot], p, w, note, state.next_velocity, detune, fenv, aenv);
  }
}

void vesk58_mod_ensure(Vesk58State& state) noexcept {
  if (state.has_mod_matrix) return;
  state.mod_matrix = Vesk58ModMatrix{};
  state.has_mod_matrix = true;
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    v.has_mod = false;
    v.mod = Vesk58VoiceMod{};
    glide_rest(v.mod.glide, v.osc.pitch);
    mod_voice_start(state, v);
    if (!v.osc.gate) {
      v.mod.released = true;
      if (state.mod_matrix.held_voices > 0) --state.mod_matrix.held_voices;
    }
  }
}

void vesk58_mod_drop(Vesk58State& state) noexcept {
  if (!state.has_mod_matrix) return;
  state.has_mod_matrix = false;
  state.mod_matrix = Vesk58ModMatrix{};
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    v.has_mod = false;
    v.mod = Vesk58VoiceMod{};
    v.has_own_settings = false;
    v.osc.has_ext_amp = false;
    v.osc.pitch = v.note;
  }
}

}  // namespace vesk::engine::vesk58
