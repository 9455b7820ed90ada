/*
 * Builds the flat jack list in one pass per source, with the aliases last because they are
 * resolved against the entries already listed.
 */
#include "engine/ir/jack_list.h"

#include <algorithm>

namespace vesk::engine {

std::vector<JackEntry> modular_jack_list(const DesignModules& design) {
  std::vector<JackEntry> jacks;
  for (const DesignModule& module : design.modules)
    for (const DesignJack& jack : module.jacks) jacks.push_back({jack.key, jack.dir == "out"});
  for (const IoJack& jack : design.io) jacks.push_back({jack.key, jack.dir == "out"});
  for (const auto& [alias, target] : design.aliases) {
    // With key_id "m", alias "a" adds "m:a", so a later alias "b" targeting "m:a" resolves; "a"
    // targeting "m:b" finds nothing and is skipped.
    const auto found = std::find_if(jacks.begin(), jacks.end(),
                                    [&](const JackEntry& e) { return e.name == target; });
    if (found == jacks.end()) continue;
    const bool is_output = found->is_output;  // read before push_back may move the list
    jacks.push_back({design.key_id + ":" + alias, is_output});
  }
  return jacks;
}

}  // namespace vesk::engine
