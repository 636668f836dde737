/*
 * Stretches time about the moment of construction: at a share of 0.5, ten wall seconds count as
 * five, and waiting one second waits two.
 */
#include "backends/window/game_speed.h"

#include <algorithm>

#include "backends/app_options.h"

namespace varko {

SlowedWallClock::SlowedWallClock(WallClock& wall, int percent)
    : wall_(wall), share_(std::clamp(percent, kSlowestSpeed, kFullSpeed) / 100.0), origin_(wall.now()) {}

double SlowedWallClock::now() { return origin_ + (wall_.now() - origin_) * share_; }

bool SlowedWallClock::wait_event(SDL_Event& event, double seconds) { return wall_.wait_event(event, seconds / share_); }

}  // namespace varko
