// Tables from audio, zone sets from folders and SFZ files, and finding moved files by content.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio_fixtures.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_locate.h"
#include "helvix/material/table_build.h"
#include "helvix/material/zone_set_build.h"

namespace vesk::helvix {
namespace {

const MaterialLimits kLimits{268435456, 256, 600.0f};

Recording mono(std::vector<float> samples, float rate = 48000.0f) {
  Recording r;
  r.samples = std::move(samples);
  r.rate = rate;
  return r;
}

MaterialIntern plain_intern() {
  return [](Material m, const std::filesystem::path&) { return std::make_shared<const Material>(std::move(m)); };
}

std::string text_of(const MaterialError& e) { return material_error_text(e); }

TEST(Tables, FramesAsTheyAreAndTheirLimits) {
  // Two 2048-sample frames without DC or Nyquist content: level 0 is the file itself.
  std::vector<float> two(4096);
  for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 3 * i / 2048.0));
  auto t = table_from_recording(mono(two), 2, 0, "x", "Imported from x", 0, kLimits.max_bytes);
  ASSERT_TRUE(t);
  const Table& table = std::get<Table>(t.value().payload);
  EXPECT_EQ(table.frames, 2u);
  ASSERT_EQ(table.levels.size(), 10u);
  EXPECT_EQ(table.levels[0], two);
  EXPECT_EQ(t.value().hash, recording_hash(two));
  const std::size_t sizes[10] = {2048, 4096, 2048, 1024, 512, 256, 256, 256, 256, 256};
  for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(table.levels[j].size(), 2 * sizes[j]) << j;
  EXPECT_EQ(t.value().note, "Imported from x as a Table of 2 equal frames");

  EXPECT_EQ(text_of(table_from_recording(mono(std::vector<float>(524289)), 2, 0, "x", "n", 0, kLimits.max_bytes).error()),
            "unreadable: 524289 samples is not a whole number of 2,048-sample frames");
  EXPECT_EQ(text_of(table_from_recording(mono(std::vector<float>(526336)), 2, 0, "x", "n", 0, kLimits.max_bytes).error()),
            "over a limit: 257 frames is over the 256 of a Table");
  EXPECT_EQ(text_of(table_from_recording(mono(std::vector<float>(63)), 1, 4, "x", "n", 0, kLimits.max_bytes).error()),
            "unreadable: the file is too short to make a Table");
  auto size = table_from_recording(mono(two), 2, 0, "x", "n", kLimits.max_bytes - 1000, kLimits.max_bytes);
  ASSERT_FALSE(size);
  EXPECT_TRUE(std::holds_alternative<material_error::Size>(size.error()));
}

