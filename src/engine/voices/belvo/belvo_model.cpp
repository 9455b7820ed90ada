/*
 * Turns keys into voices, shapes them with a step gate or an arpeggio, and runs chorus, delay and
 * reverb over the mix. The key calls and the render share one slot per engine: key calls edit its
 * note lists and voices, and the render reads controls and transport afresh, then cuts the block
 * into runs that end where a gate or step ends. Voices are mixed run by run, the effects once per
 * block. Storage is set aside when the slot is made and in prepare, which has to come before the
 * render because the effect lines have no length until then.
 */
#include "engine/voices/belvo/belvo_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/comb_allpass.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/shared/note_lists.h"

namespace vesk::engine {
namespace {

constexpr std::size_t kVoiceCap = 16;
constexpr std::size_t kUnisonVoices = 8;
// Step lengths in beats, indexed by the gate rate; swing then divides each pair of steps unevenly.
constexpr std::array<double, 6> kStepBeats = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125};
constexpr std::array<double, 6> kDelayBeats = {1.0, 0.75, 0.5, 0.375, 0.25, 0.125};
// A gate or step end within this many samples counts as reached: counts taken from a host's beat carry
// a rounding, and the pattern's runs and its checks must agree on where a step ends.
constexpr double kStepEndAllowance = 1e-9;
// Lengths in samples at 44100 Hz; line_length scales them to the running rate.
constexpr std::array<double, 4> kCombBase = {1116, 1188, 1277, 1356};
constexpr std::array<double, 2> kAllPassBase = {556, 441};

// The chorus, the ping-pong delay and the reverb, sized for the rate they were made for.
struct BelvoEffects {
  std::vector<double> chorus_left, chorus_right;
  std::size_t chorus_write = 0;
  double chorus_phase = 0.0;
  std::vector<double> delay_left, delay_right;
  std::size_t delay_write = 0;
  double delay_samples = 0.0;
  CombAllPassBank<double> reverb_left, reverb_right;
  double rate = 0.0;
};

// At 48000 Hz a base of 1116 with a spread of 23 gives 1139 * 48000 / 44100 = 1239.7, so 1240
// samples. Very low rates still get a line of 2.
std::size_t line_length(double base, double spread, double r) noexcept {
  const double n = std::round((base + spread) * r / 44100.0);
  return n < 3.0 ? 2 : static_cast<std::size_t>(n);
}

// Every line silent at the rate's length, within the room it was given; false when one lacks the room
// (then the lines keep their lengths).
bool restart_effects(BelvoEffects& f, double r) noexcept {
  const std::size_t chorus = static_cast<std::size_t>(std::floor(0.04 * r)) + 4;
  const std::size_t delay = static_cast<std::size_t>(std::floor(2.0 * r)) + 4;
  // Looking at the left lines is enough here: reserve_effects gives the right ones at least the
  // left's capacity.
  bool room = chorus <= f.chorus_left.capacity() && delay <= f.delay_left.capacity();
  for (std::size_t i = 0; i < 4; ++i)
    room = room && line_length(kCombBase[i], 23.0, r) <= f.reverb_right.combs[i].buffer.capacity();
  for (std::size_t i = 0; i < 2; ++i)
    room = room && line_length(kAllPassBase[i], 23.0, r) <= f.reverb_right.allpasses[i].buffer.capacity();
  // Assigning within the capacity does not allocate, which is what lets the render call this.
  // Without room the line is still silenced, at its present length.
  auto size = [room](std::vector<double>& line, std::size_t n) { line.assign(room ? n : line.size(), 0.0); };
  size(f.chorus_left, chorus);
  size(f.chorus_right, chorus);
  size(f.delay_left, delay);
  size(f.delay_right, delay);
  for (std::size_t i = 0; i < 4; ++i) {
    size(f.reverb_left.combs[i].buffer, line_length(kCombBase[i], 0.0, r));
    // The right side's lines are 23 samples longer (before scaling) than the left's, so the same
    // input yields two different tails.
    size(f.reverb_right.combs[i].buffer, line_length(kCombBase[i], 23.0, r));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    size(f.reverb_left.allpasses[i].buffer, line_length(kAllPassBase[i], 0.0, r));
    size(f.reverb_right.allpasses[i].buffer, line_length(kAllPassBase[i], 23.0, r));
  }
  comb_allpass_clear(f.reverb_left);
  comb_allpass_clear(f.reverb_right);
  f.chorus_write = f.delay_write = 0;
  f.chorus_phase = 0.0;
  // The delay starts at a quarter second and glides from there to the set time in run_effects.
  f.delay_samples = 0.25 * r;
  // The rate is taken even when room was lacking; otherwise the render would find it differing at
  // every block and silence the lines each time.
  f.rate = r;
  return room;
}

// Does the allocating for restart_effects and must use the same length formulas. Reserving never
// shrinks a vector, so room gained for a high rate remains after a lower one.
void reserve_effects(BelvoEffects& f, double r) {
  f.chorus_left.reserve(static_cast<std::size_t>(std::floor(0.04 * r)) + 4);
  f.chorus_right.reserve(f.chorus_left.capacity());
  f.delay_left.reserve(static_cast<std::size_t>(std::floor(2.0 * r)) + 4);
  f.delay_right.reserve(f.delay_left.capacity());
  for (std::size_t i = 0; i < 4; ++i) {
    f.reverb_left.combs[i].buffer.reserve(line_length(kCombBase[i], 0.0, r));
    f.reverb_right.combs[i].buffer.reserve(line_length(kCombBase[i], 23.0, r));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    f.reverb_left.allpasses[i].buffer.reserve(line_length(kAllPassBase[i], 0.0, r));
    f.reverb_right.allpasses[i].buffer.reserve(line_length(kAllPassBase[i], 23.0, r));
  }
}

struct BelvoSlot final : ModelSlot {
  BelvoKeys keys;
  BelvoPattern pattern;
  // Undetuned pitch of the last started note, where the next glide begins; empty until the first
  // note, which therefore does not glide.
  std::optional<double> last_pitch;
  BelvoTransport transport;
  std::vector<BelvoVoice> voices;  ///< room for the cap and a unison key more
  // Held are the keys now down; latched are keys already up that hold or the gate latch keeps
  // sounding.
  std::vector<double> held, latched;
  // Rises with each voice made, so the smallest serial in the list is the oldest voice.
  std::uint64_t voice_serial = 0;
  double sample_rate = 0.0;
  BelvoEffects effects;
};

BelvoSlot& slot(Engine& e) noexcept { return model_slot<BelvoSlot>(e); }

double rate_of(const BelvoSlot& s) noexcept { return s.sample_rate > 0.0 ? s.sample_rate : 44100.0; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<BelvoSlot>();
  s->keys = belvo_keys(e.instance.controls);
  // The list holds at most 16 voices between notes and 24 while a unison key is added, so
  // push_back stays within these 32 and does not allocate during a key or a render.
  s->voices.reserve(kVoiceCap + 2 * kUnisonVoices);
  s->held.reserve(kNoteListRoom);
  s->latched.reserve(kNoteListRoom);
  return s;
}

// Again at each new rate, off the audio thread: the render restarts the lines only within the room
// they have (they kept the first rate's lengths without it), and the slot takes the rate at once, not
// at the next key, so that key does not restart them a second time. As at the render, only a move of
// more than 1 Hz restarts them: a rate given again, or moved by less, leaves their tails ringing.
void prepare(Engine& e, double rate, std::size_t) {
  BelvoSlot& s = slot(e);
  s.sample_rate = rate;
  // Room for at least 44100 Hz even when a lower rate is given, so a later rise up to that rate
  // finds its lines large enough.
  reserve_effects(s.effects, std::max(rate, 44100.0));
  if (std::fabs(s.effects.rate - rate) > 1.0) restart_effects(s.effects, rate);
}

BelvoSettings settings_of(Engine& e) noexcept {
  e.sound.ageing.trims = &e.sound.report.control_trims;
  return belvo_read_controls(slot(e).keys, engine_control_values(e), e.sound.ageing);
}

// The voice stays in the list to sound its release; the render removes it once it is quiet.
void release_voice(BelvoVoice& v) noexcept {
  v.gate = false;
  envelope_release(v.filter_env);
  envelope_release(v.amp_env);
}

// Compares notes exactly and releases every match, so one call lets go all eight voices of a
// unison key.
void release_voices_of(BelvoSlot& s, double note) noexcept {
  for (BelvoVoice& v : s.voices)
    if (v.gate && v.note == note) release_voice(v);
}

// The oldest released voice, or the oldest of all when every voice is held.
void remove_victim(BelvoSlot& s) noexcept {
  auto victim = s.voices.end();
  for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
    if (!it->gate && (victim == s.voices.end() || it->serial < victim->serial)) victim = it;
  // Reached with every voice gated or with an empty list; in the latter case min_element also
  // returns the end and nothing is erased.
  if (victim == s.voices.end())
    victim = std::min_element(s.voices.begin(), s.voices.end(),
                              [](const BelvoVoice& a, const BelvoVoice& b) { return a.serial < b.serial; });
  if (victim != s.voices.end()) s.voices.erase(victim);
}

// Leaves at most limit - 1 voices, so that one more reaches the limit: for 8 it stops at 7.
void make_room(BelvoSlot& s, std::size_t limit) noexcept {
  while (!s.voices.empty() && s.voices.size() >= limit) remove_victim(s);
}

void start_note(BelvoSlot& s, const BelvoSettings& st, double note, double velocity) noexcept {
  const double r = rate_of(s);
  const double pitch = belvo_key_pitch(st, note, 0.0);
  const bool glide = st.glide_on && st.glide_time > 0.0 && s.last_pitch && std::isfinite(*s.last_pitch) &&
                     *s.last_pitch > 0.0;
  // The glide is linear in Hz: 220 to 440 Hz over 0.1 s at 44100 Hz adds 220 / 4410, about 0.05 Hz
  // per sample. At least one sample keeps a tiny glide time from making the step overshoot.
  const double length = std::fmax(r * st.glide_time, 1.0);
  auto aim = [&](BelvoVoice& v, double target) {
    if (glide) {
      v.gliding = true;
      v.pitch_hz = *s.last_pitch;
      v.glide_step = (target - *s.last_pitch) / length;
    } else {
      v.gliding = false;
    }
  };
  auto add_voice = [&](double detune) {
    BelvoVoice v = belvo_new_voice(st, ++s.voice_serial, note, r, detune, velocity);
    // Detune is in cents, 1200 to the octave. Each voice glides to its own detuned target, though
    // all start from the same last pitch.
    aim(v, pitch * std::exp2(detune / 1200.0));
    s.voices.push_back(v);
  };
  if (st.voice_mode == 0) {
    // The limit of eight counts releasing voices too, and those are the first to go.
    make_room(s, kUnisonVoices);
    add_voice(0.0);
  } else if (st.voice_mode == 1) {
    const auto gated = std::find_if(s.voices.begin(), s.voices.end(), [](const BelvoVoice& v) { return v.gate; });
    if (gated != s.voices.end()) {
      // Restarted in place: its oscillators, filter and LFOs run on.
      gated->note = note;
      gated->velocity = velocity;
      for (Envelope* env : {&gated->filter_env, &gated->amp_env}) {
        env->stage = kEnvelopeAttack;
        env->counter = 0;
        env->attack_start = 0.0;
      }
      gated->age = 0;
      aim(*gated, pitch);
    } else {
      // With no gated voice to take over, even the releasing tails are removed, leaving the new
      // voice alone.
      make_room(s, 1);
      add_voice(0.0);
    }
  } else {
    for (BelvoVoice& v : s.voices)
      if (v.gate) release_voice(v);
    // Eight voices spread evenly about the key: with uni_detune at 1 they run from -25 to +25
    // cents in steps of about 7.1, and none sits exactly on the pitch.
    for (std::size_t i = 0; i < kUnisonVoices; ++i)
      add_voice(st.uni_detune * (static_cast<double>(i) / 7.0 - 0.5) * 50.0);
  }
  // Set after the voices are aimed, or they would glide from their own target. The trim that
  // follows matters for unison, where 16 voices plus 8 new ones drop back to 16.
  s.last_pitch = pitch;
  while (s.voices.size() > kVoiceCap) remove_victim(s);
}

// The caller must have taken the key out of held first, or the voice could be handed back to the
// key just let go. A moved voice keeps its gate and envelopes, so the remaining key is not struck
// again.
void release_note(BelvoSlot& s, std::uint64_t mode, double note) noexcept {
  // Mono as unison: every gated voice of the key moves (Mono switched on over held keys leaves
  // several, and one left on a key already up would sound for good).
  if ((mode == 1 || mode == 2) && !s.held.empty()) {
    for (BelvoVoice& v : s.voices)
      if (v.gate && v.note == note) v.note = s.held.back();
  } else {
    release_voices_of(s, note);
  }
}

void note_on_with(Engine& e, double note, double rate, double velocity) noexcept {
  BelvoSlot& s = slot(e);
  if (rate > 0.0 && std::isfinite(rate)) s.sample_rate = rate;
  const BelvoSettings st = settings_of(e);
  // With the latch on, the first key pressed after all are up replaces the latched chord; further
  // keys pressed while one is down add to it.
  if (st.gate_latch && !st.hold && s.held.empty() && !s.latched.empty()) {
    for (double n : s.latched) release_voices_of(s, n);
    s.latched.clear();
  }
  unlist_note(s.latched, note);
  // Taken out before being listed, so a key struck again is entered anew instead of keeping its
  // old place.
  unlist_note(s.held, note);
  list_note_once(s.held, note);
  // While the arpeggio runs a key makes no voice itself; gate_step_start picks it from the lists
  // at a coming step.
  if (!(st.arp && st.gate_run)) start_note(s, st, note, velocity);
}

void note_on(Engine& e, bool, double note, double rate) noexcept { note_on_with(e, note, rate, kEntryVelocity); }

void note_off(Engine& e, double note) noexcept {
  BelvoSlot& s = slot(e);
  const BelvoSettings st = settings_of(e);
  unlist_note(s.held, note);
  // Under hold or latch the voices sound on and the key moves to latched, to be let go by a later
  // key or by the render once both are off.
  if (!st.hold && !st.gate_latch) release_note(s, st.voice_mode, note);
  else list_note_once(s.latched, note);
}

// Not a silence under hold or latch: the keys then move to latched and keep sounding. Otherwise
// latched notes are released as well, and a mono voice is not passed on to another key.
void all_notes_off(Engine& e) noexcept {
  BelvoSlot& s = slot(e);
  const BelvoSettings st = settings_of(e);
  while (!s.held.empty()) {
    // Each key as a note off would take it, the earlier keys already out of the list.
    const double note = s.held.front();
    s.held.erase(s.held.begin());
    if (!st.hold && !st.gate_latch) release_voices_of(s, note);
    else list_note_once(s.latched, note);
  }
  if (!st.hold && !st.gate_latch) {
    for (double n : s.latched) release_voices_of(s, n);
    s.latched.clear();
  }
}

// Swing is the even step's share of a pair. At 120 bpm and 44100 Hz a beat is 22050 samples;
// quarter-beat steps with swing 0.6 last 6615 and 4410, and the pair keeps its 11025.
double step_length(const BelvoSettings& st, std::uint64_t step, double r) noexcept {
  const double q = r * 60.0 / st.tempo;
  return 2.0 * kStepBeats[st.gate_rate] * q * (step % 2 == 0 ? st.gate_swing : 1.0 - st.gate_swing);
}
// A step of value 3 stays open for its whole length, so it ties into the next; the others close at
// 60 percent, 3969 samples of a 6615-sample step.
double gate_fraction(std::uint64_t value) noexcept { return value == 3 ? 1.0 : 0.6; }

void release_seq_note(BelvoSlot& s) noexcept {
  if (s.pattern.seq_note) release_voices_of(s, *s.pattern.seq_note);
  s.pattern.seq_note.reset();
}

void gate_step_start(BelvoSlot& s, const BelvoSettings& st) noexcept {
  BelvoPattern& p = s.pattern;
  p.step_elapsed = 0.0;
  p.gate_closed = false;
  if (!st.arp) return;
  // Done before the value is looked at, so a silent step also ends the note before it.
  release_seq_note(s);
  const std::uint64_t value = st.gate_steps[p.step];
  // A silent step leaves the counter alone: the arpeggio resumes with the note it would have
  // played.
  if (value == 0) return;
  std::array<double, 2 * kNoteListRoom> candidates;
  std::size_t count = 0;
  for (const std::vector<double>* list : {&s.held, &s.latched})
    for (double n : *list) candidates[count++] = n;
  // Sorting makes the order ascend whatever order the keys came in, and a note in both lists
  // counts once. Held 64 and 60 with latched 60 and 67 give 60, 64, 67; a counter of 4 then picks
  // 4 % 3 = 1, the 64.
  std::sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count));
  count = static_cast<std::size_t>(std::unique(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count)) -
                                   candidates.begin());
  if (count == 0) return;
  const double note = candidates[p.arp_counter % count];
  ++p.arp_counter;
  p.seq_note = note;
  // Value 2 is the accent. A level of 0.1 on a plain step gives 0.08, raised to 0.2 so the note is
  // still heard.
  const double velocity = dsp::clamp_tolerant((value == 2 ? 1.0 : 0.8) * st.gate_levels[p.step], 0.2, 1.0);
  start_note(s, st, note, velocity);
}

