#pragma once
// The editor link as the plug-in tests reach it: the socket's port and token of this process, and an
// editor page (edit_client.py, a real WebSocket client) that makes a gesture, loads a preset or learns
// a controller.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "command_run.h"

namespace vesk::testhost {

// The token of this process's editor socket, from the discovery file it wrote for local tools.
inline std::optional<std::string> editor_token(std::uint16_t port) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || port == 0) return std::nullopt;
  std::ifstream in(std::string(home) + "/Library/Logs/DezizoVazodi/yoln-" + std::to_string(::getpid()) + "-" +
                   std::to_string(port) + ".json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string field = "\"token\":\"";
  const auto at = text.find(field);
  if (at == std::string::npos) return std::nullopt;
  const auto end = text.find('"', at + field.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at + field.size(), end - at - field.size());
}

// The port of this process's editor socket (0 when none has started).
inline std::uint16_t editor_port(void* module) {
  using PortFn = std::uint16_t (*)();
  const auto port_of = reinterpret_cast<PortFn>(::dlsym(module, "zintra_plugin_yoln_port"));
  return port_of != nullptr ? port_of() : 0;
}

// What the page client (edit_client.py) printed for a key and value, with " (failed)" when it failed.
inline std::string run_edit_client(std::uint16_t port, const std::string& token, const std::string& key,
                                   const std::string& value) {
  const std::string cmd = test::shell_word(VESK_WS_PYTHON) + " " + test::shell_word(VESK_EDIT_CLIENT) + " " + std::to_string(port) + " " +
                          token + " " + key + " " + test::shell_word(value);
  test::CommandRun ran = test::run_command(cmd);
  if (ran.status != 0) ran.output += " (failed)";
  return ran.output;
}

}  // namespace vesk::testhost
