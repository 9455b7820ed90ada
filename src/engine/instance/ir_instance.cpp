#include "engine/instance/ir_instance.h"

#include "engine/controls/build_features.h"
#include "engine/controls/keyboard_voice_controls.h"
#include "engine/controls/stated_controls.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/instance/component_readings.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/inert_controls.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/ir/jack_list.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::engine {
namespace {

bool kr20_design(const std::optional<DesignModules>& d) {
  if (!d) return false;
  for (const DesignModule& m : d->modules)
    if (m.type.size() > 4 && m.type.starts_with("kr20-")) return true;
  return false;
}

// The voice models' controls builders, in chain order. Each test runs on its own; a design that
// passes several gets each of those builders. Builders of voice models this build does not carry
// yet are left out of the chain (their designs keep the stated controls).
void run_builder_chain(IrInstance& inst, std::vector<ControlSpec>& controls) {
  if (is_ovrisk(inst)) ovrisk_controls(controls);
  if (has_tag(inst, "varnik")) varnik_controls(controls);
  if (has_tag(inst, "fyrnelvault")) component_readings(inst);
  if (has_tag(inst, "vesk58")) {
    vesk58_controls(controls, inst.features);
    inst.switched_off = vesk58_control_pages(vesk58_gate_table(), inst.features);
  }
}

}  // namespace

Result<IrInstance> instantiate_ir(Ir ir, ManualModel manual, std::optional<DesignModules> design_modules,
                                  std::uint32_t features) {
  if (ir.components.empty()) return fail(std::string(kNoComponentsText));
  IrInstance inst;
  inst.features = features;
  inst.stages = model_stages(ir, manual);
  inst.ir = std::move(ir);
  inst.manual = std::move(manual);
  inst.index = build_ir_index(inst.ir);
  inst.components.reserve(inst.ir.components.size());
  for (std::size_t c = 0; c < inst.ir.components.size(); ++c)
    inst.components.push_back(classify_component(inst.ir, inst.index, inst.manual, inst.stages, c));
  StatedControls stated = manual_stated_controls(inst.manual);
  std::vector<ControlSpec> controls = std::move(stated.controls);
  inst.stated_extras = std::move(stated.quantities);
  inst.store = build_engine_store({});
  inst.tags = compute_tags(inst.ir, inst.components);
  run_builder_chain(inst, controls);
  inst.bindings = build_bindings(inst.ir);
  inst.plan = render_plan(inst.ir, inst.tags);
  inst.tapers = build_tapers(controls, inst.bindings, inst.ir, inst.manual);
  inst.controls = ControlTable(std::move(controls));
  inst.design_modules = std::move(design_modules);
  rebuild_store(inst);
  if (kr20_design(inst.design_modules)) set_engine_jacks(inst.store, modular_jack_list(*inst.design_modules));
  return inst;
}

void rebuild_store(IrInstance& instance) {
  std::vector<StoreControl> live;
  for (const ControlSpec* c : live_controls(instance))
    live.push_back({std::string(c->key), {c->min, c->max, c->default_value}});
  instance.store = build_engine_store(std::move(live), instance.store.bounds);
}

Result<IrInstance> instance_from_documents(std::string_view ir_text, std::string_view manual_text,
                                           std::optional<std::string_view> design_modules_text, std::uint32_t features) {
  Result<Ir> ir = parse_ir(ir_text);
  if (!ir) return fail("the IR is not valid JSON: " + ir.error());
  Result<ManualModel> manual = parse_manual_model(manual_text);
  if (!manual) return fail("the manual model is not valid JSON: " + manual.error());
  Result<std::optional<DesignModules>> modules = read_optional_design_modules(design_modules_text);
  if (!modules) return fail(modules.error());
  return instantiate_ir(std::move(*ir), std::move(*manual), std::move(*modules), features);
}

Result<IrInstance> instance_from_embedded_documents() {
  return instance_from_documents(embedded_netlist_text, embedded_manual_model_text, "null", kProductBuildFeatures);
}

}  // namespace vesk::engine