TEST(Tables, CutFramesLevelsAndNormalising) {
  // A 110 Hz saw: mode 0 finds its fundamental and cuts pitch-synchronous frames; level 9 is a sine.
  std::vector<float> saw(48000);
  for (std::size_t i = 0; i < saw.size(); ++i) {
    const double ph = std::fmod(110.0 * i / 48000.0, 1.0);
    saw[i] = static_cast<float>(0.8 * (2 * ph - 1));
  }
  auto t = table_from_recording(mono(saw), 0, 8, "saw", "Imported from saw", 0, kLimits.max_bytes);
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value().note, "Imported from saw as a Table of 8 frames cut at 110.0 Hz");
  const Table& table = std::get<Table>(t.value().payload);
  EXPECT_EQ(table.frames, 8u);
  const std::vector<float>& l9 = table.levels[9];
  double peak = 0;
  for (std::size_t i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(double(l9[i])));
  const double phase = std::atan2(l9[0], l9[64]);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_NEAR(l9[i], peak * std::sin(2 * M_PI * i / 256.0 + phase), 1e-3 * peak + 1e-6) << i;
  }
  // Frame counts 0 and 1000 give 1 and 256; a soundless input falls back to equal frames and stays silent.
  auto one = table_from_recording(mono(saw), 1, 0, "s", "n", 0, kLimits.max_bytes);
  EXPECT_EQ(std::get<Table>(one.value().payload).frames, 1u);
  auto many = table_from_recording(mono(saw), 1, 1000, "s", "n", 0, kLimits.max_bytes);
  EXPECT_EQ(std::get<Table>(many.value().payload).frames, 256u);
  auto quiet = table_from_recording(mono(std::vector<float>(5000, 0.0f)), 0, 4, "q", "n", 0, kLimits.max_bytes);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet.value().note, "n as a Table of 4 equal frames");
  for (float v : std::get<Table>(quiet.value().payload).levels[0]) ASSERT_EQ(v, 0.0f);
  // Fewer samples than two a frame: slices are held to the signal.
  auto tiny = table_from_recording(mono(std::vector<float>(64, 0.25f)), 1, 256, "t", "n", 0, kLimits.max_bytes);
  ASSERT_TRUE(tiny);

  // Normalising: frames scaled to the median deviation, then under a peak of 1.
  std::vector<std::vector<float>> frames = {std::vector<float>(2048), std::vector<float>(2048), std::vector<float>(2048)};
  for (std::size_t i = 0; i < 2048; ++i) {
    const float s = (i % 2 == 0) ? 1.0f : -1.0f;
    frames[0][i] = 0.1f * s, frames[1][i] = 2.0f * s, frames[2][i] = 4.0f * s;
  }
  normalise_frames(frames);
  EXPECT_FLOAT_EQ(frames[0][0], 1.0f);
  EXPECT_FLOAT_EQ(frames[2][1], -1.0f);

  std::vector<std::shared_ptr<const Recording>> recs(257, std::make_shared<const Recording>(mono(saw)));
  EXPECT_EQ(text_of(table_from_recordings(recs, "t", "n", 0, kLimits.max_bytes).error()),
            "over a limit: 257 files is over the 256 frames of a Table");
  EXPECT_EQ(text_of(table_from_recordings({}, "t", "n", 0, kLimits.max_bytes).error()),
            "unreadable: no files to make a Table from");
}

// Answers "go on" to the first `go_on` questions and "stop" from then on, counting the questions.
struct StopAfter final : JobProgress {
  explicit StopAfter(int n) : go_on(n) {}
  bool should_stop() const noexcept override { return ++asked > go_on; }
  void set_progress(float) noexcept override {}
  int go_on;
  mutable int asked = 0;
};

TEST(Tables, BuildersStopAtTheFirstStopTheyAreGiven) {
  // Ten seconds cut into one frame: every output sample takes 5,626 taps of the slice, so a build
  // that asked only between frames would run on for the whole slice after a stop.
  std::vector<float> long_saw(480000);
  for (std::size_t i = 0; i < long_saw.size(); ++i)
    long_saw[i] = static_cast<float>(0.8 * (2 * std::fmod(110.0 * i / 48000.0, 1.0) - 1));
  const auto rec = std::make_shared<const Recording>(mono(long_saw));
  const std::vector<std::shared_ptr<const Recording>> recs(3, rec);
  struct Case {
    const char* way;
    int go_on;
    std::function<MaterialResult<Material>(const JobProgress&)> build;
  };
  const Case cases[] = {
      {"equal slices, inside the one frame", 3,
       [&](const JobProgress& p) { return table_from_recording(*rec, 1, 1, "t", "n", 0, kLimits.max_bytes, p); }},
      {"pitch-synchronous frames, between frames", 2,
       [&](const JobProgress& p) { return table_from_recording(*rec, 0, 8, "t", "n", 0, kLimits.max_bytes, p); }},
      {"a frame a file, inside the second file", 2048 + 6,  // the first file's 2048 outputs, six of the next
       [&](const JobProgress& p) { return table_from_recordings(recs, "t", "n", 0, kLimits.max_bytes, p); }},
  };
  for (const Case& c : cases) {
    StopAfter stop(c.go_on);
    const auto r = c.build(stop);
    ASSERT_FALSE(r) << c.way;
    EXPECT_TRUE(std::holds_alternative<material_error::Cancelled>(r.error())) << c.way;
    EXPECT_EQ(stop.asked, c.go_on + 1) << c.way;  // no question after the first "stop"
  }

  // Asked and never told to stop, a build gives the bits it gives without a progress object.
  StopAfter never(1 << 30);
  const auto short_saw = mono(std::vector<float>(long_saw.begin(), long_saw.begin() + 5000));
  const auto asked = table_from_recording(short_saw, 1, 4, "t", "n", 0, kLimits.max_bytes, never);
  const auto plain = table_from_recording(short_saw, 1, 4, "t", "n", 0, kLimits.max_bytes);
  ASSERT_TRUE(asked && plain);
  EXPECT_EQ(never.asked, 4 * 2048);  // one question an output sample
  EXPECT_EQ(std::get<Table>(asked.value().payload).levels, std::get<Table>(plain.value().payload).levels);
  // The saw's cut follows its fundamental: one question a frame.
  StopAfter pitched(1 << 30);
  ASSERT_TRUE(table_from_recording(*rec, 0, 8, "t", "n", 0, kLimits.max_bytes, pitched));
  EXPECT_EQ(pitched.asked, 8);
}

