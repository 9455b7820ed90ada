// The patch store: one JSON file per named patch in the product's folder, a favourites list and
// an exports folder. Nothing is kept in memory; every request works on what is on disk.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <set>

#include "base/file_times.h"
#include "base/json_reader.h"
#include "base/owned_handles.h"
#include "base/unicode.h"
#include "host/files/file_io.h"
#include "host/files/json_params.h"
#include "host/files/user_folders.h"
#include "host/files/user_methods.h"

namespace vesk::host::files {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSuffix = ".tmpatch.json";
constexpr std::uint64_t kPatchBytes = 262144;
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kNameBytes = 255 - kSuffix.size();  // 242: the file's name within 255 bytes
constexpr std::size_t kFavourites = 5000;
constexpr std::size_t kFavouriteBytes = 200;
// The largest favourites file the store writes: every byte of every key a control character that
// JSON writes as a six-byte escape, with its quotes, comma, line end and indent, and the object.
constexpr std::uint64_t kFavouritesFileCap = kFavourites * (6 * kFavouriteBytes + 8) + 64;

struct PatchStore {
  std::string product;
  std::string folder;      // the product folder
  std::string patches;
  std::string favourites;
  std::string exports;
};

// Two-space indent; strings that are not UTF-8 (never from a parsed page) are written replaced.
std::string pretty(const Json& doc) { return doc.dump(2, ' ', false, Json::error_handler_t::replace); }

// The name rule; the name (trimmed) or the rule's text. `new_file`: the name is to become a file's.
std::variant<std::string, std::string> name_check(std::string_view raw, bool new_file = false) {
  using R = std::variant<std::string, std::string>;
  const std::string_view name = trim_white_space(raw);
  if (name.empty()) return R(std::in_place_index<1>, "a patch needs a name");
  if (char_count(name) > kNameChars) return R(std::in_place_index<1>, "a patch name is at most " + std::to_string(kNameChars) + " characters");
  // The name is its file's name too, and a file's name holds 255 bytes: 80 characters of four bytes
  // each would pass the rule above and then fail at the disk. Only a name about to be written is
  // held to it: a file already in the folder whose document names a longer patch is listed and read.
  if (new_file && name.size() > kNameBytes) return R(std::in_place_index<1>, "a patch name is at most " + std::to_string(kNameBytes) + " bytes");
  if (name.front() == '.' || name.find("..") != std::string_view::npos)
    return R(std::in_place_index<1>, "a patch name cannot start with a dot or contain `..`");
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_char(name, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos)
      return R(std::in_place_index<1>, "a patch name cannot contain / \\ : * ? \" < > | or control characters");
  }
  return R(std::in_place_index<0>, std::string(name));
}

// A format version is a whole number of at least 1, however large: a number beyond the 64-bit
// range arrives from the parser as a float, and one past the signed range as unsigned.
bool version_valid(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 1;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return d >= 1 && std::isfinite(d) && std::floor(d) == d;
}

std::optional<std::string> file_check(const PatchStore& store, const Json& doc, bool new_file = false) {
  if (!doc.is_object()) return "is not a patch (not a JSON object)";
  const auto format = doc.find("format");
  if (format == doc.end()) return "is not a Tonmarra patch file (no format)";
  if (!format->is_string() || format->get<std::string>() != "tonmarra-patch") return "is not a Tonmarra patch file";
  const auto version = doc.find("version");
  if (version == doc.end() || !version_valid(*version)) return "has no format version";
  const auto name = doc.find("name");
  if (name == doc.end() || !name->is_string()) return "has no name";
  if (auto checked = name_check(name->get<std::string>(), new_file); checked.index() == 1) return std::get<1>(checked);
  const auto product = doc.find("product");
  if (product == doc.end() || !product->is_string()) return "names no product";
  if (product->get<std::string>() != store.product)
    return "is a patch for `" + product->get<std::string>() + "`, not for `" + store.product + "`";
  const auto tone = doc.find("tone");
  if (tone == doc.end() || !tone->is_object()) return "has no tone";
  return std::nullopt;
}

