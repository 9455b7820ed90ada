#pragma once
// A block event as the direct path plays it: the core path's RtEvent (raw MIDI bytes become one
// through midi_bytes_to_event) turned into a BlockMidiEvent. Raw MIDI that enters through a format
// layer on the direct path (a VST3 host's legacy controller events, an Audio Unit's MIDI calls)
// takes these two steps.

#include <optional>

#include "plugin/core/rt_event.h"
#include "plugin/process_context.h"

namespace vesk::plugin::core {

/// RT: the direct path's event for a block event (note on and off, all notes off for both "off"
/// kinds, controller, pitch bend as 0..16383, channel pressure); none for the kinds it does not
/// play. The offset is kept.
std::optional<BlockMidiEvent> block_midi_event(const RtEvent& event) noexcept;

}  // namespace vesk::plugin::core
