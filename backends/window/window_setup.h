#pragma once
// Getting the window's run under way: a display to show it on.
namespace varko {

// Brings up SDL's video. No display at all (SDL would fall back to a driver
// that shows nothing) is said and refused, unless SDL_VIDEODRIVER asks for
// such a driver on purpose. False after saying why.
bool open_display();

}  // namespace varko
