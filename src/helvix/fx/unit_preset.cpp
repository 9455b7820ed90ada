/*
 * Builds a unit's settings as a JSON preset document. The instance id is split into prefix and
 * number: the prefix goes into the parameter keys, while the number appears only in the display
 * name, so "verb1" and "verb2" both write keys like "verb.mix".
 */
#include "helvix/fx/unit_preset.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace vesk::helvix {

using nlohmann::json;

namespace {

// The instance id split at its trailing run of ASCII digits: ("eq", "1").
std::pair<std::string_view, std::string_view> split_instance(std::string_view id) {
  std::size_t end = id.size();
  while (end > 0 && id[end - 1] >= '0' && id[end - 1] <= '9') --end;
  // Both views point into the caller's text and must not outlive it.
  return {id.substr(0, end), id.substr(end)};
}

}  // namespace

std::string unit_display_name(std::string_view instance) {
  const auto [prefix, number] = split_instance(instance);
  // A prefix without a case below stays as it is: "comp1" gives "comp 1".
  std::string name(prefix);
  if (prefix == "verb") name = "Reverb";
  if (prefix == "util") name = "Utility";
  if (prefix == "delay") name = "Delay";
  return name + " " + std::string(number);
}

json fx_unit_state_json(std::string_view product, std::string_view instance, std::span<const PresetParam> params,
                        const BlockValues& values) {
  const auto [prefix, number] = split_instance(instance);
  json members = json::object();
  for (const PresetParam& p : params) {
    const double v = param_ref_read(p.ref, values);
    // JSON has no NaN or infinity, so such a value becomes null. A repeated key keeps the last
    // value.
    members[std::string(prefix) + "." + std::string(p.key)] = std::isfinite(v) ? json(v) : json(nullptr);
  }
  return json{{"format", "qorvel.state"}, {"schema", 1},
              {"kind", "preset"},         {"product", std::string(product)},
              {"name", unit_display_name(instance)}, {"params", std::move(members)}};
}

json typed_state_json(std::string_view product, std::string_view type_name, std::string_view instance,
                      std::span<const PresetParam> params, const BlockValues& values) {
  json doc = fx_unit_state_json(product, instance, params, values);
  // Replaces the default name, so "comp1" with type name "Compressor" gives "Compressor 1".
  doc["name"] = std::string(type_name) + " " + std::string(split_instance(instance).second);
  return doc;
}

}  // namespace vesk::helvix
