// Stand-in carried texts: the Gorrin's small design, with a parameters document publishing its
// sequencer's load and run switches.

#include <string_view>

#include "design_fixtures.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::plugin {
extern const std::string_view embedded_parameters;
extern const std::string_view embedded_design_modules;
const std::string_view embedded_design_modules = "null";
const std::string_view embedded_parameters = R"({"parameters":[
  {"name":"seq_load","label":"LOAD","min":0,"max":1,"default":0,"unit":"positions","stage":"panel"},
  {"name":"seq_run","label":"RUN","min":0,"max":1,"default":0,"unit":"positions","stage":"panel"}]}
)";
}  // namespace vesk::plugin

namespace vesk::engine {
const std::string_view embedded_netlist_text = test::design_fixture("gorrin").netlist;
const std::string_view embedded_manual_model_text = test::design_fixture("gorrin").manual;
}  // namespace vesk::engine
