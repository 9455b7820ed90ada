#include "plugin/core/midi_events.h"

#include <cmath>

namespace vesk::plugin::core {
namespace {

// A 0..1 event value as the 7-bit value it came from.
std::uint8_t seven_bits(std::uint32_t word) noexcept {
  const double x = std::round(static_cast<double>(rt_float(word)) * 127.0);
  return static_cast<std::uint8_t>(x < 0 ? 0 : x > 127 ? 127 : x);
}

RtEvent event(std::uint8_t kind, std::uint8_t b1, std::uint8_t b2, std::uint32_t w4, std::uint32_t w8 = 0) noexcept {
  RtEvent e;
  e.kind = kind;
  e.b1 = b1;
  e.b2 = b2;
  e.w4 = w4;
  e.w8 = w8;
  return e;
}

}  // namespace

RtEvent midi_bytes_to_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  const auto channel = static_cast<std::uint8_t>(status & 15u);
  const auto key = static_cast<std::uint8_t>(data1 & 127u);
  const auto v = static_cast<std::uint8_t>(data2 & 127u);
  const std::uint32_t id = rt_word_i(midi_note_id(channel, key));
  const std::uint32_t level = rt_word(static_cast<float>(v) / 127.0f);
  switch (status >> 4) {
    case 0x9:
      if (v > 0) return event(kEvNoteOn, key, channel, id, level);  // w12: no tuning
      [[fallthrough]];
    case 0x8: return event(kEvNoteOff, key, channel, id, level);
    case 0xA: return event(kEvNoteExpression, channel, kExprPressure, id, level);
    case 0xB:
      if (key == 120) return event(kEvAllSoundOff, 0, 0, 0);
      if (key == 123) return event(kEvAllNotesOff, 0, 0, 0);
      return event(kEvController, channel, key, level);
    case 0xD: return event(kEvChannelPressure, channel, 0, rt_word(static_cast<float>(key) / 127.0f));
    case 0xE: {
      const double bend = (static_cast<double>(v) * 128.0 + key - 8192.0) / 8192.0;
      return event(kEvPitchBend, channel, 0, rt_word(static_cast<float>(bend < -1 ? -1 : bend > 1 ? 1 : bend)));
    }
    default: return event(kEvNone, 0, 0, 0);  // program change and system messages: no event
  }
}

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
      out.value = static_cast<std::uint16_t>(x < 0 ? 0 : x > 16383 ? 16383 : x);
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
