/*
 * Forwards note events and resets to the engine's voice model, which must already be set because
 * nothing here checks it.
 */
#include "engine/render/note_entry.h"

#include "engine/core/engine.h"

namespace vesk::engine {

void note_on(Engine& e, bool accent, double note, double rate) noexcept { e.model->note_on(e, accent, note, rate); }

void note_on_entry(Engine& e, bool accent, double note, double rate) noexcept { note_on(e, accent, note, rate); }

void note_off(Engine& e, double note) noexcept { e.model->note_off(e, note); }

void all_notes_off(Engine& e) noexcept { e.model->all_notes_off(e); }

void reset_voices(Engine& e) noexcept {
  // Until prepared is set again, render_block gives the model zero beats per sample.
  e.prepared = false;
  e.model->reset(e);
}

void reset_voices_entry(Engine& e) noexcept { reset_voices(e); }

}  // namespace vesk::engine
