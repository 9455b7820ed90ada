/*
 * Turns key events into voices and renders their sum through the effects. The handlers keep two
 * lists in the slot, keys held down and keys kept by HOLD, and start or release voices; with the
 * arpeggiator on, they leave new notes to arp_step, which render calls at the start of each chunk.
 * Keys and arpeggiator steps alike start voices through start_voice, which copies the slot's
 * velocity, so set_velocity has to come before the note it is meant for. A voice leaves the list
 * at the end of render, once its gate is off and its loudness envelope has ended.
 */
#include "engine/voices/fennok/fennok_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/fennok/fennok_effects.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kMostVoices = 12;
// The longest run of samples between two arpeggiator updates. Steps and gate ends land on chunk
// starts, so this is their time resolution: about 10.7 ms at 48000.
constexpr std::size_t kChunk = 512;
constexpr double kMostRate = 192000.0;
// Step length in beats, indexed by arp_clock, which the control reader holds to 0..3.
constexpr std::array<double, 4> kClockBeats = {1.0, 0.5, 0.25, 0.125};

struct FennokSlot final : ModelSlot {
  FennokKeys keys;
  bool has_last = false;
  // Outlives the voice that played it, so a glide can start from the previous note even after
  // silence.
  double last_note = 0.0;
  FennokArp arp;
  std::vector<FennokVoice> voices;
  // Held keys stand in press order, the newest last; kept ones were let go while HOLD was on.
  std::vector<double> held, kept;
  FennokWaveTables waves;
  std::uint64_t voice_counter = 0;
  double rate = 0.0;
  FennokEffects effects;
  double velocity = 1.0;
};

FennokSlot& slot(Engine& e) noexcept { return model_slot<FennokSlot>(e); }

// The rate comes in with note_on; until a usable one has arrived, 44100 stands in.
double rate_of(const FennokSlot& s) noexcept { return s.rate > 0.0 ? s.rate : 44100.0; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<FennokSlot>();
  s->keys = fennok_keys(e.instance.controls);
  s->voices.reserve(kMostVoices + 2);
  s->held.reserve(kNoteListRoom);
  s->kept.reserve(kNoteListRoom);
  fennok_effects_reserve(s->effects, kMostRate);
  fennok_effects_restart(s->effects, 44100.0);
  return s;
}

// A rate above the one the lines were first made for gets its room here, off the audio thread.
void prepare(Engine& e, double rate, std::size_t) {
  FennokEffects& f = slot(e).effects;
  fennok_effects_reserve(f, std::max(rate, kMostRate));
  fennok_effects_restart(f, rate);
}

// An envelope at stage 0 has already ended and stays there; one at any other stage goes to release
// from the level it has reached.
void release(FennokVoice& v) noexcept {
  v.gate = 0;
  if (v.env1_stage != 0) v.env1_stage = 4;
  if (v.env2_stage != 0) v.env2_stage = 4;
}

void release_note(FennokSlot& s, double note) noexcept {
  for (FennokVoice& v : s.voices)
    if (v.gate != 0 && v.note == note) release(v);
}

// The voice (or the twin pair) of a key, struck or moved to it.
void start_voice(FennokSlot& s, const FennokParams& p, double x, bool strike) noexcept {
  const double r = rate_of(s);
  // Only bars new voices: lowering the count cuts none that sound already. The mono modes need one
  // voice, or two for a twin pair.
  const std::size_t limit = p.key_mode == 0 ? std::max<std::uint64_t>(p.voices, 1) : (p.twin_mode ? 2 : 1);
  for (std::uint64_t i = 0; i < (p.twin_mode ? 2u : 1u); ++i) {
    const std::uint64_t u = ++s.voice_counter;
    // Poly reuses the voice already on this note, so a repeated key does not stack up; the mono
    // modes take the first voice of the pair index, whatever its note.
    auto found = std::find_if(s.voices.begin(), s.voices.end(), [&](const FennokVoice& v) {
      return v.pair_index == i && (p.key_mode != 0 || v.note == x);
    });
    // The capacity test keeps push_back from reallocating on the audio thread.
    if (found == s.voices.end() && s.voices.size() < limit && s.voices.size() < s.voices.capacity()) {
      s.voices.push_back(fennok_voice_new(x, i, u));
      found = s.voices.end() - 1;
    } else if (found == s.voices.end()) {
      // With no room, the released voice with the oldest stamp is taken, and only if all are gated
      // the oldest of those. A taken voice keeps its envelope levels, LFOs and noise state
      // running.
      for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
        if (it->gate == 0 && (found == s.voices.end() || it->stamp < found->stamp)) found = it;
      if (found == s.voices.end())
        found = std::min_element(s.voices.begin(), s.voices.end(),
                                 [](const FennokVoice& a, const FennokVoice& b) { return a.stamp < b.stamp; });
      if (found == s.voices.end()) continue;
    }
    FennokVoice& v = *found;
    const bool was_gated = v.gate != 0;
    v.note = x;
    v.pair_index = i;
    v.velocity = s.velocity;
    v.gate = 1;
    v.stamp = u;
    v.target = x;
    if (p.glide > 0.0) {
      // A legato move glides from where the pitch is now, even in mid-glide; a strike glides from
      // the last note started, or not at all for the very first.
      const double start = was_gated && !strike ? v.pitch : (s.has_last ? s.last_note : x);
      v.pitch = start;
      // Glide time is the same for any interval: from 48 to 60 in 0.1 s at 48000 is 12 / 4800 =
      // 0.0025 semitones a sample.
      v.glide_step = std::fabs(x - start) > 1e-9 ? (x - start) / std::fmax(r * p.glide, 1.0) : 0.0;
    } else {
      v.pitch = x;
      v.glide_step = 0.0;
    }
    if (strike) {
      v.punch_count = 0;
      // Levels are not reset, so the attack climbs from wherever a reused voice stands instead of
      // jumping to 0.
      v.env1_stage = v.env2_stage = 1;
    }
  }
  s.has_last = true;
  s.last_note = x;
}

