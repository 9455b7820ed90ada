// Seeded probe of the user-file services beside plain models of their rules: sealed UI packs built
// and damaged at random (header, index, index tag, entries), file tokens issued, looked up and
// forgotten, presets documents of every accepted and refused shape, the Live set copy into a
// library folder that already holds copies, preferences written and damaged, and editor sessions
// at the size limit. VESK_USER_FILES_PROBE_SEED sets the seed, VESK_USER_FILES_PROBE_ROUNDS
// multiplies the rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hashes.h"
#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/document/session_store.h"
#include "host/files/presets_file.h"
#include "host/files/set_offer.h"
#include "host/files/user_methods.h"
#include "host/log/host_log.h"
#include "host/ui_pack/ui_pack.h"
#include "test_plugin.h"
#include "text_trim.h"
#include "user_files_support.h"

namespace vesk::host::files {
namespace {
namespace userfilesprobe {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Base 0 lets the variable be decimal, hexadecimal with 0x, or octal with a leading 0, so "0x10"
// gives 16. Unset or empty text takes the built-in value, and text that starts with no number
// gives 0. The value is read anew on each call and must stay the same during a run, since the
// failure trace prints it again.
std::uint64_t seed() {
  const char* s = std::getenv("VESK_USER_FILES_PROBE_SEED");
  return s != nullptr && *s != 0 ? std::strtoull(s, nullptr, 0) : 0x5EED86ULL;
}
// The variable can raise the count but not lower it: atoi gives 0 for text that is not a number,
// and the maximum with 1 turns that, a zero or a negative value into one. With the variable at 3,
// a base of 120 gives 360 rounds.
int rounds(int base) {
  const char* s = std::getenv("VESK_USER_FILES_PROBE_ROUNDS");
  const int k = s != nullptr ? std::atoi(s) : 1;
  return base * std::max(1, k);
}

// One generator feeds a whole test, so a failure replays from its seed only while the draws keep
// their order. Adding, removing or moving a draw changes everything drawn after it, including
// which damage or fault later steps meet.
struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t s) : g(s) {}
  // A bound of zero returns 0 without advancing the generator, which also avoids a division by
  // zero. Otherwise the result lies in 0 to n - 1.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : g() % n; }
  // The draw is 0 to 99, so chance(0) is false every time, chance(100) is true every time, and
  // chance(30) holds for the draws 0 to 29.
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(below(256));
    return out;
  }
  // The vector must not be empty, because below(0) would still give index 0. The result refers
  // into the vector: with a braced list it is valid only until the end of the full expression, so
  // callers copy the value or use it at once.
  template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

// A file that cannot be read yields a marker text instead of an exception from an empty optional,
// so the comparison that follows fails and prints what was found.
std::string slurp(const std::string& path) { return test::read_file(path).value_or("(unreadable)"); }

// Collects the host's log lines while it lives.
struct LogLines {
  std::vector<std::string> lines;
  LogLines() {
    // The sink captures this object's address, so the object has to stay where it was built for as
    // long as the sink is set. The message text is copied, because the view belongs to the
    // logger's call.
    set_host_log_sink([this](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  }
  // Puts an empty sink back, so that a line logged after the test does not write into a destroyed
  // vector.
  ~LogLines() { set_host_log_sink({}); }
  // Counts lines, not occurrences: a line that holds the text twice still counts once.
  std::size_t count(std::string_view part) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

// The trace lasts to the end of the enclosing scope, so it has to stand inside the loop body. It
// prints the base seed, which is the value to set in the environment; the constant a test mixes
// into it is applied again on the rerun.
#define PROBE_AT(step) SCOPED_TRACE(::testing::Message() << "seed " << seed() << " step " << (step))

// ---- sealed UI pack ---------------------------------------------------------------------------

std::string view(const std::array<std::uint8_t, 32>& a, std::size_t n = 32) {
  // Copies raw bytes, zeros included, because the length is given rather than searched for. The
  // count must not exceed 32.
  return std::string(reinterpret_cast<const char*>(a.data()), n);
}
// The tag comes back as 32 raw bytes, not as hexadecimal text, so it can be compared directly with
// a slice of the pack.
std::string hmac(std::string_view key, std::initializer_list<std::string_view> parts) {
  return view(HmacSha256(key).parts(parts));
}
// Writes the lowest byte first: 258 at width 4 becomes 02 01 00 00. The string must already hold
// the bytes at that place, and bits above the width are dropped.
void put_le(std::string& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Walks from the highest byte down, so 02 01 00 00 gives 0, 0, 1 and then 1 * 256 + 2 = 258. The
// cast to unsigned char keeps a byte of 0x80 or more from being extended with sign bits over the
// bytes already gathered.
std::uint64_t get_le(const std::string& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The pack's keys as the layout states them: HMAC of the master key over the version label, the
// key's label and the salt.
struct ModelKeys {
  // Three separate keys come from one master key and one salt through different labels. Since the
  // salt enters each of them, two packs of the same entries with different salts share neither ids
  // nor ciphertext.
  std::string cipher, tag, name;
  ModelKeys(const PakKey& master, std::string_view salt) {
    const std::string m(reinterpret_cast<const char*>(master.data()), master.size());
    cipher = hmac(m, {kPakVersionLabel, kPakCipherLabel, salt});
    tag = hmac(m, {kPakVersionLabel, kPakTagLabel, salt});
    name = hmac(m, {kPakVersionLabel, kPakNameLabel, salt});
  }
  // An entry is known by the first 16 bytes of the HMAC of its name, so the index holds no
  // readable names. A name can be looked up but not listed.
  std::string id(std::string_view entry) const { return hmac(name, {entry}).substr(0, 16); }
  // Encrypts and decrypts alike, because XOR with the same key stream undoes itself. Block k of
  // the stream is the HMAC of the entry's id and the counter k as eight little-endian bytes. An
  // entry of 33 bytes uses block 0 whole and one byte of block 1; empty data uses no block. The id
  // in the input gives each entry its own stream.
  std::string crypt(const std::string& id16, std::string data) const {
    for (std::uint64_t k = 0; k * 32 < data.size(); ++k) {
      std::string counter(8, '\0');
      put_le(counter, 0, k, 8);
      const std::string block = hmac(cipher, {id16, counter});
      for (std::size_t i = 0; i < 32 && k * 32 + i < data.size(); ++i)
        data[k * 32 + i] = static_cast<char>(data[k * 32 + i] ^ block[i]);
    }
    return data;
  }
};

// Puts the index tag over the header and index that the bytes hold now.
void model_seal_index(std::string& b, const PakKey& master) {
  // The count is taken from the bytes as they stand, so after a test has altered it the tag lands
  // where a reader trusting that count will look.
  const std::uint64_t n = get_le(b, 24, 4);
  // The index starts at 28: 8 bytes of magic, 16 of salt and 4 of count. With two records it ends
  // at 92, the tag fills 92 to 123, and the entries begin at 124.
  const std::size_t end = 28 + 32 * static_cast<std::size_t>(n);
  const ModelKeys keys(master, b.substr(8, 16));
  const std::string tag = hmac(keys.tag, {kPakIndexLabel, std::string_view(b).substr(0, end)});
  // The replacement needs its 32 bytes to exist, so a shorter string is first padded with zeros.
  // With a huge count this would ask for an enormous string, which is why the caller that changes
  // the count checks the size beforehand.
  if (b.size() < end + 32) b.resize(end + 32);
  b.replace(end, 32, tag);
}

// A pack laid out as stated: index sorted by id, then each entry's ciphertext and tag.
std::string model_pack(const std::map<std::string, std::string>& entries, const PakKey& master, const std::string& salt) {
  const ModelKeys keys(master, salt);
  std::map<std::string, std::pair<std::string, std::string>> by_id;  // id -> (name, plain)
  // Keying the map by id puts the records into ascending byte order, since strings compare their
  // characters as unsigned bytes. The parser demands that order.
  for (const auto& [name, plain] : entries) by_id[keys.id(name)] = {name, plain};
  std::string b(kPakMagic);
  b += salt;
  b.append(4, '\0');
  put_le(b, 24, by_id.size(), 4);
  // Offsets in the records are absolute file positions. The first entry starts after 28 bytes of
  // header, 32 per record and 32 of index tag, so one record gives 92.
  const std::size_t data_at = 60 + 32 * by_id.size();
  std::string data;
  for (const auto& [id, e] : by_id) {
    std::string rec = id + std::string(16, '\0');
    put_le(rec, 16, data_at + data.size(), 8);
    put_le(rec, 24, e.second.size(), 4);
    b += rec;
    const std::string cipher = keys.crypt(id, e.second);
    // The tag covers the ciphertext together with the entry's id. A record pointed at another
    // entry's bytes therefore fails even when those bytes carry a valid tag of their own.
    data += cipher + hmac(keys.tag, {kPakEntryLabel, id, cipher});
  }
  b.append(32, '\0');
  // Sealing comes before the entry data is appended, which is possible because the offsets are
  // already in the records. The index tag covers header and index only; damage to the data shows
  // later, at the entry's own tag.
  model_seal_index(b, master);
  return b + data;
}

// The parse as stated, checks in their order; the error text (empty: the index tag fails) or the
// index (id -> offset, size).
std::variant<std::string, std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>> model_parse(
    const std::string& b, const PakKey& master) {
  // Sixty bytes is the size of a pack without entries: magic, salt, count and index tag. This
  // check must come first, as the reads after it take the header for granted.
  if (b.size() < 60 || b.compare(0, 8, std::string(kPakMagic)) != 0) return std::string("no pack header");
  const std::uint64_t n = get_le(b, 24, 4);
  // The count is held in 64 bits, so the largest one, 0xFFFFFFFF, gives about 137 billion bytes
  // here instead of wrapping to a small number that would pass.
  if (b.size() < 32 * n + 60) return std::string("index cut short");
  const ModelKeys keys(master, b.substr(8, 16));
  const std::size_t index_end = 28 + 32 * static_cast<std::size_t>(n);
  // The empty text returned here stands for a failed index tag. The test compares it with the
  // parser's own error, so the two must stay equal, and the tag is checked before a single record
  // is believed.
  if (hmac(keys.tag, {kPakIndexLabel, std::string_view(b).substr(0, index_end)}) != b.substr(index_end, 32))
    return std::string();
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> index;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t at = 28 + 32 * static_cast<std::size_t>(i);
    const std::uint64_t offset = get_le(b, at + 16, 8), size = get_le(b, at + 24, 4);
    // The sum may wrap: an offset of 2^64 - 1 with size 31 gives 30, which is below the offset and
    // so is caught by the next check.
    const std::uint64_t end = offset + size;
    // The second condition keeps end + 32 from wrapping in the check that follows. An offset of
    // 2^64 - 41 with size 31 ends at 2^64 - 10 and is refused here; with size 0 it ends at 2^64 -
    // 41, passes, and is refused as outside the file.
    if (end < offset || end >= ~std::uint64_t{0} - 31) return std::string("entry size");
    // The lower bound keeps an entry out of the header, the index and the index tag. The upper one
    // leaves room for the 32 bytes of tag after the ciphertext, so an entry ending exactly 32
    // bytes before the end is still accepted.
    if (offset < 32 * n + 60 || b.size() < end + 32) return std::string("entry outside the file");
    // Lookups search the ids in order: the code refuses an index whose ids do not ascend.
    if (!index.empty() && !(std::get<0>(index.back()) < b.substr(at, 16))) return std::string("index out of order");
    // Two records with the same id cannot both get here, because the comparison above is strict.
    index.emplace_back(b.substr(at, 16), offset, size);
  }
  return index;
}

// The plain bytes, or nothing; `refused` when the entry is there but fails its tag.
std::optional<std::string> model_read(bool& refused, const std::string& b, const PakKey& master,
                                      const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>& index,
                                      const std::string& name) {
  // The index must come from parsing these same bytes: the offsets are used without another range
  // check.
  const ModelKeys keys(master, b.substr(8, 16));
  const std::string id = keys.id(name);
  refused = false;
  for (const auto& [eid, offset, size] : index) {
    if (eid != id) continue;
    const std::string cipher = b.substr(offset, size);
    // The tag is compared before anything is decrypted, so altered bytes do not come back as plain
    // text.
    refused = hmac(keys.tag, {kPakEntryLabel, id, cipher}) != b.substr(offset + size, 32);
    if (refused) return std::nullopt;
    return keys.crypt(id, cipher);
  }
  // A name with no record also gives nothing, but leaves the flag false. The caller needs the
  // difference: a missing entry logs nothing, a refused one logs a line.
  return std::nullopt;
}

// Each step builds a good pack, applies at most one kind of damage, and gives the result to both
// the model and the parser. They must agree on the error text or on the whole index, and then on
// every name of the pool, whether packed or not.
TEST(UserFilesProbe, SealedPacksOpenAsTheirLayoutSaysAndEveryDamagedOneIsRefusedWithItsText) {
  Rng rng(seed());
  const PakKey master = pak_master_key();
  PakKey other = master;
  // Flipping one bit guarantees a key that differs from the master key, whichever byte is drawn.
  other[rng.below(32)] ^= 0x40;
  const std::vector<std::string> pool{"vst.html", "au.html", "presets.json", "img/knob.svg", "js/app.js",
                                      "fonts/a b.woff2", "\xC3\xA9t\xC3\xA9.css", "x", "..", "css/site.css"};
  std::set<std::string> outcomes;
  const LogLines log;
  const int n_rounds = rounds(120);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    std::map<std::string, std::string> entries;
    // A name drawn twice overwrites its earlier entry, so a pack can hold fewer entries than were
    // drawn. The sizes sit around the 32-byte block of the key stream: none, one short of a block,
    // exactly one, and one over.
    for (std::uint64_t i = 0, n = rng.below(6); i < n; ++i) entries[rng.pick(pool)] = rng.bytes(rng.pick<std::size_t>({0, 1, 31, 32, 33, 64, 100}));
    std::string pack = model_pack(entries, master, rng.bytes(16));
    const std::size_t n = entries.size();
    PakKey key = master;
    const std::uint64_t damage = rng.below(12);
    // Draws 9, 10 and 11 join 5, so this kind comes up in 4 of 12 steps on average. Its single
    // case leads to several different outcomes, and the check at the end of the test wants them
    // all reached.
    switch (damage >= 9 ? 5 : damage) {  // records pointing elsewhere are drawn most often
      case 0: break;
      case 1: pack.resize(rng.below(pack.size())); break;  // cut anywhere
      // The XOR value lies between 1 and 255, so the chosen byte really changes.
      case 2: pack[rng.below(pack.size())] ^= static_cast<char>(1 + rng.below(255)); break;
      case 3: pack[rng.below(8)] ^= 0x20; break;  // the magic
      case 4:  // another count, sealed again
        put_le(pack, 24, rng.pick<std::uint64_t>({n + 1, n + 3, 0xFFFFFFFFu, n > 0 ? n - 1 : 0}), 4);
        // Sealed again only if the new index and its tag fit in the pack. A count too large for
        // the bytes is left unsealed and has to be refused as cut short before its tag is looked
        // at.
        if (get_le(pack, 24, 4) * 32 + 60 <= pack.size()) model_seal_index(pack, master);
        break;
      case 5:  // a record pointing elsewhere, sealed again
        if (n > 0) {
          const std::size_t at = 28 + 32 * rng.below(n);
          // The record's size is needed to aim at the end of the file: an offset of pack size - 32
          // - size makes entry and tag end exactly there, and one more is the first offset to be
          // refused.
          const std::uint64_t size = get_le(pack, at + 24, 4);
          // Into the header, into the index tag, just past the end, at the end, or near 2^64.
          if (rng.chance(70)) put_le(pack, at + 16, rng.pick<std::uint64_t>({0, 59, 60 + 32 * n - 1, pack.size() - 32 - size + 1,
                                                                            pack.size() - 32 - size, ~std::uint64_t{0} - 40, ~std::uint64_t{0}}), 8);
          else put_le(pack, at + 24, rng.pick<std::uint64_t>({0, 1, 0xFFFFFFFFu, pack.size()}), 4);
          // Without a new seal every one of these changes would stop at the index tag, and the
          // checks on offsets and sizes would not be reached.
          model_seal_index(pack, master);
        }
        break;
      case 6: key = other; break;
      case 7:  // one byte of one entry's ciphertext or tag
        // The guard skips a pack without entries, which is exactly 60 bytes long. The index tag
        // does not cover this region, so the pack still opens and one entry is refused when read.
        if (pack.size() > 60 + 32 * n) pack[60 + 32 * n + rng.below(pack.size() - 60 - 32 * n)] ^= 0x01;
        break;
      case 8:  // two records swapped, sealed again
        if (n > 1) {
          // The first record is drawn from all but the last, so it has a neighbour to swap with.
          // Ids are distinct and were ascending, so the swap must break their order.
          const std::size_t a = 28 + 32 * rng.below(n - 1);
          std::string rec = pack.substr(a, 32);
          pack.replace(a, 32, pack.substr(a + 32, 32));
          pack.replace(a + 32, 32, rec);
          model_seal_index(pack, master);
        }
        break;
    }
    const auto want = model_parse(pack, key);
    auto got = pak_parse(pack, key);
    if (const auto* err = std::get_if<std::string>(&want)) {
      ASSERT_FALSE(got) << "refused by the model with \"" << *err << "\"";
      ASSERT_EQ(got.error(), *err);
      // A failed index tag is recorded as the empty text, which is why the expected set below
      // contains one.
      outcomes.insert(*err);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    const auto& index = std::get<1>(want);
    ASSERT_EQ((*got)->index.size(), index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>((*got)->index[i].id.data()), 16), std::get<0>(index[i]));
      EXPECT_EQ((*got)->index[i].offset, std::get<1>(index[i]));
      EXPECT_EQ((*got)->index[i].size, std::get<2>(index[i]));
    }
    outcomes.insert("opened");
    for (const std::string& name : pool) {
      // The line count is taken before the read, so the test can require exactly one new line for
      // a refused entry and none for a good or missing one.
      const std::size_t lines = log.lines.size();
      const auto plain = pak_entry_read(**got, name);
      bool refused = false;
      ASSERT_EQ(plain, model_read(refused, pack, key, index, name)) << name;
      if (refused) outcomes.insert("entry refused");
      ASSERT_EQ(log.lines.size(), lines + (refused ? 1 : 0)) << name;
      if (refused) {
        ASSERT_EQ(log.lines.back(), "a sealed UI asset fails its tag (the pack has been changed); refusing it asset=" + name);
      }
      // Beyond agreeing with the model, a successful read must return the bytes that were packed.
      // This ties the result to the input, not just to a second implementation of the same layout.
      if (plain && key == master && !entries.empty()) {
        EXPECT_EQ(*plain, entries.at(name)) << name;
      }
    }
  }
  // The draws reach every outcome.
  EXPECT_EQ(outcomes, (std::set<std::string>{"", "opened", "entry refused", "no pack header", "index cut short", "entry size",
                                             "entry outside the file", "index out of order"}));
}

// The order of calls matters: the three folders are opened once, then their files are exchanged,
// then they are opened again. The second answers must match the first ones, whatever is on disk by
// then.
TEST(UserFilesProbe, AFoldersPackIsReadOnceAndItsFailureRemembered) {
  Rng rng(seed() ^ 0x9A);
  const test::TempDir root;
  const LogLines log;
  const PakKey master = pak_master_key();
  const std::map<std::string, std::string> entries{{"vst.html", "<html>"}, {"presets.json", rng.bytes(70)}};
  const std::string good = root / "good", bad = root / "bad", none = root / "none";
  test::write_file(good + "/ui.pak", model_pack(entries, master, rng.bytes(16)));
  std::string broken = model_pack(entries, master, rng.bytes(16));
  // Byte 30 lies in the id of the first record, which the index tag covers, so the whole pack is
  // refused and not just one entry.
  broken[30] ^= 1;
  test::write_file(bad + "/ui.pak", broken);
  EXPECT_EQ(ui_pak_open(good, "presets.json"), entries.at("presets.json"));
  EXPECT_EQ(ui_pak_open(good, "missing.css"), std::nullopt);
  EXPECT_EQ(ui_pak_open(bad, "vst.html"), std::nullopt);
  EXPECT_EQ(ui_pak_open(none, "vst.html"), std::nullopt);
  // Changes on disk are not seen again during the process: neither the good pack nor the failures.
  test::write_file(good + "/ui.pak", "junk");
  // A valid pack now replaces the broken one, so a second read from disk would succeed. The
  // expected empty answers below show that the failure was remembered.
  test::write_file(bad + "/ui.pak", model_pack(entries, master, rng.bytes(16)));
  test::write_file(none + "/ui.pak", model_pack(entries, master, rng.bytes(16)));
  EXPECT_EQ(ui_pak_open(good, "vst.html"), "<html>");
  EXPECT_EQ(ui_pak_open(bad, "vst.html"), std::nullopt);
  EXPECT_EQ(ui_pak_open(none, "vst.html"), std::nullopt);
  // One line per folder and process: opened, or why not.
  EXPECT_EQ(log.count("sealed UI pack opened path=" + good + "/ui.pak assets=2 seal=ZINSEAL:"), 1u);
  EXPECT_EQ(log.count("this is a sealed build and its UI pack is unusable: the editor has no assets path=" + bad +
                      "/ui.pak error=the pack was not sealed for this build, or it has been changed seal=ZINSEAL:"), 1u);
  EXPECT_EQ(log.count("unusable: the editor has no assets path=" + none + "/ui.pak error="), 1u);
  // Seven opens leave three lines, one per folder. The missing stylesheet in the good pack adds
  // none.
  EXPECT_EQ(log.lines.size(), 3u);
}

// ---- file tokens ------------------------------------------------------------------------------

// The display name as stated: the last component, cut to 128 bytes between characters.
std::string model_display_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/a/dir/" gives "dir". Without a slash in the path, the
  // whole text is the name.
  std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (last == "/") return {};
  // The loop after this steps back while the cut would fall on a UTF-8 continuation byte. A name
  // of 127 letters and a two-byte character is 129 bytes; the cut starts at 128, finds the second
  // half of that character, and moves to 127.
  std::size_t cut = std::min<std::size_t>(last.size(), 128);
  while (cut < last.size() && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
  return last.substr(0, cut);
}

// The prefix and 32 lowercase hexadecimal digits make 35 characters. Uppercase digits do not count
// as well formed.
bool token_shaped(const std::string& t) {
  return t.size() == 35 && t.compare(0, 3, "tk_") == 0 && t.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
}

TEST(UserFilesProbe, TokensResolveUntilSixtyFourNewerOnesAreIssued) {
  Rng rng(seed() ^ 0x70);
  auto doc = HostDocument::create(host::testing::test_descriptor(), PluginFormat::Vst3, host::testing::test_presets());
  TokenTable& table = doc->file_tokens();
  // The oldest token stands at the front. It holds the tokens that should still resolve, at most
  // 64, while the list below keeps every token ever issued so that forgotten ones can be tried
  // too.
  std::deque<std::pair<std::string, std::string>> model;
  std::vector<std::string> issued;
  std::set<std::string> unique;
  const std::vector<std::string> parts{"take", "\xC3\xA9t\xC3\xA9", "a b", "\xE2\x82\xAC", "x.wav", "", "dir/"};
  const std::vector<std::string> wide{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
  // The empty part and the one ending in a slash produce doubled and trailing slashes, and one
  // path in five starts without a slash. Names of mixed character widths grow long enough to be
  // cut at different places within a character.
  auto random_path = [&] {
    std::string p = rng.chance(80) ? "/" : "";
    for (std::uint64_t i = 0, n = 1 + rng.below(4); i < n; ++i) {
      if (rng.chance(10)) {  // a long name of characters of every width, to be cut between them
        for (int r = 0; r < 60; ++r) p += rng.pick(wide);
      } else {
        p += rng.pick(parts);
      }
      if (i + 1 < n) p += "/";
    }
    return p;
  };
  auto model_lookup = [&](const std::string& t) -> std::optional<std::string> {
    for (const auto& [tok, path] : model)
      if (tok == t) return path;
    return std::nullopt;
  };
  // Has to be called in the order in which the table issued the tokens, because the model forgets
  // from the front. An assertion failing here leaves only this lambda, not the test.
  auto push = [&](const std::string& path, const std::string& token) {
    ASSERT_TRUE(token_shaped(token)) << token;
    ASSERT_TRUE(unique.insert(token).second) << "a token issued twice";
    issued.push_back(token);
    model.emplace_back(token, path);
    while (model.size() > 64) model.pop_front();
  };
  const std::vector<std::string> methods{"tuning-set", "material-import", "preset-load", "preset-save", "param-set", "preset-list", "Preset-load"};
  const int n_rounds = rounds(600);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    std::string probe;  // a token to look up: known, forgotten, or one that was never issued
    // Draws from the last 80 issued. Once that many exist, 64 of them should resolve and the 16
    // older ones should be forgotten, so both answers come up.
    if (!issued.empty() && rng.chance(80)) probe = issued[issued.size() - 1 - rng.below(std::min<std::size_t>(issued.size(), 80))];
    // Flipping the lowest bit turns "0" into "1", which is still a digit, but "f" into "g", which
    // is not. Both near misses have to be unknown.
    if (!probe.empty() && rng.chance(15)) probe[3 + rng.below(32)] ^= 0x01;
    if (!probe.empty() && rng.chance(5)) probe = probe.substr(0, 34);
    // Changes the token only when its first digit is a letter; the lookup must then treat the
    // other case as a different token.
    if (!probe.empty() && rng.chance(5)) probe[3] = static_cast<char>(std::toupper(probe[3]));
    switch (rng.below(5)) {
      case 0: {
        const std::string path = random_path();
        const auto token = table.push(path);
        ASSERT_TRUE(token);
        push(path, *token);
        break;
      }
      case 1: {  // a drop of up to 70 files
        std::vector<std::string> paths;
        for (std::uint64_t i = 0, n = rng.below(71); i < n; ++i) paths.push_back(random_path());
        // Quarters and whole numbers have exact binary forms, so the equality checks on the
        // returned position need no tolerance.
        const double x = static_cast<double>(rng.below(1000)) / 4, y = -static_cast<double>(rng.below(100));
        const Json drop = token_issue(*doc, paths, x, y);
        ASSERT_EQ(drop["instance"], doc->instance_id());
        ASSERT_EQ(drop["x"], x);
        ASSERT_EQ(drop["y"], y);
        // A drop gives tokens to its first 64 files and reports the number left over: 70 files
        // give 64 tokens and a "more" of 6. More tokens than that in one drop would push out the
        // first of the same drop.
        ASSERT_EQ(drop["tokens"].size(), std::min<std::size_t>(paths.size(), 64));
        if (paths.size() > 64) ASSERT_EQ(drop["more"], paths.size() - 64);
        else ASSERT_FALSE(drop.contains("more"));
        for (std::size_t i = 0; i < drop["tokens"].size(); ++i) {
          ASSERT_EQ(drop["tokens"][i]["name"], model_display_name(paths[i])) << paths[i];
          push(paths[i], drop["tokens"][i]["token"]);
        }
        break;
      }
      case 2: {  // a pick, answered or cancelled
        std::optional<std::vector<std::string>> paths;
        if (rng.chance(70)) {
          paths.emplace();
          for (std::uint64_t i = 0, n = rng.below(4); i < n; ++i) paths->push_back(random_path());
        }
        const std::string request = "rq-" + std::to_string(step);
        const Json picked = token_pick_result(*doc, request, paths);
        ASSERT_EQ(picked["request"], request);
        // No answer and an empty list mean the same: the pick was cancelled. The whole reply is
        // compared, so no token list may appear in it.
        if (!paths || paths->empty()) {
          ASSERT_EQ(picked, (Json{{"cancelled", true}, {"instance", doc->instance_id()}, {"request", request}}));
          break;
        }
        ASSERT_FALSE(picked.contains("cancelled"));
        ASSERT_EQ(picked["tokens"].size(), paths->size());
        for (std::size_t i = 0; i < paths->size(); ++i) push((*paths)[i], picked["tokens"][i]["token"]);
        break;
      }
      case 3:
        ASSERT_EQ(table.lookup(probe), model_lookup(probe)) << probe;
        break;
      case 4: {  // a method's params, by token or not
        const std::string& method = rng.pick(methods);
        Json params{{"volume", step}};
        if (rng.chance(70)) params["token"] = rng.chance(90) ? Json(probe) : Json(step);
        if (rng.chance(25)) params["path"] = "/etc/passwd";
        const auto got = token_resolve(table, method, params);
        // Names are matched exactly, so the capitalised variant in the list is not a method that
        // takes a file.
        const bool takes_file = method == "tuning-set" || method == "material-import" || method == "preset-load" || method == "preset-save";
        // Other methods get their params back untouched, even with a token or a path in them. A
        // file method that names no file passes through in the same way.
        if (!takes_file || (!params.contains("token") && !params.contains("path"))) {
          ASSERT_EQ(std::get<Json>(got), params);
        } else if (!params.contains("token")) {
          // The code refuses a page's own path (files are named by token only).
          ASSERT_EQ(std::get<protocol::HostError>(got).code, -32602);
        } else if (!params["token"].is_string()) {
          const auto& e = std::get<protocol::HostError>(got);
          ASSERT_EQ(e.message, "token: expected a string");
          ASSERT_EQ(e.kind, "invalid");
          ASSERT_EQ(e.code, -32602);
        } else if (const auto path = model_lookup(probe); !path) {
          const auto& e = std::get<protocol::HostError>(got);
          ASSERT_EQ(e.message, "token: unknown or forgotten (pick or drop the file again)");
          ASSERT_EQ(e.kind, "not-found");
          ASSERT_EQ(e.code, -32023);
        } else {
          // The token is taken out and its path put in. When the page sent a path of its own
          // beside the token, the token's path has to replace it.
          Json want = params;
          want.erase("token");
          want["path"] = *path;
          ASSERT_EQ(std::get<Json>(got), want);
        }
        break;
      }
    }
    // Holds after every step, also those that issue nothing, so a lookup or a failed resolve must
    // not change what the table keeps.
    ASSERT_EQ(table.size(), model.size());
  }
}

// ---- presets file -----------------------------------------------------------------------------

TEST(UserFilesProbe, PresetsDocumentsOfEveryShapeReadAsTheirRulesSay) {
  // Each step writes a document as text along with the presets it should yield. Text is built by
  // hand because duplicate members, which a JSON object in memory cannot hold, are among the
  // shapes to be tried.
  Rng rng(seed() ^ 0x93);
  const std::vector<std::string> names{"Init", "Warm Pad", "\xC3\x89t\xC3\xA9", " x ", "   ", "", "\t", "\xC2\xA0"};
  const std::vector<std::string> keys{"cutoff", "res", "gain", "a.b"};
  const int n_rounds = rounds(300);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    enum class Want { Ok, NoPresets, EmptyName, Refused } want = Want::Ok;
    std::vector<Preset> model;
    std::vector<std::string> texts;
    const std::uint64_t count = rng.chance(10) ? 0 : 1 + rng.below(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      Preset p;
      p.name = rng.pick(names);
      std::string params = "{";
      for (std::uint64_t k = 0, n = rng.below(4); k < n; ++k) {
        const std::string& key = rng.pick(keys);
        // Values are whole numbers or eighths, which survive being printed and read back exactly,
        // so the maps can be compared for equality.
        const double v = rng.chance(30) ? static_cast<double>(rng.below(100)) : static_cast<double>(rng.below(1000)) / 8 - 60;
        // Whole values are written without a fraction, so the reader meets integers as well as
        // decimals for the same parameter.
        params += (k ? "," : "") + Json(key).dump() + ":" + (v == std::floor(v) ? std::to_string(static_cast<long long>(v)) : Json(v).dump());
        p.params[key] = v;  // a later duplicate wins
      }
      params += "}";
      const bool cables = rng.chance(40);
      int fault = rng.chance(85) ? 0 : 1 + static_cast<int>(rng.below(4));
      std::string t;
      if (rng.chance(30)) {  // the array form
        // Faults 3 and 4 repeat a named member, which the array form does not have, so there they
        // become no fault at all. This has to happen before the fault decides the expected result
        // further down.
        if (fault > 2) fault = 0;
        t = "[" + Json(p.name).dump() + (fault == 1 ? "" : "," + params) + (cables ? ",[]" : "") + "]";
        if (fault == 2) t = "[7," + params + "]";
      } else {
        std::vector<std::string> members{"\"name\":" + Json(p.name).dump(), "\"params\":" + params};
        if (cables) members.push_back("\"cables\":[]");
        if (rng.chance(30)) members.push_back("\"comment\":{\"any\":[1,2]}");
        // Relies on the order of the list above, name first and then params. The shuffle must
        // therefore stay after the faults.
        if (fault == 1) members.erase(members.begin() + 1);              // no params
        if (fault == 2) members[0] = "\"name\":7";                          // a name of another type
        if (fault == 3) members.push_back("\"name\":\"again\"");            // a listed member twice
        if (fault == 4) members.push_back("\"params\":{\"cutoff\":\"x\"}"); // also twice, and mistyped
        // Member order must not matter to the reader. The way std::shuffle uses its generator is
        // left to the standard library, so the same seed can give another order with a different
        // library.
        std::shuffle(members.begin(), members.end(), rng.g);
        t = "{";
        for (std::size_t m = 0; m < members.size(); ++m) t += (m ? "," : "") + members[m];
        t += "}";
      }
      if (fault != 0) want = Want::Refused;
      texts.push_back(t);
      model.push_back(std::move(p));
    }
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) list += (i ? "," : "") + texts[i];
    list += "]";
    std::string doc;
    switch (rng.below(4)) {
      case 0: doc = "[" + list + "]"; break;
      case 1: doc = "{\"version\":3,\"presets\":" + list + "}"; break;
      // The comma makes both assignments part of this case: whether the list appears twice or is
      // missing, the document has to be refused whatever its presets look like.
      case 2: doc = rng.chance(50) ? "{\"presets\":" + list + ",\"presets\":[]}" : "{\"other\":" + list + "}", want = Want::Refused; break;
      default: doc = "{\"presets\":" + list + "}";
    }
    // The expected results have a rank. A refused shape wins over everything, then comes the empty
    // list, then a blank name, so each is set only while the result is still Ok.
    if (want == Want::Ok && model.empty()) want = Want::NoPresets;
    // The name " x " is not blank. It is accepted, and the comparison below expects its spaces to
    // be kept.
    const std::set<std::string> blank{"   ", "", "\t", "\xC2\xA0"};  // the pool's white-space-only names
    if (want == Want::Ok)
      for (const Preset& p : model)
        if (blank.contains(p.name)) want = Want::EmptyName;
    const auto got = presets_parse(doc);
    SCOPED_TRACE(doc);
    switch (want) {
      case Want::Ok: {
        const auto* list_got = std::get_if<std::vector<Preset>>(&got);
        ASSERT_NE(list_got, nullptr) << std::get<std::string>(got);
        ASSERT_EQ(list_got->size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) {
          EXPECT_EQ((*list_got)[i].name, model[i].name);
          EXPECT_EQ((*list_got)[i].params, model[i].params);
          EXPECT_TRUE(!(*list_got)[i].cables || (*list_got)[i].cables->empty());
        }
        break;
      }
      case Want::NoPresets: ASSERT_EQ(std::get<std::string>(got), "presets.json lists no presets"); break;
      case Want::EmptyName: ASSERT_EQ(std::get<std::string>(got), "a preset has an empty name"); break;
      // The exact text is left open here. It must be there and must not be one of the two texts
      // reserved for well-formed documents.
      case Want::Refused: {
        const auto* text = std::get_if<std::string>(&got);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(*text, "presets.json lists no presets");
        EXPECT_NE(*text, "a preset has an empty name");
        EXPECT_FALSE(text->empty());
      }
    }
  }
}

// ---- the Live set copy ------------------------------------------------------------------------

// Every file under a folder (the whole temporary home) with its bytes; folders as "/".
std::map<std::string, std::string> tree(const std::string& root) {
  // The keys are paths relative to the root and start with a slash. Comparing two of these maps
  // shows added, removed and changed files at once, including empty folders.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().string().substr(root.size());
    out[rel] = e.is_directory() ? std::string("/") : slurp(e.path().string());
  }
  return out;
}

