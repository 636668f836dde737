#include "backends/window/wall_clock.h"

#include <chrono>
#include <cmath>

namespace varko {

double SteadyWallClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SteadyWallClock::wait_event(SDL_Event& event, double seconds) {
  // Whole milliseconds, rounded up: waking early would only mean another
  // wait.
  const int ms = seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000.0)) : 0;
  return SDL_WaitEventTimeout(&event, ms > 0 ? ms : 1) != 0;
}

}  // namespace varko