// A folder of piano notes: three roots, and velocity layers from sub-folders.
TEST(ZoneSets, FoldersGiveRootsRangesAndLayers) {
  test::TempFolder dir;
  const std::filesystem::path piano = dir.path / "Piano";
  for (const char* n : {"Piano C3.wav", "Piano C4.wav", "Piano C5.wav"})
    test::write_bytes(piano / n, test::wav16(test::sine_wave(100.0 + n[7], 0.05, 48000), 1, 48000));
  test::write_bytes(piano / ".hidden.wav", test::wav16(test::sine_wave(100, 0.05, 48000), 1, 48000));
  test::write_bytes(piano / "notes.txt", {'h', 'i'});
  const std::filesystem::path drop[] = {piano};
  auto z = build_zoneset(drop, kLimits, 0, no_progress(), plain_intern());
  ASSERT_TRUE(z) << text_of(z.error());
  EXPECT_EQ(z.value().name, "Piano");
  EXPECT_EQ(z.value().note, "Imported 3 files as a Zone set of 3 zones");
  const ZoneSet& set = std::get<ZoneSet>(z.value().payload);
  ASSERT_EQ(set.zones.size(), 3u);
  const std::uint8_t lo[] = {0, 67, 79}, hi[] = {66, 78, 127};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(set.zones[i].root, 60.0f + 12.0f * i);
    EXPECT_EQ(set.zones[i].lokey, lo[i]);
    EXPECT_EQ(set.zones[i].hikey, hi[i]);
    EXPECT_EQ(set.zones[i].lovel, 1);
    EXPECT_EQ(set.zones[i].hivel, 127);
    EXPECT_EQ(set.zones[i].frames, 2400u);
  }
  EXPECT_EQ(z.value().hash, zoneset_digest(set.zones, set.members));

  // Sub-folders pp and ff: six zones, pp below ff.
  const std::filesystem::path layered = dir.path / "Layered";
  for (const char* f : {"pp", "ff"})
    for (const char* n : {"C3.wav", "C4.wav", "C5.wav"})
      test::write_bytes(layered / f / n, test::wav16(test::sine_wave(200 + n[1] + (f[0] == 'f') * 7, 0.05, 48000), 1, 48000));
  const std::filesystem::path drop2[] = {layered};
  auto l = build_zoneset(drop2, kLimits, 0, no_progress(), plain_intern());
  ASSERT_TRUE(l);
  const ZoneSet& ls = std::get<ZoneSet>(l.value().payload);
  ASSERT_EQ(ls.zones.size(), 6u);
  EXPECT_EQ(ls.zones[0].lovel, 1);
  EXPECT_EQ(ls.zones[0].hivel, 63);
  EXPECT_EQ(ls.zones[5].lovel, 64);
  EXPECT_EQ(ls.zones[5].hivel, 127);
}

