// Audio file readers: well-formed files of every container and encoding, and a table of malformed
// files that must each give their exact error and never crash.

#include "helvix/material/audio_reader.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "alloc_counter.h"
#include "audio_fixtures.h"
#include "flac_fixture.h"
#include "helvix/material/byte_source.h"
#include "helvix/material/zone_set_build.h"
#include "open_descriptors.h"

// Another writer's step, played once right after the next status taken of an open regular file.
static std::function<void()> g_after_fstat;
#if defined(VESK_TEST_WRAPS_FSTAT)
// With GNU ld's --wrap=fstat, calls to fstat land in __wrap_fstat and __real_fstat names the
// library's own function, so both names are fixed by the linker and must not be changed.
extern "C" int __real_fstat(int fd, struct stat* st);
extern "C" int __wrap_fstat(int fd, struct stat* st) {
  const int r = __real_fstat(fd, st);
  // The status is filled in before the step runs, so the caller goes on with the old size and
  // times while the file already holds the new bytes. The slot is emptied before the call, so an
  // fstat made inside the step cannot start it again.
  if (r == 0 && S_ISREG(st->st_mode))
    if (auto step = std::exchange(g_after_fstat, nullptr)) step();
  return r;
}
#endif

namespace vesk::helvix {
namespace {

using test::Bytes;

MaterialResult<std::unique_ptr<AudioReader>> open_bytes(const Bytes& b) { return sniff_audio_source(memory_source(b)); }

// A file that opens gives "(opened)", which equals none of the expected texts, so a wrongly
// accepted file shows up as a plain mismatch in the table.
std::string error_of(const Bytes& b) {
  auto r = open_bytes(b);
  if (r) return "(opened)";
  return material_error_text(r.error());
}

// Asks for 7 frames at a time, so longer files are pieced together from many calls that each
// append to the same vector. An error ends the loop just like the end of the data, so callers must
// compare the size or the samples to notice one.
std::vector<float> read_all(AudioReader& r) {
  std::vector<float> out;
  for (;;) {
    auto n = r.read_frames(out, 7);
    if (!n || n.value() == 0) break;
  }
  return out;
}

// Overwrites four bytes at `at` in little-endian order in its own copy of b; 0x7FFFFFF0 is stored
// as F0 FF FF 7F. The caller must keep at + 3 inside the file, as nothing checks it.
Bytes with_size(Bytes b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

TEST(AudioReaders, MalformedFilesGiveTheirErrors) {
  const std::vector<float> tone = test::sine_wave(440, 0.01, 48000);
  const Bytes good = test::wav16(tone, 1, 48000);
  // 19 bytes are the 12-byte RIFF header, the "fmt " id and three of its four size bytes. A chunk
  // header cut short counts as the end of the walk, so the expected error is a missing chunk and
  // not a read error.
  Bytes short_header(good.begin(), good.begin() + 19);
  // Keeps "RIFF" and the size but not the form type: enough to be taken for a WAV, too little to
  // finish its header.
  Bytes truncated_riff(good.begin(), good.begin() + 8);
  Bytes rf64 = good;
  std::copy_n("RF64", 4, rf64.begin());
  Bytes not_wave = good;
  not_wave[11] = 'X';
  // A fmt body needs 16 bytes to reach the end of its bits-per-sample field; 14 bytes stop right
  // before it.
  Bytes fmt_short = test::riff({{"fmt ", Bytes(14, 0)}, {"data", Bytes(4, 0)}});
  Bytes no_data = test::riff({{"fmt ", test::wav_fmt(1, 1, 48000, 2, 16)}});
  // A data chunk stating 0xFFFFFFFF bytes ends the walk: the fmt chunk after it is never seen.
  Bytes data_first = test::riff({{"data", Bytes(8, 0)}, {"fmt ", test::wav_fmt(1, 1, 48000, 2, 16)}});
  // Offset 16 is the size field of the first chunk: 12 bytes of RIFF header, then the 4-byte chunk
  // id.
  data_first = with_size(data_first, 16, 0xFFFFFFFFu);
  // Tag 0xFFFE (extensible) keeps the real format tag in an extension after the first 16 bytes.
  // Here there is no extension, so the tag is reported as 0; the 2-byte width is 4 bytes of block
  // align over 2 channels.
  Bytes ext16 = test::riff({{"fmt ", test::wav_fmt(0xFFFE, 2, 48000, 4, 16)}, {"data", Bytes(8, 0)}});
  // Two channels of 16 bits need a block align of 4; 5 bytes cannot be shared evenly between two
  // channels.
  Bytes odd_align = test::riff({{"fmt ", test::wav_fmt(1, 2, 48000, 5, 16)}, {"data", Bytes(10, 0)}});
  // One channel, 40 bits and a block align of 5 agree with each other, so the sample width is the
  // only thing left to refuse.
  Bytes width5 = test::riff({{"fmt ", test::wav_fmt(1, 1, 48000, 5, 40)}, {"data", Bytes(10, 0)}});
  Bytes rate0 = test::riff({{"fmt ", test::wav_fmt(1, 1, 0, 2, 16)}, {"data", Bytes(10, 0)}});
  Bytes zero_ch = test::riff({{"fmt ", test::wav_fmt(1, 0, 48000, 2, 16)}, {"data", Bytes(10, 0)}});
  // The block align of 6 fits three 2-byte samples, so the channel count alone is at fault.
  Bytes three_ch = test::riff({{"fmt ", test::wav_fmt(1, 3, 48000, 6, 16)}, {"data", Bytes(12, 0)}});
  // A smpl chunk that says 60 bytes where the file ends after 40.
  Bytes cut_smpl = test::riff({{"fmt ", test::wav_fmt(1, 1, 48000, 2, 16)}, {"data", Bytes(4, 0)}});
  // These bytes are added after riff() has built the file, so its outer size was written without
  // them. The expected read error therefore also shows that the chunk walk does not stop at the
  // RIFF size.
  test::put_text(cut_smpl, "smpl");
  test::put_le(cut_smpl, 60, 4);
  cut_smpl.insert(cut_smpl.end(), 40, 0);
  Bytes not_aiff = test::form("AIFX", {});
  Bytes comm_short = test::form("AIFF", {{"COMM", Bytes(10, 0)}, {"SSND", Bytes(8, 0)}});
  // An SSND body starts with two 4-byte fields, offset and block size, before any sample; 4 bytes
  // do not even hold those. The longer SSND bodies in this table count the same 8 bytes first.
  Bytes ssnd_short = test::form("AIFF", {{"COMM", test::aiff_comm(1, 1, 16, 44100)}, {"SSND", Bytes(4, 0)}});
  Bytes no_comm = test::form("AIFF", {{"SSND", Bytes(12, 0)}});
  Bytes no_ssnd = test::form("AIFF", {{"COMM", test::aiff_comm(1, 1, 16, 44100)}});
  Bytes sowt8 = test::form("AIFC", {{"COMM", test::aiff_comm(1, 1, 8, 44100, "sowt")}, {"SSND", Bytes(9, 0)}});
  Bytes ulaw = test::form("AIFC", {{"COMM", test::aiff_comm(1, 1, 16, 44100, "ulaw")}, {"SSND", Bytes(10, 0)}});
  // A plain AIFF has no compression field in its COMM chunk, so the error names it 'NONE'.
  Bytes bits12 = test::form("AIFF", {{"COMM", test::aiff_comm(1, 1, 12, 44100)}, {"SSND", Bytes(10, 0)}});
  // 0.4 is above zero, but the nearest whole rate is 0.
  Bytes slow = test::form("AIFF", {{"COMM", test::aiff_comm(1, 1, 16, 0.4)}, {"SSND", Bytes(10, 0)}});
  Bytes aiff_none_ch = test::form("AIFF", {{"COMM", test::aiff_comm(0, 1, 16, 44100)}, {"SSND", Bytes(10, 0)}});
  // The block header after "fLaC" promises 0x22 = 34 bytes of stream information, and only three
  // follow.
  Bytes flac_junk = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 1, 2, 3};

  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"three bytes", Bytes{'R', 'I', 'F'}, "unreadable: the file is shorter than a header"},
      {"unknown", Bytes{'O', 'g', 'g', 'S', 0, 0}, "unreadable: not a WAV, AIFF or FLAC file"},
      {"truncated RIFF header", truncated_riff, "unreadable: read error: unexpected end of file"},
      {"RF64", rf64, "unreadable: RF64 (WAV over 4 GiB) is not supported"},
      {"not WAVE", not_wave, "unreadable: not a RIFF/WAVE file"},
      {"19 bytes", short_header, "unreadable: no fmt chunk"},
      {"short fmt", fmt_short, "unreadable: fmt chunk too short"},
      {"no data", no_data, "unreadable: no data chunk"},
      {"fmt after an open data chunk", data_first, "unreadable: no fmt chunk"},
      {"extensible in 16 bytes", ext16, "unreadable: WAV format tag 0 with 2-byte samples is not supported"},
      {"five-byte samples", width5, "unreadable: WAV format tag 1 with 5-byte samples is not supported"},
      {"odd block align", odd_align, "unreadable: WAV block align does not match its sample size"},
      {"rate 0", rate0, "unreadable: sample rate 0"},
      {"zero channels", zero_ch, "unreadable: the file has no channels"},
      {"three channels", three_ch, "unreadable: 3 channels: a Recording is mono or stereo"},
      {"cut smpl chunk", cut_smpl, "unreadable: read error: unexpected end of file"},
      {"not AIFF", not_aiff, "unreadable: not an AIFF file"},
      {"short COMM", comm_short, "unreadable: COMM chunk too short"},
      {"short SSND", ssnd_short, "unreadable: SSND chunk too short"},
      {"no COMM", no_comm, "unreadable: no COMM chunk"},
      {"no SSND", no_ssnd, "unreadable: no SSND chunk"},
      {"sowt at 8 bits", sowt8, "unreadable: AIFF compression 'sowt' at 8 bits is not supported"},
      {"ulaw", ulaw, "unreadable: AIFF compression 'ulaw' at 16 bits is not supported"},
      {"12-bit", bits12, "unreadable: AIFF compression 'NONE' at 12 bits is not supported"},
      {"rate 0.4", slow, "unreadable: bad sample rate"},
      {"AIFF without channels", aiff_none_ch, "unreadable: the file has no channels"},
  };
  // EXPECT and not ASSERT, so that one wrong case does not hide the ones after it; c.what names
  // the row.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
  // rfind with position 0 can only match at the very start, so this is a "starts with" check. The
  // text after the prefix is left open.
  EXPECT_EQ(error_of(flac_junk).rfind("unreadable: FLAC: ", 0), 0u) << error_of(flac_junk);
}

