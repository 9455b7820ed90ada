#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/material_library.h"
#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "host/files/folder_grants.h"
#include "host/files/presets_file.h"
#include "host/log/host_log.h"
#include "host/ui_pack/ui_pack.h"
#include "host/window/editor_assets.h"
#include "plugin/descriptor.h"
#include "plugin/instance_document.h"
#include "plugin/core/midi_events.h"
#include "plugin/patch_order.h"
#include "references.h"
#include "user_files_support.h"

namespace vesk::plugin {
namespace {

TEST(Shell, RegistryKeepsOneEntryPerId) {
  register_plugin(descriptor(), &plugin_command_callback);
  register_plugin(descriptor(), &plugin_command_callback);
  EXPECT_EQ(registered_plugin_count(), 1u);
  EXPECT_TRUE(find_plugin("tonmarra-vesk58").has_value());
  EXPECT_FALSE(find_plugin("Tonmarra-vesk58").has_value());
  EXPECT_FALSE(find_plugin("tonmarra-vesk5").has_value());
}

TEST(Shell, CommandCallbackRefusesWhileTheSoundIsOff) {
  for (const char* name : {"doc.step", "doc.rand", "doc.lock", "doc.curve", "doc.scale", "doc.corner", "doc.dice_xy",
                           "doc.dice_lane", "doc.read", "doc.base", "material.status", "sound.set"}) {
    const auto r = plugin_command_callback(name, "{}");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string(name) +
                             ": the Vesk58's document is switched off in this build (the `sound` feature, "
                             "docs/vesk58/features.json)");
  }
}

TEST(Shell, DescriptorIdentity) {
  const PluginDescriptor& d = descriptor();
  EXPECT_EQ(d.id, "tonmarra-vesk58");
  EXPECT_EQ(d.name, "Vesk58");
  EXPECT_EQ(d.category, "Instrument|Synth");
  EXPECT_EQ(d.version, "1.0.1");
  EXPECT_EQ(d.class_id[0] >> 8, 0x1496E2u);
  EXPECT_EQ(d.au_type, 0x61756D75u);  // 'aumu'
  EXPECT_EQ(d.inputs.size(), 3u);
  EXPECT_EQ(d.published_parameters().size(), 124u);
}

TEST(Shell, PatchNamesSortByLowerCasedBytes) {
  using nlohmann::json;
  std::vector<json> list = {json{{"name", "Zebra"}}, json{{"name", "pad 2"}}, json{{"name", "2 Keys"}},
                            json{{"name", "éclair"}}, json{{"name", "10 Keys"}}, json{{"name", "Bass"}},
                            json{{"name", "apple"}},  json{{"name", "bass"}},    json{{"name", "Pad"}},
                            json{{"file", "x"}},      json(3)};
  std::stable_sort(list.begin(), list.end(), patch_name_less);
  std::vector<std::string> names;
  for (const json& v : list) names.push_back(v.is_object() && v.contains("name") ? v["name"].get<std::string>() : "-");
  const std::vector<std::string> expected = {"-",   "-",    "10 Keys", "2 Keys", "apple",
                                             "Bass", "bass", "Pad",     "pad 2",  "Zebra", "éclair"};
  EXPECT_EQ(names, expected);
}

// The presets document the bundle's UI pack ships: a fresh instance takes it without a warning, and
// its first preset is the built-in "As exported". VESK_REWRITE_REFERENCES=1 writes ui/presets.json
// from the built-in presets (the pack is sealed from it at the next build).
TEST(Shell, TheShippedPresetsAreTheBuiltInOnesAndLoadWithoutAWarning) {
  const auto d = document_descriptor();
  if (vesk::test::rewrite_references()) {
    nlohmann::json list = nlohmann::json::array();
    for (const host::Preset& p : d->builtin_presets) {
      nlohmann::json preset = {{"name", p.name}, {"params", p.params}};
      if (p.cables) {
        preset["cables"] = nlohmann::json::array();
        for (const host::Cable& c : *p.cables) preset["cables"].push_back(host::cable_to_json(c));
      }
      list.push_back(std::move(preset));
    }
    std::ofstream(std::string(VESK_SOURCE_UI) + "/presets.json") << nlohmann::json{{"presets", list}}.dump(1) << "\n";
  }
  std::vector<std::string> warnings;
  host::set_host_log_sink([&](host::LogLevel level, std::string_view, std::string_view message) {
    if (level >= host::LogLevel::Warn) warnings.emplace_back(message);
  });
  const std::vector<host::Preset> presets = host::files::presets_load(*d, std::string(VESK_BUNDLE_UI), host::ui_pak_open);
  host::set_host_log_sink({});
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  ASSERT_EQ(presets.size(), d->builtin_presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].name, d->builtin_presets[i].name);
    EXPECT_EQ(presets[i].params, d->builtin_presets[i].params) << presets[i].name;
    EXPECT_EQ(presets[i].cables, d->builtin_presets[i].cables) << presets[i].name;
  }
  EXPECT_EQ(presets.front().name, "As exported");
  EXPECT_EQ(presets.front().params.size(), 124u);
}

