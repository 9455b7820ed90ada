#pragma once
// A document over the test plug-in with its host hook and a listener recording what it sends.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "test_plugin.h"

namespace vesk::host::testing {

class DocFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    doc = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
    doc->pump_attach([this](const HostEditEvent& e) { edits.push_back(e); });
    doc->listen([this](const ChangeRecord& r) { records.push_back(r); });
  }

  double param(const std::string& key) { return doc->doc_state_snapshot().params.at(key); }
  std::size_t kinds(std::uint32_t kind) const {
    std::size_t n = 0;
    for (const HostEditEvent& e : edits) n += e.kind == kind;
    return n;
  }

  std::shared_ptr<HostDocument> doc;
  std::vector<HostEditEvent> edits;
  std::vector<ChangeRecord> records;
};

}  // namespace vesk::host::testing
