#pragma once
// Work for the host's main thread. Host notifications must be made there, while what they report
// changes on other threads. On Linux there is no main dispatch queue: posted jobs wait here until the
// main thread drains the queue, which it does on the host's run loop timer where the host offers one,
// and at the host's next call of the instance otherwise. Each job holds what it needs; a job that
// finds its instance gone does nothing.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vesk::plugin {

class MainQueue {
 public:
  using Job = std::function<void()>;
  /// Jobs kept at most; later posts are refused until the main thread drains (a host that never
  /// calls cannot make the queue grow without end).
  static constexpr std::size_t kLimit = 256;

  /// CT (any control thread): queues a job; false when the queue is full.
  bool post(Job job);
  /// CT (any control thread): queues `job` unless the one `queued` marks still waits (a host that
  /// does not call for a while gets one such job, not hundreds); the flag clears as the job starts.
  /// False when nothing was queued.
  bool post_once(std::atomic<bool>& queued, Job job);
  /// Any: jobs waiting.
  std::size_t pending() const noexcept { return pending_.load(std::memory_order_acquire); }
  /// CT (the host's main thread only): runs every job queued before the call, oldest first (a job
  /// may post again; that one waits for the next drain; a drain inside a job does nothing). How many
  /// ran.
  std::size_t drain();
  /// CT: forgets every waiting job.
  void clear();

 private:
  mutable std::mutex mu_;
  std::deque<Job> jobs_;
  std::atomic<std::size_t> pending_{0};
  bool draining_ = false;  // main thread only
};

}  // namespace vesk::plugin
