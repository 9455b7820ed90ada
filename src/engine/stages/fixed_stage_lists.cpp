// The Hestel sampler, the acid sequencer and the Orlem semi-modular: short lists of fixed notes.
#include <string>

#include "base/unicode.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

// Lets callers write the words inline. The span points into the initializer list's temporary
// array, which lasts only for the call, so the span must not be stored.
const ModelBlock* by_name(std::span<const ModelBlock> blocks, std::initializer_list<std::string_view> words) {
  return find_block_by_name(blocks, std::span<const std::string_view>(words.begin(), words.size()));
}


}  // namespace

// Recognises the design by its instrument name and by what it lacks, where the other lists in this
// file go by block ids. Both tests come before the first push_stage, so a design that is declined
// leaves the netlist as it was.
std::optional<std::vector<ModelStage>> hestel_stage_list(Ir& ir, const ManualModel& manual) {
  const std::span<const ModelBlock> blocks = manual.blocks;
  // The name is lower-cased first, so "Digital SAMPLER" matches as well. A design without a name
  // is declined rather than dereferenced.
  if (!manual.instrument.name || to_lower(*manual.instrument.name).find("sampler") == std::string::npos) return std::nullopt;
  if (by_name(blocks, {"oscillator", "vco"})) return std::nullopt;
  std::vector<ModelStage> s;
  const ModelBlock* voice = by_name(blocks, {"voice pcb", "voice block"});
  // The converters stand in when no voice block is named. Neither is required: voice can still be
  // null, and the stage is pushed all the same, with from_of choosing its origin from that same
  // pointer.
  if (!voice) voice = by_name(blocks, {"dac", "converter"});
  push_stage(s, ir, "MODEL_HESTEL", "HESTEL", "Oscillator", "hestel", from_of(voice), voice,
             "the model names a digital sampler and its converters and no sound source; the engine realises twelve "
             "stored samples of its own making, held at twelve bits and read out at the pitch each voice is set to, "
             "through src/engine/hestel");
  const ModelBlock* filter = by_name(blocks, {"butterworth", "low pass"});
  push_stage(s, ir, "MODEL_HESTEL_FILTER", "HESTEL FILTER", "ModelStage", "hestel-filter", from_of(filter), filter,
             "the model names a sixth-order Butterworth low-pass on the output; the engine runs three second-order "
             "sections of it, its cutoff four tenths of the sample rate the voice is read at (the notes state no cutoff "
             "law)");
  const ModelBlock* output = by_name(blocks, {"output", "amplifier"});
  push_stage(s, ir, "MODEL_HESTEL_OUTPUT", "HESTEL OUTPUT", "ModelStage", "output-hestel", from_of(output), output,
             "the twelve voices summed through the output level to the one output the live keyboard carries");
  return s;
}

// Needs four parts: a processor under either of two ids, the pattern memory, the track memory and
// the tempo control. If one is missing the list is declined before the netlist is touched.
std::optional<std::vector<ModelStage>> acid_sequencer_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* processor = find_block_by_id(blocks, "sequencer");
  if (!processor) processor = find_block_by_id(blocks, "microprocessor");
  if (!processor || !find_block_by_id(blocks, "pattern-memory") || !find_block_by_id(blocks, "track-memory") ||
      !find_block_by_id(blocks, "tempo-control"))
    return std::nullopt;
  std::vector<ModelStage> s;
  // A hex escape in C++ swallows every hex digit that follows it, so each escaped character in
  // this note is followed by a space. Putting a digit or a letter from a to f straight after one
  // would change the byte.
  push_stage(s, ir, "MODEL_ACID_SEQUENCER", "SEQUENCER", "Sequencer", "sequencer", kFromManual, processor,
             "the model names the MICRO PROCESSOR as the part that processes the sequencer information (pages 2 and 3), "
             "with the pattern memory's sixty-four patterns of pitch, value, accent and slide data (pages 1 and 3), the "
             "track memory's pattern order and transpose data (page 1) and the tempo control's \xE2\x99\xA9 = 40 to 300 "
             "(pages 1, 3 and 6); the compiled IR draws no block for it, so the engine adds this one and plays the "
             "pattern the yoln holds \xE2\x80\x94 the manual's sixteen steps a measure (page 1) \xE2\x80\x94 at the "
             "tempo the manual states, each step striking the live voice with its own accent and slide; the pattern and "
             "group keys choose which of the Tonmarra's stored patterns the yoln holds");
  return s;
}

// Only the four ids in the loop are demanded. The blocks "oscillator-1" and "output-channels" are
// looked up later without a test, so the first and last stage can be pushed with a null block.
std::optional<std::vector<ModelStage>> orlem_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  for (std::string_view id : {"envelope-shaper", "filter-oscillator", "ring-modulator", "patchboard"})
    if (!find_block_by_id(blocks, id)) return std::nullopt;
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_ORLEM_BANK", "ORLEMBANK", "Oscillator", "orlem", kFromManual,
             find_block_by_id(blocks, "oscillator-1"),
             "the model names three voltage-controlled oscillators, a noise generator, a ring modulator, a "
             "filter-oscillator, an envelope shaper, a reverberation unit, a patchboard and the output channels (pages "
             "4, 25, 37, 47, 48 and 74); the engine realises them as one voice: two oscillators of a sine, a ramp and a "
             "pulse each, a slow third, the noise, the ring modulator, the filter, the shaper, the reverb and the output, "
             "the spans the manual lists among its unknowns being the engine's own");
  // Its block is one of the four required ids, so this lookup repeats one that has already
  // succeeded.
  push_stage(s, ir, "MODEL_ORLEM_ENVELOPE", "ENVELOPE 1", "Envelope", "envelope", kFromManual,
             find_block_by_id(blocks, "envelope-shaper"),
             "the model names an attack, on, decay and off envelope shaper with a trapezoid output (pages 25, 37, 47, 48 "
             "and 74); the compiled IR draws only the trigger that starts it, so the engine adds this one stage: the "
             "loudness follows an attack, a decay and a sustain of its own, the decay time doubling as the release");
  // Marked as coming from the engine although it points at a block of the manual: the block shows
  // where the amplifier sits, while the note says the model draws none. The two stages above are
  // marked as the manual's.
  push_stage(s, ir, "MODEL_AMPLIFIER", "AMPLIFIER", "Amplifier", "amplifier", kFromEngine,
             find_block_by_id(blocks, "output-channels"),
             "the model draws no amplifier ahead of the output channels it names; the envelope's level and the volume "
             "are applied to the signal by the engine's own amplifier, so the note rises and falls with the envelope");
  return s;
}

}  // namespace vesk::engine
