// The material request thread.

#include "engine/voices/vesk58/material_thread.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "base/thread_name.h"
#include "engine/voices/vesk58/material_requests.h"

namespace vesk::engine::vesk58 {
namespace {

std::atomic<std::size_t> g_threads_running{0};

void material_worker(std::shared_ptr<MaterialRequestSender::Channel> ch) {
  name_this_thread("vesk58-materials");
  for (;;) {
    ch->wake.acquire();
    int full = 2;
    if (ch->state.compare_exchange_strong(full, 3, std::memory_order_acquire)) {
      SharedSound doc = std::move(ch->item);
      ch->state.store(0, std::memory_order_release);
      if (doc) ch->handler(*doc);
      continue;
    }
    if (ch->closed.load(std::memory_order_acquire) && ch->state.load(std::memory_order_acquire) == 0) break;
  }
  g_threads_running.fetch_sub(1, std::memory_order_release);
}

}  // namespace

std::size_t material_threads_running() noexcept { return g_threads_running.load(std::memory_order_acquire); }

MaterialRequestSender::MaterialRequestSender(std::function<void(const nlohmann::json&)> handler) {
  auto ch = std::make_shared<Channel>();
  ch->handler = handler ? std::move(handler) : [](const nlohmann::json& sound) { vesk58_material_request(sound); };
  // Counted before it starts, so that the count never misses a thread that runs.
  g_threads_running.fetch_add(1, std::memory_order_relaxed);
  try {
    worker_ = std::thread(material_worker, ch);
    channel_ = std::move(ch);
  } catch (const std::system_error&) {
    // No thread: the object works without material requests.
    g_threads_running.fetch_sub(1, std::memory_order_relaxed);
  }
}

MaterialRequestSender::~MaterialRequestSender() {
  if (!channel_) return;
  channel_->closed.store(true, std::memory_order_release);
  channel_->wake.release();
  // Left to end by itself: a request it is running (a long decode, a load waiting on the loader)
  // and a document still waiting finish on the thread, which holds the channel and its handler, so
  // the owner's drop never waits for them. The bundle is linked so that it is never unmapped.
  worker_.detach();
}

MaterialRequestSender::Sent MaterialRequestSender::try_send(SharedSound& sound) noexcept {
  if (!channel_ || channel_->closed.load(std::memory_order_acquire)) return Sent::Closed;
  int empty = 0;
  if (!channel_->state.compare_exchange_strong(empty, 1, std::memory_order_acquire)) return Sent::Full;
  channel_->item = std::move(sound);
  channel_->state.store(2, std::memory_order_release);
  channel_->wake.release();  // a system call (a wake), which never sleeps
  return Sent::Sent;
}

}  // namespace vesk::engine::vesk58