void reset_pattern(BelvoPattern& p) noexcept { p = BelvoPattern{}; }

// The gate closes at its share of the step; in Arp mode the step's note is let go then.
void close_gate_when_due(BelvoSlot& s, const BelvoSettings& st, double length) noexcept {
  BelvoPattern& p = s.pattern;
  const std::uint64_t value = st.gate_steps[p.step];
  // The closed flag makes this act once per step, so it can be called after every run.
  if (!p.gate_closed && value != 0 && p.step_elapsed >= gate_fraction(value) * length - kStepEndAllowance) {
    p.gate_closed = true;
    if (st.arp) release_seq_note(s);
  }
}

// Reads between two samples, counting back from the write position; adding the length keeps the
// position positive for delays within the line. Length 8, write 2 and delay 3.5 give 6.5, halfway
// between samples 6 and 7.
double line_read(const std::vector<double>& line, std::size_t write, double delay) noexcept {
  const std::size_t len = line.size();
  const double pos = static_cast<double>(len + write) - delay;
  const double fl = std::floor(pos);
  const std::size_t i = static_cast<std::size_t>(fl) % len;
  const std::size_t j = (i + 1) % len;
  const double frac = pos - fl;
  return line[i] + frac * (line[j] - line[i]);
}

double reverb_side(CombAllPassBank<double>& bank, double in, double feedback, double damp) noexcept {
  const auto gain = [feedback](std::size_t) noexcept { return feedback; };
  return comb_allpass_step(bank, in, 1.0 - damp, damp, gain, 1.0);
}

