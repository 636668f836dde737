#pragma once
// The wall as a test says: it moves only while the window clock waits, by
// as much as it asks to wait, and hands over the events due on the
// way. No pacing rule then depends on how busy the machine is.
#include <SDL.h>

#include <algorithm>
#include <functional>
#include <map>

#include "backends/window/wall_clock.h"
#include "backends/window/window_clock.h"

namespace varko {

struct FakeClock : WallClock {
  double t = 0;
  std::multimap<double, std::function<void()>> due;  // what happens when
  int waits = 0;

  void at(double seconds_from_now, std::function<void()> what) { due.emplace(t + seconds_from_now, std::move(what)); }
  double now() override { return t; }
  bool wait_event(SDL_Event& event, double seconds) override {
    ++waits;
    // As the machine's own wait, never none at all.
    const double until = t + std::max(seconds, 1e-5);
    for (;;) {
      if (SDL_PollEvent(&event)) return true;
      if (due.empty() || due.begin()->first > until) break;
      t = std::max(t, due.begin()->first);
      auto what = std::move(due.begin()->second);
      due.erase(due.begin());
      what();
    }
    t = until;
    return false;
  }
};

// One poll of the game, then the polls the clock owes the wall after a nap,
// which the game runs at once: a key that came before the call reaches the
// key table at the next poll, as the game's own clock would have it.
inline void poll_with_the_wall(WindowClock& window_clock, double seconds = 1.0 / 70) {
  window_clock.elapse(seconds);
  while (window_clock.lag() >= seconds) window_clock.elapse(seconds);
}

}  // namespace varko
