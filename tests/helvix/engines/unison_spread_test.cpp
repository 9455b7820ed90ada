#include "helvix/engines/unison_spread.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace vesk::helvix {
namespace {

UnisonSettings settings(std::uint8_t voices, std::uint8_t mode, float detune = 0, std::uint8_t chord = 0) {
  UnisonSettings s;
  s.voices = voices;
  s.mode = mode;
  s.detune = detune;
  s.chord = chord;
  return s;
}

TEST(UnisonSpread, PitchOffsetsFollowTheModes) {
  struct Case {
    UnisonSettings s;
    std::vector<float> pitch;
  };
  const Case cases[] = {
      {settings(1, 0, 50), {0}},
      {settings(2, 0, 20), {-0.2f, 0.2f}},
      {settings(8, 2), {0, 12, -12, 24, -24, 0, 12, -12}},
      {settings(5, 1, 0, 9), {0, 3, 7, 10, 14}},
      {settings(4, 1, 0, 0), {0, 7, 12, 19}},
      {settings(1, 1, 0, 9), {0}},
  };
  for (const Case& c : cases) {
    const UnisonSpread u = unison_spread(c.s, 60);
    ASSERT_EQ(u.count, c.pitch.size());
    for (std::size_t i = 0; i < c.pitch.size(); ++i) EXPECT_NEAR(u.pitch[i], c.pitch[i], 1e-6) << i;
  }
}

TEST(UnisonSpread, PlacesSpreadWidthAndLimits) {
  UnisonSettings s = settings(5, 0, 3000);
  s.spread = 1.0f;
  s.width = 0.8f;
  s.extra_mod = 0.5f;
  const UnisonSpread u = unison_spread(s, 60);
  EXPECT_FLOAT_EQ(u.pitch[0], -24.0f);  // 3000 cents held to 2400
  EXPECT_FLOAT_EQ(u.pitch[4], 24.0f);
  const float w[5] = {-1, -0.5f, 0, 0.5f, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(u.spread[i], w[i]);
    EXPECT_FLOAT_EQ(u.width[i], 0.8f * w[i] * 0.25f);
    EXPECT_FLOAT_EQ(u.extra[i], 0.5f * w[i]);
  }
  for (int i = 5; i < 8; ++i) {  // the places past the count are zero
    EXPECT_EQ(std::bit_cast<std::uint32_t>(u.pitch[i]), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(u.spread[i]), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(u.extra[i]), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(u.width[i]), 0u);
  }
  EXPECT_EQ(unison_spread(settings(0, 0), 60).count, 1u);
  EXPECT_EQ(unison_spread(settings(12, 0), 60).count, 8u);
  s.spread = NAN;
  EXPECT_EQ(unison_spread(s, 60).spread[0], 0.0f);
}

// The single voice, made on its own path: the centre place (every amount times zero) and the places
// past it, all +0 whatever the settings.
TEST(UnisonSpread, SingleVoiceIsTheCentreAndZeros) {
  for (const std::uint8_t mode : {0, 1, 2}) {
    UnisonSettings s = settings(1, mode, 40, 9);
    s.spread = 1.0f;
    s.width = 0.8f;
    s.extra_mod = 0.5f;
    s.detune_mod = 7.0f;
    const UnisonSpread u = unison_spread(s, 61);
    ASSERT_EQ(u.count, 1u);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(u.pitch[i]), 0u) << "mode " << int(mode) << " place " << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(u.spread[i]), 0u) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(u.extra[i]), 0u) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(u.width[i]), 0u) << i;
    }
  }
}

TEST(UnisonSpread, ChordTonesSnapToTheScale) {
  // C major (root 0): a major third on D (note 62) is F# -> not in C major; F (one below) is.
  EXPECT_EQ(chord_scale_snap(62, 4, 0, 0xAB5), 3);
  // Pitch class 3 missing, 5 present: moves up.
  EXPECT_EQ(chord_scale_snap(60, 4, 0, 1u << 5 | 1u), 5);
  EXPECT_EQ(chord_scale_snap(60, 4, 0, 1u << 3 | 1u << 5 | 1u), 3);  // tie: the lower wins
  EXPECT_EQ(chord_scale_snap(60, 12, 0, 0x001), 12);                   // whole octaves stay
  EXPECT_EQ(chord_scale_snap(60, 4, 0, 0), 4);                         // no scale
  EXPECT_EQ(chord_scale_snap(60, 4, 0, 1u << 10), 4 - 6);              // 6 away, below first
}

}  // namespace
}  // namespace vesk::helvix
