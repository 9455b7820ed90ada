// The harmonic and spectral engines' partials.

#include <gtest/gtest.h>

#include <vector>

#include "engine_harness.h"
#include "helvix/engines/harmonic_engine.h"

namespace vesk::helvix {
namespace {

TEST(PartialsProbe, HarmonicVoiceSoundsOnAfterAChunkWhosePitchOverflowsTheFrequency) {
  // A pitch far above hearing (finite, but 2^(pitch / 12) x A4 beyond a double) sounds no partial;
  // the voice's phase must not be lost to it, or the voice stays silent on every later note.
  HarmonicEngine engine(0x51u, CurveMap{}, 0, 0, test::kRate);
  EngineParams e;
  e.tag = engine_family::kHarmonic;
  NoteStart start = test::note_start(57.0f);
  start.start_mode = 0;  // "Free": later starts keep the phase
  engine.reset_voice(0, start);
  float out[16] = {};
  for (const float pitch : {1e30f, 1e5f}) {
    PitchTrack high;
    high.start = high.end = pitch;
    engine.process(0, e, high, {}, out, 16);
    for (float x : out) ASSERT_EQ(x, 0.0f) << pitch;
    engine.reset_voice(0, start);
    // 64 equal partials normalised to a sum of 1: an RMS of sqrt(32) / 64, about 0.088.
    const std::vector<float> a3 = test::render_engine_voice(engine, 0, e, 57.0f, 512);
    EXPECT_GT(test::rms(a3), 0.08) << "after a chunk at pitch " << pitch;
  }
}

}  // namespace
}  // namespace vesk::helvix
