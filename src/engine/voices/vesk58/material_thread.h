#pragma once
// The material request thread of a DSP object: a detached thread ("vesk58-materials") that takes
// the Sound documents the engine has loaded, one at a time, and runs the voice's material request
// for each. The channel holds one waiting document; the audio thread only ever tries to send.

#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>

#include <nlohmann/json_fwd.hpp>

namespace vesk::engine::vesk58 {

/// A shared, read-only Sound document.
using SharedSound = std::shared_ptr<const nlohmann::json>;

/// The sending end of a material request thread; dropping it ends the thread once it is idle.
class MaterialRequestSender {
 public:
  /// What a send did.
  enum class Sent : std::uint8_t { Sent, Full, Closed };

  /// CT: starts the thread with a handler (the voice's material request when empty); when the
  /// thread cannot start the sender stays closed and every send answers Closed.
  explicit MaterialRequestSender(std::function<void(const nlohmann::json&)> handler = {});
  ~MaterialRequestSender();
  MaterialRequestSender(const MaterialRequestSender&) = delete;
  MaterialRequestSender& operator=(const MaterialRequestSender&) = delete;

  /// RT: hands the document over without waiting or allocating: Sent (the document is taken from
  /// `sound`), Full (a document still waits; `sound` is left as it was) or Closed (no thread).
  Sent try_send(SharedSound& sound) noexcept;
  /// Any: whether the thread runs.
  bool running() const noexcept { return channel_ != nullptr; }

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

/// The channel the sender and the thread share.
struct MaterialRequestSender::Channel {
  std::atomic<int> state{0};  // 0 empty, 1 being filled, 2 full, 3 being emptied
  SharedSound item;           // owned by whoever moved the state to 1 or 3
  std::atomic<bool> closed{false};
  std::counting_semaphore<> wake{0};
  std::function<void(const nlohmann::json&)> handler;
};

}  // namespace vesk::engine::vesk58
