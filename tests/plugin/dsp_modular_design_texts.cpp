// Carried texts of a small modular design (a keyboard, an oscillator through a filter and a VCA
// opened by an envelope), in place of the product's, for the DSP object's patch tests.
#include <string_view>

#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
namespace vesk::plugin {
// A const at namespace scope has internal linkage by default. The extern declaration ahead of the
// definition makes the text visible to the code linked with it; no header included here is relied
// on for these two names.
extern const std::string_view embedded_parameters;
extern const std::string_view embedded_design_modules;
// The name must equal a control key in the modules text below, since the tests look up "vcf.cut"
// both as a published parameter and as an engine control. Range and default repeat that control's:
// 20 to 20000 Hz, 3000 at rest.
const std::string_view embedded_parameters = R"({"parameters":[
  {"name":"vcf.cut","label":"CUTOFF","min":20,"max":20000,"default":3000,"unit":"Hz"}]}
)";
const std::string_view embedded_design_modules = R"({"study":"t","keyId":"p","kind":"modular","ownControls":true,
  "modules":[
    {"id":"kb","type":"keyboard","controls":[
       {"key":"kb.glide","param":"glide","min":0,"max":1,"default":0,"unit":"s"}]},
    {"id":"osc1","type":"oscillator","controls":[
       {"key":"osc1.freq","param":"freq","min":20,"max":2000,"default":261.6256,"unit":"Hz"},
       {"key":"osc1.wave","param":"wave","min":0,"max":4,"default":2,"unit":"positions"}]},
    {"id":"env1","type":"envelope","controls":[
       {"key":"env1.att","param":"att","min":0,"max":2,"default":0.002,"unit":"s"},
       {"key":"env1.dec","param":"dec","min":0,"max":2,"default":0.3,"unit":"s"},
       {"key":"env1.sus","param":"sus","min":0,"max":1,"default":0.6},
       {"key":"env1.rel","param":"rel","min":0,"max":2,"default":0.05,"unit":"s"}]},
    {"id":"vcf","type":"filter","controls":[
       {"key":"vcf.cut","param":"cut","min":20,"max":20000,"default":3000,"unit":"Hz"},
       {"key":"vcf.emph","param":"emph","min":0,"max":1,"default":0.2}]},
    {"id":"vca","type":"vca","controls":[{"key":"vca.cv1","param":"cv1","min":0,"max":1,"default":1}]},
    {"id":"out","type":"output","controls":[]}],
  "cords":[{"from":"p:kb.cv","to":"p:voct"},{"from":"p:osc.saw","to":"p:vcf.in1"},
           {"from":"p:kb.gate","to":"p:gate"},{"from":"p:env1.out","to":"p:vca.cv"},
           {"from":"p:vcf.out","to":"p:vca.in"},{"from":"p:vca.out","to":"p:out.l"}]}
)";
}
namespace vesk::engine {
// The nets stay empty because the wiring of this design is in the cords above; the netlist only
// names two blocks.
const std::string_view embedded_netlist_text = R"({"format":"quarnetix-netlist/1","design":"patch","components":[
    {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]}],"nets":[]}
)";
// An empty object is still valid JSON. Text that does not parse would make the engine's build
// fail, so a design without manual values needs this rather than an empty text.
const std::string_view embedded_manual_model_text = R"({})";
}