TEST(AudioReaders, WavHeadersSizesAndSampleChunk) {
  const std::vector<float> tone = test::sine_wave(440, 0.01, 48000);
  // Wrong or zero RIFF sizes open; a data size past the file reads to the end.
  Bytes w = test::wav16(tone, 1, 48000);
  // Offset 4 is the RIFF size and offset 40 the data size, given a 16-byte fmt chunk: 12 + 8 + 16
  // + 4 = 40.
  auto zero = open_bytes(with_size(w, 4, 0));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero.value()->info().frames, tone.size());
  auto huge = open_bytes(with_size(w, 40, 0x7FFFFFF0u));
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge.value()->info().frames, tone.size());
  EXPECT_EQ(read_all(*huge.value()).size(), tone.size());

  // Each row gives the smpl fields, then the root note and loop they must yield. Unity note 0 with
  // fraction 0 means no root, and 128 is past the last MIDI note, 127. The fraction is in units of
  // 1/2^32 semitone, so 60 with 0x80000000 is 60.5.
  struct Smpl {
    std::uint32_t unity, fraction, loops, start, end;
    std::optional<float> root;
    // The stored loop end is the last frame played, while loop_range ends one past it: 10..99
    // becomes {10, 100}. An end of 0xFFFFFFFF stays as it is, since adding one would wrap to 0. A
    // loop whose end lies before its start is dropped, and the file still opens.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  } smpls[] = {
      {0, 0, 1, 10, 99, std::nullopt, std::pair<std::uint32_t, std::uint32_t>{10, 100}},
      {60, 0x80000000u, 0, 0, 0, 60.5f, std::nullopt},
      {128, 0, 1, 99, 10, std::nullopt, std::nullopt},
      {61, 0, 1, 5, 0xFFFFFFFFu, 61.0f, std::pair<std::uint32_t, std::uint32_t>{5, 0xFFFFFFFFu}},
  };
  for (const Smpl& s : smpls) {
    Bytes b = test::riff({{"fmt ", test::wav_fmt(1, 1, 48000, 2, 16)}, {"data", test::pcm16_le(tone)},
                          {"smpl", test::smpl_body(s.unity, s.fraction, s.loops, s.start, s.end)}});
    auto r = open_bytes(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value()->info().root_note, s.root) << s.unity;
    EXPECT_EQ(r.value()->info().loop_range, s.loop) << s.unity;
  }
}