void run_effects(BelvoEffects& f, const BelvoSettings& st, std::span<float> left, std::span<float> right,
                 double r) noexcept {
  const std::size_t clen = f.chorus_left.size();
  const std::size_t dlen = f.delay_left.size();
  double delay_seconds = 0.0;
  if (st.delay_sync >= 0.5) {
    // Synced, the control picks one of six note lengths: 0.5 gives floor(2.5) = 2, half a beat,
    // 0.25 s at 120 bpm.
    const double idx = std::floor(5.0 * std::fmax(st.delay_time, 0.0));
    delay_seconds = kDelayBeats[static_cast<std::size_t>(std::fmin(idx, 5.0))] * 60.0 / st.tempo;
  } else {
    delay_seconds = 0.02 + 0.98 * st.delay_time;
  }
  // The line holds little more than two seconds, so a beat at 20 bpm, 3 s long, is cut to 2.
  const double delay_target = dsp::clamp_tolerant(r * delay_seconds, 1.0, 2.0 * r);
  const double feedback = 0.72 + 0.26 * st.reverb_size, damp = 0.6 * st.reverb_damp;
  for (std::size_t i = 0; i < left.size(); ++i) {
    double xl = left[i], xr = right[i];
    if (st.chorus_on >= 0.5) {
      f.chorus_left[f.chorus_write] = xl;
      f.chorus_right[f.chorus_write] = xr;
      f.chorus_phase += st.chorus_rate / r;
      f.chorus_phase -= std::floor(f.chorus_phase);
      const double top = static_cast<double>(clen) - 2.0;
      // At full depth the delay swings between 8 and 16 ms, about 353 to 706 samples at 44100 Hz.
      // The right side runs a quarter cycle ahead for width.
      const double dl = dsp::clamp_tolerant(r * (0.012 + 0.004 * st.chorus_depth * std::sin(dsp::kTwoPi * f.chorus_phase)), 1.0, top);
      const double dr =
          dsp::clamp_tolerant(r * (0.012 + 0.004 * st.chorus_depth * std::sin(dsp::kTwoPi * (f.chorus_phase + 0.25))), 1.0, top);
      // Moved on before reading, so a delay of 1 means the sample just written. The index may
      // equal the length for a moment; line_read wraps it, and it is wrapped itself after both
      // reads.
      ++f.chorus_write;
      const double rl = line_read(f.chorus_left, f.chorus_write, dl);
      const double rr = line_read(f.chorus_right, f.chorus_write, dr);
      f.chorus_write %= clen;
      // Half the mix control, so at full mix wet and dry are equal and the dry sound never drops
      // below half.
      const double m = st.chorus_mix * 0.5;
      xl = m * rl + (1.0 - m) * xl;
      xr = m * rr + (1.0 - m) * xr;
    }
    if (st.delay_on >= 0.5) {
      // Closes 0.05 percent of the gap per sample, a time constant of about 2000 samples, so a
      // changed delay time slides instead of jumping.
      f.delay_samples += (delay_target - f.delay_samples) * 0.0005;
      const double d = dsp::clamp_tolerant(f.delay_samples, 1.0, static_cast<double>(dlen) - 2.0);
      const double rl = line_read(f.delay_left, f.delay_write, d);
      const double rr = line_read(f.delay_right, f.delay_write, d);
      // Each side is fed the other's echo, which makes repeats cross over. Both reads come before
      // both writes, so neither side sees this sample's input.
      f.delay_left[f.delay_write] = xl + rr * st.delay_fb;
      f.delay_right[f.delay_write] = xr + rl * st.delay_fb;
      f.delay_write = (f.delay_write + 1) % dlen;
      xl += rl * st.delay_mix;
      xr += rr * st.delay_mix;
    }
    if (st.reverb_on >= 0.5) {
      const double in = (xl + xr) * 0.5 * 0.2;
      const double ol = reverb_side(f.reverb_left, in, feedback, damp);
      const double orr = reverb_side(f.reverb_right, in, feedback, damp);
      xl += ol * st.reverb_mix * 1.5;
      xr += orr * st.reverb_mix * 1.5;
    }
    left[i] = static_cast<float>(dsp::soft_knee(xl, 0.7, 0.3));
    right[i] = static_cast<float>(dsp::soft_knee(xr, 0.7, 0.3));
  }
}

