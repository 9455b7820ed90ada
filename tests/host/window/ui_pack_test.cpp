// The sealed UI pack and the scheme's answers: packs written by the pack tool's writer are read
// back; every hostile pack (short, foreign, resealed with other keys, flipped bits, records
// pointing outside the file) is refused with its text; the asset handler's cases as a table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "host/log/host_log.h"
#include "host/ui_pack/ui_pack.h"
#include "host/ui_pack/ui_pack_writer.h"
#include "host/window/editor_assets.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

// Sixteen characters, the length reseal reads back from the header, and fixed so that packs come
// out the same on every run.
const std::string kSalt = "0123456789abcdef";

// The names cover the content type and lookup cases: an upper-case extension, a leading dot, no
// extension, a percent sign left as it is, and a file with no bytes.
std::vector<PakSource> sources() {
  return {{"vst.html", "<!doctype html><p>vst</p>"},
          {"au.html", "<!doctype html><p>au</p>"},
          {"app.js", std::string(100, 'j')},  // more than three keystream blocks
          {"lib/x.mjs", "export {}"},
          {"upper.JS", "x"},
          {".hidden.css", "p{}"},
          {"noext", "n"},
          {"a%20b.js", "pct"},
          {"empty.json", ""}};
}

// Collects the host's log lines while alive.
struct LogCapture {
  // The sink captures this object, so the destructor has to remove it before the list goes away.
  // The lock is there because lines may come from another thread.
  LogCapture() {
    set_host_log_sink([this](LogLevel, std::string_view, std::string_view m) {
      std::lock_guard lock(mu);
      lines.emplace_back(m);
    });
  }
  ~LogCapture() { set_host_log_sink({}); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    // Leaves an empty list behind, so a second take returns only what was logged since the first.
    return std::exchange(lines, {});
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Rewrites the index tag of a changed pack, so that only the later checks can refuse it.
void reseal(std::string& pack) {
  // The index keys depend on the master key and on the pack's own salt, the 16 bytes after the
  // 8-byte magic.
  const PakKeys keys = pak_keys_derive(pak_master_key(), std::string_view(pack).substr(8, 16));
  std::uint32_t n = 0;
  // Reads the entry count from its highest byte down, as it is stored lowest byte first. Without
  // the unsigned cast a byte above 127 would be sign-extended and spoil the upper bits.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(pack[24 + static_cast<std::size_t>(i)]);
  // The header takes 28 bytes and a record 32, so the nine sources put the index tag at 28 + 288 =
  // 316.
  const std::size_t end = 28 + 32 * std::size_t{n};
  // The tag covers everything from the first byte to the end of the records, so a changed magic,
  // salt or count breaks it as well.
  const auto tag = keys.tag->parts({kPakIndexLabel, std::string_view(pack).substr(0, end)});
  pack.replace(end, 32, reinterpret_cast<const char*>(tag.data()), 32);
}

void put_u64(std::string& pack, std::size_t at, std::uint64_t v) {
  // Lowest byte first, like the entry count: 40 is written as 0x28 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) pack[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string parse_error(std::string bytes) {
  auto r = pak_parse(std::move(bytes), pak_master_key());
  // Success becomes a text too, so one table column can hold every expected result.
  return r ? std::string("opened") : r.error();
}

TEST(UiPack, WriterPacksAreReadBack) {
  const auto src = sources();
  auto pack = pak_parse(pak_write(src, pak_master_key(), kSalt), pak_master_key());
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ((*pack)->index.size(), src.size());
  for (const PakSource& s : src) EXPECT_EQ(pak_entry_read(**pack, s.name), s.bytes) << s.name;
  LogCapture log;
  EXPECT_EQ(pak_entry_read(**pack, "missing.html"), std::nullopt);
  // The pack matches names exactly. Extra leading slashes are dropped earlier, when the URL is
  // turned into a name.
  EXPECT_EQ(pak_entry_read(**pack, "/vst.html"), std::nullopt);
  EXPECT_TRUE(log.take().empty()) << "a name that is not in the pack logs nothing";
  // The same files give the same pack; a different salt enciphers differently.
  EXPECT_EQ(pak_write(src, pak_master_key(), pak_salt_for(src)), pak_write(src, pak_master_key(), pak_salt_for(src)));
  EXPECT_NE(pak_write(src, pak_master_key(), kSalt), pak_write(src, pak_master_key(), "fedcba9876543210"));
  EXPECT_EQ(pak_seal_text().size(), 8u + 16u);
}

TEST(UiPack, HostilePacksAreRefusedWithTheirText) {
  const std::string good = pak_write(sources(), pak_master_key(), kSalt);
  const std::size_t first_record = 28;
  std::string header_pointer = good;
  // The entry's offset stands 16 bytes into its record. Resealing afterwards gets the pack past
  // the tag check, so the range check has to refuse it.
  put_u64(header_pointer, first_record + 16, 40);  // data inside the header
  reseal(header_pointer);
  std::string past_end = good;
  // The entry now starts 10 bytes before the end of the file, so its range runs past it.
  put_u64(past_end, first_record + 16, good.size() - 10);
  reseal(past_end);
  std::string huge = good;
  // If the end were computed by a plain addition it could wrap to a small number and look as if it
  // lay inside the file.
  put_u64(huge, first_record + 16, ~std::uint64_t{0} - 20);  // offset + size reaches 2^64 - 32 or wraps
  reseal(huge);
  std::string swapped = good;  // the first two records in each other's place
  // Both halves of the swap are taken from the untouched pack, so the first write cannot spoil the
  // second.
  swapped.replace(first_record, 32, good, first_record + 32, 32);
  swapped.replace(first_record + 32, 32, good, first_record, 32);
  reseal(swapped);
  std::string twice = good;  // the first record twice
  // The order is strict: two equal neighbours count as out of order, which also keeps an entry
  // from being listed twice.
  twice.replace(first_record + 32, 32, good, first_record, 32);
  reseal(twice);
  PakKey other = pak_master_key();
  // One changed bit in the master key is enough to give other derived keys.
  other[0] ^= 1;
  // Two records and the index tag need 28 + 64 + 32 = 124 bytes, so 123 is one short. The count
  // has to be checked against the size before the tag is read.
  std::string two_entries(123, '\0');
  two_entries.replace(0, 8, kPakMagic);
  two_entries[24] = 2;
  // The first case keeps 59 bytes, one less than the 28 of the header plus the 32 of the index
  // tag, which even a pack without entries needs.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {good.substr(0, 59), "no pack header"},
      {"ZINPAK\x02" + good.substr(7), "no pack header"},
      {two_entries, "index cut short"},
      {header_pointer, "entry outside the file"},
      {past_end, "entry outside the file"},
      {huge, "entry size"},
      {swapped, "index out of order"},
      {twice, "index out of order"},
      {pak_write(sources(), other, kSalt), ""},  // sealed with other keys
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.bytes), c.error) << c.error;
  EXPECT_EQ(parse_error(good), "opened");
}

