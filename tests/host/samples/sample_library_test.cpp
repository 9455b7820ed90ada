// The sample library's parts: index files, scan, WAV reader and safe loading, tags, search,
// kits, the bank and its player.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "command_run.h"
#include "open_descriptors.h"
#include "host/samples/sample_bank.h"
#include "host/samples/sample_kits.h"
#include "host/samples/sample_library.h"
#include "host/samples/sample_scan.h"
#include "host/samples/sample_search.h"
#include "host/samples/sample_tags.h"
#include "host/samples/wav_reader.h"
#include "user_files_support.h"

namespace vesk::host::samples {
namespace {

using test::TempDir;

Entry entry(std::string rel, double secs = 0, std::uint32_t rate = 0, std::uint16_t channels = 0) {
  Entry e;
  e.id = fnv1a_hex(rel);
  const auto slash = rel.find_last_of('/');
  e.folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  e.name = std::string(file_stem(slash == std::string::npos ? rel : rel.substr(slash + 1)));
  e.rel = std::move(rel);
  e.secs = secs;
  e.rate = rate;
  e.channels = channels;
  return e;
}

TEST(LibraryIndex, FilesRoundTripAndMalformedFilesAreIgnored) {
  TempDir store;
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
  EXPECT_NE(root_key("/music/x"), root_key("/music/x/"));
  SampleLibrary lib = library_open("/music/x", store.path());
  EXPECT_TRUE(lib.entries.empty());
  EXPECT_EQ(lib.next_kit, 1u);
  lib.entries.push_back(entry("a/b.wav", 0.25, 48000, 2));
  lib.entries.back().peaks = {0.0f, 0.5f, 1.0f / 3.0f};
  lib.entries.push_back(entry("c.wav"));
  lib.tags["x"] = {"kick", "drum"};
  kit_create(lib, "Drums", 4);
  ASSERT_TRUE(library_save(lib));
  const std::string index = *test::read_file(*index_file_path(lib));
  EXPECT_EQ(index.find(' '), std::string::npos);
  EXPECT_NE(index.find("\"secs\":0.0,\"peaks\":[]"), std::string::npos);
  EXPECT_NE(index.find("\"peaks\":[0.0,0.5,0.33333334]"), std::string::npos) << index;
  const SampleLibrary back = library_open("/music/x", store.path());
  EXPECT_EQ(back.entries, lib.entries);
  EXPECT_EQ(back.kits, lib.kits);
  EXPECT_EQ(back.tags, lib.tags);
  EXPECT_EQ(back.next_kit, 2u);
  EXPECT_EQ(back.entries[0].folder, "a");
  EXPECT_EQ(back.entries[1].folder, "");

  const std::string lib_file = *library_file_path(lib);
  const std::string idx_file = *index_file_path(lib);
  struct Case {
    std::string library_text;
    std::string index_text;
    std::size_t entries;
    std::size_t kits;
    std::uint64_t next_kit;
  } cases[] = {
      {R"({"version":7,"root":"/r","tags":{},"kits":[{"id":"k1","name":"a","tags":[],"slots":[null]},["k2","b",[],[]]],"next_kit":1})",
       index, 2, 2, 3},
      {R"({"version":-1,"root":"/r","tags":{},"kits":[],"next_kit":1})", index, 2, 0, 1},
      {R"({"version":1,"root":"/r","tags":{},"kits":[]})", index, 2, 0, 1},
      {R"({"version":1,"root":"/r","tags":{},"kits":[{"id":"k9","name":"a","tags":[],"slots":[]}],"next_kit":2})", "{}", 0, 1, 10},
      {R"({"version":1,"version":1,"root":"/r","tags":{},"kits":[],"next_kit":1})", R"({"entries":[{"id":"x"}]})", 0, 0, 1},
      {"{", R"({"entries":[["1","../up.wav","up","",1,1,0,0,0,0,0.0,[]]]})", 0, 0, 1},
      {"{", R"({"entries":[["1","/abs.wav","abs","",1,1,0,0,0,0,0.0,[]]]})", 0, 0, 1},
      {"{", R"({"entries":[["1","ok.wav","ok","",1,1,0,70000,0,0,0.0,[]]]})", 0, 0, 1},
      {"{", R"({"entries":[["1","ok.wav","ok","",1,1,0,2,16,0,0.0,[]]]})", 1, 0, 1},
  };
  for (const Case& c : cases) {
    test::write_file(lib_file, c.library_text);
    test::write_file(idx_file, c.index_text);
    const SampleLibrary opened = library_open("/music/x", store.path());
    EXPECT_EQ(opened.entries.size(), c.entries) << c.library_text << " | " << c.index_text;
    EXPECT_EQ(opened.kits.size(), c.kits) << c.library_text;
    EXPECT_EQ(opened.next_kit, c.next_kit) << c.library_text;
  }
  EXPECT_FALSE(sample_path(lib, "nobody"));
  EXPECT_EQ(sample_path(lib, lib.entries[0].id), "/music/x/a/b.wav");
}

// The library files a save kept aside in a store.
std::vector<std::string> kept_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".library.refused-") != std::string::npos) names.push_back(e.path());
  return names;
}

// A library file that is there but not taken (cut short, a field given twice, a value of the wrong type)
// may still hold the user's kits and tags: the first save keeps it whole under another name before it
// writes the library over it, and later saves keep nothing more. A missing or a good file is kept by nobody.
TEST(LibraryIndex, ARefusedLibraryFileIsKeptBesideBeforeASaveReplacesIt) {
  const std::string good = R"({"version":1,"root":"/r","tags":{},"kits":[{"id":"k1","name":"a","tags":[],"slots":[]}],"next_kit":2})";
  const struct Case {
    std::optional<std::string> text;
    bool kept;
  } cases[] = {
      {std::nullopt, false},
      {good, false},
      {good.substr(0, good.size() - 9), true},
      {R"({"version":1,"version":1,"root":"/r","tags":{"x":["kick"]},"kits":[],"next_kit":1})", true},
      {R"({"version":1,"root":"/r","tags":{"x":"kick"},"kits":[],"next_kit":1})", true},
  };
  for (const Case& c : cases) {
    TempDir store;
    SampleLibrary probe;
    probe.root = "/music/x";
    probe.store = store.path();
    const std::string path = *library_file_path(probe);
    if (c.text) test::write_file(path, *c.text);
    SampleLibrary lib = library_open("/music/x", store.path());
    EXPECT_EQ(lib.file_refused, c.kept) << c.text.value_or("(no file)");
    const std::string made = kit_create(lib, "New", 2);
    ASSERT_TRUE(library_save(lib));
    ASSERT_TRUE(library_save(lib));
    const auto kept = kept_files(store.path());
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.text.value_or("(no file)");
    if (c.kept) {
      EXPECT_EQ(test::read_file(kept[0]), c.text);
      EXPECT_TRUE(kept[0].ends_with(".json")) << kept[0];
    }
    const SampleLibrary back = library_open("/music/x", store.path());
    EXPECT_FALSE(back.file_refused);
    ASSERT_NE(find_kit(back, made), nullptr);
    EXPECT_EQ(back.kits, lib.kits);
  }
}

