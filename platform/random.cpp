/*
 * Steps a 24-bit state and scales it to a fraction. A reseed replaces the upper 16 bits only, so
 * the same time can lead to different sequences.
 */
#include "platform/random.h"

#include <cstring>

namespace varko {

float Random::random_unit() {
  state_ = static_cast<uint32_t>((static_cast<uint64_t>(state_) * 16598013u + 12820163u) & 0xFFFFFFu);
  // A float holds 24 bits exactly, so the largest state cannot round up to 1.
  return static_cast<float>(state_) / 16777216.0f;
}

void Random::seed_random(float t) {
  const double wide = t;
  uint64_t bits = 0;
  std::memcpy(&bits, &wide, sizeof bits);
  const uint32_t high = static_cast<uint32_t>(bits >> 48) & 0xFFFFu;
  const uint32_t middle = static_cast<uint32_t>(bits >> 32) & 0xFFFFu;
  state_ = ((high ^ middle) << 8) | (state_ & 0xFFu);
}

}  // namespace varko
