#pragma once
// The instantiated design: the netlist with its documented stages, the classified components, the
// model tags, the control table with bindings and tapers, the render plan and the engine's store.
// Built once per engine by instantiate_ir and then only read, except for the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/components/component_kinds.h"
#include "engine/controls/build_features.h"
#include "engine/controls/control_spec.h"
#include "engine/controls/stated_quantities.h"
#include "engine/design/design_modules.h"
#include "engine/instance/control_bindings.h"
#include "engine/instance/instance_component.h"
#include "engine/instance/model_tag.h"
#include "engine/instance/render_plan.h"
#include "engine/ir/ir.h"
#include "engine/ir/ir_index.h"
#include "engine/model/manual_model.h"
#include "engine/stages/model_stage.h"
#include "engine/store/engine_store.h"

namespace vesk::engine {

/// The instantiated design.
struct IrInstance {
  Ir ir;                                          ///< with one component per documented stage
  ManualModel manual;
  std::vector<InstanceComponent> components;      ///< one per netlist component, in order
  ControlTable controls;                          ///< the control table, indexed by key
  std::vector<StatedQuantity> stated_extras;      ///< stated quantities later builders read
  std::vector<ModelTag> tags;                     ///< in tag-table order
  std::vector<ControlBinding> bindings;
  RenderPlan plan;
  std::vector<TaperRow> tapers;                   ///< one per control except the modular ones
  EngineStore store;                              ///< the engine's state store over the live controls
  std::vector<ModelStage> stages;                 ///< the documented stages of the voice model in use
  IrIndex index;
  std::vector<std::pair<std::string_view, std::string_view>> switched_off;  ///< (key, feature) off in this build
  std::optional<DesignModules> design_modules;
  std::uint32_t features = 0;                     ///< the build word
};

/// Any: "the IR has no components; there is nothing to instantiate".
inline constexpr std::string_view kNoComponentsText = "the IR has no components; there is nothing to instantiate";

/// CT: instantiates the documents (moved in); the only failure is a netlist without components.
Result<IrInstance> instantiate_ir(Ir ir, ManualModel manual, std::optional<DesignModules> design_modules,
                                  std::uint32_t features);
/// CT: rebuilds the store over the live controls (its state starts empty).
void rebuild_store(IrInstance& instance);

/// CT: reads the netlist, the manual model and the optional design-modules text and instantiates
/// them. Failures: "the IR is not valid JSON: {}", "the manual model is not valid JSON: {}", the
/// design modules reader's text, kNoComponentsText.
Result<IrInstance> instance_from_documents(std::string_view ir_text, std::string_view manual_text,
                                           std::optional<std::string_view> design_modules_text, std::uint32_t features);
/// CT: the product's design from the netlist and manual model the library carries and a
/// design-modules text ("null" for none), with the product's build features unless told others.
Result<IrInstance> instance_from_embedded_documents(std::uint32_t features = kProductBuildFeatures,
                                                    std::string_view design_modules_text = "null");

}  // namespace vesk::engine
