// The ordinary build's driver of a fuzz harness: every file of the corpus folder, then a fixed,
// seeded set of simple mutations of them (byte flips, inserts, cuts, repeats, splices), so a harness
// runs the same inputs on every machine in a few seconds. The corpus is the harness's own unless a
// folder is given (options such as the test runner's --gtest_brief are ignored); the environment's
// VESK_FUZZ_MUTATIONS changes how many mutations run. Compiled once for every harness: each harness's
// corpus folder and mutation count come from a two-line file its CMake writes (see CMakeLists.txt).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vesk::fuzz_replay {
extern const char* const corpus_folder;
extern const long mutation_count;
}  // namespace vesk::fuzz_replay

namespace {
namespace replay_main {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> corpus_read(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());  // the same order, so the same mutations, everywhere
  std::vector<Bytes> out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Bytes that matter to the texts the harnesses read.
constexpr char kInteresting[] = "{}[]\":,.-+0123456789eE\\/ \n\x00\x7f\x80\xff";

Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937& rng) {
  auto pick = [&rng](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  Bytes b = corpus[pick(corpus.size())];
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(6)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // insert a byte that matters to the grammar
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)),
                 static_cast<std::uint8_t>(kInteresting[pick(sizeof kInteresting - 1)]));
        break;
      case 2: {  // cut a range
        if (b.empty()) break;
        const std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 3: {  // repeat a range
        if (b.empty() || b.size() > 8192) break;
        const std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(32, b.size() - at));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), piece.begin(), piece.end());
        break;
      }
      case 4:  // truncate
        b.resize(pick(b.size() + 1));
        break;
      case 5: {  // splice the tail of another input
        const Bytes& other = corpus[pick(corpus.size())];
        const std::size_t keep = pick(b.size() + 1), from = pick(other.size() + 1);
        b.resize(keep);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return b;
}

}  // namespace replay_main
}  // namespace

int main(int argc, char** argv) {
  using namespace replay_main;
  std::string folder = vesk::fuzz_replay::corpus_folder;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).substr(0, 2) != "--") folder = argv[i];
  const std::vector<Bytes> corpus = corpus_read(folder);
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], folder.c_str());
    return 2;
  }
  for (const Bytes& b : corpus) LLVMFuzzerTestOneInput(b.data(), b.size());
  const char* env = std::getenv("VESK_FUZZ_MUTATIONS");
  const long count = env != nullptr ? std::strtol(env, nullptr, 10) : vesk::fuzz_replay::mutation_count;
  std::mt19937 rng(58);
  for (long i = 0; i < count; ++i) {
    const Bytes b = mutate(corpus, rng);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  std::printf("%zu inputs and %ld mutations\n", corpus.size(), count);
  return 0;
}
