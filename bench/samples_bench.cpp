// The sample library's costs: a scan of 10,000 files, a search over 200,000 entries, a selection
// tagged over them, and saving and loading a 200,000-entry index, each with the heap it holds. The files are made in a
// temporary folder when the benchmark starts and removed at its end.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/samples/sample_library.h"
#include "host/samples/sample_scan.h"
#include "host/samples/sample_search.h"
#include "host/samples/sample_tags.h"

namespace {

using vesk::host::samples::Entry;
using vesk::host::samples::SampleLibrary;

// glibc's count of bytes in allocated chunks. Callers read it before and after a step and report
// the difference, so whatever the step built must still be alive at the second reading.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// A temporary folder for the whole run.
struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable local
    // string. The result is a new folder with a unique name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-samples-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // error is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The static is destroyed at program exit, so the folder outlives all the benchmarks that share
// it: the scanned pack and the saved index both live under it.
Scratch& scratch() {
  static Scratch s;
  return s;
}

// 10,000 small files in 100 folders of 100, the names of a typical sample pack.
const std::string& scan_root() {
  // The lambda runs once, on the first call, so the 10,000 files are written a single time and
  // later calls just return the path.
  static const std::string root = [] {
    const std::string r = scratch().path + "/pack";
    static const char* kinds[] = {"Kick", "Snare", "Hat", "Tom", "Clap", "Perc", "Loop", "FX", "Bass", "Pad"};
    for (int f = 0; f < 100; ++f) {
      const std::string folder = r + "/" + kinds[f % 10] + "s " + std::to_string(f);
      std::filesystem::create_directories(folder);
      // Each file holds just the four characters "RIFF", so the scan's cost is that of walking
      // folders and opening tiny files, not of reading audio.
      for (int i = 0; i < 100; ++i) std::ofstream(folder + "/" + kinds[f % 10] + "_" + std::to_string(i) + ".wav") << "RIFF";
    }
    return r;
  }();
  return root;
}

// Makes the entries in memory with no files behind them. Pack numbers come from i / 1000 and kinds
// from i % 10, giving 200 packs of ten folders with 100 entries each, and 20,000 entries of each
// kind.
SampleLibrary big_library() {
  static const char* kinds[] = {"Kick", "Snare", "Hat", "Tom", "Clap", "Perc", "Loop", "FX", "Bass", "Pad"};
  SampleLibrary lib;
  lib.root = "/music/library";
  lib.entries.reserve(200000);
  for (int i = 0; i < 200000; ++i) {
    Entry e;
    const std::string kind = kinds[i % 10];
    e.folder = "Packs/Pack " + std::to_string(i / 1000) + "/" + kind + "s";
    e.name = kind + " " + std::to_string(i);
    e.rel = e.folder + "/" + e.name + ".wav";
    // The id is the hash of rel, so rel must be complete first. Tags are keyed by this id.
    e.id = vesk::host::samples::fnv1a_hex(e.rel);
    e.bytes = 100000 + static_cast<std::uint64_t>(i);
    e.mtime = 1700000000;
    // Every third entry has rate 0, while secs and frames are filled in for all of them. secs runs
    // from 0 to 3.95 in steps of 0.05, so length queries have something to separate.
    e.rate = i % 3 == 0 ? 0 : 44100;
    e.channels = static_cast<std::uint16_t>(1 + i % 2);
    e.bits = 24;
    e.secs = 0.05 * (i % 80);
    e.frames = static_cast<std::uint64_t>(e.secs * 44100);
    e.peaks.assign(16, 0.5f);
    lib.entries.push_back(std::move(e));
  }
  // Entry 10 is "Kick 10", the one entry that starts with a stored tag.
  lib.tags[lib.entries[10].id] = {"favourite"};
  return lib;
}

void BM_ScanTenThousandFiles(benchmark::State& state) {
  const std::string& root = scan_root();
  std::size_t held = 0;
  for (auto _ : state) {
    // A new, empty library for each pass, so each one is a full first scan and not a refresh of
    // known entries.
    SampleLibrary lib;
    lib.root = root;
    const std::size_t before = heap_in_use();
    const auto report = vesk::host::samples::library_scan(lib, {});
    // Read while lib is still in scope, so the figure is what the filled library holds.
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(report.found);
    if (report.found != 10000) state.SkipWithError("the scan found the wrong number of files");
  }
  state.counters["files"] = 10000;
  state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_ScanTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Search(benchmark::State& state, const char* query) {
  // Static, so the four queries share one library and its 200,000 entries are built once.
  static const SampleLibrary lib = big_library();
  std::size_t found = 0;
  for (auto _ : state) found = vesk::host::samples::library_search(lib, query).size();
  state.counters["entries"] = static_cast<double>(lib.entries.size());
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_Search, one_word, "kick")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, words_and_not, "pack kick -loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, tag_and_length, "#kick len<0.5 ch:1")->Unit(benchmark::kMillisecond);
// The empty query has no terms to match, which gives a baseline for the other three.
BENCHMARK_CAPTURE(BM_Search, empty, "")->Unit(benchmark::kMillisecond);

// A selection tagged at once, as many ids as one editor request holds, over the whole library: it
// costs the list plus the library (one walk), not their product.
void BM_TagSelection(benchmark::State& state) {
  SampleLibrary lib = big_library();
  std::vector<std::string> ids;
  // Takes every 50th entry backwards from the last, so the ids are distinct and in the reverse of
  // library order. The lowest index is 199999 - 3442 * 50 = 27899, well inside the list.
  for (std::size_t i = 0; i < 3443; ++i) ids.push_back(lib.entries[lib.entries.size() - 1 - i * 50].id);
  // Alternates tagging and untagging, so each pass really changes all the ids; tagging twice in a
  // row would find the work already done. The reported time is therefore an average of the two.
  bool on = true;
  for (auto _ : state) {
    const std::uint64_t n = on ? vesk::host::samples::tag_samples(lib, ids, "picked") : vesk::host::samples::untag_samples(lib, ids, "picked");
    if (n != ids.size()) state.SkipWithError("the selection was not tagged whole");
    on = !on;
  }
  state.counters["entries"] = static_cast<double>(lib.entries.size());
  state.counters["ids"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_TagSelection)->Unit(benchmark::kMillisecond);

void BM_IndexSave(benchmark::State& state) {
  SampleLibrary lib = big_library();
  lib.store = scratch().path + "/store";
  for (auto _ : state) {
    const auto saved = vesk::host::samples::library_save(lib);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["entries"] = static_cast<double>(lib.entries.size());
  // Read after the loop, because the index file exists only once a save has succeeded.
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(*vesk::host::samples::index_file_path(lib))) / 1e6;
}
BENCHMARK(BM_IndexSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexLoad(benchmark::State& state) {
  SampleLibrary saved = big_library();
  // Saves its own index first, so this benchmark also works when it is run alone through a filter.
  saved.store = scratch().path + "/store";
  (void)vesk::host::samples::library_save(saved);
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    SampleLibrary lib = vesk::host::samples::library_open(saved.root, saved.store);
    // Measured before lib goes out of scope. saved is allocated before the first reading, so it
    // does not count.
    held = heap_in_use() - before;
    if (lib.entries.size() != saved.entries.size()) state.SkipWithError("the index did not load whole");
  }
  state.counters["entries"] = static_cast<double>(saved.entries.size());
  state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
