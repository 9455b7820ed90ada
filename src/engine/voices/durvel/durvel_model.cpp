#include "engine/voices/durvel/durvel_model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/durvel/durvel_keys.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

// The most voices the family keeps sounding at once (the rest are taken from the oldest).
constexpr std::size_t kMostVoices = 24;
// Records for the cap and two unison stacks of the largest voice count started beyond it.
constexpr std::size_t kVoicePool = kMostVoices + 2 * 12 + 2;
constexpr std::array<double, 3> kArpBeats = {0.5, 0.25, 0.125};
// Released voices are looked at on this grid of the family's running frame count rather than at the
// end of each call, so a voice ends at the same sample however the host cuts its blocks.
constexpr std::uint64_t kPruneFrames = 512;

struct DurvelSlot final : ModelSlot {
  DurvelKeys keys;
  DurvelEffectState effect;
  DurvelArp arp;
  std::optional<double> last_pitch;
  std::vector<double> held, sustained, arp_notes;  ///< reserved for kNoteListRoom notes each
  std::uint64_t serial = 0;
  std::uint64_t frames = 0;  ///< frames rendered, the grid the voices are pruned on
  double sample_rate = 0.0;
  bool has_oscillator = true;
};

DurvelSlot& slot(Engine& e) noexcept { return model_slot<DurvelSlot>(e); }

double rate_of(const DurvelSlot& s) noexcept { return s.sample_rate > 0.0 ? s.sample_rate : 44100.0; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<DurvelSlot>();
  s->keys = durvel_keys(e.instance);
  s->effect = durvel_effect_state(tassik_clock_figures(e.instance.manual.values));
  for (std::vector<double>* list : {&s->held, &s->sustained, &s->arp_notes}) list->reserve(kNoteListRoom);
  s->has_oscillator = !oscillator_absence_note(e.instance.tags).has_value();
  return s;
}

DurvelBlockContext context(Engine& e, const double* values) noexcept {
  DurvelSlot& s = slot(e);
  e.sound.ageing.trims = &e.sound.report.control_trims;  // the engine may have moved since the last call
  return DurvelBlockContext{&s.keys, values, &e.sound.ageing, s.has_oscillator};
}

// The key that sounds among those held: the lowest, the highest or the last struck.
double priority_note(const std::vector<double>& held, std::uint64_t priority) noexcept {
  if (priority == 1) return *std::min_element(held.begin(), held.end());
  if (priority == 2) return *std::max_element(held.begin(), held.end());
  return held.back();
}

// A layer's voice budget: 4 in the split and dual modes, the whole count for the upper layer of the
// whole keyboard; with the two switches, the per-switch count when one is on, else the whole count.
std::uint64_t layer_budget(const DurvelPerformance& p, std::uint8_t layer) noexcept {
  if (!p.zone_switches) return p.key_mode == 0 ? (layer == 0 ? p.voice_count : 0) : 4;
  return p.zone_switches->zones || p.zone_switches->layer ? p.voices_per_layer : p.voice_count;
}

std::uint64_t serial_of(const VoiceRecord& v) noexcept {
  const DurvelVoiceState* s = durvel_state(v);
  return s == nullptr ? 0 : s->serial;
}

// Removes the oldest released voice (by serial) of those `of` takes, or the oldest of them all when
// every one is held.
template <class Of>
void remove_oldest(GenericVoices& voices, Of of) noexcept {
  const VoiceRecord* victim = nullptr;
  for (bool released_only : {true, false}) {
    for (std::size_t i = 0; i < voices.list_size(); ++i) {
      const VoiceRecord& v = voices.list_at(i);
      if (!of(v) || (released_only && v.held)) continue;
      if (victim == nullptr || serial_of(v) < serial_of(*victim)) victim = &v;
    }
    if (victim != nullptr) break;
  }
  if (victim != nullptr) voices.keep_listed_if([victim](const VoiceRecord& v) { return &v != victim; });
}

