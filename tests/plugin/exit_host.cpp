// exit_host: a host that quits with an instance still playing. Its audio thread keeps sending
// parameter changes while the process runs its exit handlers, and the instance is never released,
// as a host that calls exit() from its quit path does. Run with freed memory overwritten
// (MALLOC_PERTURB_, no thread caches), any static of the bundle that its threads still read once
// destroyed crashes it; a clean quit exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vst3_test_host.h"

namespace {

// Registered before the bundle is loaded, so it runs after the bundle's statics are destroyed:
// the instance's threads go on for a while in a process whose statics are gone.
void linger() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

}  // namespace

int main() {
  using namespace vesk::testhost;
  std::atexit(linger);
  std::string error;
  LoadedModule* module = LoadedModule::load(built_bundle_path(), &error).release();
  Instance* inst = module != nullptr ? Instance::create(*module, &error).release() : nullptr;
  if (inst == nullptr || !inst->prepare(48000, 256)) {
    std::fprintf(stderr, "exit_host: %s\n", error.c_str());
    return 2;
  }
  std::thread([inst] {
    std::vector<float> left(256), right(256);
    for (int block = 0;; ++block) {
      std::vector<ParamPoint> points;
      for (vesk::platform::vst3::ParamID id = 0; id < 40; ++id) points.push_back({id, 0, (block % 7) / 7.0});
      inst->process(left.data(), right.data(), 256, {}, points);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
