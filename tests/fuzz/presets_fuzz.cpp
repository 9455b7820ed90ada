// A presets document from the editor's UI pack: read alone and through the preset list's load, which
// falls back to the built-in presets on any fault; every preset it keeps has a name.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "host/files/presets_file.h"
#include "test_plugin.h"

namespace {
namespace presets_fuzz {

using namespace vesk::host;

void run(std::string_view text) {
  const auto parsed = files::presets_parse(text);
  if (const auto* list = std::get_if<std::vector<Preset>>(&parsed)) {
    if (list->empty()) std::abort();
  } else if (std::get<std::string>(parsed).empty()) {
    std::abort();  // a refusal says why
  }
  static const auto descriptor = testing::test_descriptor();
  const auto loaded = files::presets_load(*descriptor, std::string("/pack"),
                                          [text](const std::string&, std::string_view) { return std::optional<std::string>(text); });
  if (loaded.empty()) std::abort();
}

}  // namespace presets_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = vesk::fuzz::log_quiet();
  (void)quiet;
  vesk::fuzz::on_host_stack([&] { presets_fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