bool of_layer(const VoiceRecord& v, std::uint8_t layer) noexcept {
  const DurvelVoiceState* s = durvel_state(v);
  return s != nullptr && s->layer == layer;
}

void make_room(GenericVoices& voices, std::uint8_t layer, std::uint64_t limit) noexcept {
  for (;;) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < voices.list_size(); ++i) n += of_layer(voices.list_at(i), layer) ? 1 : 0;
    if (n == 0 || n < limit) return;
    remove_oldest(voices, [layer](const VoiceRecord& v) { return of_layer(v, layer); });
  }
}

void cap_voices(GenericVoices& voices) noexcept {
  while (voices.list_size() > kMostVoices) remove_oldest(voices, [](const VoiceRecord&) { return true; });
}

// How a start sets a voice's pitch: a glide from the last pitch when one applies, else none.
struct Glide {
  bool on = false;
  double from = 0.0, length = 1.0, cents = 0.0;
};

void aim(VoiceRecord& v, double note, double detune, const Glide& g) noexcept {
  if (g.on) {
    const double target = dsp::note_to_hz(note) * std::exp2((g.cents + detune) / 1200.0);
    v.current_hz = g.from;
    v.gliding = true;
    v.glide_step = (target - g.from) / g.length;
  } else {
    v.gliding = false;
    v.glide_step = 0.0;
  }
}

void retarget(VoiceRecord& v, double note, const Glide& g) noexcept {
  DurvelVoiceState* s = durvel_state(v);
  v.note = note;
  s->note = note;
  aim(v, note, s->detune_cents, g);
}

void restart_envelopes(VoiceRecord& v) noexcept {
  v.held = true;
  for (Envelope* env : {&v.envelope, &v.envelope2}) {
    env->stage = kEnvelopeAttack;
    env->counter = 0;
    env->attack_start = 0.0;
  }
}

void build_voice(Engine& e, const double* values, std::uint8_t layer, double note, double detune, const Glide& g) noexcept {
  DurvelSlot& s = slot(e);
  const std::uint16_t rec = e.voices.take_record(engine_generic_reads(e), note, rate_of(s));
  VoiceRecord& v = e.voices.record(rec);
  durvel_voice_start(s.keys, values, v, layer, ++s.serial, note, rate_of(s), detune);
  aim(v, note, detune, g);
  e.voices.push_voice(rec);
}

void release_gated_of(Engine& e, double note) noexcept {
  for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
    VoiceRecord& v = e.voices.list_at(i);
    const DurvelVoiceState* s = durvel_state(v);
    if (s != nullptr && v.held && s->note == note) release_generic_voice(v);
  }
}