// Each step gets a fresh home, fills it with a bundle, a library and a saved answer, and compares
// the whole tree before and after the install. A stray write anywhere below the home therefore
// fails the test.
TEST(UserFilesProbe, TheSetIsCopiedBesideOtherCopiesAndNothingElseIsWritten) {
  Rng rng(seed() ^ 0x5E);
  const std::vector<std::string> contents{"set one", "set two", "", std::string("\x00\x01\x02", 3)};
  const std::vector<std::string> stems{"Demo Set", "Tonmarra", "\xC3\x89t\xC3\xA9", "a.b"};
  const std::vector<std::string> states{"installed", "dismissed", "installed\n", " dismissed \r\n", "Installed",
                                        "install", "", "installed installed", "pending", "\tdismissed"};
  const int n_rounds = rounds(40);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    test::TempHome home;
    const std::string root = home / "root";
    const std::string lib = root + "/lib", state = root + "/state", bundle = root + "/bundle";
    home.set("ZINTRA_SET_LIBRARY_DIR", lib);
    home.set("ZINTRA_SET_STATE_DIR", state);
    const std::string stem = rng.pick(stems);
    const std::string set = rng.pick(contents);
    const bool has_library = rng.chance(90);
    // The "live" folder: the set beside files and folders that are not sets.
    std::vector<std::string> sets;
    // Decoys: the extension in capitals, a backup copy, a bare extension and a name without a dot.
    // None of them may be found as a set.
    for (const std::string& other : {std::string("x.ALS"), std::string("y.als.bak"), std::string(".als"), std::string("als")})
      if (rng.chance(40)) test::write_file(bundle + "/live/" + other, "not a set");
    if (rng.chance(85)) {
      test::write_file(bundle + "/live/" + stem + ".als", set);
      sets.push_back(bundle + "/live/" + stem + ".als");
    }
    if (rng.chance(30)) {
      test::write_file(bundle + "/live/" + stem + " B.als", "second");
      sets.push_back(bundle + "/live/" + stem + " B.als");
    }
    fs::create_directories(bundle + "/ui");
    if (has_library) fs::create_directories(lib);
    // Earlier copies: the same bytes, other bytes, a folder in the way, or a gap.
    std::uint64_t slots = has_library ? rng.below(5) : 0;
    // The first copy carries no number and the second ends in " 2", so slot 1 of "a.b" is
    // "a.b.als" and slot 2 is "a.b 2.als".
    for (std::uint64_t n = 1; n <= slots; ++n) {
      const std::string target = lib + "/" + stem + (n == 1 ? "" : " " + std::to_string(n)) + ".als";
      switch (rng.below(5)) {
        case 0: test::write_file(target, set); break;
        case 1: break;
        case 2: fs::create_directories(target); break;
        // The extra letter makes the bytes differ from the set even when the set is empty.
        default: test::write_file(target, set + "x");
      }
    }
    if (rng.chance(50)) test::write_file(state + "/tonmarra-vesk58.set-offer", rng.pick(states));
    // The first name in byte order is the one shipped. A space sorts before a dot, so "Demo Set
    // B.als" comes before "Demo Set.als" when both are there, and the earlier copies made under
    // the other stem are then not in its way.
    std::sort(sets.begin(), sets.end());
    const auto found = bundle_set_find(bundle + "/ui");
    ASSERT_EQ(found, sets.empty() ? std::nullopt : std::optional<std::string>(sets.front()));
    // The state as stated: the trimmed text, exactly one of the two answers.
    const auto model_state = [&] {
      std::error_code ec;
      if (!fs::is_regular_file(state + "/tonmarra-vesk58.set-offer", ec)) return std::string("pending");
      std::string t = slurp(state + "/tonmarra-vesk58.set-offer");
      // White space is trimmed at both ends before the comparison, so "installed\n" counts as
      // installed. "Installed" and "installed installed" match neither answer and read as pending.
      const auto a = t.find_first_not_of(" \t\r\n\v\f");
      t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of(" \t\r\n\v\f") - a + 1);
      return t == "installed" || t == "dismissed" ? t : std::string("pending");
    };
    ASSERT_EQ(set_state_read("tonmarra-vesk58"), model_state());
    const Json offer = std::get<Json>(set_offer_method("set-offer", "tonmarra-vesk58", bundle + "/ui"));
    ASSERT_EQ(offer, (Json{{"answer", model_state()}, {"available", !sets.empty()}, {"library", lib},
                           {"name", sets.empty() ? Json(nullptr) : Json(fs::path(sets.front()).stem().string())}}));
    // Taken after the state and the offer were read, so the comparison measures what the install
    // alone writes.
    auto before = tree(home.path());
    const auto got = set_offer_method("set-offer-install", "tonmarra-vesk58", bundle + "/ui");
    if (sets.empty()) {
      ASSERT_EQ(std::get<std::string>(got), "this bundle ships no Live set");
      ASSERT_EQ(tree(home.path()), before);
      continue;
    }
    const std::string shipped = slurp(sets.front());
    // A missing library is reported and not created: the tree has to stay as it was, with no
    // answer stored either.
    if (!has_library) {
      ASSERT_EQ(std::get<std::string>(got), "Live's User Library was not found at " + lib +
                                                " - open Live once, or set it in Live's Preferences > Library");
      ASSERT_EQ(tree(home.path()), before);
      continue;
    }
    // The first name that is free or holds the same bytes.
    const std::string shipped_stem = fs::path(sets.front()).stem().string();
    std::string want;
    for (std::uint64_t n = 1;; ++n) {
      const std::string rel = "/lib/" + shipped_stem + (n == 1 ? "" : " " + std::to_string(n)) + ".als";
      const auto it = before.find("/root" + rel);
      // A folder is recorded as "/", which equals none of the sets' contents, so it counts as
      // taken. If slot 1 holds other bytes and slot 2 the same bytes, slot 2 is the answer and no
      // third copy appears.
      if (it == before.end() || it->second == shipped) {
        want = rel;
        break;
      }
    }
    ASSERT_EQ(std::get<Json>(got), (Json{{"answer", "installed"}, {"installed", root + want}}));
    // When an equal copy was already there, this line changes nothing in the map, so the tree may
    // differ only by the stored answer.
    before["/root" + want] = shipped;
    before["/root/state"] = "/";
    before["/root/state/tonmarra-vesk58.set-offer"] = "installed";
    ASSERT_EQ(tree(home.path()), before) << "only the copy and the answer are written";
    ASSERT_EQ(std::get<Json>(set_offer_method("set-offer-dismiss", "tonmarra-vesk58", bundle + "/ui")), (Json{{"answer", "dismissed"}}));
    ASSERT_EQ(set_state_read("tonmarra-vesk58"), "dismissed");
    ASSERT_EQ(slurp(state + "/tonmarra-vesk58.set-offer"), "dismissed");
  }
}

