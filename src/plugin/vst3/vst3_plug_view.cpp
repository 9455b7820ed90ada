// The VST3 editor view: size rules (minimum size, fixed aspect ratio) and the IPlugView methods.
// The view opens the editor window in the parent the host gives: an X11 window on Linux
// ("X11EmbedWindowID"), an NSView on macOS. While it is attached it asks the host's run loop, where
// the frame offers one, for a timer that hands the page's parameter gestures to the host promptly
// on the host's main thread; without a run loop they wait for the host's next call.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/float_mode.h"
#include "host/log/boundary_guard.h"
#include "host/window/editor_window.h"
#include "host/window/helper_view.h"
#include "plugin/process_log.h"
#include "plugin/vst3/vst3_component.h"
#include "plugin/vst3/vst3_timer_handler.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

#if defined(__APPLE__)
constexpr const char* kParentType = kPlatformTypeNSView;
#else
constexpr const char* kParentType = kPlatformTypeX11EmbedWindowID;
#endif
constexpr std::uint64_t kNoticeTimerMs = 16;

struct PlugView;

struct PlugView {
  const IPlugViewVtbl* vtbl;
  std::atomic<std::int64_t> strong{1};
  std::atomic<std::int64_t> weak{1};
  Vst3Component* component = nullptr;  // one reference held: the instance outlives its views
  std::shared_ptr<host::HostDocument> document;
  std::optional<host::Editor> editor;  // main thread only
  bool in_editor_call = false;         // a host re-entering an editor operation is refused
  std::mutex frame_mutex;
  IPlugFrame* frame = nullptr;
  IRunLoop* run_loop = nullptr;  // main thread only; held while the timer is registered
  ITimerHandler* timer = nullptr;  // main thread only; the registered handler, one reference held
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;
  std::uint32_t editor_width = 0, editor_height = 0;
};

PlugView* view_of(IPlugView* self) noexcept { return reinterpret_cast<PlugView*>(self); }
std::uint32_t v_add_ref(IPlugView* self) noexcept;
std::uint32_t v_release(IPlugView* self) noexcept;

// A host may close and release the view from inside a call we make into it (an edit notice, a
// resize): the view holds itself until the work that called out is done.
class ViewHold {
 public:
  explicit ViewHold(PlugView* v) noexcept : self_(reinterpret_cast<IPlugView*>(v)) { v_add_ref(self_); }
  ~ViewHold() { v_release(self_); }
  ViewHold(const ViewHold&) = delete;
  ViewHold& operator=(const ViewHold&) = delete;

 private:
  IPlugView* self_;
};

// Runs an editor operation as a host boundary: an exception or a re-entrant call is logged and
// answered with kInternalError instead of reaching the host.
template <class F>
tresult guarded(PlugView* v, const char* label, F&& body) noexcept {
  if (v->in_editor_call) {
    host::log_boundary_panic(label, "already borrowed");
    return kInternalError;
  }
  const ControlFloatMode float_mode;
  const ViewHold hold(v);
  v->in_editor_call = true;
  try {
    const tresult r = body();
    v->in_editor_call = false;
    return r;
  } catch (...) {
    v->in_editor_call = false;
    host::log_boundary_panic(label, host::current_panic_text());
  }
  return kInternalError;
}

// ---- the run loop's timer ----------------------------------------------------------------------

void t_on_timer(void* owner) noexcept {
  auto* v = static_cast<PlugView*>(owner);
  const ViewHold hold(v);
  vst3_deliver_edit_notices(v->component->instance);
  vst3_pump_drain(v->component->instance);
}

void timer_start(PlugView* v) noexcept {
  if (v->run_loop != nullptr) return;
  IPlugFrame* frame = nullptr;
  {
    std::lock_guard lock(v->frame_mutex);
    frame = v->frame;
  }
  if (frame == nullptr) return;
  void* raw = nullptr;
  if (frame->vtbl->queryInterface(frame, reinterpret_cast<const char*>(kIRunLoopIid.bytes), &raw) != kResultOk ||
      raw == nullptr)
    return;  // a host without a run loop: notices wait for its next call
  auto* loop = static_cast<IRunLoop*>(raw);
  ITimerHandler* timer = timer_handler_create(t_on_timer, v);
  if (timer == nullptr || loop->vtbl->registerTimer(loop, timer, kNoticeTimerMs) != kResultOk) {
    timer_handler_detach(timer);
    loop->vtbl->release(loop);
    return;
  }
  v->run_loop = loop;
  v->timer = timer;
}