void start_note(Engine& e, const double* values, const DurvelPerformance& p, bool legato, double note) noexcept {
  DurvelSlot& s = slot(e);
  const double cents = p.tuning_cents + p.bend * p.bend_pitch_depth * 100.0;
  const double target = dsp::note_to_hz(note) * std::exp2(cents / 1200.0);
  Glide g;
  g.on = p.glide_on && p.glide_time_s > 0.0 && s.last_pitch && std::isfinite(*s.last_pitch) && *s.last_pitch > 0.0 &&
         (legato || !p.glide_legato);
  g.from = s.last_pitch.value_or(0.0);
  g.length = std::fmax(p.glide_time_s * rate_of(s), 1.0);
  g.cents = cents;
  const LayerList layers = durvel_trigger_flags(p, note);
  for (std::uint8_t k = 0; k < layers.count; ++k) {
    const std::uint8_t layer = layers.layer[k];
    const std::uint64_t n = layer_budget(p, layer);
    if (n == 0) continue;
    const DurvelLayer patch = durvel_read_layers(s.keys, layer, values);
    const bool trigger = patch.vca_env_source == 1 ? patch.env2.legato : patch.env1.legato;
    if (p.voice_assign == 2) {
      bool any = false;
      for (std::size_t i = 0; i < e.voices.list_size(); ++i)
        any = any || (e.voices.list_at(i).held && of_layer(e.voices.list_at(i), layer));
      if (trigger && any) {
        for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
          VoiceRecord& v = e.voices.list_at(i);
          if (v.held && of_layer(v, layer)) retarget(v, note, g);
        }
      } else {
        for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
          VoiceRecord& v = e.voices.list_at(i);
          if (v.held && of_layer(v, layer)) release_generic_voice(v);
        }
        for (std::uint64_t j = 0; j < n; ++j) {
          const double detune =
              n == 1 ? 0.0 : p.unison_spread_cents * (static_cast<double>(j) / static_cast<double>(n - 1) - 0.5);
          build_voice(e, values, layer, note, detune, g);
        }
        cap_voices(e.voices);
      }
      continue;
    }
    if (p.voice_assign == 1) {
      VoiceRecord* same = nullptr;
      for (std::size_t i = 0; i < e.voices.list_size() && same == nullptr; ++i) {
        VoiceRecord& v = e.voices.list_at(i);
        if (of_layer(v, layer) && durvel_state(v)->note == note) same = &v;
      }
      if (same != nullptr) {
        restart_envelopes(*same);
        aim(*same, note, durvel_state(*same)->detune_cents, g);
        continue;
      }
    }
    if (p.voice_assign == 3) {
      VoiceRecord* gated = nullptr;
      for (std::size_t i = 0; i < e.voices.list_size() && gated == nullptr; ++i)
        if (e.voices.list_at(i).held && of_layer(e.voices.list_at(i), layer)) gated = &e.voices.list_at(i);
      if (gated != nullptr) {
        retarget(*gated, note, g);
        if (!trigger) restart_envelopes(*gated);
      } else {
        make_room(e.voices, layer, 1);
        build_voice(e, values, layer, note, 0.0, g);
      }
      continue;
    }
    make_room(e.voices, layer, n);
    build_voice(e, values, layer, note, 0.0, g);
  }
  s.last_pitch = target;
  cap_voices(e.voices);
}

void release_note(Engine& e, const DurvelPerformance& p, double note) noexcept {
  DurvelSlot& s = slot(e);
  if ((p.voice_assign == 2 || p.voice_assign == 3) && !s.held.empty()) {
    const double to = priority_note(s.held, p.note_priority);
    for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
      VoiceRecord& v = e.voices.list_at(i);
      const DurvelVoiceState* st = durvel_state(v);
      if (st != nullptr && v.held && st->note == note) retarget(v, to, Glide{});
    }
    return;
  }
  release_gated_of(e, note);
}

void release_sustained(Engine& e, const DurvelPerformance& p) noexcept {
  DurvelSlot& s = slot(e);
  while (!s.sustained.empty()) {
    const double note = s.sustained.front();
    s.sustained.erase(s.sustained.begin());
    // The arpeggiator's own note is its step's to end (the step releases every voice of the note): a
    // key let go under the pedal while the arpeggio played another note must not cut it short.
    if (!note_listed(s.held, note) && !(p.arp_on && s.arp.note == note)) release_note(e, p, note);
  }
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  DurvelSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.sample_rate = rate;
  const double* values = engine_control_values(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, values);
  unlist_note(s.sustained, note);
  if (p.arp_on) {
    if (s.held.empty() && p.arp_latch) s.arp_notes.clear();
    unlist_note(s.held, note);
    list_note(s.held, note);
    list_note_once(s.arp_notes, note);
    return;
  }
  unlist_note(s.held, note);
  const std::size_t down = s.held.size();
  list_note(s.held, note);
  if ((p.voice_assign == 2 || p.voice_assign == 3) && down > 0 && priority_note(s.held, p.note_priority) != note) return;
  start_note(e, values, p, down > 0, note);
}