std::variant<Json, std::string> file_read(const PatchStore& store, const std::string& path) {
  using R = std::variant<Json, std::string>;
  auto got = file_read_regular(path, kPatchBytes);
  if (auto* err = std::get_if<ReadError>(&got)) {
    if (err->kind == ReadError::Kind::TooLarge)
      return R(std::in_place_index<1>, "is " + std::to_string(err->size) + " bytes, more than a patch file ever is (262144)");
    return R(std::in_place_index<1>, "cannot be read: " + err->describe());
  }
  const std::string& text = std::get<std::string>(got);
  if (!utf8_valid(text)) return R(std::in_place_index<1>, "cannot be read as text: the file is not valid UTF-8");
  Json doc;
  // A patch is walked and written again recursively (a reply, an export, a rename): a file nested
  // deeper than any other document the plug-in reads would run a host thread out of stack.
  bool too_deep = false;
  const auto depth = [&too_deep](int level, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
      too_deep = too_deep || level >= vesk::json::Reader::kDefaultMaxDepth;
    return true;
  };
  try {
    doc = Json::parse(text, depth);
  } catch (const Json::exception& e) {  // a syntax fault, or a number past a double's range
    return R(std::in_place_index<1>, std::string("is not valid JSON: ") + e.what());
  }
  if (too_deep)
    return R(std::in_place_index<1>, "is not valid JSON: it nests deeper than " +
                                         std::to_string(vesk::json::Reader::kDefaultMaxDepth) + " levels");
  if (auto bad = file_check(store, doc)) return R(std::in_place_index<1>, std::move(*bad));
  return doc;
}

bool counts_as_patch(std::string_view name) {
  return name.size() > 12 && name.ends_with(kSuffix) && name.front() != '.' && utf8_valid(name);
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  const OwnedDir dir(::opendir(folder.c_str()));  // closed on every way out, an allocation's failure too
  if (dir == nullptr) return names;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view n(d->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  return names;
}

std::string patch_file(const std::string& name) { return name + std::string(kSuffix); }

// The file of a patch name ignoring letter case, among the files the list counts as patches. A
// folder on a case-sensitive disk can hold two patches whose names differ only in case (copied in
// by hand); the one of exactly the name is then the one the user named. Reads, deletes, overwrites
// and renames all take this file, so an overwrite that kept the file's spelling under a name in
// other capitals leaves a patch the list shows and a read finds.
//
// A folder on a disk that folds letter case or compares names in their canonical Unicode form
// takes other spellings for one name too (an "e" with a combining acute and the precomposed
// letter; a final and a medial small sigma): when no listed file matches, the file the
// system opens under the name, if any, is the one, so a new save never replaces it unasked.
std::optional<std::string> find_any_case(const PatchStore& store, const std::string& name) {
  const std::string exact = patch_file(name);
  const std::string want = to_lower(name);
  std::optional<std::string> first;
  const std::vector<std::string> names = folder_names(store.patches);
  for (const std::string& file : names) {
    if (!counts_as_patch(file)) continue;
    if (file == exact) return file;
    if (!first && to_lower(std::string_view(file).substr(0, file.size() - kSuffix.size())) == want) first = file;
  }
  if (first) return first;
  struct stat named {};
  if (::lstat((store.patches + "/" + exact).c_str(), &named) != 0) return std::nullopt;
  for (const std::string& file : names) {
    if (!counts_as_patch(file)) continue;
    struct stat listed {};
    if (::lstat((store.patches + "/" + file).c_str(), &listed) == 0 && listed.st_dev == named.st_dev &&
        listed.st_ino == named.st_ino)
      return file;
  }
  return std::nullopt;
}

// What tells one version of a file from another: a save replaces the file, so its inode changes.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const FileTime modified = modified_time(st);
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, modified.seconds * 1000000000 + modified.nanoseconds};
}

// Whether the folder holds a file of exactly this name.
bool has_file(const PatchStore& store, const std::string& file) {
  const std::vector<std::string> names = folder_names(store.patches);
  return std::find(names.begin(), names.end(), file) != names.end();
}

std::string missing_string(std::string_view key) { return "missing string param `" + std::string(key) + "`"; }

ServiceOutcome patch_read(const PatchStore& store, const std::string& raw) {
  const auto checked = name_check(raw);
  if (checked.index() == 1) return std::get<1>(checked);
  const std::string name = std::get<0>(checked);
  const auto file = find_any_case(store, name);
  if (!file) return "there is no user patch named `" + name + "`";
  const std::string path = store.patches + "/" + *file;
  if (!regular_file_exists(path)) return "there is no user patch named `" + name + "`";
  auto doc = file_read(store, path);
  if (auto* text = std::get_if<std::string>(&doc)) return "`" + name + "` " + *text;
  return std::get<Json>(std::move(doc));
}

