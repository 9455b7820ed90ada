// The kits whose voices stand on the machine's own block (Merrant, Welmo, Pellik) and the Gaskel
// sampler's sections.
#include <string>

#include "base/unicode.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

// One row of the Gaskel list. The kind is not stored, since gaskel_stage_list passes the same one
// for every row. The members are views onto string literals, which live for the whole program.
struct GaskelStage {
  std::string_view component, label, stage, note;
};

// The order here is the order in which the stages are pushed. Each code is used twice, upper-cased
// in the component name and as written in the stage name, so it must stay unique within the table:
// "tom1" gives MODEL_MERRANT_TOM1 and voice-tom1.
const KitVoice kMerrantVoices[] = {
    {"bass", "BASS DRUM", {}, "the machine's own stored waveform of a bass drum: the beater on the head, and the drum's tone falling onto itself as the head gives way under it"},
    {"snare", "SNARE", {}, "the machine's own stored waveform of a snare: the shell of the drum under the crack of the wires, the crack short and bright and the shell's own fall the machine's"},
    {"tom1", "TOM 1", {}, "the machine's own stored waveform of a drum: the skin's burst over a tone that falls onto itself as the head gives way"},
    {"tom2", "TOM 2", {}, "the machine's own stored waveform of a drum, an octave and a half above the low tom's"},
    {"tom3", "TOM 3", {}, "the machine's own stored waveform of a drum, the highest of the three toms"},
    {"clap", "CLAP", {}, "the machine's own stored waveform of a handclap: three bursts of the hand, and then the tail the room leaves"},
    {"hat", "HI HAT", {}, "the machine's own stored waveform of a struck metal: six inharmonic modes of the hat over the stored noise"},
    {"ride", "RIDE", {}, "the machine's own stored waveform of a ride: the ping of the stick on the bell over the wash of the cymbal itself, which rings on"},
    {"crash", "CRASH", {}, "the machine's own stored waveform of a crash: the whole cymbal, swelling into the strike and ringing on. The manual says this is the one dual-slot card — the combination of high bandwidth and long decay needs more memory than fits on one board — so the engine gives it two boards of words"},
    {"cowbell", "COWBELL", {}, "the machine's own stored waveform of a cowbell: two struck bars, a fifth and an octave apart"},
    {"conga", "CONGA", {}, "the machine's own stored waveform of a conga: the slap of the hand on the skin over a tone that falls quickly onto its own"},
    {"clave", "CLAVE", {}, "the machine's own stored waveform of a clave: the hard little knock of the stick on the block"},
};
// Shares several codes with the Merrant table, such as "bass" and "clap". The component names stay
// apart because the codename goes in front, but the stage names, such as voice-bass, are the same
// in both kits.
const KitVoice kWelmoVoices[] = {
    {"bass", "BASS DRUM", {}, "the engine's own waveform of a bass drum: the module's oscillator with its pitch falling onto its own as the pad's strike dies away, and the pad's own ring under it"},
    {"snare", "SNARE", {}, "the engine's own waveform of a snare: two tuned shells of the module under the rattle of its noise through a band the tone opens"},
    {"tom", "TOM", {}, "the engine's own waveform of a drum: the module's triangle with the same falling pitch, under the pad's own ring"},
    {"clap", "CLAP", {}, "the engine's own waveform of a handclap: the module's noise through a band, ringing for the voice's own decay"},
    {"hat", "HI HAT", {}, "the engine's own waveform of a struck metal: the bank of squares that rings, high-passed, with the module's noise sizzling over it"},
    {"ride", "RIDE", {}, "the engine's own waveform of a ride: the same bank of squares, quieter and longer, with the module's own ping over it. The desk has no pad for it — the module's sixth voice is reached by the sequencer and the keyboard alone"},
};
// The frequency is kept as a whole number and is used in this file only to write the note;
// changing it here changes the text and nothing else in these functions.
struct Band { std::string_view code, label; int hz; std::string_view sound; };
// A band's sound text ends without a full stop because pellik_stage_list appends ", at 60 Hz" or
// the like to it.
const Band kPellikBands[] = {
    {"low", "LOW BAND", 60, "the engine's own waveform of the low band: the machine's pulse and noise through a resonator of the band's own pitch, closed by the band's own decay"},
    {"mid", "MID BAND", 300, "the engine's own waveform of the middle band: the machine's pulse and noise through a resonator of the band's own pitch, closed by the band's own decay"},
    {"high", "HIGH BAND", 2000, "the engine's own waveform of the high band: the machine's pulse and noise through a resonator of the band's own pitch, closed by the band's own decay"},
};
// The order is tied to the search words in gaskel_stage_list: row 0 is the machine as a whole, and
// row i belongs to search i - 1. Inserting or moving a row here without doing the same there would
// attach stages to the wrong blocks.
const GaskelStage kGaskel[] = {
    {"MODEL_GASKEL", "GASKEL", "gaskel", "the model names the sampler's own architecture (the sound memory of dynamic RAMs, the Main DAC, the Level DAC, the Sample/Hold, the Demux, the Dynamic Filters and the Mix Amp); the engine realises the machine's twenty-six sources, one note a source, through src/engine/gaskel"},
    {"MODEL_GASKEL_MEMORY", "SOUND MEMORY", "sound-memory", "the machine's own sound memory: '4464 Dynamic RAMS which are four bits wide by 64k for a total sound memory size of 256k words', divided into four banks of 2.5 seconds each. The tree carries no audio, so the engine's own twenty-six samples are written into it as the words of the machine's own address space"},
    {"MODEL_GASKEL_DAC", "MAIN DAC", "main-dac", "the machine's own Main DAC: a standard 12 bit linear device, used both for playing and for sampling. The engine's read-out holds each word until the next one, so the channel's output is the staircase the manual describes and the channel's filter smooths it"},
    {"MODEL_GASKEL_LEVEL", "LEVEL DAC", "level-dac", "the machine's own Level DAC: a standard 8 bit multiplying DAC used as an attenuator, the signal being fed into the DAC reference, with the level value held in the controller's RAM and sent at the appropriate time to control the level of each sound separately. The engine's own level control is that attenuator"},
    {"MODEL_GASKEL_HOLD", "SAMPLE/HOLD", "sample-hold", "the machine's own Sample/Hold: the eight of them the demultiplexer feeds, each holding the word the Main DAC has put out for its channel until the next word comes"},
    {"MODEL_GASKEL_DEMUX", "DEMUX", "demux", "the machine's own Demux: it separates the eight channels and routes them to the Sample/Holds, the two of them the manual names (seven and eight) going straight out while the rest are filtered. The engine's own twenty-six sources are the machine's channels, and each one is struck on the note that names it"},
    {"MODEL_GASKEL_FILTERS", "DYNAMIC FILTERS", "filters", "the machine's own Dynamic Filters: the bank of channel filters the Demux feeds, each of them trimmed to 1.0 kHz by the manual's own figure, and modelled by the engine as the filter that smooths the steps between the words"},
    {"MODEL_GASKEL_CHANNELS", "OUTPUT CHANNELS", "outputs", "the machine's own eight output channels: the individual outputs the Mix Amp sums, and the ones a channel can be taken out of the mix to be heard on its own"},
    {"MODEL_GASKEL_MIX", "MIX AMP", "mix", "the machine's own Mix Amp: it combines the channel outputs at Mix Out, and the engine sums the twenty-six sources at their own levels through the output level the panel prints, to the one output the live keyboard carries"},
};


