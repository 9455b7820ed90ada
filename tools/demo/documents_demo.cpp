// Reads the design documents the library carries, builds the product's control list the way an
// engine build does, and shows what it holds: a quick look at the engine's foundations from the
// command line.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/controls/stated_controls.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/controls/build_features.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/ir/ir.h"
#include "engine/ir/ir_index.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/model/manual_model.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_text.h"

using namespace vesk;

// Parses both documents before anything goes to standard output, so a broken one leaves just its
// message on the error stream and exit code 1.
int main() {
  const auto ir = engine::parse_ir(engine::embedded_netlist_text);
  if (!ir) {
    std::fprintf(stderr, "the IR is not valid JSON: %s\n", ir.error().c_str());
    return 1;
  }
  const auto model = engine::parse_manual_model(engine::embedded_manual_model_text);
  if (!model) {
    std::fprintf(stderr, "the manual model is not valid JSON: %s\n", model.error().c_str());
    return 1;
  }
  const engine::IrIndex index = engine::build_ir_index(*ir);
  std::size_t ports = 0, joined = 0;
  for (const auto& component : index.port_nets)
    for (std::size_t net : component) {
      ++ports;
      // The comparison adds 1 for a port with a net and 0 for one holding kNoNet, so ports counts
      // them all and joined only the connected ones.
      joined += net != engine::IrIndex::kNoNet;
    }
  std::printf("netlist   %s, design %s: %zu components, %zu nets, %zu of %zu ports on a net\n",
              ir->format.c_str(), ir->design.c_str(), ir->components.size(), ir->nets.size(), joined, ports);
  std::printf("manual    %zu blocks, %zu stated values, %zu behaviours, %zu unknowns\n", model->blocks.size(),
              model->values.size(), model->behaviours.size(), model->unknowns->size());

  engine::StatedControls stated = engine::manual_stated_controls(*model);
  // This size has to be taken before the next call, which adds the product's controls to the same
  // list and would inflate the generic figure.
  const std::size_t generic = stated.controls.size();
  engine::vesk58_controls(stated.controls, engine::kProductBuildFeatures);
  // The move hands over the control list alone; stated.quantities is a separate member and is
  // still read for the line printed below.
  const engine::ControlTable controls(std::move(stated.controls));
  std::printf("controls  %zu generic from %zu stated quantities, %zu in all; %zu switched off by this build\n",
              generic, stated.quantities.size(), controls.size(),
              engine::vesk58_control_pages(engine::vesk58_gate_table(), engine::kProductBuildFeatures).size());

  // Three of the six keys below get a stored number, picked far out so the printed value can be
  // held against the range in the same row. The other three, such as a_osc1_wave, have no entry
  // here.
  const engine::ControlValueMap set = {{"a_f_cutoff", 99999.0}, {"a_osc1_coarse", -7.0}, {"tempo", 1e9}};
  for (const char* key : {"a_osc1_wave", "a_osc1_coarse", "a_f_cutoff", "a_s1_lvl", "tempo", "voices_active"}) {
    const engine::ControlSpec* c = controls.find(key);
    // A key with no control still gets a row, with a dash for its label and 0..0 for its range.
    std::printf("  %-14s %-24s %-9s %g..%g  value %g\n", key, c ? c->label.c_str() : "-", c ? c->unit.c_str() : "",
                c ? c->min : 0.0, c ? c->max : 0.0, engine::control_value(controls, key, set));
  }

  const auto& helvix_table = helvix::helvix_param_table();
  std::printf("helvix    %zu parameters\n", helvix_table.rows().size());
  for (const char* key : {"a.f1.cut", "a.lay.vol", "lfo.1.rate", "fxa.slot1", "a.s1.engine"}) {
    const helvix::HelvixParamRow* row = helvix_table.find(key);
    // Unlike the control rows above, a key the table lacks is left out of the listing altogether.
    if (!row) continue;
    // The joined and formatted strings are temporaries that live until the end of this statement,
    // so their c_str() pointers hold while printf runs.
    std::printf("  %-12s %-28s default %s\n", key, (row->group + " " + row->label).c_str(),
                helvix::param_value_text(*row, row->default_value).c_str());
  }
  return 0;
}