// The folder walk asks at every folder and entry: a stop ends it there with Cancelled, however big
// the tree and however few of its files are audio.
TEST(ZoneSets, TheFolderWalkStopsWhenTold) {
  test::TempFolder dir;
  std::filesystem::path at = dir.path / "Tree";
  for (int i = 0; i < 6; ++i) {
    at /= "level" + std::to_string(i);
    for (int f = 0; f < 5; ++f) test::write_bytes(at / ("notes" + std::to_string(f) + ".txt"), {'x'});
  }
  const std::filesystem::path drop[] = {dir.path / "Tree"};
  StopAfter stop(3);
  auto z = build_zoneset(drop, kLimits, 0, stop, plain_intern());
  ASSERT_FALSE(z);
  EXPECT_TRUE(std::holds_alternative<material_error::Cancelled>(z.error()));
  EXPECT_EQ(stop.asked, 4);
}

TEST(ZoneSets, FileNameLayersSharedMembersAndHeardRoots) {
  test::TempFolder dir;
  const auto a440 = test::wav16(test::sine_wave(440, 1.0, 48000), 1, 48000);
  test::write_bytes(dir.path / "x_v1.wav", a440);
  test::write_bytes(dir.path / "x_v2.wav", test::wav16(test::sine_wave(220, 0.5, 48000), 1, 48000));
  test::write_bytes(dir.path / "x.wav", a440);  // same samples as x_v1: one member
  const std::filesystem::path drop[] = {dir.path / "x_v1.wav", dir.path / "x_v2.wav", dir.path / "x.wav",
                                        dir.path / "x.wav"};
  auto z = build_zoneset(drop, kLimits, 0, no_progress(), plain_intern());
  ASSERT_TRUE(z) << text_of(z.error());
  const ZoneSet& set = std::get<ZoneSet>(z.value().payload);
  EXPECT_EQ(set.members.size(), 2u);
  ASSERT_EQ(set.zones.size(), 4u);
  EXPECT_EQ(z.value().name, "x_v1");
  // Layer 1 (x_v1 and both x) at 1..63, heard at root 69; layer 2 at 64..127 with root 57.
  int low = 0;
  for (const Zone& zone : set.zones) {
    if (zone.hivel == 63) {
      ++low;
      EXPECT_NEAR(zone.root, 69.0f, 0.05f);
      EXPECT_EQ(zone.member, 0u);
    } else {
      EXPECT_EQ(zone.lovel, 64);
      EXPECT_NEAR(zone.root, 57.0f, 0.05f);
    }
  }
  EXPECT_EQ(low, 3);
  EXPECT_EQ(velocity_range(0, 3), (std::pair<std::uint8_t, std::uint8_t>{1, 42}));
  EXPECT_EQ(velocity_range(2, 3), (std::pair<std::uint8_t, std::uint8_t>{85, 127}));
}

