#pragma once
// A fixed list of notes, oldest first, each at most once: the keys held down, or the keys a hold
// pedal keeps. No allocation, so the audio thread keeps it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace vesk::engine {

/// RT: every copy of the note leaves the list.
template <std::size_t N>
void note_list_remove(std::array<double, N>& notes, std::size_t& count, double note) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (notes[i] != note) notes[kept++] = notes[i];
  count = kept;
}

/// RT: the note becomes the newest (leaving its earlier place); a full list lets its oldest note go
/// first, and answers it.
template <std::size_t N>
std::optional<double> note_list_press(std::array<double, N>& notes, std::size_t& count, double note) noexcept {
  note_list_remove(notes, count, note);
  std::optional<double> oldest;
  if (count == N) {
    oldest = notes[0];
    std::copy(notes.begin() + 1, notes.begin() + N, notes.begin());
    --count;
  }
  notes[count++] = note;
  return oldest;
}

}  // namespace vesk::engine