TEST(AudioReaders, SampleEncodingsConvertByTheirRules) {
  // 8-bit WAV: 128 is silence; 24-bit in 4-byte slots reads as 32-bit.
  Bytes u8 = test::riff({{"fmt ", test::wav_fmt(1, 1, 8000, 1, 8)}, {"data", Bytes{128, 0, 255}}});
  auto r8 = open_bytes(u8);
  ASSERT_TRUE(r8);
  // Each byte b becomes (b - 128) / 128, so 0 gives -1 and 255 gives 127/128; full positive scale
  // is never reached.
  EXPECT_EQ(read_all(*r8.value()), (std::vector<float>{0.0f, -1.0f, 127.0f / 128.0f}));
  Bytes slot24 = test::riff({{"fmt ", test::wav_fmt(1, 1, 8000, 4, 24)}, {"data", Bytes{0, 0, 0, 0x40}}});
  auto r24 = open_bytes(slot24);
  ASSERT_TRUE(r24);
  // The width comes from the block align (4 bytes, one channel) and not from the stated 24 bits.
  // The slot 00 00 00 40 is 0x40000000, and divided by 2^31 that is 0.5.
  EXPECT_EQ(r24.value()->info().bits, 32);
  EXPECT_EQ(read_all(*r24.value()), std::vector<float>{0.5f});
  // Float: NaN, infinities and doubles that round past the f32 range read 0; 2.5 stays, and the
  // double just below the half-way point to 2^128 rounds to the largest float.
  Bytes f64;
  // The largest float is 2^128 - 2^104, so the half-way point to 2^128 is 2^128 - 2^103. The tie
  // itself rounds to infinity and must read 0, while the next double towards zero still rounds to
  // the largest float.
  const double below_tie = std::nextafter(0x1p128 - 0x1p103, 0.0);
  for (double v : {std::nan(""), double(INFINITY), 1e300, 2.5, -below_tie, 0x1p128 - 0x1p103})
    test::put_le(f64, std::bit_cast<std::uint64_t>(v), 8);
  auto rf = open_bytes(test::riff({{"fmt ", test::wav_fmt(3, 1, 8000, 8, 64)}, {"data", f64}}));
  ASSERT_TRUE(rf);
  EXPECT_TRUE(rf.value()->info().is_float);
  // The comparison also catches a NaN that slips through, because a NaN equals nothing, not even
  // itself.
  EXPECT_EQ(read_all(*rf.value()), (std::vector<float>{0.0f, 0.0f, 0.0f, 2.5f, -std::numeric_limits<float>::max(), 0.0f}));
  // 24-bit sign extension in both orders.
  std::vector<float> out;
  // The second argument says whether the bytes are big-endian. Low byte first, ff ff ff is -1, or
  // -1/2^23 as a float, and 00 00 80 is -2^23, or -1.0; the next call gives the same lowest value
  // high byte first. Both calls append to out.
  pcm_to_f32(SampleFormat::Signed24, false, Bytes{0xff, 0xff, 0xff, 0, 0, 0x80}, out);
  pcm_to_f32(SampleFormat::Signed24, true, Bytes{0x80, 0, 0}, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f / 8388608.0f, -1.0f, -1.0f}));
  // AIFF 8-bit: 0 is silence; twos at 8 bits is accepted.
  auto a8 = open_bytes(test::form("AIFC", {{"COMM", test::aiff_comm(1, 2, 8, 22050, "twos")}, {"SSND", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}}}));
  ASSERT_TRUE(a8);
  // The first 8 SSND bytes are its offset and block size, so only the last two are samples: 0 and
  // 0x80, which is -128 and reads as -1.0.
  EXPECT_EQ(read_all(*a8.value()), (std::vector<float>{0.0f, -1.0f}));
}

