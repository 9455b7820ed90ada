// The engine's own voices: the generic IR-driven voices with the step sequencer, and the modular
// patch's gates. A voice model's row falls back on these for what it leaves as it is.
#include "engine/core/engine_voices.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_readers.h"
#include "engine/core/note_list.h"
#include "engine/generic/generic_render.h"
#include "engine/sequencer/generic_block.h"

namespace vesk::engine {

namespace {

// RT: the played modular voices of the note lose their gate and its generic voices are released.
void release_engine_note(Engine& e, double note) noexcept {
  for (ModularVoice& v : e.modular_voices)
    if (!v.free_running && v.note == note) v.gate = false;
  const GenericReads r = engine_generic_reads(e);
  generic_note_off(e.voices, note, &r);
}

// RT: the pedal keeps the note once. A full list lets its oldest key go now rather than forget it.
void keep_note(Engine& e, double note) noexcept {
  if (const auto oldest = note_list_press(e.pedal_kept, e.pedal_kept_count, note)) release_engine_note(e, *oldest);
}

}  // namespace

void engine_note_on(Engine& e, bool accent, double note, double rate) noexcept {
  note_list_remove(e.pedal_kept, e.pedal_kept_count, note);  // its key is down again
  generic_note_on(e.voices, engine_generic_reads(e), accent, note, rate);
}

void engine_note_off(Engine& e, double note) noexcept {
  if (hold_pedal_down(e)) {
    keep_note(e, note);
    return;
  }
  release_engine_note(e, note);
}

void engine_all_notes_off(Engine& e) noexcept {
  if (hold_pedal_down(e)) {
    // Every key still held is now kept by the pedal alone.
    for (const ModularVoice& v : e.modular_voices)
      if (!v.free_running && v.gate) keep_note(e, v.note);
    if (const VoiceRecord* m = e.voices.mono(); m != nullptr && m->held) keep_note(e, m->note);
    for (std::size_t i = 0; i < e.voices.list_size(); ++i)
      if (e.voices.list_at(i).held) keep_note(e, e.voices.list_at(i).note);
    return;
  }
  e.pedal_kept_count = 0;
  for (ModularVoice& v : e.modular_voices)
    if (!v.free_running) v.gate = false;
  const GenericReads r = engine_generic_reads(e);
  generic_all_notes_off(e.voices, &r);
}

void engine_release_pedal_kept(Engine& e) noexcept {
  if (e.pedal_kept_count == 0 || hold_pedal_down(e)) return;
  const std::size_t count = e.pedal_kept_count;
  e.pedal_kept_count = 0;
  for (std::size_t i = 0; i < count; ++i) release_engine_note(e, e.pedal_kept[i]);
}

void engine_reset_voices(Engine& e) noexcept {
  e.pattern_run.reset();
  if (VoiceRecord* m = e.voices.mono()) {
    const GenericReads r = engine_generic_reads(e);
    release_generic_voice(*m, &r);
  }
}

void engine_mix_generic(Engine& e, std::span<float> out) noexcept {
  const GenericReads r = engine_generic_reads(e);
  const auto render_voice = e.model->render_voice;
  e.voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_voice(e, r, v, s); });
}

void engine_render_generic(Engine& e, std::span<float> out, double bps) noexcept {
  engine_release_pedal_kept(e);  // the pedal came up: the keys it kept and that are up end now
  if (e.pattern_run) refresh_pattern(*e.pattern_run, sequencer_clock(e));
  EngineClock clock{e.prepared, e.frames_rendered, e.beats_rendered, bps};
  PatternState* pattern = e.pattern_run ? &*e.pattern_run : nullptr;
  render_generic_path(
      pattern, clock, out, [&](std::span<float> chunk) { engine_mix_generic(e, chunk); },
      [&](const StoredStep& step) { play_step_mono(e.voices, engine_generic_reads(e), pattern, step); });
  e.frames_rendered = clock.frames_rendered;
  e.beats_rendered = clock.beats_rendered;
}

void copy_left_to_right(const StereoBlock& b) noexcept {
  std::copy(b.left.begin(), b.left.end(), b.right.begin());
}

void engine_render_voices(Engine& e, const StereoBlock& b) noexcept {
  engine_render_generic(e, b.left, b.beats_per_sample);
  copy_left_to_right(b);
}

void engine_render_voice(Engine&, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  render_generic_voice(r, v, out);
}

std::uint64_t engine_voices_active(const Engine& e) noexcept { return e.voices.active(); }

bool engine_has_sequencer(const Engine& e) noexcept { return e.sound.generic.tags().sequencer; }

std::string engine_sequencer_status(Engine& e) {
  if (e.pattern_run) return generic_sequencer_status_json(e.prepared, e.beats_rendered, *e.pattern_run);
  return idle_sequencer_status_json();
}

std::int32_t engine_sequencer_step(const Engine& e) noexcept {
  return e.pattern_run ? static_cast<std::int32_t>(e.pattern_run->position) : -1;
}

Result<std::string> engine_play_pattern(Engine& e) {
  if (!e.model->has_sequencer(e)) return fail(std::string(kNoSequencerRefusal));
  const SequencerClock& clock = sequencer_clock(e);
  e.pattern_run = start_pattern(clock, e.sample_rate > 0.0 ? e.sample_rate : 44100.0);
  const GenericReads r = engine_generic_reads(e);
  if (!e.pattern_run->steps.empty()) play_step_mono(e.voices, r, &*e.pattern_run, e.pattern_run->steps[0]);
  return e.model->sequencer_status(e);
}

void ignore_note_off(Engine&, double) noexcept {}

void ignore_voices(Engine&) noexcept {}

void render_silence(Engine& e, const StereoBlock& b) noexcept {
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  std::fill(b.right.begin(), b.right.end(), 0.0f);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

void silent_voice(Engine&, const GenericReads&, VoiceRecord& v, std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  v.sample_counter += out.size();
}

}  // namespace vesk::engine
