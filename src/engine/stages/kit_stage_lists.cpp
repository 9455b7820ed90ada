// The kits whose every voice is looked up in the manual by its own words, and the voice rule.
#include <string>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {


// Sixteen voices, and the order of the rows is the order of their stages. The words are looked for
// as substrings, and several rows may share a block: a name holding just "hi-hat" can answer both
// "ch" and "oh", and one holding "hand clap" both "cl" and "hp". The last field is printed in the
// stage's note, so it has to read on after "the engine realises it as".
const KitVoice kTobrinVoices[] = {
    {"bd", "BASS DRUM", {"bass drum", "kick"}, "a sine swept down from two and a half octaves above its tone over the first fifty milliseconds, a click at the strike, the sweep the notes describe (the bridged-T oscillator's trigger) realised as the engine's own curve"},
    {"sd", "SNARE", {"snare"}, "two tones under a burst of high-passed noise, the tones falling faster than the noise, the attack the noise's share"},
    {"lt", "LOW TOM", {"low tom", "tom"}, "a sine with a short pitch drop and a second tone at its own tuning (the drawing's second tuning knob), a soft onset"},
    {"ht", "HI TOM", {"hi tom", "high tom", "tom"}, "a sine with a short pitch drop and a second tone at its own tuning (the drawing's second tuning knob), a soft onset"},
    {"cl", "CLAP", {"hand clap", "clap"}, "a train of four band-passed noise bursts ten milliseconds apart, then a tail at the decay"},
    {"ch", "CLOSED HAT", {"closed hi-hat", "closed hat", "hi-hat", "hihat", "hat"}, "six squares at the hats' frequencies through two high-passes at seven kilohertz, falling at the decay; struck, it chokes the open hat"},
    {"oh", "OPEN HAT", {"open hi-hat", "open hat", "hi-hat", "hihat", "hat"}, "the closed hat's metal at a longer decay; struck, it chokes the closed hat"},
    {"lc", "LO CONGA", {"conga"}, "a sine with a short pitch drop at the conga's low tone"},
    {"hc", "HI CONGA", {"conga"}, "a sine with a short pitch drop at the conga's high tone"},
    {"rs", "RIM SHOT", {"rim"}, "two rings struck by an impulse, short, with a snap of noise"},
    {"ri", "RIDE", {"ride"}, "the metal bank through a high-pass at three and a half kilohertz with a sine ping, long"},
    {"cr", "CRASH", {"crash", "cymbal"}, "the metal bank and white noise through a high-pass at four kilohertz, long"},
    {"rv", "REV CYM", {"reverse"}, "the crash run backwards: it swells to the decay time and stops"},
    {"cb", "COWBELL", {"cowbell", "cow bell"}, "two squares a tritone and a half apart through a band of the engine's own"},
    {"tb", "TAMBOURINE", {"tambourine"}, "high-passed noise shaken at forty-five hertz"},
    {"hp", "HAND CLAP", {"hand clap", "clap"}, "three noise bursts six milliseconds apart, brighter than the clap, then a tail"},
};

