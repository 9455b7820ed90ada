#include "plugin/vst3/vst3_edit_notices.h"

#include <cmath>
#include <set>

#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {

using namespace vesk::platform::vst3;

void EditNotices::set_main_thread() noexcept {
  std::thread::id none{};
  main_.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_acq_rel);
}

bool EditNotices::on_main_thread() const noexcept {
  return main_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool EditNotices::post(const host::HostEditEvent& event) {
  std::lock_guard lock(mu_);
  if (event.kind == host::HostEditEvent::End && dropped_begins_.erase(event.id) > 0) return false;
  if (queue_.size() >= kLimit && event.kind == host::HostEditEvent::Perform) {
    // The host would keep the last value it heard, an older one than the document's: it is told to
    // read every value again once the kept notices are delivered.
    values_lost_.store(true, std::memory_order_release);
    return false;
  }
  if (queue_.size() >= 2 * kLimit && event.kind == host::HostEditEvent::Begin) {
    dropped_begins_.insert(event.id);
    return false;
  }
  const auto open = open_begins_.find(event.id);
  const bool closes = event.kind == host::HostEditEvent::End && open != open_begins_.end();
  if (queue_.size() >= 2 * kLimit && event.kind == host::HostEditEvent::End && !closes) return false;
  queue_.push_back(event);
  if (event.kind == host::HostEditEvent::Begin) open_begins_[event.id] += 1;
  if (closes && --open->second == 0) open_begins_.erase(open);
  pending_.store(queue_.size(), std::memory_order_release);
  return true;
}

std::deque<host::HostEditEvent> EditNotices::take() {
  std::deque<host::HostEditEvent> out;
  std::lock_guard lock(mu_);
  out.swap(queue_);
  pending_.store(0, std::memory_order_release);
  return out;
}

void EditNotices::clear() {
  (void)take();
  std::lock_guard lock(mu_);
  open_begins_.clear();  // the forgotten begins open nothing at the next handler
  values_lost_.store(false, std::memory_order_release);
}

namespace {

// A normalised difference no value text shows: the document and a notice of one value agree within it.
constexpr double kSupersededBy = 1e-7;

// The handler the host holds this moment, with a reference for one call, or none.
IComponentHandler* current_handler(Vst3Instance& inst) noexcept {
  std::lock_guard lock(inst.handler_mutex);
  IComponentHandler* handler = inst.handler;
  if (handler != nullptr) handler->vtbl->addRef(handler);
  return handler;
}

}  // namespace

void vst3_deliver_edit_notices(Vst3Instance& inst) noexcept {
  EditNotices& notices = *inst.edit_notices;
  if (notices.pending() == 0 || !notices.on_main_thread() || inst.delivering_edits) return;
  {
    std::lock_guard lock(inst.handler_mutex);
    if (inst.handler == nullptr) return;  // the notices wait (bounded) for the host's handler
  }
  inst.delivering_edits = true;
  try {
    // Notices posted while these are delivered wait for the next call, so the order holds. Each
    // notice goes to the handler the host holds when it is made: the host may take its handler away,
    // give another or terminate from inside one of these calls, and what follows then goes to the
    // new handler, or nowhere.
    const std::deque<host::HostEditEvent> batch = notices.take();
    for (const host::HostEditEvent& e : batch) {
      IComponentHandler* handler = current_handler(inst);
      if (handler == nullptr) break;
      switch (e.kind) {
        case host::HostEditEvent::Begin: handler->vtbl->beginEdit(handler, e.id); break;
        case host::HostEditEvent::Perform: handler->vtbl->performEdit(handler, e.id, e.value); break;
        case host::HostEditEvent::End: handler->vtbl->endEdit(handler, e.id); break;
        default: break;
      }
      handler->vtbl->release(handler);
    }
    // A value the host set after a page's move was queued (its own automation in a block between
    // the two) leaves the host holding the page's older value while the plug-in plays the newer one:
    // the host then reads every value again, as for a dropped move.
    std::set<std::uint32_t> seen;  // parameters whose last move in the batch was looked at
    for (auto e = batch.rbegin(); e != batch.rend(); ++e) {
      if (e->kind != host::HostEditEvent::Perform || !seen.insert(e->id).second) continue;
      if (std::fabs(vst3_param_normalized(inst, e->id) - e->value) > kSupersededBy) {
        notices.mark_values_lost();
        break;
      }
    }
  } catch (...) {
    // Out of memory while taking the queue: the notices stay for the next call.
  }
  inst.delivering_edits = false;
}

void vst3_deliver_host_events(Vst3Instance& inst) noexcept {
  if (!inst.edit_notices->on_main_thread() || inst.delivering_edits) return;
  std::int32_t flags = 0;
  bool resize = false;
  // Value moves dropped from the edit notices: the values the host heard last may be older than
  // the document's, so it reads them all again (after the notices kept, which came first).
  const bool values_lost = inst.edit_notices->take_values_lost();
  if (values_lost) flags |= kRestartParamValuesChanged;
  std::uint32_t width = 0, height = 0;
  try {
    for (const host::HostEvent& e : inst.document->host_events_take()) {
      if (e.kind == 0) flags |= kRestartParamValuesChanged;
      if (e.kind == 2 || e.kind == 3) flags |= kRestartLatencyChanged;
      if (e.kind == 1) resize = true, width = e.a, height = e.b;
    }
  } catch (...) {
    // Out of memory while taking them: they are lost; the host still reads values when it asks.
  }
  if (flags == 0 && !resize) return;
  // Restart notices need the host's handler; a resize request goes to the view's frame without one.
  IComponentHandler* handler = flags != 0 ? current_handler(inst) : nullptr;
  inst.delivering_edits = true;  // the host may call back into the instance from these calls
  if (handler != nullptr) {
    handler->vtbl->restartComponent(handler, flags);
    handler->vtbl->release(handler);
  } else if (values_lost) {
    inst.edit_notices->mark_values_lost();  // told when the host gives a handler
  }
  if (resize) {
    IPlugView* view = nullptr;
    {
      std::lock_guard lock(inst.pump->view_mutex);
      view = inst.pump->view;
      if (view != nullptr) view->vtbl->addRef(view);
    }
    if (view != nullptr) {
      (void)vst3_view_resize(view, width, height);
      view->vtbl->release(view);
    }
  }
  inst.delivering_edits = false;
}

}  // namespace vesk::plugin::vst3