TEST(AudioReaders, AiffRatesMarkersAndShortData) {
  const std::vector<float> tone = test::sine_wave(220, 0.01, 44100);
  auto r = open_bytes(test::aiff16(tone, 1, 44100.5));
  ASSERT_TRUE(r);
  // AIFF stores its rate as an 80-bit float, which can hold a fraction; 44100.5 goes up to the
  // next whole rate.
  EXPECT_EQ(r.value()->info().sample_rate, 44101u);
  EXPECT_EQ(r.value()->info().container, ContainerKind::Aiff);
  const std::vector<float> back = read_all(*r.value());
  ASSERT_EQ(back.size(), tone.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], tone[i], 1.0 / 32768);

  // COMM claims more frames than SSND holds: only whole frames present are read.
  Bytes ssnd = test::ssnd16(tone);
  // Dropping one byte leaves the last 16-bit frame half present. That half is not read, and the
  // 1000 frames stated by COMM do not count either, so the file gives tone.size() - 1 frames
  // without an error.
  ssnd.pop_back();
  auto few = open_bytes(test::form("AIFF", {{"COMM", test::aiff_comm(1, 1000, 16, 44100)}, {"SSND", ssnd}}));
  ASSERT_TRUE(few);
  EXPECT_EQ(*few.value()->info().frames, tone.size() - 1);
  EXPECT_EQ(read_all(*few.value()).size(), tone.size() - 1);

  // INST and MARK: the sustain loop between two markers, no loop when they are reversed.
  const auto marks = [](std::uint32_t a, std::uint32_t b) {
    Bytes m;
    test::put_be(m, 2, 2);
    for (auto [id, pos] : {std::pair<std::uint16_t, std::uint32_t>{1, a}, {2, b}}) {
      test::put_be(m, id, 2);
      test::put_be(m, pos, 4);
      m.push_back(3);
      test::put_text(m, "abc");  // 1 + 3 bytes: even, no pad
    }
    return m;
  };
  Bytes inst(20, 0);
  // Byte 0 is the base note and byte 1 a signed detune in cents, so 57 with -50 gives the root
  // note 56.5 checked below.
  inst[0] = 57;
  inst[1] = static_cast<std::uint8_t>(-50);
  inst[9] = 1;   // sustain play mode forward
  inst[11] = 1;  // begin marker 1
  inst[13] = 2;  // end marker 2
  for (auto [a, b, looped] : {std::tuple{10u, 300u, true}, std::tuple{300u, 10u, false}}) {
    auto f = open_bytes(test::form("AIFF", {{"COMM", test::aiff_comm(1, 441, 16, 44100)}, {"MARK", marks(a, b)},
                                            {"INST", inst}, {"SSND", test::ssnd16(tone)}}));
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(*f.value()->info().root_note, 56.5f);
    EXPECT_EQ(f.value()->info().loop_range.has_value(), looped);
    if (looped) {
      // The end marker's position is used unchanged, unlike the WAV loop end, which is moved on by
      // one.
      EXPECT_EQ(*f.value()->info().loop_range, (std::pair<std::uint32_t, std::uint32_t>{10, 300}));
    }
  }
  const std::uint8_t rate[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
  // The exponent 0x400E less the bias 16383 is 15, and the mantissa starts with 0xAC44, its top
  // bit being the whole-number bit. So the value is 0xAC44 = 44100 exactly, and an exact
  // comparison is right.
  EXPECT_EQ(extended_to_f64(rate), 44100.0);
}

