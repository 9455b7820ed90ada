/*
 * Turns a tempo and a stored sequence into a step clock, copies that clock into a running pattern,
 * and strikes or releases the generic mono voice one step at a time. fill_sequencer_clock has to
 * run first; start_pattern then builds a PatternState from the clock, and refresh_pattern carries
 * later clock changes into it while leaving its position and sample counter alone. The pattern
 * owns its copy of the steps, so the clock can be refilled between refreshes. The remaining
 * functions read the transport controls or write status as JSON.
 */
#include "engine/sequencer/sequencer_clock.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_render.h"

namespace vesk::engine {

double step_seconds(double tempo) noexcept {
  // At 120 the formula gives 60 / 120 × 0.25 = 0.125, so the fallback equals a step at 120. NaN
  // fails the first comparison and also falls back.
  return (tempo > 0.0 && std::isfinite(tempo)) ? 60.0 / tempo * 0.25 : 0.125;
}

std::uint64_t samples_per_step(double seconds, double rate) noexcept {
  if (!std::isfinite(seconds)) return 0;
  return dsp::round_count(seconds * rate);
}

void fill_sequencer_clock(SequencerClock& clock, double tempo, double steps_per_measure,
                          std::span<const StoredStep> stored, double reference_note) noexcept {
  clock.tempo = tempo;
  const std::uint64_t n = dsp::round_count(steps_per_measure);
  // Half a step rounds to 1 and 0.4 to 0, which is raised to 1, so the loop below stores at least
  // one step.
  clock.length = n < 1 ? 1 : n;
  // Clearing keeps the capacity, so refilling up to the earlier length allocates nothing.
  clock.steps.clear();
  for (std::uint64_t i = 0; i < clock.length; ++i)
    clock.steps.push_back(i < stored.size() ? stored[i] : StoredStep{reference_note, false, false, 0.0});
}

void refresh_pattern(PatternState& p, const SequencerClock& clock) noexcept {
  // Compared before the assignments below; afterwards both sides would be equal and the step
  // length would never be recomputed.
  const bool changed = p.tempo != clock.tempo || p.length != clock.length;
  p.steps.assign(clock.steps.begin(), clock.steps.end());
  p.tempo = clock.tempo;
  p.length = clock.length;
  if (changed) p.samples_per_step = samples_per_step(step_seconds(p.tempo), p.sample_rate);
}

PatternState start_pattern(const SequencerClock& clock, double sample_rate) {
  PatternState p;
  p.steps.reserve(std::max<std::size_t>(clock.steps.capacity(), 64));  // refresh_pattern never grows it
  p.steps.assign(clock.steps.begin(), clock.steps.end());
  p.length = clock.length;
  p.tempo = clock.tempo;
  p.sample_rate = (sample_rate > 0.0 && std::isfinite(sample_rate)) ? sample_rate : 44100.0;
  p.samples_per_step = samples_per_step(step_seconds(p.tempo), p.sample_rate);
  return p;
}

TransportControls read_transport_controls(const GenericReads& r) noexcept {
  TransportControls t;
  t.tempo = r.value(GenericKey::SeqTempo);
  t.click = r.value(GenericKey::SeqClick) / 100.0;
  t.play = r.value(GenericKey::SeqPlay) >= 0.5;
  t.rec = r.value(GenericKey::SeqRec) >= 0.5;
  t.dub = r.value(GenericKey::SeqDub) >= 0.5;
  t.loop = r.value(GenericKey::SeqLoop) >= 0.5;
  t.track = dsp::round_count(r.value(GenericKey::SeqTrack));
  t.return_ = r.value(GenericKey::SeqReturn);
  t.undo = r.value(GenericKey::SeqUndo);
  t.merge = r.value(GenericKey::SeqMerge);
  return t;
}

void play_step_mono(GenericVoices& voices, const GenericReads& r, const PatternState* pattern,
                    const StoredStep& step) noexcept {
  const double level = dsp::clamp_tolerant(step.value, 0.0, 1.0);
  VoiceRecord* v = voices.mono();
  const bool struck_again = v != nullptr;
  if (v == nullptr) {
    const std::uint16_t rec = voices.take_record(r, step.note, pattern != nullptr ? pattern->sample_rate : 44100.0);
    voices.set_mono(rec);
    v = voices.mono();
  } else {
    // A fresh voice for the step's note would only give its target pitch; compute that directly.
    v->target_hz = generic_target_hz(r, step.note);
  }
  v->velocity_scale = level;  // the step's level is the voice's gain
  // Written as a negation so that a NaN level also releases. By now the target pitch is already
  // updated, even for a silent step.
  if (!(level > 0.0)) {
    release_generic_voice(*v, &r);
    return;
  }
  v->note = step.note;
  v->accent = step.accent;
  v->sequenced = true;
  if (step.slide && v->held) {
    v->gliding = true;
    // The glide is linear over a tenth of a second: from 220 to 440 Hz at 44100 it adds 220 /
    // 4410, about 0.05 Hz a sample. The floor of 1 prevents a division by zero.
    v->glide_step = (v->target_hz - v->current_hz) / std::fmax(0.1 * v->sample_rate, 1.0);
    v->glide_octave_rate = v->glide_coefficient = 0.0;
  } else {
    // A voice built for this very step skips the call; only one that existed before is told it is
    // struck again.
    if (struck_again && v->model_state) v->model_state->restruck();
    v->gliding = false;
    v->held = true;
    for (Envelope* e : {&v->envelope, &v->envelope2}) {
      e->stage = kEnvelopeAttack;
      e->level = 0.0;
      e->counter = 0;
      e->attack_start = 0.0;
    }
  }
}

std::string step_to_json(const StoredStep& step) { return write_compact(stored_step_to_value(step)); }

std::string generic_sequencer_status_json(bool prepared, double beats, const PatternState& p) {
  nlohmann::json o = nlohmann::json::object();
  o["running"] = prepared;
  o["beats"] = beats;
  o["step"] = p.position;
  o["tempo"] = p.tempo;
  o["length"] = p.length;
  o["stepSeconds"] = step_seconds(p.tempo);
  // The modulo keeps the index inside the steps whatever the position, and the empty test keeps it
  // from dividing by zero.
  o["current"] = p.steps.empty() ? nlohmann::json(nullptr) : stored_step_to_value(p.steps[p.position % p.steps.size()]);
  return write_compact(o);
}

std::string idle_sequencer_status_json() { return write_compact(nlohmann::json::object({{"running", false}})); }

}  // namespace vesk::engine
