#include "engine/render/block_render.h"

#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/modular_entry.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_render.h"
#include "engine/instance/design_tests.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/render/vesk58_slot.h"
#include "engine/sequencer/generic_block.h"

namespace vesk::engine {

namespace {

void fill_zero(std::span<float> out) noexcept {
  for (float& s : out) s = 0.0f;
}

// The generic voice of one record: the generic render, unless a keyboard model renders its voices
// itself (those models are not linked into this build: their voices are silent).
void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  const DesignAnswers& a = e.sound.answers;
  if (a.mosvar || a.zelto || a.ovrisk || a.morvah || a.gorrin || a.fyrnel || a.hollin || a.orlem || a.varnik ||
      a.durvel || a.partials || a.second_oscillator || a.sub_oscillator) {
    fill_zero(out);
    v.sample_counter += out.size();
    return;
  }
  render_generic_voice(r, v, out);
}

// Mixes the generic voices for a span (mono voice first, then the list, sums clamped) and prunes.
void mix_generic(Engine& e, const GenericReads& r, std::span<float> out) noexcept {
  e.voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_voice(e, r, v, s); });
}

void add_click(Engine& e, std::span<float> out) noexcept {
  Metronome& m = e.metronome;
  const std::size_t n = std::min<std::uint64_t>(m.remaining, out.size());
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(m.elapsed) / e.varnik_rate;
    const double s = out[k] + std::sin(dsp::kTwoPi * m.frequency * t) * m.level * std::exp(-90.0 * t);
    out[k] = static_cast<float>(dsp::clamp_tolerant(s, -1.0, 1.0));
    --m.remaining;
    ++m.elapsed;
  }
}

void apply_varnik_event(Engine& e, const BlockEvent& ev, double click_level) noexcept {
  e.replaying_step_event = true;
  if (ev.kind == kEventNoteOn) {
    note_on(e, false, static_cast<double>(ev.data), e.varnik_rate);
  } else if (ev.kind == kEventNoteOff) {
    note_off(e, static_cast<double>(ev.data));
  } else {
    // A new click replaces one still sounding.
    e.metronome = Metronome{static_cast<std::uint64_t>(e.varnik_rate * 0.03), (ev.data & 1) != 0 ? 1500.0 : 1000.0,
                            click_level, 0};
  }
  e.replaying_step_event = false;
}

// The Varnik path: the sequencer's events of the block applied at their frames, the generic voices
// rendered in the segments between them, the click mixed in. The engine clock stands.
void render_varnik(Engine& e, std::span<float> out) noexcept {
  const TransportControls transport = sequencer_transport_controls(e);
  const std::uint64_t frames = out.size();
  const std::span<const BlockEvent> events = varnik_sequencer_events(e.varnik, frames, transport, e.varnik_rate);
  const double click_level = transport.click * 0.35;
  std::uint64_t p = 0;
  std::size_t i = 0;
  for (;;) {
    if (i < events.size() && events[i].frame <= p) {
      apply_varnik_event(e, events[i++], click_level);
      continue;
    }
    if (i >= events.size() && p >= frames) break;
    const std::uint64_t end = i < events.size() ? std::min<std::uint64_t>(events[i].frame, frames) : frames;
    if (end > p) {
      const std::span<float> segment = out.subspan(p, end - p);
      mix_generic(e, engine_generic_reads(e), segment);
      add_click(e, segment);
      p = end;
    } else if (i < events.size()) {
      apply_varnik_event(e, events[i++], click_level);  // an event past the block's end
    }
  }
}

void render_modular(Engine& e, std::span<float> out, double bps) noexcept {
  ensure_modular_layout(e);
  fill_zero(out);
  const std::uint64_t changes = e.instance.store.store.state().changes;
  const double* values = engine_control_values(e);
  std::span<float> scratch(e.sound.scratch.data(), std::min(out.size(), e.sound.scratch.size()));
  for (ModularVoice& v : e.modular_voices) {
    if (!v.prepared || v.prepared_changes != changes) {
      refresh_modular_voice(e, v);
      v.prepared = true;
      v.prepared_changes = changes;
    }
    v.beat_position = e.beats_rendered;
    v.beats_per_sample = bps;
    v.clock_running = e.prepared;
    for (std::size_t done = 0; done < out.size(); done += scratch.size()) {
      const std::size_t len = std::min(scratch.size(), out.size() - done);
      modular_render(v, e.sound.modular, values, scratch.first(len));
      for (std::size_t k = 0; k < len; ++k) {
        const float s = out[done + k] + scratch[k];
        out[done + k] = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
      }
    }
  }
  modular_retain_voices(e.modular_voices);
}

