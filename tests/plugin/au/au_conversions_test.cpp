// The Audio Unit adapter's conversions and its object layer, in process: MIDI bytes to block events,
// the range a host shows for a parameter with an engine state half's hint, and the objects' counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "platform/au_abi.h"
#include "platform/cf_objects.h"
#include "plugin/au/au_instance.h"
#include "plugin/core/rt_event.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::plugin::core;
namespace cf = vesk::platform::cf;

// Each row is a raw status and two data bytes with the event expected from them. A note's id is
// -(channel * 256 + key) - 2, so key 60 on channel 1 gives -(256 + 60) - 2 = -318. A note-on with
// velocity 0 must arrive as a note-off.
TEST(AuConversions, MidiBytesBecomeBlockEvents) {
  struct Case {
    std::uint8_t status, d1, d2;
    std::uint8_t kind, b1, b2;
    std::int32_t note_id;  // checked for notes
    float word;            // w8 for notes and expressions, w4 for the rest
  } cases[] = {
      {0x91, 0x3C, 0x00, kEvNoteOff, 60, 1, -318, 0.0f},
      {0x90, 60, 127, kEvNoteOn, 60, 0, -62, 1.0f},
      {0x85, 61, 64, kEvNoteOff, 61, 5, -(5 * 256 + 61) - 2, 64 / 127.0f},
      {0xA2, 62, 127, kEvNoteExpression, 2, kExprPressure, -(2 * 256 + 62) - 2, 1.0f},
      {0xB0, 0x7B, 0x00, kEvAllNotesOff, 0, 0, 0, 0.0f},
      {0xB3, 120, 0, kEvAllSoundOff, 0, 0, 0, 0.0f},
      {0xB3, 74, 127, kEvController, 3, 74, 0, 1.0f},
      {0xD4, 127, 0, kEvChannelPressure, 4, 0, 0, 1.0f},
      {0xE0, 0x00, 0x40, kEvPitchBend, 0, 0, 0, 0.0f},
      {0xE0, 0x7F, 0x7F, kEvPitchBend, 0, 0, 0, 8191.0f / 8192.0f},
      {0xE0, 0x00, 0x00, kEvPitchBend, 0, 0, 0, -1.0f},
      {0xC0, 0x05, 0x00, kEvNone, 0, 0, 0, 0.0f},
      {0xF8, 0, 0, kEvNone, 0, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const RtEvent e = midi_bytes_to_event(c.status, c.d1, c.d2);
    // Asserted rather than expected, since the kind decides which of the remaining fields mean
    // anything.
    ASSERT_EQ(e.kind, c.kind) << int(c.status);
    // These kinds are checked by kind alone; the zeros in the rest of their rows are never
    // compared.
    if (e.kind == kEvNone || e.kind == kEvAllNotesOff || e.kind == kEvAllSoundOff) continue;
    EXPECT_EQ(e.b1, c.b1) << int(c.status);
    EXPECT_EQ(e.b2, c.b2) << int(c.status);
    const bool note = e.kind == kEvNoteOn || e.kind == kEvNoteOff || e.kind == kEvNoteExpression;
    // For other kinds w4 holds the value itself, so the row's note_id of 0 is not compared.
    if (note) {
      EXPECT_EQ(rt_int(e.w4), c.note_id);
    }
    EXPECT_FLOAT_EQ(rt_float(note ? e.w8 : e.w4), c.word) << int(c.status);
  }
}

TEST(AuConversions, RangesFollowTheHintAndClampTheirValues) {
  host::ParamSpec db{"g", "Gain", "", "dB", -144, 6, 0};
  const host::ParamTaper decibel{2, 0, 0, 0, 0};
  AuParamRange r = au_param_range(db, &decibel);
  EXPECT_EQ(r.min, -60.0f);
  EXPECT_EQ(r.max, 6.0f);
  EXPECT_EQ(r.log_display, 0);
  EXPECT_EQ(au_range_clamp(r, -100.0), -60.0f);
  // NaN fails every ordered comparison, so a plain min/max clamp could let it through.
  EXPECT_EQ(au_range_clamp(r, std::nan("")), 0.0f);  // the default

  // The default of 9 lies beyond both tops on purpose. The expected range follows the hint rather
  // than the spec's own maximum of 3: 8 gives a top of 7 and 5 a usable top of 4, one less each.
  host::ParamSpec choice{"m", "Mode", "", "", 0, 3, 9};
  choice.kind = host::ParamKind::Choice;
  const host::ParamTaper positions{0, 1, 8, 5, 0};
  r = au_param_range(choice, &positions);
  EXPECT_EQ(r.max, 7.0f);
  EXPECT_EQ(r.usable_max, 4.0f);
  EXPECT_EQ(r.def, 4.0f);  // raised to min, lowered to the usable top
  EXPECT_EQ(r.hint_flags, 1);
  // 6 is inside the shown range (up to 7) but above the usable top, which is the one that clamps.
  EXPECT_EQ(au_range_clamp(r, 6.0), 4.0f);

  host::ParamSpec freq{"f", "Cutoff", "", "Hz", 20, 20000, 1000};
  const host::ParamTaper log{1, 0, 0, 0, 0};
  r = au_param_range(freq, &log);
  EXPECT_EQ(r.log_display, 1);
  // The same spec without a hint: the unit "Hz" alone must not switch on the logarithmic display.
  r = au_param_range(freq, nullptr);
  EXPECT_EQ(r.log_display, 0);
  EXPECT_EQ(r.def, 1000.0f);
  EXPECT_EQ(au_range_clamp(r, 1e9), 20000.0f);
}

// Objects count their references; arrays and dictionaries hold theirs and let go of them when freed.
TEST(AuObjects, ContainersHoldAndReleaseWhatTheyName) {
  cf::Ref text = cf::string_make("As exported");
  cf::Ref bytes = cf::data_make("\x00\x01\x02", 3);
  const std::string_view keys[] = {"name", "data"};
  const cf::Ref values[] = {text, bytes};
  cf::Ref dict = cf::dictionary_make(keys, values);
  // One reference is the test's own from string_make, the other the dictionary's.
  EXPECT_EQ(cf::count_of(text), 2);
  EXPECT_EQ(cf::dictionary_get(dict, "data"), bytes);
  EXPECT_EQ(cf::dictionary_get(dict, "missing"), nullptr);
  EXPECT_EQ(cf::dictionary_get(text, "name"), nullptr);  // not a dictionary
  // The length is passed explicitly because the data starts with a zero byte.
  EXPECT_EQ(cf::data_bytes(bytes).size(), 3u);
  EXPECT_TRUE(cf::data_bytes(text).empty());
  const platform::au::Preset records[] = {{0, text}, {1, text}};
  // Both records point to the text, but the span of held objects names it once, so the array adds
  // one reference (2 to 3), not two.
  cf::Ref list = cf::array_make_records(records, sizeof(platform::au::Preset), 2, std::span<const cf::Ref>(&text, 1));
  EXPECT_EQ(cf::array_count(list), 2u);
  EXPECT_EQ(static_cast<const platform::au::Preset*>(cf::array_at(list, 1))->number, 1);
  EXPECT_EQ(cf::array_at(list, 2), nullptr);
  EXPECT_EQ(cf::count_of(text), 3);
  cf::release(dict);
  cf::release(list);
  EXPECT_EQ(cf::count_of(text), 1);
  // Owned releases the temporary number at the end of the statement; 2.9 is cut to 2, not rounded
  // to 3.
  EXPECT_EQ(cf::number_int(cf::Owned(cf::number_make(2.9)).get()), 2);
  EXPECT_EQ(cf::number_real(text), std::nullopt);
  cf::release(text);
  cf::release(bytes);
  // Passes by returning: releasing null must do nothing.
  cf::release(nullptr);
}

}  // namespace
}  // namespace vesk::plugin::au
