#pragma once
// The block events of the core path: one fixed-size record for notes, expressions, controllers,
// parameter changes and ramps, their sort order within a block, and the allocation-free stable sort
// the realtime bridge uses.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vesk::plugin::core {

/// Event kinds; the table of priorities below has exactly these twelve.
enum EventKind : std::uint8_t {
  kEvNoteOn = 0,          ///< b1 key, b2 channel, w4 note id (i32), w8 velocity 0..1, w12 tuning (semitones)
  kEvNoteOff = 1,         ///< b1 key, b2 channel, w4 note id, w8 release velocity 0..1
  kEvNoteExpression = 2,  ///< b1 channel, b2 expression index, w4 note id, w8 value
  kEvController = 3,      ///< b1 channel, b2 controller, w4 value 0..1
  kEvPitchBend = 4,       ///< b1 channel, w4 bend -1..1
  kEvChannelPressure = 5, ///< b1 channel, w4 value 0..1
  kEvParamChange = 6,     ///< w4 parameter index (u32), w8 value
  kEvParamRamp = 7,       ///< w4 parameter index, w8 target, w12 ramp length in samples (u32)
  kEvNoteOther = 8,       ///< no producer; counts as a note event
  kEvMpeZone = 9,         ///< b1 15 when MPE is on, 0 when off
  kEvAllNotesOff = 10,    ///< also the filler of unused list entries
  kEvAllSoundOff = 11,
};

/// Expression indices of kEvNoteExpression.
enum ExpressionIndex : std::uint8_t {
  kExprTuning = 0,      ///< semitones, -120..120
  kExprBrightness = 1,  ///< 0..1
  kExprExpression = 2,  ///< 0..1
  kExprPressure = 3,    ///< 0..1 (polyphonic key pressure)
  kExprPan = 4,         ///< -1..1
  kExprVolume = 5,      ///< gain 0..4
};

/// One block event. The three words hold a 32-bit integer or a float, by kind.
struct RtEvent {
  std::uint8_t kind = kEvAllNotesOff;
  std::uint8_t b1 = 0;
  std::uint8_t b2 = 0;
  std::uint8_t b3 = 0;
  std::uint32_t w4 = 0;
  std::uint32_t w8 = 0;
  std::uint32_t w12 = 0;
  std::uint32_t offset = 0;  ///< sample offset within the block
};
static_assert(sizeof(RtEvent) == 20);

/// Any: a float as an event word, and back.
constexpr std::uint32_t rt_word(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
constexpr float rt_float(std::uint32_t w) noexcept { return std::bit_cast<float>(w); }
/// Any: a signed 32-bit value as an event word, and back.
constexpr std::uint32_t rt_word_i(std::int32_t v) noexcept { return static_cast<std::uint32_t>(v); }
constexpr std::int32_t rt_int(std::uint32_t w) noexcept { return static_cast<std::int32_t>(w); }

/// Any: the sort priority of a kind (lower first at the same offset).
constexpr std::uint8_t event_priority(std::uint8_t kind) noexcept {
  constexpr std::uint8_t kTable[12] = {4, 3, 5, 2, 2, 2, 0, 1, 5, 2, 3, 3};
  return kind < 12 ? kTable[kind] : 0xFF;
}
/// Any: kinds 0, 1, 2 and 8 count against the note limit.
constexpr bool is_note_event(std::uint8_t kind) noexcept {
  return kind == kEvNoteOn || kind == kEvNoteOff || kind == kEvNoteExpression || kind == kEvNoteOther;
}
/// Any: kinds 6 and 7 count against the parameter limit.
constexpr bool is_param_event(std::uint8_t kind) noexcept { return kind == kEvParamChange || kind == kEvParamRamp; }

/// Any: the id of a note that came without one: -(channel x 256 + key) - 2, so its note off finds it.
constexpr std::int32_t midi_note_id(std::uint32_t channel, std::uint32_t key) noexcept {
  return -static_cast<std::int32_t>(channel * 256 + key) - 2;
}

/// The kind of "no event".
inline constexpr std::uint8_t kEvNone = 255;
/// RT: three MIDI bytes as a block event at offset 0 (kind kEvNone for program changes, system
/// messages and anything else without a block form); a note without an id gets midi_note_id.
RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

/// RT: sorts by offset, then priority, keeping the order of equal keys; runs of 16 by insertion, then
/// merges through `scratch`. A scratch shorter than the events is a broken invariant.
void sort_events(RtEvent* events, std::size_t n, RtEvent* scratch, std::size_t scratch_len) noexcept;

}  // namespace vesk::plugin::core