TEST(AudioReaders, FlacStreamsWithAndWithoutStatedLength) {
  test::TempFolder dir;
  const std::vector<float> tone = test::sine_wave(440, 0.25, 44100, 0.5, 2);
  for (bool stated : {true, false}) {
    const std::filesystem::path p = dir.path / (stated ? "a.flac" : "b.flac");
    test::write_flac(p, tone, 2, 44100, 16, stated);
    auto r = sniff_audio_file(p);
    ASSERT_TRUE(r) << material_error_text(r.error());
    const AudioInfo& info = r.value()->info();
    EXPECT_EQ(info.container, ContainerKind::Flac);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bits, 16);
    // A stream that states no length reports no frame count, so callers must read until 0 frames
    // come back, as read_all does.
    EXPECT_EQ(info.frames.has_value(), stated);
    const std::vector<float> back = read_all(*r.value());
    ASSERT_EQ(back.size(), tone.size());
    // The samples are interleaved, and 97 is odd, so the steps land on the left and right channels
    // in turn.
    for (std::size_t i = 0; i < back.size(); i += 97) EXPECT_NEAR(back[i], tone[i], 1.0 / 32768);
  }
}

// Opening a file source that runs out of memory keeps no descriptor.
TEST(FileSourceShortOfMemory, AnOpenThatRunsOutOfMemoryClosesTheFile) {
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("source-oom-" + std::to_string(::getpid()));
  // The unnamed stream closes at the end of this statement, so its descriptor is gone before the
  // count below is taken.
  std::ofstream(path) << "hello";
  const int before = test::open_descriptor_count();
  std::size_t failed = 0;
  // Lets the first allocation fail, then the second, and so on, until an open goes through without
  // reaching the nth. Each round thus stops the open at a later point.
  for (std::size_t nth = 1;; ++nth) {
    bool fired = false;
    try {
      // Lives inside the try block, so the failure is switched off again before the handler and
      // the checks below allocate anything. That is also why fired() has to be read before the
      // block ends.
      const test::LargeAllocationFailure short_of_memory(1, nth);
      (void)open_file_source(path);
      // An open may return normally even though an allocation failed; that round still counts as a
      // failed one.
      fired = short_of_memory.fired();
    } catch (const std::bad_alloc&) {
      fired = true;
    }
    if (!fired) break;
    ++failed;
    EXPECT_EQ(test::open_descriptor_count(), before) << "allocation " << nth << " failing";
  }
  // Without this check the test would pass even if no allocation had ever been made to fail.
  EXPECT_GE(failed, 2u);  // the source and its 65,536-byte buffer
  std::filesystem::remove(path);
}

