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

}  // namespace vesk::engine