FennokParams params_of(Engine& e) noexcept { return fennok_read_controls(slot(e).keys, engine_control_values(e)); }

void note_on(Engine& e, bool, double note, double rate) noexcept {
  FennokSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.rate = rate;
  const FennokParams p = params_of(e);
  unlist_note(s.kept, note);
  // Taking the key out first moves a repeated one to the end, which keeps held.back() the newest
  // key.
  unlist_note(s.held, note);
  list_note_once(s.held, note);
  if (p.arp_mode != 0) return;  // the arpeggiator's next step plays it
  const bool strike =
      p.key_mode != 2 || std::none_of(s.voices.begin(), s.voices.end(), [](const FennokVoice& v) { return v.gate != 0; });
  start_voice(s, p, note, strike);
}

void note_off(Engine& e, double note) noexcept {
  FennokSlot& s = slot(e);
  const FennokParams p = params_of(e);
  unlist_note(s.held, note);
  if (p.hold) {
    list_note_once(s.kept, note);
    return;
  }
  if (p.arp_mode != 0) {
    // The arpeggiator's notes end at its steps. A key let go before its first step (switched on over
    // a held key) ends the voice the key started: no step would release it.
    if (!s.arp.running) release_note(s, note);
    return;
  }
  // A mono voice with a key still held goes back to that key instead of being released: Mono
  // strikes it again, Mono Legato moves on with its envelopes running (released first, it would
  // carry the key in its release, silent, and every later key with it).
  // Other voices of the key (left gated from Poly, or a twin switched off) are released: the move
  // takes only the first voice of each pair in use.
  if (p.key_mode != 0 && !s.held.empty()) {
    const std::uint64_t pairs = p.twin_mode ? 2 : 1;
    bool moved[2] = {false, false};
    for (FennokVoice& v : s.voices) {
      // Has to pick the same voices as the search in start_voice, the first of each pair index;
      // otherwise a voice about to be moved would be released here.
      const bool taken = v.pair_index < pairs && !moved[v.pair_index];
      if (v.pair_index < pairs) moved[v.pair_index] = true;
      if (!taken && v.gate != 0 && v.note == note) release(v);
    }
    start_voice(s, p, s.held.back(), p.key_mode == 1);
    return;
  }
  release_note(s, note);
}

void all_notes_off(Engine& e) noexcept {
  FennokSlot& s = slot(e);
  const FennokParams p = params_of(e);
  release_all_keys(s.held, s.kept, p.hold, [&s](double n) { release_note(s, n); });
  if (p.hold) return;
  // A step may sound a note that is in no key list, such as 72 for key 60 in its second octave, so
  // the voices are released without matching notes.
  if (p.arp_mode != 0)
    for (FennokVoice& v : s.voices) release(v);
}

void arp_release(FennokSlot& s) noexcept {
  if (s.arp.gate) release_note(s, s.arp.note);
  s.arp.gate = false;
}

