#pragma once
// What the last block brought to a test DSP object of the core path (written on the audio thread, read
// by the test after the block), kept apart from the test half so that a test host reading it from a
// loaded module needs nothing else.

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/document/document_types.h"
#include "plugin/core/rt_event.h"

namespace vesk::plugin::testing {

/// What the last block brought to a test DSP object (written on the audio thread, read by the test
/// after the block).
struct CoreRecord {
  static constexpr std::size_t kEvents = 8192;
  std::array<core::RtEvent, kEvents> events{};
  std::size_t event_count = 0;
  std::array<float, 256> values{};
  std::size_t value_count = 0;
  std::uint64_t frames = 0;
  std::uint64_t blocks = 0;
  std::uint64_t resets = 0;
  std::uint64_t made = 0;  ///< DSP objects made
  host::TransportRecord transport;
  std::size_t wire_in_frames = 0;
  float wire_in_first = 0;
  double rate = 0;
  std::uint32_t max_frames = 0;
  std::uint8_t offline = 0;
};

/// Any: the process's record.
CoreRecord& core_record() noexcept;

}  // namespace vesk::plugin::testing