// The transport as the engine hands it to the pattern: the host's, else the engine's own clock.
BelvoTransport transport_of(const Engine& e, const StereoBlock& b) noexcept {
  if (e.host_transport) {
    const HostTransport& h = *e.host_transport;
    return {h.playing ? 1 : 0, h.position, h.tempo};
  }
  // The engine's own clock counts as playing. Kind -1 means no transport: the render then keeps
  // the control's tempo and the pattern runs on its own count.
  if (e.prepared) return {1, e.beats_rendered, b.tempo};
  return {-1, 0.0, 0.0};
}

void render(Engine& e, const StereoBlock& b) noexcept {
  BelvoSlot& s = slot(e);
  s.transport = transport_of(e, b);
  BelvoSettings st = settings_of(e);
  // step_length divides by the tempo, so only a finite, positive one replaces the control's. A
  // stopped host's tempo still counts.
  if (s.transport.kind != -1 && std::isfinite(s.transport.tempo) && s.transport.tempo > 0.0) st.tempo = s.transport.tempo;
  const double r = rate_of(s);
  if (!st.hold && !st.gate_latch) release_kept_keys(s.held, s.latched, [&s](double n) { release_voices_of(s, n); });
  BelvoPattern& p = s.pattern;
  // Forgetting the pattern when the gate is switched off makes it begin afresh when switched on
  // again.
  if (!st.gate_run && (p.started || p.seq_note)) {
    release_seq_note(s);
    reset_pattern(p);
  }
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  std::fill(b.right.begin(), b.right.end(), 0.0f);
  // A change of 4 would take 2 ms, 88 samples at 44100 Hz; a gate moving between 0 and 1 takes
  // about 22, short but without a click.
  const double slew = std::fmax(0.002 * r, 1.0);
  const double down = -4.0 / slew, up = 4.0 / slew;
  const std::size_t frames = b.left.size();
  bool first_run = true;
  for (std::size_t pos = 0; pos < frames;) {
    const std::size_t rem = frames - pos;
    std::size_t n = rem;
    double g = 1.0;
    if (st.gate_run) {
      const double pair = 2.0 * kStepBeats[st.gate_rate];
      // The transport is consulted once per block; later runs advance by counted samples. Beat
      // 1.35 with quarter-beat steps and swing 0.5 is step 5, 0.1 beat in, which is 2205 samples
      // at 120 bpm and 44100 Hz.
      if (first_run && s.transport.kind == 1) {
        std::uint64_t step = belvo_step_at(s.transport.beats, kStepBeats[st.gate_rate], st.gate_swing);
        double t = s.transport.beats - pair * std::floor(s.transport.beats / pair);
        if (t >= pair * st.gate_swing) t -= pair * st.gate_swing;
        // A beat given in floating point lands a rounding away from the sample it names; within a
        // millionth of a sample it is that sample, so a step never starts one sample late.
        double elapsed = dsp::snap_to_whole(r * t * 60.0 / st.tempo, 1e-6);
        // A beat that rounding puts within that millionth short of a step's end is the next step's
        // start: the step is not begun again for one sample, nor the arpeggio's order moved on twice.
        if (elapsed >= step_length(st, step, r) - 1e-6) {
          step = (step + 1) % kBelvoSteps;
          elapsed = 0.0;
        }
        // A step already running is not started again, which would strike its arpeggio note once
        // per block; only its elapsed count is corrected.
        if (!p.started || p.step != step) {
          if (!p.started) p.gate_gain = 1.0;
          p.started = true;
          p.step = step;
          gate_step_start(s, st);
        }
        // Must follow gate_step_start, which sets the count to zero. Joining a step past its gate
        // then closes it at once.
        p.step_elapsed = elapsed;
        close_gate_when_due(s, st, step_length(st, p.step, r));
      } else if (!p.started) {
        reset_pattern(p);
        p.started = true;
        gate_step_start(s, st);
      }
      const std::uint64_t value = st.gate_steps[p.step];
      const double length = step_length(st, p.step, r);
      const double end = (p.gate_closed || value == 0) ? length : length * gate_fraction(value);
      // The run ends where the checks below take the step's end; without the same allowance it could
      // last one sample longer than the step, only in the calls that begin inside it.
      const double left = end - p.step_elapsed - kStepEndAllowance;
      // At least one sample, so the loop moves on even when nothing is left, and no more than the
      // block still has.
      n = std::min<std::size_t>(std::max<std::size_t>(dsp::round_count(std::ceil(left)), 1), rem);
      const double open = (value == 0 || p.gate_closed) ? 0.0
                                                         : st.gate_depth * (value == 2 ? 1.3 : 1.0) * st.gate_levels[p.step];
      // Depth sets how far a closed gate falls: at 0.5 a silent step plays at half level. At depth
      // 1 an accent with level 0.8 gives 1.3 * 0.8 = 1.04.
      g = 1.0 - st.gate_depth + open;
    }
    first_run = false;
    const std::span<float> l = b.left.subspan(pos, n), rr = b.right.subspan(pos, n);
    for (BelvoVoice& v : s.voices) belvo_render_voice(v, st, l, rr);
    if (st.gate_run) {
      // In Arp mode the steps start and release notes, so the gain is not applied on top.
      if (!st.arp) {
        for (std::size_t i = 0; i < n; ++i) {
          p.gate_gain += dsp::clamp_tolerant(g - p.gate_gain, down, up);
          l[i] = static_cast<float>(l[i] * p.gate_gain);
          rr[i] = static_cast<float>(rr[i] * p.gate_gain);
        }
      }
      if (p.started) {
        p.step_elapsed += static_cast<double>(n);
        const double length = step_length(st, p.step, r);
        close_gate_when_due(s, st, length);
        if (p.step_elapsed >= length - kStepEndAllowance) {
          p.step = (p.step + 1) % kBelvoSteps;
          gate_step_start(s, st);
        }
      }
    }
    pos += n;
  }
  // The age test spares a voice released before its loudness has risen. The negated comparison
  // also removes one whose loudness is not a number.
  s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(),
                                [](const BelvoVoice& v) { return !v.gate && !(v.loudness > 0.0001) && v.age >= 64; }),
                 s.voices.end());
  if (std::fabs(s.effects.rate - r) > 1.0) restart_effects(s.effects, r);
  run_effects(s.effects, st, b.left, b.right, r);
  // Both sides become their average, so the output is mono although the effects ran in stereo.
  for (std::size_t i = 0; i < frames; ++i)
    b.left[i] = static_cast<float>((static_cast<double>(b.left[i]) + static_cast<double>(b.right[i])) / 2.0);
  copy_left_to_right(b);
  // Last, since transport_of read the clock as this block's start and will read it as the next
  // one's.
  advance_engine_clock(e, frames, b.beats_per_sample);
}

