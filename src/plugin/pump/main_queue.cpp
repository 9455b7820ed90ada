/*
 * Jobs are appended under a mutex, and the drain swaps the whole batch out and runs it with the
 * lock released. An atomic copy of the queue's length lets pending() answer without the lock.
 */
#include "plugin/pump/main_queue.h"

namespace vesk::plugin {

bool MainQueue::post(Job job) {
  std::lock_guard lock(mu_);
  if (jobs_.size() >= kLimit) return false;
  jobs_.push_back(std::move(job));
  pending_.store(jobs_.size(), std::memory_order_release);
  return true;
}

bool MainQueue::post_once(std::atomic<bool>& queued, Job job) {
  if (queued.exchange(true)) return false;
  bool posted = false;
  try {
    // The job refers to the flag rather than copying it, so the flag must outlive the queued job.
    posted = post([&queued, job = std::move(job)] {
      queued.store(false);
      job();
    });
  } catch (...) {
    queued.store(false);
    throw;
  }
  if (!posted) queued.store(false);
  return posted;
}

std::size_t MainQueue::drain() {
  if (draining_ || pending() == 0) return 0;
  std::deque<Job> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(jobs_);
    pending_.store(0, std::memory_order_release);
  }
  draining_ = true;
  std::size_t ran = 0;
  for (Job& job : batch) {
    try {
      job();
    } catch (...) {
      // A job that fails (out of memory) is lost; the next tick reports the same state again.
    }
    ++ran;
  }
  draining_ = false;
  return ran;
}

void MainQueue::clear() {
  // Declared before the lock, so the dropped jobs are destroyed after the mutex is released.
  std::deque<Job> gone;
  std::lock_guard lock(mu_);
  gone.swap(jobs_);
  pending_.store(0, std::memory_order_release);
}

}  // namespace vesk::plugin
