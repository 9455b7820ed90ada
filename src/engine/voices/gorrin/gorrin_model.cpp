#include "engine/voices/gorrin/gorrin_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/generic/generic_voices.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

// The keys remembered while they are down.
constexpr std::string_view kArpModes[4] = {"OFF", "UP", "DOWN", "U&D"};
constexpr std::string_view kNoKeyToArpeggiate =
    "the arpeggio is on and no key is held (and HOLD keeps none): there is nothing to play";
constexpr std::string_view kNoStepToPlay = "RUN is on and no step is stored: there is no sequence to play";

// The model's own controls: the keys, the arpeggio and the sequencer.
struct GorrinModelKeys {
  ControlIndex hold, arp_mode, seq_run, glide, glide_mode, seq_steps, seq_load;
};

struct GorrinSlot final : ModelSlot {
  VoiceRecord voice;               ///< its buffers and Gorrin state made when the engine is prepared
  bool has_voice = false;          ///< the first key (or clock start) made the voice
  double rate = 0.0;               ///< the rate of the last key that gave a valid one
  std::vector<double> held;        ///< keys down, in the order struck, each once
  std::vector<double> kept;        ///< keys let go while HOLD was on, each once
  GorrinKeys keys;
  GorrinModelKeys model_keys;
  std::optional<GorrinControlSurface> surface;  ///< the pitch constants, taken when the engine is built
  bool arp_has_last = false, arp_rising = false;
  double arp_last = 0.0;
  bool seq_started = false;
  std::uint64_t seq_index = 0;
  std::uint64_t prev_arp_mode = 0;
  bool prev_run = false, prev_hold = false;
  bool clock_pending = false;
};

GorrinSlot& slot(Engine& e) noexcept { return model_slot<GorrinSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<GorrinSlot>();
  s->keys = gorrin_keys(e.instance);
  const ControlTable& t = e.instance.controls;
  s->model_keys = {t.index_of("hold"),      t.index_of("arp_mode"),  t.index_of("seq_run"), t.index_of("glide"),
                   t.index_of("glide_mode"), t.index_of("seq_steps"), t.index_of("seq_load")};
  s->held.reserve(kNoteListRoom);
  s->kept.reserve(kNoteListRoom);
  return s;
}

void prepare(Engine& e, double rate, std::size_t) {
  GorrinSlot& s = slot(e);
  if (!s.surface) s.surface = gorrin_control_surface(e.instance);
  if (!s.voice.model_state) s.voice.model_state = std::make_unique<GorrinVoiceState>();
  // The voice's delay line at this rate and up to 192 kHz, as the pooled records have.
  s.voice.chorus.buffer.reserve(std::max(voice_delay_line_size(rate), voice_delay_line_size(192000.0)));
}

GorrinVoiceState& voice_state(GorrinSlot& s) noexcept { return static_cast<GorrinVoiceState&>(*s.voice.model_state); }

// What a block or a key reads of the model's controls.
struct Reads {
  const double* values;
  bool hold, run;
  std::uint64_t arp, trigger, glide_mode;
  double glide;
};

Reads reads_of(Engine& e) noexcept {
  const GorrinSlot& s = slot(e);
  const double* v = engine_control_values(e);
  const GorrinModelKeys& k = s.model_keys;
  return {v,
          read_on(v, k.hold),
          read_on(v, k.seq_run),
          read_position(v, k.arp_mode, 0.0, 3.0),
          read_position(v, s.keys.env_trigger, 0.0, 2.0),
          read_position(v, k.glide_mode, 0.0, 2.0),
          read(v, k.glide)};
}

void remove_first(std::vector<double>& list, double key) noexcept {
  const auto it = std::find(list.begin(), list.end(), key);
  if (it != list.end()) list.erase(it);
}

// The keys that count as down: those HOLD keeps, then the held keys it does not keep, in order.
std::size_t keys_down(const GorrinSlot& s, std::array<double, 2 * kNoteListRoom>& out) noexcept {
  std::size_t n = 0;
  for (double k : s.kept) out[n++] = k;
  for (double k : s.held)
    if (!note_listed(s.kept, k)) out[n++] = k;
  return n;
}

double pitch_of(Engine& e, GorrinSlot& s, const double* values, double key) noexcept {
  return gorrin_pitch(s.keys, voice_state(s).surface, values, key) * std::exp2(e.sound.ageing.pitch_offset_cents / 1200.0);
}

