/*
 * Pins the content-id rules to exact bytes: the tests build the expected byte sequence by hand,
 * hash it with sha256 and compare the result with recording_hash, SampleHasher, zoneset_digest and
 * the text form. sample_bytes and append_u32 write the lowest byte first by shifting, so the
 * expectation does not depend on the host's byte order. A change in field order, float handling or
 * chunking therefore shows up as a different digest. The last test checks how material_byte_size
 * adds up a Material's storage. The tests share no mutable state and can run in any order.
 */
#include "helvix/material/material_id.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vesk::helvix {
namespace {

// A recording without samples hashes zero bytes, which is a valid message, so it has an ordinary
// id.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The little-endian bytes of samples, as the content id reads them.
std::string sample_bytes(const std::vector<float>& samples) {
  std::string bytes;
  for (float s : samples) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(s);
    // 1.0f has the bits 0x3f800000 and so appends 00 00 80 3f.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(u >> (8 * i)));
  }
  return bytes;
}

void append_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

MaterialHash counting_hash() {
  MaterialHash h{};
  // The values run 1, 9, 17 up to 249, so no two bytes are equal and a swapped pair would show.
  // The first byte, 0x01, also needs its leading zero digit.
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(i * 8 + 1);
  return h;
}

TEST(MaterialId, TextFormRoundTripsAndParsesOnlyTheTwoForms) {
  const MaterialHash h = counting_hash();
  const std::string text = material_id_text(h);
  EXPECT_EQ(text.size(), 71u);
  EXPECT_EQ(text, "sha256:0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
  EXPECT_EQ(hex_lower(h), text.substr(7));
  const std::string digits = text.substr(7);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The prefix must be lower case while the digits may be either case. The row with 71 bare digits
  // has the same length as the full text form, so a length check alone would let it through.
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {text, true},
      {digits, true},
      {"sha256:" + upper, true},
      {upper, true},
      {"SHA256:" + digits, false},
      {"Sha256:" + digits, false},
      {digits + "\n", false},
      {" " + digits, false},
      {"sha256:" + digits.substr(1), false},
      {"sha256:" + digits + "0", false},
      {digits + "0123456", false},  // 71 bare digits
      {digits.substr(0, 63) + "g", false},
      {"sha256:", false},
      {"sha25", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_material_id(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, h) << c.text;
    }
  }
}

TEST(MaterialId, SampleIdsHashTheStoredBitPatterns) {
  EXPECT_EQ(hex_lower(recording_hash({})), kEmptyDigest);
  const std::vector<float> one = {1.0f};
  // The explicit length 4 is needed because the literal starts with a zero byte; without it the
  // string would be empty.
  EXPECT_EQ(recording_hash(one), sha256(std::string("\x00\x00\x80\x3f", 4)));
  // Nothing is normalised: -0.0 against 0.0, and two NaN payloads, give different ids.
  const float nan_a = std::bit_cast<float>(0x7fc00000u), nan_b = std::bit_cast<float>(0x7fc00001u);
  const std::vector<float> z0 = {0.0f}, z1 = {-0.0f}, n0 = {nan_a}, n1 = {nan_b};
  // The two zeros compare equal as floats, so this holds only if the bits are hashed and not the
  // values.
  EXPECT_NE(recording_hash(z0), recording_hash(z1));
  EXPECT_NE(recording_hash(n0), recording_hash(n1));
  // Longer than the 16384-sample scratch buffer: chunking leaves the digest as one message.
  std::vector<float> many(40000);
  // Steps of 0.25 are exact in a float here, so all samples differ and a lost or repeated chunk
  // would change the digest. 40000 samples make two full buffers and a rest of 7232.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i) * 0.25f - 7.0f;
  EXPECT_EQ(recording_hash(many), sha256(sample_bytes(many)));
  SampleHasher sink;
  sink.write(std::span<const float>(many).first(123));
  sink.write(std::span<const float>(many).subspan(123));
  EXPECT_EQ(sink.finish(), recording_hash(many));
  // A recording material carries the id of its samples.
  Recording r;
  r.samples = many;
  EXPECT_EQ(material_from_recording(std::move(r))->hash, recording_hash(many));
}

