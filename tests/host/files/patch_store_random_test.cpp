// Seeded random interleavings of what a page does to the patch store, and of files changing beside
// it: writes with and without overwrite (names that differ in letter case, in white space around
// them, or break a rule), reads, renames, deletes and exports, favourites, and patch files put in,
// broken or taken away by hand. After every step the reply or its text, the listing, the folder's
// files and the exports are compared with a plain model of the store's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files/user_methods.h"
#include "user_files_support.h"

namespace vesk::host::files {
namespace {
namespace patchrandom {

using Json = nlohmann::json;

constexpr const char* kProduct = "tonmarra-vesk58";
const std::string kSuffix = ".tmpatch.json";

// Names of every kind the rules tell apart: letter case (also beyond ASCII), white space around a
// name (a space, a tab, a no-break space), and each rule broken.
const std::vector<std::string>& names() {
  static const std::vector<std::string> n{
      "Bass", "bass", "BASS", " Bass ", "\tBass", "Lead", "lead", "Lead 2", "\xC3\x89lan", "\xC3\xA9lan", "Pad",
      "\xC2\xA0Pad", "a", "a b", "Zed", "", "  ", ".x", "a..b", "a/b", "x\x01y", "q?"};
  return n;
}

std::string trim(std::string s) {
  const auto white_at_front = [&] {
    if (!s.empty() && (s[0] == ' ' || s[0] == '\t')) return std::size_t{1};
    if (s.rfind("\xC2\xA0", 0) == 0) return std::size_t{2};
    return std::size_t{0};
  };
  while (const std::size_t n = white_at_front()) s.erase(0, n);
  for (;;) {
    if (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    else if (s.size() >= 2 && s.ends_with("\xC2\xA0")) s.resize(s.size() - 2);
    else break;
  }
  return s;
}

// Lower case as the pool needs it: ASCII and the one capital beyond it.
std::string lower(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\xC3\x89") == 0) {
      out += "\xC3\xA9";
      ++i;
    } else {
      out += static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
    }
  }
  return out;
}

// The name rule's text, or none for a good name (the pool holds no name over 80 characters).
std::optional<std::string> rule_broken(const std::string& name) {
  if (name.empty()) return "a patch needs a name";
  if (name[0] == '.' || name.find("..") != std::string::npos) return "a patch name cannot start with a dot or contain `..`";
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      return "a patch name cannot contain / \\ : * ? \" < > | or control characters";
  return std::nullopt;
}

// What is on disk in the patches folder: a good document, or a file the reader refuses and why.
struct File {
  Json doc;
  std::optional<std::string> refused;
};

struct Model {
  std::map<std::string, File> files;  // file name -> content
  std::map<std::string, Json> exports;
  std::vector<std::string> favourites;

  std::optional<std::string> any_case(const std::string& name) const {
    for (const auto& [file, content] : files)
      if (lower(file.substr(0, file.size() - kSuffix.size())) == lower(name)) return file;
    return std::nullopt;
  }
};

struct Probe {
  test::TempHome& home;
  std::mt19937 rng;
  Model m;
  std::string trail;
  int version = 0;
  const std::string folder = home / "data/Tonmarra/tonmarra-vesk58";

  Probe(test::TempHome& h, std::uint32_t seed) : home(h), rng(seed) {}
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  const std::string& any_name() { return names()[pick(static_cast<unsigned>(names().size()))]; }

  ServiceOutcome call(const std::string& method, const Json& params) {
    trail += method + " " + params.dump().substr(0, 160) + "\n";
    return patch_command(kProduct, method, params);
  }
  void expect(const ServiceOutcome& got, const std::variant<Json, std::string>& want) {
    if (const auto* text = std::get_if<std::string>(&want)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << "wanted: " << *text << "\n" << trail;
      EXPECT_EQ(std::get<std::string>(got), *text) << trail;
    } else {
      ASSERT_TRUE(std::holds_alternative<Json>(got))
          << (std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : "") << "\n" << trail;
      EXPECT_EQ(std::get<Json>(got), std::get<Json>(want)) << trail;
    }
  }

  Json doc_named(const std::string& name) {
    return Json{{"format", "tonmarra-patch"}, {"version", 1}, {"name", name}, {"product", kProduct},
                {"tone", {{"take", ++version}}}};
  }

