/*
 * Plays the host's part for an Audio Unit library: it loads the library, opens units and calls
 * their entry points. Calls also come back the other way, as the library uses the exported C
 * functions to read and write properties and to report parameter changes and gestures. A global
 * list of live units decides which property calls are accepted, and another collects the reports
 * for tests to read; one mutex guards both. A unit is listed before it is opened and removed
 * before it is closed, and the module has to outlive its units.
 */
#include "au_test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <set>

#include "platform/realtime.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::au;

// Guards both globals below. It is not recursive, so it must never be held while calling into the
// library, which can call straight back into functions that lock it.
std::mutex g_mu;
std::vector<AuNotice> g_notices;
std::set<const void*> g_units;  // the live units, so a call on anything else is refused

// Compares the address without following it, so a stale or foreign pointer can be asked about. The
// lock is released on return, before the property call that follows.
bool live(const void* unit) {
  std::lock_guard lock(g_mu);
  return g_units.count(unit) != 0;
}

void record(AuNotice n) {
  std::lock_guard lock(g_mu);
  g_notices.push_back(n);
}

// The one call into the library's audio path. In the realtime sanitizer build every lock, allocation
// or blocking call the library makes while it runs is reported, whichever compiler built it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wfunction-effects"
#endif
OSStatus call_render(RenderEntryFn fn, void* self, ActionFlags* flags, const TimeStamp* time, std::uint32_t bus,
                     std::uint32_t frames, BufferList* list) noexcept VESK_NONBLOCKING {
  // The function pointer arrives already looked up, so only the library's own render code runs
  // inside the nonblocking scope.
  return fn(self, flags, time, bus, frames, list);
}
// The MusicDevice calls as a host may make them on its render thread: their lookup and the call.
template <class Call>
OSStatus call_realtime(const Call& call) noexcept VESK_NONBLOCKING {
  // Being noexcept, this ends the process if the call throws, rather than letting an exception out
  // of a realtime path.
  return call();
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace

// ---- what the host process exports for the units it loads ------------------------------------------

extern "C" __attribute__((visibility("default"))) OSStatus AudioUnitGetProperty(Unit unit, PropertyId id, Scope scope,
                                                                              Element element, void* data,
                                                                              std::uint32_t* size) {
  if (!live(unit)) return kErrInvalidProperty;
  // The cast is valid because the live list holds nothing but AuUnit addresses; the check above
  // therefore has to come first. The call then goes back to the library through the unit's own
  // entry.
  return static_cast<AuUnit*>(unit)->get(id, scope, element, data, size);
}

extern "C" __attribute__((visibility("default"))) OSStatus AudioUnitSetProperty(Unit unit, PropertyId id, Scope scope,
                                                                              Element element, const void* data,
                                                                              std::uint32_t size) {
  if (!live(unit)) return kErrInvalidProperty;
  return static_cast<AuUnit*>(unit)->set(id, scope, element, data, size);
}

extern "C" __attribute__((visibility("default"))) OSStatus AUParameterListenerNotify(void*, void*,
                                                                                   const Parameter* p) {
  // A null parameter is accepted and leaves no notice, whereas the event function below answers
  // kParamErr to a null event.
  if (p != nullptr) record({AuNotice::Parameter, p->unit, p->id});
  return kNoErr;
}

extern "C" __attribute__((visibility("default"))) OSStatus AUEventListenerNotify(void*, void*, const Event* e) {
  if (e == nullptr) return kParamErr;
  // Only the start and end of a gesture are recorded; other event types are accepted without a
  // trace.
  if (e->type == kEventBeginGesture) record({AuNotice::BeginGesture, e->argument.parameter.unit, e->argument.parameter.id});
  if (e->type == kEventEndGesture) record({AuNotice::EndGesture, e->argument.parameter.unit, e->argument.parameter.id});
  return kNoErr;
}

std::vector<AuNotice> au_notices() {
  std::lock_guard lock(g_mu);
  // Returns a copy made under the lock, so a test can walk it while the library adds further
  // notices.
  return g_notices;
}

void au_notices_clear() {
  std::lock_guard lock(g_mu);
  g_notices.clear();
}

// ---- the module ----------------------------------------------------------------------------------

std::unique_ptr<AuModule> AuModule::load(const std::string& bundle, std::string* error) {
  // Works out the binary's name from the bundle path: "out/Synth.vst3/" loses its slash, then its
  // folder, then the extension, giving out/Synth.vst3//Contents/x86_64-linux/Synth.so. The doubled
  // slash does no harm on Linux.
  std::string name = bundle;
  while (!name.empty() && name.back() == '/') name.pop_back();
  // With no slash in the path rfind gives npos, and adding 1 wraps it to 0, so the whole name is
  // kept.
  name = name.substr(name.rfind('/') + 1);
  if (name.size() > 5 && name.ends_with(".vst3")) name.resize(name.size() - 5);
  const std::string path = bundle + "/Contents/x86_64-linux/" + name + ".so";
  // RTLD_NOW makes an unresolved function show up here instead of at its first call, and
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = ::dlerror();
    return nullptr;
  }
  auto m = std::unique_ptr<AuModule>(new AuModule);
  // Once the handle is stored, the destructor closes the library on every later return, including
  // the one for a missing symbol.
  m->handle_ = handle;
  m->factory_ = reinterpret_cast<FactoryFn>(::dlsym(handle, "QorvelVesk58AUFactory"));
  m->hooks_ = reinterpret_cast<const plugin::au::AuViewHooks* (*)()>(::dlsym(handle, "zintra_au_hooks"));
  if (m->factory_ == nullptr || m->hooks_ == nullptr) {
    if (error != nullptr) *error = "the library exports no Audio Unit factory or view hooks";
    return nullptr;
  }
  return m;
}

