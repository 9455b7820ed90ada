/*
 * Looks a tag up by exact name, passing over absent entries, so an absent duplicate cannot hide a
 * present one.
 */
#include "engine/instance/model_tag.h"

namespace vesk::engine {

bool has_tag(std::span<const ModelTag> tags, std::string_view name) noexcept {
  for (const ModelTag& tag : tags)
    if (tag.present && tag.name == name) return true;
  return false;
}

}  // namespace vesk::engine
