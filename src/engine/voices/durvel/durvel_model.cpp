#include "engine/voices/durvel/durvel_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/durvel/durvel_keys.h"
#include "engine/voices/durvel/durvel_voice.h"

namespace vesk::engine {
namespace {

// The most voices the family keeps sounding at once (the rest are taken from the oldest).
constexpr std::size_t kMostVoices = 24;
// Notes kept by the hold switch after their keys went up.
constexpr std::size_t kMostSustained = 128;

struct DurvelSlot final : ModelSlot {
  DurvelKeys keys;
  DurvelEffectState effect;
  std::vector<double> sustained;  ///< reserved for kMostSustained notes
  std::uint64_t serial = 0;
  bool has_oscillator = true;
};

DurvelSlot& slot(Engine& e) noexcept { return model_slot<DurvelSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<DurvelSlot>();
  s->keys = durvel_keys(e.instance);
  s->effect = durvel_effect_state(tassik_clock_figures(e.instance.manual.values));
  s->sustained.reserve(kMostSustained);
  s->has_oscillator = !oscillator_absence_note(e.instance.tags).has_value();
  return s;
}

DurvelBlockContext context(Engine& e, const double* values) noexcept {
  DurvelSlot& s = slot(e);
  e.sound.ageing.trims = &e.sound.report.control_trims;  // the engine may have moved since the last call
  return DurvelBlockContext{&s.keys, values, &e.sound.ageing, s.has_oscillator};
}

// How many voices a layer may use: the whole instrument when one layer plays every key, else the
// voices of one layer.
std::uint64_t layer_budget(const DurvelPerformance& p) noexcept {
  const bool one_layer = p.zone_switches ? !(p.zone_switches->zones || p.zone_switches->layer) : p.key_mode == 0;
  return std::max<std::uint64_t>(one_layer ? p.voice_count : p.voices_per_layer, 1);
}

// Removes the layer's oldest released voice (by serial), or its oldest voice when all are held.
void drop_one_of_layer(GenericVoices& voices, std::uint8_t layer) noexcept {
  const DurvelVoiceState* oldest = nullptr;
  for (bool released_only : {true, false}) {
    for (std::size_t i = 0; i < voices.list_size(); ++i) {
      const VoiceRecord& v = voices.list_at(i);
      const DurvelVoiceState* s = durvel_state(v);
      if (s == nullptr || s->layer != layer || (released_only && v.held)) continue;
      if (oldest == nullptr || s->serial < oldest->serial) oldest = s;
    }
    if (oldest != nullptr) break;
  }
  if (oldest == nullptr) return;
  voices.keep_listed_if([oldest](const VoiceRecord& v) { return durvel_state(v) != oldest; });
}

std::size_t voices_of_layer(GenericVoices& voices, std::uint8_t layer) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < voices.list_size(); ++i)
    if (const DurvelVoiceState* s = durvel_state(voices.list_at(i)); s != nullptr && s->layer == layer) ++n;
  return n;
}

void start_voice(Engine& e, const double* values, std::uint8_t layer, double note, double rate, double detune) noexcept {
  DurvelSlot& s = slot(e);
  if (e.voices.list_size() >= kMostVoices) e.voices.drop_oldest();
  const std::uint16_t rec = e.voices.take_record(engine_generic_reads(e), note, rate);
  durvel_voice_start(s.keys, values, e.voices.record(rec), layer, ++s.serial, note, rate, detune);
  e.voices.push_voice(rec);
}