// Writes a checked document; the name written and its file, or the failure text.
// `into` names the existing file to replace, where the caller has found it.
std::variant<std::pair<std::string, std::string>, std::string> write_doc(const PatchStore& store, const Json& doc,
                                                                         bool overwrite,
                                                                         std::optional<std::string> into = {}) {
  using R = std::variant<std::pair<std::string, std::string>, std::string>;
  if (auto bad = file_check(store, doc, true)) return R(std::in_place_index<1>, "the patch " + *bad);
  const std::string name = std::get<0>(name_check(doc["name"].get<std::string>()));
  const std::string text = pretty(doc);
  if (text.size() > kPatchBytes) return R(std::in_place_index<1>, "the patch is larger than a patch file can be");
  if (auto made = folders_make(store.patches); !made) return R(std::in_place_index<1>, "cannot make the patch folder: " + made.error());
  const auto existing = into ? into : find_any_case(store, name);
  if (existing && !overwrite)
    return R(std::in_place_index<1>, "exists: a patch named `" + existing->substr(0, existing->size() - kSuffix.size()) + "` is already saved");
  const std::string file = existing ? *existing : patch_file(name);
  if (const auto err = file_replace(store.patches + "/" + file, text))
    return R(std::in_place_index<1>, (err->stage == WriteError::Stage::Write ? "cannot write: " : "cannot put the file in place: ") + err->text);
  return R(std::in_place_index<0>, name, file);
}

ServiceOutcome patch_delete(const PatchStore& store, const std::string& raw) {
  const auto checked = name_check(raw);
  if (checked.index() == 1) return std::get<1>(checked);
  const std::string name = std::get<0>(checked);
  const auto file = find_any_case(store, name);
  if (!file) return "there is no user patch named `" + name + "`";
  if (::unlink((store.patches + "/" + *file).c_str()) != 0) return "cannot delete: " + errno_text(errno);
  return Json{{"deleted", name}};
}

ServiceOutcome patch_rename(const PatchStore& store, const std::string& from_raw, const std::string& to_raw) {
  // The file as it is before the read: the old patch removed at the end must be this one.
  const auto from_named = name_check(from_raw);
  const std::optional<std::string> read_from =
      from_named.index() == 0 ? find_any_case(store, std::get<0>(from_named)) : std::nullopt;
  const std::optional<FileIdentity> read_as =
      read_from ? file_identity(store.patches + "/" + *read_from) : std::nullopt;
  auto read = patch_read(store, from_raw);
  if (!std::holds_alternative<Json>(read)) return read;
  Json doc = std::get<Json>(std::move(read));
  const auto to_checked = name_check(to_raw);
  if (to_checked.index() == 1) return std::get<1>(to_checked);
  const std::string to = std::get<0>(to_checked);
  const std::string from = std::get<0>(from_named);  // the read took only a name that passes
  // Also "in case only" when the new name is another spelling of the file read, as a folder that
  // folds case or compares canonical forms takes it: that file is renamed, never replaced.
  const std::optional<std::string> to_file = find_any_case(store, to);
  const bool case_only = to_lower(to) == to_lower(from) || (read_from && to_file == read_from);
  if (!case_only && to_file) return "exists: a patch named `" + to + "` is already saved";
  // In case only, the file read is the one renamed; another patch already spelled as the new name
  // (a case-sensitive folder) would be lost under it.
  const std::optional<std::string>& from_file = read_from;
  if (case_only && to != from && from_file != patch_file(to) && has_file(store, patch_file(to)))
    return "exists: a patch named `" + to + "` is already saved";
  doc["name"] = to;
  // The content with the new name first, into the file it has: a write that fails leaves the patch
  // as it was, its file and its name alike.
  auto written = write_doc(store, doc, true, case_only ? from_file : std::nullopt);
  if (auto* text = std::get_if<std::string>(&written)) return std::move(*text);
  if (case_only) {
    // Then the same file under its new spelling (also when the name stays and only the file's
    // spelling differs from it).
    const std::string& file = std::get<0>(written).second;
    if (file != patch_file(to))
      (void)::rename((store.patches + "/" + file).c_str(), (store.patches + "/" + patch_file(to)).c_str());
  }
  if (!case_only) {
    // The store takes no lock: another host may have saved or removed the old patch meanwhile, and
    // a search by its name could find another. Only the file read goes; a newer one is kept.
    const std::string old_path = store.patches + "/" + (read_from ? *read_from : patch_file(from));
    const std::optional<FileIdentity> now = file_identity(old_path);
    if (!now) return "there is no user patch named `" + from + "`";
    if (now != read_as) return "cannot delete: `" + from + "` was saved again meanwhile, so both patches are kept";
    if (::unlink(old_path.c_str()) != 0) return "cannot delete: " + errno_text(errno);
  }
  return Json{{"name", to}};
}

// The favourites file's string keys, or none when there is no file or it is not taken.
std::optional<Json> favourites_read(const PatchStore& store) {
  auto got = file_read_regular(store.favourites, kFavouritesFileCap);
  auto* text = std::get_if<std::string>(&got);
  if (text == nullptr) return std::nullopt;
  const Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) return std::nullopt;
  Json keys = Json::array();
  for (const Json& k : doc["keys"])
    if (k.is_string()) keys.push_back(k);
  return keys;
}

ServiceOutcome favourites_get(const PatchStore& store) {
  return Json{{"keys", favourites_read(store).value_or(Json::array())}};
}