// The toms and congas ask for their full phrases here, so a block that says no more than "tom" or
// "conga" claims no voice. "ep", "lb" and "mb" have no words at all: push_kit_voices never
// searches for them, and they are credited to the engine whatever the manual's blocks are called.
const KitVoice kOstrelPanel[] = {
    {"bd", "BASS DRUM", {"bass drum"}, "a square-wave oscillator whose pitch falls onto its tone over the first thirty milliseconds, damped by the decay, through a low-pass and a soft clip; the beater's click at the strike"},
    {"sd", "SNARE", {"snare drum"}, "a fundamental and a harmonic waveform under the noise's own snappy envelope, the snap being the length of the noise's burst"},
    {"lt", "LOW TOM", {"low tom"}, "a damped tone with a short drop at the strike and a burst of noise for the skin, the machine's one circuit at this tuning"},
    {"mt", "MID TOM", {"mid tom"}, "the machine's one circuit for the toms and the congas, at this tuning: a damped tone with a short drop and a burst of noise for the skin"},
    {"cp", "HAND CLAP", {"hand clap"}, "filtered white noise with the machine's two envelopes, the proper one gating the burst of the clap and the reverberation one the tail the room leaves"},
    {"ch", "CLOSED HAT", {"closed hi hat"}, "the open hat's sound source with a shorter envelope, as the notes state"},
    {"oh", "OPEN HAT", {"open hi hat"}, "a high-frequency component: the metal bank of squares through two high-passes, with a long fall"},
    {"lc", "LOW CONGA", {"low conga"}, "the machine's one circuit for the toms and the congas, at this tuning: a damped tone with a short drop and a burst of noise for the skin"},
    {"hc", "HIGH CONGA", {"high conga"}, "the machine's one circuit for the toms and the congas, at this tuning: a damped tone with a short drop and a burst of noise for the skin"},
    {"rs", "RIM SHOT", {"rim shot"}, "the stick on the shell: a burst of noise through a narrow band, with the shell's own ring a little above it"},
    {"cb", "COWBELL", {"cow bell"}, "two square-wave oscillators through their own gates and filters"},
    {"cl", "CLAVE", {"claves"}, "the rim shot's voice with relatively high-Q filtering: a square wave at the clave's pitch through a narrow band, which rings at its own pitch"},
    {"ep", "ELECTRIC PIANO", {}, "a struck string: a tone with its first two partials and the bell the hammer strikes; the panel has the voice and the machine does not"},
    {"lb", "LOW BONGO", {}, "the machine's one circuit for the toms and the congas, at this tuning; the panel has the voice and the machine does not"},
    {"mb", "HIGH BONGO", {}, "the machine's one circuit for the toms and the congas, at this tuning; the panel has the voice and the machine does not"},
    {"ma", "MARACAS", {"maracas"}, "gated white noise: the shaker's rattle, a burst of noise through a high band with a fast fall"},
};
// The sound is empty because the two templates pushed with this table have no placeholder for it.
// The codes must differ from those in kOstrelPanel: both tables go in under the codename OSTREL,
// and a repeated code would give two components the same id.
const KitVoice kOstrelUnkeyed[] = {
    {"cy", "CYMBAL", {"cymbal"}, ""},
    {"ht", "HI TOM", {"high tom"}, ""},
    {"mc", "MID CONGA", {"mid conga"}, ""},
};
// "chat" and "ohat" carry the same words, so both land on the same block or both on none, and the
// label and the sound are what tell them apart. A code need not resemble its label or its words:
// "shaker" is labelled TAMBOURINE and is found by "tambourine".
const KitVoice kTolvik[] = {
    {"kick", "BASS DRUM", {"bass"}, "the machine's own sample of a bass drum: its pitch falling onto its tone over the first forty milliseconds, through the machine's own voltage-controlled filter, with the beater's click at the strike"},
    {"snare", "SNARE", {"snare"}, "the machine's own sample: a shell of two tones under the crack of the wires, the crack short and bright and the shell's own fall the machine's"},
    {"tom", "LOW TOM", {"low tom"}, "the machine's own sample of a drum: a tone with a short fall at the strike, the skin's burst over it, and the board's own filter on its output"},
    {"rim", "SIDE STICK", {"side stick", "sidestick"}, "the stick on the shell: a burst of noise through a narrow band with the shell's ring a little above it, over in a moment"},
    {"clap", "CLAPS", {"clap"}, "the machine's own sample: a train of bursts a few milliseconds apart, and then the tail the room leaves"},
    {"chat", "CLOSED HI HAT", {"hi-hat", "hi hat", "hihat"}, "the machine's metal, the bank of squares its four PROMs hold, through the voltage-controlled amplifier the board puts on the hat's signal; struck, it chokes the open hat"},
    {"ohat", "OPEN HI HAT", {"hi-hat", "hi hat", "hihat"}, "the same source and the same amplifier as the closed hat — the machine's one hi-hat, told apart by the data line D2 and by the front-panel HiHat Decay control; struck, it chokes the closed hat"},
    {"bell", "COWBELL", {"cowbell", "cow bell"}, "the machine's own sample: two squares a little apart, through the band the board's filter gives them"},
    {"ride", "RIDE", {"ride"}, "the machine's longest sample: the ping of the stick on the cymbal's bell, an inharmonic set of partials, over the wash of the cymbal itself, which rings on"},
    {"crash", "CRASH", {"crash"}, "the machine's other long sample: the whole cymbal, swelling into the strike and ringing on"},
    {"shaker", "TAMBOURINE", {"tambourine"}, "the machine's own shaker: the jingle of the metal discs over the shake of the hand"},
    {"tom_mid", "MIDDLE TOM", {"middle tom", "mid tom"}, "the TOM/CGA board's drum at this tuning: a tone with a short fall at the strike, the skin's burst over it, and the board's own filter on its output"},
    {"tom_hi", "HIGH TOM", {"high tom"}, "the TOM/CGA board's drum at this tuning: a tone with a short fall at the strike, the skin's burst over it, and the board's own filter on its output"},
    {"conga", "CONGA", {"conga"}, "the TOM/CGA board's other drum: higher and harder than the toms, the slap of the hand on the skin over a tone that falls quickly onto its own"},
    {"cabasa", "CABASA", {"cabasa"}, "the machine's other shaker: the beads on the wire, striking again and again, each one a short burst"},
};
// A table of its own, since push_kit_voices applies one pair of templates to a whole table and
// these two rows need the wording for outputs the engine does not play.
const KitVoice kTolvikOutputs[] = {
    {"click", "CLICK", {"click"}, ""},
    {"beep", "BEEP", {"beep"}, ""},
};

}  // namespace