void timer_stop(PlugView* v) noexcept {
  IRunLoop* loop = std::exchange(v->run_loop, nullptr);  // a host calling back in finds no timer
  if (loop == nullptr) return;
  ITimerHandler* timer = std::exchange(v->timer, nullptr);
  loop->vtbl->unregisterTimer(loop, timer);
  loop->vtbl->release(loop);
  timer_handler_detach(timer);  // a run loop still holding it keeps a handler that does nothing
}

// The instance's pump sends editor resize requests to the latest view created; when that view goes,
// they go nowhere (an earlier view that is still alive does not become the target again).
void vst3_pump_view_clear(PlugView* v) noexcept {
  PumpShared& pump = *v->component->instance.pump;
  std::lock_guard lock(pump.view_mutex);
  if (pump.view == reinterpret_cast<IPlugView*>(v)) pump.view = nullptr;
}

// ---- IPlugView -------------------------------------------------------------------------------

tresult v_query_interface(IPlugView* self, const char* iid, void** obj) noexcept {
  // An unknown id leaves the host's out pointer as it was, as every interface of the component does.
  if (obj == nullptr || !(iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIPlugViewIid))) return kNoInterface;
  count_reference(view_of(self)->strong);
  *obj = self;
  return kResultOk;
}

std::uint32_t v_add_ref(IPlugView* self) noexcept {
  return static_cast<std::uint32_t>(count_reference(view_of(self)->strong));
}

std::uint32_t v_release(IPlugView* self) noexcept {
  PlugView* v = view_of(self);
  const std::int64_t left = drop_reference(v->strong);
  if (left == 0) {
    // The teardown calls out to the host (run loop, editor, frame): hold the view so a reference
    // the host takes and drops meanwhile cannot start a second teardown.
    v->strong.store(1, std::memory_order_relaxed);
    timer_stop(v);
    vst3_pump_view_clear(v);
    v->document.reset();
    try {
      v->editor.reset();  // an editor still open closes with its view
    } catch (...) {
    }
    IPlugFrame* frame = nullptr;
    {
      std::lock_guard lock(v->frame_mutex);
      frame = std::exchange(v->frame, nullptr);
    }
    if (frame != nullptr) frame->vtbl->release(frame);
    Vst3Component* component = v->component;
    delete v;
    vst3_release(component);
  }
  return static_cast<std::uint32_t>(left);
}

bool is_parent_type(FIDString type) noexcept { return type != nullptr && std::strcmp(type, kParentType) == 0; }

tresult v_is_platform_type_supported(IPlugView*, FIDString type) noexcept {
  return is_parent_type(type) ? kResultOk : kResultFalse;
}

tresult v_attached(IPlugView* self, void* parent, FIDString type) noexcept {
  if (!is_parent_type(type)) return kResultFalse;
  PlugView* v = view_of(self);
  return guarded(v, "IPlugView::attached", [&]() -> tresult {
    auto opened = host::editor_open(reinterpret_cast<std::uintptr_t>(parent), v->document, v->width, v->height,
                                    v->min_width, v->min_height, host::helper_view_builder());
    if (!opened) {
      log_line(LogLevel::Error, "zintra_plugin_host::vst3", "vst3 editor attach failed", " error=" + opened.error());
      return kResultFalse;
    }
    v->editor.reset();  // an editor already open here closes first
    v->editor.emplace(std::move(*opened));
    timer_start(v);
    return kResultOk;
  });
}

tresult v_removed(IPlugView* self) noexcept {
  PlugView* v = view_of(self);
  return guarded(v, "IPlugView::removed", [&]() -> tresult {
    timer_stop(v);
    v->editor.reset();  // the view stays the pump's target: it may be attached again
    vst3_deliver_edit_notices(v->component->instance);  // the gestures the close ended
    return kResultOk;
  });
}

tresult v_on_wheel(IPlugView*, float) noexcept { return kResultFalse; }
tresult v_on_key(IPlugView*, char16, std::int16_t, std::int16_t) noexcept { return kResultFalse; }

tresult v_get_size(IPlugView* self, ViewRect* rect) noexcept {
  if (rect == nullptr) return kInvalidArgument;
  const PlugView* v = view_of(self);
  *rect = ViewRect{0, 0, static_cast<std::int32_t>(v->width), static_cast<std::int32_t>(v->height)};
  return kResultOk;
}

