#include "state/initial_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "state/state_store.h"

// A state whose first value depends on what the process has registered, the way the plug-in's
// document takes its first value from the registered plug-in descriptor.
namespace vesk::state::testing {

struct RegisteredDoc {
  std::string preset;
};

std::optional<std::string>& registered_preset() {
  static std::optional<std::string> slot;
  return slot;
}

}  // namespace vesk::state::testing

template <>
struct vesk::state::InitialState<vesk::state::testing::RegisteredDoc> {
  static testing::RegisteredDoc make() {
    const auto& preset = testing::registered_preset();
    return testing::RegisteredDoc{preset ? *preset : std::string()};
  }
};

namespace vesk::state::testing {
namespace {

struct PlainDoc {
  int n = 7;
};

TEST(InitialState, StateStore_TakesItsFirstStateFromTheStateType) {
  EXPECT_EQ(StateStore<PlainDoc>().state().n, 7);

  registered_preset().reset();
  EXPECT_EQ(StateStore<RegisteredDoc>().state().preset, "");
  registered_preset() = "Init";
  EXPECT_EQ(StateStore<RegisteredDoc>().state().preset, "Init");
  registered_preset().reset();
}

}  // namespace
}  // namespace vesk::state::testing
