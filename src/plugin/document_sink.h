#pragma once
// The block record a DSP object reads parameters from and reports to, taken from the instance
// document once per block without waiting, and the cable flags it reads from a patch matrix.

#include <array>
#include <cstdint>

#include "host/document/host_document.h"
#include "plugin/process_context.h"

namespace vesk::plugin {

/// Any: the cable flags (output 0 to each of the three inputs) of a patch matrix.
std::array<std::uint32_t, 3> cable_flags(const host::PatchMatrix& matrix) noexcept;

/// The document's realtime side as the DSP object's HostSink, rebound to each block's input.
class DocumentSink final : public HostSink {
 public:
  /// RT: takes the document's share of a block and returns the DSP object's record of it.
  HostRecord take(host::HostDocument& doc, const TransportSnapshot& transport) noexcept;

  void write(const float* samples, std::size_t count) noexcept override;
  void report_levels(float input, float output) noexcept override;
  void report_value(std::uint32_t voices) noexcept override;
  void report_step(std::uint32_t step) noexcept override;
  void report_flag(std::uint8_t flag) noexcept override;

 private:
  host::RtDocument* document_ = nullptr;
};

}  // namespace vesk::plugin
