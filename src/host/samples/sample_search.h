#pragma once
// The sample browser's one-line query: its grammar (words, quoted phrases, #tags, key:value
// terms, len< and len> bounds, "-" for not), how each term matches an entry with its tags and
// the kits holding it, and the search that keeps the entries matching every term, in library order.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::samples {

struct Entry;
struct SampleLibrary;

struct QueryTerm {
  enum class Kind : std::uint8_t { Word, Phrase, Tag, Folder, Kit, LengthBelow, LengthAbove, LengthAbout, Rate, Channels, Bits, Not };
  Kind kind = Kind::Word;
  std::string text;            ///< lower-cased (word, phrase, tag, folder, kit)
  double seconds = 0;          ///< length terms, as written
  std::int64_t millis = 0;     ///< length terms, in whole milliseconds (for "about")
  std::uint64_t number = 0;    ///< rate, channels, bits
  std::shared_ptr<const QueryTerm> inner;  ///< not
};

using Query = std::vector<QueryTerm>;

/// CT: the terms of a query text; never fails (what fits no form is a word).
Query parse_query(std::string_view text);
/// CT: whether one term matches an entry with its full tag list and the names of the kits holding it.
bool term_matches(const QueryTerm& term, const Entry& entry, const std::vector<std::string>& tags,
                  const std::vector<std::string>& kit_names);
/// CT: whether every term matches (true for no terms).
bool entry_matches(const Query& query, const SampleLibrary& library, const Entry& entry);
/// CT: the matching entries, in library order.
std::vector<const Entry*> library_search(const SampleLibrary& library, std::string_view text);
/// Any: seconds as whole milliseconds (rounded half away from zero, saturating).
std::int64_t seconds_to_millis(double seconds) noexcept;

}  // namespace vesk::host::samples
