/*
 * Holds one engine's playing state in a model slot and turns key events and control values into
 * stereo sound. Key events choose slots and edit the voice list; render then steps glides,
 * oscillators and envelopes sample by sample, sums the voices to mono and sends the sum through
 * ladder, chorus, width, reverb and delay. Controls are read once at the start of a key event or
 * block, so a change within a block waits for the next one. make_slot comes first: it reserves the
 * memory in which later calls work.
 */
#include "engine/voices/nalvi/nalvi_model.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/ladder_filter.h"
#include "engine/dsp/stereo_reverb.h"
#include "engine/generic/voice_record.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/keyboard_reads.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr double kMostRate = 192000.0;
// Slots 0 to 3 and 4 to 7 alternate, so with all slots free four successive keys take 0, 4, 1 and
// 5, two in each group.
constexpr std::array<std::uint64_t, 8> kWholeOrder = {0, 4, 1, 5, 2, 6, 3, 7};
constexpr std::array<double, 4> kDetuneCents = {0.0, 7.0, 14.0, 28.0};

struct NalviEffects {
  ChorusLine chorus;
  StereoReverb reverb;
  std::vector<float> delay_left, delay_right;
  std::uint64_t write_left = 0, write_right = 0;
  double rate = 0.0;
  LadderState ladder;
  double delay_smooth = 0.0;
};

// Room for the longest delay of 1.05 seconds plus four samples, which leaves space for the
// interpolated read: 50404 samples at 48000 Hz.
std::size_t delay_size(double r) noexcept { return static_cast<std::size_t>(std::ceil(1.05 * r)) + 4; }

// Clears the lines and sizes them for this rate. The lengths are capped at the reserved capacity,
// so assign reuses the memory and render can call this without allocating.
void restart_effects(NalviEffects& f, double r) noexcept {
  const std::size_t line = std::min(voice_delay_line_size(r), f.chorus.buffer.capacity());
  f.chorus.buffer.assign(line, 0.0f);
  f.chorus.index = 0;
  f.chorus.phase = f.chorus.phase2 = 0.0;
  engine_reverb_restart(f.reverb, r);
  const std::size_t d = std::min(delay_size(r), f.delay_left.capacity());
  f.delay_left.assign(d, 0.0f);
  f.delay_right.assign(d, 0.0f);
  f.write_left = f.write_right = 0;
  f.rate = r;
  f.ladder = LadderState{};
  f.delay_smooth = 0.0;
}

// Room in every line for rates up to `most_rate`.
void reserve_effects(NalviEffects& f, double most_rate) {
  f.chorus.buffer.reserve(voice_delay_line_size(most_rate));
  engine_reverb_reserve(f.reverb, most_rate);
  f.delay_left.reserve(delay_size(most_rate));
  f.delay_right.reserve(delay_size(most_rate));
}

struct NalviSlot final : ModelSlot {
  NalviKeys keys;
  bool has_last = false;
  double last_note = 0.0;
  // At most one entry per slot, in start order: new voices go to the back and erasing keeps the
  // order of the rest.
  std::vector<NalviVoice> voices;
  std::vector<double> held, kept;
  // One filter envelope serves all voices. It is restarted by each key and released by render once
  // no voice has its gate open.
  double fenv_level = 0.0, fenv_release_from = 0.0;
  std::uint8_t fenv_stage = kNalviFinished;
  std::uint64_t voice_counter = 0;
  double track_note = 60.0;
  double rate = 0.0;
  double mg_phase = 0.0;
  NalviEffects effects;
  std::uint32_t noise_rng = 0x2545F491u;
};

NalviSlot& slot(Engine& e) noexcept { return model_slot<NalviSlot>(e); }