TEST(MaterialId, ZoneSetDigestCoversZonesAndMemberIds) {
  std::string empty = "zoneset/1";
  append_u32(empty, 0);
  EXPECT_EQ(zoneset_digest({}, {}), sha256(empty));

  const MaterialHandle member = material_from_recording(Recording{std::nullopt, {0.5f, -0.5f}, std::nullopt, 48000.0f, 1});
  Zone looped;
  looped.lokey = 10;
  looped.hikey = 20;
  looped.lovel = 1;
  looped.hivel = 100;
  looped.root = 60.5f;
  looped.tune = -0.0f;
  looped.volume = -3.0f;
  looped.loop_on = 1;
  looped.loop_start = 5;
  looped.loop_end = 9;
  looped.member = 0;
  // The reserved field enters the digest too, as the 77 among the expected bytes shows.
  looped.reserved = 77;
  looped.frames = 2;
  Zone missing;  // names no member: 32 zero bytes stand for its id
  missing.member = 4;
  missing.loop_on = 2;  // only 1 means on
  missing.loop_start = 123;
  const Zone zones[] = {looped, missing};
  const MaterialHandle members[] = {member, member};

  std::string bytes = "zoneset/1";
  append_u32(bytes, 2);
  const MaterialHash member_id = recording_hash(material_recording(member.get())->samples);
  bytes.append(reinterpret_cast<const char*>(member_id.data()), 32);
  // Keys 10 to 20 and velocities 1 to 100, one byte for each bound.
  bytes += std::string("\x0a\x14\x01\x64", 4);
  append_u32(bytes, std::bit_cast<std::uint32_t>(60.5f));
  append_u32(bytes, 77);
  append_u32(bytes, 2);
  bytes.push_back('\x01');
  append_u32(bytes, 5);
  append_u32(bytes, 9);
  // The bits of tune -0.0f, which differ from those of 0.0f in the sign.
  append_u32(bytes, 0x80000000u);
  append_u32(bytes, std::bit_cast<std::uint32_t>(-3.0f));
  bytes.append(32, '\0');
  bytes += std::string("\x00\x7f\x00\x7f", 4);
  append_u32(bytes, std::bit_cast<std::uint32_t>(60.0f));
  append_u32(bytes, 0);
  append_u32(bytes, 0);
  bytes.push_back('\0');
  // These two words are tune and volume, both 0.0. With the loop flag 0 the loop points are left
  // out altogether, so loop_start 123 has no effect.
  append_u32(bytes, 0);
  append_u32(bytes, 0);
  EXPECT_EQ(zoneset_digest(zones, members), sha256(bytes));

  // Tune -0.0 and 0.0 differ; members no zone names do not enter.
  Zone plus = looped;
  plus.tune = 0.0f;
  const Zone other[] = {plus, missing};
  EXPECT_NE(zoneset_digest(other, members), zoneset_digest(zones, members));
  // Index 0 still names the same member and index 4 is out of range for either list, so dropping
  // the second handle changes nothing.
  const MaterialHandle fewer[] = {member};
  EXPECT_EQ(zoneset_digest(zones, fewer), zoneset_digest(zones, members));
}

TEST(MaterialRecords, ByteSizeCountsSamplesZonesAnalysisAndTheRecord) {
  Recording r;
  r.samples.assign(1000, 0.0f);
  Material m = *material_from_recording(std::move(r));
  EXPECT_EQ(material_byte_size(m), 4000u + 64u);
  auto a = std::make_shared<MaterialAnalysis>();
  a->spectra.assign(3, std::vector<float>(1025, 0.0f));
  a->partials.resize(10);
  m.analysis = a;
  // An analysis adds 160 bytes, 4 for each spectrum value (3 * 1025 = 3075) and 12 for each of the
  // 10 partials.
  EXPECT_EQ(material_byte_size(m), 4000u + 64u + 160u + 4u * 3075u + 120u);
  Material t;
  t.payload = Table{{std::vector<float>(2048), std::vector<float>(1024)}, 1};
  EXPECT_EQ(material_byte_size(t), 4u * 3072u + 64u);
  Material z;
  z.payload = ZoneSet{std::vector<Zone>(5), {}};
  EXPECT_EQ(z.kind(), MaterialKind::ZoneSet);
  // Five zones at 40 bytes, plus 64 for the record.
  EXPECT_EQ(material_byte_size(z), 200u + 64u);
}

}  // namespace
}  // namespace vesk::helvix