void render_generic(Engine& e, std::span<float> out, double bps) noexcept {
  if (e.pattern_run) refresh_pattern(*e.pattern_run, sequencer_clock(e));
  EngineClock clock{e.prepared, e.frames_rendered, e.beats_rendered, bps};
  PatternState* pattern = e.pattern_run ? &*e.pattern_run : nullptr;
  render_generic_path(
      pattern, clock, out, [&](std::span<float> chunk) { mix_generic(e, engine_generic_reads(e), chunk); },
      [&](const StoredStep& step) { play_step_mono(e.voices, engine_generic_reads(e), pattern, step); });
  e.frames_rendered = clock.frames_rendered;
  e.beats_rendered = clock.beats_rendered;
}

void reference_tone(Engine& e, std::span<float> out, double sr) noexcept {
  const EngineSound& s = e.sound;
  const double* values = engine_control_values(e);
  const bool on = s.has_a440 && values[s.a440_index.value] >= 0.5 &&
                  (!s.has_main_on || values[s.main_on_index.value] >= 0.5);
  if (!on) {
    e.reference_tone_phase = 0.0;
    return;
  }
  const double inc = 440.0 / std::fmax(sr, 1.0);
  for (float& x : out) {
    x = static_cast<float>(dsp::clamp_tolerant(x + 0.25 * std::sin(dsp::kTwoPi * e.reference_tone_phase), -1.0, 1.0));
    e.reference_tone_phase = dsp::wrap_phase(e.reference_tone_phase + inc);
  }
}

}  // namespace

void render_block(Engine& e, std::span<float> out) noexcept {
  const DesignAnswers& a = e.sound.answers;
  if (a.varnik) return render_varnik(e, out);

  if (a.ovrisk) {
    const bool held = generic_hold_pedal_down(engine_generic_reads(e));
    if (!held && e.hold_pedal_was_down) {
      if (VoiceRecord* m = e.voices.mono()) release_generic_voice(*m);
      for (std::size_t k = 0; k < e.voices.list_size(); ++k) release_generic_voice(e.voices.list_at(k));
    }
    e.hold_pedal_was_down = held;
  }

  const double sr = e.sample_rate > 0.0 ? e.sample_rate : 44100.0;
  double tempo = tempo_source(e).tempo;
  if (std::isnan(tempo)) tempo = 0.0;
  const double bps = e.prepared ? std::fmax(tempo, 0.0) / 60.0 / sr : 0.0;
  const std::uint64_t n = out.size();
  auto advance = [&] {
    if (!e.prepared) return;
    e.frames_rendered += n;
    e.beats_rendered += bps * static_cast<double>(n);
  };

  if (a.tobrin || a.cadrel || a.ostrel || a.tolvik || a.merrant || a.welmo || a.gaskel || a.vintor || a.pellik ||
      a.pelloran || a.kestro) {
    fill_zero(out);  // the kit and keyboard models render in their own voice models
    advance();
  } else if (a.hestel) {
    fill_zero(out);
  } else if (a.belvo || a.lindqar || a.nalvi || a.ulvet || a.gorrin || a.fennok) {
    if (!a.belvo && !a.lindqar && !a.nalvi && !a.ulvet && a.gorrin && !e.gorrin.run_present) e.gorrin.sample_rate = sr;
    fill_zero(out);
    advance();
  } else if (a.vesk58) {
    if (e.host_transport) {
      const HostTransport& h = *e.host_transport;
      vesk58_slot_transport(e, h.tempo, h.position_usable ? h.position : std::nan(""), h.position_usable);
    } else {
      vesk58_slot_transport(e, tempo, e.prepared ? e.beats_rendered : std::nan(""), e.prepared);
    }
    vesk58_slot_render(e, out);
    advance();
  } else if (a.durvel) {
    fill_zero(out);
    advance();
  } else if (a.modular) {
    render_modular(e, out, bps);
    advance();
  } else {
    render_generic(e, out, bps);
  }

  if (a.ovrisk) {
    const GenericReads r = engine_generic_reads(e);
    const OvriskTapeSwitches sw{r.value(GenericKey::TapeRecord) >= 0.5, r.value(GenericKey::TapeLoop) >= 0.5,
                                r.value(GenericKey::TapeShift) >= 0.5, r.value(GenericKey::TapeClear) >= 0.5,
                                r.value(GenericKey::TapeUndo) >= 0.5};
    ovrisk_tape_loop(e.ovrisk, out, sw, sr, tempo);
  }
  if (a.zelto) reference_tone(e, out, sr);
}

std::span<const float> take_right_channel(const Engine& e) noexcept {
  // The design's tags, answered once when the engine was built.
  const DesignAnswers& a = e.sound.answers;
  if (a.nalvi) return e.nalvi.right;
  if (a.fennok) return e.fennok.right;
  if (a.vesk58) return vesk58_slot_right(e);
  return {};
}

}  // namespace vesk::engine
