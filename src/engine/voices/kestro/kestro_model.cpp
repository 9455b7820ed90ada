/*
 * Plays a polyphonic or mono instrument through a table of functions for the engine, with its
 * state kept in one slot. Making and preparing that slot reserves the memory that the noexcept
 * note and block calls then work inside. Note events edit the list of held keys and the list of
 * voices. Rendering reads the controls anew, steps the shared vector path before the voices that
 * read it, drops finished voices, then runs the chorus and output stage. Two lookups search the
 * manual's values for the voice limit and the chorus cutoff.
 */
#include "engine/voices/kestro/kestro_model.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/ascii_text.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/generic/voice_record.h"
#include "engine/instance/design_tests.h"
#include "engine/model/stated_values.h"
#include "engine/voices/shared/note_lists.h"
#include "helvix/fx/biquad_state.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kMostVoices = 16;

// The chorus after the voices: a delay line per side and two low-pass sections per side.
struct KestroChorus {
  ChorusLine left, right;
  std::array<helvix::BiquadState, 2> lp_left, lp_right;
  double rate = 0.0;
};

struct KestroSlot final : ModelSlot {
  KestroKeys keys;
  const std::array<KestroWaveSet, kKestroWaves>* waves = nullptr;
  std::vector<KestroVoice> voices;  ///< reserved for the most voices and one more
  std::vector<double> held;         ///< keys down in press order
  KestroVector global;              ///< the vector envelope of modes 1 and 2
  std::uint64_t serial = 0;
  double rate = 0.0;                ///< the rate of the last note on that gave one
  std::uint64_t voice_limit = 8;    ///< the manual's voice count
  double chorus_cutoff = 7000.0;    ///< the manual's chorus cutoff
  KestroChorus chorus;
  // Their size also bounds how many frames render fills in one call.
  std::vector<double> path_x, path_y;  ///< the shared vector envelope's points of a block
};

KestroSlot& slot(Engine& e) noexcept { return model_slot<KestroSlot>(e); }

// Until a note on brings a finite, positive rate, 44100 Hz stands in, so divisions by the rate
// stay defined.
double working_rate(const KestroSlot& s) noexcept { return s.rate > 0.0 && std::isfinite(s.rate) ? s.rate : 44100.0; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<KestroSlot>();
  s->keys = kestro_keys(e.instance.controls);
  s->waves = &kestro_waves();  // every wave is built here, never on the audio thread
  // note_on makes room before it adds a voice, so the list stays within sixteen and push_back does
  // not allocate inside a noexcept call.
  s->voices.reserve(kMostVoices + 1);
  s->held.reserve(kNoteListRoom);
  s->voice_limit = kestro_voice_limit(e.instance.manual);
  s->chorus_cutoff = kestro_chorus_cutoff(e.instance.manual);
  return s;
}

// A chorus made anew for a rate, within the room reserved for the highest rate.
void restart_chorus(KestroChorus& c, double rate) noexcept {
  const std::size_t n = voice_delay_line_size(rate);
  for (ChorusLine* line : {&c.left, &c.right}) {
    line->buffer.assign(n, 0.0f);
    line->index = 0;
    line->phase = line->phase2 = 0.0;
  }
  c.lp_left = {};
  c.lp_right = {};
  c.rate = rate;
}

void prepare(Engine& e, double rate, std::size_t max_frames) {
  KestroSlot& s = slot(e);
  // Room for 192 kHz is reserved even at a lower rate, so that render can refill the lines after a
  // rate change without allocating.
  const std::size_t room = std::max(voice_delay_line_size(rate), voice_delay_line_size(192000.0));
  s.chorus.left.buffer.reserve(room);
  s.chorus.right.buffer.reserve(room);
  restart_chorus(s.chorus, rate);
  s.path_x.assign(max_frames, 0.0);
  s.path_y.assign(max_frames, 0.0);
}

// The attack starts again from the level the envelope stands at.
void restart_attack(Envelope& env) noexcept {
  // A sounding envelope climbs on from its present level, which avoids a jump down to zero; an
  // idle one starts from 0.
  env.attack_start = env.stage != kEnvelopeIdle ? dsp::clamp_tolerant(env.level, 0.0, 1.0) : 0.0;
  env.stage = kEnvelopeAttack;
  env.counter = 0;
}

