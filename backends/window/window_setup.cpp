#include "backends/window/window_setup.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varko {

namespace {

// Drivers that show nothing to anyone: fine for tests that ask for them,
// useless to a player.
bool shows_nothing(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                    std::strcmp(driver, "evdev") == 0);
}

}  // namespace

bool open_display() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool on_purpose = asked && *asked;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "varko: no display: set DISPLAY or use --headless (%s)\n", SDL_GetError());
    return false;
  }
  if (!on_purpose && shows_nothing(SDL_GetCurrentVideoDriver())) {
    std::fprintf(stderr, "varko: no display: set DISPLAY or use --headless\n");
    SDL_Quit();
    return false;
  }
  return true;
}

WindowOptions window_options(const AppOptions& options) {
  WindowOptions window;
  window.fullscreen = options.fullscreen;
  window.scale = options.scale;
  window.filter = scale_filter_named(options.filter).value_or(ScaleFilter::kSharp);
  window.vsync = !options.no_vsync;
  window.grab = options.grab;
  return window;
}

}  // namespace varko
