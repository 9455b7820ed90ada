// A seeded probe of the key and scale functions: every built-in scale at every root (and roots and
// indices past their ranges, custom masks and raw set words), each snapping random pitches
// (whole numbers, exact ties, values a step beside them, negatives, huge, infinite and NaN) beside a
// plain model of the set, the snap, the routed offset and the glide's absolute mask. Outputs are
// compared bit for bit.
// VESK_SCALES_PROBE_ROUNDS asks for more rounds, VESK_SCALES_PROBE_SEED for another seed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "helvix/play/scales.h"
#include "probe_rounds.h"
#include "seeded_rng.h"

namespace vesk::helvix {
namespace {
namespace scales_probe {

using vesk::test::SeededRng;

// ---- the model ----

struct ModelScale {
  const char* name;
  std::initializer_list<int> intervals;
};
// The built-in scales as named intervals above the root, in the order of the key.scale choices 1..16.
const ModelScale kModelScales[16] = {
    {"Major", {0, 2, 4, 5, 7, 9, 11}},           {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
    {"Phrygian", {0, 1, 3, 5, 7, 8, 10}},        {"Lydian", {0, 2, 4, 6, 7, 9, 11}},
    {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}},      {"Minor (Aeolian)", {0, 2, 3, 5, 7, 8, 10}},
    {"Locrian", {0, 1, 3, 5, 6, 8, 10}},         {"Harmonic minor", {0, 2, 3, 5, 7, 8, 11}},
    {"Melodic minor", {0, 2, 3, 5, 7, 9, 11}},   {"Major pentatonic", {0, 2, 4, 7, 9}},
    {"Minor pentatonic", {0, 3, 5, 7, 10}},      {"Blues", {0, 3, 5, 6, 7, 10}},
    {"Whole tone", {0, 2, 4, 6, 8, 10}},         {"Diminished", {0, 2, 3, 5, 6, 8, 9, 11}},
    {"Phrygian dominant", {0, 1, 4, 5, 7, 8, 10}}, {"Hungarian minor", {0, 2, 3, 6, 7, 8, 11}},
};

std::uint32_t model_mask(std::uint32_t root, std::uint32_t index, std::uint32_t custom) {
  const std::uint32_t r = (root & 0xffu) % 12u;
  std::uint32_t bits = 0;
  if (index == 0) return 4095;
  if (index <= 16) {
    for (int i : kModelScales[index - 1].intervals)
      if (i < 12) bits |= 1u << i;
  } else {
    bits = custom & 0xfffu;
  }
  return bits == 0 ? 4095u : 0x1000000u + r * 0x10000u + bits;
}

// The set as its readers see it: low 16 bits the intervals, third byte the root, bit 0 of the
// fourth byte the active flag.
bool model_member(std::uint32_t mask, std::int64_t note) {
  const std::int64_t root = (mask >> 16) & 0xff;
  std::int64_t interval = (note - root) % 12;
  if (interval < 0) interval += 12;
  return ((mask & 0xffffu) >> interval) & 1u;
}

float model_snap(std::uint32_t mask, float pitch) {
  float p = std::isnan(pitch) ? 0.0f : pitch;
  p = p < -1000.0f ? -1000.0f : p > 1000.0f ? 1000.0f : p;
  const float f = std::floor(p), c = std::ceil(p);
  if (((mask >> 24) & 1u) == 0) return c - p < p - f ? c : f;
  std::int64_t d = static_cast<std::int64_t>(f), u = static_cast<std::int64_t>(c);
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  for (int step = 0; step < 12 && !model_member(mask, d); ++step) d = d == lo ? d : d - 1;
  for (int step = 0; step < 12 && !model_member(mask, u); ++step) u = u == hi ? u : u + 1;
  const float df = static_cast<float>(d), uf = static_cast<float>(u);
  return uf - p < p - df ? uf : df;
}

float model_snap_offset(std::uint32_t mask, float pitch, float offset) {
  if (offset == 0.0f) return 0.0f;
  return model_snap(mask, pitch + offset) - pitch;
}

std::uint16_t model_absolute(std::uint32_t mask) {
  if (((mask >> 24) & 1u) == 0) return 4095;
  const std::uint32_t bits = mask & 0xfffu, root = ((mask >> 16) & 0xffu) % 12u;
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < 12; ++i)
    if ((bits >> i) & 1u) out |= 1u << ((i + root) % 12);
  return static_cast<std::uint16_t>(out);
}

// ---- drivers ----

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

float random_pitch(SeededRng& rng) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float whole = static_cast<float>(rng.below(160) - 20);
  switch (rng.below(12)) {
    case 0: return whole;
    case 1: return whole + 0.5f;  // an exact tie between two semitones
    case 2: return std::nextafter(whole + 0.5f, kInf);
    case 3: return std::nextafter(whole + 0.5f, -kInf);
    case 4: return std::nextafter(whole, rng.below(2) ? kInf : -kInf);
    case 5: {
      const float edges[] = {1000.0f, -1000.0f, 999.5f, -999.5f, 1000.5f, -1000.5f, 1e30f, -1e30f,
                             kInf,    -kInf,    std::numeric_limits<float>::quiet_NaN(), -0.0f,
                             1e-40f,  -1e-40f,  3e9f, -3e9f};
      return edges[rng.below(16)];
    }
    case 6: return std::bit_cast<float>(rng.next());  // any bit pattern, NaNs among them
    case 7: return static_cast<float>(rng.below(4001) - 2000) * 0.5f;
    default: return whole + static_cast<float>(rng.next() % 1000000u) * 1e-6f * (rng.below(2) ? 1.0f : -1.0f);
  }
}

// One set: a built-in scale at a root, the same with roots and indices beyond their ranges, a custom
// mask, or a raw set word a reader may meet.
std::uint32_t random_set(SeededRng& rng, std::uint32_t& root, std::uint32_t& index, std::uint32_t& custom) {
  root = static_cast<std::uint32_t>(rng.below(12));
  index = static_cast<std::uint32_t>(rng.below(18));
  custom = rng.next();
  switch (rng.below(8)) {
    case 0: root = rng.next(); break;
    case 1: index = rng.next(); break;
    case 2: custom &= 1u << rng.below(12); break;          // one note, the widest gaps
    case 3: custom = (custom & 0xfffff000u); index = 17; break;  // nothing in the low 12 bits
    default: break;
  }
  return model_mask(root, index, custom);
}

// Snaps a run of pitches through one set; the first mismatch is reported with its step.
void run_set(SeededRng& rng, std::uint32_t mask, int pitches, std::uint64_t seed, int round, std::size_t& step) {
  const float pitch0 = random_pitch(rng);
  for (int k = 0; k < pitches; ++k, ++step) {
    const float p = k == 0 ? pitch0 : random_pitch(rng);
    const float want = model_snap(mask, p), got = scale_snap(mask, p);
    ASSERT_TRUE(same_bits(want, got)) << vesk::test::probe_where(seed, round, step) << " snap mask 0x" << std::hex
                                      << mask << std::dec << " pitch " << p << " model " << want << " product " << got;
    const float offset = rng.below(6) == 0 ? (rng.below(2) ? 0.0f : -0.0f) : random_pitch(rng) * 0.25f;
    const float base = rng.below(2) ? static_cast<float>(rng.below(128)) : p;
    const float want_off = model_snap_offset(mask, base, offset), got_off = scale_snap_offset(mask, base, offset);
    ASSERT_TRUE(same_bits(want_off, got_off))
        << vesk::test::probe_where(seed, round, step) << " offset mask 0x" << std::hex << mask << std::dec << " pitch "
        << base << " offset " << offset << " model " << want_off << " product " << got_off;
    // A snapped pitch of an active set with notes is one of its notes, and no note lies nearer.
    if (((mask >> 24) & 1u) != 0 && (mask & 0xfffu) != 0 && std::isfinite(p)) {
      const float q = p < -1000.0f ? -1000.0f : p > 1000.0f ? 1000.0f : p;
      ASSERT_TRUE(model_member(mask, static_cast<std::int64_t>(got))) << vesk::test::probe_where(seed, round, step);
      for (std::int64_t n = static_cast<std::int64_t>(std::floor(q)) - 12; n <= static_cast<std::int64_t>(q) + 12; ++n) {
        if (!model_member(mask, n)) continue;
        ASSERT_LE(std::fabs(static_cast<double>(got) - q), std::fabs(static_cast<double>(n) - q) + 1e-3)
            << vesk::test::probe_where(seed, round, step) << " note " << n;
      }
    }
  }
}

TEST(ScalesProbe, EveryScaleAndRootSnapsAsTheModel) {
  const int rounds = vesk::test::probe_rounds("VESK_SCALES_PROBE_ROUNDS");
  const std::uint64_t seed0 = vesk::test::probe_seed("VESK_SCALES_PROBE_SEED", 0x5ca1e5u);
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t seed = seed0 + static_cast<std::uint64_t>(round);
    SeededRng rng{seed};
    std::size_t step = 0;
    // Every choice at every root (and roots past 11), with its absolute mask.
    for (std::uint32_t index = 0; index <= 18; ++index) {
      for (std::uint32_t root = 0; root < 30; ++root) {
        const std::uint32_t custom = rng.next();
        const std::uint32_t r = root < 24 ? root : rng.next();
        const std::uint32_t want = model_mask(r, index, custom);
        ASSERT_EQ(scale_mask(r, index, custom), want)
            << vesk::test::probe_where(seed, round, step) << " root " << r << " index " << index << " custom " << custom;
        ASSERT_EQ(scale_absolute_mask(want), model_absolute(want)) << vesk::test::probe_where(seed, round, step);
        run_set(rng, want, 150, seed, round, step);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    // Random sets, and raw set words with any root byte and flag.
    for (int s = 0; s < 3000; ++s) {
      std::uint32_t root = 0, index = 0, custom = 0;
      std::uint32_t mask = random_set(rng, root, index, custom);
      ASSERT_EQ(scale_mask(root, index, custom), mask)
          << vesk::test::probe_where(seed, round, step) << " root " << root << " index " << index << " custom " << custom;
      if (rng.below(4) == 0) mask = rng.next();
      if (rng.below(16) == 0) mask = (rng.next() & 0xfeff000u) | 0x1000000u;  // active, but no note in it
      ASSERT_EQ(scale_absolute_mask(mask), model_absolute(mask))
          << vesk::test::probe_where(seed, round, step) << " mask 0x" << std::hex << mask;
      run_set(rng, mask, 100, seed, round, step);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace scales_probe
}  // namespace
}  // namespace vesk::helvix
