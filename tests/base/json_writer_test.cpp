#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

TEST(JsonWriter, WritesCompactWithKindsKeptApartAndKeysInByteOrder) {
  nlohmann::json v = {{"b", 3}, {"a", 3.0}, {"c", {1, -2, 2.5, nullptr, true}}, {"d", "q\"\n\x01é"}};
  v["e"] = std::nan("");
  EXPECT_EQ(write_compact(v), R"({"a":3.0,"b":3,"c":[1,-2,2.5,null,true],"d":"q\"\n\u0001é","e":null})");
}

}  // namespace
}  // namespace vesk