TEST(ZoneSets, SfzImportsAndItsRefusals) {
  test::TempFolder dir;
  const auto inst = dir.path / "Inst";
  test::write_bytes(inst / "Samples/a.wav", test::wav16(test::sine_wave(440, 0.5, 44100), 1, 44100));
  test::write_bytes(inst / "Samples/hi.wav", test::wav16(test::sine_wave(440, 0.5, 88200), 1, 88200));
  const std::string sfz =
      "<region> sample=Samples\\a.wav lokey=70 hikey=60 lovel=0\n"
      "<region> sample=Samples/hi.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=100 loop_end=199 "
      "hivel=0 lovel=20\n";
  test::write_bytes(inst / "Prog/piano.sfz", test::Bytes(sfz.begin(), sfz.end()));
  // The samples sit beside the SFZ's folder: ".." reaches them only because Inst is an allowed root.
  std::string moved = sfz;
  moved.replace(moved.find("Samples\\a.wav"), 13, "../Samples/a.wav");
  moved.replace(moved.find("Samples/hi.wav"), 14, "../Samples/hi.wav");
  test::write_bytes(inst / "Prog/up.sfz", test::Bytes(moved.begin(), moved.end()));
  std::filesystem::copy(inst / "Prog/piano.sfz", inst / "piano.sfz");

  const std::filesystem::path drop[] = {inst / "piano.sfz"};
  auto z = build_zoneset(drop, kLimits, 0, no_progress(), plain_intern());
  ASSERT_TRUE(z) << text_of(z.error());
  EXPECT_EQ(z.value().name, "piano");
  EXPECT_EQ(z.value().note, "Imported from piano.sfz: 2 zones over 2 Recordings");
  const ZoneSet& set = std::get<ZoneSet>(z.value().payload);
  ASSERT_EQ(set.zones.size(), 2u);
  const Zone& a = set.zones[0];  // lovel 1 sorts first
  EXPECT_EQ(a.lokey, 60);
  EXPECT_EQ(a.hikey, 60);
  EXPECT_EQ(a.lovel, 1);
  EXPECT_NEAR(a.root, 69.0f, 0.05f);  // heard: no key, no stored root
  const Zone& b = set.zones[1];
  EXPECT_EQ(b.root, 60.0f);
  EXPECT_EQ(b.hivel, 20);  // raised to lovel
  EXPECT_EQ(b.loop_on, 1u);
  EXPECT_EQ(b.loop_start, 50u);  // 88200 Hz held at 44100: 100 x 0.5, 200 x 0.5
  EXPECT_EQ(b.loop_end, 100u);

  const std::filesystem::path escape[] = {inst / "Prog/up.sfz"};
  auto refused = build_zoneset(escape, kLimits, 0, no_progress(), plain_intern());
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()),
            "unreadable: ../Samples/a.wav: a sample path must stay inside the SFZ's folder or the Materials folder");
  const std::filesystem::path roots[] = {inst};
  EXPECT_TRUE(build_zoneset(escape, kLimits, 0, no_progress(), plain_intern(), roots));
  // An SFZ text is read whole only up to 16 MiB: one byte more is refused before it is read.
  test::write_bytes(inst / "big.sfz", test::Bytes(kMaxSfzBytes + 1, ' '));
  const std::filesystem::path big[] = {inst / "big.sfz"};
  auto too_big = build_zoneset(big, kLimits, 0, no_progress(), plain_intern());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(text_of(too_big.error()), "unreadable: " + (inst / "big.sfz").string() + ": the SFZ file is larger than 16 MiB");
  const std::string absolute = "<region> sample=/etc/hostname\n";
  test::write_bytes(inst / "abs.sfz", test::Bytes(absolute.begin(), absolute.end()));
  const std::filesystem::path abs[] = {inst / "abs.sfz"};
  EXPECT_EQ(text_of(build_zoneset(abs, kLimits, 0, no_progress(), plain_intern(), roots).error()),
            "unreadable: /etc/hostname: a sample path must stay inside the SFZ's folder or the Materials folder");

  const std::filesystem::path two[] = {inst / "piano.sfz", inst / "Samples/a.wav"};
  EXPECT_EQ(text_of(build_zoneset(two, kLimits, 0, no_progress(), plain_intern()).error()),
            "unreadable: an SFZ is imported on its own: drop one .sfz file at a time");
  const std::string none = "<region> lokey=1\n";
  test::write_bytes(inst / "none.sfz", test::Bytes(none.begin(), none.end()));
  const std::filesystem::path empty_sfz[] = {inst / "none.sfz"};
  EXPECT_EQ(text_of(build_zoneset(empty_sfz, kLimits, 0, no_progress(), plain_intern()).error()),
            "unreadable: the SFZ file has no regions with a sample");
  const std::filesystem::path text_file[] = {inst / "Prog/../piano.sfz", inst / "none.sfz"};
  EXPECT_FALSE(build_zoneset(text_file, kLimits, 0, no_progress(), plain_intern()));
  test::write_bytes(dir.path / "readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::filesystem::path txt[] = {dir.path / "readme.txt"};
  EXPECT_EQ(text_of(build_zoneset(txt, kLimits, 0, no_progress(), plain_intern()).error()),
            "unreadable: not a WAV, AIFF or FLAC file");
  const std::filesystem::path nothing[] = {dir.path / "Empty"};
  std::filesystem::create_directories(dir.path / "Empty");
  EXPECT_EQ(text_of(build_zoneset(nothing, kLimits, 0, no_progress(), plain_intern()).error()),
            "unreadable: no audio files to make a Zone set from");
  MaterialLimits few = kLimits;
  few.max_zones = 1;
  EXPECT_EQ(text_of(build_zoneset(drop, few, 0, no_progress(), plain_intern()).error()), "2 zones is over the limit of 1");
}

