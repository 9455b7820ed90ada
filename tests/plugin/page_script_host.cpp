// page_script_host: the real editor socket for the page script tests. It loads the built bundle
// with the test host, creates one instance (which starts the bundle's socket), prints
// {"port": ...} and then answers each line {"instance", "port", "host"} read from standard input
// with {"script": ...}: the editor's start script for those values, as the editor window builds it
// (the token is the one ZINTRA_PLUGIN_YOLN_TOKEN gave the socket). It ends at end-of-file.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/window/editor_scripts.h"
#include "vst3_test_host.h"

int main() {
  using vesk::testhost::Instance;
  using vesk::testhost::LoadedModule;
  const char* token = std::getenv("ZINTRA_PLUGIN_YOLN_TOKEN");
  if (token == nullptr) {
    std::cerr << "page_script_host: ZINTRA_PLUGIN_YOLN_TOKEN must name the token\n";
    return 2;
  }
  std::string error;
  auto module = LoadedModule::load(vesk::testhost::built_bundle_path(), &error);
  if (!module) {
    std::cerr << "page_script_host: " << error << "\n";
    return 1;
  }
  auto inst = Instance::create(*module, &error);
  if (!inst) {
    std::cerr << "page_script_host: " << error << "\n";
    return 1;
  }
  const auto port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(module->handle(), "zintra_plugin_yoln_port"))();
  std::cout << nlohmann::json{{"port", port}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto ask = nlohmann::json::parse(line, nullptr, false);
    if (!ask.is_object()) continue;
    vesk::host::BootstrapValues v;
    v.instance = ask.value("instance", std::string());
    v.port = ask.value("port", port);
    v.token = token;
    v.format = "vst3";
    v.host = ask.value("host", std::string("Vesk58 test host"));
    v.name = "Vesk58";
    v.product = "tonmarra-vesk58";
    v.kind = "instrument";
    std::cout << nlohmann::json{{"script", vesk::host::editor_init_script(v)}}.dump() << std::endl;
  }
  return 0;
}
