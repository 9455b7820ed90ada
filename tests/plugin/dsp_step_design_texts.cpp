// Carried texts of a small design with a step sequencer, in place of the product's, for the DSP
// object's pattern and ageing tests: a parameters document whose entries in the "sequencer" stage
// publish the pattern parameters and the sequencer's tempo and length, no design modules, and a
// generic keyboard netlist with a sequencer block whose parts age.

#include <string_view>

#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::plugin {
extern const std::string_view embedded_parameters;
extern const std::string_view embedded_design_modules;
const std::string_view embedded_design_modules = "null";
const std::string_view embedded_parameters = R"({"parameters":[
  {"name":"tempo","label":"TEMPO","min":40,"max":300,"default":120,"unit":"BPM","stage":"sequencer"},
  {"name":"steps_per_measure","label":"STEPS","min":1,"max":16,"default":16,"unit":"steps","stage":"sequencer"}]}
)";
}  // namespace vesk::plugin

namespace vesk::engine {
const std::string_view embedded_netlist_text = R"({"format":"quarnetix-netlist/1","design":"test synth","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]},
    {"id":"ENV","name":"ENV","kind":"primitive","stereotypes":["Block","Envelope"]},
    {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]},
    {"id":"SEQ","name":"SEQ","kind":"primitive","stereotypes":["Block","Sequencer"]}],"nets":[]}
)";
const std::string_view embedded_manual_model_text = R"({"values":[
    {"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"},
    {"name":"release time","value":"2 ms to 2 s","pages":[2],"status":"stated"},
    {"name":"sustain level","value":"0 to 100 %","unit":"%","pages":[2],"status":"stated"},
    {"name":"attack time","value":"2 ms to 1 s","pages":[2],"status":"stated"}]}
)";
}  // namespace vesk::engine