// ---- preferences and sessions -----------------------------------------------------------------

double model_clamp(double z) { return std::isfinite(z) ? std::min(2.0, std::max(0.75, z)) : 1.0; }

// The files stay in one folder across the steps, so a write may meet a damaged file from an
// earlier step and has to replace it completely.
TEST(UserFilesProbe, PreferencesAreStoredClampedAndDamagedFilesReadAsOne) {
  Rng rng(seed() ^ 0x2F);
  const test::TempDir folder;
  const std::vector<std::string> ids{"tonmarra-vesk58", "a", "A_b-9", "", "a/b", "a.b", "..", "\xC3\xA9", "a b", std::string(64, 'x')};
  // Values that are not finite become 1 instead of going to a limit: infinity gives 1, while 1e300
  // gives 2. Negative zero and the smallest positive number both end at 0.75.
  const std::vector<double> zooms{1, 1.25, 0.5, 3, 0.75, 2, -1, 0, 1e300, -0.0, 1.0000001, 0.7499,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
  const std::vector<std::string> damaged{"", "{", "[1.5]", "{\"zoom\":\"1.5\"}", "{\"zoom\":null}", "{\"zoom\":0.5}", "{\"zoom\":3}",
                                         "{\"zoom\":1.5,\"other\":1}", "{\"Zoom\":1.5}", "{\"zoom\":true}", "1.5", "{\"zoom\":17}",
                                         "\xEF\xBB\xBF{\"zoom\":1.5}", "{\"zoom\":1.5} x", "{\"zoom\":-4e-400}"};
  const int n_rounds = rounds(150);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    const std::string& id = rng.pick(ids);
    // An id is used as a folder name, so only letters, digits, hyphen and underscore pass. This
    // rules out separators, dots and the empty id.
    const bool safe = !id.empty() && id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
    const std::string path = folder / (id + "/prefs.json");
    if (rng.chance(60)) {
      double z = rng.pick(zooms);
      if (rng.chance(30)) z = 0.5 + static_cast<double>(rng.below(2000)) / 1000;
      const auto got = prefs_write(folder.path(), id, z);
      if (!safe) {
        ASSERT_EQ(std::get<std::string>(got), "unsafe product id");
        continue;
      }
      ASSERT_EQ(std::get<double>(got), model_clamp(z)) << z;
      const std::string text = slurp(path);
      // One member, two spaces in, the number always with a fraction or an exponent.
      ASSERT_EQ(text.rfind("{\n  \"zoom\": ", 0), 0u) << text;
      // The prefix checked above is 12 characters long, so the number starts there and runs to the
      // line break or the closing brace.
      const std::string number = text.substr(12, text.find_first_of("\n}", 12) - 12);
      ASSERT_NE(number.find_first_of(".e"), std::string::npos) << text;
      ASSERT_EQ(Json::parse(text), (Json{{"zoom", model_clamp(z)}})) << text;
      // No temporary file may remain beside the preferences after a successful write.
      ASSERT_FALSE(fs::exists(path + ".tmp"));
    } else if (safe) {
      const std::string& d = rng.pick(damaged);
      test::write_file(path, d);
    }
    // The model's reading: an object with a number "zoom", clamped; anything else is 1.
    double want = 1;
    std::error_code ec;
    if (safe && fs::is_regular_file(path, ec)) {
      // Parsing with exceptions off gives a discarded value for broken text. It is not an object,
      // so the default of 1 stands.
      const Json doc = Json::parse(slurp(path), nullptr, false);
      if (doc.is_object() && doc.contains("zoom") && doc["zoom"].is_number()) want = model_clamp(doc["zoom"].get<double>());
    }
    ASSERT_EQ(prefs_read(folder.path(), id), want) << (safe ? slurp(path) : id);
  }
}

