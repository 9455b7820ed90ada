#include "base/libm_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/libm_lanes_x86.h"
#include "base/wide_kernels.h"
#include "kernel_forms.h"

namespace vesk {
namespace {

using Lanes = void (*)(const double*, double*, std::size_t) noexcept;

// Arguments the kernels must get exactly right: random spreads over every range they treat apart
// (below 2^-54, the polynomial's range, beyond 512, overflow and underflow; tanh's and sin's own below)
// and the values at the edges.
// Where sin changes form: 2^-26, its series' end (0.126), 0.855469, 2.426265 and 105414350 (the high
// words' edges), the quarters' middles and ends, and the table's steps.
std::vector<double> sin_edges() {
  std::vector<double> edges = {0x1p-26, 0.126, 0.85546875, std::bit_cast<double>(0x400368fd00000000ull),
                               std::bit_cast<double>(0x419921fb00000000ull)};
  const double quarter = 1.5707963267948966;
  for (int q = 1; q <= 8; ++q) {
    edges.push_back(q * quarter);
    edges.push_back((q - 0.5) * quarter);
  }
  for (int k = 1; k < 112; ++k) edges.push_back((k + 0.5) / 128.0);
  return edges;
}

std::vector<double> arguments() {
  std::vector<double> xs = {0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1p-55, -0x1p-54, 0x1p-54, 511.9999999,
                            512.0, -512.0, 709.78, 709.79, -708.4, -745.2, -746.0, 1023.9, 1024.0, -1074.5, -1100.0,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1.0, -1.0, 0.5, 1.0 / 128, 127.0 / 128};
  // tanh's edges: 2^-55, 1 and 22, and its expm1's, 0.5 ln 2 and 1.5 ln 2 (halved, as tanh doubles them).
  for (double edge : {0x1p-55, 1.0, 22.0, 0.5 * 0.6931471805599453 / 2.0, 1.5 * 0.6931471805599453 / 2.0})
    for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2.0 * edge)}) {
      xs.push_back(v);
      xs.push_back(-v);
    }
  for (double edge : sin_edges())
    for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2.0 * edge)}) {
      xs.push_back(v);
      xs.push_back(-v);
    }
  std::uint64_t s = 0x2545f4914f6cdd1du;
  const double spans[] = {4.4e8, 2.2e8, 2200.0, 1500.0, 120.0, 50.0, 16.0, 4.0, 1.0, 1e-6, 1e-15};
  for (double span : spans)
    for (int i = 0; i < 20000; ++i) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      xs.push_back((static_cast<double>(s >> 11) * 0x1p-53 - 0.5) * span);
    }
  return xs;
}

struct LibmCase {
  const char* name;
  Lanes lanes;
  double (*library)(double);
};

double c_exp(double x) { return std::exp(x); }
double c_exp2(double x) { return std::exp2(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_sin(double x) { return std::sin(x); }

class LibmLanes : public ::testing::TestWithParam<LibmCase> {
 protected:
  const test::KernelFormScope restore_forms_;
};

TEST_P(LibmLanes, EveryValueIsTheCLibrarysOwnBitForBit) {
  const std::vector<double> xs = arguments();
  std::vector<double> want(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) want[i] = GetParam().library(xs[i]);
  // The wide kernels with 32 registers (where the processor has them), with 16, and the portable calls.
  for (int form : {2, 1, 0}) {
    test::use_kernel_form(form);
    // Every run length up to 17 covers whole fours and eights and each leftover count.
    for (std::size_t n = 1; n <= 17; ++n) {
      std::vector<double> got(xs.size());
      for (std::size_t at = 0; at < xs.size(); at += n)
        GetParam().lanes(xs.data() + at, got.data() + at, std::min(n, xs.size() - at));
      std::size_t differ = 0;
      for (std::size_t i = 0; i < xs.size(); ++i)
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i])) {
          if (differ++ < 3) ADD_FAILURE() << "x = " << std::hexfloat << xs[i] << ": " << got[i] << " vs " << want[i];
        }
      EXPECT_EQ(differ, 0u) << "form " << form << ", runs of " << n;
    }
  }
  // In place, as the render loops call it.
  std::vector<double> io = xs;
  GetParam().lanes(io.data(), io.data(), io.size());
  for (std::size_t i = 0; i < xs.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(io[i]), std::bit_cast<std::uint64_t>(want[i])) << xs[i];
}

INSTANTIATE_TEST_SUITE_P(Functions, LibmLanes,
                         ::testing::Values(LibmCase{"exp", exp_lanes, c_exp}, LibmCase{"exp2", exp2_lanes, c_exp2},
                                           LibmCase{"tanh", tanh_lanes, c_tanh}, LibmCase{"sin", sin_lanes, c_sin}),
                         [](const auto& p) { return std::string(p.param.name); });

#if defined(__x86_64__) && defined(__GLIBC__)
// The kernels follow this platform's C library; a self-check that quietly failed here would only cost
// speed, so say so.
TEST(LibmLanesChoice, FourAtATimeWhereTheProcessorAllows) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
  EXPECT_TRUE(libm_lanes_wide());
  const test::KernelFormScope restore_forms;
  use_wide_kernels(false);
  EXPECT_FALSE(libm_lanes_wide());
}
#endif

