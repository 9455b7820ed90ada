/*
 * Plays the host's side of a VST3 session: it opens a module, has its factory make one component,
 * and answers the plug-in's calls with objects built as plain structs. Each struct begins with a
 * vtbl pointer, so its address serves as the interface pointer and the static functions cast it
 * back. Events and points go from the scratch vectors into fixed arrays in Impl and on into
 * process; what the plug-in puts out stays in Impl until the next block. Calls run load, create,
 * prepare, process. An Instance must be destroyed before its LoadedModule, since its teardown
 * calls into the library.
 */
#include "vst3_test_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

#include "platform/realtime.h"
#include "platform/vst3_text.h"

#ifndef VESK_BUILT_BUNDLE
// A relative path, so without a build setting the bundle is looked up from the current working
// directory.
#define VESK_BUILT_BUNDLE "build/Vesk58.vst3"
#endif
#ifndef VESK_CORE_TEST_BUNDLE
#define VESK_CORE_TEST_BUNDLE ""
#endif

namespace vesk::testhost {

using namespace vesk::platform::vst3;

namespace {

// The one call into the module's audio path. In the realtime sanitizer build every lock, allocation or
// blocking call the module makes while it runs is reported, whichever compiler built the module.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wfunction-effects"
#endif
// Being noexcept, it ends the program if an exception leaves the plug-in, rather than letting it
// unwind into the host.
tresult call_process(IAudioProcessor* processor, ProcessData* data) noexcept VESK_NONBLOCKING {
  return processor->vtbl->process(processor, data);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// A host object that answers FUnknown and its own interface, with a count that never frees (the
// objects live inside the host).
template <class Self>
tresult host_query(Self* self, const char* iid, void** obj, const Iid& own) noexcept {
  if (obj == nullptr) return kNoInterface;
  // Both ids can give the same pointer because each table here starts with the three FUnknown
  // entries.
  if (iid_equal(iid, kFUnknownIid) || iid_equal(iid, own)) {
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
// Fills both the addRef and the release slot. The plug-in's references therefore keep nothing
// alive: Impl owns most of these objects, and a stream lives just as long as the get_state or
// set_state call that made it.
template <class Self>
std::uint32_t host_ref(Self*) noexcept {
  return 1;
}

// The host's run loop: it keeps the timers a plug-in registers; the test runs them on its thread.
struct RunLoop {
  // Must stay the first member here and in the structs below, since the plug-in finds the table by
  // reading a pointer at the object's address.
  const IRunLoopVtbl* vtbl;
  // Borrowed pointers: the host takes no reference, so a plug-in has to unregister a handler
  // before destroying it.
  std::vector<ITimerHandler*> timers;
};
RunLoop* loop_of(IRunLoop* l) { return reinterpret_cast<RunLoop*>(l); }
tresult rl_query(IRunLoop* self, const char* iid, void** obj) noexcept { return host_query(self, iid, obj, kIRunLoopIid); }
tresult rl_register_handler(IRunLoop*, IEventHandler*, int) noexcept { return kResultFalse; }
tresult rl_unregister_handler(IRunLoop*, IEventHandler*) noexcept { return kResultFalse; }
// The interval is dropped: a timer fires once for each run_timers call, whatever period was asked
// for. The try is needed because push_back can throw and this function is noexcept.
tresult rl_register_timer(IRunLoop* self, ITimerHandler* handler, std::uint64_t) noexcept {
  try {
    loop_of(self)->timers.push_back(handler);
  } catch (...) {
    return kResultFalse;
  }
  return kResultOk;
}
tresult rl_unregister_timer(IRunLoop* self, ITimerHandler* handler) noexcept {
  // Removes every equal entry, so a handler registered twice is gone after one call, and an
  // unknown one still gets kResultOk.
  std::erase(loop_of(self)->timers, handler);
  return kResultOk;
}
const IRunLoopVtbl kRunLoopVtbl = {rl_query,          host_ref<IRunLoop>, host_ref<IRunLoop>, rl_register_handler,
                                   rl_unregister_handler, rl_register_timer, rl_unregister_timer};

struct HostApplication {
  const IHostApplicationVtbl* vtbl;
  RunLoop* run_loop = nullptr;  // offered through the context when set
};
tresult app_query(IHostApplication* self, const char* iid, void** obj) noexcept {
  auto* app = reinterpret_cast<HostApplication*>(self);
  // The run loop is a separate object, so this answer is a different pointer from the context's
  // own. Without a run loop the request falls through to host_query, which refuses it.
  if (app->run_loop != nullptr && obj != nullptr && iid_equal(iid, kIRunLoopIid)) {
    *obj = app->run_loop;
    return kResultOk;
  }
  return host_query(self, iid, obj, kIHostApplicationIid);
}
tresult app_get_name(IHostApplication*, char16* name) noexcept {
  copy_utf16("Vesk58 test host", name, 128);
  return kResultOk;
}
// The host makes no objects for the plug-in. The out pointer is nulled as well, so a caller that
// skips the result finds no stale address.
tresult app_create_instance(IHostApplication*, char*, char*, void** obj) noexcept {
  if (obj != nullptr) *obj = nullptr;
  return kResultFalse;
}
const IHostApplicationVtbl kAppVtbl = {app_query, host_ref<IHostApplication>, host_ref<IHostApplication>,
                                       app_get_name, app_create_instance};

struct MemoryStream {
  const IBStreamVtbl* vtbl;
  std::string bytes;
  std::size_t pos = 0;
  std::int32_t lie = 0;  // not 0: every read answers success with this count and copies nothing
};
MemoryStream* stream_of(IBStream* s) { return reinterpret_cast<MemoryStream*>(s); }
tresult s_query(IBStream* self, const char* iid, void** obj) noexcept { return host_query(self, iid, obj, kIBStreamIid); }
tresult s_read(IBStream* self, void* buffer, std::int32_t n, std::int32_t* got) noexcept {
  MemoryStream* s = stream_of(self);
  // Comes before the bounds work, so the position never moves and a reader that loops until it
  // gets a zero count never sees one.
  if (s->lie != 0) {
    if (got != nullptr) *got = s->lie;
    return kResultOk;
  }
  // Cannot wrap below zero: s_seek clamps the position to the size, a read advances by at most
  // what is left, and the bytes never shrink.
  const std::size_t left = s->bytes.size() - s->pos;
  // A short read is still a success, and the count is the sole sign of the end. With 10 bytes,
  // position 8 and n = 4, the reader gets 2, then 0 on the next call.
  const std::size_t take = std::min<std::size_t>(left, n < 0 ? 0 : static_cast<std::size_t>(n));
  std::memcpy(buffer, s->bytes.data() + s->pos, take);
  s->pos += take;
  if (got != nullptr) *got = static_cast<std::int32_t>(take);
  return kResultOk;
}
tresult s_write(IBStream* self, void* buffer, std::int32_t n, std::int32_t* written) noexcept {
  MemoryStream* s = stream_of(self);
  try {
    s->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n < 0 ? 0 : n));
  } catch (...) {
    // A failed append leaves the bytes as they were, and the exception becomes a result code
    // because nothing may leave a noexcept function.
    return kResultFalse;
  }
  if (written != nullptr) *written = n;
  return kResultOk;
}
tresult s_seek(IBStream* self, std::int64_t pos, std::int32_t mode, std::int64_t* result) noexcept {
  MemoryStream* s = stream_of(self);
  // Mode 0 counts from the start, 1 from the current position and any other value from the end.
  // With 10 bytes, mode 2 and pos -3 lands on 7.
  std::int64_t base = mode == 0 ? 0 : mode == 1 ? static_cast<std::int64_t>(s->pos) : static_cast<std::int64_t>(s->bytes.size());
  // Targets outside the data are pulled to the nearest end and still succeed, so the caller must
  // read the result to learn where it landed.
  const std::int64_t next = std::clamp<std::int64_t>(base + pos, 0, static_cast<std::int64_t>(s->bytes.size()));
  s->pos = static_cast<std::size_t>(next);
  if (result != nullptr) *result = next;
  return kResultOk;
}
tresult s_tell(IBStream* self, std::int64_t* pos) noexcept {
  if (pos != nullptr) *pos = static_cast<std::int64_t>(stream_of(self)->pos);
  return kResultOk;
}
const IBStreamVtbl kStreamVtbl = {s_query, host_ref<IBStream>, host_ref<IBStream>, s_read, s_write, s_seek, s_tell};

// A fixed array, so adding an event during a block never allocates. Only the first `count` entries
// are valid; later ones may be left from earlier blocks.
struct EventList {
  const IEventListVtbl* vtbl;
  std::array<Event, 1024> events{};
  std::int32_t count = 0;
};
EventList* events_of(IEventList* e) { return reinterpret_cast<EventList*>(e); }
tresult ev_query(IEventList* self, const char* iid, void** obj) noexcept { return host_query(self, iid, obj, kIEventListIid); }
std::int32_t ev_count(IEventList* self) noexcept { return events_of(self)->count; }
tresult ev_get(IEventList* self, std::int32_t index, Event* e) noexcept {
  EventList* l = events_of(self);
  if (index < 0 || index >= l->count || e == nullptr) return kInvalidArgument;
  *e = l->events[static_cast<std::size_t>(index)];
  return kResultOk;
}
// Used from both sides: the host fills the input list with it and the plug-in the output list. The
// 1025th event of a block is refused.
tresult ev_add(IEventList* self, Event* e) noexcept {
  EventList* l = events_of(self);
  if (e == nullptr || l->count >= static_cast<std::int32_t>(l->events.size())) return kResultFalse;
  l->events[static_cast<std::size_t>(l->count++)] = *e;
  return kResultOk;
}
const IEventListVtbl kEventListVtbl = {ev_query, host_ref<IEventList>, host_ref<IEventList>, ev_count, ev_get, ev_add};

struct ParamQueue {
  const IParamValueQueueVtbl* vtbl;
  ParamID id = 0;
  std::array<std::pair<std::int32_t, double>, 64> points{};
  std::int32_t count = 0;
};
ParamQueue* queue_of(IParamValueQueue* q) { return reinterpret_cast<ParamQueue*>(q); }
tresult q_query(IParamValueQueue* self, const char* iid, void** obj) noexcept {
  return host_query(self, iid, obj, kFUnknownIid);
}
ParamID q_id(IParamValueQueue* self) noexcept { return queue_of(self)->id; }
std::int32_t q_count(IParamValueQueue* self) noexcept { return queue_of(self)->count; }
tresult q_get(IParamValueQueue* self, std::int32_t i, std::int32_t* offset, ParamValue* value) noexcept {
  ParamQueue* q = queue_of(self);
  if (i < 0 || i >= q->count) return kInvalidArgument;
  if (offset != nullptr) *offset = q->points[static_cast<std::size_t>(i)].first;
  if (value != nullptr) *value = q->points[static_cast<std::size_t>(i)].second;
  return kResultOk;
}
// Points keep the order of the calls, with no sorting and no merging of equal offsets. The index
// handed back is the slot just filled; the 65th point is refused.
tresult q_add(IParamValueQueue* self, std::int32_t offset, ParamValue value, std::int32_t* index) noexcept {
  ParamQueue* q = queue_of(self);
  if (q->count >= static_cast<std::int32_t>(q->points.size())) return kResultFalse;
  q->points[static_cast<std::size_t>(q->count)] = {offset, value};
  if (index != nullptr) *index = q->count;
  ++q->count;
  return kResultOk;
}
const IParamValueQueueVtbl kQueueVtbl = {q_query, host_ref<IParamValueQueue>, host_ref<IParamValueQueue>,
                                         q_id,    q_count,                    q_get,
                                         q_add};

// Holds one queue per parameter id, up to 256 ids in a block, all in place so that the audio path
// needs no memory.
struct ParamChanges {
  const IParameterChangesVtbl* vtbl;
  std::array<ParamQueue, 256> queues{};
  std::int32_t count = 0;
};
ParamChanges* changes_of(IParameterChanges* c) { return reinterpret_cast<ParamChanges*>(c); }
tresult pc_query(IParameterChanges* self, const char* iid, void** obj) noexcept {
  return host_query(self, iid, obj, kIParameterChangesIid);
}
std::int32_t pc_count(IParameterChanges* self) noexcept { return changes_of(self)->count; }
IParamValueQueue* pc_get(IParameterChanges* self, std::int32_t i) noexcept {
  ParamChanges* c = changes_of(self);
  if (i < 0 || i >= c->count) return nullptr;
  return reinterpret_cast<IParamValueQueue*>(&c->queues[static_cast<std::size_t>(i)]);
}
// Finds the id's queue or starts one, so each id appears once. Points for ids 7, 9, 7 give indices
// 0, 1, 0 and two queues, the first holding two points.
IParamValueQueue* pc_add(IParameterChanges* self, const ParamID* id, std::int32_t* index) noexcept {
  ParamChanges* c = changes_of(self);
  for (std::int32_t i = 0; i < c->count; ++i) {
    if (c->queues[static_cast<std::size_t>(i)].id == *id) {
      if (index != nullptr) *index = i;
      return reinterpret_cast<IParamValueQueue*>(&c->queues[static_cast<std::size_t>(i)]);
    }
  }
  if (c->count >= static_cast<std::int32_t>(c->queues.size())) return nullptr;
  ParamQueue& q = c->queues[static_cast<std::size_t>(c->count)];
  // Slots start zeroed and are reused from block to block, so the table must be set before the
  // queue is handed out, and the count cleared or an earlier block's points would show up again.
  q.vtbl = &kQueueVtbl;
  q.id = *id;
  q.count = 0;
  if (index != nullptr) *index = c->count;
  ++c->count;
  return reinterpret_cast<IParamValueQueue*>(&q);
}
const IParameterChangesVtbl kChangesVtbl = {pc_query, host_ref<IParameterChanges>, host_ref<IParameterChanges>,
                                            pc_count, pc_get, pc_add};

struct ComponentHandler {
  const IComponentHandlerVtbl* vtbl;
  // Atomic so that handler_calls can read it without the lock; the log needs `mu` because
  // notifications may come on several threads.
  std::atomic<std::uint64_t> calls{0};
  mutable std::mutex mu;
  std::vector<EditCall> log;
  void note(EditCall::Kind kind, ParamID id, double value) {
    // Counted before the entry is logged, so another thread may briefly see a count one or more
    // ahead of the log.
    calls.fetch_add(1);
    std::lock_guard lock(mu);
    log.push_back(EditCall{kind, id, value, std::this_thread::get_id()});
  }
};
ComponentHandler* handler_of(IComponentHandler* h) { return reinterpret_cast<ComponentHandler*>(h); }
tresult h_query(IComponentHandler* self, const char* iid, void** obj) noexcept {
  return host_query(self, iid, obj, kIComponentHandlerIid);
}
tresult h_begin(IComponentHandler* self, ParamID id) noexcept {
  handler_of(self)->note(EditCall::Begin, id, 0);
  return kResultOk;
}
tresult h_perform(IComponentHandler* self, ParamID id, ParamValue value) noexcept {
  handler_of(self)->note(EditCall::Perform, id, value);
  return kResultOk;
}
tresult h_end(IComponentHandler* self, ParamID id) noexcept {
  handler_of(self)->note(EditCall::End, id, 0);
  return kResultOk;
}
tresult h_restart(IComponentHandler* self, std::int32_t flags) noexcept {
  handler_of(self)->note(EditCall::Restart, static_cast<ParamID>(flags), 0);
  return kResultOk;
}
const IComponentHandlerVtbl kHandlerVtbl = {h_query, host_ref<IComponentHandler>, host_ref<IComponentHandler>,
                                            h_begin, h_perform,  h_end, h_restart};

// A pointer returned here carries a reference taken by queryInterface, which the Instance
// destructor gives back with release.
template <class T>
T* query(FUnknown* from, const Iid& iid) {
  void* obj = nullptr;
  if (from->vtbl->queryInterface(from, reinterpret_cast<const char*>(iid.bytes), &obj) != kResultOk) return nullptr;
  return static_cast<T*>(obj);
}

}  // namespace

std::string built_bundle_path() { return VESK_BUILT_BUNDLE; }

std::string built_core_bundle_path() { return VESK_CORE_TEST_BUNDLE; }

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string& bundle, std::string* error) {
  // Worked example: "out/Foo.vst3/" loses its slash, the stem becomes "Foo.vst3" and then "Foo",
  // and the library is out/Foo.vst3/Contents/x86_64-linux/Foo.so. The folder name must therefore
  // match the library's.
  std::string name = bundle;
  while (!name.empty() && name.back() == '/') name.pop_back();
  const std::size_t slash = name.find_last_of('/');
  std::string stem = name.substr(slash == std::string::npos ? 0 : slash + 1);
  if (stem.size() > 5 && stem.substr(stem.size() - 5) == ".vst3") stem.resize(stem.size() - 5);
  const std::string path = name + "/Contents/x86_64-linux/" + stem + ".so";
  // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at its first call
  // in the middle of a block. RTLD_LOCAL keeps the module's symbols from resolving references in
  // libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = ::dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
  // The order matters: ModuleEntry runs only once both symbols are found, so closing the library
  // on a missing symbol needs no ModuleExit.
  if (entry == nullptr || ::dlsym(handle, "GetPluginFactory") == nullptr || !entry(handle)) {
    if (error != nullptr) *error = "the module lacks its entry points or refused ModuleEntry";
    ::dlclose(handle);
    return nullptr;
  }
  auto module = std::unique_ptr<LoadedModule>(new LoadedModule);
  module->handle_ = handle;
  return module;
}

LoadedModule::~LoadedModule() {
  if (handle_ == nullptr) return;
  // Has to run while the library is still mapped, hence before dlclose. A module without
  // ModuleExit is simply closed.
  if (auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle_, "ModuleExit"))) exit();
  ::dlclose(handle_);
}

