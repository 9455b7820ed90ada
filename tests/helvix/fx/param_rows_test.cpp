#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/wide_kernels.h"
#include "helvix/fx/param_rows.h"
#include "kernel_forms.h"

namespace vesk::helvix {
namespace {

// Every length up to 19 (whole groups of eight and the rest), both kernels, with references of each
// kind: constants, rows modulated, rows whose modulation is NaN and rows past the modulated values.
TEST(ParamRows, ReadsAsEachReferenceWould) {
  std::vector<float> base(24), modulated(12);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = 100.0f + static_cast<float>(i);
  for (std::size_t i = 0; i < modulated.size(); ++i) modulated[i] = i % 3 == 0 ? NAN : -static_cast<float>(i);
  modulated[4] = -0.0f;
  const struct {
    std::span<const float> modulated;
  } cases[] = {{modulated}, {{}}};
  std::array<ParamRef, 19> refs{};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i % 4 == 3) {
      refs[i] = ParamRef{0, 7, 0.5f * static_cast<float>(i)};  // a constant (its index unused)
    } else {
      refs[i] = ParamRef{1, static_cast<std::uint16_t>((i * 5) % base.size()), 0.0f};
    }
  }
  ParamRows<19> rows;
  for (std::size_t i = 0; i < refs.size(); ++i) rows.set(i, refs[i]);
  const vesk::test::KernelFormScope restore_forms;
  for (const auto& c : cases) {
    const BlockValues values{base, c.modulated};
    for (const bool wide : {false, true}) {
      use_wide_kernels(wide);
      for (std::size_t n = 0; n <= refs.size(); ++n) {
        std::array<float, 19> out{};
        out.fill(1234.0f);
        param_rows_read(rows.row.data(), rows.constant.data(), n, values, out.data());
        for (std::size_t i = 0; i < refs.size(); ++i) {
          const float want = i < n ? param_ref_read(refs[i], values) : 1234.0f;
          EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want))
              << "wide " << wide << " n " << n << " i " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
