#pragma once
// Level and pitch conversions shared by the Helvix signal code, built on the portable series.

#include <cstddef>

namespace vesk::helvix {

/// Any: gain of a level in dB; -144 dB or less, or NaN, gives 0.
float db_to_gain(float db) noexcept;
/// Any: db_to_gain of each of n levels into out (which may be db), their series side by side.
void db_to_gain_many(const float* db, float* out, std::size_t n) noexcept;
/// Any: level in dB of a linear gain; a gain not above 0 (or NaN) gives -144, and so does
/// anything quieter than -144 dB.
float gain_to_db(float gain) noexcept;
/// Any: gain_to_db of each of n gains into out (which may be gain), their series side by side.
void gain_to_db_many(const float* gain, float* out, std::size_t n) noexcept;
/// Any: frequency ratio of an interval in cents (1200 gives exactly 2).
float cents_to_ratio(float cents) noexcept;

}  // namespace vesk::helvix
