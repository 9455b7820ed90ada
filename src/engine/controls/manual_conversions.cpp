/*
 * Turns table rows into control specs while looking up what the manual model says about them. The
 * converters share a pattern: take the row's fields, find a stated quantity, block, range or
 * unknown entry by name, then write pages, source and, where the wording depends on the result, a
 * note. When a lookup finds nothing usable the control is still made, with the range the row or
 * the converter supplies. The range_from_manual flag is raised only on paths that credit the
 * manual with the range or positions, so flag and texts must be changed together. No state is kept
 * between calls.
 */
#include "engine/controls/manual_conversions.h"

#include <algorithm>
#include <cmath>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/kestro_controls.h"

namespace vesk::engine {
namespace {

// The two numbers of a value split at its first "~", or none.
std::optional<std::pair<double, double>> tilde_pair(std::string_view value) {
  // Only the first "~" splits the value, and the numbers keep their written order: "20~5" gives 20
  // and then 5, so a caller that needs low before high must sort them.
  const std::size_t at = value.find('~');
  if (at == std::string_view::npos) return std::nullopt;
  const auto a = parse_stated_number(value.substr(0, at));
  const auto b = parse_stated_number(value.substr(at + 1));
  // Tests whether each half could be read, not its value, so a stated 0 at either end is accepted.
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// The sort must come first because std::unique drops only neighbouring repeats: 13, 5, 13 becomes
// 5, 13.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

}  // namespace

// The pointer refers into the caller's span and is null when nothing matches. Names are lowered on
// every comparison, so a word holding capitals can match only when lower_word is set.
const StatedQuantity* find_stated_quantity(std::span<const StatedQuantity> quantities, std::string_view word,
                                           bool lower_word) {
  const std::string w = lower_word ? ascii_lower(word) : std::string(word);
  // The order of the quantities decides between several matches, so a broad word takes the first
  // name that contains it.
  for (const StatedQuantity& q : quantities)
    if (text_contains(ascii_lower(q.name), w)) return &q;
  return nullptr;
}

// The row's own range, pages, source and note are all overwritten here. The plain help is passed
// separately so that it can close the new note.
ControlSpec stated_range_control(ControlFields row, std::string_view help, const StatedQuantity& q, double low,
                                 double high, std::string_view reading, bool range_from_manual) {
  row.min = low;
  row.max = high;
  // std::clamp requires low to be no greater than high, so callers must order the limits first. A
  // default of 7 in a range of 0 to 5 becomes 5.
  row.default_value = std::clamp(row.default_value, low, high);
  row.pages = q.pages;
  row.source = stated_source_text(q);
  row.note = "the manual says " + q.name + " is " + q.value + " (page " + pages_list_text(q.pages) + "); " +
             std::string(reading) + "; the starting value is the engine's own; " + std::string(help);
  row.range_from_manual = range_from_manual;
  // Stays false even when the range is the manual's: the starting value is the engine's choice,
  // merely held inside that range.
  row.value_from_manual = false;
  return make_control(std::move(row));
}

// Each kind of lookup either returns a control built on the quantity it found or breaks out of the
// switch to the plain conversion at the end, so a value that cannot be read never loses the
// control.
ControlSpec tassik_part_control(const ExpandedRow& row, std::span<const StatedQuantity> quantities,
                                std::string_view study_sentence, std::string_view unknowns_sentence) {
  const RowLookup& lookup = row.row->lookup;
  // Kept constant and copied into each call, so it is still whole for the fallback after a failed
  // case.
  const ControlFields plain = plain_fields(row, unknowns_sentence);
  // Returns before any search, so a study-only row never takes a range or pages from the
  // quantities.
  if (lookup.kind == Lookup::kStudyOnly) return make_control(plain_fields(row, study_sentence));
  const StatedQuantity* q = find_stated_quantity(quantities, lookup.word, true);
  if (q == nullptr) return make_control(plain);
  const double scale = lookup.scale;
  switch (lookup.kind) {
    case Lookup::kStatedSpan:
      if (const auto ab = tilde_pair(q->value)) {
        // The ends are sorted before scaling, so the scale must not be negative or the limits
        // would be reversed. "20~5" with a scale of 0.1 gives 0.5 to 2.
        const auto [lo, hi] = std::minmax(ab->first, ab->second);
        return stated_range_control(plain, row.help, *q, scale * lo, scale * hi, "its range is the manual's", true);
      }
      break;
    case Lookup::kStatedSymmetric:
      if (const auto x = parse_stated_number(q->value)) {
        // The sign is dropped so that the limits come out in order: a stated -12 with a scale of 1
        // gives -12 to 12.
        const double m = scale * std::abs(*x);
        return stated_range_control(plain, row.help, *q, -m, m, "its range is the manual's", true);
      }
      break;
    case Lookup::kStatedGreatest:
      // A stated greatest below the row's least would leave no range: the row keeps its own.
      if (const auto x = parse_stated_number(q->value); x && scale * std::abs(*x) >= row.row->min)
        return stated_range_control(plain, row.help, *q, row.row->min, scale * std::abs(*x),
                                    "its greatest is the manual's and its least the engine's own", true);
      break;
    // Needs two quantities: the one found above, which must hold a readable "~" pair, and a step
    // count found by the lookup's second word. The pair only has to be present; the range itself
    // is counted in steps.
    case Lookup::kStatedSteps: {
      const StatedQuantity* count = find_stated_quantity(quantities, lookup.second, true);
      if (count == nullptr || !tilde_pair(q->value)) break;
      const std::optional<double> n = parse_stated_number(count->value);
      // Written as a negated comparison so that a value that is not a number is turned away along
      // with counts below 2.
      if (!n || !(*n >= 2)) break;
      // The steps are centred on zero: 15 gives floor(14 / 2) = 7, so -7 to 7. An even count
      // rounds down, and 16 also gives 7.
      const double h = std::floor((*n - 1) / 2);
      std::string reading = "its range is the manual's, " + number_text(std::floor(*n)) + " steps (" + count->name +
                            " on page " + pages_list_text(count->pages) + ")";
      ControlSpec c = stated_range_control(plain, row.help, *q, -h, h, reading, true);
      // Adds the step count's pages to the control after it is built, skipping those already
      // there. The texts were written earlier and cite each quantity with its own pages.
      for (std::uint32_t p : count->pages)
        if (std::find(c.pages.begin(), c.pages.end(), p) == c.pages.end()) c.pages.push_back(p);
      return c;
    }
    case Lookup::kStatedPositions: {
      // Positions are counted with both ends, so a row from 0 to 2 needs three listed items. The
      // row's range is used either way; the count decides only the wording and whether the manual
      // is credited.
      const bool same = static_cast<double>(list_item_count(q->value)) == row.row->max - row.row->min + 1;
      return stated_range_control(plain, row.help, *q, row.row->min, row.row->max,
                                  same ? "the positions are the manual's"
                                       : "the manual's positions are not the ones the engine realises, so the range "
                                         "is the engine's own",
                                  same);
    }
    case Lookup::kStatedSwitch:
      return stated_range_control(plain, row.help, *q, row.row->min, row.row->max,
                                  "the manual names what the control switches and no range for it, so the range is "
                                  "the engine's own",
                                  false);
    // Kinds that this converter does not handle, such as a block lookup, get the plain conversion.
    default: break;
  }
  return make_control(plain);
}

// The caller does the reading and passes in the quantity and the span, and the manual is credited
// only when both are present.
ControlSpec stated_or_own_control(const ExpandedRow& row, std::string_view provenance, const StatedQuantity* q,
                                  std::optional<NumberSpan> span) {
  ControlFields f = plain_fields(row, provenance);
  // The row's own limits are replaced in every case, even when no span was read.
  f.min = span ? span->low : 0.0;
  f.max = span ? span->high : 1.0;
  // A span without a quantity still sets the limits, but there are no pages to cite, so the
  // control keeps the given provenance.
  if (q == nullptr || !span) return make_control(std::move(f));
  f.default_value = std::clamp(f.default_value, span->low, span->high);
  f.pages = q->pages;
  f.source = stated_source_text(*q);
  f.note = "the manual states the range and no starting value; " + row.help;
  f.range_from_manual = true;
  return make_control(std::move(f));
}

ControlSpec kestro_block_control(ControlFields row, std::span<const ModelBlock> blocks) {
  const std::optional<PanelGroup> group = kestro_panel_group(row.key);
  const ModelBlock* block = nullptr;
  if (group)
    for (const ModelBlock& b : blocks)
      if (b.id == group->group) {
        block = &b;
        break;
      }
  // Covers both a key with no panel group and a group whose block is not in the model. Pages the
  // row came with are cleared so that it cites none.
  if (block == nullptr) {
    row.pages.clear();
    row.source = "no " + row.label + " found in the manual model";
    return make_control(std::move(row));
  }
  row.pages = block->pages;
  // This control also cites the block "right-chorus". Its pages are added after the main block's,
  // without sorting or removing repeats, and before the source text lists them.
  if (row.key == "chorus_on")
    for (const ModelBlock& b : blocks)
      if (b.id == "right-chorus") row.pages.insert(row.pages.end(), b.pages.begin(), b.pages.end());
  // The group is known to have a value here, since block is set only inside the test for it.
  row.source = "the model's block " + block->name + " names " + std::string(group->caption) + " (pages " +
               pages_list_text(row.pages) + "); it states no range for it";
  return make_control(std::move(row));
}

ControlSpec lindqar_block_control(ControlFields row, std::string_view block, std::span<const ModelBlock> blocks) {
  const std::string label = ascii_lower(row.label);
  // An empty name means that the table claims no block for the function. That is worded
  // differently from a named block that the model lacks, handled below.
  if (block.empty()) {
    row.source = "the model names no " + label + " among its blocks; the function and its range are the engine's own";
    return make_control(std::move(row));
  }
  // Ids are compared exactly, including case, so the table words must be spelled as the model's
  // ids are.
  const auto it = std::find_if(blocks.begin(), blocks.end(), [&](const ModelBlock& b) { return b.id == block; });
  if (it == blocks.end()) {
    row.source = "no " + label + " found in the manual model";
    return make_control(std::move(row));
  }
  row.pages = it->pages;
  // The range flag is left alone, as a block names a function and not its limits. A caller that
  // knows better, as lindqar_controls does for the oscillator mode, sets the flag and source
  // afterwards.
  row.source = "the model's block " + std::string(block) + " names the function (page " + pages_list_text(it->pages) +
               "); it states no range for it";
  return make_control(std::move(row));
}

ControlSpec gorrin_range_control(ControlFields row, std::string_view help, std::string_view name,
                                 const std::optional<StatedRange>& range) {
  // The default is not clamped, because the note presents it as the drawing's patch: with a stated
  // range of 0 to 5, a default of 7 stays 7 and is printed as 7.
  if (range) {
    row.min = range->low;
    row.max = range->high;
    row.pages = range->pages;
    row.source = range->source;
    row.note = std::string(help) + "; the range is the manual's (page(s) " + pages_list_text(range->pages) +
               "); the manual states no starting value, so the engine starts it at " + number_text(row.default_value) +
               ", the patch the drawing prints";
    row.range_from_manual = true;
    return make_control(std::move(row));
  }
  row.source = "no " + std::string(name) + " found in the manual model";
  // The row's own limits are printed in the note, so they must be final before this call.
  row.note = std::string(help) + "; the engine's own range (" + number_text(row.min) + " to " + number_text(row.max) +
             ") and starting value: no " + std::string(name) + " was found in the manual model";
  return make_control(std::move(row));
}

ControlSpec gorrin_unknown_control(ControlFields row, std::string_view help, std::string_view word,
                                   const ManualModel& model) {
  // An empty word skips the search, so such a row goes straight to the text for a control that was
  // not found.
  const std::optional<UnknownEntry> u = word.empty() ? std::nullopt : unknown_named(model, word);
  // Being listed as an unknown gives pages to cite but no numbers, so the row's range and default
  // stand on both paths.
  if (u) {
    row.pages = u->pages;
    row.source = "the model lists \"" + u->name + "\" among its unknowns, page(s) " + pages_list_text(u->pages);
    row.note = std::string(help) +
               "; the engine's own: the service notes list this span among their unknowns (\"" + u->name + "\")";
    return make_control(std::move(row));
  }
  row.source = "no " + row.label + " found in the manual model";
  row.note = std::string(help) + "; the engine's own: the service notes state no " + row.label +
             "; the range and the starting value are modelled";
  return make_control(std::move(row));
}

namespace {

constexpr std::string_view kNalviDesignsOwn =
    "the design's own: the service manual states no such stage (p.18 names a chorus and no other effect or "
    "performance function), the Nalvi's panel draws it and the engine realises it, so its range and starting value "
    "are modelled";
constexpr std::string_view kNalviUnknowns =
    "the engine's own: the manual model lists the span of this front-panel control among its unknowns (pages 13, 17, "
    "18, 21, 29), so its range and starting value are modelled";
// Compared with the whole row key. The key split_point is also in the figure table below: its
// pages and source then come from the quantity, while its provenance stays the design's own.
constexpr std::string_view kNalviDesignsOwnKeys[] = {"fx_mix",      "delay_on",    "reverb_on",    "glide_time",
                                                     "delay_time",  "split_point", "delay_level",  "reverb_level",
                                                     "delay_feedback"};

// Keys whose span the manual may state (group A) and keys it names a figure for (group B).
struct NalviSpanKey {
  std::string_view key;
  // The list does not own its words. The array behind it lasts as long as the static table does,
  // but a list copied out of a temporary entry would be left dangling.
  std::initializer_list<std::string_view> words;
  std::string_view description;
};
const NalviSpanKey kNalviSpanKeys[] = {
    {"dco1_wave", {"addition waveform ratio", "division waveform ratio"},
     "the two waveforms the waveform synthesis circuit makes"},
    {"dco2_wave", {"addition waveform ratio", "division waveform ratio"},
     "the two waveforms the waveform synthesis circuit makes"},
    {"vcf_slope", {"selectable output slope"}, "the two outputs of the VCA and VCF chip"},
    {"mg_dco", {"modulation resolution"}, "the joystick's modulation resolution"},
    {"mg_vcf", {"modulation resolution"}, "the joystick's modulation resolution"},
};
struct NalviFigureKey {
  std::string_view key;
  std::string_view word;
};
// No key here is also in the span table. One that was would never be reached, because a span match
// returns first.
constexpr NalviFigureKey kNalviFigureKeys[] = {{"noise_level", "noise level"},     {"dco1_octave", "foot outputs"},
                                               {"dco2_octave", "foot outputs"},    {"kb_octave", "midi pitch range"},
                                               {"split_point", "keyboard key count"},
                                               {"key_mode", "polyphonic organization"}};

// With " = " between, two quantities read "a = 1; b = 2". An empty set gives an empty string.
std::string joined_quantities(const QuantityRefs& found, std::string_view between) {
  std::string out;
  for (const StatedQuantity* q : found) {
    if (!out.empty()) out += "; ";
    out += q->name;
    out += between;
    out += q->value;
  }
  return out;
}

}  // namespace

// The span table is tried first and always returns on a match. The figure table then only changes
// pages and source, and a key in neither table keeps its plain fields.
ControlSpec nalvi_control_row(const ExpandedRow& row, std::span<const StatedQuantity> quantities) {
  const bool designs_own = std::find(std::begin(kNalviDesignsOwnKeys), std::end(kNalviDesignsOwnKeys), row.key) !=
                           std::end(kNalviDesignsOwnKeys);
  ControlFields f = plain_fields(row, designs_own ? kNalviDesignsOwn : kNalviUnknowns);
  for (const NalviSpanKey& s : kNalviSpanKeys) {
    if (s.key != row.key) continue;
    const std::span<const std::string_view> words(s.words.begin(), s.words.size());
    const QuantityRefs found = quantities_for_words(quantities, words);
    // One match among the words is enough to go on. With none, the source names every word tried,
    // joined by "or", and the range stays the engine's own.
    if (found.empty()) {
      std::string joined;
      for (std::string_view w : words) joined += (joined.empty() ? "" : " or ") + std::string(w);
      f.source = "the manual model states no " + joined + " among its values or behaviours, so the span of " +
                 f.label + " is the engine's own";
      return make_control(std::move(f));
    }
    f.range_from_manual = true;
    f.pages = pages_union(found);
    // Only the joystick rows take a maximum from the value: the first readable figure from 1 to 8
    // is rounded and used as a power of two, so 4 gives 2^4 - 1 = 15 and 8 gives 255. Without such
    // a figure the table's maximum stands.
    if (row.key.starts_with("mg_"))
      for (const StatedQuantity* q : found)
        if (const auto x = parse_stated_number(q->value); x && *x >= 1 && *x <= 8) {
          f.max = std::exp2(std::round(*x)) - 1;
          break;
        }
    f.source = "the manual model states " + std::string(s.description) + ": " + joined_quantities(found, " = ") +
               " (page(s) " + pages_list_text(f.pages) + ")";
    // Replaces the note made from the provenance, whose claim that the range is modelled would
    // contradict the flag set above.
    f.note = "the manual's: the model states " + std::string(s.description) + " (" + joined_quantities(found, " ") +
             "), so the span of this control is read from it; everything the model does not state about it is the "
             "engine's own; " + row.help;
    return make_control(std::move(f));
  }
  for (const NalviFigureKey& k : kNalviFigureKeys) {
    if (k.key != row.key) continue;
    const std::string_view word[] = {k.word};
    const QuantityRefs found = quantities_for_words(quantities, word);
    // Leaves the loop with the fields untouched, so the control is made as a plain row.
    if (found.empty()) break;
    // Only the first match is cited, even when several quantities fit the word. The range and its
    // flag do not change, because the figure informs the control without stating its limits.
    const StatedQuantity& q = *found.front();
    f.pages = sorted_unique(q.pages);
    f.source = "the engine's own range; the manual model states " + q.name + " = " + q.value + " (page(s) " +
               pages_list_text(f.pages) + "), which this control is made with";
    break;
  }
  return make_control(std::move(f));
}

}  // namespace vesk::engine
