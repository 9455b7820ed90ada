#include "engine/voices/vesk58/voice_start.h"

#include <algorithm>
#include <cstdlib>

#include "base/invariant.h"
#include "engine/voices/vesk58/base_values.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/play/scales.h"
#include "helvix/play/voice_glide.h"

namespace vesk::engine::vesk58 {
namespace {

void glide_rest(helvix::GlideState& g, double note) noexcept {
  g = helvix::GlideState{};
  g.from = g.to = g.current = static_cast<float>(note);
}

helvix::GlideSettings glide_of(const VoiceAllocSettings& s) noexcept {
  return helvix::GlideSettings{s.glide_time, s.glide_curve, static_cast<std::uint8_t>(s.glide_legato_only ? 1 : 0)};
}

// Starts the voice's modulation for its note. A record that still counted as held leaves the count
// first, so the matrix counts each held voice once however often it is restarted.
void start_mod(Vesk58State& state, Vesk58Voice& v, std::size_t index) noexcept {
  Vesk58ModMatrix& m = *state.mod_matrix;
  if (v.has_mod && !v.mod.released() && m.mod->held_voices > 0) --m.mod->held_voices;
  v.mod.voice.layer = static_cast<std::uint8_t>(v.part);
  helvix::ModVoiceInput in;
  in.base = m.base;
  in.velocity = static_cast<float>(v.osc.velocity);
  in.note = static_cast<float>(v.note);
  in.note_serial = static_cast<std::uint32_t>(v.mod_serial);
  in.voice_index = static_cast<std::uint8_t>(index);
  helvix::mod_voice_start(*m.mod, v.mod.voice, in);
  v.has_mod = true;
}

// A new modulation record on the voice's note (the value list keeps its storage).
void new_mod_record(Vesk58Voice& v, double pitch) noexcept {
  v.mod.voice = helvix::mod_voice_state_new();
  helvix::mod_output_clear(v.mod.values);
  glide_rest(v.mod.glide, pitch);
  v.mod.vibrato_phase = 0.0;
  v.has_mod = false;
}

// The voice's Helvix side when it is started for the voice's note, else none (a voice whose side
// has not started yet starts it at its first Helvix sub-block).
HelvixPart* started_helvix_side(Vesk58State& state, const Vesk58Voice& v) noexcept {
  if (!state.helvix) return nullptr;
  const auto index = static_cast<std::size_t>(&v - state.voices.data());
  if (index >= state.helvix->voices.size() || !state.helvix->voices[index]) return nullptr;
  HelvixPart& hp = *state.helvix->voices[index];
  return helvix_side_plays(hp, v) ? &hp : nullptr;
}

void restart_envelopes(VoiceOscState& o) noexcept {
  o.fenv_stage = kAttack;
  o.aenv_stage = kAttack;
}

// A fresh voice record: everything cleared, envelopes at attack from the carried values.
void fresh_voice(Vesk58Voice& v, int part, std::uint64_t id, double note, double velocity, double detune,
                 double fenv, double aenv) noexcept {
  // The modulated-value list keeps its storage: a new record allocates nothing.
  helvix::ModOutput keep = std::move(v.mod.values);
  v = Vesk58Voice{};
  v.mod.values = std::move(keep);
  v.part = static_cast<std::uint64_t>(part);
  v.note_id = id;
  v.mod_serial = id;
  v.note = note;
  v.osc.pitch = note;
  v.osc.velocity = velocity;
  v.osc.detune_cents = detune;
  v.osc.fenv_value = fenv;
  v.osc.aenv_value = aenv;
  restart_envelopes(v.osc);
  seed_voice(v.osc, id);
  v.osc.gate = 1;
  v.helvix_note_id = id;
}

std::size_t live_count(const Vesk58State& state) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < state.voice_count; ++i) n += voice_is_live(state.voices[i]) ? 1 : 0;
  return n;
}

// A voice no longer live that the block's end has not removed yet (-1 when none): its slot is taken
// before any sounding voice is stolen, as it would be had the host ended its block there.
int spent_voice(std::span<const Vesk58Voice> voices) noexcept {
  for (std::size_t i = 0; i < voices.size(); ++i)
    if (!voice_is_live(voices[i])) return static_cast<int>(i);
  return -1;
}

// The record already sounding this note on this part (voice_count when there is none): a key struck
// again reuses it and starts from where its envelopes are.
std::size_t sounding_slot(const Vesk58State& state, int part, double note) noexcept {
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    const Vesk58Voice& v = state.voices[i];
    if (v.part == static_cast<std::uint64_t>(part) && v.note == note) return i;
  }
  return state.voice_count;
}