void arp_step(FennokSlot& s, const FennokParams& p, double chunk) noexcept {
  FennokArp& a = s.arp;
  const std::size_t sources = s.held.size() + s.kept.size();
  if (p.arp_mode == 0 || sources == 0) {
    if (a.running) {
      arp_release(s);
      a.running = false;
      a.next = 0.0;
      a.count = 0;
    }
    return;
  }
  if (!a.running) {
    // Voices the keys started before the arpeggiator took over would be released by no step.
    for (FennokVoice& v : s.voices)
      if (v.gate != 0) release(v);
    a.running = true;
    a.next = 0.0;
    a.count = 0;
  }
  // Samples per step: 48000 * 0.25 beats * 60 / 120 bpm = 6000.
  const double length = std::fmax(rate_of(s) * kClockBeats[p.arp_clock] * 60.0 / std::fmax(p.clock_tempo, 1.0), 1.0);
  if (a.gate) {
    a.gate_left -= chunk;
    if (a.gate_left <= 0.0) arp_release(s);
  }
  a.next -= chunk;
  if (a.next > 0.0) return;
  arp_release(s);
  std::array<double, 2 * kNoteListRoom> source;
  std::size_t n = 0;
  for (const std::vector<double>* list : {&s.held, &s.kept})
    for (double x : *list) source[n++] = x;
  // Mode 4 skips the sort and plays held keys in press order, then the kept ones.
  if (p.arp_mode != 4) std::sort(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
  std::array<double, 4 * kNoteListRoom> order;
  std::size_t m = 0;
  if (p.arp_mode == 2) {
    for (std::size_t i = n; i-- > 0;) order[m++] = source[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) order[m++] = source[i];
    // Up and down without repeating the ends: 60 64 67 becomes 60 64 67 64. The n > 2 test also
    // keeps n - 2 from wrapping around for a single key.
    if (p.arp_mode == 3 && n > 2)
      for (std::size_t i = n - 2; i >= 1; --i) order[m++] = source[i];
  }
  const std::size_t length_of_pattern = m * p.arp_octaves;
  const std::size_t at = a.count % length_of_pattern;
  // The pattern runs through its keys once per octave. Keys 60 64 67 rising over 2 octaves make 6
  // steps; count 4 gives order[1] + 12 = 76.
  const double note = order[at % m] + 12.0 * static_cast<double>(at / m);
  ++a.count;
  start_voice(s, p, note, true);
  a.gate = true;
  a.note = note;
  a.gate_left = length / 2.0;
  // The overshoot carries into the next step, so chunk rounding does not slow the tempo: -144 +
  // 6000 = 5856. A debt larger than a whole step is dropped, as one call plays at most one step.
  a.next = (a.next < -length ? 0.0 : a.next) + length;
}

void render(Engine& e, const StereoBlock& b) noexcept {
  FennokSlot& s = slot(e);
  const FennokParams p = params_of(e);
  const double r = rate_of(s);
  if (!p.hold) release_kept_keys(s.held, s.kept, [&s](double n) { release_note(s, n); });
  // Both tables have to exist before the voices read them below; a wave built earlier returns at
  // once.
  fennok_build_wave(s.waves, p.osc1.wave);
  fennok_build_wave(s.waves, p.osc2.wave);
  if (std::fabs(s.effects.rate - r) > 1.0) fennok_effects_restart(s.effects, r);
  const FennokBlock block = fennok_block(p, r);
  const FennokEffectBlock fx = fennok_effect_block(p, r);
  const std::size_t frames = std::min(b.left.size(), b.right.size());
  for (std::size_t pos = 0; pos < frames;) {
    const std::size_t c = std::min(kChunk, frames - pos);
    arp_step(s, p, static_cast<double>(c));
    for (std::size_t i = pos; i < pos + c; ++i) {
      double l = 0.0, rr = 0.0;
      for (FennokVoice& v : s.voices) fennok_voice_step(v, p, block, s.waves, l, rr);
      const auto [ol, orr] = fennok_effects_step(s.effects, p, fx, l, rr);
      b.left[i] = static_cast<float>(ol);
      b.right[i] = static_cast<float>(orr);
    }
    pos += c;
  }
  // A gated voice stays even when its envelope has fallen to 0, since its key is still to be
  // released. The order of the others is kept.
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(),
                                [](const FennokVoice& v) { return v.gate == 0 && v.env2_stage == 0; }),
                 s.voices.end());
  advance_engine_clock(e, frames, b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<FennokSlot>(e).voices.size(); }

void set_velocity(Engine& e, double v) noexcept { slot(e).velocity = v; }

}  // namespace

const VoiceModel& fennok_voice_model() {
  static const VoiceModel row{
      .name = "fennok",
      .matches = is_fennok,
      .stereo = true,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
      .set_velocity = set_velocity,
  };
  return row;
}

std::span<const FennokVoice> fennok_engine_voices(const Engine& e) noexcept { return model_slot<FennokSlot>(e).voices; }

const FennokArp& fennok_engine_arp(const Engine& e) noexcept { return model_slot<FennokSlot>(e).arp; }

}  // namespace vesk::engine
