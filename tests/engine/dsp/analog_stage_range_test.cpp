#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/dsp/analog_stage.h"
#include "engine/dsp/analog_stage_range.h"

namespace vesk::engine {
namespace {

#ifdef VESK_LIBM_LANES_X86
struct Range {
  double low, high;
};

// Each lane's verdict of the solver's bit test: all ones where |y| lies outside its lane's range.
[[gnu::target("avx2")]] void outside_of(const Range* r, const double* y, std::uint64_t* out) {
  __m256i low, span;
  analog_stage_detail::range_bits(_mm256_setr_pd(r[0].low, r[1].low, r[2].low, r[3].low),
                                  _mm256_setr_pd(r[0].high, r[1].high, r[2].high, r[3].high), low, span);
  const __m256d verdict = analog_stage_detail::outside(_mm256_loadu_pd(y), low, span);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_castpd_si256(verdict));
}

// The ranges the solver meets: every stage's from a spread of diode counts, a stage never built
// (empty), and, at the edges of what a range can be, single points, the whole line, and bounds out of
// order or not numbers (empty too).
std::vector<Range> ranges() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<Range> out;
  for (const std::uint32_t forward : {0u, 1u, 2u, 3u, 4u, 6u})
    for (const std::uint32_t reverse : {0u, 1u, 2u, 3u, 4u, 6u}) {
      const ClipperStage s = clipper_stage_new({0, 0.0f, 10000.0f, 0.0f, forward, reverse}, 48000.0, 1);
      out.push_back({s.quotient_low, s.quotient_high});
    }
  const ClipperStage unbuilt;
  out.push_back({unbuilt.quotient_low, unbuilt.quotient_high});
  const Range one = out[8];
  out.push_back({one.low, one.low});
  out.push_back({one.high, one.high});
  out.push_back({0.0, 0.0});
  out.push_back({kInf, kInf});
  out.push_back({0.0, kInf});
  out.push_back({one.high, one.low});
  out.push_back({std::nan(""), one.high});
  out.push_back({one.low, std::nan("")});
  return out;
}

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Magnitudes either side of every bound, with either sign, beside the values at the ends of the
// doubles (zeros, subnormals, the largest, infinities, NaNs of both signs and any payload), 2 (whose
// doubled bits are the sign's alone) and random bits.
std::vector<double> values(const std::vector<Range>& rs) {
  std::vector<double> out;
  const auto both_signs = [&](double m) {
    out.push_back(m);
    out.push_back(-m);
  };
  for (const Range& r : rs)
    for (const double bound : {r.low, r.high}) {
      if (std::isnan(bound)) continue;
      double at = bound;
      for (int k = 0; k < 8 && at > 0.0; ++k) at = std::nextafter(at, 0.0);
      for (int k = 0; k < 17; ++k, at = std::nextafter(at, std::numeric_limits<double>::infinity())) both_signs(at);
    }
  for (const std::uint64_t b : {0x0ull, 0x1ull, 0x2ull, 0x000fffffffffffffull, 0x0010000000000000ull,
                                0x4000000000000000ull, 0x7fefffffffffffffull, 0x7ff0000000000000ull,
                                0x7ff0000000000001ull, 0x7ff8000000000000ull, 0x7fffffffffffffffull})
    both_signs(from_bits(b));
  std::mt19937_64 random(58);
  for (int i = 0; i < 4096; ++i) out.push_back(from_bits(random()));
  while (out.size() % 4 != 0) out.push_back(0.5);
  return out;
}

// The fast way's range test on v's bits says what the two comparisons it replaced say, lo <= |v| and
// |v| <= hi, for every range and value, each lane against a range of its own.
TEST(AnalogStageRange, BitTestAgreesWithTheTwoComparisons) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  std::vector<Range> rs = ranges();
  const std::vector<double> ys = values(rs);
  for (std::size_t i = 0; rs.size() % 4 != 0; ++i) rs.push_back(rs[i]);
  std::size_t differ = 0;
  // Each value meets each range, in each lane in turn.
  for (std::size_t turn = 0; turn < 4; ++turn)
    for (std::size_t at = 0; at < ys.size(); at += 4)
      for (std::size_t g = 0; g < rs.size(); g += 4) {
        Range lanes[4];
        for (std::size_t l = 0; l < 4; ++l) lanes[l] = rs[g + (l + turn) % 4];
        std::uint64_t got[4];
        outside_of(lanes, ys.data() + at, got);
        for (std::size_t l = 0; l < 4; ++l) {
          const double size = std::fabs(ys[at + l]);
          const std::uint64_t want = lanes[l].low <= size && size <= lanes[l].high ? 0 : ~std::uint64_t{0};
          if (got[l] != want && differ++ < 5)
            ADD_FAILURE() << std::hexfloat << "v = " << ys[at + l] << " in [" << lanes[l].low << ", "
                          << lanes[l].high << "]: " << (got[l] ? "outside" : "inside");
        }
      }
  EXPECT_EQ(differ, 0u);
}
#endif

}  // namespace
}  // namespace vesk::engine
