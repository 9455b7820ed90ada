#pragma once
// One VST3 plug-in instance: a reference-counted object carrying seven interfaces, and behind them
// the instance record (document, DSP slot, component handler). Each interface pointer handed to the
// host is the address of a slot whose first word is that interface's method table.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/invariant.h"
#include "platform/vst3_abi.h"
#include "plugin/core/instance_core.h"
#include "plugin/descriptor.h"
#include "plugin/direct/direct_path.h"
#include "plugin/dsp_object.h"
#include "plugin/instance_document.h"
#include "plugin/process_context.h"
#include "plugin/pump/pump_thread.h"
#include "plugin/vst3/vst3_edit_notices.h"
#include "plugin/vst3/vst3_pump.h"
#include "plugin/wire/wire_member.h"

namespace vesk::plugin::vst3 {

namespace abi = vesk::platform::vst3;

struct Vst3Component;

/// What the host holds: the method table pointer, then the object it belongs to.
struct InterfaceSlot {
  const void* vtbl;
  Vst3Component* owner;
};

/// The instance record: the direct path it shares with the Audio Unit adapter, and its own parts.
struct Vst3Instance : DirectPath {
  std::mutex handler_mutex;
  abi::IComponentHandler* handler = nullptr;
  std::shared_ptr<EditNotices> edit_notices = std::make_shared<EditNotices>();  // shared with the document's hook
  bool delivering_edits = false;  // main thread only
  // The document's engine state half when it offers a DSP factory (none in this product), and the
  // per-instance core built for it; with a core every block takes the core path.
  std::shared_ptr<host::PluginEngine> engine_half;
  std::unique_ptr<core::InstanceCore> core;
  std::shared_ptr<PumpShared> pump = std::make_shared<PumpShared>();
  PumpThread pump_thread;
  abi::IRunLoop* pump_loop = nullptr;  // the host's run loop carrying the pump's timer; main thread only
  abi::ITimerHandler* pump_timer = nullptr;  // the handler registered on pump_loop, one reference held
};

struct Vst3Component {
  std::array<InterfaceSlot, 7> slots;  // IComponent, IAudioProcessor, IEditController,
                                       // IProcessContextRequirements, IMidiMapping,
                                       // INoteExpressionController, INoteExpressionPhysicalUIMapping
  std::atomic<std::int64_t> strong{1};
  std::atomic<std::int64_t> weak{1};
  Vst3Instance instance;
};

/// Any: one more reference, and the count after it. A count that would pass the largest signed
/// 64-bit value ends the process: wrapping would free an object its holders still use.
inline std::int64_t count_reference(std::atomic<std::int64_t>& strong) noexcept {
  const std::int64_t before = strong.fetch_add(1, std::memory_order_relaxed);
  if (before == std::numeric_limits<std::int64_t>::max()) broken_invariant("a VST3 reference count passed the largest int64");
  return before + 1;
}

/// Any: one reference fewer, and the count left (0: the caller destroys the object).
inline std::int64_t drop_reference(std::atomic<std::int64_t>& strong) noexcept {
  return strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

/// Any: the object behind an interface pointer.
inline Vst3Component* owner_of(const void* iface) noexcept {
  return static_cast<const InterfaceSlot*>(iface)->owner;
}

/// Any: the instance behind an interface pointer of the component.
template <class Iface>
Vst3Instance& inst_of(Iface* self) noexcept {
  return owner_of(self)->instance;
}

/// CT: a new component with one reference (the creation reference).
Vst3Component* vst3_new_component(const PluginDescriptor& d);
/// Any: the shared queryInterface, addRef and release; the last release is OFF (it stops the pump,
/// closes the document and frees the component).
abi::tresult vst3_query_interface(Vst3Component* c, const char* iid, void** obj) noexcept;
std::uint32_t vst3_add_ref(Vst3Component* c) noexcept;
std::uint32_t vst3_release(Vst3Component* c) noexcept;
/// Any: the three base methods of every interface of the component (the last release is OFF, as above).
template <class Iface>
abi::tresult vst3_iface_query(Iface* self, const char* iid, void** obj) noexcept {
  return vst3_query_interface(owner_of(self), iid, obj);
}
template <class Iface>
std::uint32_t vst3_iface_add_ref(Iface* self) noexcept {
  return vst3_add_ref(owner_of(self));
}
template <class Iface>
std::uint32_t vst3_iface_release(Iface* self) noexcept {
  return vst3_release(owner_of(self));
}

/// Any: whether a block has a stereo output: frames, an output bus of two channels and both pointers.
inline bool has_stereo_output(const abi::ProcessData& d) noexcept {
  const abi::AudioBusBuffers* out = d.outputs;
  return d.numSamples > 0 && d.numOutputs > 0 && out != nullptr && out[0].numChannels >= 2 &&
         out[0].channelBuffers32 != nullptr && out[0].channelBuffers32[0] != nullptr &&
         out[0].channelBuffers32[1] != nullptr;
}

/// CT: the single-component plug-in's shared initialize and terminate.
abi::tresult vst3_initialize(Vst3Instance& inst, abi::FUnknown* context) noexcept;
abi::tresult vst3_terminate(Vst3Instance& inst) noexcept;
/// CT: releases and forgets the stored component handler.
void vst3_release_handler(Vst3Instance& inst) noexcept;

/// RT: one host event as a block event: a note on of velocity 0 is a note off, controllers 120
/// and 123 all notes off, 128 channel pressure, 129 pitch bend, others above 129 and other event
/// types are skipped (false).
bool vst3_event_convert(const abi::Event& in, BlockMidiEvent& out) noexcept;

/// RT: the host's transport for a block, from its process context (none: tempo 0, beat and bar start
/// NaN, signature 0/0, not valid). Without a bar position the bar start follows from the beat and the
/// time signature.
TransportSnapshot vst3_transport(const abi::ProcessContext* ctx) noexcept;
/// RT: the audio thread's block.
abi::tresult vst3_process(Vst3Instance& inst, abi::ProcessData* data) noexcept;
/// RT: the block of an instance with a core: events, parameter points and MIDI-mapped controllers
/// through the realtime bridge.
abi::tresult vst3_process_core(Vst3Instance& inst, abi::ProcessData* data) noexcept;

/// Any: a host's normalised value as a plain value, with the engine half's hints: decibel and off-step
/// tapers for continuous parameters, and stepped parameters kept below their position limit.
double vst3_value_from_normalized(const host::HostDocument& doc, std::span<const host::ParamTaper> hints,
                                  std::uint32_t index, double normalized) noexcept;

/// The MIDI-mapping parameters of an instance with an engine state half: 16 channels x 130 controllers
/// (128 channel pressure, 129 pitch bend) after the published parameters.
inline constexpr std::uint32_t kMidiMappingBase = 0x40000000u;
inline constexpr std::uint32_t kMidiMappingCount = 16 * 130;
/// Any: whether an id is a MIDI-mapping parameter's.
constexpr bool is_midi_mapping_id(std::uint32_t id) noexcept {
  return id >= kMidiMappingBase && id < kMidiMappingBase + kMidiMappingCount;
}
/// CT: the parameter information of MIDI-mapping parameter k (0..2079).
void vst3_midi_mapping_info(std::uint32_t k, abi::ParameterInfo& info) noexcept;

/// CT: asks the view's frame to resize the view; false when the view has no frame.
bool vst3_view_resize(abi::IPlugView* view, std::uint32_t width, std::uint32_t height) noexcept;

/// CT: what every host call on the main thread does first: hands the host the document's waiting
/// edit notices and restart notices.
void vst3_main_thread_turn(Vst3Instance& inst) noexcept;

/// Any: the normalised position of a parameter's value in the document, as getParamNormalized
/// answers it.
double vst3_param_normalized(const Vst3Instance& inst, abi::ParamID id) noexcept;

/// CT: the state stream methods.
abi::tresult vst3_get_state(Vst3Instance& inst, abi::IBStream* stream) noexcept;
abi::tresult vst3_set_state(Vst3Instance& inst, abi::IBStream* stream) noexcept;

// Method tables of the seven interfaces.
extern const abi::IComponentVtbl kComponentVtbl;
extern const abi::IAudioProcessorVtbl kAudioProcessorVtbl;
extern const abi::IEditControllerVtbl kEditControllerVtbl;
extern const abi::IProcessContextRequirementsVtbl kContextRequirementsVtbl;
extern const abi::IMidiMappingVtbl kMidiMappingVtbl;
extern const abi::INoteExpressionControllerVtbl kNoteExpressionVtbl;
extern const abi::INoteExpressionPhysicalUIMappingVtbl kPhysicalUiMappingVtbl;

/// CT: the factory's IPluginFactory interface of a new factory object holding one reference.
abi::IPluginFactory* vst3_get_plugin_factory(const PluginDescriptor& d);
/// CT: the process's one-time set-up (opens the log); 1.
bool vst3_module_entry() noexcept;
/// Any: the class id as the 16 VST3 bytes.
std::array<unsigned char, 16> vst3_class_id_bytes(const PluginDescriptor& d) noexcept;

/// CT: a new editor view (IPlugView) of a component, count 1; it holds a reference to the component.
abi::IPlugView* vst3_create_editor_view(Vst3Component* component);

}  // namespace vesk::plugin::vst3