TEST(AudioReaders, OnlyRegularFilesOpenAndWalksNeverLoop) {
  test::TempFolder dir;
  const std::filesystem::path fifo = dir.path / "x.wav";
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a reader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = sniff_audio_file(fifo);  // must not wait for a writer
  ASSERT_FALSE(r);
  EXPECT_EQ(material_error_text(r.error()), "unreadable: " + fifo.string() + ": not a regular file");

  const std::filesystem::path real = dir.path / "real.wav";
  test::write_bytes(real, test::wav16(test::sine_wave(440, 0.01, 48000), 1, 48000));
  std::filesystem::create_symlink(real, dir.path / "link.wav");
  // The link points to a good WAV, so the refusal can only come from the path being a link.
  // /dev/zero is a device that never ends.
  EXPECT_FALSE(sniff_audio_file(dir.path / "link.wav"));
  EXPECT_FALSE(sniff_audio_file("/dev/zero"));

  // A folder that links back to itself, and a link to the outside: the walk ends and takes neither.
  std::filesystem::create_directories(dir.path / "tree/sub");
  test::write_bytes(dir.path / "tree/sub/C3.wav", test::wav16(test::sine_wave(440, 0.01, 48000), 1, 48000));
  std::filesystem::create_directory_symlink(dir.path / "tree", dir.path / "tree/sub/loop");
  std::filesystem::create_directory_symlink("/usr", dir.path / "tree/usr");
  std::vector<ZoneEntry> entries;
  ASSERT_TRUE(list_audio_folder(dir.path / "tree", std::nullopt, 0, entries));
  // Following the loop link would list C3.wav again under sub/loop/sub, so exactly one entry shows
  // that it was not entered.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].folder_label, std::optional<std::string>("sub"));
}

// A file's samples to its end, or the reader's error (read_all stops silently at one).
MaterialResult<std::vector<float>> read_to_end(const std::filesystem::path& p) {
  auto r = sniff_audio_file(p);
  if (!r) return std::move(r).error();
  std::vector<float> out;
  for (;;) {
    auto n = r.value()->read_frames(out, 1000);
    // An error drops the samples gathered so far. The overload further down, which takes an open
    // reader, leaves them in the caller's vector.
    if (!n) return std::move(n).error();
    if (n.value() == 0) break;
  }
  return out;
}

TEST(AudioReaders, FlacWithBytesAfterItsLastFrameReadsToItsEnd) {
  test::TempFolder dir;
  const std::vector<float> tone = test::sine_wave(440, 0.25, 44100, 0.5, 2);
  // With a stated length the end can be found by counting frames; without one it has to be told
  // from the bytes after the last frame. Both must give the same samples.
  for (bool stated : {true, false}) {
    const std::filesystem::path clean = dir.path / "clean.flac";
    ASSERT_TRUE(test::write_flac(clean, tone, 2, 44100, 16, stated));
    const Bytes body = test::read_bytes(clean);
    // A 128-byte tag as taggers append it, and a run of zero bytes.
    Bytes tagged = body;
    const std::string tag = "TAG" + std::string(125, 'x');
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    Bytes padded = body;
    padded.insert(padded.end(), 300, 0);
    for (const auto& [name, bytes] : {std::pair{"tagged.flac", tagged}, std::pair{"padded.flac", padded}}) {
      const std::filesystem::path p = dir.path / name;
      test::write_bytes(p, bytes);
      auto back = read_to_end(p);
      // The message is only evaluated when the check fails, so error() is not asked of a result
      // that holds a value.
      ASSERT_TRUE(back) << name << " stated " << stated << ": " << material_error_text(back.error());
      ASSERT_EQ(back.value().size(), tone.size()) << name;
      for (std::size_t i = 0; i < tone.size(); i += 97) EXPECT_NEAR(back.value()[i], tone[i], 1.0 / 32768) << name;
    }
  }
}

