/*
 * Packs short event messages into a fixed-size frame, reads them back and copies frames. The
 * payload is a 4-byte entry count, then for each entry a 4-byte id, a length byte and that many
 * data bytes, with no padding between. Building measures before it writes, and decoding checks
 * each entry against the used size before reading its data.
 */
#include "plugin/wire/wire_frame.h"

#include <cstring>

#include "base/invariant.h"

namespace vesk::plugin::wire {

bool wire_entry_new(std::uint32_t id, const std::uint8_t* bytes, std::size_t length, WireEntry& out) noexcept {
  if (length == 0 || length > 3 || bytes == nullptr) return false;
  out = WireEntry{};
  out.id = id;
  std::memcpy(out.bytes, bytes, length);
  out.length = static_cast<std::uint8_t>(length);
  return true;
}

std::size_t wire_event_bytes(const WireEntry* entries, std::size_t count) noexcept {
  // Two entries of 3 bytes take 4 + 8 + 8 = 20 bytes.
  std::size_t used = 4;
  for (std::size_t i = 0; i < count; ++i) used += 5 + entries[i].length;
  return used;
}

std::uint8_t wire_frame_build(WireFrame& frame, const WireEntry* entries, std::size_t count, std::uint64_t time,
                              std::uint32_t seq, float value) noexcept {
  if (count > kMaxEntries) return kWireTooMany;
  const std::size_t used = wire_event_bytes(entries, count);
  // The count limit alone is not enough: 4096 entries of 3 bytes need 32772 bytes and are refused,
  // while 4096 of 2 bytes need 28676 and fit.
  if (used > kFramePayload) return kWireTooLarge;
  frame.kind = kKindEvents;
  frame.channels = 0;
  frame.frames = 0;
  frame.time = time;
  frame.value = value;
  frame.seq = seq;
  const auto n = static_cast<std::uint32_t>(count);
  std::memcpy(frame.buffer, &n, 4);
  std::size_t c = 4;
  for (std::size_t i = 0; i < count; ++i) {
    const WireEntry& e = entries[i];
    // Copied with memcpy because entries are unaligned: after a first entry of 1 byte the next id
    // starts at offset 10. Lengths must already be 1 to 3, as wire_entry_new makes them.
    std::memcpy(frame.buffer + c, &e.id, 4);
    frame.buffer[c + 4] = e.length;
    std::memcpy(frame.buffer + c + 5, e.bytes, e.length);
    c += 5 + e.length;
  }
  frame.used = static_cast<std::uint32_t>(used);
  return kWireDone;
}

WireDecode wire_frame_decode(const WireFrame& frame, WireEntry* out, std::size_t capacity) noexcept {
  if (frame.kind != kKindEvents) return {0, kWireWrongKind, frame.kind};
  if (frame.used <= 3) return {0, kWireCutShort, frame.kind};
  if (frame.used > kFramePayload) broken_invariant("wire frame used past its buffer");
  std::uint32_t count = 0;
  std::memcpy(&count, frame.buffer, 4);
  if (count > kMaxEntries) return {0, kWireTooMany, frame.kind};
  const std::size_t used = frame.used;
  std::size_t c = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (c + 5 > used) return {0, kWireCutShort, frame.kind};
    const std::uint8_t length = frame.buffer[c + 4];
    // Checked before the copy, since the length byte comes from the frame and the entry holds only
    // 3 bytes. On a failure here the count returned is 0, though earlier entries may already be
    // written to the output.
    if (length == 0 || length > 3 || c + 5 + length > used) return {0, kWireBadEntry, frame.kind};
    if (i >= capacity) return {0, kWireTooMany, frame.kind};
    WireEntry& e = out[i];
    e = WireEntry{};
    std::memcpy(&e.id, frame.buffer + c, 4);
    std::memcpy(e.bytes, frame.buffer + c + 5, length);
    e.length = length;
    c += 5 + length;
  }
  return {count, kWireDone, frame.kind};
}

void wire_frame_copy(WireFrame& to, const WireFrame& from) noexcept {
  if (from.used > kFramePayload) broken_invariant("wire frame used past its buffer");
  to.time = from.time;
  to.seq = from.seq;
  to.value = from.value;
  to.frames = from.frames;
  to.used = from.used;
  to.channels = from.channels;
  to.kind = from.kind;
  // Only the used bytes move, so a 20-byte event payload costs 20 bytes, and the rest of the
  // target buffer keeps its old content.
  std::memcpy(to.buffer, from.buffer, from.used);
}

}  // namespace vesk::plugin::wire
