#pragma once
#include <optional>

#include "backends/headless/online_play.h"
#include "backends/window/window_host.h"

namespace varko {

// Shakes hands with the window open (it shows who is awaited), then routes
// the keyboard to the session, keeps the clock running without focus and
// shows the input delay in the title. Nothing, or the exit status when
// there is no game.
std::optional<int> start_online(WindowHost& host, OnlinePlay& online);

}  // namespace varko
