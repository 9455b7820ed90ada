// A seeded random walk over the samples methods of two instances on one folder (tags, kits,
// searches, the bank, picks, rescans, reopening) with files added, removed, renamed and rewritten
// between the methods. After every step each instance's state, the method's reply and the saved
// library read back by a fresh reader are held against a small model kept here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/samples/sample_library.h"
#include "host/samples/samples_commands.h"
#include "samples_events.h"
#include "user_files_support.h"

namespace vesk::host::samples {
namespace {
namespace samples_probe {

using Json = nlohmann::json;
using test::TempDir;

// ---- the model ---------------------------------------------------------------------------------

std::string hash_hex(const std::string& bytes) {
  // This is 64-bit FNV-1a, written out again here so that the model does not borrow its ids from
  // the code under test. It hashes a sample's relative path into its id, and the root folder's
  // path into the name of the library's files in the store.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast matters for bytes from 0x80 up: where char is signed they would widen to a negative
    // number and flip the upper bits of the hash too, giving names with umlauts other ids.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out(16, '0');
  // The digits are filled in from the last to the first, so a small hash keeps its leading zeros
  // and the text is 16 digits long whatever the value.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

// Lower case for the texts the walk uses: ASCII and the two capitals with umlauts that its names hold.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Both forms are two bytes long, so the text keeps its length. The search resumes at the place
  // just replaced, which no longer holds the capital, so the loop ends.
  for (const auto& [upper, lower] :
       {std::pair<std::string, std::string>{"\xc3\x84", "\xc3\xa4"}, {"\xc3\x96", "\xc3\xb6"}})
    for (auto at = s.find(upper); at != std::string::npos; at = s.find(upper, at)) s.replace(at, upper.size(), lower);
  return s;
}

// Letters: ASCII ones and the bytes of the few non-ASCII letters the walk's names hold.
bool ascii_alpha(char c) {
  // Counting bytes from 0x80 up as letters keeps a multi-byte letter inside its word: "Ärger" is
  // one run, not a stray byte pair and "rger".
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}
// Search words may hold digits, automatic tags may not: "Snare 23" can be found by "23", but gives
// only the tag "snare".
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// A sample as the model knows it. A rate of 0 means that the audio details (channels, bits,
// frames, length, peaks) are not known; the automatic tags and the length terms of a query test
// for it before they use secs.
struct MEntry {
  std::string id, rel, name, folder;
  std::uint64_t bytes = 0, mtime = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::uint64_t frames = 0;
  double secs = 0;
  std::vector<float> peaks;
};

// Builds the entry a scan makes for a new or changed file: the names come from the path and the
// audio details stay zero. "Drums/Kicks 808/Kick_Hard-02.wav" gives the folder "Drums/Kicks 808"
// and the name "Kick_Hard-02"; "hat.wav" has the empty folder.
MEntry fresh_entry(const std::string& rel, std::uint64_t bytes, std::uint64_t mtime) {
  MEntry e;
  e.id = hash_hex(rel);
  e.rel = rel;
  const auto slash = rel.find_last_of('/');
  const std::string file = slash == std::string::npos ? rel : rel.substr(slash + 1);
  e.folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  const auto dot = file.find_last_of('.');
  e.name = dot == std::string::npos ? file : file.substr(0, dot);
  e.bytes = bytes;
  e.mtime = mtime;
  return e;
}

// A slot without a value is empty. A slot may also hold the id of a sample that has since left the
// index: it still counts as filled, but shows no name.
struct MKit {
  std::string id, name;
  std::vector<std::string> tags;
  std::vector<std::optional<std::string>> slots;
};

// What one library file holds (and what an instance took from it when it last read or wrote it).
struct MShared {
  // Keyed by sample id. An id without an entry may stay here, so tags outlive a file that goes
  // away. An id whose last tag is removed is erased, since an empty set would not compare equal to
  // what is read back.
  std::map<std::string, std::set<std::string>> tags;
  std::vector<MKit> kits;
  // The number of the next kit's id. It only moves on when a kit is created, so deleting a kit
  // does not free its id.
  std::uint64_t next_kit = 1;
};

// What a file's bytes are, whatever its extension: a readable WAV, a RIFF header with no data
// chunk behind it, or text that is not a WAV at all. It decides which error loading the sample is
// expected to give.
enum class Content { Wav, Broken, NotWav };

// What the walk last wrote for a file. A scan is modelled from this and the size on disk, so a
// change to the folder has to be recorded here too.
struct DiskFile {
  Content kind = Content::Wav;
  int variant = 0;  // gives the file its size
  std::uint64_t mtime = 0;
};

// What one instance should hold in memory. Its entries and view may lag behind the disk: files
// changed by the walk show up only after a scan, and the other instance's edits only once this one
// reads the library file again.
struct MInstance {
  bool open = false;
  std::vector<MEntry> entries;
  std::size_t unsupported = 0;
  MShared view;
  // Each counts successful calls only: the first rises with a slot set or emptied and with a kit
  // loaded, the second with an audition. A refused call must leave both alone.
  std::uint64_t bank_version = 0, audition_version = 0;
  std::vector<std::optional<std::string>> bank;  // the names of the samples in the bank's slots
};

// The pointer leads into the instance's entries and is good only until a scan replaces them. Null
// means the instance does not know the id, even if the file is already on disk.
const MEntry* model_find(const MInstance& m, const std::string& id) {
  for (const MEntry& e : m.entries)
    if (e.id == id) return &e;
  return nullptr;
}

const MKit* model_kit(const MShared& s, const std::string& id) {
  for (const MKit& k : s.kits)
    if (k.id == id) return &k;
  return nullptr;
}

// Adds the runs of letters in the text, lowered, as tags. The folder "New Samples/The Copy" adds
// nothing because its four words are stop words, while "Kick_Hard-02" adds "kick" and "hard".
void add_words(const std::string& text, std::set<std::string>& out) {
  static const std::set<std::string> kStop{"wav",   "the",   "and",    "new",    "copy",
                                           "audio", "sound", "sample", "sounds", "samples"};
  std::size_t i = 0;
  while (i < text.size()) {
    if (!ascii_alpha(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ascii_alpha(text[j])) ++j;
    const std::string w = lower_ascii(text.substr(i, j - i));
    // The length is counted in bytes, so "Öl", two letters in three bytes, is long enough to
    // become a tag.
    if (w.size() >= 3 && !kStop.contains(w)) out.insert(w);
    i = j;
  }
}

// Computes the tags a sample gets without the user. The bounds are strict: a length of 0.2 s is
// short and 3.0 s is long, but 1.96 s is neither. An entry with unknown details gets words only.
std::vector<std::string> model_auto_tags(const MEntry& e) {
  std::set<std::string> words;
  add_words(e.folder, words);
  add_words(e.name, words);
  if (e.rate != 0) {
    if (e.secs < 0.25) words.insert("short");
    if (e.secs > 2.0) words.insert("long");
    words.insert(e.channels == 1 ? "mono" : "stereo");
  }
  // The set has dropped words shared by folder and name and put the rest in byte order, which the
  // comparison with the reply's array relies on.
  return {words.begin(), words.end()};
}

std::vector<std::string> model_own(const MShared& s, const std::string& id) {
  const auto it = s.tags.find(id);
  if (it == s.tags.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Merges automatic and own tags in a set, so a kick the user has also tagged "kick" shows that tag
// once and counts once in the tag list.
std::vector<std::string> model_entry_tags(const MInstance& m, const MEntry& e) {
  std::set<std::string> all;
  for (const auto& t : model_auto_tags(e)) all.insert(t);
  for (const auto& t : model_own(m.view, e.id)) all.insert(t);
  return {all.begin(), all.end()};
}

// Lists kit names in the order of the kits. Two kits of the same name are both listed, since they
// are told apart by id.
std::vector<std::string> model_kits_holding(const MInstance& m, const std::string& id) {
  std::vector<std::string> names;
  for (const MKit& k : m.view.kits)
    for (const auto& s : k.slots)
      if (s && *s == id) {
        names.push_back(k.name);
        // One hit is enough: a kit that holds the sample in several slots is named once.
        break;
      }
  return names;
}

// Counts how many entries carry each tag and keeps the first 80 pairs of tag and count. Tags kept
// for ids without an entry are not counted, because the loop goes over entries.
Json model_tag_pairs(const MInstance& m) {
  std::map<std::string, std::uint64_t> counts;
  for (const MEntry& e : m.entries)
    for (const auto& t : model_entry_tags(m, e)) ++counts[t];
  std::vector<std::pair<std::string, std::uint64_t>> list(counts.begin(), counts.end());
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // The largest count comes first and equal counts go by name. Names are unique in the map, so
    // this fixes the whole order, and with it which tags fall past the cut.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  Json out = Json::array();
  for (std::size_t i = 0; i < list.size() && i < 80; ++i) out.push_back(Json::array({list[i].first, list[i].second}));
  return out;
}

Json model_sample_view(const MInstance& m, const MEntry& e) {
  Json peaks = Json::array();
  // Peaks are shown as whole percent, clamped first. The stored 0.5, 1.25, -0.25 and 0.333 become
  // 50, 100, 0 and 33; the index file keeps the raw values.
  for (const float p : e.peaks) peaks.push_back(static_cast<int>(std::lround(std::clamp(p, 0.0f, 1.0f) * 100.0f)));
  return Json{{"id", e.id},
              {"name", e.name},
              {"folder", e.folder},
              {"secs", std::round(e.secs * 1000.0) / 1000.0},
              {"rate", e.rate},
              {"ch", e.channels},
              {"bits", e.bits},
              {"peaks", peaks},
              {"tags", model_entry_tags(m, e)},
              {"own", model_own(m.view, e.id)},
              {"kits", model_kits_holding(m, e.id)}};
}

// Shows the kits as the instance's view and entries have them now. The names are looked up on each
// call, so the same kit may show different names in the two instances until both have scanned.
Json model_kit_views(const MInstance& m) {
  Json kits = Json::array();
  for (const MKit& k : m.view.kits) {
    Json slots = Json::array(), names = Json::array();
    std::uint64_t filled = 0;
    for (const auto& s : k.slots) {
      slots.push_back(s ? Json(*s) : Json(nullptr));
      const MEntry* e = s ? model_find(m, *s) : nullptr;
      names.push_back(e != nullptr ? Json(e->name) : Json(nullptr));
      // Counts ids, not samples found: a slot whose file is gone adds one here beside a null name.
      filled += s ? 1 : 0;
    }
    kits.push_back(
        Json{{"id", k.id}, {"name", k.name}, {"tags", k.tags}, {"slots", slots}, {"filled", filled}, {"names", names}});
  }
  return kits;
}

Json model_state(const MInstance& m, const std::string& root_name) {
  // The bank's version is reported with no folder open as well, because a slot can be emptied
  // without one and that already raises it.
  if (!m.open) return Json{{"open", false}, {"bank", m.bank_version}};
  return Json{{"open", true},
              {"name", root_name},
              {"count", m.entries.size()},
              {"unsupported", m.unsupported},
              {"tags", model_tag_pairs(m)},
              {"kits", model_kit_views(m)},
              {"bank", m.bank_version}};
}

// ---- the query model ------------------------------------------------------------------------

enum class TK { Word, Phrase, Tag, Folder, Kit, Below, Above, About, Rate, Channels, Bits, Not };

// One condition of a query. The kind says which field counts: text for words, phrases, tags,
// folders and kits, seconds for lengths, number for rate, channels and bits, and inner for a
// negation, held by pointer since a type cannot contain itself.
struct MTerm {
  TK kind = TK::Word;
  std::string text;
  double seconds = 0;
  std::uint64_t number = 0;
  std::shared_ptr<MTerm> inner;
};

std::optional<double> model_number(const std::string& s) {
  // Without this the empty text would pass as zero, since strtod stops at its start, which is also
  // its end.
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The number has to use up the whole text: "1e1" is 10 and "nan" is accepted as NaN, while "abc"
  // and "+-5" are no numbers and leave their term an ordinary word.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Converts by range first, because casting a double that does not fit the integer type is
// undefined. 44100.9 becomes 44100, too large a number becomes the largest, and NaN and negative
// ones become 0, so "rate:nan" finds the same entries as "rate:0".
std::uint64_t to_width(double v, std::uint64_t largest) {
  if (std::isnan(v) || v < 0) return 0;
  if (v >= static_cast<double>(largest)) return largest;
  return static_cast<std::uint64_t>(v);
}

// The length of the white space at the text's position: ASCII and three of Unicode's, or 0.
std::size_t white(const std::string& text, std::size_t at) {
  // The result is a length in bytes: 1 for the ASCII characters, 2 or 3 for the Unicode ones. The
  // tokenizer uses the difference to know how far to skip.
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  for (const char* w : {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8"})
    if (text.compare(at, std::strlen(w), w) == 0) return std::strlen(w);
  return 0;
}

// Splits a query at white space and quotes. A phrase keeps a leading quote as its mark, which is
// how the term parser knows it. An opening quote also ends the token before it, so -"snare"
// becomes the word "-" and the phrase "snare", not a negated phrase.
std::vector<std::string> model_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::string cur;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // Multi-byte white space inside quotes belongs to the phrase and is copied whole. The position
    // moves by one byte less than its length here and below, as the loop adds the last one.
    if (const std::size_t w = white(text, at); w > 1 && quoted) {
      cur += text.substr(at, w);
      at += w - 1;
      continue;
    } else if (w > 1) {
      if (!cur.empty()) tokens.push_back(cur);
      cur.clear();
      at += w - 1;
      continue;
    }
    if (c == '"') {
      if (!quoted) {
        if (!cur.empty()) tokens.push_back(cur);
        cur.clear();
        quoted = true;
      } else {
        // A closed phrase is kept even when nothing stands between the quotes; its mark keeps the
        // token from being empty.
        tokens.push_back("\"" + cur);
        cur.clear();
        quoted = false;
      }
    } else if (!quoted && white(text, at) == 1) {
      if (!cur.empty()) tokens.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // A quote left open still makes a phrase of what follows: "kick without its second quote looks
  // for the phrase kick. An open quote with nothing after it adds no token.
  if (!cur.empty()) tokens.push_back(quoted ? "\"" + cur : cur);
  return tokens;
}

// Turns one token into a term. The token must not be empty, since its first character is read at
// once; the tokenizer and the removal of a minus both see to that.
MTerm model_term(std::string token) {
  MTerm t;
  if (token[0] == '#') {
    t.kind = TK::Tag;
    t.text = lower_ascii(token.substr(1));
    return t;
  }
  if (token[0] == '"') {
    t.kind = TK::Phrase;
    t.text = lower_ascii(token.substr(1));
    return t;
  }
  const std::string lower = lower_ascii(token);
  t.text = lower;
  // Only the first colon splits key from value, and the key is lowered, so "TAG:Fav" works like
  // "tag:fav". An unknown key or a value that is no number leaves the whole token as a word, as in
  // "foo:bar" or "rate:abc".
  if (const auto colon = token.find(':'); colon != std::string::npos) {
    const std::string key = lower.substr(0, colon), value = lower.substr(colon + 1);
    if (key == "tag" || key == "dir" || key == "folder" || key == "kit") {
      t.kind = key == "tag" ? TK::Tag : key == "kit" ? TK::Kit : TK::Folder;
      t.text = value;
      return t;
    }
    const auto n = model_number(value);
    if (n && key == "len") {
      t.kind = TK::About;
      t.seconds = *n;
    } else if (n && key == "rate") {
      t.kind = TK::Rate;
      t.number = to_width(*n, 0xFFFFFFFFull);
    } else if (n && (key == "ch" || key == "channels" || key == "bits")) {
      t.kind = key == "bits" ? TK::Bits : TK::Channels;
      t.number = to_width(*n, 0xFFFF);
    }
    return t;
  }
  // The two-character signs have to come first: tested against "len<", "len<=2" would leave the
  // value "=2", which is no number.
  for (const auto& [prefix, kind] : {std::pair<std::string, TK>{"len<=", TK::Below},
                                     {"len>=", TK::Above},
                                     {"len<", TK::Below},
                                     {"len>", TK::Above}}) {
    // The prefix is compared with the token as typed, not the lowered one, so "LEN<0.5" stays a
    // word, unlike keys before a colon.
    if (token.rfind(prefix, 0) == 0) {
      if (const auto n = model_number(token.substr(prefix.size()))) {
        t.kind = kind;
        t.seconds = *n;
      }
      return t;
    }
  }
  return t;
}

// Returns the terms a sample must all meet; with no terms, every sample matches. Only the first
// minus negates, so "--x" would be the negation of the word "-x".
std::vector<MTerm> model_query(const std::string& text) {
  std::vector<MTerm> q;
  for (std::string token : model_tokens(text)) {
    // A minus alone is left as a word. Stripping it would hand an empty token to the term parser.
    const bool negate = token.size() > 1 && token[0] == '-';
    if (negate) token = token.substr(1);
    MTerm t = model_term(token);
    if (negate) {
      MTerm n;
      n.kind = TK::Not;
      n.inner = std::make_shared<MTerm>(t);
      t = n;
    }
    q.push_back(t);
  }
  return q;
}

// Tells whether a run of letters and digits in the text begins with the word: "sna" fits "snare",
// and "02" fits "kick_hard-02" because the hyphen starts a new run.
bool word_begins(const std::string& text, const std::string& word) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ascii_alnum(text[j])) ++j;
    // The second test keeps a match inside one run. "drums/kicks" equals the start of the folder
    // "drums/kicks 808", but the run "drums" has only 5 of its 11 characters, so it does not
    // match.
    if (text.compare(i, word.size(), word) == 0 && j - i >= word.size()) return true;
    i = j;
  }
  return false;
}

// Decides one term for one sample as this instance sees it: own tags and kits come from its view,
// not from the library file. Names, folders and kit names are lowered here, and the term's text
// was lowered when parsed.
bool model_matches(const MTerm& t, const MInstance& m, const MEntry& e) {
  const std::string name = lower_ascii(e.name), folder = lower_ascii(e.folder);
  const auto tags = model_entry_tags(m, e);
  const auto begins = [&](const std::string& s) {
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& g) { return g.rfind(s, 0) == 0; });
  };
  switch (t.kind) {
    case TK::Word: return word_begins(name, t.text) || word_begins(folder, t.text) || begins(t.text);
    case TK::Phrase:
      // A phrase may sit anywhere in the name or the folder but has to equal a whole tag, while
      // words and tag terms accept the beginning of one.
      return name.find(t.text) != std::string::npos || folder.find(t.text) != std::string::npos ||
             std::find(tags.begin(), tags.end(), t.text) != tags.end();
    case TK::Tag: return begins(t.text);
    case TK::Folder: return folder.find(t.text) != std::string::npos;
    case TK::Kit:
      for (const auto& k : model_kits_holding(m, e.id))
        if (lower_ascii(k).find(t.text) != std::string::npos) return true;
      return false;
    // An entry with unknown details has secs 0 and would otherwise pass for a very short sample.
    // Under a negation it does match: "-len>1" includes samples not yet measured.
    case TK::Below: return e.rate != 0 && e.secs < t.seconds;
    case TK::Above: return e.rate != 0 && e.secs > t.seconds;
    // "len:2" finds a sample of 1.96 s, which is 0.04 away. With "len:nan" the comparison is false
    // for any length, so nothing is found.
    case TK::About: return e.rate != 0 && std::abs(e.secs - t.seconds) < 0.05;
    // "rate:0" finds the entries whose details are not known; their channels and bits are 0 too.
    case TK::Rate: return e.rate == t.number;
    case TK::Channels: return e.channels == t.number;
    case TK::Bits: return e.bits == t.number;
    case TK::Not: return !model_matches(*t.inner, m, e);
  }
  return false;
}

// ---- fixed texts and their tags and names -----------------------------------------------------

// A typed tag text and the tag it makes (none: no tag).
const std::vector<std::pair<std::string, std::optional<std::string>>> kTagTexts{
    {"Kick", "kick"},
    {"#Fav", "fav"},
    {"  Hi Hat!!  ", "hi-hat"},
    {"#808 Kick", "808-kick"},
    {"## Drums", "drums"},
    {"---", std::nullopt},
    {"#", std::nullopt},
    {"", std::nullopt},
    {"a_b", "a_b"},
    {std::string(32, 'x'), std::string(32, 'x')},
    {std::string(33, 'y'), std::nullopt},
    {"\xc3\x84rger", "\xc3\xa4rger"},
    {"snare 2", "snare-2"},
    {"-Loop-", "loop"},
    {"\xc2\xa0Wide\xe3\x80\x80", "wide"},
    {"kick", "kick"},
    {"fav", "fav"},
};

// A typed kit name and the name it gives (empty: refused for a rename, numbered for a new kit).
const std::vector<std::pair<Json, std::string>> kKitNames{
    {"", ""},           {"   ", ""},
    {" Live ", "Live"}, {"Live", "Live"},
    {"Kit 1", "Kit 1"}, {"\xc2\xa0Pads\xe3\x80\x80", "Pads"},
    {Json(5), ""},      {"Loops and hits", "Loops and hits"},
};

// Fragments that the search step joins with random white space. Some hold an unclosed quote, which
// swallows the fragments after it into one phrase, so a query is more than the sum of its pieces.
const std::vector<std::string> kQueryPieces{
    "kick",
    "KICK",
    "sna",
    "snare",
    "drums",
    "dru",
    "808",
    "02",
    "hard",
    "loop",
    "groove",
    "boom",
    "copy",
    "the",
    "x",
    "-",
    "k",
    "riser",
    "one",
    "pad",
    "#kick",
    "#dru",
    "#",
    "#fav",
    "#short",
    "#stereo",
    "#mono",
    "#long",
    "#hi-hat",
    "#xxxx",
    "tag:dru",
    "tag:",
    "TAG:Fav",
    "dir:drums",
    "folder:kicks",
    "dir:",
    "kit:live",
    "kit:",
    "kit:kit",
    "kit:old",
    "\"snare 2\"",
    "\"snare-2\"",
    "\"\"",
    "\"hi-hat\"",
    "\"kick",
    "\"",
    "len<0.5",
    "len>1",
    "len<=2",
    "len>=0.25",
    "len:2",
    "len:0.5",
    "len:1",
    "len:3",
    "len<abc",
    "LEN<0.5",
    "Len>1",
    "rate:+-5",
    "ch:-+2",
    "rate:44100",
    "rate:44100.9",
    "rate:0",
    "rate:abc",
    "rate:-3",
    "rate:nan",
    "ch:1",
    "channels:2",
    "bits:16",
    "bits:1e1",
    "ch:+2",
    "bits:24",
    "foo:bar",
    "Kick:",
    ":x",
    "-kick",
    "-#dru",
    "-dir:loops",
    "-\"snare\"",
    "-len>1",
    "-rate:0",
    "Drums/Kicks",
    "a_b",
    "wide",
    "\xc3\xa4rger",
    "\xc3\x84R",
    "#\xc3\xa4",
    "len:nan",
    "len:0.02",
    "len:NaN",
};

// The sample files a walk may meet, by relative path; which are on disk changes as the walk goes.
const std::vector<std::string> kSampleRels{
    "Drums/kick.wav",
    "Drums/Kicks 808/Kick_Hard-02.wav",
    "Drums/snare.WAV",
    "Drums/Snare 23.wav",
    "Drums/Snare-2.wave",
    "Loops/groove.wav",
    "Loops/Pad long.aif",
    "New Samples/The Copy/boom.wav",
    "hat.wav",
    "FX_one/riser.flac",
    "Drums/broken.wav",
    "Loops/beat.wav",
    "Drums/\xc3\x84rger.wav",
    "\xc3\x96l/Ton.wav",
};
// Audio files that a scan counts but does not index: they add to "unsupported" in the state and
// have no entry.
const std::vector<std::string> kUnsupportedRels{"song.mp3", "Loops/take.OGG", "FX_one/voice.m4a"};

// ---- the probe ------------------------------------------------------------------------------

using Events = testing::SampleEvents;

struct ScanCounts {
  std::uint64_t added = 0, changed = 0, removed = 0;
};

// Drives two real instances and their models side by side. Each method step draws arguments, calls
// the instance, applies the same call to the model and compares the reply. All choices come from
// one generator, so adding or moving a single draw changes the rest of the walk for a seed.
class Probe {
 public:
  explicit Probe(std::uint32_t seed) : rng_(seed) {}
  // A scan runs to its end on its own thread: none outlives the folders and event lists it writes to.
  ~Probe() {
    for (auto& inst : inst_) inst->scans_wait();
  }

  // n must not be 0, since it divides. Callers with a list that may be empty test for that first.
  std::uint32_t pick(std::size_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(int percent) { return pick(100) < static_cast<std::uint32_t>(percent); }

  std::string root_name() const { return root_.path().substr(root_.path().find_last_of('/') + 1); }

  // ---- the folder ----

  std::string content_of(const std::string& rel, const DiskFile& f) const {
    (void)rel;
    switch (f.kind) {
      case Content::Wav:
        // The variant, 0 to 5, sets rate, channels and length together: 0 is stereo at 44100 for 4
        // ms, 1 is mono at 48000 for 8 ms. The sample counts differ between variants, so a new
        // variant means a new file size.
        return test::wav_tone(f.variant % 2 == 0 ? 44100 : 48000, f.variant % 3 == 0 ? 2 : 1, 0.004 * (1 + f.variant));
      case Content::Broken: return std::string("RIFF....WAVE") + std::string(static_cast<std::size_t>(f.variant), 'z');
      case Content::NotWav: return "FORM0000AIFF" + std::string(static_cast<std::size_t>(f.variant), 'q');
    }
    return {};
  }

  std::uint64_t size_of(const std::string& rel) const { return std::filesystem::file_size(root_ / rel); }

  // The time has to be set after writing, as the write itself stamps the file with the current
  // time. The record comes last, once the file is as it describes.
  void put_file(const std::string& rel, const DiskFile& f) {
    test::write_file(root_ / rel, content_of(rel, f));
    set_mtime(rel, f.mtime);
    disk_[rel] = f;
  }

  void set_mtime(const std::string& rel, std::uint64_t mtime) {
    timespec times[2];
    // Whole seconds with no fraction, so that the time an instance reads can equal the model's
    // exactly. Access and modification time get the same value.
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, 0), 0);
  }

  DiskFile new_file(const std::string& rel) {
    DiskFile f;
    f.kind = rel == "Drums/broken.wav"                           ? Content::Broken
             : (rel.ends_with(".aif") || rel.ends_with(".flac")) ? Content::NotWav
                                                                 : Content::Wav;
    f.variant = static_cast<int>(pick(6));
    // The counter gives a file put back after a removal another time than its old entry, so it
    // counts as changed even when its size is the same as before.
    f.mtime = next_mtime_++;
    return f;
  }

  // The sample files on disk, as a walk finds them, against the previous entries.
  std::vector<MEntry> model_scan(const std::vector<MEntry>& previous, ScanCounts& counts) const {
    std::map<std::string, MEntry> prev;
    for (const MEntry& e : previous) prev[e.rel] = e;
    std::vector<MEntry> out;
    for (const auto& [rel, f] : disk_) {
      const std::uint64_t size = std::filesystem::file_size(root_ / rel);
      const auto it = prev.find(rel);
      // A file counts as unchanged only if size and time both agree with the old entry. It then
      // keeps its audio details; otherwise it gets a fresh entry and loses length, rate and peaks
      // until they are read again.
      if (it != prev.end() && it->second.bytes == size && it->second.mtime == f.mtime) {
        out.push_back(it->second);
        continue;
      }
      ++(it == prev.end() ? counts.added : counts.changed);
      out.push_back(fresh_entry(rel, size, f.mtime));
    }
    // Entries are ordered by lowered path, so "Drums/snare.WAV" sorts as if written in small
    // letters. Equal keys would keep the byte order of the disk map.
    std::stable_sort(out.begin(), out.end(),
                     [](const MEntry& a, const MEntry& b) { return lower_ascii(a.rel) < lower_ascii(b.rel); });
    // What the previous index had and the folder no longer has counts as removed. A renamed file
    // counts twice, once as added and once as removed, since the path is its identity.
    std::set<std::string> now;
    for (const MEntry& e : out) now.insert(e.rel);
    for (const auto& [rel, e] : prev) counts.removed += now.contains(rel) ? 0 : 1;
    return out;
  }

  // ---- the starting folder and store ----

  static std::string entry_text(const MEntry& e) {
    Json peaks = Json::array();
    // A float widened to double, written as text and read back gives the same float, which lets
    // the read-back check compare peaks exactly.
    for (const float p : e.peaks) peaks.push_back(static_cast<double>(p));
    return Json{{"id", e.id},       {"rel", e.rel},       {"name", e.name}, {"folder", e.folder},
                {"bytes", e.bytes}, {"mtime", e.mtime},   {"rate", e.rate}, {"channels", e.channels},
                {"bits", e.bits},   {"frames", e.frames}, {"secs", e.secs}, {"peaks", peaks}}
        .dump();
  }

  // Lays out the folder and the files of an earlier session before an instance opens anything,
  // writing index and library as raw text so that reading them is tested as well. The model of the
  // files is set to what a reader should make of them, not to the literal text.
  void set_up() {
    for (const std::string& rel : kSampleRels)
      if (chance(70)) put_file(rel, new_file(rel));
    for (const std::string& rel : kUnsupportedRels)
      if (chance(50)) {
        test::write_file(root_ / rel, "x");
        unsupported_.insert(rel);
      }
    // Never looked at: other extensions and hidden files and folders.
    for (const char* rel : {"notes.txt", ".hidden.wav", "Drums/.x.wav", "Loops/.cache/y.wav", "README"})
      test::write_file(root_ / std::string(rel), test::wav_tone(44100, 1, 0.002));
    // An index from an earlier session: the files' details, one entry for a file gone since and
    // one whose file changed since.
    static const std::vector<std::tuple<double, std::uint16_t, std::uint32_t>> kDetails{
        {0.02, 1, 44100}, {0.1, 1, 44100},  {0.2, 2, 48000}, {0.5, 1, 44100},
        {1.0, 2, 44100},  {1.96, 2, 48000}, {3.0, 1, 96000}};
    std::vector<MEntry> index;
    for (const auto& [rel, f] : disk_) {
      MEntry e = fresh_entry(rel, size_of(rel), f.mtime);
      // About a third of the entries stay without details. The others get values that need not
      // agree with the audio on disk, so details carried over from the index can be told from ones
      // read from the file.
      if (chance(70)) {
        const auto& [secs, ch, rate] = kDetails[pick(kDetails.size())];
        e.secs = secs;
        e.channels = ch;
        e.rate = rate;
        e.bits = chance(50) ? 16 : 24;
        e.frames = static_cast<std::uint64_t>(secs * rate);
        e.peaks = {0.5f, 1.25f, -0.25f, 0.333f};
      }
      if (chance(15)) e.mtime += 1;  // changed on disk since
      index.push_back(e);
    }
    // With no such file in the folder, the first scan has to report at least one entry removed.
    index.push_back(fresh_entry("Gone/old.wav", 100, 5));
    std::string text = "{\"entries\":[";
    for (std::size_t i = 0; i < index.size(); ++i) text += (i > 0 ? "," : "") + entry_text(index[i]);
    text += "]}";
    const std::string key = hash_hex(root_.path());
    test::write_file(store_ / (key + ".index.json"), text);
    // The order is that of the text just written, by bytes of the path. The order by lowered path
    // arrives with the first scan, and the first read-back check runs before it.
    file_entries_ = index;
    // A library file from an earlier session: tags (one for an id no entry has) and two kits whose
    // next number was written too low.
    const std::string kick = hash_hex("Drums/kick.wav");
    // This library has irregularities a reader must settle: the orphan tag is listed twice, its id
    // belongs to no entry, and the next kit number 1 is already taken by k1.
    const Json stored{{"version", 1},
                      {"root", root_.path()},
                      {"tags", {{kick, {"fav"}}, {"deadbeefdeadbeef", {"orphan", "orphan"}}}},
                      {"kits",
                       {{{"id", "k1"}, {"name", "Old"}, {"tags", Json::array()}, {"slots", {kick, nullptr}}},
                        {{"id", "k2"}, {"name", "Two"}, {"tags", {"x"}}, {"slots", {nullptr}}}}},
                      {"next_kit", 1}};
    test::write_file(store_ / (key + ".library.json"), stored.dump(2));
    // The expected reading of that file: the doubled tag appears once, the tags of the unknown id
    // are kept, and the next kit number is 3, the first one past k2.
    file_.tags = {{kick, {"fav"}}, {"deadbeefdeadbeef", {"orphan"}}};
    file_.kits = {MKit{"k1", "Old", {}, {kick, std::nullopt}}, MKit{"k2", "Two", {"x"}, {std::nullopt}}};
    file_.next_kit = 3;
  }

  // ---- checks ----

  static bool same_entries(const std::vector<Entry>& a, const std::vector<MEntry>& b) {
    // Compares just enough to tell which of two candidate lists the index file holds. The full
    // comparison, field by field, follows in the read-back check.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].id != b[i].id || a[i].bytes != b[i].bytes || a[i].mtime != b[i].mtime || a[i].rate != b[i].rate)
        return false;
    return true;
  }

  // Opens the library as a new reader would and compares it with the model of the files, so an
  // edit that stayed in an instance's memory is noticed at the step that made it.
  void check_readback() {
    const SampleLibrary lib = library_open(root_.path(), store_.path());
    SCOPED_TRACE("the library read back from its files");
    // While the library file is cut short, a new reader is expected to find no kits and no tags
    // and to number kits from 1.
    const MShared want = opened_view();
    ASSERT_EQ(lib.kits.size(), want.kits.size());
    for (std::size_t i = 0; i < lib.kits.size(); ++i) {
      EXPECT_EQ(lib.kits[i].id, want.kits[i].id);
      EXPECT_EQ(lib.kits[i].name, want.kits[i].name);
      EXPECT_EQ(lib.kits[i].tags, want.kits[i].tags);
      EXPECT_EQ(lib.kits[i].slots, want.kits[i].slots);
    }
    EXPECT_EQ(lib.tags, want.tags);
    EXPECT_EQ(lib.next_kit, want.next_kit);
    // The refused files were kept beside, each once.
    std::vector<std::string> aside;
    // Refused files are recognised by a part of their name but compared by content. Both lists are
    // sorted, as a directory is listed in no particular order; the same content refused twice must
    // appear twice.
    for (const auto& f : std::filesystem::directory_iterator(store_.path()))
      if (f.path().filename().string().find(".library.refused-") != std::string::npos)
        aside.push_back(test::read_file(f.path().string()).value_or("?"));
    std::vector<std::string> want_aside = aside_;
    std::sort(aside.begin(), aside.end());
    std::sort(want_aside.begin(), want_aside.end());
    EXPECT_EQ(aside, want_aside);
    // After a scan with edits on the other side, either instance may have written the index last.
    // If the file matches the second candidate and not the first, that one becomes the model, and
    // the full comparison below holds it to every field.
    if (other_entries_ && !same_entries(lib.entries, file_entries_) && same_entries(lib.entries, *other_entries_))
      file_entries_ = *other_entries_;
    // The choice holds for one check only. From here on there is a single expected list again.
    other_entries_.reset();
    ASSERT_EQ(lib.entries.size(), file_entries_.size());
    for (std::size_t i = 0; i < lib.entries.size(); ++i) {
      const Entry& a = lib.entries[i];
      const MEntry& b = file_entries_[i];
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.rel, b.rel);
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.folder, b.folder);
      EXPECT_EQ(a.bytes, b.bytes);
      EXPECT_EQ(a.mtime, b.mtime);
      EXPECT_EQ(a.rate, b.rate);
      EXPECT_EQ(a.channels, b.channels);
      EXPECT_EQ(a.bits, b.bits);
      EXPECT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.secs, b.secs);
      EXPECT_EQ(a.peaks, b.peaks);
    }
  }

