// The patch store on a disk that folds letter case and compares names in their canonical Unicode
// form. Linux disks do neither, so the test makes one folder behave so: the file calls the store
// makes on names in that folder are taken to the entry whose folded, decomposed name matches.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files/user_methods.h"

namespace {

// The folded folder and whether new names are stored decomposed (as the older Mac disk format
// does) or as given (as the newer one does). Empty: every call goes straight to the system.
std::string g_folder;
bool g_store_decomposed = false;

// Only what the tests use: ASCII, e and E with an acute, the Greek capitals and the sigmas.
std::string decomposed(std::string_view in) {
  // UTF-8 writes the small e with an acute as C3 A9, and the decomposed form is 65 CC 81, an e
  // followed by the combining accent. The cast to unsigned matters because a plain char may be
  // signed and would then not equal 0xC3. The ++i after the comma skips the second byte of the
  // pair, and a lone C3 at the end is copied through.
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == 0xC3 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0xA9) out += "e\xCC\x81", ++i;
    else if (c == 0xC3 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x89) out += "E\xCC\x81", ++i;
    else out += in[i];
  }
  return out;
}

std::string folded(std::string_view name) {
  // Decomposing comes first so that an accented capital folds through its base letter: C3 89
  // becomes E CC 81, then e CC 81, the same as the small letter gives.
  const std::string d = decomposed(name);
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const auto c = static_cast<unsigned char>(d[i]);
    // At the last byte n is 0, which matches none of the pairs below, so a cut-off lead byte is
    // copied as it is. The Greek capitals need two ranges because their small letters straddle two
    // lead bytes: CE 91 becomes CE B1, but CE A0 becomes CF 80. Sigma is tested before them so
    // that its final form joins the others at CF 83.
    const auto n = i + 1 < d.size() ? static_cast<unsigned char>(d[i + 1]) : 0;
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + 32);
    else if ((c == 0xCE && n == 0xA3) || (c == 0xCF && n == 0x82)) out += "\xCF\x83", ++i;  // capital and final sigma
    else if (c == 0xCE && n >= 0x91 && n <= 0x9F) out += '\xCE', out += static_cast<char>(n + 0x20), ++i;
    else if (c == 0xCE && n >= 0xA0 && n <= 0xA9) out += '\xCF', out += static_cast<char>(n - 0x20), ++i;
    else out += d[i];
  }
  return out;
}

// The path the folding disk takes a path to: the entry of the same folded name, else the name it
// would make.
std::string taken(const char* path) {
  if (g_folder.empty() || path == nullptr) return path == nullptr ? std::string() : path;
  const std::string p(path);
  // Only direct children of the folder are folded. The folder's own path, a sibling whose name
  // merely starts with the same text, and anything deeper pass through unchanged.
  if (p.size() <= g_folder.size() + 1 || p.compare(0, g_folder.size(), g_folder) != 0 || p[g_folder.size()] != '/' ||
      p.find('/', g_folder.size() + 1) != std::string::npos)
    return p;
  const std::string base = p.substr(g_folder.size() + 1);
  const std::string want = folded(base);
  if (DIR* d = ::opendir(g_folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (folded(e->d_name) == want) {
        // The entry's name belongs to the directory stream, so the path is built before the stream
        // is closed.
        std::string hit = g_folder + "/" + e->d_name;
        ::closedir(d);
        return hit;
      }
    }
    ::closedir(d);
  }
  // No entry matches, so this is the spelling a newly created file would get.
  return g_folder + "/" + (g_store_decomposed ? decomposed(base) : base);
}

template <typename F>
F real(const char* name) {
  // RTLD_NEXT looks for the symbol after this object in the search order, which finds the system's
  // function instead of the wrapper that is asking. Each wrapper keeps the result in a static, so
  // the lookup happens once.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path of a name in an open folder, when that folder is the folded one: the calls by a name in
// an open folder then take the spellings the calls by path take. Empty otherwise.
std::string in_folded(int dir, const char* name) {
  if (g_folder.empty() || name == nullptr || name[0] == '/' || dir == AT_FDCWD) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link, buf.data(), buf.size());
  // readlink cuts a long target without an error, so a completely filled buffer counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) == buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  // The link holds the folder's resolved path and is compared as text, so g_folder must be spelled
  // without symbolic links for this to match.
  return buf == g_folder ? buf + "/" + name : std::string();
}

}  // namespace

