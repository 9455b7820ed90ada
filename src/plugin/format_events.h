#pragma once
// The format layers' block events: the record every producer of block events fills (twelve kinds,
// ordered for the block by a priority per kind), raw MIDI bytes turned into one, and one turned into
// the direct path's BlockMidiEvent. Raw MIDI that enters through a format layer (a VST3 host's legacy
// controller events, an Audio Unit's MIDI calls) passes through these two steps.

#include <bit>
#include <cstdint>
#include <optional>

#include "plugin/process_context.h"

namespace vesk::plugin {

/// Kinds of RtEvent.
enum class EventKind : std::uint8_t {
  NoteOn = 0,          ///< b1 key, b2 channel, w4 note id (i32), w8 velocity 0..1, w12 tuning (semitones)
  NoteOff = 1,         ///< b1 key, b2 channel, w4 note id, w8 release velocity 0..1
  NoteExpression = 2,  ///< b1 channel, b2 expression index, w4 note id, w8 value
  Controller = 3,      ///< b1 channel, b2 controller number, w4 value 0..1
  PitchBend = 4,       ///< b1 channel, w4 bend -1..1
  ChannelPressure = 5, ///< b1 channel, w4 value 0..1
  ParamChange = 6,     ///< w4 parameter index, w8 value
  ParamRamp = 7,       ///< w4 parameter index, w8 target value, w12 ramp length in samples
  Reserved = 8,        ///< no producer; counts as a note event
  MpeZone = 9,         ///< b1 15 when MPE is on, 0 when off
  AllNotesOff = 10,    ///< also the filler of unused list entries
  AllSoundOff = 11,
  None = 255,          ///< no event
};

/// Expression index 3 of a note expression: key pressure.
inline constexpr std::uint8_t kExpressionPressure = 3;

/// One block event; w4, w8 and w12 hold 32-bit integers or floats by kind.
struct RtEvent {
  EventKind kind = EventKind::None;
  std::uint8_t b1 = 0, b2 = 0, b3 = 0;
  std::uint32_t w4 = 0, w8 = 0, w12 = 0;
  std::uint32_t offset = 0;  ///< sample offset within the block
};

/// Any: a float as a word of an RtEvent, and back.
constexpr std::uint32_t event_word(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
constexpr float event_float(std::uint32_t word) noexcept { return std::bit_cast<float>(word); }
/// Any: the note id of a note from MIDI bytes: -(channel x 256 + key) - 2, so its note off finds it.
constexpr std::int32_t midi_note_id(std::uint8_t channel, std::uint8_t key) noexcept {
  return -(static_cast<std::int32_t>(channel & 15u) * 256 + (key & 127)) - 2;
}

/// RT: the event three MIDI bytes stand for (data bytes taken modulo 128): note on (velocity above
/// 0), note off (or a note on of velocity 0), key pressure, controller (120 all sound off, 123 all
/// notes off), channel pressure and pitch bend ((v x 128 + d1 - 8192) / 8192, within -1..1); kind
/// None for anything else (program change, system messages).
RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

/// RT: the direct path's event for a block event (note on and off, all notes off for both "off"
/// kinds, controller, pitch bend as 0..16383, channel pressure); none for the kinds it does not
/// play. The offset is kept.
std::optional<BlockMidiEvent> block_midi_event(const RtEvent& event) noexcept;

}  // namespace vesk::plugin
