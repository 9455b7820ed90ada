/*
 * Turns typed text into a normal tag form, edits the tag sets kept by sample id in library.tags,
 * and derives further tags from an entry's folder, name and audio details. Both edits pass their
 * text through the same slug, so a tag is removed by any spelling that gives the slug it was
 * stored under. Derived tags are never stored: they are worked out on each call and merged with
 * the stored ones for reading. Nothing here locks or saves, so a caller guards the library and
 * saves it after a change.
 */
#include "host/samples/sample_tags.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/unicode.h"
#include "host/samples/sample_library.h"

namespace vesk::host::samples {
namespace {

bool stop_word(std::string_view w) noexcept {
  static constexpr std::string_view kStop[] = {"wav", "the", "and", "new", "copy",
                                               "audio", "sound", "sample", "sounds", "samples"};
  return std::find(std::begin(kStop), std::end(kStop), w) != std::end(kStop);
}

bool ascii_letter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Adds the lower-cased alphabetic words of a text that are long enough and no stop words. ASCII
// runs are handled here; others go through the Unicode rules.
void add_words(std::string_view text, std::vector<std::string>& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool ascii = true;
    while (pos < text.size()) {
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c < 0x80) {
        if (!ascii_letter(c)) break;
        ++pos;
        continue;
      }
      // Decodes on a copy of the position, so that a non-letter stays unread for the separator
      // step below.
      std::size_t next = pos;
      if (!is_alphabetic(next_char(text, next))) break;
      ascii = false;
      pos = next;
    }
    if (pos > start) {
      std::string w(text.substr(start, pos - start));
      if (ascii) {
        for (char& c : w)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      } else {
        w = to_lower(w);
      }
      // The length is in bytes after lower-casing: "hi" is dropped, while a two-letter Cyrillic
      // word (4 bytes) stays. Digits end a run, so "Kick01.wav" gives only "kick".
      if (w.size() >= 3 && !stop_word(w)) out.push_back(std::move(w));
      continue;
    }
    // A separator: skip one character.
    if (static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    else (void)next_char(text, pos);
  }
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::optional<std::string> tag_slug(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::string lower = to_lower(text);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(lower, pos);
    // Each other character gives its own "-", and inner runs are not merged: "# Big  Kick!"
    // becomes "--big--kick-" here and "big--kick" after the trim.
    if (c == U'_' || is_alphanumeric(c)) out.append(lower, at, pos - at);
    else out += '-';
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return std::nullopt;
  const auto last = out.find_last_not_of('-');
  out = out.substr(first, last - first + 1);
  // A slug over 32 bytes is refused, not cut.
  if (out.empty() || out.size() > 32) return std::nullopt;
  return out;
}

std::uint64_t tag_samples(SampleLibrary& library, std::span<const std::string> ids, std::string_view text) {
  const auto tag = tag_slug(text);
  if (!tag) return 0;
  const EntryLookup known = EntryLookup::of(library, ids);
  std::uint64_t count = 0;
  for (const std::string& id : ids) {
    // Checked before the lookup by [], which would create an empty set for an unknown id.
    if (known.find(id) == nullptr) continue;
    if (library.tags[id].insert(*tag).second) ++count;
  }
  return count;
}

std::uint64_t untag_samples(SampleLibrary& library, std::span<const std::string> ids, std::string_view text) {
  const auto tag = tag_slug(text);
  if (!tag) return 0;
  std::uint64_t count = 0;
  for (const std::string& id : ids) {
    const auto it = library.tags.find(id);
    if (it == library.tags.end()) continue;
    // Erase gives 0 or 1, so an id listed twice counts once. No entry is needed, so tags of a
    // vanished sample can still be removed.
    count += it->second.erase(*tag);
    if (it->second.empty()) library.tags.erase(it);
  }
  return count;
}

std::vector<std::string> user_tags(const SampleLibrary& library, std::string_view id) {
  const auto it = library.tags.find(std::string(id));
  if (it == library.tags.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::vector<std::string> auto_tags(const Entry& entry) {
  std::vector<std::string> words;
  add_words(entry.folder, words);
  add_words(entry.name, words);
  // A rate of 0 gives no length or channel tags. Exactly 0.25 s or 2.0 s is neither short nor
  // long.
  if (entry.rate != 0) {
    if (entry.secs < 0.25) words.emplace_back("short");
    if (entry.secs > 2.0) words.emplace_back("long");
    words.emplace_back(entry.channels == 1 ? "mono" : "stereo");
  }
  sort_unique(words);
  return words;
}

std::vector<std::string> entry_tags(const SampleLibrary& library, std::string_view id) {
  if (const Entry* e = find_entry(library, id)) return entry_tags(library, *e);
  // An id without an entry still shows its stored tags.
  return user_tags(library, id);
}

std::vector<std::string> entry_tags(const SampleLibrary& library, const Entry& entry) {
  std::vector<std::string> all = auto_tags(entry);
  if (const auto it = library.tags.find(entry.id); it != library.tags.end()) {
    all.insert(all.end(), it->second.begin(), it->second.end());
    // A stored "kick" on a sample named "Kick" would otherwise appear twice, and tag_counts would
    // count that entry twice.
    sort_unique(all);
  }
  return all;
}

std::vector<TagCount> tag_counts(const SampleLibrary& library) {
  std::map<std::string, std::uint64_t> counts;
  for (const Entry& e : library.entries)
    for (const std::string& t : entry_tags(library, e)) counts[t] += 1;
  std::vector<TagCount> out(counts.begin(), counts.end());
  // The map yields tags in order and the stable sort keeps it among equals: bass 2, kick 5, snare
  // 2 becomes kick, bass, snare.
  std::stable_sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) { return a.second > b.second; });
  return out;
}

}  // namespace vesk::host::samples