void release_note(Engine& e, double note) noexcept {
  for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
    VoiceRecord& v = e.voices.list_at(i);
    const DurvelVoiceState* s = durvel_state(v);
    if (s != nullptr && v.held && s->note == note) release_generic_voice(v);
  }
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  DurvelSlot& s = slot(e);
  const double* values = engine_control_values(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, values);
  s.sustained.erase(std::remove(s.sustained.begin(), s.sustained.end(), note), s.sustained.end());
  const double r = rate > 0.0 && std::isfinite(rate) ? rate : 44100.0;
  const LayerList layers = durvel_trigger_flags(p, note);
  const std::uint64_t budget = layer_budget(p);
  for (std::uint8_t k = 0; k < layers.count; ++k) {
    const std::uint8_t layer = layers.layer[k];
    if (p.voice_assign == 2) {
      // Unison: the layer's voices give way to a stack spread evenly over the unison spread.
      for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
        VoiceRecord& v = e.voices.list_at(i);
        if (const DurvelVoiceState* vs = durvel_state(v); vs != nullptr && vs->layer == layer && v.held)
          release_generic_voice(v);
      }
      const std::uint64_t n = std::min<std::uint64_t>(budget, kMostVoices);
      for (std::uint64_t j = 0; j < n; ++j) {
        const double detune =
            n < 2 ? 0.0 : p.unison_spread_cents * (static_cast<double>(j) / static_cast<double>(n - 1) - 0.5);
        start_voice(e, values, layer, note, r, detune);
      }
    } else {
      while (voices_of_layer(e.voices, layer) >= budget) drop_one_of_layer(e.voices, layer);
      start_voice(e, values, layer, note, r, 0.0);
    }
  }
}

void note_off(Engine& e, double note) noexcept {
  DurvelSlot& s = slot(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, engine_control_values(e));
  if (p.hold) {
    if (std::find(s.sustained.begin(), s.sustained.end(), note) == s.sustained.end() &&
        s.sustained.size() < s.sustained.capacity())
      s.sustained.push_back(note);
    return;
  }
  release_note(e, note);
}

void all_notes_off(Engine& e) noexcept {
  DurvelSlot& s = slot(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, engine_control_values(e));
  for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
    VoiceRecord& v = e.voices.list_at(i);
    if (!v.held) continue;
    if (p.hold) {
      const double note = v.note;
      if (std::find(s.sustained.begin(), s.sustained.end(), note) == s.sustained.end() &&
          s.sustained.size() < s.sustained.capacity())
        s.sustained.push_back(note);
    } else {
      release_generic_voice(v);
    }
  }
}

void reset(Engine& e) noexcept {
  slot(e).sustained.clear();
  for (std::size_t i = 0; i < e.voices.list_size(); ++i) release_generic_voice(e.voices.list_at(i));
}

void render(Engine& e, const StereoBlock& b) noexcept {
  DurvelSlot& s = slot(e);
  const double* values = engine_control_values(e);
  const DurvelPerformance p = durvel_read_performance(s.keys, values);
  // The hold switch let go: the notes it kept are released.
  if (!p.hold && !s.sustained.empty()) {
    for (double note : s.sustained) release_note(e, note);
    s.sustained.clear();
  }
  const DurvelBlockContext c = context(e, values);
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  const std::size_t piece = std::max<std::size_t>(e.sound.scratch.size(), 1);
  for (std::size_t done = 0; done < b.left.size(); done += piece) {
    const std::size_t n = std::min(piece, b.left.size() - done);
    std::span<float> scratch(e.sound.scratch.data(), n);
    for (std::size_t i = 0; i < e.voices.list_size(); ++i) {
      durvel_voice_render(c, e.voices.list_at(i), scratch);
      for (std::size_t k = 0; k < n; ++k) b.left[done + k] += scratch[k];
    }
  }
  // A voice stays while its key is down, it still sounds, or it has not rendered 64 samples yet.
  e.voices.keep_listed_if([](const VoiceRecord& v) {
    const DurvelVoiceState* st = durvel_state(v);
    return v.held || v.sample_counter < 64 || (st != nullptr && st->peak > 0.0001);
  });
  using durvel_keys_detail::PerfKey;
  const ControlIndex mode = s.keys.performance[static_cast<std::size_t>(PerfKey::effect_mode)];
  const ControlIndex intensity = s.keys.performance[static_cast<std::size_t>(PerfKey::effect_intensity)];
  durvel_effect_pass(s.effect, b.left, values[mode.value], values[intensity.value], b.sample_rate);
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
      .voice_pool = kMostVoices + 2,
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

const DurvelEffectState& durvel_effect(const Engine& e) noexcept { return model_slot<DurvelSlot>(e).effect; }

}  // namespace vesk::engine
