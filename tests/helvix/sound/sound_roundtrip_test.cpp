/*
 * Sends a thousand seeded random documents through read, state and canonical text, then reads that
 * text back. The second state must equal the first, and writing it again must give identical text.
 * One pass through the writer therefore has to reach a form that a further pass leaves alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"
#include "random_sound.h"

namespace vesk::helvix {
namespace {

// On a failed read the message is recorded first, then std::get throws and ends the test. The
// reference points into the argument, so callers keep the result in a named variable.
const ReadSound& opened(const SoundResult<ReadSound>& result) {
  if (const auto* message = std::get_if<std::string>(&result)) ADD_FAILURE() << *message;
  return std::get<ReadSound>(result);
}

TEST(SoundRoundTrip, RandomSoundsWriteStableCanonicalText) {
  const HelvixParamTable& table = helvix_param_table();
  testing::RandomSound random(20261217);
  for (int i = 0; i < 1000; ++i) {
    const nlohmann::json doc = random.make();
    const auto first_read = read_sound_text(write_compact(doc), table);
    const ReadSound& first = opened(first_read);
    const std::string text = sound_to_text(state_to_sound(first.state, table), table);
    const auto second_read = read_sound_text(text, table);
    const ReadSound& second = opened(second_read);
    ASSERT_EQ(second.state, first.state) << doc.dump() << "\n" << write_compact(state_to_sound(first.state, table)) << "\n" << write_compact(state_to_sound(second.state, table)) << "\n" << first.state.unknown.dump() << "\n" << second.state.unknown.dump();
    ASSERT_EQ(sound_to_text(state_to_sound(second.state, table), table), text) << doc.dump();
  }
}

}  // namespace
}  // namespace vesk::helvix