// Each voice on the machine's own block, found: its name, role and the voice's sound.
void push_fixed_block_voices(std::vector<ModelStage>& s, Ir& ir, const ModelBlock& block, std::string_view codename,
                             std::span<const KitVoice> voices) {
  // Every voice points at the same block, which is taken by reference, so the caller must have
  // tested it for null. The note quotes the block's name and role and then the voice's own sound,
  // so the voices of one kit differ only in the last part.
  for (const KitVoice& v : voices)
    push_stage(s, ir, "MODEL_" + std::string(codename) + "_" + to_upper(v.code), v.label, "ModelStage",
               "voice-" + std::string(v.code), kFromManual, &block,
               "the model names " + block.name + " (\"" + block.role + "\"); the engine realises it as " + std::string(v.sound));
}

}  // namespace

// Recognised by the voice cards together with the front panel. The stages go out as the machine,
// its twelve voices, the metronome and the mixer, fifteen pushes in all.
std::optional<std::vector<ModelStage>> merrant_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* cards = find_block_by_words(blocks, {"voice cards"});
  // Only the voice cards are kept, since later stages point at them; the front panel serves as
  // evidence and its block is not used again. Returning here leaves the netlist untouched.
  if (!cards || !find_block_by_words(blocks, {"keypad, display and front-panel controls"})) return std::nullopt;
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_MERRANT", "MERRANT", "ModelStage", "merrant", kFromManual, cards,
             "the model names a voice-card drum machine's architecture (a set of voice cards, each an independent drum "
             "synthesizer, and the keypad, display and front-panel controls the twelve pads are); the engine realises "
             "the panel's twelve voices, one note a voice, through src/engine/merrant");
  // The dereference is sound because a null cards has already returned.
  push_fixed_block_voices(s, ir, *cards, "MERRANT", kMerrantVoices);
  // Optional: without a metronome block the stage is still pushed, with a null block and the
  // origin that from_of gives for it.
  const ModelBlock* metronome = find_block_by_words(blocks, {"metronome"});
  // Documents a part that the note itself says is not played. Its stage name has the same "voice-"
  // prefix as the twelve drums, so the prefix alone does not mark a sounding voice.
  push_stage(s, ir, "MODEL_MERRANT_METRONOME", "METRONOME", "ModelStage", "voice-metronome", from_of(metronome), metronome,
             "the metronome's own click: the manual says it supplies a CLICK OUT signal that can be used as a "
             "programmable trigger for external devices, so the machine's own output is real but the kit's twelve "
             "voices are the drums, and the engine names it and plays it not");
  // Optional in the same way; the mixer stage closes the list whether or not a block is found.
  const ModelBlock* mixer = find_block_by_words(blocks, {"audio output", "mixer", "master"});
  push_stage(s, ir, "MODEL_MERRANT_MIXER", "MERRANT MIXER", "ModelStage", "output-merrant", from_of(mixer), mixer,
             "the machine's own mixer: the audio outputs of the voice cards carried from the processor board to the "
             "volume sliders by the audio ribbon cable, and the summing amps and the stereo master volume behind them; "
             "the engine sums the twelve voices at their levels through the master volume to the one output the live "
             "keyboard carries");
  return s;
}

