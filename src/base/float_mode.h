#pragma once
// The floating-point mode the audio thread renders in, whatever mode the host left set: subnormals
// flushed to zero (inputs and results), round to nearest, no traps. A decaying filter or tail then
// costs the same as any other sample and never hands a subnormal on, and the output's bits do not
// depend on the host. Header-only: a scope is two register moves around a block.

#include <cstdint>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VESK_FLOAT_MODE_SSE 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VESK_FLOAT_MODE_ARM64 1
#endif

namespace vesk {

/// RT: while alive, the calling thread renders with subnormals flushed, round-to-nearest and every
/// floating-point trap masked; the destructor puts back the mode found (a host's own mode is
/// untouched once the block returns). Where the processor is not known, it does nothing.
class RenderFloatMode {
 public:
  RenderFloatMode() noexcept : saved_(read()) { write(render_mode(saved_)); }
  ~RenderFloatMode() { write(saved_); }
  RenderFloatMode(const RenderFloatMode&) = delete;
  RenderFloatMode& operator=(const RenderFloatMode&) = delete;

  /// Any: the thread's floating-point control word (MXCSR on x86, FPCR on 64-bit ARM; 0 elsewhere).
  static std::uint64_t read() noexcept {
#if defined(VESK_FLOAT_MODE_SSE)
    return _mm_getcsr();
#elif defined(VESK_FLOAT_MODE_ARM64) && (defined(__GNUC__) || defined(__clang__))
    std::uint64_t fpcr = 0;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
  }

  /// Any: `word` with the render mode set in it (the rest, such as sticky flags, kept).
  static std::uint64_t render_mode(std::uint64_t word) noexcept {
#if defined(VESK_FLOAT_MODE_SSE)
    // Flush-to-zero (bit 15), denormals-are-zero (bit 6), all six traps masked (bits 7-12),
    // rounding (bits 13-14) to nearest.
    return (word & ~std::uint64_t{0x6000}) | 0x8040u | 0x1F80u;
#elif defined(VESK_FLOAT_MODE_ARM64)
    // Flush-to-zero (bit 24); rounding (bits 22-23) to nearest; trap enables (bits 8-12, 15) off.
    return (word & ~(std::uint64_t{0x3} << 22) & ~std::uint64_t{0x9F00}) | (std::uint64_t{1} << 24);
#else
    return word;
#endif
  }

 private:
  static void write(std::uint64_t word) noexcept {
#if defined(VESK_FLOAT_MODE_SSE)
    _mm_setcsr(static_cast<unsigned>(word));
#elif defined(VESK_FLOAT_MODE_ARM64) && (defined(__GNUC__) || defined(__clang__))
    __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
#else
    (void)word;
#endif
  }

  std::uint64_t saved_;
};

}  // namespace vesk
