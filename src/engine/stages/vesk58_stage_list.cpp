/*
 * Turns a fixed table of stage rows into the ModelStage list of one instrument, provided its
 * blocks include the voice pool and both filter sections. The list follows the table's order,
 * leaving out a row when its group of blocks is incomplete. For each row kept, the lead block is
 * looked up by id, its pages are set between the two halves of the row's note, and the result goes
 * to push_stage together with the Ir.
 */
#include <array>
#include <string>

#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

// The views own nothing: they point at string literals, which live as long as the program. A row
// filled from a temporary string would dangle.
struct Vesk58Stage {
  std::string_view component, label, kind, stage, block;
  std::string_view note_before, note_after;  // the note is before + "(" + pages + ")" + after
  // Six slots fit the longest group, the console's. Slots a row leaves out are empty views, which
  // the group check skips.
  std::array<std::string_view, 6> group;     // blocks that must all be present (empty: always)
};

// The closing phrase of the stages that run on Helvix's own modules.
#define VESK58_HELVIX_CLOSE(file) \
  ": these are the Helvix engine's own modules, kept in the engine's helvix folder (the voice's source is " file ")"

// The row order is the order of the resulting stages. In the Helvix rows the closing phrase joins
// the text before it by literal concatenation, so no comma may stand between them: a comma would
// push the phrase into the group. The array size has to follow the rows, since a size too large
// would add blank rows with no group to hold them back.
constexpr std::array<Vesk58Stage, 10> kStages = {{
    {"MODEL_VESK58", "VESK58", "Oscillator", "vesk58", "voice-pool",
     "the model names a pool of sixteen voices shared by two parts ",
     "; the engine realises sixteen voices, the oldest stolen, each of two oscillators through a left and a right filter section",
     {}},
    {"MODEL_VESK58_ROUTER", "VESK58 MODE ROUTER", "ModelStage", "router-vesk58", "mode-router",
     "the model names the single, dual and split modes ",
     "; the engine routes each key to part A, to both parts or to the part its side of the split names", {}},
    {"MODEL_VESK58_OSCILLATORS", "VESK58 OSCILLATORS", "ModelStage", "oscillators-vesk58", "osc-1",
     "the model names oscillator 1 of seven waves with the supersaw of twelve detuned sawtooth waves, and oscillator 2 of five waves with a link ",
     "; the engine renders both band-limited", {}},
    {"MODEL_VESK58_FILTERS", "VESK58 BINAURAL FILTERS", "ModelStage", "filters-vesk58", "filter-left",
     "the model names a left and a right filter section, each with its own cutoff and resonance offset ",
     "; the engine runs one state-variable section per side", {}},
    {"MODEL_VESK58_ENVELOPES", "VESK58 ENVELOPES", "ModelStage", "envelopes-vesk58", "filter-envelope",
     "the model names a filter envelope and an amplifier envelope of attack, decay, sustain and release ", "", {}},
    {"MODEL_VESK58_LFO", "VESK58 LFO", "ModelStage", "lfo-vesk58", "lfo",
     "the model names an LFO to the pitch, the filter and the amplifier ", "", {}},
    {"MODEL_VESK58_HELVIX", "VESK58 HELVIX SOURCES AND FILTERS", "ModelStage", "helvix-vesk58", "helvix-sources",
     "the model names Helvix's sources (S1-S3: Analogue, Wavetable, Harmonic, Modal, with shapes, unison and chord), Sub and noise, the analogue core, the eighteen filter types and F2 ",
     "; the engine runs Helvix's own" VESK58_HELVIX_CLOSE("src/engine/vesk58_bin"),
     {"helvix-sources", "helvix-sub-noise", "helvix-core", "helvix-filters"}},
    {"MODEL_VESK58_MODULATION", "VESK58 HELVIX MODULATION", "ModelStage", "modulation-vesk58", "helvix-modulators",
     "the model names Helvix's modulators (four Mod envelopes, eight LFOs, four Randoms, four Combiners), its 64-route matrix, macros, quick controls and XY pad, and its voices, glide, Key and Scale and tuning ",
     "; the engine runs Helvix's own helvix-mod and helvix-play" VESK58_HELVIX_CLOSE("src/engine/vesk58_mod"),
     {"helvix-modulators", "helvix-matrix", "helvix-performance", "helvix-voices"}},
    {"MODEL_VESK58_EFFECTS", "VESK58 HELVIX EFFECTS AND ARP", "ModelStage", "effects-vesk58", "helvix-racks",
     "the model names Helvix's four effect racks (part inserts, an Aux send, a Master rack), its 25 effect units and an Arp a part ",
     "; the engine runs Helvix's own helvix-fx and helvix-play" VESK58_HELVIX_CLOSE("src/engine/vesk58_racks"),
     {"helvix-racks", "helvix-effects", "helvix-arp"}},
    {"MODEL_VESK58_CONSOLE", "VESK58 CONSOLE", "ModelStage", "console-vesk58", "console",
     "the model names a console of two strips with mute, solo and three post-fader sends, a distortion, a spring tank of three bronze springs of 300 mm and a delay as send effects, and a binaural master filter ",
     "; the engine runs the Tonmarra's distortion and delay circuits, the Mirrick spring waveguide and a state-variable section an ear (src/engine/vesk58_fx)",
     {"console", "distortion", "spring-tank", "delay", "master-filter-left", "master-filter-right"}},
}};

#undef VESK58_HELVIX_CLOSE

// The block's pages as the note shows them: "[1, 5, 6]"; empty without a block.
std::string bracket_pages(const ModelBlock* block) {
  // Without a block the note shows "()", whereas a block that lists no pages gives "([])".
  if (!block) return {};
  std::string out = "[";
  for (std::size_t i = 0; i < block->pages.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(block->pages[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::vector<ModelStage>> vesk58_stage_list(Ir& ir, std::span<const ModelBlock> blocks) {
  // These three blocks mark the model. The empty optional says that the list does not apply at
  // all, which is different from a list with rows left out.
  if (blocks.empty() || !find_block_by_id(blocks, "voice-pool") || !find_block_by_id(blocks, "filter-left") ||
      !find_block_by_id(blocks, "filter-right"))
    return std::nullopt;
  std::vector<ModelStage> stages;
  for (const Vesk58Stage& s : kStages) {
    // One absent member drops the whole row: without "delay" there is no console stage, even when
    // the other five blocks are there.
    bool group_present = true;
    for (std::string_view id : s.group)
      if (!id.empty() && !find_block_by_id(blocks, id)) group_present = false;
    if (!group_present) continue;
    // A row with no group is kept even if its lead block is absent, so block can be null here and
    // is passed on as null.
    const ModelBlock* block = find_block_by_id(blocks, s.block);
    // With a lead block on pages 3 and 4, the first note reads "... shared by two parts ([3, 4]);
    // the engine realises ...". The first half therefore ends in a blank, and the second starts
    // with its own punctuation or is empty.
    std::string note = std::string(s.note_before) + "(" + bracket_pages(block) + ")" + std::string(s.note_after);
    push_stage(stages, ir, s.component, s.label, s.kind, s.stage, kFromManual, block, std::move(note));
  }
  return stages;
}

}  // namespace vesk::engine
