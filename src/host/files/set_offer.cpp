/*
 * Looks for a Live set beside the UI folder, copies it into the user's library and keeps the
 * user's answer in a small text file per plug-in id. Requests come in through set_offer_method:
 * the offer only reads, while an install looks the set up again and passes it to set_install.
 * There the answer is recorded after the copy is in place, never before. No state is held in
 * memory between calls, so each one sees the folders as they are at that moment.
 */
#include "host/files/set_offer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/owned_handles.h"
#include "base/unicode.h"
#include "host/files/file_io.h"
#include "host/files/user_folders.h"

namespace vesk::host::files {
namespace {

using Json = nlohmann::json;

// 1 GiB, used for the shipped set and for the library files compared with it, so the size that
// lets the source be read also admits an identical copy.
constexpr std::uint64_t kSetCap = std::uint64_t{1} << 30;

// Trailing slashes are dropped first, so "/a/ui/" and "/a/ui" both give "/a". "/ui" gives "/", and
// a bare "ui" gives an empty string.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string state_file(std::string_view plugin_id) { return set_state_folder() + "/" + std::string(plugin_id) + ".set-offer"; }

}  // namespace

std::optional<std::string> bundle_set_find(const std::string& ui_folder) {
  const std::string parent = parent_of(ui_folder);
  // The root is a case of its own to avoid "//live"; an empty parent gives the relative "live",
  // beside a relative "ui".
  const std::string live = parent.empty() ? "live" : (parent == "/" ? "/live" : parent + "/live");
  const OwnedDir dir(::opendir(live.c_str()));  // closed on every way out, an allocation's failure too
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> found;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view n(d->d_name);
    const auto dot = n.find_last_of('.');
    // The extension must match in case, and a file named just ".als" is passed over, so a found
    // name has at least one character before its extension.
    if (dot == std::string_view::npos || dot == 0 || n.substr(dot + 1) != "als") continue;
    found.push_back(live + "/" + std::string(n));
  }
  if (found.empty()) return std::nullopt;
  // readdir gives entries in no set order; sorting makes the choice the same on each call.
  std::sort(found.begin(), found.end());
  return found.front();
}

// A missing or unreadable file, or any other word in it, counts as "pending". Surrounding white
// space is ignored, so "installed" with a line end still counts.
std::string set_state_read(std::string_view plugin_id) {
  auto got = file_read_regular(state_file(plugin_id), 4096);
  if (const auto* text = std::get_if<std::string>(&got)) {
    const std::string_view t = trim_white_space(*text);
    if (t == "installed" || t == "dismissed") return std::string(t);
  }
  return "pending";
}

std::optional<std::string> set_state_write(std::string_view plugin_id, std::string_view answer) {
  const std::string folder = set_state_folder();
  if (auto made = folders_make(folder); !made) return "cannot create " + folder + ": " + made.error();
  const std::string path = state_file(plugin_id);
  if (const auto err = file_replace(path, answer)) return "cannot write " + path + ": " + err->text;
  return std::nullopt;
}

// Tries "Demo.als", then "Demo 2.als", "Demo 3.als" and so on, until a name is free or holds the
// same bytes. Both alternatives are strings, so only the index tells the path (0) from the failure
// text (1).
std::variant<std::string, std::string> set_install(std::string_view plugin_id, const std::string& set_file,
                                                   const std::string& library) {
  using R = std::variant<std::string, std::string>;
  if (!folder_exists(library))
    return R(std::in_place_index<1>, "Live's User Library was not found at " + library +
                                         " - open Live once, or set it in Live's Preferences > Library");
  auto got = file_read_regular(set_file, kSetCap);
  if (auto* err = std::get_if<ReadError>(&got)) return R(std::in_place_index<1>, "cannot read the shipped set " + set_file + ": " + err->describe());
  const std::string& bytes = std::get<std::string>(got);
  const std::string name(path_last_component(set_file));
  const auto dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // A name with no usable stem is installed as "Set.als".
  if (stem.empty() || !utf8_valid(stem)) stem = "Set";
  for (std::uint64_t n = 1;; ++n) {
    const std::string target = library + "/" + stem + (n == 1 ? std::string() : " " + std::to_string(n)) + ".als";
    struct stat st {};
    // A new file: written whole or not at all, and only while the name is still free (another
    // process may install the same set, or the user save a set of that name, meanwhile).
    const auto refused = ::lstat(target.c_str(), &st) != 0 ? file_create(target, bytes) : WriteError{WriteError::Stage::Exists, {}};
    // Only a taken name goes on to the comparison; any other write failure ends the install.
    if (refused && refused->stage != WriteError::Stage::Exists)
      return R(std::in_place_index<1>, "cannot write " + target + ": " + refused->text);
    if (refused) {
      // Read through a link too: a copy the user linked in is the set already installed.
      auto there = file_read_regular(target, kSetCap);
      const auto* same = std::get_if<std::string>(&there);
      // A file that cannot be read is treated like a different one: it is left alone and the next
      // number is tried.
      if (same == nullptr || *same != bytes) continue;
    }
    // If recording fails, the copy stays in the library; a later install finds it identical and
    // tries to record again.
    if (auto err = set_state_write(plugin_id, "installed")) return R(std::in_place_index<1>, std::move(*err));
    return R(std::in_place_index<0>, target);
  }
}

// The last branch tests no name and records "dismissed", so a caller must pass only the three
// method names.
std::variant<Json, std::string> set_offer_method(std::string_view method, std::string_view plugin_id,
                                                 const std::string& ui_folder) {
  using R = std::variant<Json, std::string>;
  const std::string library = set_library_folder();
  if (method == "set-offer") {
    const auto set = bundle_set_find(ui_folder);
    Json name(nullptr);
    if (set) {
      std::string file(path_last_component(*set));
      // Cuts the ".als" that bundle_set_find requires: "Demo.als" becomes "Demo".
      file = file.substr(0, file.size() - 4);
      // The JSON library throws when it writes out text that is not UTF-8, so such a name stays
      // null while "available" is still true.
      if (utf8_valid(file)) name = file;
    }
    return R(std::in_place_index<0>, Json{{"answer", set_state_read(plugin_id)}, {"available", set.has_value()},
                                          {"library", path_text(library)}, {"name", std::move(name)}});
  }
  if (method == "set-offer-install") {
    const auto set = bundle_set_find(ui_folder);
    if (!set) return R(std::in_place_index<1>, "this bundle ships no Live set");
    auto done = set_install(plugin_id, *set, library);
    if (done.index() == 1) return R(std::in_place_index<1>, std::get<1>(std::move(done)));
    return R(std::in_place_index<0>, Json{{"answer", "installed"}, {"installed", path_text(std::get<0>(done))}});
  }
  if (auto err = set_state_write(plugin_id, "dismissed")) return R(std::in_place_index<1>, std::move(*err));
  return R(std::in_place_index<0>, Json{{"answer", "dismissed"}});
}

}  // namespace vesk::host::files
