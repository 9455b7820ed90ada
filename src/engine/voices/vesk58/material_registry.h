#pragma once
// The materials the voice has loaded, by content id, each with its analysis attached and the path
// it was loaded from; the process-wide registry is what voices build their material sets from.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "helvix/material/material.h"

namespace vesk::engine::vesk58 {

/// Loaded materials by content id, behind a reader-writer lock.
class MaterialRegistry {
 public:
  /// CT: registers a material under its content id (a later one with the same id replaces it).
  void add(helvix::MaterialHandle material, std::string path = {});
  /// CT: the material with this id (a new reference), or none.
  helvix::MaterialHandle get(const helvix::MaterialHash& id) const;
  /// CT: the path the material with this id was loaded from, or none.
  std::optional<std::string> path(const helvix::MaterialHash& id) const;

 private:
  struct Entry {
    helvix::MaterialHandle material;
    std::string path;
  };
  mutable std::shared_mutex lock_;
  std::map<helvix::MaterialHash, Entry> entries_;
};

/// CT: the process-wide registry, created on first use.
MaterialRegistry& material_registry();
/// CT: the registered material with this id, or none.
helvix::MaterialHandle material_registry_get(const helvix::MaterialHash& id);

}  // namespace vesk::engine::vesk58