TEST(UserFilesProbe, EditorSessionsUpToTheLimitAreKeptAndTravelWithTheSavedState) {
  Rng rng(seed() ^ 0x64);
  auto doc = HostDocument::create(host::testing::test_descriptor(), PluginFormat::Vst3, host::testing::test_presets());
  // Stays null until a session is accepted. A refused request must leave the last accepted editor
  // in place, which the comparison in each step checks.
  Json model = nullptr;
  const auto get = [&](const ServiceOutcome& o) { return std::get<Json>(o); };
  ASSERT_EQ(get(session_command(*doc, "session-get", Json::object())),
            (Json{{"editor", nullptr}, {"learn", Json::array()}, {"pending", nullptr}}));
  const int n_rounds = rounds(40);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    Json editor;
    switch (rng.below(5)) {
      case 0: editor = Json::array({1, 2}); break;
      case 1: editor = "text"; break;
      case 2: editor = Json::object(); break;
      default: {
        // {"p":"…"} is 8 bytes around the text; sizes around the 65,536-byte limit.
        const std::size_t total = rng.chance(50) ? 65536 + rng.below(3) - 1 : 9 + rng.below(500);
        editor = Json{{"p", std::string(total - 8, static_cast<char>('a' + rng.below(26)))}};
        // The extra member can push an editor at the limit over it. Its key is a two-byte
        // character, so the size has to be counted in bytes and not in characters.
        if (rng.chance(30)) editor["\xC3\xA9"] = Json::array({step, nullptr, true});
      }
    }
    Json params{{"editor", editor}};
    if (rng.chance(10)) params = Json::object();
    const auto got = session_command(*doc, "session-set", params);
    if (!params.contains("editor") || !editor.is_object()) {
      ASSERT_EQ(std::get<std::string>(got), "missing object param `editor`");
    } else if (editor.dump().size() > 65536) {
      ASSERT_EQ(std::get<std::string>(got), "the editor's session is over 64 KB");
    } else {
      ASSERT_EQ(get(got), (Json{{"ok", true}}));
      model = editor;
    }
    const Json view = get(session_command(*doc, "session-get", Json::object()));
    ASSERT_EQ(view["editor"], model);
    ASSERT_EQ(view["pending"], nullptr);
    // The saved state carries a non-empty editor object; an empty one adds no session.
    PluginState state;
    // Another entry beside the session must be kept, and on its own it is enough for the "ext"
    // member to appear.
    if (rng.chance(30)) state.ext["doc"] = Json{{"k", step}};
    const Json saved = Json::parse(session_save_into_state(doc->instance_id(), state));
    const bool carried = model.is_object() && !model.empty();
    if (carried) ASSERT_EQ(saved["ext"]["session"], (Json{{"editor", model}, {"learn", Json::object()}, {"v", 1}}));
    else ASSERT_FALSE(saved.contains("ext") && saved["ext"].contains("session")) << saved.dump();
    ASSERT_EQ(saved.contains("ext"), carried || state.ext.contains("doc"));
    // Restoring brings the saved editor back, or clears it when the state had none.
    if (rng.chance(40)) {
      // A text of 65,528 characters with its 8 bytes of frame meets the limit exactly, and one
      // more exceeds it.
      Json session = Json{{"editor", Json{{"p", std::string(rng.chance(50) ? 65528 : 65529, 'r')}}}, {"learn", Json::object()}, {"v", 1}};
      const bool none = rng.chance(30);
      session_load_saved(doc->instance_id(), none ? nullptr : &session);
      // An editor over the limit is dropped on restore and leaves null, not the editor held
      // before. This differs from a refused request, which keeps the old one.
      model = none || session["editor"].dump().size() > 65536 ? Json(nullptr) : session["editor"];
      ASSERT_EQ(get(session_command(*doc, "session-get", Json::object()))["editor"], model);
    }
  }
}

