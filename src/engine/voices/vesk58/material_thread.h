#pragma once
// The material request thread of a DSP object ("vesk58-materials"): it takes the Sound documents
// the engine has loaded, one at a time, and runs the voice's material request for each. The channel
// holds one waiting document; the audio thread only ever tries to send. Dropping the sender closes
// the channel without waiting: the thread finishes what it runs and what waits, then ends.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace vesk::engine::vesk58 {

/// A shared, read-only Sound document.
using SharedSound = std::shared_ptr<const nlohmann::json>;

/// The sending end of a material request thread; dropping it ends the thread once what waits is
/// handled.
class MaterialRequestSender {
 public:
  /// What a send did.
  enum class Sent : std::uint8_t { Sent, Full, Closed };

  /// CT: starts the thread with a handler (the voice's material request when empty); when the
  /// thread cannot start the sender stays closed and every send answers Closed.
  explicit MaterialRequestSender(std::function<void(const nlohmann::json&)> handler = {});
  /// CT: closes the channel and lets the thread end on its own once it has handled the document
  /// it runs and one still waiting; never waits for them.
  ~MaterialRequestSender();
  MaterialRequestSender(const MaterialRequestSender&) = delete;
  MaterialRequestSender& operator=(const MaterialRequestSender&) = delete;

  /// RT: hands the document over without waiting, locking or allocating: Sent (the document is taken
  /// from `sound`), Full (a document still waits; `sound` is left as it was) or Closed (no thread).
  /// A send that is taken wakes the thread: one system call, which never sleeps (the plug-in sends
  /// only in builds with the "sound" feature).
  Sent try_send(SharedSound& sound) noexcept;
  /// Any: whether the thread runs.
  bool running() const noexcept { return channel_ != nullptr; }

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
  std::thread worker_;
};

/// Any: the material request threads of the process that have not ended yet.
std::size_t material_threads_running() noexcept;

/// The channel the sender and the thread share.
struct MaterialRequestSender::Channel {
  std::atomic<int> state{0};  // 0 empty, 1 being filled, 2 full, 3 being emptied
  SharedSound item;           // owned by whoever moved the state to 1 or 3
  std::atomic<bool> closed{false};
  std::counting_semaphore<> wake{0};
  std::function<void(const nlohmann::json&)> handler;
};

}  // namespace vesk::engine::vesk58