IPluginFactory* LoadedModule::factory() const {
  auto get = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle_, "GetPluginFactory"));
  return get != nullptr ? get() : nullptr;
}

bool LoadedModule::exports(const char* name) const { return ::dlsym(handle_, name) != nullptr; }

// Lives on the heap so that its objects keep their addresses while the plug-in holds pointers to
// them. The Instance destructor's body runs before this is freed, so the plug-in can still reach
// them during terminate.
struct Instance::Impl {
  RunLoop run_loop{&kRunLoopVtbl, {}};
  HostApplication app{&kAppVtbl, nullptr};
  ComponentHandler handler{&kHandlerVtbl, {}, {}, {}};
  EventList in_events{&kEventListVtbl, {}, 0};
  EventList out_events{&kEventListVtbl, {}, 0};
  ParamChanges in_changes{&kChangesVtbl, {}, 0};
  ParamChanges out_changes{&kChangesVtbl, {}, 0};
  AudioBusBuffers out_bus{};
  std::array<float*, 2> channels{};
  double rate = 44100;
  // Set at the end of a successful prepare and cleared by deactivate; the destructor reads it to
  // know whether processing must be stopped first.
  bool active = false;
};

std::unique_ptr<Instance> Instance::create(const LoadedModule& module, std::string* error, bool run_loop) {
  auto fail = [&](const char* why) -> std::unique_ptr<Instance> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  IPluginFactory* factory = module.factory();
  if (factory == nullptr) return fail("no factory");
  PClassInfo info{};
  if (factory->vtbl->getClassInfo(factory, 0, &info) != kResultOk) {
    factory->vtbl->release(factory);
    return fail("no class 0");
  }
  void* raw = nullptr;
  const tresult r = factory->vtbl->createInstance(factory, reinterpret_cast<const char*>(info.cid),
                                                   reinterpret_cast<const char*>(kIComponentIid.bytes), &raw);
  // The factory is needed no longer, whatever createInstance answered, so releasing it before the
  // check covers both outcomes.
  factory->vtbl->release(factory);
  if (r != kResultOk || raw == nullptr) return fail("createInstance failed");
  // Uses new because the constructor is private and std::make_unique could not reach it.
  auto inst = std::unique_ptr<Instance>(new Instance);
  inst->impl_ = std::make_unique<Impl>();
  // Must be set before initialize, when the plug-in receives the context and may ask it for the
  // run loop.
  if (run_loop) inst->impl_->app.run_loop = &inst->impl_->run_loop;
  inst->component_ = static_cast<IComponent*>(raw);
  auto* unknown = reinterpret_cast<FUnknown*>(inst->component_);
  // Processor and controller are both asked of the component itself, so this host drives plug-ins
  // that answer all three interfaces from one object.
  inst->processor_ = query<IAudioProcessor>(unknown, kIAudioProcessorIid);
  inst->controller_ = query<IEditController>(unknown, kIEditControllerIid);
  if (inst->processor_ == nullptr || inst->controller_ == nullptr) return fail("no processor or controller");
  auto* context = reinterpret_cast<FUnknown*>(&inst->impl_->app);
  // Each interface gets its own initialize even when one object stands behind both, and the
  // destructor matches them with two terminates.
  inst->component_->vtbl->initialize(inst->component_, context);
  inst->controller_->vtbl->initialize(inst->controller_, context);
  inst->controller_->vtbl->setComponentHandler(inst->controller_,
                                               reinterpret_cast<IComponentHandler*>(&inst->impl_->handler));
  // Room for as many events as an input list can take, so a caller filling block_events up to that
  // number causes no allocation.
  inst->events_scratch_.reserve(1024);
  inst->points_scratch_.reserve(1024);
  return inst;
}

