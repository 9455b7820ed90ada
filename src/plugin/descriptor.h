#pragma once
// The one plug-in this library contains: its static descriptor, the process-wide registry of
// plug-in ids and command callbacks, and the command callback of this product.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/document/document_types.h"
#include "plugin/dsp_object.h"
#include "plugin/published_params.h"
#include "plugin/wire_layout.h"

namespace vesk::plugin {

using PluginKind = host::PluginKind;

/// The product's command callback: command name and arguments (JSON text) to a reply or a refusal.
using CommandCallback = Result<std::string> (*)(std::string_view command, std::string_view args);

struct PluginDescriptor {
  std::span<const std::string_view> outputs;
  std::span<const std::string_view> inputs;
  std::array<std::uint32_t, 4> class_id;
  std::string_view id;
  std::string_view name;
  std::string_view vendor;
  std::string_view vendor_url;
  std::string_view version;
  std::string_view category;
  std::string_view au_view_factory_class;
  std::uint32_t editor_width, editor_height;
  std::uint32_t editor_min_width, editor_min_height;
  std::span<const ParamSpec> (*published_parameters)();
  std::unique_ptr<PluginDsp> (*create_dsp)(double rate);
  std::uint32_t au_type, au_subtype, au_manufacturer;
  PluginKind kind;
  bool has_scope;
  /// The instance's wire layout, from the published parameters.
  wire::WireLayout (*default_layout)(std::span<const ParamSpec> params);
};

/// CT: this product's wire layout: no ports, so its instances never join the wire session.
wire::WireLayout descriptor_default_layout(std::span<const ParamSpec> params);

/// Any: the product's descriptor.
const PluginDescriptor& descriptor() noexcept;

/// CT: appends (id, callback) unless the id is registered already; never replaces an entry.
void register_plugin(const PluginDescriptor& d, CommandCallback callback);
/// CT: the callback registered for exactly this id, if any.
std::optional<CommandCallback> find_plugin(std::string_view id);
/// CT: the number of registered ids.
std::size_t registered_plugin_count();
/// Any: whether this product's own descriptor is registered; takes no lock (a registration is
/// never taken back, so the answer, once true, stays true).
bool product_registered() noexcept;

/// CT: this product's command callback: every command is refused while the "sound" feature is off.
Result<std::string> plugin_command_callback(std::string_view command, std::string_view args);

/// Any: a four-char code with its first character in the most significant byte.
constexpr std::uint32_t four_char_code(const char (&c)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

}  // namespace vesk::plugin
