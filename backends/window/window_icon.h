#pragma once
// The window's icon, for the task bar and the window list: the drawing the
// installed icons are made from.
struct SDL_Window;

namespace varko {

// The size the window hands the desktop; it scales it to what it shows.
constexpr int kWindowIconSize = 64;

void set_window_icon(SDL_Window* window);

}  // namespace varko