// Appends one stage and one component for every row, found or not, so the length of the result
// depends on the table and not on the manual. The block decides the credit, the pages and the
// template. The `found` template is filled with the block's name, its role and the sound, in that
// order, and `not_found` with the label and the sound; a new template has to keep its placeholders
// in that order.
void push_kit_voices(std::vector<ModelStage>& stages, Ir& ir, std::span<const ModelBlock> blocks,
                     std::string_view codename, std::span<const KitVoice> voices, std::string_view found,
                     std::string_view not_found, KitVoiceRule rule) {
  for (const KitVoice& v : voices) {
    const std::span<const std::string_view> words(v.words.begin(), v.words.size());
    // A row without words skips the search and stays with the engine. Where the rule admits the
    // role, a block whose name says nothing of the voice can still be taken for what its role
    // says, which finds more but is looser.
    const ModelBlock* b = words.empty()    ? nullptr
                          : rule.with_role ? find_block_by_words_or_role(blocks, words)
                                           : find_block_by_words(blocks, words);
    // The codename keeps the machines apart in the Ir: "bd" becomes MODEL_TOBRIN_BD for one and
    // MODEL_OSTREL_BD for another. The stage key pushed below carries no codename and is
    // "voice-bd" for both.
    const std::string component = "MODEL_" + std::string(codename) + "_" + to_upper(v.code);
    // Used in the not-found note alone. With the rule's lower_label the sentence runs "the model
    // names no closed hi hat", without it "the model names no CLOSED HAT"; the stage itself keeps
    // the table's capitals either way.
    const std::string label = rule.lower_label ? to_lower(v.label) : std::string(v.label);
    std::string note = b ? fill_placeholders(found, {b->name, b->role, v.sound}) : fill_placeholders(not_found, {label, v.sound});
    push_stage(stages, ir, component, v.label, "ModelStage", "voice-" + std::string(v.code), b ? kFromManual : kFromEngine,
               b, std::move(note));
  }
}

