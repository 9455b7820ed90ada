#include "plugin/core/midi_events.h"

#include <cmath>

namespace vesk::plugin::core {
namespace {

// A 0..1 event value as the 7-bit value it came from; a value that is not a number reads as 0
// (converting it to an integer would be undefined).
std::uint8_t seven_bits(std::uint32_t word) noexcept {
  const double x = std::round(static_cast<double>(rt_float(word)) * 127.0);
  return static_cast<std::uint8_t>(!(x > 0) ? 0 : x > 127 ? 127 : x);
}

}  // namespace

std::optional<BlockMidiEvent> block_midi_event(const RtEvent& e) noexcept {
  BlockMidiEvent out;
  out.offset = e.offset;
  switch (e.kind) {
    case kEvNoteOn: {
      const std::uint8_t velocity = seven_bits(e.w8);
      out.kind = velocity == 0 ? 1 : 0;
      out.data = e.b1;
      out.value = velocity;
      return out;
    }
    case kEvNoteOff:
      out.kind = 1;
      out.data = e.b1;
      return out;
    case kEvAllNotesOff:
    case kEvAllSoundOff: out.kind = 2; return out;
    case kEvController:
      out.kind = 3;
      out.data = e.b2;
      out.value = seven_bits(e.w4);
      return out;
    case kEvPitchBend: {
      const double x = std::round(static_cast<double>(rt_float(e.w4)) * 8192.0) + 8192.0;
      out.kind = 4;
      out.value = static_cast<std::uint16_t>(!(x > 0) ? 0 : x > 16383 ? 16383 : x);
      return out;
    }
    case kEvChannelPressure:
      out.kind = 5;
      out.data = seven_bits(e.w4);
      return out;
    default: return std::nullopt;
  }
}

}  // namespace vesk::plugin::core
