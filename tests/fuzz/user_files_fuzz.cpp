// The files a user or another program can write, each read by the code that reads it in use. The
// input's first byte picks the file, the rest is its content: a patch, the patch favourites, the
// preferences, the set offer's answer, a sample library's library and index files, the samples
// folder's last.json, file token params, and folder grants (one path a line). A library file that
// reads is saved and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "host/document/file_tokens.h"
#include "host/files/folder_grants.h"
#include "host/files/set_offer.h"
#include "host/files/user_folders.h"
#include "host/files/user_methods.h"
#include "host/samples/sample_library.h"
#include "host/samples/samples_commands.h"

namespace {
namespace user_files_fuzz {

using namespace vesk::host;
using Json = nlohmann::json;

constexpr std::string_view kProduct = "tonmarra-vesk58";

void check(bool ok) {
  if (!ok) std::abort();
}

// A page's view of a service's outcome: a value or a text, never empty.
void outcome_check(const files::ServiceOutcome& o) {
  if (const auto* text = std::get_if<std::string>(&o)) check(!text->empty());
}

// The file's path below the private home.
std::string rel_of(const std::string& path) { return path.substr(vesk::fuzz::home_path().size() + 1); }

void run(std::uint8_t which, std::string_view text) {
  const std::string& home = vesk::fuzz::home_path();
  vesk::fuzz::home_clear();
  const std::string product_folder = files::user_files_folder() + "/" + std::string(kProduct);
  switch (which % 10) {
    case 0: {  // a patch in the store
      vesk::fuzz::home_write(rel_of(product_folder + "/patches/Fuzzed patch.tmpatch.json"), text);
      outcome_check(files::patch_command(kProduct, "patch-list", Json::object()));
      outcome_check(files::patch_command(kProduct, "patch-read", Json{{"name", "Fuzzed patch"}}));
      outcome_check(files::patch_command(kProduct, "patch-export", Json{{"name", "Fuzzed patch"}}));
      outcome_check(files::patch_command(kProduct, "patch-rename", Json{{"from", "Fuzzed patch"}, {"to", "Renamed"}}));
      break;
    }
    case 1:
      vesk::fuzz::home_write(rel_of(product_folder + "/favourites.json"), text);
      outcome_check(files::patch_command(kProduct, "patch-favourites", Json::object()));
      break;
    case 2: {
      vesk::fuzz::home_write(rel_of(product_folder + "/prefs.json"), text);
      const double zoom = files::prefs_read(files::user_files_folder(), kProduct);
      check(zoom >= 0.75 && zoom <= 2.0);
      break;
    }
    case 3: {
      vesk::fuzz::home_write(rel_of(files::set_state_folder() + "/" + std::string(kProduct) + ".set-offer"), text);
      const auto answer = files::set_offer_method("set-offer", kProduct, home + "/ui");
      check(std::holds_alternative<Json>(answer));
      break;
    }
    case 4:
    case 5: {
      samples::SampleLibrary library;
      library.root = home + "/lib";
      library.store = home + "/store";
      const bool read = which % 10 == 4 ? samples::library_file_read(text, library)
                                        : samples::index_file_read(text, library.entries);
      if (!read) break;
      check(samples::library_save(library).has_value());
      const samples::SampleLibrary back = samples::library_open(library.root, library.store);
      check(back.entries == library.entries && back.kits == library.kits && back.tags == library.tags);
      break;
    }
    case 6: {
      ::mkdir((home + "/lib").c_str(), 0700);
      const std::string store = home + "/store";
      vesk::fuzz::home_write("store/last.json", text);
      auto s = std::make_shared<samples::InstanceSamples>(store);
      (void)s->open_last([](Json) {});
      (void)s->state();
      (void)s->search(Json::object());
      s->scans_wait();  // a scan runs to its end: it ends before the next input
      break;
    }
    case 7:
    case 8: {
      const Json params = Json::parse(text, nullptr, false);
      if (params.is_discarded()) break;
      TokenTable table;
      (void)table.push(home + "/picked.wav");
      for (const char* method : {"tuning-set", "material-import", "preset-load", "preset-save", "param-set"})
        (void)token_resolve(table, method, params);
      (void)token_resolve_args(table, params);
      break;
    }
    case 9: {
      std::vector<std::string> paths;
      std::string_view rest = text;
      while (!rest.empty() && paths.size() < 16) {
        const std::size_t end = rest.find('\n');
        paths.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      static const bool hooked = [] {
        files::folder_grant_hook_install([](const std::string& folder) { check(!folder.empty() && folder.front() == '/'); });
        return true;
      }();
      (void)hooked;
      files::folders_grant(paths);
      break;
    }
  }
}

}  // namespace user_files_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  vesk::fuzz::on_host_stack(
      [&] { user_files_fuzz::run(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)); });
  return 0;
}
