#pragma once
// An instance's pump: a thread of its own that wakes every 33 ms, asks cheaply whether there is
// anything to tell the host and, when there is, hands the telling to the host's main thread. Shared
// by the format adapters; each gives its own check and its own post.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::plugin {

/// The pump's period.
inline constexpr std::chrono::milliseconds kPumpPeriod{33};

class PumpThread {
 public:
  PumpThread() = default;
  ~PumpThread() { stop(); }
  PumpThread(const PumpThread&) = delete;
  PumpThread& operator=(const PumpThread&) = delete;

  /// CT: starts the thread `name` (at most one; a second call while it runs does nothing). Every
  /// period it calls `pending` and, when that says so, `post`. False when the thread could not start
  /// (the instance then has no pump).
  bool start(const std::string& name, std::function<bool()> pending, std::function<void()> post);
  /// CT: sets the stop flag, wakes the thread and joins it; nothing when none runs.
  void stop() noexcept;
  /// Any: whether a thread runs.
  bool running() const noexcept { return running_.load(std::memory_order_acquire); }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable wake;
    bool stop = false;
  };
  std::mutex slot_mu_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace vesk::plugin
