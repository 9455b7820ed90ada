#include "engine/voices/varnik/varnik_sequencer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

constexpr double kMinNoteBeats = 0.02;  // a recorded key lasts at least this long
constexpr double kCounterStep = 1e-9;   // a counter that moved by more than this was pressed

// A counter press: a value differing from the last one seen. The first value seen is no press.
bool counter_pressed(std::optional<double>& last, double now) noexcept {
  const bool pressed = last && std::fabs(*last - now) > kCounterStep;
  last = now;
  return pressed;
}

VarnikNote* recorded_note(VarnikSequencer& s, const VarnikHeldNote& h) noexcept {
  if (h.track >= kVarnikTracks) return nullptr;
  VarnikTrack& t = s.tracks[h.track];
  if (h.layer >= t.layer_count()) return nullptr;
  const std::size_t begin = t.layer_starts[h.layer];
  const std::size_t end = h.layer + 1 < t.layer_count() ? t.layer_starts[h.layer + 1] : t.notes.size();
  if (h.index >= end - begin) return nullptr;
  return &t.notes[begin + h.index];
}

void end_recorded_note(VarnikSequencer& s, const VarnikHeldNote& h) noexcept {
  if (VarnikNote* n = recorded_note(s, h)) n->end = std::max(s.position, n->start + kMinNoteBeats);
}

void clear_track(VarnikTrack& t) noexcept {
  t.notes.clear();
  t.layer_starts.clear();
}

void remove_last_layer(VarnikTrack& t) noexcept {
  if (t.layer_starts.empty()) return;
  t.notes.resize(t.layer_starts.back());
  t.layer_starts.pop_back();
}

