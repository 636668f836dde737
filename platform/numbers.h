#pragma once
// The two conversions the game uses everywhere. Naming them once keeps the
// rounding of every coordinate, index and palette value the same.
#include <cstdint>

namespace varko {

// Real to 16-bit integer: nearest, halves to the even neighbour.
// Outside -32768..32767 it is the run-time error "Overflow".
int16_t to_int16(double value);

// Real to a whole number without the 16-bit limit: nearest, halves to even.
// For coordinates, which may lie far off the screen.
long to_whole(double value);

// The whole part: rounds down, towards minus infinity.
float whole(float value);

}  // namespace varko