void note_off(Engine& e, double note) noexcept {
  DurvelSlot& s = slot(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, engine_control_values(e));
  unlist_note(s.held, note);
  if (p.arp_on) {
    if (!p.arp_latch) unlist_note(s.arp_notes, note);
    // A voice the key started before the arpeggiator came on ends with the key; the arpeggiator's
    // own note ends at its step.
    if (s.arp.note == note) return;
  }
  if (p.hold) list_note_once(s.sustained, note);
  else release_note(e, p, note);
}

void all_notes_off(Engine& e) noexcept {
  DurvelSlot& s = slot(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, engine_control_values(e));
  // Every key leaves the list before any is let go: with keys still listed, a solo or unison release
  // would hand the voice to one of them instead of releasing it. The swaps keep the list's room.
  std::vector<double> keys;
  keys.swap(s.held);
  for (const double note : keys) {
    // As at a key's release: the arpeggiator's own note ends at its step, a voice the key started
    // before the arpeggiator came on ends now.
    if (p.arp_on && s.arp.note == note) continue;
    if (p.hold) list_note_once(s.sustained, note);
    else release_note(e, p, note);
  }
  keys.clear();
  s.held.swap(keys);
  if (p.arp_on && !p.arp_latch) s.arp_notes.clear();
  if (!p.hold) release_sustained(e, p);
}

// The voice reset (a host's stop) is the engine's own: the step player's run is dropped and the
// newest generic voice released; the family's voices, held keys and hold are left as they are.
void reset(Engine& e) noexcept { engine_reset_voices(e); }

void arp_step(Engine& e, const double* values, const DurvelPerformance& p) noexcept {
  DurvelSlot& s = slot(e);
  DurvelArp& a = s.arp;
  if (a.note) {
    release_gated_of(e, *a.note);
    a.note.reset();
  }
  a.elapsed = 0.0;
  a.gate_closed = false;
  std::array<double, 3 * kNoteListRoom> pattern;
  std::size_t count = s.arp_notes.size();
  std::copy(s.arp_notes.begin(), s.arp_notes.end(), pattern.begin());
  std::sort(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::uint64_t octave = 1; octave <= p.arp_range; ++octave)
    for (std::size_t i = 0; i < s.arp_notes.size(); ++i) pattern[count++] = pattern[i] + 12.0 * static_cast<double>(octave);
  if (count == 0) {
    a.started = false;
    return;
  }
  const std::uint64_t m = a.counter, n = count;
  std::uint64_t i = 0;
  switch (p.arp_direction) {
    case 0: i = m % n; break;
    case 1: i = n - 1 - m % n; break;
    case 2: {
      const std::uint64_t g = 2 * n - 2;
      const std::uint64_t h = m % std::max<std::uint64_t>(g, 1);
      i = h < n ? h : g - h;
      break;
    }
    default:
      a.rng = a.rng * 1664525u + 1013904223u;
      i = (a.rng >> 8) % n;
      break;
  }
  ++a.counter;
  a.started = true;
  a.note = pattern[i];
  start_note(e, values, p, false, pattern[i]);
}

// A new stretch of each voice's loudness begins: after an arpeggiator event, as each run between
// events measures its own, and after a prune.
void restart_loudness(GenericVoices& voices) noexcept {
  for (std::size_t i = 0; i < voices.list_size(); ++i)
    if (DurvelVoiceState* st = durvel_state(voices.list_at(i))) st->loudness = 0.0;
}