extern "C" {
int open(const char* p, int flags, ...) {
  mode_t mode = 0;
  // Reading an argument that was not passed is undefined, so the mode is taken only when the flags
  // say there is one.
  if ((flags & O_CREAT) != 0) {
    va_list a;
    va_start(a, flags);
    mode = va_arg(a, mode_t);
    va_end(a);
  }
  static const auto sys = real<int (*)(const char*, int, ...)>("open");
  return sys(taken(p).c_str(), flags, mode);
}
int stat(const char* p, struct stat* st) {
  static const auto sys = real<int (*)(const char*, struct stat*)>("stat");
  return sys(taken(p).c_str(), st);
}
int lstat(const char* p, struct stat* st) {
  static const auto sys = real<int (*)(const char*, struct stat*)>("lstat");
  return sys(taken(p).c_str(), st);
}
int unlink(const char* p) {
  static const auto sys = real<int (*)(const char*)>("unlink");
  return sys(taken(p).c_str());
}
int rename(const char* from, const char* to) {
  static const auto sys = real<int (*)(const char*, const char*)>("rename");
  const std::string a = taken(from);
  // If another entry already has this folded name, b is that entry's stored spelling, so the
  // system replaces it in place.
  std::string b = taken(to);
  if (!g_folder.empty() && b == a && std::strrchr(to, '/') != nullptr) {
    // Onto another spelling of the same entry: the entry takes the new spelling.
    const std::string base = std::strrchr(to, '/') + 1;
    // Without this, both paths would be the same and the system's rename would do nothing, leaving
    // the old spelling. A disk that keeps names as given goes from Caf C3 A9 to Cafe CC 81 here;
    // one that stores them decomposed already has that name, so b equals a and there is nothing to
    // do.
    b = g_folder + "/" + (g_store_decomposed ? decomposed(base) : base);
    if (b == a) return 0;
  }
  return sys(a.c_str(), b.c_str());
}
int openat(int dir, const char* p, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list a;
    va_start(a, flags);
    mode = va_arg(a, mode_t);
    va_end(a);
  }
  // Goes through the open wrapper above, which does the folding; the other calls by folder
  // descriptor hand over in the same way.
  if (const std::string full = in_folded(dir, p); !full.empty()) return open(full.c_str(), flags, mode);
  static const auto sys = real<int (*)(int, const char*, int, ...)>("openat");
  return sys(dir, p, flags, mode);
}
int fstatat(int dir, const char* p, struct stat* st, int flags) {
  if (const std::string full = in_folded(dir, p); !full.empty())
    return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? lstat(full.c_str(), st) : stat(full.c_str(), st);
  static const auto sys = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return sys(dir, p, st, flags);
}
int unlinkat(int dir, const char* p, int flags) {
  // unlink has no flags, so a call with any, such as one to remove a directory, goes to the system
  // with its name as given.
  if (const std::string full = in_folded(dir, p); !full.empty() && flags == 0) return unlink(full.c_str());
  static const auto sys = real<int (*)(int, const char*, int)>("unlinkat");
  return sys(dir, p, flags);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const std::string a = in_folded(from_dir, from), b = in_folded(to_dir, to);
  // Both ends must lie in the folded folder; otherwise neither name is folded.
  if (!a.empty() && !b.empty()) return rename(a.c_str(), b.c_str());
  static const auto sys = real<int (*)(int, const char*, int, const char*)>("renameat");
  return sys(from_dir, from, to_dir, to);
}
}  // extern "C"

namespace {

using Json = nlohmann::json;
using vesk::host::files::patch_command;
using vesk::host::files::ServiceOutcome;

const std::string kComposed = "Caf\xC3\xA9";    // the precomposed letter
const std::string kDecomposed = "Cafe\xCC\x81"; // e and a combining acute

// Each test runs twice, the parameter saying whether the disk stores new names decomposed.
class FoldingPatchFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/patch-folding-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    ::setenv("TONMARRA_PATCH_BASE", base_.c_str(), 1);
    folder_ = base_ + "/tonmarra-vesk58/patches";
    // Listing before the folder is made below must give an empty list; an error outcome would make
    // std::get throw.
    ASSERT_EQ(std::get<Json>(call("patch-list", {}))["patches"].size(), 0u);
    ::mkdir((base_ + "/tonmarra-vesk58").c_str(), 0700);
    ::mkdir(folder_.c_str(), 0700);
    g_store_decomposed = GetParam();
    // Set last, since a non-empty g_folder is what switches the folding on.
    g_folder = folder_;
  }
  void TearDown() override {
    // Folding goes off first, so the clean-up and the next test's set-up reach the real disk.
    g_folder.clear();
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  static ServiceOutcome call(const char* method, const Json& params) {
    return patch_command("tonmarra-vesk58", method, params);
  }
  // v marks which save a document came from, so a later read shows whose content survived.
  static Json doc(const std::string& name, int v) {
    return Json{{"format", "tonmarra-patch"}, {"version", 1}, {"name", name}, {"product", "tonmarra-vesk58"}, {"tone", {{"v", v}}}};
  }
  // An empty string means the call succeeded.
  static std::string error_of(const ServiceOutcome& o) {
    const auto* s = std::get_if<std::string>(&o);
    return s == nullptr ? std::string() : *s;
  }
  // Names come straight from the directory, in the bytes stored and in no set order, and include
  // any stray file the store leaves behind.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder_.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
      ::closedir(d);
    }
    return out;
  }
  std::string base_, folder_;
};

