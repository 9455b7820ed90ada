/*
 * Runs the Lindqar's voices, track sequencer and effects behind the engine's table of voice
 * models. Keys and sequencer steps both go through start_note, which picks parts, steals voices to
 * fit an oscillator budget and trims the list to a cap. Rendering works in short chunks that fire
 * the sequencer, move the pitch and run the voices into four buses, which then pass through the
 * effects, quantiser and output filters. The state lives in one slot, whose buses are sized in
 * prepare; until then a block comes out silent.
 */
#include "engine/voices/lindqar/lindqar_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/biquad_design.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/stereo_reverb.h"
#include "engine/generic/voice_record.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kMostVoices = 48;
constexpr std::size_t kChunk = 64;
constexpr double kMostRate = 192000.0;

// The effects and the converter's output stage.
struct LindqarEffects {
  StereoReverb reverb;
  ChorusLine chorus1, chorus2;
  double rate = 0.0;
  std::array<BiquadStage, 4> output{};  ///< left 1, left 2, right 1, right 2
  double scale = 32768.0;               ///< the quantiser's steps per unit
};

struct LindqarSlot final : ModelSlot {
  LindqarKeys keys;
  LindqarSettings settings;
  LindqarSequencer sequencer;
  std::vector<double> sequencer_notes;
  std::vector<LindqarVoice> voices;  ///< room for the cap and a key's eight parts
  std::vector<double> held, sustained;
  // Raised before each voice is made, so serials rise in start order; stealing finds the oldest
  // voice by them and sequencer_step finds the ones it has just started.
  std::uint64_t voice_serial = 0;
  double sample_rate = 0.0;
  LindqarEffects effects;
  double lfo_phase = 0.0;
  double pitch_factor = 1.0;
  std::uint64_t steals = 0;
  std::vector<float> left, right, reverb_bus, chorus_bus;  ///< the block's buses
  LindqarPartList parts;
};

LindqarSlot& slot(Engine& e) noexcept { return model_slot<LindqarSlot>(e); }

double rate_of(const LindqarSlot& s) noexcept { return s.sample_rate > 0.0 ? s.sample_rate : 44100.0; }

// Room in every line for rates up to `most_rate`.
void reserve_effects(LindqarEffects& f, double most_rate) {
  engine_reverb_reserve(f.reverb, most_rate);
  f.chorus1.buffer.reserve(voice_delay_line_size(most_rate));
  f.chorus2.buffer.reserve(voice_delay_line_size(most_rate));
}

// The effects made anew for a rate, within the room made for the highest rate.
void restart_effects(LindqarEffects& f, double rate, double dac_bits) noexcept {
  engine_reverb_restart(f.reverb, rate);
  // Render may call this on the audio thread, and holding n within the reserved capacity keeps
  // assign from allocating there.
  const std::size_t n = std::min(voice_delay_line_size(rate), f.chorus1.buffer.capacity());
  for (ChorusLine* line : {&f.chorus1, &f.chorus2}) {
    line->buffer.assign(n, 0.0f);
    line->index = 0;
    line->phase = line->phase2 = 0.0;
  }
  // At 44100 Hz 0.45 × 44100 = 19845 lies above 18000, so 18000 stands; at 32000 Hz the cutoff
  // drops to 14400 and stays below half the rate. The two constants below are the Q pair of a
  // fourth-order Butterworth filter, so its response needs both stages.
  const double cutoff = std::fmin(0.45 * rate, 18000.0);
  for (std::size_t c = 0; c < 2; ++c) {
    f.output[2 * c] = BiquadStage{};
    f.output[2 * c + 1] = BiquadStage{};
    engine_biquad_design(f.output[2 * c].c, 0, cutoff, 0.5411961, rate);
    engine_biquad_design(f.output[2 * c + 1].c, 0, cutoff, 1.306563, rate);
  }
  // A signed converter of n bits has 2^(n − 1) steps per unit: 16 bits give 32768.
  f.scale = std::exp2(dsp::clamp_tolerant(dac_bits, 1.0, 32.0) - 1.0);
  f.rate = rate;
}

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<LindqarSlot>();
  s->keys = lindqar_keys(e.instance.controls);
  s->settings = lindqar_stated_settings(e.instance.manual);
  (void)lindqar_wave_memory();  // the waves are made here, never on the audio thread
  // 48 + 16 = 64 places. A key adds at most eight voices to a list already cut to 48, so the list
  // peaks at 56 and push_back never has to reallocate.
  s->voices.reserve(kMostVoices + 2 * kLindqarParts);
  s->held.reserve(kNoteListRoom);
  s->sustained.reserve(kNoteListRoom);
  s->sequencer_notes.reserve(kNoteListRoom);
  s->effects.reverb = engine_reverb_new(44100.0);
  reserve_effects(s->effects, kMostRate);
  return s;
}

