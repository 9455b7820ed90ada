// Material requests of a Sound.

#include "engine/voices/vesk58/material_requests.h"

#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/material_library.h"
#include "engine/voices/vesk58/material_registry.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_locate.h"

namespace vesk::engine::vesk58 {
namespace {

// Brings the materials a Sound's records name into the cache and registry, and leaves a status for
// each one it handles. For each record it tries the recorded path, then for kinds other than Zone
// sets a search of the library folders, and accepts a load only if its content id equals the
// record's. Loads run one after another and block the caller. A material already cached or already
// marked missing is skipped, so repeated requests for the same Sound stay cheap.
const std::string* text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get_ptr<const std::string*>() : nullptr;
}

// A load whose content id is the record's registers the material and answers true.
bool accept(const Result<helvix::MaterialHandle>& loaded, const helvix::MaterialHash& hash) {
  // A load can succeed and still be the wrong material, for example when the file at the path was
  // changed since; comparing the content id rejects it.
  if (!loaded || !*loaded || (*loaded)->hash != hash) return false;
  material_register(*loaded);
  return true;
}

// The record does not say which form its Table was made in, and each form can give different
// content, so the forms are loaded in turn until one gives the wanted id.
bool load_table_forms(const std::filesystem::path& path, const helvix::MaterialHash& hash) {
  for (const TableForm& form : kTableForms) {
    const Result<helvix::MaterialHandle> loaded = material_load_wait(
        helvix::job_request::Build{helvix::build_kind::TableFromFile{form.mode, form.frames}, {path}, 0});
    if (accept(loaded, hash)) return true;
  }
  return false;
}

// The file found by relocation, loaded as its record's kind.
Result<helvix::MaterialHandle> load_found(const std::string& kind, const std::filesystem::path& path) {
  if (kind == "zoneset")
    return material_load_wait(helvix::job_request::Build{helvix::build_kind::ZoneSetFromFiles{}, {path}, 0});
  if (kind == "table") {
    // Only the as-is form is tried for a relocated Table, unlike load_table_forms, so a file that
    // would need cutting is not accepted here.
    Result<helvix::MaterialHandle> saved = material_load_wait(
        helvix::job_request::Build{helvix::build_kind::TableFromFile{kTableForms[0].mode, kTableForms[0].frames}, {path}, 0});
    if (!saved) return fail("not a saved Table");
    return saved;
  }
  return material_load_wait(helvix::job_request::ImportFile{path});
}

}  // namespace

void vesk58_material_request(const nlohmann::json& sound) {
  if (!sound.is_object()) return;
  const auto list = sound.find("materials");
  if (list == sound.end() || !list->is_array()) return;
  for (const nlohmann::json& record : *list) {
    const std::string* hash_text = text_member(record, "hash");
    const std::string* name = text_member(record, "name");
    // Both are required: the hash identifies the material, and the name is needed for the search
    // and the missing text.
    if (hash_text == nullptr || name == nullptr) continue;
    const std::optional<helvix::MaterialHash> parsed = helvix::parse_material_id(*hash_text);
    if (!parsed) continue;
    const helvix::MaterialHash& hash = *parsed;
    const std::string* kind_text = text_member(record, "kind");
    const std::string kind = kind_text != nullptr ? *kind_text : "recording";
    const std::string* path_text = text_member(record, "path");

    if (helvix::material_cache().get(hash)) {
      // Keeps an existing entry, so a Located status does not lose the path that was found for it.
      material_status_set_if_absent(hash, MaterialStatus{MaterialStatus::State::Loaded, {}});
      continue;
    }
    // Missing is remembered: later requests do not search again until the material is in the cache
    // or another call replaces the status.
    if (const auto known = material_status_get(hash); known && known->state == MaterialStatus::State::Missing) continue;

    // The recorded path is read only inside the library folders and the folders the user picked; a
    // relative one is looked for under the first library folder.
    std::optional<MaterialStatus> status;
    // Read again for each record, so a sample root that changes between two records is noticed.
    const std::vector<std::filesystem::path> folders = material_folders();
    const auto loaded_ok = [&] { status = MaterialStatus{MaterialStatus::State::Loaded, {}}; };
    const bool exists = path_text != nullptr && !path_text->empty() &&
                        (helvix::is_regular_file_path(*path_text) || helvix::is_folder_path(*path_text));
    const bool try_locate = kind != "zoneset";
    // This call also gives the loader its current roots, so it has to come before the loads in
    // this branch.
    if (exists && material_path_allowed(*path_text)) {
      const std::filesystem::path path(*path_text);
      if (kind == "zoneset") {
        if (accept(material_load_wait(helvix::job_request::Build{helvix::build_kind::ZoneSetFromFiles{}, {path}, 0}), hash))
          loaded_ok();
      } else if (kind == "table") {
        if (load_table_forms(path, hash)) loaded_ok();
      } else if (accept(load_found(kind, path), hash)) {
        loaded_ok();
      }
    } else if (path_text != nullptr && !path_text->empty() && !std::filesystem::path(*path_text).is_absolute() &&
               kind != "zoneset") {
      // Reached by relative paths, which the check above refuses. An absolute path that exists but
      // is not allowed takes neither branch and goes straight to the search.
      const std::filesystem::path base = folders.empty() ? std::filesystem::path() : folders.front();
      const helvix::RelocateResult r =
          helvix::material_relocate(base, std::nullopt, *path_text, hash, helvix::default_material_limits());
      if (const auto* found = std::get_if<helvix::RelocateFound>(&r))
        if (accept(load_found(kind, found->path), hash)) loaded_ok();
    }
    // Runs only if nothing was accepted so far. Zone sets are left out, so theirs ends here as
    // missing.
    if (!status && try_locate && !folders.empty()) {
      const Result<helvix::MaterialHandle> found = material_load_wait(helvix::job_request::Relink{
          std::nullopt, *name, hash, static_cast<std::uint8_t>(kind == "table" ? 0 : 255), folders});
      // Located rather than Loaded, because the file was found somewhere other than the recorded
      // path; the cache supplies the path, or an empty text if it has none.
      if (accept(found, hash))
        status = MaterialStatus{MaterialStatus::State::Located, helvix::material_cache().path(hash).value_or("")};
    }
    if (!status)
      status = MaterialStatus{MaterialStatus::State::Missing,
                              "\"" + *name + "\" is missing: it is not at " + (path_text != nullptr ? *path_text : "") +
                                  ", and Locate did not find it in the library folder"};
    // accept has already registered the material by now. A missing one leaves the registry as it
    // was, so the generation stays and nothing is rebuilt for it.
    if (status->state != MaterialStatus::State::Missing) material_generation_advance();
    material_status_set(hash, std::move(*status));
  }
}

}  // namespace vesk::engine::vesk58