// Recognises the machine from the manual's blocks and returns nineteen stages: the machine, its
// sixteen voices, the sequencer and the output. Every test stands before the first push_stage,
// because a push also adds a component to the Ir; a nullopt therefore leaves the Ir as it came,
// ready for another list to be tried.
std::optional<std::vector<ModelStage>> tobrin_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  if (!find_block_by_words(blocks, {"analog voice generator"}) || !find_block_by_words(blocks, {"digital voice generator"})) return std::nullopt;
  // These two are looked up to give the machine's own stage a block to point at. They take no part
  // in the count, which searches for itself.
  const ModelBlock* kick = find_block_by_words(blocks, {"bass drum", "kick"});
  const ModelBlock* snare = find_block_by_words(blocks, {"snare"});
  int n = 0;
  // Seven families of instruments, each counted at most once, so a manual with both "bass drum"
  // and "kick" gains one. Each family searches all the blocks afresh, so a single block whose name
  // lists a snare and a clap counts for two.
  for (auto words : {std::initializer_list<std::string_view>{"bass drum", "kick"}, {"snare"}, {"tom"},
                     {"hi-hat", "hihat", "hi hat", "hat"}, {"clap"}, {"cymbal", "crash", "ride"}, {"rim"}})
    if (find_block_by_words(blocks, words)) ++n;
  // Three families are the floor: a snare, a tom and a clap pass with n = 3, while a kick and a
  // snare alone stop at 2. The same n is printed in the machine's note.
  if (n < 3) return std::nullopt;
  std::vector<ModelStage> s;
  // The kick's block is preferred and the snare's is the fallback. Toms, a hat and a clap can
  // reach the floor without either; the block is then null and the stage carries no pages and no
  // block id.
  push_stage(s, ir, "MODEL_TOBRIN", "TOBRIN", "ModelStage", "tobrin", kFromManual, kick ? kick : snare,
             "the model names " + std::to_string(n) +
                 " of the kit's instruments (a bass drum, a snare, toms, a hi-hat, a clap, cymbals, a rim shot); the "
                 "engine realises a sixteen-voice kit, one note a voice, through src/engine/tobrin");
  push_kit_voices(s, ir, blocks, "TOBRIN", kTobrinVoices, "the model names {} (\"{}\"); the engine realises it as {}",
                  "the model names no {}; the drawing gives the kit one and the engine realises it as {}", {});
  // The block settles the credit and the pages and nothing else. The stage is pushed either way
  // with the same note, so a manual that names no sequencer still gets this stage, credited to the
  // engine.
  const ModelBlock* seq = find_block_by_words(blocks, {"sequencer", "step", "pattern", "rhythm"});
  push_stage(s, ir, "MODEL_TOBRIN_SEQUENCER", "TOBRIN SEQUENCER", "ModelStage", "tobrin-sequencer",
             seq ? kFromManual : kFromEngine, seq,
             "the Tonmarra's sequencer: four lanes of sixteen steps on the master clock, a shuffle that lands the second "
             "of each pair of sixteenths a third of a step late, a start, a continue and a reset; a host's transport does "
             "not run the lanes (the host's clip does)");
  // A match does not use a block up: the one found here may already stand behind a voice or the
  // sequencer.
  const ModelBlock* out = find_block_by_words(blocks, {"output", "mixer", "master"});
  push_stage(s, ir, "MODEL_TOBRIN_OUTPUT", "TOBRIN OUTPUT", "ModelStage", "output-tobrin", out ? kFromManual : kFromEngine,
             out, "the sixteen voices summed at their levels through the volume and a soft knee to the one output the live "
                  "keyboard carries");
  return s;
}

