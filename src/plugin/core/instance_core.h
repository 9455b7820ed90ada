#pragma once
// The per-instance core: what an instance whose document carries an engine state half with a DSP
// factory needs to run blocks through the realtime bridge. Both format adapters build it right after
// the instance document and test for it first in every entry point; without it they run their direct
// path. DSP objects are made on the control side and reach the audio thread through the handoff; the
// replaced ones come back through its retire ring and are destroyed here, never on the audio thread.

#include <cstdint>
#include <memory>
#include <span>

#include "helvix/rt/handoff.h"
#include "host/document/host_document.h"
#include "plugin/core/core_dsp.h"
#include "plugin/core/rt_bridge.h"
#include "plugin/descriptor.h"
#include "plugin/wire/wire_member.h"

namespace vesk::plugin::core {

/// Retired DSP objects the handoff keeps before the control side destroys them.
inline constexpr std::uint64_t kDspRetireRing = 4;

class InstanceCore {
 public:
  /// CT: the core of an instance, or null (the direct path) when the document has no engine state half,
  /// the half offers no DSP factory, or the descriptor is not an instrument. Joins the wire session
  /// with the descriptor's layout.
  static std::unique_ptr<InstanceCore> create(std::shared_ptr<host::HostDocument> document,
                                              const PluginDescriptor& descriptor, host::PluginFormat format);
  /// CT: destroys the retired DSP objects, then leaves the wire session and lets go of the document.
  ~InstanceCore();
  InstanceCore(const InstanceCore&) = delete;
  InstanceCore& operator=(const InstanceCore&) = delete;

  /// OFF: sizes the bridge's lists for blocks of up to `max_frames`, stores the offline flag, makes a
  /// DSP object for the rate and publishes it, then destroys what the audio side retired. Never while
  /// a block runs (both host interfaces guarantee it). Allocates; an allocation failure throws.
  void prepare_processing(std::uint32_t max_frames, bool offline, double rate);
  /// CT: asks the audio thread to reset the DSP object at its next block.
  void request_reset() noexcept { control_->reset_request.store(1, std::memory_order_release); }
  /// CT: destroys the DSP objects the audio side retired; how many.
  std::uint64_t reclaim() noexcept { return handoff_in_.reclaim(); }

  /// RT: the bridge.
  RtBridge& bridge() noexcept { return bridge_; }
  /// Any: the document, the status it owns and the control flags.
  host::HostDocument& document() const noexcept { return *document_; }
  host::SharedStatus& status() const noexcept { return document_->shared_status(); }
  ControlFlags& control() const noexcept { return *control_; }
  /// Any: the engine half's parameter table (range, default and display hints by parameter id).
  std::span<const host::ParamTaper> engine_params() const noexcept { return engine_params_; }
  /// Any: the format byte the core was made for (0 VST3, 1 Audio Unit).
  std::uint8_t format() const noexcept { return format_; }
  /// Any: whether a published parameter has the key "vox.mpe", and its index.
  bool mpe_found() const noexcept { return mpe_found_; }
  std::uint32_t mpe_index() const noexcept { return mpe_index_; }
  /// Any: the wire membership (null when not a member).
  wire::WireMember* wire() const noexcept { return wire_.get(); }

 private:
  InstanceCore(std::shared_ptr<host::HostDocument> document, std::shared_ptr<host::PluginEngine> half,
               DspFactory& factory, std::unique_ptr<wire::WireMember> wire, std::uint8_t format, bool mpe_found,
               std::uint32_t mpe_index, std::pair<helvix::HandoffControl<CoreDsp>, helvix::HandoffAudio<CoreDsp>> h);

  std::shared_ptr<host::HostDocument> document_;
  std::shared_ptr<host::PluginEngine> engine_half_;
  DspFactory& dsp_factory_;  // the half itself, kept alive by engine_half_
  std::unique_ptr<ControlFlags> control_;
  helvix::HandoffControl<CoreDsp> handoff_in_;
  std::unique_ptr<wire::WireMember> wire_;
  RtBridge bridge_;
  std::span<const host::ParamTaper> engine_params_;
  std::size_t param_count_ = 0;
  bool mpe_found_ = false;
  std::uint32_t mpe_index_ = 0;
  std::uint8_t format_ = 0;
};

/// What an adapter builds beside a new instance document.
struct InstancePaths {
  std::shared_ptr<host::PluginEngine> half;  ///< the document's engine state half when it offers a DSP factory
  std::unique_ptr<InstanceCore> core;        ///< with a core every block takes the core path
  std::unique_ptr<wire::WireMember> wire;    ///< without one, the direct path's own wire membership
};
/// CT: the half, the core and the direct path's wire membership of a new instance (this product's
/// documents carry no half, and its layout has no ports, so it gets neither a core nor a membership).
InstancePaths instance_paths_make(const std::shared_ptr<host::HostDocument>& document, const PluginDescriptor& d,
                                  host::PluginFormat format);
/// CT: an adapter's instance made ready: its direct path's document and lists for the format
/// (direct_path_init), then the half, the core and the wire membership of instance_paths_make.
template <class Instance>
void instance_paths_init(Instance& inst, const PluginDescriptor& d, host::PluginFormat format) {
  direct_path_init(inst, d, format);
  InstancePaths paths = instance_paths_make(inst.document, d, format);
  inst.engine_half = std::move(paths.half);
  inst.core = std::move(paths.core);
  inst.wire = std::move(paths.wire);
}

}  // namespace vesk::plugin::core