ServiceOutcome favourites_set(const PatchStore& store, const Json& params) {
  const Json* keys = json_member(params, "keys");
  if (keys == nullptr || !keys->is_array()) return std::string("missing array param `keys`");
  Json stored = Json::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < keys->size() && i < kFavourites; ++i) {
    const Json& k = (*keys)[i];
    if (!k.is_string()) return std::string("a favourite is a string");
    const std::string key = k.get<std::string>();
    if (key.size() > kFavouriteBytes) return std::string("a favourite key is too long");
    if (seen.insert(key).second) stored.push_back(key);
  }
  if (auto made = folders_make(store.folder); !made) return "cannot make the folder: " + made.error();
  // A file the reader did not take listed no favourites to the page, yet may hold the user's: keep it.
  if (!favourites_read(store) && regular_file_exists(store.favourites)) {
    if (auto kept = file_set_aside(store.favourites); !kept)
      return "cannot keep the unread favourites: " + kept.error();
  }
  const Json doc{{"keys", stored}, {"version", 1}};
  if (const auto err = file_replace(store.favourites, pretty(doc)))
    return (err->stage == WriteError::Stage::Write ? "cannot write: " : "cannot put the file in place: ") + err->text;
  return Json{{"keys", std::move(stored)}};
}

}  // namespace

ServiceOutcome patch_command(std::string_view product_id, std::string_view method, const Json& params) {
  if (!method.starts_with("patch-")) return NotHandled{};
  if (!product_slug_valid(product_id)) return "`" + std::string(product_id) + "` is not a product slug";
  PatchStore store;
  store.product = std::string(product_id);
  store.folder = user_files_folder() + "/" + store.product;
  store.patches = store.folder + "/patches";
  store.favourites = store.folder + "/favourites.json";
  store.exports = store.folder + "/exports";

  if (method == "patch-list") {
    Json patches = Json::array();
    Json skipped = Json::array();
    std::vector<std::string> files;
    for (std::string& n : folder_names(store.patches))
      if (counts_as_patch(n)) files.push_back(std::move(n));
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, Json>> found;
    for (const std::string& f : files) {
      auto doc = file_read(store, store.patches + "/" + f);
      if (auto* text = std::get_if<std::string>(&doc)) {
        skipped.push_back(Json{{"file", f}, {"error", *text}});
        continue;
      }
      Json& d = std::get<Json>(doc);
      std::string key = d.contains("name") && d["name"].is_string() ? to_lower(d["name"].get<std::string>()) : std::string();
      found.emplace_back(std::move(key), std::move(d));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, d] : found) patches.push_back(std::move(d));
    return Json{{"folder", path_text(store.patches)}, {"patches", std::move(patches)}, {"skipped", std::move(skipped)}};
  }
  if (method == "patch-read") {
    const auto name = json_string_member(params, "name");
    if (!name) return missing_string("name");
    return patch_read(store, *name);
  }
  if (method == "patch-write") {
    const Json* doc = json_member(params, "doc");
    if (doc == nullptr) return std::string("missing param `doc`");
    const Json* over = json_member(params, "overwrite");
    auto written = write_doc(store, *doc, over != nullptr && over->is_boolean() && over->get<bool>());
    if (auto* text = std::get_if<std::string>(&written)) return std::move(*text);
    auto& [name, file] = std::get<0>(written);
    return Json{{"name", name}, {"file", file}};
  }
  if (method == "patch-rename") {
    const auto from = json_string_member(params, "from");
    if (!from) return missing_string("from");
    const auto to = json_string_member(params, "to");
    if (!to) return missing_string("to");
    return patch_rename(store, *from, *to);
  }
  if (method == "patch-delete") {
    const auto name = json_string_member(params, "name");
    if (!name) return missing_string("name");
    return patch_delete(store, *name);
  }
  if (method == "patch-export") {
    const auto name = json_string_member(params, "name");
    if (!name) return missing_string("name");
    auto read = patch_read(store, *name);
    if (!std::holds_alternative<Json>(read)) return read;
    if (auto made = folders_make(store.exports); !made) return "cannot make the exports folder: " + made.error();
    const std::string file = patch_file(std::get<0>(name_check(*name)));
    const std::string path = store.exports + "/" + file;
    if (const auto err = file_replace(path, pretty(std::get<Json>(read)))) return "cannot write the export: " + err->text;
    return Json{{"path", path_text(path)}, {"folder", path_text(store.exports)}};
  }
  if (method == "patch-favourites") return favourites_get(store);
  if (method == "patch-favourites-set") return favourites_set(store, params);
  // A name of the family the store does not know is an unknown method of the link ("unknown method:
  // plugin.{name}", -32005), as the link answers for every family.
  return NotHandled{};
}

}  // namespace vesk::host::files
