#pragma once
// The plug-in's side of the instance document: the document's description of this product (its
// published parameters with their value texts, jacks and built-in preset) and new instance documents.

#include <array>
#include <cstdint>
#include <memory>

#include "host/document/host_document.h"
#include "plugin/document_sink.h"

namespace vesk::plugin {

/// CT: the document's description of this product, built once per process.
std::shared_ptr<const host::PluginDescriptor> document_descriptor();
/// CT: a new instance document (the built-in preset "As exported" first).
std::shared_ptr<host::HostDocument> new_instance_document(host::PluginFormat format = host::PluginFormat::Vst3);

}  // namespace vesk::plugin
