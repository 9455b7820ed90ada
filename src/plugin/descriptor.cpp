/*
 * Holds the product's constant descriptor and a process-wide list that maps plug-in ids to command
 * callbacks. Registration appends under an exclusive lock, while lookup and count share it. An
 * atomic flag, set when the product's own id is added, answers one query without the lock.
 */
#include "plugin/descriptor.h"

#include "engine/controls/build_features.h"
#include "plugin/wire_layout.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vesk::plugin {
namespace {

constexpr std::string_view kOutputs[] = {"vesk58:out"};
constexpr std::string_view kInputs[] = {"vesk58:note", "vesk58:voct", "vesk58:gate"};

// Values are matched to fields by position, so their order must follow PluginDescriptor; two
// swapped sizes would still compile.
const PluginDescriptor kDescriptor{
    kOutputs,
    kInputs,
    {0x1496E2A1u, 0x5C3B4D7Eu, 0x9A0F2B61u, 0x7D58C3E4u},
    "tonmarra-vesk58",
    "Vesk58",
    "Tonmarra",
    "https://tonmarra.example/vesk58",
    "1.0.1",
    "Instrument|Synth",
    "QorvelVesk58AUViewFactory",
    1984,
    1174,
    1587,
    939,
    &published_parameters,
    &create_dsp,
    four_char_code("aumu"),
    four_char_code("tuk4"),
    four_char_code("Wfyd"),
    PluginKind::Instrument,
    true,
    &descriptor_default_layout,
};

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::pair<std::string, CommandCallback>> entries;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives for the process; threads may still call in at exit
  return *r;
}

std::atomic<bool> g_product_registered{false};

}  // namespace

wire::WireLayout descriptor_default_layout(std::span<const ParamSpec>) { return {}; }

const PluginDescriptor& descriptor() noexcept { return kDescriptor; }

void register_plugin(const PluginDescriptor& d, CommandCallback callback) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (const auto& entry : r.entries) {
    // The first registration of an id wins: a repeat returns here and its callback is dropped.
    if (entry.first == d.id) return;
  }
  // The id is copied, so the entry does not depend on the descriptor's text staying alive.
  r.entries.emplace_back(std::string(d.id), callback);
  // Set after the entry is in place; the release pairs with the acquire in product_registered.
  if (d.id == descriptor().id) g_product_registered.store(true, std::memory_order_release);
}

std::optional<CommandCallback> find_plugin(std::string_view id) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& entry : r.entries) {
    // The callback is returned by value, so the caller runs it after the lock is gone.
    if (entry.first == id) return entry.second;
  }
  return std::nullopt;
}

bool product_registered() noexcept { return g_product_registered.load(std::memory_order_acquire); }

std::size_t registered_plugin_count() {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  return r.entries.size();
}

// Both paths refuse, and the arguments are never read.
Result<std::string> plugin_command_callback(std::string_view command, std::string_view /*args*/) {
  if (engine::feature_switched_on(engine::kProductBuildFeatures, "sound")) {
    return fail("the Sound command runner is not part of this build");  // unreachable with this feature set
  }
  return fail(std::string(command) +
              ": the Vesk58's document is switched off in this build (the `sound` feature, docs/vesk58/features.json)");
}

}  // namespace vesk::plugin
