/*
 * Smooths round-trip samples into a mean and a variation, and turns clock seconds into
 * whole-number stamps.
 */
#include "backends/net/round_trip.h"

#include <cmath>

namespace varko::net {

namespace {

constexpr double kLongestRoundTrip = 60.0;

}  // namespace

void RoundTrip::sample(double seconds) {
  if (!(seconds >= 0 && seconds <= kLongestRoundTrip)) return;
  if (!known_) {
    known_ = true;
    mean_ = seconds;
    variation_ = seconds / 2;
    return;
  }
  // Measured against the old mean, so it must come first.
  variation_ += (std::fabs(seconds - mean_) - variation_) / 4;
  mean_ += (seconds - mean_) / 8;
}

int64_t stamp_micros(double seconds) { return seconds > 0 ? std::llround(seconds * 1e6) : 0; }

}  // namespace varko::net
