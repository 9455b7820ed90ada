#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "plugin/descriptor.h"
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