// Until a note has brought a usable rate, 44100 Hz stands in, so the divisions by the rate stay
// defined.
double rate_of(const NalviSlot& s) noexcept { return s.rate > 0.0 ? s.rate : 44100.0; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<NalviSlot>();
  s->keys = nalvi_keys(e.instance.controls);
  // Eight slots with one voice each never outgrow this room, so push_back in a note event does not
  // reallocate.
  s->voices.reserve(16);
  s->held.reserve(kNoteListRoom);
  s->kept.reserve(kNoteListRoom);
  NalviEffects& f = s->effects;
  f.reverb = engine_reverb_new(44100.0);
  reserve_effects(f, kMostRate);
  restart_effects(f, 44100.0);
  return s;
}

// A rate above the one the lines were first made for gets its room here, off the audio thread.
void prepare(Engine& e, double rate, std::size_t) {
  NalviEffects& f = slot(e).effects;
  reserve_effects(f, std::max(rate, kMostRate));
  restart_effects(f, rate);
}

// Goes through the whole list because a doubled key sounds in both groups and both voices must let
// go.
void release_note(NalviSlot& s, double note) noexcept {
  for (NalviVoice& v : s.voices)
    if (v.gate != 0 && v.note == note) nalvi_release(v);
}

bool in_pool(std::span<const std::uint64_t> pool, std::uint64_t slot) noexcept {
  return std::find(pool.begin(), pool.end(), slot) != pool.end();
}

// Chooses a slot in the pool and puts a new voice there. A slot already sounding this key comes
// first, then the first free slot in pool order, then the slot of the oldest released voice, and
// last that of the oldest voice still held.
void start_in_pool(NalviSlot& s, const NalviParams& p, std::span<const std::uint64_t> pool, double x, double j) noexcept {
  std::uint64_t m = pool.front();
  bool chosen = false;
  for (const NalviVoice& v : s.voices)
    if (in_pool(pool, v.slot) && v.note == x) {
      m = v.slot;
      chosen = true;
      break;
    }
  if (!chosen) {
    for (std::uint64_t candidate : pool)
      if (std::none_of(s.voices.begin(), s.voices.end(), [candidate](const NalviVoice& v) { return v.slot == candidate; })) {
        m = candidate;
        chosen = true;
        break;
      }
  }
  if (!chosen) {
    const NalviVoice* victim = nullptr;
    // The second pass, which also admits held voices, is reached only when the first finds no
    // released one. The lowest stamp is the earliest start.
    for (bool released_only : {true, false}) {
      for (const NalviVoice& v : s.voices)
        if (in_pool(pool, v.slot) && (!released_only || v.gate == 0) && (victim == nullptr || v.stamp < victim->stamp))
          victim = &v;
      if (victim != nullptr) break;
    }
    if (victim != nullptr) m = victim->slot;
  }
  ++s.voice_counter;
  double start = j, step = 0.0;
  if (p.glide_time > 0.0) {
    start = s.has_last ? s.last_note : j;
    // The glide takes the same time whatever the distance: 12 semitones in 0.5 s at 48000 Hz give
    // 0.0005 semitones per sample. Without an earlier key the start equals the goal and the step
    // stays zero.
    step = std::fabs(j - start) > 1e-9 ? (j - start) / std::fmax(rate_of(s) * p.glide_time, 1.0) : 0.0;
  }
  NalviVoice v;
  // A key struck again in its own slot keeps its phase and level, so the attack climbs from where
  // the sound stands instead of jumping to silence. Another key in that slot is dropped and the
  // new voice starts from zero.
  const auto same = std::find_if(s.voices.begin(), s.voices.end(),
                                 [m, x](const NalviVoice& o) { return o.slot == m && o.note == x; });
  if (same != s.voices.end()) {
    v.dco_phase = same->dco_phase;
    v.level = same->level;
    v.release_from = same->release_from;
    s.voices.erase(same);
  } else {
    s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(), [m](const NalviVoice& o) { return o.slot == m; }),
                   s.voices.end());
  }
  v.note = x;
  v.folded = j;
  v.slot = m;
  v.stamp = s.voice_counter;
  v.pitch = start;
  v.glide_step = step;
  v.stage = kNalviAttack;
  v.gate = 1;
  s.voices.push_back(v);
}