Instance::~Instance() {
  if (component_ == nullptr) return;
  if (impl_ && impl_->active) deactivate();
  // The handler lives in Impl, which is about to go, so the controller is made to let go of it
  // before anything is torn down.
  controller_->vtbl->setComponentHandler(controller_, nullptr);
  controller_->vtbl->terminate(controller_);
  component_->vtbl->terminate(component_);
  controller_->vtbl->release(controller_);
  processor_->vtbl->release(processor_);
  // Gives back the reference from createInstance, after the two that queryInterface added.
  component_->vtbl->release(component_);
}

// Follows the order VST3 asks for: arrangement and setup while inactive, then buses, then
// setActive, and setProcessing last. It stops at the first refusal of a checked step without
// undoing the earlier ones.
bool Instance::prepare(double rate, std::int32_t max_block) {
  SpeakerArrangement stereo = kArrStereo;
  if (processor_->vtbl->setBusArrangements(processor_, nullptr, 0, &stereo, 1) != kResultOk) return false;
  // max_block is a promise to the plug-in, which may size its buffers by it, so later blocks must
  // not be longer.
  ProcessSetup setup{0, kSample32, max_block, rate};
  if (processor_->vtbl->setupProcessing(processor_, &setup) != kResultOk) return false;
  // The audio output and the event input are switched on explicitly, since a VST3 bus may start
  // inactive and notes could then go unheard.
  component_->vtbl->activateBus(component_, kMediaAudio, kDirOutput, 0, 1);
  component_->vtbl->activateBus(component_, kMediaEvent, kDirInput, 0, 1);
  if (component_->vtbl->setActive(component_, 1) != kResultOk) return false;
  processor_->vtbl->setProcessing(processor_, 1);
  impl_->rate = rate;
  impl_->active = true;
  return true;
}