// Recognised by the module circuit and the rig PCB together. Ten pushes follow: the machine, six
// voices, the pads, the sensitivity and the mixer.
std::optional<std::vector<ModelStage>> welmo_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* module = find_block_by_words(blocks, {"pdm5/module cct"});
  // The rig PCB is tested for presence only. The mixer's note speaks of it, but that stage takes
  // its block from the "mix level" search.
  if (!module || !find_block_by_words(blocks, {"pdm-v rig pcb"})) return std::nullopt;
  // The pads are looked up after detection and are not required, so this pointer may be null when
  // the pads stage is pushed.
  const ModelBlock* pads = find_block_by_words(blocks, {"small drum components"});
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_WELMO", "WELMO", "ModelStage", "welmo", kFromManual, module,
             "the model names an early electronic drum module's architecture (the module circuit with its common bus "
             "for the six channels, the rig PCB with the channel triggers and the mix outputs, and the pads' pick-ups "
             "that fire them); the engine realises the module's six voices, one note a voice, through src/engine/welmo");
  // The six voices all stand on the module circuit, the one block certain to be present here and
  // the same one the machine's own stage uses.
  push_fixed_block_voices(s, ir, *module, "WELMO", kWelmoVoices);
  push_stage(s, ir, "MODEL_WELMO_PADS", "PADS", "ModelStage", "voice-pads", from_of(pads), pads,
             "the machine's five pads: the pick-up under each playing surface is what fires the module, and the desk's "
             "own level and decay knobs are the pad's own — how much of the mix it takes and how long the struck rubber "
             "rings");
  const ModelBlock* pickup = find_block_by_words(blocks, {"pick-up"});
  // Kept apart from the pads stage because it rests on a different block, the pick-up; either can
  // be found without the other.
  push_stage(s, ir, "MODEL_WELMO_SENSITIVITY", "SENSITIVITY", "ModelStage", "voice-sensitivity", from_of(pickup), pickup,
             "the trigger comparator bank and the sensitivity control that judges it: the notes describe seven repeated "
             "comparator stages that give the channel trigger signals, with the sensitivity the trigger circuitry "
             "carries; the engine's own kit strikes its voices on the note that names them, and the sensitivity is the "
             "machine's own figure");
  const ModelBlock* mix = find_block_by_words(blocks, {"mix level"});
  // Pushed last, after everything that feeds it. The stage name carries the kit's own name, where
  // the drum voices carry only their code.
  push_stage(s, ir, "MODEL_WELMO_MIXER", "WELMO MIXER", "ModelStage", "output-welmo", from_of(mix), mix,
             "the machine's own mixer: the rig PCB's eight amplifier sections and the output connectors behind them, "
             "with the mix level the panel prints; the engine sums the six voices at their levels through the output "
             "level to the one output the live keyboard carries");
  return s;
}

