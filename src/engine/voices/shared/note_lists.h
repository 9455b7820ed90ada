#pragma once
// The keyboard models' lists of notes (keys down, keys kept by a hold or latch, an arpeggiator's
// notes): press order, exact comparison, and room reserved when the model is made, so that a full
// list lets its oldest note go instead of allocating on the audio thread.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vesk::engine {

/// The room a note list reserves: a place for every MIDI key.
inline constexpr std::size_t kNoteListRoom = 128;
/// The velocity the engine's note entry gives a keyboard model's notes (100 of 127).
inline constexpr double kEntryVelocity = 100.0 / 127.0;

/// Any: the list holds the note.
inline bool note_listed(const std::vector<double>& list, double note) noexcept {
  return std::find(list.begin(), list.end(), note) != list.end();
}
/// RT: every copy of the note taken out.
inline void unlist_note(std::vector<double>& list, double note) noexcept {
  list.erase(std::remove(list.begin(), list.end(), note), list.end());
}
/// RT: the note appended; a list at its reserved room lets its oldest note go first.
inline void list_note(std::vector<double>& list, double note) noexcept {
  if (list.size() == list.capacity() && !list.empty()) list.erase(list.begin());
  list.push_back(note);
}
/// RT: the note appended unless the list holds it already.
inline void list_note_once(std::vector<double>& list, double note) noexcept {
  if (!note_listed(list, note)) list_note(list, note);
}
/// RT: the kept keys let go once hold is off: each no longer down is released through
/// `release(note)`, and the kept list empties.
template <class Release>
void release_kept_keys(const std::vector<double>& held, std::vector<double>& kept, Release release) noexcept {
  for (double n : kept)
    if (!note_listed(held, n)) release(n);
  kept.clear();
}
/// RT: every key let go at once. With hold on, the keys down join the kept keys; else each key down,
/// then each kept key, is released through `release(note)` and the kept keys are dropped too.
template <class Release>
void release_all_keys(std::vector<double>& held, std::vector<double>& kept, bool hold, Release release) noexcept {
  if (hold) {
    for (double n : held) list_note_once(kept, n);
    held.clear();
    return;
  }
  for (double n : held) release(n);
  held.clear();
  for (double n : kept) release(n);
  kept.clear();
}

}  // namespace vesk::engine