// Undoes prepare in reverse: processing stops before the component goes inactive.
void Instance::deactivate() {
  processor_->vtbl->setProcessing(processor_, 0);
  component_->vtbl->setActive(component_, 0);
  impl_->active = false;
}

tresult Instance::process(float* left, float* right, std::int32_t frames, const std::vector<NoteEvent>& events,
                          const std::vector<ParamPoint>& points, const ProcessContext* context) {
  // Replaces whatever the caller had put in block_events, and allocates if the list outgrows the
  // reserved space; a realtime caller fills the scratch lists itself and uses process_prepared.
  events_scratch_.assign(events.begin(), events.end());
  points_scratch_.assign(points.begin(), points.end());
  return process_prepared(left, right, frames, context);
}

// Reads the scratch lists but does not clear them. A caller has to empty or refill them between
// blocks, or the same notes and points are sent again.
tresult Instance::process_prepared(float* left, float* right, std::int32_t frames, const ProcessContext* context) {
  Impl& s = *impl_;
  s.in_events.count = 0;
  for (const NoteEvent& n : events_scratch_) {
    Event e{};
    e.sampleOffset = n.offset;
    e.type = n.type;
    // The type tells the plug-in which payload to read, so exactly that one is filled; any type
    // not named in this chain is sent with the controller payload.
    if (n.type == kNoteOnEvent) {
      e.noteOn = NoteOnEvent{n.channel, n.pitch, n.tuning, n.velocity, 0, n.note_id};
    } else if (n.type == kNoteOffEvent) {
      e.noteOff = NoteOffEvent{n.channel, n.pitch, n.velocity, n.note_id, 0.0f};
    } else if (n.type == kPolyPressureEvent) {
      e.polyPressure = PolyPressureEvent{n.channel, n.pitch, n.velocity, n.note_id};
    } else if (n.type == kNoteExpressionValueEvent) {
      e.noteExpressionValue = NoteExpressionValueEvent{n.expression, n.note_id, n.expression_value};
    } else {
      e.midiCCOut = LegacyMidiCcOutEvent{n.controller, 0, n.value, 0};
    }
    // The result is not looked at, so events beyond the list's 1024 are dropped and the block
    // still runs.
    ev_add(reinterpret_cast<IEventList*>(&s.in_events), &e);
  }
  s.in_changes.count = 0;
  for (const ParamPoint& p : points_scratch_) {
    std::int32_t index = 0;
    IParamValueQueue* q = pc_add(reinterpret_cast<IParameterChanges*>(&s.in_changes), &p.id, &index);
    // A point is dropped when its id finds no free queue or its queue is full. `index` is only a
    // place for the two calls to write to.
    if (q != nullptr) q_add(q, p.offset, p.normalized, &index);
  }
  // Emptied before the call, so that output_events afterwards shows this block alone.
  s.out_events.count = 0;
  s.out_changes.count = 0;
  s.channels = {left, right};
  s.out_bus.numChannels = 2;
  s.out_bus.silenceFlags = 0;
  s.out_bus.channelBuffers32 = s.channels.data();
  ProcessData data{};
  data.processMode = 0;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = 0;
  // A null `left` sends a block without an output bus, which still delivers events and parameter
  // changes; `right` is then ignored.
  data.numOutputs = left != nullptr ? 1 : 0;
  data.outputs = left != nullptr ? &s.out_bus : nullptr;
  data.inputParameterChanges = reinterpret_cast<IParameterChanges*>(&s.in_changes);
  data.outputParameterChanges = reinterpret_cast<IParameterChanges*>(&s.out_changes);
  data.inputEvents = reinterpret_cast<IEventList*>(&s.in_events);
  data.outputEvents = reinterpret_cast<IEventList*>(&s.out_events);
  // The ABI field is a non-const pointer, hence the cast; a null context is passed on as null.
  data.processContext = const_cast<ProcessContext*>(context);
  return call_process(processor_, &data);
}

