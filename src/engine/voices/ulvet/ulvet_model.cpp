#include "engine/voices/ulvet/ulvet_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kMostVoices = 16;

struct UlvetSlot final : ModelSlot {
  UlvetKeys keys;
  std::array<UlvetVoiceState, kMostVoices> voices{};
  std::array<bool, kMostVoices> occupied{};
  std::vector<double> held;       ///< keys down, in press order
  std::vector<double> sustained;  ///< keys let go while HOLD was on
  std::uint64_t next = 0;
  std::uint64_t slots = 0;        ///< the slots in use: the voice limit at the last entry
  std::uint64_t serial = 0;
  double rate = 0.0;
  std::uint64_t clips = 0;
};

UlvetSlot& slot(Engine& e) noexcept { return model_slot<UlvetSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<UlvetSlot>();
  s->keys = ulvet_keys(e.instance);
  s->held.reserve(kNoteListRoom);
  s->sustained.reserve(kNoteListRoom);
  (void)ulvet_wave_data();  // the waves are built here, never on the audio thread
  return s;
}

void release_note(UlvetSlot& s, double note) noexcept {
  for (std::size_t i = 0; i < kMostVoices; ++i) {
    UlvetVoiceState& v = s.voices[i];
    if (!s.occupied[i] || !v.held || v.note != note) continue;
    v.held = false;
    envelope_release(v.amp);
    envelope_release(v.filter);
    envelope_release(v.wave);
  }
}

// The slots follow the voice limit: those past it lose their voices, and the round robin wraps.
void keep_slots(UlvetSlot& s, std::uint64_t count) noexcept {
  if (count == s.slots) return;
  for (std::uint64_t i = count; i < kMostVoices; ++i) s.occupied[i] = false;
  s.next %= std::max<std::uint64_t>(count, 1);
  s.slots = count;
}

void restart_envelopes(UlvetVoiceState& v) noexcept {
  for (Envelope* env : {&v.amp, &v.filter, &v.wave}) {
    env->stage = kEnvelopeAttack;
    env->counter = 0;
    env->attack_start = 0.0;
  }
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  UlvetSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.rate = rate;
  const double r = s.rate > 0.0 ? s.rate : 44100.0;
  const UlvetParams p = ulvet_read_controls(s.keys, engine_control_values(e));
  const std::uint64_t count = std::min<std::uint64_t>(p.voice_count, kMostVoices);
  keep_slots(s, count);
  unlist_note(s.sustained, note);
  unlist_note(s.held, note);
  const bool other_held = !s.held.empty();
  list_note_once(s.held, note);
  ++s.serial;
  if (p.mono) {
    UlvetVoiceState& v = s.voices[0];
    if (s.occupied[0] && v.held) {
      // The sounding key moves to the new note; its envelopes restart unless legato joins the keys.
      v.note = note;
      v.velocity = kEntryVelocity;
      if (!(p.legato && other_held)) {
        restart_envelopes(v);
        v.counter = 0;
      }
      return;
    }
    v = ulvet_voice_init(p, note, r, kEntryVelocity, s.serial);
    s.occupied[0] = true;
    return;
  }
  const std::uint64_t at = s.next % count;
  s.next = (at + 1) % count;
  s.voices[at] = ulvet_voice_init(p, note, r, kEntryVelocity, s.serial);
  s.occupied[at] = true;
}

void note_off(Engine& e, double note) noexcept {
  UlvetSlot& s = slot(e);
  const UlvetParams p = ulvet_read_controls(s.keys, engine_control_values(e));
  unlist_note(s.held, note);
  if (p.hold) {
    list_note_once(s.sustained, note);
    return;
  }
  if (!p.mono || s.held.empty()) {
    release_note(s, note);
    return;
  }
  // Mono with keys still down: the sounding voice returns to the last of them.
  UlvetVoiceState& v = s.voices[0];
  if (s.occupied[0] && v.held && v.note == note) {
    v.note = s.held.back();
    if (!p.legato) restart_envelopes(v);
  }
  // Voices of the key in other slots (Mono switched on over held keys) end with it.
  release_note(s, note);
}

void all_notes_off(Engine& e) noexcept {
  UlvetSlot& s = slot(e);
  const UlvetParams p = ulvet_read_controls(s.keys, engine_control_values(e));
  release_all_keys(s.held, s.sustained, p.hold, [&s](double note) { release_note(s, note); });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  UlvetSlot& s = slot(e);
  const UlvetParams p = ulvet_read_controls(s.keys, engine_control_values(e));
  keep_slots(s, std::min<std::uint64_t>(p.voice_count, kMostVoices));
  // HOLD let go: the notes it kept and whose keys are up are released.
  if (!p.hold) release_kept_keys(s.held, s.sustained, [&s](double note) { release_note(s, note); });
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  for (std::size_t i = 0; i < kMostVoices; ++i) {
    if (!s.occupied[i]) continue;
    UlvetVoiceState& v = s.voices[i];
    ulvet_render_voice(v, p, b.left);
    if (!v.held && v.amp_level <= 0.0001 && v.counter > 63) s.occupied[i] = false;
  }
  const double gain = dsp::db_gain_above(p.volume, -60.0);
  for (float& x : b.left) {
    const double y = gain * x;
    if (std::fabs(y) > 1.0) ++s.clips;
    x = static_cast<float>(dsp::clamp_tolerant(y, -1.0, 1.0));
  }
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept {
  const UlvetSlot& s = model_slot<UlvetSlot>(e);
  return static_cast<std::uint64_t>(std::count(s.occupied.begin(), s.occupied.end(), true));
}

}  // namespace

const VoiceModel& ulvet_voice_model() {
  static const VoiceModel row{
      .name = "ulvet",
      .matches = is_ulvet,
      .make_slot = make_slot,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
  };
  return row;
}

const UlvetKeys& ulvet_engine_keys(const Engine& e) noexcept { return model_slot<UlvetSlot>(e).keys; }

const UlvetVoiceState* ulvet_engine_voice(const Engine& e, std::size_t i) noexcept {
  const UlvetSlot& s = model_slot<UlvetSlot>(e);
  return i < kMostVoices && s.occupied[i] ? &s.voices[i] : nullptr;
}

std::uint64_t ulvet_clip_count(const Engine& e) noexcept { return model_slot<UlvetSlot>(e).clips; }

}  // namespace vesk::engine
