/*
 * Checks the conversions between decibels, gain and pitch ratio: exact values at silence, unity
 * and whole octaves, small tolerances elsewhere, and batch forms held to the single calls' bits
 * through expect_batch_bits.
 */
#include "helvix/dsp/level_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "batch_bits.h"
#include "helvix/dsp/series_math.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaNf;

TEST(LevelMath, DbToGainIsSilentAtTheFloor) {
  EXPECT_EQ(db_to_gain(-144.0f), 0.0f);
  EXPECT_EQ(db_to_gain(-500.0f), 0.0f);
  // Just above the floor the gain must be tiny but not zero, so silence starts at -144 itself.
  EXPECT_GT(db_to_gain(-143.9f), 0.0f);
  EXPECT_EQ(db_to_gain(0.0f), 1.0f);
  EXPECT_EQ(db_to_gain(kNaNf), 0.0f);
  EXPECT_NEAR(db_to_gain(-6.0f), std::pow(10.0, -6.0 / 20.0), 1e-7);
}

TEST(LevelMath, BatchFormsGiveTheSingleCallsBits) {
  std::vector<float> dbs = {kNaNf, -144.0f, -143.99f, -500.0f, 0.0f, -0.0f, 60.0f, 1e9f, -1e9f};
  for (float db = -150.0f; db < 40.0f; db += 0.731f) dbs.push_back(db);
  expect_batch_bits(db_to_gain_many, db_to_gain, dbs, dbs.size());
  // And back: gains across the range, with the edges (zero, negative, NaN, infinity, subnormal).
  std::vector<float> gains = {0.0f, -0.0f, -1.0f, kNaNf, std::numeric_limits<float>::infinity(), 1e-40f, 1e-8f, 1.0f, 3e38f};
  for (float g = 1e-6f; g < 100.0f; g *= 1.37f) gains.push_back(g);
  expect_batch_bits(gain_to_db_many, gain_to_db, gains, gains.size());
}

TEST(LevelMath, GainToDbFloorsAtMinus144) {
  // A gain of 1e-10 would be -200 dB, so it lands on the floor like zero, negative and NaN gains.
  for (float g : {0.0f, -1.0f, kNaNf, 1e-10f}) EXPECT_EQ(gain_to_db(g), -144.0f) << g;
  EXPECT_EQ(gain_to_db(1.0f), 0.0f);
  EXPECT_NEAR(gain_to_db(0.5f), 20.0 * std::log10(0.5), 1e-5);
}

TEST(LevelMath, CentsToRatioDoublesPerOctave) {
  EXPECT_EQ(cents_to_ratio(1200.0f), 2.0f);
  EXPECT_EQ(cents_to_ratio(0.0f), 1.0f);
  // Two octaves down is 2 to the power -2400 / 1200, exactly 0.25.
  EXPECT_EQ(cents_to_ratio(-2400.0f), 0.25f);
}

}  // namespace
}  // namespace vesk::helvix
