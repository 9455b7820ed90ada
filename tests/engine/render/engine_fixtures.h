#pragma once
// Small designs built through engine_from_documents for the render tests: a generic keyboard
// (oscillator, filter, envelope, amplifier; eight voices stated by its manual), the same with a
// sequencer block, and a modular patch (keyboard, oscillator, amplifier, output).

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "signals.h"

namespace vesk::engine::test {

using vesk::test::rms;
using vesk::test::zero_crossing_hz;

inline std::string generic_ir(bool sequencer) {
  std::string ir = R"({"format":"quarnetix-netlist/1","design":"test synth","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]},
    {"id":"ENV","name":"ENV","kind":"primitive","stereotypes":["Block","Envelope"]},
    {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]})";
  if (sequencer) ir += R"(,{"id":"SEQ","name":"SEQ","kind":"primitive","stereotypes":["Block","Sequencer"]})";
  return ir + "],\"nets\":[]}";
}

inline constexpr const char* kGenericManual = R"({"values":[
    {"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"},
    {"name":"release time","value":"2 ms to 2 s","pages":[2],"status":"stated"},
    {"name":"sustain level","value":"0 to 100 %","unit":"%","pages":[2],"status":"stated"},
    {"name":"attack time","value":"2 ms to 1 s","pages":[2],"status":"stated"}]})";

inline constexpr const char* kModularIr = R"({"format":"quarnetix-netlist/1","design":"patch","components":[
    {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]}],"nets":[]})";

inline constexpr const char* kModularDesign = R"({"study":"s","keyId":"k","kind":"modular","modules":[
    {"id":"kbd","type":"keyboard","controls":[],"jacks":[["k:kbd.cv","cv","out"],["k:kbd.gate","gate","out"]]},
    {"id":"vco1","type":"vco","controls":[],"jacks":[["k:vco1.pitch","pitch","in"],["k:vco1.out","out","out"]]},
    {"id":"vca","type":"vca","controls":[],"jacks":[["k:vca.in","in","in"],["k:vca.gate","gate","in"],["k:vca.out","out","out"]]},
    {"id":"out","type":"output","controls":[],"jacks":[["k:out.in","in","in"]]}],
  "cords":[{"from":"k:kbd.cv","to":"k:vco1.pitch"},{"from":"k:vco1.out","to":"k:vca.in"},
           {"from":"k:kbd.gate","to":"k:vca.gate"},{"from":"k:vca.out","to":"k:out.in"},
           {"from":"k:out.in","to":"k:vca.in"}]})";

inline Engine build(std::string_view ir, std::string_view manual, std::optional<std::string_view> modules) {
  Result<Engine> e = engine_from_documents(ir, manual, modules);
  if (!e) throw std::runtime_error(e.error());
  return std::move(*e);
}

/// Applies a JSON state command as the host does; a failure or a refusal fails the test.
inline void apply(Engine& e, const std::string& json) {
  const Result<std::string> out = apply_command_json(e, json, host_participant());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->find("rejected"), std::string::npos) << *out;
}

}  // namespace vesk::engine::test