// One flipped bit anywhere in the header, index or index tag makes the whole pack unreadable; one
// in an entry's ciphertext or tag makes that entry alone unreadable.
TEST(UiPack, AnyFlippedBitIsCaught) {
  // Kept small because the loops below parse the pack eight times for each of its bytes.
  const std::vector<PakSource> src{{"a.html", "first entry"}, {"b.js", std::string(40, 'b')}, {"c.css", "c"}};
  const std::string good = pak_write(src, pak_master_key(), kSalt);
  // Header, three records and index tag: 28 + 96 + 32 = 156. A flip below this offset must refuse
  // the pack, one from there on must leave it readable.
  const std::size_t data_start = 28 + 32 * src.size() + 32;
  LogCapture log;
  for (std::size_t byte = 0; byte < good.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // Starts from the good pack again each time, so exactly one bit is wrong.
      std::string bad = good;
      bad[byte] = static_cast<char>(bad[byte] ^ (1 << bit));
      auto pack = pak_parse(bad, pak_master_key());
      if (byte < data_start) {
        ASSERT_FALSE(pack) << "byte " << byte << " bit " << bit;
        continue;
      }
      ASSERT_TRUE(pack);
      int unreadable = 0;
      for (const PakSource& s : src) {
        const auto got = pak_entry_read(**pack, s.name);
        if (!got) ++unreadable;
        else EXPECT_EQ(*got, s.bytes);
      }
      // Exactly one, and not at least one: a byte that belonged to no entry would give 0, and
      // damage that spread to a neighbour would give 2.
      ASSERT_EQ(unreadable, 1) << "byte " << byte << " bit " << bit;
    }
  }
  const auto lines = log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("a sealed UI asset fails its tag (the pack has been changed); refusing it asset=", 0), 0u);
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's folder; leftovers
    // from an earlier run are removed before it is created.
    dir = fs::temp_directory_path() / ("vesk-ui-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the test reads them.
  void write(const std::string& bytes) { std::ofstream(dir / "ui.pak", std::ios::binary) << bytes; }
  fs::path dir;
};

