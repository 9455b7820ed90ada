#pragma once
// The floating-point modes our code computes in, whatever mode the host left set on its thread. The
// audio thread renders with subnormals flushed to zero (inputs and results), round to nearest and no
// traps: a decaying filter or tail then costs the same as any other sample and never hands a
// subnormal on, and the output's bits do not depend on the host. The host's calls of the control side
// (parameter values and texts, states, setup) compute with round to nearest, no traps and subnormals
// kept: a number read or printed there is the one its text gives, and a NaN a host hands in is
// compared without stopping a host that traps on invalid operations. Header-only: a scope is two
// register moves around a call.

#include <cstdint>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VESK_FLOAT_MODE_SSE 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VESK_FLOAT_MODE_ARM64 1
#endif

namespace vesk {

/// Any: the thread's floating-point control word (MXCSR on x86, FPCR on 64-bit ARM; 0 elsewhere).
inline std::uint64_t float_control_word() noexcept {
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

/// Any: sets the thread's floating-point control word (nothing where the processor is not known).
inline void set_float_control_word(std::uint64_t word) noexcept {
#if defined(VESK_FLOAT_MODE_SSE)
  _mm_setcsr(static_cast<unsigned>(word));
#elif defined(VESK_FLOAT_MODE_ARM64) && (defined(__GNUC__) || defined(__clang__))
  __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
#else
  (void)word;
#endif
}

/// Any: `word` with the render mode set in it (the rest, such as sticky flags, kept).
inline std::uint64_t render_float_mode(std::uint64_t word) noexcept {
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

/// Any: `word` with the control mode set in it (the rest, such as sticky flags, kept).
inline std::uint64_t control_float_mode(std::uint64_t word) noexcept {
#if defined(VESK_FLOAT_MODE_SSE)
  // Flush-to-zero (bit 15) and denormals-are-zero (bit 6) off, rounding (bits 13-14) to nearest,
  // all six traps masked (bits 7-12).
  return (word & ~std::uint64_t{0xE040}) | 0x1F80u;
#elif defined(VESK_FLOAT_MODE_ARM64)
  // Flush-to-zero (bit 24) off; rounding (bits 22-23) to nearest; trap enables (bits 8-12, 15) off.
  return word & ~(std::uint64_t{0x7} << 22) & ~std::uint64_t{0x9F00};
#else
  return word;
#endif
}

/// Any: while alive, the calling thread computes in the mode `Mode` makes of its control word; the
/// destructor puts back the mode found (a host's own mode is untouched once the call returns).
template <std::uint64_t (*Mode)(std::uint64_t) noexcept>
class FloatModeScope {
 public:
  FloatModeScope() noexcept : saved_(float_control_word()) { set_float_control_word(Mode(saved_)); }
  ~FloatModeScope() { set_float_control_word(saved_); }
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  std::uint64_t saved_;
};

/// RT: the scope of a rendered block.
using RenderFloatMode = FloatModeScope<render_float_mode>;
/// Any: the scope of a host's call of the control side.
using ControlFloatMode = FloatModeScope<control_float_mode>;

}  // namespace vesk