  // The reading of a patch by its file ignoring letter case (the model never holds two spellings):
  // the document or the failure text.
  std::variant<Json, std::string> read_model(const std::string& raw) {
    const std::string name = trim(raw);
    if (auto broken = rule_broken(name)) return *broken;
    const auto file = m.any_case(name);
    if (!file) return "there is no user patch named `" + name + "`";
    const auto it = m.files.find(*file);
    if (it->second.refused) return "`" + name + "` " + *it->second.refused;
    return it->second.doc;
  }

  void write() {
    Json doc = doc_named(any_name());
    const std::string name = trim(doc["name"].get<std::string>());
    // The document's checks in their order: version, name, product, tone.
    std::optional<std::string> bad;
    switch (pick(12)) {
      case 0: doc["version"] = 0; bad = "has no format version"; break;
      case 1: doc["product"] = "other"; break;
      case 2: doc.erase("tone"); break;
      default: break;
    }
    if (!bad) bad = rule_broken(name);
    if (!bad && doc["product"] == "other") bad = "is a patch for `other`, not for `tonmarra-vesk58`";
    if (!bad && !doc.contains("tone")) bad = "has no tone";
    Json params{{"doc", doc}};
    const unsigned o = pick(4);
    if (o == 0) params["overwrite"] = true;
    if (o == 1) params["overwrite"] = "true";  // not the JSON value true
    const bool overwrite = o == 0;
    const auto got = call("patch-write", params);
    if (bad) return expect(got, "the patch " + *bad);
    const auto existing = m.any_case(name);
    if (existing && !overwrite)
      return expect(got, "exists: a patch named `" + existing->substr(0, existing->size() - kSuffix.size()) + "` is already saved");
    const std::string file = existing ? *existing : name + kSuffix;
    m.files[file] = File{doc, std::nullopt};
    expect(got, Json{{"name", name}, {"file", file}});
  }

  void read() {
    const std::string raw = any_name();
    expect(call("patch-read", {{"name", raw}}), read_model(raw));
  }

  void rename() {
    const std::string from_raw = any_name(), to_raw = any_name();
    const auto got = call("patch-rename", {{"from", from_raw}, {"to", to_raw}});
    auto read = read_model(from_raw);
    if (auto* text = std::get_if<std::string>(&read)) return expect(got, *text);
    const std::string from = trim(from_raw), to = trim(to_raw);
    if (auto broken = rule_broken(to)) return expect(got, *broken);
    const bool case_only = lower(from) == lower(to);
    if (!case_only && m.any_case(to)) return expect(got, "exists: a patch named `" + to + "` is already saved");
    Json doc = std::get<Json>(read);
    doc["name"] = to;
    m.files.erase(*m.any_case(from));  // in case only, the file takes the new spelling; else a new file
    m.files[to + kSuffix] = File{doc, std::nullopt};
    expect(got, Json{{"name", to}});
  }

  void remove() {
    const std::string raw = any_name();
    const auto got = call("patch-delete", {{"name", raw}});
    const std::string name = trim(raw);
    if (auto broken = rule_broken(name)) return expect(got, *broken);
    const auto file = m.any_case(name);
    if (!file) return expect(got, "there is no user patch named `" + name + "`");
    m.files.erase(*file);
    expect(got, Json{{"deleted", name}});
  }

  void export_one() {
    const std::string raw = any_name();
    const auto got = call("patch-export", {{"name", raw}});
    auto read = read_model(raw);
    if (auto* text = std::get_if<std::string>(&read)) return expect(got, *text);
    const std::string file = trim(raw) + kSuffix;
    m.exports[file] = std::get<Json>(read);
    const std::string exports = folder + "/exports";
    expect(got, Json{{"path", exports + "/" + file}, {"folder", exports}});
  }

