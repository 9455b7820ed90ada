/*
 * Holds the fixed wording of the instrument's model as constant tables and hands them out through
 * read-only accessors. The tables refer to each other by plain strings: a behaviour names its
 * block by the block's first string, a fact by its second. Nothing in this code checks those
 * links, so renaming a block means searching the other tables too. Several figures are stated more
 * than once, among them the sixteen voices and the twelve saws, and have to be changed everywhere
 * together.
 */
#include "manual_model/manual_model_texts.h"

namespace vesk::manual_model {
namespace {

// The third string occurs again inside the fourth as a folder of the path, so the two must change
// together. The last field is one text split over two literals, which the compiler joins; the
// space before the closing quote of the first half keeps the words apart, and a comma between them
// would start another field.
constexpr InstrumentText kInstrument = {
    "Qorvel Vesk58",
    "Qorvel Vesk58 design specification",
    "frv-vesk58-3c7a91e0b4d2",
    "fervane/frv-vesk58-3c7a91e0b4d2/manual.pdf",
    "designed by Qorvel in 2026; its specification is the corpus, and this model was written from it by one of "
    "Qorvel's own scripts, not extracted from a manufacturer's manual",
};

// Each row gives an identifier, a display label, a list of numbers, the length of that list and a
// description. The length is written by hand: "panel" has {1, 5, 6} and therefore 3, "part-a" has
// {1, 4} and therefore 2. Adding a number without raising the length would leave the two at odds.
// The identifiers are lower case with hyphens and unique, and kBehaviours relies on them; the
// labels are free in their case, as "Distortion" beside "SPRING TANK" shows, and kFacts repeats
// them exactly.
constexpr BlockText kBlocks[] = {
    {"keyboard", "KEYBOARD", {1}, 1,
     "the key input: note and velocity"},
    {"panel", "PANEL", {1, 5, 6}, 3,
     "the front-panel controls of both parts and the global strip"},
    {"mode-router", "MODE ROUTER", {1}, 1,
     "routes keys to the parts: SINGLE, DUAL or SPLIT at the split point"},
    {"voice-pool", "VOICE POOL", {1}, 1,
     "a pool of sixteen voices shared by two parts; the oldest voice is stolen"},
    {"part-a", "PART A", {1, 4}, 2,
     "the first timbre: a complete sound with level and pan"},
    {"part-b", "PART B", {1, 4}, 2,
     "the second timbre: a complete sound with level and pan, detuned in DUAL"},
    {"osc-1", "OSC 1", {2}, 1,
     "seven waves including a supersaw of twelve detuned saws"},
    {"osc-2", "OSC 2", {2}, 1,
     "five waves, linkable to oscillator 1 as sync, ring or FM"},
    {"mixer", "MIXER", {3}, 1,
     "sums oscillator 1, oscillator 2 and noise"},
    {"filter-left", "FILTER LEFT", {3}, 1,
     "the left filter section of the binaural pair, with its own cutoff and resonance offsets"},
    {"filter-right", "FILTER RIGHT", {3}, 1,
     "the right filter section of the binaural pair, with its own cutoff and resonance offsets"},
    {"filter-envelope", "FILTER ENVELOPE", {4}, 1,
     "an attack, decay, sustain and release acting on the filter cutoff"},
    {"amp-envelope", "AMP ENVELOPE", {4}, 1,
     "an attack, decay, sustain and release acting on the amplifier"},
    {"lfo", "LFO", {4}, 1,
     "one low-frequency oscillator a part, to pitch, filter and amplifier"},
    {"output", "OUTPUT", {4, 5}, 2,
     "the master level into the stereo output, after the console"},
    {"console", "CONSOLE", {5}, 1,
     "a strip a part (level, pan, mute, solo, three post-fader sends) and the master section"},
    {"strip-a", "STRIP A", {5}, 1,
     "part A's channel strip"},
    {"strip-b", "STRIP B", {5}, 1,
     "part B's channel strip"},
    {"distortion", "Distortion", {5}, 1,
     "the distortion send effect: a pedal-style distortion, drive, tone and mix"},
    {"spring-tank", "SPRING TANK", {5}, 1,
     "the spring reverb send effect: three bronze springs of 300 mm, mix, drive and pressure"},
    {"delay", "Delay", {5}, 1,
     "the delay send effect: a tape delay, mix, time and feedback"},
    {"master-filter-left", "MASTER FILTER LEFT", {5}, 1,
     "the left section of the binaural master filter"},
    {"master-filter-right", "MASTER FILTER RIGHT", {5}, 1,
     "the right section of the binaural master filter"},
    {"master-filter-envelope", "MASTER FILTER ENV", {5}, 1,
     "the master filter's own attack, decay, sustain and release, with a bipolar amount in octaves"},
    {"master-filter-lfo", "MASTER FILTER LFO", {5}, 1,
     "the master filter's own free-running LFO: rate, five waves and an amount in octaves"},
    {"helvix-sources", "HELVIX SOURCES", {6}, 1,
     "S1-S3 a part: Helvix's Analogue, Wavetable, Harmonic and Modal engines with shapes, unison and chord (the Helvix port, Phase 1)"},
    {"helvix-sub-noise", "HELVIX SUB AND NOISE", {6}, 1,
     "Helvix's Sub and noise generators a part"},
    {"helvix-core", "HELVIX ANALOGUE CORE", {6}, 1,
     "Helvix's drive, pre-filter high-pass, feedback, Analogue variance, Drift and Onset, and the oversampled region of the Quality mode"},
    {"helvix-filters", "HELVIX FILTERS", {6}, 1,
     "Helvix's eighteen filter types on the part filter (with its binaural ears) and F2, series to parallel"},
    {"helvix-modulators", "HELVIX MODULATORS", {7}, 1,
     "Helvix's four Mod envelopes, eight LFOs, four Randoms and four Combiners, shared by both parts (the Helvix port, Phase 2)"},
    {"helvix-matrix", "HELVIX ROUTE MATRIX", {7}, 1,
     "64 routes, each a source, a destination and an amount, by Helvix's own law"},
    {"helvix-performance", "HELVIX PERFORMANCE", {7}, 1,
     "eight macros, the four quick controls (Tone, Length, Motion, Space) and the XY pad"},
    {"helvix-racks", "HELVIX EFFECT RACKS", {8}, 1,
     "Helvix's four racks of three slots: Rack A and Rack B part inserts, the Aux rack a fourth console send with its return, the Master rack after the master filter (the Helvix port, Phase 3)"},
    {"helvix-effects", "HELVIX EFFECTS", {8}, 1,
     "Helvix's 25 effect units: EQ, compressor, multiband, limiter, saturation, reverb, delay, distortion, lo-fi, chorus, ensemble, phaser, flanger, frequency shifter, filter, convolve, utility"},
    {"helvix-arp", "HELVIX ARP", {8}, 1,
     "Helvix's Arp a part: rate, nine orders, octaves, swing, strum and Latch (Sequence waits for Phase 4)"},
    {"helvix-voices", "HELVIX VOICES", {7}, 1,
     "Helvix's voice modes, count, steal, priority and glide, A4, Key and Scale with Pitch snap, and each part's amp mode, velocity and curve"},
};

// Each row gives its own identifier, the identifier of the block it describes, a kind, a number,
// the parameters and how many parameters there are. That number also appears in the block's list
// in kBlocks: "console-sends" has 5, and so has "console". A parameter is a name, a value as text
// and a unit, which is empty where the value has none or states it itself. The count at the end
// must match the rows, so "spring-recipe" with springs, material and length ends in 3. The twelve
// saws add up as a centre pair plus five on either side, 2 + 2 * 5.
constexpr BehaviourText kBehaviours[] = {
    {"voice-allocation", "voice-pool", "polyphony", 1, {{{"voices", "16", ""}, {"steal", "oldest voice", ""}}}, 2},
    {"mode-routing", "mode-router", "routing", 1,
     {{{"modes", "SINGLE, DUAL, SPLIT", ""}, {"split point", "36 to 96, 60 at power-on", "note"}}}, 2},
    {"supersaw", "osc-1", "oscillator", 2,
     {{{"saws", "12 (a centre pair and five either side)", ""},
       {"at zero detune", "twelve saws sum to the level of one", ""}}},
     2},
    {"oscillator-link", "osc-2", "modulation", 2, {{{"link", "OFF, SYNC, RING, FM", ""}}}, 1},
    {"binaural-filter", "filter-left", "filter", 3,
     {{{"sections", "two per voice, left and right", ""},
       {"offsets at zero", "left and right outputs identical", ""}}},
     2},
    {"console-sends", "console", "routing", 5,
     {{{"sends", "three a strip, post-fader", ""},
       {"mute", "silences the part and its sends", ""},
       {"solo", "only soloed parts sound", ""}}},
     3},
    {"spring-recipe", "spring-tank", "reverb", 5,
     {{{"springs", "3", ""}, {"material", "bronze", ""}, {"length", "300", "mm"}}}, 3},
    {"master-filter-spread", "master-filter-left", "filter", 5,
     {{{"spread", "raises the left cutoff and lowers the right, 0 to 1 octave", "oct"},
       {"open", "a fully open low-pass passes the mix unchanged and fades in over the top octave", ""}}},
     2},
    {"master-filter-modulation", "master-filter-envelope", "modulation", 5,
     {{{"envelope",
        "ADSR, -4 to +4 octaves, restarts from where it stands on every new key, releases on the last key up", ""},
       {"lfo", "free-running, 0.05 to 30 Hz, five waves, 0 to 2 octaves", ""}}},
     2},
    {"helvix-port-phase-1", "helvix-sources", "synthesis", 6,
     {{{"sources", "S1-S3 a part, Helvix engines Analogue, Wavetable, Harmonic, Modal", ""},
       {"filters", "Helvix's 18 types on the binaural part filter and on F2", ""},
       {"neutral", "every new feature off: the part sounds as before", ""}}},
     3},
    {"helvix-port-phase-2", "helvix-modulators", "modulation", 7,
     {{{"modulators", "4 Mod envelopes, 8 LFOs, 4 Randoms, 4 Combiners, shared by both parts", ""},
       {"routes", "64: source, destination, amount (a share of the destination travel)", ""},
       {"neutral",
        "no route moving anything, Helvix polyphony, no glide, A4 440 Hz, amps as before, quick controls neutral: "
        "the instrument sounds as before",
        ""}}},
     3},
    {"helvix-port-phase-3", "helvix-racks", "effects", 8,
     {{{"racks", "four of three slots: A and B part inserts, Aux a fourth send, Master after the master filter", ""},
       {"units", "25, Helvix's own; a unit in one slot at a time", ""},
       {"arp", "one a part, nine orders, 1 to 4 octaves", ""},
       {"neutral", "every slot Empty, Aux sends at nothing, Arps off: the instrument sounds as before", ""}}},
     4},
    {"envelope-start", "amp-envelope", "envelope", 4,
     {{{"initial level", "each envelope starts at its initial level at key-on", ""}}}, 1},
};

// Statements of what the model leaves open, each with one number and no link to a block. The
// longer ones are again joined from several literals, so every piece but the last ends in a space.
// The entry on the detune law repeats the count of twelve saws from kBlocks, kBehaviours and
// kFacts.
constexpr UnknownText kUnknowns[] = {
    {"the distortion and delay circuits are the engine's own models and the spring tank is the maker's own "
     "spring waveguide: its specification names the units, not their circuits",
     5},
    {"there is no pin-level circuit: its specification states behaviour, not a schematic, so the design is "
     "block-level and the engine realises each stage with its own filters and oscillators",
     3},
    {"the exact detune law of the twelve supersaw saws between zero and full detune (its specification states "
     "the end points)",
     2},
    {"the oscillator band-limiting method (its specification states none)", 2},
    {"the filter response shape of the 2-pole and 4-pole slopes beyond their pole count", 3},
};

// Values are text, not numbers, followed by a unit, the label of a block and a number from that
// block's list: "OSC 1" has {2} in kBlocks, and its fact carries 2. Both values also stand in
// kBehaviours, under "voice-allocation" and "supersaw", and as words in the block descriptions.
constexpr FactText kFacts[] = {
    {"voices", "16", "voices", "VOICE POOL", 1},
    {"supersaw saws", "12", "saws", "OSC 1", 2},
};

}  // namespace

// The tables live for the whole run of the program, so callers may keep the reference and the
// spans without copying.
const InstrumentText& instrument_text() { return kInstrument; }
// The span takes its length from the array, here and in the accessors below, so a new row needs no
// change to them.
std::span<const BlockText> block_texts() { return kBlocks; }
std::span<const BehaviourText> behaviour_texts() { return kBehaviours; }
std::span<const UnknownText> unknown_texts() { return kUnknowns; }
std::span<const FactText> fact_texts() { return kFacts; }

}  // namespace vesk::manual_model