// Pushes eight stages: the machine, the pulse, the noise, three bands, the plates and the output.
// The noise and the output have no block and are marked as the engine's own.
std::optional<std::vector<ModelStage>> pellik_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* mother = find_block_by_words(blocks, {"model 259a mother board"});
  const ModelBlock* generator = find_block_by_words(blocks, {"waveform generator board"});
  // Either board is enough, unlike the two kits above, which need both of their blocks. Past this
  // line one of the two pointers may still be null.
  if (!mother && !generator) return std::nullopt;
  // The port is not part of the detection. Where it is missing, the bands and the plates are still
  // listed, and the bands change their wording.
  const ModelBlock* port = find_block_by_words(blocks, {"kinesthetic input port"});
  std::vector<ModelStage> s;
  // When only the generator board was found, mother is null here and the stage is pushed without a
  // block.
  push_stage(s, ir, "MODEL_PELLIK", "PELLIK", "ModelStage", "pellik", kFromManual, mother,
             "the model names the 200's own architecture (the 259 oscillator boards behind the machine's pulse and "
             "noise, and the 221 kinesthetic input port whose touch plates strike its bands); the engine realises the "
             "machine's three bands, one note a band, through src/engine/pellik");
  const ModelBlock* principle = find_block_by_words(blocks, {"principle oscillator"});
  // The oscillator's own block is preferred, with the generator board as the fallback. With only
  // the mother board present both can be null, so the origin is taken from the pointer finally
  // chosen.
  const ModelBlock* pulse = principle ? principle : generator;
  push_stage(s, ir, "MODEL_PELLIK_PULSE", "PULSE", "ModelStage", "voice-pulse", from_of(pulse), pulse,
             "the 259's principal oscillator and its waveform generator board: the square-wave output with its tune, "
             "which the panel's PULSE block carries as its own width; the engine's own waveform of that pulse is a pulse "
             "of the panel's width at the panel's tune");
  // The null block is deliberate in meaning: the note explains that the noise source lies outside
  // the oscillator boards, so there is nothing to point at.
  push_stage(s, ir, "MODEL_PELLIK_NOISE", "NOISE", "ModelStage", "voice-noise", kFromEngine, nullptr,
             "the machine's own noise generator: the 200's noise source is in its processor and not in the oscillator "
             "boards, so the engine gives the machine a noise of its own, with the colour and the mix the panel's NOISE "
             "block carries");
  for (const Band& b : kPellikBands) {
    const std::string hz = std::to_string(b.hz);
    // The port's name and role can be read only when it exists, which is why the sentence comes in
    // two forms. For the low band both end in ", at 60 Hz".
    std::string note = port ? "the model names " + port->name + " (\"" + port->role + "\"); the engine realises it as " +
                                  std::string(b.sound) + ", at " + hz + " Hz"
                            : "the model names no kinesthetic input port; the engine realises it as " + std::string(b.sound) +
                                  ", at " + hz + " Hz";
    // The code is upper-cased for the component and left as written for the stage: "mid" gives
    // MODEL_PELLIK_MID and voice-mid.
    push_stage(s, ir, "MODEL_PELLIK_" + to_upper(b.code), b.label, "ModelStage", "voice-" + std::string(b.code),
               kFromManual, port, std::move(note));
  }
  // Uses the same port block as the bands, but takes its origin from from_of, so it follows
  // whether the port was found.
  push_stage(s, ir, "MODEL_PELLIK_PLATES", "PLATES", "ModelStage", "voice-plates", from_of(port), port,
             "the machine's own three plates: the capacitive touch inputs of the 221 port, each with a pitch and a decay "
             "of its own, and each striking its own band; the engine's own kit strikes a band on the note that names it");
  push_stage(s, ir, "MODEL_PELLIK_OUTPUT", "PELLIK OUTPUT", "ModelStage", "output-pellik", kFromEngine, nullptr,
             "the machine's own output: the three bands summed at their own levels through the output level the panel "
             "prints, to the one output the live keyboard carries; the 200's own output stage is in its processor and not "
             "in the oscillator boards");
  return s;
}

