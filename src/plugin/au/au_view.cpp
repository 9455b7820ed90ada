// The Audio Unit editor view's hooks and what they stand on: the registry of live instance documents
// (the unit's zinE property hands out a token of it, never an address, so a view cannot reach a
// document after its instance closed) and the registry of the views the hooks attached (the unit's
// zinV property takes only those, so no foreign address is ever used as a view).
//
// The editor itself needs the Cocoa view classes, which are not built on Linux: there the hooks keep
// their states, sizes and the unit's view, and opening the editor fails with its log line.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "host/editor/yoln_socket.h"
#include "host/log/boundary_guard.h"
#include "platform/au_host.h"
#include "plugin/au/au_instance.h"
#include "plugin/au/au_view_hooks.h"
#include "plugin/process_log.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;

/// One editor view's state, owned by the view.
struct AuViewState {
  std::shared_ptr<host::HostDocument> document;
  bool editor = false;  ///< an editor is open in the parent
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Unit unit = nullptr;
  std::uintptr_t parent = 0;  ///< the view it is attached to (0: none)
};

struct Registry {
  std::mutex mu;
  std::uint64_t next_token = 1;
  std::map<std::uint64_t, std::weak_ptr<host::HostDocument>> documents;
  std::map<std::uintptr_t, AuViewState*> views;  ///< attached views (main thread only)
};

Registry& registry() {
  static Registry* r = new Registry;  // lives for the process; hosts may call in at exit
  return *r;
}

void view_forget(AuViewState& s) noexcept {
  if (s.parent == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (const auto it = r.views.find(s.parent); it != r.views.end() && it->second == &s) r.views.erase(it);
  s.parent = 0;
}

// The web editor inside a Cocoa parent view; there is none to open it in on Linux.
bool editor_attach(AuViewState& s, void* parent) noexcept {
  (void)s;
  (void)parent;
  log_line(LogLevel::Error, kTarget, "au editor attach failed",
           " error=the editor view needs the Cocoa view classes, which this platform has not");
  return false;
}

// A size in points as whole points (truncated), held to what 32 bits count.
std::uint32_t whole_points(double v) noexcept {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

void* hook_view_for_unit(Unit unit, double width, double height) noexcept {
  try {
    log_line(LogLevel::Info, kTarget, "host asked the view factory for the editor view",
             " w=" + std::to_string(width) + " h=" + std::to_string(height));
    std::uint64_t token = 0;
    std::uint32_t size = sizeof token;
    const OSStatus status = unit_get_property(unit, kPropEngine, kScopeGlobal, 0, &token, &size);
    std::shared_ptr<host::HostDocument> document =
        status == kNoErr && size == sizeof token && token != 0 ? au_document_find(token) : nullptr;
    if (!document) {
      log_line(LogLevel::Error, kTarget, "au view: unit does not expose an Zintra engine",
               " status=" + std::to_string(status));
      return nullptr;
    }
    if (!host::editor::YolnSocket::ensure()) return nullptr;
    const PluginDescriptor& d = descriptor();
    auto state = std::make_unique<AuViewState>();
    state->document = std::move(document);
    state->unit = unit;
    if (width >= d.editor_min_width && height >= d.editor_min_height) {
      state->width = whole_points(width);
      state->height = whole_points(height);
    } else {
      state->width = d.editor_width;
      state->height = d.editor_height;
    }
    return state.release();
  } catch (...) {
    return nullptr;
  }
}

void hook_attach(void* raw, void* parent) noexcept {
  auto* s = static_cast<AuViewState*>(raw);
  if (s == nullptr || s->editor) return;
  host::run_at_boundary("AU view attach", [&] {
    s->editor = editor_attach(*s, parent);
    view_forget(*s);
    if (parent != nullptr) {
      // Out of memory here ends the hook: the unit is not told of a view it could not check.
      Registry& r = registry();
      std::lock_guard lock(r.mu);
      r.views[reinterpret_cast<std::uintptr_t>(parent)] = s;
      s->parent = reinterpret_cast<std::uintptr_t>(parent);
    }
    const std::uint64_t view = reinterpret_cast<std::uintptr_t>(parent);
    (void)unit_set_property(s->unit, kPropHostView, kScopeGlobal, 0, &view, sizeof view);
  });
}

void hook_detach(void* raw) noexcept {
  auto* s = static_cast<AuViewState*>(raw);
  if (s == nullptr) return;
  const std::uint64_t none = 0;
  (void)unit_set_property(s->unit, kPropHostView, kScopeGlobal, 0, &none, sizeof none);
  view_forget(*s);
  s->editor = false;  // the editor closes with its view
}

void hook_resize(void* raw, double width, double height) noexcept {
  auto* s = static_cast<AuViewState*>(raw);
  if (s == nullptr) return;
  // The open editor would follow the new size here; there is none to open on this platform.
  host::run_at_boundary("AU view resize", [&] {
    s->width = whole_points(width);
    s->height = whole_points(height);
  });
}

void hook_release(void* raw) noexcept {
  auto* s = static_cast<AuViewState*>(raw);
  if (s == nullptr) return;
  view_forget(*s);
  delete s;  // lets go of the document; an open editor closes with it
}

void hook_size(void* raw, double* width, double* height) noexcept {
  const auto* s = static_cast<const AuViewState*>(raw);
  if (s == nullptr) return;
  if (width != nullptr) *width = s->width;
  if (height != nullptr) *height = s->height;
}

const AuViewHooks kHooks{hook_view_for_unit, hook_attach, hook_detach, hook_resize, hook_release, hook_size};

}  // namespace

const AuViewHooks* au_view_hooks() noexcept { return &kHooks; }

std::uint64_t au_document_register(const std::shared_ptr<host::HostDocument>& document) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const std::uint64_t token = r.next_token++;
  r.documents.emplace(token, document);
  return token;
}

void au_document_forget(std::uint64_t token) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.documents.erase(token);
}

std::shared_ptr<host::HostDocument> au_document_find(std::uint64_t token) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const auto it = r.documents.find(token);
  return it != r.documents.end() ? it->second.lock() : nullptr;
}

bool au_view_accepted(std::uintptr_t view, const host::HostDocument& document) noexcept {
  if (view == 0) return true;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const auto it = r.views.find(view);
  return it != r.views.end() && it->second->document.get() == &document;
}

bool au_view_resize_known(std::uintptr_t view, std::uint32_t width, std::uint32_t height) noexcept {
  if (view == 0) return false;
  AuViewState* s = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    const auto it = r.views.find(view);
    if (it == r.views.end()) return false;
    s = it->second;
  }
  // What setting the view's frame size does: the view's resize hook.
  hook_resize(s, width, height);
  return true;
}

}  // namespace vesk::plugin::au