  void favourites_set() {
    static const std::vector<std::string> keys{"factory:1", "user:Bass", "user:Lead", "x"};
    Json list = Json::array();
    for (unsigned i = 0, n = pick(5); i < n; ++i) list.push_back(keys[pick(4)]);
    std::optional<std::string> bad;
    if (chance(10)) {
      list.push_back(std::string(200 + pick(2), 'k'));
      if (list.back().get<std::string>().size() > 200) bad = "a favourite key is too long";
    }
    if (chance(8)) {
      list.push_back(3);
      if (!bad) bad = "a favourite is a string";
    }
    const auto got = call("patch-favourites-set", {{"keys", list}});
    if (bad) return expect(got, *bad);
    std::vector<std::string> stored;
    for (const Json& k : list)
      if (std::find(stored.begin(), stored.end(), k.get<std::string>()) == stored.end()) stored.push_back(k.get<std::string>());
    m.favourites = stored;
    expect(got, Json{{"keys", stored}});
  }

  // A file put in, broken or taken away by hand (never a second spelling of an existing name).
  void by_hand() {
    const std::string name = trim(any_name());
    if (rule_broken(name)) return;
    const auto existing = m.any_case(name);
    const std::string path = folder + "/patches/" + (existing ? *existing : name + kSuffix);
    if (existing && chance(50)) {
      trail += "remove by hand " + *existing + "\n";
      std::filesystem::remove(path);
      m.files.erase(*existing);
      return;
    }
    const std::string file = existing ? *existing : name + kSuffix;
    Json doc = doc_named(chance(50) ? name : "Other name");
    File content{doc, std::nullopt};
    if (chance(50)) {
      doc["version"] = 0;
      content = File{doc, "has no format version"};
    }
    trail += "write by hand " + file + "\n";
    test::write_file(path, doc.dump());
    m.files[file] = content;
  }

  void check() {
    const auto got = call("patch-list", Json::object());
    ASSERT_TRUE(std::holds_alternative<Json>(got)) << trail;
    const Json& list = std::get<Json>(got);
    std::vector<std::pair<std::string, Json>> patches;
    Json skipped = Json::array();
    for (const auto& [file, content] : m.files) {  // in file name order
      if (content.refused) skipped.push_back(Json{{"file", file}, {"error", *content.refused}});
      else patches.emplace_back(lower(content.doc["name"].get<std::string>()), content.doc);
    }
    std::stable_sort(patches.begin(), patches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json want_patches = Json::array();
    for (const auto& [key, doc] : patches) want_patches.push_back(doc);
    EXPECT_EQ(list["patches"], want_patches) << trail;
    EXPECT_EQ(list["skipped"], skipped) << trail;
    // Nothing but the patches on disk: no temporary file left behind.
    std::vector<std::string> on_disk, want_disk;
    if (std::filesystem::exists(folder + "/patches"))
      for (const auto& e : std::filesystem::directory_iterator(folder + "/patches")) on_disk.push_back(e.path().filename());
    std::sort(on_disk.begin(), on_disk.end());
    for (const auto& [file, content] : m.files) want_disk.push_back(file);
    EXPECT_EQ(on_disk, want_disk) << trail;
    for (const auto& [file, doc] : m.exports) {
      const auto text = test::read_file(folder + "/exports/" + file);
      ASSERT_TRUE(text) << file;
      EXPECT_EQ(Json::parse(*text), doc) << file;
    }
    const auto fav = patch_command(kProduct, "patch-favourites", Json::object());
    ASSERT_TRUE(std::holds_alternative<Json>(fav));
    EXPECT_EQ(std::get<Json>(fav), (Json{{"keys", m.favourites}})) << trail;
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps; ++i) {
      switch (pick(16)) {
        case 0: case 1: case 2: case 3: write(); break;
        case 4: case 5: read(); break;
        case 6: case 7: case 8: rename(); break;
        case 9: case 10: remove(); break;
        case 11: export_one(); break;
        case 12: favourites_set(); break;
        default: by_hand(); break;
      }
      if (::testing::Test::HasFailure()) return;
      check();
      if (::testing::Test::HasFailure()) return;
    }
  }
};

class PatchStoreRandom : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PatchStoreRandom, RepliesFilesAndListingsFollowTheStoresRulesThroughAnyInterleaving) {
  test::TempHome home;
  Probe probe(home, GetParam());
  probe.run(300);
  EXPECT_FALSE(HasFailure()) << "seed " << GetParam() << "\n"
                             << probe.trail.substr(probe.trail.size() > 3000 ? probe.trail.size() - 3000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PatchStoreRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace patchrandom
}  // namespace
}  // namespace vesk::host::files
