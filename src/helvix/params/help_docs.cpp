/*
 * Turns the embedded help documents into entries, indexes them by key and finds the texts for a
 * parameter row. Rows go through the index, which tries the key as written and then with a digit
 * run generalised; effect-unit keys have a second path that strips digits and scans the units
 * document. Tables are built on first use and then only read. Entries hold views into the
 * documents, so text is copied only where an index is filled in.
 */
#include "helvix/params/help_docs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "helvix/params/help_documents.h"

namespace vesk::helvix {
namespace {

constexpr std::string_view kTryMarker = " | try: ";
// Lines are trimmed before parsing, so a clause with nothing after "try:" has lost its last space
// and no longer matches the full marker. This shorter form catches it.
constexpr std::string_view kBareTryMarker = "| try:";
constexpr std::string_view kIndexMark = "{n}";

constexpr std::string_view kSoundDoc = "help/sound";
constexpr std::string_view kLayerDoc = "help/layer";
constexpr std::string_view kUnitsDoc = "help/units";


// Steps by decoded character rather than by byte, so white space outside ASCII is found too.
bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_white_space(next_char(text, pos))) return true;
  }
  return false;
}

// Calls f(line_number, trimmed line) for every line; a final line without "\n" counts too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t number = 0;
  while (!text.empty()) {
    // Without a newline, end is npos and substr takes all that remains. A newline at the very end
    // leaves an empty rest, so no extra line is reported.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before the callback, so blank and comment lines advance the number as well.
    ++number;
    f(number, trim_white_space(line));
  }
}

// Expects a trimmed line: then a line of spaces is empty and an indented "#" comes first. It also
// means no key can begin with "#".
bool is_comment(std::string_view line) { return line.empty() || line.front() == '#'; }

// The search resumes after each mark, so inserted digits are not scanned again. "LFO {n}" with "3"
// gives "LFO 3".
std::string fill_index(std::string_view text, std::string_view digits) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kIndexMark); at != std::string_view::npos;
       at = text.find(kIndexMark, from)) {
    out.append(text.substr(from, at - from));
    out.append(digits);
    from = at + kIndexMark.size();
  }
  out.append(text.substr(from));
  return out;
}

// A layer row's key without its "a." or "b.": both layers share the layer entries.
std::string_view without_layer(std::string_view key) {
  // Needs the dot in second place: "a.lfo.1.rate" becomes "lfo.1.rate", but "an2.wave" stays
  // whole.
  if (key.size() >= 2 && key[1] == '.' && (key[0] == 'a' || key[0] == 'b')) return key.substr(2);
  return key;
}

}  // namespace

std::string_view help_document(std::string_view name) noexcept {
  if (name == kSoundDoc) return help_sound_document;
  if (name == kLayerDoc) return help_layer_document;
  if (name == kUnitsDoc) return help_units_document;
  return {};
}

// The entries keep views of both name and text, so both must outlive the result.
ParsedHelpDoc parse_help_doc(std::string_view name, std::string_view text) {
  ParsedHelpDoc parsed;
  for_each_line(text, [&](std::size_t number, std::string_view line) {
    if (is_comment(line)) return;
    const auto fault = [&](std::string_view message) {
      parsed.errors.push_back(fmt::format("{}:{}: {}", name, number, message));
    };
    // The space is part of the separator, so a colon without one stays in the key. A trimmed line
    // that ends in "key:" has no separator and is reported.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      fault("no `key: sentence` found");
      return;
    }
    const std::string_view key = trim_white_space(line.substr(0, colon));
    // One "#" at most, because the lookup replaces a single digit run at a time and could never
    // reach a key with two.
    if (key.empty() || has_white_space(key) || std::count(key.begin(), key.end(), '#') > 1) {
      fault(fmt::format("bad key `{}` (no spaces, at most one #)", key));
      return;
    }
    const std::string_view rest = line.substr(colon + 2);
    std::string_view sentence;
    std::string_view try_text;
    if (const std::size_t marker = rest.find(kTryMarker); marker != std::string_view::npos) {
      sentence = trim_white_space(rest.substr(0, marker));
      try_text = trim_white_space(rest.substr(marker + kTryMarker.size()));
    } else {
      // Reported without returning, so the entry is still added.
      if (rest.find(kBareTryMarker) != std::string_view::npos) fault("an empty `try:` clause");
      sentence = trim_white_space(rest);
    }
    if (sentence.empty()) {
      fault("an empty sentence");
      return;
    }
    const bool uses_index = sentence.find(kIndexMark) != std::string_view::npos ||
                            try_text.find(kIndexMark) != std::string_view::npos;
    // Also reported but kept. Such a key can match only as written, which yields no index, so
    // "{n}" would stay in the text.
    if (uses_index && key.find('#') == std::string_view::npos) {
      fault("{n} in an entry whose key has no #");
    }
    parsed.entries.push_back(HelpEntry{name, key, sentence, try_text, number});
  });
  return parsed;
}