// A voice stays while its key is down, it still sounds, or it has not rendered 64 samples yet.
void prune(GenericVoices& voices) noexcept {
  voices.keep_listed_if([](const VoiceRecord& v) {
    const DurvelVoiceState* st = durvel_state(v);
    return v.held || v.sample_counter < 64 || (st != nullptr && st->loudness > 0.0001);
  });
  restart_loudness(voices);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  DurvelSlot& s = slot(e);
  const double* values = engine_control_values(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, values);
  if (!p.hold && !s.sustained.empty()) release_sustained(e, p);
  // The latch let go drops the notes it kept, as the hold pedal let go does: otherwise an
  // arpeggio of keys long up would play on for ever with every switch that keeps notes off.
  if (p.arp_on && !p.arp_latch) std::erase_if(s.arp_notes, [&s](double n) { return !note_listed(s.held, n); });
  DurvelArp& a = s.arp;
  if (!p.arp_on && (a.started || a.note)) {
    if (a.note) release_gated_of(e, *a.note);
    DurvelArp stopped;
    stopped.rng = a.rng;  // the random order runs on across starts
    a = stopped;
  }
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  const double minute = s.sample_rate > 0.0 ? s.sample_rate * 60.0 : 2646000.0;
  const double step = minute / std::fmax(p.arp_tempo_bpm, 1.0) * kArpBeats[std::min<std::uint64_t>(p.arp_step, 2)];
  const DurvelBlockContext c = context(e, values);
  const std::size_t frames = b.left.size();
  for (std::size_t pos = 0; pos < frames;) {
    const std::size_t rem = frames - pos;
    const auto to_prune = static_cast<std::size_t>(kPruneFrames - s.frames % kPruneFrames);
    std::size_t n = std::min({rem, e.sound.scratch.size(), to_prune});
    if (p.arp_on) {
      if (!a.started) arp_step(e, values, p);
      if (a.started) {
        const double event = a.gate_closed ? step : 0.8 * step;
        n = std::min<std::size_t>(std::max<std::size_t>(dsp::round_count(std::ceil(event - a.elapsed)), 1), n);
      }
    }
    std::span<float> scratch(e.sound.scratch.data(), n);
    for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
      VoiceRecord& v = e.voices.list_at(i);
      durvel_voice_render(c, v, scratch);
      for (std::size_t k = 0; k < n; ++k) b.left[pos + k] += scratch[k];
      if (DurvelVoiceState* st = durvel_state(v)) st->loudness = std::max(st->loudness, st->peak);
    }
    bool event = false;
    if (p.arp_on && a.started) {
      a.elapsed += static_cast<double>(n);
      if (!a.gate_closed && a.elapsed >= 0.8 * step - 1e-9) {
        if (a.note) release_gated_of(e, *a.note);
        a.gate_closed = true;
        event = true;
      }
      if (a.elapsed >= step - 1e-9) {
        arp_step(e, values, p);
        event = true;
      }
    }
    pos += n;
    s.frames += n;
    // The run that just ended is measured whole by a prune at its end.
    if (s.frames % kPruneFrames == 0) prune(e.voices);
    else if (event) restart_loudness(e.voices);
  }
  for (float& x : b.left) x = static_cast<float>(dsp::soft_knee(x, 0.7, 0.3));
  if (s.keys.design == DurvelDesign::Tassik) {
    using durvel_keys_detail::PerfKey;
    const ControlIndex mode = s.keys.performance[static_cast<std::size_t>(PerfKey::effect_mode)];
    const ControlIndex intensity = s.keys.performance[static_cast<std::size_t>(PerfKey::effect_intensity)];
    durvel_effect_pass(s.effect, b.left, values[mode.value], values[intensity.value], rate_of(s));
  }
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  durvel_voice_render(context(e, r.values()), v, out);
}

std::uint64_t voices_active(const Engine& e) noexcept { return e.voices.list_size(); }

}  // namespace

const VoiceModel& durvel_voice_model() {
  static const VoiceModel row{
      .name = "durvel",
      .matches = is_durvel_family,
      .make_slot = make_slot,
      .voice_state = durvel_voice_state,
      .voice_pool = kVoicePool,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .reset = reset,
      .render = render,
      .render_voice = render_voice,
      .voices_active = voices_active,
  };
  return row;
}

const DurvelKeys& durvel_engine_keys(const Engine& e) noexcept { return model_slot<DurvelSlot>(e).keys; }

const DurvelArp& durvel_engine_arp(const Engine& e) noexcept { return model_slot<DurvelSlot>(e).arp; }

std::span<const double> durvel_held_notes(const Engine& e) noexcept { return model_slot<DurvelSlot>(e).held; }

}  // namespace vesk::engine