void release(KestroVoice& v) noexcept {
  v.gate = false;
  v.vector.released = true;
  envelope_release(v.filter_env);
  envelope_release(v.amp_env);
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  KestroSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.rate = rate;
  const double r = working_rate(s);
  const KestroParams p = kestro_read_controls(s.keys, engine_control_values(e));
  // Tested before the key is listed, while held still tells whether another key is down. Mode 1
  // restarts the shared vector envelope with the first key of a phrase; mode 2 does so only until
  // the first voice has been made, and afterwards the envelope runs on across notes.
  if ((p.vector.mode == 1 && s.held.empty()) || (p.vector.mode == 2 && s.serial == 0)) s.global = KestroVector{};
  unlist_note(s.held, note);
  list_note(s.held, note);
  std::uint64_t limit = std::max<std::uint64_t>(s.voice_limit, 1);
  if (p.mono) {
    const auto gated = std::find_if(s.voices.begin(), s.voices.end(), [](const KestroVoice& v) { return v.gate; });
    if (gated != s.voices.end()) {
      // The voice taken over keeps its serial, pan slot, oscillator phases and filter state, so
      // the sound continues; pitch, envelopes, LFO phase and vector path are set anew.
      gated->note = note;
      restart_attack(gated->filter_env);
      restart_attack(gated->amp_env);
      gated->samples = 0;
      gated->lfo_phase = 0.0;
      gated->vector = KestroVector{};
      return;
    }
    // With no gated voice to take over, the loop below clears every ringing tail and mono play
    // starts from one voice.
    limit = 1;
  }
  // Erases until one place is free. A released voice goes before a held one, and among equals the
  // lowest serial goes first: with a limit of 8, voices 1 to 8 sounding and 3 and 5 released,
  // voice 3 is taken.
  while (!s.voices.empty() && s.voices.size() >= limit) {
    auto victim = s.voices.end();
    for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
      if (!it->gate && (victim == s.voices.end() || it->serial < victim->serial)) victim = it;
    if (victim == s.voices.end())
      victim = std::min_element(s.voices.begin(), s.voices.end(),
                                [](const KestroVoice& a, const KestroVoice& b) { return a.serial < b.serial; });
    s.voices.erase(victim);
  }
  // Fewer voices than slots remain here, so a free slot exists. The lowest is taken: with 0 and 2
  // in use, the new voice gets 1.
  const std::uint64_t slots = std::max<std::uint64_t>(s.voice_limit, 1);
  std::uint64_t pan_slot = 0;
  for (std::uint64_t k = 0; k < slots; ++k) {
    if (std::none_of(s.voices.begin(), s.voices.end(), [k](const KestroVoice& v) { return v.slot == k; })) {
      pan_slot = k;
      break;
    }
  }
  ++s.serial;
  s.voices.push_back(kestro_voice_new(p, note, s.serial, pan_slot, r));
}

void note_off(Engine& e, double note) noexcept {
  KestroSlot& s = slot(e);
  const KestroParams p = kestro_read_controls(s.keys, engine_control_values(e));
  unlist_note(s.held, note);
  // In mono the pitch falls back to the latest key still down, without restarting the envelopes;
  // lifting a key that is not the sounding one leaves the pitch alone.
  if (p.mono && !s.held.empty()) {
    // Every gated voice of the key moves: Mono switched on over held keys leaves several.
    for (KestroVoice& v : s.voices)
      if (v.gate && v.note == note) v.note = s.held.back();
    return;
  }
  for (KestroVoice& v : s.voices)
    if (v.gate && v.note == note) release(v);
}

void all_notes_off(Engine& e) noexcept {
  KestroSlot& s = slot(e);
  // An empty list also makes the next render treat the shared vector envelope as released.
  s.held.clear();
  for (KestroVoice& v : s.voices)
    if (v.gate) release(v);
}

// A second-order low-pass with a gain of 1 at 0 Hz, where q2 is twice the section's Q. The limit
// of 0.49 keeps the corner below half the rate: 20000 Hz at a rate of 22050 would otherwise give
// 0.907.
helvix::BiquadCoefs output_lowpass(double fc, double rate, double q2) noexcept {
  const double w = dsp::kTwoPi * dsp::clamp_tolerant(fc / rate, 0.0001, 0.49);
  const double alpha = std::sin(w) / q2;
  const double cw = std::cos(w);
  const double a0 = 1.0 + alpha;
  helvix::BiquadCoefs c;
  c.b0 = (1.0 - cw) / 2.0 / a0;
  c.b1 = (1.0 - cw) / a0;
  c.b2 = c.b0;
  c.a1 = -2.0 * cw / a0;
  c.a2 = (1.0 - alpha) / a0;
  return c;
}