void prepare(Engine& e, double rate, std::size_t max_frames) {
  LindqarSlot& s = slot(e);
  for (std::vector<float>* bus : {&s.left, &s.right, &s.reverb_bus, &s.chorus_bus}) bus->assign(max_frames, 0.0f);
  // A rate above the one the lines were first made for gets its room here, off the audio thread.
  reserve_effects(s.effects, std::max(rate, kMostRate));
  restart_effects(s.effects, rate, s.settings.dac_resolution.number);
}

// Lets go all held voices of the note at once, across its parts and repeated strikes. Stolen
// voices have key_held cleared and are skipped.
void release_note(LindqarSlot& s, double note) noexcept {
  for (LindqarVoice& v : s.voices)
    if (v.key_held && v.note == note) lindqar_release_voice(v);
}

// Mute beats solo, and one solo silences all parts without it: if the only soloed part is also
// muted, nothing sounds.
bool part_audible(const LindqarPartList& parts, std::size_t p) noexcept {
  const bool any_solo = std::any_of(parts.begin(), parts.end(), [](const LindqarPart& q) { return q.solo; });
  return !parts[p].mute && (!any_solo || parts[p].solo);
}

// A key's voices on the parts it sounds on, within the oscillator budget; then the voice cap.
void start_note(LindqarSlot& s, const LindqarControls& c, const LindqarPartList& parts, double note,
                double velocity) noexcept {
  const LindqarPartChoice choice = lindqar_parts_for_note(c, parts, note);
  const std::uint64_t budget = std::max<std::uint64_t>(dsp::round_count(s.settings.single_oscillators.number), 1);
  for (std::size_t k = 0; k < choice.count; ++k) {
    const std::uint64_t p = choice.part[k];
    if (!part_audible(parts, p)) continue;
    ++s.voice_serial;
    LindqarVoice v = lindqar_voice_setup(p, parts[p], s.settings, s.voice_serial, note, rate_of(s), velocity);
    // Each pass turns one voice into a fading one, whose cost no longer counts, until the new
    // voice fits or nothing is left to take. With a budget of 16, 15 in use and a cost of 2, the
    // need is 17, so a voice goes and the sum is taken again.
    for (;;) {
      std::uint64_t used = 0;
      for (const LindqarVoice& o : s.voices)
        if (!o.fading) used += o.cost;
      if (budget >= used + v.cost) break;
      // First choice is the quietest voice whose key is up.
      auto victim = s.voices.end();
      for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
        if (!it->fading && !it->key_held && (victim == s.voices.end() || it->last_level < victim->last_level)) victim = it;
      // With no released voice left, the oldest held one goes. The new voice isn't in the list
      // yet, but one started for an earlier part of the same key can be taken.
      if (victim == s.voices.end())
        for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
          if (!it->fading && (victim == s.voices.end() || it->serial < victim->serial)) victim = it;
      if (victim == s.voices.end()) break;  // nothing left to take: the voice goes over budget
      // The voice stays in the list to fade out instead of being cut.
      victim->fading = true;
      victim->fade_left = kLindqarStealFade;
      victim->key_held = false;
      ++s.steals;
    }
    if (s.voices.size() == s.voices.capacity()) s.voices.erase(s.voices.begin());  // never reached: the cap keeps room
    s.voices.push_back(v);
  }
  // Unlike the budget, the cap removes voices outright, and fading ones count towards it. It takes
  // the oldest fading voice, or the oldest of all when none fades, so victim always points at a
  // voice here.
  while (s.voices.size() > kMostVoices) {
    const bool any_fading = std::any_of(s.voices.begin(), s.voices.end(), [](const LindqarVoice& v) { return v.fading; });
    auto victim = s.voices.end();
    for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
      if ((!any_fading || it->fading) && (victim == s.voices.end() || it->serial < victim->serial)) victim = it;
    s.voices.erase(victim);
  }
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  LindqarSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.sample_rate = rate;
  const double* values = engine_control_values(e);
  const LindqarControls c = lindqar_read_controls(s.keys, values);
  lindqar_read_parts(s.keys, values, 0, kLindqarParts, s.parts);
  // A struck key leaves the sustained list and counts as held again, so its next key-up decides
  // anew whether hold keeps it.
  unlist_note(s.sustained, note);
  unlist_note(s.held, note);
  list_note_once(s.held, note);
  start_note(s, c, s.parts, note, c.velocity);  // the engine's keys strike at the velocity control
}

