/*
 * Turns the blocks of a manual's model into stage records and supplies the searches and phrases
 * the stage lists are written with. A stage made by push_stage has a twin component in the Ir, so
 * building a list changes the Ir as well. The block searches compare folded text and return a
 * pointer into the caller's span, or null, which push_stage and the page phrases accept.
 * model_stages is the entry: it tries the machine lists first, then looks at what the Ir already
 * holds to choose between no stages, the generic list and the partials list.
 */
#include "engine/stages/model_stage.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/components/component_kinds.h"
#include "engine/controls/builder_helpers.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {

// The id and the name are the same string, and the readable text goes in the label. The caller's
// kind becomes a stereotype, while the component's own kind is "primitive" for every stage.
IrComponent stage_component(std::string_view component, std::string_view label, std::string_view kind,
                            std::string_view note) {
  IrComponent c;
  c.id = std::string(component);
  c.name = std::string(component);
  c.kind = "primitive";
  c.label = std::string(label);
  c.stereotypes = {"Block", std::string(kind), "ManualModelStage"};
  c.attrs.emplace("source", nlohmann::json(std::string(note)));
  return c;
}

void push_stage(std::vector<ModelStage>& stages, Ir& ir, std::string_view component, std::string_view label,
                std::string_view kind, std::string_view stage, std::string_view from, const ModelBlock* block,
                std::string note) {
  // Has to come before the note is moved into the stage below: the component takes its own copy
  // here, and after the move the string can no longer be relied on.
  ir.components.push_back(stage_component(component, label, kind, note));
  ModelStage s;
  s.component = std::string(component);
  s.label = std::string(label);
  s.stage = std::string(stage);
  s.from = std::string(from);
  if (block) {
    s.pages = block->pages;
    s.model_block = block->id;
  }
  s.note = std::move(note);
  stages.push_back(std::move(s));
}

// Takes no Ir, so unlike push_stage it records a stage without a component. If the manual has no
// block with this id, nothing is recorded at all.
void push_not_modelled_stage(std::span<const ModelBlock> blocks, std::vector<ModelStage>& stages,
                             std::string_view stage, std::string_view label, std::string_view block_id,
                             std::string note) {
  const ModelBlock* block = find_block_by_id(blocks, block_id);
  if (!block) return;
  std::string component = "NOT_MODELLED_";
  // Capitals for ASCII letters and underscores for hyphens: a stage "ring-mod" gives
  // NOT_MODELLED_RING_MOD. Other characters pass unchanged.
  for (char c : stage) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
    component += c;
  }
  ModelStage s;
  s.component = std::move(component);
  s.label = std::string(label);
  s.stage = std::string(stage);
  s.from = std::string(kFromNotModelled);
  s.pages = block->pages;
  s.note = std::move(note);
  s.model_block = block->id;
  stages.push_back(std::move(s));
}

std::string normalise_words(std::string_view text) { return fold_name(text); }

namespace {

// A substring test on folded text, with no regard for word boundaries. No words means no match,
// but a word that folds to nothing would match every text.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  const std::string folded = normalise_words(text);
  for (std::string_view w : words)
    if (folded.find(normalise_words(w)) != std::string::npos) return true;
  return false;
}

// The blocks are the outer loop, so the manual's order wins over the order of the words: an
// earlier block that holds the last word beats a later one that holds the first. Within a block
// the name, the aliases, the id and then the role are tried. The pointer is valid as long as the
// caller's blocks are.
const ModelBlock* find_block(std::span<const ModelBlock> blocks, std::span<const std::string_view> words,
                             bool with_role) {
  for (const ModelBlock& b : blocks) {
    if (contains_any(b.name, words)) return &b;
    for (const std::string& alias : b.aliases)
      if (contains_any(alias, words)) return &b;
    if (contains_any(b.id, words)) return &b;
    if (with_role && contains_any(b.role, words)) return &b;
  }
  return nullptr;
}

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

}  // namespace

const ModelBlock* find_block_by_words(std::span<const ModelBlock> blocks, std::span<const std::string_view> words) {
  return find_block(blocks, words, false);
}

const ModelBlock* find_block_by_words_or_role(std::span<const ModelBlock> blocks,
                                              std::span<const std::string_view> words) {
  return find_block(blocks, words, true);
}

// Looks at the name alone; an alias, id or role that holds the word does not count.
const ModelBlock* find_block_by_name(std::span<const ModelBlock> blocks, std::span<const std::string_view> words) {
  for (const ModelBlock& b : blocks)
    if (contains_any(b.name, words)) return &b;
  return nullptr;
}

// The whole folded name must be equal, so "filter" does not find "filter envelope" as the searches
// by words would.
const ModelBlock* find_block_named(std::span<const ModelBlock> blocks, std::string_view name) {
  const std::string wanted = normalise_words(name);
  for (const ModelBlock& b : blocks)
    if (normalise_words(b.name) == wanted) return &b;
  return nullptr;
}

