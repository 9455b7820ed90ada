// The material code's numeric functions, note names and velocity tags in file names, SFZ key values,
// key ranges, sample pitch, and the SFZ reader.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio_fixtures.h"
#include "helvix/material/material_math.h"
#include "helvix/material/note_names.h"
#include "helvix/material/sfz_reader.h"

namespace vesk::helvix {
namespace {

TEST(MaterialNumbers, LnPowSincAndTheirSpecialValues) {
  EXPECT_EQ(material_ln(1.0), 0.0);
  EXPECT_EQ(material_ln(0.0), -INFINITY);
  EXPECT_TRUE(std::isnan(material_ln(-1.0)));
  EXPECT_NEAR(material_ln(M_E), 1.0, 1e-15);
  EXPECT_NEAR(material_ln(5e-320), std::log(5e-320), 1e-12);  // subnormal
  EXPECT_EQ(material_pow(2, 10), 1024.0);
  EXPECT_EQ(material_pow(2, -1), 0.5);
  EXPECT_TRUE(std::isnan(material_pow(-8, 1.0 / 3)));
  EXPECT_EQ(material_pow(0, 0), 1.0);
  EXPECT_EQ(material_pow(NAN, 0), 1.0);
  EXPECT_EQ(material_pow(0, -1), INFINITY);
  EXPECT_NEAR(material_pow(2, 0.5), 1.4142135623730951, 1e-15);
  EXPECT_EQ(material_pow(10, 400), INFINITY);
  EXPECT_TRUE(std::isnan(material_pow(1, INFINITY)));  // no whole power of two to scale by
  EXPECT_TRUE(std::isnan(material_pow(1, -INFINITY)));
  // 2^-1050.5 is subnormal but not zero, so the division is defined and would magnify any residue.
  // The ratio stays within 1e-300 only if 2^-16000.5 underflows fully to 0.
  EXPECT_NEAR(material_pow(2, -16000.5) / std::pow(2.0, -1050.5), 0.0, 1e-300);
  EXPECT_EQ(material_sinc(0), 1.0);
  EXPECT_NEAR(material_sinc(1), 0.0, 1e-15);
  EXPECT_NEAR(material_sinc(0.5), 2 / M_PI, 1e-15);
  EXPECT_NEAR(material_sinc(1234.25), std::sin(M_PI * 1234.25) / (M_PI * 1234.25), 1e-14);
  EXPECT_TRUE(std::isnan(material_sine_turns(INFINITY)));

  // Forward then inverse gives n times the data.
  const FftPlan64 plan = material_fft_plan_new(16);
  std::vector<double> re(16), im(16), r0, i0;
  for (int i = 0; i < 16; ++i) re[i] = std::sin(i * 1.3) + i, im[i] = std::cos(i * 0.7);
  r0 = re, i0 = im;
  material_fft(plan, re, im, false);
  // The forward transform is unscaled, so bin 0 is the plain sum of the inputs. It overwrites re
  // and im, which is why r0 and i0 were copied first.
  EXPECT_NEAR(re[0], std::accumulate(r0.begin(), r0.end(), 0.0), 1e-12);
  material_fft(plan, re, im, true);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(re[i], 16 * r0[i], 1e-12);
    EXPECT_NEAR(im[i], 16 * i0[i], 1e-12);
  }
  EXPECT_EQ(material_fft_plan_new(2).size, 2u);
  // 12 is refused because it is not a power of two; 1 is one (2^0) but lies below the minimum size
  // of 2.
  EXPECT_DEATH(material_fft_plan_new(12), "assertion failed: n.is_power_of_two\\(\\) && n >= 2");
  EXPECT_DEATH(material_fft_plan_new(1), "assertion failed");
}

TEST(NoteNames, TokensNamesAndSfzKeys) {
  // The expected note is 12 x (octave + base) + semitone: C3 with base 2 gives 12 x 5 = 60, as
  // does c4 with base 1. An accidental may cross a letter (E#3 is 65) but not leave 0..127: G#8
  // would be 128 and Cb-2 would be -1, so both give none. So does Cb, which has no octave.
  struct Note {
    const char* token;
    std::uint32_t base;
    int note;  // -1: none
  } notes[] = {{"C3", 2, 60},  {"c3", 2, 60},  {"C#3", 2, 61}, {"Db3", 2, 61}, {"DB3", 2, 61}, {"A-2", 2, 9},
               {"C-2", 2, 0},  {"G8", 2, 127}, {"G#8", 2, -1}, {"Cb-2", 2, -1}, {"C10", 2, -1}, {"Cb", 2, -1},
               {"E#3", 2, 65}, {"Fb3", 2, 64}, {"B#8", 2, -1}, {"B7", 2, 119}, {"c4", 1, 60},  {"G9", 1, 127}};
  for (const Note& n : notes) {
    const auto got = parse_note_name(n.token, n.base);
    EXPECT_EQ(got ? static_cast<int>(*got) : -1, n.note) << n.token;
  }
  // File names count C3 as 60, so A#2 is 48 + 10 = 58. A bare number serves as the note when no
  // name is present, and the hyphen in "take-3" is a separator, not a minus sign. The first of two
  // note names wins, 130 is passed over as out of range, and v17 yields no velocity tag. A
  // velocity tag can be reported without a note, as "fff_pp" shows.
  struct Name {
    const char* name;
    bool found;
    int note;
    VelocityKind kind;
    int value;
  } names[] = {{"Piano_C3_v2", true, 60, VelocityKind::Layer, 2},
               {"Strings-mf-A#2.wav", true, 58, VelocityKind::Dynamic, 4},
               {"kick 36", true, 36, VelocityKind::None, 0},
               {"Pad C-1 (loop)", true, 12, VelocityKind::None, 0},
               {"take-3", true, 3, VelocityKind::None, 0},
               {"C3 to D3", true, 60, VelocityKind::None, 0},
               {"vel_v17_C3", true, 60, VelocityKind::None, 0},
               {"piano 127 130", true, 127, VelocityKind::None, 0},
               {"fff_pp", false, 0, VelocityKind::Dynamic, 7},
               {"", false, 0, VelocityKind::None, 0}};
  for (const Name& n : names) {
    const FileNameTags t = parse_file_name_tags(n.name);
    EXPECT_EQ(t.found, n.found) << n.name;
    EXPECT_EQ(t.note, n.note) << n.name;
    EXPECT_EQ(t.kind, n.kind) << n.name;
    EXPECT_EQ(t.value, n.value) << n.name;
  }
  // The packed layout is found in bit 0, note from bit 8, kind from bit 16 and value from bit 24.
  // None is kind 2 and Layer is kind 0, so a result with no tags is not zero. The next line packs
  // to 0x03003C01.
  EXPECT_EQ(parse_file_name_tags("").packed(), 2u << 16);
  EXPECT_EQ(parse_file_name_tags("x_v3_C3").packed(), 1u | 60u << 8 | 0u << 16 | 3u << 24);
  // SFZ keys count C4 as 60, one octave name away from the file names above, so c#4 is 61 and C-1
  // is 0. A lone sign, an empty value and digits too large for an integer all give none instead of
  // wrapping.
  struct Key {
    const char* value;
    int note;
  } keys[] = {{" 60 ", 60}, {"+60", 60}, {"-0", 0}, {"c#4", 61}, {"C-1", 0}, {"-1", -1},
              {"128", -1},  {"+", -1},   {"", -1},  {"99999999999", -1}};
  for (const Key& k : keys) {
    const auto got = parse_sfz_key(k.value);
    EXPECT_EQ(got ? static_cast<int>(*got) : -1, k.note) << k.value;
  }
}

TEST(NoteNames, KeyRangesAndSamplePitch) {
  using R = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  EXPECT_EQ(spread_key_ranges(std::vector<float>{60}), (R{{0, 127}}));
  // Neighbouring roots split at their midpoint, which belongs to the lower root: 48 and 60 meet at
  // 54, so the next range starts at 55. The outer ranges stretch to 0 and 127.
  EXPECT_EQ(spread_key_ranges(std::vector<float>{48, 60, 72}), (R{{0, 54}, {55, 66}, {67, 127}}));
  // Equal roots share one range instead of splitting it, so both 60s reach the midpoint with 64,
  // which is 62.
  EXPECT_EQ(spread_key_ranges(std::vector<float>{60, 60, 64}), (R{{0, 62}, {0, 62}, {63, 127}}));
  EXPECT_EQ(spread_key_ranges(std::vector<float>{126, 127}), (R{{0, 126}, {127, 127}}));

  const std::vector<float> a440 = test::sine_wave(440, 1.0, 48000);
  const PitchEstimate p = detect_pitch(a440, 48000);
  // A failed detection must end the test here, before the note is dereferenced below.
  ASSERT_TRUE(p.found);
  EXPECT_NEAR(p.f0, 440, 1.0);
  EXPECT_NEAR(*note_of_frequency(p.f0), 69.0, 0.05);
  EXPECT_FALSE(detect_pitch(std::vector<float>(20, 0.5f), 48000).found);
  EXPECT_FALSE(detect_pitch(std::vector<float>(48000, 0.0f), 48000).found);
}

TEST(SfzReader, RegionsScopesAndValues) {
  // Eight region headers go in and seven regions come out: the one after "volume=1" has no sample,
  // because the new group drops the earlier group's x.wav. The sample under <curve> belongs to no
  // region. Header and opcode names match in any letter case, and a sample value may contain
  // spaces.
  const std::string text =
      "// a comment\n"
      "<control> default_path=drums\\\n"
      "<global> loop_mode=loop_continuous volume=-6 /* block\n comment */\n"
      "<group> sample=x.wav hivel=nan\n"
      "<region>\n"
      "<region> SAMPLE=..\\Samples\\My Piano C4.wav lokey=60 hikey=64 loopmode=no_loop\n"
      "<Region> sample=y.wav key=c4 hikey=72 lovel=3.9 tune=-12.5 loop_start=-10 loop_end=1e12\n"
      "<region> sample=z.wav lokey=200 key=d4 lovel=-5 hivel=abc loop_start=abc loopstart=5\n"
      "<region> sample = dropped.wav\n"
      "<region> sample=C://a.wav\n"
      "<group> volume=1\n<region> lokey=1\n"
      "<curve> sample=never.wav\n"
      "#define $X 1\n"
      "<region\n"
      "sample=w.wav lovel=300\n";
  const std::vector<SfzRegion> r = parse_sfz(text);
  ASSERT_EQ(r.size(), 7u);
  // default_path is put directly in front of the sample and backslashes become slashes, so the
  // trailing one in "drums\" supplies the separator.
  EXPECT_EQ(r[0].sample, "drums/x.wav");
  EXPECT_EQ(r[0].loop_mode, std::optional<std::string>("loop_continuous"));
  EXPECT_EQ(r[0].volume, -6.0f);
  EXPECT_EQ(r[0].hivel, 0);  // nan
  EXPECT_EQ(r[1].sample, "drums/../Samples/My Piano C4.wav");
  EXPECT_EQ(r[1].lokey, 60);
  EXPECT_EQ(r[1].hikey, 64);
  EXPECT_EQ(r[1].loop_mode, std::optional<std::string>("loop_continuous"));  // the merged loop_mode wins
  // key=c4 sets lokey, hikey and the key centre to 60, then the explicit hikey=72 replaces only
  // the upper bound.
  EXPECT_EQ(r[2].lokey, 60);
  EXPECT_EQ(r[2].hikey, 72);
  EXPECT_EQ(r[2].pitch_keycenter, std::optional<std::uint8_t>(60));
  // Velocities drop their fraction, 3.9 to 3, while loop points are clamped to the 32-bit range:
  // -10 becomes 0 and 1e12 becomes 4294967295.
  EXPECT_EQ(r[2].lovel, 3);
  EXPECT_EQ(r[2].tune, -12.5f);
  EXPECT_EQ(r[2].loop_start, std::optional<std::uint32_t>(0));
  EXPECT_EQ(r[2].loop_end, std::optional<std::uint32_t>(4294967295u));
  EXPECT_EQ(r[3].lokey, 62);  // 200 falls back to the key note
  EXPECT_EQ(r[3].lovel, 0);
  // "abc" is no number, so the default 127 applies; "nan" in the group does parse and becomes 0,
  // as r[0] shows.
  EXPECT_EQ(r[3].hivel, 127);
  // loop_start takes precedence over loopstart even when its text is unreadable, so the 5 is not
  // used as a fallback.
  EXPECT_FALSE(r[3].loop_start.has_value());
  EXPECT_EQ(r[4].sample, "drums/x.wav");  // "sample =" stores nothing: the group's sample stands
  EXPECT_EQ(r[5].sample, "drums/C:");     // the rest of the value is a comment
  EXPECT_EQ(r[6].sample, "drums/w.wav");  // the region opened by the header without ">"
  EXPECT_EQ(r[6].lovel, 127);
  // The second group's volume replaces the global -6.
  EXPECT_EQ(r[6].volume, 1.0f);
  // Only a region header produces an entry; a group with a sample is not enough.
  EXPECT_TRUE(parse_sfz("<group> sample=x.wav\n<control> default_path=a/").empty());
  EXPECT_EQ(parse_sfz_number(" 1e3 "), std::optional<float>(1000.0f));
  EXPECT_EQ(parse_sfz_number("INF"), std::optional<float>(INFINITY));
  // Read straight into an f32: the nearest double of this text is the f32 half-way point to 4.
  EXPECT_EQ(parse_sfz_number("3.999999880790710449218749999999"), std::optional<float>(3.99999976f));
  // An exponent without digits fails the whole text instead of yielding 1.
  EXPECT_FALSE(parse_sfz_number("1e"));
  EXPECT_FALSE(parse_sfz_number("."));
}

}  // namespace
}  // namespace vesk::helvix