// Two libraries of one root (two instances' samples browsers): each edit first takes what the other
// saved, so neither's save loses the other's kits and tags, and kit ids stay unique. A library's own
// save is no change to it; a file made unreadable meanwhile is taken as refused and kept by the save.
TEST(LibraryIndex, ARefreshTakesWhatAnotherWriterSavedBeforeAnEdit) {
  TempDir store;
  SampleLibrary a = library_open("/music/x", store.path());
  SampleLibrary b = library_open("/music/x", store.path());
  const std::string first = kit_create(a, "A", 2);
  a.tags["s1"] = {"kick"};
  ASSERT_TRUE(library_save(a));
  EXPECT_FALSE(library_refresh(a));
  ASSERT_TRUE(library_refresh(b));
  EXPECT_EQ(b.kits, a.kits);
  EXPECT_EQ(b.tags, a.tags);
  const std::string second = kit_create(b, "B", 2);
  EXPECT_NE(second, first);
  ASSERT_TRUE(library_save(b));
  ASSERT_TRUE(library_refresh(a));
  const SampleLibrary back = library_open("/music/x", store.path());
  ASSERT_EQ(back.kits.size(), 2u);
  EXPECT_NE(find_kit(back, first), nullptr);
  EXPECT_NE(find_kit(back, second), nullptr);
  EXPECT_EQ(back.tags.at("s1"), std::set<std::string>{"kick"});
  EXPECT_EQ(a.kits, back.kits);

  test::write_file(*library_file_path(a), "{\"version\":1,");
  EXPECT_FALSE(library_refresh(a));
  EXPECT_TRUE(a.file_refused);
  EXPECT_EQ(a.kits, back.kits);  // what it held stays
  ASSERT_TRUE(library_save(a));
  EXPECT_EQ(kept_files(store.path()).size(), 1u);
  EXPECT_EQ(library_open("/music/x", store.path()).kits, back.kits);
}

// A peak past single precision's range, in a file edited by hand, is held to the largest float of its
// sign when read: the conversion stays defined, and the library saves and reopens it unchanged.
TEST(LibraryIndex, APeakPastSinglePrecisionReadsAsTheLargestFloat) {
  TempDir store;
  SampleLibrary lib;
  lib.root = "/music/x";
  lib.store = store.path();
  ASSERT_TRUE(index_file_read(
      R"({"entries":[["1","ok.wav","ok","",1,1,0,2,16,0,0.0,[1e300,-1e300,0.5,3.4028234663852886e38]]]})", lib.entries));
  ASSERT_EQ(lib.entries.size(), 1u);
  const float most = std::numeric_limits<float>::max();
  EXPECT_EQ(lib.entries[0].peaks, (std::vector<float>{most, -most, 0.5f, most}));
  ASSERT_TRUE(library_save(lib));
  EXPECT_EQ(library_open(lib.root, lib.store).entries, lib.entries);
}

// A scan running out of memory at each of its allocations in turn keeps no descriptor.
TEST(SampleScanShortOfMemory, AScanThatRunsOutOfMemoryKeepsNoDescriptor) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("scan-oom-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "drums" / "kicks");
  for (int i = 0; i < 6; ++i) {
    std::ofstream(root / ("s" + std::to_string(i) + ".wav")) << "RIFF";
    std::ofstream(root / "drums" / ("d" + std::to_string(i) + ".wav")) << "RIFF";
    std::ofstream(root / "drums" / "kicks" / ("k" + std::to_string(i) + ".flac")) << "fLaC";
  }
  const int before = test::open_descriptor_count();
  std::size_t failed = 0;
  for (std::size_t nth = 1;; ++nth) {
    SampleLibrary library;
    library.root = root.string();
    bool fired = false;
    try {
      const test::LargeAllocationFailure short_of_memory(1, nth);
      (void)library_scan(library, {}, nullptr);
      fired = short_of_memory.fired();
    } catch (const std::bad_alloc&) {
      fired = true;
    }
    if (!fired) break;
    ++failed;
    ASSERT_EQ(test::open_descriptor_count(), before) << "allocation " << nth << " failing";
  }
  EXPECT_GT(failed, 30u);
  std::filesystem::remove_all(root);
}

