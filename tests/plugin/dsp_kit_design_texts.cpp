// Stand-in carried texts: the Merrant kit's small design, with a parameters document publishing its
// part selector and the selected part's level knob.

#include <string_view>

#include "design_fixtures.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::plugin {
extern const std::string_view embedded_parameters;
extern const std::string_view embedded_design_modules;
const std::string_view embedded_design_modules = "null";
const std::string_view embedded_parameters = R"({"parameters":[
  {"name":"voice","label":"VOICE","min":1,"max":12,"default":2,"unit":"positions","stage":"panel"},
  {"name":"voice_level","label":"LEVEL","min":0,"max":1,"default":0.8,"unit":"","stage":"panel"}]}
)";
}  // namespace vesk::plugin

namespace vesk::engine {
const std::string_view embedded_netlist_text = test::design_fixture("merrant").netlist;
const std::string_view embedded_manual_model_text = test::design_fixture("merrant").manual;
}  // namespace vesk::engine