NalviParams params_of(Engine& e) noexcept { return nalvi_read_controls(slot(e).keys, engine_control_values(e)); }

void note_on(Engine& e, bool, double x, double rate) noexcept {
  NalviSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.rate = rate;
  const NalviParams p = params_of(e);
  // A key that HOLD was keeping is now under a finger again, so it must leave the kept list, or
  // switching HOLD off would release it while it is down.
  unlist_note(s.kept, x);
  unlist_note(s.held, x);
  list_note_once(s.held, x);
  const double j = nalvi_fold(x);
  static constexpr std::array<std::uint64_t, 4> kLower = {0, 1, 2, 3}, kUpper = {4, 5, 6, 7};
  if (p.key_mode == 0) {
    start_in_pool(s, p, kWholeOrder, x, j);
  } else if (p.key_mode == 1) {
    // The split compares the key as struck, not the folded one: with a split point of 60, key 59
    // goes to the lower group and key 60 to the upper.
    start_in_pool(s, p, x < p.split_point ? std::span<const std::uint64_t>(kLower) : kUpper, x, j);
  } else {
    start_in_pool(s, p, kLower, x, j);
    start_in_pool(s, p, kUpper, x, j);
  }
  // Set after the voices have started, so that in double mode both groups glide from the same
  // earlier key.
  s.has_last = true;
  s.last_note = j;
  s.track_note = j;
  // The level is left alone, so the filter envelope attacks from its present height.
  s.fenv_stage = kNalviAttack;
}

void note_off(Engine& e, double x) noexcept {
  NalviSlot& s = slot(e);
  const NalviParams p = params_of(e);
  unlist_note(s.held, x);
  // Under HOLD the voice keeps its gate; the key waits in the kept list until render finds HOLD
  // off.
  if (p.hold) list_note_once(s.kept, x);
  else release_note(s, x);
}

void all_notes_off(Engine& e) noexcept {
  NalviSlot& s = slot(e);
  release_all_keys(s.held, s.kept, params_of(e).hold, [&s](double n) { release_note(s, n); });
}

// Reads d samples behind the write position w, interpolating between neighbours. Adding n keeps
// the position from going negative as long as d is at most n. With n = 100, w = 0 and d = 1.5 the
// position is 98.5, halfway between entries 98 and 99.
double delay_tap(const std::vector<float>& ring, std::uint64_t w, double d) noexcept {
  const std::size_t n = ring.size();
  const double pos = static_cast<double>(n + w) - d;
  const double fl = std::floor(pos);
  const std::size_t i = static_cast<std::size_t>(fl) % n;
  const double phi = pos - fl;
  return (1.0 - phi) * ring[i] + phi * ring[(i + 1) % n];
}