TEST(LibraryScan, WalksMetadataOnlyAndKeepsUnchangedEntries) {
  TempDir root;
  TempDir outside;
  test::write_file(root / "a.WAV", "x");
  test::write_file(root / "b.mp3", "x");
  test::write_file(root / "c.txt", "x");
  test::write_file(root / ".d.wav", "x");
  test::write_file(root / ".hidden/e.wav", "x");
  test::write_file(root / "Drums/Kicks 808/Kick_Hard-02.wav", "kick");
  test::write_file(root / "Drums/back\\slash.wav", "x");
  test::write_file(outside / "far.wav", "x");
  ::symlink((outside / "far.wav").c_str(), (root / "link.wav").c_str());
  ::symlink(outside.path().c_str(), (root / "linked folder").c_str());
  test::write_file(root / "big.flac", "");
  ::truncate((root / "big.flac").c_str(), 536870913);
  SampleLibrary lib;
  lib.root = root.path();
  std::vector<ScanProgress> reports;
  ScanReport r = library_scan(lib, [&](const ScanProgress& p) { reports.push_back(p); });
  std::vector<std::string> rels;
  for (const Entry& e : lib.entries) rels.push_back(e.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"a.WAV", "Drums/back\\slash.wav", "Drums/Kicks 808/Kick_Hard-02.wav", "link.wav"}));
  EXPECT_EQ(r.unsupported, (std::vector<std::string>{"b.mp3", "big.flac"}));
  EXPECT_EQ(r.added, 4u);
  EXPECT_EQ(r.found, 4u);
  EXPECT_FALSE(r.truncated);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().phase, ScanProgress::Phase::Reading);
  EXPECT_EQ(reports.back().files_done, 4u);
  const Entry kick = lib.entries[2];
  EXPECT_EQ(kick.folder, "Drums/Kicks 808");
  EXPECT_EQ(kick.name, "Kick_Hard-02");
  EXPECT_EQ(kick.bytes, 4u);
  EXPECT_EQ(kick.id, fnv1a_hex("Drums/Kicks 808/Kick_Hard-02.wav"));
  // Details kept by an unchanged file survive; a changed one keeps its id and loses them.
  lib.entries[0].rate = 44100;
  lib.entries[0].peaks = {0.5f};
  lib.entries[2].rate = 44100;
  test::write_file(root / "Drums/Kicks 808/Kick_Hard-02.wav", "kick, longer");
  std::filesystem::rename(root / "a.WAV", root / "renamed.wav");
  test::write_file(root / "z.wav", "new");
  r = library_scan(lib, {});
  EXPECT_EQ(r.added, 2u);
  EXPECT_EQ(r.changed, 1u);
  EXPECT_EQ(r.removed, 1u);
  const Entry* changed = find_entry(lib, kick.id);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->rate, 0u);
  EXPECT_EQ(changed->bytes, 12u);
  // A root that cannot be listed gives an empty library.
  lib.root = root / "gone";
  r = library_scan(lib, {});
  EXPECT_EQ(r.found, 0u);
  EXPECT_EQ(r.removed, 5u);
}

TEST(LibraryScan, WalksFoldersByTheirBytesAndShowsTheirNamesAsText) {
  TempDir root;
  test::write_file(root / "d\xff/a.wav", "x");
  // Two names that read alike as text are walked in the order of their bytes.
  test::write_file(root / "s\xff.wav", "second");
  test::write_file(root / "s\xfe.wav", "1");
  SampleLibrary lib;
  lib.root = root.path();
  const ScanReport r = library_scan(lib, {});
  EXPECT_EQ(r.found, 3u);
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> got;
  for (const Entry& e : lib.entries) got.emplace_back(e.rel, e.folder, e.bytes);
  EXPECT_EQ(got, (decltype(got){{"d\uFFFD/a.wav", "d\uFFFD", 1}, {"s\uFFFD.wav", "", 1}, {"s\uFFFD.wav", "", 6}}));
  // Scanned again, nothing is gone: two files of one text are one key of the index, not two.
  EXPECT_EQ(library_scan(lib, {}).removed, 0u);
}

// A program the host starts while a scan walks (its progress reports run on the scanning thread,
// as a host's other threads run beside it) holds none of the walk's folder descriptors.
TEST(LibraryScan, AProgramStartedDuringTheWalkHoldsNoneOfItsFolders) {
  TempDir root;
  test::write_file(root / "a.wav", "x");
  SampleLibrary lib;
  lib.root = root.path();
  std::string held;
  (void)library_scan(lib, [&](const ScanProgress&) {
    const test::CommandRun child = test::run_command("ls -l /proc/self/fd");
    if (child.output.find(root.path()) != std::string::npos) held = child.output;
  });
  EXPECT_EQ(held, "") << "a child started during the walk inherited the folder";
}

TEST(LibraryScan, AFolderSwappedForALinkWhileTheWalkIsBelowItIsNotFollowed) {
  // Another process renames a folder away and puts a link to an outside folder in its place after
  // the walk listed it: its subfolder, opened by path later, would be the outside one.
  TempDir base;
  const std::string root = base / "root";
  const std::string outside = base / "outside";
  test::write_file(root + "/a/c.wav", "x");
  test::write_file(root + "/a/b/inside.wav", "x");
  test::write_file(outside + "/b/secret.wav", "outside");
  test::write_file(outside + "/b/deeper/more.wav", "outside");
  SampleLibrary lib;
  lib.root = root;
  bool swapped = false;
  const ScanReport r = library_scan(lib, [&](const ScanProgress&) {
    if (std::exchange(swapped, true)) return;  // the first report comes while "a" is listed
    std::filesystem::rename(root + "/a", base / "moved");
    std::filesystem::create_directory_symlink(outside, root + "/a");
  });
  ASSERT_TRUE(swapped);
  std::vector<std::string> rels;
  for (const Entry& e : lib.entries) rels.push_back(e.rel);
  EXPECT_EQ(rels, std::vector<std::string>{"a/c.wav"});
  EXPECT_EQ(r.found, 1u);
}

TEST(LibraryScan, StopsAtTheCapOfSampleFiles) {
  // The cap is exercised by the benchmark's scan of 10,000 files and here by its rule alone:
  // files beyond the cap are left out and the report says so.
  TempDir root;
  for (int i = 0; i < 30; ++i) test::write_file(root / ("f" + std::to_string(i) + ".wav"), "x");
  SampleLibrary lib;
  lib.root = root.path();
  EXPECT_FALSE(library_scan(lib, {}).truncated);
  EXPECT_EQ(lib.entries.size(), 30u);
  // A stop ends the walk at the next file: nothing is found, and the report says why.
  const std::atomic<bool> stop{true};
  const ScanReport stopped = library_scan(lib, {}, &stop);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.found, 0u);
  EXPECT_TRUE(lib.entries.empty());
}

