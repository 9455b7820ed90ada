#pragma once
// The project's own small VST3 host: loads a built bundle with dlopen, reaches it only through its
// exported functions, and drives one instance as a host does (class info, component and controller,
// buses, setupProcessing, setActive, process with notes and parameter changes, state, value texts,
// terminate, unload). Used by the tests, the demo and the benchmarks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst3_abi.h"

namespace vesk::testhost {

namespace abi = vesk::platform::vst3;

/// A note, controller, pressure or note expression event at a frame of the block.
struct NoteEvent {
  std::int32_t offset = 0;
  std::uint16_t type = abi::kNoteOnEvent;  // kNoteOnEvent, kNoteOffEvent, kPolyPressureEvent,
                                           // kNoteExpressionValueEvent or kLegacyMidiCcOutEvent
  std::int16_t pitch = 60;
  float velocity = 0.8f;        // the pressure of a poly pressure event
  std::uint8_t controller = 0;  // legacy controller events
  std::int8_t value = 0;
  std::int16_t channel = 0;
  std::int32_t note_id = -1;
  float tuning = 0;               // cents, note ons
  std::uint32_t expression = 0;   // note expression type id
  double expression_value = 0;    // its normalised value
};

/// One parameter point of a block.
struct ParamPoint {
  abi::ParamID id = 0;
  std::int32_t offset = 0;
  double normalized = 0;
};

/// One call the plug-in made on the host's component handler.
struct EditCall {
  enum Kind { Begin, Perform, End, Restart };
  Kind kind = Begin;
  abi::ParamID id = 0;  // Restart: the flags
  double value = 0;     // Perform only
  std::thread::id thread;
};

/// The exported entry points of a loaded module.
class LoadedModule {
 public:
  /// CT: loads <bundle>/Contents/x86_64-linux/<name>.so and calls ModuleEntry; nothing on failure
  /// (error() tells why).
  static std::unique_ptr<LoadedModule> load(const std::string& bundle, std::string* error = nullptr);
  ~LoadedModule();  // ModuleExit, then dlclose

  /// CT: a new factory (one reference, released by the caller).
  abi::IPluginFactory* factory() const;
  /// Any: whether the module exports a symbol.
  bool exports(const char* name) const;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

/// One plug-in instance driven through its interfaces.
class Instance {
 public:
  /// CT: creates the first class of the factory with its component and controller and initialises
  /// both (the host application's name is "Vesk58 test host"); with `run_loop` the host's context
  /// also answers IRunLoop (its timers run when run_timers is called).
  static std::unique_ptr<Instance> create(const LoadedModule& module, std::string* error = nullptr,
                                          bool run_loop = false);
  ~Instance();  // setActive(false), terminate, release

  abi::IComponent* component() const { return component_; }
  abi::IAudioProcessor* processor() const { return processor_; }
  abi::IEditController* controller() const { return controller_; }

  /// CT: setupProcessing, then setActive(true) and setProcessing(true).
  bool prepare(double rate, std::int32_t max_block);
  /// CT: setActive(false).
  void deactivate();
  /// RT: one block into left/right (each frames long); events and points as given.
  abi::tresult process(float* left, float* right, std::int32_t frames, const std::vector<NoteEvent>& events = {},
                       const std::vector<ParamPoint>& points = {}, const abi::ProcessContext* context = nullptr);
  /// RT: the same without allocating: the event and point lists are the host's own, refilled by the caller.
  std::vector<NoteEvent>& block_events() { return events_scratch_; }
  std::vector<ParamPoint>& block_points() { return points_scratch_; }
  abi::tresult process_prepared(float* left, float* right, std::int32_t frames,
                                const abi::ProcessContext* context = nullptr);

  /// The events the plug-in added to the last block's output event list.
  std::vector<abi::Event> output_events() const;
  /// CT: calls every timer the plug-in registered with the host's run loop once; how many.
  std::size_t run_timers();
  /// The timers the plug-in keeps registered with the host's run loop.
  std::size_t timer_count() const;

  /// CT: the component's state bytes, or nothing when getState failed.
  std::optional<std::string> get_state() const;
  /// CT: setState's result for the bytes; a stream whose reads all answer success with
  /// `lying_count` bytes (and copy none) when that is not 0.
  abi::tresult set_state(const std::string& bytes, std::int32_t lying_count = 0) const;
  /// CT: the controller's text of a normalised value.
  std::string value_text(abi::ParamID id, double normalized) const;
  /// CT: the controller's normalised value of a text, or nothing.
  std::optional<double> text_value(abi::ParamID id, const std::string& text) const;

  /// Host-side edit notifications received through the component handler.
  std::uint64_t handler_calls() const;
  /// The same, each call with what it carried and the thread it came on.
  std::vector<EditCall> edit_calls() const;
  /// CT: gives the controller the host's component handler again, or takes it away (null).
  void set_handler(bool attached);

 private:
  Instance() = default;
  struct Impl;
  abi::IComponent* component_ = nullptr;
  abi::IAudioProcessor* processor_ = nullptr;
  abi::IEditController* controller_ = nullptr;
  std::unique_ptr<Impl> impl_;
  std::vector<NoteEvent> events_scratch_;
  std::vector<ParamPoint> points_scratch_;
};

/// CT: the folder of the bundle built with this tree (from the build's configuration).
std::string built_bundle_path();
/// CT: the folder of the test bundle whose instances carry an engine state half (the core path);
/// empty when the build has none.
std::string built_core_bundle_path();

}  // namespace vesk::testhost
