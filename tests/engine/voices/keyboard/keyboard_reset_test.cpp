// The voice reset a host's stop brings (it stops the engine's clock and pattern run): the keyboard
// designs whose reset the engine gives no own step leave their held keys sounding.

#include "keyboard_rig.h"
#include "engine/core/engine_readers.h"
#include "engine/render/note_entry.h"

namespace vesk::engine::test {
namespace {

// The voice reset that a host's stop brings leaves a Gorrin's held key sounding: it only stops the
// engine's clock.
TEST(KeyboardReset, AGorrinKeyHeldThroughTheVoiceResetKeepsSounding) {
  KeyboardRig r("gorrin");
  r.on(60.0);
  r.render(24000);
  reset_voices(r.e);
  const std::vector<float> after = r.render(24000);
  EXPECT_EQ(voices_active(r.e), 1u);
  EXPECT_GT(peak_of(after, 19200), 0.1);
  r.off(60.0);  // the key let go still ends it
  r.render(48000);
  const std::vector<float> tail = r.render(4800);
  EXPECT_LT(peak_of(tail), 1e-3);
}

// On a Durvel the voice reset leaves the voices of the voice list as they are (it releases only the
// engine's newest generic voice, which a Durvel does not use): the keys held keep sounding.
TEST(KeyboardReset, ADurvelVoiceResetLeavesItsHeldVoicesSounding) {
  KeyboardRig r("durvel");
  for (double k : {48.0, 55.0, 60.0, 64.0}) r.on(k);
  r.render(24000);
  ASSERT_EQ(voices_active(r.e), 4u);
  ASSERT_EQ(r.e.voices.mono(), nullptr);
  reset_voices(r.e);
  for (std::size_t i = 0; i < r.e.voices.list_size(); ++i) EXPECT_TRUE(r.e.voices.list_at(i).held) << i;
  const std::vector<float> after = r.render(48000);
  EXPECT_EQ(voices_active(r.e), 4u);
  EXPECT_GT(peak_of(after, 43200), 0.1);
}

}  // namespace
}  // namespace vesk::engine::test