void render(Engine& e, const StereoBlock& b) noexcept {
  KestroSlot& s = slot(e);
  const KestroParams p = kestro_read_controls(s.keys, engine_control_values(e));
  const double r = working_rate(s);
  // Frames beyond the prepared path length stay silent, since both sides are cleared over their
  // full length below.
  const std::size_t n = std::min({b.left.size(), b.right.size(), s.path_x.size()});
  std::span<float> left = b.left.first(n), right = b.right.first(n);
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  std::fill(b.right.begin(), b.right.end(), 0.0f);
  const std::array<const KestroWaveSet*, 4> waves = {&(*s.waves)[p.osc[0].wave], &(*s.waves)[p.osc[1].wave],
                                                     &(*s.waves)[p.osc[2].wave], &(*s.waves)[p.osc[3].wave]};
  std::span<const double> path_x, path_y;
  if (p.vector.mode != 0) {
    s.global.released = s.held.empty();
    const double step = 1.0 / (r * p.vector.rate);
    // Stepped once per frame for all voices together, so the number of voices does not change the
    // envelope's speed.
    for (std::size_t i = 0; i < n; ++i) std::tie(s.path_x[i], s.path_y[i]) = kestro_vector_step(s.global, p.vector, step);
    path_x = std::span<const double>(s.path_x).first(n);
    path_y = std::span<const double>(s.path_y).first(n);
  }
  for (KestroVoice& v : s.voices)
    kestro_render_voice(v, p, waves, path_x, path_y, left, right, kestro_pan(v.slot, s.voice_limit));
  // Written as "not above", the level test drops a NaN level too. The 64 samples keep a note let
  // go right after its start from vanishing while its attack is still near zero.
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(),
                                [](const KestroVoice& v) { return !v.gate && !(v.amp_level > 1e-4) && v.samples >= 64; }),
                 s.voices.end());

  KestroChorus& c = s.chorus;
  // The lines are refilled only when the new size fits the reserved capacity; otherwise the old
  // ones play on.
  if (std::fabs(c.rate - r) > 1.0 && voice_delay_line_size(r) <= c.left.buffer.capacity()) restart_chorus(c, r);
  // These are twice the Q values 0.541 and 1.307, which make the two sections in series a
  // fourth-order Butterworth low-pass.
  const helvix::BiquadCoefs lp1 = output_lowpass(s.chorus_cutoff, r, 1.0823922);
  const helvix::BiquadCoefs lp2 = output_lowpass(s.chorus_cutoff, r, 2.6131261781154422);
  for (std::size_t i = 0; i < n; ++i) {
    double l = left[i], rr = right[i];
    if (p.chorus_on) {
      l = engine_chorus_step(c.left, l, 0.6, 0.6, r).first;
      rr = engine_chorus_step(c.right, rr, 0.7, 0.6, r).first;
      l = helvix::biquad_tick(lp2, c.lp_left[1], helvix::biquad_tick(lp1, c.lp_left[0], l));
      rr = helvix::biquad_tick(lp2, c.lp_right[1], helvix::biquad_tick(lp1, c.lp_right[0], rr));
    }
    l = dsp::soft_knee(l, 0.7, 0.3);
    rr = dsp::soft_knee(rr, 0.7, 0.3);
    // Left takes the average of both sides, so panning reaches the output only through level and
    // through each side's own chorus and knee.
    left[i] = static_cast<float>((static_cast<double>(static_cast<float>(l)) + static_cast<float>(rr)) * 0.5);
  }
  copy_left_to_right(b);
  // The clock moves by the whole block, even where fewer frames were rendered.
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<KestroSlot>(e).voices.size(); }

// The texts of a stated value the lookups search, folded together.
std::string folded_texts(const ModelValue& v) {
  std::string t = v.name + " " + v.value;
  if (v.unit) t += " " + *v.unit;
  if (v.applies_to) t += " " + *v.applies_to;
  return fold_ascii_alnum(t);
}

}  // namespace

// A word also matches inside a longer one, as "count" does in "Voice-Counter"; an empty word list
// matches every value.
bool value_mentions_all(const ModelValue& value, std::initializer_list<std::string_view> words) {
  const std::string text = folded_texts(value);
  return std::all_of(words.begin(), words.end(),
                     [&text](std::string_view w) { return text_contains(text, fold_ascii_alnum(w)); });
}

std::uint64_t kestro_voice_limit(const ManualModel& manual) {
  for (const ModelValue& v : manual.values) {
    if (!value_mentions_all(v, {"voice", "count"})) continue;
    const std::optional<double> n = parse_stated_number(v.value);
    // The first value mentioning both words decides: without a number in it the answer is 8, and
    // later values are not tried.
    if (!n) return 8;
    const std::uint64_t count = dsp::round_count(*n);
    return std::clamp<std::uint64_t>(count, 1, kMostVoices);
  }
  return 8;
}

double kestro_chorus_cutoff(const ManualModel& manual) {
  for (const ModelValue& v : manual.values) {
    if (!value_mentions_all(v, {"chorus", "cutoff"})) continue;
    const std::string text = ascii_lower(v.value);
    // The unit has to stand in the value's own text; a value without it, or in mHz or MHz, is
    // passed over for the next.
    if (text_contains(text, "mhz") || !text_contains(text, "hz")) continue;
    const std::optional<double> n = parse_stated_number(v.value);
    if (!n || !(*n > 0.0)) return 7000.0;
    return std::clamp(text_contains(text, "khz") ? *n * 1000.0 : *n, 200.0, 20000.0);
  }
  return 7000.0;
}

const VoiceModel& kestro_voice_model() {
  static const VoiceModel row{
      .name = "kestro",
      .matches = is_kestro,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
  };
  return row;
}

// A view of the live list: the next note on or render may move or remove voices under it.
std::span<const KestroVoice> kestro_engine_voices(const Engine& e) noexcept { return model_slot<KestroSlot>(e).voices; }

std::span<const double> kestro_held_notes(const Engine& e) noexcept { return model_slot<KestroSlot>(e).held; }

std::uint64_t kestro_engine_voice_limit(const Engine& e) noexcept { return model_slot<KestroSlot>(e).voice_limit; }

}  // namespace vesk::engine
