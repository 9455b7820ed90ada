#pragma once
// The tests' on/off switches from the environment (VESK_REWRITE_REFERENCES, VESK_EDITOR_LOAD, ...):
// one reading of them everywhere, so "0" and "" mean off for every switch.

#include <cstdlib>
#include <string_view>

namespace vesk::test {

/// True when the variable is set to anything but "" or "0".
inline bool env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && std::string_view(v) != "0";
}

}  // namespace vesk::test
