#pragma once
// The samples service's events as a test collects them: a publish callback that keeps every body,
// from whichever thread a scan publishes on.

#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/samples/samples_commands.h"

namespace vesk::host::samples::testing {

struct SampleEvents {
  std::mutex mu;
  std::vector<nlohmann::json> bodies;
  SamplesPublish publish() {
    return [this](nlohmann::json body) {
      std::lock_guard lock(mu);
      bodies.push_back(std::move(body));
    };
  }
  /// Every body so far.
  std::vector<nlohmann::json> taken() {
    std::lock_guard lock(mu);
    return bodies;
  }
  /// The bodies since the last take, which go.
  std::vector<nlohmann::json> take() {
    std::lock_guard lock(mu);
    std::vector<nlohmann::json> out;
    out.swap(bodies);
    return out;
  }
};

}  // namespace vesk::host::samples::testing