bool alone_on_part(const Vesk58State& state, double note, int part) noexcept {
  for (std::size_t i = 0; i < state.held_count; ++i) {
    const double h = state.held_notes[i];
    if (note_routes_to_part(state, h, part) && h != note) return false;
  }
  return true;
}

}  // namespace

bool helvix_side_plays(const HelvixPart& hp, const Vesk58Voice& voice) noexcept {
  return hp.note.part == voice.part && hp.note.note_id == static_cast<std::uint32_t>(voice.helvix_note_id);
}

int pick_steal_voice(std::uint32_t rule, std::span<const Vesk58Voice> voices, bool released_only,
                     std::uint64_t started_from) noexcept {
  int best = -1;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Vesk58Voice& v = voices[i];
    if ((released_only && v.osc.gate) || v.note_id >= started_from) continue;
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

double sound_velocity(const Vesk58State& state, int part, double velocity) noexcept {
  const std::vector<helvix::ShapePoint>* curve =
      state.sound_rt != nullptr ? state.sound_rt->velocity[part == 1 ? 1 : 0] : nullptr;
  if (curve == nullptr) return velocity;
  const float y = helvix::curve_eval(curve->data(), curve->size(), static_cast<float>(velocity));
  return std::isnan(y) ? 0.0 : std::clamp(static_cast<double>(y), 0.0, 1.0);
}

VoiceAllocSettings vesk58_alloc_settings(const Vesk58State& state, const Vesk58Panel& panel,
                                         PanelValues values) noexcept {
  VoiceAllocSettings settings = read_voice_alloc_settings(panel, values);
  settings.custom_mask = state.sound_rt != nullptr ? state.sound_rt->scale : 0;
  return settings;
}

void vesk58_voice_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune, double velocity,
                        const VoiceAllocSettings& settings, std::span<const int> parts) noexcept {
  const helvix::GlideSettings glide = glide_of(settings);
  const std::uint16_t mask = glide_mask(settings);
  const auto rate = static_cast<float>(vesk58_rate(state));
  // One note-on is one note to the modulation, whichever parts it starts: the first part's note id.
  const std::uint64_t serial = state.note_counter + 1;
  for (const int p : parts) {
    // The Sound's velocity curve of the part ("a.amp.vel", "b.amp.vel") shapes the velocity.
    const double vel = sound_velocity(state, p, velocity);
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
        v.mod_serial = serial;
        v.pattern_note = 0;
        v.osc.velocity = vel;
        const bool was_gated = v.osc.gate != 0;
        v.osc.gate = 1;
        if (v.has_mod) {
          helvix::voice_glide_retarget(v.mod.glide, was_gated && !alone, glide, mask, static_cast<float>(note), rate,
                                       1.0f);
          v.osc.pitch = v.mod.glide.current;
        } else {
          v.osc.pitch = note;
        }
        HelvixPart* hp = started_helvix_side(state, v);
        if (!(settings.vox_mode == 2 && was_gated && !alone)) {
          restart_envelopes(v.osc);
          if (v.has_mod && state.has_mod_matrix) start_mod(state, v, static_cast<std::size_t>(&v - state.voices.data()));
          // A takeover restarts the Helvix side with onset 0 whatever the part's onset: the Sub keeps
          // its phase and the filters run on.
          if (hp != nullptr) {
            helvix_part_restart(*hp, p, static_cast<float>(note), static_cast<float>(vel),
                                static_cast<std::uint32_t>(w), 0);
            v.helvix_released = false;
          }
          v.helvix_note_id = w;
        } else if (hp == nullptr) {
          v.helvix_note_id = w;  // a Helvix side that starts later starts on this note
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
      slot = sounding_slot(state, p, note);
      found = slot < state.voice_count;
      if (found) {
        fenv = state.voices[slot].osc.fenv_value;
        aenv = state.voices[slot].osc.aenv_value;
      }
      const std::size_t cap = std::min<std::size_t>(settings.vox_count, kMaxVoices);
      const bool room = live_count(state) < cap;
      if (!found && !(room && state.voice_count < kMaxVoices)) {
        const std::span<const Vesk58Voice> all(state.voices.data(), state.voice_count);
        int pick = room ? spent_voice(all) : -1;
        // The voice this note-on started on the other part is the quietest of all (a fresh voice's
        // peak is 0), and the Lowest or Highest rule may pick it too: taken, the note would lose that
        // part at once. It is a candidate only when no other voice is (a cap of one voice).
        if (pick < 0) pick = pick_steal_voice(settings.vox_steal, all, true, serial);
        if (pick < 0) pick = pick_steal_voice(settings.vox_steal, all, false, serial);
        if (pick < 0) pick = pick_steal_voice(settings.vox_steal, all, false);
        slot = static_cast<std::size_t>(pick);
      }
    }
    if (slot == state.voice_count) ++state.voice_count;
    Vesk58Voice& v = state.voices[slot];
    // A dropped record that still counted as held leaves the matrix's count.
    vesk58_mod_let_go(state, v);
    const double detune = (p == 1 && mode == 1) ? part_detune : 0.0;
    fresh_voice(v, p, w, note, vel, detune, fenv, aenv);
    v.mod_serial = serial;
    if (state.has_mod_matrix) {
      new_mod_record(v, note);
      helvix::voice_glide_start(v.mod.glide, state.has_last_note[p], !alone, glide, mask,
                                static_cast<float>(state.last_note[p]), static_cast<float>(note), rate, 1.0f);
      v.osc.pitch = v.mod.glide.current;
      start_mod(state, v, slot);
    }
    state.has_last_note[p] = true;
    state.last_note[p] = note;
  }
}

