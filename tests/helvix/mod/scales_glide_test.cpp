/*
 * Checks how a scale is packed into one word, how pitches snap to it, and how a glide moves
 * between two pitches over a counted number of samples. scale_snap reads the packed word from
 * scale_mask, while glides take a plain 12-bit set of pitch classes, the form scale_absolute_mask
 * derives from that word. voice_glide_start fills a GlideState, and voice_glide_advance moves it
 * on by the given samples and returns the pitch reached, so the order and sizes of the advances
 * are part of the expected values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "alloc_counter.h"
#include "helvix/play/scales.h"
#include "helvix/play/voice_glide.h"

namespace vesk::helvix {
namespace {

TEST(Scales, MasksOfBuiltInAndCustomScales) {
  // Low bits hold the intervals (major 0 2 4 5 7 9 11 gives 0xab5), the third byte the root and
  // the top byte an active flag. Root 14 wraps to 2 and yields the same word.
  EXPECT_EQ(scale_mask(2, 1, 0), 0x1020ab5u);
  EXPECT_EQ(scale_mask(14, 1, 0), 0x1020ab5u);
  // Choice 0 ignores the custom mask, and an empty custom set falls back to the same result: all
  // twelve notes, with no root or active flag.
  EXPECT_EQ(scale_mask(5, 0, 0xfff), 4095u);
  EXPECT_EQ(scale_mask(0, 17, 0), 4095u);
  EXPECT_EQ(scale_mask(0, 17, 0x1001), 0x1000001u);
  EXPECT_EQ(scale_mask(0, 16, 0), 0x10009cdu);
  EXPECT_EQ(scale_mask(0, 12, 0) & 0xfff, 0x4e9u);
  EXPECT_EQ(scale_mask(0x10e, 1, 0), 0x1020ab5u);  // only the low byte of the root counts
}

TEST(Scales, SnapRoundsToTheSetTiesDown) {
  const ScaleMask c_major = scale_mask(0, 1, 0);
  // 61 is equally far from 60 and 62, so it goes down; in D major 60 likewise goes to 59. 2000 is
  // clamped to 1000, itself a note of C major (1000 % 12 = 4), and NaN reads as 0.
  const struct {
    ScaleMask mask;
    float pitch, expect;
  } cases[] = {{c_major, 61, 60},     {c_major, 61.6f, 62}, {c_major, 64, 64},       {kNoScale, 60.5f, 60},
               {kNoScale, 60.51f, 61}, {c_major, 2000, 1000}, {c_major, NAN, 0},      {scale_mask(2, 1, 0), 60, 59},
               {c_major, -1.2f, -1}};
  for (const auto& c : cases) EXPECT_EQ(scale_snap(c.mask, c.pitch), c.expect) << c.pitch;
  // A zero offset stays zero although 61 is outside C major, so a pitch without modulation is not
  // pulled into the scale.
  EXPECT_EQ(scale_snap_offset(c_major, 61.0f, 0.0f), 0.0f);
  EXPECT_EQ(scale_snap_offset(c_major, 60.0f, 1.0f), 0.0f);
  EXPECT_EQ(scale_snap_offset(c_major, 60.0f, 1.6f), 2.0f);
  // The intervals are rotated by the root within 12 bits, so those pushed past bit 11 wrap round
  // to the bottom.
  EXPECT_EQ(scale_absolute_mask(scale_mask(2, 1, 0)), ((0xab5u << 2) | (0xab5u >> 10)) & 0xfff);
}

// An active set snaps to a whole note, so a snap to the note 0 gives the integer's float, positive
// zero, whatever the pitch's sign and whatever rounding instructions the processor offers the
// compiler. (Without a set the floor or the ceiling is returned as it is, -0 included.)
TEST(Scales, AnActiveSetsSnapToTheNoteZeroIsPositiveZero) {
  const ScaleMask c_major = scale_mask(0, 1, 0);
  for (const float pitch : {-0.0f, 0.0f, -0x1p-149f, -1e-40f, -1e-30f, -0.25f})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(scale_snap(c_major, pitch)), 0u) << pitch;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(scale_snap_offset(c_major, 0.0f, -0.25f)), 0u);
}

GlideSettings settings(float time, std::uint8_t curve, std::uint8_t legato = 0) {
  return GlideSettings{time, curve, legato};
}

TEST(VoiceGlide, GlissandoStepsThroughTheScale) {
  GlideState g;
  // Only 62 lies in the set strictly between 60 and 64. The 300 samples are shared equally by
  // start, passing note and target, so the pitch changes at samples 100 and 200 and the target
  // sounds for the last third.
  voice_glide_start(g, true, false, settings(1.0f, 2), 0xab5, 60.0f, 64.0f, 300.0f, 1.0f);
  EXPECT_EQ(g.gliss_first, 61);
  EXPECT_EQ(g.gliss_last, 63);
  EXPECT_EQ(g.gliss_count, 1u);
  EXPECT_EQ(voice_glide_advance(g, 99), 60.0f);
  EXPECT_EQ(voice_glide_advance(g, 1), 62.0f);
  EXPECT_EQ(voice_glide_advance(g, 99), 62.0f);
  EXPECT_EQ(voice_glide_advance(g, 1), 64.0f);
  GlideState down;
  voice_glide_start(down, true, false, settings(1.0f, 2), 0xfff, 64.0f, 60.0f, 400.0f, 1.0f);
  EXPECT_EQ(down.gliss_count, 3u);
  EXPECT_EQ(voice_glide_advance(down, 80), 63.0f);
  GlideState semi;
  voice_glide_start(semi, true, false, settings(1.0f, 2), 0xab5, 60.0f, 61.0f, 200.0f, 1.0f);
  EXPECT_EQ(semi.gliss_count, 0u);
  EXPECT_EQ(voice_glide_advance(semi, 99), 60.0f);
  EXPECT_EQ(voice_glide_advance(semi, 1), 61.0f);
}

TEST(VoiceGlide, LinearIsStraightInFrequencyExponentialInPitch) {
  GlideState lin;
  voice_glide_start(lin, true, false, settings(0.1f, 0), 0xfff, 57.0f, 69.0f, 1000.0f, 1.0f);
  EXPECT_EQ(lin.total, 100u);
  // Halfway between 57 and 69 the frequency is 0.75 of note 69's, as 57 is an octave lower at 0.5.
  // That is about 64.02, not the 63 of a straight pitch line.
  EXPECT_NEAR(voice_glide_advance(lin, 50), 12.0 * std::log2(0.75) + 69.0, 1e-5);
  GlideState ex;
  voice_glide_start(ex, true, false, settings(0.1f, 1), 0xfff, 57.0f, 69.0f, 1000.0f, 1.0f);
  EXPECT_EQ(voice_glide_advance(ex, 25), 60.0f);
  EXPECT_EQ(voice_glide_advance(ex, 1000), 69.0f);  // ends exactly on the target
  EXPECT_EQ(voice_glide_advance(ex, 10), 69.0f);
  // No start pitch is passed: the new glide sets out from the 69 the state had reached.
  voice_glide_retarget(ex, true, settings(0.1f, 1), 0xfff, 57.0f, 1000.0f, 1.0f);
  EXPECT_EQ(ex.from, 69.0f);
  EXPECT_EQ(voice_glide_advance(ex, 50), 63.0f);
}

// Advanced 16 samples at a time, a glide of T seconds at rate R takes round(R T) samples to land on
// its target and on the way follows its curve at t = elapsed / total: Linear straight in frequency,
// Exponential straight in pitch.
TEST(VoiceGlide, GlidesTakeTheirTimeAlongTheirCurve) {
  const struct {
    float time, rate, from, to;
    std::uint8_t curve;
  } cases[] = {{0.25f, 48000, 48, 72, 0}, {0.25f, 48000, 72, 48, 0}, {1.3f, 44100, 60, 61.5f, 0},
               {0.05f, 96000, 30, 90, 0}, {0.25f, 48000, 48, 72, 1}, {2.0f, 44100, 72, 41.3f, 1},
               {0.0123f, 48000, 60, 67, 1}};
  for (const auto& c : cases) {
    GlideState g;
    voice_glide_start(g, true, false, settings(c.time, c.curve), 0xfff, c.from, c.to, c.rate, 1.0f);
    const auto total = static_cast<std::uint32_t>(static_cast<double>(c.rate) * c.time + 0.5);
    ASSERT_EQ(g.total, total);
    const double f0 = std::exp2((c.from - 69) / 12.0), f1 = std::exp2((c.to - 69) / 12.0);
    // Stops at the first multiple of 16 at or past the total, so a total such as 590 is overshot,
    // at 592, and must still give the exact target.
    for (std::uint32_t e = 16;; e += 16) {
      const float got = voice_glide_advance(g, 16);
      if (e >= total) {
        EXPECT_EQ(got, c.to) << "time " << c.time << " at " << e;  // lands exactly on the target
        break;
      }
      const double t = static_cast<double>(e) / total;
      const double want = c.curve == 0 ? 12 * std::log2(f0 + t * (f1 - f0)) + 69 : c.from + t * (c.to - c.from);
      // The pitch is returned in f32: within a few ulps of notes below 128.
      ASSERT_NEAR(got, want, 2e-5) << "time " << c.time << " curve " << int(c.curve) << " at " << e;
    }
    EXPECT_EQ(voice_glide_advance(g, 16), c.to);
  }
}

TEST(VoiceGlide, JumpsWhenTheRulesSaySo) {
  // In order: no time, equal pitches, a start pitch of 300, a time that rounds to 0 samples
  // (0.48), no previous note, and a legato-only glide on a detached note.
  const struct {
    bool has_previous, legato;
    GlideSettings s;
    float from, to, rate;
  } jumps[] = {{true, false, settings(0.0f, 1), 60, 64, 48000},   {true, false, settings(0.1f, 1), 64, 64, 48000},
               {true, false, settings(0.1f, 1), 300, 64, 48000},  {true, false, settings(0.00001f, 1), 60, 64, 48000},
               {false, true, settings(0.1f, 1), 60, 64, 48000},  {true, false, settings(0.1f, 1, 1), 60, 64, 48000}};
  for (const auto& c : jumps) {
    GlideState g;
    voice_glide_start(g, c.has_previous, c.legato, c.s, 0xfff, c.from, c.to, c.rate, 1.0f);
    EXPECT_EQ(g.total, 0u);
    EXPECT_EQ(voice_glide_advance(g, 16), c.to);
  }
  GlideState legato;
  voice_glide_start(legato, true, true, settings(0.1f, 1, 1), 0xfff, 60, 64, 48000, 1.0f);
  EXPECT_EQ(legato.total, 4800u);
  EXPECT_EQ(glide_settings(0.001f, 5.0f, 1.0f).time, 0.0f);
  // Curve 5 is out of range and becomes 1, not the highest curve, 2.
  EXPECT_EQ(glide_settings(0.5f, 5.0f, 1.0f).curve, 1);
  EXPECT_EQ(glide_settings(0.5f, 2.0f, 0.0f).curve, 2);
  EXPECT_EQ(glide_settings(0.5f, 2.0f, 1.0f).legato_only, 1);
}

TEST(VoiceGlide, AdvanceAllocatesNothing) {
  GlideState g;
  // 2 s at 48000 is 96000 samples, exactly the 6000 advances of 16 below. The scope opens after
  // the start, so only the advances are counted.
  voice_glide_start(g, true, false, settings(2.0f, 2), 0xab5, 40.0f, 90.0f, 48000.0f, 1.0f);
  const vesk::test::AllocationScope scope;
  float last = 0.0f;
  for (int i = 0; i < 6000; ++i) last = voice_glide_advance(g, 16);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(last, 90.0f);
  EXPECT_DOUBLE_EQ(glide_exp2(10.0), 1024.0);
  EXPECT_DOUBLE_EQ(glide_log2(1024.0), 10.0);
  // Zero gives the exponent of the smallest subnormal double, where std::log2 would give minus
  // infinity.
  EXPECT_EQ(glide_log2(0.0), -1074.0);
}

}  // namespace
}  // namespace vesk::helvix
