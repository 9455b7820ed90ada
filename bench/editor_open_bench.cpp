// Opening the editor: from the host's attached() to the first frame of the page on the screen (the
// page's own header colour), and to the page shown as connected to the instance. Measured from
// outside on a private Xvfb screen, as a person would see it; the helper program, the web view and
// the page start anew each time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "vst3_test_host.h"
#include "x11_editor_host.h"

namespace {

using namespace vesk::testhost;
using namespace vesk::platform::vst3;
using Clock = std::chrono::steady_clock;

bool has(X11EditorHost& host, std::uint32_t colour, long at_least) {
  const auto px = host.pixels({0, 0, 600, 40});
  return std::count(px.begin(), px.end(), colour) >= at_least;
}

void BM_EditorOpenToFirstPaint(benchmark::State& state) {
  std::string error;
  auto xvfb = Xvfb::start(2880, 1800, &error);
  auto module = xvfb ? LoadedModule::load(built_bundle_path(), &error) : nullptr;
  auto inst = module ? Instance::create(*module, &error) : nullptr;
  auto host = inst ? X11EditorHost::open(2100, 1300, &error) : nullptr;
  if (!host) {
    state.SkipWithError(error.c_str());
    return;
  }
  double connected_ms = 0;
  for (auto _ : state) {
    IPlugView* view = inst->controller()->vtbl->createView(inst->controller(), "editor");
    view->vtbl->setFrame(view, host->frame());
    const auto start = Clock::now();
    view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), "X11EmbedWindowID");
    if (!host->pump_until([&] { return has(*host, 0x262a31, 10000); }, std::chrono::seconds(30))) {
      state.SkipWithError("the page was never painted");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    host->pump_until([&] { return has(*host, 0x1f6f43, 50); }, std::chrono::seconds(30));
    connected_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    view->vtbl->removed(view);
    view->vtbl->setFrame(view, nullptr);
    view->vtbl->release(view);
    host->pump(std::chrono::milliseconds(300));  // the window goes before the next one opens
  }
  state.counters["connected_ms"] = connected_ms / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_EditorOpenToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
