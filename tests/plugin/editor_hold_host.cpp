// editor_hold_host [BUNDLE [FOLDER]]: a host that opens the bundle's editor (the built one, or
// BUNDLE, moving to the working folder FOLDER once it is loaded) in a window of its own on
// $DISPLAY, prints "editor open" once the editor's window is embedded and "page shown" once its
// page is painted connected, and keeps running until it is killed. The editor window tests kill it
// to play a host that crashes with its editor open, and run it on a bundle loaded in other ways.
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "vst3_test_host.h"
#include "x11_editor_host.h"

int main(int argc, char** argv) {
  using namespace vesk::testhost;
  using namespace vesk::platform::vst3;
  std::string error;
  auto module = LoadedModule::load(argc > 1 ? std::string(argv[1]) : built_bundle_path(), &error);
  if (module && argc > 2 && ::chdir(argv[2]) != 0) {
    std::fprintf(stderr, "editor_hold_host: cannot move to %s\n", argv[2]);
    return 1;
  }
  auto inst = module ? Instance::create(*module, &error) : nullptr;
  auto host = inst ? X11EditorHost::open(2000, 1200, &error) : nullptr;
  if (!host) {
    std::fprintf(stderr, "editor_hold_host: %s\n", error.c_str());
    return 1;
  }
  IPlugView* view = inst->controller()->vtbl->createView(inst->controller(), "editor");
  if (view == nullptr ||
      view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), "X11EmbedWindowID") != kResultOk ||
      !host->pump_until([&] { return host->children().size() == 1; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "editor_hold_host: the editor did not open\n");
    return 1;
  }
  std::printf("editor open\n");
  std::fflush(stdout);
  if (host->pump_until([&] { return host->page_shown(); }, std::chrono::seconds(30))) {
    std::printf("page shown\n");
    std::fflush(stdout);
  }
  host->pump(std::chrono::minutes(2));
  return 0;
}