const ModelBlock* find_block_by_id(std::span<const ModelBlock> blocks, std::string_view id) {
  for (const ModelBlock& b : blocks)
    if (b.id == id) return &b;
  return nullptr;
}

std::string pages_phrase(const ModelBlock* block) {
  return block ? pages_phrase(std::span<const std::uint32_t>(block->pages)) : std::string("no page");
}

std::string pages_list(const ModelBlock* block) {
  if (!block || block->pages.empty()) return "no page";
  std::string out = block->pages.size() == 1 ? "page " : "pages ";
  for (std::size_t i = 0; i < block->pages.size(); ++i) {
    if (i) out += ", ";
    append_number(out, block->pages[i]);
  }
  return out;
}

std::string pages_phrase_by_id(std::span<const ModelBlock> blocks, std::string_view id) {
  const ModelBlock* b = find_block_by_id(blocks, id);
  return b ? pages_phrase(b) : std::string("no page");
}

std::string drawn_as_clause(std::string_view name) {
  return "; the compiled IR draws it as the block " + std::string(name) + ", and the stage block stands for it";
}

std::string drawn_as_phrase(std::span<const std::string> names, std::string_view words) {
  const std::string w = normalise_words(words);
  for (const std::string& name : names)
    if (normalise_words(name).find(w) != std::string::npos) return drawn_as_clause(name);
  return {};
}

// Keeps the candidates whose text equals a component's display name exactly, without folding, in
// the order the caller gave them. None drawn gives an empty string, so the result can be appended
// to a note unconditionally.
std::string drawn_blocks_phrase(const Ir& ir, std::span<const std::string_view> candidates) {
  std::vector<std::string_view> selected;
  for (std::string_view c : candidates) {
    const bool drawn = std::any_of(ir.components.begin(), ir.components.end(),
                                   [&](const IrComponent& comp) { return display_name(comp) == c; });
    if (drawn) selected.push_back(c);
  }
  if (selected.empty()) return {};
  const bool one = selected.size() == 1;
  std::string out = "; the compiled IR draws ";
  out += one ? "the block" : "the blocks";
  out += " (";
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (i) out += ", ";
    out += selected[i];
  }
  out += "), and the stage record stands for ";
  out += one ? "it" : "them";
  return out;
}

// A count of 4 "voices" on pages 3 and 5 reads "4 voices (pages 3, 5)"; a missing count reads "no
// count of voices", which differs from a stated count of zero.
std::string count_phrase(const std::optional<StatedCount>& count, std::string_view what) {
  if (!count) return "no count of " + std::string(what);
  std::string out = std::to_string(count->count) + " " + std::string(what) + " (page";
  if (count->pages.size() != 1) out += 's';
  out += ' ';
  for (std::size_t i = 0; i < count->pages.size(); ++i) {
    if (i) out += ", ";
    append_number(out, count->pages[i]);
  }
  out += ')';
  return out;
}

// A component counts if its name begins with either word or if its stereotypes give the kind. The
// words are prefixes: "VCO 1" matches "VCO", but "MAIN VCO" needs the stereotype. Components for
// which is_not_part is false are passed over.
bool ir_has_kind(std::span<const IrComponent> components, std::uint8_t kind, std::string_view w1,
                 std::string_view w2) {
  const std::string n1 = normalise_words(w1);
  const std::string n2 = normalise_words(w2);
  for (const IrComponent& c : components) {
    if (!is_not_part(c)) continue;
    const std::string name = normalise_words(display_name(c));
    if (name.starts_with(n1) || name.starts_with(n2)) return true;
    const std::vector<std::uint8_t> kinds = stereotype_kinds(c.stereotypes);
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return true;
  }
  return false;
}

// The order matters. A recognised machine wins whatever the Ir holds; after that, an oscillator or
// a filter already in the Ir means no stages are added. An envelope in the Ir does not end the
// search, it just rules out the generic list, which also needs all three blocks by name.
// Everything else goes to the partials list.
std::vector<ModelStage> model_stages(Ir& ir, const ManualModel& manual) {
  if (auto stages = voice_model_stage_lists(ir, manual)) return std::move(*stages);
  if (ir_has_kind(ir.components, kKindOscillator, "VCO", "OSCILLATOR")) return {};
  if (ir_has_kind(ir.components, kKindFilter, "VCF", "FILTER")) return {};
  static constexpr std::string_view kOsc[] = {"oscillators"};
  static constexpr std::string_view kFilter[] = {"filter"};
  static constexpr std::string_view kEnv[] = {"envelopes"};
  if (!ir_has_kind(ir.components, kKindEnvelope, "ENV", "ENVELOPE") && find_block_by_name(manual.blocks, kOsc) &&
      find_block_by_name(manual.blocks, kFilter) && find_block_by_name(manual.blocks, kEnv))
    return generic_stages(ir, manual);
  return partials_stage_list(ir, manual);
}

}  // namespace vesk::engine
