#pragma once
// The round trip to the other side, from the send stamps its words echo
// back: a smoothed mean and how much it varies, as TCP keeps them. Each
// side stamps its words with its own wall clock, and the other side echoes
// the newest stamp it has, plus the time it held it, so that one side's
// clock is all a figure ever compares.
#include <cstdint>

namespace varko::net {

class RoundTrip {
 public:
  // One round trip, seconds; one that cannot be (less than none, or longer
  // than any link) is left out.
  void sample(double seconds);
  bool known() const { return known_; }
  // Seconds; 0 until known.
  double mean() const { return mean_; }
  double variation() const { return variation_; }

 private:
  bool known_ = false;
  double mean_ = 0, variation_ = 0;
};

// Microseconds of a wall clock in seconds, as stamps carry them.
int64_t stamp_micros(double seconds);

}  // namespace varko::net
