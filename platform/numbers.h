#pragma once
// The two conversions the game uses everywhere. Naming them once keeps the
// rounding of every coordinate, index and palette value the same.
#include <cmath>
#include <cstdint>

namespace varko {

[[noreturn]] void raise_overflow();

// Nearest whole number, halves to even, as the default rounding mode does;
// exact for |value| < 2^51. Written out so that it costs four instructions
// where a call to the library would cost forty: every coordinate goes
// through it.
inline double round_half_even(double value) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return (value + kShift) - kShift;
}

// Real to 16-bit integer: nearest, halves to the even neighbour.
// Outside -32768..32767 it is the run-time error "Overflow".
inline int16_t to_int16(double value) {
  if (!(value >= -32768.5 && value <= 32767.5)) raise_overflow();
  const double rounded = round_half_even(value);
  if (rounded < -32768.0 || rounded > 32767.0) raise_overflow();
  return static_cast<int16_t>(rounded);
}

// Real to a whole number without the 16-bit limit: nearest, halves to even.
// For coordinates, which may lie far off the screen.
inline long to_whole(double value) {
  if (!(value > -2147483648.0 && value < 2147483647.0)) raise_overflow();
  return static_cast<long>(round_half_even(value));
}

// The whole part: rounds down, towards minus infinity. Worked out here for
// the values the game meets, which a float holds with room to spare; the
// library takes the rest (and keeps the sign of a negative zero).
inline float whole(float value) {
  if (!(value > -8388608.0f && value < 8388608.0f)) return std::floor(value);
  const float truncated = static_cast<float>(static_cast<int32_t>(value));
  return truncated > value ? truncated - 1.0f : std::copysign(truncated, value);
}

}  // namespace varko
