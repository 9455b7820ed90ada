// The registry of loaded materials.

#include "engine/voices/vesk58/material_registry.h"

#include <mutex>

namespace vesk::engine::vesk58 {

// Keeps loaded materials in one map by content id: adding takes the lock exclusively, lookups
// share it, and both lookups hand back copies that stay valid after an entry is replaced.
void MaterialRegistry::add(helvix::MaterialHandle material, std::string path) {
  if (!material) return;
  std::unique_lock guard(lock_);
  // Copied out first because the handle is moved on the next line, where the right side is
  // evaluated before the index.
  const helvix::MaterialHash id = material->hash;
  entries_[id] = Entry{std::move(material), std::move(path)};
}

helvix::MaterialHandle MaterialRegistry::get(const helvix::MaterialHash& id) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.material;
}

std::optional<std::string> MaterialRegistry::path(const helvix::MaterialHash& id) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.path;
}

MaterialRegistry& material_registry() {
  static MaterialRegistry* registry = new MaterialRegistry;  // lives as long as the process
  return *registry;
}

helvix::MaterialHandle material_registry_get(const helvix::MaterialHash& id) { return material_registry().get(id); }

}  // namespace vesk::engine::vesk58
