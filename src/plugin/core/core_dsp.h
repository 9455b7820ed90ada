#pragma once
// What the core path hands a DSP object for one block, and what an engine state half provides to
// get a core: a DSP factory whose objects process a sorted block of events. An engine state half
// (host::PluginEngine) that also derives from DspFactory gives its instances a per-instance core;
// one that does not (and every instance of this product, which registers no half) runs the
// adapter's direct path.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/document/shared_status.h"
#include "plugin/core/rt_event.h"
#include "plugin/process_context.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::plugin::core {

/// Receives the DSP object's output events (note ons and offs go on to the host).
class RtEventSink {
 public:
  /// RT: one output event.
  virtual void emit(const RtEvent& event) noexcept = 0;

 protected:
  ~RtEventSink() = default;
};

/// Reports a parameter value the DSP object changed to the instance document.
class ValueReporter {
 public:
  /// Any: a reporter to `document` (none: reports go nowhere).
  explicit ValueReporter(host::HostDocument* document = nullptr) noexcept : document_(document) {}
  /// RT: stores the value as the document's host-side value of the parameter.
  void report(std::uint32_t index, float value) const noexcept;

 private:
  host::HostDocument* document_;
};

/// One block of the core path.
struct ProcessContext {
  const float* wire_in_left = nullptr;  ///< audio read from the wire; empty when not a member
  const float* wire_in_right = nullptr;
  std::size_t wire_in_frames = 0;
  float* out_left = nullptr;  ///< both channels have `frames` samples
  float* out_right = nullptr;
  const RtEvent* events = nullptr;  ///< sorted by offset, then priority
  std::size_t event_count = 0;
  const float* values = nullptr;  ///< one per published parameter, by index
  std::size_t value_count = 0;
  RtEventSink* out_events = nullptr;  ///< never null
  const ValueReporter* reporter = nullptr;
  std::uint64_t frames = 0;
  const HostRecord* host = nullptr;
  host::SharedStatus* status = nullptr;
  TransportSnapshot transport;
  std::uint8_t offline = 0;
};

/// The DSP object of the core path.
class CoreDsp {
 public:
  virtual ~CoreDsp() = default;
  /// RT: processes one block, writing both outputs.
  virtual void process(const ProcessContext& context) noexcept = 0;
  /// RT: returns to the state after preparation (notes released, smoothing cleared).
  virtual void reset() noexcept = 0;
};

/// What a factory's make operation gets.
struct DspMakeRecord {
  double rate = 0;
  std::uint32_t max_frames = 0;
  std::uint8_t format = 0;   ///< 0 VST3, 1 Audio Unit
  std::uint8_t offline = 0;
};

/// The engine state half's DSP factory.
class DspFactory {
 public:
  virtual ~DspFactory() = default;
  /// CT: a new DSP object for the record (allocates; never called on the audio thread).
  virtual std::unique_ptr<CoreDsp> make(const DspMakeRecord& record) = 0;
};

}  // namespace vesk::plugin::core
