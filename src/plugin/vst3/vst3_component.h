#pragma once
// One VST3 plug-in instance: a reference-counted object carrying seven interfaces, and behind them
// the instance record (document, DSP slot, component handler). Each interface pointer handed to the
// host is the address of a slot whose first word is that interface's method table.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/vst3_abi.h"
#include "plugin/descriptor.h"
#include "plugin/dsp_object.h"
#include "plugin/instance_document.h"
#include "plugin/process_context.h"
#include "plugin/vst3/vst3_edit_notices.h"

namespace vesk::host {
class MidiLearn;
namespace samples {
class BankPlayer;
}
}  // namespace vesk::host

namespace vesk::plugin::vst3 {

namespace abi = vesk::platform::vst3;

struct Vst3Component;

/// What the host holds: the method table pointer, then the object it belongs to.
struct InterfaceSlot {
  const void* vtbl;
  Vst3Component* owner;
};

/// A slot the audio thread only tries to take and the control thread waits for; never blocks the
/// audio thread and never calls into the system's lock primitives there.
class DspSlot {
 public:
  /// RT: takes the slot when free; false when another thread holds it.
  bool try_acquire() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }
  /// CT: waits for the slot.
  void acquire() noexcept;
  /// Any: gives the slot back.
  void release() noexcept { busy_.store(false, std::memory_order_release); }
  /// The DSP object; only while the slot is held.
  std::unique_ptr<PluginDsp> dsp;

 private:
  std::atomic<bool> busy_{false};
};

/// The events of one block, and note endings kept for a block that could not be played.
struct BlockEvents {
  static constexpr std::size_t kMax = 256;
  std::array<BlockMidiEvent, kMax> list{};
  std::size_t count = 0;
  std::array<BlockMidiEvent, kMax> carried{};  // note-offs and all-notes-offs not yet applied
  std::size_t carried_count = 0;
  /// Events past the cap that were dropped (never a note ending: those take a dropped event's place).
  std::atomic<std::uint64_t> dropped{0};
};

/// The host's parameter points of one block, one per published parameter at most.
struct BlockParams {
  std::vector<ParamPoint> list;  // sized once, to the published list
  std::size_t count = 0;
};

struct Vst3Instance {
  const PluginDescriptor* descriptor = nullptr;
  std::shared_ptr<host::HostDocument> document;
  DocumentSink sink;  // audio thread only
  DspSlot dsp_slot;
  std::mutex handler_mutex;
  abi::IComponentHandler* handler = nullptr;
  std::shared_ptr<EditNotices> edit_notices = std::make_shared<EditNotices>();  // shared with the document's hook
  bool delivering_edits = false;  // main thread only
  double sample_rate = 44100.0;
  BlockEvents events;  // audio thread only
  BlockParams params;  // audio thread only
  std::shared_ptr<host::MidiLearn> learn;                  // made on the control side; read by the audio thread
  std::shared_ptr<host::samples::BankPlayer> bank_player;  // plays the instance's sample bank; audio thread only
};

struct Vst3Component {
  std::array<InterfaceSlot, 7> slots;  // IComponent, IAudioProcessor, IEditController,
                                       // IProcessContextRequirements, IMidiMapping,
                                       // INoteExpressionController, INoteExpressionPhysicalUIMapping
  std::atomic<std::int64_t> strong{1};
  std::atomic<std::int64_t> weak{1};
  Vst3Instance instance;
};

/// Any: the object behind an interface pointer.
inline Vst3Component* owner_of(const void* iface) noexcept {
  return static_cast<const InterfaceSlot*>(iface)->owner;
}

/// CT: a new component with one reference (the creation reference).
Vst3Component* vst3_new_component(const PluginDescriptor& d);
/// Any: the shared queryInterface, addRef and release.
abi::tresult vst3_query_interface(Vst3Component* c, const char* iid, void** obj) noexcept;
std::uint32_t vst3_add_ref(Vst3Component* c) noexcept;
std::uint32_t vst3_release(Vst3Component* c) noexcept;

/// CT: the single-component plug-in's shared initialize and terminate.
abi::tresult vst3_initialize(Vst3Instance& inst, abi::FUnknown* context) noexcept;
abi::tresult vst3_terminate(Vst3Instance& inst) noexcept;
/// CT: releases and forgets the stored component handler.
void vst3_release_handler(Vst3Instance& inst) noexcept;

/// RT: one host event as a block event: a note on of velocity 0 is a note off, controllers 120
/// and 123 all notes off, 128 channel pressure, 129 pitch bend, others above 129 and other event
/// types are skipped (false).
bool vst3_event_convert(const abi::Event& in, BlockMidiEvent& out) noexcept;

/// RT: the audio thread's block.
abi::tresult vst3_process(Vst3Instance& inst, abi::ProcessData* data) noexcept;

/// CT: applies the changes the DSP object's blocks handed over to its engine's store and journal,
/// when the DSP slot is free at once (a block in progress leaves them for the next call).
void vst3_settle_journal(Vst3Instance& inst) noexcept;

/// CT: what every host call on the main thread does first: hands the host the document's waiting
/// edit notices and restart notices, and the engine's store the changes the blocks handed over.
void vst3_main_thread_turn(Vst3Instance& inst) noexcept;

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
