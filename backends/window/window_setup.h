#pragma once
// Getting the window's run under way: a display to show it on, and the
// command line's choices for it.
#include "backends/app_options.h"
#include "backends/window/window_clock.h"

namespace varko {

// Brings up SDL's video. No display at all (SDL would fall back to a driver
// that shows nothing) is said and refused, unless SDL_VIDEODRIVER asks for
// such a driver on purpose. False after saying why.
bool open_display();

WindowOptions window_options(const AppOptions& options);

}  // namespace varko
