/*
 * Pins down the modulation source ids, the classification of destination keys, the parsing of
 * indices and the seeding of random streams. Ids and owners are compared with literal numbers, so
 * a reordered table fails at once. The mod_prepare test recomputes the streams with its own copy
 * of the mixing function, so the expected values do not come from the code under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "helvix/mod/mod_sources.h"
#include "helvix/mod/mod_state.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

// An id is the position in the key table, counted from 0, so 55 keys end at 54. Mapping every key
// back to its position also proves that no key occurs twice.
TEST(ModSources, KeyTableNumbersTheFiftyFiveSources) {
  EXPECT_EQ(mod_source_keys().size(), 55u);
  EXPECT_EQ(mod_source_id("a.aenv"), 0);
  EXPECT_EQ(mod_source_id("perf.noterandom"), 54);
  EXPECT_EQ(mod_source_id("xy.x"), 32);
  EXPECT_EQ(mod_source_id("mac.m1"), 24);
  EXPECT_FALSE(mod_source_id("lfo.9"));
  for (std::size_t i = 0; i < 55; ++i) EXPECT_EQ(mod_source_id(mod_source_keys()[i]), i);
}

// The result is log2(max / min): 100 / 0.01 = 10000 gives 13.2877. A first argument of 0, a
// minimum of 0 and an empty range all give exactly 0.
TEST(ModSources, RangeOctavesOnlyForLogRanges) {
  EXPECT_NEAR(range_octaves(1, 0.01f, 100.0f), 13.2877, 1e-4);
  EXPECT_EQ(range_octaves(0, 0.01f, 100.0f), 0.0);
  EXPECT_EQ(range_octaves(3, 0.0f, 20.0f), 0.0);
  EXPECT_EQ(range_octaves(1, 5.0f, 5.0f), 0.0);
}

// For kind 2 the owner is a source id, so mac.m8 gives 31, seven after mac.m1 at 24. For kind 3 it
// is the slot counted from 0, so mod.12 gives 11. An owner of -1 here means that the owner is not
// checked.
TEST(ModSources, DestKeyOwnerClassifiesKeys) {
  const struct {
    const char* key;
    int kind;
    int owner;
  } cases[] = {{"lfo.3.rate", 2, 8}, {"mod.12.amount", 3, 11}, {"mod.65.amount", 1, -1}, {"a.f1.cut", 0, -1},
               {"a.lay.send", 1, -1}, {"a.aenv.a", 2, 0},    {"xy.mode", 1, -1},       {"env.0.a", 1, -1},
               {"env.4.s", 2, 5},     {"rnd.+2.rate", 2, 15}, {"rnd.-2.rate", 1, -1},  {"cmb.1.op", 2, 18},
               {"mac.m8", 2, 31},     {"xy.y", 2, 33},        {"b.pat.on", 1, -1},     {"fxx.ret", 1, -1}};
  for (const auto& c : cases) {
    const auto [kind, owner] = dest_key_owner(c.key);
    EXPECT_EQ(kind, c.kind) << c.key;
    if (c.owner >= 0) {
      EXPECT_EQ(owner, c.owner) << c.key;
    }
  }
}

TEST(ModSources, ControlDestinationsOfChoicesTogglesAndNumbers) {
  const auto& t = helvix_param_table();
  const ControlDestination shape = control_destination(t, t.index_of("lfo.1.shape").index);
  EXPECT_EQ(shape.max, 7.0f);  // 16 positions, 8 labels
  EXPECT_EQ(shape.stepped, 1);
  EXPECT_EQ(shape.taper, 0);
  const ControlDestination sync = control_destination(t, t.index_of("lfo.1.sync").index);
  EXPECT_EQ(sync.max, 1.0f);
  EXPECT_EQ(sync.stepped, 1);
  const ControlDestination cut = control_destination(t, t.index_of("a.f1.cut").index);
  EXPECT_EQ(cut.min, 20.0f);
  EXPECT_EQ(cut.taper, 1);
  // The range starts at 20 and spans a ratio of 1000, and the log taper keeps it in octaves.
  EXPECT_NEAR(cut.span, std::log2(1000.0), 1e-12);
  EXPECT_EQ(cut.owner_kind, 0);
  EXPECT_EQ(control_destination(t, t.index_of("fxx.ret").index).ramp, 1);
}

TEST(ModSources, ParseDecimalIndex) {
  EXPECT_EQ(parse_decimal_index("0"), 0u);
  EXPECT_EQ(parse_decimal_index("64"), 64u);
  EXPECT_FALSE(parse_decimal_index("01"));
  EXPECT_FALSE(parse_decimal_index(""));
  EXPECT_FALSE(parse_decimal_index("+1"));
  // This is 2^64, one past the largest value, and must be refused instead of wrapping to 0. The
  // next line shows that 2^64 - 1 still parses.
  EXPECT_FALSE(parse_decimal_index("18446744073709551616"));
  EXPECT_EQ(parse_decimal_index("18446744073709551615"), UINT64_MAX);
}

TEST(ModSources, StreamsAreSeededAndNoteRandomTakesTheWholeSerial) {
  const ModStreams s = mod_streams(527113);
  EXPECT_EQ(s.seed_hash, splitmix64(527113ULL ^ kSplitMixGamma));
  EXPECT_EQ(s.base, splitmix64(s.seed_hash ^ 0x751fde9874b8c709ULL));
  EXPECT_EQ(mod_stream(s, 3, 5), splitmix64(s.base ^ (3ULL | 5ULL << 32)));
  // 1 and 65 differ by 64, so a serial cut to its low six bits would give equal values.
  const float r1 = mod_note_random(s, 1), r65 = mod_note_random(s, 65);
  EXPECT_NE(r1, r65);
  EXPECT_GE(r1, 0.0f);
  EXPECT_LT(r1, 1.0f);
  EXPECT_EQ(mod_note_random(s, 1), r1);
  // mix64 known value: SplitMix64's first output for seed 0.
  EXPECT_EQ(splitmix64(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
}

// The streams as the seed rules give them, written out with SplitMix64's output function.
std::uint64_t splitmix_out(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t stream_of(std::uint32_t seed, std::uint32_t voice, std::uint32_t k) {
  const std::uint64_t hash = splitmix_out(seed ^ 0x9e3779b97f4a7c15ULL);
  const std::uint64_t base = splitmix_out(hash ^ 0x751fde9874b8c709ULL);
  // The voice fills the low 32 bits and the stream number the high 32. k is widened before the
  // shift, because shifting a 32-bit value by 32 is undefined.
  return splitmix_out(base ^ (static_cast<std::uint64_t>(voice) | static_cast<std::uint64_t>(k) << 32));
}

TEST(ModPrepare, TheSameSeedGivesTheSameStreamsAndTheLfosEachTheirOwn) {
  const std::uint32_t seed = 0x5645534B;
  const auto a = mod_prepare(seed, helvix_param_table(), 44100.0f);
  const auto b = mod_prepare(seed, helvix_param_table(), 44100.0f);
  const auto other = mod_prepare(seed + 2, helvix_param_table(), 44100.0f);
  std::set<std::uint64_t> distinct;
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(a->lfos[i].stream, stream_of(seed, 0, 4 + i)) << i;  // lfo.i + 1 is stream 4 + i
    EXPECT_EQ(a->lfos[i].stream, b->lfos[i].stream);
    EXPECT_NE(a->lfos[i].stream, other->lfos[i].stream);
    EXPECT_TRUE(std::isinf(a->lfos[i].end_phase));
    distinct.insert(a->lfos[i].stream);
  }
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(a->random_source_streams[k], stream_of(seed, 0, k)) << k;
    EXPECT_EQ(a->random_source_streams[k], b->random_source_streams[k]);
    distinct.insert(a->random_source_streams[k]);
  }
  // Streams 4 to 11 for the LFOs and 0 to 3 for the random sources make twelve, and no two may
  // coincide.
  EXPECT_EQ(distinct.size(), 12u);
  EXPECT_EQ(a->seed, seed);
  EXPECT_EQ(a->sample_rate, 44100.0f);
  EXPECT_EQ(mod_prepare(seed, helvix_param_table(), 0.0f)->sample_rate, 48000.0f);
  EXPECT_EQ(a->tempo, 120.0);
  EXPECT_EQ(a->beats_per_bar, 4.0);
  ASSERT_TRUE(a->plan);
  EXPECT_TRUE(a->plan->routes.empty());
  EXPECT_EQ(a->control_destinations.size(), helvix_param_table().rows().size());
}

}  // namespace
}  // namespace vesk::helvix
