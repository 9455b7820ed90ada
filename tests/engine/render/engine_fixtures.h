/*
 * Turns short JSON texts into ready engines and sends them commands, so a test starts from a known
 * design. The netlist, manual and modules texts go through build, which hands back an engine by
 * value or throws. Tests then set the sample rate themselves and change the engine's state through
 * apply.
 */
#pragma once
// Small designs built through engine_from_documents for the render tests: a generic keyboard
// (oscillator, filter, envelope, amplifier; eight voices stated by its manual), the same with a
// sequencer block, and a modular patch (keyboard, oscillator, VCA, output).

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

// The component array stays open until the last line, so the optional sequencer can still join it;
// the nets are empty in both forms.
inline std::string generic_ir(bool sequencer) {
  std::string ir = R"({"format":"quarnetix-netlist/1","design":"test synth","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]},
    {"id":"ENV","name":"ENV","kind":"primitive","stereotypes":["Block","Envelope"]},
    {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]})";
  // The leading comma continues the array after VCA.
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

// The first four cords carry pitch, sound and gate from keyboard to output. The fifth starts at
// k:out.l, an input jack, so a played voice reports exactly one cord problem; removing it breaks
// the tests that count problems and list cords.
inline constexpr const char* kModularDesign = R"({"study":"s","keyId":"k","kind":"modular","modules":[
    {"id":"kb","type":"keyboard","controls":[],"jacks":[["k:kb.cv","cv","out"],["k:kb.gate","gate","out"]]},
    {"id":"osc1","type":"oscillator","controls":[
       {"key":"osc1.freq","param":"freq","min":20,"max":2000,"default":261.6256,"unit":"Hz"},
       {"key":"osc1.wave","param":"wave","min":0,"max":4,"default":2,"unit":"positions"}],
     "jacks":[["k:osc1.cv","cv","in"],["k:osc1.saw","saw","out"]]},
    {"id":"vca","type":"vca","controls":[
       {"key":"vca.gain","param":"gain","min":-60,"max":0,"default":0,"unit":"dB"},
       {"key":"vca.cv1","param":"cv1","min":0,"max":1,"default":1}],
     "jacks":[["k:vca.in","in","in"],["k:vca.cv","cv","in"],["k:vca.out","out","out"]]},
    {"id":"out","type":"output","controls":[],"jacks":[["k:out.l","l","in"]]}],
  "cords":[{"from":"k:kb.cv","to":"k:osc1.cv"},{"from":"k:osc1.saw","to":"k:vca.in"},
           {"from":"k:kb.gate","to":"k:vca.cv"},{"from":"k:vca.out","to":"k:out.l"},
           {"from":"k:out.l","to":"k:vca.in"}]})";

inline Engine build(std::string_view ir, std::string_view manual, std::optional<std::string_view> modules) {
  Result<Engine> e = engine_from_documents(ir, manual, modules);
  // Throwing ends the calling test with the engine's own error text, before the empty result is
  // dereferenced.
  if (!e) throw std::runtime_error(e.error());
  return std::move(*e);
}

/// Applies a JSON state command as the host does; a failure or a refusal fails the test.
inline void apply(Engine& e, const std::string& json) {
  const Result<std::string> out = apply_command_json(e, json, host_participant());
  // A fatal assertion returns from this helper only; the calling test runs on.
  ASSERT_TRUE(out) << out.error();
  // A refused command can still return a successful result, so the reply text is searched too.
  ASSERT_EQ(out->find("rejected"), std::string::npos) << *out;
}

}  // namespace vesk::engine::test
