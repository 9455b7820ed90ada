/*
 * Turns a netlist and a manual model, given as values or as JSON text, into one IrInstance. The
 * steps have a fixed order: stages, index, classified components and tags come first, then the
 * builder chain fills one StatedControls, from which the tapers and the control table are made.
 * Modular controls join the finished table afterwards, and the store is then built over the
 * controls that are live by that point. Failures are returned as a Result before an instance is
 * begun.
 */
#include "engine/instance/ir_instance.h"

#include "engine/controls/build_features.h"
#include "engine/controls/drum_kit_controls.h"
#include "engine/controls/fennok_controls.h"
#include "engine/controls/generic_voice_controls.h"
#include "engine/controls/gorrin_controls.h"
#include "engine/controls/kestro_controls.h"
#include "engine/controls/keyboard_controls.h"
#include "engine/controls/lindqar_controls.h"
#include "engine/controls/modular_controls.h"
#include "engine/controls/mosvar_controls.h"
#include "engine/controls/pelloran_controls.h"
#include "engine/controls/stated_controls.h"
#include "engine/controls/ulvet_controls.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/design/module_controls.h"
#include "engine/instance/component_readings.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/inert_controls.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/ir/jack_list.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::engine {
namespace {

// The voice models' controls builders, in chain order. Each test runs on its own: a design that
// passes several gets each of those builders, the later ones replacing the earlier ones' keys.
void run_builder_chain(IrInstance& inst, StatedControls& stated) {
  std::vector<ControlSpec>& controls = stated.controls;
  if (is_generic_second_oscillator(inst)) {
    const std::string_view notch[] = {"notch"};
    two_oscillator_controls(controls, find_net(inst.ir.nets, notch) != nullptr);
    const bool bitpath = has_tag(inst, "bitpath"), chorus = has_tag(inst, "chorus");
    // A design with neither tag takes the plain path. One tag or both lead to the digital path,
    // which is told which of the two are present.
    if (!bitpath && !chorus) plain_path_controls(controls);
    else digital_path_controls(stated, bitpath, chorus);
  }
  if (has_tag(inst, "partials")) partials_controls(stated, has_tag(inst, "chorus"), has_tag(inst, "reverb"));
  if (has_tag(inst, "hestel")) hestel_controls(controls);
  if (has_tag(inst, "mosvar")) mosvar_controls(controls);
  if (is_zelto(inst)) zelto_controls(controls);
  if (has_tag(inst, "orlem")) orlem_controls(controls);
  if (is_ovrisk(inst)) ovrisk_controls(controls);
  if (is_hollin(inst)) hollin_controls(controls);
  if (is_cadrel(inst)) cadrel_controls(controls);
  if (is_tobrin(inst)) tobrin_controls(controls);
  if (is_ostrel(inst)) ostrel_controls(controls);
  if (is_tolvik(inst)) tolvik_controls(controls);
  if (is_merrant(inst)) merrant_controls(controls);
  if (is_gaskel(inst)) gaskel_controls(controls);
  if (is_vintor(inst)) vintor_controls(controls);
  if (is_welmo(inst)) welmo_controls(controls);
  if (is_pellik(inst)) pellik_controls(controls);
  // These four tests exclude each other, unlike the ones around them: a design tagged both parsek
  // and durvel gets the parsek controls alone.
  if (has_tag(inst, "parsek")) parsek_controls(controls);
  else if (has_tag(inst, "yavrik")) yavrik_controls(controls);
  else if (has_tag(inst, "tassik")) tassik_controls(stated);
  else if (has_tag(inst, "durvel")) durvel_controls(controls);
  if (has_tag(inst, "belvo")) belvo_controls(controls);
  if (has_tag(inst, "varnik")) varnik_controls(controls);
  if (has_tag(inst, "pelloran")) pelloran_controls(stated);
  if (has_tag(inst, "kestro")) kestro_controls(controls, inst.manual.blocks);
  if (has_tag(inst, "fyrnelvault")) {
    fyrnel_controls(controls, inst.manual);
    component_readings(inst);
  }
  if (has_tag(inst, "ulvet")) ulvet_controls(stated, inst.manual.unknowns.elements());
  if (has_tag(inst, "gorrin")) gorrin_controls(stated, inst.manual);
  if (has_tag(inst, "nalvi")) nalvi_controls(stated);
  if (is_morvah(inst)) morvah_controls(controls);
  if (has_tag(inst, "fennok")) fennok_controls(stated);
  if (has_tag(inst, "vesk58")) {
    // The controls and the switched-off list are both drawn from inst.features, so they describe
    // the same build.
    vesk58_controls(controls, inst.features);
    inst.switched_off = vesk58_control_pages(vesk58_gate_table(), inst.features);
  }
  if (has_tag(inst, "lindqar")) lindqar_controls(controls, inst.manual.blocks);
}

// The generic design with a sub-oscillator or noise source gets its mixer's rows after the chain.
void run_oscillator_mixer(const IrInstance& inst, StatedControls& stated) {
  if (!is_generic_sub_oscillator(inst)) return;
  oscillator_mixer_controls(stated, sub_oscillator_parts(inst));
}

// A modular design's module controls join the table last, leaving out those a live generic control
// stands for.
void run_modular_controls(IrInstance& inst) {
  // Without design modules, with another kind, or with an empty module list, the control table
  // stays exactly as the chain left it.
  if (!inst.design_modules || inst.design_modules->kind != "modular" || inst.design_modules->modules.empty()) return;
  std::vector<std::string> live;
  // The live keys are copied before the table is replaced, and before a modular control is added,
  // so the name test compares against the earlier controls and not against other modules.
  for (const ControlSpec* c : live_controls(inst)) live.emplace_back(c->key);
  std::vector<ControlSpec> controls(inst.controls.controls().begin(), inst.controls.controls().end());
  modular_controls(controls, *inst.design_modules, [&](std::string_view name) { return names_include(live, name); });
  inst.controls = ControlTable(std::move(controls));
}

}  // namespace

