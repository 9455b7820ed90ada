/*
 * Runs in-place radix-2 transforms from tables prepared beforehand. plan_new or fft_plan_from_sine
 * fills a plan with the bit-reversal order and half a turn of twiddles; forward reorders the data
 * with the first and combines it with the second, and inverse reuses forward. The transforms only
 * read the plan, so one plan serves repeated calls. The public functions just fix the precision of
 * the shared templates.
 */
#include "helvix/dsp/fft.h"

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// 5 gives 8; 0 and 1 both give 1.
std::size_t next_power_of_two(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Entry i is i with its log2(n) low bits reversed.
std::vector<std::uint32_t> bit_reversal(std::size_t n) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  std::vector<std::uint32_t> reversal(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    // Bit b moves to position bits - 1 - b: with n = 8, entry 3 (011) becomes 6 (110).
    for (unsigned b = 0; b < bits; ++b) r |= static_cast<std::uint32_t>((i >> b) & 1U) << (bits - 1 - b);
    reversal[i] = r;
  }
  return reversal;
}

template <typename Real>
FftPlan<Real> plan_new(std::size_t size) {
  FftPlan<Real> plan;
  const std::size_t n = next_power_of_two(size);
  plan.size = n;
  plan.reversal = bit_reversal(n);
  // Size 1 has no butterflies, yet the tables still get one entry.
  const std::size_t half = n / 2 > 0 ? n / 2 : 1;
  plan.cosine.resize(half);
  plan.sine.resize(half);
  for (std::size_t i = 0; i < half; ++i) {
    const auto [s, c] = sin_cos_turns(static_cast<double>(i) / static_cast<double>(n));
    plan.cosine[i] = static_cast<Real>(c);
    plan.sine[i] = static_cast<Real>(s);
  }
  return plan;
}

}  // namespace

// n is taken as given, not rounded up. It must be a power of two: n = 6 would make entry 3 of the
// reversal 6, past the end of the data.
FftPlan64 fft_plan_from_sine(std::size_t n, double (*sine_of_turns)(double) noexcept) {
  FftPlan64 plan;
  plan.size = n;
  plan.reversal = bit_reversal(n);
  plan.cosine.resize(n / 2);
  plan.sine.resize(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(n);
    // A cosine is the sine a quarter turn ahead, so the callback receives arguments up to just
    // under 0.75 turns.
    plan.cosine[k] = sine_of_turns(f + 0.25);
    plan.sine[k] = sine_of_turns(f);
  }
  return plan;
}

namespace {

template <typename Real>
void forward(const FftPlan<Real>& plan, std::span<Real> re, std::span<Real> im) noexcept {
  const std::size_t n = plan.size;
  if (re.size() < n || im.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = plan.reversal[i];
    // Reversal is its own inverse, so each pair turns up twice; swapping only when i < j avoids
    // undoing the exchange.
    if (i < j) {
      const Real tr = re[i];
      re[i] = re[j];
      re[j] = tr;
      const Real ti = im[i];
      im[i] = im[j];
      im[j] = ti;
    }
  }
  for (std::size_t span = 2; span <= n; span <<= 1) {
    const std::size_t h = span / 2;
    // Shorter spans stride through the same table: with n = 8, span 2 uses only entry 0, span 4
    // entries 0 and 2, span 8 entries 0 to 3.
    const std::size_t step = n / span;
    for (std::size_t s = 0; s < n; s += span) {
      for (std::size_t i = 0; i < h; ++i) {
        const Real c = plan.cosine[i * step];
        const Real sn = plan.sine[i * step];
        const Real xr = re[s + h + i];
        const Real xi = im[s + h + i];
        // tr and ti are the upper element times (c - j sn), the forward kernel's negative
        // exponent.
        const Real tr = c * xr + sn * xi;
        const Real ti = c * xi - sn * xr;
        // The upper half is written first because it needs the old lower values, which the next
        // two lines overwrite.
        re[s + h + i] = re[s + i] - tr;
        im[s + h + i] = im[s + i] - ti;
        re[s + i] = re[s + i] + tr;
        im[s + i] = im[s + i] + ti;
      }
    }
  }
}

template <typename Real>
void inverse(const FftPlan<Real>& plan, std::span<Real> re, std::span<Real> im) noexcept {
  const std::size_t n = plan.size;
  if (re.size() < n || im.size() < n) return;
  // Exchanging real and imaginary parts on the way in and out turns the forward transform into the
  // inverse. Passing the spans swapped does both without copying, leaving only the 1/n scale.
  forward(plan, im, re);
  const Real scale = static_cast<Real>(1.0 / static_cast<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
}

}  // namespace

FftPlan64 fft_plan_new(std::size_t size) { return plan_new<double>(size); }
FftPlan32 fft32_plan_new(std::size_t size) { return plan_new<float>(size); }

void fft_forward(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept {
  forward(plan, re, im);
}
void fft_inverse(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept {
  inverse(plan, re, im);
}
void fft32_forward(const FftPlan32& plan, std::span<float> re, std::span<float> im) noexcept {
  forward(plan, re, im);
}
void fft32_inverse(const FftPlan32& plan, std::span<float> re, std::span<float> im) noexcept {
  inverse(plan, re, im);
}

}  // namespace vesk::helvix