void render(Engine& e, const StereoBlock& b) noexcept {
  NalviSlot& s = slot(e);
  const NalviParams p = params_of(e);
  const double r = rate_of(s);
  if (!p.hold) release_kept_keys(s.held, s.kept, [&s](double n) { release_note(s, n); });
  // Only an envelope not yet releasing enters here, so release_from is captured once and later
  // blocks do not restart the release.
  if (std::none_of(s.voices.begin(), s.voices.end(), [](const NalviVoice& v) { return v.gate != 0; }) &&
      s.fenv_stage != kNalviRelease && s.fenv_stage != kNalviFinished) {
    s.fenv_release_from = s.fenv_level;
    s.fenv_stage = kNalviRelease;
  }
  NalviEffects& f = s.effects;
  // The rate arrives with a note, so the lines may still be laid out for another one; a difference
  // of up to 1 Hz is tolerated and keeps their contents.
  if (std::fabs(f.rate - r) > 1.0) restart_effects(f, r);
  const double detune = std::exp2(-kDetuneCents[p.detune] / 1200.0);
  const double gr = p.reverb_on ? 2.0 * p.reverb_level * p.fx_mix : 0.0;
  const double gd = p.delay_on ? 2.0 * p.delay_level * p.fx_mix : 0.0;
  const double target = dsp::clamp_tolerant(r * p.delay_time, 1.0, 1.05 * r);
  const double k = 3.6 * p.resonance;
  const double makeup = 1.0 + 1.8 * p.resonance;
  // In semitones: tuning is in cents, so 50 adds 0.5, and one keyboard octave adds 12.
  const double offset = p.tuning / 100.0 + p.bend * p.bend_range + 12.0 * p.kb_octave;
  // At the top position 15 the modulation generator moves the pitch by one semitone either way
  // and, through the next line, the cutoff by two octaves.
  const double a = static_cast<double>(p.mg_dco) / 15.0;
  const double bb = 2.0 * static_cast<double>(p.mg_vcf) / 15.0;
  // In octaves around key 60: at full tracking key 72 raises the cutoff by one octave. The last
  // folded key counts for all voices, since they share the filter.
  const double track = p.kbd_track * (12.0 * p.kb_octave + s.track_note - 60.0) / 12.0;
  const double depth = 5.0 * p.eg_int;
  const std::size_t frames = std::min(b.left.size(), b.right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    s.mg_phase += p.mg_rate / r;
    s.mg_phase -= std::floor(s.mg_phase);
    const double m = std::sin(dsp::kTwoPi * s.mg_phase);
    double sum = 0.0, loudest = 0.0;
    for (NalviVoice& v : s.voices) {
      if (v.glide_step != 0.0) {
        v.pitch += v.glide_step;
        // The last step may pass the goal, so the pitch is pinned to it and the glide ended,
        // tested in the direction of travel.
        if (v.glide_step > 0.0 ? v.pitch >= v.folded : v.pitch <= v.folded) {
          v.pitch = v.folded;
          v.glide_step = 0.0;
        }
      }
      const std::size_t g = v.slot / 4;
      const NalviDco& dco = p.dco[g];
      // Octave position 0 halves the key's frequency, 1 leaves it, and 3 multiplies it by four.
      double freq = dsp::note_to_hz(a * m + offset + v.pitch) * std::exp2(static_cast<double>(dco.octave) - 1.0);
      if (g == 1) freq *= detune;
      const double inc = std::fmin(freq / r, 0.45);
      nalvi_envelope_step(v.level, v.stage, v.release_from, p.deg[g], r);
      double osc = 0.0;
      for (int foot = 0; foot < 4; ++foot) {
        const double mult = static_cast<double>(1 << foot);
        // Feet run at 1, 2, 4 and 8 times the pitch, so once one reaches 0.48 of the rate the
        // higher ones do too. Below that a foot fades out over a span of 0.12: at 0.42 it plays at
        // half strength, and a rising pitch does not cut it off abruptly.
        if (!(mult * inc < 0.48)) break;
        const double fade = dsp::clamp_tolerant((0.48 - mult * inc) / 0.12, 0.0, 1.0);
        const double weight = dco.wave == 0 ? 1.0 : 1.0 / mult;
        osc += fade * weight * engine_polyblep_pulse(3, dsp::frac(mult * v.dco_phase), mult * inc, 0.5);
      }
      // Taking off a whole cycle is seamless for the feet as well, because their multipliers are
      // whole numbers.
      v.dco_phase += inc;
      if (v.dco_phase >= 1.0) v.dco_phase -= 1.0;
      sum += v.level * osc * (dco.wave == 0 ? 0.3 : 0.52) * dco.level;
      // The one noise source has no envelope of its own; it follows the loudest voice and is
      // silent when all levels are zero.
      loudest = std::fmax(loudest, v.level);
    }
    const std::uint32_t n = lcg_next(s.noise_rng);
    // The upper 24 bits are mapped to −1 up to just below 1: 0 gives −1 and 8388608 gives 0.
    const double noise = static_cast<double>((n >> 8) % 16777216u) * (1.0 / 8388608.0) - 1.0;
    nalvi_envelope_step(s.fenv_level, s.fenv_stage, s.fenv_release_from, p.deg[2], r);
    const double x = (sum + loudest * p.noise_level * noise) * 0.2;
    // The upper limit of 0.45 of the rate keeps the tangent below away from its pole at half the
    // rate.
    const double fc = dsp::clamp_tolerant(p.cutoff * std::exp2(bb * m + track + depth * s.fenv_level), 20.0, 0.45 * r);
    const LadderOutputs y4 = ladder_step(f.ladder, x, std::tan(dsp::kPi * fc / r), k);
    const double y = (p.vcf_slope ? y4.y4 : y4.y2) * 2.0 * makeup;
    double l = y, rr = y;
    if (p.chorus_on) std::tie(l, rr) = engine_chorus_step(f.chorus, y, p.chorus_rate, p.chorus_depth, r);
    // Width 0 gives mono, 0.5 leaves the chorus output as it is, and 1 doubles the side signal.
    // With the chorus off both sides are equal and width changes nothing.
    const double mid = (l + rr) / 2.0, side = 2.0 * p.width * (l - rr) / 2.0;
    const double wl = mid + side, wr = mid - side;
    double ol = wl, orr = wr;
    if (gr > 0.0) {
      const auto [ra, rb] = engine_reverb_process(f.reverb, (wl + wr) / 2.0, 1.8);
      ol = wl + gr * ra;
      orr = wr + gr * rb;
    }
    if (gd > 0.0) {
      // The first use starts at the target instead of sweeping up from zero. After that each
      // sample covers 0.0005 of the remaining distance, so a new delay time glides in.
      if (f.delay_smooth <= 0.0) f.delay_smooth = target;
      f.delay_smooth += (target - f.delay_smooth) * 0.0005;
      const double n_len = static_cast<double>(f.delay_left.size());
      const double d = dsp::clamp_tolerant(f.delay_smooth, 1.0, n_len - 2.0);
      // Both taps are read before the write, since the feedback written at this position is made
      // from them.
      const double tl = delay_tap(f.delay_left, f.write_left, d);
      const double tr = delay_tap(f.delay_right, f.write_right, d);
      f.delay_left[f.write_left] = static_cast<float>(wl + p.delay_feedback * tl);
      f.delay_right[f.write_right] = static_cast<float>(wr + p.delay_feedback * tr);
      f.write_left = (f.write_left + 1) % f.delay_left.size();
      f.write_right = (f.write_right + 1) % f.delay_right.size();
      ol += gd * tl;
      orr += gd * tr;
    }
    b.left[i] = static_cast<float>(dsp::soft_knee(p.volume * ol, 0.7, 0.3));
    b.right[i] = static_cast<float>(dsp::soft_knee(p.volume * orr, 0.7, 0.3));
  }
  // Voices leave the list only after the block, which frees their slots; a release at or below
  // 1e-5 counts as ended.
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(),
                                [](const NalviVoice& v) {
                                  return v.gate == 0 &&
                                         (v.stage == kNalviFinished || (v.stage == kNalviRelease && v.level <= 1e-5));
                                }),
                 s.voices.end());
  advance_engine_clock(e, frames, b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<NalviSlot>(e).voices.size(); }

}  // namespace

const VoiceModel& nalvi_voice_model() {
  static const VoiceModel row{
      .name = "nalvi",
      .matches = is_nalvi,
      .stereo = true,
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

std::span<const NalviVoice> nalvi_engine_voices(const Engine& e) noexcept { return model_slot<NalviSlot>(e).voices; }

std::pair<double, std::uint8_t> nalvi_engine_filter_envelope(const Engine& e) noexcept {
  const NalviSlot& s = model_slot<NalviSlot>(e);
  return {s.fenv_level, s.fenv_stage};
}

}  // namespace vesk::engine
