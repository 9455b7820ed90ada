/*
 * Turns three MIDI bytes into a block event and sorts a block's events by sample offset, then kind
 * priority. The sort orders short runs in place by insertion, then merges them back and forth
 * between the events and the caller's scratch. Both stages compare one packed key and keep equal
 * keys in order.
 */
#include "plugin/core/rt_event.h"

#include <algorithm>

#include "base/invariant.h"

namespace vesk::plugin::core {
namespace {

constexpr std::uint64_t sort_key(const RtEvent& e) noexcept {
  // Priority takes the low 8 bits and the offset the bits above, so one compare orders both: at
  // offset 3 a note off gives 771 and a note on 772.
  return std::uint64_t{event_priority(e.kind)} | (std::uint64_t{e.offset} << 8);
}

constexpr std::size_t kRun = 16;

// Merges runs of `width` from `from` into `to` (left run first on equal keys).
void merge_pass(const RtEvent* from, RtEvent* to, std::size_t n, std::size_t width) noexcept {
  for (std::size_t lo = 0; lo < n; lo += 2 * width) {
    // A lone last run gets an empty right side here and is just copied.
    const std::size_t mid = std::min(lo + width, n);
    const std::size_t hi = std::min(lo + 2 * width, n);
    std::size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) to[k++] = sort_key(from[j]) < sort_key(from[i]) ? from[j++] : from[i++];
    while (i < mid) to[k++] = from[i++];
    while (j < hi) to[k++] = from[j++];
  }
}

}  // namespace

void sort_events(RtEvent* events, std::size_t n, RtEvent* scratch, std::size_t scratch_len) noexcept {
  if (n < 2) return;
  if (scratch_len < n) broken_invariant("sort_events: scratch shorter than the events");
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = std::min(lo + kRun, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      const RtEvent e = events[i];
      const std::uint64_t key = sort_key(e);
      std::size_t j = i;
      // Strictly greater, so equal keys keep their order.
      while (j > lo && sort_key(events[j - 1]) > key) {
        events[j] = events[j - 1];
        --j;
      }
      events[j] = e;
    }
  }
  bool in_scratch = false;
  for (std::size_t width = kRun; width < n; width *= 2) {
    if (in_scratch) {
      merge_pass(scratch, events, n, width);
    } else {
      merge_pass(events, scratch, n, width);
    }
    in_scratch = !in_scratch;
  }
  // Two passes for 40 events end in place; the single pass for 20 ends in scratch and is copied
  // back.
  if (in_scratch) std::copy(scratch, scratch + n, events);
}

RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  const std::uint8_t c = status & 15;
  const std::uint8_t key = data1 & 127;
  const std::uint8_t v = data2 & 127;
  const std::int32_t id = midi_note_id(c, key);
  RtEvent e;
  switch (status >> 4) {
    case 9:
    case 8:
      // A note on with velocity 0 becomes a note off with release velocity 0.
      e.kind = (status >> 4) == 9 && v > 0 ? kEvNoteOn : kEvNoteOff;
      e.b1 = key;
      e.b2 = c;
      e.w4 = rt_word_i(id);
      e.w8 = rt_word(v / 127.0f);
      return e;
    case 10:
      e.kind = kEvNoteExpression;
      e.b1 = c;
      e.b2 = kExprPressure;
      e.w4 = rt_word_i(id);
      e.w8 = rt_word(v / 127.0f);
      return e;
    case 11:
      if (key == 120) {
        e.kind = kEvAllSoundOff;
      } else if (key == 123) {
        e.kind = kEvAllNotesOff;
      } else {
        e.kind = kEvController;
        e.b1 = c;
        e.b2 = key;
        e.w4 = rt_word(v / 127.0f);
      }
      return e;
    case 13:
      e.kind = kEvChannelPressure;
      e.b1 = c;
      e.w4 = rt_word(key / 127.0f);
      return e;
    case 14:
      e.kind = kEvPitchBend;
      e.b1 = c;
      // data2 holds the high 7 bits: 64 with key 0 makes 8192, so bend 0; both 0 give -1.
      e.w4 = rt_word(std::clamp((v * 128.0f + key - 8192.0f) / 8192.0f, -1.0f, 1.0f));
      return e;
    default: e.kind = kEvNone; return e;
  }
}

}  // namespace vesk::plugin::core