TEST(WavReader, HeadersAndSamples) {
  const std::string good = test::text_of(test::wav16({0.5f, -0.5f, 0.25f, -0.25f}, 2, 48000));
  const auto h = std::get<WavHeader>(wav_header(good, good.size()));
  EXPECT_EQ(h.frames, 2u);
  EXPECT_EQ(h.rate, 48000u);
  EXPECT_EQ(h.channels, 2u);
  EXPECT_EQ(h.data_start, 44u);
  const std::string fmt_after_data = good.substr(0, 12) + std::string("data\0\0\0\0", 8) + good.substr(12, 24);
  // An extensible header whose sub-format begins with tag 3 (float), 32 bits, one sample 1.0.
  test::Bytes fmt = test::wav_fmt(0xFFFE, 1, 48000, 4, 32);
  for (const auto& [v, n] : std::vector<std::pair<std::uint64_t, int>>{{22, 2}, {32, 2}, {0, 4}, {3, 2}, {0, 8}, {0, 6}})
    test::put_le(fmt, v, n);
  const std::string extensible = test::text_of(test::riff({{"fmt ", fmt}, {"data", test::float32_le({1.0f})}}));
  const auto header_only = [](std::uint32_t rate, std::uint16_t bits) {
    return test::text_of(test::riff({{"fmt ", test::wav_fmt(1, 1, rate, static_cast<std::uint16_t>(bits / 8), bits)}, {"data", {}}}));
  };
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"RIFF", "not a WAV file"},
      {good.substr(0, 11), "not a WAV file"},
      {good.substr(0, 12), "the file has no data chunk"},
      {good.substr(0, 16), "the file has no data chunk"},
      {good.substr(0, 30), "the file ends inside a chunk"},
      {fmt_after_data, "the file has no data chunk"},
      {header_only(44100, 12), "unsupported: format tag 1, 12 bits"},
      {header_only(0, 16), "unsupported: no channels or no rate"},
      {extensible, ""},
  };
  for (const Case& c : cases) {
    const auto out = wav_header(c.bytes, c.bytes.size());
    if (c.error.empty()) ASSERT_TRUE(std::holds_alternative<WavHeader>(out)) << std::get<WavError>(out).text();
    else EXPECT_EQ(std::get<WavError>(out).text(), c.error);
  }
  const WavAudio ext = std::get<WavAudio>(wav_read(extensible, false, 0));
  EXPECT_TRUE(ext.is_float);
  EXPECT_EQ(ext.data, std::vector<float>{1.0f});
  // A data chunk claiming more than the file holds yields the frames present.
  std::string overlong = good;
  overlong[40] = '\x7f';
  EXPECT_EQ(std::get<WavHeader>(wav_header(overlong, overlong.size())).frames, 2u);
  const unsigned char b8[] = {0, 128, 255};
  EXPECT_EQ(wav_sample(b8, 1, 8, false), -1.0f);
  EXPECT_EQ(wav_sample(b8 + 1, 1, 8, false), 0.0f);
  EXPECT_EQ(wav_sample(b8 + 2, 1, 8, false), 127.0f / 128.0f);
  const unsigned char b24[] = {0, 0, 0x80};
  EXPECT_EQ(wav_sample(b24, 3, 24, false), -1.0f);
}

