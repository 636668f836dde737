#pragma once
// The wall clock the window's host holds the game's clock to, and the one
// way it waits: for an event, or until a moment. A test hands the host a
// clock of its own, so that no pacing rule depends on how busy the machine
// is.
#include <SDL.h>

namespace varko {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Steady seconds from an arbitrary start.
  virtual double now() = 0;
  // Waits up to `seconds` for an event; true with the event when one came.
  virtual bool wait_event(SDL_Event& event, double seconds) = 0;
};

// The machine's steady clock and SDL's event queue.
class SteadyWallClock : public WallClock {
 public:
  double now() override;
  bool wait_event(SDL_Event& event, double seconds) override;
};

}  // namespace varko
