#include "host/samples/sample_search.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/number_text.h"
#include "base/unicode.h"
#include "host/samples/sample_kits.h"
#include "host/samples/sample_library.h"
#include "host/samples/sample_tags.h"

namespace vesk::host::samples {
namespace {

using Kind = QueryTerm::Kind;

// The whole text as a decimal floating-point number (locale-independent), or none.
std::optional<double> read_number(std::string_view s) {
  // One sign at most: "+-5" is no number.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: what a standard conversion gives, by where the first
    // significant digit stands ("0.000…1" with no exponent is tiny, "1000…0e-10" may be huge).
    v = decimal_beyond_largest(s) ? std::numeric_limits<double>::infinity() : 0.0;
    return s.front() == '-' ? -v : v;
  }
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

// A number converted to an unsigned width: fraction dropped, negative and NaN give 0, too large the largest.
std::uint64_t saturate(double v, std::uint64_t largest) noexcept {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(largest)) return largest;
  return static_cast<std::uint64_t>(v);
}

QueryTerm make(Kind kind, std::string text = {}) {
  QueryTerm t;
  t.kind = kind;
  t.text = std::move(text);
  return t;
}

QueryTerm length_term(Kind kind, double seconds) {
  QueryTerm t = make(kind);
  t.seconds = seconds;
  t.millis = seconds_to_millis(seconds);
  return t;
}

// A text lower-cased for matching: a capital sigma lowers to "ς" at a word's end and to "σ" inside
// one, and a term typed in capitals ("ΤΑΣ", the start of "ΤΑΣΗ") ends where the name goes on, so
// both sides match with one sigma.
std::string search_lower(std::string_view text) {
  std::string out = to_lower(text);
  for (std::size_t at = out.find("\u03C2"); at != std::string::npos; at = out.find("\u03C2", at + 2))
    out[at + 1] = '\x83';  // U+03C2 and U+03C3 differ in their second byte only
  return out;
}

QueryTerm term_of(std::string_view token) {
  const std::string lower = search_lower(token);
  if (token.front() == '#') return make(Kind::Tag, search_lower(token.substr(1)));
  if (token.front() == '"') return make(Kind::Phrase, search_lower(token.substr(1)));
  if (const auto colon = token.find(':'); colon != std::string_view::npos) {
    const std::string key = to_lower(token.substr(0, colon));
    const std::string value = search_lower(token.substr(colon + 1));
    if (key == "tag") return make(Kind::Tag, value);
    if (key == "dir" || key == "folder") return make(Kind::Folder, value);
    if (key == "kit") return make(Kind::Kit, value);
    const auto number = read_number(value);
    if (number) {
      if (key == "len") return length_term(Kind::LengthAbout, *number);
      QueryTerm t;
      if (key == "rate") {
        t = make(Kind::Rate);
        t.number = saturate(*number, 0xFFFFFFFFull);
        return t;
      }
      if (key == "ch" || key == "channels" || key == "bits") {
        t = make(key == "bits" ? Kind::Bits : Kind::Channels);
        t.number = saturate(*number, 0xFFFFull);
        return t;
      }
    }
    return make(Kind::Word, lower);
  }
  for (const auto& [prefix, kind] : {std::pair{std::string_view("len<="), Kind::LengthBelow},
                                     std::pair{std::string_view("len>="), Kind::LengthAbove},
                                     std::pair{std::string_view("len<"), Kind::LengthBelow},
                                     std::pair{std::string_view("len>"), Kind::LengthAbove}}) {
    // The prefix is written in lower case ("LEN<1" is a word); a key before a colon is named in any case.
    if (token.starts_with(prefix)) {
      if (const auto number = read_number(token.substr(prefix.size())))
        return length_term(kind, *number);
      return make(Kind::Word, lower);
    }
  }
  return make(Kind::Word, lower);
}

// The tokens of a query: words split at white space, phrases kept with a leading double quote.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (c == U'"') {
      if (!quoted) {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
        quoted = true;
      } else {
        tokens.push_back("\"" + current);
        current.clear();
        quoted = false;
      }
    } else if (!quoted && is_white_space(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text, at, pos - at);
    }
  }
  if (!current.empty()) tokens.push_back(quoted ? "\"" + current : std::move(current));
  return tokens;
}

// Whether some run of letters and digits in the text begins with the word's bytes.
bool word_start(std::string_view text, std::string_view word) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos <= text.size()) {
    const std::size_t at = pos;
    const bool end = pos == text.size();
    bool alnum = false;
    if (!end) {
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        ++pos;
      } else {
        alnum = is_alphanumeric(next_char(text, pos));
      }
    }
    if (alnum) {
      if (start == std::string_view::npos) start = at;
      continue;
    }
    if (start != std::string_view::npos) {
      const std::string_view run = text.substr(start, at - start);
      if (run.size() >= word.size() && run.substr(0, word.size()) == word) return true;
      start = std::string_view::npos;
    }
    if (end) break;
  }
  return false;
}

bool any_tag_begins(const std::vector<std::string>& tags, std::string_view text) {
  for (const auto& t : tags)
    if (t.starts_with(text)) return true;
  return false;
}

}  // namespace

