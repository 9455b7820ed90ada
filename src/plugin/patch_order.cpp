#include "plugin/patch_order.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace vesk::plugin {
namespace {

std::string sort_key(const nlohmann::json& v) {
  if (!v.is_object()) return {};
  const auto it = v.find("name");
  if (it == v.end() || !it->is_string()) return {};
  return vesk::to_lower(it->get_ref<const std::string&>());
}

}  // namespace

bool patch_name_less(const nlohmann::json& a, const nlohmann::json& b) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  return sort_key(a) < sort_key(b);
}

}  // namespace vesk::plugin
