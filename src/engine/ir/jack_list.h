#pragma once
// The jacks of a modular design flattened into one ordered list: module jacks in module order, the
// design's outside jacks, then the aliases that name a listed jack ("keyId:alias").

#include <string>
#include <vector>

#include "engine/design/design_modules.h"

namespace vesk::engine {

/// One jack of a modular design.
struct JackEntry {
  std::string name;        ///< The jack's key, or "{keyId}:{alias}" for an alias.
  bool is_output = false;  ///< True when the jack's dir is exactly "out".

  friend bool operator==(const JackEntry&, const JackEntry&) = default;
};

/// CT: the design's jacks in order; aliases are taken in the map's (byte) order and each may match
/// an entry made by an earlier alias. Never fails.
std::vector<JackEntry> modular_jack_list(const DesignModules& design);

}  // namespace vesk::engine
