#include "backends/window/window_setup.h"
#include "platform/shown_text.h"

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

// The display the environment names, if any.
const char* named_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return x11 && *x11 ? x11 : wayland && *wayland ? wayland : nullptr;
}

// A display named but not there (a closed session, a tunnel gone) is not
// the same fault as none named at all.
void say_no_display(const char* reason) {
  const char* named = named_display();
  if (named) {
    std::fprintf(stderr, "varko: cannot open the display %s%s%s; use --headless to play without one\n",
                 shown_text(named).c_str(), reason ? ": " : "", reason ? shown_text(reason).c_str() : "");
  } else if (reason) {
    std::fprintf(stderr, "varko: no display: set DISPLAY or use --headless (%s)\n", shown_text(reason).c_str());
  } else {
    std::fprintf(stderr, "varko: no display: set DISPLAY or use --headless\n");
  }
}

}  // namespace

bool open_display() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool on_purpose = asked && *asked;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    say_no_display(SDL_GetError());
    return false;
  }
  if (!on_purpose && shows_nothing(SDL_GetCurrentVideoDriver())) {
    say_no_display(nullptr);
    SDL_Quit();
    return false;
  }
  return true;
}

}  // namespace varko