// Counts releasing voices as well as held ones.
std::uint64_t voices_active(const Engine& e) noexcept { return model_slot<BelvoSlot>(e).voices.size(); }

}  // namespace

// Counts swung pairs, eight to the pattern. With quarter-beat steps and swing 0.5, beat -0.1 lies
// in pair -1 at 0.4 beat, which becomes pair 7, second half: step 15.
std::uint64_t belvo_step_at(double beats, double step_beats, double swing) noexcept {
  const double pair = 2.0 * step_beats;
  const double m = std::floor(beats / pair);
  const double t = beats - pair * m;
  double pairs = std::fmod(m, 8.0);
  if (pairs < 0.0) pairs += 8.0;  // a pre-roll counts its pairs upward to the downbeat as well
  // A beat that is not finite ends up as pair 0, since converting such a value to an integer is
  // undefined.
  if (!(pairs >= 0.0 && pairs < 8.0)) pairs = 0.0;
  return 2 * static_cast<std::uint64_t>(pairs) + (t >= pair * swing ? 1 : 0);
}

const VoiceModel& belvo_voice_model() {
  static const VoiceModel row{
      .name = "belvo",
      .matches = is_belvo,
      .tempo_from_host_control = true,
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

// A view into the live list: a later key or render may add, move or erase voices under it.
std::span<const BelvoVoice> belvo_engine_voices(const Engine& e) noexcept { return model_slot<BelvoSlot>(e).voices; }

const BelvoPattern& belvo_engine_pattern(const Engine& e) noexcept { return model_slot<BelvoSlot>(e).pattern; }

const BelvoTransport& belvo_engine_transport(const Engine& e) noexcept { return model_slot<BelvoSlot>(e).transport; }

std::span<const double> belvo_latched_notes(const Engine& e) noexcept { return model_slot<BelvoSlot>(e).latched; }

}  // namespace vesk::engine
