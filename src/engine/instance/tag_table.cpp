// The tag table: which named facts the engine looks for in a design, and how each is found.
#include <algorithm>
#include <array>
#include <limits>

#include "engine/components/component_kinds.h"
#include "engine/instance/control_bindings.h"
#include "engine/instance/instance_component.h"
#include "engine/instance/model_tag.h"

namespace vesk::engine {
namespace {

// Both markers share the condition field with real kind numbers, so no stereotype kind used there
// may take the value 0xFE or 0xFF.
constexpr std::uint8_t kAnyKind = 0xFE;  // a name match needs no stereotype kind
constexpr std::uint8_t kPrefixRow = 0xFF;  // rows 1 to 7: names match by prefix

// One search rule. The tokens are the names looked for, with unused places left empty. The
// condition selects how they match: by prefix, by whole word, or by whole word on a component that
// also has that kind.
struct TagRow {
  std::string_view name;
  // Confirms or ranks the blocks that matched by name, and on prefix rows also finds blocks when
  // the names give nothing usable.
  std::uint8_t kind;
  std::array<std::string_view, 4> tokens;
  std::uint8_t condition;
};

// The distinct rows of the tag table, in the order they first appear.
constexpr std::array<TagRow, 35> kRows = {{
    {"oscillator", 0, {"VCO", "OSCILLATOR"}, kPrefixRow},
    {"filter", 1, {"VCF", "FILTER"}, kPrefixRow},
    {"amplifier", 6, {"VCA", "AMPLIFIER"}, kPrefixRow},
    {"envelope", 2, {"ENV_GEN", "ENV", "ARTICULATOR", "CONTOUR"}, kPrefixRow},
    {"lfo", 3, {"LFO", "MODULATION", "MODULATOR"}, kPrefixRow},
    {"output", 8, {"OUTPUT", "MIXER"}, kPrefixRow},
    {"sequencer", 10, {"SEQUENCER", "SEQ"}, kPrefixRow},
    {"suboscillator", 0, {"SUB"}, 0},
    {"noise", 0, {"NOISE"}, kAnyKind},
    {"highpass", 1, {"HPF", "HIGHPASS"}, 1},
    {"chorus", 8, {"CHORUS"}, kAnyKind},
    {"bitpath", 8, {"BITPATH"}, kAnyKind},
    {"partials", 0, {"PARTIALS"}, kAnyKind},
    {"reverb", 8, {"REVERB"}, kAnyKind},
    {"pitchenvelope", 2, {"PITCHENV"}, kAnyKind},
    {"mosvar", 0, {"MOSVAR"}, kAnyKind},
    {"kelfin", 0, {"KELFIN"}, kAnyKind},
    {"durvel", 0, {"DURVEL"}, kAnyKind},
    {"yavrik", 0, {"YAVRIK"}, kAnyKind},
    {"tassik", 0, {"TASSIKVOICE"}, kAnyKind},
    {"parsek", 0, {"PARSEK"}, kAnyKind},
    {"belvo", 0, {"BELVO"}, kAnyKind},
    {"varnik", 0, {"VARNIK"}, kAnyKind},
    {"pelloran", 0, {"PELLORAN"}, kAnyKind},
    {"kestro", 0, {"KESTRO"}, kAnyKind},
    {"fyrnelvault", 0, {"FYRNELVAULT"}, kAnyKind},
    {"ulvet", 0, {"ULVET"}, 0},
    {"gorrin", 0, {"GORRIN"}, 0},
    {"nalvi", 0, {"NALVI"}, kAnyKind},
    {"lindqar", 0, {"LINDQAR"}, kAnyKind},
    {"tobrin", 0, {"TOBRIN"}, kAnyKind},
    {"fennok", 0, {"FENNOK"}, kAnyKind},
    {"vesk58", 0, {"VESK58"}, kAnyKind},
    {"hestel", 0, {"HESTEL"}, 0},
    {"orlem", 0, {"ORLEMVAULT"}, kAnyKind},
}};

// The table's 43 rows in order, as indices into kRows: some rows repeat an earlier one, and each row
// still yields its own tag at its place in the design's list.
constexpr std::array<std::uint8_t, 43> kTableOrder = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 19,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
};

bool has_kind(const InstanceComponent& c, std::uint8_t kind) {
  return std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
}

bool prefix_name_match(std::string_view display, const TagRow& row) {
  const std::string folded = fold_name(display);
  // Unused tokens must be skipped, because every string starts with the empty string and each
  // component would match.
  for (std::string_view t : row.tokens)
    if (!t.empty() && folded.starts_with(fold_name(t))) return true;
  return false;
}

bool word_name_match(const IrComponent& c, const InstanceComponent& ic, const TagRow& row) {
  if (!is_not_part(c)) return false;
  // Here the condition is itself a kind: the suboscillator row's 0 demands kind 0, while kAnyKind
  // drops the demand.
  if (row.condition != kAnyKind && !has_kind(ic, row.condition)) return false;
  // A whole word has to equal a token, so a word that merely begins with one does not count,
  // unlike on the prefix rows.
  for (const std::string& w : name_words(ic.display_name)) {
    const std::string fw = fold_name(w);
    for (std::string_view t : row.tokens)
      if (!t.empty() && fw == fold_name(t)) return true;
  }
  return false;
}

std::size_t kind_position(const InstanceComponent& c, std::uint8_t kind) {
  const auto it = std::find(c.kinds.begin(), c.kinds.end(), kind);
  // A missing kind gets the largest position, which puts such blocks last when row_tag sorts.
  return it == c.kinds.end() ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(it - c.kinds.begin());
}

std::string tokens_joined(const TagRow& row) {
  std::string out;
  for (std::string_view t : row.tokens) {
    if (t.empty()) continue;
    // Only the inner quotes are added, since the caller supplies the outer pair: VCF and FILTER
    // come out as "VCF" or "FILTER" in the note.
    if (!out.empty()) out += "\" or \"";
    out += t;
  }
  return out;
}

// The component index stays 0 here, which is also a valid index, so it means something only when
// present is true.
ModelTag absent_tag(std::string_view name, std::string note) {
  ModelTag t;
  t.name = std::string(name);
  t.note = std::move(note);
  return t;
}

struct KeyNet {
  std::string_view key;
  // Not null: compute_tags adds an entry only when a net was found, and row_tag dereferences it
  // untested.
  const IrNet* net;
};

// Matches by name, falls back to stereotypes on prefix rows, prefers blocks that are not
// infrastructure, then chooses by control path or, failing that, by kind. The two component lists
// must be parallel, since one index is used for both.
ModelTag row_tag(const Ir& ir, std::span<const InstanceComponent> comps, std::span<const KeyNet> paths,
                 const TagRow& row) {
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const bool m = row.condition == kPrefixRow ? prefix_name_match(comps[i].display_name, row)
                                               : word_name_match(ir.components[i], comps[i], row);
    if (m) matches.push_back(i);
  }
  const auto infra = [&](std::size_t i) { return is_infrastructure(ir.components[i]); };
  // The test is also true for an empty list, so it covers both no name match and matches that are
  // all infrastructure. Those matches are then discarded and the stereotypes alone decide.
  if (row.condition == kPrefixRow && std::all_of(matches.begin(), matches.end(), infra)) {
    matches.clear();
    for (std::size_t i = 0; i < comps.size(); ++i)
      if (has_kind(comps[i], row.kind) || (row.kind == kKindVca && has_kind(comps[i], kKindAmplifier)))
        matches.push_back(i);
  }
  if (matches.empty())
    return absent_tag(row.name, "the design has no block for this stage; no component is named \"" + tokens_joined(row) +
                                    "\" and no component carries the matching stereotype");
  // The full list is kept because the note further down names the infrastructure blocks that are
  // about to be dropped.
  const std::vector<std::size_t> all = matches;
  std::vector<std::size_t> kept;
  for (std::size_t i : matches)
    if (!infra(i)) kept.push_back(i);
  // When every match is infrastructure they all stay, so the row still yields a present tag.
  if (!kept.empty()) matches = kept;