void vesk58_plain_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune,
                        std::span<const int> parts) noexcept {
  const std::uint64_t serial = state.note_counter + 1;  // the parts of one note share it, as above
  for (const int p : parts) {
    const std::uint64_t w = ++state.note_counter;
    std::size_t slot = sounding_slot(state, p, note);
    double fenv = 0.0, aenv = 0.0;
    const bool found = slot < state.voice_count;
    if (found) {
      fenv = state.voices[slot].osc.fenv_value;
      aenv = state.voices[slot].osc.aenv_value;
    }
    if (!found && state.voice_count >= kMaxVoices) {
      const std::span<const Vesk58Voice> all(state.voices.data(), state.voice_count);
      int pick = spent_voice(all);
      if (pick < 0) pick = pick_steal_voice(0, all, true);
      if (pick < 0) pick = pick_steal_voice(0, all, false);
      slot = static_cast<std::size_t>(pick);
    }
    if (slot == state.voice_count) ++state.voice_count;
    Vesk58Voice& v = state.voices[slot];
    // The matrix stays until the next light block: a dropped record that still counted as held leaves
    // its count here too.
    vesk58_mod_let_go(state, v);
    const double detune = (p == 1 && mode == 1) ? part_detune : 0.0;
    fresh_voice(v, p, w, note, state.next_velocity, detune, fenv, aenv);
    v.mod_serial = serial;
  }
}

void vesk58_mod_attach(Vesk58State& state, Vesk58Voice& voice, std::size_t index) noexcept {
  new_mod_record(voice, voice.note);
  start_mod(state, voice, index);
  if (!voice.osc.gate) mark_mod_released(*state.mod_matrix, voice.mod);
}

void vesk58_restart_mod(Vesk58State& state, Vesk58Voice& voice) noexcept {
  if (state.has_mod_matrix) start_mod(state, voice, static_cast<std::size_t>(&voice - state.voices.data()));
}

std::uint16_t glide_mask(const VoiceAllocSettings& settings) noexcept {
  return helvix::scale_absolute_mask(alloc_scale(settings));
}

void vesk58_mod_ensure(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept {
  if (state.has_mod_matrix) return;
  if (!state.mod_matrix) {
    broken_invariant("built by process");
  }
  state.has_mod_matrix = true;
  // The matrix comes back as a new one with the routing in force: nothing of its last use (LFOs,
  // randoms, voice and alternate counts, smoothing, newest voice) carries over.
  Vesk58ModMatrix& m = *state.mod_matrix;
  helvix::mod_state_reset(*m.mod);
  m.sample_counter = 0;
  std::fill(m.modulated.begin(), m.modulated.end(), 0.0f);
  vesk58_base_values(state, panel, values);
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    new_mod_record(v, v.osc.pitch);
    start_mod(state, v, i);
    if (!v.osc.gate) mark_mod_released(*state.mod_matrix, v.mod);
  }
}

void vesk58_mod_drop(Vesk58State& state) noexcept {
  if (!state.has_mod_matrix) return;
  state.has_mod_matrix = false;
  // The matrix is kept for the next full block; it starts again from its first state then.
  Vesk58ModMatrix& m = *state.mod_matrix;
  m.sample_counter = 0;
  m.mod->held_voices = 0;
  for (std::size_t i = 0; i < state.voice_count; ++i) {
    Vesk58Voice& v = state.voices[i];
    v.has_mod = false;
    v.has_own_settings = false;
    v.osc.has_ext_amp = false;
    v.osc.pitch = v.note;
  }
}

std::uint64_t vesk58_light_clock(Vesk58State& state, std::size_t frames) noexcept {
  if (!state.mod_matrix) return 0;
  const std::uint64_t at = state.mod_matrix->sample_counter;
  state.mod_matrix->sample_counter = at + frames;
  return at;
}

}  // namespace vesk::engine::vesk58