std::int64_t seconds_to_millis(double seconds) noexcept {
  if (std::isnan(seconds)) return 0;
  const double ms = std::round(seconds * 1000.0);
  if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

Query parse_query(std::string_view text) {
  Query query;
  for (const std::string& token : tokens_of(text)) {
    std::string_view t = token;
    const bool negate = t.size() > 1 && t.front() == '-';
    if (negate) t.remove_prefix(1);
    QueryTerm term = term_of(t);
    if (negate) {
      QueryTerm wrapped = make(Kind::Not);
      wrapped.inner = std::make_shared<const QueryTerm>(std::move(term));
      term = std::move(wrapped);
    }
    query.push_back(std::move(term));
  }
  return query;
}

namespace {

// One entry as the terms see it: its texts lower-cased once, and its tags and kits made only when
// a term asks for them (the answers are those of the full lists).
struct Subject {
  const SampleLibrary* library = nullptr;
  const Entry& entry;
  std::string name, folder;
  std::optional<std::vector<std::string>> tags, kits;
  // A search over the whole library: every entry's kits from one walk over the kits, made when a
  // term first asks (a walk for each entry cost entries x kits x slots).
  std::optional<KitsBySample>* all_kits = nullptr;

  Subject(const SampleLibrary* lib, const Entry& e)
      : library(lib), entry(e), name(search_lower(e.name)), folder(search_lower(e.folder)) {}
  const std::vector<std::string>& tag_list() {
    if (!tags) {
      tags = library != nullptr ? entry_tags(*library, entry) : std::vector<std::string>{};
      for (std::string& t : *tags) t = search_lower(t);
    }
    return *tags;
  }
  const std::vector<std::string>& kit_list() {
    if (kits) return *kits;
    if (library == nullptr) {
      kits.emplace();
    } else if (all_kits != nullptr) {
      if (!*all_kits) *all_kits = kits_by_sample(*library);
      const auto found = (*all_kits)->find(entry.id);
      kits = found != (*all_kits)->end() ? found->second : std::vector<std::string>{};
    } else {
      kits = kits_holding(*library, entry.id);
    }
    return *kits;
  }
};

bool matches(const QueryTerm& term, Subject& s) {
  const Entry& entry = s.entry;
  switch (term.kind) {
    case Kind::Word:
      return word_start(s.name, term.text) || word_start(s.folder, term.text) || any_tag_begins(s.tag_list(), term.text);
    case Kind::Phrase: {
      if (s.name.find(term.text) != std::string::npos || s.folder.find(term.text) != std::string::npos) return true;
      for (const auto& t : s.tag_list())
        if (t == term.text) return true;
      return false;
    }
    case Kind::Tag: return any_tag_begins(s.tag_list(), term.text);
    case Kind::Folder: return s.folder.find(term.text) != std::string::npos;
    case Kind::Kit:
      for (const auto& k : s.kit_list())
        if (search_lower(k).find(term.text) != std::string::npos) return true;
      return false;
    case Kind::LengthBelow: return entry.rate != 0 && entry.secs < term.seconds;
    case Kind::LengthAbove: return entry.rate != 0 && entry.secs > term.seconds;
    case Kind::LengthAbout: {
      // In whole milliseconds, so "about" means within 49 ms whatever the float error (2.05 s is
      // not about 2 s, though 2.05 - 2 is a little under 0.05 in doubles).
      // A number that is not one is about no length (in milliseconds it would read as zero).
      if (entry.rate == 0 || std::isnan(term.seconds)) return false;
      const std::int64_t ms = seconds_to_millis(entry.secs);
      // Unsigned: two lengths at the ends of the range lie further apart than an int64 holds.
      const std::uint64_t d = ms > term.millis ? static_cast<std::uint64_t>(ms) - static_cast<std::uint64_t>(term.millis)
                                               : static_cast<std::uint64_t>(term.millis) - static_cast<std::uint64_t>(ms);
      return d < 50;
    }
    case Kind::Rate: return entry.rate == term.number;
    case Kind::Channels: return entry.channels == term.number;
    case Kind::Bits: return entry.bits == term.number;
    case Kind::Not: return term.inner && !matches(*term.inner, s);
  }
  return false;
}

}  // namespace

bool term_matches(const QueryTerm& term, const Entry& entry, const std::vector<std::string>& tags,
                  const std::vector<std::string>& kit_names) {
  Subject s(nullptr, entry);
  s.tags = tags;
  s.kits = kit_names;
  return matches(term, s);
}

namespace {

bool subject_matches(const Query& query, Subject& s) {
  for (const QueryTerm& t : query)
    if (!matches(t, s)) return false;
  return true;
}

}  // namespace

bool entry_matches(const Query& query, const SampleLibrary& library, const Entry& entry) {
  if (query.empty()) return true;
  Subject s(&library, entry);
  return subject_matches(query, s);
}

std::vector<const Entry*> library_search(const SampleLibrary& library, std::string_view text) {
  const Query query = parse_query(text);
  std::vector<const Entry*> out;
  std::optional<KitsBySample> all_kits;
  for (const Entry& e : library.entries) {
    if (!query.empty()) {
      Subject s(&library, e);
      s.all_kits = &all_kits;
      if (!subject_matches(query, s)) continue;
    }
    out.push_back(&e);
  }
  return out;
}

}  // namespace vesk::host::samples