Result<IrInstance> instantiate_ir(Ir ir, ManualModel manual, std::optional<DesignModules> design_modules,
                                  std::uint32_t features) {
  if (ir.components.empty()) return fail(std::string(kNoComponentsText));
  IrInstance inst;
  inst.features = features;
  // This reads both documents while the parameters still hold them. After the two moves below,
  // each step has to use inst.ir and inst.manual.
  inst.stages = model_stages(ir, manual);
  inst.ir = std::move(ir);
  inst.manual = std::move(manual);
  inst.index = build_ir_index(inst.ir);
  inst.components.reserve(inst.ir.components.size());
  // Components are pushed in netlist order, so an index means the same component in
  // inst.components and in inst.ir.components. The tags store such indices and the render plan
  // looks them up again.
  for (std::size_t c = 0; c < inst.ir.components.size(); ++c)
    inst.components.push_back(classify_component(inst.ir, inst.index, inst.manual, inst.stages, c));
  StatedControls stated = manual_stated_controls(inst.manual);
  // This first store holds no controls. It gives rebuild_store a set of bounds to carry over.
  inst.store = build_engine_store({});
  inst.tags = compute_tags(inst.ir, inst.components);
  run_builder_chain(inst, stated);
  run_oscillator_mixer(inst, stated);
  // Taken only after the chain and the mixer have run, since both are handed stated and may add to
  // it.
  inst.stated_extras = std::move(stated.quantities);
  std::vector<ControlSpec> controls = std::move(stated.controls);
  inst.bindings = build_bindings(inst.ir);
  inst.plan = render_plan(inst.ir, inst.tags);
  // The tapers need the list before the next line moves it into the table. Modular controls are
  // added later still, which is why they have no taper row.
  inst.tapers = build_tapers(controls, inst.bindings, inst.ir, inst.manual);
  inst.controls = ControlTable(std::move(controls));
  // This has to be in place before run_modular_controls, which reads the modules from the
  // instance.
  inst.design_modules = std::move(design_modules);
  run_modular_controls(inst);
  rebuild_store(inst);
  // The jacks are set after rebuild_store, because that call replaces the whole store and hands on
  // only its bounds.
  if (inst.design_modules && is_kr20_design(*inst.design_modules))
    set_engine_jacks(inst.store, modular_jack_list(*inst.design_modules));
  return inst;
}

void rebuild_store(IrInstance& instance) {
  std::vector<StoreControl> live;
  for (const ControlSpec* c : live_controls(instance))
    live.push_back({std::string(c->key), {c->min, c->max, c->default_value}});
  // The old bounds are read before the assignment replaces the store they belong to.
  instance.store = build_engine_store(std::move(live), instance.store.bounds);
}

Result<IrInstance> instance_from_documents(std::string_view ir_text, std::string_view manual_text,
                                           std::optional<std::string_view> design_modules_text, std::uint32_t features) {
  // The documents are parsed one after another and the first failure ends the run, so one error is
  // reported even when several texts are bad.
  Result<Ir> ir = parse_ir(ir_text);
  if (!ir) return fail("the IR is not valid JSON: " + ir.error());
  Result<ManualModel> manual = parse_manual_model(manual_text);
  if (!manual) return fail("the manual model is not valid JSON: " + manual.error());
  Result<std::optional<DesignModules>> modules = read_optional_design_modules(design_modules_text);
  if (!modules) return fail(modules.error());
  return instantiate_ir(std::move(*ir), std::move(*manual), std::move(*modules), features);
}

Result<IrInstance> instance_from_embedded_documents(std::uint32_t features, std::string_view design_modules_text) {
  // The view becomes a filled optional, so the default "null" reaches the reader as text to parse
  // and not as an omitted document.
  return instance_from_documents(embedded_netlist_text, embedded_manual_model_text, design_modules_text, features);
}

}  // namespace vesk::engine