TEST_P(FoldingPatchFolder, ASaveUnderAnotherSpellingOfASavedNameDoesNotReplaceIt) {
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc(kComposed, 1)}})), "");
  // The refusal quotes the spelling found on the disk, so the expected text depends on the
  // parameter.
  EXPECT_EQ(error_of(call("patch-write", {{"doc", doc(kDecomposed, 2)}})),
            "exists: a patch named `" + std::string(GetParam() ? kDecomposed : kComposed) + "` is already saved");
  const ServiceOutcome read = call("patch-read", {{"name", kComposed}});
  ASSERT_TRUE(std::holds_alternative<Json>(read)) << error_of(read);
  EXPECT_EQ(std::get<Json>(read)["tone"]["v"], 1);
}

TEST_P(FoldingPatchFolder, ASaveInOtherSmallLettersThanTheDiskFoldsDoesNotReplaceIt) {
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc("\xCE\x9C\xCE\x91\xCE\xA3", 1)}})), "");  // capitals, sigma last
  // Both names fold to CE BC CE B1 CF 83.
  EXPECT_NE(error_of(call("patch-write", {{"doc", doc("\xCE\xBC\xCE\xB1\xCF\x83", 2)}})), "");  // small, medial sigma
  EXPECT_EQ(std::get<Json>(call("patch-read", {{"name", "\xCE\x9C\xCE\x91\xCE\xA3"}}))["tone"]["v"], 1);
}

TEST_P(FoldingPatchFolder, ARenameOntoAnotherSpellingOfAnotherPatchIsRefused) {
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc(kComposed, 1)}})), "");
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc("Lead", 2)}})), "");
  // Unlike the refused save, this message quotes the requested name, so it is the same in both
  // runs.
  EXPECT_EQ(error_of(call("patch-rename", {{"from", "Lead"}, {"to", kDecomposed}})),
            "exists: a patch named `" + kDecomposed + "` is already saved");
  // The refused rename must leave both files, each with its own content.
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(std::get<Json>(call("patch-read", {{"name", kComposed}}))["tone"]["v"], 1);
  EXPECT_EQ(std::get<Json>(call("patch-read", {{"name", "Lead"}}))["tone"]["v"], 2);
}

TEST_P(FoldingPatchFolder, ASavedPatchIsReadAndDeletedByTheNameItWasSavedUnder) {
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc(kComposed, 1)}})), "");
  const ServiceOutcome read = call("patch-read", {{"name", kComposed}});
  ASSERT_TRUE(std::holds_alternative<Json>(read)) << error_of(read);
  EXPECT_EQ(std::get<Json>(read)["tone"]["v"], 1);
  // The reply repeats the name asked for, even when the disk holds it decomposed.
  EXPECT_EQ(std::get<Json>(call("patch-delete", {{"name", kComposed}})), (Json{{"deleted", kComposed}}));
  EXPECT_TRUE(files().empty());
}

TEST_P(FoldingPatchFolder, ARenameToAnotherSpellingOfItsOwnNameKeepsOnePatch) {
  ASSERT_EQ(error_of(call("patch-write", {{"doc", doc(kComposed, 1)}})), "");
  const ServiceOutcome renamed = call("patch-rename", {{"from", kComposed}, {"to", kDecomposed}});
  ASSERT_TRUE(std::holds_alternative<Json>(renamed)) << error_of(renamed);
  EXPECT_EQ(std::get<Json>(renamed), (Json{{"name", kDecomposed}}));
  // Exactly one file, under the new spelling in both runs: respelled on the disk that keeps names
  // as given, already so on the other.
  EXPECT_EQ(files(), std::vector<std::string>{kDecomposed + ".tmpatch.json"});
  EXPECT_EQ(std::get<Json>(call("patch-read", {{"name", kDecomposed}}))["name"], kDecomposed);
}

INSTANTIATE_TEST_SUITE_P(PatchStore, FoldingPatchFolder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "NamesStoredDecomposed" : "NamesKeptAsGiven"; });

}  // namespace
