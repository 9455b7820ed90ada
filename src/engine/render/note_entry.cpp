#include "engine/render/note_entry.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/core/modular_entry.h"
#include "engine/dsp/dsp_math.h"
#include "engine/render/sequencer_entry.h"
#include "engine/render/vesk58_slot.h"

namespace vesk::engine {

namespace {

// The voice models with note entries of their own that are not linked into this build take no voice.
bool other_model_takes_notes(const DesignAnswers& a) noexcept {
  return a.tobrin || a.cadrel || a.ostrel || a.tolvik || a.merrant || a.welmo || a.gaskel || a.pellik || a.vintor ||
         a.pelloran || a.kestro || a.hestel || a.belvo || a.lindqar || a.nalvi || a.ulvet || a.gorrin || a.fennok;
}

// A note as the Varnik recording keeps it: rounded half away from zero into 0..127 (NaN gives 0).
std::uint8_t varnik_note_byte(double note) noexcept {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(dsp::round_count(note), 127));
}

std::size_t played_count(const std::vector<ModularVoice>& voices) noexcept {
  return static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), [](const ModularVoice& v) { return !v.free_running; }));
}

void modular_note_on(Engine& e, const GenericReads& r, double note, double rate) {
  std::vector<ModularVoice>& voices = e.modular_voices;
  const std::uint64_t n = generic_voice_count(r);
  std::optional<double> carry;
  if (n < 2) {
    std::erase_if(voices, [](const ModularVoice& v) { return !v.free_running; });
  } else {
    if (generic_articulator_mode(r)) std::erase_if(voices, [](const ModularVoice& v) { return !v.free_running && !v.gate; });
    std::erase_if(voices, [&](const ModularVoice& v) { return !v.free_running && v.note == note; });
    while (played_count(voices) >= n) {
      const auto oldest = std::find_if(voices.begin(), voices.end(), [](const ModularVoice& v) { return !v.free_running; });
      voices.erase(oldest);
    }
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
      if (!it->free_running) {
        carry = modular_key_value(*it);
        break;
      }
  }
  ModularVoice v = new_modular_voice(e, note, rate);
  if (carry) modular_set_key_value(v, *carry);
  voices.push_back(std::move(v));
}

}  // namespace

void note_on(Engine& e, bool accent, double note, double rate) noexcept {
  const DesignAnswers& a = e.sound.answers;
  if (a.varnik && !e.replaying_step_event) {
    if (rate > 0.0) e.varnik_rate = rate;
    varnik_note_on(e.varnik, varnik_note_byte(note), sequencer_transport_controls(e));
  }
  if (other_model_takes_notes(a)) return;
  if (a.vesk58) {
    vesk58_slot_refresh(e, note, rate);
    return;
  }
  if (a.durvel) return;
  const GenericReads r = engine_generic_reads(e);
  if (a.modular) {
    modular_note_on(e, r, note, rate);
    return;
  }
  generic_note_on(e.voices, r, accent, note, rate);
}

void note_on_entry(Engine& e, bool accent, double note, double rate) noexcept { note_on(e, accent, note, rate); }

void note_off(Engine& e, double note) noexcept {
  const DesignAnswers& a = e.sound.answers;
  if (a.varnik && !e.replaying_step_event) varnik_close_note(e.varnik, varnik_note_byte(note));
  if (a.tobrin || a.cadrel || a.ostrel || a.tolvik || a.merrant || a.welmo || a.gaskel || a.pellik || a.vintor) return;
  if (a.pelloran || a.kestro || a.belvo || a.lindqar || a.nalvi || a.ulvet || a.gorrin || a.fennok) return;
  if (a.vesk58) {
    vesk58_slot_apply_controls(e, note);
    return;
  }
  if (a.durvel) return;
  const GenericReads r = engine_generic_reads(e);
  if (generic_hold_pedal_down(r)) return;
  for (ModularVoice& v : e.modular_voices)
    if (!v.free_running && v.note == note) v.gate = false;
  generic_note_off(e.voices, note);
}

void all_notes_off(Engine& e) noexcept {
  const DesignAnswers& a = e.sound.answers;
  if (a.varnik && !e.replaying_step_event) {
    // The held generic voices' notes, the mono voice first; a byte above 127 matches no recorded key.
    auto close = [&e](const VoiceRecord& v) {
      if (v.held) varnik_close_note(e.varnik, static_cast<std::uint8_t>(std::min<std::uint64_t>(dsp::round_count(v.note), 255)));
    };
    if (const VoiceRecord* m = e.voices.mono()) close(*m);
    for (std::size_t k = 0; k < e.voices.list_size(); ++k) close(e.voices.list_at(k));
  }
  if (a.tobrin || a.cadrel || a.ostrel || a.tolvik || a.merrant || a.welmo || a.gaskel || a.pellik || a.vintor) return;
  if (a.pelloran || a.kestro || a.belvo || a.lindqar || a.nalvi || a.ulvet || a.gorrin || a.fennok) return;
  if (a.vesk58) {
    vesk58_slot_reset(e);
    return;
  }
  if (a.durvel) return;
  if (generic_hold_pedal_down(engine_generic_reads(e))) return;
  for (ModularVoice& v : e.modular_voices)
    if (!v.free_running) v.gate = false;
  generic_all_notes_off(e.voices);
}

void reset_voices(Engine& e) noexcept {
  e.prepared = false;
  const DesignAnswers& a = e.sound.answers;
  auto stop = [](KitSlot& k) {
    k.running = false;
    k.step_current = false;
    k.window_end.reset();
  };
  if (a.tobrin) return stop(e.tobrin);
  if (a.merrant) return stop(e.merrant);
  if (a.cadrel) {
    e.cadrel.running = false;
    e.cadrel.step.reset();
    return;
  }
  if (a.modular || a.gorrin || a.lindqar) return;
  e.pattern_run.reset();
  if (VoiceRecord* m = e.voices.mono()) release_generic_voice(*m);
}

void reset_voices_entry(Engine& e) noexcept { reset_voices(e); }

}  // namespace vesk::engine