void note_off(Engine& e, double note) noexcept {
  LindqarSlot& s = slot(e);
  const LindqarControls c = lindqar_read_controls(s.keys, engine_control_values(e));
  unlist_note(s.held, note);
  // With hold on the voices keep sounding as held; render lets them go once hold is off.
  if (c.hold) list_note_once(s.sustained, note);
  else release_note(s, note);
}

void all_notes_off(Engine& e) noexcept {
  LindqarSlot& s = slot(e);
  const LindqarControls c = lindqar_read_controls(s.keys, engine_control_values(e));
  // Treats each held key like a key-up, but clears the list only after the loop, since unlisting
  // inside it would disturb the iteration.
  for (double note : s.held) {
    if (c.hold) list_note_once(s.sustained, note);
    else release_note(s, note);
  }
  s.held.clear();
}

// The sequencer's notes let go. A note a key or the hold keeps sounds on in the key's own voices,
// and only the voices the sequencer started are let go: kept, each step of that note added a gated
// voice, until they took the whole budget and stole the other keys' voices.
void release_sequencer_notes(LindqarSlot& s) noexcept {
  for (double note : s.sequencer_notes) {
    const bool kept = note_listed(s.held, note) || note_listed(s.sustained, note);
    for (LindqarVoice& v : s.voices)
      if (v.key_held && v.note == note && (!kept || v.sequenced)) lindqar_release_voice(v);
  }
  s.sequencer_notes.clear();
}

void sequencer_step(Engine& e, LindqarSlot& s, const LindqarControls& c) noexcept {
  LindqarSequencer& q = s.sequencer;
  q.step_started = true;
  q.gate_closed = false;
  q.step_elapsed = 0.0;
  release_sequencer_notes(s);
  q.current_step_note.reset();
  const std::span<const StoredStep> steps = played_sequence(e);
  // A step past the end of the stored sequence, or with a value of 0, is a rest: current_step_note
  // stays empty and nothing starts.
  if (q.step < steps.size() && steps[q.step].value > 0.0) {
    const double note = steps[q.step].note;
    q.current_step_note = note;
    list_note_once(s.sequencer_notes, note);
    // start_note may also drop voices from the list, so the new ones can't be found by position;
    // serials above this mark identify them.
    const std::uint64_t before = s.voice_serial;
    start_note(s, c, s.parts, note, c.velocity);
    for (LindqarVoice& v : s.voices)
      if (v.serial > before) v.sequenced = true;
  }
}

void sequencer_stop(LindqarSlot& s) noexcept {
  release_sequencer_notes(s);
  s.sequencer = LindqarSequencer{};
}

void reset(Engine& e) noexcept { sequencer_stop(slot(e)); }

