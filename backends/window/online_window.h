#pragma once
#include <optional>

#include "backends/timeline/online_play.h"
#include "backends/window/window_clock.h"

namespace varko {

// Shakes hands with the window open (it shows who is awaited), then routes
// the keyboard to the session, keeps the clock running without focus and
// shows the input delay in the title. Nothing, or the exit status when
// there is no game.
std::optional<int> start_online(WindowClock& window, OnlinePlay& online);

}  // namespace varko
