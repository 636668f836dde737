#include "platform/numbers.h"

#include <cfenv>
#include <cmath>

#include "platform/run_error.h"

namespace varko {

int16_t to_int16(double value) {
  if (!(value >= -32768.5 && value <= 32767.5)) raise_error(kOverflow);
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (rounded < -32768.0 || rounded > 32767.0) raise_error(kOverflow);
  return static_cast<int16_t>(rounded);
}

long to_whole(double value) {
  if (!(value > -2147483648.0 && value < 2147483647.0)) raise_error(kOverflow);
  return static_cast<long>(std::nearbyint(value));
}

float whole(float value) { return std::floor(value); }

}  // namespace varko