// The bundle's pack holds the page of each format: an Audio Unit instance opens "au.html".
TEST(Shell, TheBundlesPackServesThePageOfEachFormat) {
  for (const std::uint8_t format : {std::uint8_t{0}, std::uint8_t{1}}) {
    const host::AssetResponse page = host::editor_asset_serve(std::string(VESK_BUNDLE_UI), format, "dezizovazodi://ui/");
    EXPECT_EQ(page.status, 200) << int(format);
    EXPECT_NE(page.body.find("<script src=\"app.js\"></script>"), std::string::npos) << int(format);
  }
}

// A folder the user picked, or dropped a file from, may hold the voice's materials; nothing else is
// opened up by it.
TEST(Shell, PickedAndDroppedFoldersMayHoldMaterials) {
  (void)new_instance_document();  // installs the process's grant
  test::TempDir picked, dropped, elsewhere;
  test::write_file(dropped / "tone.wav", "RIFF");
  test::write_file(picked / "inner/tone.wav", "RIFF");
  test::write_file(elsewhere / "tone.wav", "RIFF");
  EXPECT_FALSE(engine::vesk58::material_path_allowed(dropped / "tone.wav"));
  host::files::folders_grant({picked.path(), dropped / "tone.wav", "relative/tone.wav", elsewhere / "missing.wav"});
  EXPECT_TRUE(engine::vesk58::material_path_allowed(picked / "inner/tone.wav"));
  EXPECT_TRUE(engine::vesk58::material_path_allowed(dropped / "tone.wav"));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(elsewhere / "tone.wav"));
}

// A folder the user picked stands for that folder: when its path later names another folder (it was
// moved away and a link to elsewhere put in its place), nothing there becomes readable, neither by
// the new folder's own path nor through a file token issued for the old one.
TEST(Shell, AFolderReplacedByALinkAfterItsGrantOpensNothingElse) {
  const auto doc = new_instance_document();
  test::TempDir root;
  test::write_file(root / "kit/a.wav", "RIFF");
  test::write_file(root / "private/a.wav", "RIFF");
  test::write_file(root / "private/secret.wav", "RIFF");
  const std::string token = host::token_issue(*doc, {root / "kit/a.wav"}, 0, 0)["tokens"][0]["token"];
  host::files::folders_grant({root / "kit/a.wav"});
  ASSERT_TRUE(engine::vesk58::material_path_allowed(root / "kit/a.wav"));
  ASSERT_FALSE(engine::vesk58::material_path_allowed(root / "private/secret.wav"));

  std::filesystem::rename(root / "kit", root / "kit-moved");
  std::filesystem::create_directory_symlink(root / "private", root / "kit");
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "private/secret.wav"));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "kit/secret.wav"));
  const auto resolved = host::token_resolve_args(doc->file_tokens(), nlohmann::json{{"token", token}});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(resolved));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(std::get<nlohmann::json>(resolved)["path"].get<std::string>()));
}

