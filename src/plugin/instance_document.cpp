#include "plugin/instance_document.h"

#include <span>
#include <string>

#include "engine/voices/vesk58/material_library.h"
#include "host/files/folder_grants.h"
#include "host/files/presets_file.h"
#include "host/ui_pack/ui_pack.h"
#include "host/files/user_folders.h"
#include "plugin/descriptor.h"
#include "plugin/published_params.h"

namespace vesk::plugin {

std::shared_ptr<const host::PluginDescriptor> document_descriptor() {
  static const std::shared_ptr<const host::PluginDescriptor> d = [] {
    const PluginDescriptor& ours = descriptor();
    auto out = std::make_shared<host::PluginDescriptor>();
    out->id = std::string(ours.id);
    out->name = std::string(ours.name);
    out->vendor = std::string(ours.vendor);
    out->url = std::string(ours.vendor_url);
    out->version = std::string(ours.version);
    out->kind = ours.kind;
    out->feeds_scope = ours.has_scope;
    out->editor_width = ours.editor_width;
    out->editor_height = ours.editor_height;
    for (std::string_view o : ours.outputs) out->outputs.emplace_back(o);
    for (std::string_view i : ours.inputs) out->inputs.emplace_back(i);
    const auto list = published_parameters();
    const auto initial = initial_param_values();
    host::Preset as_exported{"As exported", {}, std::vector<host::Cable>{}};
    // The document holds the published list itself: one descriptor per parameter in every layer.
    out->params.assign(list.begin(), list.end());
    for (std::size_t i = 0; i < list.size(); ++i) as_exported.params[list[i].key] = param_sanitize(list[i], initial[i]);
    out->builtin_presets.push_back(std::move(as_exported));
    return out;
  }();
  return d;
}

std::shared_ptr<host::HostDocument> new_instance_document(host::PluginFormat format) {
  // Materials may be read from the folders the user picks or drops from, once per process.
  static const bool granted = [] {
    host::files::folder_grant_hook_install(
        [](const std::string& folder) { engine::vesk58::material_allow_root(folder); });
    return true;
  }();
  (void)granted;
  const auto d = document_descriptor();
  // The pack's presets.json when it lists usable presets, else the built-in ones.
  return host::HostDocument::create(d, format, host::files::presets_load(*d, host::files::ui_folder_find(), host::ui_pak_open));
}

}  // namespace vesk::plugin