#if defined(VESK_LIBM_LANES_X86) && defined(__GLIBC__)
// The inline tanh itself, whatever the load-time check chose (a kernel it turned down would leave the
// test above comparing the C library with itself): every argument, its bits and the library's.
[[gnu::target("avx2,fma")]] void tanh4_of(const double* in, double* out) {
  _mm256_storeu_pd(out, detail::libm_x86::tanh4(_mm256_loadu_pd(in)));
}

TEST(LibmLanesInline, TanhGivesTheLibrarysBits) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
  std::vector<double> xs = arguments();
  while (xs.size() % 4 != 0) xs.push_back(0.25);
  std::size_t differ = 0;
  for (std::size_t at = 0; at < xs.size(); at += 4) {
    double got[4];
    tanh4_of(xs.data() + at, got);
    for (int l = 0; l < 4; ++l) {
      const double want = std::tanh(xs[at + l]);
      if (std::bit_cast<std::uint64_t>(got[l]) != std::bit_cast<std::uint64_t>(want) && differ++ < 3)
        ADD_FAILURE() << "x = " << std::hexfloat << xs[at + l] << ": " << got[l] << " vs " << want;
    }
  }
  EXPECT_EQ(differ, 0u);
}
#endif

#if defined(VESK_LIBM_LANES_X86) && defined(__GLIBC__)
// The sin kernels themselves, four lanes and eight, whatever the load-time check chose: phases of a
// turn as the tape's modulators ask for them (millions at random in [0, 2 pi), half a million in
// order), each edge of sin's forms and its neighbours up to a thousand ulps away on either side, and
// random arguments of either sign out to beyond the largest the kernels reduce themselves.
[[gnu::target("avx2,fma")]] void sin_by_fours(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    _mm256_storeu_pd(out + i, detail::libm_x86::sin4(_mm256_loadu_pd(in + i)));
    _mm256_storeu_pd(out + i + 4, detail::libm_x86::sin4(_mm256_loadu_pd(in + i + 4)));
  }
}
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void sin_by_eights(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    __m512d z;
    detail::libm_x86::eight::sin_of(z, _mm512_loadu_pd(in + i));
    _mm512_storeu_pd(out + i, z);
  }
}

TEST(LibmLanesInline, SinGivesTheLibrarysBitsAcrossATurn) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
  std::vector<double> xs;
  for (double edge : sin_edges())
    for (double side : {0.0, 1e300}) {
      double v = edge;
      for (int step = 0; step < 1000; ++step, v = std::nextafter(v, side)) {
        xs.push_back(v);
        xs.push_back(-v);
      }
    }
  std::uint64_t s = 0x9e3779b97f4a7c15u;
  const auto unit = [&s] {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<double>(s >> 11) * 0x1p-53;  // [0, 1)
  };
  for (int i = 0; i < (1 << 22); ++i) xs.push_back(6.283185307179586 * unit());
  // And in order, as a modulator asks for them: runs of lanes in one form, and each change of form at
  // every lane of a run.
  for (int i = 0; i < (1 << 19); ++i) xs.push_back(6.283185307179586 * (i + unit()) * 0x1p-19);
  for (double span : {2.0e8, 1000.0, 7.0, 1.0})
    for (int i = 0; i < (1 << 16); ++i) xs.push_back((unit() - 0.5) * span);
  while (xs.size() % 8 != 0) xs.push_back(1.0);
  std::vector<double> want(xs.size()), got(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) want[i] = std::sin(xs[i]);
  struct Form {
    const char* name;
    void (*run)(const double*, double*, std::size_t);
    bool runs_here;
  };
  const Form forms[] = {{"four lanes", sin_by_fours, true},
                        {"eight lanes", sin_by_eights, __builtin_cpu_supports("avx512f") != 0}};
  for (const Form& form : forms) {
    if (!form.runs_here) continue;
    form.run(xs.data(), got.data(), xs.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < xs.size(); ++i)
      if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i]) && differ++ < 3)
        ADD_FAILURE() << form.name << ", x = " << std::hexfloat << xs[i] << ": " << got[i] << " vs " << want[i];
    EXPECT_EQ(differ, 0u) << form.name;
  }
}
#endif

#ifdef VESK_LIBM_LANES_X86
// The inline exp that reads its table by loads gives the gathering one's bits for every argument.
[[gnu::target("avx2,fma")]] void exp4_both(const double* in, double* gathered, double* loaded) {
  const __m256d x = _mm256_loadu_pd(in);
  _mm256_storeu_pd(gathered, detail::libm_x86::exp4(x));
  _mm256_storeu_pd(loaded, detail::libm_x86::exp4<true>(x));
}

TEST(LibmLanesInline, TableByLoadsGivesTheGatheredBits) {
  if (!libm_lanes_wide()) GTEST_SKIP() << "the lane kernels do not run here";
  std::vector<double> xs = arguments();
  while (xs.size() % 4 != 0) xs.push_back(0.25);
  std::size_t differ = 0;
  for (std::size_t at = 0; at < xs.size(); at += 4) {
    double a[4], b[4];
    exp4_both(xs.data() + at, a, b);
    for (int l = 0; l < 4; ++l)
      if (std::bit_cast<std::uint64_t>(a[l]) != std::bit_cast<std::uint64_t>(b[l]) && differ++ < 3)
        ADD_FAILURE() << "x = " << std::hexfloat << xs[at + l] << ": " << b[l] << " vs " << a[l];
  }
  EXPECT_EQ(differ, 0u);
}
#endif

}  // namespace
}  // namespace vesk