void glide_to(VoiceRecord& v, double f, bool glide, double seconds) noexcept {
  if (glide) {
    v.gliding = true;
    v.glide_step = (f - v.current_hz) / std::fmax(seconds * v.sample_rate, 1.0);
  } else {
    v.gliding = false;
    v.current_hz = f;
  }
}

void trigger(Engine& e, GorrinSlot& s, const Reads& r, double key) noexcept {
  VoiceRecord& v = s.voice;
  const bool old_gate = v.held;
  const bool strike = r.trigger == 1 || (r.trigger == 0 && !old_gate);
  const double f = pitch_of(e, s, r.values, key);
  v.note = key;
  v.held = true;
  v.target_hz = f;
  const bool glide = r.glide > 0.0 && v.sample_counter > 0 && (r.glide_mode == 1 || (r.glide_mode == 2 && old_gate));
  glide_to(v, f, glide, r.glide);
  if (strike) v.envelope = gorrin_read_adsr(s.keys, r.values, e.sound.ageing.decay_time_scale, v.sample_rate);
}

void retarget(Engine& e, GorrinSlot& s, const Reads& r, double key) noexcept {
  VoiceRecord& v = s.voice;
  const double f = pitch_of(e, s, r.values, key);
  v.note = key;
  v.target_hz = f;
  glide_to(v, f, r.glide > 0.0 && v.sample_counter > 0 && r.glide_mode != 0, r.glide);
}

void release(GorrinSlot& s) noexcept {
  if (s.has_voice) release_generic_voice(s.voice);
}

// The voice follows the keys after one went up or HOLD let go.
void keys_changed(Engine& e, GorrinSlot& s, const Reads& r) noexcept {
  if (!s.has_voice || r.run) return;
  std::array<double, 2 * kNoteListRoom> down;
  const std::size_t n = keys_down(s, down);
  if (n == 0) {
    release_generic_voice(s.voice);
  } else if (r.arp == 0 && std::fabs(s.voice.note - down[n - 1]) > 0x1p-52) {
    retarget(e, s, r, down[n - 1]);
  }
}

// A voice made silent: its gate closed and its envelope idle at level 0. The envelope keeps the times
// and the release the voice was made with: with the LFO striking, no key reads them again, and an
// envelope without a release would hold its sustain after the key went up.
void make_voice(Engine& e, GorrinSlot& s, double note) noexcept {
  VoiceRecord& v = s.voice;
  reset_generic_voice(v, engine_generic_reads(e), note, s.rate > 0.0 ? s.rate : 44100.0);
  v.held = false;
  v.envelope.stage = kEnvelopeIdle;
  v.envelope.level = 0.0;
  voice_state(s).surface = s.surface.value_or(GorrinControlSurface{-1.0, 0.0, 1.0, 2.0, -1.0, 0.0, 1.0});
  s.has_voice = true;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  GorrinSlot& s = slot(e);
  if (!s.voice.model_state) return;  // never prepared
  if (rate > 0.0 && std::isfinite(rate)) {
    s.rate = rate;
    if (s.has_voice && std::fabs(s.voice.sample_rate - rate) > 0.5) s.has_voice = false;
  }
  if (!s.has_voice) make_voice(e, s, note);
  const Reads r = reads_of(e);
  remove_first(s.held, note);
  list_note_once(s.held, note);
  if (r.arp != 0) s.clock_pending = true;  // the clock restarts and strikes at the next block
  else trigger(e, s, r, note);
}

void note_off(Engine& e, double note) noexcept {
  GorrinSlot& s = slot(e);
  if (!note_listed(s.held, note)) return;
  remove_first(s.held, note);
  const Reads r = reads_of(e);
  if (r.hold) list_note_once(s.kept, note);
  else keys_changed(e, s, r);
}

void all_notes_off(Engine& e) noexcept {
  GorrinSlot& s = slot(e);
  const Reads r = reads_of(e);
  if (r.hold)
    for (double k : s.held) list_note_once(s.kept, k);
  s.held.clear();
  if (!r.hold) keys_changed(e, s, r);
}

// The voice reset (a host's stop) leaves the Gorrin's keys and its voice alone: the engine's clock
// stands, and a key held sounds on until it is let go.
void reset(Engine&) noexcept {}

// The steps the sequencer plays: the first max(round(seq_steps), 1) of those stored.
std::span<const StoredStep> played_steps(Engine& e, const double* values) noexcept {
  const std::span<const StoredStep> stored = played_sequence(e);
  const std::uint64_t most = std::max<std::uint64_t>(read_position(values, slot(e).model_keys.seq_steps, 0.0, 1e9), 1);
  return stored.first(std::min<std::size_t>(stored.size(), most));
}

