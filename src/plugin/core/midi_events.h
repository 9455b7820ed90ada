#pragma once
// Raw MIDI bytes as block events: the three bytes of a message turned into the core path's RtEvent,
// and an RtEvent turned into the direct path's BlockMidiEvent. Raw MIDI that enters through a format
// layer (a VST3 host's legacy controller events, an Audio Unit's MIDI calls) passes through these.

#include <cstdint>
#include <optional>

#include "plugin/core/rt_event.h"
#include "plugin/process_context.h"

namespace vesk::plugin::core {

/// Kind of "no event" that midi_bytes_to_event answers for what carries none.
inline constexpr std::uint8_t kEvNone = 255;

/// RT: the event three MIDI bytes stand for (data bytes taken modulo 128, channel the status's low
/// four bits): note on (velocity above 0), note off (or a note on of velocity 0) with the note id a
/// note from MIDI bytes has, key pressure, controller (120 all sound off, 123 all notes off),
/// channel pressure and pitch bend ((v x 128 + d1 - 8192) / 8192, within -1..1); kind kEvNone for
/// anything else (program change, system messages).
RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

/// RT: the direct path's event for a block event (note on and off, all notes off for both "off"
/// kinds, controller, pitch bend as 0..16383, channel pressure); none for the kinds it does not
/// play. The offset is kept.
std::optional<BlockMidiEvent> block_midi_event(const RtEvent& event) noexcept;

}  // namespace vesk::plugin::core
