// Mutated WAV, AIFF, FLAC and SFZ inputs through the readers, the decoder and the SFZ parser: every
// one must end in a value or a clear error. The default run is short; VESK_FUZZ_ITERATIONS sets the
// count (the full run takes 1000000 under the sanitizer build).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "audio_fixtures.h"
#include "flac_fixture.h"
#include "helvix/material/decode.h"
#include "helvix/material/sfz_reader.h"

namespace vesk::helvix {
namespace {

using test::Bytes;

// Returns six unmutated inputs: 16-bit WAV with a loop, extensible float WAV, AIFF with markers,
// fl32 AIFC, FLAC and SFZ text. The SFZ text must stay last: the test picks the SFZ parser by that
// position and sends the others to the audio readers.
std::vector<Bytes> seeds() {
  const std::vector<float> tone = test::sine_wave(440, 0.02, 22050, 0.5, 2);
  std::vector<Bytes> s;
  s.push_back(test::riff({{"fmt ", test::wav_fmt(1, 2, 22050, 4, 16)}, {"data", test::pcm16_le(tone)},
                          {"smpl", test::smpl_body(60, 1u << 31, 1, 3, 99)}}));
  // Format tag 0xFFFE is WAVE_FORMAT_EXTENSIBLE, so the real format follows in the extension: 22
  // more bytes, 32 valid bits, channel mask 4, then sub-format 3, IEEE float. The resize fills the
  // rest of the sub-format GUID with zeros.
  Bytes ext = test::wav_fmt(0xFFFE, 1, 96000, 4, 32);
  test::put_le(ext, 22, 2);
  test::put_le(ext, 32, 2);
  test::put_le(ext, 4, 4);
  test::put_le(ext, 3, 2);
  ext.resize(40, 0);
  s.push_back(test::riff({{"fmt ", ext}, {"data", test::float32_le(std::vector<float>(tone.begin(), tone.begin() + 200))}}));
  Bytes marks;
  test::put_be(marks, 2, 2);
  for (int i = 1; i <= 2; ++i) {
    test::put_be(marks, i, 2);
    test::put_be(marks, 10 * i, 4);
    marks.push_back(1);
    marks.push_back('m');
  }
  Bytes inst(20, 0);
  // Base note 60, then the sustain loop: play mode 1 (forward) from marker 1 to marker 2. These
  // are marker ids and must match those in MARK, which put the loop at frames 10 to 20.
  inst[0] = 60, inst[9] = 1, inst[11] = 1, inst[13] = 2;
  s.push_back(test::form("AIFF", {{"COMM", test::aiff_comm(2, 441, 16, 22050)}, {"MARK", marks}, {"INST", inst},
                                  {"SSND", test::ssnd16(tone)}}));
  Bytes fl32 = test::aiff_comm(1, 100, 32, 48000, "fl32");
  Bytes ssnd(8, 0);
  for (int i = 0; i < 100; ++i) test::put_be(ssnd, std::bit_cast<std::uint32_t>(0.01f * i), 4);
  s.push_back(test::form("AIFC", {{"COMM", fl32}, {"SSND", ssnd}}));
  // write_flac() encodes to a path, so this seed goes through a temporary file and is read back
  // into memory.
  test::TempFolder dir;
  const auto flac = dir.path / "seed.flac";
  test::write_flac(flac, tone, 2, 22050, 16);
  std::ifstream in(flac, std::ios::binary);
  s.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string sfz =
      "<control> default_path=s\\\n<global> volume=-3 loop_mode=loop_sustain\n<group> key=c4 lovel=1 hivel=64\n"
      "<region> sample=a b.wav loop_start=10 loop_end=99 tune=+5 /* x */\n<region> sample=..\\c.wav lokey=a#2 hikey=127\n"
      "#include \"x.sfz\"\n<curve> v000=0\n<region> sample=d.flac pitch_keycenter=-0 // tail\n";
  s.emplace_back(sfz.begin(), sfz.end());
  return s;
}

// One mutation: byte changes, interesting 32-bit values, cuts, copies and insertions.
Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
  Bytes b = seed;
  const int steps = 1 + static_cast<int>(rng() % 4);
  static constexpr std::uint32_t kValues[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 16, 40};
  // A cut or an erase can leave nothing, and rng() % 0 is undefined, so an empty input ends the
  // steps early.
  for (int s = 0; s < steps && !b.empty(); ++s) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 7) {
      case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 2: {
        const std::uint32_t v = kValues[rng() % std::size(kValues)];
        for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (rng() % 2 ? i : 3 - i)));
        break;
      }
      case 3: b.resize(at); break;
      case 4: {
        const std::size_t n = std::min<std::size_t>(rng() % 64, b.size() - at);
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {
        // The piece is copied out first, since insert() may not take iterators into the vector it
        // changes. The target is drawn from 0 to b.size(), so the copy can also land at the very
        // end.
        const std::size_t n = std::min<std::size_t>(rng() % 32, b.size() - at);
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), piece.begin(), piece.end());
        break;
      }
      default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng() % 2 ? '<' : '='));
    }
  }
  return b;
}

TEST(MaterialFuzz, MutatedFilesEndInAValueOrAnError) {
  const char* env = std::getenv("VESK_FUZZ_ITERATIONS");
  // Text that is not a number parses as 0; no input is then tried and the last check fails.
  const std::uint64_t iterations = env != nullptr ? std::strtoull(env, nullptr, 10) : 3000;
  const std::vector<Bytes> corpus = seeds();
  const MaterialLimits limits{1u << 24, 256, 30.0f};
  // A fixed seed, used only through rng() % n and casts, gives the same inputs on each run, so a
  // failing one can be reproduced.
  std::mt19937_64 rng(20240611);
  std::uint64_t opened = 0, decoded = 0, regions = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::size_t which = i % corpus.size();
    const Bytes input = mutate(corpus[which], rng);
    if (which == corpus.size() - 1) {
      regions += parse_sfz(std::string_view(reinterpret_cast<const char*>(input.data()), input.size())).size();
      continue;
    }
    auto reader = sniff_audio_source(memory_source(input));
    if (!reader) {
      EXPECT_FALSE(material_error_text(reader.error()).empty());
      continue;
    }
    ++opened;
    // The name stays "fuzz.wav" for AIFF and FLAC inputs too; the reader was already chosen from
    // the bytes.
    auto m = decode_reader(std::move(reader).value(), "fuzz.wav", limits, 0, no_progress());
    if (m) {
      ++decoded;
      const Recording* r = material_recording(&m.value());
      ASSERT_NE(r, nullptr);
      // Samples are interleaved, so a count that channels does not divide would mean a partial
      // frame at the end.
      ASSERT_EQ(r->samples.size() % r->channels, 0u);
    } else {
      EXPECT_FALSE(material_error_text(m.error()).empty());
    }
  }
  RecordProperty("opened", static_cast<int>(opened));
  std::printf("fuzz: %llu inputs, %llu opened, %llu decoded, %llu SFZ regions\n",
              static_cast<unsigned long long>(iterations), static_cast<unsigned long long>(opened),
              static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(regions));
  // If the readers refused every input, the loop would pass without decoding anything; this check
  // rules that out.
  EXPECT_GT(opened, 0u);
}

}  // namespace
}  // namespace vesk::helvix