void arpeggio_event(Engine& e, GorrinSlot& s, const Reads& r, bool half) noexcept {
  if (half) {
    release(s);
    return;
  }
  std::array<double, 2 * kNoteListRoom> keys;
  const std::size_t n = keys_down(s, keys);
  if (n == 0) {
    release(s);
    return;
  }
  std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
  const double* first = keys.data();
  const double* end = keys.data() + n;
  auto above = [&](double x) -> const double* { return std::upper_bound(first, end, x); };
  auto below = [&](double x) -> const double* {  // the first key below x counting down from the top
    const double* it = std::lower_bound(first, end, x);
    return it == first ? end : it - 1;
  };
  double key = keys[0];
  if (r.arp == 1) {
    const double* a = s.arp_has_last ? above(s.arp_last) : end;
    key = a != end ? *a : keys[0];
  } else if (r.arp == 2) {
    const double* b = s.arp_has_last ? below(s.arp_last) : end;
    key = b != end ? *b : keys[n - 1];
  } else if (!s.arp_has_last) {
    s.arp_rising = true;
    key = keys[0];
  } else if (s.arp_rising) {
    if (const double* a = above(s.arp_last); a != end) {
      key = *a;
    } else {
      s.arp_rising = false;
      const double* b = below(s.arp_last);
      key = b != end ? *b : s.arp_last;
    }
  } else {
    if (const double* b = below(s.arp_last); b != end) {
      key = *b;
    } else {
      s.arp_rising = true;
      const double* a = above(s.arp_last);
      key = a != end ? *a : s.arp_last;
    }
  }
  s.arp_has_last = true;
  s.arp_last = key;
  trigger(e, s, r, key);
}

void sequencer_event(Engine& e, GorrinSlot& s, const Reads& r, bool half) noexcept {
  const std::span<const StoredStep> steps = played_steps(e, r.values);
  const std::uint64_t n = steps.size();
  if (n == 0) {
    release(s);
    return;
  }
  if (half) {
    const StoredStep& next = steps[(s.seq_index + 1) % n];
    if (!(s.seq_started && next.slide && next.value > 0.0)) release(s);
    return;
  }
  s.seq_index = s.seq_started ? (s.seq_index + 1) % n : 0;
  s.seq_started = true;
  const StoredStep& step = steps[s.seq_index];
  if (!(step.value > 0.0)) release(s);
  else if (step.slide && s.voice.held) retarget(e, s, r, step.note);
  else trigger(e, s, r, step.note);
}

void clock_event(Engine& e, GorrinSlot& s, const Reads& r, bool half) noexcept {
  if (r.run) sequencer_event(e, s, r, half);
  else if (r.arp != 0) arpeggio_event(e, s, r, half);
}

void follow_modes(Engine& e, GorrinSlot& s, const Reads& r) noexcept {
  if (r.run != s.prev_run) {
    s.seq_started = false;
    if (r.run) s.clock_pending = true;
    else release(s);
  }
  if (r.arp != s.prev_arp_mode) {
    s.arp_has_last = s.arp_rising = false;
    if (r.arp != 0) {
      s.clock_pending = true;
    } else if (!r.run && s.has_voice) {
      std::array<double, 2 * kNoteListRoom> down;
      const std::size_t n = keys_down(s, down);
      if (n > 0) trigger(e, s, r, down[n - 1]);
      else release_generic_voice(s.voice);
    }
  }
  if (!r.hold && s.prev_hold) {
    s.kept.clear();
    keys_changed(e, s, r);
  }
  s.prev_run = r.run;
  s.prev_arp_mode = r.arp;
  s.prev_hold = r.hold;
}

void restart_clock(Engine& e, GorrinSlot& s, const Reads& r) noexcept {
  s.clock_pending = false;
  voice_state(s).lfo_phase = 0.0;
  clock_event(e, s, r, false);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  GorrinSlot& s = slot(e);
  std::size_t done = 0;
  if (s.voice.model_state) {
    const Reads r = reads_of(e);
    follow_modes(e, s, r);
    // Until a voice exists its rate follows the engine's, so a voice the clock makes before any key
    // plays at the block's rate, not at 44.1 kHz.
    if (!s.has_voice && b.sample_rate > 0.0 && std::isfinite(b.sample_rate)) s.rate = b.sample_rate;
    if (!s.has_voice && s.clock_pending) make_voice(e, s, 60.0);
    if (s.has_voice) {
      if (s.clock_pending) restart_clock(e, s, r);
      const bool clocked = r.run || r.arp != 0;
      e.sound.ageing.trims = &e.sound.report.control_trims;  // the engine may have moved since the last call
      while (done < b.left.size()) {
        const GorrinBlock g =
            gorrin_voice_render(s.keys, r.values, e.sound.ageing, s.voice, b.left.subspan(done), clocked);
        done += g.samples;
        if (g.event == GorrinEvent::None || g.samples == 0) break;
        clock_event(e, s, r, g.event == GorrinEvent::Middle);
      }
    }
  }
  std::fill(b.left.begin() + static_cast<std::ptrdiff_t>(done), b.left.end(), 0.0f);
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  if (!s.has_voice) return 0;
  return s.voice.held || loudness_envelope(s.voice).level > 0.0001 ? 1 : 0;
}

