#pragma once
// A plug-in description of the product's size for the document benchmarks: 124 parameters (every
// tenth a choice) and the product's jacks.

#include <memory>
#include <string>

#include "host/document/document_types.h"

namespace vesk::bench {

inline std::shared_ptr<const host::PluginDescriptor> product_sized_descriptor(std::string id) {
  auto d = std::make_shared<host::PluginDescriptor>();
  d->id = std::move(id);
  d->name = "Vesk58";
  d->outputs = {"vesk58:out"};
  d->inputs = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
  for (std::uint32_t i = 0; i < 124; ++i) {
    host::ParamSpec p;
    p.id = i;
    p.key = "param_" + std::to_string(i);
    p.min = -100.0;
    p.max = 100.0;
    p.default_value = 0.0;
    p.kind = i % 10 == 0 ? host::ParamKind::Choice : host::ParamKind::Continuous;
    d->params.push_back(std::move(p));
  }
  return d;
}

}  // namespace vesk::bench