// Returns twenty-one stages: the machine, the sixteen voices of the panel, three that have no key,
// and the mixer. Two phrases are enough to recognise it, with no count of instruments, and both
// are tested before anything is pushed to the Ir.
std::optional<std::vector<ModelStage>> ostrel_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  // Kept in a variable because it also backs the machine's stage below, which is thus sure of a
  // block once the test has passed.
  const ModelBlock* trigger = find_block_by_words(blocks, {"common trigger"});
  if (!trigger || !find_block_by_words(blocks, {"voice trigger gates"})) return std::nullopt;
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_OSTREL", "OSTREL", "ModelStage", "ostrel", kFromManual, trigger,
             "the model names a classic analogue rhythm machine's architecture (a common trigger and the voice trigger "
             "gates); the engine realises the panel's sixteen voices, one note a voice, through src/engine/ostrel");
  // With both switches off the search stops at names, aliases and ids, and a missing voice is
  // printed as the table spells it: "the model names no CLAVE".
  const KitVoiceRule as_written{false, false};
  push_kit_voices(s, ir, blocks, "OSTREL", kOstrelPanel, "the model names {} (\"{}\"); the engine realises it as {}",
                  "the model names no {}; the drawing gives the panel one and the engine realises it as {}", as_written);
  // A voice found here is still credited to the manual, since the credit says where the voice is
  // named and not whether it can be played. That it has no key is told by the note alone, so code
  // that reads just the credit cannot tell these three from the panel's voices.
  push_kit_voices(s, ir, blocks, "OSTREL", kOstrelUnkeyed,
                  "the model names {} (\"{}\"); the machine's voice is real but the panel gives it no key, so the engine "
                  "names it and plays it not",
                  "the model names no {}; the machine's voice is real but the panel gives it no key, so the engine names it "
                  "and plays it not",
                  as_written);
  // Narrower than the Tobrin's search: "output" by itself is not enough here, it has to be "master
  // output" or "mixer".
  const ModelBlock* mixer = find_block_by_words(blocks, {"mixer", "master output"});
  push_stage(s, ir, "MODEL_OSTREL_MIXER", "OSTREL MIXER", "ModelStage", "output-ostrel", mixer ? kFromManual : kFromEngine,
             mixer,
             "the mixer and master output: the voices summed at their levels through the master volume and a soft knee "
             "to the one output the live keyboard carries");
  return s;
}

// Returns nineteen stages: the machine, fifteen voices, two outputs that are named but not played,
// and the mixer. As in the other lists, both phrases are tested before the Ir is touched.
std::optional<std::vector<ModelStage>> tolvik_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  const ModelBlock* generator = find_block_by_words(blocks, {"drum sound generator"});
  if (!generator || !find_block_by_words(blocks, {"mux drums"})) return std::nullopt;
  std::vector<ModelStage> s;
  push_stage(s, ir, "MODEL_TOLVIK", "TOLVIK", "ModelStage", "tolvik", kFromManual, generator,
             "the model names an early sampled drum machine's architecture (a drum sound generator circuit overview and "
             "the MUX drums board); the engine realises the panel's fifteen voices, one note a voice, through "
             "src/engine/tolvik");
  // Both switches are on, so a block's role counts as well as its name: a block with a plain board
  // name whose role speaks of a cabasa is enough to credit "cabasa" to the manual.
  push_kit_voices(s, ir, blocks, "TOLVIK", kTolvik, "the model names {} (\"{}\"); the engine realises it as {}",
                  "the model names no {}; the engine realises it as {}", KitVoiceRule{true, true});
  // The same codename as the call above, so "click" and "beep" have to stay clear of the codes in
  // kTolvik or two components would share an id.
  push_kit_voices(s, ir, blocks, "TOLVIK", kTolvikOutputs,
                  "the model names {} (\"{}\"); the machine's own output is real but the kit's fifteen voices are the "
                  "drums, so the engine names it and plays it not",
                  "the model names no {}; the machine's own output is real but the kit's fifteen voices are the drums, so "
                  "the engine names it and plays it not",
                  KitVoiceRule{false, true});
  // The order of the three words gives no preference: whichever block comes first in the manual
  // and holds one of them is taken.
  const ModelBlock* mixer = find_block_by_words(blocks, {"mxr board", "mixer", "master output"});
  push_stage(s, ir, "MODEL_TOLVIK_MIXER", "TOLVIK MIXER", "ModelStage", "output-tolvik", mixer ? kFromManual : kFromEngine,
             mixer,
             "the machine's own mixer: the drum tuning, the hi-hat decay, the per-voice volume and pan and the master "
             "volume, and the drum signals routed to the stereo outputs; the engine sums the voices at their levels "
             "through the master mix and the output low-pass to the one output the live keyboard carries");
  return s;
}

}  // namespace vesk::engine