std::vector<Event> Instance::output_events() const {
  const EventList& l = impl_->out_events;
  // A copy, so the caller may keep it while further blocks refill the list.
  return {l.events.begin(), l.events.begin() + l.count};
}

std::size_t Instance::run_timers() {
  // Works on a copy because onTimer may register or unregister timers, which would invalidate the
  // iterators of the live vector. The count returned is that of the copy.
  const std::vector<ITimerHandler*> timers = impl_->run_loop.timers;
  for (ITimerHandler* t : timers) t->vtbl->onTimer(t);
  return timers.size();
}

std::size_t Instance::timer_count() const { return impl_->run_loop.timers.size(); }

// An empty string and nothing mean different things: the first is a getState that succeeded
// without writing, the second one that failed.
std::optional<std::string> Instance::get_state() const {
  MemoryStream stream{&kStreamVtbl, {}, 0};
  if (component_->vtbl->getState(component_, reinterpret_cast<IBStream*>(&stream)) != kResultOk) return std::nullopt;
  return stream.bytes;
}

tresult Instance::set_state(const std::string& bytes, std::int32_t lying_count) const {
  MemoryStream stream{&kStreamVtbl, bytes, 0, lying_count};
  const tresult r = component_->vtbl->setState(component_, reinterpret_cast<IBStream*>(&stream));
  // setState has moved the position, so without this rewind the controller would start reading
  // where the component stopped. Only the component's result is returned.
  stream.pos = 0;
  controller_->vtbl->setComponentState(controller_, reinterpret_cast<IBStream*>(&stream));
  return r;
}

