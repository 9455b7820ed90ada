/*
 * Decides which voice model an instance is, either from its tags or by searching the manual's
 * blocks for a set of ids or name fragments. The single-model tests do not exclude one another, so
 * two can hold for one instance and the caller's order settles which counts. The two generic tests
 * work by refusal: they turn down a list of specific models and then rely on oscillator tags, and
 * the sub-oscillator test also turns down whatever the second-oscillator test accepts.
 */
#include "engine/instance/design_tests.h"

#include "engine/components/component_kinds.h"
#include "engine/controls/generic_voice_controls.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

// The ids must all be present, in any block order, and are compared exactly without folding. An
// empty list gives true, even for a manual with no blocks.
bool has_block_ids(const ManualModel& manual, std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    bool found = false;
    for (const ModelBlock& b : manual.blocks)
      if (b.id == id) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Only the manual's side is folded, so the words passed in must already be in folded form or they
// never match. A word may sit anywhere inside a name, and one block may satisfy several words.
bool has_block_names(const ManualModel& manual, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    bool found = false;
    for (const ModelBlock& b : manual.blocks) {
      if (fold_name(b.name).find(word) != std::string::npos) found = true;
      // Aliases are folded only while the name, or an earlier alias, has not matched.
      for (const std::string& a : b.aliases)
        if (!found && fold_name(a).find(word) != std::string::npos) found = true;
      if (found) break;
    }
    if (!found) return false;
  }
  return true;
}

// Wrapping the tags in a span picks the overload that takes a span; passing the instance itself
// would recurse.
bool has_tag(const IrInstance& instance, std::string_view name) { return has_tag(std::span(instance.tags), name); }

bool is_gorrin(const IrInstance& i) { return has_tag(i, "gorrin"); }
bool is_pelloran(const IrInstance& i) { return has_tag(i, "pelloran"); }
// One tag of the four is enough. The rules in inert_controls.cpp tell the four apart by
// precedence.
bool is_durvel_family(const IrInstance& i) {
  return has_tag(i, "durvel") || has_tag(i, "yavrik") || has_tag(i, "tassik") || has_tag(i, "parsek");
}
bool is_ulvet(const IrInstance& i) { return has_tag(i, "ulvet"); }
bool is_hestel(const IrInstance& i) { return has_tag(i, "hestel"); }
// Recognised by the manual alone: all four block ids are needed, and no tag is consulted.
bool is_morvah(const IrInstance& i) {
  return has_block_ids(i.manual, {"tone-selectors", "touch-response", "ring-modulator", "memory-banks"});
}
bool is_vesk58(const IrInstance& i) { return has_tag(i, "vesk58"); }
bool is_fennok(const IrInstance& i) { return has_tag(i, "fennok"); }
bool is_nalvi(const IrInstance& i) { return has_tag(i, "nalvi"); }
bool is_kestro(const IrInstance& i) { return has_tag(i, "kestro"); }
bool is_lindqar(const IrInstance& i) { return has_tag(i, "lindqar"); }
bool is_varnik(const IrInstance& i) { return has_tag(i, "varnik"); }
// The tag is "fyrnelvault", not the shorter name used by the function.
bool is_fyrnel(const IrInstance& i) { return has_tag(i, "fyrnelvault"); }
bool is_belvo(const IrInstance& i) { return has_tag(i, "belvo"); }
bool is_cadrel(const IrInstance& i) {
  return has_block_ids(i.manual, {"pattern-and-song-modes", "sequence-memory", "key-assign"});
}
// These words are fragments of folded names, hence their lower case and missing spaces.
bool is_gaskel(const IrInstance& i) { return has_block_names(i.manual, {"soundmemory", "leveldac", "demux"}); }
bool is_tolvik(const IrInstance& i) { return has_block_names(i.manual, {"drumsoundgenerator", "muxdrums"}); }
bool is_welmo(const IrInstance& i) { return has_block_names(i.manual, {"pdm5modulecct", "pdmvrigpcb"}); }
bool is_tobrin(const IrInstance& i) {
  return has_block_names(i.manual, {"analogvoicegenerator", "digitalvoicegenerator"});
}
bool is_ostrel(const IrInstance& i) { return has_block_names(i.manual, {"commontrigger", "voicetriggergates"}); }
bool is_pellik(const IrInstance& i) { return has_block_names(i.manual, {"model259", "model221"}); }
bool is_merrant(const IrInstance& i) { return has_block_names(i.manual, {"voicecards", "keypaddisplay"}); }
bool is_vintor(const IrInstance& i) {
  return has_block_names(i.manual, {"voicegenerator", "rhythmpatterns", "bdvoice"});
}
bool is_hollin(const IrInstance& i) { return has_block_ids(i.manual, {"oscillator-slop", "poly-mod", "arpeggiator"}); }
bool is_zelto(const IrInstance& i) {
  return has_block_ids(i.manual, {"oscillator-bank", "loudness-contour", "modulation-mix"});
}
bool is_ovrisk(const IrInstance& i) { return has_block_ids(i.manual, {"raffle", "tape-moves", "synth-mode"}); }
bool is_mosvar(const IrInstance& i) { return has_tag(i, "mosvar"); }
bool is_orlem(const IrInstance& i) { return has_tag(i, "orlem"); }