// ---- patch store: documents, names and sizes --------------------------------------------------

// White space as the rules count it (the pool's kinds) and the name rule, as stated.
const std::vector<std::string> kWhite{" ", "\t", "\n", "\xC2\xA0", "\xC2\x85", "\xE2\x80\x83", "\xE3\x80\x80"};

std::string model_trim(std::string s) { return test::trim_any(std::move(s), kWhite); }

// Expects well-formed UTF-8, as the probe's own names are: it reads the continuation bytes that
// the first byte promises without checking that they are there.
std::vector<char32_t> code_points(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the first byte: five for a two-byte character, four for
    // three bytes, three for four. For E2 82 AC this starts with 2, and the next two bytes make
    // 130 and then 8364, which is U+20AC.
    char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// The trimmed name, or the rule's text.
std::pair<std::string, std::optional<std::string>> model_name(const std::string& raw) {
  const std::string name = model_trim(raw);
  if (name.empty()) return {name, "a patch needs a name"};
  const auto cps = code_points(name);
  if (cps.size() > 80) return {name, "a patch name is at most 80 characters"};
  // Counted in bytes and apart from the limit in characters: 61 four-byte characters pass the 80
  // but take 244 bytes. The 13 bytes of ".tmpatch.json" bring a name of 242 to 255.
  if (name.size() > 242) return {name, "a patch name is at most 242 bytes"};  // its file's name within 255
  // Two dots are refused anywhere, so "a..b" fails although it does not start with a dot. This
  // rule stands before the one on forbidden characters, so "../x" gets this text.
  if (name[0] == '.' || name.find("..") != std::string::npos) return {name, "a patch name cannot start with a dot or contain `..`"};
  for (char32_t c : cps)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      return {name, "a patch name cannot contain / \\ : * ? \" < > | or control characters"};
  return {name, std::nullopt};
}

// A reply, or its text marked, so that a mismatch prints what came instead.
Json reply(const ServiceOutcome& o) {
  if (const auto* j = std::get_if<Json>(&o)) return *j;
  if (const auto* t = std::get_if<std::string>(&o)) return "failed: " + *t;
  return "not handled";
}
// A reply where a failure was expected is returned as text too, so the failed comparison shows
// what came back.
std::string failure(const ServiceOutcome& o) {
  const auto* t = std::get_if<std::string>(&o);
  return t != nullptr ? *t : "replied: " + reply(o).dump();
}

TEST(UserFilesProbe, PatchDocumentsAreCheckedInTheirOrderAndNamedByTheirRules) {
  Rng rng(seed() ^ 0xA7);
  test::TempHome home;
  home.set("TONMARRA_PATCH_BASE", home / "base");
  const std::string product = "tonmarra-vesk58";
  const std::string patches = home / ("base/" + product + "/patches");
  const std::vector<std::string> pieces{"a", "Bass", "\xC3\x89", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", ".", "..", "/", "\\", ":", "*", "?",
                                        "\"", "<", ">", "|", "\x7F", "\x01", " ", "\t", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x83", "-", "_"};
  const auto name_text = [&] {
    std::string n;
    if (rng.chance(20)) {  // about 80 characters of one kind, or about 242 bytes of four-byte ones
      const std::string p = rng.pick(std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9D\x84\x9E"});
      // The counts straddle the limits: 78 to 82 characters around 80, or 58 to 63 four-byte ones,
      // 232 to 252 bytes, around 242.
      for (std::uint64_t i = 0, k = p.size() == 4 ? 58 + rng.below(6) : 78 + rng.below(5); i < k; ++i) n += p;
    }
    for (std::uint64_t i = 0, k = rng.below(5); i < k; ++i) n += rng.chance(60) ? rng.pick(pieces) : std::string("x");
    if (rng.chance(30)) n = rng.pick(kWhite) + n + rng.pick(kWhite);
    return n;
  };
  struct Fault { std::string member; Json value; std::string text; };  // null value: the member removed
  const std::vector<Fault> faults{
      {"format", nullptr, "is not a Tonmarra patch file (no format)"}, {"format", "tonmarra-patchX", "is not a Tonmarra patch file"},
      {"format", 5, "is not a Tonmarra patch file"}, {"version", nullptr, "has no format version"}, {"version", 0, "has no format version"},
      {"version", -3, "has no format version"}, {"version", 1.5, "has no format version"}, {"version", "1", "has no format version"},
      {"version", true, "has no format version"}, {"name", nullptr, "has no name"}, {"name", 5, "has no name"},
      {"product", nullptr, "names no product"}, {"product", 7, "names no product"},
      {"product", "other", "is a patch for `other`, not for `tonmarra-vesk58`"}, {"tone", nullptr, "has no tone"},
      {"tone", Json::array(), "has no tone"}, {"tone", "warm", "has no tone"}};
  // The document's members in the order they are checked. With several faults the expected text is
  // that of the earliest member, not that of the fault drawn first.
  const std::vector<std::string> order{"format", "version", "name", "product", "tone"};
  std::set<std::string> outcomes;
  const int n_rounds = rounds(150);
  for (int step = 0; step < n_rounds; ++step) {
    PROBE_AT(step);
    const std::string raw = name_text();
    // The versions include the largest unsigned 64-bit number and one just past 32 bits, so the
    // check must accept a positive integer of any of these widths and hand it back unchanged.
    Json doc{{"format", "tonmarra-patch"}, {"version", rng.pick<Json>({1, 7, 18446744073709551615ULL, 4294967296LL})},
             {"name", raw}, {"product", product}, {"tone", {{"take", step}}}, {"extra", {1, 2}}};
    std::optional<std::string> want;
    // One past the last member means no fault yet, so the first fault drawn is taken whichever
    // member it hits.
    std::size_t first = order.size();
    for (std::uint64_t i = 0, k = rng.chance(50) ? 1 + rng.below(3) : 0; i < k; ++i) {
      const Fault& f = rng.pick(faults);
      if (f.value.is_null()) doc.erase(f.member);
      else doc[f.member] = f.value;
      const std::size_t at = static_cast<std::size_t>(std::find(order.begin(), order.end(), f.member) - order.begin());
      // A later fault on the same member replaces the earlier one.
      if (at <= first) {
        first = at;
        want = f.text;
      }
    }
    const auto [name, rule] = model_name(raw);
    // The name's rule stands between "has no name" and the product's checks.
    if (rule && first > 2 && doc.contains("name") && doc["name"].is_string()) want = rule;
    // Replaces the whole document after the faults were drawn, so this text wins over any of
    // theirs. The comma keeps both assignments under the one condition.
    if (rng.chance(5)) doc = rng.chance(50) ? Json::array({doc}) : Json("patch"), want = "is not a patch (not a JSON object)";
    const auto got = patch_command(product, "patch-write", Json{{"doc", doc}, {"overwrite", rng.chance(50)}});
    SCOPED_TRACE(doc.dump());
    outcomes.insert(want.value_or("written"));
    if (want) {
      ASSERT_EQ(failure(got), "the patch " + *want);
      continue;
    }
    ASSERT_EQ(reply(got), (Json{{"name", name}, {"file", name + ".tmpatch.json"}}));
    // Read back by the untrimmed name, which must find the same patch. The document returns as it
    // was sent, with its raw name and the member the format does not know.
    ASSERT_EQ(reply(patch_command(product, "patch-read", Json{{"name", raw}})), doc);
    ASSERT_EQ(reply(patch_command(product, "patch-delete", Json{{"name", name}})), (Json{{"deleted", name}}));
    // Each step must leave the folder empty for this check to mean anything in the next one, which
    // is why the patch was deleted just before.
    ASSERT_TRUE(fs::is_empty(patches)) << "a temporary file or the patch is left";
  }
  for (const char* text : {"written", "a patch needs a name", "a patch name is at most 80 characters", "has no name",
                           "a patch name cannot start with a dot or contain `..`", "has no tone", "is not a Tonmarra patch file",
                           "a patch name cannot contain / \\ : * ? \" < > | or control characters"})
    EXPECT_TRUE(outcomes.contains(text)) << text;
  // A document of exactly the largest size is written, one byte more is refused.
  for (std::size_t extra : {0, 1}) {
    Json doc{{"format", "tonmarra-patch"}, {"version", 1}, {"name", "Big"}, {"product", product}, {"tone", {{"pad", ""}}}};
    // The limit applies to the indented text, so the size is measured with an indent of two. Each
    // letter of padding then adds exactly one byte, and 262144 - bare letters fill the file to its
    // limit.
    const std::size_t bare = doc.dump(2).size();
    doc["tone"]["pad"] = std::string(262144 - bare + extra, 'p');
    const auto got = patch_command(product, "patch-write", Json{{"doc", doc}});
    if (extra == 0) ASSERT_EQ(reply(patch_command(product, "patch-read", Json{{"name", "Big"}})), doc);
    else ASSERT_EQ(failure(got), "the patch is larger than a patch file can be");
    (void)patch_command(product, "patch-delete", Json{{"name", "Big"}});
  }
  // Parameter failures, each with its text.
  const std::vector<std::tuple<std::string, Json, std::string>> params{
      {"patch-read", Json::object(), "missing string param `name`"}, {"patch-read", Json{{"name", 5}}, "missing string param `name`"},
      {"patch-delete", Json{{"name", nullptr}}, "missing string param `name`"}, {"patch-export", Json::object(), "missing string param `name`"},
      {"patch-write", Json::object(), "missing param `doc`"}, {"patch-rename", Json{{"to", "a"}}, "missing string param `from`"},
      {"patch-rename", Json{{"from", "a"}}, "missing string param `to`"}, {"patch-favourites-set", Json{{"keys", "a"}}, "missing array param `keys`"},
      {"patch-favourites-set", Json::object(), "missing array param `keys`"},
      {"patch-favourites-set", Json{{"keys", {"a", 5}}}, "a favourite is a string"},
      {"patch-favourites-set", Json{{"keys", {"a", std::string(201, 'k')}}}, "a favourite key is too long"},
      {"patch-read", Json{{"name", " Nobody "}}, "there is no user patch named `Nobody`"},
      {"patch-delete", Json{{"name", "Nobody"}}, "there is no user patch named `Nobody`"}};
  for (const auto& [method, p, text] : params) EXPECT_EQ(failure(patch_command(product, method, p)), text) << method << p;
  EXPECT_EQ(failure(patch_command("a/b", "patch-list", Json::object())), "`a/b` is not a product slug");
  // Only the first 5,000 favourites count: what follows them is not even checked.
  Json keys = Json::array();
  // The last 1,000 keys repeat the first 1,000, so 5,000 keys sent leave 4,000 stored.
  for (int i = 0; i < 5000; ++i) keys.push_back("k" + std::to_string(i % 4000));
  // A number in place 5,001 would fail with "a favourite is a string" if it were looked at. The
  // successful reply shows that the list is cut before it is checked.
  keys.push_back(5);
  const Json stored = reply(patch_command(product, "patch-favourites-set", Json{{"keys", keys}}));
  ASSERT_EQ(stored["keys"].size(), 4000u);
  EXPECT_EQ(reply(patch_command(product, "patch-favourites", Json::object())), stored);
}

}  // namespace userfilesprobe
}  // namespace
}  // namespace vesk::host::files
