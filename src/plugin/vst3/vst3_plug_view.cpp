// The VST3 editor view: size rules (minimum size, fixed aspect ratio) and the IPlugView methods.
// The web editor opens only in an "NSView"; this build offers no platform type Linux hosts use.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

struct PlugView {
  const IPlugViewVtbl* vtbl;
  std::atomic<std::int64_t> strong{1};
  std::atomic<std::int64_t> weak{1};
  std::shared_ptr<host::HostDocument> document;
  std::mutex frame_mutex;
  IPlugFrame* frame = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;
  std::uint32_t editor_width = 0, editor_height = 0;
};

PlugView* view_of(IPlugView* self) noexcept { return reinterpret_cast<PlugView*>(self); }

tresult v_query_interface(IPlugView* self, const char* iid, void** obj) noexcept {
  if (obj == nullptr || !(iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIPlugViewIid))) return kNoInterface;
  view_of(self)->strong.fetch_add(1, std::memory_order_relaxed);
  *obj = self;
  return kResultOk;
}

std::uint32_t v_add_ref(IPlugView* self) noexcept {
  return static_cast<std::uint32_t>(view_of(self)->strong.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::uint32_t v_release(IPlugView* self) noexcept {
  PlugView* v = view_of(self);
  const std::int64_t left = v->strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    if (v->frame != nullptr) v->frame->vtbl->release(v->frame);
    delete v;
  }
  return static_cast<std::uint32_t>(left);
}

bool is_ns_view(FIDString type) noexcept { return type != nullptr && std::strcmp(type, "NSView") == 0; }

tresult v_is_platform_type_supported(IPlugView*, FIDString type) noexcept {
  return is_ns_view(type) ? kResultOk : kResultFalse;
}

tresult v_attached(IPlugView*, void*, FIDString type) noexcept {
  // The web editor window is not part of this build; even an NSView parent gets no editor.
  (void)type;
  return kResultFalse;
}

tresult v_removed(IPlugView*) noexcept { return kResultOk; }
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
  v->width = static_cast<std::uint32_t>(std::max(rect->right - rect->left, 0));
  v->height = static_cast<std::uint32_t>(std::max(rect->bottom - rect->top, 0));
  return kResultOk;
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
  if (previous != nullptr) previous->vtbl->release(previous);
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
    const double s = std::max(static_cast<double>(w) / W, static_cast<double>(h) / H);
    w = static_cast<std::int64_t>(std::round(s * W));
    h = static_cast<std::int64_t>(std::round(s * H));
  }
  rect->right = static_cast<std::int32_t>(rect->left + w);
  rect->bottom = static_cast<std::int32_t>(rect->top + h);
  return kResultOk;
}

const IPlugViewVtbl kPlugViewVtbl = {
    v_query_interface, v_add_ref,  v_release,  v_is_platform_type_supported, v_attached,    v_removed,
    v_on_wheel,        v_on_key,   v_on_key,   v_get_size,                   v_on_size,     v_on_focus,
    v_set_frame,       v_can_resize, v_check_size_constraint,
};

}  // namespace

IPlugView* vst3_create_editor_view(Vst3Instance& inst) {
  auto* v = new PlugView{};
  v->vtbl = &kPlugViewVtbl;
  v->document = inst.document;
  v->width = v->editor_width = inst.descriptor->editor_width;
  v->height = v->editor_height = inst.descriptor->editor_height;
  v->min_width = inst.descriptor->editor_min_width;
  v->min_height = inst.descriptor->editor_min_height;
  return reinterpret_cast<IPlugView*>(v);
}

}  // namespace vesk::plugin::vst3
