/*
 * One worker sleeps on a condition variable for a period at a time and runs the two callbacks
 * between sleeps. start and stop take turns through slot_mu_, while stop and the worker meet in a
 * Shared block that both own.
 */
#include "plugin/pump/pump_thread.h"

#include "base/thread_name.h"

namespace vesk::plugin {

bool PumpThread::start(const std::string& name, std::function<bool()> pending, std::function<void()> post) {
  std::lock_guard lock(slot_mu_);
  if (thread_.joinable()) return true;
  try {
    auto shared = std::make_shared<Shared>();
    thread_ = std::thread([shared, name, pending = std::move(pending), post = std::move(post)] {
      name_this_thread(name);
      std::unique_lock wait_lock(shared->mu);
      while (!shared->stop) {
        shared->wake.wait_for(wait_lock, kPumpPeriod, [&] { return shared->stop; });
        if (shared->stop) break;
        // Released so that stop can set its flag during a callback; its join still waits for that
        // callback to return.
        wait_lock.unlock();
        try {
          if (pending()) post();
        } catch (...) {
          // Out of memory for a job: the next period tries again.
        }
        wait_lock.lock();
      }
    });
    shared_ = std::move(shared);
  } catch (...) {
    return false;
  }
  running_.store(true, std::memory_order_release);
  return true;
}

void PumpThread::stop() noexcept {
  std::lock_guard lock(slot_mu_);
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the worker's mutex keeps the wake from falling between its check and
    // its sleep.
    std::lock_guard wake_lock(shared_->mu);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  thread_.join();
  shared_.reset();
  running_.store(false, std::memory_order_release);
}

}  // namespace vesk::plugin
