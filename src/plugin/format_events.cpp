/*
 * Turns raw MIDI bytes into an RtEvent, and an RtEvent into the smaller event the direct path
 * plays. The first step stores 7-bit values as 0..1 floats in the event's words; the second scales
 * them back, so a 7-bit value that takes both steps comes out unchanged. Neither step keeps state,
 * and the second does not pass the channel on.
 */
#include "plugin/format_events.h"

#include <cmath>

namespace vesk::plugin {
namespace {

// A 0..1 event value as the 7-bit value it came from.
std::uint8_t seven_bits(std::uint32_t word) noexcept {
  const float v = event_float(word);
  // Rounds because n / 127 held as a float may come back a hair under n, which a bare cast would
  // turn into n - 1.
  const double x = std::round(static_cast<double>(v) * 127.0);
  return static_cast<std::uint8_t>(x < 0 ? 0 : x > 127 ? 127 : x);
}

}  // namespace

RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  const auto channel = static_cast<std::uint8_t>(status & 15u);
  const auto key = static_cast<std::uint8_t>(data1 & 127u);
  const auto v = static_cast<std::uint8_t>(data2 & 127u);
  const auto id = static_cast<std::uint32_t>(midi_note_id(channel, key));
  const std::uint32_t level = event_word(static_cast<float>(v) / 127.0f);
  RtEvent e;
  switch (status >> 4) {
    case 0x9:
      if (v > 0) {
        e = RtEvent{EventKind::NoteOn, key, channel, 0, id, level, event_word(0.0f), 0};
        break;
      }
      // Velocity 0 ends the note: same note id, release velocity 0.
      [[fallthrough]];
    case 0x8: e = RtEvent{EventKind::NoteOff, key, channel, 0, id, level, 0, 0}; break;
    case 0xA: e = RtEvent{EventKind::NoteExpression, channel, kExpressionPressure, 0, id, level, 0, 0}; break;
    case 0xB:
      if (key == 120) e.kind = EventKind::AllSoundOff;
      else if (key == 123) e.kind = EventKind::AllNotesOff;
      else e = RtEvent{EventKind::Controller, channel, key, 0, level, 0, 0, 0};
      break;
    case 0xD: e = RtEvent{EventKind::ChannelPressure, channel, 0, 0, event_word(static_cast<float>(key) / 127.0f), 0, 0, 0}; break;
    case 0xE: {
      // Data bytes 0 and 64 give 64 x 128 + 0 - 8192 = 0, the centre; 127 and 127 give 8191 /
      // 8192.
      const double bend = (static_cast<double>(v) * 128.0 + key - 8192.0) / 8192.0;
      e = RtEvent{EventKind::PitchBend, channel, 0, 0, event_word(static_cast<float>(bend < -1 ? -1 : bend > 1 ? 1 : bend)), 0, 0, 0};
      break;
    }
    default: break;  // program change and system messages: no event
  }
  return e;
}

std::optional<BlockMidiEvent> block_midi_event(const RtEvent& e) noexcept {
  BlockMidiEvent out;
  out.offset = e.offset;
  switch (e.kind) {
    case EventKind::NoteOn: {
      const std::uint8_t velocity = seven_bits(e.w8);
      // A velocity below 0.5 / 127 rounds to 0 and so leaves as a note off.
      out.kind = velocity == 0 ? 1 : 0;
      out.data = e.b1;
      out.value = velocity;
      return out;
    }
    case EventKind::NoteOff:
      out.kind = 1;
      out.data = e.b1;
      return out;
    case EventKind::AllNotesOff:
    case EventKind::AllSoundOff: out.kind = 2; return out;
    case EventKind::Controller:
      out.kind = 3;
      out.data = e.b2;
      out.value = seven_bits(e.w4);
      return out;
    case EventKind::PitchBend: {
      // Bend 0 gives 8192 and -1 gives 0; +1 gives 16384, one past the 14-bit range, hence the
      // limit.
      const double x = std::round(static_cast<double>(event_float(e.w4)) * 8192.0) + 8192.0;
      out.kind = 4;
      out.value = static_cast<std::uint16_t>(x < 0 ? 0 : x > 16383 ? 16383 : x);
      return out;
    }
    case EventKind::ChannelPressure:
      out.kind = 5;
      out.data = seven_bits(e.w4);
      return out;
    default: return std::nullopt;
  }
}

}  // namespace vesk::plugin