  // Checks both instances whichever one the step used, so an edit that leaks into the other
  // instance before it has read the library file shows up too.
  void check_states() {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "instance A" : "instance B");
      EXPECT_EQ(inst_[i]->state(), model_state(m_[i], root_name()));
      EXPECT_EQ(inst_[i]->bank().version(), m_[i].bank_version);
      EXPECT_EQ(inst_[i]->bank().audition_version(), m_[i].audition_version);
      const auto slots = inst_[i]->bank().slots();
      // The sizes have to agree before the loop indexes the model's bank by the real one's slots.
      ASSERT_EQ(slots.size(), m_[i].bank.size());
      for (std::size_t s = 0; s < slots.size(); ++s) {
        EXPECT_EQ(slots[s] != nullptr, m_[i].bank[s].has_value()) << "bank slot " << s;
        if (slots[s] && m_[i].bank[s]) {
          EXPECT_EQ(slots[s]->name, *m_[i].bank[s]) << "bank slot " << s;
        }
      }
    }
  }

  static std::string error_of(const InstanceSamples::Outcome& out) {
    return std::holds_alternative<protocol::HostError>(out) ? std::get<protocol::HostError>(out).message : "(no error)";
  }
  static Json reply_of(const InstanceSamples::Outcome& out) {
    // An error is turned into a text value, so a comparison with the expected object fails and
    // prints the message.
    return std::holds_alternative<Json>(out) ? std::get<Json>(out) : Json("(error) " + error_of(out));
  }

  // The instance took the library file's kits and tags before an edit.
  // A file that does not read is left aside: the instance keeps what it had.
  void sync(int i) {
    if (file_valid_) m_[i].view = file_;
  }
  // A refused file is kept beside under another name before the save replaces it.
  void saved(int i) {
    // The content set aside has to be noted before the file counts as valid again. An edit calls
    // sync first, so the view written here is the file's content plus this edit and the other
    // instance's work is kept; the index is replaced by this instance's entries.
    if (!file_valid_) aside_.push_back(garbage_);
    file_valid_ = true;
    file_ = m_[i].view;
    file_entries_ = m_[i].entries;
    saved_by_[i] = true;
  }
  // What a library freshly opened on the folder takes from the library file.
  MShared opened_view() const { return file_valid_ ? file_ : MShared{}; }

  // ---- random arguments ----

  std::string some_id(int i) {
    // The pool is set while a scan runs and limits the choice to samples known before and after
    // it, so the outcome does not depend on when the scan swaps its entries in.
    if (id_pool_ != nullptr) {
      if (id_pool_->empty() || chance(20)) return chance(50) ? "0123456789abcdef" : "deadbeefdeadbeef";
      return (*id_pool_)[pick(id_pool_->size())];
    }
    const auto& entries = m_[i].entries;
    switch (pick(6)) {
      case 0: return "0123456789abcdef";
      case 1: return hash_hex(kSampleRels[pick(kSampleRels.size())]);  // on disk or not, indexed or not
      // The starting library has tags for this id but no entry, so taking a tag off it can succeed
      // while adding one cannot.
      case 2: return "deadbeefdeadbeef";
      default: return entries.empty() ? std::string("nope") : entries[pick(entries.size())].id;
    }
  }

  std::string some_kit(int i) {
    const auto& kits = m_[i].view.kits;
    // "K1" differs from the id of an existing kit in case alone, and ids are compared exactly.
    if (kits.empty() || chance(15)) return chance(50) ? "k99" : "K1";
    return kits[pick(kits.size())].id;
  }

  // ---- the methods ----

  void do_tag(int i) {
    Json params = Json::object();
    std::optional<std::string> slug;
    bool tag_ok = true;
    if (chance(7)) {
      params["tag"] = chance(50) ? Json(3) : Json(nullptr);
      tag_ok = false;
    } else {
      const auto& [text, s] = kTagTexts[pick(kTagTexts.size())];
      params["tag"] = text;
      // A tag text that makes no tag, such as "---", is not an error: the call succeeds and
      // reports nothing changed.
      slug = s;
    }
    std::vector<std::string> ids;
    switch (pick(4)) {
      case 0: {
        Json list = Json::array();
        const int n = static_cast<int>(pick(5));
        for (int k = 0; k < n; ++k) {
          if (chance(15))
            list.push_back(chance(50) ? Json(7) : Json(nullptr));
          else {
            ids.push_back(some_id(i));
            list.push_back(ids.back());
          }
        }
        params["ids"] = list;
        if (chance(30)) params["id"] = some_id(i);  // not looked at beside a list
        break;
      }
      case 1:
        ids.push_back(some_id(i));
        params["id"] = ids.back();
        break;
      case 2:
        // When "ids" is not a list it is passed over and "id" counts, whereas a real list, even an
        // empty one, takes precedence over "id".
        params["ids"] = "not a list";
        if (chance(50)) {
          ids.push_back(some_id(i));
          params["id"] = ids.back();
        }
        break;
      default: break;  // no ids at all
    }
    bool on = true;
    switch (pick(5)) {
      case 0:
        params["on"] = false;
        on = false;
        break;
      case 1: params["on"] = true; break;
      case 2: params["on"] = "no"; break;  // not a boolean: adds
      default: break;
    }
    log_ << "tag " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->tag(params);
    MInstance& m = m_[i];
    // The order of these two tests is part of what is checked: with no folder open, a bad tag is
    // answered with the closed-folder error.
    if (!m.open) {
      EXPECT_EQ(error_of(out), "no samples folder is open");
      return;
    }
    if (!tag_ok) {
      EXPECT_EQ(error_of(out), "tag: expected a string");
      return;
    }
    // Done even if nothing ends up changed: the reply and the later state then already show what
    // the other instance saved.
    sync(i);
    std::uint64_t changed = 0;
    if (slug) {
      for (const std::string& id : ids) {
        if (on) {
          // Adding needs a known sample, removing does not, so tags left on a vanished file can
          // still be cleared. Skipping here also avoids creating an empty set for the id.
          if (model_find(m, id) == nullptr) continue;
          // An id listed twice counts once, because the second insert finds the tag already there.
          changed += m.view.tags[id].insert(*slug).second ? 1 : 0;
        } else {
          const auto it = m.view.tags.find(id);
          if (it == m.view.tags.end()) continue;
          changed += it->second.erase(*slug);
          if (it->second.empty()) m.view.tags.erase(it);
        }
      }
    }
    // A call that changes nothing does not write, so a library file cut short stays as it is until
    // an edit has something to save.
    if (changed > 0) saved(i);
    ++stats_[changed > 0 ? "tag changed" : "tag unchanged"];
    Json rows = Json::array();
    // Rows follow the ids as requested, repeated ones included and unchanged ones too; only ids
    // without an entry are left out.
    for (const std::string& id : ids)
      if (const MEntry* e = model_find(m, id)) rows.push_back(model_sample_view(m, *e));
    if (loose_)
      EXPECT_EQ(reply_of(out).value("changed", Json()), changed);
    else
      EXPECT_EQ(reply_of(out), (Json{{"changed", changed}, {"rows", rows}, {"tags", model_tag_pairs(m)}}));
  }

  void do_kit(int i) {
    // Parameters are drawn without regard to the operation, so a call often carries ones that its
    // operation must ignore, such as a bad slot in a rename.
    MInstance& m = m_[i];
    Json params = Json::object();
    static const std::vector<std::string> kOps{"create", "rename", "delete", "slot", "tag", "explode", "Create", ""};
    const std::uint32_t op_pick = pick(kOps.size() + 1);
    if (op_pick < kOps.size())
      params["op"] = kOps[op_pick];
    else if (chance(50))
      params["op"] = 1;
    const std::string op = op_pick < kOps.size() ? kOps[op_pick] : "";
    const bool op_string = op_pick < kOps.size();
    std::string kit_id;
    if (chance(90)) {
      kit_id = some_kit(i);
      params["id"] = kit_id;
    } else if (chance(50)) {
      params["id"] = 1;  // not a text: the empty id
    }
    std::string name_given;
    if (chance(85)) {
      const auto& [name, trimmed] = kKitNames[pick(kKitNames.size())];
      params["name"] = name;
      name_given = trimmed;
    }
    // A new kit has 12 slots unless a whole number is given, which is held to 1 to 64: 0 gives 1
    // and 255 gives 64. The values -2 and 2.5 do not count as such and leave the 12.
    std::uint64_t slots_wanted = 12;
    switch (pick(8)) {
      case 0:
        params["slots"] = 0;
        slots_wanted = 1;
        break;
      case 1:
        params["slots"] = 3;
        slots_wanted = 3;
        break;
      case 2:
        params["slots"] = 64;
        slots_wanted = 64;
        break;
      case 3:
        params["slots"] = 255;
        slots_wanted = 64;
        break;
      case 4: params["slots"] = -2; break;
      case 5: params["slots"] = 2.5; break;
      case 6:
        params["slots"] = 2;
        slots_wanted = 2;
        break;
      default: break;
    }
    // No value stands for an argument that is no slot number. 11 and 12 are the last slot of a kit
    // of the default size and the first one past it.
    std::optional<std::uint64_t> slot;
    switch (pick(7)) {
      case 0: params["slot"] = -1; break;
      case 1: params["slot"] = "0"; break;
      case 2: params["slot"] = 1.5; break;
      case 3:
        params["slot"] = 11;
        slot = 11;
        break;
      case 4:
        params["slot"] = 12;
        slot = 12;
        break;
      case 5:
        params["slot"] = 1;
        slot = 1;
        break;
      default:
        params["slot"] = 0;
        slot = 0;
        break;
    }
    std::optional<std::string> sample;
    if (chance(75)) {
      sample = some_id(i);
      params["sample"] = *sample;
    } else if (chance(30)) {
      params["sample"] = 4;  // not a text: the slot is emptied
    }
    std::optional<std::string> tag;
    if (chance(85)) {
      const auto& [text, s] = kTagTexts[pick(kTagTexts.size())];
      params["tag"] = text;
      tag = s;
    } else {
      tag = std::nullopt;  // the empty text makes no tag
    }
    bool on = true;
    if (chance(35)) {
      on = false;
      params["on"] = false;
    } else if (chance(20)) {
      // Only the boolean false takes a tag away; a 0 still adds it.
      params["on"] = 0;
    }
    // Independent draws would seldom meet an existing kit, slot and sample together, so most slot
    // edits are aimed again. Slot 1 can still miss, since a kit may have a single slot.
    if (op == "slot" && chance(60) && !m.view.kits.empty()) {  // mostly a slot that is there
      kit_id = m.view.kits[pick(m.view.kits.size())].id;
      params["id"] = kit_id;
      slot = pick(2);
      params["slot"] = *slot;
      if (chance(80)) {
        sample = some_id(i);
        params["sample"] = *sample;
      } else {
        sample.reset();
        params.erase("sample");
      }
    }
    log_ << "kit " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->kit(params);
    if (!m.open) {
      EXPECT_EQ(error_of(out), "no samples folder is open");
      return;
    }
    if (!op_string) {
      EXPECT_EQ(error_of(out), "op: expected create, rename, delete, slot or tag");
      return;
    }
    // The library file is read before the operation is looked at, so even an unknown or refused
    // operation brings in the other instance's kits.
    sync(i);
    MShared& v = m.view;
    if (op == "create") {
      MKit k;
      // The id and the default name count differently. With kits k5 and k7 left and 8 next, an
      // unnamed kit becomes k8 but is called "Kit 3".
      k.id = "k" + std::to_string(v.next_kit++);
      k.name = name_given.empty() ? "Kit " + std::to_string(v.kits.size() + 1) : name_given;
      k.slots.resize(slots_wanted);
      v.kits.push_back(k);
      saved(i);
      ++stats_["kit create"];
      if (loose_)
        EXPECT_EQ(reply_of(out).value("id", Json()), k.id);
      else
        EXPECT_EQ(reply_of(out), (Json{{"id", k.id}, {"kits", model_kit_views(m)}}));
      return;
    }
    const auto find = [&]() -> MKit* {
      for (MKit& k : v.kits)
        if (k.id == kit_id) return &k;
      return nullptr;
    };
    bool done = false;
    if (op == "rename") {
      if (MKit* k = find(); k != nullptr && !name_given.empty()) {
        k->name = name_given;
        done = true;
      }
    } else if (op == "delete") {
      const auto before = v.kits.size();
      std::erase_if(v.kits, [&](const MKit& k) { return k.id == kit_id; });
      done = v.kits.size() < before;
    } else if (op == "slot") {
      // Tested before the kit is looked up, so a bad slot value gives this error even when the kit
      // does not exist.
      if (!slot) {
        EXPECT_EQ(error_of(out), "slot: expected a slot number");
        return;
      }
      MKit* k = find();
      // A slot may be emptied without a sample, but a sample that is named has to be in this
      // instance's entries. The bound is this kit's own number of slots, not the largest allowed.
      if ((!sample || model_find(m, *sample) != nullptr) && k != nullptr && *slot < k->slots.size()) {
        k->slots[*slot] = sample;
        done = true;
      }
    } else if (op == "tag") {
      if (MKit* k = find(); k != nullptr && tag) {
        // Removing first makes adding a tag twice leave one copy. Taking away a tag the kit does
        // not have still counts as done, and saves.
        std::erase(k->tags, *tag);
        if (on) {
          k->tags.push_back(*tag);
          std::sort(k->tags.begin(), k->tags.end());
        }
        done = true;
      }
    } else {
      EXPECT_EQ(error_of(out), "op: unknown kit operation " + op);
      return;
    }
    ++stats_["kit " + op + (done ? " done" : " refused")];
    if (!done) {
      EXPECT_EQ(error_of(out), "the kit, the slot or the sample is not there");
      return;
    }
    saved(i);
    if (loose_)
      EXPECT_EQ(reply_of(out).value("kits", Json()).size(), v.kits.size());
    else
      EXPECT_EQ(reply_of(out), (Json{{"kits", model_kit_views(m)}}));
  }

  void do_search(int i) {
    std::string q;
    const int pieces = static_cast<int>(pick(4));
    for (int k = 0; k < pieces; ++k) {
      static const char* kGaps[] = {" ", " ", " ", " ", "\t", "  ", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8"};
      if (k > 0) q += kGaps[pick(std::size(kGaps))];
      q += kQueryPieces[pick(kQueryPieces.size())];
    }
    Json params = Json::object();
    if (!q.empty() || chance(50)) params["q"] = q;
    if (chance(10)) params["q"] = 12;  // not a text: the empty query
    // The values in force when nothing usable is given. A limit of 500 is held to 200, and -4 or
    // an offset given as text leaves these as they are; a limit of 0 is taken literally and
    // returns a total with no rows.
    std::uint64_t limit = 200, offset = 0;
    switch (pick(6)) {
      case 0:
        params["limit"] = 2;
        limit = 2;
        break;
      case 1: params["limit"] = 500; break;
      case 2:
        params["limit"] = 0;
        limit = 0;
        break;
      case 3: params["limit"] = -4; break;
      default: break;
    }
    switch (pick(6)) {
      case 0:
        params["offset"] = 1;
        offset = 1;
        break;
      case 1:
        params["offset"] = 30;
        offset = 30;
        break;
      case 2: params["offset"] = "2"; break;
      default: break;
    }
    // Reads the text back from the final parameters, since the number drawn above may have
    // replaced it.
    q = params.contains("q") && params["q"].is_string() ? params["q"].get<std::string>() : std::string();
    log_ << "search " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->search(params);
    const MInstance& m = m_[i];
    if (!m.open) {
      EXPECT_EQ(error_of(out), "no samples folder is open");
      return;
    }
    const auto query = model_query(q);
    std::vector<const MEntry*> matches;
    for (const MEntry& e : m.entries)
      if (std::all_of(query.begin(), query.end(), [&](const MTerm& t) { return model_matches(t, m, e); }))
        matches.push_back(&e);
    ++stats_[matches.empty() ? "search none" : matches.size() == m.entries.size() ? "search all" : "search some"];
    Json rows = Json::array();
    // The offset counts matches, not entries. One past the end gives no rows, while the total and
    // the offset are still reported.
    for (std::uint64_t k = offset; k < matches.size() && rows.size() < limit; ++k)
      rows.push_back(model_sample_view(m, *matches[k]));
    EXPECT_EQ(reply_of(out), (Json{{"total", matches.size()}, {"offset", offset}, {"rows", rows}})) << "query " << q;
  }

  // What loading the sample with the id gives: none, or the error text (a prefix when ends_open).
  std::optional<std::string> load_error(const MInstance& m, const std::string& id, bool& prefix) {
    prefix = false;
    // The lookup goes by the instance's entries and only then by the disk. A file added since the
    // last scan is "no sample", and one removed since then is found here but fails to open.
    const MEntry* e = model_find(m, id);
    if (e == nullptr) return "no sample " + id;
    const auto it = disk_.find(e->rel);
    if (it == disk_.end()) {
      // Why a missing file cannot be opened is worded outside the model, so only the path at the
      // front of the message is compared.
      prefix = true;
      return e->rel + ": ";
    }
    if (it->second.kind == Content::Broken) return e->rel + ": the file has no data chunk";
    if (it->second.kind == Content::NotWav) return e->rel + ": not a WAV file";
    return std::nullopt;
  }

  void expect_error(const InstanceSamples::Outcome& out, const std::string& text, bool prefix) {
    ++stats_["error " + text.substr(0, 12)];
    if (prefix)
      EXPECT_EQ(error_of(out).rfind(text, 0), 0u) << error_of(out) << " (expected to begin with " << text << ")";
    else
      EXPECT_EQ(error_of(out), text);
  }

  void do_slot(int i) {
    MInstance& m = m_[i];
    Json params = Json::object();
    std::optional<std::uint64_t> slot;
    switch (pick(7)) {
      case 0: params["slot"] = -1; break;
      case 1: params["slot"] = 1.5; break;
      case 2: params["slot"] = 64; break;  // past the bank's slots
      case 3:
        params["slot"] = 63;
        // 63 is the last slot of a bank of 64 and is accepted; 64 above is refused.
        slot = 63;
        break;
      case 4:
        params["slot"] = 2;
        slot = 2;
        break;
      default:
        params["slot"] = 0;
        slot = 0;
        break;
    }
    std::optional<std::string> sample;
    if (chance(70)) {
      sample = some_id(i);
      params["sample"] = *sample;
    }
    if (chance(30)) params["rate"] = chance(50) ? Json(4000) : Json(-1);
    log_ << "slot " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->slot(params);
    if (!slot) return expect_error(out, "slot: expected a voice number", false);
    std::optional<std::string> name;
    if (sample) {
      // The folder matters only when a sample is named, so emptying a slot works on a closed
      // instance. Both error returns come before the bank is touched, as a failed load must leave
      // it and its version unchanged.
      if (!m.open) return expect_error(out, "no samples folder is open", false);
      bool prefix = false;
      if (const auto err = load_error(m, *sample, prefix)) return expect_error(out, *err, prefix);
      name = model_find(m, *sample)->name;
    }
    // The bank grows to reach the slot and does not shrink here: setting slot 2 of an empty bank
    // gives three slots, two of them empty.
    if (m.bank.size() <= *slot) m.bank.resize(*slot + 1);
    m.bank[*slot] = name;
    ++m.bank_version;
    EXPECT_EQ(reply_of(out), (Json{{"bank", m.bank_version}}));
  }

  void do_audition(int i) {
    MInstance& m = m_[i];
    Json params = Json::object();
    std::optional<std::string> id;
    if (chance(85)) {
      id = some_id(i);
      params["id"] = *id;
    } else if (chance(50)) {
      params["id"] = 9;
    }
    log_ << "audition " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->audition(params);
    // Here the id is checked before the folder; loading a kit checks them the other way round. The
    // error expected from a call that is wrong in both ways depends on this order.
    if (!id) return expect_error(out, "id: expected a sample id", false);
    if (!m.open) return expect_error(out, "no samples folder is open", false);
    bool prefix = false;
    if (const auto err = load_error(m, *id, prefix)) return expect_error(out, *err, prefix);
    ++m.audition_version;
    EXPECT_EQ(reply_of(out), (Json{{"ok", true}}));
  }

  void do_load_kit(int i) {
    MInstance& m = m_[i];
    Json params = Json::object();
    std::optional<std::string> id;
    if (chance(90)) {
      id = some_kit(i);
      params["id"] = *id;
    }
    log_ << "load-kit " << params.dump() << " on instance " << i << "\n";
    const auto out = inst_[i]->load_kit(params);
    if (!m.open) return expect_error(out, "no samples folder is open", false);
    if (!id) return expect_error(out, "id: expected a kit id", false);
    // The kit comes from the instance's view without reading the library file again, so a kit the
    // other instance has just made is not there yet.
    const MKit* k = model_kit(m.view, *id);
    if (k == nullptr) return expect_error(out, "no such kit", false);
    // The new bank is built to one side and put in place only when every filled slot has loaded.
    // One bad sample therefore leaves the old bank whole.
    std::vector<std::optional<std::string>> bank;
    std::uint64_t loaded = 0;
    for (const auto& s : k->slots) {
      if (!s) {
        bank.emplace_back();
        continue;
      }
      bool prefix = false;
      if (const auto err = load_error(m, *s, prefix)) return expect_error(out, *err, prefix);
      bank.emplace_back(model_find(m, *s)->name);
      ++loaded;
    }
    // The bank is replaced, not merged: a kit of 3 slots loaded over a bank of 64 leaves 3.
    m.bank = bank;
    ++stats_["load-kit loaded"];
    ++m.bank_version;
    EXPECT_EQ(reply_of(out), (Json{{"kit", k->name}, {"loaded", loaded}, {"bank", m.bank_version}}));
  }

  // The end of a scan: the result body, after the last progress report.
  void expect_scan_events(int i, const std::vector<Json>& bodies, const ScanCounts& counts, std::size_t first) {
    const MInstance& m = m_[i];
    if (counts.added + counts.changed + counts.removed > 0) ++stats_["scan with changes"];
    if (counts.changed > 0) ++stats_["scan changed"];
    // The first reports before the scan's own are skipped by the caller: a pick publishes an
    // opening body and passes 1, a rescan or reopening passes 0.
    ASSERT_GE(bodies.size(), first + 2) << "a progress report and the result";
    Json expected = model_state(m, root_name());
    expected["scan"] = Json{{"found", m.entries.size()},
                            {"added", counts.added},
                            {"changed", counts.changed},
                            {"removed", counts.removed},
                            {"truncated", false}};
    EXPECT_EQ(bodies.back(), expected);
    std::uint64_t bytes = 0;
    for (const MEntry& e : m.entries) bytes += e.bytes;
    const Json& reading = bodies[bodies.size() - 2];
    // The last progress report covers the whole folder, with its file count and bytes equal to
    // those of the entries and nothing left to read.
    EXPECT_EQ(reading, (Json{{"scanning", true},
                             {"phase", "reading"},
                             {"files", m.entries.size()},
                             {"bytes", bytes},
                             {"toRead", 0},
                             {"done", 0},
                             {"filesDone", m.entries.size()},
                             {"current", ""}}));
    // The last two bodies are checked above. Adding to k instead of subtracting from the size
    // keeps the unsigned comparison right for short lists.
    for (std::size_t k = first; k + 2 < bodies.size(); ++k) EXPECT_EQ(bodies[k]["phase"], "walking");
  }

  void do_pick(int i) {
    log_ << "pick on instance " << i << "\n";
    inst_[i]->pick_done(std::vector<std::string>{root_.path()}, events_[i].publish());
    inst_[i]->scans_wait();
    MInstance& m = m_[i];
    ScanCounts counts;
    // A pick opens the library anew and compares the folder with the saved index, which the other
    // instance may have written. A rescan compares it with the instance's own entries, so the two
    // can report different counts for the same folder.
    m.entries = model_scan(file_entries_, counts);
    m.unsupported = unsupported_.size();
    m.open = true;
    // If the library file is cut short, a pick starts with no kits and no tags and saves that; a
    // rescan keeps the ones the instance has in memory.
    m.view = opened_view();
    saved(i);
    const auto bodies = events_[i].take();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies[0], (Json{{"scanning", true}, {"folder", root_.path()}}));
    expect_scan_events(i, bodies, counts, 1);
    EXPECT_EQ(Json::parse(test::read_file(store_ / "last.json").value_or("null"), nullptr, false),
              (Json{{"root", root_.path()}}));
    picked_ = true;
  }

  void do_rescan(int i) {
    log_ << "rescan on instance " << i << "\n";
    // The answer is the same with no folder open; the difference is that no event follows.
    EXPECT_EQ(reply_of(inst_[i]->rescan(events_[i].publish())), (Json{{"scanning", true}}));
    inst_[i]->scans_wait();
    const auto bodies = events_[i].take();
    MInstance& m = m_[i];
    if (!m.open) {
      EXPECT_TRUE(bodies.empty()) << "a rescan with nothing open publishes nothing";
      return;
    }
    ScanCounts counts;
    m.entries = model_scan(m.entries, counts);
    m.unsupported = unsupported_.size();
    sync(i);
    saved(i);
    expect_scan_events(i, bodies, counts, 0);
  }

  // B goes away and a new instance reopens the folder last picked.
  void do_reopen() {
    log_ << "instance B replaced, reopening the last folder\n";
    inst_[1]->scans_wait();  // a scan of it would go on after it, as scans do
    inst_[1] = std::make_shared<InstanceSamples>(store_.path());
    events_[1].take();
    // The new instance starts with an empty bank and both versions at 0. What B had in memory is
    // gone; its kits and tags survive through the library file.
    m_[1] = MInstance{};
    EXPECT_EQ(inst_[1]->open_last(events_[1].publish()), picked_);
    inst_[1]->scans_wait();
    const auto bodies = events_[1].take();
    if (!picked_) {
      EXPECT_TRUE(bodies.empty());
      return;
    }
    MInstance& m = m_[1];
    ScanCounts counts;
    m.entries = model_scan(file_entries_, counts);
    m.unsupported = unsupported_.size();
    m.open = true;
    m.view = opened_view();
    saved(1);
    expect_scan_events(1, bodies, counts, 0);
  }

  // A save cut short (a crash while writing): the library file holds the first half of itself.
  void corrupt_library_file() {
    const std::string path = store_ / (hash_hex(root_.path()) + ".library.json");
    const std::string text = test::read_file(path).value_or("{");
    // Half of the text lacks the closing brace, so it does not parse. The content is remembered
    // because the next save has to keep it beside the new file.
    garbage_ = text.substr(0, text.size() / 2);
    ++stats_["library file cut"];
    log_ << "library file cut to " << garbage_.size() << " bytes\n";
    test::write_file(path, garbage_);
    file_valid_ = false;
  }

  // A rescan of one instance with edits on both made while it walks. The edits on the scanning
  // instance name only ids it has before and after the scan; their replies, which show entries,
  // are not compared, and the index file may end up with either instance's entries.
  void do_scan_with_edits() {
    const int i = static_cast<int>(pick(2)), j = 1 - i;
    // The step is left out with a file cut short: which save sets the bad file aside, and with
    // which content in memory, would depend on timing.
    if (!m_[i].open || !file_valid_) return;
    ScanCounts counts;
    // Worked out before the scan starts. The folder does not change during this step, so the
    // result is the same whenever the scan reads it.
    std::vector<MEntry> fresh = model_scan(m_[i].entries, counts);
    std::vector<std::string> both;
    for (const MEntry& e : fresh)
      if (model_find(m_[i], e.id) != nullptr) both.push_back(e.id);
    log_ << "rescan on instance " << i << " with edits meanwhile\n";
    saved_by_[j] = false;
    EXPECT_EQ(reply_of(inst_[i]->rescan(events_[i].publish())), (Json{{"scanning", true}}));
    const int edits = 1 + static_cast<int>(pick(5));
    for (int n = 0; n < edits; ++n) {
      const bool on_other = m_[j].open && chance(40);
      // Only the scanning instance has entries on the move. Edits on the other one take ids freely
      // and have their replies compared in full.
      if (!on_other) {
        id_pool_ = &both;
        loose_ = true;
      }
      if (chance(50))
        do_tag(on_other ? j : i);
      else
        do_kit(on_other ? j : i);
      id_pool_ = nullptr;
      loose_ = false;
    }
    inst_[i]->scans_wait();
    ++stats_[saved_by_[j] ? "scan with edits, other saved" : "scan with edits"];
    const auto bodies = events_[i].take();
    ASSERT_FALSE(bodies.empty());
    // Only the counts are compared: kits and tags in this body depend on which edits the scan had
    // already seen.
    EXPECT_EQ(bodies.back().value("scan", Json()), (Json{{"found", fresh.size()},
                                                         {"added", counts.added},
                                                         {"changed", counts.changed},
                                                         {"removed", counts.removed},
                                                         {"truncated", false}}));
    // Until here the model kept the old entries while edits ran. That made no difference, as the
    // ids named are in both lists.
    m_[i].entries = fresh;
    m_[i].unsupported = unsupported_.size();
    // The scan saved last, unless the other instance saved after it.
    file_entries_ = fresh;
    if (saved_by_[j]) other_entries_ = m_[j].entries;
    // An edit that changes nothing takes the file as it is now.
    log_ << "tag nothing on instance " << i << "\n";
    // The view of the scanning instance may or may not hold the other's last edits by now. This
    // call changes nothing but reads the library file, which brings instance and model to the same
    // point before the states are checked.
    const auto out = inst_[i]->tag({{"tag", "kick"}});
    sync(i);
    EXPECT_EQ(reply_of(out), (Json{{"changed", 0}, {"rows", Json::array()}, {"tags", model_tag_pairs(m_[i])}}));
  }

  // ---- the folder changing between methods ----

  void change_folder() {
    // Changes the folder and the model of the disk only. The entries of both instances are left
    // stale on purpose, so later searches and loads meet an index that no longer fits the folder.
    std::vector<std::string> present, absent;
    for (const std::string& rel : kSampleRels) (disk_.contains(rel) ? present : absent).push_back(rel);
    switch (pick(6)) {
      case 0:
        if (absent.empty()) return;
        {
          const std::string rel = absent[pick(absent.size())];
          log_ << "add " << rel << "\n";
          put_file(rel, new_file(rel));
        }
        return;
      case 1:
        if (present.empty()) return;
        {
          const std::string rel = present[pick(present.size())];
          log_ << "remove " << rel << "\n";
          std::filesystem::remove(root_ / rel);
          disk_.erase(rel);
        }
        return;
      case 2:
        if (present.empty() || absent.empty()) return;
        {
          const std::string from = present[pick(present.size())], to = absent[pick(absent.size())];
          log_ << "rename " << from << " to " << to << "\n";
          // The target's folder may not exist yet, since folders are made only when a file is put
          // in them.
          std::filesystem::create_directories(std::filesystem::path(root_ / to).parent_path());
          std::filesystem::rename(root_ / from, root_ / to);
          // Content and time travel with the file, not with the name, so a text that is not a WAV
          // may end up under a .wav name. The record is copied before the old one is erased.
          disk_[to] = disk_[from];
          disk_.erase(from);
        }
        return;
      case 3:
        if (present.empty()) return;
        {
          const std::string rel = present[pick(present.size())];
          DiskFile f = disk_[rel];
          // The step of 1 to 4 is never a multiple of 6, so the variant, and with it the size,
          // does change: 5 with a step of 3 gives 2.
          f.variant = (f.variant + 1 + static_cast<int>(pick(4))) % 6;
          f.mtime = chance(50) ? f.mtime : next_mtime_++;  // a size change alone is a change
          log_ << "rewrite " << rel << "\n";
          put_file(rel, f);
        }
        return;
      case 4:
        if (present.empty()) return;
        {
          const std::string rel = present[pick(present.size())];
          log_ << "touch " << rel << "\n";
          // The size stays the same, so the next scan has to notice the change by the time alone.
          disk_[rel].mtime = next_mtime_++;
          set_mtime(rel, disk_[rel].mtime);
        }
        return;
      default: {
        const std::string rel = kUnsupportedRels[pick(kUnsupportedRels.size())];
        log_ << "flip " << rel << "\n";
        if (unsupported_.erase(rel) > 0)
          std::filesystem::remove(root_ / rel);
        else {
          test::write_file(root_ / rel, "x");
          unsupported_.insert(rel);
        }
      }
    }
  }

  void run(int steps) {
    set_up();
    check_readback();  // the earlier session's files as written
    do_pick(0);
    // The walk stops at the first failure, so the log ends with the step that caused it. An ASSERT
    // in a helper leaves only that helper, which is why the loop asks for failures itself.
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      // Instance A gets most of the steps; B is the one that can be replaced by a new instance.
      const int i = chance(30) ? 1 : 0;
      // The case labels are weights out of 20: tags get 4, kits 5, searches 3 and changes to the
      // folder 2. A cut library file is rare, 15 in 100 of a single case.
      switch (pick(20)) {
        case 0:
        case 1:
        case 2:
        case 3: do_tag(i); break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8: do_kit(i); break;
        case 9:
        case 10:
        case 11: do_search(i); break;
        case 12: do_slot(i); break;
        case 13: do_audition(i); break;
        case 14: do_load_kit(i); break;
        case 15: do_rescan(i); break;
        case 16:
          if (chance(50))
            do_pick(i);
          else
            do_reopen();
          break;
        case 17:
          if (chance(15))
            corrupt_library_file();
          else
            do_scan_with_edits();
          break;
        default: change_folder(); break;
      }
      check_states();
      check_readback();
    }
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "steps:\n" << log_.str();
    // Prints how often the outcomes were reached, which shows whether a change to the draws still
    // lets the walk get to the rare ones.
    if (std::getenv("VESK_PROBE_STATS") != nullptr)
      for (const auto& [k, n] : stats_) std::printf("%s: %d\n", k.c_str(), n);
  }

 private:
  std::mt19937 rng_;
  // Declared before the instances because their initializers ask the store for its path, and
  // members are initialized in the order of declaration.
  TempDir root_, store_;
  std::shared_ptr<InstanceSamples> inst_[2] = {std::make_shared<InstanceSamples>(store_.path()),
                                               std::make_shared<InstanceSamples>(store_.path())};
  // Declared after the instances, so destroyed before them. The publish callbacks point into
  // these, which is why the destructor waits for the scans first.
  Events events_[2];
  MInstance m_[2];
  MShared file_;
  std::vector<MEntry> file_entries_;
  std::map<std::string, DiskFile> disk_;
  std::set<std::string> unsupported_;
  // Handed out and raised by one for new files, touches and some rewrites, so that these times do
  // not repeat within a walk.
  std::uint64_t next_mtime_ = 1700000000;
  bool picked_ = false;
  std::ostringstream log_;
  std::map<std::string, int> stats_;
  bool file_valid_ = true;          // the library file reads
  std::string garbage_;             // what it holds when it does not
  std::vector<std::string> aside_;  // the refused files kept beside, in order
  bool saved_by_[2] = {false, false};
  const std::vector<std::string>* id_pool_ = nullptr;  // the ids an edit during a scan may name
  bool loose_ = false;  // replies that show entries are not compared (a scan swaps them in meanwhile)
  std::optional<std::vector<MEntry>> other_entries_;  // what the index file may hold instead
};

}  // namespace samples_probe

// The parameter is the seed. The probe is created in the test body, so each seed has its own
// folder, store and instances.
class SamplesRandomWalk : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SamplesRandomWalk, TwoInstancesFollowTheModelAndTheSavedLibraryReadsBack) {
  samples_probe::Probe probe(GetParam());
  probe.run(400);
}

// The end of the range is not included: the seeds are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, SamplesRandomWalk, ::testing::Range(1u, 9u));

}  // namespace
}  // namespace vesk::host::samples
