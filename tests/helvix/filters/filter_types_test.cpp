// Every filter type through the common interface: the factory's numbers, cost figures, stability
// under full-scale noise with maximum resonance and modulation, and the types' own worked values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "filter_test_support.h"
#include "helvix/filters/filter_core.h"
#include "helvix/params/choice_labels.h"

namespace vesk::helvix {
namespace {

using test::Noise;
using test::settings_at;

TEST(FilterFactory, NumbersOutsideTheTableGiveTheEmptyFilter) {
  for (const int type : {18, 255}) {
    FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
    std::vector<float> data = {0.5f, -0.25f, 1.0f};
    f->prepare(settings_at(1, 48000.0f, 500.0f, 1.0f, 0.5f));
    f->process(data, {});
    EXPECT_EQ(data, (std::vector<float>{0.5f, -0.25f, 1.0f}));
    EXPECT_EQ(f->cost(1), 0.0f);
    EXPECT_EQ(f->take_count(), 0u);
  }
}

// The type numbers follow the choice labels of the filter type rows.
TEST(FilterFactory, TypeNumbersFollowTheChoiceLabels) {
  const auto labels = filter_type_labels();
  ASSERT_EQ(labels.size(), static_cast<std::size_t>(filter_type::kCount));
  EXPECT_EQ(labels[filter_type::kLadder], "Ladder");
  EXPECT_EQ(labels[filter_type::kMorphSvf], "Morph SVF");
  EXPECT_EQ(labels[filter_type::kLowPass], "Low-pass");
  EXPECT_EQ(labels[filter_type::kPhaser], "Phaser");
  EXPECT_EQ(labels[filter_type::kFlanger], "Flanger");
  EXPECT_EQ(labels[filter_type::kResonator], "Resonator");
}

TEST(FilterFactory, CostFiguresFollowTypeVariantAndQuality) {
  struct Case {
    FilterType type;
    float variant;
    float q0, q1, q2;
  };
  const Case cases[] = {
      {0, 0.0f, 77, 236, 561},  {0, 0.7f, 77, 236, 561},  {1, 0.0f, 47, 105, 312}, {1, 0.3f, 33, 69, 138},
      {1, 0.6f, 47, 105, 312},  {1, 0.9f, 33, 69, 138},   {2, 0.5f, 61, 260, 652}, {3, 0.0f, 27, 61, 131},
      {3, 0.6f, 19, 61, 130},   {4, 0.8f, 25, 92, 188},   {5, 0.0f, 46, 140, 308}, {5, 0.3f, 23, 88, 180},
      {6, 0.0f, 6, 12, 24},     {6, 0.5f, 12, 24, 48},    {7, 0.0f, 8, 16, 32},    {8, 0.0f, 6, 12, 24},
      {9, 0.0f, 7, 14, 28},     {10, 1.0f, 7, 14, 28},    {11, 0.9f, 16, 32, 64},  {12, 0.0f, 6, 12, 24},
      {13, 0.0f, 21, 42, 84},   {14, 0.0f, 3, 6, 12},     {14, 1.0f, 13, 26, 52},  {15, 0.0f, 3, 6, 12},
      {16, 0.0f, 66, 132, 264}, {17, 0.0f, 42, 84, 168},
  };
  for (const Case& c : cases) {
    FilterPtr f = filter_build(c.type, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, c.variant));
    EXPECT_EQ(f->cost(0), c.q0) << int(c.type) << " " << c.variant;
    EXPECT_EQ(f->cost(1), c.q1) << int(c.type) << " " << c.variant;
    EXPECT_EQ(f->cost(2), c.q2) << int(c.type) << " " << c.variant;
  }
  EXPECT_EQ(filter_build(3, 48000.0f)->cost(1), 61.0f);  // a fresh Sallen-Key
}

// Ten seconds of full-scale noise per type and quality at maximum resonance, drive and
// modulation (offsets swinging over the whole +-7 octave range), with the cutoff and variant
// moving every block: the output stays finite and bounded. The rate is kept low so the check
// stays quick; VESK_FILTER_STRESS_RATE=48000 runs it at full rate.
TEST(FilterTypes, StableUnderFullScaleNoiseAtMaximumResonanceAndModulation) {
  const char* env = std::getenv("VESK_FILTER_STRESS_RATE");
  const float rate = env != nullptr ? static_cast<float>(std::atof(env)) : 8000.0f;
  const std::size_t total = static_cast<std::size_t>(rate * 10.0f);
  constexpr std::size_t kBlock = 64;
  for (int type = 0; type < 18; ++type) {
    for (std::uint8_t quality = 0; quality < 3; ++quality) {
      FilterPtr f = filter_build(static_cast<FilterType>(type), rate);
      const float curve[5] = {1.0f, 0.0f, 1.0f, 0.2f, 1.0f};
      f->set_curve(curve);
      Noise noise(static_cast<std::uint32_t>(type * 7 + quality + 1));
      std::vector<float> data(kBlock), mod(kBlock);
      double peak = 0.0;
      bool finite = true;
      for (std::size_t done = 0, block = 0; done < total; done += kBlock, ++block) {
        const float cutoff = 20.0f * std::pow(1000.0f, 0.5f + 0.5f * std::sin(0.05f * block));
        const float variant = static_cast<float>((block / 16) % 5) / 4.0f;
        f->prepare(settings_at(quality, rate, cutoff, 1.0f, variant, 1.0f));
        for (std::size_t i = 0; i < kBlock; ++i) {
          data[i] = noise.next();
          mod[i] = 7.0f * noise.next();
        }
        f->process(data, mod);
        for (const float v : data) {
          finite = finite && std::isfinite(v);
          peak = std::max(peak, static_cast<double>(std::fabs(v)));
        }
        f->take_count();
      }
      EXPECT_TRUE(finite) << "type " << type << " quality " << int(quality);
      EXPECT_LT(peak, 1e4) << "type " << type << " quality " << int(quality);
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
