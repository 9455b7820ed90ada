#include "engine/voices/pelloran/pelloran_model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kMostVoices = 32;

struct PelloranSlot final : ModelSlot {
  PelloranKeys keys;
  std::vector<PelloranVoice> voices;  ///< in start order, reserved for the most voices and one more
  std::vector<double> held;           ///< keys down, the latest last
  std::optional<double> last_hz;      ///< the last note's frequency
  double rate = 0.0;                  ///< the rate of the last note on that gave one
  double lfo_phase = 0.0;             ///< free-running, new voices start from it
  std::uint64_t serial = 0;
  std::uint64_t clips = 0;
};

PelloranSlot& slot(Engine& e) noexcept { return model_slot<PelloranSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<PelloranSlot>();
  s->keys = pelloran_keys(e.instance);
  s->voices.reserve(kMostVoices + 1);
  s->held.reserve(kNoteListRoom);
  (void)pelloran_sine_table();  // the table is made here, never on the audio thread
  return s;
}

double working_rate(const PelloranSlot& s) noexcept { return s.rate > 0.0 ? s.rate : 44100.0; }

// A voice's pitch moves to a frequency: a glide from where it sounds when one applies, else at once.
void aim(PelloranVoice& v, double from_hz, double to_hz, bool glide, double rate, double glide_time) noexcept {
  v.target_hz = to_hz;
  if (glide && from_hz > 0.0 && std::isfinite(from_hz)) {
    v.current_hz = from_hz;
    v.gliding = true;
    v.glide_step = (to_hz - from_hz) / std::max(rate * glide_time, 1.0);
  } else {
    v.current_hz = to_hz;
    v.gliding = false;
    v.glide_step = 0.0;
  }
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  PelloranSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.rate = rate;
  const PelloranParams p = pelloran_read_controls(s.keys, engine_control_values(e));
  const bool was_held = !s.held.empty();
  unlist_note(s.held, note);
  if (s.held.size() == s.held.capacity()) s.held.erase(s.held.begin());
  s.held.push_back(note);
  const double hz = dsp::note_to_hz(note);
  const double r = working_rate(s);
  const bool glide = p.mono && p.glide_time > 0.0 && was_held && s.last_hz.has_value();
  const double from = s.last_hz.value_or(0.0);
  if (p.mono) {
    const auto held = std::find_if(s.voices.begin(), s.voices.end(), [](const PelloranVoice& v) { return v.held; });
    if (held != s.voices.end()) {
      // Retriggered in place: the envelopes start again from their fourth levels, the phases run on.
      held->note = note;
      held->velocity = kEntryVelocity;
      held->counter = 0;
      for (std::size_t n = 0; n < 6; ++n) held->envelopes[n] = {p.operators[n].levels[3], 0};
      held->pitch_envelope = {p.peg_levels[3], 0};
      aim(*held, from, hz, glide, r, p.glide_time);
      s.last_hz = hz;
      return;
    }
  }
  const std::size_t limit = p.mono ? 1 : s.keys.voice_count;
  while (!s.voices.empty() && s.voices.size() >= limit) {
    auto victim = s.voices.end();
    for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
      if (!it->held && (victim == s.voices.end() || it->serial < victim->serial)) victim = it;
    if (victim == s.voices.end())
      victim = std::min_element(s.voices.begin(), s.voices.end(),
                                [](const PelloranVoice& a, const PelloranVoice& b) { return a.serial < b.serial; });
    s.voices.erase(victim);
  }
  PelloranVoice v = pelloran_voice_new(p, ++s.serial, note, r, kEntryVelocity, s.lfo_phase);
  aim(v, from, hz, glide, r, p.glide_time);
  s.voices.push_back(v);
  s.last_hz = hz;
}

void release(PelloranVoice& v) noexcept {
  v.held = false;
  for (PelloranEnvelope& env : v.envelopes) env.stage = 4;
  v.pitch_envelope.stage = 4;
}

void note_off(Engine& e, double note) noexcept {
  PelloranSlot& s = slot(e);
  const PelloranParams p = pelloran_read_controls(s.keys, engine_control_values(e));
  unlist_note(s.held, note);
  if (p.mono && !s.held.empty()) {
    // The voice returns to the latest key still held, its envelopes running on. Every held voice of
    // the key moves: Mono switched on over held keys leaves several, and one left on a key already up
    // would sound for good.
    for (PelloranVoice& v : s.voices) {
      if (!v.held || v.note != note) continue;
      const double hz = dsp::note_to_hz(s.held.back());
      v.note = s.held.back();
      aim(v, v.current_hz, hz, p.glide_time > 0.0, working_rate(s), p.glide_time);
      s.last_hz = hz;
    }
    return;
  }
  for (PelloranVoice& v : s.voices)
    if (v.held && v.note == note) release(v);
}

void all_notes_off(Engine& e) noexcept {
  PelloranSlot& s = slot(e);
  s.held.clear();
  for (PelloranVoice& v : s.voices)
    if (v.held) release(v);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  PelloranSlot& s = slot(e);
  const PelloranParams p = pelloran_read_controls(s.keys, engine_control_values(e));
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  for (PelloranVoice& v : s.voices) pelloran_voice_render(v, p, b.left);
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(), [](const PelloranVoice& v) { return v.done; }),
                 s.voices.end());
  const double lfo_hz = 0.06 * std::pow(2350.0 / 3.0, p.lfo_speed / 99.0);
  s.lfo_phase += lfo_hz * static_cast<double>(b.left.size()) / working_rate(s);
  s.lfo_phase -= std::floor(s.lfo_phase);
  const double gain = 0.5 * dsp::db_gain_above(p.volume, s.keys.volume_floor);
  for (float& x : b.left) {
    const double y = gain * x;
    if (std::fabs(y) > 1.0) ++s.clips;
    x = static_cast<float>(dsp::clamp_tolerant(y, -1.0, 1.0));
  }
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<PelloranSlot>(e).voices.size(); }

}  // namespace

const VoiceModel& pelloran_voice_model() {
  static const VoiceModel row{
      .name = "pelloran",
      .matches = is_pelloran,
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

const PelloranKeys& pelloran_engine_keys(const Engine& e) noexcept { return model_slot<PelloranSlot>(e).keys; }

std::span<const PelloranVoice> pelloran_engine_voices(const Engine& e) noexcept {
  return model_slot<PelloranSlot>(e).voices;
}

std::uint64_t pelloran_clip_count(const Engine& e) noexcept { return model_slot<PelloranSlot>(e).clips; }

}  // namespace vesk::engine