// Links inside a granted folder never widen it, and a folder picked through a link is the folder
// the link named when it was picked.
TEST(Shell, LinksNeverWidenAGrant) {
  (void)new_instance_document();
  test::TempDir root;
  test::write_file(root / "lib/kit/a.wav", "RIFF");
  test::write_file(root / "outside/secret.wav", "RIFF");
  std::filesystem::create_directory_symlink(root / "lib/kit", root / "shortcut");
  host::files::folders_grant({root / "shortcut"});
  EXPECT_TRUE(engine::vesk58::material_path_allowed(root / "shortcut/a.wav"));
  EXPECT_TRUE(engine::vesk58::material_path_allowed(root / "lib/kit/a.wav"));
  std::filesystem::create_symlink(root / "outside/secret.wav", root / "lib/kit/link.wav");
  std::filesystem::create_directory_symlink(root / "outside", root / "lib/kit/sub");
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "lib/kit/link.wav"));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "lib/kit/sub/secret.wav"));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "lib/kit/../../outside/secret.wav"));
  EXPECT_FALSE(engine::vesk58::material_path_allowed(root / "outside/secret.wav"));
}

}  // namespace
}  // namespace vesk::plugin

namespace vesk::plugin::core {
namespace {

// What the direct path plays of a block event, and the bytes of every controller, pressure and
// bend value coming back exactly.
TEST(MidiEvents, BlockEventsOfTheDirectPath) {
  struct Case {
    std::uint8_t status, data1, data2;
    std::optional<BlockMidiEvent> block;
  };
  const Case cases[] = {
      {0x90, 60, 100, BlockMidiEvent{0, 60, 100, 0}},
      {0x90, 60, 0, BlockMidiEvent{1, 60, 0, 0}},
      {0x80, 61, 30, BlockMidiEvent{1, 61, 0, 0}},
      {0xB0, 123, 0, BlockMidiEvent{2, 0, 0, 0}},
      {0xB0, 120, 0, BlockMidiEvent{2, 0, 0, 0}},
      {0xD0, 77, 0, BlockMidiEvent{5, 77, 0, 0}},
      {0xA0, 60, 10, std::nullopt},  // key pressure: not played here
      {0xC0, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto b = block_midi_event(midi_bytes_to_event(c.status, c.data1, c.data2));
    ASSERT_EQ(b.has_value(), c.block.has_value()) << int(c.status);
    if (!b) continue;
    EXPECT_EQ(b->kind, c.block->kind);
    EXPECT_EQ(b->data, c.block->data);
    EXPECT_EQ(b->value, c.block->value);
  }
  for (unsigned v = 0; v < 128; ++v) {
    EXPECT_EQ(block_midi_event(midi_bytes_to_event(0xB1, 74, static_cast<std::uint8_t>(v)))->value, v);
    EXPECT_EQ(block_midi_event(midi_bytes_to_event(0xD1, static_cast<std::uint8_t>(v), 0))->data, v);
    for (unsigned lsb : {0u, 1u, 64u, 127u})
      EXPECT_EQ(block_midi_event(midi_bytes_to_event(0xE1, static_cast<std::uint8_t>(lsb), static_cast<std::uint8_t>(v)))->value,
                v * 128 + lsb);
  }
  // Values out of range, or not numbers, from a caller that did not clean them: the nearest end, or 0.
  for (const float x : {-2.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    RtEvent e;
    e.kind = kEvController;
    e.w4 = rt_word(x);
    EXPECT_EQ(block_midi_event(e)->value, x > 1 ? 127 : 0) << x;
    e.kind = kEvPitchBend;
    EXPECT_EQ(block_midi_event(e)->value, x > 1 ? 16383 : 0) << x;
    e.kind = kEvNoteOn;
    e.w8 = rt_word(x);
    EXPECT_EQ(block_midi_event(e)->value, x > 1 ? 127 : 0) << x;
  }
}

}  // namespace
}  // namespace vesk::plugin::core
