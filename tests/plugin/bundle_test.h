#pragma once
// A test that loads the built bundle as a host does and makes instances of it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vst3_test_host.h"

namespace vesk::testhost {

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = LoadedModule::load(built_bundle_path(), &error);
    ASSERT_TRUE(module_) << error;
  }
  /// A new instance, created and initialised (a failure is the test's).
  std::unique_ptr<Instance> instance() {
    std::string error;
    auto inst = Instance::create(*module_, &error);
    EXPECT_TRUE(inst) << error;
    return inst;
  }
  std::unique_ptr<LoadedModule> module_;
};

}  // namespace vesk::testhost