// A 64-bit float sample past single precision's range becomes the largest float of its sign (the
// conversion is defined only within the range), and the read holds it to -1..1; NaN stays NaN.
TEST(WavReader, DoubleSamplesPastSinglePrecisionAreHeldToTheLargestFloat) {
  const auto bytes_of = [](double d) {
    std::array<unsigned char, 8> b{};
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  const float most = std::numeric_limits<float>::max();
  EXPECT_EQ(wav_sample(bytes_of(1e300).data(), 8, 64, true), most);
  EXPECT_EQ(wav_sample(bytes_of(-1e300).data(), 8, 64, true), -most);
  EXPECT_EQ(wav_sample(bytes_of(0.5).data(), 8, 64, true), 0.5f);
  EXPECT_TRUE(std::isnan(wav_sample(bytes_of(std::nan("")).data(), 8, 64, true)));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(wav_sample(bytes_of(inf).data(), 8, 64, true), std::numeric_limits<float>::infinity());
  EXPECT_EQ(wav_sample(bytes_of(-inf).data(), 8, 64, true), -std::numeric_limits<float>::infinity());
  test::Bytes data;
  for (const double d : {1e300, -1e300}) {
    const auto b = bytes_of(d);
    data.insert(data.end(), b.begin(), b.end());
  }
  const std::string file = test::text_of(test::riff({{"fmt ", test::wav_fmt(3, 1, 48000, 8, 64)}, {"data", data}}));
  EXPECT_EQ(std::get<WavAudio>(wav_read(file, false, 0)).data, (std::vector<float>{1.0f, -1.0f}));
}

TEST(WavReader, LoadingReadsAFileOfManyChunksAsTheWholeFileReads) {
  TempDir root;
  // A hundred thousand empty chunks ahead of the format and the data: a valid file all the same.
  std::string many = test::wav_tone(8000, 1, 0.01);
  std::string junk;
  for (int i = 0; i < 100000; ++i) junk.append("junk\0\0\0\0", 8);
  many.insert(12, junk);
  test::write_file(root / "many.wav", many);
  SampleLibrary lib;
  lib.root = root.path();
  library_scan(lib, {});
  const auto whole = wav_read(many, true, 8000 * 60);
  ASSERT_TRUE(std::holds_alternative<WavAudio>(whole));
  const auto loaded = load_sample(lib, fnv1a_hex("many.wav"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->data, std::get<WavAudio>(whole).data);
  EXPECT_EQ(loaded->data.size(), 80u);
}

TEST(WavReader, LoadingIsSafeAndReadsAtMostSixtySeconds) {
  TempDir root;
  TempDir outside;
  test::write_file(root / "stereo.wav", test::wav_tone(48000, 2, 3.0));
  test::write_file(root / "long.wav", test::wav_tone(48000, 2, 90.0));
  test::write_file(root / "notes.aiff", "FORM");
  test::write_file(outside / "far.wav", test::wav_tone(48000, 1, 0.1));
  ::symlink((outside / "far.wav").c_str(), (root / "link.wav").c_str());
  ::mkfifo((root / "pipe.wav").c_str(), 0600);
  // A large chunk before the data is skipped, never read.
  std::string padded = test::wav_tone(8000, 1, 0.5);
  padded.insert(36, std::string("LIST\0\0\0\x10", 8));
  test::write_file(root / "padded.wav", padded);
  ::truncate((root / "padded.wav").c_str(), static_cast<off_t>(padded.size()));
  // An extensible format chunk the file cuts short reads as cut, as the whole file reads.
  test::Bytes ext_fmt = test::wav_fmt(0xFFFE, 1, 48000, 2, 16);
  for (const auto& [v, n] : std::vector<std::pair<std::uint64_t, int>>{{22, 2}, {16, 2}, {0, 4}, {1, 2}, {0, 8}, {0, 6}})
    test::put_le(ext_fmt, v, n);
  std::string cut_fmt = test::text_of(test::riff({{"fmt ", ext_fmt}}));
  cut_fmt.resize(20 + 20);
  test::write_file(root / "cut.wav", cut_fmt);
  SampleLibrary lib;
  lib.root = root.path();
  library_scan(lib, {});
  const auto id = [&](const std::string& rel) { return fnv1a_hex(rel); };
  EXPECT_EQ(load_sample(lib, id("stereo.wav"))->data.size(), 288000u);
  EXPECT_EQ(load_sample(lib, id("long.wav"))->data.size(), 5760000u);
  EXPECT_EQ(load_sample(lib, "nobody").error(), "no sample nobody");
  EXPECT_EQ(load_sample(lib, id("notes.aiff")).error(), "notes.aiff: not a WAV file");
  EXPECT_EQ(load_sample(lib, id("link.wav")).error(), "link.wav: not a regular file");
  EXPECT_EQ(load_sample(lib, id("cut.wav")).error(), "cut.wav: " + std::get<WavError>(wav_header(cut_fmt, cut_fmt.size())).text());
  EXPECT_EQ(load_sample(lib, id("cut.wav")).error(), "cut.wav: the file ends inside a chunk");
  ASSERT_NE(find_entry(lib, id("pipe.wav")), nullptr);  // a FIFO is indexed by its name but never opened
  EXPECT_EQ(load_sample(lib, id("pipe.wav")).error(), "pipe.wav: not a regular file");
  // A stored path that left the root (a hand-edited index) is refused before any open.
  lib.entries.push_back(entry("../outside/far.wav"));
  EXPECT_EQ(load_sample(lib, lib.entries.back().id).error(), "../outside/far.wav: not a plain relative path");
}

TEST(WavReader, AFormatChunkShorterThanItsFieldsLoadsAsTheWholeFileReads) {
  // The format chunk states 4 bytes; the 16 the reader takes run on into the next chunk, whose id
  // bytes read as the rate 44100 and whose body reads as 16 bits.
  std::string b = "RIFF";
  const auto le = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(0, 4);
  b += "WAVEfmt ";
  le(4, 4);
  le(1, 2);
  le(1, 2);
  b += std::string("\x44\xAC\x00\x00", 4);
  le(4, 4);
  le(0, 2);
  le(16, 2);
  b += "data";
  le(8, 4);
  for (std::uint32_t v : {0x4000u, 0xC000u, 0x2000u, 0xE000u}) le(v, 2);
  const auto whole = wav_read(b, true, 44100 * 60);
  ASSERT_TRUE(std::holds_alternative<WavAudio>(whole));
  EXPECT_EQ(std::get<WavAudio>(whole).data, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
  TempDir root;
  test::write_file(root / "short_fmt.wav", b);
  SampleLibrary lib;
  lib.root = root.path();
  library_scan(lib, {});
  const auto got = load_sample(lib, fnv1a_hex("short_fmt.wav"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->rate, 44100u);
  EXPECT_EQ(got->channels, 1u);
  EXPECT_EQ(got->data, std::get<WavAudio>(whole).data);
}

TEST(SampleTags, SlugsAutomaticTagsAndCounts) {
  struct Case {
    std::string text;
    std::optional<std::string> tag;
  } cases[] = {
      {"  Hi Hat!!  ", "hi-hat"}, {"#808 Kick", "808-kick"}, {"## Drums", "drums"}, {"---", std::nullopt}, {"#", std::nullopt},
      {"a  b", "a--b"}, {std::string(32, 'a'), std::string(32, 'a')}, {std::string(33, 'a'), std::nullopt}, {"Ünï_x", "ünï_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_slug(c.text), c.tag) << c.text;
  Entry e = entry("Drums/Kicks 808/Kick_Hard-02.wav");
  EXPECT_EQ(auto_tags(e), (std::vector<std::string>{"drums", "hard", "kick", "kicks"}));
  e.rate = 44100, e.secs = 0.2, e.channels = 2;
  EXPECT_EQ(auto_tags(e), (std::vector<std::string>{"drums", "hard", "kick", "kicks", "short", "stereo"}));
  EXPECT_TRUE(auto_tags(entry("New Samples/The Copy/x.wav")).empty());
  SampleLibrary lib;
  lib.entries = {entry("one.wav"), entry("Kick.wav"), entry("two.wav")};
  const std::vector<std::string> ids = {lib.entries[0].id, "unknown", lib.entries[2].id};
  EXPECT_EQ(tag_samples(lib, std::vector<std::string>{lib.entries[2].id}, "kick"), 1u);
  EXPECT_EQ(tag_samples(lib, ids, "#Kick"), 1u);
  const auto counts = tag_counts(lib);
  ASSERT_GE(counts.size(), 1u);
  EXPECT_EQ(counts[0], (TagCount{"kick", 3}));
  EXPECT_EQ(untag_samples(lib, std::vector<std::string>{lib.entries[0].id}, "kick"), 1u);
  EXPECT_FALSE(lib.tags.contains(lib.entries[0].id));
  EXPECT_EQ(tag_samples(lib, ids, "   "), 0u);
}

// Many ids found in one walk answer as find_entry does one at a time: the first entry of an id
// (two files of one name and folder case), none for an unknown id or one never asked for.
TEST(SampleLibrary, ALookupOfManyIdsAnswersAsFindEntry) {
  SampleLibrary lib;
  lib.entries = {entry("one.wav"), entry("Kick.wav"), entry("two.wav"), entry("Kick.wav")};
  lib.entries[3].name = "second kick";
  EntryLookup lookup;
  for (const char* id : {"unknown", "", lib.entries[1].id.c_str(), lib.entries[2].id.c_str()}) lookup.want(id);
  lookup.run(lib);
  EXPECT_EQ(lookup.find(lib.entries[1].id), &lib.entries[1]);
  EXPECT_EQ(lookup.find(lib.entries[1].id), find_entry(lib, lib.entries[1].id));
  EXPECT_EQ(lookup.find(lib.entries[2].id), &lib.entries[2]);
  EXPECT_EQ(lookup.find("unknown"), nullptr);
  EXPECT_EQ(lookup.find(""), nullptr);
  EXPECT_EQ(lookup.find(lib.entries[0].id), nullptr);  // never asked for
}

TEST(SampleSearch, TheQueryGrammar) {
  SampleLibrary lib;
  lib.entries = {entry("Drums/Kick 01.wav", 0.3, 44100, 1), entry("Loops/Kick Loop.wav", 2.05, 44100, 2),
                 entry("Snare 23.wav", 1.96, 48000, 2), entry("Snare-2.wav"), entry("FX/Riser.wav", 0.45, 44100, 2)};
  lib.tags[lib.entries[3].id] = {"drum"};
  const std::string kit = kit_create(lib, "Live Set", 2);
  kit_set_slot(lib, kit, 0, lib.entries[4].id);
  const auto names = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const Entry* e : library_search(lib, q)) out.push_back(e->name);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    V expected;
  } cases[] = {
      {"", {"Kick 01", "Kick Loop", "Snare 23", "Snare-2", "Riser"}},
      {"   ", {"Kick 01", "Kick Loop", "Snare 23", "Snare-2", "Riser"}},
      {"Kick -loop", {"Kick 01"}},
      {"\"snare 2\"", {"Snare 23"}},
      {"#dru", {"Kick 01", "Snare-2"}},  // a tag begins with the text (the folder gives "drums")
      {"tag:dru", {"Kick 01", "Snare-2"}},
      {"len<0.5", {"Kick 01", "Riser"}},
      {"len:2", {"Snare 23"}},  // 1.96 s is within 50 ms, 2.05 s is not
      {"len>=2", {"Kick Loop"}},
      {"rate:44100.9", {"Kick 01", "Kick Loop", "Riser"}},
      {"rate:abc", {}},
      {"LEN<0.5", {}},  // the prefix is written in lower case: a word, and no name holds it
      {"rate:0", {"Snare-2"}},
      {"ch:1", {"Kick 01"}},
      {"dir:oop", {"Kick Loop"}},
      {"kit:live", {"Riser"}},
      {"-", {}},
      {"-\"kick loop\"", {}},
      {"a \"b c", {}},
      {"kick \"", {"Kick 01", "Kick Loop"}},
      {"01", {"Kick 01"}},
      {"kick-1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.query), c.expected) << c.query;
  const Query q = parse_query("a \"b c");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].kind, QueryTerm::Kind::Phrase);
  EXPECT_EQ(q[1].text, "b c");
  EXPECT_EQ(seconds_to_millis(2.05), 2050);
  // Bounds compare the seconds themselves, not their whole milliseconds.
  const Entry just_under = entry("a.wav", 0.4996, 44100, 1), just_over = entry("b.wav", 2.0004, 44100, 1);
  EXPECT_TRUE(term_matches(parse_query("len<0.5")[0], just_under, {}, {}));
  EXPECT_FALSE(term_matches(parse_query("len>0.5")[0], just_under, {}, {}));
  EXPECT_TRUE(term_matches(parse_query("len>2")[0], just_over, {}, {}));
  EXPECT_FALSE(term_matches(parse_query("len<2")[0], just_over, {}, {}));
  EXPECT_FALSE(term_matches(parse_query("len<0.4996")[0], just_under, {}, {}));
}

// "About" compares a length with the number: a number that is not one is about no length, the
// shortest included (it must not read as zero seconds).
TEST(SampleSearch, LengthAboutNotANumberMatchesNothing) {
  SampleLibrary lib;
  lib.entries = {entry("tick.wav", 0.02, 44100, 1), entry("blip.wav", 0.0, 48000, 2), entry("long.wav", 3.0, 44100, 1)};
  for (const char* q : {"len:nan", "len:NaN", "len:-nan", "len<nan", "len>nan"})
    EXPECT_TRUE(library_search(lib, q).empty()) << q;
  EXPECT_EQ(library_search(lib, "len:0.02").size(), 2u);  // 0.02 s and 0 s are both within 50 ms
  EXPECT_EQ(library_search(lib, "-len:nan").size(), 3u);
}

// A term typed in capitals lowers its last sigma as a word's end ("ΤΑΣ" to "τας") while the name's
// sigma, inside its word, lowers to "σ": names, folders, tags and kits still match it.
TEST(SampleSearch, ATermInCapitalsEndingInSigmaMatchesTheWordItBegins) {
  SampleLibrary lib;
  lib.entries = {entry("ΤΑΣΗ/ΤΑΣΗ ΜΠΑΣΟ.wav"),
                 entry("Other/Kick.wav")};
  const std::string id = lib.entries[0].id;
  ASSERT_EQ(tag_samples(lib, std::span(&id, 1), "ΚΑΣΕΤΑ"), 1u);
  const std::string kit = kit_create(lib, "ΜΠΑΣ", 1);
  kit_set_slot(lib, kit, 0, id);
  for (const std::string query : {"ΤΑΣ", "τασ", "ΤΑΣΗ",
                                  "#ΚΑΣ", "tag:ΚΑΣ", "kit:ΜΠΑΣ",
                                  "dir:ΤΑΣ", "\"ΜΠΑΣ\""})
    EXPECT_EQ(library_search(lib, query).size(), 1u) << query;
  // A name's sigma at its word's end matches one typed in either form, or in capitals.
  lib.entries.push_back(entry("ΛΟΓΟΣ.wav"));
  for (const std::string query : {"λογος", "λογοσ", "ΛΟΓΟΣ"})
    EXPECT_EQ(library_search(lib, query).size(), 1u) << query;
  EXPECT_EQ(library_search(lib, "kick").size(), 1u);
}

// Numeric characters beyond the decimal digits (superscripts, fractions, circled numbers) belong
// to a tag and to a word, as letters and digits do.
TEST(SampleSearch, NumericCharactersBelongToTagsAndWords) {
  EXPECT_EQ(tag_slug("#Kick\u00B2"), std::optional<std::string>("kick\u00B2"));
  EXPECT_EQ(tag_slug("\u00BD time"), std::optional<std::string>("\u00BD-time"));
  EXPECT_EQ(tag_slug("\u2460shot"), std::optional<std::string>("\u2460shot"));
  SampleLibrary lib;
  lib.entries = {entry("Kick\u00B2.wav"), entry("Kick.wav")};
  const std::string id = lib.entries[0].id;
  ASSERT_EQ(tag_samples(lib, std::span(&id, 1), "#Kick\u00B2"), 1u);
  EXPECT_EQ(user_tags(lib, id), (std::vector<std::string>{"kick\u00B2"}));
  for (const std::string query : {"kick\u00B2", "#kick\u00B2"}) {
    const auto found = library_search(lib, query);
    ASSERT_EQ(found.size(), 1u) << query;
    EXPECT_EQ(found[0]->rel, "Kick\u00B2.wav") << query;
  }
  EXPECT_EQ(library_search(lib, "kick").size(), 2u);
}

// Lengths past a double's range read as a standard conversion reads them: by where their first
// significant digit stands, whatever their exponent's sign.
TEST(SampleSearch, LengthsPastADoublesRangeReadAsTheirSize) {
  SampleLibrary lib;
  lib.entries = {entry("one.wav", 1.0, 44100, 1), entry("two.wav", 2.0, 44100, 1), entry("three.wav", 3.0, 44100, 1)};
  const std::string tiny = "0." + std::string(400, '0') + "1", huge = "1" + std::string(500, '0') + "e-10";
  struct Case { std::string query; std::size_t found; } cases[] = {
      {"len<" + tiny, 0}, {"len>" + tiny, 3}, {"len<" + huge, 3}, {"len>" + huge, 0},
      {"len<1" + std::string(400, '0') + "e-100", 3}, {"len>1e-400", 3}, {"len<-1e400", 0},
      // About a length further from every sample's than an int64 of milliseconds spans: none.
      {"len:-1e300", 0}, {"len:-inf", 0}, {"len:-1e16", 0}, {"len:1e300", 0}, {"len:2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(library_search(lib, c.query).size(), c.found) << c.query.substr(0, 12);
}

TEST(SampleKits, EditsAndTheirLimits) {
  SampleLibrary lib;
  lib.entries = {entry("a.wav")};
  EXPECT_EQ(kit_create(lib, "", 0), "k1");
  EXPECT_EQ(kit_create(lib, " ", 64), "k2");
  EXPECT_EQ(kit_create(lib, "", 65), "k3");
  EXPECT_EQ(lib.kits[0].slots.size(), 1u);
  EXPECT_EQ(lib.kits[2].slots.size(), 64u);
  EXPECT_EQ(lib.kits[1].name, "Kit 2");
  EXPECT_TRUE(kit_delete(lib, "k2"));
  EXPECT_EQ(kit_create(lib, "", 255), "k4");
  EXPECT_EQ(lib.kits.back().name, "Kit 3");
  EXPECT_EQ(lib.kits.back().slots.size(), 64u);
  const std::string k = kit_create(lib, " Eight ", 8);
  EXPECT_FALSE(kit_set_slot(lib, k, 8, std::nullopt));
  EXPECT_FALSE(kit_set_slot(lib, k, 7, std::string("nope")));
  EXPECT_TRUE(kit_set_slot(lib, k, 7, lib.entries[0].id));
  EXPECT_TRUE(kit_set_slot(lib, k, 7, std::nullopt));
  EXPECT_FALSE(kit_rename(lib, k, "   "));
  EXPECT_EQ(find_kit(lib, k)->name, "Eight");
  EXPECT_TRUE(kit_tag(lib, k, "#Drums", true));
  EXPECT_TRUE(kit_tag(lib, k, "drums", true));
  EXPECT_TRUE(kit_tag(lib, k, "absent", false));
  EXPECT_FALSE(kit_tag(lib, k, "###", true));
  EXPECT_EQ(find_kit(lib, k)->tags, std::vector<std::string>{"drums"});

  // A library file edited by hand brings the counter to its end: past the wrap, the ids its kits
  // hold are passed over, so a delete never takes two kits.
  SampleLibrary edited;
  ASSERT_TRUE(library_file_read(
      R"({"version":1,"root":"/r","tags":{},"kits":[{"id":"k1","name":"Drums","tags":[],"slots":[null]},)"
      R"({"id":"k2","name":"Bass","tags":[],"slots":[null]}],"next_kit":18446744073709551615})",
      edited));
  EXPECT_EQ(kit_create(edited, "", 1), "k18446744073709551615");
  EXPECT_EQ(kit_create(edited, "", 1), "k0");
  EXPECT_EQ(kit_create(edited, "", 1), "k3");
  EXPECT_TRUE(kit_delete(edited, "k1"));
  EXPECT_EQ(edited.kits.size(), 4u);
}

// The search's one walk over the kits names, for every sample, the kits a walk for that sample
// names: each kit once (a sample in two of its slots too), in kit order, empty slots none.
TEST(SampleKits, OneWalkNamesTheKitsOfEverySampleAsAWalkForEachDoes) {
  SampleLibrary lib;
  lib.entries = {entry("a.wav"), entry("b.wav"), entry("c.wav"), entry("d.wav")};
  const std::string a = lib.entries[0].id, b = lib.entries[1].id, c = lib.entries[2].id;
  const std::string k1 = kit_create(lib, "One", 4), k2 = kit_create(lib, "Two", 3), k3 = kit_create(lib, "Three", 2);
  ASSERT_TRUE(kit_set_slot(lib, k1, 0, a));
  ASSERT_TRUE(kit_set_slot(lib, k1, 2, a));  // twice in one kit
  ASSERT_TRUE(kit_set_slot(lib, k1, 3, b));
  ASSERT_TRUE(kit_set_slot(lib, k2, 1, b));
  ASSERT_TRUE(kit_set_slot(lib, k2, 2, c));
  ASSERT_TRUE(kit_set_slot(lib, k3, 1, a));
  const KitsBySample all = kits_by_sample(lib);
  for (const Entry& e : lib.entries) {
    const auto found = all.find(e.id);
    EXPECT_EQ(found != all.end() ? found->second : std::vector<std::string>{}, kits_holding(lib, e.id)) << e.name;
  }
  EXPECT_EQ(all.at(a), (std::vector<std::string>{"One", "Three"}));
  EXPECT_EQ(all.size(), 3u);  // d.wav is in no kit
  EXPECT_EQ(library_search(lib, "kit:thr").size(), 1u);
  EXPECT_EQ(library_search(lib, "-kit:w").size(), 2u);  // a.wav and d.wav: no kit of theirs has a "w"
}

TEST(SampleBank, MonoResampledSixteenBitSamples) {
  WavAudio stereo;
  stereo.rate = 48000;
  stereo.channels = 2;
  stereo.data = {1.0f, -1.0f, 1.0f, -1.0f};
  EXPECT_EQ(bank_sample_from("x", stereo, 48000).pcm, (std::vector<std::int16_t>{0, 0}));
  WavAudio tone;
  tone.rate = 48000;
  tone.channels = 1;
  tone.data.assign(480, 0.5f);
  EXPECT_EQ(bank_sample_from("t", tone, 24000).pcm.size(), 240u);
  EXPECT_EQ(bank_sample_from("t", tone, 44100).pcm.size(), 441u);
  EXPECT_EQ(bank_sample_from("t", tone, 24000).pcm[10], 16384);  // 0.5 × 32767, rounded
  // A NaN in a float file is a silent sample: the steps between it and its neighbours read 0 there.
  WavAudio holed;
  holed.rate = 48000;
  holed.channels = 1;
  holed.data = {0.5f, std::nanf(""), 0.5f, 0.5f};
  EXPECT_EQ(bank_sample_from("h", holed, 48000).pcm, (std::vector<std::int16_t>{16384, 0, 16384, 16384}));
  EXPECT_EQ(bank_sample_from("h", holed, 96000).pcm, (std::vector<std::int16_t>{16384, 8192, 0, 8192, 16384, 16384, 16384, 16384}));
  SampleBank bank;
  EXPECT_TRUE(bank.set_slot(5, std::make_shared<const BankSample>(bank_sample_from("t", tone, 48000))));
  EXPECT_EQ(bank.slots().size(), 6u);
  EXPECT_FALSE(bank.slots()[0]);
  EXPECT_EQ(bank.version(), 1u);
  // A slot number past the bank's slots is refused instead of growing the list.
  EXPECT_FALSE(bank.set_slot(1000000000000ull, nullptr));
  EXPECT_EQ(bank.version(), 1u);
}

TEST(SampleBank, ThePlayerSoundsItsSlotsWithoutAllocating) {
  SampleBank bank;
  BankPlayer player(bank);
  WavAudio one;
  one.rate = 48000;
  one.channels = 1;
  one.data.assign(4800, 0.5f);
  bank.set_slot(2, std::make_shared<const BankSample>(bank_sample_from("hit", one, 48000)));
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  {
    test::AllocationScope scope;
    player.take_view();
    player.note_on(BankPlayer::kFirstNote + 2, 127, 16);
    player.note_on(BankPlayer::kFirstNote + 3, 127, 0);  // an empty slot sounds nothing
    player.note_on(20, 127, 0);
    player.render(l.data(), r.data(), l.size(), 48000);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(player.active(), 1u);
  EXPECT_EQ(l[15], 0.0f);
  EXPECT_NEAR(l[16], 0.5f * 0.8f, 1e-3f);
  EXPECT_EQ(l[100], r[100]);
  // One buffer for both channels is added to once.
  std::vector<float> both(256, 0.0f);
  player.render(both.data(), both.data(), both.size(), 48000);
  EXPECT_NEAR(both[100], 0.5f * 0.8f, 1e-3f);
  // Replacing the bank stops voices whose sample left it; an audition plays once.
  bank.replace_slots({});
  bank.set_audition(std::make_shared<const BankSample>(bank_sample_from("aud", one, 48000)));
  player.take_view();
  EXPECT_EQ(player.active(), 1u);  // the audition
  for (int i = 0; i < 30; ++i) player.render(l.data(), r.data(), l.size(), 48000);
  EXPECT_EQ(player.active(), 0u);
  player.take_view();
  EXPECT_EQ(player.active(), 0u);
}

// A folder whose whole path is longer than the system takes in one call is walked: the file at the
// bottom of a tree of 18 folders of 251-byte names (about 4,570 bytes of path) is indexed and found.
TEST(SampleScan, FoldersDeeperThanOnePathCallAreWalked) {
  TempDir root;
  const std::string long_name(250, 'd');
  constexpr int kDepth = 18;
  std::vector<int> fds{::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(fds.back(), 0);
  for (int i = 0; i < kDepth; ++i) {
    const std::string name = long_name + std::to_string(i % 10);
    ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
  }
  const int file = ::openat(fds.back(), "Deep Kick.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "x", 1), 1);
  ::close(file);

  SampleLibrary lib = library_open(root.path(), std::nullopt);
  const ScanReport report = library_scan(lib, nullptr);
  const auto hits = library_search(lib, "deep");

  // The tree is taken down name by name: a path this long is refused by calls that take a whole path.
  ::unlinkat(fds.back(), "Deep Kick.wav", 0);
  for (int i = kDepth; i > 0; --i) {
    ::close(fds[static_cast<std::size_t>(i)]);
    ::unlinkat(fds[static_cast<std::size_t>(i - 1)], (long_name + std::to_string((i - 1) % 10)).c_str(), AT_REMOVEDIR);
  }
  ::close(fds.front());

  EXPECT_EQ(report.found, 1u);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->name, "Deep Kick");
  EXPECT_GT(hits[0]->rel.size(), 4096u);
}

std::shared_ptr<const BankSample> audition_constant(std::int16_t value) {
  BankSample s;
  s.name = std::to_string(value);
  s.rate = 48000;
  s.pcm.assign(480, value);
  return std::make_shared<const BankSample>(std::move(s));
}

// Two pages of one instance: one auditions samples, the other sets slots (each change publishes a
// view of the whole bank). The audio side takes the views as it goes, and every audition starts:
// a view whose audition number belonged to a newer sample than its own would start the older
// sample under it, and the newer one never.
TEST(SampleBank, EveryAuditionStartsWhileSlotsChangeOnAnotherThread) {
  SampleBank bank;
  BankPlayer player(bank);
  std::atomic<bool> stop{false};
  std::atomic<int> go{0}, done{0};
  constexpr int kRounds = 2000;
  const auto setting = [&] {
    const auto s = audition_constant(7);
    for (std::uint64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) bank.set_slot(i % 4, s);
  };
  std::thread slots(setting), more_slots(setting);
  std::thread auditions([&] {
    for (int r = 1; r <= kRounds; ++r) {
      auto s = audition_constant(static_cast<std::int16_t>(r % 2 != 0 ? 1100 : 100));
      while (go.load() < r) std::this_thread::yield();
      bank.set_audition(std::move(s));
      done.store(r);
    }
  });
  int silent = 0;
  int first = 0;
  for (int r = 1; r <= kRounds; ++r) {  // this thread is the audio side
    player.stop_all();
    go.store(r);
    while (done.load() < r) player.take_view();
    for (int i = 0; i < 200; ++i) player.take_view();
    float out = 0.0f;
    player.render(&out, nullptr, 1, 48000.0);
    const long heard = std::lround(out * 32768.0f / 0.8f);
    if (heard != (r % 2 != 0 ? 1100 : 100) && silent++ == 0) first = r;
  }
  stop.store(true);
  slots.join();
  more_slots.join();
  auditions.join();
  EXPECT_EQ(silent, 0) << "first in round " << first;
}

}  // namespace
}  // namespace vesk::host::samples
