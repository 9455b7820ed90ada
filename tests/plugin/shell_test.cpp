#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "plugin/descriptor.h"
#include "plugin/core/midi_events.h"
#include "plugin/patch_order.h"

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
  const auto r = plugin_command_callback("doc.step", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "doc.step: the Vesk58's document is switched off in this build (the `sound` feature, "
            "docs/vesk58/features.json)");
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
}

}  // namespace
}  // namespace vesk::plugin::core
