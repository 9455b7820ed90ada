#pragma once
// The block record a DSP object reads parameters from and reports to, taken from the instance
// document once per block without waiting, and the small conversions between the document's records
// and the plug-in's.

#include <array>
#include <cstdint>

#include "host/document/host_document.h"
#include "plugin/process_context.h"

namespace vesk::plugin {

/// Any: the cable flags (output 0 to each of the three inputs) of a patch matrix.
std::array<std::uint32_t, 3> cable_flags(const host::PatchMatrix& matrix) noexcept;
/// Any: a transport in the document's form.
host::TransportRecord to_transport_record(const Transport& t) noexcept;
/// Any: the document's form of a transport as the DSP object's (the time signature and bar start left out).
Transport from_transport_record(const host::TransportRecord& r) noexcept;

/// The document's realtime side as the DSP object's HostSink, rebound to each block's input.
class DocumentSink final : public HostSink {
 public:
  /// RT: takes the document's share of a block and returns the DSP object's record of it.
  HostRecord take(host::HostDocument& doc, const Transport& transport) noexcept;

  void write(const float* samples, std::size_t count) noexcept override;
  void report_levels(float input, float output) noexcept override;
  void report_value(std::uint32_t voices) noexcept override;
  void report_step(std::uint32_t step) noexcept override;
  void report_flag(std::uint8_t flag) noexcept override;

 private:
  host::RtDocument* document_ = nullptr;
};

}  // namespace vesk::plugin
