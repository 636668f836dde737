#pragma once
// The game's random generator: a 24-bit linear congruential state.
#include <cstdint>

namespace varko {

class Random {
 public:
  static constexpr uint32_t kStartState = 327680;

  // The next real in [0, 1); from the start state the first is 0.7055475.
  float random_unit();
  // Reseeds from a time of day, keeping the low byte of the state.
  void seed_random(float t);

  uint32_t state() const { return state_; }
  void set_state(uint32_t state) { state_ = state & 0xFFFFFFu; }

 private:
  uint32_t state_ = kStartState;
};

}  // namespace varko
