// A host's saved bytes: read as a state text, and restored into a document of the test plug-in and
// one with the tests' engine state half, as the VST3 component's setState and the Audio Unit's class
// info restore hand them over. A text that reads must write back to a text that reads the same, and
// a restored document's own save must restore again: what a host stored is never lost.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "test_half.h"
#include "test_plugin.h"

namespace {
namespace saved_state_fuzz {

using namespace vesk::host;

void check(bool ok) {
  if (!ok) std::abort();
}

void run(std::string_view bytes) {
  static const std::string& home = vesk::fuzz::home_path();
  static testing::HalfRegistration registration;
  (void)home;

  if (auto state = plugin_state_from_text(bytes)) {
    std::string text;
    plugin_state_write(*state, text);
    auto again = plugin_state_from_text(text);
    check(again.has_value() && *again == *state);
    std::string text2;
    plugin_state_write(*again, text2);
    check(text2 == text);
  }
  for (auto descriptor : {testing::test_descriptor(), testing::half_descriptor()}) {
    auto doc = HostDocument::create(descriptor, PluginFormat::Vst3, testing::test_presets());
    if (!doc->state_restore(bytes)) continue;
    const std::string saved = doc->state_save();
    const PluginState kept = doc->doc_state_snapshot();
    auto other = HostDocument::create(descriptor, PluginFormat::Au, testing::test_presets());
    check(other->state_restore(saved).has_value());
    check(other->doc_state_snapshot() == kept);
  }
}

}  // namespace saved_state_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::on_host_stack(
      [&] { saved_state_fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
