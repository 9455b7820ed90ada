// The Varnik path: the sequencer's events of the block applied at their frames through the engine's
// note entries, the generic voices rendered in the segments between them, the click mixed in. The
// engine clock stands; the sequencer keeps its own.
#include "engine/voices/varnik/varnik_model.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/varnik/varnik_voice.h"

namespace vesk::engine {
namespace {

struct VarnikSlot final : ModelSlot {
  VarnikKeys keys;
  VarnikSequencer sequencer;
  double rate = 44100.0;            ///< the rate last passed with a played key, else the engine's
  Metronome metronome;
  bool replaying_step_event = false;  ///< set while a sequencer note is applied: it is not recorded
};

VarnikSlot& slot(Engine& e) noexcept { return model_slot<VarnikSlot>(e); }

// A note as the recording keeps it: rounded half away from zero into 0..127 (NaN gives 0).
std::uint8_t note_byte(double note) noexcept {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(dsp::round_count(note), 127));
}

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<VarnikSlot>();
  s->keys = varnik_keys(e.instance);
  return s;
}

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<VarnikPartialState>(); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  varnik_render_voice(slot(e).keys, r.values(), v, out);
}

void prepare(Engine& e, double, std::size_t) { varnik_reserve(slot(e).sequencer); }

// Until a key brings its own rate, the path keeps time at the engine's (a fixed 44100 would run a
// sequence played back without a key at the wrong speed).
void rate_set(Engine& e, double rate) { slot(e).rate = rate; }

void note_on(Engine& e, bool accent, double note, double rate) noexcept {
  VarnikSlot& s = slot(e);
  if (!s.replaying_step_event) {
    if (rate > 0.0) s.rate = rate;
    varnik_note_on(s.sequencer, note_byte(note), sequencer_transport_controls(e));
  }
  engine_note_on(e, accent, note, rate);
}

void note_off(Engine& e, double note) noexcept {
  VarnikSlot& s = slot(e);
  if (!s.replaying_step_event) varnik_close_note(s.sequencer, note_byte(note));
  engine_note_off(e, note);
}

void all_notes_off(Engine& e) noexcept {
  VarnikSlot& s = slot(e);
  if (!s.replaying_step_event) {
    // The held generic voices' notes, the mono voice first; a byte above 127 matches no recorded key.
    auto close = [&s](const VoiceRecord& v) {
      if (v.held) varnik_close_note(s.sequencer, static_cast<std::uint8_t>(std::min<std::uint64_t>(dsp::round_count(v.note), 255)));
    };
    if (const VoiceRecord* m = e.voices.mono()) close(*m);
    for (std::size_t k = 0; k < e.voices.list_size(); ++k) close(e.voices.list_at(k));
  }
  engine_all_notes_off(e);
}

void add_click(Metronome& m, double rate, std::span<float> out) noexcept {
  const std::size_t n = std::min<std::uint64_t>(m.remaining, out.size());
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(m.elapsed) / rate;
    const double s = out[k] + std::sin(dsp::kTwoPi * m.frequency * t) * m.level * std::exp(-90.0 * t);
    out[k] = static_cast<float>(dsp::clamp_tolerant(s, -1.0, 1.0));
    --m.remaining;
    ++m.elapsed;
  }
}

void apply_event(Engine& e, const BlockEvent& ev, double click_level) noexcept {
  VarnikSlot& s = slot(e);
  s.replaying_step_event = true;
  if (ev.kind == kEventNoteOn) {
    e.model->note_on(e, false, static_cast<double>(ev.data), s.rate);
  } else if (ev.kind == kEventNoteOff) {
    e.model->note_off(e, static_cast<double>(ev.data));
  } else {
    // A new click replaces one still sounding.
    s.metronome = Metronome{static_cast<std::uint64_t>(s.rate * 0.03), (ev.data & 1) != 0 ? 1500.0 : 1000.0,
                            click_level, 0};
  }
  s.replaying_step_event = false;
}

void render(Engine& e, const StereoBlock& b) noexcept {
  VarnikSlot& s = slot(e);
  const TransportControls transport = sequencer_transport_controls(e);
  const std::span<float> out = b.left;
  const std::uint64_t frames = out.size();
  const std::span<const BlockEvent> events = varnik_sequencer_events(s.sequencer, frames, transport, s.rate);
  const double click_level = transport.click * 0.35;
  std::uint64_t p = 0;
  std::size_t i = 0;
  for (;;) {
    if (i < events.size() && events[i].frame <= p) {
      apply_event(e, events[i++], click_level);
      continue;
    }
    if (i >= events.size() && p >= frames) break;
    const std::uint64_t end = i < events.size() ? std::min<std::uint64_t>(events[i].frame, frames) : frames;
    if (end > p) {
      const std::span<float> segment = out.subspan(p, end - p);
      engine_mix_generic(e, segment);
      add_click(s.metronome, s.rate, segment);
      p = end;
    } else if (i < events.size()) {
      apply_event(e, events[i++], click_level);  // an event past the block's end
    }
  }
  copy_left_to_right(b);
}

}  // namespace

const VoiceModel& varnik_voice_model() {
  static const VoiceModel row{
      .name = "varnik",
      .matches = is_varnik,
      .make_slot = make_slot,
      .prepare = prepare,
      .rate_set = rate_set,
      .voice_state = voice_state,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .render = render,
      .render_voice = render_voice,
  };
  return row;
}

VarnikSequencer& varnik_sequencer(Engine& e) noexcept { return slot(e).sequencer; }

double& varnik_rate(Engine& e) noexcept { return slot(e).rate; }

Metronome& varnik_metronome(Engine& e) noexcept { return slot(e).metronome; }

}  // namespace vesk::engine