TEST(Locating, MovedFilesAreFoundByContent) {
  test::TempFolder dir;
  const auto tone = test::wav16(test::sine_wave(330, 0.3, 48000), 1, 48000);
  test::write_bytes(dir.path / "lib/deep/renamed.wav", tone);
  test::write_bytes(dir.path / "lib/other/kick.wav", test::wav16(test::sine_wave(50, 0.3, 48000), 1, 48000));
  test::write_bytes(dir.path / "lib/.hidden/kick.wav", tone);
  const MaterialHash wanted = file_content_hash(dir.path / "lib/deep/renamed.wav", kLimits, no_progress()).value();
  const std::filesystem::path folders[] = {dir.path / "lib"};

  // By name only: the same-name file differs, so it is a near miss and nothing is found.
  auto by_name = locate_in_folders(folders, LocateRequest{std::nullopt, "kick.wav", wanted, 255}, kLimits, no_progress());
  EXPECT_FALSE(by_name.found);
  ASSERT_EQ(by_name.near_misses.size(), 1u);
  EXPECT_EQ(by_name.near_misses[0].kind, NearMiss::Kind::ContentDiffers);
  // With the stored length, the renamed file of the right length is found.
  auto by_length = locate_in_folders(folders, LocateRequest{14400, "kick.wav", wanted, 255}, kLimits, no_progress());
  EXPECT_EQ(by_length.found, std::optional<std::filesystem::path>(dir.path / "lib/deep/renamed.wav"));
  auto wrong_length = locate_in_folders(folders, LocateRequest{999, "kick", wanted, 255}, kLimits, no_progress());
  ASSERT_EQ(wrong_length.near_misses.size(), 1u);
  EXPECT_EQ(wrong_length.near_misses[0].kind, NearMiss::Kind::LengthDiffers);
  // A link back up the tree is never followed (the walk ends, and the file is found once), and a
  // search whose job is already stopped looks at nothing.
  std::filesystem::create_directory_symlink(dir.path / "lib", dir.path / "lib/deep/loop");
  auto linked = locate_in_folders(folders, LocateRequest{14400, "kick.wav", wanted, 255}, kLimits, no_progress());
  EXPECT_EQ(linked.found, std::optional<std::filesystem::path>(dir.path / "lib/deep/renamed.wav"));
  EXPECT_EQ(linked.examined, by_length.examined);
  StopAfter stopped(0);
  auto none = locate_in_folders(folders, LocateRequest{14400, "kick.wav", wanted, 255}, kLimits, stopped);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.examined, 0u);
  EXPECT_EQ(name_key("/a/b/Kick.WAV"), "kick");
  EXPECT_EQ(name_key("x.txt"), "x.txt");

  // Relocation under base folders: found, different, missing; ".." and outside paths never read.
  test::write_bytes(dir.path / "base1/s/renamed.wav", test::wav16(test::sine_wave(60, 0.3, 48000), 1, 48000));
  std::filesystem::create_directories(dir.path / "base2/s");
  std::filesystem::copy(dir.path / "lib/deep/renamed.wav", dir.path / "base2/s/renamed.wav");
  EXPECT_TRUE(std::holds_alternative<RelocateFound>(
      material_relocate(dir.path / "base1", dir.path / "base2", "s/renamed.wav", wanted, kLimits)));
  EXPECT_TRUE(std::holds_alternative<RelocateDifferent>(
      material_relocate(dir.path / "base1", std::nullopt, "s/renamed.wav", wanted, kLimits)));
  EXPECT_TRUE(std::holds_alternative<RelocateMissing>(
      material_relocate(dir.path / "base1", dir.path / "base2", "../lib/deep/renamed.wav", wanted, kLimits)));
  EXPECT_TRUE(std::holds_alternative<RelocateMissing>(material_relocate(
      dir.path / "base1", std::nullopt, (dir.path / "lib/deep/renamed.wav").string(), wanted, kLimits)));
  EXPECT_TRUE(std::holds_alternative<RelocateFound>(material_relocate(
      dir.path / "base2", std::nullopt, (dir.path / "base2/s/renamed.wav").string(), wanted, kLimits)));
}

}  // namespace
}  // namespace vesk::helvix