nlohmann::json number_or_null(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

// The sequencer's step once it has started, as its status gives it.
std::int32_t step_report(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  return s.seq_started ? static_cast<std::int32_t>(s.seq_index) : -1;
}

std::string sequencer_status(Engine& e) {
  GorrinSlot& s = slot(e);
  const Reads r = reads_of(e);
  const double* v = r.values;
  std::array<double, 2 * kNoteListRoom> down;
  const std::size_t n_down = keys_down(s, down);
  const std::uint64_t stored = played_sequence(e).size();
  const std::uint64_t length = played_steps(e, v).size();
  const double max_steps = read(v, s.model_keys.seq_steps);
  nlohmann::json o = nlohmann::json::object();
  o["note"] = s.has_voice ? number_or_null(s.voice.note) : nlohmann::json(nullptr);
  o["gateOpen"] = s.has_voice && s.voice.held;
  o["soundingHz"] = s.has_voice ? number_or_null(s.voice.current_hz) : nlohmann::json(nullptr);
  o["keys"] = s.held;
  o["kept"] = s.kept;
  o["held"] = std::vector<double>(down.begin(), down.begin() + static_cast<std::ptrdiff_t>(n_down));
  o["hold"] = r.hold;
  o["clockHz"] = number_or_null(read(v, s.keys.lfo_rate));
  nlohmann::json arp = nlohmann::json::object();
  arp["mode"] = kArpModes[r.arp];
  arp["on"] = r.arp != 0;
  arp["last"] = s.arp_has_last ? number_or_null(s.arp_last) : nlohmann::json(nullptr);
  arp["nothingToPlay"] = r.arp != 0 && n_down == 0 ? nlohmann::json(kNoKeyToArpeggiate) : nlohmann::json(nullptr);
  o["arpeggio"] = arp;
  nlohmann::json seq = nlohmann::json::object();
  seq["load"] = read_on(v, s.model_keys.seq_load);
  seq["running"] = r.run && length > 0;
  seq["runOn"] = r.run;
  seq["stored"] = stored;
  seq["length"] = length;
  seq["max"] = number_or_null(max_steps);
  seq["step"] = s.seq_started ? nlohmann::json(s.seq_index) : nlohmann::json(nullptr);
  seq["full"] = static_cast<double>(stored) >= std::round(max_steps);
  seq["nothingToPlay"] = r.run && length == 0 ? nlohmann::json(kNoStepToPlay) : nlohmann::json(nullptr);
  // The engine's status reads the running flag and the step from the sequencer.
  o["running"] = seq["running"];
  o["step"] = seq["step"];
  o["length"] = length;
  o["sequencer"] = seq;
  o["tempo"] = o["clockHz"];  // its steps a second
  o["design"] = "the Gorrin's own sequencer, clocked by its LFO/CLK rate (tempo is steps a second here)";
  return write_compact(o);
}

Result<std::string> play_pattern(Engine& e) {
  if (engine_generic_reads(e).value(GenericKey::SeqRun) >= 0.5) return sequencer_status(e);
  return fail(std::string(kGorrinPatternRefusal));
}

}  // namespace

const VoiceModel& gorrin_voice_model() {
  static const VoiceModel row{
      .name = "gorrin",
      .matches = is_gorrin,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .reset = reset,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
      .sequencer_status = sequencer_status,
      .sequencer_step = step_report,
      .play_pattern = play_pattern,
  };
  return row;
}

const std::optional<GorrinControlSurface>& gorrin_surface(const Engine& e) noexcept {
  return model_slot<GorrinSlot>(e).surface;
}

const GorrinKeys& gorrin_engine_keys(const Engine& e) noexcept { return model_slot<GorrinSlot>(e).keys; }

const VoiceRecord* gorrin_voice(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  return s.has_voice ? &s.voice : nullptr;
}

}  // namespace vesk::engine