TEST(AudioReaders, FlacWithBytesBetweenTwoFramesOrCutShortStillFails) {
  test::TempFolder dir;
  const std::vector<float> tone = test::sine_wave(440, 0.5, 44100, 0.5, 1);
  const std::filesystem::path clean = dir.path / "clean.flac";
  ASSERT_TRUE(test::write_flac(clean, tone, 1, 44100, 16));
  Bytes b = test::read_bytes(clean);
  // The second frame's header: the first frame's sync and block bytes again, then frame number 1.
  const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  const std::size_t first = all.find("\xff\xf8");
  ASSERT_NE(first, std::string_view::npos);
  // Four header bytes are the same in both frames, and the coded frame number follows them: 0 in
  // the first frame, 1 in the second. Searching for all five makes a chance match inside the
  // compressed audio unlikely.
  const std::string second_head = std::string(all.substr(first, 4)) + '\x01';
  const std::size_t second = all.find(second_head, first + 1);
  ASSERT_NE(second, std::string_view::npos);
  // Valid frames still follow these 64 bytes, so they cannot pass for a tag after the last frame,
  // and skipping them quietly would hide damage.
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(second), 64, 'J');
  const std::filesystem::path p = dir.path / "junk.flac";
  test::write_bytes(p, b);
  auto back = read_to_end(p);
  ASSERT_FALSE(back);
  EXPECT_EQ(material_error_text(back.error()).rfind("unreadable: FLAC: ", 0), 0u) << material_error_text(back.error());
  // A file cut inside a frame, short of the length its header states.
  Bytes cut = test::read_bytes(clean);
  // Multiplies before dividing, since 6 / 10 on its own is 0 in whole numbers.
  cut.resize(cut.size() * 6 / 10);
  const std::filesystem::path q = dir.path / "cut.flac";
  test::write_bytes(q, cut);
  auto short_back = read_to_end(q);
  ASSERT_FALSE(short_back);
  EXPECT_EQ(material_error_text(short_back.error()).rfind("unreadable: FLAC: ", 0), 0u);
}

