#pragma once
// Edit notices from the instance document to the host's component handler. The document changes
// on the editor socket's threads (a page's gesture, a preset, undo); the host must hear beginEdit,
// performEdit and endEdit on its main thread, in order. The document's hook queues each notice;
// the main thread (the thread that initialised the instance) delivers the queue whenever the host
// calls the instance there. Linux offers no main dispatch queue without the host's run loop, which
// only a plug view brings, so delivery rides on the host's own calls.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/document/document_types.h"

namespace vesk::plugin::vst3 {

struct Vst3Instance;

class EditNotices {
 public:
  /// Notices kept before value moves are dropped; at twice this many whole gestures are dropped too
  /// (a begin, and then its end), and so are ends that close no begin (a page may end a gesture it
  /// never opened), so a host that never calls cannot make the queue grow without end.
  static constexpr std::size_t kLimit = 4096;

  /// CT: the calling thread becomes the main thread (the first call wins).
  void set_main_thread() noexcept;
  /// Any: whether the calling thread is the main thread.
  bool on_main_thread() const noexcept;
  /// CT (any thread but the audio thread): queues one notice; false when it was dropped.
  bool post(const host::HostEditEvent& event);
  /// Any: notices waiting.
  std::size_t pending() const noexcept { return pending_.load(std::memory_order_acquire); }
  /// CT: takes every waiting notice, oldest first.
  std::deque<host::HostEditEvent> take();
  /// CT: forgets the waiting notices (the handler went away).
  void clear();
  /// CT: whether value moves were dropped since the last call (the host then reads every value
  /// again); the mark is taken.
  bool take_values_lost() noexcept { return values_lost_.exchange(false, std::memory_order_acq_rel); }
  /// CT: marks dropped value moves again (the host had no handler to hear of them).
  void mark_values_lost() noexcept { values_lost_.store(true, std::memory_order_release); }

 private:
  mutable std::mutex mu_;
  std::deque<host::HostEditEvent> queue_;
  std::set<std::uint32_t> dropped_begins_;  // parameters whose begin was dropped: their end goes too
  std::map<std::uint32_t, std::uint32_t> open_begins_;  // begins kept and not yet ended, by parameter
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> values_lost_{false};  // a dropped move: the host's last heard value may be old
  std::atomic<std::thread::id> main_{};
};

/// CT: on the main thread, hands the waiting notices to the stored component handler in order
/// (beginEdit, performEdit or endEdit by kind); elsewhere, without a handler (they wait for one) or
/// inside a delivery, nothing. The handler is called outside every lock of ours, so it may call the
/// instance back.
void vst3_deliver_edit_notices(Vst3Instance& inst) noexcept;

/// CT: on the main thread, takes the document's host events and tells the host with one
/// restartComponent when it has set a component handler: values changed (kind 0: many parameters
/// moved at once, as a preset or an undo does), latency changed (kinds 2 and 3); an editor resize
/// request (kind 1, the last size) goes to the latest view's frame, handler or not. Off the main
/// thread they wait.
void vst3_deliver_host_events(Vst3Instance& inst) noexcept;

}  // namespace vesk::plugin::vst3
