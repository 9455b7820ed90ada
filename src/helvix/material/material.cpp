// Material records.

#include "helvix/material/material.h"

namespace vesk::helvix {

MaterialRef material_from_recording(Recording recording, std::string name) {
  auto m = std::make_shared<Material>();
  m->payload = std::make_shared<const Recording>(std::move(recording));
  m->name = std::move(name);
  return m;
}

}  // namespace vesk::helvix
