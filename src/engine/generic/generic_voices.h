#pragma once
// The engine's generic voices: the newest voice (`mono`) and the older voices still sounding
// (oldest first), held in a pool of records sized when the sample rate is set, so notes take and
// return records without allocating. Note on allocates, steals and glides as the design's controls
// say; note off and reset release; the block mix renders, sums with clamping and prunes.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"

namespace vesk::engine {

/// Pool and lists of generic voices.
class GenericVoices {
 public:
  /// The voice model's own state of one record at a rate (null: the model keeps none).
  using StateMaker = std::unique_ptr<VoiceModelState> (*)(double sample_rate);

  /// CT: sizes the pool: `capacity` records (at least 3), delay lines for `sample_rate`, each
  /// record's model state, and a scratch buffer of `max_frames` samples for mixing. Drops every voice.
  void prepare(std::size_t capacity, double sample_rate, std::size_t max_frames, StateMaker make_state = nullptr);
  /// OFF: a new rate: each record's delay line gets room for it (as a pool sized at it has) and each
  /// record's model state remakes its rate-sized parts. Sounding voices play on.
  void rate_set(double sample_rate);
  /// Any: records in the pool.
  std::size_t capacity() const noexcept { return records_.size(); }

  /// RT: the newest voice, or null.
  VoiceRecord* mono() noexcept { return mono_ < 0 ? nullptr : &records_[static_cast<std::size_t>(mono_)]; }
  const VoiceRecord* mono() const noexcept { return mono_ < 0 ? nullptr : &records_[static_cast<std::size_t>(mono_)]; }
  /// RT: the older voices, oldest first.
  std::size_t list_size() const noexcept { return list_.size(); }
  VoiceRecord& list_at(std::size_t i) noexcept { return records_[list_[i]]; }
  const VoiceRecord& list_at(std::size_t i) const noexcept { return records_[list_[i]]; }
  /// RT: list voices plus the mono voice.
  std::size_t active() const noexcept { return list_.size() + (mono_ >= 0 ? 1 : 0); }

  /// RT: a fresh record for a note (reset to its starting values at `rate`); steals the oldest list
  /// voice when the pool is exhausted. The record is not yet in a list: place it with set_mono.
  std::uint16_t take_record(const GenericReads& r, double note, double rate) noexcept;
  /// RT: makes a taken record the mono voice, dropping the previous one.
  void set_mono(std::uint16_t record) noexcept;
  /// RT: takes the mono voice out (its record stays taken); -1 when absent.
  int take_mono() noexcept;
  /// RT: appends a taken record to the list.
  void push_voice(std::uint16_t record) noexcept;
  /// RT: returns a taken record to the pool.
  void drop_record(std::uint16_t record) noexcept;
  /// RT: index of a record.
  VoiceRecord& record(std::uint16_t i) noexcept { return records_[i]; }

  /// RT: drops every list voice.
  void drop_all_listed() noexcept;
  /// RT: drops the mono voice.
  void drop_mono() noexcept;
  /// RT: keeps only list voices that are still held.
  void drop_released_voices() noexcept;
  /// RT: keeps only list voices whose note differs (exact comparison).
  void drop_voices_of_note(double note) noexcept;
  /// RT: drops the oldest list voice.
  void drop_oldest() noexcept;
  /// RT: keeps list voices that are held or whose loudness envelope is above 0.0001.
  void prune() noexcept;
  /// RT: keeps the list voices for which `keep(record)` is true, in order; the others return to the pool.
  template <class Keep>
  void keep_listed_if(Keep&& keep) noexcept {
    std::size_t w = 0;
    for (std::uint16_t i : list_) {
      if (keep(records_[i])) list_[w++] = i;
      else free_.push_back(i);
    }
    list_.resize(w);
  }

  /// RT: mixes every voice into `out` (mono voice unclamped, each added list voice clamped to
  /// [−1, 1]) and prunes the list. Renders through `render` (called per voice and span).
  template <class Render>
  void mix(std::span<float> out, Render&& render) noexcept;

 private:
  std::vector<VoiceRecord> records_;
  std::vector<std::uint16_t> free_;
  std::vector<std::uint16_t> list_;
  std::vector<float> scratch_;
  int mono_ = -1;
};

/// RT: resets a record to a new generic voice for a note, with no overrides. The
/// delay line keeps to the room the record has (GenericVoices::prepare gives it); only a record that
/// has none is sized here, which allocates.
void reset_generic_voice(VoiceRecord& v, const GenericReads& r, double note, double rate) noexcept;
/// RT: starts a glide from `previous_hz` when the design has "glide" (and "porta" is on when present).
void start_glide(const GenericReads& r, VoiceRecord& v, double previous_hz) noexcept;
/// RT: changes the note without a new attack; glide on when "porta" ≥ 0.5 and "glide" > 0 (the step
/// stays 0: the voice's own render glides); the voice's model state is told.
void legato_retarget(const GenericReads& r, VoiceRecord& v, double note) noexcept;
/// RT: a Mosvar design whose "legato" control is at 0.5 or more.
bool mosvar_legato_on(const GenericReads& r) noexcept;
/// RT: releases a voice: no longer held, both envelopes start their release; unless the voice's model
/// keeps it held under the design's controls `r` (null: no model is asked).
void release_generic_voice(VoiceRecord& v, const GenericReads* r = nullptr) noexcept;

/// RT: the generic note-on path: voice bound, articulation, stealing, glide, legato.
void generic_note_on(GenericVoices& voices, const GenericReads& r, bool accent, double note, double rate) noexcept;
/// RT: releases the mono voice and every list voice of this note (exact comparison), as
/// release_generic_voice does with `r`.
void generic_note_off(GenericVoices& voices, double note, const GenericReads* r = nullptr) noexcept;
/// RT: releases every generic voice, as release_generic_voice does with `r`.
void generic_all_notes_off(GenericVoices& voices, const GenericReads* r = nullptr) noexcept;

// ---------------------------------------------------------------------------------------------

template <class Render>
void GenericVoices::mix(std::span<float> out, Render&& render) noexcept {
  const std::size_t n = out.size();
  if (VoiceRecord* m = mono()) {
    render(*m, out);
  } else {
    for (float& s : out) s = 0.0f;
  }
  for (std::uint16_t idx : list_) {
    VoiceRecord& v = records_[idx];
    for (std::size_t done = 0; done < n;) {
      const std::size_t len = std::min(n - done, scratch_.size());
      std::span<float> part(scratch_.data(), len);
      render(v, part);
      for (std::size_t i = 0; i < len; ++i) {
        const float s = out[done + i] + part[i];
        out[done + i] = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
      }
      done += len;
    }
  }
  prune();
}

}  // namespace vesk::engine