// Writes the bytes over the file in place (cut, then written), as an editor or a plain copy does.
void rewrite_in_place(const std::filesystem::path& path, const Bytes& bytes) {
  // O_TRUNC keeps the same file on disk, so a reader that already has it open sees the new bytes.
  // Replacing the file by a rename would leave that reader on the old one, and the tests below
  // would prove nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Reads frames until the reader ends or fails; the last answer.
MaterialResult<std::size_t> read_to_end(AudioReader& reader, std::vector<float>& out) {
  for (;;) {
    MaterialResult<std::size_t> got = reader.read_frames(out, 65536);
    if (!got || got.value() == 0) return got;
  }
}

TEST(AudioReaders, AFileRewrittenInPlaceWhileItIsReadFailsInsteadOfMixingTwoFiles) {
  test::TempFolder dir;
  const std::filesystem::path path = dir.path / "take.wav";
  // A quiet 16-bit mono take of 10 s, rewritten mid-read as a loud float stereo one of 10 s.
  const Bytes quiet = test::wav16(test::sine_wave(440, 10.0, 48000, 0.1), 1, 48000);
  // The new file is longer than the old one, so reading by the old header meets no early end of
  // file: the float bytes would simply turn into 16-bit samples. Only noticing the change can stop
  // that.
  const Bytes loud = test::wav_float(test::sine_wave(440, 10.0, 44100, 0.9, 2), 2, 44100);
  test::write_bytes(path, quiet);
  auto reader = sniff_audio_file(path);
  ASSERT_TRUE(reader);
  std::vector<float> out;
  ASSERT_TRUE(reader.value()->read_frames(out, 4096));
  rewrite_in_place(path, loud);
  const MaterialResult<std::size_t> end = read_to_end(*reader.value(), out);
  // The quiet take stays within 0.1, so a higher peak in the failure message means that bytes of
  // the loud file were taken as samples.
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  ASSERT_FALSE(end) << out.size() << " samples taken as the quiet take, peak " << peak;
  EXPECT_EQ(material_error_text(end.error()), "unreadable: read error: the file changed while it was read");

  // Cut short under the reader: the frames of a piece are not handed over as the whole take.
  test::write_bytes(path, quiet);
  auto cut = sniff_audio_file(path);
  ASSERT_TRUE(cut);
  out.clear();
  ASSERT_TRUE(cut.value()->read_frames(out, 4096));
  ASSERT_EQ(::truncate(path.c_str(), 100001), 0);
  EXPECT_FALSE(read_to_end(*cut.value(), out)) << out.size() << " samples taken";

  // A file at rest that is simply shorter than its header says still gives the frames present.
  auto rest = sniff_audio_file(path);
  ASSERT_TRUE(rest);
  out.clear();
  ASSERT_TRUE(read_to_end(*rest.value(), out));
  // 100001 - 44 leaves 99957 bytes of data, which is 49978 whole 16-bit frames and one odd byte
  // that is dropped.
  EXPECT_EQ(out.size(), (100001u - 44u) / 2u);
}

TEST(SfzReader, AnSfzRewrittenInPlaceAfterItWasOpenedIsRefusedNotCut) {
#if !defined(VESK_TEST_WRAPS_FSTAT)
  GTEST_SKIP() << "needs the fstat wrapper of GNU ld";
#else
  test::TempFolder dir;
  test::write_bytes(dir.path / "t.wav", test::wav16(test::sine_wave(440, 0.1, 48000), 1, 48000));
  const std::string before = "<region> sample=t.wav lokey=10 hikey=20\n<region> sample=t.wav lokey=30 hikey=40\n";
  // Each line is 40 bytes, so the old status says 80 where the file now holds 160. Reading just 80
  // would give two well-formed regions, 50-51 and 52-53, and nothing in the text would show that
  // half the kit is missing.
  const std::string after = "<region> sample=t.wav lokey=50 hikey=51\n<region> sample=t.wav lokey=52 hikey=53\n"
                            "<region> sample=t.wav lokey=54 hikey=55\n<region> sample=t.wav lokey=56 hikey=57\n";
  const std::filesystem::path sfz = dir.path / "kit.sfz";
  test::write_bytes(sfz, Bytes(before.begin(), before.end()));
  // Rewritten, longer, right after the reader took the file's status.
  g_after_fstat = [&] { rewrite_in_place(sfz, Bytes(after.begin(), after.end())); };
  const std::vector<std::filesystem::path> paths{sfz};
  const MaterialIntern intern = [](Material m, const std::filesystem::path&) {
    return std::make_shared<const Material>(std::move(m));
  };
  MaterialResult<Material> built = build_zoneset(paths, MaterialLimits{1ull << 32, 128, 600.0f}, 0, no_progress(), intern);
  // Clears a step that was never played. It refers to this test's local variables, so it must not
  // be left for a later test's fstat.
  g_after_fstat = nullptr;
  if (built) {
    const auto& zones = std::get<ZoneSet>(built.value().payload).zones;
    std::string keys;
    for (const Zone& z : zones) keys += " " + std::to_string(z.lokey) + "-" + std::to_string(z.hikey);
    // Either file as a whole is a correct answer; the two ranges of the new file's first half, or
    // any mix of old and new, are not.
    EXPECT_TRUE(keys == " 10-20 30-40" || keys == " 50-51 52-53 54-55 56-57") << "zones of keys" << keys;
  } else {
    EXPECT_EQ(material_error_text(built.error()), "unreadable: " + sfz.string() + ": the file changed while it was read");
  }
#endif
}

// An AIFF whose MARK chunk holds `count` markers with ids 1..count (marker i at frame 10 * i) and
// whose INST chunk loops from marker `begin` to marker `end`.
Bytes aiff_with_markers(std::uint16_t count, std::uint16_t begin, std::uint16_t end) {
  Bytes m;
  test::put_be(m, count, 2);
  for (std::uint16_t id = 1; id <= count; ++id) {
    test::put_be(m, id, 2);
    test::put_be(m, 10u * id, 4);
    m.push_back(3);
    test::put_text(m, "abc");
  }
  Bytes inst(20, 0);
  inst[0] = 60;
  inst[9] = 1;  // sustain play mode forward
  // Marker ids are 16-bit big-endian: begin in bytes 10 and 11, end in bytes 12 and 13.
  inst[10] = static_cast<std::uint8_t>(begin >> 8);
  inst[11] = static_cast<std::uint8_t>(begin);
  inst[12] = static_cast<std::uint8_t>(end >> 8);
  inst[13] = static_cast<std::uint8_t>(end);
  // With 1000 frames, even marker 70 at frame 700 lies inside the sound, so a loop cannot be lost
  // for being out of range.
  const std::vector<float> tone(1000, 0.25f);
  return test::form("AIFF", {{"COMM", test::aiff_comm(1, 1000, 16, 44100)}, {"MARK", m}, {"INST", inst},
                             {"SSND", test::ssnd16(tone)}});
}

TEST(AudioReaders, AiffReadsTheFirstSixtyFourMarkersAndNoMore) {
  auto sixty_fourth = sniff_audio_source(memory_source(aiff_with_markers(70, 1, 64)));
  ASSERT_TRUE(sixty_fourth);
  ASSERT_TRUE(sixty_fourth.value()->info().loop_range.has_value());
  EXPECT_EQ(*sixty_fourth.value()->info().loop_range, (std::pair<std::uint32_t, std::uint32_t>{10, 640}));
  auto sixty_fifth = sniff_audio_source(memory_source(aiff_with_markers(70, 1, 65)));
  ASSERT_TRUE(sixty_fifth);
  // Marker 65 is present in the chunk at frame 650, so only the limit of 64 can make it unknown. A
  // loop naming an unknown marker is left out and the file still opens.
  EXPECT_FALSE(sixty_fifth.value()->info().loop_range.has_value());
}

}  // namespace
}  // namespace vesk::helvix