  ModelTag tag;
  tag.present = true;
  tag.name = std::string(row.name);
  std::optional<std::size_t> chosen;
  // Paths are tried in binding-key order and members in net order. The first member that matched
  // and also has the row's kind, by stereotype or by role, is chosen.
  for (const KeyNet& k : paths) {
    const IrNet* net = k.net;
    for (const IrNetMember& m : net->members) {
      const auto it = std::find_if(matches.begin(), matches.end(), [&](std::size_t i) { return comps[i].id == m.component; });
      if (it == matches.end()) continue;
      const InstanceComponent& c = comps[*it];
      if (has_kind(c, row.kind) || role_of(c.display_name, c.kinds) == std::optional<std::uint8_t>(row.kind)) {
        chosen = *it;
        tag.note = "the design's \"" + std::string(k.key) + "\" path (net \"" + net->name + "\") reaches this block";
        break;
      }
    }
    // The break above leaves only the member loop, so this one is needed to keep a later path from
    // replacing the choice.
    if (chosen) break;
  }
  if (!chosen) {
    // The earlier a block lists the wanted kind, the better it ranks: for kind 0, a block with
    // kinds 0, 8 has position 0 and beats one with 8, 0 at position 1. The stable sort leaves ties
    // in netlist order.
    std::stable_sort(matches.begin(), matches.end(), [&](std::size_t a, std::size_t b) {
      return kind_position(comps[a], row.kind) < kind_position(comps[b], row.kind);
    });
    chosen = matches.front();
    tag.note = "the design names a block \"" + comps[*chosen].display_name + "\" for this stage and its stereotypes agree";
    std::vector<std::string> others;
    for (std::size_t i : all)
      if (i != *chosen && infra(i)) others.push_back(comps[i].display_name);
    if (!others.empty()) {
      const bool one = others.size() == 1;
      std::string names;
      for (std::size_t i = 0; i < others.size(); ++i) names += (i ? ", " : "") + others[i];
      tag.note += "; " + names + " also carr" + (one ? "ies" : "y") + " the name but " + (one ? "is" : "are") +
                  " a clock's, a control path's or the computer's block, not the signal stage";
    }
  }
  tag.component = *chosen;
  tag.component_name = comps[*chosen].display_name;
  return tag;
}

