// The manual model the library carries against what the generator makes from the control table.

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/controls/vesk58_controls.h"
#include "engine/model/embedded_manual_model.h"
#include "manual_model/stated_value.h"
#include "manual_model/vesk58_manual_model_writer.h"

namespace vesk::manual_model {
namespace {

// A failed write is recorded without ending the test, and the caller then gets an empty text: the
// size check stops on it, and json::parse throws on it.
std::string generated_model() {
  auto text = write_vesk58_manual_model(engine::vesk58_control_rows());
  EXPECT_TRUE(text.has_value()) << text.error();
  return text ? std::move(text).value() : std::string();
}

TEST(CarriedManualModel, IsWhatTheGeneratorMakesFromTheControlTable) {
  const std::string generated = generated_model();
  // After a change to the control table: cmake --build <build dir> --target regen_manual_model
  ASSERT_EQ(engine::embedded_manual_model_text.size(), generated.size());
  // A bare == inside EXPECT_TRUE keeps a mismatch from printing both whole documents, as EXPECT_EQ
  // would.
  EXPECT_TRUE(engine::embedded_manual_model_text == generated);
  RecordProperty("bytes", std::to_string(generated.size()));
}

TEST(CarriedManualModel, NamesEveryControlButTheVoiceReportExactlyOnce) {
  const nlohmann::json doc = nlohmann::json::parse(generated_model());
  std::map<std::string, int> named;
  std::size_t without_control = 0;
  for (const nlohmann::json& value : doc["values"]) {
    if (value.contains("control")) ++named[value["control"].get<std::string>()];
    else ++without_control;
  }
  EXPECT_EQ(without_control, 2u);
  for (const engine::Vesk58Row& entry : engine::vesk58_control_rows()) {
    const std::string key(entry.row.key);
    // count comes first because named[key] would insert a missing key and spoil the size compared
    // below.
    EXPECT_EQ(named.count(key) ? named[key] : 0, key == "voices_active" ? 0 : 1) << key;
  }
  // Together with the row-by-row check, this rules out an entry that names a control the table
  // lacks.
  EXPECT_EQ(named.size(), engine::vesk58_control_rows().size() - 1);
}

TEST(CarriedManualModel, WritesFortyOneHelvixLowerEndsAsABareZero) {
  const auto rows = engine::vesk58_control_rows();
  std::size_t bare = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!engine::vesk58_is_mirror_row(i) || rows[i].row.unit == "positions") continue;
    auto stated = stated_value_of(rows[i]);
    ASSERT_TRUE(stated.has_value()) << stated.error();
    // "0.0 to 1.0" does not start with "0 to ", so it goes to the else branch, where a point must
    // come before " to "; a text such as "5 to 10.0" would fail there.
    if (stated->value.starts_with("0 to ")) ++bare;
    else EXPECT_TRUE(stated->value.find('.') < stated->value.find(" to ")) << rows[i].row.key << ": " << stated->value;
  }
  EXPECT_EQ(bare, 41u);
}

}  // namespace
}  // namespace vesk::manual_model