// Stable merge sort of [first, first + n) by `less`, through a scratch of at least n elements.
template <typename T, typename Less>
void stable_sort_with(std::vector<T>& items, std::vector<T>& scratch, Less less) noexcept {
  const std::size_t n = items.size();
  if (n < 2) return;
  constexpr std::size_t kRun = 16;
  for (std::size_t lo = 0; lo < n; lo += kRun) {  // insertion-sorted runs
    const std::size_t hi = std::min(lo + kRun, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      T x = items[i];
      std::size_t j = i;
      for (; j > lo && less(x, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = x;
    }
  }
  if (n <= kRun) return;
  scratch.resize(n);  // within the reserved capacity
  T* from = items.data();
  T* to = scratch.data();
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) to[k++] = less(from[b], from[a]) ? from[b++] : from[a++];
      while (a < mid) to[k++] = from[a++];
      while (b < hi) to[k++] = from[b++];
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// Appends {start, start + 0.02, note} to the recording layer and keeps one held entry per note.
void record_key(VarnikSequencer& s, std::uint8_t note, double start) noexcept {
  VarnikTrack& t = s.tracks[s.recording_track];
  // The recording layer is its track's last; anything else means the pass was cut short.
  if (t.layer_count() == 0 || s.recording_layer != t.layer_count() - 1 || t.notes.size() >= kVarnikTrackNotes) {
    ++s.dropped;
    return;
  }
  t.notes.push_back({start, start + kMinNoteBeats, note});
  std::erase_if(s.recording_notes, [note](const VarnikHeldNote& h) { return h.note == note; });
  s.recording_notes.push_back(
      {s.recording_track, s.recording_layer, note, t.notes.size() - 1 - t.layer_starts.back()});
}

void add_event(VarnikSequencer& s, std::uint64_t frame, std::uint8_t kind, std::uint8_t data) noexcept {
  if (s.events.size() >= s.events.capacity() && kind == kEventClick) {  // never grow for a click
    ++s.dropped;
    return;
  }
  s.events.push_back({frame, kind, data});
}

// Each note playback starts is listed, also one of a number already sounding (another track's, or
// another layer's): each of them is ended by its own note off. Listed once, the earlier note's off took
// the entry and the later note's off was never sent.
void join_sounding(VarnikSequencer& s, std::uint8_t note) noexcept {
  if (s.sounding.size() < s.sounding.capacity()) {
    s.sounding.push_back(note);
  } else {
    ++s.dropped;
  }
}

// A note off for each sounding number, once.
void stop_sounding(VarnikSequencer& s, std::uint64_t frame) noexcept {
  std::array<bool, 256> stopped{};
  for (std::uint8_t note : s.sounding)
    if (!std::exchange(stopped[note], true)) add_event(s, frame, kEventNoteOff, note);
  s.sounding.clear();
}

// After Undo or a pass without dub took a layer away, the numbers playback sounds that no remaining
// note covers at the current beat end here: their notes' offs went with the layer, and they would
// sound for good. A number a remaining note covers keeps sounding until that note's own off.
void stop_removed_notes(VarnikSequencer& s, std::uint64_t frame) noexcept {
  // How many remaining notes cover each number: so many of its entries stay, each for one own off;
  // a covered number's other entries go without an off (it sounds on under the covering note).
  std::array<std::uint32_t, 256> covered{};
  std::array<bool, 256> stopped{};
  for (const VarnikTrack& t : s.tracks)
    for (const VarnikNote& n : t.notes)
      if (n.start <= s.position && s.position < n.end) ++covered[n.note];
  std::size_t kept = 0;
  for (std::uint8_t note : s.sounding) {
    if (covered[note] > 0) {
      --covered[note];
      s.sounding[kept++] = note;
      stopped[note] = true;
    } else if (!std::exchange(stopped[note], true)) {
      add_event(s, frame, kEventNoteOff, note);
    }
  }
  s.sounding.resize(kept);
}

// True when the note was sounding: only then does playback end it.
bool leave_sounding(VarnikSequencer& s, std::uint8_t note) noexcept {
  const auto it = std::find(s.sounding.begin(), s.sounding.end(), note);
  if (it == s.sounding.end()) return false;
  s.sounding.erase(it);
  return true;
}

// The position adds a rounding at every block, so a beat that falls on a sample comes out a hair
// before or after it, by an amount that depends on how the blocks were cut. Within a millionth of a
// frame, a beat is on that frame.
constexpr double kFrameSnap = 1e-6;

// Frames from beat k to beat x at w beats a frame.
double frames_to(double x, double k, double w) noexcept { return dsp::snap_to_whole((x - k) / w, kFrameSnap); }

// The frame q frames into a segment starting at frame o: o + trunc(q) (below 0 counts 0), at most z.
std::uint64_t frame_at(double q, std::uint64_t o, std::uint64_t z) noexcept {
  const double f = static_cast<double>(o) + std::trunc(std::max(q, 0.0));
  return f >= static_cast<double>(z) ? z : static_cast<std::uint64_t>(f);
}

// Notes and clicks of the segment [k, j) starting at frame o. A beat belongs to the segment when its
// frame does: one that lands on the frame after the segment's end waits for the next block, and one
// a rounding before the start, which the previous block left, sounds at the start. A segment that
// runs into the loop point also stops the notes that end there (their ends are clipped to the
// sequence length, so no later segment could reach them: a key held over the loop point would
// otherwise never stop).
void segment_events(VarnikSequencer& s, double k, double j, std::uint64_t o, double w, std::uint64_t z,
                    double length, double click, bool into_loop_point) noexcept {
  const double span = frames_to(j, k, w);
  const auto inside = [span](double q) { return q >= 0.0 && q < span; };
  for (std::size_t ti = 0; ti < kVarnikTracks; ++ti) {
    const VarnikTrack& t = s.tracks[ti];
    for (std::size_t li = 0; li < t.layer_count(); ++li) {
      if (s.recording && s.recording_track == ti && s.recording_layer == li) continue;
      for (const VarnikNote& n : t.layer(li)) {
        const double on = frames_to(n.start, k, w);
        if (inside(on)) {
          add_event(s, frame_at(on, o, z), kEventNoteOn, n.note);
          join_sounding(s, n.note);
        }
        const double e = std::min(n.end, length);
        const double off = frames_to(e, k, w);
        // A note playback never started (a pass just finished under keys still held, a position
        // taken into the middle of a note) has no note off: it would end the player's own key.
        if ((inside(off) || (into_loop_point && e == j)) && leave_sounding(s, n.note))
          add_event(s, frame_at(off, o, z), kEventNoteOff, n.note);
      }
    }
  }
  if (!(click > 0.0)) return;
  std::size_t clicks = 0;
  double b = std::ceil(k);
  if (frames_to(b - 1.0, k, w) >= 0.0) b -= 1.0;
  for (;; b += 1.0) {
    const double q = frames_to(b, k, w);
    if (!(q < span)) break;
    if (++clicks > kVarnikBlockClicks) {
      ++s.dropped;
      break;
    }
    add_event(s, frame_at(q, o, z), kEventClick, std::fmod(b, 4.0) == 0.0 ? 1 : 0);
  }
}

}  // namespace

std::span<const VarnikNote> VarnikTrack::layer(std::size_t k) const noexcept {
  const std::size_t begin = layer_starts[k];
  const std::size_t end = k + 1 < layer_starts.size() ? layer_starts[k + 1] : notes.size();
  return {notes.data() + begin, end - begin};
}

void varnik_reserve(VarnikSequencer& s) {
  for (VarnikTrack& t : s.tracks) {
    t.notes.reserve(kVarnikTrackNotes);
    t.layer_starts.reserve(kVarnikTrackLayers);
  }
  s.recording_notes.reserve(128);
  s.sounding.reserve(kVarnikTracks * kVarnikTrackNotes);
  s.note_scratch.reserve(kVarnikTrackNotes);
  // Every note gives at most an on and an off in each of a block's two segments; the stops at the
  // end are the sounding notes; clicks are capped per block.
  const std::size_t events = kVarnikTracks * kVarnikTrackNotes * 4 + 128 + 2 * kVarnikBlockClicks;
  s.events.reserve(events);
  s.event_scratch.reserve(events);
}

double varnik_sequence_length(const VarnikSequencer& s) noexcept {
  double last = 0.0;
  for (const VarnikTrack& t : s.tracks)
    for (const VarnikNote& n : t.notes) last = std::max(last, n.end);
  return std::max(std::ceil(last / 4.0) * 4.0, 16.0);
}

void varnik_finish_recording(VarnikSequencer& s) noexcept {
  for (const VarnikHeldNote& h : s.recording_notes) end_recorded_note(s, h);
  s.recording_notes.clear();
}

void varnik_close_note(VarnikSequencer& s, std::uint8_t note) noexcept {
  const auto it = std::find_if(s.recording_notes.begin(), s.recording_notes.end(),
                               [note](const VarnikHeldNote& h) { return h.note == note; });
  if (it == s.recording_notes.end()) return;
  const VarnikHeldNote h = *it;
  s.recording_notes.erase(it);
  end_recorded_note(s, h);
}

void varnik_apply_transport(VarnikSequencer& s, const TransportControls& t) noexcept {
  const std::size_t track = static_cast<std::size_t>(std::min<std::uint64_t>(t.track, kVarnikTracks - 1));
  VarnikTrack& selected = s.tracks[track];
  if (counter_pressed(s.last_return, t.return_)) {
    s.position = 0.0;
    s.at_end = false;
    s.returned = true;  // the notes sounding now would start again before their offs
  }
  if (counter_pressed(s.last_undo, t.undo)) {
    varnik_finish_recording(s);
    s.recording = false;
    s.layers_removed = s.layers_removed || selected.layer_count() > 0;
    remove_last_layer(selected);
  }
  if (counter_pressed(s.last_merge, t.merge)) {
    varnik_finish_recording(s);
    s.recording = false;
    // The track's notes are already in layer order, then note order; a stable sort by start keeps that.
    stable_sort_with(selected.notes, s.note_scratch,
                     [](const VarnikNote& a, const VarnikNote& b) { return a.start < b.start; });
    selected.layer_starts.clear();
    if (!selected.notes.empty()) selected.layer_starts.push_back(0);
  }
  const bool armed = t.rec && t.play;
  if (!armed && s.recording) {
    varnik_finish_recording(s);
    s.recording = false;
  }
  if (armed && !s.recording) {
    if (!t.dub) {
      s.layers_removed = s.layers_removed || selected.layer_count() > 0;
      clear_track(selected);
    }
    if (selected.layer_count() >= kVarnikTrackLayers) {  // no room for another pass: it does not start
      ++s.dropped;
      return;
    }
    selected.layer_starts.push_back(static_cast<std::uint32_t>(selected.notes.size()));
    s.recording = true;
    s.recording_track = track;
    s.recording_layer = selected.layer_count() - 1;
  }
}

void varnik_note_on(VarnikSequencer& s, std::uint8_t note, const TransportControls& t) noexcept {
  varnik_apply_transport(s, t);
  if (s.recording) record_key(s, note, s.position);
}

std::span<const SequencerEvent> varnik_sequencer_events(VarnikSequencer& s, std::uint64_t n,
                                                        const TransportControls& t, double r) noexcept {
  s.events.clear();
  varnik_apply_transport(s, t);
  if (std::exchange(s.returned, false)) stop_sounding(s, 0);
  if (std::exchange(s.layers_removed, false)) stop_removed_notes(s, 0);
  if (!t.play) {
    if (s.playing) {
      s.playing = false;
      stop_sounding(s, 0);
    }
    return s.events;
  }
  s.playing = true;
  if (!(r > 0.0) || s.at_end || !(t.tempo > 0.0)) return s.events;

  const double w = t.tempo / 60.0 / r;  // beats a sample
  const double e = s.position;
  const double f = e + w * static_cast<double>(n);
  // An endless tempo (or a block that runs past what a double holds) has no next position: the
  // sequence holds where it is rather than take one no frame can be found for.
  if (!std::isfinite(f)) return s.events;
  const std::uint64_t z = std::max<std::uint64_t>(n, 1) - 1;
  const double length = varnik_sequence_length(s);
  if (length >= f) {
    segment_events(s, e, f, 0, w, z, length, t.click, false);
    s.position = f;
  } else {
    segment_events(s, e, length, 0, w, z, length, t.click, t.loop);
    if (t.loop) {
      const double wrap = std::max(std::ceil(frames_to(length, e, w)), 0.0);
      const std::uint64_t offset = wrap >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(wrap);
      segment_events(s, 0.0, f - length, offset, w, z, length, t.click, false);
      // Keys held across the loop point end there and start again from beat 0 of the same layer.
      std::array<std::uint8_t, 128> held{};
      std::size_t held_count = 0;
      for (const VarnikHeldNote& h : s.recording_notes)
        if (held_count < held.size()) held[held_count++] = h.note;
      s.position = length;
      varnik_finish_recording(s);
      s.position = f - length;
      if (s.recording)
        for (std::size_t k = 0; k < held_count; ++k) record_key(s, held[k], 0.0);
    } else {
      s.position = length;
      s.at_end = true;
      stop_sounding(s, z);
    }
  }
  // At one frame a note off goes first: a note that another track's (or layer's) note of the same
  // number follows ends there, and its off after the new note's on would end the new note at once.
  const auto rank = [](const SequencerEvent& x) { return x.kind == kEventNoteOff ? 0 : 1; };
  stable_sort_with(s.events, s.event_scratch, [&rank](const SequencerEvent& a, const SequencerEvent& b) {
    return a.frame != b.frame ? a.frame < b.frame : rank(a) < rank(b);
  });
  return s.events;
}

}  // namespace vesk::engine
