// Carried texts of a small keyboard design with a step sequencer, a stepped steps-per-measure control
// and a tempo, in place of the product's, for the DSP object's ageing and pattern-length tests.
#include <string_view>
namespace vesk::plugin {
extern const std::string_view embedded_parameters;
const std::string_view embedded_parameters = R"({"parameters":[
  {"name":"steps_per_measure","label":"STEPS","min":1,"max":16,"default":16,"unit":"steps","stage":"sequencer"},
  {"name":"tempo","label":"TEMPO","min":40,"max":300,"default":120,"unit":"BPM","stage":"sequencer"}]}
)";
}
namespace vesk::engine {
extern const std::string_view embedded_netlist_text;
extern const std::string_view embedded_manual_model_text;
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
}