std::span<const HelpEntry> load_help_entries() {
  static const std::vector<HelpEntry> entries = [] {
    std::vector<HelpEntry> all;
    for (std::string_view name : {kSoundDoc, kLayerDoc, kUnitsDoc}) {
      // Only the entries are carried over; the fault texts are dropped with doc. The views survive
      // it, since they point into the embedded document.
      ParsedHelpDoc doc = parse_help_doc(name, help_document(name));
      all.insert(all.end(), doc.entries.begin(), doc.entries.end());
    }
    return all;
  }();
  return entries;
}

const HelpIndex& build_help_index() {
  static const HelpIndex index = [] {
    HelpIndex built;
    const std::span<const HelpEntry> entries = load_help_entries();
    built.reserve(entries.size());
    // emplace leaves an existing key alone, so help/sound goes before help/layer, and that before
    // help/units.
    for (const HelpEntry& entry : entries) built.emplace(entry.key, entry);  // first one wins
    return built;
  }();
  return index;
}

std::optional<HelpHit> help_index_lookup(std::string_view key) {
  const HelpIndex& index = build_help_index();
  // The exact key goes first, so an entry for "lfo.1.rate" beats "lfo.#.rate".
  if (const auto it = index.find(key); it != index.end()) return HelpHit{&it->second, std::nullopt};
  std::string candidate;
  std::size_t pos = 0;
  while (pos < key.size()) {
    if (!is_ascii_digit(key[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < key.size() && is_ascii_digit(key[end])) ++end;
    // Replaces one whole digit run, left to right, with the others kept: "eq1.band3.gain" is tried
    // as "eq#.band3.gain", then as "eq1.band#.gain".
    candidate.assign(key.substr(0, pos));
    candidate += '#';
    candidate.append(key.substr(end));
    if (const auto it = index.find(candidate); it != index.end()) {
      // The index is a view into the caller's key and is valid only as long as that text.
      return HelpHit{&it->second, key.substr(pos, end - pos)};
    }
    pos = end;
  }
  return std::nullopt;
}

std::optional<HelpTexts> help_for_row(std::string_view row_key) {
  const std::optional<HelpHit> hit = help_index_lookup(without_layer(row_key));
  if (!hit) return std::nullopt;
  if (!hit->index) return HelpTexts{std::string(hit->entry->sentence), std::string(hit->entry->try_text)};
  return HelpTexts{fill_index(hit->entry->sentence, *hit->index),
                   fill_index(hit->entry->try_text, *hit->index)};
}

void attach_help(std::span<HelvixParamRow> rows, std::deque<std::string>& store) {
  // Texts without "{n}" stay views into the document; filled-in texts go to the store.
  const auto keep = [&store](std::string_view text, const std::optional<std::string_view>& index)
      -> std::string_view {
    if (!index || text.find(kIndexMark) == std::string_view::npos) return text;
    // A deque does not move its elements when it grows at the end, so views handed out earlier
    // stay valid. A vector could move short strings and break them.
    return store.emplace_back(fill_index(text, *index));
  };
  for (HelvixParamRow& row : rows) {
    const std::optional<HelpHit> hit = help_index_lookup(without_layer(row.key));
    // A row without an entry keeps whatever help it already had.
    if (!hit) continue;
    row.help = keep(hit->entry->sentence, hit->index);
    row.try_text = keep(hit->entry->try_text, hit->index);
  }
}

// Splits lines as parse_help_doc does, but passes over a line without a separator silently and
// checks neither key nor sentence.
std::span<const UnitHelpEntry> load_unit_help() {
  static const std::vector<UnitHelpEntry> entries = [] {
    std::vector<UnitHelpEntry> all;
    for_each_line(help_units_document, [&all](std::size_t, std::string_view line) {
      if (is_comment(line)) return;
      const std::size_t colon = line.find(": ");
      if (colon == std::string_view::npos) return;
      const std::string_view rest = line.substr(colon + 2);
      const std::size_t marker = rest.find(kTryMarker);
      UnitHelpEntry entry{trim_white_space(line.substr(0, colon)), {}, {}};
      if (marker == std::string_view::npos) {
        entry.sentence = trim_white_space(rest);
      } else {
        entry.sentence = trim_white_space(rest.substr(0, marker));
        entry.try_text = trim_white_space(rest.substr(marker + kTryMarker.size()));
      }
      all.push_back(entry);
    });
    return all;
  }();
  return entries;
}

// Strips trailing digits from each part that ends in a dot: "delay2.tap10.ratio" gives
// "delay.tap.ratio". The last part is copied unchanged, so "eq1.gain2" gives "eq.gain2".
std::string unit_help_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  while (true) {
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) {
      out.append(key);
      return out;
    }
    std::string_view part = key.substr(0, dot);
    while (!part.empty() && is_ascii_digit(part.back())) part.remove_suffix(1);
    // A part made of digits alone becomes empty but keeps its dot: "fx.3.mix" gives "fx..mix".
    out.append(part);
    out += '.';
    key.remove_prefix(dot + 1);
  }
}

std::optional<UnitHelpTexts> help_for_key(std::string_view key) {
  const std::string relative = unit_help_key(key);
  for (const UnitHelpEntry& entry : load_unit_help()) {
    // The first match wins. The views returned point into the document, not into the local key,
    // and "{n}" is not filled in here.
    if (entry.key == relative) return UnitHelpTexts{entry.sentence, entry.try_text};
  }
  return std::nullopt;
}

}  // namespace vesk::helvix
