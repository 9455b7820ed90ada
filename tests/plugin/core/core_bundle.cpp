// The plug-in module the core path's tests load: the product's module with an engine state half
// registered under the product's id as the module loads, so every instance gets a core, and one more
// export that hands a test the record of the last block.
#include <memory>
#include <vector>

#include "plugin/descriptor.h"
#include "plugin/instance_document.h"
#include "test_core_half.h"

namespace {

using vesk::host::ParamTaper;

// The first choice parameter has 8 host positions of which 5 may be used; the last parameter is hidden.
std::vector<ParamTaper> product_hints() {
  const auto params = vesk::plugin::descriptor().published_parameters();
  std::vector<ParamTaper> hints(params.size());
  for (const vesk::host::ParamSpec& p : params) {
    if (p.kind == vesk::host::ParamKind::Choice) {
      hints[p.id] = ParamTaper{0, 0, static_cast<std::uint16_t>(p.steps + 1), 5, 0};
      break;
    }
  }
  if (!hints.empty()) hints.back().visibility = 1;
  return hints;
}

// Registered while the module loads; the half reads the product's tables only when first asked.
const bool kRegistered = [] {
  vesk::host::engine_register(std::string(vesk::plugin::descriptor().id),
                              std::make_shared<vesk::plugin::testing::TestCoreHalf>([] {
                                return vesk::plugin::testing::HalfSetup{vesk::plugin::document_descriptor(),
                                                                        product_hints()};
                              }));
  return true;
}();

}  // namespace

/// Any: the record of the last block the module's DSP objects ran.
extern "C" __attribute__((visibility("default"))) const vesk::plugin::testing::CoreRecord* vesk_core_test_record() {
  return kRegistered ? &vesk::plugin::testing::core_record() : nullptr;
}
