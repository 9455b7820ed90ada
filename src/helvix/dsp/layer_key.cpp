/*
 * Builds the key in one string, reserving two extra characters for the prefix.
 */
#include "helvix/dsp/layer_key.h"

namespace vesk::helvix {

std::string layer_prefixed_key(bool layer_b, std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out += layer_b ? "b." : "a.";
  out += key;
  return out;
}

}  // namespace vesk::helvix