TEST_F(Folder, SchemeAnswersByTable) {
  write(pak_write(sources(), pak_master_key(), kSalt));
  const std::string folder = dir.string();
  // An empty path picks the page by format, au.html for 1 and vst.html for 0 and 2. The query and
  // fragment are cut off and the host name is not compared. Percent codes are not decoded, so
  // "a%20b.js" is found and "a b.js" is not.
  struct Case {
    std::string url;
    std::uint8_t format;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"dezizovazodi://ui/", 0, 200, "text/html; charset=utf-8", "<!doctype html><p>vst</p>"},
      {"dezizovazodi://ui", 0, 200, "text/html; charset=utf-8", "<!doctype html><p>vst</p>"},
      {"dezizovazodi://ui/", 1, 200, "text/html; charset=utf-8", "<!doctype html><p>au</p>"},
      {"dezizovazodi://ui/", 2, 200, "text/html; charset=utf-8", "<!doctype html><p>vst</p>"},
      {"dezizovazodi://ui///app.js", 0, 200, "text/javascript; charset=utf-8", std::string(100, 'j')},
      {"dezizovazodi://ui/app.js?v=2#top", 0, 200, "text/javascript; charset=utf-8", std::string(100, 'j')},
      {"dezizovazodi://other-host/lib/x.mjs", 0, 200, "text/javascript; charset=utf-8", "export {}"},
      {"dezizovazodi://ui/upper.JS", 0, 200, "application/octet-stream", "x"},
      {"dezizovazodi://ui/.hidden.css", 0, 200, "application/octet-stream", "p{}"},
      {"dezizovazodi://ui/noext", 0, 200, "application/octet-stream", "n"},
      {"dezizovazodi://ui/empty.json", 0, 200, "application/json", ""},
      {"dezizovazodi://ui/a%20b.js", 0, 200, "text/javascript; charset=utf-8", "pct"},
      {"dezizovazodi://ui/a b.js", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
      {"dezizovazodi://ui/lib/../app.js", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
      {"dezizovazodi://ui/..", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
      {"dezizovazodi://ui/./app.js", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
      {"dezizovazodi://ui/lib/./x.mjs", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
      {"dezizovazodi://ui/missing.png", 0, 404, "text/plain", std::string(kAssetNotFoundBody)},
  };
  LogCapture log;
  for (const Case& c : cases) {
    const AssetResponse r = editor_asset_serve(folder, c.format, c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
    // Only an answer with content carries the cache header; the not-found page leaves it out.
    EXPECT_EQ(r.cache_control, c.status == 200 ? "no-cache" : "") << c.url;
  }
  EXPECT_EQ(kAssetNotFoundBody.size(), 76u);
  // Parent and current-folder names are refused before any lookup: the name never reaches the pack.
  EXPECT_EQ(asset_name_of("dezizovazodi://ui/a/b/../../vst.html", 0), std::nullopt);
  EXPECT_EQ(asset_name_of("dezizovazodi://ui//./x", 0), std::nullopt);
  // Only whole segments named "." or ".." are refused; ".b" is an ordinary name that happens to
  // start with a dot.
  EXPECT_EQ(asset_name_of("dezizovazodi://ui/a/.b/c", 0), "a/.b/c");
  bool warned = false;
  for (const std::string& line : log.take())
    warned |= line == "editor asset not found path=" + folder + "/missing.png";
  EXPECT_TRUE(warned);
}

TEST_F(Folder, AChangedOrMissingPackServesTheNotFoundPage) {
  std::string pack = pak_write(sources(), pak_master_key(), kSalt);
  // Byte 30 lies in the first record, which spans 28 to 59, so the index tag fails and no entry
  // can be served, whichever record was hit.
  pack[30] = static_cast<char>(pack[30] ^ 0x10);
  write(pack);
  LogCapture log;
  // Asked twice so that the count below can show whether the second request tried the pack again.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(editor_asset_serve(dir.string(), 0, "dezizovazodi://ui/").status, 404);
  std::size_t unusable = 0;
  for (const std::string& line : log.take()) {
    // Both requests may log further lines, so only those that begin with this text are counted.
    if (line.rfind("this is a sealed build and its UI pack is unusable: the editor has no assets", 0) != 0) continue;
    ++unusable;
    EXPECT_NE(line.find("error=" + std::string(kPakNotSealed)), std::string::npos) << line;
  }
  EXPECT_EQ(unusable, 1u) << "the failure is remembered for the folder";

  // A separate folder, because the failure above is remembered for the first one.
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(editor_asset_serve(empty.string(), 0, "dezizovazodi://ui/").status, 404);
  EXPECT_EQ(ui_pak_open(empty.string(), "vst.html"), std::nullopt);
}

TEST_F(Folder, APackThatIsNoRegularFileOrTooLargeIsRefusedUnreadAndAtOnce) {
  // A FIFO in the pack's place: the lookup answers nothing at once instead of waiting for a writer.
  const fs::path fifo_folder = dir / "fifo";
  fs::create_directories(fifo_folder);
  const std::string fifo = (fifo_folder / "ui.pak").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  LogCapture log;
  // Runs on another thread so that a lookup stuck on the FIFO costs five seconds and not the whole
  // run.
  auto looked_up = std::async(std::launch::async, [&] { return ui_pak_open(fifo_folder.string(), "vst.html"); });
  const bool answered = looked_up.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // Let the waiting open go (a writer that comes and goes), so that the test ends.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(answered) << "the lookup waited on a FIFO";
  // Reached only after the writer above has released a stuck lookup; get would otherwise wait
  // forever.
  EXPECT_EQ(looked_up.get(), std::nullopt);

  // A file one byte over the cap (sparse: no disk is used) is refused by its size, unread.
  const fs::path big_folder = dir / "big";
  fs::create_directories(big_folder);
  // Starts as a valid pack and is then grown, so its first bytes give no reason for refusal and
  // the size alone decides.
  std::ofstream(big_folder / "ui.pak", std::ios::binary) << pak_write(sources(), pak_master_key(), kSalt);
  fs::resize_file(big_folder / "ui.pak", kPakFileCap + 1);
  EXPECT_EQ(ui_pak_open(big_folder.string(), "vst.html"), std::nullopt);

  bool fifo_line = false, big_line = false;
  for (const std::string& line : log.take()) {
    // The two refusals give different reasons, which shows that each file was stopped by its own
    // check and not by a common read error.
    fifo_line |= line.find("path=" + fifo + " error=the file cannot be read: not a regular file") != std::string::npos;
    big_line |= line.find("error=the file cannot be read: " + std::to_string(kPakFileCap + 1) + " bytes, more than " +
                          std::to_string(kPakFileCap)) != std::string::npos;
  }
  EXPECT_TRUE(fifo_line);
  EXPECT_TRUE(big_line);
}

TEST_F(Folder, AnEntryWithAFlippedBitIsRefusedAndTheOthersServed) {
  const std::vector<PakSource> src{{"vst.html", "page"}, {"app.js", "script"}};
  std::string pack = pak_write(src, pak_master_key(), kSalt);
  pack[pack.size() - 1] = static_cast<char>(pack[pack.size() - 1] ^ 0x01);  // the last entry's tag
  write(pack);
  int refused = 0;
  // Counts the refusals without naming the damaged entry, so the test does not depend on which
  // source the writer puts last.
  for (const PakSource& s : src) refused += editor_asset_serve(dir.string(), 0, "dezizovazodi://ui/" + s.name).status == 404;
  EXPECT_EQ(refused, 1);
}

TEST_F(Folder, TheFolderReaderNamesFilesBelowTheFolder) {
  fs::create_directories(dir / "img");
  std::ofstream(dir / "vst.html") << "v";
  std::ofstream(dir / "img" / "k.svg") << "<svg/>";
  // A link to a file outside the folder; the list below leaves it out, so packing a folder cannot
  // pull in files from elsewhere.
  fs::create_symlink("/etc/passwd", dir / "link.txt");
  const auto read = pak_sources_from_folder(dir.string());
  ASSERT_TRUE(read);
  std::vector<std::string> names;
  for (const PakSource& s : *read) names.push_back(s.name);
  // Names are relative to the folder with forward slashes, and the reader returns them sorted,
  // whatever order the directory lists them in.
  EXPECT_EQ(names, (std::vector<std::string>{"img/k.svg", "vst.html"}));
  // A folder that does not exist is a failure and not an empty list of sources.
  EXPECT_FALSE(pak_sources_from_folder((dir / "nothing").string()));
}

}  // namespace
}  // namespace vesk::host
