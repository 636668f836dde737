#pragma once
// How time passes and where the outside world comes in. The game calls
// elapse wherever the original machine spent time; the backend decides what
// that means (a clock that only counts, or one held to the wall clock).
#include <stdexcept>

namespace varko {

// Thrown out of elapse when the outside asks the program to end: the script
// has run out or says quit, the window was closed, SIGINT or SIGTERM came.
// The main loop answers it with quit_game.
struct QuitRequested : std::exception {
  const char* what() const noexcept override { return "quit requested"; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Lets `seconds` of virtual time pass. Key events due by the new time reach
  // the key table here and nowhere else. May throw QuitRequested.
  virtual void elapse(double seconds) = 0;
  // Virtual seconds since the program started.
  virtual double now() const = 0;
  // Seconds since midnight, as the system clock (or --seed) gives it.
  virtual float time_of_day() = 0;
};

}  // namespace varko
