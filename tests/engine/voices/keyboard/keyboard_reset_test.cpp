// The voice reset a host's stop brings (it stops the engine's clock and pattern run): the keyboard
// designs whose reset the engine gives no own step leave their held keys sounding.

#include "keyboard_rig.h"
#include "engine/core/engine_readers.h"
#include "engine/render/note_entry.h"

namespace vesk::engine::test {
namespace {

// The keyboard models with voices of their own and no reset step of theirs (the Gorrin's is "nothing
// more", the rest the engine's: the pattern run dropped and the newest generic voice released, which
// they do not use): their held keys keep sounding as if no reset had come, and a key let go still
// ends its voice.
class KeyboardResetOwnVoices : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyboardResetOwnVoices, KeysHeldThroughTheVoiceResetKeepSounding) {
  KeyboardRig held(GetParam());
  KeyboardRig reset(GetParam());
  for (KeyboardRig* r : {&held, &reset}) {
    for (double k : {48.0, 55.0, 60.0, 64.0}) r->on(k);
    r->render(24000);
  }
  const std::uint64_t before = voices_active(reset.e);
  ASSERT_GT(before, 0u);
  reset_voices(reset.e);
  const std::vector<float> kept = held.render(48000);
  const std::vector<float> after = reset.render(48000);
  EXPECT_EQ(voices_active(reset.e), before);
  const double want = peak_of(kept, 43200);
  ASSERT_GT(want, 0.01);
  EXPECT_NEAR(peak_of(after, 43200), want, 1e-6 + 1e-3 * want);
  for (double k : {48.0, 55.0, 60.0, 64.0}) reset.off(k);
  reset.render(5 * 48000);
  EXPECT_LT(peak_of(reset.render(4800)), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(OwnVoiceLists, KeyboardResetOwnVoices,
                         ::testing::Values("gorrin", "durvel", "pelloran", "kestro", "belvo", "nalvi", "ulvet",
                                           "fennok"));

}  // namespace
}  // namespace vesk::engine::test
