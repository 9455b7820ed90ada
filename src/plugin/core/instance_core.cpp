/*
 * Decides whether a new instance runs its blocks through a core or on the direct path, and
 * assembles the core's parts. The core owns the document, the engine half, the control flags, the
 * handoff's control side and the wire membership, while its bridge works through raw pointers to
 * some of them. prepare_processing has to run before the first block, because it sizes the bridge
 * and publishes the DSP object that begin_block later takes. When no core results,
 * instance_paths_make joins the wire for the direct path instead.
 */
#include "plugin/core/instance_core.h"

#include <string_view>

namespace vesk::plugin::core {

std::unique_ptr<InstanceCore> InstanceCore::create(std::shared_ptr<host::HostDocument> document,
                                                   const PluginDescriptor& descriptor, host::PluginFormat format) {
  std::shared_ptr<host::PluginEngine> half = document->engine();
  // The half offers a DSP factory by being one; a half without it leaves the instance on its direct path.
  auto* factory = dynamic_cast<DspFactory*>(half.get());
  if (!half || factory == nullptr || descriptor.kind != PluginKind::Instrument) return nullptr;

  const auto params = descriptor.published_parameters();
  bool mpe_found = false;
  std::uint32_t mpe_index = 0;
  // The id of the first match serves as an index later: with id 7, begin_block compares values_[7]
  // with 0.5.
  for (const ParamSpec& p : params) {
    if (p.key == std::string_view("vox.mpe")) {
      mpe_found = true;
      mpe_index = p.id;
      break;
    }
  }
  std::unique_ptr<wire::WireMember> member;
  // This must come before the constructor call, which moves the document away; the instance id is
  // still read from it here.
  if (descriptor.default_layout != nullptr)
    member = wire::wire_join(descriptor.default_layout(params), document->instance_id());
  auto core = std::unique_ptr<InstanceCore>(new InstanceCore(std::move(document), std::move(half), *factory,
                                                             std::move(member), static_cast<std::uint8_t>(format),
                                                             mpe_found, mpe_index,
                                                             helvix::handoff_new<CoreDsp>(kDspRetireRing)));
  core->param_count_ = params.size();
  return core;
}

// Members are initialised in declaration order, and bridge_ copies raw pointers out of document_,
// control_ and wire_, so those must stay declared before it. Destruction runs in reverse, so the
// bridge goes before what it points to.
InstanceCore::InstanceCore(std::shared_ptr<host::HostDocument> document, std::shared_ptr<host::PluginEngine> half,
                           DspFactory& factory, std::unique_ptr<wire::WireMember> wire, std::uint8_t format,
                           bool mpe_found, std::uint32_t mpe_index,
                           std::pair<helvix::HandoffControl<CoreDsp>, helvix::HandoffAudio<CoreDsp>> h)
    : document_(std::move(document)),
      engine_half_(std::move(half)),
      dsp_factory_(factory),
      control_(std::make_unique<ControlFlags>()),
      handoff_in_(std::move(h.first)),
      wire_(std::move(wire)),
      bridge_(RtBridge::Links{document_.get(), &document_->shared_status(), control_.get(), wire_.get(), true,
                              mpe_found, mpe_index},
              std::move(h.second)),
      engine_params_(engine_half_->param_tapers()),
      mpe_found_(mpe_found),
      mpe_index_(mpe_index),
      format_(format) {}

// The body runs before any member is destroyed, so retired DSP objects go while the engine half
// that made them is still alive.
InstanceCore::~InstanceCore() { handoff_in_.reclaim(); }

void InstanceCore::prepare_processing(std::uint32_t max_frames, bool offline, double rate) {
  bridge_.prepare(param_count_, max_frames);
  control_->offline.store(offline ? 1 : 0, std::memory_order_relaxed);
  handoff_in_.publish(dsp_factory_.make(DspMakeRecord{rate, max_frames, format_, static_cast<std::uint8_t>(offline)}));
  // An object the audio thread still holds is retired only when begin_block takes its successor,
  // so that one waits for a later reclaim.
  handoff_in_.reclaim();
}

InstancePaths instance_paths_make(const std::shared_ptr<host::HostDocument>& document, const PluginDescriptor& d,
                                  host::PluginFormat format) {
  InstancePaths paths;
  // The half is kept even when create then returns null, as it does for a descriptor that is not
  // an instrument.
  if (std::shared_ptr<host::PluginEngine> half = document->engine();
      half && dynamic_cast<DspFactory*>(half.get()) != nullptr)
    paths.half = std::move(half);
  paths.core = InstanceCore::create(document, d, format);
  // A core has already joined under this instance id, so joining again beside it would give one
  // instance two memberships.
  if (!paths.core && d.default_layout != nullptr)
    paths.wire = wire::wire_join(d.default_layout(d.published_parameters()), document->instance_id());
  return paths;
}

}  // namespace vesk::plugin::core