ModelTag second_tag(std::span<const InstanceComponent> comps, std::span<const ModelTag> tags, const TagRow& base,
                    std::string_view name, bool looked_for) {
  const ModelTag* base_tag = nullptr;
  for (const ModelTag& t : tags)
    if (t.name == base.name && t.present) {
      base_tag = &t;
      break;
    }
  // Without a present base tag, or when the caller asks for no search, the absent tag is returned
  // directly.
  if (looked_for && base_tag) {
    for (std::size_t i = 0; i < comps.size(); ++i) {
      // A second block must differ from the chosen one and match both the base row's name prefix
      // and its kind. The first such block in netlist order is taken.
      if (i == base_tag->component || !prefix_name_match(comps[i].display_name, base) || !has_kind(comps[i], base.kind))
        continue;
      ModelTag t;
      t.present = true;
      t.component = i;
      t.name = std::string(name);
      t.note = "the design draws a second " + std::string(base.name) + " block, \"" + comps[i].display_name +
               "\", beside the one chosen for the " + std::string(base.name) + " stage";
      t.component_name = comps[i].display_name;
      return t;
    }
  }
  return absent_tag(name, "the design draws one " + std::string(base.name) + " block, so there is no second");
}

}  // namespace

std::vector<ModelTag> compute_tags(const Ir& ir, std::span<const InstanceComponent> components) {
  std::vector<ModelTag> tags;
  // Room for one tag per table row and the two second-block tags: 43 + 2 = 45.
  tags.reserve(kTableOrder.size() + 2);
  // The control paths the stages are tied to, found once for all rows.
  std::vector<KeyNet> paths;
  for (const BindingKey& k : binding_keys()) {
    // Paths of the second blocks are left out, so they cannot tie the first oscillator or envelope
    // row to a second block.
    if (k.key.starts_with("oscillator2_") || k.key.starts_with("envelope2_")) continue;
    if (const IrNet* net = find_net(ir.nets, k.synonyms)) paths.push_back({k.key, net});
  }
  for (std::uint8_t row : kTableOrder) tags.push_back(row_tag(ir, components, paths, kRows[row]));
  // The indices 0 and 3 are the oscillator and envelope rows. Reordering kRows means changing them
  // here as well as in kTableOrder.
  tags.push_back(second_tag(components, tags, kRows[0], "oscillator2", true));
  // The oscillator2 tag has to be in the list already, because this test reads it. A design with
  // one oscillator and none of the named voices is not searched for a second envelope.
  const bool look = has_tag(tags, "oscillator2") || has_tag(tags, "parsek") || has_tag(tags, "mosvar") ||
                    has_tag(tags, "partials") || has_tag(tags, "fyrnelvault") || has_tag(tags, "kelfin");
  tags.push_back(second_tag(components, tags, kRows[3], "envelope2", look));
  return tags;
}

}  // namespace vesk::engine
