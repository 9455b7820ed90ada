/*
 * Hands out voices from a fixed pool and takes them back. A record's index sits in one place at a
 * time: the free stack, the list of older voices or the mono slot, apart from the moment a caller
 * holds it between taking and placing it. A note on thins the list, moves or drops the previous
 * mono voice, then resets a free record and makes it the new mono voice. A note off only marks
 * voices and starts their envelope releases; the records come back later, through pruning or a
 * following note. The pool must be prepared before the first note.
 */
#include "engine/generic/generic_voices.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_render.h"

namespace vesk::engine {

namespace {

// The first envelope from "attack" (or "gate_pulse_width" in ms), "decay", "sustain", "release".
Envelope read_adsr(const GenericReads& r, double decay_scale, double sr) noexcept {
  Envelope e;
  const double decay = r.value(GenericKey::Decay);
  // The pulse width is in milliseconds and the attack in seconds: 5 becomes 0.005.
  const double attack =
      r.has(GenericKey::Attack) ? r.value(GenericKey::Attack) : r.value(GenericKey::GatePulseWidth) / 1000.0;
  e.decay_tau = time_constant_samples(decay_scale * decay, sr);
  if (r.has(GenericKey::Sustain)) {
    const double s = r.value(GenericKey::Sustain);
    // An infinite or NaN sustain becomes 0.
    e.sustain = std::isfinite(s) ? dsp::clamp_tolerant(s, 0.0, 1.0) : 0.0;
  }
  if (r.has(GenericKey::Release)) {
    e.release_set = 1;
    e.release_tau = time_constant_samples(r.value(GenericKey::Release), sr);
  }
  e.attack_samples = attack_length_samples(attack, sr);
  return e;
}

// The second envelope: envelope2_* controls, else filter_* controls, else one that reads 1 once.
Envelope read_envelope2(const GenericReads& r, double sr) noexcept {
  Envelope e;
  GenericKey a, d, s, rel;
  // The decay control alone decides which family is used, and the four keys are never mixed
  // between families; a missing attack, sustain or release in the chosen family reads as 0.
  if (r.has(GenericKey::Envelope2Decay)) {
    a = GenericKey::Envelope2Attack, d = GenericKey::Envelope2Decay, s = GenericKey::Envelope2Sustain,
    rel = GenericKey::Envelope2Release;
  } else if (r.has(GenericKey::FilterDecay)) {
    a = GenericKey::FilterAttack, d = GenericKey::FilterDecay, s = GenericKey::FilterSustain,
    rel = GenericKey::FilterRelease;
  } else {
    e.stage = kEnvelopeAttack;
    return e;
  }
  e.attack_samples = attack_length_samples(r.value(a), sr);
  e.decay_tau = time_constant_samples(r.value(d), sr);
  const double sv = r.value(s);
  e.sustain = std::isfinite(sv) ? dsp::clamp_tolerant(sv, 0.0, 1.0) : 0.0;
  e.release_set = 1;
  e.release_tau = time_constant_samples(r.value(rel), sr);
  e.stage = kEnvelopeAttack;
  return e;
}

// A record's delay line room: the rate's line, and never less than 192 kHz's, so that a note (see
// reset_generic_voice) or a move to such a rate never grows it.
std::size_t delay_line_room(double sample_rate) noexcept {
  return std::max(voice_delay_line_size(sample_rate), voice_delay_line_size(192000.0));
}

}  // namespace

void GenericVoices::prepare(std::size_t capacity, double sample_rate, std::size_t max_frames, StateMaker make_state) {
  // Indices are stored in 16 bits, so the upper bound keeps the highest one, 65534, in range.
  capacity = std::clamp<std::size_t>(capacity, 3, 65535);
  // Clearing first makes every record new; a resize alone would keep the existing ones with their
  // old state.
  records_.clear();
  records_.resize(capacity);
  const std::size_t line = voice_delay_line_size(sample_rate);
  for (VoiceRecord& v : records_) {
    // The reserved room may exceed the line in use. reset_generic_voice later reads this capacity
    // as its limit, so a longer line at a higher rate needs no allocation during a note.
    v.chorus.buffer.reserve(delay_line_room(sample_rate));
    v.chorus.buffer.assign(line, 0.0f);
    if (make_state != nullptr) v.model_state = make_state(sample_rate);
  }
  free_.clear();
  free_.reserve(capacity);
  // Filled from the top down, so record 0 is taken first.
  for (std::size_t i = capacity; i-- > 0;) free_.push_back(static_cast<std::uint16_t>(i));
  list_.clear();
  // A record is listed at most once, so this room is enough for push_voice never to reallocate.
  list_.reserve(capacity);
  // mix advances by the scratch size, so a size of 0 would leave its loop stuck; the minimum of 64
  // prevents that.
  scratch_.assign(std::max<std::size_t>(max_frames, 64), 0.0f);
  mono_ = -1;
}

void GenericVoices::rate_set(double sample_rate) {
  const std::size_t room = delay_line_room(sample_rate);
  for (VoiceRecord& v : records_) {
    // Only the capacity grows here: the samples and the length in use stay, and a voice takes the
    // new length when its record is next reset.
    v.chorus.buffer.reserve(room);
    if (v.model_state) v.model_state->rate_set(sample_rate);
  }
}

std::uint16_t GenericVoices::take_record(const GenericReads& r, double note, double rate) noexcept {
  // Older voices are given up before the mono voice. With a prepared pool and each index in one
  // place, an empty free stack means one of the two exists, so the stack has an entry afterwards.
  if (free_.empty()) {
    if (!list_.empty()) drop_oldest();
    else drop_mono();
  }
  const std::uint16_t i = free_.back();
  free_.pop_back();
  reset_generic_voice(records_[i], r, note, rate);
  return i;
}

void GenericVoices::set_mono(std::uint16_t record) noexcept {
  // The previous mono voice is cut off here, so a caller that wants it to ring on must first move
  // it to the list with take_mono and push_voice.
  drop_mono();
  mono_ = record;
}

int GenericVoices::take_mono() noexcept {
  const int m = mono_;
  mono_ = -1;
  return m;
}

void GenericVoices::push_voice(std::uint16_t record) noexcept { list_.push_back(record); }

// The index must already be out of the list and the mono slot; otherwise two notes could end up
// sharing one record.
void GenericVoices::drop_record(std::uint16_t record) noexcept { free_.push_back(record); }

void GenericVoices::drop_all_listed() noexcept {
  for (std::uint16_t i : list_) free_.push_back(i);
  list_.clear();
}

void GenericVoices::drop_mono() noexcept {
  if (mono_ >= 0) free_.push_back(static_cast<std::uint16_t>(mono_));
  mono_ = -1;
}

void GenericVoices::drop_released_voices() noexcept {
  keep_listed_if([](const VoiceRecord& v) { return v.held; });
}

void GenericVoices::drop_voices_of_note(double note) noexcept {
  keep_listed_if([note](const VoiceRecord& v) { return v.note != note; });
}

void GenericVoices::drop_oldest() noexcept {
  if (list_.empty()) return;
  free_.push_back(list_.front());
  list_.erase(list_.begin());
}

void GenericVoices::prune() noexcept {
  // A held voice stays even when its envelope has decayed to nothing. The mono voice is not
  // tested, so after release it keeps its record until a later note moves or drops it.
  keep_listed_if([](const VoiceRecord& v) { return v.held || loudness_envelope(v).level > 0.0001; });
}

void reset_generic_voice(VoiceRecord& v, const GenericReads& r, double note, double rate) noexcept {
  const double sr = (rate > 0.0 && std::isfinite(rate)) ? rate : 44100.0;
  const VoiceAgeing& age = r.ageing();
  // The delay line and model state are moved out before the record is overwritten and put back
  // afterwards; assigning over them would free both and force an allocation on the next note.
  std::vector<float> line = std::move(v.chorus.buffer);
  std::unique_ptr<VoiceModelState> state = std::move(v.model_state);
  v = VoiceRecord{};
  // A pooled record's line stays within the room it was given, so a note allocates nothing at any
  // rate; above the rates it was sized for the chorus plays in that shorter line (its delay is held
  // inside the line). A lone record with no room yet is sized here.
  const std::size_t want = voice_delay_line_size(sr);
  line.assign(line.capacity() == 0 ? want : std::min(want, line.capacity()), 0.0f);
  v.chorus.buffer = std::move(line);
  v.model_state = std::move(state);
  // The note and rate are passed directly because the record's own fields are not filled in yet.
  if (v.model_state) v.model_state->start(note, sr);
  v.note = note;
  v.sample_rate = sr;
  // Pitch starts on the target, so a glide has to be set up after this reset, as start_glide does
  // by moving current_hz back.
  v.target_hz = v.current_hz = generic_target_hz(r, note);
  v.envelope = read_adsr(r, age.decay_time_scale, sr);
  v.envelope.stage = kEnvelopeAttack;
  v.envelope.counter = 0;
  v.envelope.attack_start = 0.0;
  v.envelope2 = read_envelope2(r, sr);
  v.velocity_scale = r.design().tags().varnik ? 100.0 / 127.0 : 1.0;
  v.amp_on_envelope2 = r.design().tags().amp_on_envelope2;
  // The seed depends on the note alone, so the same key starts from the same seed each time.
  v.noise_seed = static_cast<std::uint32_t>(dsp::round_count(note)) ^ 0x2545F491u;
  v.held = true;
  v.accent = false;
  v.gliding = false;
}

void start_glide(const GenericReads& r, VoiceRecord& v, double previous_hz) noexcept {
  if (!r.has(GenericKey::Glide) || !(previous_hz > 0.0) || !std::isfinite(previous_hz)) return;
  // A missing "porta" does not block the glide; only one that is present and below 0.5 does.
  if (r.has(GenericKey::Porta) && r.value(GenericKey::Porta) < 0.5) return;
  const double g = r.value(GenericKey::Glide);
  if (!(g > 0.0)) return;
  v.current_hz = previous_hz;
  v.gliding = true;
  // The step is a fixed number of Hz per sample: 220 to 440 Hz over 0.5 s at 48000 Hz moves about
  // 0.0092 Hz each time. The floor of 1 makes a glide shorter than one sample cover the whole
  // distance in one step.
  v.glide_step = (v.target_hz - previous_hz) / std::fmax(g * v.sample_rate, 1.0);
  v.glide_octave_rate = v.glide_coefficient = 0.0;
}

void legato_retarget(const GenericReads& r, VoiceRecord& v, double note) noexcept {
  // Only the note is stored; render_generic_voice derives the new target from it on its next call.
  // The envelopes are left alone, so the sound continues at its present level.
  v.note = note;
  // Unlike in start_glide, a missing "porta" reads as 0 here and means no glide.
  v.gliding = r.value(GenericKey::Porta) >= 0.5 && r.value(GenericKey::Glide) > 0.0;
  v.glide_step = 0.0;
  if (v.model_state) v.model_state->legato_moved(v.gliding);
}

bool mosvar_legato_on(const GenericReads& r) noexcept {
  return r.design().tags().mosvar && r.has(GenericKey::Legato) && r.value(GenericKey::Legato) >= 0.5;
}

void release_generic_voice(VoiceRecord& v, const GenericReads* r) noexcept {
  // A model that keeps the voice held stops the whole release, envelopes included.
  if (r != nullptr && v.model_state && v.model_state->keeps_held(*r)) return;
  v.held = false;
  envelope_release(v.envelope);
  envelope_release(v.envelope2);
}

void generic_note_on(GenericVoices& voices, const GenericReads& r, bool accent, double note, double rate) noexcept {
  bool glide = false;
  double previous_hz = 0.0;
  // Read before anything below can drop or reuse this record. Taking current_hz rather than the
  // target lets a new glide start from wherever an unfinished one has got to.
  if (const VoiceRecord* m = voices.mono()) {
    glide = generic_glide_legato(r, m->held);
    previous_hz = m->current_hz;
  }
  const std::uint64_t n = generic_voice_count(r);
  if (n < 2) {
    voices.drop_all_listed();
    // The Mosvar design's legato: a key struck while the mono voice is still held moves that voice.
    if (VoiceRecord* m = voices.mono(); m != nullptr && m->held && mosvar_legato_on(r)) {
      legato_retarget(r, *m, note);
      return;
    }
  } else {
    if (generic_articulator_mode(r)) {
      voices.drop_released_voices();
      if (voices.mono() != nullptr && !voices.mono()->held) voices.drop_mono();
    }
    if (generic_voice_mode(r)) {
      // The released voices stay listed and fade out. The mono voice joins them, so the take_mono
      // further down finds nothing and cannot list it twice.
      for (std::size_t i = 0; i < voices.list_size(); ++i) release_generic_voice(voices.list_at(i), &r);
      const int m = voices.take_mono();
      if (m >= 0) {
        release_generic_voice(voices.record(static_cast<std::uint16_t>(m)), &r);
        voices.push_voice(static_cast<std::uint16_t>(m));
      }
    }
    // A key struck again replaces its earlier voice instead of sounding beside it.
    voices.drop_voices_of_note(note);
    const int m = voices.take_mono();
    if (m >= 0) {
      VoiceRecord& pushed = voices.record(static_cast<std::uint16_t>(m));
      if (pushed.note == note) {
        voices.drop_record(static_cast<std::uint16_t>(m));
      } else {
        // The step player moves on to the new key's voice; the voice it sounded its steps on is let
        // go, since no key's note off or pattern stop would reach it among the older voices.
        if (pushed.sequenced) release_generic_voice(pushed, &r);
        voices.push_voice(static_cast<std::uint16_t>(m));
      }
    }
    while (voices.list_size() >= n) voices.drop_oldest();
  }
  // With several voices allowed, the list now holds at most n − 1, leaving room for this one: a
  // bound of 4 keeps 3. With a single voice the old mono record is still taken here, and set_mono
  // below returns it.
  const std::uint16_t rec = voices.take_record(r, note, rate);
  VoiceRecord& v = voices.record(rec);
  v.accent = accent;
  // The glide must follow take_record, whose reset supplies the target and sample rate it needs
  // and would wipe an earlier one.
  if (glide) start_glide(r, v, previous_hz);
  voices.set_mono(rec);
}

void generic_note_off(GenericVoices& voices, double note, const GenericReads* r) noexcept {
  if (VoiceRecord* m = voices.mono(); m != nullptr && m->note == note) release_generic_voice(*m, r);
  // Releasing never changes the list, so walking it by index is sound; several voices of the same
  // note are all released.
  for (std::size_t i = 0; i < voices.list_size(); ++i)
    if (voices.list_at(i).note == note) release_generic_voice(voices.list_at(i), r);
}

void generic_all_notes_off(GenericVoices& voices, const GenericReads* r) noexcept {
  if (VoiceRecord* m = voices.mono()) release_generic_voice(*m, r);
  for (std::size_t i = 0; i < voices.list_size(); ++i) release_generic_voice(voices.list_at(i), r);
}

}  // namespace vesk::engine