AuModule::~AuModule() {
  // Closing may unmap the library's code, so every unit opened from this module must be destroyed
  // first; a unit's destructor still calls into it.
  if (handle_ != nullptr) ::dlclose(handle_);
}

PlugInInterface* AuModule::make(const ComponentDescription* description) const { return factory_(description); }
const plugin::au::AuViewHooks* AuModule::hooks() const { return hooks_(); }

ComponentDescription product_description() {
  return ComponentDescription{fourcc("aumu"), fourcc("tuk4"), fourcc("Wfyd"), 0, 0};
}

// ---- one unit --------------------------------------------------------------------------------------

std::unique_ptr<AuUnit> AuUnit::open(const AuModule& module, std::string* error) {
  const ComponentDescription d = product_description();
  PlugInInterface* iface = module.make(&d);
  if (iface == nullptr) {
    if (error != nullptr) *error = "the factory made no instance";
    return nullptr;
  }
  auto u = std::unique_ptr<AuUnit>(new AuUnit);
  // From here the unit owns the interface, so the early return below also closes it.
  u->iface_ = iface;
  {
    // The unit is listed before open because the library may ask for properties with this pointer
    // during that call, and would be refused otherwise.
    std::lock_guard lock(g_mu);
    g_units.insert(u.get());
  }
  // If opening fails, destroying u takes it off the live list and still calls close on the
  // interface.
  if (iface->open(iface, u.get()) != kNoErr) {
    if (error != nullptr) *error = "Open failed";
    return nullptr;
  }
  return u;
}

AuUnit::~AuUnit() {
  {
    // Removal comes first, so property calls the library makes while closing are refused instead
    // of reaching a half-destroyed object. The inner scope frees the lock before close, which
    // could otherwise deadlock on such a call.
    std::lock_guard lock(g_mu);
    g_units.erase(this);
  }
  if (iface_ != nullptr) iface_->close(iface_);
}

OSStatus AuUnit::initialize() { return entry<InitializeFn>(kInitializeSelect)(iface_); }
OSStatus AuUnit::uninitialize() { return entry<InitializeFn>(kUninitializeSelect)(iface_); }
OSStatus AuUnit::reset() { return entry<ResetFn>(kResetSelect)(iface_, kScopeGlobal, 0); }

OSStatus AuUnit::info(PropertyId id, Scope scope, Element element, std::uint32_t* size, Boolean* writable) {
  return entry<GetPropertyInfoFn>(kGetPropertyInfoSelect)(iface_, id, scope, element, size, writable);
}
OSStatus AuUnit::get(PropertyId id, Scope scope, Element element, void* data, std::uint32_t* size) {
  return entry<GetPropertyFn>(kGetPropertySelect)(iface_, id, scope, element, data, size);
}
OSStatus AuUnit::set(PropertyId id, Scope scope, Element element, const void* data, std::uint32_t size) {
  return entry<SetPropertyFn>(kSetPropertySelect)(iface_, id, scope, element, data, size);
}

