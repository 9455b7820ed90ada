#pragma once
// The Varnik keyboard's eight-track recording sequencer. While its clock runs, keys struck are
// recorded into the selected track as a new layer (replacing the track's layers, or overdubbing
// them) at the beat they were struck; every layer plays back on every pass, and a click can tick
// the beats. It makes no sound itself: each block it returns the block's note and click events with
// their frames, which the engine's block render applies to its generic voices and its click.
//
// Storage is sized once (varnik_reserve): a track keeps its layers back to back in one note list,
// so removing a layer or merging them never frees, and the recording layer is always its track's
// last. What does not fit is dropped and counted instead of allocating on the audio thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

/// One recorded note, in beats from the start of the sequence.
struct VarnikNote {
  double start = 0.0;
  double end = 0.0;
  std::uint8_t note = 0;
};

/// One event of a block: kind 0 note on, 1 note off (data: the note), 2 click (data: 1 on the first
/// beat of a bar, else 0).
struct SequencerEvent {
  std::uint64_t frame = 0;
  std::uint8_t kind = 0;
  std::uint8_t data = 0;
};
/// The engine's name for the events its Varnik path applies.
using BlockEvent = SequencerEvent;

inline constexpr std::uint8_t kEventNoteOn = 0;
inline constexpr std::uint8_t kEventNoteOff = 1;
inline constexpr std::uint8_t kEventClick = 2;

/// A note being recorded whose key is still down: where its recorded note lies.
struct VarnikHeldNote {
  std::uint64_t track = 0;
  std::uint64_t layer = 0;
  std::uint8_t note = 0;
  std::uint64_t index = 0;  ///< within its layer
};

/// One track: its layers' notes back to back, and where each layer begins.
struct VarnikTrack {
  std::vector<VarnikNote> notes;
  std::vector<std::uint32_t> layer_starts;

  /// Any: how many layers the track holds.
  std::size_t layer_count() const noexcept { return layer_starts.size(); }
  /// Any: the notes of layer k (k < layer_count()).
  std::span<const VarnikNote> layer(std::size_t k) const noexcept;
};

inline constexpr std::size_t kVarnikTracks = 8;
inline constexpr std::size_t kVarnikTrackNotes = 1024;   ///< notes a track holds, all layers together
inline constexpr std::size_t kVarnikTrackLayers = 128;   ///< layers a track holds
inline constexpr std::size_t kVarnikBlockClicks = 256;   ///< clicks one block carries

/// The sequencer, in the engine's Varnik slot.
struct VarnikSequencer {
  bool recording = false;
  std::uint64_t recording_track = 0;
  std::uint64_t recording_layer = 0;
  std::optional<double> last_return, last_undo, last_merge;  ///< absent until first seen
  std::array<VarnikTrack, kVarnikTracks> tracks;
  std::vector<VarnikHeldNote> recording_notes;
  std::vector<std::uint8_t> sounding;  ///< notes playback started and has not stopped
  double position = 0.0;               ///< the clock, in beats
  bool playing = false;                ///< the clock ran in the last block
  bool at_end = false;                 ///< stopped at the end (loop off), waiting for Return
  bool layers_removed = false;         ///< Undo or a pass without dub took notes away since the last block
  bool returned = false;               ///< Return moved the clock back since the last block
  std::uint64_t dropped = 0;           ///< notes, layers or clicks the reserved storage could not hold
  // The block's events and the sorting and merging scratch, reserved by varnik_reserve.
  std::vector<SequencerEvent> events, event_scratch;
  std::vector<VarnikNote> note_scratch;
};

/// CT: sizes every list for the most it holds, so the audio-thread entries never allocate.
void varnik_reserve(VarnikSequencer& s);

/// RT: the sequence length in beats: the last end rounded up to a bar of four, at least 16.
double varnik_sequence_length(const VarnikSequencer& s) noexcept;

/// RT: Return, Undo and Merge on a changed counter, then record arming (a new layer of the selected
/// track; replacing its layers unless dub is on).
void varnik_apply_transport(VarnikSequencer& s, const TransportControls& t) noexcept;

/// RT: applies the transport and, while a pass records, records the key at the current beat.
void varnik_note_on(VarnikSequencer& s, std::uint8_t note, const TransportControls& t) noexcept;

/// RT: a recorded key let go: its note ends at the current beat, lasting at least 0.02 beats. A
/// key that is not being recorded changes nothing.
void varnik_close_note(VarnikSequencer& s, std::uint8_t note) noexcept;

/// RT: every key still being recorded ends at the current beat (at least 0.02 beats long).
void varnik_finish_recording(VarnikSequencer& s) noexcept;

/// RT: advances the clock over n frames at rate r and returns the block's events sorted by frame
/// (equal frames keep their order), each frame within 0 … max(n, 1) − 1. The span lives in `s`
/// until the next call.
std::span<const SequencerEvent> varnik_sequencer_events(VarnikSequencer& s, std::uint64_t n,
                                                        const TransportControls& t, double r) noexcept;

}  // namespace vesk::engine