void render(Engine& e, const StereoBlock& b) noexcept {
  LindqarSlot& s = slot(e);
  const double* values = engine_control_values(e);
  const LindqarControls c = lindqar_read_controls(s.keys, values);
  lindqar_read_parts(s.keys, values, 0, kLindqarParts, s.parts);
  const double r = rate_of(s);
  if (!c.hold) release_kept_keys(s.held, s.sustained, [&s](double note) { release_note(s, note); });
  const std::size_t frames = std::min(b.left.size(), s.left.size());
  for (std::vector<float>* bus : {&s.left, &s.right, &s.reverb_bus, &s.chorus_bus})
    std::fill(bus->begin(), bus->begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
  const LindqarBuses buses{s.left, s.right, s.reverb_bus, s.chorus_bus};
  std::array<bool, kLindqarParts> audible{};
  for (std::size_t p = 0; p < kLindqarParts; ++p) audible[p] = part_audible(s.parts, p);
  LindqarSequencer& q = s.sequencer;
  // A measure is four beats whatever the step count. At 48000 Hz, tempo 120 and 16 steps, a beat
  // is 24000 samples and a step 96000 / 16 = 6000, with its gate closing at 4800.
  const double step_len = (r * 60.0 / c.tempo) * 4.0 / static_cast<double>(c.steps_per_measure);

  for (std::size_t pos = 0; pos < frames;) {
    std::size_t n = std::min(kChunk, frames - pos);
    if (q.running) {
      if (!q.step_started) sequencer_step(e, s, c);
      // Cuts the chunk short so that it ends on the next gate close or step end. In a 6000-sample
      // step the 1200 samples after the gate take 18 chunks of 64 and one of 48, block ends aside.
      // The minimum of 1 keeps pos moving.
      const double event = q.gate_closed ? step_len : 0.8 * step_len;
      n = std::min<std::size_t>(n, std::max<std::size_t>(dsp::round_count(std::ceil(event - q.step_elapsed)), 1));
    }
    s.lfo_phase += c.lfo_rate * static_cast<double>(n) / r;
    s.lfo_phase -= std::trunc(s.lfo_phase);
    // The sum is in cents: full bend with a range of 2 adds 200, and 2^(200 / 1200) is about
    // 1.1225. Voices get the former chunk's factor too, so they know both ends of the pitch move.
    const double p1 = std::exp2((c.modulation * c.lfo_depth * std::sin(dsp::kTwoPi * s.lfo_phase) + c.tuning +
                                 c.bend * c.bend_range * 100.0) /
                                1200.0);
    const double p0 = s.pitch_factor;
    s.pitch_factor = p1;
    for (LindqarVoice& v : s.voices)
      lindqar_render_voice(v, s.parts[v.part], c, audible[v.part], buses, pos, n, r, p0, p1);
    if (q.running && q.step_started) {
      q.step_elapsed += static_cast<double>(n);
      q.beats += c.tempo * (static_cast<double>(n) / r) / 60.0;
      // The tolerance absorbs rounding in step_len, which could otherwise hold the gate open for
      // one more chunk.
      if (!q.gate_closed && q.step_elapsed >= 0.8 * step_len - 1e-9) {
        release_sequencer_notes(s);
        q.gate_closed = true;
      }
      if (q.step_elapsed >= step_len - 1e-9) {
        // The remainder also brings the step back into a shortened measure: from step 12 with 8
        // steps, 13 % 8 = 5. The new step's notes sound from the next chunk on.
        q.step = (q.step + 1) % c.steps_per_measure;
        sequencer_step(e, s, c);
      }
    }
    pos += n;
  }
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(), lindqar_voice_ended), s.voices.end());

  LindqarEffects& f = s.effects;
  if (std::fabs(f.rate - r) > 1.0) restart_effects(f, r, s.settings.dac_resolution.number);
  const double gain = dsp::db_gain_above(c.volume, -59.999);
  for (std::size_t i = 0; i < frames; ++i) {
    double l = s.left[i], rr = s.right[i];
    // With effects off they still run, on silence, so older sound moves through the lines unheard
    // instead of waiting there for the switch back.
    const double reverb_in = c.fx_on ? s.reverb_bus[i] : 0.0;
    const double chorus_in = c.fx_on ? s.chorus_bus[i] : 0.0;
    const auto [rl, rrv] = engine_reverb_process(f.reverb, reverb_in, c.reverb_time);
    const auto [a1, b1] = engine_chorus_step(f.chorus1, chorus_in, c.chorus_rate, c.chorus_depth, r);
    const auto [a2, b2] = engine_chorus_step(f.chorus2, chorus_in, 1.19 * c.chorus_rate, c.chorus_depth, r);
    if (c.fx_on) {
      const double wet1 = (a1 - b1) * 0.7071067811865476, wet2 = (a2 - b2) * 0.7071067811865476;
      l += c.reverb_send * rl * 1.6 + c.chorus_send * wet1 * 0.7 * 0.9;
      rr += c.reverb_send * rrv * 1.6 + c.chorus_send * wet2 * 0.7 * 0.9;
    }
    double out[2] = {l, rr};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // Rounding comes before the filters and the volume, so the steps shrink with the volume as
      // the signal does. With 16 bits 0.1 becomes 3277 / 32768, about 0.100006.
      double x = std::round(out[ch] * f.scale) / f.scale;
      x = biquad_stage_step(f.output[2 * ch + 1], biquad_stage_step(f.output[2 * ch], x));
      out[ch] = static_cast<float>(dsp::soft_knee(x * gain, 0.7, 0.3));
    }
    // The mean of both channels goes to left and is then copied to right, so both sides carry the
    // same mix.
    b.left[i] = static_cast<float>((out[0] + out[1]) * 0.5);
  }
  std::fill(b.left.begin() + static_cast<std::ptrdiff_t>(frames), b.left.end(), 0.0f);
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<LindqarSlot>(e).voices.size(); }