// Refuses the listed models first, since they may carry the "oscillator2" tag too. The list is not
// every model: a Kestro or Hollin instance with that tag passes, so test for those first where it
// matters.
bool is_generic_second_oscillator(const IrInstance& i) {
  if (has_tag(i, "mosvar") || is_zelto(i) || is_durvel_family(i)) return false;
  if (has_tag(i, "belvo") || has_tag(i, "pelloran") || has_tag(i, "fyrnelvault") || has_tag(i, "nalvi")) return false;
  if (is_tobrin(i) || is_cadrel(i) || is_ostrel(i) || is_tolvik(i)) return false;
  if (is_merrant(i) || is_welmo(i) || is_gaskel(i) || is_vintor(i)) return false;
  if (is_fennok(i) || is_vesk58(i)) return false;
  return has_tag(i, "oscillator2");
}

bool is_generic_sub_oscillator(const IrInstance& i) {
  if (is_hollin(i) || is_morvah(i)) return false;
  if (!has_tag(i, "oscillator")) return false;
  if (!has_tag(i, "suboscillator") && !has_tag(i, "noise")) return false;
  // Gives the second-oscillator design precedence, so the two generic tests never both hold for
  // one instance.
  if (is_generic_second_oscillator(i)) return false;
  if (has_tag(i, "mosvar") || is_zelto(i)) return false;
  if (is_durvel_family(i) || is_belvo(i) || is_pelloran(i) || is_kestro(i) || is_fyrnel(i) || is_ulvet(i) ||
      is_gorrin(i) || is_nalvi(i) || is_tobrin(i) || is_cadrel(i) || is_ostrel(i) || is_tolvik(i) || is_merrant(i) ||
      is_welmo(i) || is_pellik(i) || is_gaskel(i) || is_vintor(i) || is_fennok(i))
    return false;
  return !is_vesk58(i);
}

// The duophonic block id governs two other parts. A manual with "duophonic-oscillator-allocation"
// and "sub-oscillator" gets sub even without the "suboscillator" tag, while an "oscillator-mixer"
// block without the duophonic one leaves mixer false.
OscillatorMixerFlags sub_oscillator_parts(const IrInstance& i) {
  OscillatorMixerFlags parts;
  parts.duophonic = has_block_ids(i.manual, {"duophonic-oscillator-allocation"});
  parts.sub = has_tag(i, "suboscillator") || (parts.duophonic && has_block_ids(i.manual, {"sub-oscillator"}));
  parts.noise = has_tag(i, "noise");
  parts.highpass = has_tag(i, "highpass");
  parts.chorus = has_tag(i, "chorus");
  parts.mixer = parts.duophonic && has_block_ids(i.manual, {"oscillator-mixer"});
  return parts;
}

}  // namespace vesk::engine
