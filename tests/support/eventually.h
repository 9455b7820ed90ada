#pragma once
// Waiting in tests for what another thread brings about: a bound for a fault that would hang the
// test, never a measure of speed.

#include <chrono>
#include <thread>

namespace vesk::test {

/// Whether `done()` became true within `limit`, looking every millisecond.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vesk::test