// The running sequencer's step; a stopped one reports step 0.
std::int32_t step_report(const Engine& e) noexcept {
  const LindqarSequencer& q = model_slot<LindqarSlot>(e).sequencer;
  return q.running ? static_cast<std::int32_t>(q.step) : 0;
}

std::string status(Engine& e) {
  LindqarSlot& s = slot(e);
  const LindqarSequencer& q = s.sequencer;
  nlohmann::json o = nlohmann::json::object();
  if (q.running) {
    const LindqarControls c = lindqar_read_controls(s.keys, engine_control_values(e));
    o["running"] = true;
    o["step"] = q.step;
    o["tempo"] = c.tempo;
    o["length"] = c.steps_per_measure;
    o["stepSeconds"] = 60.0 / c.tempo * 4.0 / static_cast<double>(c.steps_per_measure);
    // Null on a rest, and after play until the first render starts step 0.
    o["current"] = q.current_step_note ? nlohmann::json{{"note", *q.current_step_note}} : nlohmann::json(nullptr);
  } else {
    o["running"] = false;
    o["step"] = 0;
  }
  o["beats"] = e.beats_rendered;  // the engine's own count
  return write_compact(o);
}

Result<std::string> play(Engine& e) {
  if (!e.model->has_sequencer(e)) return fail(std::string(kNoSequencerRefusal));
  LindqarSlot& s = slot(e);
  if (e.sample_rate > 0.0 && std::isfinite(e.sample_rate)) s.sample_rate = e.sample_rate;
  // Playing again while running starts over: the old step's notes go, and a fresh state with
  // step_started false makes the next render sound step 0.
  release_sequencer_notes(s);
  s.sequencer = LindqarSequencer{};
  s.sequencer.running = true;
  return status(e);
}

}  // namespace

const VoiceModel& lindqar_voice_model() {
  static const VoiceModel row{
      .name = "lindqar",
      .matches = is_lindqar,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .reset = reset,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
      .sequencer_status = status,
      .sequencer_step = step_report,
      .play_pattern = play,
  };
  return row;
}

// A view into the live list: a later key or render can change or drop the voices behind it, so it
// must be used before the next such call.
std::span<const LindqarVoice> lindqar_engine_voices(const Engine& e) noexcept { return model_slot<LindqarSlot>(e).voices; }

const LindqarSequencer& lindqar_engine_sequencer(const Engine& e) noexcept { return model_slot<LindqarSlot>(e).sequencer; }

std::uint64_t lindqar_engine_steals(const Engine& e) noexcept { return model_slot<LindqarSlot>(e).steals; }

}  // namespace vesk::engine