tresult v_on_size(IPlugView* self, ViewRect* rect) noexcept {
  if (rect == nullptr) return kInvalidArgument;
  PlugView* v = view_of(self);
  // A rectangle's extent can pass the int32 range a size is read back in (right - left of two
  // extremes); a wider one would read back negative.
  v->width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{rect->right} - rect->left, 0, INT32_MAX));
  v->height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0, INT32_MAX));
  return guarded(v, "IPlugView::onSize", [&]() -> tresult {
    if (v->editor) host::editor_resize(v->editor->state(), v->width, v->height);
    return kResultOk;
  });
}

tresult v_on_focus(IPlugView*, TBool) noexcept { return kResultOk; }

tresult v_set_frame(IPlugView* self, IPlugFrame* frame) noexcept {
  PlugView* v = view_of(self);
  if (frame != nullptr) frame->vtbl->addRef(frame);
  IPlugFrame* previous = nullptr;
  {
    std::lock_guard lock(v->frame_mutex);
    previous = v->frame;
    v->frame = frame;
  }
  if (previous != frame) timer_stop(v);  // the run loop came with the old frame
  if (previous != nullptr) previous->vtbl->release(previous);
  if (v->editor && !v->in_editor_call) timer_start(v);
  return kResultOk;
}

tresult v_can_resize(IPlugView*) noexcept { return kResultOk; }

tresult v_check_size_constraint(IPlugView* self, ViewRect* rect) noexcept {
  if (rect == nullptr) return kInvalidArgument;
  const PlugView* v = view_of(self);
  const double W = v->editor_width, H = v->editor_height;
  std::int64_t w = std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 0);
  std::int64_t h = std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 0);
  w = std::max<std::int64_t>(w, v->min_width);
  h = std::max<std::int64_t>(h, v->min_height);
  if (W != 0 && H != 0 && std::fabs(v->min_width * H - v->min_height * W) <= std::max(W, H)) {
    // Held where both sides still fit a size, so the rule's proportions survive the clamp below.
    const double s = std::min(std::max(static_cast<double>(w) / W, static_cast<double>(h) / H), INT32_MAX / std::max(W, H));
    w = static_cast<std::int64_t>(std::round(s * W));
    h = static_cast<std::int64_t>(std::round(s * H));
  }
  rect->right = static_cast<std::int32_t>(std::clamp<std::int64_t>(rect->left + w, INT32_MIN, INT32_MAX));
  rect->bottom = static_cast<std::int32_t>(std::clamp<std::int64_t>(rect->top + h, INT32_MIN, INT32_MAX));
  return kResultOk;
}

const IPlugViewVtbl kPlugViewVtbl = {
    v_query_interface, v_add_ref,  v_release,  v_is_platform_type_supported, v_attached,    v_removed,
    v_on_wheel,        v_on_key,   v_on_key,   v_get_size,                   v_on_size,     v_on_focus,
    v_set_frame,       v_can_resize, v_check_size_constraint,
};

}  // namespace

bool vst3_view_resize(IPlugView* view, std::uint32_t width, std::uint32_t height) noexcept {
  PlugView* v = view_of(view);
  IPlugFrame* frame = nullptr;
  {
    std::lock_guard lock(v->frame_mutex);
    frame = v->frame;
    if (frame != nullptr) frame->vtbl->addRef(frame);
  }
  if (frame == nullptr) return false;
  ViewRect rect{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX)),
                static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX))};
  const tresult r = frame->vtbl->resizeView(frame, view, &rect);
  frame->vtbl->release(frame);
  return r == kResultOk;
}

IPlugView* vst3_create_editor_view(Vst3Component* component) {
  const Vst3Instance& inst = component->instance;
  auto* v = new PlugView{};
  v->vtbl = &kPlugViewVtbl;
  vst3_add_ref(component);
  v->component = component;
  v->document = inst.document;
  v->width = v->editor_width = inst.descriptor->editor_width;
  v->height = v->editor_height = inst.descriptor->editor_height;
  v->min_width = inst.descriptor->editor_min_width;
  v->min_height = inst.descriptor->editor_min_height;
  IPlugView* view = reinterpret_cast<IPlugView*>(v);
  vst3_pump_view(component->instance, view);  // a later view replaces an earlier one for resize requests
  return view;
}

}  // namespace vesk::plugin::vst3