// Table-driven: eight searches run first, then nine rows are pushed, the extra one being the
// machine as a whole. No netlist change happens before the test in between.
std::optional<std::vector<ModelStage>> gaskel_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* found[8];
  // Kept in step with kGaskel from its second row on. "demux" is entry 4 and belongs to row 5, the
  // DEMUX stage.
  const std::string_view searches[8] = {"sound memory", "main dac", "level dac", "sample/hold",
                                        "demux", "dynamic filters", "output channels", "mix amp"};
  // Each search gets a span of exactly one entry, so a block is looked up by its own words and not
  // by those of its neighbours. The loop sets all eight pointers, null where nothing matches, so
  // none is read uninitialised.
  for (int i = 0; i < 8; ++i) found[i] = find_block_by_words(blocks, std::span<const std::string_view>(&searches[i], 1));
  // The sound memory or the main DAC is enough to recognise the sampler. The other six blocks are
  // optional and do not affect the decision.
  if (!found[0] && !found[1]) return std::nullopt;
  std::vector<ModelStage> s;
  for (int i = 0; i < 9; ++i) {
    const GaskelStage& g = kGaskel[i];
    // Shifts the index by one: row 0 and row 1 both use the sound memory, row 2 uses found[1], the
    // main DAC, and row 8 uses found[7], the mix amp. Without the special case row 0 would read
    // found[-1].
    const ModelBlock* b = i == 0 ? found[0] : found[i - 1];
    // Row 0 is marked as the manual's even when only the main DAC was found and its block is null;
    // the other rows let from_of decide from their own block.
    push_stage(s, ir, g.component, g.label, "ModelStage", g.stage, i == 0 ? kFromManual : from_of(b), b, std::string(g.note));
  }
  return s;
}

}  // namespace vesk::engine