// A refusal gives an empty string, which looks the same as a value whose text is empty.
std::string Instance::value_text(ParamID id, double normalized) const {
  char16 text[128] = {};
  if (controller_->vtbl->getParamStringByValue(controller_, id, normalized, text) != kResultOk) return {};
  return utf16_to_string(text, 128);
}

std::optional<double> Instance::text_value(ParamID id, const std::string& text) const {
  char16 units[128] = {};
  copy_utf16(text, units, 128);
  // Lies outside the normalised range 0 to 1, so a plug-in that reports success without writing a
  // value shows up as -1.
  double out = -1;
  if (controller_->vtbl->getParamValueByString(controller_, id, units, &out) != kResultOk) return std::nullopt;
  return out;
}

std::uint64_t Instance::handler_calls() const { return impl_->handler.calls.load(); }

// The handler keeps its count and log while detached, so attaching it again carries on from the
// earlier calls.
void Instance::set_handler(bool attached) {
  controller_->vtbl->setComponentHandler(
      controller_, attached ? reinterpret_cast<IComponentHandler*>(&impl_->handler) : nullptr);
}

std::vector<EditCall> Instance::edit_calls() const {
  // The returned copy is built before the lock is released, so a notification arriving on another
  // thread cannot change the log halfway through.
  std::lock_guard lock(impl_->handler.mu);
  return impl_->handler.log;
}

}  // namespace vesk::testhost
