#pragma once
// --speed P: the window plays the game at P per cent of its pace, for a
// player learning it. Only the wall the host holds the game's clock to runs
// slower: the game, its virtual time, its random numbers and so its
// recordings are those of a run at full pace, and a recording made slowly
// replays at full pace to the same screens.
#include <SDL.h>

#include "backends/window/wall_clock.h"

namespace varko {

// A wall that runs at `percent` of the one it reads: its seconds are that
// much longer, and so are its waits.
class SlowedWallClock : public WallClock {
 public:
  SlowedWallClock(WallClock& wall, int percent);
  double now() override;
  bool wait_event(SDL_Event& event, double seconds) override;
  // The time the wall it reads showed at `slowed` of its own: the pace log
  // keeps the time a player lived through.
  double wall_time(double slowed) const { return origin_ + (slowed - origin_) / share_; }
  double share() const { return share_; }

 private:
  WallClock& wall_;
  double share_;
  double origin_;
};

}  // namespace varko
