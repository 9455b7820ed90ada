// The partials voice's stages: the last word of the stage documentation.
#include <string>

#include "engine/components/component_kinds.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {

// Tests and copies come first, pushes after. With the three required blocks it records six fixed
// stages, then up to four more that depend on further blocks, so a non-empty list holds six to ten
// entries in a fixed order.
std::vector<ModelStage> partials_stage_list(Ir& ir, const ManualModel& manual) {
  const auto named = [&](std::string_view name) { return find_block_named(manual.blocks, name); };
  const ModelBlock* synthe = named("synthe");
  const ModelBlock* tvf = named("tvf env");
  const ModelBlock* tva = named("tva env");
  std::vector<ModelStage> s;
  // Returning here leaves the netlist as it was, since nothing has been pushed yet. Past this line
  // synthe, tvf and tva can be dereferenced, while the four pointers looked up further down may
  // still be null.
  if (!synthe || !tvf || !tva) return s;
  // Copies of the drawn names, taken before push_stage starts appending to ir.components. A test
  // against the live netlist would also meet the stages added here.
  std::vector<std::string> names;
  for (const IrComponent& c : ir.components)
    if (is_not_part(c)) names.emplace_back(display_name(c));
  // A prefix test on normalised text: "LFO 1" becomes "lfo1" and matches "lfo", while "Main LFO"
  // becomes "mainlfo" and does not.
  const auto has_name = [&](std::string_view word) {
    const std::string w = normalise_words(word);
    for (const std::string& n : names)
      if (normalise_words(n).starts_with(w)) return true;
    return false;
  };
  const ModelBlock* pitch = named("pitch env");
  const ModelBlock* lfo = named("lfo");
  const ModelBlock* chorus = named("chorus");
  const ModelBlock* reverb = named("reverb");
  // Dereferences its argument, so the optional blocks reach it only after their null test.
  const auto q = [](const ModelBlock* b) { return "\"" + b->role + "\""; };
  const std::string tva_clause = drawn_as_phrase(names, "TVA");
  const std::string tvf_clause = drawn_as_phrase(names, "TVF");
  const std::string pitch_clause = drawn_as_phrase(names, "PITCH");
  push_stage(s, ir, "MODEL_OSCILLATOR", "OSCILLATOR", "Oscillator", "oscillator", kFromManual, synthe,
             "the model names a digital synthesizer custom IC (" + q(synthe) +
                 ") and states no oscillator, wave or sample data for it; the engine's partial bank stands for it");
  // The source is written out because from_of(synthe) would answer kFromManual for a non-null
  // block. The record still takes its pages and block id from synthe, as the oscillator stage
  // does.
  push_stage(s, ir, "MODEL_PARTIALS", "PARTIALS", "Oscillator", "partials", kFromEngine, synthe,
             "the model states no partial structure; the engine renders four partials, two in the upper tone and two in "
             "the lower, each a synthesised wave, with a sampled attack of its own modelled as a burst (the PCM waves "
             "are in the instrument's ROM and the manual prints none of them)");
  push_stage(s, ir, "MODEL_FILTER", "FILTER", "Filter", "filter", kFromManual, tvf,
             "the model names a TVF envelope (" + q(tvf) +
                 ") and states no filter type, cutoff range or resonance range; the engine realises the TVF as a 12 dB "
                 "low-pass whose cutoff the TVF envelope moves");
  push_stage(s, ir, "MODEL_ENVELOPE_1", "ENVELOPE 1", "Envelope", "envelope", kFromManual, tva,
             "the TVA envelope: the model names " + q(tva) + tva_clause);
  push_stage(s, ir, "MODEL_ENVELOPE_2", "ENVELOPE 2", "Envelope", "envelope2", kFromManual, tvf,
             "the TVF envelope: the model names " + q(tvf) + tvf_clause);
  push_stage(s, ir, "MODEL_AMPLIFIER", "AMPLIFIER", "Amplifier", "amplifier", kFromManual, tva,
             "the TVA, the amplifier the TVA envelope shapes");
  // Pushed even when the netlist already draws a pitch envelope: pitch_clause then names the drawn
  // one in the note, whereas the three stages below are left out when their name is found.
  if (pitch)
    push_stage(s, ir, "MODEL_PITCH_ENVELOPE", "PITCHENV", "Envelope", "pitchenvelope", kFromManual, pitch,
               "the model names " + q(pitch) +
                   "; the engine realises it as one decay from the depth to nothing over a time of its own within the "
                   "stated range" + pitch_clause);
  if (lfo && !has_name("lfo"))
    push_stage(s, ir, "MODEL_LFO", "LFO", "Lfo", "lfo", kFromManual, lfo, "the model names " + q(lfo));
  // The word normalises to "chorusic", so a drawn "Chorus IC 1" suppresses this stage but a plain
  // "Chorus" does not.
  if (chorus && !has_name("chorus_ic"))
    push_stage(s, ir, "MODEL_CHORUS", "CHORUS", "Chorus", "chorus", kFromManual, chorus,
               "the model names " + q(chorus) +
                   "; its rate is the chorus LFO's stated range and the types the model does not list are not invented");
  if (reverb && !has_name("reverb"))
    push_stage(s, ir, "MODEL_REVERB", "REVERB", "Output", "reverb", kFromManual, reverb,
               "the model names " + q(reverb) +
                   " and lists its types as unknown; the engine's reverb is a room of its own whose time and level are "
                   "the controls");
  return s;
}

}  // namespace vesk::engine
