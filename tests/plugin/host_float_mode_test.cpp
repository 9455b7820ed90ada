// The controller and the state read the same numbers and texts whatever floating-point mode the host
// left set on its thread, and a host that traps on invalid operations is not stopped by a NaN it hands
// to a controller entry.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bundle_test.h"
#include "platform/vst3_abi.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::vst3;

class HostFloatModeTest : public BundleTest {};

struct ControlReadings {
  std::vector<std::string> texts;
  std::vector<double> plain;
  std::vector<double> from_text;
};

ControlReadings read_controls(Instance& inst) {
  IEditController* e = inst.controller();
  ControlReadings r;
  for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); ++i) {
    ParameterInfo info{};
    if (e->vtbl->getParameterInfo(e, i, &info) != kResultOk) continue;
    for (const double n : {0.1, 0.25, 1.0 / 3.0, 0.5, 0.7}) {
      r.texts.push_back(inst.value_text(info.id, n));
      r.plain.push_back(e->vtbl->normalizedParamToPlain(e, info.id, n));
    }
    const auto v = inst.text_value(info.id, "0.6");
    r.from_text.push_back(v ? *v : -1.0);
  }
  return r;
}

TEST_F(HostFloatModeTest, ControllerTextsValuesAndStateDoNotDependOnTheHostsRounding) {
  auto reference = instance();
  IEditController* e = reference->controller();
  for (std::int32_t i = 0; i < e->vtbl->getParameterCount(e); i += 5) e->vtbl->setParamNormalized(e, i, 0.6);
  const ControlReadings nearest = read_controls(*reference);
  const auto saved = reference->get_state();
  ASSERT_TRUE(saved);
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    auto inst = instance();
    std::fesetround(mode);
    const ControlReadings r = read_controls(*inst);
    const tresult set = inst->set_state(*saved);
    const auto again = inst->get_state();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(r.texts, nearest.texts) << "mode " << mode;
    ASSERT_EQ(r.plain.size(), nearest.plain.size());
    EXPECT_EQ(std::memcmp(r.plain.data(), nearest.plain.data(), r.plain.size() * sizeof(double)), 0) << "mode " << mode;
    EXPECT_EQ(std::memcmp(r.from_text.data(), nearest.from_text.data(), r.from_text.size() * sizeof(double)), 0)
        << "mode " << mode;
    EXPECT_EQ(set, kResultOk);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *saved) << "mode " << mode;  // a state read back is the state written
  }
}

#if defined(__GLIBC__)  // trap enables are a glibc call
TEST_F(HostFloatModeTest, ANanFromAHostThatTrapsOnInvalidDoesNotTrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts its own instance
  auto inst = instance();
  IEditController* e = inst->controller();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EXIT(
      {
        feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        char16 text[128] = {};
        e->vtbl->getParamStringByValue(e, 5, nan, text);
        (void)e->vtbl->normalizedParamToPlain(e, 5, nan);
        (void)e->vtbl->plainParamToNormalized(e, 5, nan);
        e->vtbl->setParamNormalized(e, 5, nan);
        (void)inst->text_value(5, "nan");
        const bool kept = fegetexcept() == (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        std::exit(kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vesk::testhost