// Sets the format, sample rate and largest block before initializing, and returns the first error
// at once, which leaves the unit uninitialized.
OSStatus AuUnit::prepare(double rate, std::uint32_t max_frames) {
  StreamFormat f{};
  std::uint32_t size = sizeof f;
  // Reading the current format first means only the rate changes; the channel count and sample
  // layout stay as the unit reports them.
  if (OSStatus r = get(kPropStreamFormat, kScopeOutput, 0, &f, &size); r != kNoErr) return r;
  f.sample_rate = rate;
  if (OSStatus r = write(kPropStreamFormat, f, kScopeOutput); r != kNoErr) return r;
  if (OSStatus r = write(kPropSampleRate, rate, kScopeGlobal); r != kNoErr) return r;
  if (OSStatus r = write(kPropMaximumFramesPerSlice, max_frames); r != kNoErr) return r;
  return initialize();
}

OSStatus AuUnit::render(float* left, float* right, std::uint32_t frames, const TimeStamp* time, std::uint32_t bus) {
  list_.count = 2;
  // One channel per buffer with 4 bytes per float, so 64 frames give 256 bytes. Both entries are
  // rewritten on each call, so pointers or sizes the library changed last time do not carry over.
  // As list_ belongs to the unit, two threads must not render the same unit at once.
  list_.buffers[0] = Buffer{1, frames * 4, left};
  list_.buffers[1] = Buffer{1, frames * 4, right};
  ActionFlags flags = 0;
  return call_render(entry<RenderEntryFn>(kRenderSelect), iface_, &flags, time, bus, frames,
                     reinterpret_cast<BufferList*>(&list_));
}

// Passes the caller's list on untouched, with no time stamp and on bus 0, so a test can try buffer
// layouts that render() never builds.
OSStatus AuUnit::render_list(BufferList* list, std::uint32_t frames) {
  ActionFlags flags = 0;
  return call_render(entry<RenderEntryFn>(kRenderSelect), iface_, &flags, nullptr, 0, frames, list);
}

OSStatus AuUnit::midi(std::uint32_t status, std::uint32_t d1, std::uint32_t d2, std::uint32_t offset) {
  // The entry lookup sits inside the lambda, so it is held to the same realtime rule as the call
  // itself; render() does its lookup beforehand.
  return call_realtime([&] { return entry<MidiEventFn>(kMidiEventSelect)(iface_, status, d1, d2, offset); });
}
OSStatus AuUnit::start_note(std::uint32_t group, std::uint32_t* id, float pitch, float velocity, std::uint32_t offset) {
  // The 2 counts pitch and velocity, so the trailing control entry is just filler. The struct
  // lives on this stack frame and is valid only during the call.
  NoteParams p{2, pitch, velocity, {{0, 0}}};
  return call_realtime([&] { return entry<StartNoteFn>(kStartNoteSelect)(iface_, 0, group, id, offset, &p); });
}
OSStatus AuUnit::stop_note(std::uint32_t group, std::uint32_t id, std::uint32_t offset) {
  return call_realtime([&] { return entry<StopNoteFn>(kStopNoteSelect)(iface_, group, id, offset); });
}
OSStatus AuUnit::set_param(ParameterId id, float value, std::uint32_t offset, Scope scope, Element element) {
  // The entry takes scope and element before the value, unlike this method's own parameter order,
  // so the arguments are rearranged here.
  return entry<SetParameterFn>(kSetParameterSelect)(iface_, id, scope, element, value, offset);
}
OSStatus AuUnit::get_param(ParameterId id, float* value, Scope scope, Element element) {
  return entry<GetParameterFn>(kGetParameterSelect)(iface_, id, scope, element, value);
}
OSStatus AuUnit::schedule(const std::vector<ParameterEvent>& events) {
  // The events are passed in place as a pointer and a count; an empty list gives a count of 0 and
  // a pointer that may be null.
  return entry<ScheduleParametersFn>(kScheduleParametersSelect)(iface_, events.data(),
                                                                static_cast<std::uint32_t>(events.size()));
}

}  // namespace vesk::testhost
